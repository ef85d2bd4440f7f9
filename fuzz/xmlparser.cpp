// The XML and HTML parsers over hostile feeds and pages: the first byte picks the parser and
// its modes, the rest is the text. Every tree operation must cope with whatever came out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "foundation/uXMLParser.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    AnsiString text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::unique_ptr<TXMLParser> parser(mode & 1 ? new THTMLParser : new TXMLParser);
    parser->TextMode = (mode >> 1) & 3;
    parser->Options = (mode >> 3) & 5;
    parser->Parse(text);
    if (parser->GetCount() > 1)
        std::abort();
    if (TXMLSymbol* top = parser->GetSymbol(0)) {
        (void)parser->GetSymbolText(top, true);
        TXMLSymbol* found = parser->FindSymbol(top, "a", "", -1);
        for (int guard = 0; found && guard < 64; ++guard) {
            (void)found->GetAttribute("href");
            (void)found->AttributeWords();
            found = parser->FindNext(top, found, "a", "", true);
        }
        std::unique_ptr<TXMLSymbol> copy(TXMLSymbol::CloneSymbol(top, nullptr));
        int first = parser->Normalize();
        (void)first;
        // A normalised tree has nothing left to normalise.
        if (parser->Normalize() != 0)
            std::abort();
        parser->ParseInto(copy.get(), text);
    }
    (void)DecodeEntities(text);
    (void)HTMLColorToColor(text);
    (void)ExtractAttribute(text, "class");
    return 0;
}
