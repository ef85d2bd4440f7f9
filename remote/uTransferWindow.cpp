#include "remote/uTransferWindow.h"

#include <QCoreApplication>
#include <QWindow>

#include "platform/sys/clock.h"
#include "remote/uRemoteEngine.h"

namespace kym {

namespace {
// How long the window may take to come up on the screen before the request goes on anyway.
constexpr uint32_t kShowWaitMs = 1000;

// The request that follows may hold the GUI thread for a while before its first report (an
// update is signed first): the window is drawn now, so that it is not blank until then.
void DrawNow(QWidget& window)
{
    const uint32_t start = GetTickCount();
    while ((window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) &&
           GetTickCount() - start < kShowWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        Sleep(2);
    }
    window.repaint();
}
} // namespace

TTransferWindow::TTransferWindow(QWidget* owner, TPacketEngine& engine) : FForm(owner), FEngine(engine)
{
    FForm.HideSchedule();
    FForm.setWindowModality(Qt::ApplicationModal);
    FForm.show();
    DrawNow(FForm);
    FEngine.SetCancel(false);
    FEngine.SetProgress(&FForm);
}

TTransferWindow::~TTransferWindow()
{
    FEngine.SetProgress(nullptr);
    if (FForm.Cancelled() || FEngine.Cancelled()) {
        FEngine.SetCancel(false);
        FEngine.ClearRemoteCancel();
    }
}

} // namespace kym
