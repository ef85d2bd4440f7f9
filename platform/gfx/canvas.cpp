/*
 * Draws shapes, pixels and raster-operation blits onto a bitmap. Shapes build a Qt pen and brush
 * from the canvas state and go through Paint, which lets Qt draw on the bitmap itself or on a
 * 32-bit copy that is then written back. Blits go through StretchBlt or PatBlt, which prepare
 * 32-bit source pixels and hand them to Blit to be combined with brush and destination. Both paths
 * are limited by EffectiveClip and share the text and background colours, which changes to the
 * font and brush also overwrite.
 */
#include <algorithm>
#include <cstring>

#include <QPainter>
#include <QPolygon>

#include "platform/gfx/graphics.h"

namespace kym {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
// Stretch targets beyond this size are refused (their per-column tables alone would be huge).
constexpr int32_t kMaxStretchSide = 1 << 20;

// TRect's right and bottom edges are exclusive. The way back adds width and height to the corner
// because QRect::right() and bottom() name the last pixel inside, one less than TRect needs.
QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }
TRect ToTRect(const QRect& r) { return TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

uint32_t ArgbOf(TColor c) { return kOpaque | ColorToRgbPixel(ColorToRGB(c)); }
QColor QColorOf(TColor c) { return QColor::fromRgb(ArgbOf(c)); }

// Only orders the edges. A reversed rectangle keeps the same area here, while MirroredExtent
// shifts it by a pixel to include the start.
TRect Normalised(const TRect& r)
{
    return TRect{std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right), std::max(r.Top, r.Bottom)};
}

// A blit extent: a negative width or height runs back from the start pixel, which it
// includes (so x + w - 1 with -w covers the same pixels as x with w, mirrored).
TRect MirroredExtent(int32_t x, int32_t y, int32_t w, int32_t h)
{
    // For example x = 9 with w = -10 gives Left 0 and Right 10, which are pixels 0 to 9, the same
    // as x = 0 with w = 10.
    TRect r{x, y, x + w, y + h};
    if (w < 0)
        r = TRect{x + w + 1, r.Top, x + 1, r.Bottom};
    if (h < 0)
        r = TRect{r.Left, y + h + 1, r.Right, y + 1};
    return r;
}

// 8x8 hatch patterns, one byte per row, most significant bit leftmost; set bits are lines.
constexpr uint8_t kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00}, // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08}, // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}, // forward diagonal (down to the right)
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, // backward diagonal (up to the right)
    {0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08, 0x08}, // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, // diagonal cross
};

// A ternary raster operation on 32-bit values: bit i of the code is the result for
// pattern = bit 2 of i, source = bit 1, destination = bit 0.
inline uint32_t RopEval(uint8_t code, uint32_t p, uint32_t s, uint32_t d)
{
    // These cases are shortcuts for common codes and must give exactly what the general loop below
    // gives.
    switch (code) {
    case 0x00: return 0;
    case 0xFF: return ~0u;
    case 0xCC: return s;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x66: return s ^ d;
    case 0x33: return ~s;
    case 0x55: return ~d;
    case 0xF0: return p;
    case 0x5A: return p ^ d;
    case 0x44: return s & ~d;
    case 0xBB: return ~s | d;
    case 0x11: return ~(s | d);
    case 0xC0: return p & s;
    default: break;
    }
    // Each set bit of the code adds the term that is true for its one combination of inputs, for
    // all 32 bits at once. Code 0xB8 has bits 3, 4, 5 and 7 set, so the result is the destination
    // where the source is 1 and the pattern where it is 0.
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
        if ((code >> i) & 1)
            r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return r;
}

// An operand matters if flipping it alone changes a result bit. Destination pairs are neighbouring
// bits, source pairs lie two apart and pattern pairs four apart; the mask keeps the lower bit of
// each pair. For 0xCC, 0xCC ^ 0x66 is 0xAA, and masked with 0x55 that is 0, so a plain copy does
// not need the destination.
bool RopUsesDest(uint8_t code) { return ((code ^ (code >> 1)) & 0x55) != 0; }
bool RopUsesSource(uint8_t code) { return ((code ^ (code >> 2)) & 0x33) != 0; }
bool RopUsesPattern(uint8_t code) { return ((code ^ (code >> 4)) & 0x0F) != 0; }

} // namespace

