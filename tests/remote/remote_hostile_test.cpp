// A hostile peer against the real engines over loopback: floods before the password, idle
// connections, guessed passwords, and files that would be run.
#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/uDiamond.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteRecords.h"
#include "remote/uThreadComm.h"
#include "tests/common/qt_app.h"
#include "tests/common/free_port.h"
#include "tests/remote/remote_peers.h"

using namespace kym;
using namespace kym::remotetest;
namespace fs = std::filesystem;

namespace {

int64_t Now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// kymremote as a caller; its exit status (-1: it was still running at the deadline, -2 - n:
// it died of signal n).
int RunCaller(std::vector<std::string> args, int ms)
{
    args.insert(args.begin(), KYM_KYMREMOTE);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, KYM_KYMREMOTE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const int64_t until = Now() + ms;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        poll(nullptr, 0, 20);
    }
    if (WIFSIGNALED(status))
        return -2 - WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Peak resident memory of a process, in KiB.
long PeakKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Writes `packets` to the port as fast as the other side takes them, until all went or ms
// passed; the bytes written. What comes back is read and thrown away (`drain`) or left unread,
// and it is answered never.
size_t Flood(int port, const std::string& packets, int ms, bool drain, int* keep = nullptr)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A small window: the unit's answers are stuck soon.
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return 0;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int64_t until = Now() + ms;
    size_t done = 0;
    char sink[65536];
    while (done < packets.size() && Now() < until) {
        while (drain && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ssize_t n = send(fd, packets.data() + done, packets.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += size_t(n);
        else if (errno == EAGAIN) {
            pollfd p{fd, short(POLLOUT | (drain ? POLLIN : 0)), 0};
            poll(&p, 1, 50);
        } else
            break;
    }
    if (keep != nullptr)
        *keep = fd;
    else
        close(fd);
    return done;
}

std::string Sealed(int32_t cls, std::string_view data, int count, uint32_t first = 1)
{
    std::string all;
    for (int i = 0; i < count; ++i) {
        TPacket p = MakePacket(cls, data);
        SealPacket(p, first + uint32_t(i));
        all += p;
    }
    return all;
}

class HostilePeer : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        Base = fs::temp_directory_path() / ("kym_hostile_" + std::to_string(getpid()) + "_" + std::to_string(Counter++));
        fs::remove_all(Base);
        Root = Base / "unit";
        fs::create_directories(Base / "caller");
    }
    void TearDown() override { fs::remove_all(Base); }
    // kymremote asks the unit for its hello; its exit status.
    int CallerHello(int port, int ms)
    {
        return RunCaller({"--password", "Secret", "--root", (Base / "caller").string(),
                          "127.0.0.1:" + std::to_string(port), "hello"},
                         ms);
    }
    fs::path Base, Root;
    static inline int Counter = 0;
};

} // namespace

// 20,000 hellos (5 MB) in one go, never acknowledged: each was handled inside the wait for
// the ACK of the hello-back before it, deep enough to overflow the stack. The unit lives and
// the next caller is answered.
TEST_P(HostilePeer, HelloFloodLeavesTheUnitAnswering)
{
    TUnitProcess unit(GetParam(), Root, "Secret");
    ASSERT_GT(unit.Port, 0);
    const std::string hellos = Sealed(pcHello, BuildHello(111111, false, 0), 100000);
    int flooder = -1;
    EXPECT_EQ(Flood(unit.Port, hellos, 30000, true, &flooder), hellos.size());
    // While the flooder stays connected (the main-thread engine's one place: once it had its
    // grace), and after it left.
    const int64_t until = Now() + 30000;
    int status = -1;
    while (status != 0 && Now() < until && unit.Alive())
        status = CallerHello(unit.Port, 30000);
    EXPECT_EQ(status, 0);
    close(flooder);
    EXPECT_EQ(CallerHello(unit.Port, 30000), 0);
    EXPECT_TRUE(unit.Alive());
}

