// Hostile peers against the whole program as an answering unit. Its main-thread engine serves
// TCP callers on the GUI thread, so whatever a peer makes that engine wait for shows in how
// long the program's channel takes to answer. The unit listens on the remote protocol's own
// port, which the machine's other programs may hold: each test runs in a network of its own
// (a private loopback), where that port is free and only the test's peers reach it.
#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "platform/sys/channel.h"
#include "remote/uCommunications.h"
#include "remote/uPacket.h"
#include "remote/uRemoteRecords.h"
#include "tests/display/answering_unit.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"
#include "tests/remote/display_watch.h"
#include "tests/remote/program_unit.h"

namespace kym {
namespace {

using namespace remotetest;

// True when the unit closed the connection; what it sent is read and thrown away.
bool ClosedByUnit(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
        if (n < 0)
            return false;
    }
}

// The peer that reads nothing: keep-alives as fast as the unit takes them, none of the answers
// read, a new connection as soon as the unit lets go of one.
void ReadsNothing(int port, const std::atomic<bool>& stop, std::atomic<int>& connections)
{
    std::string alive;
    for (uint32_t i = 1; i <= 4096; ++i)
        alive += Sealed(pcKeepAlive, {}, i);
    while (!stop) {
        const int fd = Connect(port, 4096);
        if (fd < 0) {
            ::poll(nullptr, 0, 5);
            continue;
        }
        ++connections;
        size_t at = 0;
        while (!stop) {
            const ssize_t n = ::send(fd, alive.data() + at, alive.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                at = (at + size_t(n)) % alive.size();
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 20);
            } else {
                break; // let go
            }
        }
        ::close(fd);
    }
}

// Slow-loris: the unit's place held by sessions that never log in, half of them silent and half
// greeting, each replaced by a fresh one just before the grace of a greeting session runs out,
// and a new one at once whenever the unit closes one.
void HoldsThePlace(int port, const std::atomic<bool>& stop, std::atomic<int>& connections)
{
    struct THeld {
        int Fd;
        int64_t Since;
    };
    std::deque<THeld> held;
    uint32_t number = 1;
    auto open = [&] {
        const int fd = Connect(port);
        if (fd < 0)
            return;
        ++connections;
        if (connections % 2 == 0) {
            const std::string hello = Sealed(pcHello, BuildHello(333333, false, 0), number++);
            ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        held.push_back({fd, NowMs()});
    };
    while (!stop) {
        bool dropped = false;
        for (auto it = held.begin(); it != held.end();) {
            if (ClosedByUnit(it->Fd)) {
                ::close(it->Fd);
                it = held.erase(it);
                dropped = true;
            } else
                ++it;
        }
        if (dropped || held.empty() || NowMs() - held.back().Since >= kLoginGraceMs * 9 / 10) {
            open();
            while (held.size() > 1) {
                ::close(held.front().Fd);
                held.pop_front();
            }
        }
        std::vector<pollfd> waits;
        for (const auto& h : held)
            waits.push_back({h.Fd, POLLIN, 0});
        ::poll(waits.data(), nfds_t(waits.size()), 5);
    }
    for (const auto& h : held)
        ::close(h.Fd);
}

struct TAttack {
    const char* Name;
    std::function<void(int, const std::atomic<bool>&, std::atomic<int>&)> Run;
    // The unit's session password (none: every peer is served at once).
    const char* UnitPassword;
};

void PrintTo(const TAttack& attack, std::ostream* out)
{
    *out << attack.Name;
}

class HostileProgramPeer : public program_test::ProgramEnvironment,
                           public ::testing::WithParamInterface<TAttack> {
};

} // namespace

