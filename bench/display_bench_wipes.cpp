// Page transitions of a 1920x1080 display window on the offscreen platform.
//
// Wipes/<name>: one run of each registered wipe (both families) at the display's default speed (8),
// stepped the way the schedule runner steps it: a transition step, the window's events (its
// paint event presents the back buffer), the runner's rest (a 1-ms sleep while the transition
// runs; once it is over, the window's thread goes back to its normal pace). A run's time ends
// with its last step. Counters: steps and frames (steps that drew) per second, the process's
// CPU time (less the memory load's in the loaded runs) as a share of the wall time, and the
// measured duration against the wipe's own (BaseDuration x speed). Goals: at least 60 frames per second, and done within the wipe's duration plus one
// step.
//
// present_ms is the mean time of the window's events after a step that drew (its paint event
// presents what the step changed), worst_present_ms the longest.
//
// worst_step_ms is the longest single step: the goal is one frame at 60 Hz (16.7 ms), as the
// work a wipe needs before its first visible change is done before its clock starts.
// worst_step_cpu_ms is the most processor time (all the process's threads, which are the
// display's: loads run as other processes) that one step took: the work itself, without the
// time the step stood waiting for a processor. One read of the process's clock at each end,
// which also holds the time of threads that ended within the step (a frame made ahead);
// worst_step_thread_cpu_ms is the stepping thread's own clock alone.
//
// The processor clocks are read inside the step's wall-clock reads, so a step's thread time can
// be no more than its wall time and its process time no more than its wall time on every
// processor of the benchmark's affinity. The kernel keeps them so only roughly: the process clock
// adds the time of the other running threads at their next tick or switch (a step can be handed
// a helper's time of the step before), and where the processors' own clocks are not kept in step
// (a TSC marked unstable, as in many virtual machines) a thread's time that moves between
// processors can gain up to a tick. Such a reading is taken at its bound and counted:
// cpu_overrun_steps is how many step readings were above it (a high count says the per-step
// processor times are not to be trusted on that machine; the run's totals are).
//
// The worst step's parts: worst_step_draw_ms the transition's step, worst_step_paint_ms the
// window's events after it (its paint), worst_step_faults the stepping thread's page faults
// in it and
// worst_step_switches the times it gave up or lost its processor; faults_per_frame is the
// stepping thread's page faults over the run per step that drew. median_drawn_step_ms and
// p90_drawn_step_ms are the usual and the 90th-percentile wall time of the steps that drew:
// beside the worst step they tell a wipe's usual work from a passing stall.
//
// first_step_ms is the wall time of the first step, later_worst_step_ms the longest of the
// others: a wipe's first step should cost no more than its others, whatever ran before it.
// pace is what the stepping thread had while the wipe ran (0 normal, 1 nice, 2 real time).
//
// Wipes4K/<name>: the same on a 3840x2160 window. Goals: 60 steps per second, no step longer
// than 33 ms. Memcpy4K, one copy of a whole 4K frame, is the memory-bandwidth reference.
//
// LoadedWipes/<name> and LoadedWipes4K/<name>: the same while busy processes share the
// display's own processors (one memory-copy loop per processor of the benchmark's affinity,
// pinned to it: run the benchmark pinned, `taskset -c 0,1 display_bench`, for the two cores of a
// unit). LoadedWipesUnraised/ and LoadedWipes4KUnraised/ are the same without the raised
// scheduling the display asks for while a transition runs, for the comparison in one run.
// frame_copy_ms is the copy of one whole frame of the window's size: the least processor time of
// several copies taken before the benchmark's own load starts (a copy's processor time leaves
// out the time other work held the processor, so load can only lengthen it, never shorten it);
// worst_step_frames the worst step as a multiple of it. Goals: every wipe's
// worst step within 16.7 ms at 1920x1080; at 4K within 6 frame copies and 60 steps a second.
//
// LoadedFrameCopies/ and LoadedFrameCopies4K/: what the machine itself gives beside the same
// load, to read the loaded wipes against: plain copies of a whole frame, one after another with
// the runner's 1-ms rest between them, on a thread raised as a transition's is, for 3 s (about
// a wipe's time). worst_copy_frames is the longest copy as a multiple of frame_copy_ms,
// median_copy_frames the usual one, copies_over_6_frames how many took 6 frame copies or more.
// A virtual machine whose memory stalls now and then shows it here: a wipe's step that copies
// less than a frame can take no less than such a stall.
//
// Wipes16/Pix Random: the same at speed 16, where the pixel wipe uncovers 2,073,600 one-pixel
// cells in 8 s.
//
// PageTurn (with "Wipe Left", and PageTurn/<name> with every registered wipe): the time from a
// page's turn (ShowPageFile of a page file, as the runner calls it) to the end of the first step
// of its wipe, against one BuildPageBitmap of the same page in the same run. Goal: within 1.5
// times the reference. first_step_ms is the mean of that first step alone.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "bench/display_bench.h"
#include "display/uDisplay.h"
#include "effects/uWipe.h"
#include "effects/uWipes1.h"
#include "effects/uWipes2.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "platform/rtl/streams.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/process.h"
#include "platform/sys/threadpace.h"
#include "tests/common/representative_page.h"

