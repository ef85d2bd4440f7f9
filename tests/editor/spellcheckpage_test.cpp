// The edit window's spelling check over a page with the shipped dictionary.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>

#include "editor/uEditorCommands.h"
#include "editor/uSpell.h"
#include "tests/editor/dialogtest_helpers.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

// Runs the check twice over one line of text: first with unknown words that are replaced or added,
// then with the dictionary gone. The hooks stand in for the message box and the correction dialog.
TEST(SpellCheckPageTest, ReplacesAddsAndCounts)
{
    TestApplication();
    const std::string shipped = QCoreApplication::applicationDirPath().toStdString() + "/../display/";
    if (!std::filesystem::exists(shipped + "maindict.dic"))
        GTEST_SKIP() << "no dictionary built";
    dialogtest::TTempRegistry temp;
    // The check writes its additions to the dictionary folder and the test later deletes a file
    // there, so it works on copies.
    for (const char* f : {"maindict.dic", "maindict.idx"})
        std::filesystem::copy_file(shipped + f, temp.Dir + f);
    SetDictionaryFolder(temp.Dir);

    auto page = std::make_unique<TTextPage>();
    page->Width = 640;
    page->Height = 480;
    TTextLine* line = page->AddLine();
    line->Rect = TRect{10, 10, 600, 40};
    TTextPhrase* p = page->AddPhrase(*line);
    p->Text = "Teh quick brwn fox a I";
    // The length is stored apart from the text, so both have to be set together, here and before
    // the second check.
    p->TextLength = int32_t(p->Text.size());
    edittest::TEditFixture fx(std::move(page));

    std::vector<std::string> asked, told;
    EditorCommandHooks().Inform = [&](const AnsiString& m) { told.push_back(m); };
    // The result decides what happens to the word: mrYes puts the changed word into the page,
    // mrRetry keeps it and adds it to the dictionary.
    EditorCommandHooks().CorrectWord = [&](QWidget*, AnsiString& word) -> int32_t {
        asked.push_back(word);
        if (word == "Teh") {
            word = "The";
            return mrYes;
        }
        return mrRetry; // add
    };
    const int32_t count = SpellCheckPage(*fx.Window);
    // The hooks are global and their lambdas refer to locals of this test, so they are reset
    // before those go away.
    EditorCommandHooks() = TEditorCommandHooks();
    // Known words are not asked about, and neither are the single letters a and I.
    EXPECT_EQ(asked, (std::vector<std::string>{"Teh", "brwn"}));
    EXPECT_EQ(fx.Window->Page()->FirstLine->GetText(), "The quick brwn fox a I");
    // The, quick, brwn, fox: one-letter words are neither checked nor counted.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(told, (std::vector<std::string>{"Checked a total of 4 words"}));
    std::ifstream add(GetAdditionsPath());
    std::string first;
    std::getline(add, first);
    // Additions are stored in capitals with CR LF line ends; getline removes only the LF.
    EXPECT_EQ(first, "BRWN\r");
    // The replacement is one undo step.
    fx.Window->Undo();
    EXPECT_EQ(fx.Window->Page()->FirstLine->GetText(), "Teh quick brwn fox a I");

    // A missing dictionary stops the check with its message (at a word whose block the index
    // names).
    fx.Window->Page()->FirstLine->FirstPhrase->Text = "quick";
    fx.Window->Page()->FirstLine->FirstPhrase->TextLength = 5;
    std::filesystem::remove(temp.Dir + "maindict.dic");
    told.clear();
    EditorCommandHooks().Inform = [&](const AnsiString& m) { told.push_back(m); };
    EditorCommandHooks().CorrectWord = [](QWidget*, AnsiString&) { return int32_t(mrCancel); };
    // A negative result reports the failure, so it cannot be mistaken for a count of words.
    EXPECT_EQ(SpellCheckPage(*fx.Window), -2);
    EditorCommandHooks() = TEditorCommandHooks();
    EXPECT_EQ(told, (std::vector<std::string>{DictionaryMissingMessage}));
    SetDictionaryFolder("");
}

} // namespace
} // namespace kym
