/*
 * The button has two states, held in CloseMode. Cancel records WasCancelled and disables the
 * button, SetDone enables it again for closing, and Reset starts another run. HideMode is tested
 * before either state and is not touched by Reset.
 */
#include "foundation/ui/frmCancelClose.h"

#include <QPushButton>
#include <QShortcut>

namespace kym {

TframeCancelClose::TframeCancelClose(QWidget* parent)
    : TframeCenterPanel(parent), btnCancelClose(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("frameCancelClose"));
    btnCancelClose->setObjectName(QStringLiteral("btnCancelClose"));
    btnCancelClose->setGeometry(6, 6, 75, 25);
    // No modal result while the job runs, so a click goes through Cancel and leaves the form open.
    SetButtonModalResult(btnCancelClose, mrNone);
    QObject::connect(btnCancelClose, &QPushButton::clicked, this, [this] { btnCancelCloseClick(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), btnCancelClose);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, this, [this] {
        if (btnCancelClose->isEnabled())
            btnCancelClose->click();
    });
}

void TframeCancelClose::btnCancelCloseClick()
{
    if (HideMode) {
        // A frame without a parent is its own window, and then nothing is hidden.
        if (window() != this)
            window()->hide();
        return;
    }
    Cancel();
}

void TframeCancelClose::Cancel()
{
    if (CloseMode) {
        // In a window that is not a TModalForm there is no result to set, and the click does
        // nothing.
        if (auto* form = dynamic_cast<TModalForm*>(window()))
            form->SetModalResult(WasCancelled ? mrCancel : mrOk);
        return;
    }
    WasCancelled = true;
    btnCancelClose->setEnabled(false);
}

void TframeCancelClose::Reset()
{
    WasCancelled = false;
    CloseMode = false;
    btnCancelClose->setText(QStringLiteral("Cancel"));
    SetButtonModalResult(btnCancelClose, mrNone);
    btnCancelClose->setEnabled(true);
}

void TframeCancelClose::SetDone()
{
    CloseMode = true;
    btnCancelClose->setText(QStringLiteral("&Close"));
    SetButtonModalResult(btnCancelClose, WasCancelled ? mrCancel : mrOk);
    btnCancelClose->setEnabled(true);
}

void TframeCancelClose::SetDoneHide()
{
    HideMode = true;
    SetDone();
    // SetDone has just given the button a closing result; it is cleared again because this click
    // must only hide the form.
    SetButtonModalResult(btnCancelClose, mrNone);
}

} // namespace kym
