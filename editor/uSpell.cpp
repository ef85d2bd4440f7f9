/*
 * Checks words against a sorted, prefix-compressed dictionary and a plain text list of additions,
 * and ranks replacements for a word. The index leads from a word's first four letters to a
 * position in the word stream, and from there NextWord rebuilds one word after another, each from
 * the one before. CheckSpelling and SuggestWords split their text into upper-case runs and share
 * the table and index held in globals. Table users are counted, so an open must be matched by a
 * close; the index may be loaded for a single call and dropped again.
 */
#include "editor/uSpell.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/files.h"
#include "platform/sys/paths.h"

namespace kym {

namespace {

AnsiString gFolder;

// The whole dictionary file with its header decoded and checked. The word stream is read from
// memory: the file is small, and every read is bounded by its size.
struct TTable {
    std::string Data;
    int First[8] = {};
    int Count[8] = {};
    int Groups = 0;
    size_t TableStart = 0;
    size_t StreamStart = 0;      // end of the string table
    size_t GroupOffset[8] = {};  // offset of each group's strings in the table
};

std::optional<TTable> gTable;
int gTableUsers = 0;
std::vector<TIndexEntry> gIndex;
// Tells an index kept by LoadDictionaryIndex from one that CheckSpelling loads for a single call.
bool gIndexLoaded = false;

AnsiString Folder()
{
    if (!gFolder.empty())
        return gFolder;
    // The dictionary shipped with the program: beside it in the build tree, in share/kym in
    // an installed tree.
    for (const AnsiString& folder : ProgramDataFolders())
        if (FileExists(folder + "maindict.dic"))
            return folder;
    AnsiString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath().toStdString() : ".";
    return dir + "/";
}

bool ReadFile(const AnsiString& name, std::string& out)
{
    // Opened at the end so that tellg gives the size; an empty file counts as read.
    std::ifstream f(name, std::ios::binary | std::ios::ate);
    if (!f)
        return false;
    const std::streamoff size = f.tellg();
    if (size < 0)
        return false;
    out.resize(size_t(size));
    f.seekg(0);
    return size == 0 || bool(f.read(out.data(), size));
}

// The header is a run of 16-bit little-endian words ended by a 0 word, one word per string group:
// the high byte is the first code, the low byte the number of codes. Bytes 05 80 make 0x8005, so
// codes 0x80 to 0x84 stand for five strings. Group k holds strings of k + 2 letters, so as group 0
// these take 5 * 2 = 10 bytes and group 1 starts at offset 10.
bool LoadTable(TTable& t)
{
    if (!ReadFile(Folder() + "maindict.dic", t.Data))
        return false;
    const auto& d = t.Data;
    int words = 0;
    for (;; ++words) {
        if (words > 8 || size_t(2 * words + 2) > d.size())
            return false;   // no 0 word within nine words
        const uint16_t w = uint8_t(d[2 * words]) | uint16_t(uint8_t(d[2 * words + 1]) << 8);
        if (w == 0)
            break;
        if (words >= 8)
            return false;   // a ninth word that is not the 0 word
        t.First[words] = w >> 8;
        t.Count[words] = w & 0xFF;
    }
    t.Groups = words;
    t.TableStart = size_t(2 * (words + 1));
    size_t size = 0;
    for (int k = 0; k < words; ++k) {
        t.GroupOffset[k] = size;
        size += size_t(k + 2) * size_t(t.Count[k]);
    }
    if (size > 65535 || t.TableStart + size > d.size())
        return false;
    t.StreamStart = t.TableStart + size;
    return true;
}

bool LoadIndex(std::vector<TIndexEntry>& index)
{
    std::string data;
    if (!ReadFile(Folder() + "maindict.idx", data))
        return false;
    if (data.size() % 8 != 0 || data.size() / 8 > 65535)
        return false;
    // Each record is eight bytes: four key letters, then a little-endian position, put together
    // byte by byte so the host's byte order does not matter.
    index.resize(data.size() / 8);
    for (size_t r = 0; r < index.size(); ++r) {
        std::memcpy(index[r].Key, data.data() + 8 * r, 4);
        const auto* p = reinterpret_cast<const uint8_t*>(data.data() + 8 * r + 4);
        index[r].Position = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    return true;
}

bool PositionValid(const TIndexEntry& e)
{
    return gTable && e.Position >= 0 && size_t(e.Position) >= gTable->StreamStart &&
           size_t(e.Position) < gTable->Data.size();
}

// A key of four letters has no closing zero, so the length is capped at 4.
AnsiString KeyText(const TIndexEntry& e) { return AnsiString(e.Key, strnlen(e.Key, 4)); }

// Bytes compare unsigned and a shared zero ends both keys, so CAT sorts before CATS.
int CompareKey(const char* a, const char* b)
{
    for (int i = 0; i < 4; ++i) {
        if (a[i] != b[i])
            return uint8_t(a[i]) < uint8_t(b[i]) ? -1 : 1;
        if (a[i] == 0)
            return 0;
    }
    return 0;
}

// The runs of two or more letters, upper-cased and cut to the longest word.
template <typename F>
bool ForEachRun(std::string_view text, F&& f)
{
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !std::isalpha(uint8_t(text[i])))
            ++i;
        size_t j = i;
        while (j < text.size() && std::isalpha(uint8_t(text[j])) && uint8_t(text[j]) < 128)
            ++j;
        if (j == i) {
            ++i;
            continue;
        }
        if (j - i >= 2) {
            AnsiString w(text.substr(i, std::min<size_t>(j - i, MaxSpellWord)));
            for (char& c : w)
                c = char(std::toupper(uint8_t(c)));
            if (!f(w))
                return false;
        }
        i = j;
    }
    return true;
}

// Lines of the additions file, each cut to the longest word (the rest of a long line skipped).
template <typename F>
void ForEachAddition(F&& f)
{
    std::ifstream in(GetAdditionsPath());
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > MaxSpellWord)
            line.resize(MaxSpellWord);
        if (!f(line))
            return;
    }
}

} // namespace

