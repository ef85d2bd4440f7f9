// The admission of callers in the whole program as an answering unit, with raw peers over
// loopback in a network of the test's own (the main-thread engine answers on the remote
// protocol's fixed port): what a logged-in operator did stays in the System log however many
// callers that never log in are refused meanwhile; a right password gives back its check and
// frees its network of penalties; and the main-thread server's next caller is the one of the
// network served least recently.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "foundation/uDiamond.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteRecords.h"
#include "tests/display/answering_unit.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"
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
