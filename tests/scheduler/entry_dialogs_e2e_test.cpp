/*
 * These tests run the scheduler window and its entry dialogs together, from mouse clicks to the
 * saved file and the test play. A fixture builds a shown window over a temporary folder, collects
 * message texts and resets the dialog hooks at the end. Each test arms a handler for the next
 * modal dialog, then makes the click or triggers the action that opens it; the handler works the
 * dialog while that call is still running. Results are read from the schedule's entries, the undo
 * state, the hooks and the file read back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "display/uDisplay.h"
#include "foundation/uConfig.h"
#include "effects/uWipe.h"
#include "effects/uWipes1.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "scheduler/MaskSpin.h"
#include "scheduler/dDetails.h"
#include "scheduler/dDevices.h"
#include "scheduler/dExpiry.h"
#include "scheduler/fScreenRegions.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryDialogs.h"
#include "scheduler/uRedRange.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/entry_dialog_helpers.h"

using namespace kym;
using namespace kymtest;
namespace fs = std::filesystem;

namespace {

// Owns the window and everything it needs for one test. The ShowMessage hook captures this, so a
// Scene must stay where it was built until its destructor has reset the hooks.
struct Scene {
    fs::path dir;
    std::unique_ptr<TfrmScheduler> form;
    std::vector<std::string> messages;
    bool savedReload = true;
    Scene()
    {
        TestApplication();
        // The flag is static because the wipe registry outlives a Scene: a second Scene in the
        // same process must not register the family again.
        static bool wipes = false;
        if (!wipes) {
            RegisterFirstWipeFamily();
            wipes = true;
        }
        InstallEntryDialogs();
        // Texts go into a vector instead of a message box, which would be one more modal widget
        // waiting for an answer in the middle of a test.
        EntryDialogHooks().ShowMessage = [this](QWidget*, const AnsiString& t) { messages.push_back(t); };
        // The window must not reopen a schedule another test saved last (its maintenance
        // check would wait for an answer).
        if (Config) {
            savedReload = Config->ReloadPages;
            Config->ReloadPages = false;
        }
        // The process id keeps parallel test runs apart, the random number keeps the scenes of one
        // run apart.
        dir = fs::temp_directory_path() / ("kym_entrydlg_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand()));
        fs::create_directories(dir);
        form = std::make_unique<TfrmScheduler>(nullptr);
        form->resize(1024, 768);
        form->FilesFolder = dir.string();
        form->show();
        // Lets the show and resize events through, so the boxes have their geometry before a click
        // position is worked out.
        QApplication::processEvents();
    }
    ~Scene()
    {
        if (Config)
            Config->ReloadPages = savedReload;
        // The order matters: the modified mark goes first so the window closes with nothing
        // unsaved, the window goes before the hooks it may call, and the folder it works in goes
        // last.
        form->Edit().SetModified(false);
        form.reset();
        EntryDialogHooks() = TEntryDialogHooks{};
        SchedulerHooks().EditEntry = nullptr;
        SchedulerHooks().EditExpiry = nullptr;
        SchedulerHooks().EditRegions = nullptr;
        SchedulerHooks().BlockDetail = nullptr;
        fs::remove_all(dir);
    }
    // Writes a 64 x 48 picture of one colour and returns its full path. QImage picks the file
    // format from the name's suffix, so the name needs one.
    std::string Page(const char* name, QColor c)
    {
        fs::path p = dir / name;
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(c);
        img.save(QString::fromStdString(p.string()));
        return p.string();
    }
    // Opens the entry's dialog as a user would. The dialog is modal and the click returns only
    // after it has closed, so WhenShown has to be called before this; otherwise nobody answers the
    // dialog.
    void Zoom(int32_t box)
    {
        form->scdData->SetItemIndex(box);
        QApplication::processEvents();
        QPoint at = form->scdData->ZoomRect(box).center();
        QTest::mouseClick(form->scdData, Qt::LeftButton, {}, at);
    }
};

TEST(DetailDialogEndToEndTest, ZoomExpiryBlockDetailSaveAndTestPlay)
{
    Scene s;
    TScheduleEdit& ed = s.form->Edit();
    std::string p0 = s.Page("p0.bmp", Qt::red), p1 = s.Page("p1.bmp", Qt::green), p2 = s.Page("p2.bmp", Qt::blue);
    ed.InsertEntry(smSound, (s.dir / "a.wav").string(), 0, 1);
    ed.InsertEntry(smFile, p0, 0, 1);
    ed.InsertEntry(smFile, p1, 0, 1);
    ed.InsertEntry(smComment, "note", 0, 0);
    ed.InsertEntry(smFile, p2, 0, 1);
    ASSERT_EQ(ed.Count(), 5);
    // Inserting has filled the undo list and set the modified mark. Both are cleared so that the
    // later checks see the dialog's change alone.
    ed.ClearUndo();
    ed.SetModified(false);

    // Zoom the last page: 0:00:07, Sunday and Saturday off in "E&xpiry", an alignment.
    WhenShown<TfrmDetailFile>([](TfrmDetailFile* d) {
        EXPECT_EQ(d->windowTitle(), "File Details");
        Retype(d->spnSeconds, "0:00:07");
        // Armed before the click on btnExpiry, because that click stays inside the inner dialog
        // until it closes. The alignment click after it therefore reaches the outer dialog again.
        WhenShown<TfrmDetailExpiry>([](TfrmDetailExpiry* x) {
            Click(x->DOW[0]);
            Click(x->DOW[6]);
            ClickOK(x);
        });
        Click(d->btnExpiry);
        Click(d->rgAlign->Button(2));
        ClickOK(d);
    });
    s.Zoom(4);
    TSched* page2 = ed.Entry(4);
    ASSERT_TRUE(page2);
    EXPECT_EQ(page2->Parm, 7);
    // One bit for each excluded day, Sunday being bit 0: Sunday 1 plus Saturday 64 gives 0x41. The
    // alignment is stored in bits 12 to 15 of Flags.
    EXPECT_EQ(page2->Expiry.Week, 0x41);
    EXPECT_EQ((page2->Flags >> 12) & 15, 2);
    EXPECT_TRUE(ed.Modified());
    EXPECT_TRUE(ed.CanUndo());

    // Zoom p1: excluded on today's weekday.
    int today = DayOfWeek(Date()) - 1; // 0 Sunday
    WhenShown<TfrmDetailFile>([today](TfrmDetailFile* d) {
        WhenShown<TfrmDetailExpiry>([today](TfrmDetailExpiry* x) {
            Click(x->DOW[size_t(today)]);
            ClickOK(x);
        });
        Click(d->btnExpiry);
        ClickOK(d);
    });
    s.Zoom(2);
    // The index of the day's check box is also its bit: on a Wednesday today is 3 and Week becomes
    // 8.
    EXPECT_EQ(ed.Entry(2)->Expiry.Week, 1 << today);

    // Block Detail over boxes 0-4: "Insert Missing Wipes".
    for (int i = 0; i < 5; ++i)
        s.form->scdData->Item(i).SetMarked(true);
    AnsiString wipeName;
    // The wipe's name is read while the dialog is open, as the chosen text depends on the
    // registered wipes and cannot be written into the test.
    WhenShown<TfrmRedRange>([&wipeName](TfrmRedRange* d) {
        Click(d->rgWipeMode->Button(1));
        wipeName = d->cbWipes->currentText().toStdString();
        ClickOK(d);
    });
    ASSERT_TRUE(s.form->Action("actBlockDetail"));
    s.form->Action("actBlockDetail")->trigger();
    ASSERT_EQ(s.messages.size(), 1u);
    // Only the three pages count as changed. The sound and the comment take no wipe.
    EXPECT_EQ(s.messages[0], "A total of 3 entries were changed");
    ASSERT_EQ(ed.Count(), 8);
    std::string kinds;
    for (TSched* e : ed.Entries())
        kinds += e->Mode == smWipe ? 'W' : e->Mode == smFile ? 'P' : e->Mode == smSound ? 'S' : 'C';
    // Before the change the order was S P P C P. The last page gets its wipe directly in front of
    // it, after the comment, and the count grows from 5 to 8.
    EXPECT_EQ(kinds, "SWPWPCWP");
    EXPECT_EQ(ed.Entry(1)->Name, wipeName);
    EXPECT_EQ(ed.Entry(1)->Parm, s.form->WipeSpeed);
    // One undo step takes the whole change back.
    ed.Undo();
    EXPECT_EQ(ed.Count(), 5);
    ed.Redo();
    EXPECT_EQ(ed.Count(), 8);

    // Save, then read back.
    fs::path file = s.dir / "e2e.scd";
    ASSERT_TRUE(s.form->SaveScheduleAs(file.string()));
    TFileStream in(file.string(), fmOpenRead);
    TSchedChain chain = ReadSchedule(in, false, nullptr);
    // The pointers are borrowed from chain, which owns the entries and must outlive this vector.
    std::vector<TSched*> back;
    for (TSched* e = chain.get(); e; e = e->Next)
        back.push_back(e);
    ASSERT_EQ(back.size(), 8u);
    // The last page was entry 4 and three wipes were inserted before it, hence 7. In the same way
    // p1 moved from 2 to 4.
    TSched* last = back[7];
    EXPECT_EQ(last->Mode, smFile);
    EXPECT_EQ(last->Parm, 7);
    EXPECT_EQ(last->Expiry.Week, 0x41);
    EXPECT_EQ(last->Expiry.Flags & efWeekdays, efWeekdays);
    EXPECT_EQ((last->Flags >> 12) & 15, 2);
    EXPECT_EQ(back[3]->Mode, smWipe);
    EXPECT_EQ(back[4]->Expiry.Week, 1 << today);

    // Test play: the page excluded today is skipped.
    for (int i = 0; i < ed.Count(); ++i)
        s.form->scdData->Item(i).SetMarked(false);
    std::vector<std::string> shown;
    // DisplayHooks is global and the two handlers below capture locals by reference. The old hooks
    // are put back straight after the play, before an ASSERT can leave the function.
    TDisplayHooks saved = DisplayHooks;
    DisplayHooks.TrackDisplay = [&](const AnsiString& f, int32_t, int32_t) {
        shown.push_back(fs::path(f).filename().string());
    };
    // Ends the play once p2 has been shown or three pages have come up. The limit of three is for
    // weekends, when p2 is excluded by its mask 0x41 and would never arrive.
    DisplayHooks.DeviceTick = [&](TfrmView& v) {
        if (shown.size() >= 3 || (!shown.empty() && shown.back() == "p2.bmp"))
            v.Abort();
    };
    s.form->Action("actTest")->trigger();
    DisplayHooks = saved;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], "p0.bmp");
    for (const std::string& n : shown)
        EXPECT_NE(n, "p1.bmp");
    bool weekend = today == 0 || today == 6;
    if (!weekend) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), "p2.bmp"), shown.end());
    }
}

TEST(DetailDialogEndToEndTest, CancelledZoomLeavesNoUndoStepAndBlockDetailNeedsAMark)
{
    Scene s;
    TScheduleEdit& ed = s.form->Edit();
    ed.InsertEntry(smPassword, "PASSWORD", 0, 0);
    ed.ClearUndo();
    ed.SetModified(false);
    AnsiString before = ed.Entry(0)->GetText();
    WhenShown<TfrmDetailPassword>([](TfrmDetailPassword* d) {
        // The text is really typed before Cancel, so the unchanged entry proves that the dialog's
        // edits were thrown away.
        Retype(d->edtPassword, "changed");
        ClickCancel(d);
    });
    s.Zoom(0);
    EXPECT_EQ(ed.Entry(0)->GetText(), before);
    EXPECT_FALSE(ed.Modified());
    EXPECT_FALSE(ed.CanUndo());
    s.form->Action("actBlockDetail")->trigger();
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0], "There are no valid entries selected in the red-range");
    // A crawl's dialog previews over the page entry that follows it in the window.
    std::string page = s.Page("after.bmp", Qt::yellow);
    // Moves the insert position behind the password entry: the crawl becomes entry 1 and the page
    // entry 2.
    s.form->scdData->SetItemIndex(1);
    ed.InsertEntry(smCrawl, (s.dir / "news.hcl").string(), 0, 8);
    ed.InsertEntry(smFile, page, 0, 5);
    AnsiString previewed;
    // Stands in for the real preview and records the page it is given. Returning Parm3 hands the
    // crawl's own value back.
    SchedulerHooks().PreviewCrawlEntry = [&](QWidget*, const TSched& crawl, const AnsiString& p, bool) {
        EXPECT_EQ(crawl.Mode, smCrawl);
        previewed = p;
        return crawl.Parm3;
    };
    WhenShown<TfrmDetailHCrawl>([](TfrmDetailHCrawl* d) {
        Click(d->btnView);
        ClickCancel(d);
    });
    s.Zoom(1);
    // The hook refers to locals of this test and the fixture's destructor does not clear it, so it
    // is cleared here.
    SchedulerHooks().PreviewCrawlEntry = nullptr;
    EXPECT_EQ(previewed, page);
    // The files panel's date range goes through the expiry dialog.
    ASSERT_TRUE(SchedulerHooks().EditExpiry);
    WhenShown<TfrmDetailExpiry>([](TfrmDetailExpiry* x) {
        Click(x->chkDateEnabled);
        ClickOK(x);
    });
    EXPECT_TRUE(SchedulerHooks().EditExpiry(s.form.get(), s.form->FilesDateRange));
    EXPECT_EQ(s.form->FilesDateRange.Flags & efDateRange, efDateRange);
    s.form->FillFilesGrid();
    EXPECT_TRUE(s.form->pnlFilesTitle->text().startsWith("Date Ranged Files - "));
}

// Screenshots of the main dialogs under Xvfb: KYM_SHOT_DIR names the folder.
TEST(DetailDialogEndToEndTest, DISABLED_Screenshots)
{
    TestApplication();
    const char* dir = std::getenv("KYM_SHOT_DIR");
    std::string out = dir ? dir : "/tmp";
    static bool wipes = false;
    if (!wipes) {
        RegisterFirstWipeFamily();
        wipes = true;
    }
    // Waits for the dialog to be painted, captures the whole root window with ImageMagick's
    // import, then cancels so that the blocked call returns and the next dialog can open.
    auto shoot = [&](QWidget* d, const char* name) {
        QTest::qWait(400);
        std::string cmd = "import -window root " + out + "/" + name + ".png";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        ClickCancel(d);
    };
    const int32_t kinds[] = {smFile, smCrawl, smContactClosure, smVCR, smTemplatedText, smAnalogClock, smTimeLoop};
    for (int32_t kind : kinds) {
        TSched e;
        e.Mode = kind;
        e.Name = kind == smFile ? "/tmp/picture.bmp" : "name";
        e.Config = "REGIONSYNC=(RGN1=(FILE=pages/a.scd ENABLED) RGN3=(FILE=b.scd))";
        auto f = CreateDetailForm(kind, nullptr);
        if (auto* file = dynamic_cast<TfrmDetailFile*>(f.get()))
            file->ShowRegionSync(true);
        std::string name = "dialog_" + std::to_string(kind);
        // Waiting for the base class lets one handler serve each kind in the list.
        WhenShown<TDetailDialog>([&](TDetailDialog* d) {
            d->move(0, 0);
            shoot(d, name.c_str());
        });
        f->EditEntry(&e);
    }
    TExpiry x;
    WhenShown<TfrmDetailExpiry>([&](TfrmDetailExpiry* d) {
        d->move(0, 0);
        shoot(d, "expiry");
    });
    TfrmDetailExpiry ex;
    ex.Execute(x);
    TRedRange r;
    WhenShown<TfrmRedRange>([&](TfrmRedRange* d) {
        d->move(0, 0);
        shoot(d, "blockdetail");
    });
    TfrmRedRange rr;
    rr.Execute(r);
    auto regions = CreateDetailForm(smRegion, nullptr);
    auto* sr = dynamic_cast<TfrmScreenRegions*>(regions.get());
    sr->AddSplit(1);
    sr->AddSplit(2);
    WhenShown<TfrmScreenRegions>([&](TfrmScreenRegions* d) {
        d->move(0, 0);
        shoot(d, "regions");
    });
    sr->EditLayout();
}

} // namespace
