/*
 * Edits a tint colour and a tint amount in one modal form. The colour lives in FColor and is shown
 * by the swatch; SetColor updates both, whether it is called from the constructor, by a user of
 * the form or after the colour dialog. The amount has no field of its own: the slider's position,
 * 0 to 100, is the value.
 */
#include "effects/fTintProperties.h"

#include <QColorDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "effects/uImageEffects.h"
#include "platform/ui/controls.h"

namespace kym {

TfrmTintProperties::TfrmTintProperties(QWidget* parent) : TModalForm(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("frmTintProperties");
    setWindowTitle("Tint Properties");
    setFont(FormFont());
    Label1 = Named(new QLabel("Color to tint with", this), "Label1");
    Label1->setGeometry(8, 8, 120, 16);
    shpColor = Named(new QFrame(this), "shpColor");
    shpColor->setFrameShape(QFrame::Box);
    // Without this the frame would not paint its own background, and the palette colour set by
    // SetColor would not show.
    shpColor->setAutoFillBackground(true);
    shpColor->setGeometry(8, 26, 97, 25);
    btnChangeColor = Named(new QPushButton("&Change", this), "btnChangeColor");
    btnChangeColor->setGeometry(112, 26, 75, 25);
    connect(btnChangeColor, &QPushButton::clicked, this, [this] { btnChangeColorClick(); });
    Label2 = Named(new QLabel("Amount to tint with (0=none, 100=solid color)", this), "Label2");
    Label2->setGeometry(8, 60, 250, 16);
    trkOpacity = Named(new QSlider(Qt::Horizontal, this), "trkOpacity");
    trkOpacity->setRange(0, 100);
    trkOpacity->setTickInterval(5);
    trkOpacity->setTickPosition(QSlider::TicksBelow);
    trkOpacity->setGeometry(8, 78, 240, 28);
    const char* marks[] = {"0", "25", "50", "75", "100"};
    for (int i = 0; i < 5; ++i) {
        auto* mark = new QLabel(marks[i], this);
        mark->setAlignment(Qt::AlignHCenter);
        // Centres each 24-pixel label on 13 + i * 57: "50" (i = 2) starts at 115 and is centred on
        // 127, near the slider's middle at 128.
        mark->setGeometry(8 + 5 + i * 57 - 12, 106, 24, 14);
    }
    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnOK->setGeometry(92, 128, 75, 25);
    btnOK->setDefault(true);
    SetButtonModalResult(btnOK, mrOk);
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    btnCancel->setGeometry(173, 128, 75, 25);
    SetButtonModalResult(btnCancel, mrCancel);
    setFixedSize(256, 162);
    // FColor is already 0, but the swatch gets its matching palette only through this call.
    SetColor(0);
    CenterOnScreen(this);
}

void TfrmTintProperties::SetColor(TColor colour)
{
    // Keeps the low 24 bits, so 0x01123456 is stored as 0x123456 and the swatch shows the same
    // value that Color() returns.
    FColor = colour & 0xFFFFFF;
    QPalette p = shpColor->palette();
    p.setColor(QPalette::Window, ToQColor(FColor));
    shpColor->setPalette(p);
}

void TfrmTintProperties::btnChangeColorClick()
{
    QColorDialog dialog(ToQColor(FColor), this);
    if (dialog.exec() == QDialog::Accepted)
        SetColor(QColorToTColor(dialog.selectedColor()));
}

} // namespace kym
