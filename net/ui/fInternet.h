// The "Internet Communications" window: the log of operator runs and the Cancel/Close button
// over the internet session engine; the background session's thread.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

#include "foundation/dutils_threads.h"
#include "net/uInternetSession.h"

class QPushButton;

namespace kym {

class TLogWindow;

// Runs one background session; the window frees it once it has ended.
class TInternetThread : public TSmartThread {
public:
    explicit TInternetThread(std::shared_ptr<TInternetSession> session);
    ~TInternetThread() override;

protected:
    void Execute() override;

private:
    std::shared_ptr<TInternetSession> FSession;
};

class TfrmInternet : public QDialog {
public:
    explicit TfrmInternet(QWidget* owner = nullptr);
    ~TfrmInternet() override;

    TLogWindow* Log;
    QPushButton* btnCancel;

    // One heartbeat poll; false while the program ends.
    bool PollInternet();
    // The operator runs: the window shows, the run ends when its work is over.
    bool UpdateWeatherMapsNow();
    bool TransferFilesNow();
    bool ReceiveSchedulesNow();
    bool SendSchedulesNow();
    void btnCancelClick();
    void LogLine(const AnsiString& text);

    TInternetSession& Session() { return *FSession; }
    bool SessionRunning() const { return FThread && !FThread->Finished(); }
    // Aborts a running background session and waits for it up to the given time.
    bool StopSession(uint32_t milliseconds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool OperatorRun(bool (TInternetSession::*run)());
    // Brings the window up in front of the window the operator works in: a modal dialog (whose
    // button started the run), else the window's owner.
    void ShowInFront();
    // The window belongs to this one (none: to nobody) and stands over it; shown, it shows again
    // in front (the window manager reads whom a window belongs to as it is shown).
    void StandOver(QWidget* window);
    void SetCancelButton(bool cancel);
    void RunOnGui(const std::function<void()>& call);

    std::shared_ptr<TInternetSession> FSession;
    std::unique_ptr<TInternetThread> FThread;
    bool FCancelMode = false;
    QPointer<QWidget> FOver; // the window this one stands over
};

// The window made at start-up (none before).
extern TfrmInternet* frmInternet;

} // namespace kym
