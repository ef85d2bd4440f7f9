// The program's start-up and its heartbeat.
//
// Startup/FirstPage: the built kym program started on a virtual X screen (Xvfb, 1280x1024)
// with the demo content of tools/make_demo_content; the time from starting the process to the
// first demo page on the screen, seen by screenshots of the root window (ImageMagick's
// import, about a tenth of a second per look, which the figure includes). Start-up keeps the
// splash for three seconds and wipes it away in two at speed 8, then the first page comes in
// with its own wipe: about seven seconds are the design, not the cost.
//
// Heartbeat/Tick: one tick of the main window's heartbeat with no services attached; the
// counter share_of_core_pct is the share of one core at 20 ticks per second. Goal: < 1 %.
//
// Heartbeat/Process/0 and /1: kym on the offscreen platform, its whole CPU time over ten
// seconds as a share of one core: /0 with the main menu alone (the heartbeat, its timer and the
// event loop), /1 showing one page that stays for an hour (the display's own play loop added).
// The time is the process's CPU clock (all its threads, to the nanosecond), not the 10-ms
// ticks of /proc/<pid>/stat, which could not show a tenth of a percent.
//
// The programs started here write their output to this program's error stream: its standard
// output is the benchmark's report (--benchmark_format=json) and takes nothing else.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QImage>

#include "bench/bench_common.h"
#include "display/uHeartbeat.h"
#include "display/uShellHooks.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/datetime.h"
#include "platform/sys/channel.h"
#include "platform/sys/shell.h"

