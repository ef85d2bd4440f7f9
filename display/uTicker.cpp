/*
 * Runs a stock ticker in a display window: it fetches quotes over HTTP, keeps them as generated
 * schedule entries and shows them as phrases of one crawling line. The schedule calls TickerEntry,
 * which first builds the crawl with StartTicker and on later visits calls RefreshTickerQuotes and
 * ShowTicker. A fetch runs on its own thread and shares nothing with the window but a TQuoteFetch,
 * which a later refresh collects without waiting for the answer. ApplyQuotes then writes the
 * quotes into the entries, and UpdateTickerLine rebuilds the phrases of those that changed.
 * TTickerState ties the crawl, its line, the phrase owners and the fetch to one view.
 */
#include "display/uTicker.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <QPointer>

#include "display/fHCrawl.h"
#include "display/uDisplay.h"
#include "display/uGeneratedEntries.h"
#include "display/uViewCrawl.h"
#include "display/uViewExtras.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uOEM.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "net/uSimpleWeb.h"
#include "net/uURL.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/sys/inifile.h"

namespace kym {

// One request to the quote service, shared with the thread that makes it: the window may go
// while the thread still waits for an answer.
struct TQuoteFetch {
    // Symbols and Url are filled in before the thread starts and not changed later, so they are
    // read without the lock.
    TSymbolList Symbols;
    AnsiString Url;
    std::mutex Lock;
    // Set together with the results under Lock; Ok, Body and Error mean nothing until it is true.
    bool Done = false;
    bool Ok = false;
    AnsiString Body;
    AnsiString Error;
};

namespace {

constexpr const char* kDefaultQuoteHost = "download.finance.yahoo.com";
constexpr int32_t kQuoteTimeOutSeconds = 15;
// Matches the eight column codes that QuoteRequestPath asks for: s, n, l1, c1, o, h, g and v.
constexpr int kQuoteFieldCount = 8;
// A TColor holds blue, green and red from high to low byte, so 0x008000 is green and 0x0000FF
// below is red.
constexpr TColor kPositiveColour = 0x008000;
constexpr TColor kNegativeColour = 0x0000FF;
constexpr int32_t kLineFilled = 0x08;
constexpr int32_t kTemplateCount = 7;

// Runs on the fetch thread. Everything is gathered in locals and published in one step at the end,
// so the GUI thread sees either no result or a whole one. Exceptions become the error text,
// because one that left the thread function would end the program.
void RunFetch(const std::shared_ptr<TQuoteFetch>& fetch)
{
    bool ok = false;
    AnsiString body, error;
    try {
        TSimpleWeb web(true);
        const uint64_t started = GetTickCount64();
        // Throwing is the way to stop a transfer: the catch below turns it into a failed request.
        // The total time is checked as data comes in, which also ends a reply that trickles in
        // slowly.
        web.OnTransfer = [started](TObject*, int64_t total, const char*, int64_t count) {
            if (uint64_t(total + count) > kMaxQuoteBody)
                throw Exception("quote reply longer than " + IntToStr(int64_t(kMaxQuoteBody)) + " bytes");
            if (GetTickCount64() - started > kMaxQuoteFetchMs)
                throw Exception("quote reply took longer than " + IntToStr(int64_t(kMaxQuoteFetchMs / 1000)) + " s");
        };
        ok = web.Get(fetch->Url, kQuoteTimeOutSeconds) && web.ResponseCode == "200";
        body = web.BodyText();
        if (body.size() > kMaxQuoteBody)
            body.resize(kMaxQuoteBody);
        if (!ok)
            error = "quote request failed: " + (web.ResponseLine.empty() ? AnsiString("no answer") : web.ResponseLine);
    } catch (const std::exception& e) {
        ok = false;
        error = AnsiString("quote request failed: ") + e.what();
    }
    std::lock_guard<std::mutex> guard(fetch->Lock);
    fetch->Ok = ok;
    fetch->Body = std::move(body);
    fetch->Error = std::move(error);
    fetch->Done = true;
}

} // namespace

namespace {

// Creates the state on first use. Functions that merely ask, such as TickerFetching, go through
// FindViewExtras and accept that there is none.
TTickerState& State(TfrmView& view)
{
    std::unique_ptr<TTickerState>& ticker = ViewExtras(view).Ticker;
    if (!ticker)
        ticker = std::make_unique<TTickerState>();
    return *ticker;
}

// Whether the crawl StartTicker made for this entry is still the view's current, active one. If
// another crawl has taken its place, or another ticker owns the state, TickerEntry starts anew.
bool StateHolds(TfrmView& view, const TSched& entry)
{
    TViewExtras* extras = FindViewExtras(view);
    TTickerState* state = extras ? extras->Ticker.get() : nullptr;
    return state && state->Ticker == &entry && state->Crawl && ViewCrawl(view) == state->Crawl.data() &&
           view.FData->FCrawlActive;
}

// Generated entries stand directly behind their ticker in the chain, so looking at the next one is
// enough.
bool HasQuoteEntries(const TSched& ticker) { return ticker.Next && ticker.Next->OwnerEntry == &ticker; }

bool IsNumber(const AnsiString& text, double& value) { return TryStrToFloat(Trim(text), value); }

// The index is one of the tt values. The pointer is null between FreeTickerTemplates and the
// refilling in StartTicker.
TCrawlTemplate* Template(TfrmView& view, int which)
{
    return static_cast<TCrawlTemplate*>(view.FTickerTemplates[size_t(which)].get());
}

// Makes a template of a single phrase in the page's default style. The colour argument counts only
// with ownColour set, so the 0 passed for the other templates does not mean black.
std::unique_ptr<TCrawlTemplate> NewTemplate(const TTextPage& page, const AnsiString& text, TColor colour, bool ownColour)
{
    auto line = std::make_unique<TCrawlTemplate>();
    auto* phrase = PhraseClass().release();
    if (page.DefaultPhrase)
        phrase->AssignStyle(page.DefaultPhrase.get());
    phrase->Text = text;
    if (ownColour)
        phrase->Color = colour;
    line->AddPhrase(phrase);
    return line;
}

// Uses the page named by the entry's TEMPLATE setting. If none is named, the file is missing or it
// cannot be loaded, the result is an empty page with black text on white.
std::unique_ptr<TTextPage> TickerPage(const TSched& entry)
{
    const AnsiString file = ExpandDataPath(ReadKeyValue(entry.Config, "TEMPLATE", ""));
    if (!file.empty() && FileExists(file))
        if (std::unique_ptr<TTextPage> page = LoadPageFileEx(file, lpQuiet))
            return page;
    std::unique_ptr<TTextPage> page = PageClass();
    if (!page->DefaultPhrase)
        page->DefaultPhrase = PhraseClass();
    page->DefaultPhrase->Color = clBlack;
    page->DefaultPhrase->BkColor = clWhite;
    page->DefaultPhrase->Flags |= pfBackground;
    if (!page->DefaultLine)
        page->DefaultLine = LineClass();
    page->DefaultLine->FillColor = clWhite;
    return page;
}

// The page's lines become the templates they are marked for; the page is left without lines.
void TakeTemplateLines(TfrmView& view, TTextPage& page)
{
    while (TTextLine* line = page.FirstLine) {
        // The line is unlinked first, so deleting it below leaves the page's chain whole.
        page.FirstLine = line->Next;
        line->Next = nullptr;
        const TTextPhrase* first = line->FirstPhrase;
        while (first && first->Text.empty())
            first = first->Next;
        if (first) {
            // The first character of the line's text selects the template by its position in
            // kTickerMarkers. A line without a marker is dropped, and the default template stays.
            const char* marker = std::strchr(kTickerMarkers, first->Text[0]);
            // strchr also finds the terminating zero, so a text that begins with a zero character
            // has to be ruled out here.
            if (marker && *marker)
                Template(view, int(marker - kTickerMarkers))->LoadFrom(*line);
        }
        delete line;
    }
}

// All quotes share one line, added to the crawl's page at the first quote after a start. The crawl
// and its page must exist; UpdateTickerLine checks that beforehand.
TTextLine& TickerLine(TTickerState& state)
{
    if (!state.Line) {
        TTextPage& page = *static_cast<TfrmHCrawl*>(state.Crawl.data())->FPage;
        TTextLine* line = page.AddLine();
        if (page.DefaultLine)
            line->AssignStyle(*page.DefaultLine);
        state.Line = line;
        ++TickerLineCount;
    }
    return *state.Line;
}

// New phrases from a template for a quote, in order, the first with a leading blank.
std::vector<TTextPhrase*> TickerPhrases(TCrawlTemplate& templ, const AnsiString& value, const TSched& quote,
                                        TTickerState& state)
{
    std::vector<TTextPhrase*> made;
    for (const TTextPhrase* source = templ.FirstPhrase; source; source = source->Next) {
        TTextPhrase* phrase = PhraseClass().release();
        phrase->AssignStyle(source);
        // A special phrase needs its kind and field copied as well, since the style alone does not
        // carry them over here.
        if (source->Flags & pfSpecial) {
            phrase->Special = source->Special;
            phrase->Field = source->Field;
        }
        AnsiString text = source->Text;
        // The first "@" is replaced: "+@" with 1.25 gives "+1.25". A text without "@" stays as it
        // is and ignores the value.
        if (const size_t at = text.find('@'); at != AnsiString::npos)
            text.replace(at, 1, value);
        phrase->Text = (made.empty() ? " " : "") + text;
        // RemoveQuotePhrases finds a quote's phrases by this record, so a phrase missing from it
        // would stay in the line after an update.
        state.Owners[phrase] = &quote;
        made.push_back(phrase);
        ++TickerPhraseCount;
    }
    return made;
}

// Unlinks the quote's phrases; answers the phrase before their place (nullptr: the head), and
// whether there were any.
bool RemoveQuotePhrases(TTextLine& line, const TSched& quote, TTickerState& state, TTextPhrase*& before)
{
    before = nullptr;
    bool found = false;
    TTextPhrase* previous = nullptr;
    TTextPhrase* phrase = line.FirstPhrase;
    while (phrase) {
        // Read before the phrase may be deleted.
        TTextPhrase* next = phrase->Next;
        auto owner = state.Owners.find(phrase);
        if (owner != state.Owners.end() && owner->second == &quote) {
            // Only the first phrase found sets the place; new phrases go in where the old group
            // began.
            if (!found)
                before = previous;
            found = true;
            (previous ? previous->Next : line.FirstPhrase) = next;
            // The record goes together with the phrase, so Owners holds no pointer to freed
            // memory.
            state.Owners.erase(owner);
            delete phrase;
        } else {
            previous = phrase;
        }
        phrase = next;
    }
    return found;
}

// The entry's Name is the symbol file. When it cannot be read or names no symbols, LastFetch and
// Fetched stay unchanged, so the next refresh may try again without waiting for a new interval.
void StartFetch(TfrmView& view, TSched& entry, TTickerState& state)
{
    AnsiString text;
    const AnsiString file = ExpandDataPath(entry.Name);
    if (!ReadFileToString(file, text)) {
        view.ShowErrorOnce("Cannot read the symbol file " + file);
        return;
    }
    auto fetch = std::make_shared<TQuoteFetch>();
    fetch->Symbols = ParseSymbolFile(text);
    if (fetch->Symbols.Symbols.empty())
        return;
    fetch->Url = QuoteServiceBase() + QuoteRequestPath(fetch->Symbols.Symbols);
    state.Fetch = fetch;
    state.LastFetch = GetTickCount64();
    state.Fetched = true;
    // The thread holds its own share of the request, so it can finish after the view has gone.
    // Nobody joins it.
    std::thread([fetch] { RunFetch(fetch); }).detach();
}

// Finds or creates one generated entry per quoted symbol and stores the quote as its Config.
// Entries whose symbol is absent from this reply keep their old text.
void ApplyQuotes(TfrmView& view, TSched& ticker, const TQuoteFetch& fetch)
{
    const std::vector<TQuote> quotes = ParseQuotes(fetch.Body, fetch.Symbols.Symbols);
    if (quotes.empty())
        view.ShowErrorOnce("Quote reply held no quote that was asked for");
    // New entries are chained behind one another, so a first reply with A and B gives ticker, A,
    // B.
    TSched* lastInserted = &ticker;
    int index = 0;
    for (const TQuote& quote : quotes) {
        ++index;
        TSched* entry = nullptr;
        // The search ends at the first entry with another owner, where the ticker's own group
        // stops.
        for (TSched* e = ticker.Next; e && e->OwnerEntry == &ticker; e = e->Next)
            if (e->Name == quote.Symbol) {
                entry = e;
                break;
            }
        if (!entry) {
            entry = new TSched;
            entry->Mode = ticker.Parm2;
            entry->Parm = ticker.Parm;
            entry->Name = quote.Symbol;
            InsertGeneratedEntry(*lastInserted, entry, ticker);
            lastInserted = entry;
            ++TickerEntryCount;
        }
        AnsiString display;
        // A name given in the symbol file takes precedence over the one in the reply; with several
        // lines for a symbol, the last one with a name counts.
        for (size_t i = 0; i < fetch.Symbols.Symbols.size(); ++i)
            if (SameText(fetch.Symbols.Symbols[i], quote.Symbol) && !fetch.Symbols.Names[i].empty())
                display = fetch.Symbols.Names[i];
        const AnsiString text = QuoteSettings(quote, display.empty() ? quote.Name : display);
        // Equal text means the line already shows this quote, so its phrases are left alone.
        // StartTicker clears Config to force them to be made again.
        if (text != entry->Config) {
            entry->Config = text;
            // The first quote of the reply also carries the header phrases.
            UpdateTickerLine(view, *entry, ticker, index == 1);
        }
    }
}

// The schedule's action for a ticker entry. It does not wait for quotes: apart from text that is
// still entering, it lets the schedule move on at once.
TEntryResult TickerEntry(TSchedRunner& runner, TSched& entry)
{
    TfrmView& view = *runner.FView;
    if (CrawlTextEntering(view))
        return TEntryResult::Stay;
    if (!StateHolds(view, entry)) {
        StopViewCrawl(view);
        try {
            StartTicker(view, entry);
        } catch (const std::exception& e) {
            view.LogLine(AnsiString("Ticker not started: ") + e.what());
        }
        // The crawl is not shown in this pass; a later visit collects the reply and shows it.
        return TEntryResult::NextEnd;
    }
    RefreshTickerQuotes(view, entry);
    // Before the first quotes have come there are no generated entries and nothing to show.
    if (HasQuoteEntries(entry))
        ShowTicker(view);
    return TEntryResult::NextEnd;
}

} // namespace

void TCrawlTemplate::LoadFrom(const TTextLine& line)
{
    // The old phrases are freed first, so a marked line replaces the default template instead of
    // adding to it.
    FreePhraseChain(FirstPhrase);
    FirstPhrase = nullptr;
    bool first = true;
    for (const TTextPhrase* source = line.FirstPhrase; source; source = source->Next) {
        // Empty phrases are dropped unless they are special, since those have meaning without
        // text.
        if (source->Text.empty() && !(source->Flags & pfSpecial))
            continue;
        TTextPhrase* copy = PhraseClass().release();
        copy->AssignStyle(source);
        copy->Text = source->Text;
        copy->Special = source->Special;
        copy->Field = source->Field;
        // Removes the marker character by which TakeTemplateLines chose this template.
        if (first && !copy->Text.empty())
            copy->Text.erase(0, 1);
        first = false;
        AddPhrase(copy);
    }
}

// A line is either a symbol or a display name and a symbol: "My shares;ABC" gives the name My
// shares and the symbol ABC. Lines without a symbol are skipped, and reading stops at kMaxQuotes
// symbols.
TSymbolList ParseSymbolFile(std::string_view text)
{
    TSymbolList list;
    size_t at = 0;
    while (at < text.size() && list.Symbols.size() < kMaxQuotes) {
        // Either character ends a line; the empty piece between "\r" and "\n" is skipped below.
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        const AnsiString line = Trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty())
            continue;
        const size_t semi = line.find(';');
        const AnsiString symbol = Trim(semi == AnsiString::npos ? line : line.substr(semi + 1));
        if (symbol.empty())
            continue;
        // Both lists grow together, with an empty name where none is given, because ApplyQuotes
        // uses one index for both.
        list.Names.push_back(semi == AnsiString::npos ? AnsiString() : Trim(line.substr(0, semi)));
        list.Symbols.push_back(symbol);
    }
    return list;
}

