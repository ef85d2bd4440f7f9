// The key=value reader over hostile text: input is KEY, a NUL byte, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/dutils_keyvalue.h"
#include "foundation/uAsStrings.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string_view key = nul == std::string_view::npos ? std::string_view("A") : input.substr(0, nul);
    std::string_view text = nul == std::string_view::npos ? input : input.substr(nul + 1);

    ReadKeyValue(text, key, "default");
    ReadKeyInt(text, key, 0);
    bool has = HasKey(text, key) || HasKey(text, "COUNT");
    AnsiString without = DeleteKeyValues(text, {key, "COUNT"});
    if (!has && without != Trim(text))
        std::abort();
    SetKeyValue(text, key, QuoteValue(text));

    // Whatever the value, quoting it and reading it back gives it unchanged.
    for (std::string_view value : {text, key}) {
        if (GetKeyValue("K=" + QuoteKeyValue(value, false) + " Z=1", "K") != value)
            std::abort();
        if (GetKeyValue("K=" + QuoteValue(value), "K") != Trim(value))
            std::abort();
    }

    TObjectList objects(true);
    TextToObjectList(objects, text);
    return 0;
}
