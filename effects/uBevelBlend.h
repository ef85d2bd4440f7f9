// The bevel ("Make 3D", "3D Text") and the colour gradient ("Blend", as picture effect and as
// text effect).
#pragma once

#include <cstdint>

#include "model/uEffects.h"
#include "platform/gfx/graphics.h"

namespace kym {

// Makes the shape's non-background areas look raised (depth > 0) or sunken (< 0) by lightening
// and shading their slopes on the target. Background: 0 with zeroBackground, else the shape's
// pixel at the area's top-left corner (compared without bits outside the colour fields). A
// depth of magnitude 10 or more has no cap. Target and shape may be one bitmap.
void ApplyBevel3D(TBitmap& target, TBitmap& shape, int32_t depth, bool zeroBackground, const TRect& rect);

// Blend settings: Value = direction 0..4, Param1/Param2 = from/to colour, Param3 = flags (bit 0
// chromatic, bits 8-15 transparency), Text = " PT1=x,y PT2=x,y" in percent of the area.
enum TBlendDirection : int32_t { bdLeftToRight, bdTopToBottom, bdRectangular, bdCircular, bdDirectional };

// Draws the gradient of the settings over the rectangle of the canvas; false (nothing drawn)
// for a direction outside 0..4.
bool DrawBlendGradient(TCanvas& canvas, const TRect& rect, int32_t direction, TColor from, TColor to, int32_t flags,
                       const AnsiString& points);
// The point text with its PT1 and PT2 items replaced by the given points (-1,-1: left out).
AnsiString BlendPointText(const AnsiString& text, TPoint pt1, TPoint pt2);
// Reads "PT1=x,y"; (-1, -1) when missing or not two integers.
TPoint ReadBlendPoint(const AnsiString& text, const char* key);
// Shows the "Blend Effect" dialog for the settings; true on OK.
bool ConfigureBlend(QWidget* parent, AnsiString& customColors, int32_t& value, int32_t& param1, int32_t& param2,
                    int32_t& param3, AnsiString& text);

class TMake3D : public TRangeEffect {
public:
    void InitDefaults() override;
    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1, int32_t param2,
                       int32_t param3, const AnsiString& text) override;
};

class TMake3DText : public TRangedTextEffect {
public:
    void InitDefaults() override;
    void ApplyToText(TBitmap& text, TBitmap& mask, TBitmap& background, const TRect& rect, int32_t value,
                     int32_t param1, int32_t param2, int32_t param3, const AnsiString& settings) override;
};

class TBlendEffect : public TEffect {
public:
    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1, int32_t param2,
                       int32_t param3, const AnsiString& text) override;
    bool Configure(QWidget* parent, int32_t& value, int32_t& param1, int32_t& param2, int32_t& param3,
                   AnsiString& text) override;
};

class TBlendTextEffect : public TTextEffect {
public:
    void ApplyToText(TBitmap& text, TBitmap& mask, TBitmap& background, const TRect& rect, int32_t value,
                     int32_t param1, int32_t param2, int32_t param3, const AnsiString& settings) override;
    bool Configure(QWidget* parent, int32_t& value, int32_t& param1, int32_t& param2, int32_t& param3,
                   AnsiString& settings) override;
};

// Registers "Make 3D", "3D Text" and both "Blend"s. Idempotent.
void RegisterBevelBlendEffects();

} // namespace kym
