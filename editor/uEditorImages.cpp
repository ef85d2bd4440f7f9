/*
 * Draws the editor's command pictures as vector shapes and turns them into Qt images, icons and
 * list bitmaps. DrawPicture paints a picture by its number on a 32-unit grid, which EditorImage
 * scales to the wanted size; the icon, glyph and image list functions build on that. A picture's
 * number is also its position in the image list, and a table maps action names to these numbers.
 * The lower-left pixel of a bitmap serves as its transparent colour, so the drawings keep off it.
 * The last functions fit outside pictures to a list, turn list entries into icons and load weather
 * style pictures.
 */
#include "editor/uEditorImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>
#include <exception>
#include <numbers>

#include "effects/uWeatherStyle.h"
#include "foundation/ui/uOEMPictures.h"
#include "platform/gfx/colors.h"
#include "platform/ui/controls.h"

namespace kym {

namespace {

// Every picture is drawn on a 32 x 32 grid. Outlines are 2 units wide on odd coordinates, so
// that they fall on whole pixels at 32 and at 16.
constexpr qreal kLine = 2.0;

// The palette the drawings share, with kInk as the default outline. Changing a value here
// recolours each picture that uses it.
const QColor kInk(0x20, 0x28, 0x38);
const QColor kPaper(0xFF, 0xFF, 0xFF);
const QColor kFolder(0xF4, 0xC8, 0x48);
const QColor kFolderBack(0xD8, 0xA0, 0x28);
const QColor kBlue(0x2F, 0x6F, 0xC8);
const QColor kLightBlue(0xA8, 0xD4, 0xF4);
const QColor kRed(0xD8, 0x30, 0x30);
const QColor kGreen(0x2E, 0x9A, 0x44);
const QColor kYellow(0xF8, 0xD0, 0x30);
const QColor kSteel(0xB0, 0xB8, 0xC4);
const QColor kDark(0x38, 0x40, 0x50);
const QColor kLines(0x90, 0x98, 0xA8);

QPen Ink(qreal width = kLine, const QColor& colour = kInk)
{
    // Round caps and joins reach half the pen width beyond the points: a 2-unit outline of a box
    // from 3 to 29 covers 2 to 30. Shapes need that margin inside the 32-unit grid.
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void Fill(QPainter& p, const QColor& fill, const QPen& pen = Ink())
{
    // The pen and brush stay set on the painter after the call. Several drawings rely on this and
    // add shapes in the same colours; others must set their own before drawing on.
    p.setPen(pen);
    p.setBrush(fill);
}

void Polygon(QPainter& p, std::initializer_list<QPointF> points, const QColor& fill)
{
    Fill(p, fill);
    // drawPolygon closes the shape, so callers do not repeat the first point.
    p.drawPolygon(QPolygonF(QList<QPointF>(points)));
}

void Box(QPainter& p, const QRectF& r, const QColor& fill, qreal radius = 0)
{
    Fill(p, fill);
    if (radius > 0)
        p.drawRoundedRect(r, radius, radius);
    else
        p.drawRect(r);
}

// The size is in grid units, because the painter is scaled: 13 becomes 6.5 pixels in a 16-pixel
// image. Where the named font is not installed, Qt picks a substitute, and the text may then be
// wider or narrower within its centred place.
void Text(QPainter& p, const QRectF& r, const char* text, int pixels, const QColor& colour, bool serif = false)
{
    QFont font(serif ? "Liberation Serif" : "Liberation Sans");
    font.setPixelSize(pixels);
    font.setBold(true);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, Qt::AlignCenter, QString::fromUtf8(text));
}

void HLines(QPainter& p, qreal left, qreal right, qreal top, qreal step, int count, const QColor& colour = kLines)
{
    p.setPen(Ink(kLine, colour));
    // The first line lies on top itself: top 21, step 4 and count 2 draw at 21 and 25. A count of
    // 0 draws nothing.
    for (int i = 0; i < count; ++i)
        p.drawLine(QPointF(left, top + i * step), QPointF(right, top + i * step));
}

// A line ending in a filled arrow head.
void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour, qreal width = 3, qreal head = 6)
{
    // The two points must differ, since their distance is the divisor that gives the direction.
    const qreal dx = to.x() - from.x();
    const qreal dy = to.y() - from.y();
    const qreal length = std::hypot(dx, dy);
    const QPointF unit(dx / length, dy / length);
    const QPointF normal(-unit.y(), unit.x());
    // The back of the head, measured from the tip. From (27, 25.5) to (18, 25.5) with a head of 4,
    // the direction is (-1, 0) and the base lies at (22, 25.5).
    const QPointF base = to - unit * head;
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
    // The shaft runs one unit into the head, which hides the seam between them, yet stops short of
    // the tip so that its flat end does not blunt the point.
    p.drawLine(from, base + unit);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({to, base + normal * (head * 0.7), base - normal * (head * 0.7)}));
}