QRegion CreateRectRgn(const TRect& r) { return QRegion(ToQRect(Normalised(r))); }

QRegion CreateEllipticRgn(const TRect& r) { return QRegion(ToQRect(Normalised(r)), QRegion::Ellipse); }

// The fill rule matters where the outline crosses itself: the middle of a five-pointed star drawn
// in one stroke is inside with winding and a hole without it.
QRegion CreatePolygonRgn(const std::vector<TPoint>& points, bool winding)
{
    QPolygon poly;
    for (const TPoint& p : points)
        poly << QPoint(p.X, p.Y);
    return QRegion(poly, winding ? Qt::WindingFill : Qt::OddEvenFill);
}

// ---------------------------------------------------------------------------------------------

TCanvas::TCanvas(TBitmap& bitmap) : FBitmap(bitmap)
{
    FTextColor = ColorToRGB(FFont.Color());
    FBkColor = ColorToRGB(FBrush.Color());
    // Both handlers capture this, so they hold only while the canvas stays at the same address. A
    // font change replaces a colour set earlier through SetTextColor.
    FFont.OnChange = [this] { FTextColor = ColorToRGB(FFont.Color()); };
    // A brush change resets the background colour and mode together, so SetBkColor and SetBkMode
    // have to be called after the brush is set up to last.
    FBrush.OnChange = [this] {
        FBkColor = ColorToRGB(FBrush.Color());
        FBkMode = FBrush.Style() == bsClear ? TRANSPARENT : OPAQUE;
    };
}

int TCanvas::SetStretchBltMode(int mode)
{
    int old = FStretchMode;
    // A mode out of range is ignored, and the return value is the mode before the call either way.
    if (mode >= BLACKONWHITE && mode <= HALFTONE)
        FStretchMode = mode;
    return old;
}

TColor TCanvas::SetTextColor(TColor c)
{
    TColor old = FTextColor;
    FTextColor = ColorToRGB(c);
    return old;
}

TColor TCanvas::SetBkColor(TColor c)
{
    TColor old = FBkColor;
    FBkColor = ColorToRGB(c);
    return old;
}

int TCanvas::SetBkMode(int mode)
{
    int old = FBkMode;
    if (mode == TRANSPARENT || mode == OPAQUE)
        FBkMode = mode;
    return old;
}

int TCanvas::GetDeviceCaps(int index) const
{
    int bits = Image().BitsPerPixel();
    switch (index) {
    case BITSPIXEL: return bits;
    // Palette devices report their static colours (20 for 8 bits), true-colour ones -1.
    case NUMCOLORS: return bits > 8 ? -1 : bits == 8 ? 20 : 1 << bits;
    case LOGPIXELSX:
    case LOGPIXELSY: return kLogicalDpi;
    default: return 0;
    }
}

bool TCanvas::TryLock()
{
    if (!FLock.try_lock())
        return false;
    // The count is raised only once the lock is held, so a failed attempt leaves it unchanged.
    ++FLockCount;
    return true;
}

// FBitmap is a reference and stays non-const even inside a const method; the cast makes the call
// go to the const Image(). Code that changes pixels asks for Writable() instead.
const TDibImage& TCanvas::Image() const { return static_cast<const TBitmap&>(FBitmap).Image(); }

// --- clipping --------------------------------------------------------------------------------

QRegion TCanvas::EffectiveClip() const
{
    // The result stays within the bitmap even if the selected region reaches beyond it, which
    // SetPixel relies on for its bounds check.
    QRegion bounds(0, 0, FBitmap.GetWidth(), FBitmap.GetHeight());
    return FHasClip ? bounds.intersected(FClip) : bounds;
}

void TCanvas::SelectClipRgn(const QRegion* region)
{
    // A null pointer removes the clip, while a pointer to an empty region is a clip that hides
    // everything.
    FHasClip = region != nullptr;
    FClip = region ? *region : QRegion();
}

void TCanvas::IntersectClipRect(const TRect& r)
{
    // Without a clip the bitmap's bounds at this moment become the base, and the result is stored
    // as a real clip region.
    QRegion base = FHasClip ? FClip : QRegion(0, 0, FBitmap.GetWidth(), FBitmap.GetHeight());
    FClip = base.intersected(CreateRectRgn(r));
    FHasClip = true;
}

