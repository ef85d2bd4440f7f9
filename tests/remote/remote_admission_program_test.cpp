// The admission of callers in the whole program as an answering unit, with raw peers over
// loopback in a network of the test's own (the main-thread engine answers on the remote
// protocol's fixed port): what a logged-in operator did stays in the System log however many
// callers that never log in are refused meanwhile, and whatever another logged-in peer has had
// refused; a session's refused reboots run the reboot command once and their lines stay
// bounded; a right password gives back its check and frees its network of penalties; an
// operator slow over the password keeps its place through a flood; and the main-thread
// server's next caller is the one of the network served least recently.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "foundation/uDiamond.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteRecords.h"
#include "tests/display/answering_unit.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"
#include "tests/remote/keepalive_stream.h"
#include "tests/remote/program_unit.h"
#include "tests/remote/remote_peers.h"

namespace kym {
namespace {

using namespace remotetest;

const char* const kUnitPassword = "Secret";
constexpr int kThreadedPort = 8111;

// The password as a caller of unit 111111 sends it to the program (unit 0).
std::string Password(const std::string& text)
{
    TDiamond cipher;
    cipher.SetKey("111111000000");
    return cipher.EncryptString(text);
}

// Polls until done() holds, for at most ms.
bool Until(const std::function<bool()>& done, int ms = 60000)
{
    const int64_t until = NowMs() + ms;
    while (!done()) {
        if (NowMs() > until)
            return done();
        ::poll(nullptr, 0, 20);
    }
    return true;
}

// A peer that says hello and gives the password; true when both were acknowledged.
bool LogsIn(TRawPeer& peer, const std::string& password)
{
    peer.Send(pcHello, BuildHello(111111, false, 0));
    if (PacketClass(peer.Response(30000)) != rcACK)
        return false;
    peer.Send(pcPassword, Password(password));
    return PacketClass(peer.Response(30000)) == rcACK;
}

// A caller that is served (its keep-alive answered) and goes without a word.
void GoesWithoutAWord(int port, const char* from)
{
    TRawPeer peer(port, from);
    peer.Send(pcKeepAlive, {});
    EXPECT_FALSE(peer.Response(30000).empty()) << from << " was not served";
}

// Callers that never log in, from one network after another of 127.1.0.0/16: each connects and
// goes at once, as fast as the unit takes them.
class TCallersThatNeverLogIn {
public:
    explicit TCallersThatNeverLogIn(int port, int threads = 4)
    {
        for (int i = 0; i < threads; ++i)
            FSlots.emplace_back([this, port] {
                while (!FStop) {
                    const uint32_t n = FCalls++;
                    const std::string from = "127.1." + std::to_string(n % 250) + ".1";
                    TRawPeer peer(port, from.c_str());
                    if (!peer.Connected)
                        ::poll(nullptr, 0, 5);
                }
            });
    }
    ~TCallersThatNeverLogIn()
    {
        FStop = true;
        for (auto& t : FSlots)
            t.join();
    }
    uint32_t Calls() const { return FCalls; }

private:
    std::atomic<bool> FStop{false};
    std::atomic<uint32_t> FCalls{0};
    std::vector<std::thread> FSlots;
};

// An operator logging in from `from` who takes its time over the password: the hello, then the
// password only once twice the unit's grace has passed and the flood has connected 24 times
// more meanwhile; the session ended after. Empty when the password was taken, else what
// happened.
std::string LogsInSlowly(int port, const char* from, const TStreamsBeforeThePassword& flood)
{
    TRawPeer op(port, from);
    if (!op.Connected)
        return "no connection";
    op.Send(pcHello, BuildHello(111111, false, 0));
    if (PacketClass(op.Response(60000)) != rcACK)
        return op.Closed ? "closed before the hello was answered" : "the hello was not answered";
    const int64_t typed = NowMs() + 2 * kLoginGraceMs;
    const int calls = flood.Connections() + 24;
    const int64_t deadline = NowMs() + 60000;
    while ((NowMs() < typed || flood.Connections() < calls) && NowMs() < deadline) {
        op.Response(20); // the hello-back is answered meanwhile
        if (op.Closed)
            return "closed while the password was typed";
    }
    op.Send(pcPassword, Password(kUnitPassword));
    const int32_t answer = PacketClass(op.Response(60000));
    if (answer != rcACK)
        return op.Closed ? "closed before the password was answered" : "the password answered " + std::to_string(answer);
    op.Send(pcDisconnectCode, std::string(4, '\0'));
    Until([&] {
        op.Next(20);
        return op.Closed;
    }, 30000);
    return {};
}

struct TEngine {
    const char* Name;
    bool MainThread;
};

void PrintTo(const TEngine& engine, std::ostream* out)
{
    *out << engine.Name;
}

class AdmissionOfTheProgram : public program_test::ProgramEnvironment {
protected:
    // The program started as a unit answering on the engine with the password (empty: an open
    // unit), `body` given
    // its port while it runs, then the program ended. False when the system gives the test no
    // network of its own.
    bool AsUnit(bool mainThread, const std::function<void(int port)>& body, const char* password = kUnitPassword)
    {
        const std::string program = program_test::KymProgram();
        EXPECT_FALSE(program.empty()) << "the kym program of this build is missing";
        const int port = mainThread ? MainServerPort : kThreadedPort;
        if (mainThread)
            SaveSerialAnsweringProfile(password);
        else
            program_test::SaveAnsweringProfile(port, password);
        return InOwnNetwork([&] {
            program_test::TChildren children;
            const int kym = children.Start({program, "/NOCLIP"});
            ASSERT_GT(kym, 0);
            ASSERT_TRUE(program_test::OpensItsLink(port)) << "the unit's link did not open";
            body(port);
            EXPECT_EQ(program_test::AskUntil(ProgramChannelPath(0), "CLOSE", "1", 60000), "1");
            int code = -1;
            EXPECT_TRUE(children.Wait(kym, 60000, code)) << "kym did not end when asked";
        });
    }
    std::string Log() const { return SystemLog(Root); }
};

class AdmissionOfTheProgramEngines : public AdmissionOfTheProgram, public ::testing::WithParamInterface<TEngine> {};

} // namespace

// While callers that never log in are refused by the hundred (their lines left out past the
// log's bounds, with the count of those left out), the logged-in operator's refused clock past
// 2099, refused name, refused update and refused command (which the main-thread engine handles
// after its answer) are each in the System log.
TEST_P(AdmissionOfTheProgramEngines, AFloodLeavesTheOperatorsRefusalsInTheLog)
{
    const bool own = AsUnit(GetParam().MainThread, [&](int port) {
        TRawPeer op(port);
        ASSERT_TRUE(op.Connected);
        ASSERT_TRUE(LogsIn(op, kUnitPassword)) << "the operator did not log in";
        TCallersThatNeverLogIn flood(port);
        ASSERT_TRUE(Until([&] { return Log().find("similar lines left out before") != std::string::npos; }))
            << flood.Calls() << " callers, and the log's bounds were not reached:\n" << Log().substr(0, 4000);
        std::string command;
        AppendU32(command, 0);
        AppendText(command, "..\\elsewhere.sch");
        const struct {
            int32_t cls;
            std::string data;
        } refused[] = {{pcSetClock, SystemTimeUTC(4102444800)},
                       {pcFileStart, BuildFileStart(3, 0, "..\\outside.txt")},
                       {pcUpdateProgram, BuildFileStart(3, 0, ".\\kymprog")},
                       {pcCommandText, command}};
        for (const auto& r : refused) {
            op.Send(r.cls, r.data);
            ASSERT_FALSE(op.Response(30000).empty()) << r.cls;
            // The unit acts on some requests after its answer: a keep-alive answered means it has.
            op.Send(pcKeepAlive, {});
            ASSERT_FALSE(op.Response(30000).empty()) << r.cls;
        }
        const char* const lines[] = {"set-clock to a time past 2099 refused [peer 127.0.0.1]",
                                     "refused name \"..\\outside.txt\"", "update refused",
                                     "command refused, its schedule is outside the data root"};
        EXPECT_TRUE(Until([&] {
            const std::string log = Log();
            return std::all_of(std::begin(lines), std::end(lines),
                               [&](const char* line) { return log.find(line) != std::string::npos; });
        }, 30000));
        const std::string log = Log();
        for (const char* line : lines)
            EXPECT_NE(log.find(line), std::string::npos) << line << " is not in the log of " << flood.Calls()
                                                         << " callers";
        RecordProperty("callers", std::to_string(flood.Calls()));
    });
    if (!own)
        GTEST_SKIP() << "the system gives this test no network of its own";
}

// The unit's password checks and penalties as its sessions report to them: a network that
// ended a session without a password is penalised; once a password of it is right its
// penalty is gone, and right passwords give back the check each took, so that after twice as
// many logins as the checks in hand (quicker than they come back by themselves) a wrong
// password still finds checks in hand (no pacing said) and brings its network no penalty.
TEST_P(AdmissionOfTheProgramEngines, ARightPasswordGivesBackItsCheckAndLiftsItsNetworksPenalty)
{
    const bool own = AsUnit(GetParam().MainThread, [&](int port) {
        // Of a network of its own: the unit's probes from 127.0.0.1 end sessions without a word too.
        GoesWithoutAWord(port, "127.0.5.1");
        const std::string penalised = "network 127.0.5.0/24 penalised";
        ASSERT_TRUE(Until([&] { return Log().find(penalised) != std::string::npos; })) << Log();
        for (int i = 0; i < 2 * kCheckBurst; ++i) {
            TRawPeer op(port, "127.0.5.1");
            ASSERT_TRUE(LogsIn(op, kUnitPassword)) << "login " << i;
            op.Send(pcDisconnectCode, std::string(4, '\0'));
            op.Next(30000);
        }
        TRawPeer wrong(port, "127.0.5.2");
        wrong.Send(pcHello, BuildHello(111111, false, 0));
        ASSERT_EQ(PacketClass(wrong.Response(30000)), rcACK);
        wrong.Send(pcPassword, Password("Wrong"));
        EXPECT_EQ(PacketClass(wrong.Response(30000)), rcCANCEL);
        ASSERT_TRUE(Until([&] { return Log().find("password mismatch") != std::string::npos; })) << Log();
        const std::string log = Log();
        EXPECT_EQ(log.find("passwords are checked one a second after failed ones"), std::string::npos)
            << "right passwords used up the checks in hand:\n" << log;
        size_t penalties = 0;
        for (size_t at = log.find(penalised); at != std::string::npos; at = log.find(penalised, at + 1))
            ++penalties;
        EXPECT_EQ(penalties, 1u) << "the network was penalised after its password was right:\n" << log;
    });
    if (!own)
        GTEST_SKIP() << "the system gives this test no network of its own";
}

// Each logged-in session has a budget of its own in the security log: after another logged-in
// peer's 300 refused names (most of them left out past its budget), the operator's refused
// name, clock and command are each in the System log. On the threaded engine the operator is
// logged in beside the other peer; the main-thread engine serves one after the other.
TEST_P(AdmissionOfTheProgramEngines, AnotherLoggedInPeersRefusalsLeaveTheOperatorsInTheLog)
{
    const bool mainThread = GetParam().MainThread;
    const bool own = AsUnit(mainThread, [&](int port) {
        std::unique_ptr<TRawPeer> op;
        int64_t start = 0, sent = 0;
        auto operatorLogsIn = [&] {
            op = std::make_unique<TRawPeer>(port, "127.0.0.1");
            return LogsIn(*op, kUnitPassword);
        };
        if (!mainThread)
            ASSERT_TRUE(operatorLogsIn()) << "the operator did not log in";
        {
            TRawPeer other(port, "127.0.0.3");
            ASSERT_TRUE(LogsIn(other, kUnitPassword)) << "the other peer did not log in";
            start = NowMs();
            for (int i = 0; i < 300; ++i) {
                other.Send(pcFileStart, BuildFileStart(3, 0, "..\\peer" + std::to_string(i) + ".txt"));
                ASSERT_EQ(PacketClass(other.Response(30000)), rcSKIP) << "name " << i;
            }
            sent = NowMs();
            other.Send(pcDisconnectCode, std::string(4, '\0'));
            Until([&] {
                other.Next(20);
                return other.Closed;
            }, 30000);
        }
        ASSERT_TRUE(Until([&] { return Log().find("refused name \"..\\peer49.txt\"") != std::string::npos; }, 30000))
            << "the other peer's refusals did not reach the log";
        if (mainThread)
            ASSERT_TRUE(operatorLogsIn()) << "the operator did not log in";
        std::string command;
        AppendU32(command, 0);
        AppendText(command, "..\\elsewhere.sch");
        const struct {
            int32_t cls;
            std::string data;
        } refused[] = {{pcFileStart, BuildFileStart(3, 0, "..\\operators.txt")},
                       {pcSetClock, SystemTimeUTC(4102444800)},
                       {pcCommandText, command}};
        for (const auto& r : refused) {
            op->Send(r.cls, r.data);
            ASSERT_FALSE(op->Response(30000).empty()) << r.cls;
            op->Send(pcKeepAlive, {});
            ASSERT_FALSE(op->Response(30000).empty()) << r.cls;
        }
        const char* const lines[] = {"refused name \"..\\operators.txt\"",
                                     "set-clock to a time past 2099 refused [peer 127.0.0.1]",
                                     "command refused, its schedule is outside the data root"};
        Until([&] {
            const std::string log = Log();
            return std::all_of(std::begin(lines), std::end(lines),
                               [&](const char* line) { return log.find(line) != std::string::npos; });
        }, 30000);
        const std::string log = Log();
        for (const char* line : lines)
            EXPECT_NE(log.find(line), std::string::npos) << line << " is not in the log";
        // The other peer's lines: its budget's burst and one for each interval it sent.
        size_t others = 0;
        for (size_t at = log.find("refused name \"..\\peer"); at != std::string::npos;
             at = log.find("refused name \"..\\peer", at + 1))
            ++others;
        EXPECT_LE(others, size_t(kRefusalBurst + (sent - start) / kRefusalEveryMs + 1))
            << "the other peer's refusals were not bounded";
    });
    if (!own)
        GTEST_SKIP() << "the system gives this test no network of its own";
}

// A logged-in peer asking 300 times for a reboot the system refuses: each is answered CANCEL, the
// reboot command runs once, the Status log says "Rebooting" and the refusal once, and the
// System log's lines of the requests asked again stop at the security log's burst, the next one
// let through telling how many were left out.
TEST_P(AdmissionOfTheProgramEngines, RefusedRebootsRunTheCommandOnceAndTheirLinesAreBounded)
{
    const std::string runs = Dir + "reboots.txt";
    const std::string script = Dir + "reboot.sh";
    std::ofstream(script) << "#!/bin/sh\necho run >> '" << runs << "'\nexit 1\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(Root + "kym.ini") << "[System]\nRebootCommand=" << script << "\n";
    auto statusLog = [&] {
        std::string log;
        for (const auto& e : std::filesystem::directory_iterator(Root + "Log"))
            if (e.path().filename().string().find("Status") != std::string::npos)
                log += ReadAll(e.path());
        return log;
    };
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    const bool own = AsUnit(GetParam().MainThread, [&](int port) {
        TRawPeer op(port, "127.0.0.1");
        ASSERT_TRUE(LogsIn(op, kUnitPassword)) << "the operator did not log in";
        const int64_t start = NowMs();
        for (int i = 0; i < 300; ++i) {
            op.Send(pcReboot, {});
            ASSERT_EQ(PacketClass(op.Response(30000)), rcCANCEL) << "request " << i;
        }
        // One more now and then, until the security log lets one through again.
        const std::string leftOut = "similar lines left out before";
        EXPECT_TRUE(Until([&] {
            const std::string log = Log();
            if (count(log, "reboot asked again") > 0 && log.find(leftOut, log.rfind("reboot asked again")) != std::string::npos)
                return true;
            op.Send(pcReboot, {});
            op.Response(30000);
            return false;
        }, 60000)) << "no line told of the lines left out";
        // The burst, and one line for each interval since the first request.
        const size_t bound = size_t(kRefusalBurst + (NowMs() - start) / kRefusalEveryMs + 1);
        EXPECT_LE(count(Log(), "reboot asked again"), bound) << "the lines were not bounded";
        EXPECT_EQ(count(ReadAll(runs), "run"), 1u) << "the reboot command ran more than once in the session";
        const std::string status = statusLog();
        EXPECT_EQ(count(status, "Rebooting"), 1u) << status.substr(0, 3000);
        EXPECT_EQ(count(status, "The reboot was refused"), 1u) << status.substr(0, 3000);
    });
    if (!own)
        GTEST_SKIP() << "the system gives this test no network of its own";
}

// An operator who takes more than the grace over the password, during a flood of twelve streams
// before the password, is answered on both engines, whether its address has logged in and the
// flood comes from other addresses of its network, or a colleague's address of its network has
// logged in and the flood comes from twelve networks nobody logged in from: a slow caller keeps
// the rank of its address and network.
TEST_P(AdmissionOfTheProgramEngines, AnOperatorTypingThePasswordSlowlyDuringAFloodIsLetIn)
{
    const struct {
        const char* What;
        const char* LoggedInBefore; // the address that logged in before the flood
        const char* Operator;
        std::vector<std::string> Flood;
    } cases[] = {
        {"the operator's address logged in, the flood from its network", "127.0.0.1", "127.0.0.1",
         {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15", "127.0.0.16",
          "127.0.0.17", "127.0.0.18", "127.0.0.19", "127.0.0.20", "127.0.0.21"}},
        {"a colleague of the operator's network logged in, the flood from twelve networks", "127.0.5.2", "127.0.5.1",
         {"127.1.0.1", "127.1.1.1", "127.1.2.1", "127.1.3.1", "127.1.4.1", "127.1.5.1", "127.1.6.1", "127.1.7.1",
          "127.1.8.1", "127.1.9.1", "127.1.10.1", "127.1.11.1"}},
    };
    const bool own = AsUnit(GetParam().MainThread, [&](int port) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.What);
            // Called again while the unit lets go of the callers of a flood before.
            ASSERT_TRUE(Until([&] {
                TRawPeer before(port, c.LoggedInBefore);
                if (!LogsIn(before, kUnitPassword))
                    return false;
                before.Send(pcDisconnectCode, std::string(4, '\0'));
                Until([&] {
                    before.Next(20);
                    return before.Closed;
                }, 30000);
                return true;
            })) << "the login before the flood failed";
            TStreamsBeforeThePassword flood(port, c.Flood);
            ASSERT_TRUE(Until([&] { return flood.Connections() >= 2 * int(c.Flood.size()); }))
                << "the flood did not get going";
            for (int i = 0; i < 3; ++i) {
                const std::string failure = LogsInSlowly(port, c.Operator, flood);
                EXPECT_TRUE(failure.empty()) << "try " << i << ": " << failure << " (" << flood.Connections()
                                             << " connections of the flood)";
            }
        }
    });
    if (!own)
        GTEST_SKIP() << "the system gives this test no network of its own";
}

