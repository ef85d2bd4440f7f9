// The GUI thread as the display sees it while a main-thread server is served from its
// heartbeat: a 10 ms timer whose longest gap between two ticks is how long the thread stood
// still, and the heartbeat's timer polling the server.
#pragma once

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "remote/uCommunications.h"

namespace kym::remotetest {

class TDisplayWatch {
public:
    TDisplayWatch(TMainServer& server, int heartbeatMs)
    {
        FDisplay.setInterval(10);
        QObject::connect(&FDisplay, &QTimer::timeout, [this] {
            const int64_t t = Now();
            FWorst = std::max(FWorst, t - FLast);
            FLast = t;
        });
        FHeartbeat.setInterval(heartbeatMs);
        QObject::connect(&FHeartbeat, &QTimer::timeout, [&server] { server.Poll(0); });
    }
    void Start()
    {
        FDisplay.start();
        FHeartbeat.start();
        FLast = Now();
    }
    void Stop()
    {
        FDisplay.stop();
        FHeartbeat.stop();
    }
    // The longest the display's timer waited between two ticks, in ms.
    int64_t Worst() const { return FWorst; }

private:
    static int64_t Now()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    QTimer FDisplay, FHeartbeat;
    int64_t FLast = 0;
    int64_t FWorst = 0;
};

} // namespace kym::remotetest
