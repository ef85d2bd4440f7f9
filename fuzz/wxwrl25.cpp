// Replies of a WRL-25M station: the "m" table and the "R" line (split at the first NUL byte)
// through the table building, the tokens and the answers of every channel.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "plugins/weather/wrl25/wrl25.h"

using namespace kym::wx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t split = text.find('\0');
    std::string minMax = text.substr(0, split);
    const std::string current = split == std::string::npos ? std::string() : text.substr(split + 1);
    // As the command loop hands it over: LF turned into blanks.
    for (char& c : minMax)
        c = c == '\n' ? ' ' : c;
    TWrl25Readings readings;
    readings.TakeMinMax(minMax);
    readings.TakeCurrent(current);
    for (int32_t channel = 0; channel < 140; ++channel)
        readings.Data(channel);
    readings.TakeMinMax(std::string());
    readings.TakeCurrent(current + " x");
    for (int32_t channel = 0; channel < 140; ++channel)
        readings.Data(channel);
    for (int n = 0; n < 12; ++n)
        WRLToken(current, n);
    return 0;
}
