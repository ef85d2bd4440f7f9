// What callers that never give a password make a unit hold: callers that stream keep-alives
// before any password, read none of the answers and connect again whenever the unit lets them
// go. The bytes the unit holds for them (what their sockets read and did not write yet, the
// packets waiting, the answers unsent, the read buffers) stay within a bound on both engines,
// however long they stream. The memory figures of the whole program are in bench/
// (remote_bench_prelogin.cpp).
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

#include "remote/uCommunications.h"
#include "remote/uRemoteAdmission.h"
#include "remote/uRemoteRecords.h"
#include "remote/uThreadComm.h"
#include "tests/common/qt_app.h"
#include "tests/remote/keepalive_stream.h"
#include "tests/remote/remote_peers.h"

using namespace kym;
using namespace kym::remotetest;

namespace {

// What the main-thread engine may hold for such callers at once: a few megabytes (eight callers
// waiting with a socket's small read buffer each, and the one served with its socket's buffers,
// its packets waiting and its answers unsent). What one session of the threaded engine may hold:
// its packets waiting and answers unsent (64 KB each, their buffers up to twice that) and one
// read (256 KB and a packet, its buffer up to twice that).
constexpr int64_t kHeldBound = 4 << 20;
constexpr int64_t kSessionHeldBound = 1 << 20;
constexpr int kCallers = 12;
// Each caller is let go (and connects again) this many times before the count is taken.
constexpr int kRounds = 3;

// Callers streaming keep-alives after a hello, reading nothing, from addresses of their own
// (127.0.0.10 and on).
class TStreamers {
public:
    explicit TStreamers(int port)
    {
        for (int i = 0; i < kCallers; ++i)
            FThreads.emplace_back(
                [this, port, i] { StreamKeepAlives(port, "127.0.0." + std::to_string(10 + i), FStop, FConnections); });
    }
    ~TStreamers()
    {
        FStop = true;
        for (auto& t : FThreads)
            t.join();
    }
    int Connections() const { return FConnections; }

private:
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    std::vector<std::thread> FThreads;
};

TEngineSettings UnitWithPassword()
{
    TEngineSettings settings;
    settings.Unit = 222222;
    settings.Password = "Secret";
    return settings;
}

// Takes the most the unit holds (`held`) while `serve` runs, until every caller has been let go
// kRounds times (or 60 s pass).
int64_t MostHeld(const std::function<int64_t()>& held, const std::function<void()>& serve, TStreamers& callers)
{
    int64_t most = 0;
    const int64_t until = NowMs() + 60000;
    while (callers.Connections() < kCallers * (kRounds + 1) && NowMs() < until) {
        serve();
        most = std::max(most, held());
    }
    EXPECT_GE(callers.Connections(), kCallers * (kRounds + 1)) << "the unit did not let the callers go";
    return most;
}

} // namespace

TEST(PreLoginBounds, TheMainThreadEngineHoldsABoundedAmountForCallersNotLoggedIn)
{
    TestApplication();
    Admission().Reset();
    TMainServer server(UnitWithPassword());
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    TStreamers callers(server.Port());
    const int64_t most = MostHeld([&] { return server.HeldBytes(); }, [&] { server.Poll(20); }, callers);
    RecordProperty("most_held_bytes", std::to_string(most));
    EXPECT_LE(most, kHeldBound);
    server.Close();
}

TEST(PreLoginBounds, TheThreadedEngineHoldsABoundedAmountForCallersNotLoggedIn)
{
    Admission().Reset();
    TThreadComm server(UnitWithPassword());
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    int64_t most = 0;
    {
        TStreamers callers(server.Port());
        most = MostHeld([&] { return int64_t(server.MostHeldBySession()); }, [] { poll(nullptr, 0, 5); }, callers);
    }
    RecordProperty("most_held_bytes_by_a_session", std::to_string(most));
    EXPECT_LE(most, kSessionHeldBound);
    server.Stop();
}
