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
// Memory/WebPageAndMovie/<how>: the built kym on the same screen cycling a picture, a web page
// (a local file), a picture, a movie (5 s of H.264) and a picture (kym_scenarios --webcycle,
// about 45 s a cycle; KYM_BENCH_CYCLES cycles, 6 unless set). Every display is tracked, so each
// sample (every 250 ms) knows what stands. <how> is Hosted, the program as built (the web engine
// in the web host, which kym starts for the page and ends with it), or InProcess, the same
// program with the web host left out of its plug-in folder, so that it loads the web view module
// into its own process as it did before the web host, or Given, the kym KYM_BENCH_PROGRAM names
// (an older build, with the plug-in folder it finds; skipped when unset), for figures side by
// side in one run. Counters, kym's resident size in MiB:
// before_mib on the first picture before any web page, web_mib the most on the first web page,
// after_web_mib on the picture after it, movie_mib the most on the first movie, after_movie_mib
// on the picture after it (each picture's level the median of the middle half of its samples);
// web_processes the most processes of the web engine (the web host, QtWebEngineProcess) below
// kym on the web page and web_processes_mib their resident sizes together; web_processes_after
// those still running at the end of the picture after the page; movie_processes,
// movie_processes_mib and movie_processes_after the same for the movie host (kymmoviehost) on
// the movie and after it. growth_per_cycle_mib is the change of after_movie from the first
// cycle to the last over the cycles between, growth_per_hour_mib the same for the cycles of an
// hour of this cycle (the cycle is shorter than a unit's: this overstates an
// hour of real schedule). Goals: after_web_mib and after_movie_mib within 30 MB of before_mib,
// no web process after the page nor movie host after the movie, growth under 5 MB an hour.
//
// KYM_BENCH_PROGRAM names another kym to measure (an older build, for figures side by side): the
// demo schedule's memory and the standing page's cost are then that program's, and
// WebPageAndMovie/Given runs it beside the built one.
//
// Standing/AgainstBareQt: what a unit costs standing on one page, against the yardstick of a
// bare Qt program (bench/bare_qt_timer.cpp: a shown 1920x1080 window and a 50 ms timer that
// does nothing). The built kym plays kym_scenarios' "static" folder (the representative page
// for an hour). Two kyms and three bare programs run at once, each on a 1920x1080 Xvfb screen of
// its own under openbox (when installed), started in the order bare, kym, bare, kym, bare (the
// order weighs on a process's figure), all bound to the processors KYM_BENCH_CORES lists ("0,1"
// unless set) with a busy loop on each of them, as a unit doing other work. After 25 s, it
// measures KYM_BENCH_WINDOWS windows of 20 s (9 unless set); a process's time is its processor
// clock (all its threads, ended ones too). Counters: kym_pct and bare_pct, the mean share of one
// processor of a kym and of a bare program; x_bare_qt, kym's time over the bare programs'
// (mean over mean, all windows); x_bare_qt_median, _min and _max, the same window by window.
// Goal: x_bare_qt 1.2. The machine's other processors busy as well (a build, memory-streaming
// loops) are the run's own doing. The display loop alone is measured in display_bench
// (Idle/StaticPage, without the main window's heartbeat).
// The programs started here write their output to this program's error stream.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "tests/common/process_table.h"
#include "tests/common/x_screen.h"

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

// A virtual screen and a data root that kym_scenarios has filled (`how`: "--webcycle",
// "--webtiming"), with the environment the program runs in there ("env" and its settings).
struct TScenarioScreen {
    TScenarioScreen(const std::string& scenarios, const char* how)
    {
        Display = StartScreen(Screen);
        Data = Sandbox.Dir + "data";
        Env.insert(Env.end(), Sandbox.Env.begin(), Sandbox.Env.end());
        std::vector<std::string> make = Env;
        make.insert(make.end(), {"QT_QPA_PLATFORM=offscreen", scenarios, how, Data});
        TChild made{Spawn(make)};
        const int code = made.Pid > 0 ? Wait(made.Pid, std::chrono::seconds(120)) : -1;
        made.Pid = -1;
        Ready = !Display.empty() && code == 0;
    }
    TSandbox Sandbox;
    TChild Screen;
    std::string Display;
    std::string Data;
    std::vector<std::string> Env{"env"};
    bool Ready = false;
};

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

