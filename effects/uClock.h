// The live analog clock: a face picture from "kymclock.ini" (or a plain dial of its own) with
// hour, minute and second hands, redrawn when the second changes, hopping between the screen's
// corners every five minutes when shown at its natural size.
#pragma once

#include <cstdint>
#include <memory>

#include "model/uDisplayComponent.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/rects.h"
#include "platform/rtl/types.h"

namespace kym {

// The clocks' shared corner (-1 before the first move).
extern int32_t ClockCorner;
// The wall clock the clocks show; tests replace it. Null means Now().
extern TDateTime (*ClockTime)();
// Forgets the cached face pictures and the corner (tests, a new ini file).
void FreeClockFaces();

class TAnalogClock : public TGraphicComponent {
public:
    TAnalogClock(TTextPage* page, QObject* owner);
    ~TAnalogClock() override;

    bool Roman = false;
    bool Option = false;
    bool AllHours = false;
    bool Transparent = false;
    bool Quadrant = false;
    bool UpperQuadrants() const { return FUpper; }
    bool LowerQuadrants() const { return FLower; }
    void SetUpperQuadrants(bool value);
    void SetLowerQuadrants(bool value);
    int32_t Face() const { return FFace; }
    void SetFace(int32_t face);

    void SetParentControl(QWidget* parent) override;
    void StartDisplay() override;
    void StopDisplay() override;
    void PauseDisplay() override;
    void ResumeDisplay() override;
    void Tick(bool forced) override;
    void Ready() override;
    void PaintControl(TCanvas& canvas, int32_t x, int32_t y) override;
    // Draws the current image onto canvas and hides the clock, so that its last image stays.
    void SilentHide(TCanvas& canvas);

    bool Load();
    // The face with hands at time; rect is its place in the control (by the current corner).
    std::unique_ptr<TBitmap> BuildBmp(TDateTime time, TRect& rect);
    void DoErase();
    // The part of the placement canvas drawn on since the last call (empty: none); a window
    // that owns that canvas presents just this.
    TRect TakeDrawnRect();

    TBitmap* FaceBitmap() const { return FFaceBitmap.get(); }
    TPoint Centre() const { return FCenter; }
    TPoint HandRadius() const { return FHandRadius; }
    TPoint NumRadius() const { return FNumRadius; }
    TColor Colour() const { return FColor; }
    int32_t Number() const { return FNumber; }
    // Hand positions in 1/3600 turns.
    static void HandPositions(TDateTime time, int32_t& hour, int32_t& minute, int32_t& second);
    // The numeral of hour h (0 = the 12 o'clock place): the main text and, for the two-digit
    // dial, the small 24-hour text above it.
    static void NumeralText(int32_t h, bool roman, bool option, AnsiString& main, AnsiString& small);

private:
    void Paint();
    void Log(const char* text) const;
    void DrawNumerals(TCanvas& canvas, int32_t size);
    TPoint ControlSize() const;

    int32_t FNumber;
    int32_t FFace = 0;
    bool FUpper = true;
    bool FLower = true;
    std::unique_ptr<TBitmap> FFaceBitmap;
    TPoint FCenter, FNumRadius, FHandRadius;
    TPoint FNumPercent{90, 90};
    TPoint FFontSize{22, 18};
    TColor FColor = clWhite;
    int32_t FLastSecond = -1;
    TRect FDrawnRect{};
    TDateTime FLastMove = 0;
    bool FTicking = false;
    bool FStarted = false;
    bool FLoaded = false;
    bool FPainting = false;
};

} // namespace kym
