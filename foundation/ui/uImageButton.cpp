/*
 * Draws picture buttons and turns mouse events into their pressed state and callbacks. The widget
 * gathers its settings into a look, and the drawing routine copies the face, asks the layout
 * routine for the caption's place and draws shadow and text. Painting goes either through the
 * shared stored picture or through a temporary bitmap. The mouse handlers call the creator's
 * callback first, then update the tracking state that the next painting reads. The face routine
 * stands apart and prepares the pictures the buttons are cut from.
 */
#include "foundation/ui/uImageButton.h"
#include "platform/rtl/rects.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/gfx/colors.h"
#include "platform/rtl/mathutil.h"

namespace kym {

namespace {

constexpr int32_t kDefaultWidth = 128;
constexpr int32_t kDefaultHeight = 32;
constexpr int32_t kShadowPercent = 25;

} // namespace

TImageButtonTextLayout ImageButtonTextLayout(int32_t x, int32_t y, int32_t width, int32_t height,
                                             const TRect& textRect, bool pressed, int32_t dropOffset,
                                             const TPoint& drop, int32_t textHeight)
{
    // With a drop offset of 1 and a drop of (2, 0), a pressed button shifts by (3, 1).
    TPoint shift = pressed ? TPoint{dropOffset + drop.X, dropOffset + drop.Y} : TPoint{};
    TImageButtonTextLayout layout;
    if (IsEmptyRect(textRect)) {
        // Here the box stays on the button and only the text moves inside it when pressed.
        layout.Box = TRect{x, y, x + width, y + height};
    } else {
        layout.Box = TRect{textRect.Left + x + shift.X, textRect.Top + y + shift.Y, textRect.Right + x + shift.X,
                           textRect.Bottom + y + shift.Y};
        // The box already carries the shift; keeping it would move the text twice.
        shift = TPoint{};
    }
    // For x = 10, y = 0, a 128 by 32 button without a text box, a shift of (1, 1) and text 13
    // high, the centre is 1 + 10 + 64 = 75 and the top is 1 + 0 + 9 = 10.
    layout.CenterX = shift.X + layout.Box.Left + layout.Box.Width() / 2;
    layout.Top = shift.Y + layout.Box.Top + (layout.Box.Height() - textHeight) / 2;
    return layout;
}

TColor CaptionShadowColor(TColor fontColor)
{
    // A quarter of black is black again, so clNone tells the caller to skip the shadow.
    if ((fontColor & 0xFFFFFF) == 0)
        return clNone;
    return RGB(uint8_t(MulDiv(GetRValue(fontColor), kShadowPercent, 100)),
               uint8_t(MulDiv(GetGValue(fontColor), kShadowPercent, 100)),
               uint8_t(MulDiv(GetBValue(fontColor), kShadowPercent, 100)));
}

void DrawImageButton(TCanvas& canvas, int32_t x, int32_t y, const TImageButtonLook& look)
{
    // A pressed button without a down picture keeps the up face, and then only its caption shows
    // the press.
    TCanvas* face = look.Pressed && look.DownFace != nullptr ? look.DownFace : look.UpFace;
    if (face != nullptr)
        canvas.CopyRect(TRect{x, y, x + look.ImageRect.Width(), y + look.ImageRect.Height()}, *face, look.ImageRect);

    // A clear brush lets the face show through between the letters.
    canvas.Brush().SetStyle(bsClear);
    if (look.Font != nullptr)
        canvas.Font().Assign(*look.Font);
    // Read after the font is assigned, since the shadow pass changes the canvas colour and has to
    // put this one back.
    const TColor fontColor = canvas.Font().Color();
    const TPoint extent = canvas.TextExtent(look.Caption);
    const TImageButtonTextLayout layout = ImageButtonTextLayout(x, y, look.Width, look.Height, look.TextRect,
                                                                look.Pressed, look.DropOffset, look.Drop, extent.Y);
    if (IsEmptyRect(layout.Box))
        return;
    // The reference point is the caption's horizontal centre, as with centred text alignment.
    const int32_t left = layout.CenterX - extent.X / 2;
    const TColor shadow = CaptionShadowColor(fontColor);
    if (shadow != clNone) {
        canvas.Font().SetColor(shadow);
        // Drawn before the caption, one pixel right and down, so the caption covers the overlap.
        canvas.TextRect(layout.Box, left + 1, layout.Top + 1, look.Caption);
        canvas.Font().SetColor(fontColor);
        canvas.Brush().SetStyle(bsClear);
    }
    canvas.TextRect(layout.Box, left, layout.Top, look.Caption);
}

namespace {

// A colour moved toward white by percent.
TColor Lightened(TColor color, int percent)
{
    // Each channel covers the given share of its distance to 255: 100 at 40 percent becomes 100 +
    // 62 = 162.
    const auto toward = [percent](uint8_t c) { return uint8_t(c + MulDiv(255 - c, percent, 100)); };
    return RGB(toward(GetRValue(color)), toward(GetGValue(color)), toward(GetBValue(color)));
}

TColor Darkened(TColor color, int percent)
{
    // 200 at 10 percent becomes 180.
    const auto toward = [percent](uint8_t c) { return uint8_t(c - MulDiv(c, percent, 100)); };
    return RGB(toward(GetRValue(color)), toward(GetGValue(color)), toward(GetBValue(color)));
}

void FillStrip(TCanvas& canvas, const TRect& r, TColor color)
{
    canvas.Brush().SetColor(color);
    canvas.FillRect(r);
}

} // namespace

void DrawImageButtonFace(TBitmap& picture, const TRect& rect, bool down, TColor face)
{
    constexpr int kEdge = 2;
    constexpr int kTopLight = 40;   // percent toward white of the top row
    constexpr int kDownShade = 10;  // a pressed face is a little darker
    constexpr int kEdgeLight = 70;
    constexpr int kEdgeShade = 45;
    if (IsEmptyRect(rect))
        return;
    TCanvas& canvas = picture.Canvas();
    // A system colour has to be resolved first, because the shading works on the separate red,
    // green and blue bytes.
    face = ColorToRGB(face);
    const int32_t h = rect.Height();
    for (int32_t y = 0; y < h; ++y) {
        // The lightening falls evenly to zero: for 5 rows, row 0 gets 40 percent, row 2 gets 20
        // and row 4 none. A single row would divide by zero and takes the plain colour.
        const int light = h > 1 ? MulDiv(kTopLight, h - 1 - y, h - 1) : 0;
        FillStrip(canvas, TRect{rect.Left, rect.Top + y, rect.Right, rect.Top + y + 1},
                  Lightened(down ? Darkened(face, kDownShade) : face, light));
    }
    const TColor light = Lightened(face, kEdgeLight);
    const TColor dark = Darkened(face, kEdgeShade);
    // Light edges at the top and left look raised; swapping the two colours makes the same edge
    // look sunken.
    const TColor topLeft = down ? dark : light;
    const TColor bottomRight = down ? light : dark;
    // Each pass draws a one-pixel ring and the next lies one pixel further in. The drawing order
    // settles the corners: the bottom strip overwrites the lower left one, and the right strip
    // starts a row lower to leave the upper right one to the top strip.
    for (int i = 0; i < kEdge; ++i) {
        const TRect r{rect.Left + i, rect.Top + i, rect.Right - i, rect.Bottom - i};
        FillStrip(canvas, TRect{r.Left, r.Top, r.Right, r.Top + 1}, topLeft);
        FillStrip(canvas, TRect{r.Left, r.Top, r.Left + 1, r.Bottom}, topLeft);
        FillStrip(canvas, TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom}, bottomRight);
        FillStrip(canvas, TRect{r.Right - 1, r.Top + 1, r.Right, r.Bottom}, bottomRight);
    }
}

