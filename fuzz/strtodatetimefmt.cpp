// The tolerant date reader over hostile formats and texts: input is the format, a NUL byte,
// then the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/uDate.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string_view format = nul == std::string_view::npos ? std::string_view("yyyy/mm/dd hh:nn:ss") : input.substr(0, nul);
    std::string_view text = nul == std::string_view::npos ? input : input.substr(nul + 1);
    if (!std::isfinite(StrToDateTimeFmt(format, text)))
        std::abort();
    return 0;
}
