// The horizontal crawl at full HD.
//
// BM_HCrawlRun_1920x1080: a real crawl window and its pacing thread, speed 8, a 1920-wide
// strip of 40-pixel text over a long news line, five seconds on the offscreen platform.
// Counters: steps_per_s (steps that moved the text), cpu_share (the process's CPU time as a
// share of one core), max_step_px (the largest single movement). Goal: at least 60 steps a
// second under 0.20 of a core.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "display/fHCrawl.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/strings.h"

namespace kym {
namespace {

constexpr int kMeasuredMs = 5000;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_HCrawlRun_1920x1080(benchmark::State& state)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "display_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);

    QWidget display;
    display.setGeometry(0, 0, 1920, 1080);
    display.show();
    AnsiString text;
    for (int i = 0; i < 400; ++i)
        text += "Headline " + IntToStr(i) + ": the council met on Monday and agreed the budget. ";
    TfrmHCrawl crawl(&display);
    crawl.SetCrawlText(text);
    TTextPhrase* phrase = crawl.FPage->FirstLine->FirstPhrase;
    phrase->Font.Set("Arial", 40);
    phrase->Color = clYellow;
    crawl.LayoutCrawl();
    crawl.FSpeed = 8;
    crawl.FFlags = cfColourBlack;
    crawl.StartCrawl();

    double cpu = 0, real = 0;
    int64_t steps = 0;
    for (auto _ : state) {
        const int64_t before = crawl.FMovedSteps;
        const double cpuStart = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        QTimer::singleShot(kMeasuredMs, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        real += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds() - cpuStart;
        steps += crawl.FMovedSteps - before;
    }
    crawl.StopCrawl();
    state.counters["steps_per_s"] = double(steps) / real;
    state.counters["cpu_share"] = cpu / real;
    state.counters["max_step_px"] = crawl.FMaxStep.load();
}
BENCHMARK(BM_HCrawlRun_1920x1080)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kym
