// The spelling dictionary: hand-built files for keys, codes and damage; the shipped list for
// the check and the suggestions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editor/uCorrect.h"
#include "editor/uSpell.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

std::string Rec(const char* key, uint32_t pos)
{
    std::string r(8, '\0');
    for (int i = 0; i < 4 && key[i]; ++i)
        r[size_t(i)] = key[i];
    for (int i = 0; i < 4; ++i)
        r[size_t(4 + i)] = char((pos >> (8 * i)) & 0xFF);
    return r;
}

class SpellDictionaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-spell-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
        SetDictionaryFolder(Dir);
    }
    void TearDown() override
    {
        FreeDictionary();
        SetDictionaryFolder("");
        std::filesystem::remove_all(Dir);
    }
    void Write(const char* name, const std::string& bytes) { std::ofstream(Dir + name, std::ios::binary) << bytes; }
    // Header: one group of 2-letter strings (codes 0x80, 0x81: "TH", "ER"); then the words
    // CAT | CATER | THE | THEE | THERE | THEY, one block each, written with codes and prefixes.
    // THE shares nothing with CATER; THEE three letters with its key and with THE.
    void WriteSmall()
    {
        std::string dic, idx;
        dic += std::string("\x02\x80\x00\x00", 4); // first code 0x80, 2 strings; 0 word
        dic += "THER";
        const auto block = [&](const char* key, const std::string& bytes) {
            idx += Rec(key, uint32_t(dic.size()));
            dic += bytes;
        };
        block("CAT", std::string("\x03", 1));            // CAT
        block("CATE", std::string("\x03", 1) + "\x81"); // CATER
        block("THE", std::string("\x00", 1) + "\x80" "E");
        block("THEE", std::string("\x03", 1) + "E");
        block("THER", std::string("\x02", 1) + "\x81" "E");
        block("THEY", std::string("\x03", 1) + "Y");
        Write("maindict.dic", dic);
        Write("maindict.idx", idx);
    }
    std::vector<std::string> Suggestions(const char* word)
    {
        std::vector<std::string> out;
        SuggestWords(word, [&](const AnsiString&, const AnsiString& c, int) { out.push_back(c); return false; }, {});
        return out;
    }
    std::string Dir;
};

TEST_F(SpellDictionaryTest, DecodesKeysCodesAndPrefixes)
{
    WriteSmall();
    LoadDictionaryIndex();
    TIndexEntry e;
    ASSERT_TRUE(FindIndexEntry("the", true, e));
    AnsiString word = "THE";
    int64_t pos = e.Position;
    std::vector<std::string> words;
    while (NextWord(word, pos) == TNextWord::Word)
        words.push_back(word);
    EXPECT_EQ(words, (std::vector<std::string>{"THE", "THEE", "THERE", "THEY"}));
    EXPECT_FALSE(FindIndexEntry("CA", true, e));
    ASSERT_TRUE(FindIndexEntry("CA", false, e)); // short key: the block it begins
    EXPECT_EQ(std::string(e.Key, 3), "CAT");
    ASSERT_TRUE(FindIndexEntry("THEE", true, e));
    word = "THEE";
    pos = e.Position;
    ASSERT_EQ(NextWord(word, pos), TNextWord::Word);
    EXPECT_EQ(word, "THEE"); // decoded from its key as from THE
    EXPECT_FALSE(FindIndexEntry("D", false, e));
}

// Two groups side by side: 2-letter strings at codes 0x80 and 0x81, 3-letter ones from 0x82.
// The words THING and THINGS use 0x82, the first code of the second group.
TEST_F(SpellDictionaryTest, AdjacentGroupsEachDecodeTheirOwnCodes)
{
    std::string dic, idx;
    dic += std::string("\x02\x80\x01\x82\x00\x00", 6); // 0x80: 2 strings; 0x82: 1 string; 0 word
    dic += "THER" "ING";
    idx += Rec("CAT", uint32_t(dic.size()));
    dic += std::string("\x00", 1) + "CAT";
    idx += Rec("THIN", uint32_t(dic.size()));
    dic += std::string("\x00", 1) + "\x80" "\x82";  // TH + ING
    dic += std::string("\x05", 1) + "S";              // THING + S
    Write("maindict.dic", dic);
    Write("maindict.idx", idx);

    LoadDictionaryIndex();
    TIndexEntry e;
    ASSERT_TRUE(FindIndexEntry("THING", true, e));
    AnsiString word = "THIN";
    int64_t pos = e.Position;
    std::vector<std::string> words;
    while (NextWord(word, pos) == TNextWord::Word)
        words.push_back(word);
    EXPECT_EQ(words, (std::vector<std::string>{"THING", "THINGS"}));
    EXPECT_EQ(CheckSpelling("thing things cat"), 0);
    EXPECT_EQ(CheckSpelling("thin"), -1);
    const std::vector<std::string> suggested = Suggestions("THIGN");
    EXPECT_NE(std::find(suggested.begin(), suggested.end(), "THING"), suggested.end());
}