namespace kym {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t k4KWidth = 3840;
constexpr int32_t k4KHeight = 2160;
constexpr int32_t kStoredSpeed = 9; // 17 - 9 = speed 8, the display's default

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

double ClockSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadCpuSeconds() { return ClockSeconds(CLOCK_THREAD_CPUTIME_ID); }

// The stepping thread's page faults (minor: a fresh page given or a shared one copied) and the
// times it gave up or lost its processor.
struct TThreadUsage {
    double Faults = 0, Switches = 0;
};

TThreadUsage ThreadUsage()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return TThreadUsage{double(usage.ru_minflt + usage.ru_majflt), double(usage.ru_nvcsw + usage.ru_nivcsw)};
}

// How many processors this benchmark may run on: the most processor time its process can be
// given in a second.
int AffinityProcessors()
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&mine));
}

void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "display_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Pictures that differ everywhere, so that every wipe has to copy real pixels.
std::unique_ptr<TBitmap> Gradient(int32_t width, int32_t height, bool second)
{
    auto bitmap = std::make_unique<TBitmap>(width, height, pf32bit);
    for (int32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(bitmap->ScanLine(y));
        for (int32_t x = 0; x < width; ++x)
            row[x] = second ? 0xFF000000u | uint32_t((x * 255 / width) << 8) | uint32_t(y * 255 / height)
                            : 0xFF000000u | uint32_t((y * 255 / height) << 16) | uint32_t(x * 255 / width);
    }
    return bitmap;
}

std::unique_ptr<TTrackImage> ImageOf(const TBitmap& bitmap)
{
    auto image = std::make_unique<TTrackImage>("bench");
    image->Picture.SetGraphicOwned(std::make_unique<TBitmap>(bitmap));
    return image;
}

// One display window of each size for every benchmark of the run, made when first used.
struct TBench {
    TBench(int32_t width, int32_t height)
    {
        EnsureApplication();
        View = std::make_unique<TfrmView>(nullptr, TRect{0, 0, width, height});
        View->show();
        QCoreApplication::processEvents();
        Old = Gradient(width, height, false);
        New = Gradient(width, height, true);
    }
    std::unique_ptr<TfrmView> View;
    std::unique_ptr<TBitmap> Old, New;
    mutable double FrameCopy = 0; // FrameCopySeconds, once taken
};

// Made when first used and closed at the end of the run, before main returns.
TBench& Made(std::unique_ptr<TBench>& slot, int32_t width, int32_t height)
{
    if (!slot) {
        slot = std::make_unique<TBench>(width, height);
        displaybench::AtEnd([&slot] { slot.reset(); });
    }
    return *slot;
}

TBench& Bench()
{
    static std::unique_ptr<TBench> bench;
    return Made(bench, kWidth, kHeight);
}

TBench& Bench4K()
{
    static std::unique_ptr<TBench> bench;
    return Made(bench, k4KWidth, k4KHeight);
}

