// A Cancel button that turns into Close when the job it watches ends. A click while the job
// runs marks it cancelled and disables the button (the job sees the flag and stops); once the
// job is done the button closes the form, reporting OK or, after a cancel, Cancel.
#pragma once

#include "foundation/ui/frmCenterPanel.h"

class QPushButton;

namespace kym {

class TframeCancelClose : public TframeCenterPanel {
public:
    explicit TframeCancelClose(QWidget* parent = nullptr);

    // The form's cancel button: Escape clicks it.
    QPushButton* btnCancelClose;

    bool WasCancelled = false;
    bool CloseMode = false;
    // Once set, a click only hides the owner form.
    bool HideMode = false;

    void btnCancelCloseClick();
    void Cancel();
    void Reset();
    void SetDone();
    void SetDoneHide();
};

} // namespace kym