namespace kym {
namespace {

using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

extern "C" char** environ;

// SpawnProgram with the child's standard output sent to this program's error stream; the
// process id, or -1.
int SpawnProgramQuietly(const std::vector<AnsiString>& argv)
{
    const AnsiString program = SearchPath(argv.front());
    if (program.empty())
        return -1;
    std::vector<char*> args;
    for (const AnsiString& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? int(pid) : -1;
}

// A program of this build, found beside the benchmark's own folder.
std::string BuiltProgram(const char* relative)
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path program = self.parent_path() / ".." / relative;
    return fs::exists(program, ec) ? fs::canonical(program).string() : std::string();
}

// A private folder with the environment kym reads, restored at the end.
class TSandbox {
public:
    TSandbox()
    {
        std::string pattern = (fs::temp_directory_path() / "kym-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        Dir = pattern + "/";
        fs::create_directories(Dir + "data");
        fs::create_directories(Dir + "registry");
        fs::create_directories(Dir + "runtime");
        fs::permissions(Dir + "runtime", fs::perms::owner_all);
        Set("KYM_DATA_ROOT", Dir + "data");
        Set("KYM_REGISTRY_DIR", Dir + "registry");
        Set("XDG_RUNTIME_DIR", Dir + "runtime");
        Set("XDG_CONFIG_HOME", Dir + "config");
        Set("KYM_IPC_SCOPE", fs::path(pattern).filename().string());
    }
    ~TSandbox()
    {
        for (auto& [name, old] : FKept)
            old.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), old.c_str(), 1);
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    void Set(const std::string& name, const std::string& value)
    {
        const char* old = getenv(name.c_str());
        FKept.emplace_back(name, old ? old : "");
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::string Dir;

private:
    std::vector<std::pair<std::string, std::string>> FKept;
};

// Kills and reaps a started process at the end of a scope.
struct TProcess {
    int Pid = -1;
    ~TProcess()
    {
        if (Pid <= 0)
            return;
        int code = 0;
        if (!WaitProgram(Pid, 0, code)) {
            ::kill(Pid, SIGTERM);
            if (!WaitProgram(Pid, 5000, code)) {
                ::kill(Pid, SIGKILL);
                WaitProgram(Pid, 5000, code);
            }
        }
    }
};

// Asks the program to close and waits for it.
void CloseProgram(TProcess& process)
{
    const AnsiString path = ProgramChannelPath(0);
    AnsiString reply;
    for (int i = 0; i < 100 && !(SendChannelRequest(path, "CLOSE", reply, 5000) && reply == "1"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int code = 0;
    if (WaitProgram(process.Pid, 30000, code))
        process.Pid = -1;
}

std::string StartScreen(TProcess& screen)
{
    for (int n = 150 + int(getpid() % 40); n < 250; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        screen.Pid = SpawnProgramQuietly({"Xvfb", ":" + std::to_string(n), "-screen", "0",
                                   std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                                   "-nolisten", "tcp"});
        for (int i = 0; i < 200 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(socket) ? ":" + std::to_string(n) : std::string();
    }
    return std::string();
}

// The first demo page's background (16, 32, 64) at the lower-left corner of the screen.
bool FirstPageShown(const std::string& display, const std::string& shot)
{
    const int pid = SpawnProgramQuietly({"import", "-display", display, "-window", "root", shot});
    int code = -1;
    if (pid <= 0 || !WaitProgram(pid, 30000, code) || code != 0)
        return false;
    const QImage image(QString::fromStdString(shot));
    if (image.isNull())
        return false;
    const QRgb p = image.pixel(4, kScreenHeight - 4);
    return std::abs(qRed(p) - 16) < 6 && std::abs(qGreen(p) - 32) < 6 && std::abs(qBlue(p) - 64) < 6;
}

void StartupFirstPage(benchmark::State& state)
{
    const std::string kym = BuiltProgram("display/kym");
    const std::string tool = BuiltProgram("tools/make_demo_content");
    if (kym.empty() || tool.empty() || SearchPath("Xvfb").empty() || SearchPath("import").empty()) {
        state.SkipWithError("kym, make_demo_content, Xvfb or import is missing");
        return;
    }
    for (auto _ : state) {
        TSandbox sandbox;
        TProcess screen;
        const std::string display = StartScreen(screen);
        const int made = SpawnProgramQuietly({tool, sandbox.Dir + "data", "--size",
                                       std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight)});
        int code = -1;
        if (display.empty() || made <= 0 || !WaitProgram(made, 60000, code) || code != 0) {
            state.SkipWithError("no virtual screen or no demo content");
            return;
        }
        sandbox.Set("DISPLAY", display);
        sandbox.Set("QT_QPA_PLATFORM", "xcb");
        TProcess program;
        const auto start = SteadyClock::now();
        program.Pid = SpawnProgramQuietly({kym, "/NOCLIP"});
        bool shown = false;
        while (!shown && SteadyClock::now() - start < std::chrono::seconds(120))
            shown = FirstPageShown(display, sandbox.Dir + "shot.png");
        const double elapsed = Seconds(SteadyClock::now() - start);
        CloseProgram(program);
        if (!shown) {
            state.SkipWithError("the first page never showed");
            return;
        }
        state.SetIterationTime(elapsed);
    }
}
BENCHMARK(StartupFirstPage)->Name("Startup/FirstPage")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

void HeartbeatTick(benchmark::State& state)
{
    ShellHooks() = TShellHooks();
    TMainHeartbeat heartbeat;
    heartbeat.PostRunSchedule = [](const AnsiString&) {};
    TDateTime now = Now();
    const auto start = SteadyClock::now();
    for (auto _ : state) {
        now += 50.0 / 86400000.0;
        heartbeat.Tick(now);
    }
    const double perTick = Seconds(SteadyClock::now() - start) / double(std::max<int64_t>(1, state.iterations()));
    // Seconds per tick times 20 ticks per second, in percent of one core.
    state.counters["share_of_core_pct"] = perTick * 20 * 100;
}
BENCHMARK(HeartbeatTick)->Name("Heartbeat/Tick");

using kymbench::ProcessCpuSeconds;

void ProgramProcess(benchmark::State& state)
{
    const bool withPage = state.range(0) != 0;
    const std::string kym = BuiltProgram("display/kym");
    const std::string tool = BuiltProgram("tools/make_demo_content");
    if (kym.empty() || tool.empty()) {
        state.SkipWithError("kym or make_demo_content is missing");
        return;
    }
    for (auto _ : state) {
        TSandbox sandbox;
        const int made = SpawnProgramQuietly({tool, sandbox.Dir + "data", "--size", "1280x1024"});
        int code = -1;
        if (made <= 0 || !WaitProgram(made, 60000, code) || code != 0) {
            state.SkipWithError("no demo content");
            return;
        }
        // One page that stays: the demo's first page for an hour.
        const std::string root = sandbox.Dir + "data/";
        if (!withPage) {
            fs::remove(root + "Schedule.scd");
        } else {
            TSchedChain schedule;
            auto* page = new TSched();
            page->Mode = smFile;
            page->SetFileName(root + "Pages/Demo1-Welcome.mvq");
            page->Parm = 3600;
            AppendSched(schedule, page);
            TFileStream stream(root + "Schedule.scd", fmCreate);
            WriteSchedule(stream, schedule.get());
        }
        sandbox.Set("QT_QPA_PLATFORM", "offscreen");
        TProcess program;
        program.Pid = SpawnProgramQuietly({kym, "/NOCLIP"});
        // Start-up, the splash, the first wipe: then only the page stands.
        std::this_thread::sleep_for(std::chrono::seconds(12));
        const double cpu0 = ProcessCpuSeconds(program.Pid);
        const auto wall0 = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double cpu1 = ProcessCpuSeconds(program.Pid);
        const double share = (cpu1 - cpu0) / Seconds(SteadyClock::now() - wall0);
        CloseProgram(program);
        if (cpu0 < 0 || cpu1 < 0) {
            state.SkipWithError("the program's CPU clock could not be read");
            return;
        }
        state.SetIterationTime(10);
        state.counters["process_cpu_pct"] = share * 100;
    }
}
BENCHMARK(ProgramProcess)->Name("Heartbeat/Process")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace kym
