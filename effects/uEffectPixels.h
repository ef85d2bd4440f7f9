// The pixels of a rectangle of a direct-colour bitmap as 0x00RRGGBB words, the form every
// picture effect computes on. 15- and 16-bit pictures are read as 8-bit channels (the low bits
// of a narrow field are zero) and written back cut to their fields, so results never spill
// into a neighbouring field; bits outside the three fields (the alpha byte) keep their values.
#pragma once

#include <cstdint>
#include <vector>

#include "model/gUtils.h"

namespace kym {

struct TPixelBlock {
    TPixelFormatInfo Info;
    TRect Rect;      // in bitmap coordinates, clipped to the bitmap
    int32_t W = 0;
    int32_t H = 0;
    std::vector<uint32_t> Px; // W x H, row by row

    uint32_t* Row(int32_t y) { return Px.data() + size_t(y) * size_t(W); }
    const uint32_t* Row(int32_t y) const { return Px.data() + size_t(y) * size_t(W); }
};

// False (and an empty block) for a layout without direct colour or an empty clipped rectangle.
bool ReadPixelBlock(TBitmap& bitmap, const TRect& rect, TPixelBlock& block);
// Writes the block back where it was read from.
void WritePixelBlock(TBitmap& bitmap, const TPixelBlock& block);
// Writes rgb (block.W values) as row y of the block's rectangle.
void WritePixelRow(TBitmap& bitmap, const TPixelBlock& block, int32_t y, const uint32_t* rgb);

inline int RedOf(uint32_t p) { return int((p >> 16) & 0xFF); }
inline int GreenOf(uint32_t p) { return int((p >> 8) & 0xFF); }
inline int BlueOf(uint32_t p) { return int(p & 0xFF); }
inline uint32_t PackRgb(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }
inline int Clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); }

TRect ClipToBitmap(const TBitmap& bitmap, const TRect& rect);
inline bool EmptyRect(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

bool IsStandard32Layout(const TPixelFormatInfo& info);

// Replaces every pixel's 0x00RRGGBB value v of the rectangle by f(v); false (nothing done) for
// a layout without direct colour.
template <class F> bool TransformRgb(TBitmap& bitmap, const TRect& rect, F&& f)
{
    TPixelFormatInfo info;
    if (!GetPixelFormatInfo(info, &bitmap))
        return false;
    if (IsStandard32Layout(info)) {
        TRect r = ClipToBitmap(bitmap, rect);
        for (int32_t y = r.Top; y < r.Bottom; ++y) {
            uint32_t* p = reinterpret_cast<uint32_t*>(bitmap.ScanLine(y)) + r.Left;
            for (int32_t x = r.Left; x < r.Right; ++x) {
                const uint32_t v = p[x - r.Left];
                p[x - r.Left] = (v & 0xFF000000u) | f(v & 0xFFFFFFu);
            }
        }
        return true;
    }
    TPixelBlock block;
    if (!ReadPixelBlock(bitmap, rect, block))
        return true;
    for (uint32_t& v : block.Px)
        v = f(v);
    WritePixelBlock(bitmap, block);
    return true;
}

// Puts every channel of the rectangle through its 256-entry table (red, green, blue).
void ApplyChannelTables(TBitmap& bitmap, const TRect& rect, const uint8_t tables[3][256]);

} // namespace kym
