/*
 * Draws an analog clock from a face bitmap and three hands, and moves it between the corners of
 * its control. Load prepares the face once, with numerals and hub painted in; BuildBmp copies it
 * and adds the hands for a given time. Tick checks whether the second has changed and then lets
 * Paint run, which calls DoErase when a move is due before it builds the image, because BuildBmp
 * places the image by the corner DoErase has chosen. The clocks share that corner and the cache of
 * face pictures, but not the painted face or the time of the last move.
 */
#include "effects/uClock.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>
#include <vector>

#include "effects/uDial.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "model/gUtils.h"
#include "platform/rtl/rects.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/sys/inifile.h"

namespace kym {

int32_t ClockCorner = -1;
TDateTime (*ClockTime)() = &Now;

namespace {

// A failed read also sets Tried, with Picture left null, so an unreadable file is tried once and
// not at every Load.
struct TFaceSlot {
    bool Tried = false;
    std::unique_ptr<TBitmap> Picture;
};
std::vector<TFaceSlot> FaceCache;
std::atomic<int32_t> ClockCount{0};

TDateTime CurrentTime()
{
    return ClockTime ? ClockTime() : Now();
}

std::mt19937& Random()
{
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

const char* const kRoman[12] = {"XII", "I", "II", "III", "IIII", "V", "VI", "VII", "VIII", "IX", "X", "XI"};

AnsiString TwoDigits(int32_t n)
{
    return (n < 10 ? "0" : "") + IntToStr(n);
}

} // namespace

// Loaded clocks keep their faces, each being a copy. With the corner at -1, the next Paint chooses
// one through DoErase.
void FreeClockFaces()
{
    FaceCache.clear();
    ClockCorner = -1;
}

TAnalogClock::TAnalogClock(TTextPage* page, QObject* owner) : TGraphicComponent(page, owner), FNumber(++ClockCount)
{
    const TRect area = DisplayAreaRect;
    SetBoundsRect(TRect{0, 0, area.Width(), area.Height()});
}

TAnalogClock::~TAnalogClock() = default;

void TAnalogClock::Log(const char* text) const
{
    if (Debug && Debug->Enabled())
        Debug->Log("Clock #" + IntToStr(FNumber) + ": " + text);
}

void TAnalogClock::SetUpperQuadrants(bool value)
{
    // At least one half stays allowed: switching off the last one switches the other on. DoErase
    // relies on this to find a corner.
    FUpper = value;
    if (!FUpper && !FLower)
        FLower = true;
}

void TAnalogClock::SetLowerQuadrants(bool value)
{
    FLower = value;
    if (!FUpper && !FLower)
        FUpper = true;
}

void TAnalogClock::SetFace(int32_t face)
{
    // Only drops the old face; the next call that needs one loads it. Until then FaceBitmap() is
    // null and BuildBmp must not be called.
    FFace = face;
    FFaceBitmap.reset();
    FLoaded = false;
}

TPoint TAnalogClock::ControlSize() const
{
    const TRect r = BoundsRect();
    return TPoint{r.Width(), r.Height()};
}

bool TAnalogClock::Load()
{
    Log("TAnalogClock.Load");
    FFaceBitmap.reset();
    FLoaded = false;
    TIniFile ini(ResolveIniPath(GetClockIniFile(), GetRegKey()));
    const int32_t n = std::clamp(ini.ReadInteger("base", "faces", 0), 0, kMaxFaces);
    // The pick is stored in FFace, so later loads keep it. Without a face count, 0 remains and
    // leads to the built-in dial.
    if (FFace == 0 && n > 0)
        FFace = std::uniform_int_distribution<int32_t>(1, n)(Random());
    if (FaceCache.size() < size_t(n))
        FaceCache.resize(size_t(n));

    const AnsiString section = "Clock" + IntToStr(FFace);
    const AnsiString entry = ini.ReadString(section, "face", "");
    FColor = clWhite;
    int32_t size = 30;
    if (!entry.empty() && FFace >= 1 && size_t(FFace) <= FaceCache.size()) {
        TFaceSlot& slot = FaceCache[size_t(FFace - 1)];
        if (!slot.Tried) {
            slot.Tried = true;
            slot.Picture = LoadFacePicture(entry);
        }
        // A copy, because numerals and hub are painted into it below and the cached picture has to
        // stay bare for other clocks and later loads.
        if (slot.Picture)
            FFaceBitmap = std::make_unique<TBitmap>(*slot.Picture);
    }
    if (FFaceBitmap) {
        static const char* const kMarks[4] = {"3", "6", "9", "12"};
        TPoint marks[4];
        for (int i = 0; i < 4; ++i)
            marks[i] = ReadCommaPoint(ini.ReadString(section, kMarks[i], ""), 0);
        DialFromMarks(marks, FCenter, FHandRadius);
        FNumPercent = ReadCommaPoint(ini.ReadString(section, "Num", "90,90"), 90);
        FFontSize = ReadCommaPoint(ini.ReadString(section, "Font", "22,18"), 22);
        // Num is a percentage of the hand radii: with a radius of 120, 90 percent puts the
        // numerals at 108.
        FNumRadius = TPoint{MulDiv(FHandRadius.X, FNumPercent.X, 100), MulDiv(FHandRadius.Y, FNumPercent.Y, 100)};
        size = AllHours ? FFontSize.X : FFontSize.Y;
        Transparent = true;
        FColor = clBlack;
    } else {
        const TPoint control = ControlSize();
        TBuiltInDial dial = MakeBuiltInDial(control.X, control.Y);
        FFaceBitmap = std::move(dial.Bitmap);
        FCenter = dial.Centre;
        FNumRadius = dial.NumRadius;
        FHandRadius = dial.HandRadius;
        Transparent = false;
    }
    TCanvas& canvas = FFaceBitmap->Canvas();
    DrawNumerals(canvas, size);
    canvas.Brush().SetColor(FColor);
    canvas.Pen().SetColor(FColor);
    const TPoint hub = ScaleRadius(FHandRadius, 5);
    canvas.Ellipse(TRect{FCenter.X - hub.X, FCenter.Y - hub.Y, FCenter.X + hub.X, FCenter.Y + hub.Y});
    // No second equals -1, so the next Tick does not take the new face for already shown.
    FLastSecond = -1;
    FLoaded = true;
    return true;
}

void TAnalogClock::DrawNumerals(TCanvas& canvas, int32_t size)
{
    const bool smallRoman = Roman && Option;
    TFont main, small;
    for (TFont* font : {&main, &small}) {
        font->SetName("Times New Roman");
        font->SetStyle(fsBold);
        font->SetColor(FColor);
    }
    // Negative heights ask for the character height without the extra line spacing. At size 30 the
    // main text gets 30, or 20 for Roman numerals with Option; the small text of the two-digit
    // dial gets 15.
    main.SetHeight(smallRoman ? -size * 20 / 30 : -size);
    small.SetHeight(smallRoman ? -size * 12 / 30 : -size * 15 / 30);
    canvas.SetBkMode(TRANSPARENT);
    for (int32_t h = 0; h < 12; ++h) {
        if (!AllHours && h % 3 != 0)
            continue;
        const TPoint at = DialPoint(FCenter, FNumRadius, 5 * h, 60);
        AnsiString mainText, smallText;
        NumeralText(h, Roman, Option, mainText, smallText);
        TPoint centre = at;
        // The small text ends at the numeral's point and pushes the main text down by half its own
        // height: if it is 16 pixels high, the main text is centred 8 below the point.
        if (!smallText.empty()) {
            canvas.Font().Assign(small);
            const TPoint extent = canvas.TextExtent(smallText);
            canvas.TextOut(at.X - extent.X / 2, at.Y - extent.Y, smallText);
            centre.Y += extent.Y / 2;
        }
        canvas.Font().Assign(main);
        TextCentred(canvas, centre, mainText);
    }
}

void TAnalogClock::NumeralText(int32_t h, bool roman, bool option, AnsiString& main, AnsiString& small)
{
    // h must be 0 to 11, as it indexes kRoman. For hour 3 the two-digit dial gives 03 with 15
    // above it, for hour 0 it gives 00 with 12.
    small.clear();
    if (roman) {
        main = h == 4 && option ? "IV" : kRoman[h];
    } else if (option) {
        main = TwoDigits(h);
        small = TwoDigits(h + 12);
    } else {
        main = h == 0 ? AnsiString("12") : IntToStr(h);
    }
}

void TAnalogClock::HandPositions(TDateTime time, int32_t& hour, int32_t& minute, int32_t& second)
{
    int h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(time, h, m, s, ms);
    // An hour is 300 of the 3600 positions, and minutes and seconds push the hour hand on:
    // 15:30:24 gives 900 + 150 + 2 = 1052, with the minute hand at 1824 and the second hand at
    // 1440.
    hour = (h % 12) * 300 + m * 5 + s / 12;
    minute = m * 60 + s;
    second = s * 60;
}

std::unique_ptr<TBitmap> TAnalogClock::BuildBmp(TDateTime time, TRect& rect)
{
    Log("TAnalogClock.BuildBmp");
    // Needs a loaded face. The hands go onto a copy, so they never pile up in FFaceBitmap.
    auto image = std::make_unique<TBitmap>(*FFaceBitmap);
    int32_t hour = 0, minute = 0, second = 0;
    HandPositions(time, hour, minute, second);
    FLastSecond = second / 60;
    TCanvas& canvas = image->Canvas();
    DrawPointer(canvas, FCenter, FHandRadius, hour, 240, 70, FColor);
    DrawPointer(canvas, FCenter, FHandRadius, minute, 120, 90, FColor);
    DrawPointer(canvas, FCenter, FHandRadius, second, 60, 100, FColor);
    rect = CornerRect(ClockCorner, TPoint{image->Width(), image->Height()}, ControlSize());
    return image;
}

void TAnalogClock::DoErase()
{
    if (FFaceBitmap && !Transparent && PlacementCanvas) {
        Log("TAnalogClock.DoErase");
        PlacementCanvas->Brush().SetColor(FFaceBitmap->Canvas().Pixel(0, 0));
        const TRect erased = IsEmptyRect(PlacementRect) ? BoundsRect() : PlacementRect;
        PlacementCanvas->FillRect(erased);
        FDrawnRect = UnionRects(FDrawnRect, erased);
    }
    FLastSecond = -1;
    FLastMove = CurrentTime();
    int32_t corner = ClockCorner;
    // Steps clockwise to the next allowed corner, with both -1 and 3 leading to 0. If only the
    // upper half is allowed, corner 1 passes 2 and 3 and ends at 0. Four steps suffice because the
    // setters keep one half allowed.
    for (int i = 0; i < 4; ++i) {
        corner = corner < 0 || corner >= 3 ? 0 : corner + 1;
        if ((corner <= 1 && FUpper) || (corner >= 2 && FLower))
            break;
    }
    ClockCorner = corner;
}

TRect TAnalogClock::TakeDrawnRect()
{
    return std::exchange(FDrawnRect, TRect{});
}

void TAnalogClock::Paint()
{
    if (!FPainting)
        return;
    Log("TAnalogClock.Paint");
    if (!FLoaded && !Load())
        return;
    // FLastMove is 0 until the first DoErase, so a clock that has not been through Ready still
    // gets its corner before it is drawn.
    if (ClockCorner == -1 || FLastMove == 0 || SecondsPassed(FLastMove, CurrentTime(), 300))
        DoErase();
    TRect rect;
    std::unique_ptr<TBitmap> image = BuildBmp(CurrentTime(), rect);
    // Without a canvas the image is dropped, but BuildBmp has noted its second, so an unforced
    // Tick waits for the next one.
    if (!PlacementCanvas)
        return;
    const TRect target = IsEmptyRect(PlacementRect) ? rect : PlacementRect;
    const TRect source{0, 0, image->Width(), image->Height()};
    if (Transparent)
        DrawTransparentPixels(*PlacementCanvas, target, *image, source);
    else
        PlacementCanvas->StretchDraw(target, *image);
    FDrawnRect = UnionRects(FDrawnRect, target);
    if (Page && PageCanvasChangedHook)
        PageCanvasChangedHook(*Page, target);
}

void TAnalogClock::SetParentControl(QWidget* parent)
{
    if (parent != ParentControl()) {
        Log("TAnalogClock.SetParentControl");
        if (!FLoaded)
            Load();
    }
    TGraphicComponent::SetParentControl(parent);
}

void TAnalogClock::StartDisplay()
{
    if (FStarted)
        return;
    Log("TAnalogClock.StartDisplay");
    FStarted = true;
    SetVisible(true);
    FTicking = true;
    int h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(CurrentTime(), h, m, s, ms);
    FLastSecond = s;
}

void TAnalogClock::StopDisplay()
{
    if (!FStarted)
        return;
    Log("TAnalogClock.StopDisplay");
    FTicking = false;
}

void TAnalogClock::PauseDisplay() { FTicking = false; }
void TAnalogClock::ResumeDisplay() { FTicking = true; }

void TAnalogClock::Tick(bool forced)
{
    if (!FTicking)
        return;
    int h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(CurrentTime(), h, m, s, ms);
    if (!forced && s == FLastSecond)
        return;
    FPainting = true;
    // Clears the flag on every way out, also when Paint throws.
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FPainting};
    Paint();
}

void TAnalogClock::Ready()
{
    Log("TAnalogClock.Ready");
    // DoErase reads a pixel of the face, so the face is loaded first. The corner chosen here also
    // sets FLastMove, which spares the first Paint another move.
    if (!FLoaded)
        Load();
    DoErase();
}

void TAnalogClock::PaintControl(TCanvas& canvas, int32_t dx, int32_t dy)
{
    Log("TAnalogClock.PaintControl");
    if (!FLoaded && !Load())
        return;
    const TPoint control = ControlSize();
    const TPoint face{FFaceBitmap->Width(), FFaceBitmap->Height()};
    TRect rect{0, 0, control.X, control.Y};
    // In quadrant mode the face keeps its size, limited to the control: a 320 x 320 face in a 200
    // x 400 control gets 200 x 320. Otherwise it is stretched over the whole control, and in both
    // cases without hands.
    if (Quadrant) {
        rect = CornerRect(ClockCorner, face, control);
        rect.Right = rect.Left + std::min(face.X, control.X);
        rect.Bottom = rect.Top + std::min(face.Y, control.Y);
    }
    rect = OffsetRect(rect, dx, dy);
    if (!Transparent) {
        const int old = canvas.SetStretchBltMode(COLORONCOLOR);
        canvas.StretchDraw(rect, *FFaceBitmap);
        canvas.SetStretchBltMode(old);
        return;
    }
    TBitmap* source = FFaceBitmap.get();
    std::unique_ptr<TBitmap> stretched;
    if (rect.Width() != face.X || rect.Height() != face.Y) {
        stretched = std::make_unique<TBitmap>(rect.Width(), rect.Height(), pf32bit);
        stretched->Canvas().StretchDraw(TRect{0, 0, rect.Width(), rect.Height()}, *FFaceBitmap);
        source = stretched.get();
    }
    DrawTransparentPixels(canvas, rect, *source, TRect{0, 0, source->Width(), source->Height()});
}

void TAnalogClock::SilentHide(TCanvas& canvas)
{
    if (!FLoaded && !Load())
        return;
    Log("TAnalogClock.SilentHide");
    TRect rect;
    // Built with the hands at the current time. FDrawnRect is not extended for the caller's
    // canvas, so TakeDrawnRect does not report this area.
    std::unique_ptr<TBitmap> image = BuildBmp(CurrentTime(), rect);
    SetVisible(false);
    const TRect target = IsEmptyRect(PlacementRect) ? rect : PlacementRect;
    const TRect source{0, 0, image->Width(), image->Height()};
    if (Transparent)
        DrawTransparentPixels(canvas, target, *image, source);
    else
        canvas.StretchDraw(target, *image);
}

} // namespace kym
