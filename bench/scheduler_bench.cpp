// The Graphic Scheduler over a schedule of 2,000 page entries, each with a stored thumbnail
// (sidecar), in a 1280 x 1024 window off-screen, in real time.
//   BM_SchedulerOpen_2000: LoadSchedule until the entry grid's first page is painted; goals:
//     thumbnail_loads <= visible_boxes, and (open - visible_boxes x thumbnail) / 2000 within
//     0.2 of one BM_LoadPageThumbnail.
//   BM_SchedulerScroll_2000: Page Down to the last box, each page painted; goals: each box
//     loaded once (thumbnail_loads <= 2000 + visible_boxes) in at most 3 x thumbnail_loads
//     thumbnails' time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>

#include "model/uPagePreview.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uThumbFiles.h"

namespace kym {
namespace {

namespace fs = std::filesystem;
// Times the scheduler window on a generated folder of page images, thumbnails and one schedule
// file, which the benchmarks share and which is built on first use. Opening and scrolling each get
// a new window per round, made and destroyed with the clock stopped, and take the difference in
// the form's ThumbnailLoads counter around the timed work. Loading a single thumbnail is timed
// separately as the unit for judging the other two.
constexpr int kEntries = 2000;

struct TFixture {
    fs::path dir;
    AnsiString schedule;
    TFixture()
    {
        static int argc = 1;
        static char name[] = "scheduler_bench";
        static char* argv[] = {name, nullptr};
        // The final 0 keeps a platform already set in the environment, so the run can be pointed
        // at another one.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!QApplication::instance()) // other benchmarks of this program may have made it
            new QApplication(argc, argv);
        // The process id keeps runs going on at the same time out of each other's folder, which
        // the destructor deletes whole.
        dir = fs::temp_directory_path() / ("kym_schedbench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        TBoxGrid grid;
        TScheduleEdit edit(grid);
        QImage img(320, 240, QImage::Format_RGB32);
        std::vector<std::unique_ptr<TSched>> entries;
        for (int i = 0; i < kEntries; ++i) {
            // Neighbouring pages get different colours: entry 300 is filled with (44, 52, 128), as
            // 300 % 256 = 44 and 2100 % 256 = 52.
            img.fill(QColor(i % 256, (i * 7) % 256, 128));
            AnsiString file = (dir / ("p" + std::to_string(i) + ".png")).string();
            img.save(QString::fromStdString(file), "PNG", 100);
            WriteThumbnailFile(file, ThumbnailOf(img));
            entries.push_back(std::make_unique<TSched>());
            entries.back()->Mode = smFile;
            entries.back()->Name = file;
            entries.back()->Parm = 8;
        }
        // Ownership of the entries passes to the editor here; the vector is not to be used
        // afterwards.
        edit.SetEntries(std::move(entries));
        schedule = (dir / "bench.scd").string();
        edit.SaveSchedule(schedule, dir.string());
    }
    ~TFixture() { fs::remove_all(dir); }
};

// The first call writes all the images, which is slow, so each benchmark calls this before its
// loop starts the clock. Being static, the folder lasts until the program exits.
TFixture& Fixture()
{
    static TFixture f;
    return f;
}

std::unique_ptr<TfrmScheduler> Window()
{
    auto form = std::make_unique<TfrmScheduler>(nullptr);
    form->setGeometry(0, 0, 1280, 1024);
    form->show();
    // Handles the events that showing the window has posted, so that they do not fall into the
    // timed part.
    QApplication::processEvents();
    return form;
}

void BM_SchedulerOpen_2000(benchmark::State& state)
{
    TFixture& fx = Fixture();
    int64_t loads = 0, visible = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto form = Window();
        int64_t before = form->ThumbnailLoads;
        state.ResumeTiming();
        form->LoadSchedule(fx.schedule, false);
        // Paints the grid at once into a pixmap, which is thrown away; without it the clock would
        // stop before the first page had been drawn.
        form->scdData->grab();
        state.PauseTiming();
        loads += form->ThumbnailLoads - before;
        visible += form->scdData->VisibleCount();
        form->Edit().SetModified(false);
        form.reset();
        state.ResumeTiming();
    }
    // The totals are divided by the number of rounds: 60 loads over 3 rounds are reported as 20.
    state.counters["thumbnail_loads"] = benchmark::Counter(double(loads), benchmark::Counter::kAvgIterations);
    state.counters["visible_boxes"] = benchmark::Counter(double(visible), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SchedulerOpen_2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SchedulerScroll_2000(benchmark::State& state)
{
    TFixture& fx = Fixture();
    int64_t loads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto form = Window();
        form->LoadSchedule(fx.schedule, false);
        form->scdData->grab();
        // Read after the first page has been painted, so the counter covers only loads caused by
        // paging.
        int64_t before = form->ThumbnailLoads;
        state.ResumeTiming();
        // Relies on Page Down moving the item index on until it reaches MaxRange. Each page is
        // painted before the next key, so none is skipped over undrawn.
        while (form->scdData->ItemIndex() < form->scdData->MaxRange()) {
            form->scdData->KeyDown(Qt::Key_PageDown);
            form->scdData->grab();
        }
        state.PauseTiming();
        loads += form->ThumbnailLoads - before;
        form->Edit().SetModified(false);
        form.reset();
        state.ResumeTiming();
    }
    state.counters["thumbnail_loads"] = benchmark::Counter(double(loads), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SchedulerScroll_2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Covers reading the thumbnail and turning it into a QImage. For the goal on opening, with made-up
// figures: 40 ms to open, 20 visible boxes and 0.5 ms here leave (40 - 10) / 2000 = 0.015 ms per
// entry, under the 0.1 ms that 0.2 of a thumbnail allows.
void BM_LoadPageThumbnail(benchmark::State& state)
{
    AnsiString file = (Fixture().dir / "p5.png").string();
    for (auto _ : state) {
        auto t = LoadPageThumbnail(file);
        QImage img = ImageOfBitmap(*t);
        benchmark::DoNotOptimize(img);
    }
}
BENCHMARK(BM_LoadPageThumbnail)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace kym

BENCHMARK_MAIN();
