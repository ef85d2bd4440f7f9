// Page files of the edit window: saving with backups, reloading, failed writes, the close question.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

#include <QPrinter>
#include <QTest>

#include "editor/fEditWindow.h"
#include "editor/uEditDialogs.h"
#include "model/uBasicTextPage.h"
#include "platform/ui/printing.h"
#include "model/uPageFile.h"
#include "platform/sys/files.h"
#include "platform/ui/forms.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

// Binary mode keeps the bytes exact, which the comparisons of whole files need. A file that can't
// be opened gives an empty string, not an exception.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tests each work in a directory of their own, removed in TearDown with whatever was saved
// there. Messages holds what the window would have shown, so a test can check both the wording and
// the number of messages.
struct EditPageFileTest : ::testing::Test {
    std::string Dir;
    std::vector<std::string> Messages;
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X's in place, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/editpagefileXXXXXX";
        Dir = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf " + Dir).c_str()); }
    // Answers the save dialog and the message box without a user. The name is captured by value
    // because the lambda is called after Hook has returned.
    void Hook(TfrmEditWindow* w, const std::string& saveAs)
    {
        w->ChooseSaveName = [saveAs](AnsiString& name) { name = saveAs; return true; };
        w->ShowMessage = [this](const AnsiString& m) { Messages.push_back(m); };
    }
};

TEST_F(EditPageFileTest, SaveReloadsEqualAndKeepsPreviousVersionAsBackup)
{
    auto page = SmallPage();
    AddText(*page, 1, 10, 10, "first");
    TEditFixture f(std::move(page));
    const std::string path = Dir + "/news.mvq";
    Hook(f.Window, path);
    ASSERT_TRUE(f.Window->SavePage());
    EXPECT_FALSE(f.Window->Modified());
    EXPECT_EQ(f.Window->FileName(), path);
    const std::string first = ReadAll(path);
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first.substr(0, 4), std::string("\x30\x20\x1A\x41", 4));
    auto back = LoadPageFileEx(path, lpQuiet);
    ASSERT_TRUE(back);
    EXPECT_EQ(PageBytes(*back), PageBytes(*f.Window->Page()));

    // The page is changed directly, with no BeginEdit or EndEdit to announce it, and SavePage must
    // still write it. TextLength is kept in step with the text by hand: "second" has 6 characters.
    f.Window->Page()->FirstLine->FirstPhrase->Text = "second";
    f.Window->Page()->FirstLine->FirstPhrase->TextLength = 6;
    ASSERT_TRUE(f.Window->SavePage());
    // The backup replaces the extension, news.mvq becoming news.bak, and holds the first save byte
    // for byte.
    EXPECT_EQ(ReadAll(Dir + "/news.bak"), first);
    EXPECT_NE(ReadAll(path), first);

    // The saved file loads back into a window, writable and unmodified.
    TEditFixture g;
    ASSERT_TRUE(g.Window->LoadPage(path, false, false));
    EXPECT_EQ(PageBytes(*g.Window->Page()), PageBytes(*f.Window->Page()));
    EXPECT_FALSE(g.Window->Modified());
    EXPECT_FALSE(g.Window->ReadOnly());
    // Loading is not an edit, so there must be no step that undoes it.
    EXPECT_EQ(g.Window->UndoDepth(), 0u);
}

