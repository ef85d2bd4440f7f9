// The weather gauge: one reading as a needle on a dial or a bar on a vertical scale, over a
// face picture described in "kymGauge.ini", with eleven scale numbers from MIN to MAX.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/uDisplayComponent.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/rects.h"
#include "platform/rtl/types.h"

namespace kym {

class TWeatherStyle;

enum TGaugeMode : int32_t { gmDial = 0, gmCircle = 1, gmVertical = 2 };

// One face of the gauge ini file.
struct TGaugeData {
    AnsiString FSection;
    AnsiString FName;
    AnsiString FFaceEntry;
    std::unique_ptr<TBitmap> FFacePicture; // decoded on first use, kept
    bool FPictureTried = false;
    AnsiString FFontName = "Times New Roman";
    TRect FBarRect;
    int32_t FLabelX = 0;
    int32_t FMode = gmDial;
    TColor FFontColor = 0;
    TColor FBarColor = 0;
    TPoint FHourPos[4]; // 3, 6, 9 and 12 o'clock
    TPoint FNumPercent{90, 90};
    TPoint FFontSize{22, 18};
};

// The faces, read once from the gauge ini file (in section order, rejected sections left out).
std::vector<std::unique_ptr<TGaugeData>>& GaugeFaces();
// Forgets the faces so that the next use reads the ini file again (tests, settings changes).
void FreeGaugeFaces();
// The size of the face picture the options' FACE names; 300 x 300 when there is none.
TPoint GetGaugeFaceSize(const AnsiString& options);
// The gauges' shared corner (-1 before the first move).
extern int32_t GaugeCorner;

class TGauge : public TGraphicComponent {
public:
    TGauge(TTextPage* page, QObject* owner);
    ~TGauge() override;

    bool Transparent = false;
    int32_t Parm() const { return FParm; }
    void SetParm(int32_t value);
    const AnsiString& Options() const { return FOptions; }
    void SetOptions(const AnsiString& text);

    void SetParentControl(QWidget* parent) override;
    void StartDisplay() override;
    void StopDisplay() override;
    void PauseDisplay() override;
    void ResumeDisplay() override;
    void Tick(bool forced) override;
    void Ready() override;
    void PaintControl(TCanvas& canvas, int32_t x, int32_t y) override;

    // Builds the face: picture, scale and hub. False when the gauge has no face.
    bool Load();
    // Needle position (1/3600 turn) and bar fraction (1/10000) of a reading in the scale's unit.
    int32_t NeedlePosition(double value) const;
    int32_t BarFraction(double value) const;
    // The needle position (dial faces) or bar fraction (vertical faces) of the current reading.
    int32_t CurrentPosition();
    // The face with needle or bar; rect is where it lies in the control.
    std::unique_ptr<TBitmap> BuildImage(TRect& rect);

    TBitmap* FaceBitmap() const { return FFaceBitmap.get(); }
    int32_t Face() const { return FFace; }
    bool Vertical() const;
    double Min() const { return FMin; }
    double Max() const { return FMax; }
    TPoint Centre() const { return FCenter; }
    TPoint DialRadius() const { return FDialRadius; }
    int32_t LastPos() const { return FLastPos; }

private:
    void Paint();
    void DoErase();
    void DrawScale(TCanvas& canvas, const TGaugeData& face, int32_t size);
    TPoint ControlSize() const;

    int32_t FParm = 0;
    AnsiString FOptions;
    TWeatherStyle* FStyle = nullptr;
    int32_t FFace = 0;
    int32_t FFaceIndex = -1; // the built face's place in the list
    int32_t FFlags = 0;
    int32_t FUnit = 0;
    int32_t FReading = 0, FMeasurement = 0, FUnitIndex = 0;
    double FMin = 0, FMax = 0;
    std::unique_ptr<TBitmap> FFaceBitmap;
    TPoint FCenter, FNumRadius, FDialRadius;
    TColor FTextColor = clWhite;
    TColor FBarColor = clWhite;
    int32_t FLastPos = -1;
    TDateTime FLastMove = 0;
    bool FTicking = false;
    bool FLoaded = false;
};

} // namespace kym
