/*
 * Turns an entry of the pattern table into a one-bit bitmap, a brush, and finally a canvas ready
 * to fill with it.
 */
#include "foundation/ui/uPatternBrush.h"

#include "foundation/uPatterns.h"

namespace kym {

TBitmap CreatePatternBitmap(int32_t n)
{
    TBitmap bitmap(8, 8, pf1bit);
    const TPatternRows rows = PatternRows(n);
    // Eight one-bit pixels fill one byte, so byte 0 is the row.
    for (int32_t y = 0; y < 8; ++y)
        bitmap.ScanLine(y)[0] = rows[size_t(y)];
    return bitmap;
}

void CreatePatternBrushByIndex(TBrush& brush, int32_t n)
{
    const TBitmap pattern = CreatePatternBitmap(n);
    brush.SetBitmap(&pattern);
}

void SetPatternBrush(TCanvas& canvas, int32_t pattern, TColor color)
{
    TBrush& brush = canvas.Brush();
    brush.SetColor(color);
    if (pattern == 0) {
        // An earlier call may have left a pattern here.
        brush.SetBitmap(nullptr);
        brush.SetStyle(bsSolid);
        return;
    }
    CreatePatternBrushByIndex(brush, pattern);
    // Choosing a brush resets the device colours, so they are set after it.
    canvas.SetBkColor(clWhite);
    canvas.SetTextColor(color);
}

} // namespace kym
