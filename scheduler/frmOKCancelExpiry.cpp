/*
 * Lays out three fixed-size buttons and ties OK and Cancel to the surrounding dialog, leaving the
 * third without a handler.
 */
#include "scheduler/frmOKCancelExpiry.h"

#include <QDialog>
#include <QPushButton>

namespace kym {

TframeOKCancelExpiry::TframeOKCancelExpiry(QWidget* parent) : TframeCenterPanel(parent)
{
    setObjectName("frameOKCancelExpiry1");
    auto make = [this](const char* caption, const char* name, int left) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setGeometry(left, 6, 75, 25);
        return b;
    };
    btnOK = make("OK", "btnOK", 8);
    btnCancel = make("Cancel", "btnCancel", 91);
    btnExpiry = make("E&xpiry", "btnExpiry", 174);
    btnOK->setDefault(true);
    btnOK->setAutoDefault(true);
    // The dialog is looked up once, here: without a parent inside a QDialog, the host must connect
    // OK and Cancel itself.
    if (auto* d = qobject_cast<QDialog*>(parent ? parent->window() : nullptr)) {
        QObject::connect(btnOK, &QPushButton::clicked, d, &QDialog::accept);
        QObject::connect(btnCancel, &QPushButton::clicked, d, &QDialog::reject);
    }
}

} // namespace kym
