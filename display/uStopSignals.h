// SIGTERM (a service manager stopping the display) and SIGINT (Ctrl+C in a terminal) end the
// program as its Quit command does: its windows close, the tracking files and settings are
// written, and it exits with status 0. The handler only writes the signal's number into a pipe;
// the event loop reads it there and does the rest outside the handler.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace kym {

class TStopSignals {
public:
    // Handles SIGTERM and SIGINT from now on (after the application object exists); the
    // previous handling comes back when this is freed.
    TStopSignals();
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // Called on the GUI thread for each signal received; a signal that came while none was
    // set is handed over when it is set.
    void SetOnStop(std::function<void(int signal)> onStop);
    // Whether a stop signal has come.
    bool Received() const { return FReceived != 0; }

private:
    void ReadPipe();

    std::unique_ptr<QSocketNotifier> FNotifier;
    std::function<void(int signal)> FOnStop;
    int FReceived = 0; // the last signal received, 0 for none
    bool FHandedOver = true;
};

} // namespace kym
