// "Select Primary Point": the options dialog of the wipes with a primary point ("Expand" and
// "Contract"). Nine squares in a 3 x 3 grid; the filled one is the point the wipe grows out of
// or shrinks towards, written as the " DIR=" item of the option text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include <QWidget>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QLabel;
class QPushButton;

namespace kym {

// A square outline whose inside is clear or filled; reports left-button presses.
class TShape : public QWidget {
public:
    explicit TShape(QWidget* parent);

    bool Filled() const { return FFilled; }
    void SetFilled(bool filled);
    // Called with the pressed button on every mouse press.
    std::function<void(TShape* sender, Qt::MouseButton button)> OnMouseDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool FFilled = false;
};

class TfrmQuadrantPosition : public TModalForm {
public:
    explicit TfrmQuadrantPosition(QWidget* parent = nullptr);

    // Selects the option text's point (the centre when it names none) and shows the dialog; on
    // OK with a point selected the text's " DIR=" item becomes that point, other items kept.
    // The modal result.
    int32_t Execute(AnsiString& optionText);
    // Fills the squares tagged n and clears those of the point selected before.
    void SelectPoint(int32_t n);

    void Shape1MouseDown(TShape* sender, Qt::MouseButton button);

    std::array<TShape*, 9> Shapes{}; // Shape1 .. Shape9, tags 1 .. 9 in reading order
    QLabel* Memo1 = nullptr;
    QWidget* pnlBottom = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    int32_t SelectedPoint = 0; // 0 before the first selection
};

} // namespace kym
