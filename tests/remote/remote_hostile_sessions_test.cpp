// Hostile peers against the sessions of a unit over loopback: a peer that reads none of its
// answers, callers kept out by sessions that never log in, requests before the password,
// guessed passwords from many addresses and the log of all of it.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/uBase.h"
#include "foundation/uDiamond.h"
#include "platform/sys/paths.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteEngine.h"
#include "remote/uRemoteRecords.h"
#include "remote/uThreadComm.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"
#include "tests/remote/display_watch.h"
#include "tests/remote/remote_peers.h"

using namespace kym;
using namespace kym::remotetest;
namespace fs = std::filesystem;

namespace {

// A connection to the port whose receive window is small, so that the unit's answers are
// stuck soon when it reads none of them (-1: refused).
int StingyConnection(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string Password(const std::string& text)
{
    TDiamond cipher;
    cipher.SetKey("111111222222");
    return cipher.EncryptString(text);
}

// Greets the unit as unit 111111 and gives the password; the unit's answer to it.
int32_t LogIn(TRawPeer& peer, const std::string& password, int ms = 10000)
{
    peer.Send(pcHello, BuildHello(111111, false, 0));
    if (PacketClass(peer.Response(ms)) != rcACK)
        return 0;
    peer.Send(pcPassword, Password(password));
    return PacketClass(peer.Response(ms));
}

// kymremote as a caller; its exit status (-1: still running at the deadline) and what it
// wrote to its error output.
int RunCaller(std::vector<std::string> args, int ms, std::string* errors = nullptr)
{
    const fs::path errorFile = fs::temp_directory_path() / ("kym_caller_" + std::to_string(getpid()) + ".err");
    args.insert(args.begin(), KYM_KYMREMOTE);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, KYM_KYMREMOTE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const int64_t until = NowMs() + ms;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (NowMs() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        poll(nullptr, 0, 20);
    }
    if (errors != nullptr)
        *errors = ReadAll(errorFile);
    fs::remove(errorFile);
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

class HostileSessions : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        Base = fs::temp_directory_path() / ("kym_sessions_" + std::to_string(getpid()) + "_" + std::to_string(Counter++));
        fs::remove_all(Base);
        Root = Base / "unit";
        fs::create_directories(Base / "caller");
    }
    void TearDown() override { fs::remove_all(Base); }
    bool Threaded() const { return std::string(GetParam()) == "threaded"; }
    int CallerHello(int port, int ms, std::string* errors = nullptr, const std::string& password = "Secret")
    {
        return RunCaller({"--engine", GetParam(), "--password", password, "--root", (Base / "caller").string(),
                          "127.0.0.1:" + std::to_string(port), "hello"},
                         ms, errors);
    }
    fs::path Base, Root;
    static inline int Counter = 0;
};

} // namespace

// A unit without a password on the GUI thread, and a peer that sends keep-alives as fast as
// it can and reads none of the answers: the display's timer keeps ticking (no gap near the
// 10 s a blocking write waited), and the unit lets go of the peer instead of queuing its
// answers without end.
TEST(HostileMainThreadSessions, APeerThatReadsNoAnswerLeavesTheDisplayGoing)
{
    TestApplication();
    TEngineSettings settings;
    settings.Unit = 222222;
    TMainServer server(settings);
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    const int port = server.Port();
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::thread peer([&] {
        std::string alive;
        for (uint32_t i = 1; i <= 4096; ++i) {
            TPacket p = MakePacket(pcKeepAlive, {});
            SealPacket(p, i);
            alive += p;
        }
        while (!stop) {
            const int fd = StingyConnection(port);
            if (fd < 0)
                break;
            ++connections;
            size_t at = 0;
            while (!stop) {
                ssize_t n = send(fd, alive.data() + at, alive.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    at = (at + size_t(n)) % alive.size();
                } else if (n < 0 && errno == EAGAIN) {
                    pollfd p{fd, POLLOUT, 0};
                    poll(&p, 1, 20);
                } else {
                    break; // the unit let go
                }
            }
            close(fd);
        }
    });
    TWakeReference load;
    TDisplayWatch watch(server, 50);
    watch.Start();
    // Watched for 8 s at least, and until the unit has let go of the peer once (a busy machine
    // may take longer to fill what the unit queues for it).
    const auto start = std::chrono::steady_clock::now();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if ((elapsed >= std::chrono::seconds(8) && connections >= 2) || elapsed >= std::chrono::seconds(60))
            loop.quit();
    });
    poll.start(100);
    loop.exec();
    watch.Stop();
    const int64_t worst = watch.Worst();
    stop = true;
    server.Close();
    peer.join();
    RecordProperty("worst_gap_ms", std::to_string(worst));
    RecordProperty("reference_lateness_ms", std::to_string(load.Worst()));
    EXPECT_LT(worst, load.StallLimit()) << "the display stood still for " << worst << " ms (a thread that only "
                                        << "sleeps was late by " << load.Worst() << " ms at worst)";
    EXPECT_GE(connections.load(), 2) << "the unit kept a peer that reads nothing";
}