// The process's processor time is the display's threads' own (the window's, the helpers it
// shares its work with, a wipe's frame-ahead thread): the loads are other processes.
void WipeRun(benchmark::State& state, TBench& bench, const std::string& name, int32_t storedSpeed = kStoredSpeed)
{
    const auto displayCpu = ProcessCpuSeconds;
    TfrmView& view = *bench.View;
    uDisplay::TData& d = *view.FData;
    auto* prototype = dynamic_cast<TQvWipe*>(FindWipe(name));
    const double specified = prototype ? double(prototype->BaseDuration) * (17 - storedSpeed) / 1000 : 0;
    double wall = 0, cpu = 0, steps = 0, frames = 0, worstStep = 0, worstStepCpu = 0, worstStepThreadCpu = 0,
           present = 0, worstPresent = 0, firstStep = 0, laterWorstStep = 0, pace = 0, cpuOverruns = 0,
           worstStepDraw = 0, worstStepPaint = 0, worstStepFaults = 0, worstStepSwitches = 0, faults = 0;
    const double processors = double(AffinityProcessors());
    std::vector<double> drawnSteps; // the wall times of the steps that drew
    for (auto _ : state) {
        d.FCurrentImage = ImageOf(*bench.Old);
        d.FNextImage = ImageOf(*bench.New);
        TSched entry;
        entry.Mode = smWipe;
        entry.Name = name;
        entry.Parm = storedSpeed;
        view.QueueWipe(entry);
        const SteadyClock::time_point t0 = SteadyClock::now();
        const double cpu0 = displayCpu();
        view.BeginPageTransition();
        pace = std::max(pace, double(CurrentThreadPace()));
        for (bool first = true; d.FWipeRunning; first = false) {
            const int32_t before = d.FWipe ? d.FWipe->Progress : 0;
            // The wall clock's reads enclose the processor clocks' reads.
            const SteadyClock::time_point w0 = SteadyClock::now();
            const double c0 = displayCpu();
            const double t0Cpu = ThreadCpuSeconds();
            const TThreadUsage u0 = ThreadUsage();
            const SteadyClock::time_point s0 = SteadyClock::now();
            view.StepTransition();
            const SteadyClock::time_point s1 = SteadyClock::now();
            QCoreApplication::processEvents();
            const SteadyClock::time_point s2 = SteadyClock::now();
            const TThreadUsage u1 = ThreadUsage();
            const double threadCpu = ThreadCpuSeconds() - t0Cpu;
            const double processCpu = displayCpu() - c0;
            const double enclosing = Seconds(SteadyClock::now() - w0);
            const double step = Seconds(s2 - s0);
            faults += u1.Faults - u0.Faults;
            if (step > worstStep) {
                worstStepDraw = Seconds(s1 - s0);
                worstStepPaint = Seconds(s2 - s1);
                worstStepFaults = u1.Faults - u0.Faults;
                worstStepSwitches = u1.Switches - u0.Switches;
            }
            worstStep = std::max(worstStep, step);
            if (threadCpu > enclosing || processCpu > enclosing * processors)
                ++cpuOverruns;
            // Beyond the step itself the enclosing reads hold only the clocks' own reads.
            worstStepCpu = std::max(worstStepCpu, std::min(processCpu, step * processors));
            worstStepThreadCpu = std::max(worstStepThreadCpu, std::min(threadCpu, step));
            if (first)
                firstStep = std::max(firstStep, step);
            else
                laterWorstStep = std::max(laterWorstStep, step);
            ++steps;
            if (!d.FWipe || d.FWipe->Progress != before) {
                drawnSteps.push_back(step);
                ++frames;
                present += Seconds(s2 - s1);
                worstPresent = std::max(worstPresent, Seconds(s2 - s1));
            }
            // The runner's rest between steps; after the last one the wipe's time is over (the
            // window's thread goes back to its pace as it rests).
            view.RestFromTransition();
            if (d.FWipeRunning)
                Sleep(1);
        }
        cpu += displayCpu() - cpu0;
        const double run = Seconds(SteadyClock::now() - t0);
        wall += run;
        state.SetIterationTime(run);
    }
    const double runs = double(state.iterations());
    state.counters["steps_per_s"] = steps / wall;
    state.counters["frames_per_s"] = frames / wall;
    state.counters["cpu_share"] = cpu / wall;
    state.counters["duration_s"] = wall / runs;
    state.counters["specified_s"] = specified;
    state.counters["worst_step_ms"] = worstStep * 1000;
    state.counters["worst_step_cpu_ms"] = worstStepCpu * 1000;
    state.counters["worst_step_thread_cpu_ms"] = worstStepThreadCpu * 1000;
    state.counters["cpu_overrun_steps"] = cpuOverruns;
    state.counters["first_step_ms"] = firstStep * 1000;
    state.counters["later_worst_step_ms"] = laterWorstStep * 1000;
    state.counters["pace"] = pace;
    state.counters["present_ms"] = frames > 0 ? present / frames * 1000 : 0;
    state.counters["worst_present_ms"] = worstPresent * 1000;
    state.counters["worst_step_draw_ms"] = worstStepDraw * 1000;
    state.counters["worst_step_paint_ms"] = worstStepPaint * 1000;
    state.counters["worst_step_faults"] = worstStepFaults;
    state.counters["worst_step_switches"] = worstStepSwitches;
    state.counters["faults_per_frame"] = frames > 0 ? faults / frames : 0;
    std::sort(drawnSteps.begin(), drawnSteps.end());
    auto drawnAt = [&](double share) {
        return drawnSteps.empty() ? 0 : drawnSteps[std::min(drawnSteps.size() - 1, size_t(share * double(drawnSteps.size())))];
    };
    state.counters["median_drawn_step_ms"] = drawnAt(0.5) * 1000;
    state.counters["p90_drawn_step_ms"] = drawnAt(0.9) * 1000;
}