INSTANTIATE_TEST_SUITE_P(Engines, AdmissionOfTheProgramEngines,
                         ::testing::Values(TEngine{"threaded", false}, TEngine{"main", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The main-thread engine serves one caller at a time and the others wait in line; the next is
// the first of the network whose last turn is the oldest, not the first come. On an open unit
// (each session keeps the place its grace, then gives way to a caller waiting): a caller of
// network B has had its turn and went without a word, then one of network A is served; a
// second caller of A and then a second of B wait meanwhile. When A's session gives way, both
// networks are penalised alike (each ended a session without a word), and B's caller is served
// first: it is answered, and A's, refused once B's has logged in, never is.
TEST_F(AdmissionOfTheProgram, TheMainThreadServerTakesTheNetworkServedLeastRecentlyNext)
{
    const bool own = AsUnit(true, [&](int port) {
        GoesWithoutAWord(port, "127.0.1.1");
        ASSERT_TRUE(Until([&] { return Log().find("network 127.0.1.0/24 penalised") != std::string::npos; })) << Log();
        TRawPeer firstOfA(port, "127.0.0.1");
        firstOfA.Send(pcKeepAlive, {});
        ASSERT_EQ(PacketClass(firstOfA.Response(30000)), rcACK) << "the caller of A was not served";
        TRawPeer secondOfA(port, "127.0.0.2");
        secondOfA.Send(pcHello, BuildHello(111111, false, 0));
        TRawPeer secondOfB(port, "127.0.1.2");
        secondOfB.Send(pcHello, BuildHello(111111, false, 0));
        EXPECT_FALSE(secondOfB.Next(60000).empty()) << "B's caller was not served first";
        EXPECT_TRUE(secondOfA.Next(30000).empty()) << "A's caller, come first, was served before B's";
        EXPECT_TRUE(Until([&] { return Log().find("network 127.0.0.0/24 penalised") != std::string::npos; }))
            << "A's session did not end without a word:\n" << Log();
    }, "");
    if (!own)
        GTEST_SKIP() << "the system gives this test no network of its own";
}

} // namespace kym