// Sessions that never log in, each replaced just before the old grace of 5 s ran out (half
// of them silent, half of them greeting), on every place of the unit, from the caller's own
// network: a caller with the password gets in each time it tries. It has logged in from its
// network before, so the penalties its network earns by the attack never apply to it.
TEST_P(HostileSessions, SessionsThatNeverLogInDoNotKeepTheCallerOut)
{
    TUnitProcess unit(GetParam(), Root, "Secret");
    ASSERT_GT(unit.Port, 0);
    std::string before;
    ASSERT_EQ(CallerHello(unit.Port, 60000, &before), 0) << before;
    const int places = Threaded() ? kMaxSessions : 1;
    std::atomic<bool> stop{false};
    std::thread attacker([&] {
        struct THold {
            std::unique_ptr<TRawPeer> Peer;
            int64_t Since = 0;
        };
        std::vector<THold> holds(static_cast<size_t>(places));
        for (size_t i = 0; i < holds.size(); ++i)
            holds[i].Since = NowMs() - int64_t(i) * 4500 / places - 4500;
        while (!stop) {
            for (size_t i = 0; i < holds.size(); ++i) {
                if (NowMs() - holds[i].Since < 4500)
                    continue;
                holds[i].Peer = std::make_unique<TRawPeer>(unit.Port);
                if (i % 2 == 1)
                    holds[i].Peer->Send(pcHello, BuildHello(333333, false, 0));
                holds[i].Since = NowMs();
            }
            poll(nullptr, 0, 10);
        }
    });
    // Let the attacker take every place first.
    poll(nullptr, 0, 0);
    int refused = 0;
    std::string errors;
    for (int i = 0; i < 10; ++i) {
        if (CallerHello(unit.Port, 60000, &errors) != 0) {
            ++refused;
            ADD_FAILURE() << "try " << i << ": " << errors;
        }
    }
    stop = true;
    attacker.join();
    RecordProperty("refused", std::to_string(refused));
    EXPECT_EQ(refused, 0);
}

// Before the password every request of every class is refused: answered "not authorised"
// and nothing comes back but the answers (no log, no listing, no file).
TEST_P(HostileSessions, EveryRequestBeforeThePasswordIsRefused)
{
    TUnitProcess unit(GetParam(), Root, "Secret");
    ASSERT_GT(unit.Port, 0);
    WriteAll(Root / "Log" / "Status.Log", "the unit's status log\r\n");
    TRawPeer peer(unit.Port);
    ASSERT_TRUE(peer.Connected);
    peer.Send(pcHello, BuildHello(111111, false, 0));
    ASSERT_EQ(PacketClass(peer.Response()), rcACK);
    // A payload that reads as a short name (".\*") for the classes that take one.
    std::string data;
    AppendU32(data, 3);
    data += ".\\*";
    data.append(32, '\0');
    for (int32_t cls = 1; cls <= 99; ++cls) {
        if (cls == pcHello || cls == pcHelloBack || cls == pcPassword)
            continue;
        const uint32_t number = peer.Send(cls, data);
        TPacket answer = peer.Response();
        EXPECT_EQ(PacketClass(answer), rcNotAuthorised) << "class " << cls;
        EXPECT_EQ(ResponseNumber(answer), number) << "class " << cls;
    }
    // The keep-alive passes the gate: its answer comes after everything the unit did.
    peer.Send(pcKeepAlive, {});
    EXPECT_EQ(PacketClass(peer.Response()), rcACK);
    std::vector<int32_t> sent;
    for (const auto& p : peer.Others)
        if (PacketClass(p) != pcHelloBack)
            sent.push_back(PacketClass(p));
    EXPECT_TRUE(sent.empty()) << "the unit sent a packet of class " << sent.front() << " before the password";
}

