// A crawl over a running schedule at full HD, against the same crawl over one standing page.
//
// BM_CrawlOverSchedule_1920x1080: a 1920x1080 display window plays a schedule of a crawl entry
// (speed 8, a long news line in 40-pixel Arial) and three pages of one second each, every
// change made by "Wipe Left", for five seconds through its own play loop on the offscreen
// platform. BM_CrawlOverStandingPage_1920x1080: the same crawl over one page that stands.
// Counters: steps_per_s (crawl steps that moved the text), cpu_share (the process's CPU time
// as a share of one core), max_gap_ms (the longest time between two moving steps).
// Goal: over the schedule at least 60 steps/s and at least 0.9 of the standing page's rate.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <QApplication>
#include <QTimer>

#include "display/fHCrawl.h"
#include "display/uDisplay.h"
#include "display/uDisplayWindows.h"
#include "display/uViewCrawl.h"
#include "effects/uWipe.h"
#include "effects/uWipes1.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"

namespace kym {
namespace {

constexpr int kMeasuredMs = 5000;
// The first page's change and the crawl's start come before the measurement.
constexpr int kWarmUpMs = 3000;
constexpr int32_t kWidth = 1920, kHeight = 1080;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The data folder with three pages and the crawl file, made once.
const AnsiString& Folder()
{
    static const AnsiString folder = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "display_bench";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);
        AnsiString path = TempFolder() + "kym-bench-entries-XXXXXX";
        if (!mkdtemp(path.data()))
            std::abort();
        path += "/";
        SetDataRoot(path);
        RegisterFirstWipeFamily();
        InstallDisplayWindows();
        const uint32_t colours[] = {0xFF203040, 0xFF405060, 0xFF607080};
        for (int i = 0; i < 3; ++i) {
            TBitmap page(kWidth, kHeight, pf32bit);
            page.Image().Fill(colours[i]);
            page.SaveToFile(path + "page" + IntToStr(i) + ".bmp");
        }
        TTextPage crawl;
        crawl.Width = kWidth;
        crawl.Height = kHeight;
        TTextLine* line = crawl.AddLine();
        TTextPhrase* phrase = crawl.AddPhrase(*line);
        for (int i = 0; i < 400; ++i)
            phrase->Text += "Headline " + IntToStr(i) + ": the council met on Monday and agreed the budget. ";
        phrase->Font.Set("Arial", 40);
        phrase->Color = clYellow;
        TFileStream out(path + "crawl.mvq", fmCreate);
        const uint32_t signature = kPageSignature;
        out.WriteBuffer(&signature, sizeof(signature));
        crawl.SaveToStream(out);
        return path;
    }();
    return folder;
}

TSched* Entry(int32_t mode, const AnsiString& name, int32_t parm)
{
    auto* entry = new TSched;
    entry->Mode = mode;
    entry->Name = name;
    entry->Parm = parm;
    return entry;
}

void RunCrawl(benchmark::State& state, bool schedule)
{
    const AnsiString& folder = Folder();
    TSched* head = nullptr;
    AppendSched(head, Entry(smCrawl, folder + "crawl.mvq", 8));
    if (schedule) {
        for (int i = 0; i < 3; ++i) {
            AppendSched(head, Entry(smWipe, "Wipe Left", 8));
            AppendSched(head, Entry(smFile, folder + "page" + IntToStr(i) + ".bmp", 1));
        }
    } else {
        AppendSched(head, Entry(smFile, folder + "page0.bmp", 100000));
    }
    auto* view = new TfrmView(nullptr, TRect{0, 0, kWidth, kHeight});
    view->SetSchedule(head);

    // The crawl's moving steps, watched from the window's own event loop.
    int64_t lastMoved = 0;
    auto lastMove = std::chrono::steady_clock::now();
    double maxGapMs = 0;
    bool measuring = false;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        TfrmHCrawl* crawl = ViewCrawl(*view);
        if (!crawl)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (crawl->FMovedSteps != lastMoved) {
            if (measuring)
                maxGapMs = std::max(maxGapMs, std::chrono::duration<double, std::milli>(now - lastMove).count());
            lastMoved = crawl->FMovedSteps;
            lastMove = now;
        }
    });
    watch.start(1);

    double cpu = 0, real = 0;
    int64_t steps = 0;
    for (auto _ : state) {
        QTimer::singleShot(kWarmUpMs, view, [&] {
            measuring = true;
            lastMove = std::chrono::steady_clock::now();
        });
        double cpuStart = 0;
        int64_t before = 0;
        auto start = std::chrono::steady_clock::now();
        QTimer::singleShot(kWarmUpMs, view, [&] {
            cpuStart = CpuSeconds();
            start = std::chrono::steady_clock::now();
            before = ViewCrawl(*view) ? ViewCrawl(*view)->FMovedSteps.load() : 0;
        });
        QTimer::singleShot(kWarmUpMs + kMeasuredMs, view, [&] {
            real += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cpu += CpuSeconds() - cpuStart;
            steps += (ViewCrawl(*view) ? ViewCrawl(*view)->FMovedSteps.load() : 0) - before;
            view->FData->FStopped = true;
        });
        view->PlayUntilDone();
    }
    watch.stop();
    delete view;
    state.counters["steps_per_s"] = real > 0 ? double(steps) / real : 0;
    state.counters["cpu_share"] = real > 0 ? cpu / real : 0;
    state.counters["max_gap_ms"] = maxGapMs;
}

void BM_CrawlOverSchedule_1920x1080(benchmark::State& state) { RunCrawl(state, true); }
void BM_CrawlOverStandingPage_1920x1080(benchmark::State& state) { RunCrawl(state, false); }

BENCHMARK(BM_CrawlOverSchedule_1920x1080)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CrawlOverStandingPage_1920x1080)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kym
