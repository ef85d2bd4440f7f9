// What the gauge and the analog clock share: points on a dial's ellipse, the pointer shape,
// the built-in dial for faces without a picture, and face pictures read from files or packs.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gfx/graphics.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/rects.h"
#include "platform/rtl/types.h"

namespace kym {

// The point at position a on the ellipse of radii r around centre; `turn` positions make a
// full turn (60 for minute marks, 3600 for pointers); 0 points up, positions go clockwise.
TPoint DialPoint(const TPoint& centre, const TPoint& radius, int32_t a, int32_t turn);
// radius x percent / 100 in both directions.
TPoint ScaleRadius(const TPoint& radius, int32_t percent);

// A pointer: the side points at position -/+ halfWidth (1/3600 turns) at 20 % of the radii,
// the tip at `length` percent, and the centre; filled and outlined in colour.
void DrawPointer(TCanvas& canvas, const TPoint& centre, const TPoint& radius, int32_t position, int32_t halfWidth,
                 int32_t lengthPercent, TColor colour);

// The built-in dial: black, at most 320 x 320, with 60 white minute dots on the ellipse at
// 68 % of the centre's coordinates (every fifth a 9 x 9 square).
struct TBuiltInDial {
    std::unique_ptr<TBitmap> Bitmap;
    TPoint Centre;
    TPoint NumRadius;  // 85 %
    TPoint HandRadius; // 60 %
};
TBuiltInDial MakeBuiltInDial(int32_t width, int32_t height);

// Centre and radius of a face picture from its 3, 6, 9 and 12 o'clock marks.
void DialFromMarks(const TPoint marks[4], TPoint& centre, TPoint& radius);
// Reads "x,y" pairs with TakeCommaInt (missing parts 0, or def).
TPoint ReadCommaPoint(const AnsiString& text, int32_t def);

// A face picture entry ("file" or "file,index" of a pack), expanded and decoded as a 32-bit
// bitmap; nullptr when it cannot be read.
std::unique_ptr<TBitmap> LoadFacePicture(const AnsiString& entry);

// Centres a text on a point.
void TextCentred(TCanvas& canvas, const TPoint& at, const AnsiString& text);

// The four screen corners shared by components of one kind: 0 top-left, 1 top-right,
// 2 bottom-right, 3 bottom-left.
TRect CornerRect(int32_t corner, const TPoint& faceSize, const TPoint& controlSize);

// More than `seconds` (rounded) since `last` (date-times).
bool SecondsPassed(TDateTime last, TDateTime now, int32_t seconds);

// The face counts ini files may give are capped to this.
constexpr int32_t kMaxFaces = 1000;

} // namespace kym
