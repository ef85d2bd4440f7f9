// The unit's answers to raw packets (the gate, passwords, duplicates, damaged transfers),
// the caller's gate, and the senders' reply states on a fake clock.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

#include "foundation/uDiamond.h"
#include "net/uSimpleSock.h"
#include "platform/sys/paths.h"
#include "display/uDisplay.h"
#include "display/uShellHooks.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteRecords.h"
#include "remote/uThreadComm.h"
#include "tests/remote/remote_peers.h"
#include "tests/common/wait_for.h"

using namespace kym;
using namespace kym::remotetest;
namespace fs = std::filesystem;

namespace {

std::string U32(uint32_t v)
{
    std::string s;
    AppendU32(s, v);
    return s;
}

// The parameter picks the kind of unit process, and every test runs against a directory of its own
// under Base.
class RemoteSession : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // The process id separates test runs going on at once, the counter the tests within one
        // run.
        Base = fs::temp_directory_path() / ("kym_session_" + std::to_string(getpid()) + "_" + std::to_string(Counter++));
        fs::remove_all(Base);
        Root = Base / "unit";
    }
    void TearDown() override { fs::remove_all(Base); }
    // Greets the unit as unit 111111 and takes its hello-back.
    static void Greet(TRawPeer& peer)
    {
        uint32_t n = peer.Send(pcHello, BuildHello(111111, false, 0));
        TPacket r = peer.Response();
        ASSERT_EQ(PacketClass(r), rcACK);
        EXPECT_EQ(ResponseNumber(r), n);
        // The hello-back follows.
        TPacket back = peer.Next();
        ASSERT_EQ(PacketClass(back), pcHelloBack);
        std::string num = U32(PacketNumber(back));
        // The ACK names the hello-back's number in its data; the 999 it is sealed with is just its
        // own packet number.
        TPacket ack = MakePacket(rcACK, num);
        SealPacket(ack, 999);
        peer.SendBytes(ack);
    }
    fs::path Base, Root;
    static inline int Counter = 0;
};

} // namespace

// A request before the password is refused under its own number, a failed login ends the call
// after the third try, and the right password makes the same request succeed.
TEST_P(RemoteSession, GateBeforeThePassword)
{
    TUnitProcess unit(GetParam(), Root, "Secret");
    ASSERT_GT(unit.Port, 0);
    TRawPeer peer(unit.Port);
    ASSERT_TRUE(peer.Connected);
    std::string pattern;
    AppendText(pattern, "*.*");
    uint32_t n = peer.Send(pcDirRequest, pattern);
    TPacket r = peer.Response();
    EXPECT_EQ(PacketClass(r), rcNotAuthorised);
    EXPECT_EQ(ResponseNumber(r), n);
    Greet(peer);
    // Unanswered data before the password is dropped; three wrong passwords end the call.
    peer.Send(pcDataUnanswered, "xxxx");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        TDiamond cipher;
        // The key starts with 111111, the unit number Greet announced, so the greeting has to come
        // before the password.
        cipher.SetKey("111111222222");
        peer.Send(pcPassword, cipher.EncryptString("wrong"));
        TPacket answer = peer.Response();
        // The third answer is read but not checked; what counts is that the connection closes
        // after it.
        if (attempt < 3) {
            EXPECT_EQ(PacketClass(answer), rcCANCEL) << attempt;
        }
    }
    peer.Next(3000);
    EXPECT_TRUE(peer.Closed);

    // The right one opens the gate.
    {
        TRawPeer second(unit.Port);
        Greet(second);
        TDiamond cipher;
        cipher.SetKey("111111222222");
        // The unit was started with "Secret", so this also shows that the case of a password does
        // not matter.
        second.Send(pcPassword, cipher.EncryptString("SECRET"));
        EXPECT_EQ(PacketClass(second.Response()), rcACK);
        second.Send(pcDirRequest, pattern);
        EXPECT_EQ(PacketClass(second.Response()), rcACK);
    }

    // A reboot code before the password only ends the call; the unit keeps serving.
    TRawPeer third(unit.Port);
    third.Send(pcRebootCode, U32(0));
    third.Next(3000);
    EXPECT_TRUE(third.Closed);
    TRawPeer fourth(unit.Port);
    // A keep-alive is answered without greeting or password, which makes it a cheap way to see
    // that the unit still serves.
    fourth.Send(pcKeepAlive, std::string(1000, '\0'));
    EXPECT_EQ(PacketClass(fourth.Response()), rcACK);
}

