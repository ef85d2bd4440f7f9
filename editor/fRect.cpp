/*
 * A picker for a screen rectangle: plain drag arithmetic first, then the window that feeds it
 * mouse and key events. Execute loads the caller's rectangle into the drag state, shows the window
 * over a still of the screen and waits in a nested event loop until Finish records an answer. A
 * press chooses a handle, each move rewrites the rectangle and recomputes the handles from it, and
 * a release drops the handle. Form and overlay share one TRectDrag, so after a change both must be
 * repainted, which Changed does. The caller's rectangle is written only on acceptance.
 */
#include "editor/fRect.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/uDisplayArea.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

int32_t Clamp32(double v)
{
    // NaN is the one value unequal to itself. It becomes 0 here because neither a clamp nor a cast
    // to an integer gives it a defined result.
    if (!(v == v))
        return 0;
    // The clamp must come before the cast: converting a double outside the int32_t range is
    // undefined behaviour. Both limits are exact in a double.
    return int32_t(std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

// Overload for 64-bit sums. Coordinates are widened before adding or subtracting and narrowed
// here, so a rectangle near the 32-bit limits stops at the limit instead of overflowing.
int32_t Clamp32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Nearest integer, halves away from zero, held to 32 bits.
int32_t Nearest(double v) { return Clamp32(std::round(v)); }

} // namespace

// The ratio is fixed here for the whole session and Move never changes it: 800 by 600 gives 1.333,
// and Shift returns to that even after free resizing. A flat, empty or reversed rectangle gets
// 1.0, so Move can divide by the ratio. The rectangle itself is taken as it comes, even reversed.
void TRectDrag::Start(const TRect& rect)
{
    Rect = rect;
    const double w = double(int64_t(rect.Right) - rect.Left), h = double(int64_t(rect.Bottom) - rect.Top);
    Ratio = h > 0 ? w / h : 1.0;
    if (!(Ratio > 0) || !std::isfinite(Ratio))
        Ratio = 1.0;
    Handle = 0;
    ComputeHandles();
}

// Must run after every direct change of Rect, since hit testing, painting and Press read the
// squares and reference points and not the rectangle. Handles count row by row from 1; index 0
// stays unused so that 0 can mean no handle.
void TRectDrag::ComputeHandles()
{
    const int64_t l = Rect.Left, t = Rect.Top, r = Rect.Right, b = Rect.Bottom;
    const int64_t cx = (l + r) / 2, cy = (t + b) / 2;
    auto sq = [](int64_t a, int64_t b2, int64_t c, int64_t d) {
        return TRect{Clamp32(a), Clamp32(b2), Clamp32(c), Clamp32(d)};
    };
    // The squares are 8 pixels wide and lie inside the rectangle at its edges. With Left 100 and
    // Right 300 the centre is 200, so square 2 spans 196 to 204 and square 3 spans 292 to 300.
    Squares[1] = sq(l, t, l + 8, t + 8);
    Squares[2] = sq(cx - 4, t, cx + 4, t + 8);
    Squares[3] = sq(r - 8, t, r, t + 8);
    Squares[4] = sq(l, cy - 4, l + 8, cy + 4);
    Squares[5] = sq(cx - 4, cy - 4, cx + 4, cy + 4);
    Squares[6] = sq(r - 8, cy - 4, r, cy + 4);
    Squares[7] = sq(l, b - 8, l + 8, b);
    Squares[8] = sq(cx - 4, b - 8, cx + 4, b);
    Squares[9] = sq(r - 8, b - 8, r, b);
    const int32_t xs[4] = {0, Clamp32(l), Clamp32(cx), Clamp32(r)};
    const int32_t ys[4] = {0, Clamp32(t), Clamp32(cy), Clamp32(b)};
    // Column and row come from the handle number: for 6, (6 - 1) % 3 + 1 = 3 and (6 - 1) / 3 + 1 =
    // 2, giving the right edge at middle height. The points lie on the rectangle itself, not at
    // the squares' centres.
    for (int i = 1; i <= 9; ++i)
        Refs[i] = TPoint{xs[(i - 1) % 3 + 1], ys[(i - 1) / 3 + 1]};
}

// The loop runs on after a hit, so where squares overlap the highest number wins. In an 8 by 8
// rectangle all nine coincide and 9 is found, which lets the operator pull it larger again. Right
// and bottom edges are exclusive.
int TRectDrag::HandleAt(int32_t x, int32_t y) const
{
    int found = 0;
    for (int i = 1; i <= 9; ++i) {
        const TRect& s = Squares[i];
        if (x >= s.Left && x < s.Right && y >= s.Top && y < s.Bottom)
            found = i;
    }
    return found;
}

// Reference is kept for the whole drag as the fixed axis for the edge handles. Taking the centre
// anew at each move would let the rounding of w / 2 add up to a drift.
bool TRectDrag::Press(int32_t x, int32_t y)
{
    Handle = HandleAt(x, y);
    if (Handle)
        Reference = Refs[Handle];
    return Handle != 0;
}

void TRectDrag::Move(int32_t X, int32_t Y, bool shift)
{
    if (!Handle)
        return;
    const double r = Ratio;
    TRect& R = Rect;
    // Taken before any edge changes, because the centre handle needs the size the rectangle had on
    // entry.
    const int64_t width = int64_t(R.Right) - R.Left, height = int64_t(R.Bottom) - R.Top;
    int64_t x = X, y = Y;
    switch (Handle) {
    case 1:
        if (shift) {
            // With Shift, both pointer distances are compared as widths and the larger one sets
            // the size. For 0,0 to 200,100 (ratio 2) and the pointer at 50,10, d is 150 and e is
            // 90 * 2 = 180, so x becomes 20 and the result is 180 by 90. The other corners work
            // alike, each from its opposite corner.
            double d = double(R.Right - x), e = double(int64_t(R.Bottom) - y) * r;
            if (d > e)
                y = int64_t(R.Bottom) - Nearest(d / r);
            else
                x = int64_t(R.Right) - Nearest(e);
        }
        R.Top = Clamp32(y);
        R.Left = Clamp32(x);
        break;
    case 2:
        R.Top = Clamp32(y);
        if (shift) {
            // The width follows the new height and is laid evenly about the reference point. With
            // ratio 2, a reference X of 100 and a height of 50, w is 100 and the sides fall at 50
            // and 150. Past the opposite edge w turns negative, both axes are reversed together
            // and Normalise turns both back.
            int64_t w = Nearest(double(int64_t(R.Bottom) - R.Top) * r);
            R.Left = Clamp32(int64_t(Reference.X) - w / 2);
            R.Right = Clamp32(int64_t(R.Left) + w);
        }
        break;
    case 3:
        if (shift) {
            double d = double(x - R.Left), e = double(int64_t(R.Bottom) - y) * r;
            if (d > e)
                y = int64_t(R.Bottom) - Nearest(d / r);
            else
                x = int64_t(Nearest(e)) + R.Left;
        }
        R.Top = Clamp32(y);
        R.Right = Clamp32(x);
        break;
    case 4:
        R.Left = Clamp32(x);
        if (shift) {
            int64_t h = Nearest(double(int64_t(R.Right) - R.Left) / r);
            R.Top = Clamp32(int64_t(Reference.Y) - h / 2);
            R.Bottom = Clamp32(int64_t(R.Top) + h);
        }
        break;
    case 5:
        // Centres the rectangle on the pointer. The far edges are derived from the new near ones,
        // so an odd size loses nothing to the halving.
        R.Left = Clamp32(x - width / 2);
        R.Right = Clamp32(int64_t(R.Left) + width);
        R.Top = Clamp32(y - height / 2);
        R.Bottom = Clamp32(int64_t(R.Top) + height);
        break;
    case 6:
        R.Right = Clamp32(x);
        if (shift) {
            int64_t h = Nearest(double(int64_t(R.Right) - R.Left) / r);
            R.Top = Clamp32(int64_t(Reference.Y) - h / 2);
            R.Bottom = Clamp32(int64_t(R.Top) + h);
        }
        break;
    case 7:
        if (shift) {
            double d = double(R.Right - x), e = r * double(y - R.Top);
            if (d > e)
                y = int64_t(R.Top) + Nearest(d / r);
            else
                x = int64_t(R.Right) - Nearest(e);
        }
        R.Bottom = Clamp32(y);
        R.Left = Clamp32(x);
        break;
    case 8:
        R.Bottom = Clamp32(y);
        if (shift) {
            int64_t w = Nearest(r * double(int64_t(R.Bottom) - R.Top));
            R.Left = Clamp32(int64_t(Reference.X) - w / 2);
            R.Right = Clamp32(int64_t(R.Left) + w);
        }
        break;
    case 9:
        if (shift) {
            double d = double(x - R.Left), e = r * double(y - R.Top);
            if (d > e)
                y = int64_t(R.Top) + Nearest(d / r);
            else
                x = int64_t(Nearest(e)) + R.Left;
        }
        R.Bottom = Clamp32(y);
        R.Right = Clamp32(x);
        break;
    }
    Normalise();
}

// Puts the edges back in order after a drag crosses the opposite side, and renames the handle so
// that the next move still changes the edge under the pointer. Handle 1 pulled past the right edge
// becomes 3, and past the bottom as well becomes 9. Handle 0 maps to 0, so this also works with no
// drag under way.
void TRectDrag::Normalise()
{
    bool swapped = false;
    if (Rect.Right < Rect.Left) {
        std::swap(Rect.Left, Rect.Right);
        static const int mirror[10] = {0, 3, 2, 1, 6, 5, 4, 9, 8, 7};
        Handle = mirror[Handle];
        swapped = true;
    }
    // When the sides have crossed and the height is exactly zero, the handle changes rows too,
    // although swapping equal edges changes nothing.
    if (Rect.Bottom < Rect.Top || (swapped && Rect.Top == Rect.Bottom)) {
        std::swap(Rect.Top, Rect.Bottom);
        static const int flip[10] = {0, 7, 8, 9, 4, 5, 6, 1, 2, 3};
        Handle = flip[Handle];
    }
    ComputeHandles();
}

TPoint DisplaySizeOrScreen()
{
    TPoint size{DisplayWidth(), DisplayHeight()};
    // One unusable dimension replaces both, so width and height come from the same source. With no
    // screen either, the unusable size is returned, which is why the constructor holds it to at
    // least 1.
    if (size.X <= 0 || size.Y <= 0)
        if (QScreen* screen = QGuiApplication::primaryScreen())
            size = TPoint{screen->geometry().width(), screen->geometry().height()};
    return size;
}

// Orders the edges itself, since a rectangle fresh from Start may still be reversed: 300,50 to
// 100,200 reads "100,50 -> 300,200 (w=200, h=150)".
AnsiString DimensionText(const TRect& r)
{
    const int32_t l = std::min(r.Left, r.Right), t = std::min(r.Top, r.Bottom);
    const int32_t rr = std::max(r.Left, r.Right), b = std::max(r.Top, r.Bottom);
    return Format("%d,%d -> %d,%d (w=%d, h=%d)", l, t, rr, b, int32_t(int64_t(rr) - l), int32_t(int64_t(b) - t));
}

// ---------------------------------------------------------------------------------------------

namespace {

// Band and handles drawn above the instructions too, by pixel inversion of what lies below.
class TBandOverlay : public QWidget {
public:
    // Keeps a reference to the form's drag state, so each paint shows the current rectangle
    // without being handed it.
    TBandOverlay(TRectDrag& drag, QWidget* parent) : QWidget(parent), FDrag(drag)
    {
        // Lets presses through to the form and the instruction texts beneath; otherwise this
        // full-size child would take them all.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // XOR with white inverts each pixel, so the band shows on dark and light pictures alike.
        // Drawing twice cancels out: where a handle square covers a dot of the line, the pixel
        // returns to its original colour.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        const TRect& r = FDrag.Rect;
        p.setPen(QPen(Qt::white, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // An outline one pixel wide covers one pixel more than the size given, hence the - 1; a
        // width of 200 paints columns 0 to 199.
        p.drawRect(QRect(r.Left, r.Top, std::max(0, r.Right - r.Left - 1), std::max(0, r.Bottom - r.Top - 1)));
        p.setPen(Qt::NoPen);
        for (int i = 1; i <= 9; ++i) {
            const TRect& q = FDrag.Squares[i];
            p.fillRect(QRect(q.Left, q.Top, q.Right - q.Left, q.Bottom - q.Top), Qt::white);
        }
    }

private:
    TRectDrag& FDrag;
};

} // namespace

TfrmRectangle::TfrmRectangle(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("frmRectangle");
    setWindowTitle("Rectangle");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    setFocusPolicy(Qt::StrongFocus);
    const TPoint display = DisplaySizeOrScreen();
    setGeometry(0, 0, std::max(1, display.X), std::max(1, display.Y));
    pnlInstructions = new QFrame(this);
    pnlInstructions->setObjectName("pnlInstructions");
    pnlInstructions->setAutoFillBackground(true);
    QPalette pal = pnlInstructions->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    pnlInstructions->setPalette(pal);
    auto* layout = new QVBoxLayout(pnlInstructions);
    stInstructions = new QLabel(
        "Drag the handles to resize the rectangle. When finished, press <ENTER> To cancel, hit <ESC> To reset to "
        "full size, hit <HOME> Hold down the <SHIFT> key to maintain the correct aspect ratio.",
        pnlInstructions);
    stInstructions->setObjectName("stInstructions");
    stInstructions->setTextFormat(Qt::PlainText);
    stInstructions->setWordWrap(true);
    stDimensions = new QLabel("0,0,0,0", pnlInstructions);
    stDimensions->setObjectName("stDimensions");
    stDimensions->setAlignment(Qt::AlignCenter);
    layout->addWidget(stInstructions);
    layout->addWidget(stDimensions);
    // The width is fixed before adjustSize so that the height is computed for the wrapped text,
    // and only then can the panel be centred.
    pnlInstructions->setFixedWidth(std::min(420, width()));
    pnlInstructions->adjustSize();
    pnlInstructions->move((width() - pnlInstructions->width()) / 2, (height() - pnlInstructions->height()) / 2);
    // A press on the texts counts as a press on the form at the same point.
    for (QWidget* w : {static_cast<QWidget*>(pnlInstructions), static_cast<QWidget*>(stInstructions),
                       static_cast<QWidget*>(stDimensions)})
        w->installEventFilter(this);
    // Raised above the instructions so that handles beneath the panel stay visible.
    FOverlay = new TBandOverlay(FDrag, this);
    FOverlay->setGeometry(rect());
    FOverlay->raise();
}

// FLoop and FAlive point at locals of a running Execute and are null otherwise, so nothing is
// signalled when no picker is waiting.
TfrmRectangle::~TfrmRectangle()
{
    // Freed while Execute runs (its owner closed): Execute returns false without touching it.
    if (FLoop)
        FLoop->quit();
    if (FAlive)
        *FAlive = false;
}

bool TfrmRectangle::eventFilter(QObject* watched, QEvent* event)
{
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
              event->type() == QEvent::MouseButtonRelease)) {
        auto* me = static_cast<QMouseEvent*>(event);
        // Goes through global coordinates because the event's own position is relative to the text
        // that was hit. Returning true ends the original event, so the form handles the press only
        // once.
        QPointF p = mapFromGlobal(me->globalPosition());
        QMouseEvent copy(me->type(), p, me->globalPosition(), me->button(), me->buttons(), me->modifiers());
        QApplication::sendEvent(this, &copy);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmRectangle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!Still.isNull())
        p.drawImage(0, 0, Still);
    else
        p.fillRect(rect(), Qt::darkGray);
}

void TfrmRectangle::Changed()
{
    const QString text = QString::fromStdString(AnsiToUtf8(DimensionText(FDrag.Rect)));
    if (stDimensions->text() != text)
        stDimensions->setText(text);
    update();
    FOverlay->update();
}

void TfrmRectangle::mousePressEvent(QMouseEvent* e)
{
    FDrag.Press(int32_t(e->position().x()), int32_t(e->position().y()));
}

void TfrmRectangle::mouseMoveEvent(QMouseEvent* e)
{
    if (!FDrag.Handle)
        return;
    FDrag.Move(int32_t(e->position().x()), int32_t(e->position().y()), e->modifiers() & Qt::ShiftModifier);
    Changed();
}

void TfrmRectangle::mouseReleaseEvent(QMouseEvent*) { FDrag.Handle = 0; }

void TfrmRectangle::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Finish(true);
        break;
    case Qt::Key_Escape:
        Finish(false);
        break;
    case Qt::Key_Home:
        // Ratio is left alone, so Shift still keeps the starting proportions after a reset.
        // Dropping the handle ends any drag, and the handles are recomputed because Rect is
        // assigned directly.
        FDrag.Rect = TRect{0, 0, DisplaySizeOrScreen().X, DisplaySizeOrScreen().Y};
        FDrag.Handle = 0;
        FDrag.ComputeHandles();
        Changed();
        break;
    default:
        QWidget::keyPressEvent(e);
    }
}