// A flood before the password from a peer that reads none of the answers, of keep-alives and
// of zero bytes (no packet at all): the unit's peak memory grows by less than 16 MiB while it
// takes at least 96 MiB.
TEST_P(HostilePeer, FloodBeforeThePasswordKeepsMemoryBounded)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine (256 MiB): the peak says nothing then.
    if (getenv("ASAN_OPTIONS") == nullptr || strstr(getenv("ASAN_OPTIONS"), "quarantine_size_mb=") == nullptr)
        GTEST_SKIP() << "peak memory under AddressSanitizer needs ASAN_OPTIONS=quarantine_size_mb=1";
#endif
    TUnitProcess unit(GetParam(), Root, "Secret");
    ASSERT_GT(unit.Port, 0);
    // Settled after its start: one caller served.
    ASSERT_EQ(CallerHello(unit.Port, 30000), 0);
    const long before = PeakKiB(unit.Pid());
    ASSERT_GT(before, 0);
    const struct {
        const char* name;
        std::string bytes;
    } floods[] = {{"keep-alives", Sealed(pcKeepAlive, std::string(1000, '\0'), 128 * 1024)},
                  {"zero bytes", std::string(size_t(128) << 20, '\0')}};
    for (const auto& f : floods) {
        const size_t taken = Flood(unit.Port, f.bytes, 20000, false);
        EXPECT_GE(taken, size_t(96) << 20) << f.name;
        const long after = PeakKiB(unit.Pid());
        EXPECT_LT(after - before, 16 * 1024) << f.name << ": peak KiB before " << before << ", after " << after;
        EXPECT_TRUE(unit.Alive()) << f.name;
    }
}

// Idle connections before the password (every place of the threaded engine, the one place of
// the main-thread engine) do not lock a caller out: one of them makes room after its grace.
TEST_P(HostilePeer, IdleConnectionsDoNotLockCallersOut)
{
    TUnitProcess unit(GetParam(), Root, "Secret");
    ASSERT_GT(unit.Port, 0);
    std::vector<std::unique_ptr<TRawPeer>> idle;
    const int count = std::string(GetParam()) == "threaded" ? kMaxSessions : 1;
    for (int i = 0; i < count; ++i) {
        idle.push_back(std::make_unique<TRawPeer>(unit.Port));
        ASSERT_TRUE(idle.back()->Connected);
    }
    // A caller refused tries again; it gets in well inside the minute that ends sessions not
    // logged in.
    const int64_t until = Now() + 30000;
    int status = -1;
    while (status != 0 && Now() < until)
        status = CallerHello(unit.Port, 30000);
    EXPECT_EQ(status, 0);
}

// A hostile unit greets its caller with 20,000 hellos and leaves: the caller (kymremote, on
// either engine) ends without crashing.
TEST_P(HostilePeer, HelloFloodDoesNotCrashTheCaller)
{
    sockaddr_in a{};
    const int listener = ListenOnLoopback(a);
    ASSERT_GE(listener, 0);
    const int port = ntohs(a.sin_port);
    std::atomic<bool> callerEnded{false};
    std::thread unit([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return;
        int fd = accept(listener, nullptr, nullptr);
        // The caller's hello is acknowledged, then come the hellos.
        TBufferFramer framer;
        TPacket hello;
        TFramerEvents events;
        events.OnPacket = [&](TPacket&& pk) { hello = std::move(pk); };
        char buf[4096];
        while (hello.empty()) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 10000) <= 0)
                break;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            framer.Feed(buf, size_t(n), events);
        }
        std::string num;
        AppendU32(num, hello.empty() ? 0 : PacketNumber(hello));
        std::string all = MakePacket(rcACK, num);
        SealPacket(all, 1);
        all += Sealed(pcHello, BuildHello(222222, false, 0), 20000, 2);
        size_t done = 0;
        const int64_t until = Now() + 30000;
        while (done < all.size() && Now() < until && !callerEnded) {
            ssize_t n = send(fd, all.data() + done, all.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                done += size_t(n);
            else if (errno == EAGAIN) {
                pollfd q{fd, POLLOUT, 0};
                poll(&q, 1, 50);
            } else
                break;
        }
        // Connected a while longer: the caller handles what it got.
        const int64_t leave = Now() + 5000;
        while (Now() < leave && !callerEnded)
            poll(nullptr, 0, 20);
        close(fd);
    });
    const int status = RunCaller({"--engine", GetParam(), "--root", (Base / "caller").string(),
                                  "127.0.0.1:" + std::to_string(port), "hello"},
                                 60000);
    callerEnded = true;
    unit.join();
    close(listener);
    EXPECT_GE(status, 0) << "the caller crashed or hung (" << status << ")";
}