TEST_F(SpellDictionaryTest, CheckWordsAndAdditions)
{
    WriteSmall();
    Write("maindict.add", "ZORK\n" + std::string(45, 'Q') + "QQ\nTHEM\n");
    struct Case {
        std::string text;
        int result;
    } cases[] = {
        {"", 0},
        {"the cat", 0},
        {"a I x The-Cater", 0},   // one-letter runs are not looked up
        {"There thy", -1},
        {"zork them", 0},          // additions count as known
        {"QQQQ", -1},              // the rest of a long additions line is no word
        {std::string(39, 'Q'), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckSpelling(c.text), c.result) << c.text;
    // A 45-letter run is checked as its first 39 letters.
    EXPECT_EQ(CheckSpelling(std::string(45, 'q')), 0);
    LoadDictionaryIndex();
    EXPECT_EQ(CheckSpelling("they theee"), -1);
}

TEST_F(SpellDictionaryTest, DamagedFilesGiveMinusTwo)
{
    const std::string header("\x00\x00", 2);
    const std::string words = std::string("\x00", 1) + "AB";
    struct Case {
        const char* what;
        std::string dic, idx;
    } cases[] = {
        {"no files", "", ""},
        {"index not a multiple of 8", header + words, Rec("AB", 2) + "x"},
        {"position past the stream", header + words, Rec("AB", 99)},
        {"position inside the header", header + words, Rec("AB", 0)},
        {"no 0 word within nine", std::string(18, '\x01'), Rec("AB", 18)},
        {"a ninth word that is not 0, more bytes after it", std::string(18, '\x01') + std::string(40, 'A'), Rec("AB", 20)},
        {"eight words and then no 0", std::string(16, '\x01') + std::string("\x01\x01", 2) + "AB", Rec("AB", 18)},
        {"string table past the end", std::string("\x05\x80\x00\x00", 4) + "AB", Rec("AB", 4)},
        {"word past 39 letters", header + std::string("\x00", 1) + std::string(40, 'A'), Rec("AB", 2)},
        {"prefix longer than the previous word", header + std::string("\x09", 1) + "B", Rec("AB", 2)},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(Dir + "maindict.dic");
        std::filesystem::remove(Dir + "maindict.idx");
        if (!c.dic.empty())
            Write("maindict.dic", c.dic);
        if (!c.idx.empty())
            Write("maindict.idx", c.idx);
        EXPECT_EQ(CheckSpelling("AB"), -2) << c.what;
        EXPECT_TRUE(Suggestions("AB").empty()) << c.what;
    }
    Write("maindict.idx", std::string(65536 * 8, '\0'));
    Write("maindict.dic", header + words);
    EXPECT_EQ(CheckSpelling("AB"), -2);
}

TEST_F(SpellDictionaryTest, Scoring)
{
    struct Case {
        const char* word;
        const char* candidate;
        int penalty;
    } cases[] = {
        {"TEH", "THE", 1},       // swapped letters
        {"THE", "THE", 0},
        {"THEE", "THE", 1},      // word repeats a letter
        {"THE", "THEE", 1},      // candidate repeats a letter
        {"TXE", "THE", 3},       // one replaced
        {"BUTY", "BEATY", 1},    // U for EA
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScoreCandidate(c.word, c.candidate), c.penalty) << c.word << " " << c.candidate;
}

TEST_F(SpellDictionaryTest, SuggestionsReadAcrossBlocksAndAdditions)
{
    WriteSmall();
    Write("maindict.add", "TEHRAN\n");
    EXPECT_EQ(Suggestions("TEH"), (std::vector<std::string>{"THE", "THEE", "THEY"}));
    EXPECT_EQ(Suggestions("CAAT"), (std::vector<std::string>{"CAT"}));
    // No close match: the kept candidates of the best penalty, most recently kept first.
    EXPECT_EQ(Suggestions("TQQQQQ"), (std::vector<std::string>{"THEY", "THERE", "THEE", "THE", "TEHRAN"}));
    EXPECT_TRUE(Suggestions("").empty());
}

// The dictionary the build made from the word list, beside the program.
TEST_F(SpellDictionaryTest, ShippedDictionary)
{
    const std::string shipped = QCoreApplication::applicationDirPath().toStdString() + "/../display/";
    if (!std::filesystem::exists(shipped + "maindict.dic"))
        GTEST_SKIP() << "no dictionary built";
    SetDictionaryFolder(shipped);
    LoadDictionaryIndex();
    EXPECT_EQ(CheckSpelling("The quick brown fox jumps over the lazy dog"), 0);
    EXPECT_EQ(CheckSpelling("Hello-World"), 0);
    EXPECT_EQ(CheckSpelling("hello wrold"), -1);
    std::vector<std::pair<std::string, int>> got;
    SuggestWords("TEH", [&](const AnsiString&, const AnsiString& c, int p) { got.emplace_back(c, p); return false; }, {});
    EXPECT_NE(std::find(got.begin(), got.end(), std::pair<std::string, int>("THE", 1)), got.end());
    // Every word of a letter decodes, in order, across blocks.
    TIndexEntry e;
    ASSERT_TRUE(FindIndexEntry("B", false, e));
    AnsiString word(e.Key, strnlen(e.Key, 4)), last;
    int64_t pos = e.Position;
    int n = 0;
    while (NextWord(word, pos) == TNextWord::Word && word[0] == 'B') {
        EXPECT_LT(last, word);
        last = word;
        ++n;
    }
    EXPECT_GT(n, 1000);
}

class CorrectSpellingTest : public SpellDictionaryTest {
protected:
    // Runs the dialog for the word; act works on the shown dialog.
    int32_t Run(TfrmCorrect& dlg, AnsiString& word, std::function<void()> act)
    {
        kymtest::WhenModal([act](QWidget*) { act(); }, "the spelling dialog");
        return dlg.Execute(word);
    }
};

TEST_F(CorrectSpellingTest, SuggestionsTakeTheWordsCapitals)
{
    WriteSmall();
    struct Case {
        const char* word;
        std::vector<QString> list;
    } cases[] = {
        {"Teh", {"The", "Thee", "They"}},
        {"TEH", {"THE", "THEE", "THEY"}},
        {"teh", {"the", "thee", "they"}},
    };
    for (const auto& c : cases) {
        TfrmCorrect dlg;
        dlg.FillSuggestions(c.word);
        std::vector<QString> got;
        for (int i = 0; i < dlg.lb->count(); ++i)
            got.push_back(dlg.lb->item(i)->text());
        EXPECT_EQ(got, c.list) << c.word; // THE (1) before THEE and THEY (2, in report order)
    }
    EXPECT_EQ(InsertPositionByPenalty({1, 2, 2, 5}, 2), 3);
    EXPECT_EQ(InsertPositionByPenalty({}, 4), 0);
}

TEST_F(CorrectSpellingTest, ButtonsGiveTheirResults)
{
    WriteSmall();
    struct Case {
        const char* button;
        int32_t result;
        const char* word;
    } cases[] = {
        {"btnReplace", mrYes, "the"}, // the clicked entry replaces the word
        {"btnIgnore", mrIgnore, "teh"},
        {"btnAdd", mrRetry, "teh"},
        {"btnCancel", mrCancel, "teh"},
    };
    for (const auto& c : cases) {
        TfrmCorrect dlg;
        AnsiString word = "teh";
        const int32_t result = Run(dlg, word, [&] {
            emit dlg.lb->itemClicked(dlg.lb->item(0));
            dlg.findChild<QPushButton*>(c.button)->click();
        });
        EXPECT_EQ(result, c.result) << c.button;
        EXPECT_EQ(word, c.word) << c.button;
    }
    TfrmCorrect dlg;
    AnsiString word = "teh";
    EXPECT_EQ(Run(dlg, word, [&] {
        emit dlg.lb->itemDoubleClicked(dlg.lb->item(1));
    }), mrYes);
    EXPECT_EQ(word, "thee");
}

} // namespace
} // namespace kym