// The column codes after "f=" fix the order in which ParseQuotes reads the fields. The symbol has
// to stay first, as replies are matched by it.
AnsiString QuoteRequestPath(const std::vector<AnsiString>& symbols)
{
    TStringList list;
    for (const AnsiString& symbol : symbols)
        list.Add(symbol);
    return "/d/quotes.csv?s=" + URLEncodeQueryValue(list.CommaText()) + "&f=snl1c1ohgv&c=.csv";
}

AnsiString QuoteServiceBase()
{
    TIniFile ini(GetINIFile());
    AnsiString host = Trim(ini.ReadString("StockTicker", "Host", kDefaultQuoteHost));
    // A Host setting that is present but blank also leads to the default.
    if (host.empty())
        host = kDefaultQuoteHost;
    if (host.find("://") == AnsiString::npos)
        host = "http://" + host;
    // Trailing slashes go because QuoteRequestPath begins with one.
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host;
}

// Keeps the lines that have at least eight fields and a symbol that was asked for; error pages and
// other text fall out this way. The quotes stay in the order of the reply.
std::vector<TQuote> ParseQuotes(std::string_view body, const std::vector<AnsiString>& symbols)
{
    std::vector<TQuote> quotes;
    size_t at = 0;
    while (at < body.size() && quotes.size() < kMaxQuotes) {
        size_t end = body.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view line = body.substr(at, end - at);
        at = end + 1;
        TStringList fields;
        fields.SetCommaText(line);
        if (fields.Count() < kQuoteFieldCount)
            continue;
        auto asked = std::find_if(symbols.begin(), symbols.end(), [&](const AnsiString& s) { return SameText(s, fields[0]); });
        if (asked == symbols.end())
            continue;
        // Control characters of a damaged reply go no further than this line.
        auto clean = [&](int i) {
            AnsiString value = fields[i];
            for (char& c : value)
                if (uint8_t(c) < 32)
                    c = ' ';
            return Trim(value);
        };
        // The symbol is stored as the symbol file spells it, not as the reply does, so the exact
        // name comparison in ApplyQuotes finds the same entry each time.
        quotes.push_back(TQuote{*asked, clean(1), clean(2), clean(3), clean(4), clean(5), clean(6), clean(7)});
    }
    return quotes;
}

