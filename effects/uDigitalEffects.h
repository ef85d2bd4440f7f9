// The neighbourhood filters: the 3 x 3 matrix filters ("Find Edges", "Enhance 3D", "Custom
// Matrix"), "Emboss", "Sharpen", "Soften" and "Remove Noise". The numbers come from pages made
// elsewhere, so range effects clamp their value into the range before use.
#pragma once

#include <cstdint>

#include "model/uEffects.h"
#include "platform/rtl/types.h"

namespace kym {

class TBitmap;

struct TMatrix3x3 {
    int32_t Size = 3;
    // Reading order: (dx, dy) = (-1,-1), (0,-1), (1,-1), (-1,0), (0,0), (1,0), (-1,1), (0,1), (1,1).
    int32_t Weights[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    bool SumDivides = false;
    int32_t Divisor = 1;
    int32_t Offset = 0;
};

// "-1,-1=%d 0,-1=%d ... 1,1=%d"
AnsiString MatrixText(const int32_t weights[9]);
// The nine weights of a matrix text; a missing key gives `missing` (centre: `centreMissing`).
void ReadMatrixText(const AnsiString& text, int32_t weights[9], int32_t missing = 0, int32_t centreMissing = 0);

// The convolution of the matrix filters: reads a copy, clamps neighbours to the rectangle,
// sums in 64 bits.
void ApplyMatrix3x3(const TMatrix3x3& matrix, TBitmap& bitmap, const TRect& rect);

class TDigitalEffect : public TEffect {};

class TEdgeEffect : public TDigitalEffect {
public:
    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1, int32_t param2,
                       int32_t param3, const AnsiString& text) override;
};

class TEnhance3DEffect : public TDigitalEffect {
public:
    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1, int32_t param2,
                       int32_t param3, const AnsiString& text) override;
};

class TEmbossEffect : public TDigitalEffect {
public:
    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1, int32_t param2,
                       int32_t param3, const AnsiString& text) override;
};

// Value = matrix size (3 once edited, 0 before: identity), Param1 = divisor, Param2 = offset,
// Text = the matrix text.
class TCustomDigitalEffect : public TDigitalEffect {
public:
    TMatrix3x3 Matrix;
    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1, int32_t param2,
                       int32_t param3, const AnsiString& text) override;
    bool Configure(QWidget* parent, int32_t& value, int32_t& param1, int32_t& param2, int32_t& param3,
                   AnsiString& text) override;
};

// Unsharp mask over a (2 radius + 1) box; radius 0..10.
class TSharpenEffect : public TRangeEffect {
public:
    void InitDefaults() override;
    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1, int32_t param2,
                       int32_t param3, const AnsiString& text) override;
};

// Recursive smoothing of rows, then columns; strength 0..100.
class TSoftenEffect : public TRangeEffect {
public:
    void InitDefaults() override;
    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1, int32_t param2,
                       int32_t param3, const AnsiString& text) override;
};

class TRemoveNoiseEffect : public TRangeEffect {
public:
    void InitDefaults() override;
    void ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1, int32_t param2,
                       int32_t param3, const AnsiString& text) override;
};

// Follows each difference through the 511-entry table (index 255 = difference 0), rows first,
// then columns.
void SmoothRecursive(TBitmap& bitmap, const TRect& rect, const int32_t table[511]);

// Registers the neighbourhood filters and the geometric and colour effects of the first set
// ("Contrast" .. "Translucent"). Idempotent; start-up and tests call it.
void RegisterDigitalEffects();

} // namespace kym
