// The "Transfer Progress" window of one operator's request: shown without the schedule and
// phone rows, application-modal while it is up, handed to the engine for the request (its
// Cancel stops the transfer at the next packet) and taken back when the request ends, when the
// unit is told to clear its cancel flag too.
#pragma once

#include "foundation/ui/fProgress.h"

class QWidget;

namespace kym {

class TPacketEngine;

class TTransferWindow {
public:
    TTransferWindow(QWidget* owner, TPacketEngine& engine);
    ~TTransferWindow();
    TTransferWindow(const TTransferWindow&) = delete;
    TTransferWindow& operator=(const TTransferWindow&) = delete;

    TfrmProgress& Form() { return FForm; }
    bool Cancelled() const { return FForm.Cancelled(); }

private:
    TfrmProgress FForm;
    TPacketEngine& FEngine;
};

} // namespace kym