// An empty folder brings back the search in Folder; otherwise a closing slash is added because
// file names are appended directly.
void SetDictionaryFolder(const AnsiString& folder)
{
    gFolder = folder;
    if (!gFolder.empty() && gFolder.back() != '/')
        gFolder += '/';
}

AnsiString GetAdditionsPath() { return Folder() + "maindict.add"; }

bool OpenDictionaryTable()
{
    if (gTableUsers > 0 && gTable) {
        ++gTableUsers;
        return true;
    }
    TTable t;
    if (!LoadTable(t))
        return false;
    gTable = std::move(t);
    gTableUsers = 1;
    return true;
}

void CloseDictionaryTable()
{
    if (gTableUsers > 0 && --gTableUsers == 0)
        gTable.reset();
}

void LoadDictionaryIndex()
{
    if (gTable)
        return;
    std::vector<TIndexEntry> index;
    if (!LoadIndex(index))
        return;
    gIndex = std::move(index);
    gIndexLoaded = true;
    // The index holder counts as one table user, which keeps the table in memory between checks.
    OpenDictionaryTable();
}

// Ends every user's hold at once, whatever the count was, so a later close finds 0 and does
// nothing.
void FreeDictionary()
{
    gIndex.clear();
    gIndexLoaded = false;
    gTable.reset();
    gTableUsers = 0;
}

