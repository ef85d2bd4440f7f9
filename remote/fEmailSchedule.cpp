/*
 * Shows what the e-mail robot logs and runs its polls. One window is made on demand, hooks itself
 * to the robot's OnLog and passes each line to the log pane; PollMailbox brackets the robot's poll
 * with the two states of the Cancel/Close button. The hook and the Window pointer both last as
 * long as the window.
 */
#include "remote/fEmailSchedule.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "display/fMain.h"
#include "foundation/ui/frmCancelClose.h"
#include "foundation/ui/uLogWindow.h"
#include "remote/uEmailSchedule.h"

namespace kym {

namespace {
TfrmEmailSchedule* Window = nullptr;
}

TfrmEmailSchedule::TfrmEmailSchedule(QWidget* owner) : QDialog(owner)
{
    setObjectName("frmEmailSchedule");
    setWindowTitle("E-Mail Schedule Updating");
    setModal(false);
    resize(498, 250);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    LogWindow1 = new TLogWindow(this);
    LogWindow1->setObjectName("LogWindow1");
    LogWindow1->SetLogLines(50);
    LogWindow1->SetTimeStamp(true);
    LogWindow1->SetTimeFormat("yyyy/mm/dd hh:nn:ss");
    LogWindow1->Font().SetName("Courier New");
    layout->addWidget(LogWindow1, 1);
    frameCancelClose1 = new TframeCancelClose(this);
    frameCancelClose1->setObjectName("frameCancelClose1");
    layout->addWidget(frameCancelClose1);
    // Before the first poll there is nothing to cancel, so the button starts as Close.
    frameCancelClose1->SetDoneHide();
    // What the robot logs shows here too.
    EmailRobot().OnLog = [this](const AnsiString& text) { Log(text); };
}

TfrmEmailSchedule::~TfrmEmailSchedule()
{
    // The hook captures this window, so it must go before the window does.
    EmailRobot().OnLog = nullptr;
    if (Window == this)
        Window = nullptr;
}

void TfrmEmailSchedule::Log(const AnsiString& text)
{
    LogWindow1->AddLine(text);
}

void TfrmEmailSchedule::PollMailbox()
{
    // Cancel while the poll runs (it stops nothing); Close, which only hides, after.
    frameCancelClose1->Reset();
    EmailRobot().PollMailbox();
    frameCancelClose1->SetDoneHide();
}

void TfrmEmailSchedule::ShowAndPoll()
{
    // Shown before the poll starts, so its log lines have a visible pane to go to.
    show();
    raise();
    PollMailbox();
}

void TfrmEmailSchedule::closeEvent(QCloseEvent* event)
{
    // Closing only hides: the window lives until the program ends.
    event->ignore();
    hide();
}

TfrmEmailSchedule* EmailScheduleWindow(bool create)
{
    // With create false this only looks, and may return null. The main form owns the window; the
    // destructor resets the pointer, so a later call can make another.
    if (Window == nullptr && create)
        Window = new TfrmEmailSchedule(MainForm());
    return Window;
}

void ShowEmailScheduleAndPoll()
{
    EmailScheduleWindow(true)->ShowAndPoll();
}

} // namespace kym