// The reference for the 4K wipes: one copy of a whole 4K frame (32 bits a pixel).
void Memcpy4K(benchmark::State& state)
{
    const size_t bytes = size_t(k4KWidth) * k4KHeight * 4;
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    double total = 0;
    for (auto _ : state) {
        const SteadyClock::time_point t0 = SteadyClock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        const double elapsed = Seconds(SteadyClock::now() - t0);
        total += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["frame_ms"] = total / double(state.iterations()) * 1000;
}

// Busy processes on the processors this benchmark runs on, for as long as the object lives: one
// copy loop over 64 MB blocks per processor of the benchmark's affinity, pinned to it, each a
// process of its own. Being other processes, their time is not the benchmark's: the process's
// clock counts the display's threads alone.
class TBusyProcesses {
public:
    TBusyProcesses()
    {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        sched_getaffinity(0, sizeof mine, &mine);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &mine))
                continue;
            // Started afresh (not forked): a forked copy would share this process's pages, and
            // the display's every first write to a frame would copy a page.
            std::string arg = std::string(displaybench::kCopyLoopArg) + std::to_string(cpu);
            char self[] = "/proc/self/exe";
            char* argv[] = {self, arg.data(), nullptr};
            pid_t pid = 0;
            if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) == 0)
                FChildren.push_back(pid);
        }
    }
    ~TBusyProcesses()
    {
        for (pid_t pid : FChildren)
            kill(pid, SIGKILL);
        for (pid_t pid : FChildren)
            waitpid(pid, nullptr, 0);
    }
    TBusyProcesses(const TBusyProcesses&) = delete;
    TBusyProcesses& operator=(const TBusyProcesses&) = delete;
    int Count() const { return int(FChildren.size()); }

private:
    std::vector<pid_t> FChildren;
};

// A whole frame of the bench's pictures as one block of memory: its size and where it starts
// (the last row of a picture stored bottom up).
size_t FrameBytes(const TBench& bench) { return size_t(bench.Old->Width()) * size_t(bench.Old->Height()) * 4; }

const uint8_t* FrameStart(const TBench& bench)
{
    const TBitmap& old = *bench.Old;
    const bool bottomUp = old.Height() > 1 && old.ScanLine(1) < old.ScanLine(0);
    return old.ScanLine(bottomUp ? old.Height() - 1 : 0);
}