// Runs one connection through a series of file transfers, so each case also shows that the one
// before it left the unit ready for a new file.
TEST_P(RemoteSession, DuplicatesAndDamagedTransfers)
{
    TUnitProcess unit(GetParam(), Root);
    ASSERT_GT(unit.Port, 0);
    TRawPeer peer(unit.Port);
    Greet(peer);
    auto start = [&](const char* name, uint32_t size, int32_t cls = pcFileStart) {
        peer.Send(cls, BuildFileStart(size, FileTimeLocal(time(nullptr)), name));
        return PacketClass(peer.Response());
    };
    // Returns the answer's class after checking that the answer names the block just sent. Passing
    // the same explicit number twice turns the second block into a resend.
    auto block = [&](const std::string& bytes, uint32_t number = 0) {
        uint32_t n = peer.Send(pcDataBlock, bytes, number);
        TPacket r = peer.Response();
        EXPECT_EQ(ResponseNumber(r), n);
        return PacketClass(r);
    };
    auto end = [&](int32_t cls = pcFileEnd) {
        peer.Send(cls, U32(0));
        int32_t code = PacketClass(peer.Response());
        // The unit finishes the file after its answer: a keep-alive's answer comes after that.
        peer.Send(pcKeepAlive, std::string(1000, '\0'));
        peer.Response();
        return code;
    };

    // A resent block (same number) is answered again and written once.
    EXPECT_EQ(start("dup.txt", 6), rcACK);
    EXPECT_EQ(block("abc", 5000), rcACK);
    EXPECT_EQ(block("abc", 5000), rcACK);
    EXPECT_EQ(block("def"), rcACK);
    EXPECT_EQ(end(), rcACK);
    EXPECT_EQ(ReadAll(Root / "dup.txt"), "abcdef");

    // Fewer bytes than announced, more than announced, aborted: the old file stays. The end of
    // a file that came short or was cut off is answered as not taken.
    WriteAll(Root / "keep.txt", "old contents");
    EXPECT_EQ(start("keep.txt", 100), rcACK);
    EXPECT_EQ(block(std::string(50, 'n')), rcACK);
    EXPECT_EQ(end(), rcSKIP);
    EXPECT_EQ(ReadAll(Root / "keep.txt"), "old contents");
    EXPECT_EQ(start("keep.txt", 10), rcACK);
    EXPECT_EQ(block(std::string(10, 'n')), rcACK);
    EXPECT_EQ(block("n"), rcCANCEL); // one byte past the size
    // The cancel is cleared before the end is sent, and the end is still answered SKIP: clearing
    // it does not bring the dropped file back.
    peer.Send(pcClearCancel, "");
    peer.Response();
    EXPECT_EQ(end(), rcSKIP);
    EXPECT_EQ(ReadAll(Root / "keep.txt"), "old contents");
    // All four announced bytes arrive here, so it is the abort alone that discards the file.
    EXPECT_EQ(start("gone.txt", 4), rcACK);
    EXPECT_EQ(block("abcd"), rcACK);
    EXPECT_EQ(end(pcFileAborted), rcACK);
    EXPECT_FALSE(fs::exists(Root / "gone.txt"));
    // One byte past the size in a block that gets no answer drops the file all the same: the
    // next answered block is cancelled, and the file's end is answered as not taken.
    for (bool answeredAfter : {true, false}) {
        // Eleven bytes against a size of ten. The first round notices the loss through an answered
        // block, the second only through the file's end.
        EXPECT_EQ(start("keep.txt", 10), rcACK);
        peer.Send(pcDataUnanswered, std::string(11, 'u'));
        if (answeredAfter) {
            EXPECT_EQ(block("n"), rcCANCEL);
            peer.Send(pcClearCancel, "");
            peer.Response();
        }
        EXPECT_EQ(end(), rcSKIP);
        EXPECT_EQ(ReadAll(Root / "keep.txt"), "old contents");
    }
    // Exactly the size is kept.
    EXPECT_EQ(start("keep.txt", 4), rcACK);
    EXPECT_EQ(block("new!"), rcACK);
    EXPECT_EQ(end(), rcACK);
    EXPECT_EQ(ReadAll(Root / "keep.txt"), "new!");
    // No spool files are left behind.
    for (auto& e : fs::directory_iterator(Root))
        EXPECT_EQ(e.path().filename().string().rfind("~rx", 0), std::string::npos) << e.path();

    // Updates without a verified signature, and damaged headers.
    EXPECT_EQ(start("kymnew", 4, pcUpdateProgram), rcSKIP);
    TPacket shortLength = MakePacket(pcDirRequest, "");
    // The value is changed before sealing, so the seal agrees with it and the header's content is
    // what gets refused. The NAK then carries number 0 instead of 77.
    PutU16(shortLength, 12, 20);
    SealPacket(shortLength, 77);
    peer.SendBytes(shortLength);
    TPacket nak = peer.Response();
    EXPECT_EQ(PacketClass(nak), rcNAK);
    EXPECT_EQ(ResponseNumber(nak), 0u);
    TPacket badData = MakePacket(pcDirRequest, "abcdefgh");
    SealPacket(badData, 78);
    // Flipped after sealing, so the data no longer match the seal while the header stays intact;
    // that is why this NAK can name packet 78.
    badData.back() ^= 1;
    peer.SendBytes(badData);
    nak = peer.Response();
    EXPECT_EQ(PacketClass(nak), rcNAK);
    EXPECT_EQ(ResponseNumber(nak), 78u);
}