void TCanvas::ExcludeClipRect(const TRect& r)
{
    // Subtraction needs a finite region to start from, hence the bitmap's bounds when no clip is
    // set.
    QRegion base = FHasClip ? FClip : QRegion(0, 0, FBitmap.GetWidth(), FBitmap.GetHeight());
    FClip = base.subtracted(CreateRectRgn(r));
    FHasClip = true;
}

QRegion TCanvas::ClipRegion() const { return EffectiveClip(); }

// This is only the box around the clip; with an irregular region some pixels inside it are still
// clipped.
TRect TCanvas::ClipRect() const { return ToTRect(EffectiveClip().boundingRect()); }

// --- painting through Qt -------------------------------------------------------------------------

void TCanvas::Paint(const TRect& bounds, const std::function<void(QPainter&)>& draw)
{
    // The callback draws in bitmap coordinates. It is cut off at the bounds, so callers must pass
    // a rectangle that covers all they draw, pen width included.
    if (FBitmap.GetEmpty())
        return;
    QRegion clip = EffectiveClip().intersected(ToQRect(Normalised(bounds)));
    if (clip.isEmpty())
        return;
    // Writable access is requested only after the clip test, so drawing that cannot show leaves
    // the bitmap alone.
    TDibImage& image = FBitmap.Writable();
    QImage view = image.PaintView();
    // Nothing is written back on this path: the view has to refer to the image's own pixels.
    if (!view.isNull()) {
        QPainter p(&view);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setClipRegion(clip);
        draw(p);
        return;
    }
    // Indexed and unusual layouts: paint on a 32-bit copy of the affected area and write back
    // only the pixels that changed, so untouched indices keep their exact palette entries.
    TRect area = ToTRect(clip.boundingRect());
    int32_t w = area.Width(), h = area.Height();
    TArgbBuffer before(w, h);
    image.ReadArgb(area, before.Pixels.data(), w);
    TArgbBuffer work = before;
    {
        // The QImage wraps the work buffer without copying it. The inner block ends the painter,
        // then the view, before the pixels are compared.
        QImage wv(reinterpret_cast<uchar*>(work.Pixels.data()), w, h, w * 4, QImage::Format_RGB32);
        QPainter p(&wv);
        p.setRenderHint(QPainter::Antialiasing, false);
        // The shift comes before the clip because Qt reads clip regions in the painter's current
        // coordinates. It also keeps brush tiles aligned to the bitmap's origin rather than to the
        // corner of the copy.
        p.translate(-area.Left, -area.Top);
        p.setClipRegion(clip);
        draw(p);
    }
    // Only colour counts as a change: with the top byte forced on both sides, 0x00102030 and
    // 0xFF102030 are equal.
    std::vector<uint8_t> changed(work.Pixels.size());
    for (size_t i = 0; i < changed.size(); ++i)
        changed[i] = (work.Pixels[i] | kOpaque) != (before.Pixels[i] | kOpaque);
    image.WriteArgb(area, work.Pixels.data(), w, changed.data(), w);
}

namespace {

QPen MakePen(const TPen& pen)
{
    if (pen.Style() == psClear)
        return QPen(Qt::NoPen);
    QPen p(QColorOf(pen.Color()));
    p.setWidth(pen.Width());
    // One-pixel lines stop short of their end point, as GDI's do; wider ones are round.
    if (pen.Width() <= 1) {
        p.setCapStyle(Qt::FlatCap);
        p.setJoinStyle(Qt::MiterJoin);
    } else {
        p.setCapStyle(Qt::RoundCap);
        p.setJoinStyle(Qt::RoundJoin);
    }
    switch (pen.Style()) {
    case psDash: p.setStyle(Qt::DashLine); break;
    case psDot: p.setStyle(Qt::DotLine); break;
    case psDashDot: p.setStyle(Qt::DashDotLine); break;
    case psDashDotDot: p.setStyle(Qt::DashDotDotLine); break;
    // Any style not listed above is drawn as a solid line.
    default: p.setStyle(Qt::SolidLine); break;
    }
    return p;
}

} // namespace

