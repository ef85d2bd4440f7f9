// The QVR reader and the rectangle codec over hostile bytes: the file read in full and as a
// preview, and the same bytes decoded by the codec into an output with guard bytes around it.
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

// Pictures larger than this are skipped in full decoding: their size is the header's word,
// and a solid block of rectangle codes fills any size from a few bytes.
constexpr int64_t kMaxFuzzPixelBytes = int64_t(16) << 20;
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

bool SmallEnough(const uint8_t* data, size_t size)
{
    if (size < sizeof(TQvrFileHeader))
        return true;
    // As the reader does: a header shorter than its full size reads its missing fields as 0.
    uint8_t raw[sizeof(TQvrFileHeader)];
    std::memcpy(raw, data, sizeof raw);
    const uint16_t headerSize = uint16_t(raw[8] | raw[9] << 8);
    if (headerSize < sizeof raw)
        std::memset(raw + headerSize, 0, sizeof raw - headerSize);
    TQvrFileHeader header;
    std::memcpy(&header, raw, sizeof header);
    if (size_t(header.ImageHeaderOffset) + sizeof(TQvrImageHeader) > size)
        return true;
    TQvrImageHeader image;
    std::memcpy(&image, data + header.ImageHeaderOffset, sizeof image);
    return int64_t(image.Width) * image.Height * 4 <= kMaxFuzzPixelBytes;
}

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

// In preview mode only the thumbnail is decoded, whatever the picture's size.
bool HasThumbnail(const uint8_t* data, size_t size)
{
    if (size < sizeof(TQvrFileHeader))
        return false;
    TQvrFileHeader header;
    std::memcpy(&header, data, sizeof header);
    const uint16_t coding = header.HeaderSize >= 22 ? header.ThumbnailCoding : 0;
    return header.HeaderSize >= 14 && header.ThumbnailOffset != 0 &&
           (coding == qcRaw || coding == qcRectangle || coding == qcZlib);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool small = SmallEnough(data, size);
    if (small)
        Load(data, size, false);
    if (small || HasThumbnail(data, size))
        Load(data, size, true);
    Codec(data, size);
    return 0;
}