// Both requests are answered in two steps: an ACK for the request, then the reply as a separate
// packet with a number of its own.
TEST_P(RemoteSession, TimeZoneAndVersionReplies)
{
    TUnitProcess unit(GetParam(), Root);
    ASSERT_GT(unit.Port, 0);
    TRawPeer peer(unit.Port);
    Greet(peer);
    peer.Send(pcTimeZoneRequest, "");
    EXPECT_EQ(PacketClass(peer.Response()), rcACK);
    TPacket zone = peer.Next();
    ASSERT_EQ(PacketClass(zone), pcTimeZoneReply);
    // The reply is acknowledged under its own number before its contents are examined, and the
    // next request follows on the same connection.
    TPacket ack = MakePacket(rcACK, U32(PacketNumber(zone)));
    SealPacket(ack, 998);
    peer.SendBytes(ack);
    EXPECT_EQ(PacketData(zone).size(), 180u);
    // The value at offset 4 equals the 180 bytes less the first 8.
    EXPECT_EQ(GetU32(PacketData(zone).data() + 4), 172u);
    std::string request;
    AppendU32(request, 0);
    AppendText(request, ".\\Pages\\a.mvq");
    peer.Send(pcVersionRequest, request);
    EXPECT_EQ(PacketClass(peer.Response()), rcACK);
    TPacket version = peer.Next();
    ASSERT_EQ(PacketClass(version), pcVersionReply);
    // The test puts no such file under the root, and the reply still comes, with the name as
    // asked, a tab and a version of zeros.
    EXPECT_EQ(std::string(PacketData(version)), ".\\Pages\\a.mvq\t0.0.0.0");
}

// Fills the unit to kMaxSessions, sees one more caller turned away, then has the cycle file end
// all sessions at once and checks that new ones are accepted.
TEST(RemoteSessionThreaded, CycleFileAndSessionLimit)
{
    fs::path root = fs::temp_directory_path() / ("kym_cycle_" + std::to_string(getpid()));
    fs::remove_all(root);
    {
        TUnitProcess unit("threaded", root);
        ASSERT_GT(unit.Port, 0);
        std::vector<std::unique_ptr<TRawPeer>> peers;
        for (int i = 0; i < kMaxSessions; ++i) {
            peers.push_back(std::make_unique<TRawPeer>(unit.Port));
            // The answered keep-alive proves that this session is being served before the next one
            // is opened, so the count is exact when the extra caller arrives.
            peers.back()->Send(pcKeepAlive, std::string(1000, '\0'));
            EXPECT_EQ(PacketClass(peers.back()->Response()), rcACK) << i;
        }
        TRawPeer ninth(unit.Port);
        ninth.Next(3000);
        EXPECT_TRUE(ninth.Closed);

        // The file's appearance is the signal, as it is empty. The unit removes it, so one file
        // causes one cycle and the caller below is not dropped by it.
        WriteAll(root / "$tccycle.dat", "");
        for (auto& p : peers) {
            p->Next(3000);
            EXPECT_TRUE(p->Closed);
        }
        EXPECT_FALSE(fs::exists(root / "$tccycle.dat"));
        TRawPeer after(unit.Port);
        after.Send(pcKeepAlive, std::string(1000, '\0'));
        EXPECT_EQ(PacketClass(after.Response()), rcACK);
    }
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Units, RemoteSession, ::testing::Values("threaded", "main"));

// ---- the caller's side

