// Page files of the edit window: saving with backups, reloading, failed writes, the close question.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

#include "editor/fEditWindow.h"
#include "model/uPageFile.h"
#include "platform/sys/files.h"
#include "platform/ui/forms.h"
#include "tests/editor/edittest_helpers.h"

namespace kym {
namespace {

using namespace edittest;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct EditPageFileTest : ::testing::Test {
    std::string Dir;
    std::vector<std::string> Messages;
    void SetUp() override
    {
        char tmpl[] = "/tmp/editpagefileXXXXXX";
        Dir = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf " + Dir).c_str()); }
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

    f.Window->Page()->FirstLine->FirstPhrase->Text = "second";
    f.Window->Page()->FirstLine->FirstPhrase->TextLength = 6;
    ASSERT_TRUE(f.Window->SavePage());
    EXPECT_EQ(ReadAll(Dir + "/news.bak"), first);
    EXPECT_NE(ReadAll(path), first);

    // The saved file loads back into a window, writable and unmodified.
    TEditFixture g;
    ASSERT_TRUE(g.Window->LoadPage(path, false, false));
    EXPECT_EQ(PageBytes(*g.Window->Page()), PageBytes(*f.Window->Page()));
    EXPECT_FALSE(g.Window->Modified());
    EXPECT_FALSE(g.Window->ReadOnly());
    EXPECT_EQ(g.Window->UndoDepth(), 0u);
}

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
    f.Window->PushUndo();
    f.Window->BeginEdit();
    f.Window->EndEdit();
    ASSERT_TRUE(f.Window->Modified());
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit low = saved;
    low.rlim_cur = old.size() + 64;
    setrlimit(RLIMIT_FSIZE, &low);
    const bool saved1 = f.Window->SavePage();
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
    EXPECT_TRUE(f.Window->LoadPage(missing, true, false));
    EXPECT_EQ(f.Window->FileName(), missing);
    EXPECT_FALSE(f.Window->Modified());
    EXPECT_TRUE(Messages.empty());
    EXPECT_FALSE(f.Window->LoadPage(missing, false, false));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].rfind("Error while loading page: " + missing + "\nException is: ", 0), 0u);

    {
        std::ofstream(Dir + "/junk.mvq") << "not a page at all";
    }
    EXPECT_FALSE(f.Window->LoadPage(Dir + "/junk.mvq", false, false));
    EXPECT_EQ(Messages.size(), 2u);

    // Sizes: exactly 8192 loads, 0 and 8193 are load errors.
    struct { int32_t w, h; bool ok; } cases[] = {{8192, 8192, true}, {1, 1, true}, {0, 480, false},
                                                  {640, 8193, false}, {8193, 480, false}};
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

} // namespace
} // namespace kym
