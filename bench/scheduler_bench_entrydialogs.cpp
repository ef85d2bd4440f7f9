// Block Detail applied in the Graphic Scheduler window, against BM_SchedulerOpen_2000.
//   BM_BlockDetailApply_2000: 2,000 marked entries (1,000 pages, each after a sound); page time,
//     expiry, logging and "Insert Missing Wipes" applied in the window as one undo step, the
//     boxes redrawn (the grid painted); counter `changed`. Goal: at most 3 x
//     BM_SchedulerOpen_2000.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <QApplication>
#include <QImage>

#include "effects/uWipes1.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryDialogs.h"
#include "scheduler/uEntryFields.h"
#include "scheduler/uThumbFiles.h"

namespace kym {
namespace {

namespace fs = std::filesystem;
// Each pair is one sound and one page, so the fixture holds 2 x 1,000 = 2,000 entries. With a wipe
// added per page the benchmark expects 3 x 1,000 = 3,000 afterwards.
constexpr int kPairs = 1000;

// One second of 8 kHz 8-bit mono silence: the box reads its length by the RIFF rule.
void WriteWave(const AnsiString& path)
{
    const uint32_t rate = 8000, data = 8000;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes of "WAVE", 24 of the fmt chunk and 8
    // of the data header make 36, so this writes 8,036 for a file of 8,044 bytes.
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate);
    u16(1);
    u16(8);
    out.write("data", 4);
    u32(data);
    // 8-bit PCM samples are unsigned, so silence is the midpoint 128 and not 0.
    std::string silence(data, char(128));
    out.write(silence.data(), std::streamsize(silence.size()));
}

// Holds the master entries and their files. The benchmark clones the entries for each pass, so a
// pass never starts from entries that an earlier one changed.
struct TBlockFixture {
    fs::path dir;
    std::vector<std::unique_ptr<TSched>> entries;
    TBlockFixture()
    {
        // QApplication keeps references to argc and argv, so they must be static and outlive this
        // constructor.
        static int argc = 1;
        static char name[] = "scheduler_bench";
        static char* argv[] = {name, nullptr};
        // Must come before the QApplication is made; the last argument 0 keeps a platform the
        // caller has already set.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!QApplication::instance())
            new QApplication(argc, argv);
        RegisterFirstWipeFamily();
        // The process id keeps two runs at the same time out of each other's folder, which the
        // destructor removes.
        dir = fs::temp_directory_path() / ("kym_blockbench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        QImage img(320, 240, QImage::Format_RGB32);
        for (int i = 0; i < kPairs; ++i) {
            auto sound = std::make_unique<TSched>();
            sound->Mode = smSound;
            sound->Name = (dir / ("s" + std::to_string(i) + ".wav")).string();
            WriteWave(sound->Name);
            sound->Parm = 3;
            entries.push_back(std::move(sound));
            img.fill(QColor(i % 256, (i * 7) % 256, 128));
            AnsiString file = (dir / ("p" + std::to_string(i) + ".png")).string();
            // For PNG, quality 100 means no compression, which trades disk space for a quicker
            // setup.
            img.save(QString::fromStdString(file), "PNG", 100);
            WriteThumbnailFile(file, ThumbnailOf(img));
            auto page = std::make_unique<TSched>();
            page->Mode = smFile;
            page->Name = file;
            page->Parm = 8;
            entries.push_back(std::move(page));
        }
    }
    ~TBlockFixture() { fs::remove_all(dir); }
};

// Built on the first call and kept until the program exits; the benchmark calls it before its
// loop, so the file writing is not timed.
TBlockFixture& BlockFixture()
{
    static TBlockFixture f;
    return f;
}

void BM_BlockDetailApply_2000(benchmark::State& state)
{
    TBlockFixture& fx = BlockFixture();
    TRedRange range;
    range.SetPageTime = true;
    range.PageTime = 7;
    range.SetExpiry = true;
    range.Expiry.Flags = efWeekdays;
    range.Expiry.Week = 0x41;
    range.SetLogging = true;
    range.LoggingOn = false;
    range.WipeMode = rwInsertMissing;
    range.WipeName = FirstWipe() ? FirstWipe()->DisplayName : AnsiString("Fade");
    int64_t changed = 0;
    // Only the apply and the redraw after it are timed. Every pass gets a fresh window, since
    // applying changes the schedule.
    for (auto _ : state) {
        state.PauseTiming();
        auto form = std::make_unique<TfrmScheduler>(nullptr);
        form->setGeometry(0, 0, 1280, 1024);
        form->show();
        QApplication::processEvents();
        std::vector<std::unique_ptr<TSched>> copies;
        for (auto& e : fx.entries)
            copies.push_back(e->Clone());
        form->Edit().SetEntries(std::move(copies));
        // Emptying the undo list here lets the CanUndo() check below speak for the apply alone.
        form->Edit().ClearUndo();
        form->scdData->MarkAll();
        // Paints the grid once untimed, so the timed grab measures the redraw and not the first
        // drawing.
        form->scdData->grab();
        state.ResumeTiming();
        changed += ApplyBlockDetail(*form, range);
        form->scdData->grab();
        state.PauseTiming();
        if (form->Edit().Count() != 3 * kPairs || !form->Edit().CanUndo())
            state.SkipWithError("the wipes were not inserted as one undo step");
        form->Edit().SetModified(false);
        form.reset();
        state.ResumeTiming();
    }
    // kAvgIterations divides the sum by the passes: 6,000 changes over 3 passes would be reported
    // as 2,000.
    state.counters["changed"] = benchmark::Counter(double(changed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BlockDetailApply_2000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kym