namespace {
// A scripted unit on a loopback socket of this process.
struct TScriptedUnit {
    // Port 0 lets the kernel choose a free port, and getsockname reads it back. Listening starts
    // before the constructor returns, so a caller can connect before the script thread reaches
    // accept.
    TScriptedUnit()
    {
        FListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(FListen, 1);
        socklen_t len = sizeof a;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
    }
    ~TScriptedUnit() { close(FListen); }
    int FListen;
    int Port = 0;
};
} // namespace

class RemoteCallerGate : public ::testing::TestWithParam<const char*> {};

// A unit that sends requests to its caller gets a refusal for each one, and its reboot code makes
// the caller hang up and do nothing more.
TEST_P(RemoteCallerGate, UnitRequestsAreRefusedAndRebootOnlyDisconnects)
{
    TScriptedUnit unit;
    std::thread script([&] {
        int s = accept(unit.FListen, nullptr, nullptr);
        TBufferFramer framer;
        std::vector<TPacket> got;
        TFramerEvents e;
        e.OnPacket = [&](TPacket&& p) { got.push_back(std::move(p)); };
        // Gives the oldest packet not yet taken, reading until the framer has completed one. A
        // single read may complete several, hence the queue; a closed connection gives an empty
        // packet.
        auto next = [&]() {
            while (got.empty()) {
                char buf[4096];
                ssize_t n = read(s, buf, sizeof buf);
                if (n <= 0)
                    return TPacket();
                framer.Feed(buf, size_t(n), e);
            }
            TPacket p = got.front();
            got.erase(got.begin());
            return p;
        };
        auto send = [&](int32_t cls, std::string data, uint32_t number) {
            TPacket p = MakePacket(cls, data);
            SealPacket(p, number);
            write(s, p.data(), p.size());
        };
        TPacket hello = next();
        // The greeting order the caller expects: an ACK for its hello, then the unit's hello-back,
        // which the caller acknowledges in turn.
        send(rcACK, U32(PacketNumber(hello)), 1);
        send(pcHelloBack, BuildHello(222222, false, 0), 2);
        next(); // its ACK
        std::string pattern;
        AppendText(pattern, "*.*");
        for (int32_t cls : {pcDirRequest, pcDeleteFiles, pcGetFiles, pcCommandText}) {
            // Adding the class to 10 gives each request a different number, so a refusal can be
            // matched to its request.
            send(cls, pattern, uint32_t(10 + cls));
            TPacket r = next();
            EXPECT_EQ(PacketClass(r), rcNotAuthorised) << cls;
            EXPECT_EQ(ResponseNumber(r), uint32_t(10 + cls));
        }
        send(pcRebootCode, U32(0), 200);
        char buf[64];
        // The script keeps its end open and reads until the other side closes, so the disconnect
        // has to come from the caller.
        while (read(s, buf, sizeof buf) > 0) {
        }
        close(s);
    });
    TEngineSettings settings;
    settings.Caller = true;
    settings.Unit = 111111;
    std::unique_ptr<TPacketEngine> engine;
    bool ok = false;
    if (std::string(GetParam()) == "threaded") {
        auto t = std::make_unique<TThreadComm>(settings);
        ok = t->ConnectTo("127.0.0.1", unit.Port);
        // From here on both engines are driven through their common base, so the checks below are
        // the same for either.
        engine = std::move(t);
    } else {
        auto m = std::make_unique<TCommObject>(settings);
        ok = m->ConnectTo("127.0.0.1", unit.Port);
        engine = std::move(m);
    }
    EXPECT_TRUE(ok);
    const int64_t until = SteadyTicks() + 5000;
    while (engine->LinkUp() && SteadyTicks() < until)
        engine->Pump(20);
    EXPECT_FALSE(engine->LinkUp());
    script.join();
}

INSTANTIATE_TEST_SUITE_P(Callers, RemoteCallerGate, ::testing::Values("threaded", "main"));

// ---- reply states on a fake clock

