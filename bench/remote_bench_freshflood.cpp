// The operator's login while a unit is flooded from a network never seen before at every call,
// on the real clock, the unit a process of its own. The attacker's slots each connect from the
// next network (IPv4 /24s of 127.0.0.0/8, IPv6 /48s of 2001:db8::/32), greet, answer the
// hello-back with a wrong password and connect again as soon as they are let go; with the
// office flood every other slot calls from a changing address of the operator's own network
// instead; the unit is `kymremote serve`, a process of its own. Ten tries of the operator, each connecting again whenever the unit lets it go, are
// counted in within 5 s (a try is given up after 30 s); on the office's network before anyone
// of it logged in, five tries each on a unit of its own.
// Arguments: the engine (0 threaded, 1 main-thread), the family (0 IPv4, 1 IPv6: the
// main-thread engine only, the threaded one listens on IPv4), the operator (0 from a network
// never seen at each try, 1 from its network, from which another address logged in before the
// flood, 2 from its own address, which logged in before the flood) and the flood (0 fresh
// networks, 1 the office: half of it from the operator's network).
// IPv6 needs 2001:db8::/32 on the loopback device, with binding its addresses allowed, as in a
// network namespace of one's own:
//   unshare -rn sh -c 'ip link set lo up && ip -6 route add local 2001:db8::/32 dev lo &&
//                      echo 1 > /proc/sys/net/ipv6/ip_nonlocal_bind &&
//                      remote_bench --benchmark_filter=FreshNetworkFlood'
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "remote/uRemoteRecords.h"
#include "remote_bench_flood.h"

using namespace kym;
using namespace kym::floodbench;