// A process's parent, name and resident size (KiB), from /proc.
using kymtest::Processes;
using kymtest::TProcess;

// The web engine's processes below `top` (or the movie host's, with movie): their number and
// resident sizes together (KiB).
std::pair<int, long> WebProcesses(pid_t top, bool movie = false)
{
    std::map<pid_t, TProcess> all = Processes();
    int count = 0;
    long rssKb = 0;
    for (const auto& [pid, process] : all) {
        if (movie ? process.Name != "kymmoviehost"
                  : process.Name != "kymwebhost" && process.Name.rfind("QtWebEngine", 0) != 0)
            continue;
        for (pid_t up = process.Parent; up > 1 && all.count(up); up = all[up].Parent)
            if (up == top) {
                ++count;
                rssKb += process.RssKb;
                break;
            }
    }
    return {count, rssKb};
}

// The file of the last display tracked in the data root's Log folder ("" before any).
std::string LastTracked(const std::string& dataRoot)
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dataRoot + "/Log", ec)) {
        if (entry.path().filename().string().find("Tracking") == std::string::npos)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line, last;
        while (std::getline(in, line))
            for (const char* file : {"aftermovie.bmp", "afterweb.bmp", "before.bmp", "movie.mp4", "web.html"})
                if (line.find(file) != std::string::npos) {
                    last = file;
                    break;
                }
        return last;
    }
    return std::string();
}