// A file the unit does not take at its end (here: its name is a folder, so nothing can be put
// in place) is not reported as sent: the unit answers its end SKIP, and kymremote says so and
// fails. The folder and what it holds stay as they were.
TEST_P(HostileSessions, AFileTheUnitDoesNotTakeIsReportedByTheCaller)
{
    TUnitProcess unit(GetParam(), Root);
    ASSERT_GT(unit.Port, 0);
    WriteAll(Root / "Pages" / "taken.txt" / "kept.txt", "kept");
    WriteAll(Base / "caller" / "page.txt", "the new page");
    auto put = [&](const std::string& name, std::string& errors) {
        return RunCaller({"--root", (Base / "caller").string(), "127.0.0.1:" + std::to_string(unit.Port), "put",
                          ".\\page.txt", name},
                         30000, &errors);
    };
    std::string errors;
    EXPECT_EQ(put(".\\Pages\\taken.txt", errors), 1);
    EXPECT_NE(errors.find("The unit did not take the file: .\\Pages\\taken.txt"), std::string::npos) << errors;
    EXPECT_NE(errors.find("the unit did not take 1 file(s)"), std::string::npos) << errors;
    EXPECT_EQ(ReadAll(Root / "Pages" / "taken.txt" / "kept.txt"), "kept");
    // The same file to a name the unit can use is taken.
    EXPECT_EQ(put(".\\Pages\\other.txt", errors), 0) << errors;
    EXPECT_EQ(ReadAll(Root / "Pages" / "other.txt"), "the new page");
}

INSTANTIATE_TEST_SUITE_P(Engines, HostileSessions, ::testing::Values("threaded", "main"));

// Every place taken by a logged-in caller that has been idle well past the grace: a new caller
// is refused and each of them is still served.
TEST(HostileThreadedSessions, LoggedInSessionsKeepTheirPlaces)
{
    std::atomic<int64_t> now{5000000};
    LoginGuard().Clear();
    TEngineSettings settings;
    settings.Unit = 222222;
    settings.Password = "Secret";
    TThreadComm server(settings);
    server.Ticks = [&now] { return now.load(); };
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    std::vector<std::unique_ptr<TRawPeer>> callers;
    for (int i = 0; i < kMaxSessions; ++i) {
        callers.push_back(std::make_unique<TRawPeer>(server.Port()));
        ASSERT_EQ(LogIn(*callers.back(), "Secret"), rcACK) << i;
    }
    now += 10 * kLoginGraceMs;
    TRawPeer late(server.Port());
    EXPECT_TRUE(late.Next(10000).empty());
    EXPECT_TRUE(late.Closed) << "a caller got a place held by a logged-in session";
    for (size_t i = 0; i < callers.size(); ++i) {
        callers[i]->Send(pcKeepAlive, {});
        EXPECT_EQ(PacketClass(callers[i]->Response()), rcACK) << "session " << i << " was dropped";
    }
    server.Stop();
}

namespace {

// An open unit's threaded server on a fake clock, in a data root of its own. Its sessions that
// ask for the profile wait in it for the user-interface thread (this one), which handles no
// event until Release: sessions busy with something else than their peers.
class ThreadedRoomMaking : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        Root = fs::temp_directory_path() / ("kym_leaving_" + std::to_string(getpid()));
        fs::remove_all(Root);
        fs::create_directories(Root);
        SetDataRoot(Root.string() + "/");
        Admission().Reset();
        Admission().Settings.NoPasswordPenaltyMs = 0;
        TEngineSettings settings;
        settings.Unit = 222222;
        Server = std::make_unique<TThreadComm>(settings);
        Server->Ticks = [this] { return Now.load(); };
        ASSERT_TRUE(Server->Listen(0, "127.0.0.1"));
    }
    void TearDown() override
    {
        // Sessions still waiting for this thread are served while the server stops.
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            Server->Stop();
            stopped = true;
        });
        while (!stopped)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        stopper.join();
        Server.reset();
        SetDataRoot("");
        fs::remove_all(Root);
        Admission().Reset();
    }
    // A session held in its profile request: answered, it goes on to the profile at once.
    std::unique_ptr<TRawPeer> Busy()
    {
        auto peer = std::make_unique<TRawPeer>(Server->Port());
        peer->Send(pcProfileRequest, {});
        EXPECT_EQ(PacketClass(peer->Response()), rcACK);
        return peer;
    }
    // Whether a caller coming now gets in: its keep-alive is answered.
    bool GetsIn(std::unique_ptr<TRawPeer>& peer, int ms = 5000)
    {
        peer = std::make_unique<TRawPeer>(Server->Port());
        peer->Send(pcKeepAlive, {});
        return PacketClass(peer->Response(ms)) == rcACK;
    }
    // Polled without handling events, which would let the busy sessions go on.
    bool Holds(const std::function<bool()>& done)
    {
        for (const int64_t until = NowMs() + 30000; !done(); poll(nullptr, 0, 10))
            if (NowMs() > until)
                return false;
        return true;
    }
    // This thread takes its events until every busy peer is let go; whether any of them was
    // sent the profile (the request itself was answered when it came).
    bool Release(std::vector<std::unique_ptr<TRawPeer>>& busy)
    {
        bool sent = false;
        for (const int64_t until = NowMs() + 30000; NowMs() < until;) {
            QCoreApplication::processEvents();
            bool open = false;
            for (auto& peer : busy) {
                if (peer->Closed)
                    continue;
                open = true;
                const TPacket p = peer->Next(5);
                sent = (!p.empty() && PacketClass(p) >= 0) || sent;
            }
            if (!open)
                break;
        }
        for (auto& peer : busy)
            EXPECT_TRUE(peer->Closed);
        return sent;
    }
    fs::path Root;
    std::atomic<int64_t> Now{5000000};
    std::unique_ptr<TThreadComm> Server;
};

} // namespace

