// A display window's play loop while a page stands.
//
// Idle/StaticPage: a 1920x1080 display window on the offscreen platform plays a schedule of one
// page (the representative page, nothing on it moves) that stays for an hour; once the page
// is on screen, three seconds of the modal play loop are measured. Counters: the process's CPU
// time (getrusage) as a share of one core, and the runner's steps per second. Goal: below 1 %
// of a core; a unit runs unattended all day and night showing pages like this one.
//
// Idle/BlinkingPage: the same page with one blinking phrase, for comparison: a page that
// changes by itself keeps the loop's full pace.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include <QApplication>
#include <QTimer>

#include "display/uDisplay.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/files.h"
#include "tests/common/representative_page.h"

namespace kym {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int kMeasuredMs = 3000;
// Long enough for the page to be built and shown before the measurement starts.
constexpr int kSettleMs = 1500;

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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

// A schedule of one page that stays for an hour; the page blinks when asked to.
AnsiString StandingSchedule(bool blinking)
{
    const AnsiString folder = TempFolder() + "kym-display-bench-idle/";
    ForceDirectories(folder);
    std::unique_ptr<TTextPage> page = representative::BuildRepresentativePage();
    if (blinking) {
        TTextLine* line = representative::AddTextLine(*page, 1, 120, 900);
        TTextPhrase* phrase = representative::AddPhrase(*page, *line, "Open now", "Liberation Sans", 48, 0, 0xFFFFFF);
        phrase->Flags |= pfBlink;
        phrase->BlinkRate = 2;
        phrase->BlinkColor = 0x0000FF;
    }
    const AnsiString pagePath = folder + (blinking ? "blinking.mvq" : "static.mvq");
    {
        TFileStream stream(pagePath, fmCreate);
        const uint32_t signature = kPageSignature;
        stream.WriteBuffer(&signature, sizeof signature);
        page->SaveToStream(stream);
    }
    TSchedChain schedule;
    auto* entry = new TSched();
    entry->Mode = smFile;
    entry->SetFileName(pagePath);
    entry->Parm = 3600;
    AppendSched(schedule, entry);
    const AnsiString schedulePath = folder + (blinking ? "blinking.scd" : "static.scd");
    TFileStream stream(schedulePath, fmCreate);
    WriteSchedule(stream, schedule.get());
    return schedulePath;
}

void StandingPage(benchmark::State& state, bool blinking)
{
    EnsureApplication();
    const AnsiString schedule = StandingSchedule(blinking);
    const TDisplayHooks savedHooks = DisplayHooks;
    int64_t steps = 0;
    // The device tick comes once in every step of the runner.
    DisplayHooks.DeviceTick = [&](TfrmView&) { ++steps; };
    double cpuShare = 0, stepsPerSecond = 0;
    for (auto _ : state) {
        auto* view = new TfrmView(nullptr, TRect{0, 0, kWidth, kHeight});
        view->FRunner->FSchedulePath = schedule;
        view->FRunner->ReloadSchedule();
        double cpu0 = 0;
        int64_t steps0 = 0;
        SteadyClock::time_point wall0;
        QTimer::singleShot(kSettleMs, view, [&] {
            if (view->FData->FCurrentFile.empty() || view->FData->FWipeRunning)
                state.SkipWithError("the page was not on screen in time");
            cpu0 = ProcessCpuSeconds();
            steps0 = steps;
            wall0 = SteadyClock::now();
        });
        QTimer::singleShot(kSettleMs + kMeasuredMs, view, [&] {
            const double wall = Seconds(SteadyClock::now() - wall0);
            cpuShare = (ProcessCpuSeconds() - cpu0) / wall;
            stepsPerSecond = double(steps - steps0) / wall;
            state.SetIterationTime(wall);
            view->Abort();
        });
        view->PlayUntilDone();
        delete view;
    }
    DisplayHooks = savedHooks;
    state.counters["cpu_share_pct"] = cpuShare * 100;
    state.counters["steps_per_s"] = stepsPerSecond;
}

void StaticPage(benchmark::State& state) { StandingPage(state, false); }
BENCHMARK(StaticPage)->Name("Idle/StaticPage")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BlinkingPage(benchmark::State& state) { StandingPage(state, true); }
BENCHMARK(BlinkingPage)->Name("Idle/BlinkingPage")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace kym
