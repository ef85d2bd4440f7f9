// The two small pixel layouts of file thumbnails: 96 x 96 RGB332 thumbnails (one byte a
// pixel) and previews of at most 96 x 96 RGB555 pixels (a little-endian word a pixel,
// 0RRRRRGGGGGBBBBB). The containers (page files, sidecar and JPEG thumbnails, picture packs,
// the own bitmap format) say where the pixels stand and which way the rows run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gfx/dib.h"
#include "platform/gfx/graphics.h"

namespace kym {

class TStream;

constexpr int32_t kThumbnailSide = 96;
constexpr int32_t kThumbnail332Bytes = kThumbnailSide * kThumbnailSide;
static_assert(kThumbnail332Bytes == 9216);
// Previews are made to fit the thumbnail square; a container claiming more is damaged.
constexpr int32_t kMaxPreviewSide = kThumbnailSide;

// The RGB332 byte of a colour: red bits 7-5, green bits 4-2, blue bits 1-0.
constexpr uint8_t Rgb332Byte(uint8_t red, uint8_t green, uint8_t blue)
{
    return uint8_t((red & 0xE0) | ((green >> 5) << 2) | (blue >> 6));
}
// The palette behind those bytes: index red * 32 + green * 4 + blue; a component level c
// is 0 for c = 0, else the top of its band (c * 32 + 31 for red and green, c * 64 + 63 for
// blue), so that white stays white.
const std::vector<TRGBQuad>& Rgb332Palette();

// A 96 x 96 bitmap from the 9216 bytes at the stream's position, in the screen's format
// (the caller owns the handle). EReadError when fewer bytes remain.
HBITMAP ReadThumbnail332(TStream& stream, bool bottomRowFirst);
// The 9216 bytes of a bitmap's thumbnail: its top-left 96 x 96 pixels, black (0) where the
// bitmap is smaller. The bitmap is not changed.
void WriteThumbnail332(TStream& stream, const TBitmap& bitmap, bool bottomRowFirst);
// A width x height bitmap (screen format, caller owns it) from preview pixels at the
// stream's position, top row first, zlib-compressed when the container says so.
// EInvalidGraphic for a size outside 1..96, EReadError for missing or damaged pixel data.
HBITMAP ReadPreview555(TStream& stream, int32_t width, int32_t height, bool compressed);

} // namespace kym