bool TImageButtonTracking::Press()
{
    Pressed = true;
    Tracking = true;
    return true;
}

bool TImageButtonTracking::Move(bool inside)
{
    // Nothing changes without a press under way, or while the pointer stays on the same side of
    // the button's border.
    if (!Tracking || Pressed == inside)
        return false;
    Pressed = inside;
    return true;
}

bool TImageButtonTracking::Release()
{
    // A pointer that has already left the button has raised it, so the release then needs no
    // repaint.
    bool changed = Pressed;
    Pressed = false;
    Tracking = false;
    return changed;
}

TImageButton::TImageButton(QWidget* owner) : QWidget(owner)
{
    resize(kDefaultWidth, kDefaultHeight);
    // The font is a member, so the handler's captured pointer lasts as long as the font does.
    FFont.OnChange = [this] { repaint(); };
}

void TImageButton::SetCaption(const AnsiString& caption)
{
    if (caption == FCaption)
        return;
    FCaption = caption;
    repaint();
}

void TImageButton::DrawTo(TCanvas& canvas, int32_t x, int32_t y)
{
    TImageButtonLook look;
    look.Width = width();
    look.Height = height();
    look.Caption = FCaption;
    look.Font = &FFont;
    look.Pressed = FTracking.Pressed;
    look.DropOffset = FDropOffset;
    look.Drop = Drop;
    // The image pointers are QPointers and turn null when an image is destroyed; the face is then
    // left out.
    look.UpFace = FUpImage ? &FUpImage->Canvas() : nullptr;
    look.DownFace = FDownImage ? &FDownImage->Canvas() : nullptr;
    look.ImageRect = ImageRect;
    look.TextRect = TextRect;
    DrawImageButton(canvas, x, y, look);
}

void TImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (FStoredImage) {
        // The button is drawn into its place on the shared picture, and that part is then copied
        // to the widget, stretched if ImageRect and the widget differ in size.
        DrawTo(FStoredImage->Canvas(), ImageRect.Left, ImageRect.Top);
        QImage stored = BitmapToQImage(FStoredImage->Picture().Bitmap());
        QRect source(ImageRect.Left, ImageRect.Top, ImageRect.Width(), ImageRect.Height());
        painter.drawImage(rect(), stored, source);
        return;
    }
    // Whatever the button leaves undrawn shows the background it stands on.
    TBitmap own(width(), height(), pf32bit);
    QColor back = palette().color(backgroundRole());
    own.Canvas().Brush().SetColor(RGB(uint8_t(back.red()), uint8_t(back.green()), uint8_t(back.blue())));
    own.Canvas().FillRect(TRect{0, 0, width(), height()});
    DrawTo(own.Canvas(), 0, 0);
    painter.drawImage(QPoint(0, 0), BitmapToQImage(own));
}

void TImageButton::mousePressEvent(QMouseEvent* event)
{
    QPoint p = event->position().toPoint();
    if (OnMouseDown)
        OnMouseDown(this, event->button(), event->modifiers(), p.x(), p.y());
    // Any mouse button presses the face; only the click below asks for the left one.
    FTracking.Press();
    repaint();
    // The repaint has drawn the new state into the stored picture, so the control showing that
    // picture must be refreshed too.
    if (FStoredImage)
        FStoredImage->update();
}

void TImageButton::mouseMoveEvent(QMouseEvent* event)
{
    QPoint p = event->position().toPoint();
    if (OnMouseMove)
        OnMouseMove(this, Qt::NoButton, event->modifiers(), p.x(), p.y());
    // Qt keeps sending moves to the pressed widget when the pointer is outside it, which lets the
    // face rise and sink as the pointer crosses the border.
    if (FTracking.Move(rect().contains(p)))
        update();
}

void TImageButton::mouseReleaseEvent(QMouseEvent* event)
{
    QPoint p = event->position().toPoint();
    if (OnMouseUp)
        OnMouseUp(this, event->button(), event->modifiers(), p.x(), p.y());
    if (FTracking.Release())
        update();
    // Tested after the tracking has ended, so the handler finds the button raised. Letting go
    // outside the button cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(p) && OnClick)
        OnClick(this);
}

void TImageButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends this event in place of the second press, so the press is handled here. The release
    // that follows raises OnClick again, after OnDblClick.
    mousePressEvent(event);
    if (event->button() == Qt::LeftButton && OnDblClick)
        OnDblClick(this);
}

} // namespace kym