void Star(QPainter& p, QPointF centre, qreal outer, qreal inner, int points, const QColor& fill)
{
    QPolygonF star;
    // Vertices alternate between the outer and inner radius, so 5 points take 10 vertices 36
    // degrees apart. The quarter turn taken off the angle puts the first point straight up, as y
    // grows downwards.
    for (int i = 0; i < points * 2; ++i) {
        const qreal r = i % 2 ? inner : outer;
        const qreal a = std::numbers::pi * i / points - std::numbers::pi / 2;
        star << centre + QPointF(r * std::cos(a), r * std::sin(a));
    }
    Fill(p, fill, Ink(1.0));
    p.drawPolygon(star);
}

// A sheet with its top-right corner folded.
void Page(QPainter& p, const QRectF& r)
{
    const qreal fold = 7;
    // The outline cuts the corner off: a sheet from (7, 3) to (27, 29) runs from (20, 3) to (27,
    // 10), and the flap drawn next has its inner corner at (20, 10).
    Polygon(p, {r.topLeft(), QPointF(r.right() - fold, r.top()), QPointF(r.right(), r.top() + fold), r.bottomRight(),
                r.bottomLeft()},
            kPaper);
    p.setBrush(Qt::NoBrush);
    // Drawn with the pen that Polygon left set, so the flap matches the outline of the sheet.
    p.drawPolyline(QPolygonF({QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold),
                              QPointF(r.right(), r.top() + fold)}));
}

void TextPage(QPainter& p, const QRectF& r)
{
    Page(p, r);
    // The first line starts 11 units down, clear of the 7-unit fold. A sheet 26 high gets int(13 /
    // 4) = 3 lines; with its top at 3 they lie at 14, 18 and 22, above the lower edge at 29.
    HLines(p, r.left() + 4, r.right() - 4, r.top() + 11, 4, int((r.height() - 13) / 4));
}

void Folder(QPainter& p)
{
    // The back goes first because the front flap overlaps its lower part.
    Polygon(p, {{3, 27}, {3, 7}, {11, 7}, {13, 9}, {25, 9}, {25, 13}}, kFolderBack);
    Polygon(p, {{3, 27}, {8, 13}, {30, 13}, {25, 27}}, kFolder);
}

void Floppy(QPainter& p)
{
    // Painted from the back forwards: the body, then the shutter with its slot, then the label
    // with its lines.
    Box(p, QRectF(3, 3, 26, 26), kBlue, 2);
    Box(p, QRectF(9, 3, 14, 9), kSteel);
    p.fillRect(QRectF(17, 5, 3, 5), kDark);
    Box(p, QRectF(7, 17, 18, 12), kPaper);
    HLines(p, 10, 22, 21, 4, 2);
}

void Trash(QPainter& p)
{
    Polygon(p, {{7, 9}, {25, 9}, {23, 29}, {9, 29}}, kSteel);
    p.setPen(Ink());
    p.drawLine(QPointF(5, 9), QPointF(27, 9));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(12, 8), QPointF(13, 5), QPointF(19, 5), QPointF(20, 8)}));
    for (qreal x : {13.0, 16.0, 19.0})
        p.drawLine(QPointF(x, 13), QPointF(x, 25));
}

void Calendar(QPainter& p, const QRectF& r)
{
    Box(p, r, kPaper);
    Box(p, QRectF(r.left(), r.top(), r.width(), 6), kRed);
    p.setPen(Ink());
    // The rings stand 3 units above the rectangle, so the caller must leave that room: a top of 7
    // starts them at 4.
    for (qreal x : {r.left() + 6, r.right() - 6})
        p.drawLine(QPointF(x, r.top() - 3), QPointF(x, r.top() + 2));
}

void ClockFace(QPainter& p, QPointF c, qreal r)
{
    Fill(p, kPaper);
    p.drawEllipse(c, r, r);
    p.setPen(Ink(1.0));
    for (int i = 0; i < 12; i += 3) {
        // Angle 0 points to twelve and grows clockwise, hence the sine for x and the negative
        // cosine for y. Steps of 3 hours leave marks at 12, 3, 6 and 9.
        const qreal a = std::numbers::pi * i / 6;
        p.drawLine(c + QPointF(std::sin(a), -std::cos(a)) * (r - 1), c + QPointF(std::sin(a), -std::cos(a)) * (r - 3));
    }
    p.setPen(Ink(kLine));
    p.drawLine(c, c + QPointF(0, -r * 0.6));
    p.setPen(Ink(kLine, kRed));
    // The red hand points just below three o'clock: for a radius of 13 it ends 9.1 right of and
    // about 2 below the centre.
    p.drawLine(c, c + QPointF(r * 0.7, r * 0.15));
}

