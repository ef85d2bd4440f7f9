// Fade wipes: the new picture rises out of a solid colour ("Fade In"), the old one sinks into
// it ("Fade Out"), or the old picture blends into the new one ("Cross Fade"). The colour is
// the " COLOR=" option (hexadecimal colour value, low byte red), black when absent.
#pragma once

#include <cstdint>
#include <memory>

#include "effects/uWipe.h"
#include "model/gUtils.h"

namespace kym {

class TFadeWipe : public TQvWipe {
public:
    ~TFadeWipe() override;

    std::unique_ptr<TBitmap> OldBitmap;
    std::unique_ptr<TBitmap> NewBitmap;
    std::unique_ptr<TBitmap> WorkBitmap;
    TPixelFormatInfo PixelLayout;
    int32_t FadeMode = 13; // 8 fade in, 9 fade out, 13 cross fade

    // Makes the work bitmaps before the clock starts, so that the first step costs no more
    // than the others.
    void Start(TBitmap* oldImage, TBitmap* newImage, const TRect& displayRect, TCanvas* canvas,
               int32_t speed) override;
    int32_t DoStep(bool& done) override;
    void PrepareTarget(TBitmap& image) override;
    void Finish() override;
    bool HasProperties() override { return false; }
    bool EditProperties(QWidget* parent, AnsiString& options) override;

    // The option colour: " COLOR=" read as a hexadecimal number, 0 when missing or invalid.
    TColor FadeColor() const;
    static TColor ColorOf(const AnsiString& options);
    // The option text with its colour replaced by `color` (eight hexadecimal digits).
    static AnsiString OptionsWithColor(const AnsiString& options, TColor color);

private:
    void Prepare();
    // The fade of `source` at `level` into `target` at (x, y), which the caller made writable.
    void FadeToColor(TBitmap& source, TColor color, int32_t level, TBitmap& target, int32_t x, int32_t y);
    // The display's bitmap when a step can write its frame straight onto it: the display
    // rectangle has the pictures' size and the pictures' plain 32-bit layout, and nothing else
    // paints the screen; else null, and the frame is made in the work bitmap.
    TBitmap* DisplayTarget() const;
    // The pictures in the one layout the fades read: the pictures themselves when they have
    // it, else OldBitmap and NewBitmap.
    TBitmap* FadeOld = nullptr;
    TBitmap* FadeNew = nullptr;
};

class TFadeIn : public TFadeWipe {
public:
    void Initialize() override;
};
class TFadeOut : public TFadeWipe {
public:
    void Initialize() override;
};
class TCrossFade : public TFadeWipe {
public:
    void Initialize() override;
};

} // namespace kym