namespace {
struct TSilentPeer {
    TSilentPeer()
    {
        // Fds[0] goes to Ours, the socket an engine works on, while Fds[1] is the test's end. A
        // test may move Ours into an engine; the destructor closes just Fds[1].
        socketpair(AF_UNIX, SOCK_STREAM, 0, Fds);
        Ours = std::make_unique<TSimpleSock>();
        Ours->AttachHandle(Fds[0]);
    }
    ~TSilentPeer() { close(Fds[1]); }
    // Every packet written so far.
    std::vector<TPacket> Written(size_t* zeros = nullptr)
    {
        // Takes what is waiting without blocking and removes it from the socket, so a later call
        // returns only what was written since. Nothing waiting gives an empty list.
        std::string bytes;
        char buf[65536];
        for (;;) {
            pollfd p{Fds[1], POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                break;
            ssize_t n = read(Fds[1], buf, sizeof buf);
            if (n <= 0)
                break;
            bytes.append(buf, size_t(n));
        }
        // Counted over the raw bytes, so zeros sent between packets are included, which the
        // framer's packets alone would not show.
        if (zeros != nullptr)
            *zeros = std::count(bytes.begin(), bytes.end(), '\0');
        std::vector<TPacket> out;
        TBufferFramer framer;
        TFramerEvents e;
        e.OnPacket = [&](TPacket&& p) { out.push_back(std::move(p)); };
        framer.Feed(bytes.data(), bytes.size(), e);
        return out;
    }
    // The number is that of the packet being answered; the response itself always goes out as
    // packet 1.
    void Answer(int32_t code, uint32_t number)
    {
        TPacket p = MakeResponse(code, number, 1);
        write(Fds[1], p.data(), p.size());
    }
    int Fds[2];
    std::unique_ptr<TSimpleSock> Ours;
};
} // namespace

TEST(RemoteReplyStates, MainEngineSendsThreeTimesThenFails)
{
    TSilentPeer peer;
    TEngineSettings settings;
    settings.Caller = true;
    TCommObject engine(settings);
    int64_t now = 0;
    engine.Ticks = [&] { return now += 1001; }; // every look at the clock: just over a second
    TSimpleSockStreamComm link(peer.Ours.get());
    engine.SetStream(&link);
    // Nobody answers, but the jumping clock makes every timeout expire at once. Three copies under
    // one number go out, the first and two resends.
    EXPECT_EQ(engine.Transmit(MakePacket(pcClearStatus)), rsFailed);
    auto sent = peer.Written();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(PacketNumber(sent[0]), PacketNumber(sent[2]));

    // An answer for another number leaves the sender waiting; a NAK 0 brings the resend
    // forward; the right number ends the wait.
    now = 0;
    // At 1 ms a look the timeouts are far off, so the resend expected below comes from the NAK and
    // not from the clock.
    engine.Ticks = [&] { return now += 1; };
    // What the engine writes next, waited for with a deadline (a loaded machine may take long).
    auto nextWritten = [&] {
        std::vector<TPacket> got;
        const auto until = std::chrono::steady_clock::now() + kymtest::kGenerousWait;
        while ((got = peer.Written()).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return got;
    };
    // Transmit blocks until it has its answer, so the answers must come from another thread.
    std::thread answer([&] {
        auto first = nextWritten();
        ASSERT_EQ(first.size(), 1u);
        // This ACK names a number that is not outstanding. Had it been taken as the answer,
        // Transmit would return rsACK instead of the rsSKIP checked below.
        peer.Answer(rcACK, PacketNumber(first[0]) + 1);
        peer.Answer(rcNAK, 0);
        auto again = nextWritten();
        ASSERT_EQ(again.size(), 1u);
        // A resend keeps its number, which is how the receiver can tell it from a new packet.
        EXPECT_EQ(PacketNumber(again[0]), PacketNumber(first[0]));
        peer.Answer(rcSKIP, PacketNumber(again[0]));
    });
    EXPECT_EQ(engine.Transmit(MakePacket(pcClearStatus)), rsSKIP);
    answer.join();
}

TEST(RemoteReplyStates, ThreadedEngineRetransmitsThreeTimes)
{
    TSilentPeer peer;
    TEngineSettings settings;
    settings.Caller = true;
    TThreadComm engine(settings);
    int64_t now = 0;
    engine.Ticks = [&] { return now += 2001; };
    engine.AttachSocket(std::move(peer.Ours));
    EXPECT_EQ(engine.Transmit(MakePacket(pcClearStatus)), rsFailed);
    size_t zeros = 0;
    auto sent = peer.Written(&zeros);
    ASSERT_EQ(sent.size(), 4u); // the first and three retransmissions
    // Header zeros aside, only the first copy is followed by 4 zero bytes.
    size_t headerZeros = 0;
    for (char c : sent[0])
        headerZeros += c == '\0';
    // The four copies hold the same zeros, so whatever exceeds 4 * headerZeros was sent outside
    // the packets, and that must be 4 bytes in total.
    EXPECT_EQ(zeros, 4 * headerZeros + 4);
    // A NAK makes it retransmit at once; CANCEL ends the wait and sets the cancel flag.
    now = 0;
    engine.Ticks = [&] { return now += 1; };
    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto first = peer.Written();
        ASSERT_EQ(first.size(), 1u);
        peer.Answer(rcNAK, PacketNumber(first[0]));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto again = peer.Written();
        // Exactly one packet, so the NAK brought a single retransmission.
        ASSERT_EQ(again.size(), 1u);
        peer.Answer(rcCANCEL, PacketNumber(again[0]));
    });
    EXPECT_EQ(engine.Transmit(MakePacket(pcClearStatus)), rsCANCEL);
    // The flag outlasts the Transmit call that was cancelled, so it can still be asked for
    // afterwards.
    EXPECT_TRUE(engine.Cancelled());
    answer.join();
}

