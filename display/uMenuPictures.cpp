/*
 * Paints the menu panel, the logo and the splash with QPainter into 32-bit bitmaps. The helpers
 * draw into a painter they are given; each of the three builders allocates a bitmap, paints
 * through a view of its image and hands ownership to the caller. RegisterMenuPictures wraps the
 * builders in factories under their resource names, so nothing is drawn until a factory runs. The
 * logo is filled with the same header colour that the panel uses for its top band.
 */
#include "display/uMenuPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "display/uButtonPosition.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "foundation/ui/uImageButton.h"
#include "foundation/ui/uOEMPictures.h"
#include "platform/gfx/colors.h"
#include "platform/gfx/fonts.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// The menu's palette.
const QColor kHeader(11, 31, 58);
const QColor kBodyTop(16, 46, 78);
const QColor kBodyBottom(10, 58, 74);
const QColor kAccent(47, 164, 200);
// An alpha of 18 out of 255, about 7 percent, lets the body gradient show through the panels.
const QColor kPanelFill(255, 255, 255, 18);
const QColor kPanelEdge(70, 140, 180);
constexpr TColor kButtonFace = RGB(38, 98, 150);
constexpr TColor kQuitFace = RGB(168, 42, 42);
// The header band ends here (design coordinates), below the caption and the text lines.
constexpr int kHeaderBottom = 150;

// Panels framing the six button groups, in design coordinates.
const QRect kPanels[] = {
    QRect(QPoint(30, 182), QPoint(503, 300)),  QRect(QPoint(525, 182), QPoint(995, 300)),
    QRect(QPoint(30, 378), QPoint(503, 493)),  QRect(QPoint(525, 378), QPoint(995, 493)),
    QRect(QPoint(30, 565), QPoint(503, 725)),  QRect(QPoint(525, 565), QPoint(995, 725)),
};

// Blends red, green and blue in a straight line: t = 0 gives a, t = 1 gives b. The splash's
// Mix(kBodyBottom, kHeader, 0.3) takes green from 58 to about 50. The alpha of the inputs is
// dropped and the result is opaque.
QColor Mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// The mark: a display on a stand with three lines of content, light on dark.
void DrawMark(QPainter& painter, const QRectF& r)
{
    // Positions are fractions of r, so the mark scales with its rectangle; only the 2-pixel
    // corners of the foot and the bars are fixed. The body ends at 0.74 of the height, the stand
    // at 0.88 and the foot at 0.98.
    const double w = r.width();
    const double h = r.height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 225, 240));
    painter.drawRoundedRect(QRectF(r.left(), r.top(), w, h * 0.74), w * 0.06, w * 0.06);
    painter.drawRect(QRectF(r.left() + w * 0.42, r.top() + h * 0.74, w * 0.16, h * 0.14));
    painter.drawRoundedRect(QRectF(r.left() + w * 0.24, r.top() + h * 0.88, w * 0.52, h * 0.10), 2, 2);
    const QRectF screen(r.left() + w * 0.08, r.top() + h * 0.08, w * 0.84, h * 0.58);
    // The dark screen goes over the light body, which leaves the body as a frame, and the bars go
    // over the screen, so this order must stay.
    painter.setBrush(kHeader);
    painter.drawRect(screen);
    const QColor bars[] = {QColor(240, 160, 16), kAccent, QColor(208, 48, 80)};
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(bars[i]);
        // Bars start at 0.14, 0.42 and 0.70 of the screen height and are 0.16 high, so the last
        // ends at 0.86 and the margins above and below match.
        const double top = screen.top() + screen.height() * (0.14 + i * 0.28);
        painter.drawRoundedRect(QRectF(screen.left() + screen.width() * 0.1, top,
                                       screen.width() * (0.8 - i * 0.18), screen.height() * 0.16),
                                2, 2);
    }
}

QFont MenuFont(const char* face, int32_t points, bool bold)
{
    TFont font;
    font.SetName(face);
    font.SetSize(points);
    font.SetStyle(bold ? fsBold : 0);
    return MakeQFont(font);
}

// The glyphs of the two picture-only buttons of the top row.
void DrawCloseGlyph(QPainter& painter, const QRectF& r)
{
    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    // The inset comes from the height alone, so a wide button does not stretch the cross: at a
    // height of 40 it is 12, giving strokes 24 wide and 16 high.
    const double inset = r.height() * 0.3;
    painter.drawLine(QPointF(r.center().x() - inset, r.top() + inset), QPointF(r.center().x() + inset, r.bottom() - inset));
    painter.drawLine(QPointF(r.center().x() + inset, r.top() + inset), QPointF(r.center().x() - inset, r.bottom() - inset));
}

void DrawMinimiseGlyph(QPainter& painter, const QRectF& r)
{
    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    const double y = r.bottom() - r.height() * 0.3;
    painter.drawLine(QPointF(r.left() + r.width() * 0.3, y), QPointF(r.right() - r.width() * 0.3, y));
}

void DrawNextMonitorGlyph(QPainter& painter, const QRectF& r)
{
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r.adjusted(r.width() * 0.2, r.height() * 0.28, -r.width() * 0.2, -r.height() * 0.28));
}

void DrawBackground(QPainter& painter, int width, int height)
{
    painter.fillRect(QRect(0, 0, width, kHeaderBottom), kHeader);
    QLinearGradient body(0, kHeaderBottom, 0, height);
    body.setColorAt(0, kBodyTop);
    body.setColorAt(1, kBodyBottom);
    painter.fillRect(QRect(0, kHeaderBottom, width, height - kHeaderBottom), body);
    // Painted last, over the bottom three rows of the header (147 to 149), so the body still
    // starts at 150.
    painter.fillRect(QRect(0, kHeaderBottom - 3, width, 3), kAccent);
}