// Every place held by a session that has said no hello past its grace, the oldest busy: a
// newcomer takes its place and is answered at once, as the session making room is told to end,
// not waited for. It ends once its wait is over, sending nothing more.
TEST_F(ThreadedRoomMaking, ASessionMakingRoomWhileBusyDoesNotHoldUpTheNewcomer)
{
    std::vector<std::unique_ptr<TRawPeer>> busy;
    busy.push_back(Busy());
    Now += 1;
    std::vector<std::unique_ptr<TRawPeer>> others(kMaxSessions - 1);
    for (auto& peer : others)
        peer = std::make_unique<TRawPeer>(Server->Port());
    ASSERT_TRUE(Holds([&] { return Server->SessionCount() == kMaxSessions; }));
    Now += kOpenUnitGraceMs;

    std::unique_ptr<TRawPeer> newcomer;
    EXPECT_TRUE(GetsIn(newcomer)) << "the newcomer waited for the session making room";
    for (size_t i = 0; i < others.size(); ++i) {
        others[i]->Send(pcKeepAlive, {});
        EXPECT_EQ(PacketClass(others[i]->Response()), rcACK) << "session " << i + 1 << " was dropped";
    }
    EXPECT_FALSE(Release(busy)) << "the session told to end went on with its request";
}

// Sessions told to end that have not ended yet are bounded: with as many as there are places,
// a caller is refused (after a moment's wait for one of them to end) although a place could be
// made; once they have ended, callers get in.
TEST_F(ThreadedRoomMaking, SessionsStillEndingAreBounded)
{
    std::vector<std::unique_ptr<TRawPeer>> busy;
    for (int i = 0; i < kMaxSessions; ++i)
        busy.push_back(Busy());
    ASSERT_TRUE(Holds([&] { return Server->SessionCount() == kMaxSessions; }));
    Now += kOpenUnitGraceMs;
    std::vector<std::unique_ptr<TRawPeer>> newcomers(kMaxSessions);
    for (size_t i = 0; i < newcomers.size(); ++i)
        ASSERT_TRUE(GetsIn(newcomers[i])) << "newcomer " << i;
    // The newcomers' grace is over too: the next one could take a place, but every busy
    // session is still ending.
    Now += kOpenUnitGraceMs;
    std::unique_ptr<TRawPeer> late;
    EXPECT_FALSE(GetsIn(late));
    EXPECT_TRUE(late->Closed);
    EXPECT_FALSE(Release(busy));
    // Reaped by the server's loop in its next round.
    bool in = false;
    for (const int64_t until = NowMs() + 30000; !in && NowMs() < until;)
        in = GetsIn(late);
    EXPECT_TRUE(in) << "the sessions that ended still count";
}