// Each session gets a peer that sends nothing, and the fake clock decides whether its time runs
// out. An empty password makes a session authorised from the start.
TEST(RemoteReplyStates, SessionsEndUnauthorisedOrSilent)
{
    struct {
        const char* name;
        const char* password;
        // 61000 and 901000 lie just past the limits of 60000 and 900000 ms, so a single step is
        // enough to exceed them; a step of 0 never gets there.
        int64_t step; // fake milliseconds per look at the clock
        bool ends;
    } cases[] = {
        {"unauthorised past 60 s", "pw", 61000, true},
        {"authorised, silent past 15 minutes", "", 901000, true},
        {"authorised, clock standing still", "", 0, false},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        auto socket = std::make_unique<TSimpleSock>();
        socket->AttachHandle(fds[0]);
        TEngineSettings settings;
        settings.Password = c.password;
        TThreadComm session(settings);
        // Atomic because the session looks at the clock from its own thread while the test waits.
        std::atomic<int64_t> now{0};
        const int64_t step = c.step;
        session.Ticks = [&now, step] { return now += step; };
        ASSERT_TRUE(session.AcceptClient(std::move(socket)));
        pollfd p{fds[1], POLLIN, 0};
        // Waits up to 1.5 s of real time. The closing of the session's end makes this one
        // readable, and a timeout means the session is still up.
        const bool closed = poll(&p, 1, 1500) > 0;
        EXPECT_EQ(closed, c.ends) << c.name;
        // The clock's counter is declared after the session and so destroyed before it; the
        // session must be stopped before this round ends.
        session.Stop();
        close(fds[1]);
    }
}

TEST(RemoteHooks, StartUpFillsTheShellHooks)
{
    InstallRemoteHooks();
    auto& hooks = ShellHooks();
    ASSERT_TRUE(hooks.ConnectCommEvents && hooks.PollComm && hooks.OpenRemoteSession && hooks.CloseRemoteSession &&
                hooks.RestartPending && hooks.ClosedOnPurpose && hooks.OpenLink && hooks.CloseLink);
    EXPECT_FALSE(hooks.PollComm()); // no main-thread engine
    // Closing marks the session as ended on purpose with a restart pending, and opening clears
    // both marks. This works without an engine running.
    hooks.CloseRemoteSession();
    EXPECT_TRUE(hooks.RestartPending());
    EXPECT_TRUE(hooks.ClosedOnPurpose());
    hooks.OpenRemoteSession();
    EXPECT_FALSE(hooks.RestartPending());
    EXPECT_FALSE(hooks.ClosedOnPurpose());
}

