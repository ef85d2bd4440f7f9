// Reading a schedule in the display.
//
// Schedule/Reload/10000: a display window's runner reads a schedule file of 10,000 page entries
// (ReloadSchedule, as at start and whenever the file changes). Goal: under 10 ms.
// Schedule/FileStreamReference/10000: the same file parsed straight from an unbuffered file
// stream, the way the display read it before (a system call for every field).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <memory>

#include <QApplication>

#include "display/uDisplay.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {
namespace {

const AnsiString& ScheduleOf(int64_t entries)
{
    static AnsiString path;
    if (!path.empty())
        return path;
    const AnsiString folder = TempFolder() + "kym-display-bench-schedule/";
    ForceDirectories(folder);
    TSchedChain schedule;
    for (int64_t i = 0; i < entries; ++i) {
        auto* entry = new TSched();
        entry->Mode = smFile;
        entry->SetFileName(folder + "page" + IntToStr(int32_t(i % 50)) + ".mvq");
        entry->Parm = 10;
        AppendSched(schedule, entry);
    }
    path = folder + "long.scd";
    TFileStream stream(path, fmCreate);
    WriteSchedule(stream, schedule.get());
    return path;
}

void Reload(benchmark::State& state)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "display_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    const AnsiString& path = ScheduleOf(state.range(0));
    auto view = std::make_unique<TfrmView>(nullptr, TRect{0, 0, 64, 48});
    view->FRunner->FSchedulePath = path;
    for (auto _ : state)
        view->FRunner->ReloadSchedule();
    int64_t count = 0;
    for (TSched* e = view->FRunner->FHead; e; e = e->Next)
        ++count;
    if (count != state.range(0))
        state.SkipWithError("the schedule was not read whole");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Reload)->Name("Schedule/Reload")->Arg(10000)->Unit(benchmark::kMillisecond);

void FileStreamReference(benchmark::State& state)
{
    const AnsiString& path = ScheduleOf(state.range(0));
    for (auto _ : state) {
        TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
        TSchedChain chain = ReadSchedule(stream, true, nullptr);
        benchmark::DoNotOptimize(chain.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(FileStreamReference)->Name("Schedule/FileStreamReference")->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kym
