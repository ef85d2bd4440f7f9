/*
 * Lets the user edit a colour gradient in a modal dialog with a live preview. LoadSettings spreads
 * the stored integers and text over the widgets and the two points, and StoreSettings gathers them
 * again; in between, the widgets themselves hold the state. A change asks the preview widget to
 * repaint, and its paint event calls back into the form's PaintPreview, which reads the current
 * settings afresh. Clicks on the swatches and the preview are likewise passed to the form, which
 * changes the colour or point and requests the repaint.
 */
#include "effects/fBlendEffect.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "effects/uBevelBlend.h"
#include "effects/uImageEffects.h"
#include "model/uBlend.h"
#include "platform/rtl/mathutil.h"
#include "platform/ui/controls.h"

namespace kym {

namespace {

// The position in this list is the button id and the stored direction value, and it is compared
// with the bd constants. Reordering it would change what saved settings mean.
const char* const kDirections[5] = {"Left to Right", "Top to Bottom", "Rectangular", "Circular", "Directional"};

} // namespace

TBlendSwatch::TBlendSwatch(TfrmBlendEffect* form, QWidget* parent) : QWidget(parent), FForm(form) {}

void TBlendSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ToQColor(Color));
    p.setPen(Qt::black);
    // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size, so
    // it is shrunk by one to keep the frame inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TBlendSwatch::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        FForm->clrFromMouseDown(this);
}

TBlendPreview::TBlendPreview(TfrmBlendEffect* form, QWidget* parent) : QWidget(parent), FForm(form) {}

void TBlendPreview::paintEvent(QPaintEvent*)
{
    // The picture is made anew at the widget's size on each paint, so nothing has to be
    // invalidated apart from calling update().
    TBitmap bitmap(width(), height(), pf32bit);
    FForm->PaintPreview(bitmap);
    QPainter p(this);
    p.drawImage(0, 0, BitmapToQImage(bitmap));
}

void TBlendPreview::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    FForm->pbPreviewMouseDown(event->button(), at.x(), at.y());
}

TfrmBlendEffect::TfrmBlendEffect(QWidget* parent) : TModalForm(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("frmBlendEffect");
    setWindowTitle("Blend Effect");
    setFont(FormFont());

    grpDirection = Named(new QGroupBox("Direction", this), "grpDirection");
    grpDirection->setGeometry(8, 8, 130, 130);
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 5; ++i) {
        rbDirection[i] = new QRadioButton(kDirections[i], grpDirection);
        rbDirection[i]->setGeometry(10, 20 + i * 21, 115, 20);
        group->addButton(rbDirection[i], i);
    }
    // idClicked answers clicks and not setChecked, so SetDirection and LoadSettings can pick a
    // button without grpDirectionClick wiping the points.
    connect(group, &QButtonGroup::idClicked, this, [this] { grpDirectionClick(); });

    lblFrom = Named(new QLabel("From Color", this), "lblFrom");
    lblFrom->setGeometry(146, 10, 70, 16);
    clrFrom = Named(new TBlendSwatch(this, this), "clrFrom");
    clrFrom->setGeometry(146, 28, 60, 24);
    lblTo = Named(new QLabel("To Color", this), "lblTo");
    lblTo->setGeometry(216, 10, 70, 16);
    clrTo = Named(new TBlendSwatch(this, this), "clrTo");
    clrTo->setGeometry(216, 28, 60, 24);

    chkChroma = Named(new QCheckBox("Chromatic", this), "chkChroma");
    chkChroma->setGeometry(146, 60, 120, 20);
    // The preview doesn't exist yet at this point. The lambda reads pbPreview when it runs, so the
    // box must not be toggled before the preview is created below.
    connect(chkChroma, &QCheckBox::toggled, this, [this] { pbPreview->update(); });

    auto* lblTransparent = new QLabel("Transparancy", this);
    lblTransparent->setGeometry(146, 84, 130, 16);
    tbTransparent = Named(new QSlider(Qt::Horizontal, this), "tbTransparent");
    // The range fills exactly the one byte that Flags and LoadSettings reserve for it.
    tbTransparent->setRange(0, 255);
    tbTransparent->setTickInterval(16);
    tbTransparent->setTickPosition(QSlider::TicksBelow);
    tbTransparent->setGeometry(146, 100, 130, 26);
    connect(tbTransparent, &QSlider::valueChanged, this, [this] { pbPreview->update(); });
    auto* lblNone = new QLabel("None", this);
    lblNone->setGeometry(146, 126, 40, 14);
    auto* lblFull = new QLabel("Full", this);
    lblFull->setAlignment(Qt::AlignRight);
    lblFull->setGeometry(236, 126, 40, 14);

    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setGeometry(8, 146, 268, 40);

    pbPreview = Named(new TBlendPreview(this, this), "pbPreview");
    pbPreview->setGeometry(284, 8, 180, 178);

    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnOK->setGeometry(308, 194, 75, 25);
    btnOK->setDefault(true);
    SetButtonModalResult(btnOK, mrOk);
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    btnCancel->setGeometry(389, 194, 75, 25);
    SetButtonModalResult(btnCancel, mrCancel);
    setFixedSize(472, 227);

    // Must follow the creation of Memo1, because SetDirection ends in UpdateHint, which writes to
    // it.
    SetDirection(0);
    CenterOnScreen(this);
}

int32_t TfrmBlendEffect::Direction() const
{
    for (int i = 0; i < 5; ++i)
        if (rbDirection[i]->isChecked())
            return i;
    return 0;
}