// The process lowers its own limit on file size, so the write fails partway without needing a full
// disk. The old file, the modified state and the directory's contents are then checked.
TEST_F(EditPageFileTest, FailedWriteLeavesOldFileAndPageModified)
{
    auto page = SmallPage();
    AddText(*page, 1, 10, 10, "old");
    TEditFixture f(std::move(page));
    const std::string path = Dir + "/full.mvq";
    Hook(f.Window, path);
    ASSERT_TRUE(f.Window->SavePage());
    const std::string old = ReadAll(path);

    // Grow the page well past a file size limit, as a full disk would refuse it.
    for (int i = 0; i < 200; ++i)
        AddText(*f.Window->Page(), 1, 10, 20 + i, "a line that makes the page file large enough");
    // AddText goes straight to the page, so this sequence is what marks the window modified.
    // Without it the later check that the failed save left Modified() set would prove nothing.
    f.Window->PushUndo();
    f.Window->BeginEdit();
    f.Window->EndEdit();
    ASSERT_TRUE(f.Window->Modified());
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write return an error that SavePage can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit low = saved;
    // Only the soft limit goes down, because an unprivileged process can raise that again up to
    // the hard limit. The old page would fit in this size; the 200 added lines are what carry the
    // new one past it.
    low.rlim_cur = old.size() + 64;
    setrlimit(RLIMIT_FSIZE, &low);
    const bool saved1 = f.Window->SavePage();
    // The limit covers the whole process, so it is lifted before the checks, whose own output
    // might go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved1);
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_TRUE(f.Window->Modified());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("could not be saved"), std::string::npos);
    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir))
        names.push_back(e.path().filename().string());
    // The exact list also rules out a backup: a failed save must not leave full.bak either.
    EXPECT_EQ(names, std::vector<std::string>{"full.mvq"});
    // Closing then asks again; Yes with the save failing keeps the window.
    f.Window->AskSave = [](const AnsiString&) { return int32_t(mrYes); };
    setrlimit(RLIMIT_FSIZE, &low);
    std::signal(SIGXFSZ, SIG_IGN);
    const bool closed = f.Window->ConfirmClose();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(closed);
    EXPECT_EQ(ReadAll(path), old);
}

TEST_F(EditPageFileTest, LoadMissingDamagedAndOutOfRangeSizes)
{
    TEditFixture f;
    f.Window->ShowMessage = [this](const AnsiString& m) { Messages.push_back(m); };
    const std::string missing = Dir + "/new.mvq";
    // With the second argument true, a missing file counts as a new page under that name, without
    // a message. With false, the same path is an error and is reported.
    EXPECT_TRUE(f.Window->LoadPage(missing, true, false));
    EXPECT_EQ(f.Window->FileName(), missing);
    EXPECT_FALSE(f.Window->Modified());
    EXPECT_TRUE(Messages.empty());
    EXPECT_FALSE(f.Window->LoadPage(missing, false, false));
    ASSERT_EQ(Messages.size(), 1u);
    // rfind from position 0 tests for a prefix, so the reason that follows "Exception is: " may
    // have any wording.
    EXPECT_EQ(Messages[0].rfind("Error while loading page: " + missing + "\nException is: ", 0), 0u);

    {
        // The unnamed stream closes at the end of the statement, so the text is on disk before the
        // load.
        std::ofstream(Dir + "/junk.mvq") << "not a page at all";
    }
    EXPECT_FALSE(f.Window->LoadPage(Dir + "/junk.mvq", false, false));
    EXPECT_EQ(Messages.size(), 2u);

    // Sizes: exactly 8192 loads, 0 and 8193 are load errors.
    struct { int32_t w, h; bool ok; } cases[] = {{8192, 8192, true}, {1, 1, true}, {0, 480, false},
                                                  {640, 8193, false}, {8193, 480, false}};
    // Writing must succeed for the refused sizes too, so that the failure comes from loading. The
    // same window f takes every case, and after a refused load it must hold a page without lines.
    for (const auto& c : cases) {
        TEditFixture src(SmallPage(c.w, c.h));
        const std::string p = Dir + "/size.mvq";
        AnsiString error;
        ASSERT_TRUE(src.Window->WritePageFile(p, error)) << error;
        EXPECT_EQ(f.Window->LoadPage(p, false, false), c.ok) << c.w << "x" << c.h;
        if (!c.ok)
            EXPECT_EQ(f.Window->Page()->LineCount(), 0);
    }
}

