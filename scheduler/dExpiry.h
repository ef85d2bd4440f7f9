// "Expiry Details": a validity window's date range, daily time range, excluded
// weekdays and week parity. Hints go to the dialog's status bar, not into pop-ups.
#pragma once

#include <array>

#include <QDialog>

#include "model/uExpiry.h"

class QCheckBox;
class QRadioButton;
class QStatusBar;

namespace kym {

class TDateTimeEdit;
class TRadioGroup;

class TfrmDetailExpiry : public QDialog {
public:
    explicit TfrmDetailExpiry(QWidget* owner = nullptr);
    // Shows the window; on OK writes it back and gives true.
    bool Execute(TExpiry& expiry);

    QCheckBox* chkDateEnabled = nullptr;
    TDateTimeEdit* edtFromDate = nullptr;
    TDateTimeEdit* edtToDate = nullptr;
    QCheckBox* chkTimeEnabled = nullptr;
    TDateTimeEdit* edtFromTime = nullptr;
    TDateTimeEdit* edtToTime = nullptr;
    std::array<QCheckBox*, 7> DOW{};
    TRadioGroup* rgWeeks = nullptr;
    QStatusBar* sb = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace kym