// UpdateTickerLine reads these settings back by key. ApplyQuotes compares the whole text, so even
// a new volume, which the line does not show, makes the phrases anew.
AnsiString QuoteSettings(const TQuote& quote, const AnsiString& displayName)
{
    return "name=" + QuoteValue(displayName) + " last=" + QuoteValue(quote.Last) + " change=" +
           QuoteValue(quote.Change) + " open=" + QuoteValue(quote.Open) + " high=" + QuoteValue(quote.High) +
           " low=" + QuoteValue(quote.Low) + " volume=" + QuoteValue(quote.Volume);
}

void FreeTickerTemplates(TfrmView& view)
{
    for (auto& line : view.FTickerTemplates)
        line.reset();
}

// Sets up a new crawl that covers the view, fills the templates and asks for quotes. The caller
// stops the previous crawl first, as TickerEntry does.
void StartTicker(TfrmView& view, TSched& entry)
{
    uDisplay::TData& d = *view.FData;
    FreeTickerTemplates(view);
    TTickerState& state = State(view);
    state.Ticker = &entry;
    // Line and Owners point into the page of the earlier crawl, so they must be forgotten before
    // phrases are made for the new one.
    state.Line = nullptr;
    state.Owners.clear();
    // Makes the refresh at the end ask for quotes without waiting for the interval.
    state.Fetched = false;
    auto* crawl = new TfrmHCrawl(&view);
    crawl->FSpeed = entry.Parm;
    crawl->FBottomOffset = 0;
    const TRect client = view.ClientRect();
    crawl->setGeometry(client.Left, client.Top, client.Width(), client.Height());
    TfrmView* target = &view;
    crawl->FOnStop = [target](TfrmHCrawl*) { CrawlStopped(*target); };
    d.FCrawl = crawl;
    state.Crawl = crawl;
    crawl->FPage = TickerPage(entry);
    TTextPage& page = *crawl->FPage;
    // The defaults must exist before TakeTemplateLines, which loads marked lines into these
    // objects.
    view.FTickerTemplates[ttHeader] = NewTemplate(page, "", 0, false);
    view.FTickerTemplates[ttName] = NewTemplate(page, "@", 0, false);
    view.FTickerTemplates[ttLast] = NewTemplate(page, "@", 0, false);
    view.FTickerTemplates[ttPositive] = NewTemplate(page, "+@", kPositiveColour, true);
    view.FTickerTemplates[ttNegative] = NewTemplate(page, "-@", kNegativeColour, true);
    view.FTickerTemplates[ttUnchanged] = NewTemplate(page, "unch", clBlack, true);
    view.FTickerTemplates[ttSeparator] = NewTemplate(page, " - ", 0, false);
    // This also empties the page, so the template lines themselves do not crawl past.
    TakeTemplateLines(view, page);
    // Entries made for an earlier start stay; their text is made again from the next reply.
    for (TSched* e = entry.Next; e && e->OwnerEntry == &entry; e = e->Next)
        e->Config.clear();
    d.FCrawlActive = true;
    RefreshTickerQuotes(view, entry);
}

