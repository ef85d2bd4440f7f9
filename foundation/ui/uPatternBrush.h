// Brushes made from the 25 built-in fill patterns, for text backgrounds drawn on a canvas.
#pragma once

#include <cstdint>

#include "platform/gfx/graphics.h"

namespace kym {

// An 8 x 8 one-bit bitmap of pattern n (n outside 0..24 is taken as 0). Set bits are 1.
TBitmap CreatePatternBitmap(int32_t n);

// Makes brush a pattern brush of table entry n (n outside 0..24 is taken as 0). As with any
// pattern brush, set bits paint the canvas background colour and clear bits its text colour.
void CreatePatternBrushByIndex(TBrush& brush, int32_t n);

// Prepares the canvas for a patterned fill in color: the brush becomes pattern `pattern`, the
// background colour white and the text colour `color`, so set bits paint white and clear bits
// paint the colour. Pattern 0 gives a solid brush of `color`.
void SetPatternBrush(TCanvas& canvas, int32_t pattern, TColor color);

}  // namespace kym
