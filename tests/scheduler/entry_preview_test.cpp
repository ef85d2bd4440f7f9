/*
 * Drives the scheduler form through calls that hand control to something else: a movie preview, a
 * nested editor for a package's contents, and a hook that supplies regions. The first two calls
 * return once the preview or nested window has finished, so timers or waiting callbacks are set up
 * beforehand to observe or operate that window meanwhile. The results are then read from the outer
 * form's entry list and modified flag. The hooks are state shared by the whole process, so the
 * tests that change them put them back or clear them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "display/uDisplay.h"
#include "effects/uWipes1.h"
#include "effects/uWipes2.h"
#include "model/uAnimWindow.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uSchedulerPreviews.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"

using namespace kym;

namespace {

// Finds the nested editor by scanning the visible top-level windows for a scheduler form other
// than the outer one. It returns null while none is showing, which the waiting callbacks turn into
// false.
TfrmScheduler* InnerEditor(QWidget* outer)
{
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* f = dynamic_cast<TfrmScheduler*>(t); f && f != outer && f->isVisible())
            return f;
    return nullptr;
}

// A double click on a movie entry plays the movie in a display window until it ends.
TEST(EntryPreviewTest, AMovieEntryPlaysInADisplayWindowToItsEnd)
{
    TestApplication();
    // The process id in the name keeps test runs going on at the same time from sharing a
    // directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kym_moviepreview_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "clip.avi").string();
    const std::string make = "/usr/bin/ffmpeg -v quiet -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mjpeg " + clip;
    if (!std::filesystem::exists("/usr/bin/ffmpeg") || std::system(make.c_str()) != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    InstallAnimationWindows();
    // The program's wipes, as kym has them: the window's change to the movie is a wipe.
    RegisterSecondWipeFamily();
    // This is a copy taken before the previews are installed, so assigning it back at the end
    // undoes the installation.
    const TSchedulerHooks saved = SchedulerHooks();
    InstallSchedulerPreviews();
    TfrmScheduler form(nullptr);
    form.show();
    form.Edit().InsertEntry(smMovie, clip, 0, 0);
    bool sawWindow = false;
    QTimer watch;
    // The flag is sticky: one tick that finds a visible view with its movie running is enough, and
    // later ticks after the window has closed cannot reset it.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* view = dynamic_cast<TfrmView*>(t); view && view->isVisible())
                sawWindow = sawWindow || view->FMovieRunning;
    });
    watch.start(20);
    // A stop after 20 s keeps a movie that never ends from holding the test.
    QTimer::singleShot(20000, [] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* view = dynamic_cast<TfrmView*>(t))
                view->FData->FStopped = true;
    });
    const auto start = std::chrono::steady_clock::now();
    form.EntryDoubleClick(0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(sawWindow) << "the movie ran in a display window";
    // The clip lasts 1 s, so 0.5 leaves slack while still failing a preview that returns at once.
    // The upper limit of 19 lies below the 20 s stop, so a movie ended by that stop fails.
    EXPECT_GE(seconds, 0.5) << "the preview waits for the movie";
    EXPECT_LT(seconds, 19.0) << "the preview ends with the movie";
    form.Edit().SetModified(false);
    SchedulerHooks() = saved;
    std::filesystem::remove_all(dir);
}

TEST(EntryPreviewTest, ContentsEditorStoresOnlyWhenModified)
{
    TestApplication();
    TfrmScheduler form(nullptr);
    form.show();
    TSched* pkg = form.Edit().InsertEntry(smPackage, "pkg", 0, 0);
    for (const char* n : {"x1", "x2"}) {
        auto* c = new TSched();
        c->Mode = smFile;
        c->Name = n;
        pkg->Contents.Add(c);
    }
    // Clearing the flag here lets the later Modified() check show whether the visit to the editor
    // set it.
    form.Edit().SetModified(false);
    // Closed unmodified: nothing changes (but the undo step stays).
    kymtest::WhenReady([&] {
        TfrmScheduler* inner = InnerEditor(&form);
        if (inner == nullptr)
            return false;
        EXPECT_TRUE(inner->Nested());
        EXPECT_FALSE(inner->Action("actSave")->isVisible());
        EXPECT_FALSE(inner->scdData->Item(0).Enabled());
        // The two package entries x1 and x2 follow a row 0 whose box is disabled, which makes 3.
        EXPECT_EQ(inner->Edit().Count(), 3);
        inner->Action("actMainMenu")->trigger();
        return true;
    }, "the contents editor");
    form.EditContents(0);
    EXPECT_FALSE(form.Edit().Modified());
    EXPECT_TRUE(form.Edit().CanUndo());
    EXPECT_EQ(pkg->Contents.Count(), 2);
    // Modified: the enabled boxes become the contents, in order.
    kymtest::WhenReady([&] {
        TfrmScheduler* inner = InnerEditor(&form);
        if (inner == nullptr)
            return false;
        // With row 1 (x1) selected, the new entry lands ahead of it. The rows become row 0,
        // Manual, x1, x2, and the disabled row 0 is left out, so the package ends with three
        // entries.
        inner->scdData->SetItemIndex(1);
        inner->Edit().InsertEntry(smManual, "Manual", 0, 0);
        inner->Action("actMainMenu")->trigger();
        return true;
    }, "the contents editor");
    form.EntryDoubleClick(0);
    ASSERT_EQ(pkg->Contents.Count(), 3);
    EXPECT_EQ(pkg->Contents[0]->Name, "Manual");
    EXPECT_EQ(pkg->Contents[2]->Name, "x2");
    EXPECT_TRUE(form.Edit().Modified());
    form.Edit().SetModified(false);
}

TEST(EntryPreviewTest, SplitRegionsReplacesPagesWithRegions)
{
    TestApplication();
    TfrmScheduler form(nullptr);
    form.Edit().InsertEntry(smFile, "a.pg", 0, 8);
    form.Edit().SetModified(false);
    // A name is set so that the empty name checked at the end shows that the split cleared it.
    form.Edit().FileName = "old.scd";
    size_t seen = 0;
    SchedulerHooks().EditRegions = [&](QWidget*, const std::vector<TSched*>& entries,
                                       std::vector<std::unique_ptr<TSched>>& regions) {
        seen = entries.size();
        for (int i = 0; i < 2; ++i) {
            regions.push_back(std::make_unique<TSched>());
            regions.back()->Mode = smRegion;
            // Parm takes the values -1 and 0, so the second region, with Parm 0, is the one
            // expected to read "Region #2".
            regions.back()->Parm = i - 1;
        }
        return true;
    };
    form.SplitRegions();
    // The lambda holds a reference to the local counter, so it must not stay installed after this
    // test returns.
    SchedulerHooks().EditRegions = nullptr;
    EXPECT_EQ(seen, 1u);
    ASSERT_EQ(form.Edit().Count(), 2);
    EXPECT_EQ(form.Edit().Entry(0)->Mode, smRegion);
    EXPECT_EQ(form.scdData->Item(1).NumberText(), "Region #2");
    EXPECT_EQ(form.Edit().FileName, "");
    EXPECT_TRUE(form.Edit().ValidateSchedule().empty());
    form.Edit().SetModified(false);
}

} // namespace
