/*
 * Translates between a bitmap's own pixel layout and 0x00RRGGBB words, and applies channel tables
 * in place. An effect reads a block, computes on its words and writes it back; the block carries
 * the layout and the clipped rectangle from the read to the write, so the bitmap must keep its
 * size and format in between. The standard 32-bit layout takes shorter paths, while other layouts
 * go through their masks and shifts pixel by pixel.
 */
#include "effects/uEffectPixels.h"

#include "model/uPixelFields.h"

#include <algorithm>
#include <cstring>

namespace kym {

namespace {

using namespace pixelfields;

// The layout whose raw words are already 0x??RRGGBB.
bool IsStandard32(const TPixelFormatInfo& i)
{
    return i.BytesPerPixel == 4 && i.RedMask == 0xFF0000 && i.GreenMask == 0xFF00 && i.BlueMask == 0xFF;
}

inline uint32_t ToRgb(uint32_t px, const TPixelFormatInfo& i)
{
    // The masks keep a channel value wider than eight bits from running into its neighbour in the
    // packed word.
    return PackRgb(Channel(px, i.RedMask, i.RedShift) & 0xFF, Channel(px, i.GreenMask, i.GreenShift) & 0xFF,
                   Channel(px, i.BlueMask, i.BlueShift) & 0xFF);
}

inline uint32_t FromRgb(uint32_t rgb, uint32_t old, const TPixelFormatInfo& i)
{
    // Bits that no field covers come from old: with masks 0x7C00, 0x03E0 and 0x001F that is bit
    // 15.
    uint32_t fields = uint32_t(i.RedMask | i.GreenMask | i.BlueMask);
    return (old & ~fields) | Place(RedOf(rgb), i.RedMask, i.RedShift) | Place(GreenOf(rgb), i.GreenMask, i.GreenShift) |
           Place(BlueOf(rgb), i.BlueMask, i.BlueShift);
}

} // namespace

bool IsStandard32Layout(const TPixelFormatInfo& info) { return IsStandard32(info); }

TRect ClipToBitmap(const TBitmap& bitmap, const TRect& rect)
{
    // A rectangle wholly outside comes back inverted, not zeroed: Left 50 in a bitmap 40 wide
    // gives Right 40. Callers test EmptyRect or use loops that then don't run.
    return TRect{std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, bitmap.Width()),
                 std::min(rect.Bottom, bitmap.Height())};
}

bool ReadPixelBlock(TBitmap& bitmap, const TRect& rect, TPixelBlock& block)
{
    // Emptied before the checks, so a reused block holds no old pixels after a failed read and
    // WritePixelBlock then does nothing.
    block.Px.clear();
    block.W = block.H = 0;
    if (!GetPixelFormatInfo(block.Info, &bitmap))
        return false;
    TRect r = ClipToBitmap(bitmap, rect);
    if (EmptyRect(r))
        return false;
    block.Rect = r;
    block.W = r.Width();
    block.H = r.Height();
    block.Px.resize(size_t(block.W) * size_t(block.H));
    const TPixelFormatInfo& info = block.Info;
    const int bytes = info.BytesPerPixel;
    const bool standard = IsStandard32(info);
    // The const reference selects the read-only ScanLine.
    const TBitmap& source = bitmap;
    for (int32_t y = 0; y < block.H; ++y) {
        const uint8_t* p = source.ScanLine(r.Top + y) + size_t(r.Left) * size_t(bytes);
        uint32_t* out = block.Row(y);
        if (standard) {
            std::memcpy(out, p, size_t(block.W) * 4);
            for (int32_t x = 0; x < block.W; ++x)
                out[x] &= 0xFFFFFF;
        } else {
            for (int32_t x = 0; x < block.W; ++x, p += bytes)
                out[x] = ToRgb(LoadPixel(p, bytes), info);
        }
    }
    return true;
}

void WritePixelRow(TBitmap& bitmap, const TPixelBlock& block, int32_t y, const uint32_t* in)
{
    const TPixelFormatInfo& info = block.Info;
    const int bytes = info.BytesPerPixel;
    const TRect& r = block.Rect;
    uint8_t* p = bitmap.ScanLine(r.Top + y) + size_t(r.Left) * size_t(bytes);
    if (IsStandard32(info)) {
        for (int32_t x = 0; x < block.W; ++x, p += 4) {
            uint32_t old;
            std::memcpy(&old, p, 4);
            // The top byte of in[x] must be zero, as it is ORed in: old 0x80112233 with 0x00FF0000
            // gives 0x80FF0000.
            const uint32_t v = (old & 0xFF000000u) | in[x];
            std::memcpy(p, &v, 4);
        }
        return;
    }
    for (int32_t x = 0; x < block.W; ++x, p += bytes)
        StorePixel(p, bytes, FromRgb(in[x], LoadPixel(p, bytes), info));
}

void WritePixelBlock(TBitmap& bitmap, const TPixelBlock& block)
{
    if (block.Px.empty())
        return;
    for (int32_t y = 0; y < block.H; ++y)
        WritePixelRow(bitmap, block, y, block.Row(y));
}

void ApplyChannelTables(TBitmap& bitmap, const TRect& rect, const uint8_t tables[3][256])
{
    TPixelFormatInfo info;
    if (!GetPixelFormatInfo(info, &bitmap))
        return;
    TRect r = ClipToBitmap(bitmap, rect);
    if (EmptyRect(r))
        return;
    const int bytes = info.BytesPerPixel;
    if (IsStandard32(info)) {
        for (int32_t y = r.Top; y < r.Bottom; ++y) {
            uint8_t* p = bitmap.ScanLine(y) + size_t(r.Left) * 4;
            for (int32_t x = r.Left; x < r.Right; ++x, p += 4) {
                // In memory the word lies blue, green, red, so byte 0 uses table 2; the fourth
                // byte is left alone.
                p[0] = tables[2][p[0]];
                p[1] = tables[1][p[1]];
                p[2] = tables[0][p[2]];
            }
        }
        return;
    }
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        uint8_t* p = bitmap.ScanLine(y) + size_t(r.Left) * size_t(bytes);
        for (int32_t x = r.Left; x < r.Right; ++x, p += bytes) {
            uint32_t old = LoadPixel(p, bytes);
            uint32_t rgb = ToRgb(old, info);
            StorePixel(p, bytes,
                     FromRgb(PackRgb(tables[0][RedOf(rgb)], tables[1][GreenOf(rgb)], tables[2][BlueOf(rgb)]), old, info));
        }
    }
}

} // namespace kym
