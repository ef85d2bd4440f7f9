// Progress reports from worker threads: BM_ProgressReportFlood has four workers post 200,000
// progress reports to the transfer progress window and runs until the last one shows;
// BM_EmptyQueuedCallFlood is the reference: the same threads post as many empty queued calls
// to a plain QObject. Goal: the flood takes at most three times the reference.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <QApplication>
#include <QProgressBar>

#include "foundation/ui/fProgress.h"

namespace {

constexpr int kWorkers = 4;
constexpr int kReports = 200'000;
constexpr int kPerWorker = kReports / kWorkers;
constexpr int64_t kFileSize = 1'000'000;

QApplication& BenchApplication()
{
    static int argc = 1;
    static char name[] = "foundation_bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    return app;
}

// Starts the workers, pumps the GUI thread while they post, then posts one last report and
// pumps until done() says it arrived.
template <class PostOne, class PostLast, class Done>
void Flood(PostOne postOne, PostLast postLast, Done done)
{
    std::atomic<int> running{kWorkers};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kPerWorker; ++i)
                postOne(w, i);
            running.fetch_sub(1);
        });
    while (running.load() > 0)
        QCoreApplication::processEvents();
    for (std::thread& worker : workers)
        worker.join();
    postLast();
    while (!done())
        QCoreApplication::processEvents();
}

void BM_ProgressReportFlood(benchmark::State& state)
{
    BenchApplication();
    kym::TfrmProgress form;
    form.HideSchedule();
    for (auto _ : state) {
        form.StartFile("FLOOD.MVQ", kFileSize);
        Flood([](int w, int i) { kym::TfrmProgress::PostProgress(int64_t(i) * kWorkers + w); },
              [] { kym::TfrmProgress::PostProgress(kFileSize - 1); },
              [&form] { return form.Progress->value() == kFileSize - 1; });
    }
    state.SetItemsProcessed(state.iterations() * kReports);
}
BENCHMARK(BM_ProgressReportFlood)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EmptyQueuedCallFlood(benchmark::State& state)
{
    BenchApplication();
    QObject receiver;
    for (auto _ : state) {
        std::atomic<bool> arrived{false};
        Flood([&receiver](int, int) { QMetaObject::invokeMethod(&receiver, [] {}, Qt::QueuedConnection); },
              [&] { QMetaObject::invokeMethod(&receiver, [&arrived] { arrived = true; }, Qt::QueuedConnection); },
              [&arrived] { return arrived.load(); });
    }
    state.SetItemsProcessed(state.iterations() * kReports);
}
BENCHMARK(BM_EmptyQueuedCallFlood)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