void Target(QPainter& p, QPointF c, qreal r)
{
    Fill(p, kRed);
    // Discs are painted from the largest to the smallest, each covering the middle of the one
    // before. A radius of 13 gives 13, about 8.6 and about 4.3.
    p.drawEllipse(c, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    p.drawEllipse(c, r * 0.66, r * 0.66);
    p.setBrush(kRed);
    p.drawEllipse(c, r * 0.33, r * 0.33);
}

void Speaker(QPainter& p)
{
    Polygon(p, {{3, 12}, {9, 12}, {17, 5}, {17, 27}, {9, 20}, {3, 20}}, kSteel);
}

void FilmStrip(QPainter& p)
{
    Box(p, QRectF(5, 3, 22, 26), kDark);
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    for (qreal y : {5.0, 10.0, 15.0, 20.0, 25.0}) {
        p.drawRect(QRectF(7, y, 2, 2));
        p.drawRect(QRectF(23, y, 2, 2));
    }
    p.setBrush(kLightBlue);
    p.drawRect(QRectF(11, 5, 10, 10));
    p.drawRect(QRectF(11, 17, 10, 10));
}

void Cylinder(QPainter& p, const QRectF& r)
{
    // The height of the end ellipses follows from the width: 18 wide gives 6.
    const qreal cap = r.width() / 3;
    QPainterPath body;
    body.moveTo(r.left(), r.top() + cap / 2);
    body.lineTo(r.left(), r.bottom() - cap / 2);
    // Angles run anticlockwise from three o'clock, so 180 plus a sweep of 180 goes from the left
    // through the bottom to the right. A path takes whole degrees, while drawArc below takes
    // sixteenths.
    body.arcTo(QRectF(r.left(), r.bottom() - cap, r.width(), cap), 180, 180);
    body.lineTo(r.right(), r.top() + cap / 2);
    Fill(p, kBlue);
    p.drawPath(body);
    p.setBrush(kLightBlue);
    // The body's path is left open at the top; this lid covers the gap, so it has to come after
    // the body.
    p.drawEllipse(QRectF(r.left(), r.top(), r.width(), cap));
    p.setBrush(Qt::NoBrush);
    // The seam is a lower half ellipse midway down the body: a cylinder from 3 to 29 with a cap of
    // 6 has it between 13 and 19.
    p.drawArc(QRectF(r.left(), r.top() + (r.height() - cap) / 2, r.width(), cap), 180 * 16, 180 * 16);
}

void Pencil(QPainter& p)
{
    p.save();
    // The pencil is drawn upright around the origin, then moved and turned 45 degrees clockwise.
    // Its point at (0, 10) lands near (15, 29), towards the lower left. The save and restore
    // around this keep the turn from reaching later shapes.
    p.translate(22, 22);
    p.rotate(45);
    Box(p, QRectF(-3, -12, 6, 16), kYellow);
    Polygon(p, {{-3, 4}, {3, 4}, {0, 10}}, QColor(0xF0, 0xD8, 0xB0));
    p.restore();
}

void Cloud(QPainter& p, QPointF at, qreal scale)
{
    auto ellipse = [&](QPointF centre, qreal rx, qreal ry) {
        QPainterPath part;
        part.addEllipse(at + centre * scale, rx * scale, ry * scale);
        return part;
    };
    QPainterPath base;
    base.addRect(QRectF(at + QPointF(0, 1) * scale, at + QPointF(12, 6) * scale));
    // The parts are united into one path so that the outline follows the outer edge alone; drawn
    // one by one they would show their borders inside the cloud. The flat rectangle fills the gaps
    // along the bottom.
    const QPainterPath cloud = ellipse(QPointF(0, 2), 5, 4)
                                   .united(ellipse(QPointF(6, -1), 6, 6))
                                   .united(ellipse(QPointF(12, 2), 5, 4))
                                   .united(base);
    Fill(p, QColor(0xF0, 0xF4, 0xF8));
    p.drawPath(cloud);
}

// The small mark of the crawl commands: a band with a leftward arrow in the lower right.
void CrawlBadge(QPainter& p)
{
    // Callers paint their main picture first, since the badge covers part of it.
    Box(p, QRectF(15, 21, 15, 9), kDark, 1);
    Arrow(p, QPointF(27, 25.5), QPointF(18, 25.5), kYellow, 2, 4);
}

void Padlock(QPainter& p, bool closed)
{
    QPainterPath shackle;
    // The open shackle sits 3 units higher, and its right leg ends at 10, well above the body's
    // top at 15. The legs that run to 16 end behind the body, so the shackle must be painted
    // before it.
    if (closed) {
        shackle.moveTo(11, 16);
        shackle.lineTo(11, 10);
        shackle.cubicTo(11, 3, 21, 3, 21, 10);
        shackle.lineTo(21, 16);
    } else {
        shackle.moveTo(11, 16);
        shackle.lineTo(11, 7);
        shackle.cubicTo(11, 0, 21, 0, 21, 7);
        shackle.lineTo(21, 10);
    }
    p.setPen(QPen(QColor(0x78, 0x80, 0x90), 3.5, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shackle);
    Box(p, QRectF(7, 15, 18, 14), closed ? QColor(0xE0, 0xA8, 0x20) : QColor(0x9C, 0xD0, 0x80), 2);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(16, 20.5), 2, 2);
    p.drawRect(QRectF(15.2, 21, 1.6, 5));
}

// Paints one picture in grid units on a painter that is already scaled and clipped. Within a case,
// later shapes cover earlier ones, so the order of the calls is part of the drawing.
void DrawPicture(QPainter& p, int32_t index)
{
    switch (index) {
    case eiMainMenu:
        Polygon(p, {{16, 3}, {30, 15}, {26, 15}, {26, 29}, {6, 29}, {6, 15}, {2, 15}}, QColor(0xF0, 0xE0, 0xC0));
        Box(p, QRectF(13, 19, 6, 10), kRed);
        break;
    case eiNewPage:
        Page(p, QRectF(7, 3, 20, 26));
        Star(p, QPointF(9, 9), 7, 3, 5, kYellow);
        break;
    case eiLoadPage:
        Folder(p);
        break;
    case eiSavePage:
        Floppy(p);
        break;
    case eiErasePage:
        Trash(p);
        break;
    case eiFont:
        Text(p, QRectF(0, -1, 32, 32), "A", 30, kInk, true);
        break;
    case eiColor:
        Box(p, QRectF(3, 3, 12, 12), kRed);
        Box(p, QRectF(17, 3, 12, 12), kGreen);
        Box(p, QRectF(3, 17, 12, 12), kBlue);
        Box(p, QRectF(17, 17, 12, 12), kYellow);
        break;
    case eiDate:
        Calendar(p, QRectF(3, 7, 26, 22));
        Text(p, QRectF(3, 13, 26, 16), "31", 13, kInk);
        break;
    case eiTime:
        Box(p, QRectF(1, 7, 30, 18), QColor(0x18, 0x28, 0x20), 3);
        Text(p, QRectF(1, 7, 30, 18), "12:00", 11, QColor(0x50, 0xF0, 0x70));
        break;
    case eiImage:
        Box(p, QRectF(3, 5, 26, 22), kLightBlue);
        p.setPen(Qt::NoPen);
        p.setBrush(kYellow);
        p.drawEllipse(QPointF(22, 11), 3, 3);
        Polygon(p, {{3, 27}, {12, 14}, {18, 21}, {22, 17}, {29, 27}}, kGreen);
        break;
    case eiUndo:
    case eiRedo: {
        p.save();
        // Redo is the undo arrow mirrored: x becomes 32 - x, so the tip at 2 moves to 30. The save
        // and restore confine the mirroring to this picture.
        if (index == eiRedo) {
            p.translate(32, 0);
            p.scale(-1, 1);
        }
        QPainterPath shaft;
        shaft.moveTo(27, 27);
        shaft.cubicTo(27, 15, 21, 11, 11, 11);
        p.setPen(QPen(kBlue, 4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shaft);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawPolygon(QPolygonF({QPointF(2, 11), QPointF(12, 3), QPointF(12, 19)}));
        p.restore();
        break;
    }
    case eiView: {
        QPainterPath eye;
        eye.moveTo(2, 16);
        eye.quadTo(16, 3, 30, 16);
        eye.quadTo(16, 29, 2, 16);
        Fill(p, kPaper);
        p.drawPath(eye);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(16, 16), 6, 6);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(16, 16), 3, 3);
        p.setBrush(kPaper);
        p.drawEllipse(QPointF(14, 14), 1.2, 1.2);
        break;
    }
    case eiScreen:
        Box(p, QRectF(3, 3, 26, 19), kDark, 1);
        p.fillRect(QRectF(6, 6, 20, 13), kLightBlue);
        Box(p, QRectF(13, 22, 6, 4), kSteel);
        Box(p, QRectF(9, 26, 14, 3), kSteel);
        break;
    case eiEffect:
        p.setPen(QPen(kInk, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 27), QPointF(18, 14));
        // A shorter, thinner light line over the end of the dark one leaves a wand with a pale tip
        // in a dark border.
        p.setPen(QPen(kPaper, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 16), QPointF(18, 14));
        Star(p, QPointF(22, 10), 8, 3, 4, kYellow);
        Star(p, QPointF(10, 7), 4, 1.5, 4, kYellow);
        Star(p, QPointF(27, 22), 4, 1.5, 4, kYellow);
        break;
    case eiLayers: {
        const QColor shades[] = {QColor(0x20, 0x50, 0xA0), kBlue, kLightBlue};
        for (int i = 0; i < 3; ++i) {
            // The sheets are stacked from the bottom up, at 22, 16 and 10, with the lightest last
            // and on top.
            const qreal y = 22 - i * 6;
            Polygon(p, {{16, y - 7}, {29, y}, {16, y + 7}, {3, y}}, shades[i]);
        }
        break;
    }
    case eiComment:
        Polygon(p, {{9, 21}, {7, 29}, {17, 21}}, QColor(0xFF, 0xF4, 0xB0));
        Box(p, QRectF(3, 3, 26, 19), QColor(0xFF, 0xF4, 0xB0), 5);
        p.setPen(Qt::NoPen);
        // Painted without an outline in the bubble's colour, which Box left as the brush. It wipes
        // out the piece of border between bubble and tail, so both look like one shape.
        p.drawPolygon(QPolygonF({QPointF(10, 20), QPointF(16, 20), QPointF(10, 24)}));
        HLines(p, 8, 24, 9, 4, 3);
        break;
    case eiClock:
        ClockFace(p, QPointF(16, 16), 13);
        break;
    case eiLiveVideo:
        Box(p, QRectF(3, 9, 18, 16), kDark, 2);
        Polygon(p, {{21, 14}, {29, 9}, {29, 25}, {21, 20}}, kSteel);
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QPointF(8, 14), 2.5, 2.5);
        break;
    case eiSpell:
        Text(p, QRectF(0, 1, 32, 14), "ABC", 12, kInk);
        p.setPen(QPen(kGreen, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(8, 21), QPointF(13, 27), QPointF(25, 16)}));
        break;
    case eiPrint:
        Box(p, QRectF(9, 3, 14, 10), kPaper);
        Box(p, QRectF(3, 11, 26, 12), kSteel, 2);
        Box(p, QRectF(9, 19, 14, 10), kPaper);
        HLines(p, 12, 20, 23, 3, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(QPointF(25, 15), 1.5, 1.5);
        break;
    case eiGrid:
        Box(p, QRectF(3, 3, 26, 26), kPaper);
        p.setPen(Ink(kLine, kBlue));
        for (qreal v : {11.0, 19.0}) {
            p.drawLine(QPointF(v, 4), QPointF(v, 28));
            p.drawLine(QPointF(4, v), QPointF(28, v));
        }
        break;
    case eiAdjustView:
        p.setPen(QPen(kInk, kLine, Qt::DashLine));
        p.setBrush(kLightBlue);
        p.drawRect(QRectF(9, 9, 14, 14));
        Arrow(p, QPointF(9, 9), QPointF(2, 2), kBlue, 2, 5);
        Arrow(p, QPointF(23, 9), QPointF(30, 2), kBlue, 2, 5);
        Arrow(p, QPointF(9, 23), QPointF(3, 29), kBlue, 2, 5);
        Arrow(p, QPointF(23, 23), QPointF(30, 30), kBlue, 2, 5);
        break;
    case eiTemplate:
        Page(p, QRectF(5, 3, 22, 26));
        p.setPen(QPen(kBlue, 1.5, Qt::DashLine));
        p.setBrush(kLightBlue);
        p.drawRect(QRectF(9, 9, 10, 6));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(9, 18, 14, 7));
        break;
    case eiAnimation:
        FilmStrip(p);
        break;
    case eiImport:
        TextPage(p, QRectF(11, 3, 18, 26));
        Arrow(p, QPointF(2, 17), QPointF(19, 17), kGreen, 4, 8);
        break;
    case eiBullets:
        for (int i = 0; i < 3; ++i) {
            const qreal y = 7 + i * 9;
            p.setPen(Qt::NoPen);
            p.setBrush(kBlue);
            p.drawEllipse(QPointF(6, y), 3, 3);
            p.setPen(Ink());
            p.drawLine(QPointF(13, y), QPointF(29, y));
        }
        break;
    case eiHotspot:
        Target(p, QPointF(16, 16), 13);
        break;
    case eiClone:
        Target(p, QPointF(11, 11), 8);
        Target(p, QPointF(21, 21), 8);
        break;
    case eiSound:
        Speaker(p);
        p.setPen(Ink(kLine, kBlue));
        p.setBrush(Qt::NoBrush);
        // Sound waves centred on the speaker's mouth at (17, 16). They start at -50 degrees and
        // sweep 100, so they open evenly to the right; the factor 16 turns degrees into Qt's unit.
        for (qreal r : {5.0, 10.0})
            p.drawArc(QRectF(17 - r, 16 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
        break;
    case eiSoundAttached:
        Speaker(p);
        p.setPen(QPen(kGreen, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(26, 5), QPointF(26, 22));
        p.drawLine(QPointF(26, 5), QPointF(30, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(QPointF(23, 23), 3.5, 3);
        break;
    case eiTextAnimation:
        Text(p, QRectF(9, -1, 23, 32), "A", 28, kInk, true);
        p.setPen(QPen(kBlue, 2, Qt::SolidLine, Qt::RoundCap));
        for (qreal y : {9.0, 16.0, 23.0})
            p.drawLine(QPointF(2, y), QPointF(y == 16.0 ? 10 : 8, y));
        break;
    case eiBlend: {
        // The gradient's ends are the corners of the square in grid units, so the blend runs along
        // the diagonal from upper left to lower right.
        QLinearGradient gradient(QPointF(3, 3), QPointF(29, 29));
        gradient.setColorAt(0, kBlue);
        gradient.setColorAt(1, kYellow);
        p.setPen(Ink());
        p.setBrush(gradient);
        p.drawRect(QRectF(3, 3, 26, 26));
        break;
    }
    case eiUnprotected:
    case eiProtected:
        Padlock(p, index == eiProtected);
        break;
    case eiGauges:
        Fill(p, kPaper);
        p.drawChord(QRectF(3, 8, 26, 26), 0, 180 * 16);
        p.setBrush(Qt::NoBrush);
        // Each start is the upper angle of a 60-degree band: green covers 180 to 120 on the left,
        // yellow 120 to 60 and red 60 to 0 on the right. The arcs share the centre (16, 21) with
        // the dial and the needle.
        for (auto [start, colour] : {std::pair{180, kGreen}, {120, kYellow}, {60, kRed}}) {
            p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::FlatCap));
            p.drawArc(QRectF(7, 12, 18, 18), (start - 60) * 16, 60 * 16);
        }
        p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 21), QPointF(23, 14));
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(16, 21), 2, 2);
        break;
    case eiClipboard:
        Box(p, QRectF(5, 5, 22, 24), QColor(0xB8, 0x88, 0x50), 2);
        Box(p, QRectF(8, 9, 16, 17), kPaper);
        HLines(p, 11, 21, 14, 4, 3);
        Box(p, QRectF(11, 3, 10, 5), kSteel, 1);
        break;
    case eiScheduler:
        Calendar(p, QRectF(3, 5, 22, 20));
        HLines(p, 7, 21, 15, 4, 2);
        // Comes last, as the clock overlaps the calendar's lower right corner.
        ClockFace(p, QPointF(23, 23), 7);
        break;
    case eiTextEditor:
        TextPage(p, QRectF(3, 3, 20, 26));
        Pencil(p);
        break;
    case eiCrawlEditor:
        Box(p, QRectF(1, 7, 30, 13), kDark, 1);
        Text(p, QRectF(1, 7, 30, 13), "ABC", 10, kYellow);
        Arrow(p, QPointF(27, 26), QPointF(5, 26), kRed, 3, 6);
        break;
    case eiLoadCrawl:
        Folder(p);
        CrawlBadge(p);
        break;
    case eiSaveCrawl:
        Floppy(p);
        CrawlBadge(p);
        break;
    case eiEraseCrawl:
        Trash(p);
        CrawlBadge(p);
        break;
    case eiDatabase:
        Cylinder(p, QRectF(7, 3, 18, 26));
        break;
    case eiDatabaseRepeat:
        Cylinder(p, QRectF(2, 5, 12, 22));
        Box(p, QRectF(15, 7, 14, 18), kPaper);
        HLines(p, 16, 28, 13, 6, 2, kInk);
        break;
    case eiOpenNewPage:
        Folder(p);
        Box(p, QRectF(17, 1, 14, 11), kPaper);
        p.fillRect(QRectF(18, 2, 12, 3), kBlue);
        break;
    case eiFlashVideo:
        FilmStrip(p);
        Polygon(p, {{20, 2}, {10, 17}, {16, 17}, {12, 30}, {24, 13}, {18, 13}}, kYellow);
        break;
    case eiNewCrawl:
        Page(p, QRectF(5, 3, 20, 26));
        Star(p, QPointF(8, 9), 7, 3, 5, kYellow);
        CrawlBadge(p);
        break;
    case eiForecast:
        p.setPen(QPen(QColor(0xE8, 0x90, 0x10), 2, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
            // Eight rays 45 degrees apart, from 8 to 11 units off the centre, which leaves a gap
            // around the disc of radius 6.
            const qreal a = std::numbers::pi * i / 4;
            p.drawLine(QPointF(12, 12) + QPointF(std::cos(a), std::sin(a)) * 8,
                       QPointF(12, 12) + QPointF(std::cos(a), std::sin(a)) * 11);
        }
        Fill(p, kYellow, Ink(1.5, QColor(0xE8, 0x90, 0x10)));
        p.drawEllipse(QPointF(12, 12), 6, 6);
        Cloud(p, QPointF(13, 21), 1.1);
        break;
    case eiCondition:
        Box(p, QRectF(13, 3, 6, 20), kPaper, 3);
        Fill(p, kRed);
        p.drawEllipse(QPointF(16, 25), 5, 5);
        p.setPen(Qt::NoPen);
        // Still in the red that Fill set. Without an outline the column runs into the bulb, whose
        // upper edge lies at 20, and shows no border between them.
        p.drawRect(QRectF(15, 11, 2, 12));
        p.setPen(Ink(1.0));
        for (qreal y : {7.0, 11.0, 15.0, 19.0})
            p.drawLine(QPointF(20, y), QPointF(23, y));
        break;
    // A number without a drawing leaves the image fully transparent, though not null.
    default:
        break;
    }
}