void DrawPanels(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(kPanelEdge, 2));
    painter.setBrush(kPanelFill);
    for (const QRect& panel : kPanels)
        painter.drawRoundedRect(QRectF(panel), 10, 10);
}

} // namespace

std::unique_ptr<TBitmap> DrawMenuPanel(bool down)
{
    auto picture = std::make_unique<TBitmap>(kDesignWidth, kDesignHeight, pf32bit);
    {
        // This painter has its own block so that it ends before DrawImageButtonFace works on the
        // same bitmap. A second one is opened afterwards for the glyphs, which must lie on top of
        // the faces.
        QImage view = picture->Image().PaintView();
        QPainter painter(&view);
        DrawBackground(painter, kDesignWidth, kDesignHeight);
        DrawPanels(painter);
    }
    for (const auto& group : SysButtonTable())
        for (const TSysButton& button : group)
            DrawImageButtonFace(*picture, button.Rect, down, SameText(button.Name, "btnQuit") ? kQuitFace : kButtonFace);

    QImage view = picture->Image().PaintView();
    QPainter painter(&view);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Glyphs on the pressed panel move one pixel right and down.
    const double shift = down ? 1 : 0;
    // Only the first group carries glyphs. Whatever is neither btnQuit nor btnIcon gets the
    // next-monitor glyph, so a button added to this group would get it too.
    for (const TSysButton& button : SysButtonTable()[0]) {
        const QRectF r(button.Rect.Left + shift, button.Rect.Top + shift, button.Rect.Width(), button.Rect.Height());
        if (SameText(button.Name, "btnQuit"))
            DrawCloseGlyph(painter, r);
        else if (SameText(button.Name, "btnIcon"))
            DrawMinimiseGlyph(painter, r);
        else
            DrawNextMonitorGlyph(painter, r);
    }
    return picture;
}

std::unique_ptr<TBitmap> DrawBigLogo()
{
    constexpr int kWidth = 384;
    constexpr int kHeight = 128;
    auto logo = std::make_unique<TBitmap>(kWidth, kHeight, pf32bit);
    QImage view = logo->Image().PaintView();
    QPainter painter(&view);
    // Drawn on the header's own colour, which the menu leaves out as the transparent colour,
    // so that the smoothed edges already blend with what lies under them.
    painter.fillRect(QRect(0, 0, kWidth, kHeight), kHeader);
    painter.setRenderHint(QPainter::Antialiasing, true);
    DrawMark(painter, QRectF(24, 14, 110, 100));
    const QColor bands[] = {QColor(200, 225, 240), QColor(240, 160, 16), kAccent};
    painter.setPen(Qt::NoPen);
    // Tops are 28, 56 and 84 and widths 200, 160 and 120, so the bands stay inside the 384 by 128
    // bitmap.
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(bands[i]);
        painter.drawRoundedRect(QRectF(156, 28 + i * 28, 200 - i * 40, 16), 4, 4);
    }
    return logo;
}

std::unique_ptr<TBitmap> DrawSplash(int width, int height)
{
    // A size of zero or less falls back to the design size, each dimension on its own.
    width = width > 0 ? width : kDesignWidth;
    height = height > 0 ? height : kDesignHeight;
    auto splash = std::make_unique<TBitmap>(width, height, pf32bit);
    QImage view = splash->Image().PaintView();
    QPainter painter(&view);
    QLinearGradient back(0, 0, 0, height);
    back.setColorAt(0, kHeader);
    back.setColorAt(1, Mix(kBodyBottom, kHeader, 0.3));
    painter.fillRect(QRect(0, 0, width, height), back);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);

    // Sizes are set for a height of 768 and scale with the height only: at 1536 the unit is 2 and
    // the mark is 440 wide, whatever the splash's width.
    const double unit = height / 768.0;
    const double markWidth = 220 * unit;
    DrawMark(painter, QRectF(width / 2.0 - markWidth / 2, height * 0.18, markWidth, markWidth * 0.9));

    const auto centred = [&](const QString& text, const QFont& font, const QColor& colour, double top) {
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QRectF(0, top, width, height), Qt::AlignHCenter | Qt::AlignTop, text);
    };
    // Rounds to the nearest whole point: at height 1080 the unit is 1.40625, so 34 becomes 47.8
    // and then 48.
    const auto points = [&](double size) { return int32_t(size * unit + 0.5); };
    double y = height * 0.18 + markWidth * 0.9 + 30 * unit;
    centred(AnsiToQString(GetProgramCaption(0)), MenuFont("Verdana", points(34), true), QColor(204, 255, 255), y);
    y += 64 * unit;
    centred(AnsiToQString(GetCompanyName()), MenuFont("Verdana", points(20), false), QColor(170, 210, 230), y);
    y += 44 * unit;
    centred(AnsiToQString("Version " + AppVersionText()), MenuFont("Arial", points(14), false),
            QColor(140, 180, 200), y);
    painter.fillRect(QRectF(width * 0.3, height - 60 * unit, width * 0.4, 3 * unit), kAccent);
    return splash;
}

void RegisterMenuPictures()
{
    RegisterResourcePicture("BUTTONSUP", [] { return std::unique_ptr<TGraphic>(DrawMenuPanel(false)); });
    RegisterResourcePicture("BUTTONSDOWN", [] { return std::unique_ptr<TGraphic>(DrawMenuPanel(true)); });
    RegisterResourcePicture("BIGLOGO", [] { return std::unique_ptr<TGraphic>(DrawBigLogo()); });
    // The display size is read when the factory runs, not at registration.
    RegisterResourcePicture("SPLASH",
                            [] { return std::unique_ptr<TGraphic>(DrawSplash(DisplayWidth(), DisplayHeight())); });
}

} // namespace kym
