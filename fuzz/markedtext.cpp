// The marked form of wide text over any bytes: whatever is read back from 8-bit text, and any
// sequence of UTF-16 units, survives writing and reading unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/uWideText.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const AnsiString bytes(reinterpret_cast<const char*>(data), size);
    const WideString read = MarkedAnsiToWide(bytes);
    if (MarkedAnsiToWide(WideToMarkedAnsi(read)) != read)
        std::abort();

    WideString units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    const AnsiString written = WideToMarkedAnsi(units);
    if (MarkedAnsiToWide(written) != units)
        std::abort();

    CodePageToWide(bytes, 65001);
    CodePageToWide(bytes, 932);
    WideToCodePage(units, 437);
    return 0;
}
