/*
 * Lets the user draw a path with the mouse and returns it as text. TPathEditor holds the rules and
 * the state: path points are offsets from Origin at display scale, converted to and from view
 * pixels at each click, drag and paint. TPathView passes mouse events to it and draws its public
 * state, while TfrmGDIPath adds the keys and the OK and Cancel buttons. Points of an unfinished
 * curve wait in Pending while Collecting is set. Origin and bounds have to be set before Execute,
 * which blocks until the form closes.
 */
#include "editor/fGDIPath.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "editor/fRect.h"
#include "foundation/uDisplayArea.h"
#include "platform/rtl/mathutil.h"

namespace kym {

namespace {

constexpr int32_t kViewWidth = 320;
constexpr int32_t kViewHeight = 240;

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN becomes 0 and huge values
// stop at the int32_t limits, because converting a double outside the target's range is undefined
// in C++.
int32_t Near(double v)
{
    if (!(v == v))
        return 0;
    v = std::round(v);
    return int32_t(std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

} // namespace

TPathEditor::TPathEditor(int32_t viewWidth, int32_t viewHeight, int32_t displayWidth, int32_t displayHeight)
    : FVW(std::max(1, viewWidth)), FVH(std::max(1, viewHeight)), FDW(std::max(1, displayWidth)),
      FDH(std::max(1, displayHeight))
{
    // The display is shown as a box a third of the view wide and high: 320 x 240 gives 106 x 80.
    // The scale divides integers and so is whole: a 1920 x 1080 display gives 1920 / 106 = 18
    // across and 1080 / 80 = 13 down.
    FBW = std::max(1, FVW / 3);
    FBH = std::max(1, FVH / 3);
    // At least 1: a display smaller than the box would divide by zero.
    FSX = std::max(1, FDW / FBW);
    FSY = std::max(1, FDH / FBH);
    Origin = TPoint{FVW / 2, FVH / 2};
}

// Path points are offsets from Origin: with a scale of 18 and Origin.X at 160, a point at X 180 is
// shown at 180 / 18 + 160 = 170.
TPoint TPathEditor::ToView(TPoint p) const
{
    return TPoint{Near(double(p.X) / FSX + Origin.X), Near(double(p.Y) / FSY + Origin.Y)};
}

// The inverse of ToView, but coarser than the path, since one view pixel covers a whole scale
// step. At scale 18 an X of 185 is shown at 170, and dragging to that same pixel yields 180.
TPoint TPathEditor::FromView(TPoint m) const
{
    return TPoint{Near((double(m.X) - Origin.X) * FSX), Near((double(m.Y) - Origin.Y) * FSY)};
}

// Maps an absolute display position into the box, which starts one box width and height in from
// the view's corner. On a 1920 wide display X 960 lands at 106 + 960 * 106 / 1920 = 159.
TPoint TPathEditor::MapDisplay(TPoint d) const
{
    return TPoint{FBW + MulDiv(d.X, FBW, FDW), FBH + MulDiv(d.Y, FBH, FDH)};
}

void TPathEditor::SetOrigin(TPoint display) { Origin = MapDisplay(display); }

void TPathEditor::SetBounds(const TRect& display)
{
    if (display.Right <= display.Left || display.Bottom <= display.Top)
        return;
    TPoint a = MapDisplay(TPoint{display.Left, display.Top});
    TPoint b = MapDisplay(TPoint{display.Right, display.Bottom});
    Bounds = TRect{a.X, a.Y, b.X, b.Y};
    HasBounds = true;
}

void TPathEditor::LeftClick(TPoint view, bool ctrl)
{
    TPoint p = FromView(view);
    // Ctrl is needed just for the first point of a curve; while Collecting is set, plain clicks go
    // on filling it until the third one completes it.
    if (ctrl || Collecting) {
        Pending.push_back(p);
        Collecting = true;
        if (Pending.size() >= 3) {
            Path.AddBezier(Pending[0], Pending[1], Pending[2]);
            Pending.clear();
            Collecting = false;
        }
        return;
    }
    Path.AddLine(p);
}

bool TPathEditor::RightPress(TPoint view)
{
    bool found = false;
    auto near = [&](TPoint p) {
        TPoint v = ToView(p);
        return std::abs(int64_t(v.X) - view.X) <= 2 && std::abs(int64_t(v.Y) - view.Y) <= 2;
    };
    // The scan doesn't stop at the first hit, so where points overlap the last one wins, which is
    // the one drawn on top, and a pending point beats any path point.
    for (int n = 0; n < Path.Count(); ++n) {
        const int coords = Path.GetPointType(n) == ppBezier ? 3 : 1;
        for (int k = 0; k < coords; ++k)
            if (near(Path.GetPoint(n, k))) {
                found = true;
                DragPoint = n;
                DragIndex = k;
            }
    }
    for (size_t i = 0; i < Pending.size(); ++i)
        if (near(Pending[i])) {
            found = true;
            DragPoint = -1;
            DragIndex = int(i);
        }
    Dragging = found;
    return found;
}

void TPathEditor::DragTo(TPoint view)
{
    if (!Dragging)
        return;
    TPoint p = FromView(view);
    // The indexes are checked against the current sizes, since a left click during the drag can
    // turn the pending points into a curve and empty Pending.
    if (DragPoint >= 0 && DragPoint < Path.Count())
        Path.SetPoint(DragPoint, DragIndex, p);
    else if (DragPoint < 0 && DragIndex >= 0 && size_t(DragIndex) < Pending.size())
        Pending[size_t(DragIndex)] = p;
}

void TPathEditor::EndDrag() { Dragging = false; }

void TPathEditor::Backspace()
{
    // Ending the drag first keeps DragPoint and DragIndex from referring to a point that is about
    // to go.
    EndDrag();
    if (Collecting) {
        if (!Pending.empty())
            Pending.pop_back();
        if (Pending.empty())
            Collecting = false;
        return;
    }
    if (Path.Count() == 0)
        return;
    const int last = Path.Count() - 1;
    // Removing a curve's end point reopens it: the two control points go back to Pending, so a
    // curve takes three presses to vanish and the next click can finish it anew.
    if (Path.GetPointType(last) == ppBezier) {
        TPoint c1 = Path.GetPoint(last, 0), c2 = Path.GetPoint(last, 1);
        Path.DeleteLast();
        Pending = {c1, c2};
        Collecting = true;
    } else {
        Path.DeleteLast();
    }
}

AnsiString TPathEditor::Finish()
{
    // An unfinished curve isn't lost: its one or two points are added as straight lines in click
    // order.
    for (const TPoint& p : Pending)
        Path.AddLine(p);
    Pending.clear();
    Collecting = false;
    return Path.GetText();
}

// ---------------------------------------------------------------------------------------------

class TPathView : public QWidget {
public:
    TPathView(TPathEditor& editor, QWidget* parent) : QWidget(parent), FEditor(editor)
    {
        setObjectName("pbPath");
        setFixedSize(kViewWidth, kViewHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        const int bw = FEditor.BoxWidth(), bh = FEditor.BoxHeight();
        p.setPen(Qt::white);
        p.drawRect((width() - bw) / 2, (height() - bh) / 2, bw - 1, bh - 1);
        if (FEditor.HasBounds) {
            const TRect& b = FEditor.Bounds;
            p.setPen(QPen(Qt::white, 1, Qt::DotLine));
            p.drawRect(b.Left, b.Top, b.Right - b.Left - 1, b.Bottom - b.Top - 1);
        }
        p.setPen(QPen(Qt::white, 1, Qt::SolidLine));
        auto cross = [&](TPoint c) {
            p.drawLine(c.X - 2, c.Y, c.X + 2, c.Y);
            p.drawLine(c.X, c.Y - 2, c.X, c.Y + 2);
            p.drawLine(c.X - 2, c.Y - 2, c.X + 2, c.Y + 2);
            p.drawLine(c.X - 2, c.Y + 2, c.X + 2, c.Y - 2);
        };
        // Holds the end of the previous segment, beginning with Origin, because a path point
        // stores no start of its own.
        TPoint at = FEditor.Origin;
        cross(at);
        const TPath& path = FEditor.Path;
        for (int n = 0; n < path.Count(); ++n) {
            if (path.GetPointType(n) == ppBezier) {
                TPoint a = FEditor.ToView(path.GetPoint(n, 0)), b = FEditor.ToView(path.GetPoint(n, 1));
                TPoint c = FEditor.ToView(path.GetPoint(n, 2));
                QPainterPath curve(QPointF(at.X, at.Y));
                curve.cubicTo(a.X, a.Y, b.X, b.Y, c.X, c.Y);
                p.drawPath(curve);
                cross(a);
                cross(b);
                cross(c);
                at = c;
            } else {
                TPoint e = FEditor.ToView(path.GetPoint(n, 0));
                p.drawLine(at.X, at.Y, e.X, e.Y);
                cross(e);
                at = e;
            }
        }
        if (FEditor.Collecting) {
            p.setPen(QPen(Qt::gray, 1, Qt::DashLine));
            for (const TPoint& q : FEditor.Pending) {
                TPoint v = FEditor.ToView(q);
                p.drawLine(at.X, at.Y, v.X, v.Y);
                cross(v);
                at = v;
            }
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        TPoint m{int32_t(e->position().x()), int32_t(e->position().y())};
        if (e->button() == Qt::LeftButton)
            FEditor.LeftClick(m, e->modifiers() & Qt::ControlModifier);
        else if (e->button() == Qt::RightButton && FEditor.RightPress(m))
            grabMouse();
        update();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!FEditor.Dragging)
            return;
        FEditor.DragTo(TPoint{int32_t(e->position().x()), int32_t(e->position().y())});
        update();
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        // EndDrag comes before releaseMouse so that the UngrabMouse event finds no drag left to
        // end.
        if (FEditor.Dragging) {
            FEditor.EndDrag();
            releaseMouse();
        }
    }
    // The system taking the mouse away (another window grabbing it) ends the drag too.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::UngrabMouse && FEditor.Dragging)
            FEditor.EndDrag();
        return QWidget::event(e);
    }

private:
    TPathEditor& FEditor;
};

TfrmGDIPath::TfrmGDIPath(QWidget* parent)
    : TModalForm(parent), FEditor(kViewWidth, kViewHeight, DisplaySizeOrScreen().X, DisplaySizeOrScreen().Y)
{
    setObjectName("frmGDIPath");
    setWindowTitle("Path Definition");
    auto* layout = new QVBoxLayout(this);
    pbPath = new TPathView(FEditor, this);
    layout->addWidget(pbPath);
    auto* hint = new QLabel("Left click adds a point, Ctrl+click starts a curve of three points, the right button "
                            "drags a point, Backspace removes the last one.",
                            this);
    hint->setWordWrap(true);
    hint->setMaximumWidth(kViewWidth);
    layout->addWidget(hint);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetButtonModalResult(box->button(QDialogButtonBox::Ok), mrOk);
    SetButtonModalResult(box->button(QDialogButtonBox::Cancel), mrCancel);
    for (QAbstractButton* b : box->buttons())
        b->setFocusPolicy(Qt::NoFocus); // Backspace and Escape reach the form
    layout->addWidget(box);
}

TfrmGDIPath::~TfrmGDIPath() = default;

void TfrmGDIPath::keyPressEvent(QKeyEvent* e)
{
    // Escape during a drag is used up here and leaves the point where it was last dragged; the
    // base form gets the key when no drag is running.
    if (e->key() == Qt::Key_Escape && FEditor.Dragging) {
        FEditor.EndDrag();
        pbPath->releaseMouse();
        return;
    }
    if (e->key() == Qt::Key_Backspace) {
        if (FEditor.Dragging)
            pbPath->releaseMouse();
        FEditor.Backspace();
        pbPath->update();
        return;
    }
    TModalForm::keyPressEvent(e);
}

bool TfrmGDIPath::Execute(AnsiString& pathText)
{
    FEditor.Path.SetText(pathText);
    if (ShowModal() != mrOk)
        return false;
    pathText = FEditor.Finish();
    return true;
}

} // namespace kym
