/*
 * Converts thumbnail pixels between their stored bytes and bitmaps. The two readers load the full
 * pixel block into a buffer first, plain or inflated, then build an image row by row and hand it
 * to the caller as a new bitmap. The 332 reader looks colours up in a palette built once, while
 * the writer packs the channel bits directly with Rgb332Byte.
 */
#include "model/uThumbnail.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace kym {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr int64_t kInflateChunk = 4096;

uint32_t QuadToArgb(const TRGBQuad& q)
{
    return kOpaque | (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
}

// Takes the top value of a band: level 1 with shift 5 gives 63 and level 7 gives 255, while level
// 2 with shift 6 gives 191. Level 0 is set apart so that black stays 0.
uint8_t Level332(unsigned level, unsigned bandShift)
{
    return level == 0 ? 0 : uint8_t((level << bandShift) + (1u << bandShift) - 1);
}

// Fills out completely from a zlib stream at the stream's position. Input is read in chunks;
// what was read past the compressed data is given back, so the stream stands right after it.
void InflateExactly(TStream& stream, uint8_t* out, size_t size)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw EReadError("Preview data cannot be decompressed");
    // Frees zlib's state on the throws below as well as on return.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    uint8_t input[kInflateChunk];
    z.next_out = out;
    z.avail_out = uInt(size);
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            int64_t got = stream.Read(input, kInflateChunk);
            if (got <= 0)
                throw EReadError("Preview data is truncated");
            z.next_in = input;
            z.avail_in = uInt(got);
        }
        int rc = inflate(&z, Z_NO_FLUSH);
        // The compressed data ended with output still to fill, so the pixels are incomplete.
        if (rc == Z_STREAM_END && z.avail_out > 0)
            throw EReadError("Preview data is truncated");
        if (rc != Z_OK && rc != Z_STREAM_END)
            throw EReadError("Preview data is damaged");
    }
    if (z.avail_in > 0)
        stream.Seek(-int64_t(z.avail_in), soCurrent);
}

// Both routines hand out bitmaps in the screen's format, as the original made them for the
// screen's device context.
HBITMAP ToScreenFormat(const TDibImage& image) { return new TDibImage(image.Converted(pf32bit)); }

} // namespace

const std::vector<TRGBQuad>& Rgb332Palette()
{
    static const std::vector<TRGBQuad> palette = [] {
        std::vector<TRGBQuad> p(256);
        for (unsigned i = 0; i < 256; ++i) {
            // Index 0xE0 splits into levels 7, 0 and 0, which is full red.
            p[i].rgbRed = Level332(i >> 5, 5);
            p[i].rgbGreen = Level332((i >> 2) & 7, 5);
            p[i].rgbBlue = Level332(i & 3, 6);
        }
        return p;
    }();
    return palette;
}

HBITMAP ReadThumbnail332(TStream& stream, bool bottomRowFirst)
{
    std::vector<uint8_t> pixels(kThumbnail332Bytes);
    stream.ReadBuffer(pixels.data(), kThumbnail332Bytes);
    const std::vector<TRGBQuad>& palette = Rgb332Palette();
    auto image = std::make_unique<TDibImage>(kThumbnailSide, kThumbnailSide, pfDevice);
    for (int32_t row = 0; row < kThumbnailSide; ++row) {
        int32_t y = bottomRowFirst ? kThumbnailSide - 1 - row : row;
        const uint8_t* src = pixels.data() + size_t(row) * kThumbnailSide;
        for (int32_t x = 0; x < kThumbnailSide; ++x)
            image->SetArgb(x, y, QuadToArgb(palette[src[x]]));
    }
    return image.release();
}

void WriteThumbnail332(TStream& stream, const TBitmap& bitmap, bool bottomRowFirst)
{
    // Zeros stand for black wherever the loops below write nothing.
    std::vector<uint8_t> pixels(kThumbnail332Bytes, 0);
    const TDibImage& image = bitmap.Image();
    int32_t width = std::min(image.Width(), kThumbnailSide);
    for (int32_t row = 0; row < kThumbnailSide; ++row) {
        int32_t y = bottomRowFirst ? kThumbnailSide - 1 - row : row;
        // Skips on and does not stop, because with the bottom row first the missing rows come
        // first: for a height of 50, rows 0 to 45 are passed over and row 46 takes y 49.
        if (y >= image.Height())
            continue;
        uint8_t* dst = pixels.data() + size_t(row) * kThumbnailSide;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t argb = image.GetArgb(x, y);
            dst[x] = Rgb332Byte(uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb));
        }
    }
    stream.WriteBuffer(pixels.data(), kThumbnail332Bytes);
}

HBITMAP ReadPreview555(TStream& stream, int32_t width, int32_t height, bool compressed)
{
    // Checked before the size is used: at most 96 * 96 * 2 = 18432 bytes are then allocated.
    if (width < 1 || height < 1 || width > kMaxPreviewSide || height > kMaxPreviewSide)
        throw EInvalidGraphic("Invalid preview size");
    size_t rowBytes = size_t(width) * 2;
    std::vector<uint8_t> pixels(rowBytes * size_t(height));
    if (compressed)
        InflateExactly(stream, pixels.data(), pixels.size());
    else
        stream.ReadBuffer(pixels.data(), int64_t(pixels.size()));
    // pf15bit is this very layout; its rows are padded to an even number of pixels, and
    // the padding stays zero.
    TDibImage image(width, height, pf15bit);
    // Rows are copied one at a time because the stored ones have no padding: a width of 3 copies 6
    // bytes into a row of 8.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(image.Row(y), pixels.data() + size_t(y) * rowBytes, rowBytes);
    return ToScreenFormat(image);
}

} // namespace kym
