/*
 * Builds the windows of the cleanup tool and starts the cleanup from them. RunCleanupTool shows a
 * notice first and goes on to the options form only when it is accepted. The form's OK button
 * packs the controls into a TCleanupOptions, gives it to a TCleanup and sends each line that
 * reports back to a log window. That window must be shown before the run, kept open by
 * WaitForClose after it and then released from its pseudo-modal state. The choice and handling of
 * files is left to TCleanup; the code here gathers settings, asks for confirmation and shows
 * progress.
 */
#include "display/fCleanup.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "foundation/ui/fUtils.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "foundation/ui/uLogWindow.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int32_t kLogLines = 100;

// Shown as plain text through fromLatin1, so it must keep to Latin-1 characters; each double line
// break separates two paragraphs.
const char* const kNotice =
    "The maker of this program accepts no responsibility for files that this tool moves or deletes: use it at "
    "your own risk.\n\n"
    "The tool moves or deletes pages, pictures and other files that are no longer in the schedule or its "
    "sub-schedules. Background pictures of the schedule's pages are always kept.\n\n"
    "The move runs first: it keeps the chosen types of files by moving them to another folder. Moved background "
    "pictures are not re-pointed, so pages may no longer find them.\n\n"
    "The delete runs last.\n\n"
    "Files are never moved or deleted outside the data folder, directly in it, from \\DOS, \\WINDOWS, the "
    "plug-in folder or the move target folder; links, programs and plug-ins are left alone.\n\n"
    "The \"automatically delete expired entries\" option deletes every entry whose start/expiry window is enabled "
    "and whose end has passed, together with a wipe entry just before it.";

QCheckBox* Check(QWidget* owner, const char* name, const char* caption)
{
    return Named(new QCheckBox(QString::fromLatin1(caption), owner), name);
}

QRadioButton* Radio(QWidget* owner, const AnsiString& name, const char* caption)
{
    auto* button = new QRadioButton(QString::fromLatin1(caption), owner);
    button->setObjectName(AnsiToQString(name));
    return button;
}

// Makes the five controls of one step and names them from the prefix: "chkMove" gives chkMoveYes,
// chkMoveNo, chkMoveProtect, chkMoveUnprotect and chkMoveDates. The form calls it once for the
// move and once for the delete.
TCleanupStepControls StepControls(QWidget* owner, const char* prefix)
{
    const AnsiString p(prefix);
    TCleanupStepControls c{Radio(owner, p + "Yes", "Yes"), Radio(owner, p + "No", "No"),
                           Radio(owner, p + "Protect", "Protect"), Radio(owner, p + "Unprotect", "Unprotect"),
                           nullptr};
    c.Dates = new QCheckBox(QStringLiteral("Dates"), owner);
    c.Dates->setObjectName(AnsiToQString(p + "Dates"));
    // Radio buttons with the same parent exclude each other by default. Without a group for each
    // pair, choosing Protect would clear Yes, and the move choices would clear the delete choices.
    auto* yesNo = new QButtonGroup(owner);
    yesNo->addButton(c.Yes);
    yesNo->addButton(c.No);
    auto* mode = new QButtonGroup(owner);
    mode->addButton(c.Protect);
    mode->addButton(c.Unprotect);
    // A step starts switched off and in protect mode, so nothing is moved or deleted until the
    // user picks Yes.
    c.No->setChecked(true);
    c.Protect->setChecked(true);
    return c;
}

AnsiString Text(const QLineEdit* edit)
{
    return QStringToAnsi(edit->text());
}

// Reads one button of each pair, because the groups keep exactly one checked and the other is its
// opposite. The dates are passed on even when Dates is unchecked; the flag beside them tells
// whether that box was ticked. The values must stay in the order of TCleanupStep's fields.
TCleanupStep StepOf(const TCleanupStepControls& c, TDateTime from, TDateTime to)
{
    return TCleanupStep{c.Yes->isChecked(), c.Protect->isChecked(), c.Dates->isChecked(), from, to};
}

} // namespace

