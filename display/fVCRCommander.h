// "VCR Control": single commands to one unit of a VCR or device controller, for checking the
// configured controllers without running a schedule. The window is kept once made; hiding it
// frees the loaded controllers.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QSpinBox;

namespace kym {

// Command numbers of the buttons (their Tag).
inline constexpr int kVCRCommandCount = 10;

class TfrmVCRCommander : public QWidget {
public:
    explicit TfrmVCRCommander(QWidget* owner = nullptr);

    QSpinBox* spnController;
    QLabel* lblTitle;
    QWidget* pnlUnit;
    QSpinBox* spnUnit;
    QWidget* pnlCommands;
    QPushButton* Commands[kVCRCommandCount]; // cmd0..cmd7, btnPrevTrack, btnNextTrack

    void FormShow();
    void FormHide();
    void FormDeactivate();
    void spnControllerChange();
    void spnUnitChange();
    void cmd0Click(QPushButton* button);
    void SelectController();
    void UpdateCommands();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Fail();
};

} // namespace kym
