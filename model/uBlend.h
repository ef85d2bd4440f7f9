// Blending two bitmaps in a proportion into a third (every step of a fade), and gradient fills
// of rectangles built on a colour ramp that can band back and forth and dither on devices
// with few colours.
#pragma once

#include <cstdint>

#include "platform/gfx/graphics.h"

namespace kym {

// Base + (Overlay - Base) * Numerator / Denominator per channel into TargetRect; the pixels
// come from each rectangle's top-left corner on, over TargetRect's size (cut to what all three
// bitmaps hold). 0 when a bitmap has an unsupported layout or the denominator is 0, else the
// number of rows written.
int BlendBitmaps(TBitmap& target, const TRect& targetRect, TBitmap& base, const TRect& baseRect, TBitmap& overlay,
                 const TRect& overlayRect, int numerator, int denominator);
int BlendWholeBitmaps(TBitmap& target, const TRect& targetRect, TBitmap& base, TBitmap& overlay, int numerator,
                      int denominator);
// Rows of 32-bit pixels whose three low bytes are channels, at a proportion of level/256
// (0 <= level <= 256): each channel becomes base + MulDiv(overlay - base, level, 256).
// BlendRow32 keeps the base's fourth byte; FadeRow32 blends `source` from one colour (given
// as the pixel value, channels in the three low bytes) and writes 0 in the fourth byte. Both
// work eight pixels at a time with AVX2 where the processor has it, four with SSE2, and the
// rest (and every pixel on other processors) one at a time.
void BlendRow32(const uint8_t* base, const uint8_t* overlay, int count, int level, uint8_t* target);
void FadeRow32(uint32_t colourPixel, const uint8_t* source, int count, int level, uint8_t* target);
// The 15- and 16-bit rows; `table` points at the centre (difference 0) of the 511-entry table.
void BlendRow555(const uint16_t* base, const uint16_t* overlay, int count, const int* table, uint16_t* target);
void BlendRow565(const uint16_t* base, const uint16_t* overlay, int count, const int* table, uint16_t* target);

// The direction from P to Q in radians, y pointing down.
double LineAngle(const TPoint& p, const TPoint& q);
// The segment (Left, Top) - (Right, Bottom) of the line through `point` at `angle` inside the
// rectangle; empty when the point lies outside.
void LineThroughRect(const TRect& rect, const TPoint& point, TRect& segment, double angle);
void SwapIntegers(int32_t& a, int32_t& b);

// Flags of the gradients and the ramp.
constexpr int32_t kBlendBanded = 1;
constexpr int32_t kBlendSolid = 4;

class TBlendColor {
public:
    // Canvas may be null (true colour). Colours may be system colours.
    TBlendColor(int32_t startPos, TCanvas* canvas, int32_t flags, TColor endColor, TColor startColor, int32_t endPos);

    // The exact colour at a position; also sets the two dither colours and levels.
    TColor ColorAt(int32_t position);
    void FillDithered(TCanvas& canvas, const TRect& rect) const;
    void FrameDithered(TCanvas& canvas, const TRect& rect) const;
    // An 8x8 pattern fill: clear bits in colorA (text colour), set bits in colorB (background).
    static void FillPattern(TCanvas& canvas, const TRect& rect, TColor colorB, TColor colorA, const uint8_t pattern[8]);
    // The pattern for the current dither levels.
    void DitherPattern(uint8_t pattern[8]) const;

    int32_t FromColor[3] = {0, 0, 0};
    int32_t ToColor[3] = {0, 0, 0};
    int32_t BandCount[3] = {1, 1, 1};
    int32_t LowPos = 0;
    int32_t HighPos = 0;
    int32_t Span = 0;
    int32_t Flags = 0;
    int32_t ColorDepth = 24;
    TColor DitherColorA = 0;
    TColor DitherColorB = 0;
    int32_t DitherLevels[3] = {0, 0, 0};
    bool HasDither = false;
    bool Banded = false;
};

// Options is a key=value text; "PT1" and "PT2" hold "x y" as percentages of the rectangle
// (-1 or a missing key: the default).
void FillGradientHorizontal(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor, int32_t flags,
                            const AnsiString& options);
void FillGradientVertical(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor, int32_t flags,
                          const AnsiString& options);
void FillGradientRectangular(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor, int32_t flags,
                             const AnsiString& options);
void FillGradientElliptical(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor, int32_t flags,
                            const AnsiString& options);
void FillGradientAlongLine(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor, int32_t flags,
                           const AnsiString& options);

// Lets the foundation's controls (title bars of drag panels) fill their horizontal gradients
// with FillGradientHorizontal.
void InstallFillGradientHook();

} // namespace kym