// A logged-in peer sets the unit's clock: the last second of 2099 is set, the first of 2100
// (and the largest year the record holds) is refused without running the clock command.
TEST_P(HostilePeer, SetClockKeepsToTheYear2099)
{
    TUnitProcess unit(GetParam(), Root, "Secret");
    ASSERT_GT(unit.Port, 0);
    const fs::path mark = Base / "clock.txt";
    const fs::path script = Base / "setclock.sh";
    WriteAll(script, "#!/bin/sh\necho \"$1\" > '" + mark.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    WriteAll(Root / "kym.ini", "[System]\nRebootCommand=true\nSetClockCommand=" + script.string() + "\n");
    TRawPeer peer(unit.Port);
    ASSERT_TRUE(peer.Connected);
    peer.Send(pcHello, BuildHello(111111, false, 0));
    ASSERT_EQ(PacketClass(peer.Response()), rcACK);
    TDiamond cipher;
    cipher.SetKey("111111222222");
    peer.Send(pcPassword, cipher.EncryptString("Secret"));
    ASSERT_EQ(PacketClass(peer.Response()), rcACK);
    std::string last = SystemTimeUTC(4102444800);
    last[0] = char(30827 & 0xff); // the year 30827, the largest the record holds
    last[1] = char(30827 >> 8);
    const struct {
        std::string record;
        std::string run; // what the clock command was given, or "not run"
        int32_t answer;  // a refused time is answered as refused
    } cases[] = {{SystemTimeUTC(4102444799), "@4102444799\n", rcACK},
                 {SystemTimeUTC(4102444800), "not run", rcCANCEL},
                 {last, "not run", rcCANCEL}};
    for (const auto& c : cases) {
        fs::remove(mark);
        peer.Send(pcSetClock, c.record);
        EXPECT_EQ(PacketClass(peer.Response()), c.answer) << c.run;
        // The unit acts after its answer: a keep-alive answered means the clock was dealt with.
        peer.Send(pcKeepAlive, {});
        EXPECT_EQ(PacketClass(peer.Response()), rcACK) << c.run;
        EXPECT_EQ(fs::exists(mark) ? ReadAll(mark) : std::string("not run"), c.run) << GetU16(c.record.data());
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, HostilePeer, ::testing::Values("threaded", "main"));

// The main-thread engine answers 8110 on the GUI thread: while a peer keeps it waiting (a
// hello whose hello-back is never acknowledged) the thread's timers go on, and the heartbeat
// that comes in the meantime leaves the engine alone.
TEST(HostileMainThreadUnit, WaitsKeepTheDisplayGoing)
{
    TestApplication();
    TEngineSettings settings;
    settings.Unit = 222222;
    settings.Password = "Secret";
    TMainServer server(settings);
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    auto peer = std::make_unique<TRawPeer>(server.Port());
    ASSERT_TRUE(peer->Connected);
    peer->Send(pcHello, BuildHello(111111, false, 0));
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        server.Poll(0); // the heartbeat
        if (ticks == 20)
            peer.reset(); // enough seen: the peer leaves, the wait ends
    });
    timer.start();
    const int64_t started = Now();
    while (peer && Now() - started < 12000)
        server.Poll(20);
    timer.stop();
    EXPECT_GE(ticks, 20);
    EXPECT_LT(Now() - started, 12000);
}

