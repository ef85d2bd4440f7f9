// "Tint Properties": the colour and the amount of the "Tint" effect.
#pragma once

#include "platform/gfx/graphics.h"
#include "platform/ui/forms.h"

class QFrame;
class QLabel;
class QPushButton;
class QSlider;

namespace kym {

class TfrmTintProperties : public TModalForm {
public:
    explicit TfrmTintProperties(QWidget* parent = nullptr);

    TColor Color() const { return FColor; }
    void SetColor(TColor colour);
    // A full colour dialog starting from the swatch's colour; OK takes its colour.
    void btnChangeColorClick();

    QLabel* Label1 = nullptr;
    QFrame* shpColor = nullptr;
    QPushButton* btnChangeColor = nullptr;
    QLabel* Label2 = nullptr;
    QSlider* trkOpacity = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    TColor FColor = 0;
};

} // namespace kym