TEST(RemoteReplyStates, MainEnginePollTimers)
{
    // A packet cut off is answered NAK 5 s after its last byte (not 1 ms earlier), with its
    // number once the header was complete and 0 before; a caller sends a keep-alive after
    // 5 minutes of silence; 15 minutes of silence ask for a restart.
    const TPacket whole = [] {
        TPacket p = MakePacket(pcDirRequest, "abcdefgh");
        SealPacket(p, 77);
        return p;
    }();
    struct {
        const char* name;
        // How many bytes of the packet arrive: 10 stop inside the header, 28 bring the full header
        // and none of the data, 0 sends nothing.
        size_t cut;
        bool caller;
        int64_t wait;
        int32_t expectClass; // of what the engine writes; 0: nothing
        uint32_t expectNumber;
        bool restart;
    } cases[] = {
        {"header incomplete, 4999 ms", 10, false, 4999, 0, 0, false},
        {"header incomplete, 5000 ms", 10, false, 5000, rcNAK, 0, false},
        {"header complete, 5000 ms", 28, false, 5000, rcNAK, 77, false},
        {"caller silent 300000 ms", 0, true, 300000, pcKeepAlive, 0, false},
        {"unit silent 300000 ms", 0, false, 300000, 0, 0, false},
        {"silent 900000 ms", 0, false, 900000, 0, 0, true},
    };
    for (const auto& c : cases) {
        TSilentPeer peer;
        TEngineSettings settings;
        settings.Caller = c.caller;
        TCommObject engine(settings);
        int64_t now = 1000;
        // The clock moves only when the test moves it, so the silence measured is exactly c.wait
        // and 4999 can be told from 5000.
        engine.Ticks = [&] { return now; };
        TSimpleSockStreamComm link(peer.Ours.get());
        engine.SetStream(&link);
        bool restarted = false;
        CommEvents().OnRestart = [&] { restarted = true; };
        if (c.cut > 0) {
            write(peer.Fds[1], whole.data(), c.cut);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // This poll takes in the cut packet while the clock still shows 1000, which sets the
            // time of its last byte. Without it the wait would not count against the packet.
            engine.PollComm();
        }
        now += c.wait;
        if (c.caller) {
            // The keep-alive waits for its answer.
            std::thread answer([&] {
                std::vector<TPacket> got;
                kymtest::WaitFor([&] {
                    got = peer.Written();
                    return !got.empty();
                });
                ASSERT_EQ(got.size(), 1u) << c.name;
                EXPECT_EQ(PacketClass(got[0]), c.expectClass) << c.name;
                peer.Answer(rcACK, PacketNumber(got[0]));
            });
            engine.PollComm();
            answer.join();
            // The thread has already checked the packet's class, and the checks below are for
            // engines that are not callers.
            continue;
        }
        engine.PollComm();
        auto written = peer.Written();
        if (c.expectClass == 0)
            EXPECT_TRUE(written.empty()) << c.name;
        else {
            ASSERT_EQ(written.size(), 1u) << c.name;
            EXPECT_EQ(PacketClass(written[0]), c.expectClass) << c.name;
            EXPECT_EQ(ResponseNumber(written[0]), c.expectNumber) << c.name;
        }
        EXPECT_EQ(restarted, c.restart) << c.name;
        CommEvents().OnRestart = nullptr;
    }
}

// The peer floods the engine with 'x' bytes that never form a proxy's answer. ProxyConnect has to
// come back with false, and its returning at all is what shows the cap.
TEST(RemoteReplyStates, ProxyAnswersAreCapped)
{
    // An answer that never ends: with the clock standing still only the cap ends the read.
    TSilentPeer peer;
    TEngineSettings settings;
    settings.Caller = true;
    TCommObject engine(settings);
    engine.Ticks = [] { return int64_t(5); };
    TSimpleSockStreamComm link(peer.Ours.get());
    engine.SetStream(&link);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::string junk(4096, 'x');
        while (!stop) {
            // The short poll lets the thread look at stop again when the engine has ceased
            // reading; a plain write to a full socket would block and the join would hang.
            pollfd p{peer.Fds[1], POLLOUT, 0};
            if (poll(&p, 1, 10) > 0 && write(peer.Fds[1], junk.data(), junk.size()) <= 0)
                break;
            char buf[4096];
            // Takes away what the engine sends, so that its request cannot get stuck in a full
            // socket buffer.
            while (recv(peer.Fds[1], buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
        }
    });
    EXPECT_FALSE(engine.ProxyConnect("unit", 4000));
    stop = true;
    flood.join();
}

TEST(RemoteReplyStates, FilesOfFourGiBAreNotSent)
{
    fs::path root = fs::temp_directory_path() / ("kym_big_" + std::to_string(getpid()));
    fs::create_directories(root);
    SetDataRoot(root.string() + "/");
    {
        std::ofstream(root / "huge.bin").close();
        // 4 << 30 is 4294967296, one more than an unsigned 32-bit size can hold.
        fs::resize_file(root / "huge.bin", uintmax_t(4) << 30); // sparse
        TSilentPeer peer;
        TEngineSettings settings;
        settings.Caller = true;
        TThreadComm engine(settings);
        engine.AttachSocket(std::move(peer.Ours));
        EXPECT_FALSE(engine.SendFile(".\\huge.bin", ""));
        // The refusal comes before the transfer starts: not even a file header reaches the peer.
        EXPECT_TRUE(peer.Written().empty());
    }
    SetDataRoot("");
    fs::remove_all(root);
}