// A logged-in peer's "send file" never writes a loadable library (the data root is where a
// plug-in host would look first) under any spelling, nor into a subfolder. The file sent is
// an ordinary one the caller sends anywhere: the refusal is the unit's.
TEST(HostileLoggedInPeer, LoadableLibrariesAreNeverWritten)
{
    const fs::path base = fs::temp_directory_path() / ("kym_hostile_so_" + std::to_string(getpid()));
    fs::remove_all(base);
    TUnitProcess unit("threaded", base / "unit", "Secret");
    ASSERT_GT(unit.Port, 0);
    WriteAll(base / "caller" / "page.txt", "\x7f" "ELF not really");
    auto put = [&](const std::string& name) {
        return RunCaller({"--password", "Secret", "--root", (base / "caller").string(),
                          "127.0.0.1:" + std::to_string(unit.Port), "put", ".\\page.txt", name},
                         30000);
    };
    for (const char* name : {".\\Kym_Evil.so", ".\\KYM_EVIL.SO", ".\\Pages\\Kym_Evil.so", ".\\libkym.so.1",
                             ".\\libkym.so.1.2", "%W\\Kym_Evil.so"})
        put(name); // skipped by the unit: the put ends, nothing is written
    // The same peer may send the same file to other names.
    EXPECT_EQ(put(".\\page.txt"), 0);
    EXPECT_TRUE(fs::exists(base / "unit" / "page.txt"));
    for (const auto& entry : fs::recursive_directory_iterator(base / "unit"))
        EXPECT_EQ(entry.path().filename().string().find(".so"), std::string::npos) << entry.path();
    fs::remove_all(base);
}

// What a unit leaves behind and what a logged-in peer may still name: spools of transfers cut
// off by an earlier run go at start; a name too long for a file makes no folders; a command
// text playing a schedule outside the data root is refused; the registry's lock files can't
// be deleted.
TEST(HostileLoggedInPeer, LeftoversAndNamesOutsideTheirPlace)
{
    const fs::path base = fs::temp_directory_path() / ("kym_hostile_left_" + std::to_string(getpid()));
    fs::remove_all(base);
    const fs::path root = base / "unit";
    WriteAll(root / "~rx1234.tmp", "cut");
    WriteAll(root / "Pages" / "~rx5678.tmp", "cut");
    WriteAll(root / "Pages" / "keep.tmp", "kept");
    setenv("KYM_REGISTRY_DIR", (root / "registry").c_str(), 1);
    const std::string lockName = fs::path(RegistryFileName(HKEY_LOCAL_MACHINE)).filename().string() + ".lock";
    unsetenv("KYM_REGISTRY_DIR");
    WriteAll(root / "registry" / lockName, "");
    TUnitProcess unit("threaded", root, "Secret");
    ASSERT_GT(unit.Port, 0);
    EXPECT_FALSE(fs::exists(root / "~rx1234.tmp"));
    EXPECT_FALSE(fs::exists(root / "Pages" / "~rx5678.tmp"));
    EXPECT_TRUE(fs::exists(root / "Pages" / "keep.tmp"));

    WriteAll(base / "caller" / "page.txt", "a page");
    auto call = [&](std::vector<std::string> request) {
        std::vector<std::string> args = {"--password", "Secret", "--root", (base / "caller").string(),
                                         "127.0.0.1:" + std::to_string(unit.Port)};
        args.insert(args.end(), request.begin(), request.end());
        return RunCaller(args, 30000);
    };
    std::string deep = ".\\";
    for (int i = 0; i < 200; ++i)
        deep += "abcdefghijklmnopqrst\\";
    call({"put", ".\\page.txt", deep + "x.txt"}); // skipped by the unit
    EXPECT_FALSE(fs::exists(root / "abcdefghijklmnopqrst"));

    EXPECT_NE(call({"command", "/etc/evil.scd"}), 0); // refused, not acted on
    EXPECT_EQ(call({"command", ".\\Pages\\show.scd"}), 0);
    EXPECT_EQ(unit.ReadLine(kUnitLineDeadlineMs), "command 0 .\\Pages\\show.scd");

    EXPECT_NE(call({"delete", ".\\registry\\" + lockName}), 0);
    EXPECT_TRUE(fs::exists(root / "registry" / lockName));
    fs::remove_all(base);
}
