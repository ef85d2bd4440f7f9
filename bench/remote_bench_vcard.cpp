// A phone-book vCard import of the largest file the import takes (4 MiB) against smaller ones:
// the time per byte stays the same (linear), for the files that joined lines make long (a
// 16 KB line ending in '=' followed by folded lines of one blank, as a fuzzer found them, and a
// quoted-printable note of soft breaks) and for a file of ordinary cards.
#include <benchmark/benchmark.h>

#include <string>

#include "remote/uVCard.h"

using namespace kym;

namespace {

// A line of 16 KB (no colon, ending in '='), then blank continuation lines up to `size`.
std::string FoldedBlanks(size_t size)
{
    std::string text(kVCardMaxLineBytes - 1, 'X');
    text += "=\n";
    while (text.size() + 2 <= size)
        text += " \n";
    return text;
}

// One card whose quoted-printable note goes on in soft breaks up to `size`.
std::string SoftBreaks(size_t size)
{
    std::string text = "BEGIN:VCARD\nVERSION:2.1\nFN:Soft\nNOTE;ENCODING=QUOTED-PRINTABLE:=41";
    while (text.size() + 16 <= size)
        text += "=\n=41=42=43=44";
    return text + "\nEND:VCARD\n";
}

// Ordinary cards up to `size` (the count of cards taken is bounded; the rest is still read).
std::string Cards(size_t size)
{
    std::string text;
    for (int i = 0; text.size() + 200 <= size; ++i)
        text += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person " + std::to_string(i) + "\r\nTEL;TYPE=CELL:555-" +
                std::to_string(1000 + i % 9000) + "\r\nEMAIL:p" + std::to_string(i) + "@example.org\r\nEND:VCARD\r\n";
    return text;
}

template <std::string (*Make)(size_t)>
void BM_VCardImport(benchmark::State& state)
{
    const std::string text = Make(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseVCards(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.SetComplexityN(int64_t(text.size()));
}

} // namespace

// 512 KiB to 4 MiB (the import's bound): linear means one figure of bytes per second and the
// complexity fit "N".
BENCHMARK_TEMPLATE(BM_VCardImport, FoldedBlanks)
    ->RangeMultiplier(2)
    ->Range(512 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_TEMPLATE(BM_VCardImport, SoftBreaks)
    ->RangeMultiplier(2)
    ->Range(512 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_TEMPLATE(BM_VCardImport, Cards)
    ->RangeMultiplier(2)
    ->Range(512 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