TEST_F(EditPageFileTest, ConfirmCloseAnswers)
{
    // saveOk is what the save dialog returns. It is true for Cancel and No as well, yet no file
    // may appear, so those answers must not lead to a save. No still clears the modified state,
    // while a cancelled save dialog keeps both the window and its changes.
    struct { int32_t answer; bool saveOk; bool result; bool modifiedAfter; bool fileWritten; } cases[] = {
        {mrCancel, true, false, true, false},
        {mrNo, true, true, false, false},
        {mrYes, true, true, false, true},
        {mrYes, false, false, true, false}, // save dialog cancelled
    };
    for (const auto& c : cases) {
        auto page = SmallPage();
        AddText(*page, 1, 10, 10, "text");
        TEditFixture f(std::move(page));
        const std::string path = Dir + "/close.mvq";
        // All cases share one path, so a file written by an earlier Yes would otherwise make the
        // cancelled save look as if it had written.
        std::remove(path.c_str());
        f.Window->ChooseSaveName = [&](AnsiString& name) { name = path; return c.saveOk; };
        f.Window->AskSave = [&](const AnsiString& q) {
            EXPECT_EQ(q, "This file has been modified.\r\nDo you want to save it?");
            return c.answer;
        };
        f.Window->PushUndo();
        f.Window->BeginEdit();
        f.Window->EndEdit();
        ASSERT_TRUE(f.Window->Modified());
        EXPECT_EQ(f.Window->ConfirmClose(), c.result) << c.answer;
        EXPECT_EQ(f.Window->Modified(), c.modifiedAfter) << c.answer;
        EXPECT_EQ(FileExists(path), c.fileWritten) << c.answer;
    }
}

TEST_F(EditPageFileTest, PageSizeMenuRescalingAndRefusedSizes)
{
    auto page = SmallPage(640, 480);
    TTextLine* line = AddText(*page, 1, 100, 100, "text");
    line->FirstPhrase->Font.Height = 40;
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    // The hook captures this by reference, so assigning a new answer later is enough to change the
    // reply.
    int32_t answer = mrNo;
    w.AskQuestion = [&](const AnsiString& q, int32_t) {
        EXPECT_EQ(q, "Do you want to rescale all items on the page to the new size?");
        return answer;
    };
    // "Half Screen Right/Left" of a 640 x 480 page: 320 x 480, items kept (No).
    w.MenuAction("HalfHorizontal1")->trigger();
    EXPECT_EQ(w.Page()->Width, 320);
    EXPECT_EQ(w.Page()->Height, 480);
    EXPECT_EQ(w.Page()->SizeFlags, 2);
    EXPECT_EQ(w.Page()->FirstLine->Rect.Left, 100);
    w.ScreenMenuPopup();
    // The menu goes by the full size behind the flag: 320 wide with half width still checks
    // 640x480, next to the half-screen entry.
    EXPECT_TRUE(w.MenuAction("N640x4801")->isChecked());
    EXPECT_TRUE(w.MenuAction("HalfHorizontal1")->isChecked());
    // With the half-width flag "800x600" makes 400 x 600; Yes scales positions and fonts.
    answer = mrYes;
    w.MenuAction("N800x6001")->trigger();
    EXPECT_EQ(w.Page()->Width, 400);
    EXPECT_EQ(w.Page()->Height, 600);
    // Both axes grow by the same factor, 400 / 320 = 600 / 480 = 1.25, so Left goes from 100 to
    // 125 and the font height from 40 to 50.
    EXPECT_EQ(w.Page()->FirstLine->Rect.Left, 125);
    EXPECT_EQ(w.Page()->FirstLine->FirstPhrase->Font.Height, 50);
    // Cancel changes nothing; sizes outside 1..8192 are refused.
    answer = mrCancel;
    EXPECT_FALSE(w.SetPageSize(1024, 768, 0));
    EXPECT_FALSE(w.SetPageSize(0, 480, 0));
    EXPECT_FALSE(w.SetPageSize(640, 16386, 0));
    EXPECT_EQ(w.Page()->Width, 400);
    w.ScreenMenuPopup();
    EXPECT_TRUE(w.MenuAction("N800x6001")->isChecked());
    // The two size changes that took effect left one undo step each; the cancelled and refused
    // ones left none.
    EXPECT_EQ(w.UndoDepth(), 2u);
}

