// Pixel layouts of bitmaps and the drawing primitives and image kernels built on them. All
// kernels work in place on a rectangle (right and bottom exclusive) of a bitmap of a supported
// layout (15, 16, 24, 32 bits or custom bit fields), reading and writing pixels as
// little-endian integers of the pixel's width and channels as 8-bit values; an unsupported
// layout or an empty rectangle makes them do nothing. Rectangles are clipped to the bitmaps.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/gfx/graphics.h"

namespace kym {

struct TPixelFormatInfo {
    uint8_t Format = 0; // TPixelFormat
    int32_t RedMask = 0, RedShift = 0, RedBits = 0;
    int32_t GreenMask = 0, GreenShift = 0, GreenBits = 0;
    int32_t BlueMask = 0, BlueShift = 0, BlueBits = 0;
    int32_t BytesPerPixel = 0;
    // RedShift * 2^24 + GreenShift * 2^16 + BlueShift * 2^8 + BytesPerPixel: equal keys need no
    // conversion between them.
    int32_t LayoutKey = 0;
};

// Makes the bitmap a DIB and describes its layout; false for 1-, 4- and 8-bit, device and
// incomplete custom formats and for no bitmap.
bool GetPixelFormatInfo(TPixelFormatInfo& info, TBitmap* bitmap);
uint32_t ColorToPixel(const TPixelFormatInfo& info, TColor colour);
uint32_t ConvertPixel(uint32_t pixel, const TPixelFormatInfo& from, const TPixelFormatInfo& to);

// Masked drawing: where the mask (set bit = transparent) is clear the bitmap shows, elsewhere
// the canvas keeps what it had. The bitmap's own mask, or a given one.
void StretchDrawMasked(TCanvas& canvas, const TRect& destRect, TBitmap& bitmap, const TRect& sourceRect);
void StretchDrawWithMask(TCanvas& canvas, const TRect& destRect, TBitmap& bitmap, TBitmap& mask,
                         const TRect& sourceRect);
void StretchDrawMaskedFull(TBitmap& target, TBitmap& bitmap);
// Colour-keyed copy: the source pixel at the source rectangle's lower-left corner is the key.
void DrawTransparentPixels(TCanvas& canvas, const TRect& destRect, TBitmap& bitmap, const TRect& sourceRect);
// Mask-driven copy, pixel by pixel.
void DrawMaskedPixels(TCanvas& canvas, const TRect& destRect, TBitmap& bitmap, TBitmap& mask, const TRect& sourceRect);

// Resampling onto a target with fewer bits per pixel by error diffusion; otherwise a plain
// colour-on-colour stretch.
void StretchDrawDithered(TBitmap& target, const TRect& targetRect, TGraphic& source, const TRect& sourceRect);
// Averaging stretch (the halftone stretch mode).
void StretchBltSmooth(TBitmap& target, const TRect& targetRect, TBitmap& source, const TRect& sourceRect);
// Rotation by Angle degrees about the rectangles' centres with bilinear sampling; target pixels
// that fall outside the source stay as they are.
void RotateBitmapSmooth(TBitmap& target, const TRect& targetRect, TBitmap& source, const TRect& sourceRect,
                        double angle, double scale);

// Percentages -100..100 per channel.
void AdjustChannelBrightness(TBitmap& bitmap, const TRect& rect, int red, int green, int blue);
// Box blur centred on each pixel, over (2 radius + 1) rows and columns cut at the rectangle.
void BlurBitmap(TBitmap& bitmap, const TRect& rect, int radius);
void AdjustSaturation(TBitmap& bitmap, const TRect& rect, int amount);
void TintBitmap(TBitmap& bitmap, const TRect& rect, TColor colour, int amount, int scale);
void GrayscaleBitmap(TBitmap& bitmap, const TRect& rect);

// Gives an indexed picture (header and bottom-up rows as a reader decoded them) a 1-bit mask
// in which pixels of colour index `index` are transparent, inside `rect` (the whole picture
// when null). Other depths fall back to a transparent colour; false then, or when no mask
// could be made.
bool SetTransparentIndexMask(TBitmap& bitmap, const TBitmapInfoHeader& info, const uint8_t* bits, size_t bitsSize,
                             int index, TColor colour, const TRect* rect);
// A new handle (owned by the caller) holding the picture stretched to width x height; the
// given handle stays the caller's.
HBITMAP ResizeBitmapHandle(HBITMAP handle, int32_t width, int32_t height);

// A lightness or saturation far from the given one, and a colour that stands out against the
// given one.
int ContrastingLevel(int value);
TColor ContrastingColor(TColor colour);

} // namespace kym