// A close that is not Enter (the window manager's close button or Alt+F4) cancels.
void TfrmRectangle::closeEvent(QCloseEvent* e)
{
    Finish(false);
    QWidget::closeEvent(e);
}

// Hidden while it runs (minimised, hidden by another window): the picker can no longer be
// answered, so it cancels rather than leave its caller waiting.
void TfrmRectangle::hideEvent(QHideEvent* e)
{
    if (FLoop && !FFinished)
        Finish(false);
    QWidget::hideEvent(e);
}

// The first answer counts. A close or hide that follows Enter finds FFinished set and can't turn
// acceptance into a cancel.
void TfrmRectangle::Finish(bool ok)
{
    if (FFinished)
        return;
    FFinished = true;
    FResult = ok;
    if (FLoop)
        FLoop->quit();
}

bool TfrmRectangle::Execute(TRect& rect)
{
    // Already running: a nested call would replace the loop and flag pointers of the outer one.
    if (FLoop)
        return false;
    FDrag.Start(rect);
    // Grabbed before show, or the picker would appear in its own picture. A still that is already
    // set is kept, also on a later run.
    if (Still.isNull())
        if (QScreen* screen = QGuiApplication::primaryScreen())
            Still = screen->grabWindow(0).toImage();
    FResult = false;
    FFinished = false;
    Changed();
    show();
    raise();
    activateWindow();
    setFocus();
    QEventLoop loop;
    FLoop = &loop;
    // Lives on the stack because it must outlast the picker; the destructor clears it through
    // FAlive.
    bool alive = true;
    FAlive = &alive;
    // An answer given while the window was being shown found no loop to quit, so entering the loop
    // now would wait with nothing left to end it.
    if (!FFinished)
        loop.exec();
    // The object is gone, so no member may be read or written from here on.
    if (!alive)
        return false;
    FAlive = nullptr;
    FLoop = nullptr;
    hide();
    if (FResult) {
        // Enter without any move can leave a reversed starting rectangle, so a normalised copy is
        // handed back.
        TRectDrag n = FDrag;
        n.Normalise();
        rect = n.Rect;
    }
    return FResult;
}

bool PickRectangle(QWidget* owner, TRect& rect)
{
    TfrmRectangle picker(owner);
    return picker.Execute(rect);
}

} // namespace kym
