// The stock ticker: a crawl line of quotes that an outside quote service answers
// for the symbols of a symbol file. The request runs off the GUI thread; its reply is applied
// at the ticker's next turn, so a slow or dead service never holds the display.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "model/uKymTextPage.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

class TSched;
class TTextPage;
class TTextPhrase;
class TfrmView;

// A reply is read up to this many bytes; a longer one fails.
constexpr size_t kMaxQuoteBody = 256 * 1024;
// A request that takes longer than this in all fails.
constexpr uint64_t kMaxQuoteFetchMs = 60000;
// A new request starts at most this often.
constexpr uint64_t kQuoteFetchIntervalMs = 10000;
// The quote lines of a reply taken at most.
constexpr size_t kMaxQuotes = 1000;

struct TQuote {
    AnsiString Symbol, Name, Last, Change, Open, High, Low, Volume;
};

// A symbol file: one symbol a line, optionally "display name;symbol".
struct TSymbolList {
    std::vector<AnsiString> Names; // empty where the line gives none
    std::vector<AnsiString> Symbols;
};
TSymbolList ParseSymbolFile(std::string_view text);

// The request's path and query for the symbols.
AnsiString QuoteRequestPath(const std::vector<AnsiString>& symbols);
// The service's address: [StockTicker] Host of the ini file ("host[:port]" or a whole
// "scheme://host[:port]"), else the original service's host.
AnsiString QuoteServiceBase();

// The quotes of a CSV reply, in reply order: lines of at least eight comma-text fields
// (symbol, name, last, change, open, high, low, volume) whose symbol was asked for (compared
// without case; the symbol as asked is kept). Other lines are skipped.
std::vector<TQuote> ParseQuotes(std::string_view body, const std::vector<AnsiString>& symbols);
// The quote entry's settings text.
AnsiString QuoteSettings(const TQuote& quote, const AnsiString& displayName);

// A ticker template: a line whose phrases are the template phrases (owned, freed with it).
class TCrawlTemplate : public TKymTextLine {
public:
    // Replaces the phrases by copies of the line's phrases that have text or are special,
    // the first copy without its first character (the template's marker).
    void LoadFrom(const TTextLine& line);
};

// Marker characters of the seven ticker templates, in FTickerTemplates order.
constexpr const char* kTickerMarkers = "!:$+-=,";
enum : int { ttHeader, ttName, ttLast, ttPositive, ttNegative, ttUnchanged, ttSeparator };

struct TQuoteFetch;

// The window's ticker: the entry it was built for, its crawl, its line and which quote each
// of the line's phrases was made for.
class TTickerState : public TObject {
public:
    TSched* Ticker = nullptr;             // borrowed: identifies the entry
    QPointer<QWidget> Crawl;              // the ticker's TfrmHCrawl
    TTextLine* Line = nullptr;            // the ticker line on the crawl's page
    std::unordered_map<const TTextPhrase*, const TSched*> Owners;
    std::shared_ptr<TQuoteFetch> Fetch;   // the request on its way
    uint64_t LastFetch = 0;
    bool Fetched = false;                 // a request was made since the ticker started
};

// Builds the ticker's crawl and templates for the entry and asks for the first quotes.
void StartTicker(TfrmView& view, TSched& entry);
// Applies a reply that has come in, and asks again when it is time.
void RefreshTickerQuotes(TfrmView& view, TSched& entry);
// Restarts the crawl with the line as it stands.
void ShowTicker(TfrmView& view);
void UpdateTickerLine(TfrmView& view, TSched& quoteEntry, TSched& tickerEntry, bool isFirst);
void FreeTickerTemplates(TfrmView& view);
// The ticker line's text as it stands (tests).
AnsiString TickerLineText(TfrmView& view);
// Whether a request is on its way (tests).
bool TickerFetching(TfrmView& view);

void InstallTicker();

} // namespace kym