// One copy of a whole frame of the bench's size: the least processor time of several copies,
// taken before the benchmark's own load starts. Other work can only make a copy's processor
// time longer (by the memory bandwidth it takes), never shorter, and the time it holds the
// processor is not counted at all: the worst step is compared with the copy the machine can
// do, not with one the load has slowed as much as the step.
double FrameCopySeconds(const TBench& bench)
{
    if (bench.FrameCopy > 0)
        return bench.FrameCopy;
    const size_t bytes = FrameBytes(bench);
    std::vector<uint8_t> to(bytes);
    const uint8_t* from = FrameStart(bench);
    double least = 1e9;
    for (int i = 0; i < 15; ++i) {
        const double c0 = ThreadCpuSeconds();
        std::memcpy(to.data(), from, bytes);
        benchmark::ClobberMemory();
        least = std::min(least, ThreadCpuSeconds() - c0);
    }
    bench.FrameCopy = least;
    return least;
}

// raised: the display as it runs, asking for raised scheduling for its transitions; false, the
// same without asking (what it did before), for the comparison in one run.
void LoadedWipeRun(benchmark::State& state, TBench& bench, const std::string& name, bool raised)
{
    const double copy = FrameCopySeconds(bench);
    SetThreadPaceRaising(raised);
    {
        TBusyProcesses load;
        WipeRun(state, bench, name);
        state.counters["busy_processes"] = load.Count();
    }
    SetThreadPaceRaising(true);
    state.counters["frame_copy_ms"] = copy * 1000;
    state.counters["worst_step_frames"] = copy > 0 ? state.counters["worst_step_ms"] / (copy * 1000) : 0;
}

// Plain frame copies beside the load, paced as a transition's steps (see the top of the file).
void LoadedFrameCopies(benchmark::State& state, TBench& bench)
{
    const double copy = FrameCopySeconds(bench);
    const size_t bytes = FrameBytes(bench);
    std::vector<uint8_t> to(bytes);
    const uint8_t* from = FrameStart(bench);
    std::memcpy(to.data(), from, bytes); // its pages the process's own before the clock starts
    std::vector<double> copies;
    TThreadPace pace = TThreadPace::Normal;
    {
        TBusyProcesses load;
        pace = RaiseThreadPace();
        for (auto _ : state) {
            const SteadyClock::time_point t0 = SteadyClock::now();
            while (SteadyClock::now() - t0 < std::chrono::seconds(3)) {
                const SteadyClock::time_point c0 = SteadyClock::now();
                std::memcpy(to.data(), from, bytes);
                benchmark::ClobberMemory();
                copies.push_back(Seconds(SteadyClock::now() - c0));
                Sleep(1);
            }
            state.SetIterationTime(Seconds(SteadyClock::now() - t0));
        }
        state.counters["busy_processes"] = load.Count();
    }
    RestoreThreadPace();
    std::sort(copies.begin(), copies.end());
    const double frames = copy > 0 ? 1 / copy : 0;
    state.counters["frame_copy_ms"] = copy * 1000;
    state.counters["copies"] = double(copies.size());
    state.counters["median_copy_frames"] = copies.empty() ? 0 : copies[copies.size() / 2] * frames;
    state.counters["worst_copy_frames"] = copies.empty() ? 0 : copies.back() * frames;
    state.counters["copies_over_6_frames"] =
        double(copies.end() - std::lower_bound(copies.begin(), copies.end(), 6 * copy));
    state.counters["pace"] = double(pace);
}

// The representative page saved as a page file, twice under different names so that each turn
// is a change (the same static page again would not be rebuilt).
std::vector<AnsiString> PageFiles()
{
    static std::vector<AnsiString> files;
    if (!files.empty())
        return files;
    const AnsiString folder = TempFolder() + "kym-display-bench/";
    ForceDirectories(folder);
    std::unique_ptr<TTextPage> page = representative::BuildRepresentativePage();
    for (const char* name : {"turn1.mvq", "turn2.mvq"}) {
        const AnsiString path = folder + name;
        TFileStream stream(path, fmCreate);
        const uint32_t signature = kPageSignature;
        stream.WriteBuffer(&signature, sizeof signature);
        page->SaveToStream(stream);
        files.push_back(path);
    }
    return files;
}