// Called on every visit of the schedule. While a request is unanswered it returns at once, so a
// view has one request under way at most.
void RefreshTickerQuotes(TfrmView& view, TSched& entry)
{
    TTickerState& state = State(view);
    if (state.Fetch) {
        std::shared_ptr<TQuoteFetch> fetch = state.Fetch;
        std::unique_lock<std::mutex> guard(fetch->Lock);
        if (!fetch->Done)
            return;
        // The lock can go now, because the thread writes nothing after setting Done. The local
        // pointer keeps the request alive when the state lets go of it.
        guard.unlock();
        state.Fetch.reset();
        if (fetch->Ok)
            ApplyQuotes(view, entry, *fetch);
        else
            view.ShowErrorOnce(fetch->Error);
    }
    // The interval counts from the start of the last request, and a failed one counts too, so
    // errors do not lead to a request on every visit.
    if (!state.Fetched || GetTickCount64() - state.LastFetch >= kQuoteFetchIntervalMs)
        StartFetch(view, entry, state);
}

// Replaces the phrases of one quote and leaves those of the others in place. It does nothing once
// the crawl or its page is gone.
void UpdateTickerLine(TfrmView& view, TSched& quoteEntry, TSched& tickerEntry, bool isFirst)
{
    (void)tickerEntry;
    TTickerState& state = State(view);
    if (!state.Crawl || !static_cast<TfrmHCrawl*>(state.Crawl.data())->FPage)
        return;
    TTextLine& line = TickerLine(state);
    TTextPhrase* before = nullptr;
    const bool existed = RemoveQuotePhrases(line, quoteEntry, state, before);
    std::vector<TTextPhrase*> made;
    auto add = [&](int which, const AnsiString& value) {
        std::vector<TTextPhrase*> phrases = TickerPhrases(*Template(view, which), value, quoteEntry, state);
        made.insert(made.end(), phrases.begin(), phrases.end());
    };
    if (isFirst) {
        add(ttHeader, AnsiString());
        // The background of the header's last phrase becomes the fill colour of the ticker line
        // and of the page's first line.
        if (const TTextPhrase* last = Template(view, ttHeader)->LastPhrase()) {
            line.FillColor = last->BkColor;
            line.Flags |= kLineFilled;
            if (TTextLine* first = static_cast<TfrmHCrawl*>(state.Crawl.data())->FPage->FirstLine) {
                first->FillColor = last->BkColor;
                first->Flags |= kLineFilled;
            }
        }
    }
    const AnsiString name = GetKeyValue(quoteEntry.Config, "name");
    // Without a display name the symbol is shown.
    add(ttName, name.empty() ? quoteEntry.Name : name);
    double value = 0;
    // A price that is not a number is left out of the line.
    if (IsNumber(GetKeyValue(quoteEntry.Config, "last"), value))
        add(ttLast, Format("%0.2f", value));
    // A change that is missing, not a number or exactly 0 counts as unchanged.
    if (!IsNumber(GetKeyValue(quoteEntry.Config, "change"), value) || value == 0)
        add(ttUnchanged, "unch");
    else if (value > 0)
        add(ttPositive, Format("%0.2f", value));
    else
        add(ttNegative, Format("%0.2f", -value));
    add(ttSeparator, " - ");
    // Linked in at the old place, at the head when they were first, else at the end.
    for (size_t i = 0; i + 1 < made.size(); ++i)
        made[i]->Next = made[i + 1];
    if (made.empty())
        return;
    if (existed && !before) {
        made.back()->Next = line.FirstPhrase;
        line.FirstPhrase = made.front();
    } else if (existed) {
        // With A, B and C in the line, an update of B puts the new phrases between the last one of
        // A and the first one of C.
        made.back()->Next = before->Next;
        before->Next = made.front();
    } else if (TTextPhrase* last = line.LastPhrase()) {
        last->Next = made.front();
    } else {
        line.FirstPhrase = made.front();
    }
}