uint32_t TCanvas::PatternPixel(int32_t x, int32_t y) const
{
    // The mask also works left of and above the origin: -1 & 7 is 7, so the tile continues without
    // a break.
    int px = x & 7, py = y & 7;
    const auto& pattern = FBrush.Pattern();
    if (pattern && !pattern->Empty()) {
        // A larger pattern contributes only its top left 8x8 pixels. A smaller one repeats inside
        // the tile and restarts every 8 pixels: width 3 gives columns 0 1 2 0 1 2 0 1.
        int32_t w = std::min<int32_t>(8, pattern->Width()), h = std::min<int32_t>(8, pattern->Height());
        int sx = px % w, sy = py % h;
        if (pattern->Format() == pf1bit) {
            // In a monochrome pattern the set bits take the background colour and the clear bits
            // the text colour, as in monochrome blits.
            bool set = (pattern->Row(sy)[sx >> 3] >> (7 - (sx & 7))) & 1;
            return ArgbOf(set ? FBkColor : FTextColor);
        }
        return pattern->GetArgb(sx, sy) | kOpaque;
    }
    TBrushStyle style = FBrush.Style();
    // The hatch styles must follow bsHorizontal in the same order as the rows of kHatch, since the
    // difference is used as an index. The gaps get the background colour whatever the background
    // mode is; QtBrush clears them itself.
    if (style >= bsHorizontal) {
        bool line = (kHatch[style - bsHorizontal][py] >> (7 - px)) & 1;
        return ArgbOf(line ? FBrush.Color() : FBkColor);
    }
    return ArgbOf(FBrush.Color());
}

// The brush as Qt paints it: an 8x8 tile anchored at the bitmap's origin, like a GDI brush;
// the gaps of a hatch stay transparent in TRANSPARENT background mode.
QBrush TCanvas::QtBrush() const
{
    // A pattern bitmap takes precedence over the style, so both shortcuts apply only when there is
    // none.
    if (FBrush.Style() == bsClear && !FBrush.Pattern())
        return QBrush(Qt::NoBrush);
    if (FBrush.Style() == bsSolid && !FBrush.Pattern())
        return QBrush(QColorOf(FBrush.Color()));
    // Only hatches can have see-through gaps. With clear and solid handled above, the style left
    // here is a hatch and the index into kHatch below is valid.
    bool transparentGaps = !FBrush.Pattern() && FBkMode == TRANSPARENT;
    QImage tile(8, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t v = PatternPixel(x, y);
            if (transparentGaps && !((kHatch[FBrush.Style() - bsHorizontal][y] >> (7 - x)) & 1))
                v = 0;
            tile.setPixel(x, y, v);
        }
    return QBrush(tile);
}

void TCanvas::LineTo(int32_t x, int32_t y)
{
    TPoint from = FPenPos;
    // The pen position moves even when the pen draws nothing, so the next line starts from the
    // right place.
    FPenPos = TPoint{x, y};
    if (FPen.Style() == psClear)
        return;
    // The margin leaves room for the pen on both sides of the line: a 3-pixel pen widens the
    // bounds by 4.
    int32_t m = FPen.Width() + 1;
    TRect bounds{std::min(from.X, x) - m, std::min(from.Y, y) - m, std::max(from.X, x) + m, std::max(from.Y, y) + m};
    QPen pen = MakePen(FPen);
    Paint(bounds, [&](QPainter& p) {
        p.setPen(pen);
        p.drawLine(from.X, from.Y, x, y);
    });
}

void TCanvas::Polyline(const std::vector<TPoint>& points)
{
    // Unlike LineTo, this neither uses nor moves the pen position.
    if (points.size() < 2 || FPen.Style() == psClear)
        return;
    QPolygon poly;
    for (const TPoint& pt : points)
        poly << QPoint(pt.X, pt.Y);
    int32_t m = FPen.Width() + 1;
    QRect b = poly.boundingRect().adjusted(-m, -m, m, m);
    QPen pen = MakePen(FPen);
    Paint(ToTRect(b), [&](QPainter& p) {
        p.setPen(pen);
        p.drawPolyline(poly);
    });
}

void TCanvas::Polygon(const std::vector<TPoint>& points)
{
    if (points.size() < 2)
        return;
    QPolygon poly;
    for (const TPoint& pt : points)
        poly << QPoint(pt.X, pt.Y);
    int32_t m = FPen.Width() + 1;
    QRect b = poly.boundingRect().adjusted(-m, -m, m, m);
    QPen pen = MakePen(FPen);
    // The outline is closed and filled by the odd-even rule, so areas enclosed twice stay empty. A
    // clear pen still leaves the fill.
    QBrush brush = QtBrush();
    Paint(ToTRect(b), [&](QPainter& p) {
        p.setPen(pen);
        p.setBrush(brush);
        p.drawPolygon(poly, Qt::OddEvenFill);
    });
}