struct TNamedImage {
    const char* Action;
    TEditorImage Image;
};

// The first entry with a matching name is used. eiProtected and eiSoundAttached have no entry
// here, so they must be asked for by number; actPageProtect itself maps to the unprotected
// picture.
constexpr TNamedImage kActionImages[] = {
    {"actMainMenu", eiMainMenu},
    {"actNewPage", eiNewPage},
    {"actLoadPage", eiLoadPage},
    {"actSavePage", eiSavePage},
    {"actErasePage", eiErasePage},
    {"actChangeFont", eiFont},
    {"actChangeColor", eiColor},
    {"actInsertDate", eiDate},
    {"actInsertTime", eiTime},
    {"actInsertImage", eiImage},
    {"actUndo", eiUndo},
    {"actRedo", eiRedo},
    {"actView", eiView},
    {"actScreenSize", eiScreen},
    {"actEffect", eiEffect},
    {"actLayers", eiLayers},
    {"actPageComment", eiComment},
    {"actAnalogClock", eiClock},
    {"actPageProtect", eiUnprotected},
    {"actLiveVideo", eiLiveVideo},
    {"actSpellCheck", eiSpell},
    {"actPrint", eiPrint},
    {"actGrid", eiGrid},
    {"actAdjustViewArea", eiAdjustView},
    {"actTemplatePage", eiTemplate},
    {"actInsertAnimation", eiAnimation},
    {"actImportText", eiImport},
    {"actSelectBullet", eiBullets},
    {"actHotspot", eiHotspot},
    {"actCloneHotspot", eiClone},
    {"actAttachSound", eiSound},
    {"actTextAnimation", eiTextAnimation},
    {"actBlendedBackground", eiBlend},
    {"actGauges", eiGauges},
    {"actPrintToClipboard", eiClipboard},
    {"actScheduler", eiScheduler},
    {"actTextEditor", eiTextEditor},
    {"actCrawlEditor", eiCrawlEditor},
    {"actLoadCrawl", eiLoadCrawl},
    {"actSaveCrawl", eiSaveCrawl},
    {"actEraseCrawl", eiEraseCrawl},
    {"actDatabase", eiDatabase},
    {"actDatabaseRepeat", eiDatabaseRepeat},
    {"actOpenNewPage", eiOpenNewPage},
    {"actFlashVideo", eiFlashVideo},
    {"actNewCrawl", eiNewCrawl},
    {"actForecast", eiForecast},
    {"actCondition", eiCondition},
};

