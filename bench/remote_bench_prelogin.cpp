// What callers that never give a password make a unit hold: the whole program (kym) answering
// as a unit, in a network of its own (the main-thread engine answers on the remote protocol's
// fixed port), while callers stream keep-alive packets at it as fast as it takes them, none of
// the answers read, each connecting again as soon as the unit lets it go. The unit's resident
// size (VmRSS) before, its peak during the stream and what it keeps once the callers are gone.
// Arguments: the engine (0 threaded, 1 main-thread) and the callers at once. Needs a network
// namespace of its own (unshare); skipped where there is none.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "platform/sys/shell.h"
#include "remote/uCommunications.h"
#include "remote_bench_flood.h"
#include "tests/remote/keepalive_stream.h"
#include "tests/remote/own_network.h"

using namespace kym;
using namespace kym::floodbench;

namespace {

constexpr int64_t kStreamMs = 30000;
constexpr int64_t kAfterMs = 5000;

// The resident size of the process in kB (0 when it is gone).
int64_t ResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return 0;
}

constexpr int kThreadedPort = 8111;

// The program as a unit answering on the engine with a password, its data, settings and
// runtime folders its own; its port open.
struct TUnit {
    explicit TUnit(bool mainThread)
    {
        Dir = std::filesystem::temp_directory_path() / ("kym_prelogin_" + std::to_string(getpid()));
        std::filesystem::remove_all(Dir);
        for (const char* sub : {"data", "registry", "runtime", "config"})
            std::filesystem::create_directories(Dir / sub);
        std::filesystem::permissions(Dir / "runtime", std::filesystem::perms::owner_all);
        setenv("KYM_DATA_ROOT", (Dir / "data/").c_str(), 1);
        setenv("KYM_REGISTRY_DIR", (Dir / "registry").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (Dir / "runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
        setenv("KYM_IPC_SCOPE", Dir.filename().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        TConfig settings;
        auto profile = std::make_unique<TRemoteConfig>();
        profile->Name = "Unit";
        // A serial profile's unit takes TCP callers on the main-thread engine; a TCP profile's
        // on the threaded one.
        profile->RemoteMethod = mainThread ? 0 : 1;
        profile->RemotePort = mainThread ? 0 : kThreadedPort;
        profile->Creation = false;
        profile->Password = "Secret";
        settings.AddProfile("Unit", std::move(profile));
        settings.CurrentProfile = settings.Profile(0);
        settings.Save(GetRegKey());
        Port = mainThread ? MainServerPort : kThreadedPort;
        Pid = SpawnProgram({KYM_PROGRAM, "/NOCLIP"});
        const int64_t until = Ms() + 90000;
        while (Pid > 0 && !Accepting() && Ms() < until)
            poll(nullptr, 0, 200);
        if (!Accepting())
            Port = 0;
    }
    ~TUnit()
    {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            int status = 0;
            waitpid(Pid, &status, 0);
        }
        std::filesystem::remove_all(Dir);
    }
    bool Accepting() const
    {
        TConnection c("127.0.0.1", Port);
        return c.Connected;
    }
    pid_t Pid = 0;
    int Port = 0;
    std::filesystem::path Dir;
};

void PreLoginMemory(benchmark::State& state)
{
    const bool mainThread = state.range(0) != 0;
    const int callers = int(state.range(1));
    int64_t before = 0, peak = 0, after = 0;
    bool started = false;
    for (auto _ : state) {
        const bool own = remotetest::InOwnNetwork([&] {
            TUnit unit(mainThread);
            if (unit.Port <= 0)
                return;
            started = true;
            poll(nullptr, 0, 2000);
            before = ResidentKb(unit.Pid);
            std::atomic<bool> stop{false};
            std::atomic<int> connections{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < callers; ++i)
                threads.emplace_back([&, i] {
                    remotetest::StreamKeepAlives(unit.Port,
                                                 "127.0." + std::to_string(i / 8) + "." + std::to_string(10 + i % 8),
                                                 stop, connections);
                });
            const int64_t start = Ms();
            while (Ms() - start < kStreamMs) {
                peak = std::max(peak, ResidentKb(unit.Pid));
                poll(nullptr, 0, 100);
            }
            stop = true;
            for (auto& t : threads)
                t.join();
            poll(nullptr, 0, int(kAfterMs));
            after = ResidentKb(unit.Pid);
        });
        if (!own) {
            state.SkipWithError("no network of its own can be made here");
            return;
        }
        if (!started) {
            state.SkipWithError("the unit did not start");
            return;
        }
    }
    state.counters["before_MB"] = double(before) / 1024;
    state.counters["peak_MB"] = double(peak) / 1024;
    state.counters["after_MB"] = double(after) / 1024;
}

} // namespace

BENCHMARK(PreLoginMemory)
    ->ArgNames({"main", "callers"})
    ->Args({0, 12})
    ->Args({1, 12})
    ->Args({1, 24})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
