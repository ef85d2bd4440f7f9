// The geometric and colour effects: "Twist", "Fish-Eye", "Rotate", "Rotate Wrapped", the three
// flips, "Contrast", "Saturation", "Grayscale", "Invert", "Tint", "Translucent", "Brightness"
// and "Blur".
#pragma once

#include <cstdint>

#include "model/uEffects.h"
#include "platform/rtl/types.h"

class QColor;

namespace kym {

struct TPixelBlock;

// Wrapped bilinear sampling of a W x H block at a real position: the column and row at or before
// it and the next ones, weighted by the fraction, wrapped round. Positions too
// large for an int are wrapped in floating point first; a position that is not a number reads
// (0, 0).
uint32_t SampleWrapped(const TPixelBlock& block, double sx, double sy);

#define KYM_EFFECT_APPLY                                                                                  \
    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1, int32_t param2, \
                       int32_t param3, const AnsiString& text) override

class TTwistEffect : public TRangeEffect {
public:
    void InitDefaults() override;
    KYM_EFFECT_APPLY;
};

class TFishEyeEffect : public TRangeEffect {
public:
    void InitDefaults() override;
    KYM_EFFECT_APPLY;
};

// Turns the area about its centre, shrunk so that the whole turned picture fits; what the turn
// leaves uncovered shows UnderlyingPicture (when given) or the picture as it was.
class TSmoothRotate : public TRangeEffect {
public:
    void InitDefaults() override;
    KYM_EFFECT_APPLY;
};

class TSmoothRotateWrap : public TRangeEffect {
public:
    void InitDefaults() override;
    KYM_EFFECT_APPLY;
};

class THorzFlipEffect : public TEffect {
public:
    KYM_EFFECT_APPLY;
};

class TVertFlipEffect : public TEffect {
public:
    KYM_EFFECT_APPLY;
};

class TBothFlipEffect : public TEffect {
public:
    KYM_EFFECT_APPLY;
};

class TContrastEffect : public TRangeEffect {
public:
    void InitDefaults() override;
    KYM_EFFECT_APPLY;
};

class TSaturationEffect : public TRangeEffect {
public:
    void InitDefaults() override;
    KYM_EFFECT_APPLY;
};

class TGrayscaleEffect : public TEffect {
public:
    KYM_EFFECT_APPLY;
};

// Flips every bit of every pixel, on the bitmap or straight on the canvas.
class TInvertEffect : public TEffect {
public:
    KYM_EFFECT_APPLY;
    void ApplyToCanvas(TCanvas& canvas, const TRect& rect, int32_t value, int32_t param1, int32_t param2,
                       int32_t param3, const AnsiString& text) override;
};

// Value = tint colour, Param1 = amount 0..100.
class TTintEffect : public TEffect {
public:
    KYM_EFFECT_APPLY;
    bool Configure(QWidget* parent, int32_t& value, int32_t& param1, int32_t& param2, int32_t& param3,
                   AnsiString& text) override;
};

// Blends UnderlyingPicture (from its top-left corner) over the area; nothing without one.
class TTranslucentEffect : public TRangeEffect {
public:
    void InitDefaults() override;
    KYM_EFFECT_APPLY;
};

class TBrightnessEffect : public TRangeEffect {
public:
    void InitDefaults() override;
    KYM_EFFECT_APPLY;
};

class TBlurEffect : public TRangeEffect {
public:
    void InitDefaults() override;
    KYM_EFFECT_APPLY;
};

#undef KYM_EFFECT_APPLY

// Registers "Brightness", "Blur" and the three flips. Idempotent.
void RegisterImageEffects();

TColor QColorToTColor(const QColor& colour);

// The custom colours of the colour dialog as comma text ("ColorA=BBGGRR" .. "ColorP=...").
void LoadCustomColors(const AnsiString& text);
AnsiString SaveCustomColors();

} // namespace kym
