// Picture file formats read and written on pixel storage. Readers take the bytes from the
// stream's position to its end, check every size against what is there, and raise
// EInvalidGraphic with a message saying what is wrong; they never read past their input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gfx/dib.h"
#include "platform/rtl/streams.h"

namespace kym {

// The most input one picture may occupy.
constexpr int64_t kMaxPictureFileBytes = int64_t(1) << 30;

// BMP: 1, 4, 8, 16, 24 and 32 bits, RLE4 and RLE8, bit fields, bottom-up and top-down.
TDibImage ReadBmp(TStream& stream);
// Writes the image's own format (bit fields for 16-bit 565 and custom layouts).
void WriteBmp(TStream& stream, const TDibImage& image);
// A packed DIB: info header, colour table and rows. With iconImage set, the header's height
// counts the image and its AND mask and only the image half is decoded; *rowsEnd (when given)
// receives the offset just past the image rows.
TDibImage ReadPackedDib(const uint8_t* data, size_t size, bool iconImage, size_t* rowsEnd = nullptr);

// ICO and CUR: the largest, then deepest, entry as 32 bits with alpha (AND mask or the
// entry's own alpha; PNG entries keep theirs).
TDibImage ReadIco(TStream& stream);

// PNG: every colour type and depth, decoded to 24 bits, or to 32 bits with defined alpha when
// the picture has transparency.
TDibImage ReadPng(TStream& stream);
// 32-bit images with alpha are written with alpha, all others as RGB.
void WritePng(TStream& stream, const TDibImage& image);

struct TJpegInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    int Components = 0;
};
// Scaled decoding: the picture comes out 1/scaleDenom of its size (1, 2, 4 or 8), which is
// what makes thumbnails of large photographs cheap. Always 24 bits.
TDibImage ReadJpeg(TStream& stream, int scaleDenom = 1);
TJpegInfo ReadJpegInfo(TStream& stream);
// Quality 1..100.
void WriteJpeg(TStream& stream, const TDibImage& image, int quality = 75);
// The largest denominator (of 1, 2, 4, 8) whose scaled picture still covers width x height.
int JpegScaleFor(const TJpegInfo& info, int32_t width, int32_t height);

// Windows metafile (placeable or plain) and enhanced metafile signatures.
bool IsMetafileSignature(const uint8_t* data, size_t size);

} // namespace kym
