// A display window's play loop while a page stands.
//
// Idle/StaticPage: a 1920x1080 display window on the offscreen platform plays a schedule of one
// page (the representative page, nothing on it moves) that stays for an hour; once the page
// is on screen, ten seconds of the modal play loop are measured (three for the others below). Counters: the process's CPU
// time (getrusage) as a share of one core, and the runner's steps per second. Goal: below 0.3 %
// of a core; a unit runs unattended all day and night showing pages like this one. The same
// run measures a bare Qt program beside it (a shown 1920x1080 widget and a 50 ms timer that
// does nothing, ten seconds before and ten after the page: a few milliseconds of processor time
// in three seconds were decided by one disturbance) and reports the page's cost as a ratio to
// it; goal 1.2. This is the display loop alone: the main window's heartbeat (20 wake-ups a
// second) is not in it. The whole program standing on a page against the same yardstick is
// program_bench's Standing/AgainstBareQt.
//
// Idle/BlinkingPage: the same page with one blinking phrase (twice a second); goal below 2 %.
// Idle/AnalogClock: the analog clock entry; goal below 2 %. Idle/Crawl: a crawl (speed 8,
// 40-pixel text) over the page, at its full pace; goal below 8 %. The loop sleeps until the
// next thing is due and presents only what changed.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include "display/uDisplay.h"
#include "display/uDisplayWindows.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "tests/common/representative_page.h"

namespace kym {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int kMeasuredMs = 3000;
// The standing page and its reference cost so little that they need longer.
constexpr int kRatioMeasuredMs = 10000;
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

// The reference: what a Qt program that shows a window and wakes every 50 ms costs, measured
// as the page is (the same settling time, then the same span).
double BareQtTimerShare(int measuredMs)
{
    QWidget window;
    window.resize(kWidth, kHeight);
    window.show();
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, &window, [] {});
    tick.start();
    QEventLoop loop;
    double cpu0 = 0, share = 0;
    SteadyClock::time_point wall0;
    QTimer::singleShot(kSettleMs, &window, [&] {
        cpu0 = ProcessCpuSeconds();
        wall0 = SteadyClock::now();
    });
    QTimer::singleShot(kSettleMs + measuredMs, &window, [&] {
        share = (ProcessCpuSeconds() - cpu0) / Seconds(SteadyClock::now() - wall0);
        loop.quit();
    });
    loop.exec();
    return share;
}

enum class TStanding { Static, Blinking, AnalogClock, Crawl };

void SavePage(TTextPage& page, const AnsiString& path)
{
    TFileStream stream(path, fmCreate);
    const uint32_t signature = kPageSignature;
    stream.WriteBuffer(&signature, sizeof signature);
    page.SaveToStream(stream);
}

// A schedule that stands for an hour: one page (with a blinking phrase when asked), the analog
// clock entry, or a crawl over the page.
AnsiString StandingSchedule(TStanding kind)
{
    const AnsiString folder = TempFolder() + "kym-display-bench-idle/";
    ForceDirectories(folder);
    const bool blinking = kind == TStanding::Blinking;
    std::unique_ptr<TTextPage> page = representative::BuildRepresentativePage();
    if (blinking) {
        TTextLine* line = representative::AddTextLine(*page, 1, 120, 900);
        TTextPhrase* phrase = representative::AddPhrase(*page, *line, "Open now", "Liberation Sans", 48, 0, 0xFFFFFF);
        phrase->Flags |= pfBlink;
        phrase->BlinkRate = 2;
        phrase->BlinkColor = 0x0000FF;
    }
    const AnsiString pagePath = folder + (blinking ? "blinking.mvq" : "static.mvq");
    SavePage(*page, pagePath);
    TSchedChain schedule;
    if (kind == TStanding::Crawl) {
        TTextPage crawl;
        crawl.Width = kWidth;
        crawl.Height = kHeight;
        TTextLine* line = crawl.AddLine();
        TTextPhrase* phrase = crawl.AddPhrase(*line);
        for (int i = 0; i < 400; ++i)
            phrase->Text += "Headline " + IntToStr(i) + ": the council met on Monday and agreed the budget. ";
        phrase->Font.Set("Arial", 40);
        phrase->Color = clYellow;
        SavePage(crawl, folder + "crawl.mvq");
        auto* entry = new TSched();
        entry->Mode = smCrawl;
        entry->Name = folder + "crawl.mvq";
        entry->Parm = 8;
        AppendSched(schedule, entry);
    }
    auto* entry = new TSched();
    if (kind == TStanding::AnalogClock) {
        entry->Mode = smAnalogClock;
    } else {
        entry->Mode = smFile;
        entry->SetFileName(pagePath);
    }
    entry->Parm = 3600;
    AppendSched(schedule, entry);
    const char* names[] = {"static.scd", "blinking.scd", "clock.scd", "crawl.scd"};
    const AnsiString schedulePath = folder + names[int(kind)];
    TFileStream stream(schedulePath, fmCreate);
    WriteSchedule(stream, schedule.get());
    return schedulePath;
}