QColor ButtonFace()
{
    return ToQColor(clBtnFace);
}

// A 32 x 32 list picture from an image: composed over the face colour, 24 bits.
TBitmap GlyphFromImage(const QImage& image)
{
    TBitmap glyph(kEditorImageSize, kEditorImageSize, pf32bit);
    {
        // The inner block ends the painter and its view before SetPixelFormat converts the pixels
        // they work on.
        QImage view = glyph.Image().PaintView();
        QPainter p(&view);
        // 24-bit pixels carry no transparency, so the face colour is laid under the picture first.
        // The corner the drawings leave free then holds that colour and can act as the transparent
        // one.
        p.fillRect(view.rect(), ButtonFace());
        p.drawImage(QRect(0, 0, kEditorImageSize, kEditorImageSize), image);
    }
    glyph.SetPixelFormat(pf24bit);
    return glyph;
}

} // namespace

int32_t EditorImageOf(const AnsiString& actionName)
{
    for (const TNamedImage& entry : kActionImages)
        if (actionName == entry.Action)
            return entry.Image;
    // Tells the caller that the action has no picture; EditorImage answers this number with a null
    // image.
    return -1;
}

QImage EditorImage(int32_t index, int32_t size)
{
    if (index < 0 || index >= eiImageCount || size <= 0)
        return QImage();
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before drawing.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // At 16 pixels the factor is 0.5: an outline covering 2 to 30 on the grid falls on 1 to 15,
    // whole pixels again. The clip rectangle set next is in grid units too, so it has to follow
    // the scaling.
    p.scale(qreal(size) / kEditorImageSize, qreal(size) / kEditorImageSize);
    // The lower-left pixel stays ground: the command bar takes its colour as transparent.
    p.setClipRect(QRectF(1, 0, kEditorImageSize - 1, kEditorImageSize - 1));
    DrawPicture(p, index);
    return image;
}