// Binary search over keys in CompareKey order, with short words padded by zeros. When no key is
// equal, lo rests on the first key above the wanted one; an inexact search with fewer than four
// letters accepts it if it begins with those letters, so C finds CAB if that is the first key in
// C.
bool FindIndexEntry(std::string_view letters, bool exact, TIndexEntry& entry)
{
    char key[4] = {};
    const size_t n = std::min<size_t>(4, letters.size());
    for (size_t i = 0; i < n; ++i)
        key[i] = char(std::toupper(uint8_t(letters[i])));
    const auto& idx = gIndex;
    if (idx.empty())
        return false;
    size_t lo = 0, hi = idx.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const int c = CompareKey(idx[mid].Key, key);
        if (c == 0) {
            entry = idx[mid];
            return true;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (exact || n >= 4 || lo >= idx.size())
        return false;
    if (std::strncmp(idx[lo].Key, key, n) != 0)
        return false;
    entry = idx[lo];
    return true;
}

// A byte up to 0x0F starts a word and says how many letters to keep from the previous one; A to Z
// stand for themselves, other bytes for strings of the table. With ABLE in word, the byte 3 and a
// Y give ABLY. The next start byte ends the word and is left unread, so position is ready for the
// following call.
TNextWord NextWord(AnsiString& word, int64_t& position)
{
    if (!gTable)
        return TNextWord::Damaged;
    const TTable& t = *gTable;
    const auto& d = t.Data;
    // Reused between calls: decoding a block allocates nothing once the buffers have grown.
    thread_local AnsiString out;
    out.clear();
    bool started = false;
    while (position >= 0 && size_t(position) < d.size()) {
        const uint8_t b = uint8_t(d[size_t(position)]);
        if (b <= 0x0F) {
            if (started || !out.empty())
                break;
            if (b > word.size())
                return TNextWord::Damaged;
            out.assign(word, 0, b);
            started = true;
        } else if (b >= 'A' && b <= 'Z') {
            out.push_back(char(b));
            started = true;
        } else {
            for (int k = 0; k < t.Groups; ++k) {
                if (b >= t.First[k] && b < t.First[k] + t.Count[k]) {
                    const size_t len = size_t(k + 2);
                    const size_t at = t.TableStart + t.GroupOffset[k] + size_t(b - t.First[k]) * len;
                    out.append(d, at, len);
                    break;
                }
            }
            started = true;
        }
        if (out.size() > MaxSpellWord)
            return TNextWord::Damaged;
        ++position;
    }
    if (out.empty() && !started)
        return TNextWord::End;
    word.assign(out);
    return TNextWord::Word;
}

namespace {

// -1 unknown, 0 known, -2 damaged.
int LookUp(const AnsiString& w)
{
    TIndexEntry e;
    if (FindIndexEntry(w, true, e)) {
        if (!OpenDictionaryTable())
            return -2;
        int result = -1;
        if (!PositionValid(e)) {
            result = -2;
        } else {
            // The index key serves as the previous word for the first word decoded at this
            // position.
            AnsiString word = KeyText(e);
            int64_t pos = e.Position;
            for (;;) {
                const TNextWord r = NextWord(word, pos);
                if (r == TNextWord::Damaged) {
                    result = -2;
                    break;
                }
                // The search relies on ascending words: the first one not below w settles the
                // question.
                if (r == TNextWord::End || word >= w) {
                    if (r == TNextWord::Word && word == w)
                        result = 0;
                    break;
                }
            }
        }
        CloseDictionaryTable();
        if (result != -1)
            return result;
    }
    // Additions are matched letter for letter against the upper-cased word, so a lower-case line
    // never matches.
    bool known = false;
    ForEachAddition([&](const std::string& line) { return !(known = (line == w)); });
    return known ? 0 : -1;
}

} // namespace

int CheckSpelling(std::string_view text)
{
    // Without a kept index it is read for this call only. The loaded flag stays false, so the next
    // call reads it again.
    const bool temporary = !gIndexLoaded;
    if (temporary) {
        std::vector<TIndexEntry> index;
        if (!LoadIndex(index))
            return -2;
        gIndex = std::move(index);
    }
    int result = 0;
    // The first result other than 0 stops the runs and becomes the answer; text without a run
    // gives 0.
    ForEachRun(text, [&](const AnsiString& w) {
        result = LookUp(w);
        return result == 0;
    });
    if (temporary)
        gIndex.clear();
    return result;
}

// Walks both words from the second letter, takes the first rule that fits at each mismatch and
// adds its cost. RECIEVE against RECEIVE costs 1 for the swapped pair, HOPING against HOPPING 1
// for the doubled letter, CAT against COT 3 for a replaced one. Beyond a word's end its reader
// yields 0, and a total above 32 ends the walk early.
int ScoreCandidate(std::string_view s, std::string_view c)
{
    const auto S = [&](long k) { return k >= 0 && size_t(k) < s.size() ? char(s[size_t(k)]) : '\0'; };
    const auto C = [&](long k) { return k >= 0 && size_t(k) < c.size() ? char(c[size_t(k)]) : '\0'; };
    // The bound on k keeps substr from throwing when an index has run past the word's end.
    const auto at = [](std::string_view w, long k, std::string_view part) {
        return k >= 0 && size_t(k) <= w.size() && w.substr(size_t(k)).starts_with(part);
    };
    long i = 1, j = 1;
    int p = 0;
    while ((size_t(i) < s.size() || size_t(j) < c.size()) && p <= 32) {
        if (S(i) == C(j)) { ++i; ++j; }
        else if (C(j + 1) == S(i) && C(j) == S(i + 1)) { i += 2; j += 2; p += 1; }
        else if (C(j) == S(i - 1)) { j += 1; p += 1; }
        else if (S(i) == C(j - 1)) { i += 1; p += 1; }
        else if (C(j + 1) == S(i)) { i += 1; j += 2; p += 2; }
        else if (C(j) == S(i + 1)) { i += 2; j += 1; p += 2; }
        else if (C(j + 1) == S(i + 1)) { i += 2; j += 2; p += 3; }
        else if ((at(s, i, "U") && at(c, j, "EA")) || (at(s, i, "O") && at(c, j, "EA"))) { i += 1; j += 2; p += 1; }
        else if ((at(s, i, "EA") && at(c, j, "U")) || (at(s, i, "EA") && at(c, j, "O"))) { i += 2; j += 1; p += 1; }
        else if (C(j + 2) == S(i + 2)) { i += 3; j += 3; p += 6; }
        else if (C(j + 2) == S(i)) { i += 1; j += 3; p += 8; }
        else if (S(i + 2) == C(j)) { i += 3; j += 1; p += 8; }
        else { ++i; ++j; p += 3; }
    }
    return p;
}

void SuggestWords(std::string_view text, const TSuggestFound& found, const TSuggestProgress& progress)
{
    if (text.empty() || !OpenDictionaryTable())
        return;
    const bool temporary = gIndex.empty();
    if (temporary && !LoadIndex(gIndex))
        gIndex.clear();
    bool stop = false;
    ForEachRun(text, [&](const AnsiString& w) {
        std::vector<AnsiString> kept;
        int best = 32767;
        bool close = false;
        long rejected = 0;
        const auto score = [&](const AnsiString& cand) {
            const int p = ScoreCandidate(w, cand);
            // A score of 6 or less is reported at once and switches the fallback off by setting
            // best to 0. Until then only the lowest scores below 32 are kept: 12, 9, 9, 11 leaves
            // the two nines.
            if (p <= 6) {
                close = true;
                kept.clear();
                best = 0;
                if (found && found(w, cand, p))
                    stop = true;
                return !stop;
            }
            if (best > 6 && p < 32) {
                if (p < best) {
                    kept.clear();
                    best = p;
                    kept.push_back(cand);
                } else if (p == best) {
                    kept.push_back(cand);
                }
            }
            // Progress is asked on every 64th rejected candidate, so a long scan can be stopped
            // without a call per word.
            if (++rejected % 64 == 0 && progress && progress(w, cand))
                stop = true;
            return !stop;
        };
        ForEachAddition([&](const std::string& line) {
            // ScoreCandidate skips the first letter, so it must be compared here.
            if (line.empty() || line[0] != w[0])
                return true;
            return score(line);
        });
        TIndexEntry e;
        if (!stop && FindIndexEntry(w.substr(0, 1), false, e) && PositionValid(e)) {
            AnsiString word = KeyText(e);
            int64_t pos = e.Position;
            while (!stop && NextWord(word, pos) == TNextWord::Word && !word.empty() && word[0] == w[0])
                if (!score(word))
                    break;
        }
        // Only when nothing scored 6 or less are the kept candidates reported, the last found
        // first.
        if (!stop && !close)
            for (auto it = kept.rbegin(); it != kept.rend(); ++it)
                if (found && found(w, *it, best)) {
                    stop = true;
                    break;
                }
        return !stop;
    });
    if (temporary)
        gIndex.clear();
    CloseDictionaryTable();
}

} // namespace kym