// The same with the one place of the main-thread engine.
TEST(HostileMainThreadSessions, ALoggedInSessionKeepsItsPlace)
{
    TestApplication();
    std::atomic<int64_t> now{5000000};
    LoginGuard().Clear();
    TEngineSettings settings;
    settings.Unit = 222222;
    settings.Password = "Secret";
    TMainServer server(settings);
    server.Ticks = [&now] { return now.load(); };
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    std::atomic<int> step{0};
    std::atomic<bool> lateClosed{false}, stillServed{false};
    std::thread peers([&] {
        TRawPeer caller(server.Port());
        if (LogIn(caller, "Secret") != rcACK)
            return void(step = -1);
        now += 10 * kLoginGraceMs;
        TRawPeer late(server.Port());
        late.Next(10000);
        lateClosed = late.Closed;
        caller.Send(pcKeepAlive, {});
        stillServed = PacketClass(caller.Response()) == rcACK;
        step = 1;
    });
    const int64_t until = NowMs() + 60000;
    while (step == 0 && NowMs() < until)
        server.Poll(20);
    peers.join();
    ASSERT_EQ(step.load(), 1) << "the caller did not log in";
    EXPECT_TRUE(lateClosed) << "a caller got the place of a logged-in session";
    EXPECT_TRUE(stillServed) << "the logged-in session was dropped";
}

// Wrong passwords on a fake clock, all from the operator's own address (as through an SSH
// tunnel) or each from an address of its own: the unit checks kCheckBurst of them at once and
// then one a second, whatever the addresses, in the order they came; the right password,
// sent after them from the operator's address, waits for its turn and is accepted.
TEST(HostileGuessers, FailedChecksArePacedForTheWholeUnitAndTheRightPasswordGetsIn)
{
    for (const bool ownAddresses : {false, true}) {
        SCOPED_TRACE(ownAddresses ? "an address for each guesser" : "the operator's address");
        std::atomic<int64_t> now{1000000};
        Admission().Reset();
        LoginGuard().Ticks = [&now] { return now.load(); };
        // The pace is tested: the guessers' network is not penalised, so that none of them (nor
        // the operator among them) is dropped at random.
        Admission().Settings.WrongPasswordPenaltyMs = 0;
        TEngineSettings settings;
        settings.Unit = 222222;
        settings.Password = "Secret";
        TThreadComm server(settings);
        ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
        constexpr int kGuessers = kMaxSessions - 1;
        std::vector<std::unique_ptr<TRawPeer>> guessers;
        for (int i = 0; i < kGuessers; ++i) {
            const std::string from = ownAddresses ? "127.0.0." + std::to_string(10 + i) : "127.0.0.1";
            guessers.push_back(std::make_unique<TRawPeer>(server.Port(), from.c_str()));
            guessers.back()->Send(pcHello, BuildHello(111111, false, 0));
            ASSERT_EQ(PacketClass(guessers.back()->Response()), rcACK);
            guessers.back()->Send(pcPassword, Password("wrong" + std::to_string(i)));
            ASSERT_TRUE(kymtest::WaitFor([&] {
                return LoginGuard().FailedChecks() + LoginGuard().Waiting() == i + 1;
            }));
        }
        EXPECT_EQ(LoginGuard().FailedChecks(), kCheckBurst);
        TRawPeer operatorPeer(server.Port());
        ASSERT_TRUE(operatorPeer.Connected);
        operatorPeer.Send(pcHello, BuildHello(111111, false, 0));
        ASSERT_EQ(PacketClass(operatorPeer.Response()), rcACK);
        operatorPeer.Send(pcPassword, Password("Secret"));
        ASSERT_TRUE(kymtest::WaitFor([&] { return LoginGuard().Waiting() == kGuessers - kCheckBurst + 1; }));
        for (int second = 1; second <= kGuessers - kCheckBurst; ++second) {
            now += kCheckEveryMs;
            ASSERT_TRUE(kymtest::WaitFor([&] { return LoginGuard().FailedChecks() == kCheckBurst + second; }));
            EXPECT_EQ(LoginGuard().Waiting(), kGuessers - kCheckBurst + 1 - second) << "more than one check a second";
        }
        now += kCheckEveryMs;
        EXPECT_EQ(PacketClass(operatorPeer.Response()), rcACK) << "the right password was refused";
        for (auto& g : guessers)
            EXPECT_EQ(PacketClass(g->Response()), rcCANCEL);
        server.Stop();
        Admission().Reset();
    }
}

