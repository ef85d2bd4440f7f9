// What callers that never give a password make a unit hold: callers that stream keep-alives
// before any password, read none of the answers and connect again whenever the unit lets them
// go. The bytes the unit holds for them (what their sockets read and did not write yet, the
// packets waiting, the answers unsent, the read buffers) stay within a bound on both engines,
// however long they stream; the main-thread engine lets a caller go past its bound of answers
// unsent; and once the flood has ended each engine gives back what its sessions took, counted
// in this process. The memory figures of the whole program are in bench/
// (remote_bench_prelogin.cpp).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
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

TEngineSettings UnitWithPassword()
{
    TEngineSettings settings;
    settings.Unit = 222222;
    settings.Password = "Secret";
    return settings;
}

// The flood's callers, each from an address of its own (127.0.0.10 and on).
std::vector<std::string> CallerAddresses()
{
    std::vector<std::string> sources;
    for (int i = 0; i < kCallers; ++i)
        sources.push_back("127.0.0." + std::to_string(10 + i));
    return sources;
}

// Takes the most the unit holds (`held`) while `serve` runs, until every caller has been let go
// kRounds times (or 60 s pass).
int64_t MostHeld(const std::function<int64_t()>& held, const std::function<void()>& serve, TStreamsBeforeThePassword& callers)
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
    TStreamsBeforeThePassword callers(server.Port(), CallerAddresses());
    const int64_t most = MostHeld([&] { return server.HeldBytes(); }, [&] { server.Poll(20); }, callers);
    RecordProperty("most_held_bytes", std::to_string(most));
    EXPECT_LE(most, kHeldBound);
    server.Close();
}

// A caller before its password that streams keep-alives through a small window and reads none
// of the answers: the main-thread engine leaves no more of its answers unsent than the bound of
// such callers (its own buffer and its link's counted), and then lets it go.
TEST(PreLoginBounds, TheMainThreadEngineLetsACallerGoPastItsBoundOfUnsentAnswers)
{
    TestApplication();
    Admission().Reset();
    TMainServer server(UnitWithPassword());
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    std::atomic<bool> letGo{false};
    std::thread caller([&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int window = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(server.Port()));
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            std::string alive;
            for (uint32_t n = 1; n <= 4096; ++n) {
                TPacket p = n == 1 ? MakePacket(pcHello, BuildHello(111111, false, 0)) : MakePacket(pcKeepAlive, {});
                SealPacket(p, n);
                alive += p;
            }
            const int64_t until = NowMs() + 60000;
            for (size_t at = 0; NowMs() < until;) {
                const ssize_t n = send(fd, alive.data() + at, alive.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    at = (at + size_t(n)) % alive.size();
                else if (n < 0 && errno == EAGAIN) {
                    pollfd p{fd, POLLOUT, 0};
                    poll(&p, 1, 20);
                } else
                    break;
            }
            letGo = NowMs() < until;
        }
        close(fd);
    });
    // The caller ends at its deadline when the unit never lets it go.
    for (const int64_t until = NowMs() + 70000; !letGo && NowMs() < until;)
        server.Poll(5);
    caller.join();
    const int64_t most = server.MostUnsentBytes();
    RecordProperty("most_unsent_bytes", std::to_string(most));
    EXPECT_TRUE(letGo) << "the unit kept the caller that takes no answers";
    EXPECT_GT(most, 0) << "no answer waited";
    // The answer that passed the bound is the last one.
    EXPECT_LE(most, int64_t(kMaxGuestUnsent) + kHeaderSize + 4) << "answers unsent for a caller before its password";
    server.Close();
}

TEST(PreLoginBounds, TheThreadedEngineHoldsABoundedAmountForCallersNotLoggedIn)
{
    Admission().Reset();
    TThreadComm server(UnitWithPassword());
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    int64_t most = 0;
    {
        TStreamsBeforeThePassword callers(server.Port(), CallerAddresses());
        most = MostHeld([&] { return int64_t(server.MostHeldBySession()); }, [] { poll(nullptr, 0, 5); }, callers);
    }
    RecordProperty("most_held_bytes_by_a_session", std::to_string(most));
    EXPECT_LE(most, kSessionHeldBound);
    server.Stop();
}


namespace {

// The resident size of this process in kB.
int64_t ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return 0;
}