// Reads a month/day/year date and returns 0 for empty text, a wrong form or a day that does not
// exist. "2/30/2024" scans as three numbers, but TryEncodeDate refuses it, so the result is 0.
TDateTime ParseCleanupDate(const AnsiString& text)
{
    const AnsiString t = Trim(text);
    int month = 0, day = 0, year = 0;
    char tail = 0;
    // The %c catches anything after the year: "12/31/2024" yields 3 conversions and passes,
    // "12/31/2024x" yields 4 and is refused. This is why the text is trimmed first, as a trailing
    // space would count too.
    if (std::sscanf(t.c_str(), "%d/%d/%d%c", &month, &day, &year, &tail) != 3)
        return 0;
    TDateTime date = 0;
    return TryEncodeDate(year, month, day, date) ? date : 0;
}

TfrmCleanupReadme::TfrmCleanupReadme(QWidget* owner)
    : TModalForm(owner), Memo1(Named(new QTextEdit(this), "Memo1")),
      btnOK(Named(new QPushButton(QStringLiteral("OK"), this), "btnOK")),
      btnCancel(Named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel"))
{
    setObjectName(QStringLiteral("frmCleanupReadme"));
    setWindowTitle(QStringLiteral("Cleanup"));
    Memo1->setReadOnly(true);
    Memo1->setPlainText(QString::fromLatin1(kNotice));
    Memo1->setMinimumSize(460, 300);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // These results end ShowModal; RunCleanupTool continues on mrOk alone.
    SetButtonModalResult(btnOK, mrOk);
    SetButtonModalResult(btnCancel, mrCancel);
    // Sized before it is centred, so that the position fits the final size.
    adjustSize();
    CenterOnDisplay(this);
}

TfrmLog::TfrmLog(QWidget* owner)
    : QDialog(owner), LogWindow1(Named(new TLogWindow(this), "LogWindow1")),
      btnClose(Named(new QPushButton(QStringLiteral("Close"), this), "btnClose"))
{
    setObjectName(QStringLiteral("frmLog"));
    setWindowTitle(QStringLiteral("Log"));
    LogWindow1->SetLogLines(kLogLines);
    LogWindow1->SetTimeStamp(false);
    LogWindow1->setMinimumSize(560, 300);
    // Stays disabled while the cleanup runs; WaitForClose enables it.
    btnClose->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LogWindow1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    // Hides the window and does not delete it: btnOkClick holds the log on its stack, and
    // WaitForClose takes the hidden window as its sign to return.
    connect(btnClose, &QPushButton::clicked, this, [this] { hide(); });
    adjustSize();
    CenterOnDisplay(this);
}

void TfrmLog::AddLine(const AnsiString& text)
{
    LogWindow1->AddLine(text, clNone);
    // Paints at once. The cleanup runs inside a click handler, so a mere update request would wait
    // until events are next processed.
    LogWindow1->repaint();
}

// Returns with the window still up, which lets btnOkClick run the cleanup behind it.
void TfrmLog::ShowLog()
{
    ShowPseudoModal(this, true);
}

// Blocks its caller, while still handling events, until the log is hidden or the application is
// terminating.
void TfrmLog::WaitForClose()
{
    FDone = true;
    btnClose->setEnabled(true);
    // Handling events can destroy the window. The guard then turns null, and as it is tested
    // first, isVisible() is not called on a dead object.
    QPointer<TfrmLog> guard(this);
    while (guard != nullptr && isVisible() && !TApplication::Terminated()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
        // The timed processEvents returns as soon as no events are left, so without this sleep the
        // loop would keep a core busy.
        QThread::msleep(1);
    }
}

TfrmCleanup::TfrmCleanup(QWidget* owner)
    : TModalForm(owner), edtSchedule(Named(new QLineEdit(this), "edtSchedule")),
      btnBrowseSchedule(Named(new QPushButton(QStringLiteral("..."), this), "btnBrowseSchedule")),
      chkNoSchedules(Check(this, "chkNoSchedules", "Do not move/delete any schedule files (*.SCD, *.SCH)")),
      chkSubSchedules(Check(this, "chkSubSchedules", "Check for files in sub-schedules of the above schedule")),
      chkMoveDelExpired(Check(this, "chkMoveDelExpired", "Move/Delete files that have expired in the schedule(s)")),
      chkRemoveExpired(Check(this, "chkRemoveExpired", "Automatically delete expired entries from the schedule(s)")),
      chkRemoveMissing(
          Check(this, "chkRemoveMissing", "Automatically delete entries with missing files from the schedule(s)")),
      chkLimitDirectory(Check(this, "chkLimitDirectory", "Move/Delete will act on the following directories only:")),
      edtDirectory(Named(new QLineEdit(this), "edtDirectory")), Move(StepControls(this, "chkMove")),
      Del(StepControls(this, "chkDel")), edtTargetDirectory(Named(new QLineEdit(this), "edtTargetDirectory")),
      btnBrowseTarget(Named(new QPushButton(QStringLiteral("..."), this), "btnBrowseTarget")),
      dteFrom(Named(new QLineEdit(this), "dteFrom")), dteTo(Named(new QLineEdit(this), "dteTo")),
      btnOk(Named(new QPushButton(QStringLiteral("OK"), this), "btnOk")),
      btnCancel(Named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel"))
{
    setObjectName(QStringLiteral("frmCleanup"));
    setWindowTitle(QStringLiteral("Cleanup"));
    // Without a configuration the form still opens, with a schedule name in the data folder's
    // relative form.
    edtSchedule->setText(AnsiToQString(Config != nullptr ? Config->MasterSchedule : AnsiString(".\\Schedule.scd")));
    AnsiString root = DataRoot();
    // Drops the closing slash, so "/data/" is shown as "/data"; the size test leaves a root of "/"
    // alone instead of emptying it.
    if (root.size() > 1 && root.back() == '/')
        root.pop_back();
    edtDirectory->setText(AnsiToQString(root));
    edtTargetDirectory->setText(AnsiToQString(ExpandDataPath(".\\Archive")));
    dteFrom->setPlaceholderText(QStringLiteral("MM/DD/YYYY"));
    dteTo->setPlaceholderText(QStringLiteral("MM/DD/YYYY"));

    auto* layout = new QVBoxLayout(this);
    auto* scheduleRow = new QHBoxLayout;
    scheduleRow->addWidget(new QLabel(QStringLiteral("Schedule:"), this));
    scheduleRow->addWidget(edtSchedule, 1);
    scheduleRow->addWidget(btnBrowseSchedule);
    layout->addLayout(scheduleRow);
    for (QCheckBox* box : {chkNoSchedules, chkSubSchedules, chkMoveDelExpired, chkRemoveExpired, chkRemoveMissing,
                           chkLimitDirectory})
        layout->addWidget(box);
    layout->addWidget(edtDirectory);

    auto* group = new QGroupBox(QStringLiteral("Options"), this);
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("Move"), group), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Delete"), group), 0, 2);
    // The labels must keep the order of controls[] below, with No before Yes; row 0 holds the
    // column headings, hence row + 1.
    const char* labels[] = {"Do not move/delete files", "Yes, move/delete files", "Protect mode, use Kym files only",
                            "Non-Protect mode, use any files", "Use files from date range"};
    for (int row = 0; row < 5; ++row)
        grid->addWidget(new QLabel(QString::fromLatin1(labels[row]), group), row + 1, 0);
    int column = 1;
    // Move fills column 1 and Del column 2, under their headings. Adding the controls to this grid
    // also makes the group box their parent, in place of the form.
    for (const TCleanupStepControls* c : {&Move, &Del}) {
        QWidget* controls[] = {c->No, c->Yes, c->Protect, c->Unprotect, c->Dates};
        for (int row = 0; row < 5; ++row)
            grid->addWidget(controls[row], row + 1, column);
        ++column;
    }
    layout->addWidget(group);

    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(new QLabel(QStringLiteral("Move to:"), this));
    targetRow->addWidget(edtTargetDirectory, 1);
    targetRow->addWidget(btnBrowseTarget);
    layout->addLayout(targetRow);
    auto* datesRow = new QHBoxLayout;
    datesRow->addWidget(new QLabel(QStringLiteral("Date Range (MM/DD/YYYY) From:"), this));
    datesRow->addWidget(dteFrom);
    datesRow->addWidget(new QLabel(QStringLiteral("To:"), this));
    datesRow->addWidget(dteTo);
    layout->addLayout(datesRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    // Only Cancel gets a modal result. OK runs btnOkClick and leaves the form open, so another
    // cleanup can be started with changed settings.
    SetButtonModalResult(btnCancel, mrCancel);
    btnOk->setDefault(true);
    // A focused auto-default button would take the Enter key; switching this off for both browse
    // buttons leaves Enter to OK.
    btnBrowseSchedule->setAutoDefault(false);
    btnBrowseTarget->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnBrowseSchedule, &QPushButton::clicked, this, [this] { btnBrowseScheduleClick(); });
    connect(btnBrowseTarget, &QPushButton::clicked, this, [this] { btnBrowseTargetClick(); });
    adjustSize();
    CenterOnDisplay(this);
}

// Takes a snapshot of the controls. Both steps share the one date range, and a date that is empty
// or unreadable arrives as 0 with no message to the user.
TCleanupOptions TfrmCleanup::Options() const
{
    TCleanupOptions o;
    o.Schedule = Text(edtSchedule);
    o.NoSchedules = chkNoSchedules->isChecked();
    o.SubSchedules = chkSubSchedules->isChecked();
    o.MoveDelExpired = chkMoveDelExpired->isChecked();
    o.RemoveExpired = chkRemoveExpired->isChecked();
    o.RemoveMissing = chkRemoveMissing->isChecked();
    o.LimitDirectory = chkLimitDirectory->isChecked();
    o.Directories = Text(edtDirectory);
    o.Target = Text(edtTargetDirectory);
    const TDateTime from = ParseCleanupDate(Text(dteFrom));
    const TDateTime to = ParseCleanupDate(Text(dteTo));
    o.Move = StepOf(Move, from, to);
    o.Delete = StepOf(Del, from, to);
    return o;
}

void TfrmCleanup::btnBrowseScheduleClick()
{
    const QString file = QFileDialog::getOpenFileName(
        this, QString(), QString(), QStringLiteral("Schedules (*.scd *.sch);;All Files (*)"));
    // An empty name means the dialog was cancelled, and the old text stays. A chosen file is
    // stored in compact data-path form, whereas the target folder below is kept as the dialog
    // gives it.
    if (!file.isEmpty())
        edtSchedule->setText(AnsiToQString(CompactDataPath(QStringToAnsi(file))));
}

void TfrmCleanup::btnBrowseTargetClick()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QString(), edtTargetDirectory->text());
    if (!folder.isEmpty())
        edtTargetDirectory->setText(folder);
}

