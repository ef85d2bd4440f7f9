/*
 * Asks for a password in a small modal dialog that cancels itself after 30 seconds without a key
 * press. CheckPassword and AskPassword both go through RunOnce, which clears the entry and keeps
 * the timer running while the dialog is up. The event filter restarts the timer on key presses,
 * and the timeout ends the dialog as Cancel does.
 */
#include "foundation/ui/fPassword.h"

#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kClientWidth = 260;
constexpr int kClientHeight = 69;
constexpr int kIdleMilliseconds = 30000;

} // namespace

TfrmPassword::TfrmPassword(QWidget* owner)
    : TModalForm(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      edtPassword(Named(new QLineEdit(this), "edtPassword")),
      btnOk(Named(new QPushButton(QStringLiteral("OK"), this), "btnOk")),
      btnCancel(Named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel")),
      Timer1(Named(new QTimer(this), "Timer1"))
{
    setObjectName(QStringLiteral("frmPassword"));
    setWindowTitle(QStringLiteral("Enter Password"));
    setFont(FormFont());
    setFixedSize(kClientWidth, kClientHeight);

    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setGeometry(8, 8, kClientWidth - 16, edtPassword->sizeHint().height());
    btnOk->setGeometry(kClientWidth / 2 - 80, 38, 75, 25);
    btnCancel->setGeometry(kClientWidth / 2 + 5, 38, 75, 25);
    btnOk->setDefault(true);
    SetButtonModalResult(btnOk, mrOk);
    SetButtonModalResult(btnCancel, mrCancel);
    // An upper-case entry: letters become capitals as they are typed.
    QObject::connect(edtPassword, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString upper = AnsiToQString(AnsiUpperCase(QStringToAnsi(text)));
        if (upper == text)
            return;
        const int cursor = edtPassword->cursorPosition();
        // setText raises textChanged but not textEdited, so this handler does not call itself. It
        // also moves the cursor to the end, hence the saved position; without it, typing in the
        // middle would jump.
        edtPassword->setText(upper);
        edtPassword->setCursorPosition(cursor);
    });

    Timer1->setInterval(kIdleMilliseconds);
    Timer1->setSingleShot(false);
    QObject::connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    // The form sees every key before its controls do.
    for (QObject* control : {static_cast<QObject*>(edtPassword), static_cast<QObject*>(btnOk),
                             static_cast<QObject*>(btnCancel), static_cast<QObject*>(this)})
        control->installEventFilter(this);
    CenterOnScreen(this);
}

bool TfrmPassword::eventFilter(QObject* watched, QEvent* event)
{
    // The active test keeps a key press from starting the timer outside a run. The event is passed
    // on afterwards, so the controls still get the key.
    if (event->type() == QEvent::KeyPress && Timer1->isActive()) {
        Timer1->stop();
        Timer1->start();
    }
    return TModalForm::eventFilter(watched, event);
}

void TfrmPassword::Timer1Timer()
{
    // The timer repeats, so it has to be stopped by hand.
    Timer1->stop();
    SetModalResult(mrCancel);
}

bool TfrmPassword::RunOnce()
{
    edtPassword->clear();
    edtPassword->setFocus();
    Timer1->start();
    const bool ok = ShowModal() == mrOk;
    Timer1->stop();
    return ok;
}

bool TfrmPassword::CheckPassword(const AnsiString& password)
{
    // The comparison is exact and the entry holds capitals, so the expected password must be in
    // capitals too.
    return RunOnce() && QStringToAnsi(edtPassword->text()) == password;
}

AnsiString TfrmPassword::AskPassword()
{
    // An empty result can mean Cancel, a timeout or OK on an empty entry; the caller cannot tell
    // them apart.
    return RunOnce() ? QStringToAnsi(edtPassword->text()) : AnsiString();
}

} // namespace kym