// While the peer attacks, the program's channel answers each request at once (the figure is the
// slowest answer), and a caller with the password (kymremote of this build) gets in each time.
TEST_P(HostileProgramPeer, TheDisplayAnswersAndTheCallerGetsIn)
{
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    SaveSerialAnsweringProfile(GetParam().UnitPassword);
    const int port = MainServerPort;
    const AnsiString channel = ProgramChannelPath(0);
    std::string caller = Dir + "caller/";
    std::filesystem::create_directories(caller);

    int64_t worst = 0;
    int asked = 0, connections = 0;
    // What the machine's load alone costs a thread meanwhile.
    TWakeReference load;
    std::vector<int> codes;
    std::vector<int64_t> callerMs;
    std::vector<std::string> callerErrors;
    const bool own = InOwnNetwork([&] {
        program_test::TChildren children;
        const int kym = children.Start({program, "/NOCLIP"});
        ASSERT_GT(kym, 0);
        ASSERT_TRUE(program_test::OpensItsLink(port)) << "the unit's link did not open";
        ASSERT_EQ(program_test::AskUntil(channel, "PING", "?", 60000), "?") << "the program's channel did not answer";

        std::atomic<bool> stop{false};
        std::atomic<int> made{0};
        std::thread attacker([&] { GetParam().Run(port, stop, made); });
        // The display's side: the channel asked again and again; an answer that never comes
        // counts as the 10 s waited for it.
        std::atomic<bool> stopAsking{false};
        std::thread asker([&] {
            while (!stopAsking) {
                AnsiString reply;
                const int64_t t = NowMs();
                const bool answered = SendChannelRequest(channel, "PING", reply, 10000) && reply == "?";
                worst = std::max(worst, answered ? NowMs() - t : int64_t(10000));
                ++asked;
                ::poll(nullptr, 0, 20);
            }
        });
        const int64_t attackStart = NowMs();
        while (made == 0 && NowMs() - attackStart < 10000)
            ::poll(nullptr, 0, 10);
        // The attack alone for some seconds (a write that waits on the peer stalls within them),
        // then callers with the password while it goes on.
        while (NowMs() - attackStart < 6000)
            ::poll(nullptr, 0, 50);
        for (int i = 0; i < 3; ++i) {
            const std::string errors = Dir + "caller" + std::to_string(i) + ".err";
            const int64_t t = NowMs();
            const int pid = children.Start({"/bin/sh", "-c", "exec \"$0\" --password Secret --root \"$1\" \"$2\" hello 2> \"$3\"",
                                            KYM_KYMREMOTE, caller, "127.0.0.1:" + std::to_string(port), errors});
            int code = -1;
            if (!children.Wait(pid, 90000, code))
                code = -1;
            codes.push_back(code);
            callerMs.push_back(NowMs() - t);
            std::ifstream in(errors);
            callerErrors.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        stopAsking = true;
        asker.join();
        stop = true;
        attacker.join();
        connections = made;
        // The unit listens on every address, IPv4 callers arriving mapped into IPv6: a refusal
        // still names the caller as a.b.c.d.
        if (*GetParam().UnitPassword != '\0') {
            const int wrong = children.Start({KYM_KYMREMOTE, "--password", "Wrong", "--root", caller,
                                              "127.0.0.1:" + std::to_string(port), "hello"});
            int wrongCode = -1;
            EXPECT_TRUE(children.Wait(wrong, 90000, wrongCode));
            EXPECT_EQ(wrongCode, 1);
            auto systemLog = [&] {
                std::string all;
                for (const auto& e : std::filesystem::directory_iterator(Root + "Log"))
                    if (e.path().filename().string().find("System") != std::string::npos) {
                        std::ifstream in(e.path());
                        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                    }
                return all;
            };
            std::string log;
            const int64_t logDeadline = NowMs() + 30000;
            while ((log = systemLog()).find("password mismatch") == std::string::npos && NowMs() < logDeadline)
                ::poll(nullptr, 0, 100);
            EXPECT_NE(log.find("password mismatch with unit #1 from 127.0.0.1 ("), std::string::npos) << log;
            EXPECT_EQ(log.find("::ffff:"), std::string::npos) << log;
        }
        EXPECT_EQ(program_test::AskUntil(channel, "CLOSE", "1", 60000), "1");
        int code = -1;
        EXPECT_TRUE(children.Wait(kym, 60000, code)) << "kym did not end when asked";
    });
    if (!own)
        GTEST_SKIP() << "no network of its own can be made here";
    RecordProperty("worst_answer_ms", std::to_string(worst));
    RecordProperty("connections", std::to_string(connections));
    std::string times;
    for (int64_t ms : callerMs)
        times += std::to_string(ms) + " ";
    RecordProperty("caller_ms", times);
    std::printf("%s: slowest channel answer %lld ms of %d, %d attacking connections, callers %s ms\n",
                GetParam().Name, (long long)worst, asked, connections, times.c_str());
    // The stalls this guards against are whole seconds; a busy machine's delays are allowed
    // for by how late a thread that only sleeps was.
    RecordProperty("reference_lateness_ms", std::to_string(load.Worst()));
    EXPECT_LT(worst, load.StallLimit()) << "the program's channel waited " << worst << " ms for an answer (a thread "
                                        << "that only sleeps was late by " << load.Worst() << " ms at worst)";
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_EQ(codes[i], 0) << "caller " << i << " was kept out (" << callerMs[i] << " ms): " << callerErrors[i];
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileProgramPeer,
                         ::testing::Values(TAttack{"ReadsNothing", &ReadsNothing, ""},
                                           TAttack{"ReadsNothingBeforeThePassword", &ReadsNothing, "Secret"},
                                           TAttack{"HoldsThePlace", &HoldsThePlace, "Secret"}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace kym