// Called after quotes have been applied, to lay out the changed line and start the crawl.
void ShowTicker(TfrmView& view)
{
    TTickerState& state = State(view);
    auto* crawl = static_cast<TfrmHCrawl*>(state.Crawl.data());
    if (!crawl || !crawl->FPage)
        return;
    if (!crawl->FPage->FirstLine) {
        AnsiString text;
        for (const TTextLine* line = crawl->FPage->FirstLine; line; line = line->Next)
            for (const TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next)
                text += phrase->Text;
        crawl->SetCrawlText(text);
    }
    if (crawl->FTailEntered && crawl->FRunning) {
        auto lead = std::make_unique<TBitmap>(1, 1, pf32bit);
        // The image is copied before the new layout, so it shows the crawl as it was; it then
        // leads the new text.
        crawl->CopyImage(*lead);
        crawl->FTailEntered = false;
        crawl->SetLeadingGraphic(std::move(lead));
    }
    crawl->LayoutCrawl();
    const TRect client = view.ClientRect();
    // The view may have changed its size since StartTicker placed the crawl.
    crawl->setGeometry(client.Left, client.Top, client.Width(), client.Height());
    crawl->StartCrawl();
    view.FData->FCrawlActive = true;
}

// Joins the texts of the line's phrases as they stand, leading blanks included; empty before the
// first quote.
AnsiString TickerLineText(TfrmView& view)
{
    TViewExtras* extras = FindViewExtras(view);
    if (!extras || !extras->Ticker || !extras->Ticker->Line)
        return AnsiString();
    AnsiString text;
    for (const TTextPhrase* phrase = extras->Ticker->Line->FirstPhrase; phrase; phrase = phrase->Next)
        text += phrase->Text;
    return text;
}

// Stays true until a refresh collects the reply, even if the thread has already finished.
bool TickerFetching(TfrmView& view)
{
    TViewExtras* extras = FindViewExtras(view);
    return extras && extras->Ticker && extras->Ticker->Fetch;
}

// Ties the stock ticker kind of schedule entry to TickerEntry; it has to run before such an entry
// comes up.
void InstallTicker()
{
    RegisterEntryAction(skStockTickerKind, TickerEntry);
}

} // namespace kym
