// The packet engine's side of the "Transfer Progress" window: reports of the file moving either
// way, and the window's Cancel.
#include "remote/uRemoteEngine.h"

#include <QCoreApplication>
#include <QThread>

#include "foundation/uBase.h"
#include "foundation/ui/fProgress.h"
#include "remote/uPacket.h"

namespace kym {

namespace {

// A request on the GUI thread holds the event loop for as long as its transfer runs: each
// packet lets the window show its reports and take a Cancel. The window is application-modal
// while it is up, so no other window takes input in the meantime.
void ServeProgressWindow(const TfrmProgress* window)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (window == nullptr || app == nullptr || QThread::currentThread() != app->thread())
        return;
    QCoreApplication::processEvents();
}

} // namespace

void TPacketEngine::SetProgress(TfrmProgress* window)
{
    if (FProgress != nullptr)
        FProgress->OnCancel = nullptr;
    FProgress = window;
    if (window == nullptr)
        return;
    window->OnCancel = [this](QObject*) {
        FCancel = true;
        LogSystemLine("Remote: transfer cancelled by the operator");
        SessionMessage("Transfer cancelled by the operator");
    };
}

bool TPacketEngine::ClearRemoteCancel()
{
    return LinkUp() && Transmit(MakePacket(pcClearCancel)) == rsACK;
}

void TPacketEngine::ReportFileStart(const AnsiString& name, int64_t size)
{
    TfrmProgress::PostStartFile(name, size);
    ServeProgressWindow(FProgress);
}

void TPacketEngine::ReportTransferSize(int64_t count)
{
    TfrmProgress::PostTransferSize(count);
}

void TPacketEngine::ReportProgress(int64_t bytes)
{
    TfrmProgress::PostProgress(bytes);
    ServeProgressWindow(FProgress);
}

} // namespace kym
