/*
 * Gives the program's controls fixed metrics, key short-cuts, picture display and classic button
 * drawing on top of Qt. Pictures reach the screen by one route: a graphic that is not a bitmap is
 * drawn into a temporary one, BitmapToQImage turns the bitmap into an opaque QImage, and a
 * QPainter draws that. Writable access to a TImage's picture raises a counter that copies
 * elsewhere can compare. The button frame is built from solid one-pixel strips, all filled through
 * the canvas's own brush, which is saved first and put back afterwards.
 */
#include "platform/ui/controls.h"

#include <QPainter>

#include "platform/gfx/colors.h"

namespace kym {

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return 16;
    case SM_CXFRAME:
        return 4;
    case SM_CXMENUCHECK:
        return 13;
    default:
        return 0;
    }
}

// Bits above the low byte of virtualKey are dropped so they cannot pass for modifiers. Ctrl+A is
// 0x41 | 0x4000 = 0x4041.
TShortCut ShortCut(Word virtualKey, bool shift, bool ctrl, bool alt)
{
    TShortCut result = TShortCut(virtualKey & 0xFF);
    if (shift)
        result |= scShift;
    if (ctrl)
        result |= scCtrl;
    if (alt)
        result |= scAlt;
    return result;
}

namespace {

// Letters, digits and function keys are mapped by their distance from the first of their run: F5
// gives 0x70 + 4 = 0x74. 0 means the key has no code here.
Word VirtualKeyOf(int qtKey)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return Word('A' + (qtKey - Qt::Key_A));
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return Word('0' + (qtKey - Qt::Key_0));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return Word(0x70 + (qtKey - Qt::Key_F1));
    switch (qtKey) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    default: return 0;
    }
}

} // namespace

TShortCut ShortCutFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    Word key = VirtualKeyOf(qtKey);
    // Without this, a key that has no code would still yield its modifier bits, such as 0x4000
    // with Ctrl held.
    if (key == 0)
        return 0;
    return ShortCut(key, modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier),
                    modifiers.testFlag(Qt::AltModifier));
}

// fromRgb ignores the alpha byte, so the colour comes out opaque.
QColor ToQColor(TColor color)
{
    return QColor::fromRgb(ColorToRgbPixel(ColorToRGB(color)));
}

QImage BitmapToQImage(const TBitmap& bitmap)
{
    const TDibImage& image = bitmap.Image();
    if (image.Empty())
        return QImage();
    QImage view = image.ConstView();
    QImage result = !view.isNull() ? view.convertToFormat(QImage::Format_RGB32)
                                   : image.Converted(pf32bit).ConstView().convertToFormat(QImage::Format_RGB32);
    // The fourth byte of a 32-bit DIB pixel is unused and often 0; Qt reads it as alpha.
    result.detach();
    for (int y = 0; y < result.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        // Only the top byte changes: 0x00123456 becomes 0xFF123456.
        for (int x = 0; x < result.width(); ++x)
            row[x] |= 0xFF000000u;
    }
    return result;
}

TImage::TImage(QWidget* parent) : QWidget(parent) {}

TPicture& TImage::Picture()
{
    // Counted before the caller writes, because changes made through the returned reference are
    // not seen here. A reference kept and written to later does not count again.
    ++FGeneration;
    return FPicture;
}

TCanvas& TImage::Canvas()
{
    ++FGeneration;
    TGraphic* graphic = FPicture.Graphic();
    // A bitmap is drawn on in place; only a non-empty graphic of another kind is converted, and it
    // is drawn into the new bitmap before that takes its place.
    if (graphic != nullptr && dynamic_cast<TBitmap*>(graphic) == nullptr && !graphic->Empty()) {
        auto drawn = std::make_unique<TBitmap>(graphic->Width(), graphic->Height(), pf32bit);
        drawn->Canvas().Draw(0, 0, *graphic);
        FPicture.SetGraphicOwned(std::move(drawn));
    }
    return FPicture.Bitmap().Canvas();
}

void TImage::SetCenter(bool center)
{
    if (center == FCenter)
        return;
    // Only the display changes, not the picture, so the generation stays as it is.
    FCenter = center;
    update();
}