// Simulate makes the engine take every packet as acknowledged at once, while the packets are still
// written to the link and can be counted.
TEST(RemoteReplyStates, SimulatedLinkAndDisconnectCodes)
{
    TSilentPeer peer;
    TEngineSettings settings;
    settings.Caller = true;
    TCommObject engine(settings);
    engine.Simulate = true;
    TSimpleSockStreamComm link(peer.Ours.get());
    engine.SetStream(&link);
    EXPECT_TRUE(engine.Handshake()); // online without an answer
    EXPECT_EQ(engine.LinkState(), 2);
    EXPECT_EQ(engine.Transmit(MakePacket(pcClearStatus)), rsACK);
    engine.SendDisconnectCodes(true);
    auto sent = peer.Written();
    ASSERT_EQ(sent.size(), 7u); // hello, clear status, five reboot codes
    EXPECT_EQ(PacketClass(sent[6]), pcRebootCode);
    EXPECT_FALSE(engine.LinkUp());
}

TEST(RemoteReplyStates, HelloCarriesTheLastPageShown)
{
    TSilentPeer peer;
    TEngineSettings settings;
    settings.Caller = true;
    settings.Unit = 123456;
    settings.Password = "x";
    TCommObject engine(settings);
    engine.Simulate = true;
    TSimpleSockStreamComm link(peer.Ours.get());
    engine.SetStream(&link);
    // The time is global, so the old value is put back as soon as the hello is sent and other
    // tests are not affected.
    const int64_t saved = LastPageShownTime;
    LastPageShownTime = 1700000000;
    engine.SendHello();
    LastPageShownTime = saved;
    auto sent = peer.Written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(PacketLength(sent[0]), 260);
    THelloRecord hello;
    StoreHello(hello, PacketData(sent[0]));
    EXPECT_EQ(hello.Unit, 123456u);
    EXPECT_EQ(hello.LastShown, 1700000000);
    // Masked with the three flags, so the check demands that all of them are set and leaves the
    // others open.
    EXPECT_EQ(hello.Flags & (hfPassword | hfAlways | hfUnanswered), hfPassword | hfAlways | hfUnanswered);
}

TEST(RemoteReplyStates, CaptureBlanksPasswords)
{
    fs::path capture = fs::temp_directory_path() / ("kym_comm_dat_" + std::to_string(getpid()));
    fs::remove(capture);
    TSilentPeer peer;
    TEngineSettings settings;
    settings.Password = "Secret";
    TCommObject engine(settings);
    engine.SetCapture(capture.string());
    TSimpleSockStreamComm link(peer.Ours.get());
    engine.SetStream(&link);
    TDiamond cipher;
    cipher.SetKey("000000000000");
    const std::string enciphered = cipher.EncryptString("Secret");
    TPacket password = MakePacket(pcPassword, enciphered);
    SealPacket(password, 1);
    // The length is given because the text holds zero bytes: a four-byte count of 3, lowest byte
    // first, then the three characters.
    TPacket dir = MakePacket(pcDirRequest, std::string("\x03\0\0\0*.*", 7));
    SealPacket(dir, 2);
    std::string both = password + dir;
    engine.ReceivePacketBytes(both.data(), both.size());
    std::string captured = ReadAll(capture);
    // Blanking keeps the length, so the capture lines up byte for byte with what was received.
    EXPECT_EQ(captured.size(), both.size());
    EXPECT_EQ(captured.find(enciphered), std::string::npos);
    // The packet behind the password appears unchanged, so the blanking stops where the password
    // packet ends.
    EXPECT_NE(captured.find(dir), std::string::npos);
    fs::remove(capture);
}

TEST(RemoteReplyStates, MainEngineDefersOnePacket)
{
    // Two deferred requests before the next heartbeat: both are answered, only the second is
    // carried out.
    TSilentPeer peer;
    TEngineSettings settings;
    TCommObject engine(settings);
    TSimpleSockStreamComm link(peer.Ours.get());
    engine.SetStream(&link);
    std::vector<AnsiString> commands;
    engine.OnCommand = [&](const AnsiString& text, uint32_t) { commands.push_back(text); };
    std::string bytes;
    for (const char* text : {"first.scd", "second.scd"}) {
        std::string data;
        AppendU32(data, 0);
        AppendText(data, text);
        TPacket p = MakePacket(pcCommandText, data);
        // Numbers the first packet 1 and the second 1 plus the first one's size; equal numbers
        // would make the second look like a resend.
        SealPacket(p, uint32_t(bytes.size() + 1));
        bytes += p;
    }
    // Both packets arrive in one call, with no poll between them, so the second takes the place of
    // the first before either is carried out.
    engine.ReceivePacketBytes(bytes.data(), bytes.size());
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(peer.Written().size(), 2u); // both acknowledged
    // The command runs from the poll and not while bytes are being received, which is why the list
    // was still empty above.
    engine.PollComm();
    EXPECT_EQ(commands, std::vector<AnsiString>{"second.scd"});
}
