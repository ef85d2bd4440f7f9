// Page files: saving and loading a page of 200 lines and 2,000 phrases (with options,
// effects, animations, group entries and movie lines), and cloning it. The goal is that a
// clone costs no more than a save plus a load of the same page; the clone benchmark reports
// its time as a ratio against that reference, measured in the same process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"

namespace kym {
namespace {

constexpr int kLines = 200;
constexpr int kPhrasesPerLine = 10;
constexpr int kMovieLines = 5;

// A data root with one short movie (a WAV file) that the movie lines name.
const std::string& BenchRoot()
{
    static const std::string root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-pagebench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        const std::string folder = pattern + "/";
        const int32_t samples = 8000 * 2;
        std::ofstream wav(folder + "clip.wav", std::ios::binary);
        auto put32 = [&](int32_t v) { wav.write(reinterpret_cast<const char*>(&v), 4); };
        auto put16 = [&](int16_t v) { wav.write(reinterpret_cast<const char*>(&v), 2); };
        wav << "RIFF";
        put32(36 + samples);
        wav << "WAVEfmt ";
        put32(16);
        put16(1);
        put16(1);
        put32(8000);
        put32(8000);
        put16(1);
        put16(8);
        wav << "data";
        put32(samples);
        wav << std::string(size_t(samples), '\x80');
        SetDataRoot(folder);
        SetDisplayArea(TRect{0, 0, 1920, 1080});
        return folder;
    }();
    return root;
}

std::unique_ptr<TTextPage> MakeBigPage()
{
    BenchRoot();
    auto page = PageClass();
    for (int i = 0; i < kLines; ++i) {
        TTextLine* line = page->AddLine();
        line->Rect = TRect{10, 5 * i, 1900, 5 * i + 40};
        line->Layer = i % 10;
        if (i < kMovieLines) {
            line->Flags = lfSpecial;
            line->Special = skMovie;
            line->Text = ".\\clip.wav";
        }
        if (i % 4 == 0) {
            line->Options = "volume=50 WEATHER=(UNIT=1)";
            line->Effect.Active = 1;
            line->Effect.SetName("Blur");
            line->Effect.Settings = "RADIUS=3";
        }
        if (i % 3 == 0) {
            line->EntryAnimation->Flags = afEnabled;
            line->EntryAnimation->SetName("Travel");
            line->EntryAnimation->EndTime = 5;
            line->EntryAnimation->Options = "PATH=(COUNT=2 P1=(LINE 10 10) P2=(LINE 200 0))";
        }
        if (i % 10 == 0) {
            auto* entry = new TGroupEntry();
            entry->Id = i;
            entry->Name = ".\\Pages\\group" + IntToStr(i) + ".mvq";
            line->GroupEntries = entry;
        }
        for (int p = 0; p < kPhrasesPerLine; ++p) {
            TTextPhrase* phrase = page->AddPhrase(*line);
            phrase->Text = "Phrase " + IntToStr(p) + " of line " + IntToStr(i) + " ";
            phrase->Color = TColor(0x010101 * p);
            if (p % 5 == 0)
                phrase->Options = "K=" + IntToStr(p);
        }
    }
    return page;
}

std::string SavedPageFile(TTextPage& page)
{
    TMemoryStream stream;
    stream.WriteValue<uint32_t>(kPageSignature);
    page.SaveToStream(stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

std::unique_ptr<TTextPage> LoadPageBytes(const std::string& bytes)
{
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    return LoadPageFromStream(stream, ".mvq", true);
}

void BM_SavePage(benchmark::State& state)
{
    auto page = MakeBigPage();
    // One stream for all rounds: its memory stays, so the writer is measured rather than the
    // allocator's growing and returning of a half-megabyte block.
    TMemoryStream stream;
    for (auto _ : state) {
        stream.SetSize(0);
        stream.WriteValue<uint32_t>(kPageSignature);
        page->SaveToStream(stream);
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.SetBytesProcessed(stream.Size() * int64_t(state.iterations()));
    state.counters["file_bytes"] = double(stream.Size());
}
BENCHMARK(BM_SavePage)->Unit(benchmark::kMicrosecond);

void BM_LoadPage(benchmark::State& state)
{
    auto page = MakeBigPage();
    const std::string saved = SavedPageFile(*page);
    for (auto _ : state) {
        auto loaded = LoadPageBytes(saved);
        if (!loaded || loaded->LineCount() != kLines)
            state.SkipWithError("page did not load");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(int64_t(saved.size()) * state.iterations());
}
BENCHMARK(BM_LoadPage)->Unit(benchmark::kMicrosecond);

// The reference of the clone: a save and a load of the same page.
void BM_SaveThenLoadPage(benchmark::State& state)
{
    auto page = MakeBigPage();
    for (auto _ : state) {
        auto loaded = LoadPageBytes(SavedPageFile(*page));
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_SaveThenLoadPage)->Unit(benchmark::kMicrosecond);

void BM_ClonePage(benchmark::State& state)
{
    auto page = MakeBigPage();
    using Clock = std::chrono::steady_clock;
    Clock::duration cloneTime{};
    Clock::duration referenceTime{};
    for (auto _ : state) {
        auto start = Clock::now();
        auto clone = ClonePage(*page);
        cloneTime += Clock::now() - start;
        benchmark::DoNotOptimize(clone);
        // The reference, interleaved so that both see the same load on the machine.
        state.PauseTiming();
        start = Clock::now();
        auto loaded = LoadPageBytes(SavedPageFile(*page));
        referenceTime += Clock::now() - start;
        benchmark::DoNotOptimize(loaded);
        state.ResumeTiming();
    }
    state.counters["vs_save_load"] = double(cloneTime.count()) / double(referenceTime.count());
}
BENCHMARK(BM_ClonePage)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kym

BENCHMARK_MAIN();
