// The GUI thread as the display sees it while a main-thread server is served from its
// heartbeat: a 10 ms timer whose longest gap between two ticks is how long the thread stood
// still, and the heartbeat's timer polling the server.
#pragma once

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "remote/uCommunications.h"

namespace kym::remotetest {

// How late a thread of this process that only sleeps 10 ms at a time wakes, at worst, while it
// runs: what the machine's load alone costs a thread that stands still for nothing. A stall of
// the GUI thread is weighed against it, so that a busy machine's delays are no stall and a
// thread held up for seconds by what it waits for still is.
class TWakeReference {
public:
    TWakeReference()
        : FThread([this] {
              int64_t last = Now();
              while (!FStop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  const int64_t t = Now();
                  FWorst = std::max<int64_t>(FWorst, t - last - 10);
                  last = t;
              }
          })
    {
    }
    ~TWakeReference()
    {
        FStop = true;
        FThread.join();
    }
    int64_t Worst() const { return FWorst; }
    // The longest a thread may stand still while the reference ran: 2 s on a machine at rest,
    // and four times the reference's worst lateness more.
    int64_t StallLimit() const { return 2000 + 4 * FWorst; }

private:
    static int64_t Now()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    std::atomic<bool> FStop{false};
    std::atomic<int64_t> FWorst{0};
    std::thread FThread;
};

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
