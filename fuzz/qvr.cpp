// The QVR reader and the rectangle codec over hostile bytes: the file read in full and as a
// preview, whatever picture size it declares, and the same bytes decoded by the codec into an
// output with guard bytes around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "model/uQVR.h"
#include "platform/rtl/exceptions.h"

using namespace kym;

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

void Load(const uint8_t* data, size_t size, bool preview)
{
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    GraphicPreviewMode = preview;
    TQVR qvr;
    try {
        qvr.LoadFromStream(stream);
    } catch (const EInvalidGraphic&) {
        if (qvr.FileBytes())
            std::abort();
    }
    GraphicPreviewMode = false;
}

// The codec with the sizes its callers use, and a width from the data itself.
void Codec(const uint8_t* data, size_t size)
{
    const int32_t width = size > 1 ? 1 + data[1] % 200 : 1;
    const int32_t height = size > 2 ? 1 + data[2] % 100 : 1;
    const size_t outSize = size_t(width) * 3 * size_t(height);
    for (auto [w, h, out] : {std::tuple{96, 96, size_t(9216)}, std::tuple{width * 3, height, outSize}}) {
        std::vector<uint8_t> buffer(out + 2 * kGuard, kGuardByte);
        QvrRectDecode(data, size, buffer.data() + kGuard, w, h, out);
        for (size_t i = 0; i < kGuard; ++i)
            if (buffer[i] != kGuardByte || buffer[kGuard + out + i] != kGuardByte)
                std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input is read whole and as a preview, whatever size its header declares: the reader
    // bounds what it builds by what the file holds.
    Load(data, size, false);
    Load(data, size, true);
    Codec(data, size);
    return 0;
}
