/*
 * Edits the posting settings of a schedule in one dialog and runs a posting in another. The
 * settings travel as one text: Edit parses it into the widgets and, on OK, builds a new text from
 * them, while UpdateControls keeps dependent widgets in step. The posting form hands its log,
 * message pump and cancel test to Poster, runs it on the calling thread and then stays up until it
 * is closed.
 */
#include "net/ui/fInternetPost.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ui/fUtils.h"
#include "foundation/ui/frmCancelClose.h"
#include "foundation/ui/uLogWindow.h"
#include "platform/ui/forms.h"

namespace kym {

namespace {
// The index of a caption is also the index in chkBoxes and the bit number in the stored Flags.
// Reordering the captions would change what saved settings mean, and UpdateControls refers to
// boxes 2, 4 and 5 by number.
const char* const kFlagCaptions[6] = {
    "Use page comments when available",         "Expand packages into main schedule",
    "Post ActiveX control (into root path)",    "Post Sub-Schedules",
    "Use ActiveX control to view thumbnails",   "Only use JPEG images, do not use ActiveX",
};
// These two convert between the local 8-bit encoding and Unicode; a typed character that the local
// encoding lacks does not survive saving.
QString Q(const AnsiString& s) { return QString::fromLocal8Bit(s.c_str()); }
AnsiString A(const QString& s) { return s.toLocal8Bit().toStdString(); }
} // namespace

TfrmInternetPost::TfrmInternetPost(QWidget* owner) : QDialog(owner)
{
    setObjectName("frmInternetPost");
    setWindowTitle("Internet Post");
    setFont(FormFont());
    resize(464, 261);
    auto* form = new QFormLayout;
    // Takes the member pointer by reference, so that creating the edit also fills the member.
    auto edit = [&](QLineEdit*& e, const char* name, const char* label, QFormLayout* into) {
        e = new QLineEdit(this);
        e->setObjectName(name);
        into->addRow(label, e);
    };
    edit(edtRootPath, "edtRootPath", "Root path to post files to", form);
    edit(edtRootWeb, "edtRootWeb", "Root web path this equals", form);
    edit(edtRootSched, "edtRootSched", "Root schedule name", form);
    edit(edtActiveX, "edtActiveX", "ActiveX control location", form);
    auto* ftp = new QGroupBox("FTP Information", this);
    auto* ftpForm = new QFormLayout(ftp);
    edit(edtUsername, "edtUsername", "Username", ftpForm);
    edit(edtPassword, "edtPassword", "Password", ftpForm);
    edit(edtAccount, "edtAccount", "Account", ftpForm);
    edtPassword->setEchoMode(QLineEdit::Password);
    auto* checks = new QVBoxLayout;
    for (int i = 0; i < 6; ++i) {
        chkBoxes[i] = new QCheckBox(kFlagCaptions[i], this);
        chkBoxes[i]->setObjectName(QString("CheckBox%1").arg(i + 1));
        checks->addWidget(chkBoxes[i]);
        // Nothing in the constructor toggles a box, so UpdateControls first runs when all six
        // exist. It also runs when code changes a box, as LoadSettings does.
        connect(chkBoxes[i], &QCheckBox::toggled, this, [this] { UpdateControls(); });
    }
    connect(edtRootWeb, &QLineEdit::textChanged, this, [this] { UpdateControls(); });
    auto* middle = new QHBoxLayout;
    middle->addWidget(ftp);
    middle->addLayout(checks);
    btnOK = new QPushButton("OK", this);
    btnCancel = new QPushButton("Cancel", this);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addLayout(middle);
    top->addLayout(buttons);
}

void TfrmInternetPost::UpdateControls()
{
    // While box 2 is checked, the control location is derived from the web path and rewritten on
    // each change of it, so the edit is locked. Unchecking leaves the last derived text in place
    // for editing.
    const bool control = chkBoxes[2]->isChecked();
    edtActiveX->setEnabled(!control);
    if (control)
        edtActiveX->setText(Q(ControlCodebase(A(edtRootWeb->text()))));
    // Boxes 4 and 2 are only disabled, not unchecked: their state comes back when box 5 is
    // cleared, and SaveSettings stores it meanwhile.
    const bool jpegOnly = chkBoxes[5]->isChecked();
    chkBoxes[2]->setEnabled(!jpegOnly);
    chkBoxes[4]->setEnabled(!jpegOnly);
}

void TfrmInternetPost::LoadSettings(const AnsiString& settings)
{
    const TPostSettings s = ParsePostSettings(settings);
    edtRootPath->setText(Q(s.Root));
    edtRootWeb->setText(Q(s.Web));
    edtRootSched->setText(Q(s.Sched));
    edtActiveX->setText(Q(s.ActiveX));
    edtUsername->setText(Q(s.User));
    edtPassword->setText(Q(s.Password));
    edtAccount->setText(Q(s.Account));
    for (int i = 0; i < 6; ++i)
        chkBoxes[i]->setChecked((s.Flags & (1 << i)) != 0);
    // Keeps the bits that have no check box. Flags 0x45 checks boxes 0 and 2 and leaves 0x40 here.
    FOtherFlags = s.Flags & ~0x3F;
    // Called explicitly because the signals fire only for values that change; loading the same
    // values again would fire none.
    UpdateControls();
}

AnsiString TfrmInternetPost::SaveSettings() const
{
    TPostSettings s;
    s.Root = A(edtRootPath->text());
    s.Web = A(edtRootWeb->text());
    s.Sched = A(edtRootSched->text());
    s.ActiveX = A(edtActiveX->text());
    s.User = A(edtUsername->text());
    s.Password = A(edtPassword->text());
    s.Account = A(edtAccount->text());
    // Starting from the kept bits lets them survive an edit: 0x40 with boxes 0 and 2 checked gives
    // 0x45 again.
    s.Flags = FOtherFlags;
    for (int i = 0; i < 6; ++i)
        if (chkBoxes[i]->isChecked())
            s.Flags |= 1 << i;
    return PostSettingsText(s);
}

bool TfrmInternetPost::Edit(AnsiString& settings)
{
    LoadSettings(settings);
    CenterOnScreen(this);
    // On Cancel the caller's text stays untouched; what was typed remains in the widgets until the
    // next LoadSettings.
    if (exec() != QDialog::Accepted)
        return false;
    settings = SaveSettings();
    return true;
}

TfrmPostLog::TfrmPostLog(QWidget* owner) : QDialog(owner)
{
    setObjectName("frmPostLog");
    setWindowTitle("Internet Posting");
    setFont(FormFont());
    resize(601, 320);
    log = new TLogWindow(this);
    log->setObjectName("log");
    log->SetLogLines(1000);
    frameCancelClose1 = new TframeCancelClose(this);
    frameCancelClose1->setObjectName("frameCancelClose1");
    frameCancelClose1->setFixedHeight(41);
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(log, 1);
    top->addWidget(frameCancelClose1);
    Poster.OnLog = [this](const AnsiString& text) { log->AddLine(text); };
    Poster.ProcessMessages = [] { Application.ProcessMessages(); };
    // Hiding or closing the form counts as cancelling, not just the button.
    Poster.Cancelled = [this] { return frameCancelClose1->WasCancelled || !isVisible(); };
    QFile cab(":/W");
    // If the resource cannot be opened, CabFile keeps its initial value and the form still works.
    if (cab.open(QIODevice::ReadOnly))
        Poster.CabFile = cab.readAll().toStdString();
}

TfrmPostLog::~TfrmPostLog() = default;

bool TfrmPostLog::PostSchedule(const AnsiString& settings, TSched* firstEntry)
{
    CenterOnScreen(this);
    // The form must be visible before the posting starts, since Cancelled reads a hidden form as
    // cancelled. Reset likewise comes first, so that a cancel from an earlier posting does not
    // stop this one.
    ShowPseudoModal(this, true);
    frameCancelClose1->Reset();
    // Clears the result of an earlier showing, so that closing without OK gives false.
    setResult(0);
    Poster.PostSchedule(settings, firstEntry);
    frameCancelClose1->SetDone();
    // Keeps the finished log readable until the operator closes the form; the end of the program
    // also ends the wait.
    while (isVisible() && !Application.Terminated())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ShowPseudoModal(this, false);
    // Tells how the form was closed, not whether the posting succeeded.
    return result() == QDialog::Accepted;
}

} // namespace kym