void TImage::SetStretch(bool stretch)
{
    if (stretch == FStretch)
        return;
    FStretch = stretch;
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    TGraphic* graphic = FPicture.Graphic();
    if (graphic == nullptr || graphic->Empty())
        return;
    // Stretching fills the whole control without keeping the picture's proportions, and FCenter
    // has no effect.
    if (FStretch) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) {
            painter.drawImage(rect(), BitmapToQImage(*bitmap));
            return;
        }
        TBitmap drawn(graphic->Width(), graphic->Height(), pf32bit);
        drawn.Canvas().Draw(0, 0, *graphic);
        painter.drawImage(rect(), BitmapToQImage(drawn));
        return;
    }
    // A picture 40 wide in a control 100 wide starts at 30; one 140 wide starts at -20 and loses
    // both sides equally.
    const QPoint origin = FCenter ? QPoint((width() - graphic->Width()) / 2, (height() - graphic->Height()) / 2)
                                  : QPoint(0, 0);
    QPainter painter(this);
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) {
        painter.drawImage(origin, BitmapToQImage(*bitmap));
        return;
    }
    // The temporary bitmap leaves FPicture as it was, unlike Canvas(), which replaces the graphic.
    TBitmap drawn(graphic->Width(), graphic->Height(), pf32bit);
    drawn.Canvas().Draw(0, 0, *graphic);
    painter.drawImage(origin, BitmapToQImage(drawn));
}

TImageList::TImageList(QObject* owner, int32_t width, int32_t height)
    : QObject(owner), FWidth(width > 0 ? width : 16), FHeight(height > 0 ? height : 16)
{
}

int TImageList::Add(const TBitmap& image)
{
    TBitmap source(image);
    TBitmap copy(FWidth, FHeight, pf24bit);
    copy.Canvas().Draw(0, 0, source);
    FImages.push_back(std::move(copy));
    // Pictures are only appended, so an index stays good until Clear().
    return Count() - 1;
}

bool TImageList::GetBitmap(int index, TBitmap& bitmap) const
{
    if (index < 0 || index >= Count()) {
        bitmap.FreeImage();
        return false;
    }
    bitmap.Assign(FImages[size_t(index)]);
    return true;
}

namespace {

// Leaves the canvas's brush changed, so the caller has to restore it. Empty or inverted rectangles
// are skipped.
void FillSysColor(TCanvas& canvas, const TRect& r, int colorIndex)
{
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    canvas.Brush().SetColor(clSystemColor | TColor(colorIndex));
    canvas.Brush().SetStyle(bsSolid);
    canvas.FillRect(r);
}

// One ring of a 3-D edge: the top and left sides in one colour, the right and bottom in
// another.
void DrawEdgeRing(TCanvas& canvas, const TRect& r, int topLeft, int bottomRight)
{
    // The top and left strips stop one pixel short, so the top-right and bottom-left corners take
    // the bottomRight colour. In a 10 by 10 ring at 0,0 the top strip covers x 0 to 8 and the
    // bottom strip x 0 to 9.
    FillSysColor(canvas, TRect{r.Left, r.Top, r.Right - 1, r.Top + 1}, topLeft);
    FillSysColor(canvas, TRect{r.Left, r.Top, r.Left + 1, r.Bottom - 1}, topLeft);
    FillSysColor(canvas, TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom}, bottomRight);
    FillSysColor(canvas, TRect{r.Right - 1, r.Top, r.Right, r.Bottom}, bottomRight);
}

// A rectangle narrower than twice `by` comes back inverted, which FillSysColor then ignores.
TRect Deflated(const TRect& r, int by)
{
    return TRect{r.Left + by, r.Top + by, r.Right - by, r.Bottom - by};
}

} // namespace

void DrawFrameControl(TCanvas& canvas, TRect& rect, uint32_t kind, uint32_t state)
{
    if (kind != DFC_BUTTON || (state & DFCS_BUTTONPUSH) == 0)
        return;
    TBrush saved;
    saved.Assign(canvas.Brush());
    const TRect outer = rect;
    const TRect inner = Deflated(outer, 1);
    const bool pushed = (state & DFCS_PUSHED) != 0;
    FillSysColor(canvas, Deflated(outer, 2), COLOR_BTNFACE);
    if ((state & DFCS_FLAT) != 0) {
        DrawEdgeRing(canvas, outer, pushed ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT,
                     pushed ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
        // The flat look has one visible ring; the second is painted in the face colour, so the
        // inside begins two pixels in for every style.
        DrawEdgeRing(canvas, inner, COLOR_BTNFACE, COLOR_BTNFACE);
    } else if (pushed) {
        DrawEdgeRing(canvas, outer, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
        DrawEdgeRing(canvas, inner, COLOR_3DDKSHADOW, COLOR_3DLIGHT);
    } else {
        DrawEdgeRing(canvas, outer, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW);
        DrawEdgeRing(canvas, inner, COLOR_3DLIGHT, COLOR_BTNSHADOW);
    }
    canvas.Brush().Assign(saved);
    // Changed only after drawing: 0,0,75,25 comes back as 2,2,73,23.
    if ((state & DFCS_ADJUSTRECT) != 0)
        rect = Deflated(outer, 2);
}

} // namespace kym
