// The spelling dictionary shipped with the program (maindict.dic, maindict.idx) with the
// user's additions (maindict.add): whether words are known, and ranked suggestions.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/rtl/types.h"

namespace kym {

inline constexpr int MaxSpellWord = 39;

// The folder of the three files; the running program's folder unless set (tests set it).
void SetDictionaryFolder(const AnsiString& folder);
AnsiString GetAdditionsPath();

// The header and string table in memory, counted per user; false when the file is missing or
// damaged.
bool OpenDictionaryTable();
void CloseDictionaryTable();
// The index in memory (then the table opened); FreeDictionary frees both.
void LoadDictionaryIndex();
void FreeDictionary();

struct TIndexEntry {
    char Key[4] = {};
    int32_t Position = 0;
};
// The index record of the first four letters (see the editor notes on short keys).
bool FindIndexEntry(std::string_view letters, bool exact, TIndexEntry& entry);

enum class TNextWord { Word, End, Damaged };
// Decodes the word at position into word (which holds the previous word on entry).
TNextWord NextWord(AnsiString& word, int64_t& position);

// 0 all words known, -1 at the first unknown word, -2 when the dictionary is missing or damaged.
int CheckSpelling(std::string_view text);
inline constexpr const char* DictionaryMissingMessage =
    "The dictionary files: MAINDICT.DIC,MAINDICT.IDX are missing or corrupted.";

// Penalty of a candidate against a word (both upper case, sharing their first letter).
int ScoreCandidate(std::string_view word, std::string_view candidate);

// found(word, candidate, penalty) and progress(word, candidate) return true to stop.
using TSuggestFound = std::function<bool(const AnsiString&, const AnsiString&, int)>;
using TSuggestProgress = std::function<bool(const AnsiString&, const AnsiString&)>;
void SuggestWords(std::string_view text, const TSuggestFound& found, const TSuggestProgress& progress);

} // namespace kym