TEST_F(EditPageFileTest, ProtectionLocksEveryItem)
{
    auto page = SmallPage();
    AddText(*page, 1, 10, 10, "one");
    AddBox(*page, 1, TRect{100, 100, 150, 150}, 0xFF);
    TEditFixture f(std::move(page));
    TfrmEditWindow& w = *f.Window;
    // An item is made current first, so that the null check below shows protection dropping it.
    w.SetCurrentItem(w.Page()->FirstLine);
    w.TogglePageProtect();
    EXPECT_TRUE(w.Page()->Flags & pgProtected);
    EXPECT_EQ(w.CurrentItem(), nullptr);
    for (TTextLine* l = w.Page()->FirstLine; l; l = l->Next) {
        EXPECT_TRUE(l->Flags & lfProtected);
        EXPECT_FALSE(w.Selectable(l));
    }
    // The point lies inside the box from 100 to 150, so only the protection can keep it from being
    // found.
    EXPECT_EQ(w.ItemsAtPoint(TPoint{120, 120}, 0, nullptr), nullptr);
    w.TogglePageProtect();
    for (TTextLine* l = w.Page()->FirstLine; l; l = l->Next)
        EXPECT_TRUE(w.Selectable(l));
    EXPECT_EQ(w.UndoDepth(), 2u);
}

TEST_F(EditPageFileTest, MissingPicturesAskAndDeleteOrKeep)
{
    // The hooks are shared by all windows and outlive this test, while the lambda below refers to
    // its locals, so the old set is put back at the end.
    TEditDialogHooks kept = EditDialogHooks();
    for (int32_t result : {int32_t(inDelete), 0}) {
        auto page = SmallPage();
        TTextLine* box = AddBox(*page, 1, TRect{0, 0, 50, 50}, 0);
        box->Flags = lfBox | lfPicture;
        box->Text = Dir + "/gone.png";
        AnsiString asked;
        // Set before the window is built, because the question comes while the fixture takes over
        // the page.
        EditDialogHooks().ImageNotFound = [&](QWidget*, const AnsiString& entry, const AnsiString&, AnsiString&) {
            asked = entry;
            return result;
        };
        TEditFixture f(std::move(page));
        EXPECT_EQ(asked, Dir + "/gone.png");
        if (result == inDelete) {
            EXPECT_EQ(f.Window->Page()->LineCount(), 0);
        } else {
            ASSERT_EQ(f.Window->Page()->LineCount(), 1);
            EXPECT_FALSE(f.Window->Page()->FirstLine->Flags & lfHidden);
        }
    }
    EditDialogHooks() = kept;
}

