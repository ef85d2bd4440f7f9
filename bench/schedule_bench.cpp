// Schedule files: loading and saving schedules of 1,000 and 100,000 entries. The cost should
// grow linearly with the entries: LoadScaling and SaveScaling report the ratio of the large
// run to the small one measured in the same process (linear is 100; the goal for loading is
// at most 120). Saving sorts the schedule's file names, so it may grow a little faster.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"

namespace kym {
namespace {

// A schedule of the usual mix: pages with validity windows and settings, wipes, time loops
// and now and then a package, with file names in no particular order.
TSchedChain MakeSchedule(int count)
{
    std::vector<int> numbers(static_cast<size_t>(count));
    std::iota(numbers.begin(), numbers.end(), 0);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    TSched* head = nullptr;
    TSched* tail = nullptr;
    auto append = [&](TSched* entry) {
        if (tail) {
            tail->Next = entry;
            entry->Prev = tail;
        } else {
            head = entry;
        }
        tail = entry;
    };
    int made = 0;
    for (int n : numbers) {
        if (made >= count)
            break;
        auto* entry = new TSched;
        switch (made % 4) {
        case 0:
        case 1:
            entry->Mode = smFile;
            entry->Name = ".\\Pages\\page" + std::to_string(n) + ".mvq";
            entry->Parm = 10;
            entry->Config = "DUCK=1 TRACK=\"lobby screen\"";
            entry->Expiry.Flags = efDateRange | efWeekdays;
            entry->Expiry.FromDate = 45000;
            entry->Expiry.ToDate = 46000;
            entry->Expiry.Week = 0x41;
            break;
        case 2:
            entry->Mode = smWipe;
            entry->Name = "Fade In";
            entry->Config = "SPEED=5";
            break;
        default:
            if (made % 100 == 3) {
                entry->Mode = smPackage;
                entry->Name = "Package " + std::to_string(n);
                for (int i = 0; i < 5; ++i) {
                    auto* inner = new TSched;
                    inner->Mode = smFile;
                    inner->Name = ".\\Pages\\inner" + std::to_string(n) + "_" + std::to_string(i) + ".mvq";
                    entry->Contents.Add(inner);
                }
            } else {
                entry->Mode = smTimeLoop;
                entry->Parm = 0x10 | (8 << 16);
            }
            break;
        }
        append(entry);
        ++made;
    }
    return TSchedChain(head);
}

TMemoryStream& SavedSchedule(int count)
{
    static std::map<int, TMemoryStream> saved;
    TMemoryStream& stream = saved[count];
    if (stream.Size() == 0) {
        TSchedChain chain = MakeSchedule(count);
        WriteSchedule(stream, chain.get());
    }
    return stream;
}

TSchedChain Load(int count)
{
    TMemoryStream& stream = SavedSchedule(count);
    stream.SetPosition(0);
    return ReadSchedule(stream, false, nullptr);
}

void BM_LoadSchedule(benchmark::State& state)
{
    const int count = int(state.range(0));
    SavedSchedule(count);
    for (auto _ : state) {
        TSchedChain chain = Load(count);
        benchmark::DoNotOptimize(chain.get());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * SavedSchedule(count).Size());
}
BENCHMARK(BM_LoadSchedule)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SaveSchedule(benchmark::State& state)
{
    const int count = int(state.range(0));
    TSchedChain chain = MakeSchedule(count);
    // One stream for every round, as a program saving through one file stream would: a fresh
    // block each round would measure the kernel handing out new pages.
    TMemoryStream stream;
    for (auto _ : state) {
        stream.Clear();
        WriteSchedule(stream, chain.get());
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SaveSchedule)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The large run against the small one inside one loop, in thread CPU time, so that the ratio
// comes from one machine state and other processes do not count.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class Run> void ReportScaling(benchmark::State& state, int smallRepeats, Run run)
{
    double small = 0, large = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        for (int i = 0; i < smallRepeats; ++i)
            run(1000);
        const double t1 = ThreadSeconds();
        run(100000);
        const double t2 = ThreadSeconds();
        small += (t1 - t0) / smallRepeats;
        large += t2 - t1;
    }
    state.counters["ratio_100k_to_1k"] = large / small;
}

void BM_LoadScaling(benchmark::State& state)
{
    SavedSchedule(1000);
    SavedSchedule(100000);
    // The small load is repeated until it covers as many entries as the large one: a few loads
    // of a fifth of a millisecond each are at the mercy of every interruption, and the first
    // one after the large load starts from caches the large one has filled.
    ReportScaling(state, 100, [](int count) { benchmark::DoNotOptimize(Load(count).get()); });
}
BENCHMARK(BM_LoadScaling)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveScaling(benchmark::State& state)
{
    TSchedChain small = MakeSchedule(1000), large = MakeSchedule(100000);
    TMemoryStream stream;
    ReportScaling(state, 20, [&](int count) {
        stream.Clear();
        WriteSchedule(stream, count == 1000 ? small.get() : large.get());
        benchmark::DoNotOptimize(stream.Memory());
    });
}
BENCHMARK(BM_SaveScaling)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace kym

BENCHMARK_MAIN();