// What a flood left in this process: its resident size before the flood, once the flood's
// sessions had ended and the unit had had the time to give back what they freed, and after
// a trim of the heap then.
struct TFloodMemory {
    int64_t Before = 0, After = 0, Trimmed = 0;
    std::string Failure;
};

// Each caller of the flood is let go this many times.
constexpr int kFloodRounds = 12;

// What the unit of either engine keeps of a flood of callers before the password that
// connect again whenever it lets them go. A large block freed first raises the heap's
// threshold for keeping freed memory, as the display's frames raise it in the program.
TFloodMemory MemoryAfterAFlood(bool mainThread)
{
    {
        constexpr size_t kFrame = 16 << 20;
        std::unique_ptr<char[]> frame(new char[kFrame]);
        memset(frame.get(), 1, kFrame);
    }
    TestApplication();
    Admission().Reset();
    std::unique_ptr<TThreadComm> threaded;
    std::unique_ptr<TMainServer> main;
    int port = 0;
    if (mainThread) {
        main = std::make_unique<TMainServer>(UnitWithPassword());
        port = main->Listen(0, "127.0.0.1") ? main->Port() : 0;
    } else {
        threaded = std::make_unique<TThreadComm>(UnitWithPassword());
        port = threaded->Listen(0, "127.0.0.1") ? threaded->Port() : 0;
    }
    TFloodMemory memory;
    if (port <= 0) {
        memory.Failure = "the unit did not listen";
        return memory;
    }
    // The main-thread unit is served here; the threaded one serves itself.
    auto serve = [&](int ms) {
        if (main)
            main->Poll(ms);
        else
            poll(nullptr, 0, ms);
    };
    auto sessions = [&] { return main ? (main->HasCaller() ? 1 : 0) + main->WaitingCallers() : threaded->SessionCount(); };
    memory.Before = ResidentKb();
    {
        TStreamsBeforeThePassword callers(port, CallerAddresses());
        const int64_t until = NowMs() + 120000;
        while (callers.Connections() < kCallers * kFloodRounds && NowMs() < until)
            serve(20);
        if (callers.Connections() < kCallers * kFloodRounds)
            memory.Failure = "the unit did not let the callers go";
    }
    const int64_t until = NowMs() + 60000;
    while (sessions() > 0 && NowMs() < until)
        serve(20);
    if (sessions() > 0)
        memory.Failure = "the flood's sessions did not end";
    // The unit gives back what its sessions freed at most once a second: twice that after the
    // last of them ended it has.
    for (const int64_t ended = NowMs(); NowMs() - ended < 2000;)
        serve(20);
    memory.After = ResidentKb();
    malloc_trim(0);
    memory.Trimmed = ResidentKb();
    if (threaded)
        threaded->Stop();
    if (main)
        main->Close();
    return memory;
}

// What the unit may keep of the flood: what starting its sessions made once (threads, the
// heap's arenas) and no more; and what a trim of the heap may still find to give back.
constexpr int64_t kKeptKb = 6 << 10;
constexpr int64_t kTrimmableKb = 256;

void ExpectGivenBack(const TFloodMemory& memory)
{
    ASSERT_TRUE(memory.Failure.empty()) << memory.Failure;
    ::testing::Test::RecordProperty("kept_kb", std::to_string(memory.After - memory.Before));
    EXPECT_LE(memory.After - memory.Before, kKeptKb)
        << "kB kept of the flood (" << memory.Before << " kB before, " << memory.After << " kB after)";
    EXPECT_LE(memory.After - memory.Trimmed, kTrimmableKb) << "kB freed and not given back";
}

} // namespace

// Once a flood of callers before the password has ended, each engine gives back to the system
// what its sessions took: the process's resident size comes back to within kKeptKb of what it
// was before, and a trim of the heap finds hardly anything left to give back. A suite of its own
// (ctest runs each suite in a process of its own), the threaded engine first: no session thread
// of another test has left its heap behind.
TEST(PreLoginMemory, TheThreadedEngineGivesBackWhatAFloodTook)
{
    ExpectGivenBack(MemoryAfterAFlood(false));
}

TEST(PreLoginMemory, TheMainThreadEngineGivesBackWhatAFloodTook)
{
    ExpectGivenBack(MemoryAfterAFlood(true));
}
