// Bytes a modem sends while in command mode: split into bounded response lines and classified.
#include <string>

#include "platform/sys/tapi.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    TModemLineReader reader;
    size_t lines = 0;
    // Fed whole, then again in two pieces: the split must not change the lines.
    reader.Feed(reinterpret_cast<const char*>(data), size, [&](const AnsiString& line) {
        if (line.size() > kMaxModemLine)
            __builtin_trap();
        (void)ClassifyModemResponse(line);
        ++lines;
    });
    reader.Reset();
    size_t again = 0;
    const size_t half = size / 2;
    auto count = [&](const AnsiString&) { ++again; };
    reader.Feed(reinterpret_cast<const char*>(data), half, count);
    reader.Feed(reinterpret_cast<const char*>(data) + half, size - half, count);
    if (again != lines)
        __builtin_trap();
    return 0;
}