// The security log's bound: a burst, then one line per interval, the lines left out counted.
TEST(HostileLog, RefusalLinesAreBoundedAndCountWhatWasLeftOut)
{
    TRateLimit limit(kRefusalBurst, kRefusalEveryMs);
    int64_t skipped = -1;
    for (int i = 0; i < kRefusalBurst; ++i)
        ASSERT_TRUE(limit.Take(0, skipped)) << i;
    EXPECT_EQ(skipped, 0);
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(limit.Take(kRefusalEveryMs - 1, skipped));
    EXPECT_TRUE(limit.Take(kRefusalEveryMs, skipped));
    EXPECT_EQ(skipped, 1000);
    // The next line counts only what was left out since the line before.
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(limit.Take(kRefusalEveryMs, skipped));
    EXPECT_TRUE(limit.Take(2 * kRefusalEveryMs, skipped));
    EXPECT_EQ(skipped, 7) << "the count went on across the lines written";
    EXPECT_TRUE(limit.Take(4 * kRefusalEveryMs, skipped));
    EXPECT_EQ(skipped, 0);
}

// The status log of the threaded engine: sessions that never log in come and go without
// bound, so their lines are bounded (a burst, then one per interval), whatever their number.
TEST(HostileLog, StatusLinesOfSessionsThatNeverLogInAreBounded)
{
    std::atomic<int> incoming{0};
    std::atomic<bool> marked{false};
    SetStatusHandler([&](const AnsiString& text) {
        if (text == "Incoming Client")
            ++incoming;
        else if (text == "end of the callers")
            marked = true;
    });
    // Its callers never give a password: no penalty may drop one of them (not what is tested).
    Admission().Settings.NoPasswordPenaltyMs = 0;
    TEngineSettings settings;
    settings.Unit = 222222;
    settings.Password = "Secret";
    TThreadComm server(settings);
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    const int64_t start = NowMs();
    constexpr int kCallers = 60;
    for (int i = 0; i < kCallers; ++i) {
        // The sessions of the callers gone end on their own threads, which a busy machine may
        // not have run yet: the next caller comes once a place is free, as this test is not
        // about the places.
        ASSERT_TRUE(kymtest::WaitFor([&] { return server.SessionCount() < kMaxSessions; })) << i;
        // The session has opened (and posted its line) once its hello is answered.
        TRawPeer peer(server.Port());
        peer.Send(pcHello, BuildHello(333333, false, 0));
        ASSERT_EQ(PacketClass(peer.Response()), rcACK) << i;
    }
    // Lines posted from the sessions' threads arrive in order: the marker comes after them.
    std::thread([] { PostStatus("end of the callers"); }).join();
    EXPECT_TRUE(kymtest::WaitFor([&] { return marked.load(); }));
    server.Stop();
    SetStatusHandler(nullptr);
    const int64_t intervals = (NowMs() - start) / 30000;
    RecordProperty("incoming", std::to_string(incoming.load()));
    EXPECT_LE(incoming.load(), 20 + 1 + intervals) << "status lines of " << kCallers << " sessions";
    EXPECT_GT(incoming.load(), 0);
}

// A unit started without the debug switch writes its refusals to the System log, with the
// peer's address written the same way on both engines; the caller refused is told why.
TEST_P(HostileSessions, RefusalsAreLoggedInANormalRun)
{
    TUnitProcess unit(GetParam(), Root, "Secret");
    ASSERT_GT(unit.Port, 0);
    // The caller with a wrong password is told why it did not get in.
    std::string errors;
    EXPECT_EQ(CallerHello(unit.Port, 60000, &errors, "Wrong"), 1);
    EXPECT_NE(errors.find("refused the password"), std::string::npos) << errors;
    TRawPeer caller(unit.Port);
    ASSERT_EQ(LogIn(caller, "Secret"), rcACK);
    std::string names;
    AppendU32(names, 19);
    names += "..\\..\\..\\etc\\passwd";
    caller.Send(pcGetFiles, names);
    EXPECT_EQ(PacketClass(caller.Response()), rcCANCEL);
    auto systemLog = [&] {
        std::string all;
        for (const auto& e : fs::directory_iterator(Root / "Log"))
            if (e.path().filename().string().find("System") != std::string::npos)
                all += ReadAll(e.path());
        return all;
    };
    EXPECT_TRUE(kymtest::WaitFor([&] {
        const std::string log = systemLog();
        return log.find("password mismatch with unit #1 from 127.0.0.1 (") != std::string::npos &&
               log.find("network 127.0.0.0/24 penalised for 30 s more (a wrong password)") != std::string::npos &&
               log.find("refused name") != std::string::npos && log.find("[peer 127.0.0.1]") != std::string::npos;
    })) << systemLog();
}
