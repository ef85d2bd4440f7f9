// The operator's login while a unit is flooded from many networks, on the real clock: 32 /24s
// each greeting, answering the hello-back and giving a wrong password (or the hello and the
// password in one write, or connecting and saying nothing), or 64 IPv6 /64s of one /48. Each
// run makes ten tries of the operator (connecting again whenever the unit lets it go) and
// counts those in within 5 s. Arguments: the engine (0 threaded, 1 main-thread), the flood
// (0 password after the hello-back, 1 hello and password at once, 2 idle, 3 IPv6), and the
// operator (0 from 127.0.0.1 or ::1, 1 from a network never seen before at each try). The
// flood runs 40 s before the first try; a try is given up after 30 s.
// The IPv6 flood needs 2001:db8:1::/48 (and the fresh operator 2001:db8:2::/48) on the
// loopback device, with binding its addresses allowed, as in a network namespace:
//   unshare -rn sh -c 'ip link set lo up && ip -6 route add local 2001:db8::/32 dev lo &&
//                      echo 1 > /proc/sys/net/ipv6/ip_nonlocal_bind &&
//                      remote_bench --benchmark_filter=Flood'
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "remote/uCommunications.h"
#include "remote/uPacket.h"
#include "remote/uRemoteRecords.h"
#include "remote/uThreadComm.h"
#include "remote_bench_flood.h"

using namespace kym;
using namespace kym::floodbench;

namespace {

enum TFloodKind { fkAfterHelloBack, fkAtOnce, fkIdle, fkIpv6 };
constexpr int kTries = 10;
constexpr int64_t kGoalMs = 5000;
constexpr int64_t kTryLimitMs = 30000;
// The flood runs this long before the first try: every network of the attacker has met the
// unit's checks by then (one a second, 32 networks).
constexpr int64_t kSettleMs = 40000;

// The attacker: one thread per network, each connecting again as soon as it is let go.
class TFlood {
public:
    TFlood(int port, TFloodKind kind) : FPort(port), FKind(kind)
    {
        const int networks = kind == fkIpv6 ? 64 : 32;
        for (int i = 0; i < networks; ++i) {
            const std::string from =
                kind == fkIpv6 ? "2001:db8:1:" + std::to_string(i + 1) + "::1" : "127.1." + std::to_string(i) + ".1";
            FSlots.emplace_back([this, from] { Slot(from); });
        }
    }
    ~TFlood()
    {
        FStop = true;
        for (auto& t : FSlots)
            t.join();
    }
    std::atomic<int64_t> Connections{0};

private:
    void Slot(const std::string& from)
    {
        while (!FStop) {
            TConnection c(from, FPort);
            if (!c.Connected)
                continue;
            ++Connections;
            const std::string hello = Sealed(pcHello, BuildHello(111111, false, 0), c.Next());
            if (FKind == fkIdle) {
                while (!FStop && !c.Closed)
                    c.Response(50);
                continue;
            }
            if (FKind == fkAtOnce) {
                if (!c.Send(hello + Sealed(pcPassword, Password("wrong"), c.Next())))
                    continue;
                for (int answers = 0; !FStop && !c.Closed && answers < 2;)
                    answers += c.Response(50).empty() ? 0 : 1;
                continue;
            }
            if (!c.Send(hello))
                continue;
            WrongPasswordOnceHelloIsBack(c, FStop);
        }
    }
    int FPort;
    TFloodKind FKind;
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FSlots;
};

// One try of the operator: the milliseconds its login took, or -1.
int64_t OperatorTry(const std::string& from, int port) { return LogIn(from, port, kTryLimitMs); }

void Flood(benchmark::State& state)
{
    const bool mainThread = state.range(0) == 1;
    const auto kind = TFloodKind(state.range(1));
    const bool freshOperator = state.range(2) == 1;
    const bool v6 = kind == fkIpv6;
    if (v6 && !mainThread) {
        state.SkipWithError("the threaded engine listens on IPv4 only");
        return;
    }
    if (v6 && !TConnection("2001:db8:1:1::1", 9).Connected && errno == EADDRNOTAVAIL) {
        state.SkipWithError("2001:db8:1::/48 is not on the loopback device (see the comment at the top)");
        return;
    }
    TEngineSettings settings;
    settings.Unit = 222222;
    settings.Password = "Secret";
    std::unique_ptr<TThreadComm> threaded;
    std::unique_ptr<TMainServer> unit;
    int port = 0;
    if (mainThread) {
        static int argc = 1;
        static char name[] = "remote_bench";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr)
            new QCoreApplication(argc, argv);
        unit = std::make_unique<TMainServer>(settings);
        if (!unit->Listen(0, v6 ? "::1" : "127.0.0.1")) {
            state.SkipWithError("the unit did not listen");
            return;
        }
        port = unit->Port();
    } else {
        threaded = std::make_unique<TThreadComm>(settings);
        if (!threaded->Listen(0, "127.0.0.1")) {
            state.SkipWithError("the unit did not listen");
            return;
        }
        port = threaded->Port();
    }
    std::vector<int64_t> tries;
    int64_t connections = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread driver([&] {
            TFlood flood(port, kind);
            const int64_t settle = Ms() + kSettleMs;
            while (Ms() < settle)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (int i = 0; i < kTries; ++i) {
                std::string from = v6 ? "::1" : "127.0.0.1";
                if (freshOperator)
                    from = v6 ? "2001:db8:2:" + std::to_string(i + 1) + "::1" : "127.2." + std::to_string(i) + ".1";
                const int64_t ms = OperatorTry(from, port);
                tries.push_back(ms);
                state.SetIterationTime(0);
            }
            connections = flood.Connections;
            done = true;
        });
        while (!done) {
            if (unit)
                unit->Poll(20);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        driver.join();
    }
    if (unit)
        unit->Close();
    if (threaded)
        threaded->Stop();
    int inTime = 0;
    int64_t worst = 0;
    for (int64_t ms : tries) {
        inTime += ms >= 0 && ms <= kGoalMs ? 1 : 0;
        worst = ms < 0 ? kTryLimitMs : std::max(worst, ms);
    }
    std::vector<int64_t> sorted = tries;
    std::sort(sorted.begin(), sorted.end());
    state.counters["in_5s_of_10"] = inTime;
    state.counters["median_s"] = sorted.empty() ? 0 : double(sorted[sorted.size() / 2]) / 1000;
    state.counters["worst_s"] = double(worst) / 1000;
    state.counters["attack_connections"] = double(connections);
    std::string each;
    for (int64_t ms : tries)
        each += (each.empty() ? "" : " ") + (ms < 0 ? std::string("never") : std::to_string(ms));
    state.SetLabel("ms: " + each);
}

} // namespace

BENCHMARK(Flood)
    ->ArgNames({"main", "kind", "fresh"})
    ->ArgsProduct({{0, 1}, {fkAfterHelloBack, fkAtOnce, fkIdle, fkIpv6}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
