#include "effects/uFadeWipes.h"

#include <algorithm>
#include <optional>

#include <QColor>
#include <QColorDialog>

#include "foundation/dutils_keyvalue.h"
#include "model/uBlend.h"
#include "model/uPixelFields.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/sys/process.h"

namespace kym {

namespace {

constexpr int32_t kFadeLevels = 256;
constexpr int32_t kFadeIn = 8;
constexpr int32_t kFadeOut = 9;
constexpr int32_t kCrossFade = 13;

// The colour dialog keeps 16 custom colours.
constexpr int kCustomColorCount = 16;

using namespace pixelfields;

QColor ToQColor(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

TColor FromQColor(const QColor& c) { return TColor(c.red()) | TColor(c.green()) << 8 | TColor(c.blue()) << 16; }

} // namespace

TFadeWipe::~TFadeWipe() = default;

TColor TFadeWipe::FadeColor() const { return ColorOf(Options); }

TColor TFadeWipe::ColorOf(const AnsiString& options)
{
    AnsiString value = ReadKeyValue(options, "COLOR", "");
    if (value.empty())
        return 0;
    return TColor(StrToIntDef("$" + value, 0));
}

AnsiString TFadeWipe::OptionsWithColor(const AnsiString& options, TColor color)
{
    return Trim(RemoveKeyValue(options, "COLOR") + " COLOR=" + IntToHex(color, 8));
}

void TFadeWipe::FadeToColor(TBitmap& source, TColor color, int32_t level, TBitmap& target, int32_t left, int32_t top)
{
    // Each channel v -> c + MulDiv(v - c, level, 256), c the colour's channel.
    const int32_t goal[3] = {int32_t(color & 0xFF), int32_t((color >> 8) & 0xFF), int32_t((color >> 16) & 0xFF)};

    const TPixelFormatInfo& f = PixelLayout;
    const int bytes = f.BytesPerPixel;
    const int32_t width = std::min(source.Width(), target.Width() - left);
    const int32_t height = std::min(source.Height(), target.Height() - top);
    if (width <= 0 || height <= 0)
        return;
    const TBitmap& in = source;
    const TBitmap& out = target; // rows written through the const access: the caller made them writable
    if (bytes == 4 && f.BlueShift == 0 && f.GreenShift == 8 && f.RedShift == 16 && f.BlueMask == 0xFF &&
        f.GreenMask == 0xFF00 && f.RedMask == 0xFF0000 && level >= 0 && level <= kFadeLevels) {
        // The layout the run copies its pictures into: each byte is one channel, so the fade
        // is 16-bit arithmetic on four pixels at a time (this runs on every step of a
        // full-screen fade); the rows of a large picture are shared out over a few threads.
        const uint32_t colourPixel = uint32_t(goal[2]) | uint32_t(goal[1]) << 8 | uint32_t(goal[0]) << 16;
        ForRowBands(height, int64_t(width) * height, [&](int32_t from, int32_t to) {
            for (int32_t y = from; y < to; ++y)
                FadeRow32(colourPixel, in.ScanLine(y), width, level,
                          const_cast<uint8_t*>(out.ScanLine(top + y)) + size_t(left) * 4);
        });
        return;
    }
    // Other layouts: one table per channel.
    uint8_t table[3][256];
    for (int ch = 0; ch < 3; ++ch)
        for (int32_t v = 0; v < 256; ++v)
            table[ch][v] = uint8_t(std::clamp(goal[ch] + MulDiv(v - goal[ch], level, kFadeLevels), 0, 255));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = in.ScanLine(y);
        uint8_t* q = const_cast<uint8_t*>(out.ScanLine(top + y)) + size_t(left) * size_t(bytes);
        for (int32_t x = 0; x < width; ++x, p += bytes, q += bytes) {
            uint32_t px = LoadPixel(p, bytes);
            uint32_t r = table[0][Channel(px, f.RedMask, f.RedShift) & 0xFF];
            uint32_t g = table[1][Channel(px, f.GreenMask, f.GreenShift) & 0xFF];
            uint32_t b = table[2][Channel(px, f.BlueMask, f.BlueShift) & 0xFF];
            StorePixel(q, bytes,
                       Place(r, f.RedMask, f.RedShift) | Place(g, f.GreenMask, f.GreenShift) |
                           Place(b, f.BlueMask, f.BlueShift));
        }
    }
}

namespace {

// 32 bits a pixel, no alpha, no transparency. A device bitmap (a built page) is kept in 32
// bits a pixel too.
bool PlainRgb32Layout(const TBitmap& picture)
{
    const TPixelFormat format = picture.PixelFormat();
    return (format == pf32bit || format == pfDevice) && picture.AlphaFormat() == afIgnored && !picture.GetTransparent();
}

// A picture the fades can read as it is.
bool PlainRgb32(TBitmap& picture, int32_t width, int32_t height)
{
    return picture.Width() == width && picture.Height() == height && PlainRgb32Layout(picture);
}

} // namespace

void TFadeWipe::Prepare()
{
    FadeOld = FadeNew = nullptr;
    OldBitmap.reset();
    NewBitmap.reset();
    if (!NewImage || NewImage->Empty() || !OldImage || OldImage->Empty())
        return;
    const int32_t width = NewImage->Width(), height = NewImage->Height();
    // Pictures of another layout are copied into bitmaps of the one layout once per run.
    if (PlainRgb32(*OldImage, width, height)) {
        FadeOld = OldImage;
    } else {
        OldBitmap = std::make_unique<TBitmap>(width, height, pf32bit);
        OldBitmap->Canvas().Draw(0, 0, *OldImage);
        FadeOld = OldBitmap.get();
    }
    if (PlainRgb32(*NewImage, width, height)) {
        FadeNew = NewImage;
    } else {
        NewBitmap = std::make_unique<TBitmap>(width, height, pf32bit);
        NewBitmap->Canvas().Draw(0, 0, *NewImage);
        FadeNew = NewBitmap.get();
    }
    GetPixelFormatInfo(PixelLayout, FadeOld);
    // No work bitmap yet: a fade that can draw on the display's own bitmap never needs one,
    // and a full-frame allocation at every page turn would delay the first step.
}

void TFadeWipe::Start(TBitmap* oldImage, TBitmap* newImage, const TRect& displayRect, TCanvas* canvas, int32_t speed)
{
    OldImage = oldImage;
    NewImage = newImage;
    Prepare();
    TQvWipe::Start(oldImage, newImage, displayRect, canvas, speed);
}

int32_t TFadeWipe::DoStep(bool& done)
{
    const TColor color = FadeColor();
    int32_t due = DueUnits(kFadeLevels);
    if (due == 0)
        return 0;
    const int32_t level = std::min(Progress + due, kFadeLevels);
    if (!NewImage || NewImage->Empty() || !OldImage) {
        done = true;
        return due;
    }
    const int32_t width = NewImage->Width(), height = NewImage->Height();
    // Started without the pictures it now has (a caller that set them itself): prepare now.
    if (!FadeOld || !FadeNew || FadeOld->Width() != width || FadeOld->Height() != height)
        Prepare();
    if (!FadeOld || !FadeNew) {
        done = true;
        return due;
    }
    TBitmap* display = DisplayTarget();
    // The work bitmap, made only for a fade that cannot draw on the display itself, is kept
    // between steps: every pixel is written again each time.
    if (!display && (!WorkBitmap || WorkBitmap->Width() != width || WorkBitmap->Height() != height))
        WorkBitmap = std::make_unique<TBitmap>(width, height, pf32bit);
    {
        std::optional<TCanvasLock> lock;
        if (display)
            lock.emplace(*Canvas);
        TBitmap& target = display ? *display : *WorkBitmap;
        const TRect place = display ? DisplayRect : TRect{0, 0, width, height};
        target.ScanLine(0); // the pixels made the target's own, its watchers told once
        if (FadeMode == kCrossFade)
            BlendWholeBitmaps(target, place, *FadeOld, *FadeNew, level, kFadeLevels);
        else if (FadeMode == kFadeIn)
            FadeToColor(*FadeNew, color, level, target, place.Left, place.Top);
        else
            FadeToColor(*FadeOld, color, kFadeLevels - level, target, place.Left, place.Top);
        // Every pixel of the frame changes.
        if (display)
            NoteChanged(place);
    }
    if (!display)
        DrawGraphic(*WorkBitmap);
    done = level >= kFadeLevels;
    return due;
}

TBitmap* TFadeWipe::DisplayTarget() const
{
    if (!Canvas || RegionsRunning || Canvas->HasClipRegion() || !FadeOld)
        return nullptr;
    TBitmap& display = Canvas->Bitmap();
    const TRect bounds{0, 0, display.Width(), display.Height()};
    const bool inside = DisplayRect.Left >= 0 && DisplayRect.Top >= 0 && DisplayRect.Right <= bounds.Right &&
                        DisplayRect.Bottom <= bounds.Bottom;
    const bool sameSize = DisplayRect.Width() == FadeOld->Width() && DisplayRect.Height() == FadeOld->Height();
    return inside && sameSize && PlainRgb32Layout(display) ? &display : nullptr;
}

void TFadeWipe::PrepareTarget(TBitmap& image)
{
    const TColor color = FadeColor();
    if (color == 0 || image.Empty())
        return;
    TCanvas& canvas = image.Canvas();
    canvas.Brush().SetColor(color & 0xFFFFFF);
    canvas.Brush().SetStyle(bsSolid);
    canvas.FillRect(TRect{0, 0, image.Width(), image.Height()});
}

void TFadeWipe::Finish()
{
    TQvWipe::Finish();
    FadeOld = FadeNew = nullptr;
    OldBitmap.reset();
    NewBitmap.reset();
    WorkBitmap.reset();
}

bool TFadeWipe::EditProperties(QWidget* parent, AnsiString& options)
{
    // Custom colours are kept as the dialog's "ColorA=BBGGRR" .. "ColorP=..." items.
    TStringList custom;
    custom.SetCommaText(CustomColors);
    for (int i = 0; i < kCustomColorCount; ++i) {
        AnsiString value = custom.Values(AnsiString("Color") + char('A' + i));
        int32_t c = value.empty() ? -1 : StrToIntDef("$" + value, -1);
        if (c >= 0 && c <= 0xFFFFFF)
            QColorDialog::setCustomColor(i, ToQColor(TColor(c)));
    }
    QColorDialog dialog(ToQColor(ColorOf(options)), parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    options = OptionsWithColor(options, FromQColor(dialog.selectedColor()));
    custom.Clear();
    for (int i = 0; i < kCustomColorCount; ++i)
        custom.Add(AnsiString("Color") + char('A' + i) + "=" +
                   IntToHex(FromQColor(QColorDialog::customColor(i)), 6));
    CustomColors = custom.CommaText();
    return true;
}

void TFadeIn::Initialize()
{
    TFadeWipe::Initialize();
    FadeMode = kFadeIn;
    KindMask = 1;
}

void TFadeOut::Initialize()
{
    TFadeWipe::Initialize();
    FadeMode = kFadeOut;
    KindMask = 2;
}

void TCrossFade::Initialize()
{
    TFadeWipe::Initialize();
    FadeMode = kCrossFade;
    KindMask = 9;
}

} // namespace kym
