// Foundation benchmarks: CRC-32 against zlib, the key=value reader over schedule-entry texts
// with every heap allocation counted, and registry reads against a look at the file's status.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "foundation/crc_32.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/uDate.h"
#include "platform/sys/registry.h"

// Every allocation of the process goes through here, so a benchmark can tell how many its
// loop made.
namespace {
std::atomic<uint64_t> gAllocations{0};

void* CountedAlloc(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kym {
namespace {

// ---- CRC-32 ----

constexpr size_t kCrcBlock = 1 << 20;

const std::vector<uint8_t>& CrcData()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kCrcBlock);
        std::mt19937 rng(1);
        for (auto& b : d)
            b = uint8_t(rng());
        return d;
    }();
    return data;
}

void BM_ZlibCrc32(benchmark::State& state)
{
    const auto& data = CrcData();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, data.data(), uInt(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_ZlibCrc32);

// Reports its throughput as a ratio of zlib's, measured right after it over the same block
// and the same number of passes.
void BM_BlockCrc32(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto& data = CrcData();
    auto start = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(BlockCrc32(0xFFFFFFFF, data.size(), data.data()));
    std::chrono::duration<double> ours = Clock::now() - start;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));

    start = Clock::now();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
        benchmark::DoNotOptimize(crc32(0, data.data(), uInt(data.size())));
    std::chrono::duration<double> zlib = Clock::now() - start;
    state.counters["throughput_vs_zlib"] = zlib.count() / ours.count();
}
BENCHMARK(BM_BlockCrc32);

// ---- Key=value texts ----

constexpr int kEntries = 10000;

// Schedule entries as the schedule files hold them: the kind, flags and parameters, a quoted
// name, a nested configuration group, a validity window with quoted dates, and the contents.
std::vector<AnsiString> MakeScheduleEntries()
{
    static const char* const kNames[] = {"Morning news", "Weather", "Lunch menu", "Sale", "\"Hot\" deals", "Clock"};
    static const char* const kWipes[] = {"Page Bang", "Wipe Left", "Fade", "Slide Up"};
    std::mt19937 rng(42);
    std::vector<AnsiString> texts;
    texts.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        AnsiString t;
        t += "TYPE=" + std::to_string(pick(30));
        t += " NAME=" + QuoteValue(kNames[pick(6)]);
        t += " FLAGS=" + std::to_string(rng() & 0xFFFF);
        t += " MODE=" + std::to_string(pick(4));
        t += " PARAM1=" + std::to_string(pick(1000));
        t += " PARAM2=" + std::to_string(pick(100));
        t += " PARAM3=-1";
        t += " CONFIG=(WIPE=" + QuoteValue(kWipes[pick(4)]) + " SPEED=" + std::to_string(pick(17)) +
             " SOUND=chime.wav VOLUME=80 REGION=(LEFT=0 TOP=0 RIGHT=640 BOTTOM=480))";
        t += " EXPIRY=(FLAGS=3 FROMDATE=" + QuoteValue("2024/01/05 08:30:00") +
             " TODATE=" + QuoteValue("2024/12/31 23:59:59") + " FROMTIME=\"08:00:00\" TOTIME=\"18:00:00\" WEEK=0 DAYS=127)";
        t += " TIME=" + std::to_string(5 + pick(60));
        t += " REPEAT=" + std::to_string(pick(3));
        t += " GROUP=" + std::to_string(pick(10));
        t += " PROTECT=0";
        t += " DEVICE=" + std::to_string(pick(8));
        t += " LAYER=" + std::to_string(pick(4));
        t += " COLOR=" + std::to_string(rng() & 0xFFFFFF);
        t += " ID=" + std::to_string(100000 + i);
        t += " TRACK=" + QuoteValue("Lobby A");
        t += " CONTENTS=" + QuoteValue(".\\Pages\\Entry " + std::to_string(i) + ".mvq");
        t += " UNIT=Main";
        texts.push_back(std::move(t));
    }
    return texts;
}

const std::vector<AnsiString>& ScheduleEntries()
{
    static const std::vector<AnsiString> texts = MakeScheduleEntries();
    return texts;
}

void ReportAllocations(benchmark::State& state, uint64_t before, int64_t lookupsPerIteration)
{
    uint64_t allocations = gAllocations.load(std::memory_order_relaxed) - before;
    double lookups = double(state.iterations()) * double(lookupsPerIteration);
    state.counters["allocs_per_lookup"] = double(allocations) / lookups;
    state.counters["lookups_per_s"] = benchmark::Counter(lookups, benchmark::Counter::kIsRate);
}

