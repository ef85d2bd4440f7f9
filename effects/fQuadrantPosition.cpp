/*
 * Shows nine clickable squares and turns the filled one into the primary point of a wipe's option
 * text. A press travels from a square's mousePressEvent through its OnMouseDown callback to
 * Shape1MouseDown, which takes the square's tag as the point number. SelectPoint moves the fill
 * and SelectedPoint together, which keeps squares and number in step. Execute seeds the selection
 * from the text before the modal loop and writes it back after OK.
 */
#include "effects/fQuadrantPosition.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "effects/uShapeWipes.h"

namespace kym {

namespace {

constexpr int kClientWidth = 203;
constexpr int kClientHeight = 122;
constexpr int kShapeSide = 24;
constexpr int kGridColumns[3] = {7, 30, 53};
constexpr int kGridRows[3] = {9, 32, 55};
constexpr int kBottomHeight = 36;

} // namespace

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::SetFilled(bool filled)
{
    if (FFilled == filled)
        return;
    FFilled = filled;
    update();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBrush(FFilled ? palette().brush(QPalette::Highlight) : QBrush(Qt::NoBrush));
    // A one-pixel outline covers one pixel more than the size given to drawRect, so the - 1 keeps
    // the right and bottom edges inside the widget.
    painter.drawRect(0, 0, width() - 1, height() - 1);
}

void TShape::mousePressEvent(QMouseEvent* event)
{
    if (OnMouseDown)
        OnMouseDown(this, event->button());
}

TfrmQuadrantPosition::TfrmQuadrantPosition(QWidget* parent)
    : TModalForm(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("frmQuadrantPosition");
    setWindowTitle("Select Primary Point");
    setFont(FormFont());
    for (int i = 0; i < 9; ++i) {
        auto* shape = new TShape(this);
        shape->setObjectName(QString("Shape%1").arg(i + 1));
        // Index 5 gives column 5 % 3 = 2 and row 5 / 3 = 1, so Shape6 sits at (53, 32) and gets
        // tag 6.
        shape->setGeometry(kGridColumns[i % 3], kGridRows[i / 3], kShapeSide, kShapeSide);
        SetComponentTag(shape, i + 1);
        shape->OnMouseDown = [this](TShape* sender, Qt::MouseButton button) { Shape1MouseDown(sender, button); };
        Shapes[size_t(i)] = shape;
    }
    Memo1 = Named(new QLabel(this), "Memo1");
    Memo1->setText("Left-Click on the \nsquare to be \nconsidered the primary \npoint of the wipe.");
    Memo1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Memo1->setGeometry(84, 9, kClientWidth - 84 - 4, 70);

    pnlBottom = Named(new QWidget(this), "pnlBottom");
    pnlBottom->setGeometry(0, kClientHeight - kBottomHeight, kClientWidth, kBottomHeight);
    btnOk = Named(new QPushButton("OK", pnlBottom), "btnOk");
    btnOk->setGeometry(25, 5, 75, 25);
    btnOk->setDefault(true);
    SetButtonModalResult(btnOk, mrOk);
    btnCancel = Named(new QPushButton("Cancel", pnlBottom), "btnCancel");
    btnCancel->setGeometry(106, 5, 75, 25);
    SetButtonModalResult(btnCancel, mrCancel);

    setFixedSize(kClientWidth, kClientHeight);
    CenterOnScreen(this);
}

void TfrmQuadrantPosition::SelectPoint(int32_t n)
{
    if (n == SelectedPoint)
        return;
    // SelectedPoint must keep the old point until the loop is done. At the first selection it is
    // 0, a tag no square has, so nothing is cleared.
    for (TShape* shape : Shapes) {
        const int32_t tag = ComponentTag(shape);
        if (tag == SelectedPoint)
            shape->SetFilled(false);
        if (tag == n)
            shape->SetFilled(true);
    }
    SelectedPoint = n;
}

void TfrmQuadrantPosition::Shape1MouseDown(TShape* sender, Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        SelectPoint(ComponentTag(sender));
}

int32_t TfrmQuadrantPosition::Execute(AnsiString& optionText)
{
    SelectPoint(PrimaryPointOf(optionText));
    const int32_t result = ShowModal();
    // Cancel leaves the text alone, though SelectedPoint keeps the clicked square until the next
    // selection.
    if (result == mrOk && SelectedPoint > 0)
        optionText = PrimaryPointOption(optionText, SelectedPoint);
    return result;
}

} // namespace kym