TEST_F(EditPageFileTest, ACrawlPrintsAsWrappedText)
{
    // However narrow the page, every printed line takes at least one character.
    auto lines = WrapTextForPrinting("ab cd", [](const AnsiString&) { return false; });
    EXPECT_EQ(lines, (std::vector<AnsiString>{"a", "b", "c", "d"}));
    // "one two" is 7 characters and fits in 8; adding "three" would make 13, so the line breaks at
    // the blank.
    lines = WrapTextForPrinting("one two three", [](const AnsiString& s) { return s.size() <= 8; });
    EXPECT_EQ(lines, (std::vector<AnsiString>{"one two", "three"}));
    // Bands: a screen of no width still moves on by one pixel.
    EXPECT_EQ(CrawlBandStarts(3, 0), (std::vector<int32_t>{0, 1, 2}));
    // The last band starts at 1600 and is only partly filled, by the remaining 400 pixels. A crawl
    // of no width still gets one band.
    EXPECT_EQ(CrawlBandStarts(2000, 800), (std::vector<int32_t>{0, 800, 1600}));
    EXPECT_EQ(CrawlBandStarts(0, 800), (std::vector<int32_t>{0}));

    auto page = SmallPage(640, 40);
    AnsiString text;
    for (int i = 0; i < 30; ++i)
        text += "crawling news item " + std::to_string(i) + " ";
    AddText(*page, 0, 0, 0, text.c_str());
    TEditFixture f(std::move(page), true);
    f.Window->AskQuestion = [](const AnsiString& q, int32_t) {
        EXPECT_EQ(q, "Do you want to print using the display formatting?");
        return int32_t(mrNo);
    };
    const std::string pdf = Dir + "/crawl.pdf";
    Printer().Device().setOutputFormat(QPrinter::PdfFormat);
    Printer().Device().setOutputFileName(QString::fromStdString(pdf));
    f.Window->PrintPage();
    // The printer is shared, so the name is cleared to keep later output from going to this file.
    Printer().Device().setOutputFileName(QString());
    ASSERT_TRUE(FileExists(pdf));
    // Needs pdftotext on the path. Reading the text back checks the words and line breaks without
    // depending on how the glyphs are drawn.
    ASSERT_EQ(std::system(("pdftotext -layout " + pdf + " " + Dir + "/crawl.txt").c_str()), 0);
    const std::string printed = ReadAll(Dir + "/crawl.txt");
    EXPECT_NE(printed.find("crawling news item 0"), std::string::npos);
    EXPECT_NE(printed.find("crawling news item 29"), std::string::npos);
    // Word-wrapped at blanks: more than one line, none of them cut inside a word.
    EXPECT_GT(std::count(printed.begin(), printed.end(), '\n'), 2);
    EXPECT_EQ(printed.find("crawlin\n"), std::string::npos);

    // Yes: the display formatting, band after band, once the printer is chosen.
    TEditDialogHooks kept = EditDialogHooks();
    EditDialogHooks().PrinterSelection = [](QWidget*, int32_t& option) {
        option = 0;
        return true;
    };
    f.Window->AskQuestion = [](const AnsiString&, int32_t) { return int32_t(mrYes); };
    const std::string bands = Dir + "/bands.pdf";
    Printer().Device().setOutputFileName(QString::fromStdString(bands));
    f.Window->PrintPage();
    Printer().Device().setOutputFileName(QString());
    // Put back before the ASSERT, which leaves the test when it fails.
    EditDialogHooks() = kept;
    ASSERT_TRUE(FileExists(bands));
    EXPECT_EQ(std::system(("pdfinfo " + bands + " > /dev/null").c_str()), 0);
}

TEST_F(EditPageFileTest, AZapThatLoadsTheTemplateStaysUndoable)
{
    auto tpl = SmallPage();
    AddText(*tpl, 1, 5, 5, "template");
    const std::string path = Dir + "/template.mvq";
    {
        TEditFixture src(std::move(tpl));
        AnsiString error;
        ASSERT_TRUE(src.Window->WritePageFile(path, error)) << error;
    }
    auto page = SmallPage();
    AddText(*page, 1, 50, 50, "original");
    TEditFixture f(std::move(page));
    f.Frame->Template = path;
    TfrmEditWindow& w = *f.Window;
    // Taken once the window holds the page and before the zap, as the state that a single Undo
    // must bring back.
    const std::string original = PageBytes(*w.Page());
    w.AskQuestion = [](const AnsiString&, int32_t) { return int32_t(mrYes); };
    // The zap is a sequence of two keys, Ctrl+Z and then a plain Z, and the hook above answers its
    // question with Yes.
    QTest::keyClick(w.Surface(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(w.Surface(), Qt::Key_Z);
    ASSERT_EQ(w.Page()->LineCount(), 1);
    EXPECT_EQ(w.Page()->FirstLine->FirstPhrase->Text, "template");
    // The page comes from the template but must not take its file name.
    EXPECT_TRUE(w.FileName().empty());
    ASSERT_GE(w.UndoDepth(), 1u);
    w.Undo();
    EXPECT_EQ(PageBytes(*w.Page()), original);
}

} // namespace
} // namespace kym
