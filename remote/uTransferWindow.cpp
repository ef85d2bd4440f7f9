#include "remote/uTransferWindow.h"

#include "remote/uRemoteEngine.h"

namespace kym {

TTransferWindow::TTransferWindow(QWidget* owner, TPacketEngine& engine) : FForm(owner), FEngine(engine)
{
    FForm.HideSchedule();
    FForm.setWindowModality(Qt::ApplicationModal);
    FForm.show();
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
