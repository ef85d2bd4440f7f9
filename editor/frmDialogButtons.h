// The OK / Cancel button row of the editor's dialogs, with an optional third button that each
// dialog captions and handles itself. It stands where the schedule editor's OK/Cancel/Expiry
// frame will be used once that frame exists; the dialogs only rely on the three buttons.
#pragma once

#include "foundation/ui/frmCenterPanel.h"

class QPushButton;

namespace kym {

class TframeDialogButtons : public TframeCenterPanel {
public:
    // third: the caption of the third button; empty leaves it hidden.
    explicit TframeDialogButtons(QWidget* parent, const QString& third = QString());

    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnExpiry;
};

} // namespace kym
