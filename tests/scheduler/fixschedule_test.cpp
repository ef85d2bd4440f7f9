/*
 * Checks how a schedule's missing files are found again and its entries repointed. TFileSearch
 * reports matching files to a callback, TFixScheduleWalk goes through a schedule chain and asks a
 * callback what to do about each missing file, and the two dialogs put windows around that work.
 * Tests that touch the disk first move the data root to a scratch folder. The dialog test runs
 * modal windows, so timers press the buttons while Execute is blocking.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "model/uSched.h"
#include "platform/sys/paths.h"
#include "scheduler/uFixSchedule.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/zl_helpers.h"

using namespace kym;
using namespace kymtest;

namespace {

// The data root moved to a scratch folder for one test.
struct ScratchRoot {
    // The destructor body runs before members are destroyed, so the data root is changed back
    // while this folder object still exists.
    ScratchDir Dir;
    ScratchRoot() { SetDataRoot(Dir.Path.string() + "/"); }
    ~ScratchRoot() { SetDataRoot(""); }
};

// Creates the parent folders too, so a test can name a deep path directly. The size matters only
// where a size column is checked.
void Touch(const std::string& path, size_t size = 1)
{
    fs::create_directories(fs::path(path).parent_path());
    WriteAll(path, std::string(size, 'x'));
}

// Returns a bare pointer that the caller must hand to an owner, here a TSchedChain or a package's
// Contents.
TSched* Entry(int32_t mode, const std::string& name)
{
    auto* e = new TSched;
    e->Mode = mode;
    e->Name = name;
    return e;
}

} // namespace

TEST(FixScheduleTest, SizeColumn)
{
    // Sizes are cut down, not rounded: 1536 bytes is one and a half K and shows as 1K, and
    // 1048575, one byte short of a megabyte, stays at 1023K.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 bytes"}, {1023, "1023 bytes"}, {1024, "1K"}, {1536, "1K"}, {1048575, "1023K"},
        {1048576, "1MB"}, {1073741823, "1023MB"}, {3221225472LL, "3GB"}};
    for (auto [size, text] : cases)
        EXPECT_EQ(FormatFoundSize(size), text) << size;
}

// Start folder first, then the drive folders without the start folder again; excluded folders,
// links to folders and link loops are not entered; names compare without case.
TEST(FixScheduleTest, SearchOrderExclusionsAndLinks)
{
    ScratchRoot root;
    std::string drive = root.Dir / "_C_";
    std::string start = drive + "/start";
    Touch(start + "/pic.jpg");
    Touch(start + "/sub/PIC.JPG");
    Touch(start + "/cache/pic.jpg");
    Touch(drive + "/other/pic.jpg");
    // This folder lies beside _C_, not in it, so from the searched folders its picture can be
    // reached only through the link made below.
    Touch(root.Dir / "outside/pic.jpg");
    ASSERT_EQ(symlink((root.Dir / "outside").c_str(), (start + "/link").c_str()), 0);
    // Points back at the start folder; following it would report the same pictures again and never
    // run out of folders.
    ASSERT_EQ(symlink(start.c_str(), (start + "/sub/loop").c_str()), 0);

    TFileSearch search;
    search.Exclude(start + "/cache");
    std::vector<std::string> found;
    search.OnFound = [&](const TFoundFile& f) {
        found.push_back(f.Path);
        return true;
    };
    search.Run(start, "Pic.Jpg");
    // Expected paths are resolved as well, so a scratch folder that is itself reached through a
    // link cannot cause a false mismatch.
    std::string s = fs::canonical(start).string();
    std::string d = fs::canonical(drive).string();
    std::vector<std::string> expected{s + "/pic.jpg", s + "/sub/PIC.JPG", d + "/other/pic.jpg"};
    EXPECT_EQ(found, expected);

    // Stopping from the first match ends the search.
    found.clear();
    search.OnFound = [&](const TFoundFile& f) {
        found.push_back(f.Path);
        // The callback's result steers the search: true asks for more matches, false ends it,
        // including the drive pass that would follow.
        return false;
    };
    search.Run(start, "pic.jpg");
    EXPECT_EQ(found.size(), 1u);
}

// One answer serves every entry that misses the same file, each keeping its own picture-pack
// index; deleted package entries leave the package; Cancel gives 0.
TEST(FixScheduleTest, WalkAppliesAnswers)
{
    ScratchRoot root;
    Touch(root.Dir / "found/a.pcx");
    std::string present = root.Dir / "here.pcx";
    Touch(present);

    // Builds five linked entries, the third a package with three more inside. It is a lambda
    // because the first walk changes its chain and the Cancel case needs an untouched one. Next
    // and Prev are both set, and the returned chain takes over the head.
    auto build = [&] {
        TSched* head = Entry(smFile, "/nowhere/a.pcx");
        TSched* second = Entry(smFile, "/nowhere/A.PCX\t2");
        TSched* pack = Entry(smPackage, "pack");
        pack->Contents.Add(Entry(smFile, "/nowhere/gone1.pcx"));
        pack->Contents.Add(Entry(smFile, "/nowhere/gone2.pcx"));
        pack->Contents.Add(Entry(smFile, present));
        TSched* third = Entry(smCrawl, "/nowhere/a.pcx");
        TSched* pass = Entry(smPassword, "secret");
        head->Next = second, second->Prev = head;
        second->Next = pack, pack->Prev = second;
        pack->Next = third, third->Prev = pack;
        third->Next = pass, pass->Prev = third;
        return TSchedChain(head);
    };

    TSchedChain chain = build();
    std::vector<std::string> asked, shown;
    TFixScheduleWalk walk([&](const AnsiString& missing, AnsiString& chosen) {
        asked.push_back(missing);
        // Tells the two package files apart from the lost picture by name, so one walk covers both
        // deleting and repointing.
        if (missing.find("gone") != std::string::npos)
            return TFixAnswer::Delete;
        chosen = root.Dir / "found/a.pcx";
        return TFixAnswer::Chosen;
    });
    walk.OnProgress = [&](const AnsiString& t) { shown.push_back(t); };
    // The result counts changed entries, not questions: three entries repointed and two deleted
    // make 5, although only three questions were asked.
    EXPECT_EQ(walk.Run(chain.get()), 5);
    std::vector<std::string> expectedAsked{"/nowhere/a.pcx", "/nowhere/gone1.pcx", "/nowhere/gone2.pcx"};
    EXPECT_EQ(asked, expectedAsked);
    EXPECT_EQ(chain->Name, root.Dir / "found/a.pcx");
    EXPECT_EQ(chain->Next->Name, root.Dir / "found/a.pcx\t2");
    TSched* pack = chain->Next->Next;
    // Both neighbours were deleted and the third entry stayed, so removing an item must not make
    // the walk skip the one that moves into its place.
    ASSERT_EQ(pack->Contents.Count(), 1);
    EXPECT_EQ(pack->Contents[0]->Name, present);
    EXPECT_EQ(pack->Next->Name, root.Dir / "found/a.pcx");
    // Five entries in the chain plus the three inside the package.
    EXPECT_EQ(walk.Examined, 8);
    EXPECT_EQ(walk.Invalid, 5);
    EXPECT_EQ(walk.Deleted, 2);
    // The progress text names the kind of entry here, so the stored word "secret" is not shown.
    EXPECT_EQ(shown.back(), "Password");

    TSchedChain again = build();
    int asks = 0;
    TFixScheduleWalk cancel([&](const AnsiString&, AnsiString&) {
        ++asks;
        return TFixAnswer::Cancel;
    });
    EXPECT_EQ(cancel.Run(again.get()), 0);
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(again->Name, "/nowhere/a.pcx");
}

TEST(FixScheduleTest, DialogsDrivenByTheOperator)
{
    TestApplication();
    ScratchRoot root;
    Touch(root.Dir / "pics/b.pcx", 1536);

    TfrmFixEntry fix;
    fix.Target = "/lost/b.pcx";
    QTimer poll;
    // Execute blocks in its own event loop, so the test acts from a timer. Each tick returns at
    // once until the search has put a first row in the list.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (fix.lv->topLevelItemCount() == 0)
            return;
        EXPECT_EQ(fix.lv->topLevelItem(0)->text(1), "1K");
        fix.lv->setCurrentItem(fix.lv->topLevelItem(0));
        fix.btnOK->setEnabled(true);
        fix.btnOK->click();
    });
    poll.start(10);
    EXPECT_EQ(fix.Execute(root.Dir.Path.string()), mrOk);
    poll.stop();
    EXPECT_EQ(fix.ChosenFile, fs::canonical(root.Dir / "pics/b.pcx").string());

    TSchedChain chain(Entry(smFile, "/lost/b.pcx"));
    TfrmFixSchedule dlg;
    // Answers with the file found above, so the walk runs without anyone choosing a file.
    dlg.AskHook = [&](const AnsiString&, AnsiString& chosen) {
        chosen = fix.ChosenFile;
        return TFixAnswer::Chosen;
    };
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The same button cancels while the walk runs and closes afterwards. Waiting for its
        // caption to change keeps the timer from cancelling the work.
        if (dlg.btnCancel->text() == "Close")
            dlg.btnCancel->click();
    });
    closer.start(10);
    EXPECT_EQ(dlg.Execute(chain.get()), 1);
    closer.stop();
    EXPECT_EQ(dlg.lblCurrent->text(), "Completed");
    EXPECT_EQ(chain->Name, fix.ChosenFile);
}
