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
    // The program started as a unit answering on the engine with the password, `body` given
    // its port while it runs, then the program ended. False when the system gives the test no
    // network of its own.
    bool AsUnit(bool mainThread, const std::function<void(int port)>& body)
    {
        const std::string program = program_test::KymProgram();
        EXPECT_FALSE(program.empty()) << "the kym program of this build is missing";
        const int port = mainThread ? MainServerPort : kThreadedPort;
        if (mainThread)
            SaveSerialAnsweringProfile(kUnitPassword);
        else
            program_test::SaveAnsweringProfile(port, kUnitPassword);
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

INSTANTIATE_TEST_SUITE_P(Engines, AdmissionOfTheProgramEngines,
                         ::testing::Values(TEngine{"threaded", false}, TEngine{"main", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace kym
