/*
 * Lays out a centred row of OK, Cancel and an optional third button, giving modal results to the
 * first two only.
 */
#include "editor/frmDialogButtons.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace kym {

TframeDialogButtons::TframeDialogButtons(QWidget* parent, const QString& third) : TframeCenterPanel(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->addStretch();
    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    btnExpiry = Named(new QPushButton(third, this), "btnExpiry");
    btnOK->setDefault(true);
    SetButtonModalResult(btnOK, mrOk);
    SetButtonModalResult(btnCancel, mrCancel);
    // The button is created even without a caption, so btnExpiry can be used in either case.
    btnExpiry->setVisible(!third.isEmpty());
    layout->addWidget(btnOK);
    layout->addWidget(btnCancel);
    layout->addWidget(btnExpiry);
    layout->addStretch();
}

} // namespace kym