// The scalar reads a schedule loader makes: integers, words and short names, plus two keys
// that the entry does not have (a full scan each).
void BM_ReadScheduleKeys(benchmark::State& state)
{
    static const char* const kIntKeys[] = {"TYPE", "FLAGS", "MODE", "PARAM1", "PARAM2", "PARAM3", "TIME",
                                           "REPEAT", "GROUP", "PROTECT", "DEVICE", "LAYER", "COLOR", "ID"};
    static const char* const kTextKeys[] = {"NAME", "TRACK", "UNIT", "PARAM4", "SCRIPT", "type"};
    const auto& texts = ScheduleEntries();
    uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state)
        for (const AnsiString& text : texts) {
            for (const char* key : kIntKeys)
                benchmark::DoNotOptimize(ReadKeyInt(text, key, 0));
            for (const char* key : kTextKeys) {
                AnsiString value = ReadKeyValue(text, key, "");
                benchmark::DoNotOptimize(value.data());
            }
        }
    ReportAllocations(state, before, int64_t(texts.size()) * 20);
}
BENCHMARK(BM_ReadScheduleKeys)->Unit(benchmark::kMillisecond);

// Reads whose values outgrow the small-string buffer: the nested groups, a date inside its
// group, and the contents path. Each such value costs one allocation; the integer read inside
// the group costs none.
void BM_ReadScheduleGroupsAndDates(benchmark::State& state)
{
    const auto& texts = ScheduleEntries();
    uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state)
        for (const AnsiString& text : texts) {
            AnsiString expiry = GetKeyValue(text, "EXPIRY");
            AnsiString from = GetKeyValue(expiry, "FROMDATE");
            benchmark::DoNotOptimize(from.data());
            AnsiString config = GetKeyValue(text, "CONFIG");
            benchmark::DoNotOptimize(ReadKeyInt(config, "SPEED", 0));
            AnsiString contents = GetKeyValue(text, "CONTENTS");
            benchmark::DoNotOptimize(contents.data());
        }
    ReportAllocations(state, before, int64_t(texts.size()) * 5);
}
BENCHMARK(BM_ReadScheduleGroupsAndDates)->Unit(benchmark::kMillisecond);

void BM_StrToDateTimeFmt(benchmark::State& state)
{
    static const char* const kDates[] = {"2024/01/05 08:30:00", "2024.12.31 23.59.59", "2024-1-5 8:30", "1999/07/04 00:00:01"};
    uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state)
        for (const char* date : kDates)
            benchmark::DoNotOptimize(StrToDateTimeFmt(kKeyDateTimeFormat, date));
    uint64_t allocations = gAllocations.load(std::memory_order_relaxed) - before;
    double parses = double(state.iterations()) * 4;
    state.counters["allocs_per_parse"] = double(allocations) / parses;
    state.counters["parses_per_s"] = benchmark::Counter(parses, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StrToDateTimeFmt);

void BM_SetKeyValue(benchmark::State& state)
{
    const auto& texts = ScheduleEntries();
    uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state)
        for (const AnsiString& text : texts) {
            AnsiString changed = SetKeyValue(text, "PARAM2", "77");
            benchmark::DoNotOptimize(changed.data());
        }
    ReportAllocations(state, before, int64_t(texts.size()));
}
BENCHMARK(BM_SetKeyValue)->Unit(benchmark::kMillisecond);

// ---- Registry reads ----

// A private registry folder with a history list of 25 entries, as the editor keeps them.
std::string gBenchRegistryFolder;

const AnsiString& BenchRegistryFile()
{
    static const AnsiString file = [] {
        std::string& folder = gBenchRegistryFolder;
        folder = (std::filesystem::temp_directory_path() / "kym-bench-reg-XXXXXX").string();
        if (!mkdtemp(folder.data()))
            std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(gBenchRegistryFolder, ec);
        });
        setenv("KYM_REGISTRY_DIR", folder.c_str(), 1);
        TRegistryUpdate update(HKEY_CURRENT_USER);
        TRegistry reg(HKEY_CURRENT_USER);
        reg.OpenKey("\\Software\\Bench\\HistoryLists\\hlFonts", true);
        for (int i = 0; i < 25; ++i)
            reg.WriteString("Item" + std::to_string(i), "Arial,12,0,0," + std::to_string(i));
        update.Commit();
        return RegistryFileName(HKEY_CURRENT_USER);
    }();
    return file;
}

// The reference: one look at the registry file's status.
void BM_RegistryFileStatus(benchmark::State& state)
{
    const AnsiString& file = BenchRegistryFile();
    for (auto _ : state) {
        struct stat st {};
        benchmark::DoNotOptimize(::stat(file.c_str(), &st));
    }
}
BENCHMARK(BM_RegistryFileStatus);

// One value read, its type asked first as the history list does.
void BM_RegistryReadValue(benchmark::State& state)
{
    BenchRegistryFile();
    TRegistry reg(HKEY_CURRENT_USER);
    reg.OpenKey("\\Software\\Bench\\HistoryLists\\hlFonts", false);
    int i = 0;
    for (auto _ : state) {
        const AnsiString name = "Item" + std::to_string(i++ % 25);
        if (reg.GetDataType(name) == TRegDataType::rdString)
            benchmark::DoNotOptimize(reg.ReadString(name).data());
    }
}
BENCHMARK(BM_RegistryReadValue);

} // namespace
} // namespace kym

BENCHMARK_MAIN();
