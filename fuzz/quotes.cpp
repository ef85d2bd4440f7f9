// Replies of the stock ticker's quote service and symbol files, from outside. The
// input is a symbol file, a zero byte, then the service's reply. Only quotes for symbols that
// were asked for come out, never more than the cap, and each quote's settings text reads back
// to its values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/uTicker.h"
#include "foundation/dutils_keyvalue.h"
#include "platform/rtl/strings.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view symbolsText = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
    const std::string_view body = split == std::string_view::npos ? input : input.substr(split + 1);
    TSymbolList symbols = ParseSymbolFile(symbolsText);
    if (symbols.Symbols.size() != symbols.Names.size() || symbols.Symbols.size() > kMaxQuotes)
        std::abort();
    if (symbols.Symbols.empty())
        symbols.Symbols = {"ACME", "IBM"};
    QuoteRequestPath(symbols.Symbols);
    const std::vector<TQuote> quotes = ParseQuotes(body, symbols.Symbols);
    if (quotes.size() > kMaxQuotes)
        std::abort();
    for (const TQuote& q : quotes) {
        bool asked = false;
        for (const AnsiString& s : symbols.Symbols)
            asked = asked || s == q.Symbol;
        if (!asked)
            std::abort();
        const AnsiString settings = QuoteSettings(q, q.Name);
        if (GetKeyValue(settings, "last") != q.Last || GetKeyValue(settings, "volume") != q.Volume ||
            GetKeyValue(settings, "name") != q.Name)
            std::abort();
    }
    return 0;
}