void TCanvas::Rectangle(const TRect& rect)
{
    TRect r = Normalised(rect);
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    QBrush brush = QtBrush();
    if (FPen.Style() == psClear) {
        // Without a pen GDI fills one pixel less in each direction.
        QRect inner(r.Left, r.Top, r.Width() - 1, r.Height() - 1);
        // A rectangle from 0 to 10 fills pixels 0 to 8, and one that is a single pixel wide fills
        // nothing.
        if (inner.isEmpty())
            return;
        Paint(r, [&](QPainter& p) { p.fillRect(inner, brush); });
        return;
    }
    QPen pen = MakePen(FPen);
    bool thin = FPen.Width() <= 1 && FPen.Style() == psSolid;
    QColor penColor = QColorOf(FPen.Color());
    int32_t m = FPen.Width();
    Paint(TRect{r.Left - m, r.Top - m, r.Right + m, r.Bottom + m}, [&](QPainter& p) {
        // The fill stays one pixel inside the border, so it takes a side of at least 3 to have an
        // interior.
        if (r.Width() > 2 && r.Height() > 2)
            p.fillRect(QRect(r.Left + 1, r.Top + 1, r.Width() - 2, r.Height() - 2), brush);
        // A thin solid border is filled as four strips, which puts it exactly on the first and
        // last pixel of each side.
        if (thin) {
            p.fillRect(QRect(r.Left, r.Top, r.Width(), 1), penColor);
            p.fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), penColor);
            p.fillRect(QRect(r.Left, r.Top, 1, r.Height()), penColor);
            p.fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), penColor);
        } else {
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // Qt draws the far edges of an outline at left + width and top + height, so one is
            // taken off to land on Right - 1 and Bottom - 1.
            p.drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
        }
    });
}

void TCanvas::Ellipse(const TRect& rect)
{
    TRect r = Normalised(rect);
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    QPen pen = MakePen(FPen);
    QBrush brush = QtBrush();
    int32_t m = FPen.Width();
    Paint(TRect{r.Left - m, r.Top - m, r.Right + m, r.Bottom + m}, [&](QPainter& p) {
        p.setPen(pen);
        p.setBrush(brush);
        // Reduced by one for the same reason as the outline in Rectangle.
        p.drawEllipse(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
    });
}

void TCanvas::FillRect(const TRect& rect)
{
    TRect r = Normalised(rect);
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    QBrush brush = QtBrush();
    if (brush.style() == Qt::NoBrush)
        return;
    // Covers the whole rectangle up to its exclusive edges, without the pixel that Rectangle gives
    // up when there is no pen.
    Paint(r, [&](QPainter& p) { p.fillRect(ToQRect(r), brush); });
}

void TCanvas::FrameRect(const TRect& rect)
{
    TRect r = Normalised(rect);
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    // The frame is painted with the brush, one pixel wide and inside the rectangle; the pen plays
    // no part.
    QBrush brush = QtBrush();
    if (brush.style() == Qt::NoBrush)
        return;
    Paint(r, [&](QPainter& p) {
        p.fillRect(QRect(r.Left, r.Top, r.Width(), 1), brush);
        p.fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), brush);
        p.fillRect(QRect(r.Left, r.Top, 1, r.Height()), brush);
        p.fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), brush);
    });
}

void TCanvas::FillRgn(const QRegion& region)
{
    if (region.isEmpty())
        return;
    QBrush brush = QtBrush();
    if (brush.style() == Qt::NoBrush)
        return;
    // Paint limits drawing only to the region's bounding box, so the shape itself comes from
    // filling the region's rectangles one by one.
    QRegion inside = region.intersected(EffectiveClip());
    Paint(ToTRect(region.boundingRect()), [&](QPainter& p) {
        for (const QRect& r : inside)
            p.fillRect(r, brush);
    });
}

// DSTINVERT depends on the destination alone, so the current brush has no effect.
void TCanvas::InvertRect(const TRect& r) { PatBlt(r, DSTINVERT); }

