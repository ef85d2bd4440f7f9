// The scheduler's archive entries against plain zlib on 16 MiB, half random and half text,
// made once before any clock starts. Each is run five times; the median is the figure. On a
// machine whose load changes from minute to minute the two medians are taken at different
// times, so the *OverZlib pairs time the entry and zlib back to back in every iteration and
// report the median of the pairs' ratios (x_zlib, goal 1.2).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/streams.h"
#include "scheduler/uZL.h"

using namespace kym;

namespace {

const std::string& Data()
{
    static const std::string data = [] {
        constexpr size_t kSize = 16u << 20;
        std::string s(kSize, '\0');
        std::mt19937 rng(7);
        for (size_t i = 0; i < kSize / 2; ++i)
            s[i] = char(rng());
        static const char* words[] = {"schedule ", "page ", "weather ", "crawl ", "display ", "\r\n"};
        for (size_t i = kSize / 2; i < kSize;) {
            const char* w = words[rng() % 6];
            for (; *w && i < kSize; ++w)
                s[i++] = *w;
        }
        return s;
    }();
    return data;
}

void BM_ArchiveAdd_16MiB(benchmark::State& state)
{
    // The source is made before the clock starts, as zlib's input is: copying 16 MiB into a
    // new stream is no part of adding it (and costs 4,096 first touches of fresh pages).
    TStringStream source(Data());
    for (auto _ : state) {
        TMemoryStream archive;
        AddArchiveEntry(archive, source, "data.bin", nullptr, "", 0, nullptr, 3);
        benchmark::DoNotOptimize(archive.Size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}

void BM_ZlibCompress_16MiB(benchmark::State& state)
{
    std::vector<uint8_t> out(compressBound(Data().size()));
    for (auto _ : state) {
        uLongf n = out.size();
        compress2(out.data(), &n, reinterpret_cast<const Bytef*>(Data().data()), Data().size(), 9);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}

void BM_ArchiveExtract_16MiB(benchmark::State& state)
{
    TMemoryStream archive;
    {
        TStringStream source(Data());
        AddArchiveEntry(archive, source, "data.bin", nullptr, "", 0, nullptr, 3);
    }
    // One destination of the full size, reused as zlib's buffer is.
    TMemoryStream out;
    out.SetSize(int64_t(Data().size()));
    for (auto _ : state) {
        archive.SetPosition(0);
        TArchiveHeader h;
        ReadArchiveHeader(archive, h, false);
        out.SetPosition(0);
        if (ExtractArchiveEntry(&out, archive, h, "") != 0)
            state.SkipWithError("extract failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}

void BM_ZlibUncompress_16MiB(benchmark::State& state)
{
    std::vector<uint8_t> packed(compressBound(Data().size()));
    uLongf n = packed.size();
    compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(Data().data()), Data().size(), 9);
    std::vector<uint8_t> out(Data().size());
    for (auto _ : state) {
        uLongf m = out.size();
        uncompress(out.data(), &m, packed.data(), n);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}

double MillisecondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Times `ours` and `zlib` back to back in each iteration, in alternating order; the iteration's
// time is ours, the counter the median of ours over zlib.
void Paired(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& zlib)
{
    std::vector<double> ratios;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (ratios.size() % 2 == 0) {
            a = MillisecondsOf(ours);
            b = MillisecondsOf(zlib);
        } else {
            b = MillisecondsOf(zlib);
            a = MillisecondsOf(ours);
        }
        state.SetIterationTime(a / 1000);
        ratios.push_back(a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty())
        state.counters["x_zlib"] = ratios[ratios.size() / 2];
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}

void BM_ArchiveAddOverZlib(benchmark::State& state)
{
    std::vector<uint8_t> out(compressBound(Data().size()));
    TStringStream source(Data()); // made once, as zlib's input is (AddArchiveEntry rewinds it)
    Paired(
        state,
        [&source] {
            TMemoryStream archive;
            AddArchiveEntry(archive, source, "data.bin", nullptr, "", 0, nullptr, 3);
            benchmark::DoNotOptimize(archive.Size());
        },
        [&out] {
            uLongf n = out.size();
            compress2(out.data(), &n, reinterpret_cast<const Bytef*>(Data().data()), Data().size(), 9);
            benchmark::DoNotOptimize(n);
        });
}

void BM_ArchiveExtractOverZlib(benchmark::State& state)
{
    TMemoryStream archive;
    {
        TStringStream source(Data());
        AddArchiveEntry(archive, source, "data.bin", nullptr, "", 0, nullptr, 3);
    }
    TMemoryStream out;
    out.SetSize(int64_t(Data().size()));
    std::vector<uint8_t> packed(compressBound(Data().size()));
    uLongf n = packed.size();
    compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(Data().data()), Data().size(), 9);
    std::vector<uint8_t> plain(Data().size());
    Paired(
        state,
        [&] {
            archive.SetPosition(0);
            TArchiveHeader h;
            ReadArchiveHeader(archive, h, false);
            out.SetPosition(0);
            if (ExtractArchiveEntry(&out, archive, h, "") != 0)
                state.SkipWithError("extract failed");
        },
        [&] {
            uLongf m = plain.size();
            uncompress(plain.data(), &m, packed.data(), n);
            benchmark::DoNotOptimize(m);
        });
}

} // namespace

BENCHMARK(BM_ArchiveAddOverZlib)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_ArchiveExtractOverZlib)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(41);
BENCHMARK(BM_ArchiveAdd_16MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ZlibCompress_16MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArchiveExtract_16MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ZlibUncompress_16MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
