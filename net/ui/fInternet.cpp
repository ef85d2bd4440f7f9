/*
 * Runs the internet session engine behind a log window, either as an operator run on the calling
 * thread or as a background session on a TInternetThread that PollInternet starts. Both ways use
 * the same FSession object, so OperatorRun refuses to start while InternetBusyCount is above zero.
 * The callbacks set in the constructor bring log lines and GUI work from the session's thread to
 * the window's thread. Stopping means aborting the session and then serving this thread's events
 * until the background thread has ended.
 */
#include "net/ui/fInternet.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include <condition_variable>
#include <mutex>

#include "foundation/ui/uLogWindow.h"
#include "platform/rtl/datetime.h"
#include "platform/sys/clock.h"
#include "platform/ui/forms.h"

namespace kym {

TfrmInternet* frmInternet = nullptr;

TInternetThread::TInternetThread(std::shared_ptr<TInternetSession> session)
    : TSmartThread(false), FSession(std::move(session))
{
    // Raised in the constructor, on the creating thread, so the count is already up before the
    // body gets to run.
    ++InternetBusyCount;
    // The count drops and the pause before the next session starts when the body ends.
    OnTerminate = [](TSmartThread*) {
        // The time is stored before the count drops, so code that waits for a zero count finds the
        // new time in place.
        LastInternetSession = Now();
        --InternetBusyCount;
    };
}

TInternetThread::~TInternetThread()
{
    // The body uses FSession, so the destructor waits for it to end before the members go.
    Terminate();
    WaitFor();
}

void TInternetThread::Execute()
{
    // An exception from the session ends here and must not leave the thread body; the thread then
    // finishes as after a normal run.
    try {
        FSession->RunSession();
    } catch (...) {
    }
}

TfrmInternet::TfrmInternet(QWidget* owner)
    : QDialog(owner), FSession(std::make_shared<TInternetSession>())
{
    setObjectName("frmInternet");
    setWindowTitle("Internet Communications");
    setFont(FormFont());
    setFixedSize(614, 313);
    Log = new TLogWindow(this);
    Log->setObjectName("Log");
    Log->setGeometry(0, 0, 614, 247);
    Log->Font().SetName("Courier New");
    Log->SetLogLines(100);
    Log->SetTimeStamp(false);
    btnCancel = new QPushButton("Close", this);
    btnCancel->setObjectName("btnCancel");
    // Centred in the strip below the log: x = (614 - 89) / 2 = 262, y = 247 + 41 / 2 = 267.
    btnCancel->setGeometry((614 - 89) / 2, 247 + (313 - 247 - 25) / 2, 89, 25);
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    TInternetSession& s = *FSession;
    s.Terminating = [] { return Application.Terminated(); };
    // Does nothing on the background thread, since only the window's own thread may serve its
    // events.
    s.ProcessMessages = [this] {
        if (QThread::currentThread() == thread())
            Application.ProcessMessages();
    };
    // From another thread the text is copied into a queued call and the session goes on without
    // waiting for the line to appear.
    s.OnOperatorLog = [this](const AnsiString& text) {
        if (QThread::currentThread() == thread())
            LogLine(text);
        else
            QMetaObject::invokeMethod(this, [this, text] { LogLine(text); }, Qt::QueuedConnection);
    };
    s.RunOnGui = [this](const std::function<void()>& call) { RunOnGui(call); };
    frmInternet = this;
}

TfrmInternet::~TfrmInternet()
{
    StopSession(10000);
    if (frmInternet == this)
        frmInternet = nullptr;
}

bool TfrmInternet::StopSession(uint32_t milliseconds)
{
    if (!FThread)
        return true;
    FSession->Abort();
    // The session may wait on a call it handed to this thread: serve those while waiting.
    const uint64_t start = GetTickCount64();
    while (!FThread->Finished() && GetTickCount64() - start < milliseconds) {
        // This returns early when no events are pending; the sleep after it keeps the loop from
        // spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    if (!FThread->Finished()) {
        // Overran: the thread keeps the session alive and frees itself at its end.
        FThread->SetFreeOnTerminate(true);
        FThread->Shutdown(0);
        // Gives up the pointer without deleting the thread. A reset() here would run the
        // destructor, whose WaitFor could block past the time limit.
        FThread.release();
        return false;
    }
    FThread.reset();
    return true;
}

void TfrmInternet::RunOnGui(const std::function<void()>& call)
{
    // On the window's own thread the call runs directly: queued, it could not start while this
    // thread waits for it.
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    struct TWait {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
    };
    // Shared with the queued call, because after an abort this method can return before that call
    // has run.
    auto wait = std::make_shared<TWait>();
    QMetaObject::invokeMethod(
        this,
        [call, wait] {
            call();
            std::lock_guard<std::mutex> g(wait->Lock);
            wait->Finished = true;
            wait->Done.notify_all();
        },
        Qt::QueuedConnection);
    // Abort does not signal Done, so the wait wakes every 100 ms to look at Aborted. After an
    // abort the caller cannot take it that the call was made.
    std::unique_lock<std::mutex> g(wait->Lock);
    // Bounded: a window that is closing stops serving calls.
    while (!wait->Finished && !FSession->Aborted())
        wait->Done.wait_for(g, std::chrono::milliseconds(100));
}

bool TfrmInternet::PollInternet()
{
    // A finished thread is freed first; otherwise the callback below would find FThread set and
    // start nothing.
    if (FThread && FThread->Finished())
        FThread.reset();
    return FSession->PollInternet([this] {
        if (!FThread)
            FThread.reset(TSmartThread::Create<TInternetThread>(FSession));
    });
}

void TfrmInternet::LogLine(const AnsiString& text)
{
    Log->AddLine(text);
}

void TfrmInternet::SetCancelButton(bool cancel)
{
    FCancelMode = cancel;
    btnCancel->setText(cancel ? "Cancel" : "Close");
    // Enabled again because a click in cancel mode disables the button.
    btnCancel->setEnabled(true);
}

void TfrmInternet::btnCancelClick()
{
    // In cancel mode the window stays open and the session is only asked to stop; OperatorRun
    // turns the button back to "Close" when the run returns.
    if (FCancelMode) {
        setResult(0);
        btnCancel->setEnabled(false);
        FSession->Abort();
    } else {
        setResult(QDialog::Accepted);
        hide();
    }
}

void TfrmInternet::StandOver(QWidget* window)
{
    if (FOver)
        FOver->removeEventFilter(this);
    FOver = window;
    if (window)
        window->installEventFilter(this);
    const bool shown = isVisible();
    if (shown)
        hide();
    // Forces the native window to exist; before that windowHandle() can be null.
    winId();
    windowHandle()->setTransientParent(window ? window->windowHandle() : nullptr);
    if (!shown)
        return;
    show();
    raise();
}

void TfrmInternet::ShowInFront()
{
    // Over a modal dialog the window is that dialog's own: not in front of it, it would be out
    // of sight behind it, and blocked with everything else the dialog holds.
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* over = modal && modal != this ? modal : parentWidget() ? parentWidget()->window() : nullptr;
    // Restacking hides and shows a visible window, so it is skipped when the window already stands
    // over the right one.
    if (over != FOver)
        StandOver(over);
    show();
    raise();
    activateWindow();
}

// The dialog the window stood over goes: it stands over its owner again, in front of it.
bool TfrmInternet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FOver && event->type() == QEvent::Hide && FOver != parentWidget())
        StandOver(parentWidget() ? parentWidget()->window() : nullptr);
    return QDialog::eventFilter(watched, event);
}

bool TfrmInternet::OperatorRun(bool (TInternetSession::*run)())
{
    // Shown before the busy test so the operator can see the refusal in the log.
    ShowInFront();
    if (InternetBusyCount.load() > 0) {
        LogLine("An internet session is running; try again when it has ended.");
        return false;
    }
    SetCancelButton(true);
    // Runs on the calling thread; a click on Cancel gets through while the session calls
    // ProcessMessages.
    const bool ok = ((*FSession).*run)();
    SetCancelButton(false);
    return ok;
}

// To the caller, false from a refused run looks the same as false from the session method itself.
bool TfrmInternet::UpdateWeatherMapsNow() { return OperatorRun(&TInternetSession::UpdateWeatherMapsNow); }
bool TfrmInternet::TransferFilesNow() { return OperatorRun(&TInternetSession::TransferFilesNow); }
bool TfrmInternet::ReceiveSchedulesNow() { return OperatorRun(&TInternetSession::ReceiveSchedulesNow); }
bool TfrmInternet::SendSchedulesNow() { return OperatorRun(&TInternetSession::SendSchedulesNow); }

} // namespace kym
