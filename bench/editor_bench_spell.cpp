// Spelling: a page of 200 lines (words of the shipped word list, 2% misspelt) checked word by
// word between LoadDictionaryIndex and FreeDictionary, against Hunspell's en_US checking the
// same words; and suggestions for 20 fixed misspelt words against Hunspell's suggest.
#include <benchmark/benchmark.h>

#include <hunspell/hunspell.hxx>

#include <cctype>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "editor/uSpell.h"

using namespace kym;

namespace {

// Measures spell checking and suggestions in pairs, this program's speller against Hunspell, on
// identical input. PageWords builds 200 x 10 = 2,000 words once, and both checking benchmarks walk
// that same list; both suggestion benchmarks walk kMisspelt. The counters hold the result of one
// pass, since each iteration starts its count again from zero, so the two sides can be compared
// for findings as well as time.
const std::vector<std::string>& PageWords()
{
    static const std::vector<std::string> words = [] {
        std::vector<std::string> list;
        std::ifstream in("/usr/share/dict/american-english");
        for (std::string w; std::getline(in, w);) {
            // Keeps words of 2 to 12 characters made up of lower-case letters, which drops names,
            // possessives and accented words.
            bool plain = w.size() >= 2 && w.size() <= 12;
            for (char c : w)
                plain = plain && std::islower(static_cast<unsigned char>(c));
            if (plain)
                list.push_back(w);
        }
        // The fixed seed gives the same draws on each run, so figures stay comparable as long as
        // the word list is unchanged.
        std::mt19937 rng(34);
        std::vector<std::string> page;
        for (int line = 0; line < 200; ++line)
            for (int k = 0; k < 10; ++k) {
                // Without a readable word list the page becomes 2,000 times "word", some with
                // letters swapped to "wrod", and the benchmark still runs.
                std::string w = list.empty() ? std::string("word") : list[rng() % list.size()];
                if (rng() % 100 < 2 && w.size() >= 3) // misspelt: two letters swapped
                    std::swap(w[1], w[2]);
                page.push_back(w);
            }
        return page;
    }();
    return words;
}

const char* const kMisspelt[20] = {"teh", "recieve", "definately", "seperate", "occured", "untill", "wich",
                                   "becuase", "goverment", "enviroment", "tommorow", "begining", "beleive",
                                   "freind", "neccessary", "calender", "adress", "wierd", "truely", "publically"};

Hunspell& Peer()
{
    // The dictionary is loaded on the first call, which both Hunspell benchmarks make before their
    // timed loops, so its loading is not in their figures.
    static Hunspell h("/usr/share/hunspell/en_US.aff", "/usr/share/hunspell/en_US.dic");
    return h;
}

void UseShippedDictionary() { SetDictionaryFolder(KYM_SPELL_DICT_DIR); }

} // namespace

static void BM_SpellCheckPage(benchmark::State& state)
{
    UseShippedDictionary();
    const auto& words = PageWords();
    int64_t unknown = 0;
    for (auto _ : state) {
        // Loading and freeing sit inside the timed loop, so each iteration pays for the whole
        // cycle of a page check, unlike the Hunspell side, which keeps its dictionary loaded.
        LoadDictionaryIndex();
        unknown = 0;
        for (const std::string& w : words)
            unknown += CheckSpelling(w) != 0;
        FreeDictionary();
    }
    state.counters["words"] = double(words.size());
    state.counters["unknown"] = double(unknown);
}
BENCHMARK(BM_SpellCheckPage)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_HunspellCheckPage(benchmark::State& state)
{
    const auto& words = PageWords();
    Hunspell& h = Peer();
    int64_t unknown = 0;
    for (auto _ : state) {
        unknown = 0;
        for (const std::string& w : words)
            unknown += !h.spell(w);
    }
    state.counters["words"] = double(words.size());
    state.counters["unknown"] = double(unknown);
}
BENCHMARK(BM_HunspellCheckPage)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_SuggestWords(benchmark::State& state)
{
    UseShippedDictionary();
    int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const char* w : kMisspelt) {
            // SuggestWords gets an upper-case copy, "teh" as "TEH", while Hunspell gets the word
            // as listed; the conversion is part of the timed work.
            std::string upper(w);
            for (char& c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            // Suggestions are counted by calls of this callback, not taken from a returned list as
            // with Hunspell.
            SuggestWords(upper, [&](const AnsiString&, const AnsiString&, int) {
                ++found;
                return false;
            }, {});
        }
    }
    state.counters["suggestions"] = double(found);
}
BENCHMARK(BM_SuggestWords)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_HunspellSuggest(benchmark::State& state)
{
    Hunspell& h = Peer();
    int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const char* w : kMisspelt)
            found += int64_t(h.suggest(w).size());
    }
    state.counters["suggestions"] = double(found);
}
BENCHMARK(BM_HunspellSuggest)->Unit(benchmark::kMillisecond)->UseRealTime();
