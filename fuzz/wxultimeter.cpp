// Bytes an Ultimeter station pushes, in reads of varying size, through the framing and the
// answers: the buffers stay within their bounds and every answer is a value or the sentinel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plugins/weather/ultimeter/ultimeter.h"

using namespace kym::wx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = 1 + data[0] % 97; // the size of every read
    ++data;
    --size;
    static TUltimeterFramer framer;
    framer.Clear();
    size_t at = 0;
    while (at < size) {
        framer.Receive([&](uint8_t* target, size_t room) {
            size_t n = size - at < chunk ? size - at : chunk;
            n = n < room ? n : room;
            std::memcpy(target, data + at, n);
            at += n;
            return n;
        });
        if (framer.Count() > TUltimeterFramer::kBufferUse || framer.RecordLength() > TUltimeterFramer::kBufferUse)
            std::abort();
        for (int32_t channel = 0; channel < 140; ++channel)
            framer.Data(channel);
    }
    return 0;
}