// A program folder beside the built one that holds the same program (a hard link, else a copy),
// its data and every plug-in but the web host: the program then shows web pages through the
// module in its own process. Removed at the end.
struct TLayoutWithoutHost {
    explicit TLayoutWithoutHost(const std::string& kym)
    {
        const fs::path built = fs::path(kym).parent_path();
        std::string pattern = (built.parent_path() / "bench" / "kym-layout-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        Dir = pattern;
        std::error_code ec;
        fs::create_directories(Dir + "/display", ec);
        fs::create_directories(Dir + "/plugins", ec);
        for (const fs::directory_entry& entry : fs::directory_iterator(built, ec))
            if (entry.path().filename() != "kym")
                fs::create_symlink(entry.path(), Dir + "/display/" + entry.path().filename().string(), ec);
        for (const fs::directory_entry& entry : fs::directory_iterator(built.parent_path() / "plugins", ec))
            if (entry.path().filename() != "kymwebhost")
                fs::create_symlink(entry.path(), Dir + "/plugins/" + entry.path().filename().string(), ec);
        const std::string program = Dir + "/display/kym";
        fs::create_hard_link(kym, program, ec);
        if (ec)
            fs::copy_file(kym, program, ec);
        Program = ec ? std::string() : program;
    }
    ~TLayoutWithoutHost()
    {
        std::error_code ec;
        if (!Dir.empty())
            fs::remove_all(Dir, ec);
    }
    std::string Dir;
    std::string Program;
};

struct TPhaseSample {
    long RssKb = 0;
    int WebProcesses = 0;
    long WebRssKb = 0;
    int MovieProcesses = 0;
    long MovieRssKb = 0;
};

enum class TWebVariant { InProcess, Hosted, Given };

void WebPageAndMovieMemory(benchmark::State& state, TWebVariant variant)
{
    const char* other = getenv("KYM_BENCH_PROGRAM");
    if (variant == TWebVariant::Given && !(other && *other)) {
        state.SkipWithError("KYM_BENCH_PROGRAM names no other kym");
        return;
    }
    const bool hosted = variant != TWebVariant::InProcess;
    const std::string built = variant == TWebVariant::Given ? std::string(other) : BuiltProgram("display/kym");
    const std::string scenarios = BuiltProgram("bench/kym_scenarios");
    const char* cyclesText = getenv("KYM_BENCH_CYCLES");
    const int cycles = std::max(2, cyclesText && *cyclesText ? std::atoi(cyclesText) : 6);
    if (built.empty() || scenarios.empty()) {
        state.SkipWithError("kym or kym_scenarios is missing");
        return;
    }
    if (!fs::exists(fs::path(built).parent_path() / ".." / "plugins" / "kymwebhost")) {
        state.SkipWithError("the web host is missing beside the program");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<TLayoutWithoutHost> layout;
        if (!hosted) {
            layout = std::make_unique<TLayoutWithoutHost>(built);
            if (layout->Program.empty()) {
                state.SkipWithError("no program folder without the web host could be made");
                return;
            }
        }
        const std::string kym = hosted ? built : layout->Program;
        TScenarioScreen scenario(scenarios, "--webcycle");
        if (!scenario.Ready) {
            state.SkipWithError("no virtual screen (Xvfb) or no web cycle data (ffmpeg)");
            return;
        }
        const std::string& display = scenario.Display;
        const std::string& data = scenario.Data;
        const std::vector<std::string>& env = scenario.Env;
        std::vector<std::string> argv = env;
        // The web engine refuses to start its sandbox as root.
        argv.insert(argv.end(), {"DISPLAY=" + display, "QTWEBENGINE_DISABLE_SANDBOX=1", kym, "/NOCLIP"});
        TChild program{Spawn(argv)};
        const auto start = SteadyClock::now();
        // Per cycle and phase, the samples in order.
        std::vector<std::map<std::string, std::vector<TPhaseSample>>> seen(1);
        std::string phase;
        std::vector<SteadyClock::time_point> afterMovie; // when each cycle's last picture came
        const auto limit = std::chrono::seconds(150) * cycles;
        while (SteadyClock::now() - start < limit) {
            const TSample now = Sample(program.Pid);
            if (now.RssKb < 0) {
                state.SkipWithError("the program ended or its status could not be read");
                return;
            }
            const std::string at = LastTracked(data);
            if (at == "before.bmp" && phase == "aftermovie.bmp") {
                if (int(seen.size()) == cycles)
                    break;
                seen.emplace_back();
            }
            if (at == "aftermovie.bmp" && phase != at)
                afterMovie.push_back(SteadyClock::now());
            phase = at;
            const auto [count, webKb] = WebProcesses(program.Pid);
            const auto [movies, movieKb] = WebProcesses(program.Pid, true);
            if (!phase.empty())
                seen.back()[phase].push_back({now.RssKb, count, webKb, movies, movieKb});
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        if (int(seen.size()) < cycles || seen.front().size() < 5 || int(afterMovie.size()) < cycles) {
            state.SkipWithError("the cycle did not go round in time (see the program's output)");
            return;
        }
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(seconds);
        const auto mib = [](long kb) { return double(kb) / 1024; };
        // A picture's level: the median of the middle half of its samples, when what went before
        // has been let go and the next entry (which may load its engine before it is tracked)
        // has not yet begun.
        const auto level = [&](const std::vector<TPhaseSample>& samples) {
            std::vector<long> last;
            for (size_t i = samples.size() / 4; i < samples.size() * 3 / 4; ++i)
                last.push_back(samples[i].RssKb);
            std::sort(last.begin(), last.end());
            return last.empty() ? 0.0 : mib(last[last.size() / 2]);
        };
        const auto most = [&](const std::vector<TPhaseSample>& samples) {
            long kb = 0;
            for (const TPhaseSample& sample : samples)
                kb = std::max(kb, sample.RssKb);
            return mib(kb);
        };
        auto& first = seen.front();
        state.counters["before_mib"] = level(first["before.bmp"]);
        state.counters["web_mib"] = most(first["web.html"]);
        state.counters["after_web_mib"] = level(first["afterweb.bmp"]);
        state.counters["movie_mib"] = most(first["movie.mp4"]);
        state.counters["after_movie_mib"] = level(first["aftermovie.bmp"]);
        int processes = 0;
        long processesKb = 0;
        for (const TPhaseSample& sample : first["web.html"]) {
            processes = std::max(processes, sample.WebProcesses);
            processesKb = std::max(processesKb, sample.WebRssKb);
        }
        state.counters["web_processes"] = processes;
        state.counters["web_processes_mib"] = mib(processesKb);
        const auto& afterWeb = first["afterweb.bmp"];
        state.counters["web_processes_after"] = afterWeb.empty() ? -1 : afterWeb.back().WebProcesses;
        int movieProcesses = 0;
        long movieKb = 0;
        for (const TPhaseSample& sample : first["movie.mp4"]) {
            movieProcesses = std::max(movieProcesses, sample.MovieProcesses);
            movieKb = std::max(movieKb, sample.MovieRssKb);
        }
        state.counters["movie_processes"] = movieProcesses;
        state.counters["movie_processes_mib"] = mib(movieKb);
        const auto& afterMovieSamples = first["aftermovie.bmp"];
        state.counters["movie_processes_after"] =
            afterMovieSamples.empty() ? -1 : afterMovieSamples.back().MovieProcesses;
        const double cycleSeconds =
            std::chrono::duration<double>(afterMovie[size_t(cycles - 1)] - afterMovie.front()).count() / double(cycles - 1);
        const double growth = (level(seen.back()["aftermovie.bmp"]) - level(first["aftermovie.bmp"])) / double(cycles - 1);
        state.counters["cycles"] = cycles;
        state.counters["cycle_s"] = cycleSeconds;
        state.counters["growth_per_cycle_mib"] = growth;
        state.counters["growth_per_hour_mib"] = growth * 3600 / cycleSeconds;
    }
}
BENCHMARK_CAPTURE(WebPageAndMovieMemory, Given, TWebVariant::Given)
    ->Name("Memory/WebPageAndMovie/Given")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(WebPageAndMovieMemory, InProcess, TWebVariant::InProcess)
    ->Name("Memory/WebPageAndMovie/InProcess")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(WebPageAndMovieMemory, Hosted, TWebVariant::Hosted)
    ->Name("Memory/WebPageAndMovie/Hosted")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// --- Standing/AgainstBareQt ---------------------------------------------------------------

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// A child ended with its owner (TChild is not to be copied: each copy would end it).
std::unique_ptr<TChild> Started(const std::vector<std::string>& argv)
{
    auto child = std::make_unique<TChild>();
    child->Pid = Spawn(argv);
    return child;
}

using kymbench::Median;
using kymbench::ProcessCpuSeconds;

void StandingAgainstBareQt(benchmark::State& state)
{
    const char* other = getenv("KYM_BENCH_PROGRAM");
    const std::string kym = other && *other ? std::string(other) : BuiltProgram("display/kym");
    const std::string bare = BuiltProgram("bench/bare_qt_timer");
    const std::string scenarios = BuiltProgram("bench/kym_scenarios");
    if (kym.empty() || bare.empty() || scenarios.empty()) {
        state.SkipWithError("kym, bare_qt_timer or kym_scenarios is missing");
        return;
    }
    const char* coresSetting = getenv("KYM_BENCH_CORES");
    const std::string cores = coresSetting && *coresSetting ? coresSetting : "0,1";
    const char* windowsSetting = getenv("KYM_BENCH_WINDOWS");
    const int windows = std::max(1, windowsSetting && *windowsSetting ? atoi(windowsSetting) : 9);
    constexpr auto kSettle = std::chrono::seconds(25);
    constexpr auto kWindow = std::chrono::seconds(20);
    for (auto _ : state) {
        // The standing page's data folder, made once and copied for each kym.
        TSandbox made;
        TChild writer{Spawn({"env", "QT_QPA_PLATFORM=offscreen", scenarios, made.Dir + "scenarios"})};
        const int code = writer.Pid > 0 ? Wait(writer.Pid, std::chrono::seconds(60)) : -1;
        writer.Pid = -1;
        if (code != 0) {
            state.SkipWithError("kym_scenarios failed");
            return;
        }
        std::vector<std::unique_ptr<TChild>> busy;
        for (const std::string& core : Split(cores, ','))
            busy.push_back(Started({"taskset", "-c", core, "sh", "-c", "while :; do :; done"}));
        // bare, kym, bare, kym, bare: where a process starts weighs on its figure.
        const bool isKym[] = {false, true, false, true, false};
        std::vector<std::unique_ptr<TSandbox>> sandboxes;
        std::vector<std::unique_ptr<TChild>> screens, managers, programs;
        for (bool k : isKym) {
            screens.push_back(std::make_unique<TChild>());
            const std::string display = StartScreen(*screens.back());
            if (display.empty()) {
                state.SkipWithError("no virtual screen (Xvfb)");
                return;
            }
            managers.push_back(Started({"env", "DISPLAY=" + display, "openbox"}));
            std::vector<std::string> argv{"taskset", "-c", cores, "env", "DISPLAY=" + display};
            if (k) {
                sandboxes.push_back(std::make_unique<TSandbox>());
                TSandbox& sandbox = *sandboxes.back();
                std::error_code ec;
                fs::copy(made.Dir + "scenarios/static", sandbox.Dir + "data", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
                argv.insert(argv.end(), sandbox.Env.begin(), sandbox.Env.end());
                argv.push_back(kym);
            } else {
                argv.insert(argv.end(), {"QT_QPA_PLATFORM=xcb", bare});
            }
            programs.push_back(Started(argv));
        }
        const auto start = SteadyClock::now();
        std::this_thread::sleep_for(kSettle);
        std::vector<double> before(programs.size()), kymSeconds, bareSeconds, ratios;
        const auto read = [&](std::vector<double>& into) {
            for (size_t i = 0; i < programs.size(); ++i)
                if ((into[i] = ProcessCpuSeconds(programs[i]->Pid)) < 0)
                    return false;
            return true;
        };
        if (!read(before)) {
            state.SkipWithError("a program ended while starting");
            return;
        }
        for (int w = 0; w < windows; ++w) {
            std::this_thread::sleep_for(kWindow);
            std::vector<double> now(programs.size());
            if (!read(now)) {
                state.SkipWithError("a program ended during the measurement");
                return;
            }
            double kymSum = 0, bareSum = 0;
            for (size_t i = 0; i < programs.size(); ++i)
                (isKym[i] ? kymSum : bareSum) += now[i] - before[i];
            kymSeconds.push_back(kymSum / 2);
            bareSeconds.push_back(bareSum / 3);
            if (bareSeconds.back() > 0)
                ratios.push_back(kymSeconds.back() / bareSeconds.back());
            before = now;
        }
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
        double kymTotal = 0, bareTotal = 0;
        for (int w = 0; w < windows; ++w) {
            kymTotal += kymSeconds[w];
            bareTotal += bareSeconds[w];
        }
        const double span = double(windows) * std::chrono::duration<double>(kWindow).count();
        state.counters["kym_pct"] = 100 * kymTotal / span;
        state.counters["bare_pct"] = 100 * bareTotal / span;
        state.counters["x_bare_qt"] = bareTotal > 0 ? kymTotal / bareTotal : 0;
        state.counters["x_bare_qt_median"] = Median(ratios);
        state.counters["x_bare_qt_min"] = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
        state.counters["x_bare_qt_max"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
        state.counters["windows"] = windows;
        state.counters["goal_x_bare_qt"] = 1.2;
    }
}
BENCHMARK(StandingAgainstBareQt)->Name("Standing/AgainstBareQt")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// --- Timing/WebEntry ------------------------------------------------------------------------

// What the screen shows of kym_scenarios' web timing cycle.
enum class TWebPhase { Other, Before, Web, After };

TWebPhase PhaseOf(long rgb)
{
    const int r = int(rgb >> 16) & 0xFF, g = int(rgb >> 8) & 0xFF, b = int(rgb) & 0xFF;
    if (rgb < 0)
        return TWebPhase::Other;
    if (g > 200 && r < 70 && b < 70)
        return TWebPhase::Before;
    if (r > 200 && b > 200 && g < 70)
        return TWebPhase::Web;
    if (b > 200 && r < 70 && g < 70)
        return TWebPhase::After;
    return TWebPhase::Other;
}

// The built kym on a 1920x1080 virtual screen under openbox (when installed) cycling a green
// picture (5 s), a web page (a local magenta page, 10 s) and a blue picture (5 s)
// (kym_scenarios --webtiming), watched on the screen (one pixel, about 100 times a second) for
// KYM_BENCH_CYCLES cycles (4 unless set) after the first. Busy: as many busy loops as there are
// processors run beside it from the start. Counters, each the median over the cycles:
// before_s, how long the green picture stood (from its first frame to the web page's), web_s,
// how long the web page stood (to the first frame of the blue picture, its transition's first),
// and first_before_s and first_web_s, the same in the first cycle (the web engine starts in it:
// its host starts as the schedule is loaded). The web page is made ready while the picture
// before it stands. Goals: before_s 5 and web_s 10, at rest and busy, each within a second (a
// frame's time and a transition's step); the first cycle's the same. Busy on one processor
// (taskset -c 0) the first picture stood 12.8 s and 10.9 s when the host started as the first
// web page was made ready, 9.1 s twice with the host started at the schedule's load.
void WebEntryTiming(benchmark::State& state, bool busy)
{
    const std::string kym = BuiltProgram("display/kym");
    const std::string scenarios = BuiltProgram("bench/kym_scenarios");
    const char* cyclesText = getenv("KYM_BENCH_CYCLES");
    const int cycles = std::max(1, cyclesText && *cyclesText ? std::atoi(cyclesText) : 4);
    if (kym.empty() || scenarios.empty()) {
        state.SkipWithError("kym or kym_scenarios is missing");
        return;
    }
    for (auto _ : state) {
        TScenarioScreen scenario(scenarios, "--webtiming");
        if (!scenario.Ready) {
            state.SkipWithError("no virtual screen (Xvfb) or no web timing data");
            return;
        }
        const std::string& display = scenario.Display;
        const std::vector<std::string>& env = scenario.Env;
        std::vector<std::unique_ptr<TChild>> loops;
        if (busy)
            for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
                loops.push_back(Started({"sh", "-c", "while :; do :; done"}));
        auto manager = Started({"env", "DISPLAY=" + display, "openbox"});
        std::vector<std::string> argv = env;
        // The web engine refuses to start its sandbox as root.
        argv.insert(argv.end(), {"DISPLAY=" + display, "QTWEBENGINE_DISABLE_SANDBOX=1", kym, "/NOCLIP"});
        TChild program{Spawn(argv)};
        kymtest::TXScreen pixel(display);
        // When each phase began, cycle by cycle (a cycle begins with the green picture).
        struct TCycle {
            SteadyClock::time_point Before, Web, After;
        };
        std::vector<TCycle> seen;
        TWebPhase last = TWebPhase::Other;
        const auto start = SteadyClock::now();
        while (SteadyClock::now() - start < std::chrono::seconds(120) * (cycles + 1)) {
            const std::vector<uint32_t> at = pixel.Grab(100, 100, 1, 1);
            const TWebPhase phase = PhaseOf(at.empty() ? -1 : long(at[0]));
            const auto now = SteadyClock::now();
            if (phase != last && phase != TWebPhase::Other) {
                if (phase == TWebPhase::Before)
                    seen.push_back({now, {}, {}});
                else if (!seen.empty() && phase == TWebPhase::Web && last == TWebPhase::Before)
                    seen.back().Web = now;
                else if (!seen.empty() && phase == TWebPhase::After && seen.back().Web != SteadyClock::time_point())
                    seen.back().After = now;
                last = phase;
            } else if (phase == TWebPhase::Other && last == TWebPhase::Web && !seen.empty() &&
                       seen.back().After == SteadyClock::time_point()) {
                // The transition to the blue picture has begun: the web page's time is over.
                seen.back().After = now;
            }
            if (int(seen.size()) > cycles + 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<double> before, web;
        for (const TCycle& c : seen)
            if (c.Web != SteadyClock::time_point() && c.After != SteadyClock::time_point()) {
                before.push_back(std::chrono::duration<double>(c.Web - c.Before).count());
                web.push_back(std::chrono::duration<double>(c.After - c.Web).count());
            }
        if (before.size() < 2) {
            state.SkipWithError("the web timing cycle was not seen twice");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
        state.counters["first_before_s"] = before.front();
        state.counters["first_web_s"] = web.front();
        before.erase(before.begin());
        web.erase(web.begin());
        state.counters["before_s"] = Median(before);
        state.counters["web_s"] = Median(web);
        state.counters["cycles"] = double(before.size());
    }
}
BENCHMARK_CAPTURE(WebEntryTiming, AtRest, false)->Name("Timing/WebEntry/AtRest")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(WebEntryTiming, Busy, true)->Name("Timing/WebEntry/Busy")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
