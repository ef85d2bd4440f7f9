/*
 * Shows one weather reading as a needle or a bar over a face picture. The faces come from an ini
 * file, read once into a list that the gauges share, as they share the corner they move through.
 * SetParm and SetOptions store what to show; Load then copies the chosen face and draws the scale
 * numbers and hub into the copy. BuildImage copies that result again and adds the pointer, so it
 * needs a successful Load first. It also records the position drawn, and Tick repaints when the
 * current position differs from it.
 */
#include "effects/uGauge.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "effects/uDial.h"
#include "effects/uWeather.h"
#include "effects/uWeatherStyle.h"
#include "effects/uWeatherText.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "model/gUtils.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/inifile.h"

namespace kym {

// DoErase steps it through 0 to 3. While it is -1, the next Paint calls DoErase first, which turns
// it into 0.
int32_t GaugeCorner = -1;

namespace {

constexpr const char* kGaugeIni = "kymGauge.ini";
constexpr int32_t kScaleSteps = 10;

std::vector<std::unique_ptr<TGaugeData>> Faces;
// Kept apart from the list, because an empty list can also mean that there was no ini file or no
// usable section.
bool FacesRead = false;

// Packs "r,g,b" with red in the lowest byte: "255,128,0" gives 255 + 128 * 256 = 33023. Each part
// is cut to its low eight bits, so 256 counts as 0.
TColor ReadColour(const AnsiString& text)
{
    AnsiString rest = text;
    const int32_t r = TakeCommaInt(rest, 0);
    const int32_t g = TakeCommaInt(rest, 0);
    const int32_t b = TakeCommaInt(rest, 0);
    return TColor((r & 0xFF) + (g & 0xFF) * 256 + (b & 0xFF) * 65536);
}

void ReadFaces()
{
    // Set before the early return, so that a missing file is not looked for again at each call.
    FacesRead = true;
    AnsiString path = ResolveIniPath(kGaugeIni, GetRegKey());
    if (!FileExists(path))
        path = ExpandDataPath(kGaugeIni);
    if (!FileExists(path))
        return;
    TIniFile ini(path);
    const int32_t count = std::clamp(ini.ReadInteger("base", "gauges", 0), 0, kMaxFaces);
    for (int32_t n = 1; n <= count; ++n) {
        auto face = std::make_unique<TGaugeData>();
        face->FSection = "Gauge" + IntToStr(n);
        const AnsiString& s = face->FSection;
        face->FName = ini.ReadString(s, "name", "");
        face->FFaceEntry = ini.ReadString(s, "face", "");
        // A skipped section leaves no gap in the list. When Gauge2 has no name, Gauge3 becomes
        // face 2, and that is the number FACE must give.
        if (face->FName.empty() || face->FFaceEntry.empty())
            continue;
        face->FFontName = ini.ReadString(s, "FontName", "Times New Roman");
        face->FBarRect = TRect{ini.ReadInteger(s, "left", 0), ini.ReadInteger(s, "top", 0),
                               ini.ReadInteger(s, "right", 0), ini.ReadInteger(s, "bottom", 0)};
        face->FLabelX = ini.ReadInteger(s, "label", 0);
        const AnsiString mode = UpperCase(ini.ReadString(s, "mode", ""));
        face->FMode = mode == "CIRCLE" ? gmCircle : mode == "VERTICAL" ? gmVertical : gmDial;
        const AnsiString fontColour = ini.ReadString(s, "FontColor", "");
        face->FFontColor = ReadColour(fontColour);
        // The raw FontColor text is the default, so a section with just a font colour gets its bar
        // or needle in the same colour.
        face->FBarColor = ReadColour(ini.ReadString(s, "BarColor", fontColour));
        static const char* const kMarks[4] = {"3", "6", "9", "12"};
        for (int i = 0; i < 4; ++i)
            face->FHourPos[i] = ReadCommaPoint(ini.ReadString(s, kMarks[i], ""), 0);
        face->FNumPercent = ReadCommaPoint(ini.ReadString(s, "Num", "90,90"), 90);
        face->FFontSize = ReadCommaPoint(ini.ReadString(s, "Font", "22,18"), 22);
        Faces.push_back(std::move(face));
    }
}

// Loads the picture at the first request. The flag also remembers a failed load, so a null result
// is not tried again. The face keeps ownership of the picture.
TBitmap* FacePicture(TGaugeData& face)
{
    if (!face.FPictureTried) {
        face.FPictureTried = true;
        face.FFacePicture = LoadFacePicture(face.FFaceEntry);
    }
    return face.FFacePicture.get();
}

std::mt19937& Random()
{
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

} // namespace

std::vector<std::unique_ptr<TGaugeData>>& GaugeFaces()
{
    if (!FacesRead)
        ReadFaces();
    return Faces;
}

// Also resets the shared corner, so the next Paint of a loaded gauge starts with DoErase.
void FreeGaugeFaces()
{
    Faces.clear();
    FacesRead = false;
    GaugeCorner = -1;
}

TPoint GetGaugeFaceSize(const AnsiString& options)
{
    const int32_t face = ReadKeyInt(options, "FACE", 0);
    auto& faces = GaugeFaces();
    // FACE counts from 1. The value 0, which Load takes as a random choice, has no picture of its
    // own and gets the default size.
    if (face >= 1 && face <= int32_t(faces.size()))
        if (TBitmap* picture = FacePicture(*faces[size_t(face - 1)]))
            return TPoint{picture->Width(), picture->Height()};
    return TPoint{300, 300};
}

// --- TGauge ------------------------------------------------------------------------------------

TGauge::TGauge(TTextPage* page, QObject* owner) : TGraphicComponent(page, owner)
{
    const TRect area = DisplayAreaRect;
    SetBoundsRect(TRect{0, 0, area.Width(), area.Height()});
}

TGauge::~TGauge() = default;

// Load takes the scale's limits and unit text from FUnitIndex, so this belongs before Load. Unlike
// SetOptions it does not drop a face already built.
void TGauge::SetParm(int32_t value)
{
    FParm = value;
    FReading = StyleReading(value);
    FMeasurement = StyleMeasurement(value);
    FUnitIndex = StyleUnits(value);
}

// Drops the built face, so the next Paint loads again with the new options.
void TGauge::SetOptions(const AnsiString& text)
{
    FFaceBitmap.reset();
    FLoaded = false;
    FOptions = text;
    FStyle = FindWeatherStyle(ReadKeyValue(text, "TYPE", ""));
    FFace = ReadKeyInt(text, "FACE", 0);
    FFlags = ReadKeyInt(text, "FLAGS", 0);
    FUnit = ReadKeyInt(text, "UNIT", 0);
}

// Looks at the list directly instead of through GaugeFaces, so asking never reads the ini file. An
// index of -1 or past the end counts as not vertical.
bool TGauge::Vertical() const
{
    auto& faces = Faces;
    return FFaceIndex >= 0 && size_t(FFaceIndex) < faces.size() && faces[size_t(FFaceIndex)]->FMode == gmVertical;
}

TPoint TGauge::ControlSize() const
{
    const TRect r = BoundsRect();
    return TPoint{r.Width(), r.Height()};
}

bool TGauge::Load()
{
    // Cleared first, so a failed load leaves no bitmap and no index from an earlier face.
    FFaceBitmap.reset();
    FLoaded = false;
    FFaceIndex = -1;
    auto& faces = GaugeFaces();
    int32_t number = FFace;
    if (number == 0) {
        // A random face that is not vertical; none when every face is.
        std::vector<int32_t> dials;
        for (size_t i = 0; i < faces.size(); ++i)
            if (faces[i]->FMode != gmVertical)
                dials.push_back(int32_t(i) + 1);
        if (!dials.empty())
            number = dials[std::uniform_int_distribution<size_t>(0, dials.size() - 1)(Random())];
    }
    // Also catches the random choice that found no dial, where number is still 0.
    if (number < 1 || number > int32_t(faces.size()))
        return false;
    TGaugeData& face = *faces[size_t(number - 1)];
    FFaceIndex = number - 1;
    FTextColor = face.FFontColor;
    FBarColor = face.FBarColor;
    int32_t size = 30;
    if (TBitmap* picture = FacePicture(face)) {
        // A copy, because the scale is drawn into it and the face's own picture must stay blank
        // for other gauges.
        FFaceBitmap = std::make_unique<TBitmap>(*picture);
        DialFromMarks(face.FHourPos, FCenter, FDialRadius);
        // The numbers sit on their own radius, a percentage of the hand's: 200 with 90 percent
        // gives 180.
        FNumRadius = TPoint{MulDiv(FDialRadius.X, face.FNumPercent.X, 100), MulDiv(FDialRadius.Y, face.FNumPercent.Y, 100)};
        size = face.FFontSize.Y;
        Transparent = true;
    } else {
        // Without a picture a dial is made at the control's size, in white and opaque; the face's
        // font name still applies.
        FTextColor = clWhite;
        FBarColor = clWhite;
        const TPoint control = ControlSize();
        TBuiltInDial dial = MakeBuiltInDial(control.X, control.Y);
        FFaceBitmap = std::move(dial.Bitmap);
        FCenter = dial.Centre;
        FNumRadius = dial.NumRadius;
        FDialRadius = dial.HandRadius;
        Transparent = false;
    }
    if (FStyle) {
        // The style's limits are converted to the chosen unit, with 0 where that gives no value.
        // MIN and MAX in the options replace them unconverted, so they must already be in that
        // unit.
        const double minimum = FStyle->GetValue(FUnitIndex, FStyle->Minimum).value_or(0);
        const double maximum = FStyle->GetValue(FUnitIndex, FStyle->Maximum).value_or(0);
        FMin = TextToFloatDef(ReadKeyValue(FOptions, "MIN", ""), minimum);
        FMax = TextToFloatDef(ReadKeyValue(FOptions, "MAX", ""), maximum);
        DrawScale(FFaceBitmap->Canvas(), face, size);
    }
    FLastPos = -1;
    FLoaded = true;
    return true;
}

void TGauge::DrawScale(TCanvas& canvas, const TGaugeData& face, int32_t size)
{
    canvas.Font().SetName(face.FFontName);
    canvas.Font().SetStyle(fsBold);
    canvas.Font().SetHeight(-size);
    canvas.Font().SetColor(FTextColor);
    canvas.SetBkMode(TRANSPARENT);
    // An empty, reversed or infinite range gets no numbers, but the hub below is still drawn.
    if (FMax > FMin && std::isfinite(FMax - FMin)) {
        const double step = (FMax - FMin) / kScaleSteps;
        const AnsiString unit = (FFlags & 1) && FUnitIndex < FStyle->Units.Count() ? FStyle->Units[FUnitIndex] : "";
        for (int32_t k = 0; k <= kScaleSteps; ++k) {
            // Each number from the start: adding the step up would drift, or never reach MAX.
            const double v = k == kScaleSteps ? FMax : FMin + k * step;
            const AnsiString text = FloatToStr(v) + unit;
            if (face.FMode == gmVertical) {
                const TRect& bar = face.FBarRect;
                // A higher value lies nearer the top: with Top 100 and Bottom 400, a fraction of
                // 5000 gives 400 - 150 = 250.
                const int32_t y = bar.Bottom - MulDiv(bar.Bottom - bar.Top, BarFraction(v), 10000);
                canvas.TextOut(face.FLabelX, y - canvas.TextHeight(text) / 2, text);
            } else {
                TextCentred(canvas, DialPoint(FCenter, FNumRadius, NeedlePosition(v), 3600), text);
            }
        }
    }
    canvas.Brush().SetColor(FBarColor);
    canvas.Pen().SetColor(FBarColor);
    const TPoint hub = ScaleRadius(FDialRadius, 5);
    canvas.Ellipse(TRect{FCenter.X - hub.X, FCenter.Y - hub.Y, FCenter.X + hub.X, FCenter.Y + hub.Y});
}

// The scale covers 2700 units, three quarters of a turn, starting at 2250 and wrapping past 3600.
// From 0 to 100, the value 0 gives 2250, 50 gives 3600 and 100 gives 4950 - 3600 = 1350. Values
// outside the scale stop at its ends.
int32_t TGauge::NeedlePosition(double value) const
{
    // Written as a negation so that a limit that is not a number ends here too.
    if (!(FMax > FMin))
        return 0;
    const double v = std::clamp(value, FMin, FMax);
    int32_t position = int32_t(Round((v - FMin) * 2700 / (FMax - FMin))) + 2250;
    if (position > 3600)
        position -= 3600;
    return position;
}

int32_t TGauge::BarFraction(double value) const
{
    if (!(FMax > FMin))
        return 5000;
    const double v = std::clamp(value, FMin, FMax);
    return int32_t(Round((v - FMin) * 10000 / (FMax - FMin)));
}

// With no style or no reading, a dial gives -1, which NeedlePosition never returns, and a vertical
// face gives a half-filled bar.
int32_t TGauge::CurrentPosition()
{
    const bool vertical = Vertical();
    if (!FStyle)
        return vertical ? 5000 : -1;
    const int32_t stored = ReadWeatherStyleValue(FStyle->Name, FParm, FUnit, "", 0);
    const std::optional<double> value =
        stored == kWeatherNotAvailable ? std::nullopt : FStyle->GetValue(FUnitIndex, stored);
    if (!value)
        return vertical ? 5000 : -1;
    return vertical ? BarFraction(*value) : NeedlePosition(*value);
}

std::unique_ptr<TBitmap> TGauge::BuildImage(TRect& rect)
{
    auto image = std::make_unique<TBitmap>(*FFaceBitmap);
    TCanvas& canvas = image->Canvas();
    const int32_t position = CurrentPosition();
    // Remembered even when Paint then finds no canvas, so Tick does not repeat the work until the
    // reading changes.
    FLastPos = position;
    if (Vertical()) {
        const TRect& bar = Faces[size_t(FFaceIndex)]->FBarRect;
        canvas.Brush().SetColor(FBarColor);
        canvas.FillRect(TRect{bar.Left, bar.Bottom - MulDiv(bar.Bottom - bar.Top, position, 10000), bar.Right, bar.Bottom});
    } else {
        DrawPointer(canvas, FCenter, FDialRadius, position, 60, 100, FBarColor);
    }
    rect = CornerRect(GaugeCorner, TPoint{image->Width(), image->Height()}, ControlSize());
    return image;
}

void TGauge::DoErase()
{
    if (!Transparent && FFaceBitmap && PlacementCanvas) {
        // An opaque dial clears its place with the colour of its own top left pixel.
        PlacementCanvas->Brush().SetColor(FFaceBitmap->Canvas().Pixel(0, 0));
        PlacementCanvas->FillRect(PlacementRect);
    }
    FLastPos = -1;
    FLastMove = WeatherNow();
    // The order is -1, 0, 1, 2, 3 and back to 0.
    GaugeCorner = GaugeCorner >= 3 || GaugeCorner < 0 ? 0 : GaugeCorner + 1;
}

void TGauge::Paint()
{
    if (!FLoaded && !Load())
        return;
    // The corner moves before the first picture and again 300 seconds after this gauge's last
    // move.
    if (GaugeCorner == -1 || FLastMove == 0 || SecondsPassed(FLastMove, WeatherNow(), 300))
        DoErase();
    TRect rect;
    std::unique_ptr<TBitmap> image = BuildImage(rect);
    if (!PlacementCanvas)
        return;
    // A placement rectangle takes precedence over the corner that BuildImage worked out.
    const TRect target = IsEmptyRect(PlacementRect) ? rect : PlacementRect;
    const TRect source{0, 0, image->Width(), image->Height()};
    if (Transparent)
        DrawTransparentPixels(*PlacementCanvas, target, *image, source);
    else
        PlacementCanvas->StretchDraw(target, *image);
    if (Page && PageCanvasChangedHook)
        PageCanvasChangedHook(*Page, target);
}

void TGauge::SetParentControl(QWidget* parent)
{
    if (!FLoaded)
        Load();
    TGraphicComponent::SetParentControl(parent);
}

void TGauge::StartDisplay()
{
    SetVisible(true);
    FTicking = true;
}

void TGauge::StopDisplay() { FTicking = false; }
void TGauge::PauseDisplay() { FTicking = false; }
void TGauge::ResumeDisplay() { FTicking = true; }

void TGauge::Tick(bool forced)
{
    // An unforced tick leaves an unloaded gauge alone; a forced one lets Paint load it.
    if (FTicking && (forced || (FLoaded && CurrentPosition() != FLastPos)))
        Paint();
}

void TGauge::Ready()
{
    if (!FLoaded)
        Load();
    // Stamps the time of the move, so the first Paint does not step the corner a second time.
    DoErase();
}

void TGauge::PaintControl(TCanvas& canvas, int32_t x, int32_t y)
{
    // Builds the face anew at each call, so changed settings show at once; with FACE 0 this also
    // picks a random face again.
    if (!Load())
        return;
    const TPoint size = ControlSize();
    const TRect target{x, y, x + size.X, y + size.Y};
    if (!Transparent) {
        const int old = canvas.SetStretchBltMode(COLORONCOLOR);
        canvas.StretchDraw(target, *FFaceBitmap);
        // The caller's stretch mode is put back, as the canvas is not the gauge's own.
        canvas.SetStretchBltMode(old);
        return;
    }
    TRect rect;
    std::unique_ptr<TBitmap> image = BuildImage(rect);
    DrawTransparentPixels(canvas, target, *image, TRect{0, 0, image->Width(), image->Height()});
}

} // namespace kym
