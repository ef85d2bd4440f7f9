// The whole program's memory.
//
// Memory/DemoSchedule: the built kym on a virtual 1920x1080 X screen (Xvfb) playing the demo
// content of tools/make_demo_content (three pages with their wipes, about 30 s a round). After
// the start-up and splash it is watched for one whole round: rss_mib is the largest resident
// size seen (VmRSS, sampled every 200 ms), hwm_mib the kernel's high-water mark at the end,
// threads the most threads seen; webengine_mapped and opengl_driver_mapped are 1 when the web
// engine's libraries or Mesa's OpenGL driver (with its LLVM) were in the program's maps at any
// sample. Goal: rss_mib <= 120 and neither mapped, since the demo schedule holds no web entry.
//
// KYM_BENCH_PROGRAM names another kym to measure (an older build, for figures side by side).
// The programs started here write their output to this program's error stream.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kScreen = "1920x1080";
constexpr auto kStartUp = std::chrono::seconds(12);
constexpr auto kRound = std::chrono::seconds(32);

extern "C" char** environ;

// Starts a program with its standard output sent to this program's error stream; -1 when it
// can't be started.
pid_t Spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// Waits up to timeout for a child; its exit status, or -1.
int Wait(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (SteadyClock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends a child (asked first, then killed) at the end of a scope.
struct TChild {
    pid_t Pid = -1;
    ~TChild()
    {
        if (Pid <= 0)
            return;
        ::kill(Pid, SIGTERM);
        if (Wait(Pid, std::chrono::seconds(20)) < 0) {
            ::kill(Pid, SIGKILL);
            Wait(Pid, std::chrono::seconds(10));
        }
    }
};

// A program of this build, found beside the benchmark's own folder.
std::string BuiltProgram(const char* relative)
{
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec).parent_path() / ".." / relative;
    return fs::exists(program, ec) ? fs::canonical(program).string() : std::string();
}

// A private data root, registry and runtime folder for the program; removed at the end.
struct TSandbox {
    TSandbox()
    {
        std::string pattern = (fs::temp_directory_path() / "kym-membench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        Dir = pattern + "/";
        for (const char* sub : {"data", "registry", "runtime"})
            fs::create_directories(Dir + sub);
        fs::permissions(Dir + "runtime", fs::perms::owner_all);
        Env = {"KYM_DATA_ROOT=" + Dir + "data", "KYM_REGISTRY_DIR=" + Dir + "registry",
               "XDG_RUNTIME_DIR=" + Dir + "runtime", "XDG_CONFIG_HOME=" + Dir + "config",
               "KYM_IPC_SCOPE=" + fs::path(pattern).filename().string(), "QT_QPA_PLATFORM=xcb"};
    }
    ~TSandbox()
    {
        std::error_code ec;
        if (!Dir.empty())
            fs::remove_all(Dir, ec);
    }
    std::string Dir;
    std::vector<std::string> Env;
};

std::string StartScreen(TChild& screen)
{
    for (int n = 260 + int(getpid() % 40); n < 360; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        screen.Pid = Spawn({"Xvfb", ":" + std::to_string(n), "-screen", "0", std::string(kScreen) + "x24", "-nolisten", "tcp"});
        for (int i = 0; i < 200 && screen.Pid > 0 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(socket) ? ":" + std::to_string(n) : std::string();
    }
    return std::string();
}

struct TSample {
    long RssKb = -1;
    long HwmKb = -1;
    long Threads = -1;
    bool WebEngine = false;
    bool OpenGLDriver = false;
};

TSample Sample(pid_t pid)
{
    TSample sample;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            sample.RssKb = std::stol(line.substr(6));
        else if (line.rfind("VmHWM:", 0) == 0)
            sample.HwmKb = std::stol(line.substr(6));
        else if (line.rfind("Threads:", 0) == 0)
            sample.Threads = std::stol(line.substr(8));
    }
    std::ifstream maps(proc + "/maps");
    while (std::getline(maps, line)) {
        if (line.find("libQt6WebEngine") != std::string::npos)
            sample.WebEngine = true;
        for (const char* driver : {"_mesa", "_dri.so", "libLLVM", "libgallium", "libglapi"})
            if (line.find(driver) != std::string::npos)
                sample.OpenGLDriver = true;
    }
    return sample;
}

void DemoScheduleMemory(benchmark::State& state)
{
    const char* other = getenv("KYM_BENCH_PROGRAM");
    const std::string kym = other && *other ? std::string(other) : BuiltProgram("display/kym");
    const std::string tool = BuiltProgram("tools/make_demo_content");
    if (kym.empty() || tool.empty()) {
        state.SkipWithError("kym or make_demo_content is missing");
        return;
    }
    for (auto _ : state) {
        TSandbox sandbox;
        TChild screen;
        const std::string display = StartScreen(screen);
        TChild made{Spawn({tool, sandbox.Dir + "data", "--size", kScreen})};
        const int code = made.Pid > 0 ? Wait(made.Pid, std::chrono::seconds(60)) : -1;
        made.Pid = -1;
        if (display.empty() || code != 0) {
            state.SkipWithError("no virtual screen (Xvfb) or no demo content");
            return;
        }
        std::vector<std::string> argv{"env", "DISPLAY=" + display};
        argv.insert(argv.end(), sandbox.Env.begin(), sandbox.Env.end());
        argv.insert(argv.end(), {kym, "/NOCLIP"});
        TChild program{Spawn(argv)};
        const auto start = SteadyClock::now();
        std::this_thread::sleep_for(kStartUp);
        TSample most;
        while (SteadyClock::now() - start < kStartUp + kRound) {
            const TSample now = Sample(program.Pid);
            if (now.RssKb < 0) {
                state.SkipWithError("the program ended or its status could not be read");
                return;
            }
            most.RssKb = std::max(most.RssKb, now.RssKb);
            most.HwmKb = now.HwmKb;
            most.Threads = std::max(most.Threads, now.Threads);
            most.WebEngine = most.WebEngine || now.WebEngine;
            most.OpenGLDriver = most.OpenGLDriver || now.OpenGLDriver;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
        state.counters["rss_mib"] = double(most.RssKb) / 1024;
        state.counters["hwm_mib"] = double(most.HwmKb) / 1024;
        state.counters["threads"] = double(most.Threads);
        state.counters["webengine_mapped"] = most.WebEngine ? 1 : 0;
        state.counters["opengl_driver_mapped"] = most.OpenGLDriver ? 1 : 0;
        state.counters["goal_rss_mib"] = 120;
    }
}
BENCHMARK(DemoScheduleMemory)->Name("Memory/DemoSchedule")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
