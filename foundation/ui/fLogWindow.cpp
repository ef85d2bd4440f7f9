/*
 * Builds the log window and lets code on other threads act on it. Whoever creates the window
 * registers it with SetSystemLogWindow. The suspend, resume and file-name functions then hand a
 * lambda to CallOnWindowThread, which runs it at once on the window's own thread or queues it
 * there and waits. SystemLogWindow only returns the pointer and switches no thread.
 */
#include "foundation/ui/fLogWindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <exception>
#include <mutex>

#include "foundation/ui/uLogWindow.h"
#include "platform/ui/forms.h"

namespace kym {

namespace {

constexpr int kClientWidth = 497;
constexpr int kClientHeight = 176;
constexpr int kPanelHeight = 34;
constexpr int32_t kPaneLines = 50;
constexpr int32_t kPanePoints = 8;

// Guards the pointer below, not the window it points to.
std::mutex gWindowLock;
// Turns null by itself when the window is destroyed.
QPointer<TfrmLogWindow> gSystemLogWindow;

// Runs the call on the window's thread, waiting for it when the caller is another thread.
template <class F> void CallOnWindowThread(F call)
{
    QPointer<TfrmLogWindow> window;
    {
        // The lock covers only the copy. Held during the blocking call below, it would deadlock as
        // soon as the window's thread asked for the pointer itself.
        std::lock_guard<std::mutex> lock(gWindowLock);
        window = gSystemLogWindow;
    }
    if (!window)
        return;
    // A blocking queued call to one's own thread would wait for itself forever, so this case calls
    // directly.
    if (QThread::currentThread() == window->thread()) {
        call(window.data());
        return;
    }
    // A failure (closing the file) belongs to the caller, not to the event loop.
    std::exception_ptr failure;
    // The caller sleeps until the lambda has run, which keeps the reference to failure valid. A
    // caller must therefore hold no lock that the window's thread may be waiting for. The window
    // is tested again inside because it can go away while the call is queued.
    QMetaObject::invokeMethod(
        window.data(),
        [window, call, &failure] {
            try {
                if (window)
                    call(window.data());
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

TfrmLogWindow::TfrmLogWindow(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), LogWindow1(Named(new TLogWindow(this), "LogWindow1")),
      Panel1(Named(new QWidget(this), "Panel1")),
      btnClose(Named(new QPushButton(QStringLiteral("&Close"), Panel1), "btnClose"))
{
    setObjectName(QStringLiteral("frmLogWindow"));
    setWindowTitle(QStringLiteral("System Log"));
    setFont(FormFont());
    resize(kClientWidth, kClientHeight);

    LogWindow1->SetBorderStyle(sbsNone);
    LogWindow1->Font().SetName("Courier New");
    LogWindow1->Font().SetPitch(fpFixed);
    LogWindow1->Font().SetSize(kPanePoints);
    LogWindow1->SetLogLines(kPaneLines);
    LogWindow1->SetTimeStamp(true);
    LogWindow1->SetTimeFormat("yyyy/mm/dd hh:nn:ss");
    LogWindow1->SetHScroll(false);
    LogWindow1->SetVScroll(true);

    Panel1->setFixedHeight(kPanelHeight);
    auto* buttons = new QHBoxLayout(Panel1);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(LogWindow1, 1);
    layout->addWidget(Panel1);
    CenterOnScreen(this);

    QObject::connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
}

void TfrmLogWindow::btnCloseClick()
{
    hide();
}

void TfrmLogWindow::SuspendOutput()
{
    LogWindow1->SetSuspended(true);
}

void TfrmLogWindow::ResumeOutput()
{
    LogWindow1->SetSuspended(false);
}

void SetSystemLogWindow(TfrmLogWindow* window)
{
    std::lock_guard<std::mutex> lock(gWindowLock);
    gSystemLogWindow = window;
}

TfrmLogWindow* SystemLogWindow()
{
    std::lock_guard<std::mutex> lock(gWindowLock);
    return gSystemLogWindow.data();
}

void SuspendSystemLogOutput()
{
    CallOnWindowThread([](TfrmLogWindow* window) { window->SuspendOutput(); });
}

AnsiString SystemLogOutputFile()
{
    AnsiString file;
    // Capturing file by reference works because the call returns only after the lambda has run;
    // without a window file stays empty.
    CallOnWindowThread([&file](TfrmLogWindow* window) { file = window->LogWindow1->OutputFile(); });
    return file;
}

void ResumeSystemLogOutput()
{
    CallOnWindowThread([](TfrmLogWindow* window) { window->ResumeOutput(); });
}

} // namespace kym