void TfrmBlendEffect::SetDirection(int32_t direction)
{
    // A value outside 0 to 4 leaves the present choice as it is. Checking one button unchecks the
    // others through the exclusive group.
    if (direction >= 0 && direction < 5)
        rbDirection[direction]->setChecked(true);
    UpdateHint();
}

// Bit 0 holds the chromatic choice and bits 8 to 15 the slider: slider 128 with the box checked
// gives 32769. LoadSettings takes the same bits apart, and other bits of a loaded param3 are not
// kept.
int32_t TfrmBlendEffect::Flags() const { return (tbTransparent->value() << 8) | (chkChroma->isChecked() ? 1 : 0); }

void TfrmBlendEffect::LoadSettings(int32_t value, int32_t param1, int32_t param2, int32_t param3, const AnsiString& text)
{
    SetDirection(value);
    clrFrom->Color = TColor(param1);
    clrTo->Color = TColor(param2);
    chkChroma->setChecked((param3 & 1) != 0);
    tbTransparent->setValue((param3 >> 8) & 0xFF);
    PT1 = ReadBlendPoint(text, "PT1");
    PT2 = ReadBlendPoint(text, "PT2");
    UpdateHint();
    pbPreview->update();
}

void TfrmBlendEffect::StoreSettings(int32_t& value, int32_t& param1, int32_t& param2, int32_t& param3,
                                    AnsiString& text) const
{
    // The text goes both ways: what the caller passes in is handed to BlendPointText together with
    // the points, and the result replaces it.
    value = Direction();
    param1 = int32_t(clrFrom->Color);
    param2 = int32_t(clrTo->Color);
    param3 = Flags();
    text = BlendPointText(text, PT1, PT2);
}

void TfrmBlendEffect::UpdateHint()
{
    // The hints must agree with pbPreviewMouseDown: the centred directions use PT1 alone,
    // Directional uses both points.
    const int32_t d = Direction();
    if (d == bdRectangular || d == bdCircular)
        Memo1->setPlainText("Click to set the relative center point of the blend");
    else if (d == bdDirectional)
        Memo1->setPlainText("Click with the Left button to set the from point.\n"
                            "Click with the Right button to set the to point.");
    else
        Memo1->setPlainText("");
}

void TfrmBlendEffect::grpDirectionClick()
{
    // PT1 is a centre for some directions and a starting point for another, so points chosen for
    // the old direction are dropped. Clicking the direction already selected drops them too.
    PT1 = TPoint{-1, -1};
    PT2 = TPoint{-1, -1};
    UpdateHint();
    pbPreview->update();
}

void TfrmBlendEffect::clrFromMouseDown(TBlendSwatch* swatch)
{
    // Serves both swatches; the argument tells which colour to change. Cancelling the dialog
    // leaves the colour alone.
    QColorDialog dialog(ToQColor(swatch->Color), this);
    if (dialog.exec() == QDialog::Accepted)
        swatch->Color = QColorToTColor(dialog.selectedColor());
    swatch->update();
    pbPreview->update();
}

void TfrmBlendEffect::pbPreviewMouseDown(Qt::MouseButton button, int32_t x, int32_t y)
{
    // Pixels become percentages, so the points don't depend on the preview's size. Dividing by the
    // width less one lets the last pixel reach 100: at 180 pixels wide, x = 179 gives 100 and x =
    // 90 gives 50. The minimum of 1 avoids a division by zero.
    const int32_t w = std::max(pbPreview->width() - 1, 1), h = std::max(pbPreview->height() - 1, 1);
    const TPoint p{MulDiv(x, 100, w), MulDiv(y, 100, h)};
    // Relies on Rectangular, Circular and Directional being numbered after bdTopToBottom. The
    // linear directions ignore clicks.
    if (button == Qt::LeftButton && Direction() > bdTopToBottom)
        PT1 = p;
    else if (button == Qt::RightButton && Direction() == bdDirectional)
        PT2 = p;
    pbPreview->update();
}

void TfrmBlendEffect::PaintPreview(TBitmap& bitmap) const
{
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    if (w <= 0 || h <= 0)
        return;
    const TRect whole{0, 0, w, h};
    const int32_t flags = Flags();
    const AnsiString points = BlendPointText("", PT1, PT2);
    DrawBlendGradient(bitmap.Canvas(), whole, Direction(), clrFrom->Color, clrTo->Color, flags, points);
    const int32_t t = (flags >> 8) & 0xFF;
    if (t == 0)
        return;
    TBitmap sample(w, h, pf32bit);
    TCanvas& c = sample.Canvas();
    c.Brush().SetColor(clBlack);
    c.FillRect(whole);
    c.SetBkMode(TRANSPARENT);
    c.Font().SetColor(clWhite);
    // These are the loop steps below, and a step of 0 would never end.
    const int32_t tw = std::max(c.TextWidth("Sample"), 1), th = std::max(c.TextHeight("Sample"), 1);
    // Each row starts as far left as it lies down, which slants the pattern: with a text height of
    // 16 the rows start at 0, -16, -32.
    for (int32_t y = 0; y < h; y += th)
        for (int32_t x = -y; x < w; x += tw)
            c.TextOut(x, y, "Sample");
    // The blend writes to the bitmap that holds the gradient, so it reads the gradient from a
    // copy.
    TBitmap gradient(bitmap);
    BlendBitmaps(bitmap, whole, gradient, whole, sample, whole, t, 256);
}

} // namespace kym