void StandingPage(benchmark::State& state, TStanding kind)
{
    EnsureApplication();
    // The entry kinds and the display's hooks, as the program has them.
    static const bool installed = [] {
        InstallDisplayWindows();
        return true;
    }();
    (void)installed;
    const AnsiString schedule = StandingSchedule(kind);
    const TDisplayHooks savedHooks = DisplayHooks;
    int64_t steps = 0;
    // The device tick comes once in every step of the runner.
    DisplayHooks.DeviceTick = [&](TfrmView&) { ++steps; };
    double cpuShare = 0, stepsPerSecond = 0, bareShare = 0;
    for (auto _ : state) {
        const bool withReference = kind == TStanding::Static;
        const int measuredMs = withReference ? kRatioMeasuredMs : kMeasuredMs;
        if (withReference)
            bareShare = BareQtTimerShare(measuredMs);
        auto* view = new TfrmView(nullptr, TRect{0, 0, kWidth, kHeight});
        view->FRunner->FSchedulePath = schedule;
        view->FRunner->ReloadSchedule();
        double cpu0 = 0;
        int64_t steps0 = 0;
        SteadyClock::time_point wall0;
        QTimer::singleShot(kSettleMs, view, [&] {
            if ((kind != TStanding::AnalogClock && view->FData->FCurrentFile.empty()) || view->FData->FWipeRunning)
                state.SkipWithError("the page was not on screen in time");
            cpu0 = ProcessCpuSeconds();
            steps0 = steps;
            wall0 = SteadyClock::now();
        });
        QTimer::singleShot(kSettleMs + measuredMs, view, [&] {
            const double wall = Seconds(SteadyClock::now() - wall0);
            cpuShare = (ProcessCpuSeconds() - cpu0) / wall;
            stepsPerSecond = double(steps - steps0) / wall;
            state.SetIterationTime(wall);
            view->Abort();
        });
        view->PlayUntilDone();
        delete view;
        if (withReference)
            bareShare = (bareShare + BareQtTimerShare(measuredMs)) / 2;
    }
    DisplayHooks = savedHooks;
    state.counters["cpu_share_pct"] = cpuShare * 100;
    state.counters["steps_per_s"] = stepsPerSecond;
    if (bareShare > 0) {
        state.counters["bare_qt_pct"] = bareShare * 100;
        state.counters["x_bare_qt"] = cpuShare / bareShare;
    }
}

void StaticPage(benchmark::State& state) { StandingPage(state, TStanding::Static); }
BENCHMARK(StaticPage)->Name("Idle/StaticPage")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BlinkingPage(benchmark::State& state) { StandingPage(state, TStanding::Blinking); }
BENCHMARK(BlinkingPage)->Name("Idle/BlinkingPage")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void AnalogClock(benchmark::State& state) { StandingPage(state, TStanding::AnalogClock); }
BENCHMARK(AnalogClock)->Name("Idle/AnalogClock")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void CrawlOverPage(benchmark::State& state) { StandingPage(state, TStanding::Crawl); }
BENCHMARK(CrawlOverPage)->Name("Idle/Crawl")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace kym