void PageTurn(benchmark::State& state, const char* wipeName)
{
    TBench& bench = Bench();
    TfrmView& view = *bench.View;
    uDisplay::TData& d = *view.FData;
    const std::vector<AnsiString> files = PageFiles();
    std::unique_ptr<TTextPage> reference = LoadPageFile(files[0]);
    const TRect bounds{0, 0, kWidth, kHeight};
    double turn = 0, build = 0, step = 0;
    size_t next = 0;
    TSched entry;
    entry.Mode = smWipe;
    entry.Name = wipeName;
    entry.Parm = kStoredSpeed;
    for (auto _ : state) {
        const SteadyClock::time_point b0 = SteadyClock::now();
        std::unique_ptr<TPageBitmap> image = BuildPageBitmap(reference.get(), false, &bounds, 0);
        build += Seconds(SteadyClock::now() - b0);
        benchmark::DoNotOptimize(image.get());

        view.QueueWipe(entry);
        const SteadyClock::time_point t0 = SteadyClock::now();
        view.ShowPageFile(files[next], 0, -1);
        const bool started = d.FWipeRunning;
        // The runner's next step drives the transition; its first step is the one measured (a
        // wipe such as "Page Bang" may end with it).
        const SteadyClock::time_point s0 = SteadyClock::now();
        if (started)
            view.StepTransition();
        const SteadyClock::time_point s1 = SteadyClock::now();
        step += Seconds(s1 - s0);
        const double elapsed = Seconds(s1 - t0);
        turn += elapsed;
        state.SetIterationTime(elapsed);
        next = 1 - next;
        if (!started)
            state.SkipWithError("the page change did not start a wipe");
        view.StopWipe();
        view.SwitchImage();
    }
    const double runs = double(state.iterations());
    state.counters["turn_ms"] = turn / runs * 1000;
    state.counters["build_page_ms"] = build / runs * 1000;
    state.counters["first_step_ms"] = step / runs * 1000;
    state.counters["ratio"] = build > 0 ? turn / build : 0;
}

// Registers one benchmark per registered wipe, in registration order.
const bool kRegistered = [] {
    RegisterFirstWipeFamily();
    RegisterSecondWipeFamily();
    for (TWipe* wipe = FirstWipe(); wipe; wipe = NextWipe(wipe)) {
        const std::string name = wipe->DisplayName;
        benchmark::RegisterBenchmark(("Wipes/" + name).c_str(),
                                     [name](benchmark::State& state) { WipeRun(state, Bench(), name); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (TWipe* wipe = FirstWipe(); wipe; wipe = NextWipe(wipe)) {
        const std::string name = wipe->DisplayName;
        benchmark::RegisterBenchmark(("Wipes4K/" + name).c_str(),
                                     [name](benchmark::State& state) { WipeRun(state, Bench4K(), name); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const bool big : {false, true}) {
        for (TWipe* wipe = FirstWipe(); wipe; wipe = NextWipe(wipe)) {
            const std::string name = wipe->DisplayName;
            for (const bool raised : {false, true}) {
                const std::string group = std::string(big ? "LoadedWipes4K" : "LoadedWipes") + (raised ? "" : "Unraised");
                benchmark::RegisterBenchmark((group + "/" + name).c_str(),
                                             [name, big, raised](benchmark::State& state) {
                                                 LoadedWipeRun(state, big ? Bench4K() : Bench(), name, raised);
                                             })
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    for (const bool big : {false, true})
        benchmark::RegisterBenchmark(big ? "LoadedFrameCopies4K" : "LoadedFrameCopies",
                                     [big](benchmark::State& state) { LoadedFrameCopies(state, big ? Bench4K() : Bench()); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Memcpy4K", Memcpy4K)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Wipes16/Pix Random",
                                 [](benchmark::State& state) { WipeRun(state, Bench(), "Pix Random", 1); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PageTurn", PageTurn, "Wipe Left")
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // Every wipe: some prepare copies and work bitmaps before their clock starts.
    for (TWipe* wipe = FirstWipe(); wipe; wipe = NextWipe(wipe)) {
        const std::string name = wipe->DisplayName;
        benchmark::RegisterBenchmark(("PageTurn/" + name).c_str(),
                                     [name](benchmark::State& state) { PageTurn(state, name.c_str()); })
            ->Iterations(20)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
} // namespace kym