QIcon EditorIcon(int32_t index)
{
    QIcon icon;
    for (int32_t size : {16, kEditorImageSize}) {
        // Both sizes are drawn from the shapes instead of shrinking the large one, which keeps the
        // lines of the small icon sharp.
        const QImage image = EditorImage(index, size);
        if (image.isNull())
            return QIcon();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

TBitmap EditorGlyph(int32_t index)
{
    const QImage image = EditorImage(index);
    // A bad number yields an empty bitmap, in step with the null image.
    return image.isNull() ? TBitmap() : GlyphFromImage(image);
}

TImageList* CreateEditorImageList(QObject* owner)
{
    auto* list = new TImageList(owner, kEditorImageSize, kEditorImageSize);
    list->setObjectName("ImageList1");
    // Pictures go in by rising number without gaps, so the result of EditorImageOf can be used
    // directly as a position in this list.
    for (int32_t i = 0; i < eiImageCount; ++i)
        list->Add(EditorGlyph(i));
    return list;
}

TBitmap StretchPicture(TGraphic& picture, int32_t width, int32_t height)
{
    // An empty picture, or a size of zero or less on either side, gives an empty bitmap, which
    // AddStretchedImage reports as -1.
    if (picture.Empty() || picture.Width() <= 0 || picture.Height() <= 0 || width <= 0 || height <= 0)
        return TBitmap();
    TBitmap stretched(width, height, pf24bit);
    TCanvas& canvas = stretched.Canvas();
    // The face colour is painted first and shows wherever the picture is transparent.
    canvas.Brush().SetColor(clBtnFace);
    canvas.FillRect(TRect{0, 0, width, height});
    canvas.SetStretchBltMode(HALFTONE);
    // Fills the whole target without keeping the proportions: a 64 x 32 picture put into 32 x 32
    // is halved in width only.
    canvas.StretchDraw(TRect{0, 0, width, height}, picture);
    return stretched;
}

int32_t AddStretchedImage(TImageList& list, TGraphic& picture)
{
    const TBitmap stretched = StretchPicture(picture, list.Width(), list.Height());
    return stretched.Empty() ? -1 : list.Add(stretched);
}

QIcon ListImageIcon(const TImageList& list, int32_t index)
{
    TBitmap bitmap;
    if (!list.GetBitmap(index, bitmap))
        return QIcon();
    // In this format a pixel is one QRgb with its own alpha, which the row pointers and the
    // writing of transparent pixels below depend on.
    QImage image = BitmapToQImage(bitmap).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return QIcon();
    const QRgb ground = image.pixel(0, image.height() - 1);
    // scanLine gives this copy its own pixels on first write, so the original remains for a
    // picture that would vanish.
    QImage keyed = image;
    bool drawn = false;
    for (int y = 0; y < keyed.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x) {
            // Only an exact match with the ground is cleared, wherever it occurs, inside the
            // picture too. Shades blended towards the ground at smooth edges stay.
            if (row[x] == ground)
                row[x] = 0;
            else
                drawn = true;
        }
    }
    // A picture of one colour stays as it is rather than vanish.
    if (drawn)
        image = keyed;
    QIcon icon;
    // Scaled after the ground was cleared, so smoothing mixes the edges with transparency and not
    // with the ground colour.
    icon.addPixmap(QPixmap::fromImage(image.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

std::unique_ptr<TGraphic> WeatherStylePicture(const TWeatherStyle& style)
{
    try {
        std::unique_ptr<TGraphic> picture = LoadResourceGraphic(style.BitmapName());
        // A missing or empty picture gives null, the same answer as a failed load, so callers have
        // one case to test. Otherwise the caller owns the picture.
        if (!picture || picture->Empty())
            return nullptr;
        return picture;
    } catch (const std::exception&) {
        // A damaged picture leaves the style without one.
        return nullptr;
    }
}

} // namespace kym
