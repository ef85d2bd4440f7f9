// The "System Log" window around a log pane. The main window makes it at start-up (owned by
// it) and shows it on demand; closing only hides it. The remote link suspends the pane's
// output file while it sends the status log file to the controlling workstation.
#pragma once

#include <QDialog>

#include "platform/rtl/types.h"

class QPushButton;
class QWidget;

namespace kym {

class TLogWindow;

class TfrmLogWindow : public QDialog {
public:
    explicit TfrmLogWindow(QWidget* owner = nullptr);

    TLogWindow* LogWindow1;
    QWidget* Panel1;
    QPushButton* btnClose;

    void btnCloseClick();
    // User-interface thread only; other threads go through SuspendSystemLogOutput.
    void SuspendOutput();
    void ResumeOutput();
};

// The program's System Log window (borrowed; null before the main window sets it).
void SetSystemLogWindow(TfrmLogWindow* window);
TfrmLogWindow* SystemLogWindow();
// Suspend or resume the System Log window's output file from any thread: the call runs in
// the user-interface thread, and a caller on another thread waits until it has. Nothing
// happens while no window is set.
void SuspendSystemLogOutput();
void ResumeSystemLogOutput();
// The file the System Log window writes (empty without a window or a file), asked the same way.
AnsiString SystemLogOutputFile();

} // namespace kym
