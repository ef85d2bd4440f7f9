// The OK/Cancel button frame with a third button "E&xpiry": each host attaches its
// own handler to the third button and may re-caption it. The visible buttons stay centred.
#pragma once

#include "foundation/ui/frmCenterPanel.h"

class QPushButton;

namespace kym {

class TframeOKCancelExpiry : public TframeCenterPanel {
public:
    explicit TframeOKCancelExpiry(QWidget* parent = nullptr);

    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnExpiry = nullptr;
};

} // namespace kym
