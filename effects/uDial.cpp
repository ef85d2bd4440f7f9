/*
 * Computes the geometry of dials and draws their simple parts. Pointers and minute dots take their
 * places from DialPoint, with radii cut down by ScaleRadius, so they follow the same ellipse. A
 * face comes either from MakeBuiltInDial, which knows its own centre and radii, or from
 * LoadFacePicture, whose centre and radii DialFromMarks derives from four marks.
 */
#include "effects/uDial.h"

#include <cmath>

#include "foundation/dutils_paths.h"
#include "foundation/dutils_routines.h"
#include "model/uExtGraphic.h"
#include "platform/rtl/mathutil.h"

namespace kym {

namespace {

int32_t Sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

} // namespace

TPoint DialPoint(const TPoint& centre, const TPoint& radius, int32_t a, int32_t turn)
{
    const double theta = double(a) * 2 * M_PI / turn;
    const double s = std::sin(theta), c = std::cos(theta);
    // Rounds the size of the offset and adds the sign afterwards, so opposite points mirror each
    // other. With radii of 100 and 60 positions, position 5 lies at (50, -87) from the centre and
    // 35 at (-50, 87). Negative positions work too, and DrawPointer uses them near 0.
    const int32_t x = Sign(s) * int32_t(Round(std::fabs(s) * radius.X));
    const int32_t y = -Sign(c) * int32_t(Round(std::fabs(c) * radius.Y));
    return TPoint{centre.X + x, centre.Y + y};
}

TPoint ScaleRadius(const TPoint& radius, int32_t percent)
{
    return TPoint{MulDiv(radius.X, percent, 100), MulDiv(radius.Y, percent, 100)};
}

void DrawPointer(TCanvas& canvas, const TPoint& centre, const TPoint& radius, int32_t position, int32_t halfWidth,
                 int32_t lengthPercent, TColor colour)
{
    const TPoint side = ScaleRadius(radius, 20);
    const TPoint tip = ScaleRadius(radius, lengthPercent);
    canvas.Brush().SetColor(colour);
    canvas.Brush().SetStyle(bsSolid);
    canvas.Pen().SetColor(colour);
    canvas.Pen().SetStyle(psSolid);
    canvas.Polygon({DialPoint(centre, side, position - halfWidth, 3600), DialPoint(centre, tip, position, 3600),
                    DialPoint(centre, side, position + halfWidth, 3600), centre});
}

TBuiltInDial MakeBuiltInDial(int32_t width, int32_t height)
{
    TBuiltInDial dial;
    // The lower limit of 1 gives a usable bitmap even for an empty control. At 320 x 320 the
    // centre is (160, 160), the numeral radius 136 and the hand radius 96.
    const int32_t w = std::clamp(width, 1, 320), h = std::clamp(height, 1, 320);
    dial.Bitmap = std::make_unique<TBitmap>(w, h, pf32bit);
    TCanvas& canvas = dial.Bitmap->Canvas();
    canvas.Brush().SetColor(clBlack);
    canvas.FillRect(TRect{0, 0, w, h});
    dial.Centre = TPoint{w / 2, h / 2};
    dial.NumRadius = ScaleRadius(dial.Centre, 85);
    dial.HandRadius = ScaleRadius(dial.Centre, 60);
    const TPoint dots = ScaleRadius(dial.Centre, 68);
    canvas.Brush().SetColor(clWhite);
    for (int32_t i = 0; i < 60; ++i) {
        const TPoint p = DialPoint(dial.Centre, dots, i, 60);
        const int32_t grow = i % 5 == 0 ? 4 : 0;
        canvas.FillRect(TRect{p.X - grow, p.Y - grow, p.X + 1 + grow, p.Y + 1 + grow});
    }
    return dial;
}

void DialFromMarks(const TPoint marks[4], TPoint& centre, TPoint& radius)
{
    // marks: 3, 6, 9 and 12 o'clock.
    centre = TPoint{(marks[0].X + marks[2].X) / 2, (marks[3].Y + marks[1].Y) / 2};
    // Marks at x 280 and 20 and at y 10 and 290 give the centre (150, 150) and the radii 130 and
    // 140.
    radius = TPoint{centre.X - marks[2].X, centre.Y - marks[3].Y};
}

TPoint ReadCommaPoint(const AnsiString& text, int32_t def)
{
    AnsiString rest = text;
    const int32_t x = TakeCommaInt(rest, def);
    const int32_t y = TakeCommaInt(rest, def);
    return TPoint{x, y};
}

std::unique_ptr<TBitmap> LoadFacePicture(const AnsiString& entry)
{
    AnsiString native = entry;
    const size_t comma = native.find(',');
    AnsiString index;
    if (comma != AnsiString::npos) {
        // Only the part before the first comma is expanded as a path; the index is put back behind
        // a tab. A file name therefore cannot contain a comma itself.
        index = "\t" + native.substr(comma + 1);
        native.erase(comma);
    }
    try {
        TPicture picture;
        LoadPictureEntry(picture, ExpandDataPath(native) + index);
        if (!picture.Graphic() || picture.Graphic()->Empty())
            return nullptr;
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->Assign(*picture.Graphic());
        if (bitmap->Empty())
            return nullptr;
        bitmap->SetPixelFormat(pf32bit);
        return bitmap;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void TextCentred(TCanvas& canvas, const TPoint& at, const AnsiString& text)
{
    // Measures with the font the canvas has now, so the caller selects it first.
    const TPoint size = canvas.TextExtent(text);
    canvas.TextOut(at.X - size.X / 2, at.Y - size.Y / 2, text);
}

TRect CornerRect(int32_t corner, const TPoint& face, const TPoint& control)
{
    // A face at least as large as the control stays at 0 in that direction. A 300 x 300 face in
    // 1024 x 768 starts at (724, 468) for corner 2; corner -1 counts as top-left.
    TRect r{0, 0, face.X, face.Y};
    if (face.X < control.X && (corner == 1 || corner == 2))
        r = OffsetRect(r, control.X - face.X, 0);
    if (face.Y < control.Y && (corner == 2 || corner == 3))
        r = OffsetRect(r, 0, control.Y - face.Y);
    return r;
}

bool SecondsPassed(TDateTime last, TDateTime now, int32_t seconds)
{
    // Date-times count days, hence the 86400. With a limit of 300, exactly 300 seconds is not
    // enough, but 301 is.
    return Round((now - last) * 86400.0) > seconds;
}

} // namespace kym