// Runs one cleanup from start to finish inside the click. The log is declared before the TCleanup,
// so it outlives the callback that refers to it.
void TfrmCleanup::btnOkClick()
{
    TfrmLog log(this);
    // Set before the first line is added, so that the output file does not miss the start of the
    // run.
    log.LogWindow1->SetOutputFile(ExpandDataPath(".\\Cleanup.Fil"));
    log.ShowLog();
    TCleanup cleanup(Options(), [&log](const AnsiString& line) { log.AddLine(line); });
    // TCleanup calls this back for a decision. Only the All button returns true; No, or closing
    // the message another way, returns false.
    cleanup.Run([] {
        return DisplayMessageDlgCentred("There are NO files in use.\r\nAre you sure that you want to move/delete ALL "
                                        "files?",
                                        mtWarning, MsgDlgButton(mbNo) | MsgDlgButton(mbAll), 0) == mrAll;
    });
    // Keeps the log readable after the run; without it the window would vanish as soon as this
    // method ended.
    log.WaitForClose();
    ShowPseudoModal(&log, false);
}

void RunCleanupTool(QWidget* owner)
{
    TfrmCleanupReadme readme(owner);
    // Any result but mrOk ends the tool before the options form is even built.
    if (readme.ShowModal() != mrOk)
        return;
    TfrmCleanup cleanup(owner);
    cleanup.ShowModal();
}

} // namespace kym
