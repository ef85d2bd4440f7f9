// Bytes a WS-14E station pushes, in reads of varying size, through the framing (a frame a
// tick) and the answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plugins/weather/ws14/ws14.h"

using namespace kym::wx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the read size, 1 to 97 bytes: a byte of 200 gives 1 + 6 = 7.
    const size_t chunk = 1 + data[0] % 97;
    ++data;
    --size;
    static TWS14Framer framer;
    // The framer is static and outlives one input, so leftovers of the previous run are dropped
    // here.
    framer.Clear();
    size_t at = 0;
    // Once the input is used up, empty reads go on while bytes are still buffered, up to tick
    // 4096.
    for (int tick = 0; at < size || (tick < 4096 && framer.Count() > 0); ++tick) {
        const size_t before = at;
        framer.Receive([&](uint8_t* target, size_t room) {
            size_t n = size - at < chunk ? size - at : chunk;
            n = n < room ? n : room;
            std::memcpy(target, data + at, n);
            at += n;
            return n;
        });
        if (framer.Count() > TWS14Framer::kBufferUse)
            std::abort();
        const std::string_view frame = framer.Frame();
        // An empty view means no frame yet; a frame must include both its delimiters.
        if (!frame.empty() && (frame.front() != 0x02 || frame.back() != 0x03))
            std::abort();
        for (int32_t channel = 0; channel <= 100; ++channel)
            framer.Data(channel);
        if (at == before && at == size && tick > 4096)
            break;
    }
    return 0;
}