TColor TCanvas::Pixel(int32_t x, int32_t y) const
{
    // Reading ignores the clip region; only positions outside the bitmap give clNone.
    if (FBitmap.GetEmpty() || x < 0 || y < 0 || x >= FBitmap.GetWidth() || y >= FBitmap.GetHeight())
        return clNone;
    return RgbPixelToColor(Image().GetArgb(x, y) & 0xFFFFFF);
}

void TCanvas::SetPixel(int32_t x, int32_t y, TColor c)
{
    // This one test also rejects positions outside the bitmap, because the effective clip lies
    // within it.
    if (!EffectiveClip().contains(QPoint(x, y)))
        return;
    FBitmap.Writable().SetArgb(x, y, ArgbOf(c));
}

// --- graphics and blits ------------------------------------------------------------------------

void TCanvas::Draw(int32_t x, int32_t y, TGraphic& graphic)
{
    if (graphic.Empty())
        return;
    graphic.Draw(*this, TRect{x, y, x + graphic.Width(), y + graphic.Height()});
}

void TCanvas::StretchDraw(const TRect& r, TGraphic& graphic)
{
    if (graphic.Empty())
        return;
    graphic.Draw(*this, r);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect)
{
    // Width and height are passed with their signs, so a reversed rectangle on one side only
    // mirrors the picture.
    StretchBlt(dest.Left, dest.Top, dest.Width(), dest.Height(), source, sourceRect.Left, sourceRect.Top,
               sourceRect.Width(), sourceRect.Height(), FCopyMode);
}

TArgbBuffer TCanvas::SourcePixels(TCanvas& source, const TRect& r)
{
    const TDibImage& src = static_cast<const TBitmap&>(source.FBitmap).Image();
    // The buffer has the full size of r; the parts of r outside the source stay opaque black.
    TArgbBuffer out(r.Width(), r.Height(), kOpaque);
    TRect inside{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, src.Width()), std::min(r.Bottom, src.Height())};
    if (inside.Width() <= 0 || inside.Height() <= 0)
        return out;
    src.ReadArgb(inside, out.Row(inside.Top - r.Top) + (inside.Left - r.Left), out.Width);

    bool srcMono = src.Format() == pf1bit;
    bool dstMono = Image().Format() == pf1bit;
    // Pixels are converted only when exactly one side is monochrome; otherwise they are returned
    // as read. This direction uses the target canvas's colours, the other one the source canvas's
    // background.
    if (srcMono && !dstMono) {
        // Monochrome to colour: clear bits take the text colour, set bits the background.
        uint32_t fore = ArgbOf(FTextColor), back = ArgbOf(FBkColor);
        for (int32_t y = inside.Top; y < inside.Bottom; ++y) {
            const uint8_t* row = src.Row(y);
            uint32_t* o = out.Row(y - r.Top);
            for (int32_t x = inside.Left; x < inside.Right; ++x)
                o[x - r.Left] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? back : fore;
        }
    } else if (!srcMono && dstMono) {
        // Colour to monochrome: the source's background colour becomes set bits.
        TDibImage probe(1, 1, src.Format() == pfCustom ? pfCustom : src.Format(), src.BitsPerPixel(), src.Masks());
        if (probe.Indexed())
            probe.Palette() = src.Palette();
        // The background colour is stored in a one-pixel image of the source's format and read
        // back, so it gets the same rounding as the source pixels. A colour that a 15-bit source
        // cannot hold exactly would otherwise match nothing.
        probe.SetArgb(0, 0, ArgbOf(source.FBkColor));
        uint32_t key = probe.GetArgb(0, 0) & 0xFFFFFF;
        for (uint32_t& v : out.Pixels)
            v = (v & 0xFFFFFF) == key ? 0xFFFFFFFFu : kOpaque;
    }
    return out;
}

