// The "E-Mail Schedule Updating" window: the e-mail robot's log pane and its Cancel/Close
// button. Made once (hidden by the heartbeat's poll, shown by "Run Now") and only hidden when
// closed; each poll shows Cancel while it runs and Close (which hides) after.
#pragma once

#include <QDialog>

#include "platform/rtl/types.h"

namespace kym {

class TLogWindow;
class TframeCancelClose;

class TfrmEmailSchedule : public QDialog {
public:
    explicit TfrmEmailSchedule(QWidget* owner = nullptr);
    ~TfrmEmailSchedule() override;

    // Shows the window (not modal) and polls once.
    void ShowAndPoll();
    // One poll of the mailbox.
    void PollMailbox();
    // A line of the robot's log in the pane.
    void Log(const AnsiString& text);

    TLogWindow* LogWindow1;
    TframeCancelClose* frameCancelClose1;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The window, made on first use when asked (hidden); null before.
TfrmEmailSchedule* EmailScheduleWindow(bool create);
// "Run Now" of the configuration dialog.
void ShowEmailScheduleAndPoll();

} // namespace kym
