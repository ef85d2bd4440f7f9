// The "Enter Password" dialog for the operator's access password. The main window asks for it
// before opening the configuration, before closing and for other protected commands. The
// entry is upper case; left untouched for 30 seconds the dialog closes as cancelled.
#pragma once

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QLineEdit;
class QPushButton;
class QTimer;

namespace kym {

class TfrmPassword : public TModalForm {
public:
    explicit TfrmPassword(QWidget* owner = nullptr);

    QLineEdit* edtPassword;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    // Runs only while the dialog is shown; every key press starts it again.
    QTimer* Timer1;

    // One attempt: true when OK was pressed with exactly this password typed.
    bool CheckPassword(const AnsiString& password);
    // The text typed on OK, else empty.
    AnsiString AskPassword();

    void Timer1Timer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool RunOnce();
};

} // namespace kym