bool TCanvas::Blit(const TRect& dest, const uint32_t* source, ptrdiff_t stride, uint32_t rop, const uint8_t* only)
{
    // Both source and mask point at the entry for dest's top left corner and share one stride,
    // counted in pixels. The result is false for an empty bitmap or target, but true when
    // everything is clipped away.
    if (FBitmap.GetEmpty() || dest.Width() <= 0 || dest.Height() <= 0)
        return false;
    QRegion region = EffectiveClip().intersected(ToQRect(dest));
    if (region.isEmpty())
        return true;
    // The operation code sits in bits 16 to 23: SRCCOPY, 0x00CC0020, gives 0xCC.
    uint8_t code = uint8_t(rop >> 16);
    bool useD = RopUsesDest(code), useS = RopUsesSource(code), useP = RopUsesPattern(code);
    TDibImage& image = FBitmap.Writable();
    if (code == 0xCC && !only) {
        // A plain copy goes straight into the bitmap's layout.
        for (const QRect& q : region) {
            TRect r = ToTRect(q);
            // The offset skips what was clipped off: with dest.Left at -5 and the visible part
            // starting at 0, reading begins 5 pixels into the row.
            image.WriteArgb(r, source + stride * (r.Top - dest.Top) + (r.Left - dest.Left), stride);
        }
        return true;
    }
    bool keepAlpha = image.Format() == pf32bit && image.Alpha() != afIgnored;
    TPixelArray buf;
    for (const QRect& q : region) {
        TRect r = ToTRect(q);
        int32_t w = r.Width();
        buf = TPixelArray(size_t(w) * size_t(r.Height()), kOpaque);
        // With a mask the destination is read even if the operation ignores it, because the whole
        // rectangle is written back and skipped pixels must keep their values.
        if (useD || only)
            image.ReadArgb(r, buf.data(), w);
        for (int32_t y = r.Top; y < r.Bottom; ++y) {
            uint32_t* d = buf.data() + size_t(y - r.Top) * size_t(w);
            // The source pointer is left untouched when the operation has no use for it, which is
            // what lets PatBlt pass null.
            const uint32_t* s = useS ? source + stride * (y - dest.Top) + (r.Left - dest.Left) : nullptr;
            const uint8_t* mask = only ? only + stride * (y - dest.Top) + (r.Left - dest.Left) : nullptr;
            for (int32_t i = 0; i < w; ++i) {
                if (mask && !mask[i])
                    continue;
                uint32_t sv = s ? s[i] : 0;
                uint32_t pv = useP ? PatternPixel(r.Left + i, y) : 0;
                uint32_t v = RopEval(code, pv, sv, d[i]);
                // Where alpha is not kept the top byte is forced to 0xFF, since an operation such
                // as ~d would turn it into 0.
                d[i] = keepAlpha ? (code == 0xCC ? sv : v) : (v | kOpaque);
            }
        }
        image.WriteArgb(r, buf.data(), w);
    }
    return true;
}

bool TCanvas::BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, TCanvas& source, int32_t sx, int32_t sy, uint32_t rop)
{
    // Equal extents on both sides mean no scaling, and equal signs mean no mirroring, even for
    // negative sizes.
    return StretchBlt(x, y, w, h, source, sx, sy, w, h, rop);
}