namespace {

constexpr int kSlots = 64;
constexpr int kTries = 10;
// Tries of an operator on the office's network that never logged in (a unit for each).
constexpr int kOfficeNeverTries = 5;
constexpr int64_t kGoalMs = 5000;
constexpr int64_t kTryLimitMs = 30000;
// The flood runs this long before the first try: the unit's places and line are the
// attacker's by then.
constexpr int64_t kSettleMs = 10000;

// The addresses of the run: the attacker's n-th network, the operator's network never seen at
// each try, and the hosts of the operator's own network (1 the operator, 2 a colleague, others
// the office flood).
struct TAddresses {
    bool V6 = false;
    std::string Fresh(uint32_t n) const
    {
        n %= 58000;
        char text[64];
        if (V6)
            snprintf(text, sizeof text, "2001:db8:%x::1", 16 + n);
        else
            snprintf(text, sizeof text, "127.%u.%u.1", 16 + n / 256, n % 256);
        return text;
    }
    std::string NeverSeen(int i) const
    {
        char text[64];
        if (V6)
            snprintf(text, sizeof text, "2001:db8:%x::1", 0xfff0 + i);
        else
            snprintf(text, sizeof text, "127.250.%d.1", i);
        return text;
    }
    std::string Office(int host) const
    {
        char text[64];
        if (V6)
            snprintf(text, sizeof text, "2001:db8:1:%x::%x", host / 250, host % 250 + 1);
        else
            snprintf(text, sizeof text, "127.0.1.%d", host % 250 + 1);
        return text;
    }
};

// The unit: `kymremote serve` of this build (or the program KYM_FLOOD_UNIT names, another
// build's, for figures before a change) in a process of its own, with a data root of its own.
class TUnitProcess {
public:
    TUnitProcess(bool mainThread, bool v6)
    {
        const char* unit = getenv("KYM_FLOOD_UNIT") != nullptr ? getenv("KYM_FLOOD_UNIT") : KYM_KYMREMOTE;
        FRoot = std::filesystem::temp_directory_path() / ("kym_flood_unit_" + std::to_string(getpid()));
        std::filesystem::create_directories(FRoot);
        int out[2];
        if (pipe(out) != 0)
            return;
        std::vector<std::string> args = {unit, "serve", "--engine", mainThread ? "main" : "threaded", "--port", "0",
                                         "--root", FRoot.string(), "--unit", "222222", "--password", "Secret",
                                         "--seconds", "1200"};
        if (v6) {
            args.push_back("--bind");
            args.push_back("::1");
        }
        FPid = fork();
        if (FPid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(unit, argv.data());
            _exit(127);
        }
        close(out[1]);
        // "listening <port>"
        std::string line;
        char c = 0;
        pollfd p{out[0], POLLIN, 0};
        while (line.size() < 64 && poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        if (line.rfind("listening ", 0) == 0)
            Port = std::stoi(line.substr(10));
    }
    ~TUnitProcess()
    {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            int status = 0;
            waitpid(FPid, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(FRoot, ignored);
    }
    int Port = 0;

private:
    pid_t FPid = -1;
    std::filesystem::path FRoot;
};

// The attacker: each slot calls from the next network (or, with the office flood, every
// other slot from the next host of the operator's network), greets, gives a wrong password
// after the hello-back and calls again as soon as it is let go.
class TFreshFlood {
public:
    TFreshFlood(int port, const TAddresses& at, bool office) : FPort(port), FAt(at)
    {
        for (int i = 0; i < kSlots; ++i)
            FSlots.emplace_back([this, i, office] { Slot(office && i % 2 == 1); });
    }
    ~TFreshFlood()
    {
        FStop = true;
        for (auto& t : FSlots)
            t.join();
    }
    std::atomic<int64_t> Connections{0};

private:
    void Slot(bool fromOffice)
    {
        while (!FStop) {
            const uint32_t n = FNext++;
            TConnection c(fromOffice ? FAt.Office(3 + int(n % 240)) : FAt.Fresh(n), FPort);
            if (!c.Connected)
                continue;
            ++Connections;
            if (!c.Send(Sealed(pcHello, BuildHello(111111, false, 0), c.Next())))
                continue;
            WrongPasswordOnceHelloIsBack(c, FStop);
        }
    }
    int FPort;
    TAddresses FAt;
    std::atomic<bool> FStop{false};
    std::atomic<uint32_t> FNext{0};
    std::vector<std::thread> FSlots;
};

void FreshNetworkFlood(benchmark::State& state)
{
    const bool mainThread = state.range(0) == 1;
    TAddresses at;
    at.V6 = state.range(1) == 1;
    const int operatorKind = int(state.range(2));
    const bool office = state.range(3) == 1;
    if (at.V6 && !mainThread) {
        state.SkipWithError("the threaded engine listens on IPv4 only");
        return;
    }
    if (at.V6 && !TConnection(at.Fresh(0), 9).Connected && errno == EADDRNOTAVAIL) {
        state.SkipWithError("2001:db8::/32 is not on the loopback device (see the comment at the top)");
        return;
    }
    std::vector<int64_t> tries;
    int64_t connections = 0;
    int64_t floodMs = 0;
    for (auto _ : state) {
        // The operator on the office's network before anyone of it logged in: a unit of its own
        // for each try (one login and the network is known).
        const bool unitEachTry = office && operatorKind == 0;
        const int units = unitEachTry ? kOfficeNeverTries : 1;
        for (int u = 0; u < units; ++u) {
            TUnitProcess unit(mainThread, at.V6);
            if (unit.Port == 0) {
                state.SkipWithError("the unit did not listen");
                return;
            }
            // Before the flood: a colleague of the operator's network logs in, or the operator.
            if (operatorKind > 0 && LogIn(at.Office(operatorKind == 1 ? 1 : 0), unit.Port, kTryLimitMs) < 0) {
                state.SkipWithError("the first login, before the flood, failed");
                return;
            }
            const int64_t started = Ms();
            TFreshFlood flood(unit.Port, at, office);
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
            for (int i = 0; i < (unitEachTry ? 1 : kTries); ++i) {
                const std::string from = operatorKind == 0 && !office ? at.NeverSeen(i) : at.Office(0);
                tries.push_back(LogIn(from, unit.Port, kTryLimitMs));
                state.SetIterationTime(0);
            }
            connections += flood.Connections;
            floodMs += Ms() - started;
        }
    }
    int inTime = 0;
    int64_t worst = 0;
    for (int64_t ms : tries) {
        inTime += ms >= 0 && ms <= kGoalMs ? 1 : 0;
        worst = ms < 0 ? kTryLimitMs : std::max(worst, ms);
    }
    std::vector<int64_t> sorted = tries;
    std::sort(sorted.begin(), sorted.end(), [](int64_t a, int64_t b) {
        return (a < 0 ? INT64_MAX : a) < (b < 0 ? INT64_MAX : b);
    });
    state.counters["tries"] = double(tries.size());
    state.counters["in_5s"] = inTime;
    state.counters["in_30s"] = double(std::count_if(tries.begin(), tries.end(), [](int64_t ms) { return ms >= 0; }));
    state.counters["median_s"] = sorted.empty() || sorted[sorted.size() / 2] < 0 ? kTryLimitMs / 1000.0
                                                                                  : double(sorted[sorted.size() / 2]) / 1000;
    state.counters["worst_s"] = double(worst) / 1000;
    state.counters["attack_per_s"] = floodMs > 0 ? double(connections) * 1000 / double(floodMs) : 0;
    std::string each;
    for (int64_t ms : tries)
        each += (each.empty() ? "" : " ") + (ms < 0 ? std::string("never") : std::to_string(ms));
    state.SetLabel("ms: " + each);
}

} // namespace

BENCHMARK(FreshNetworkFlood)
    ->ArgNames({"main", "v6", "operator", "office"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