bool TCanvas::StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, TCanvas& source, int32_t sx, int32_t sy,
                         int32_t sw, int32_t sh, uint32_t rop)
{
    if (w == 0 || h == 0 || sw == 0 || sh == 0 || FBitmap.GetEmpty())
        return false;
    // Mirroring depends on the signs differing: two negative widths cancel out and copy straight.
    bool flipX = (w < 0) != (sw < 0), flipY = (h < 0) != (sh < 0);
    TRect dest = MirroredExtent(x, y, w, h);
    TRect src = MirroredExtent(sx, sy, sw, sh);
    if (dest.Width() > kMaxStretchSide || dest.Height() > kMaxStretchSide)
        return false;
    // Only the part of the target that can show is made: a picture enlarged far beyond the
    // bitmap costs what the bitmap holds, not what the enlargement would.
    QRect shown = EffectiveClip().boundingRect().intersected(ToQRect(dest));
    if (shown.isEmpty())
        return true;
    TRect visible = ToTRect(shown);
    uint8_t code = uint8_t(rop >> 16);
    // Operations without a source are settled before the source is looked at, so they work even if
    // its bitmap is empty.
    if (!RopUsesSource(code))
        return Blit(visible, nullptr, 0, rop);
    if (source.FBitmap.GetEmpty())
        return false;

    // A 32-bit source inside its bitmap is read in place; everything else is copied (and
    // converted) first.
    const TDibImage& srcImage = static_cast<const TBitmap&>(source.FBitmap).Image();
    bool destKeepsAlpha = Image().Format() == pf32bit && Image().Alpha() != afIgnored;
    // The source bitmap must differ from the target, or writes could overwrite pixels still to be
    // read. A monochrome target needs the conversion in SourcePixels, a target that keeps alpha
    // cannot take the top byte of a source that ignores it, and areas beyond the source need the
    // black fill.
    bool inPlace = &source.FBitmap != &FBitmap && srcImage.Format() == pf32bit &&
                   (srcImage.Alpha() != afIgnored || !destKeepsAlpha) && Image().Format() != pf1bit &&
                   src.Left >= 0 && src.Top >= 0 && src.Right <= srcImage.Width() && src.Bottom <= srcImage.Height();
    // Declared out here because pixels may point into it until the last Blit.
    TArgbBuffer copied;
    const uint32_t* pixels;
    ptrdiff_t stride;
    if (inPlace) {
        pixels = reinterpret_cast<const uint32_t*>(srcImage.Row(src.Top)) + src.Left;
        // The stride is counted in 32-bit pixels, not bytes.
        stride = srcImage.Stride() / 4;
    } else {
        copied = SourcePixels(source, src);
        pixels = copied.Pixels.data();
        stride = copied.Width;
    }
    bool resize = src.Width() != dest.Width() || src.Height() != dest.Height();
    // An unscaled copy can pass the whole target, since Blit does the clipping and offsets the
    // source itself.
    if (!resize && !flipX && !flipY)
        return Blit(dest, pixels, stride, rop);
    // The window in the unmirrored stretched picture that lands on the visible part.
    TRect window{visible.Left - dest.Left, visible.Top - dest.Top, visible.Right - dest.Left, visible.Bottom - dest.Top};
    // With a target 100 wide and columns 0 to 30 visible, the mirrored picture shows columns 70 to
    // 100 of the unmirrored one.
    if (flipX)
        window = TRect{dest.Width() - window.Right, window.Top, dest.Width() - window.Left, window.Bottom};
    if (flipY)
        window = TRect{window.Left, dest.Height() - window.Bottom, window.Right, dest.Height() - window.Top};
    // A plain copy sampled into a 32-bit bitmap without a clip goes straight into its rows,
    // as the copy would put them in: the colour only where the bitmap ignores alpha.
    if (inPlace && (resize || flipX || flipY) && FStretchMode != HALFTONE && code == 0xCC && !FHasClip &&
        Image().Format() == pf32bit) {
        // This path fills the whole visible rectangle and asks no region, so it is taken only
        // without a clip, when that rectangle is exactly what may be drawn.
        TDibImage& image = FBitmap.Writable();
        auto* first = reinterpret_cast<uint32_t*>(image.Row(visible.Top)) + visible.Left;
        StretchNearestInto(pixels, stride, src.Width(), src.Height(), dest.Width(), dest.Height(), window, first,
                           image.Stride() / 4, image.Alpha() == afIgnored ? 0x00FFFFFFu : 0xFFFFFFFFu, flipX, flipY);
        return true;
    }
    // Halftone is used only when the size changes. The result covers just the window, so it has
    // the size of the visible part.
    TArgbBuffer out = resize && FStretchMode == HALFTONE
                          ? StretchHalftone(pixels, stride, src.Width(), src.Height(), dest.Width(), dest.Height(), &window)
                          : StretchNearest(pixels, stride, src.Width(), src.Height(), dest.Width(), dest.Height(), &window);
    // Reversing the rows here completes the mirroring; the window was chosen from the opposite
    // side so that the pixels now line up with the visible part.
    if (flipX)
        for (int32_t r = 0; r < out.Height; ++r)
            std::reverse(out.Row(r), out.Row(r) + out.Width);
    // Rows are swapped in pairs from the outside in, and the middle row of an odd height stays
    // where it is.
    if (flipY)
        for (int32_t r = 0; r < out.Height / 2; ++r)
            std::swap_ranges(out.Row(r), out.Row(r) + out.Width, out.Row(out.Height - 1 - r));
    // The target is now the visible part, not dest, because the buffer starts at its top left
    // corner.
    return Blit(visible, out.Pixels.data(), out.Width, rop);
}

bool TCanvas::PatBlt(const TRect& r, uint32_t rop)
{
    TRect dest = Normalised(r);
    if (dest.Width() <= 0 || dest.Height() <= 0)
        return false;
    uint8_t code = uint8_t(rop >> 16);
    // There is no source to supply, so an operation that needs one is refused before anything is
    // drawn.
    if (RopUsesSource(code))
        return false;
    return Blit(dest, nullptr, 0, rop);
}

} // namespace kym
