// Screen regions inside a display window: the layout collected from the schedule, region
// windows started with the Pellorin region last, a region run as a child process and ended
// with its layout, the Pellorin program's command lines and area, and REGIONSYNC.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "display/uRegionList.h"
#include "display/uRegionProcess.h"
#include "display/uRegionViews.h"
#include "platform/sys/namedevent.h"
#include "tests/display/display_helpers.h"

namespace kym {
namespace {

using namespace displaytest;

// Upper limit on each wait for another process. The waits poll every 20 ms, so only a failing run
// takes the whole minute.
constexpr int kGenerousMs = 60000;

// The parent comes first and is a region's position in the schedule, with -1 for the root. For the
// root, Parm2 and Parm3 are the layout's width and height; for the others they are the side split
// off and its share in hundredths of a percent, so 2500 takes a quarter of the parent.
TSched* RegionEntry(int32_t parent, int32_t parm2, int32_t parm3, const AnsiString& name, const AnsiString& config)
{
    TSched* entry = Entry(smRegion, name, parent);
    entry->Parm2 = parm2;
    entry->Parm3 = parm3;
    entry->Config = config;
    return entry;
}

// A missing file gives an empty list, and the newline that ends the last line adds no empty entry.
std::vector<AnsiString> ReadLines(const AnsiString& path)
{
    std::ifstream in(path);
    std::vector<AnsiString> lines;
    for (AnsiString line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Tells only that the name exists, not that the content is complete, so whoever writes the file
// has to put it in place finished.
bool WaitForFile(const AnsiString& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The state letter in /proc/<pid>/stat stands two characters after the parenthesis that closes the
// program name. The search runs from the end because the name may itself hold parentheses. A
// zombie counts as ended: it keeps its entry until it is reaped. With no such process the text is
// empty and the answer is false.
bool ProcessRunning(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Position within the parent, with right and bottom exclusive. QRect's own right() and bottom()
// would be one less.
TRect Bounds(const QWidget& w)
{
    return Rect(w.x(), w.y(), w.x() + w.width(), w.y() + w.height());
}

class RegionViewTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        // The process id keeps the names of two test processes running at the same time apart.
        // Child processes inherit the variable.
        setenv("KYM_IPC_SCOPE", ("regionviews" + std::to_string(getpid())).c_str(), 1);
        // The expected rectangles in the tests follow from this size: a 1920 by 1080 layout
        // shrinks by six to fill it exactly.
        View = MakeView(320, 180);
        A = MakePictureFile("a.bmp", 32, 24, 0xA00000);
        B = MakePictureFile("b.bmp", 32, 24, 0x00B000);
        C = MakePictureFile("c.bmp", 32, 24, 0x0000C0);
        // Each schedule holds one picture of its own, so the file passed to the display hook tells
        // which schedule a region was playing.
        WriteScheduleFile(Root + "a.scd", {Entry(smFile, ".\\a.bmp", 10)});
        WriteScheduleFile(Root + "b.scd", {Entry(smFile, ".\\b.bmp", 10)});
        WriteScheduleFile(Root + "sync.scd", {Entry(smFile, ".\\c.bmp", 2)});
        DisplayHooks.TrackDisplay = [this](const AnsiString& file, int32_t, int32_t region) {
            RegionShown.push_back({file, region});
        };
    }

    void TearDown() override
    {
        // The window goes first, while the scope variable and the base fixture it was made under
        // are still in place.
        View.reset();
        EndAllSlotEvents();
        // Outlives the fixture, so it is put back by hand; otherwise the next test would start
        // with it set.
        RegionsRunning = false;
        unsetenv("KYM_IPC_SCOPE");
        DisplayTest::TearDown();
    }

    TSchedRunner& Runner() { return *View->FRunner; }

    // The entries go through a file on disk, so what the runner holds is what it parsed. Region
    // entries must stand in the order their parent numbers refer to.
    void Load(const std::vector<TSched*>& entries)
    {
        WriteScheduleFile(Root + "main.scd", entries);
        Runner().FSchedulePath = Root + "main.scd";
        Runner().ReloadSchedule();
    }

    // Steps the display until its regions have been started.
    bool StartLayout()
    {
        // At most 200 steps of 50 ms, ten seconds of the test's clock. A step that returns false
        // ends the attempt at once.
        for (int i = 0; i < 200 && !Runner().FRegionsStarted; ++i) {
            Clock.Advance(50);
            if (!Runner().Step())
                return false;
        }
        return Runner().FRegionsStarted;
    }

    // A stand-in for the outside Pellorin program: it writes its folder and arguments, one a
    // line, and sets its termination event when asked to.
    void MakePellorin(bool endsItself)
    {
        const AnsiString path = Root + "PELLORIN.EXE";
        // The arguments are written under another name and then renamed, so WaitForFile never sees
        // half a file. The names are relative, so the file turns up in Root only if the program
        // was started there. Descriptor 3 is the one /EVENT=3 names, and an eventfd takes exactly
        // eight bytes per write.
        std::ofstream(path) << "#!/usr/bin/python3\n"
                               "import os, sys\n"
                               "open('pellorin.tmp', 'w').write('\\n'.join([os.getcwd()] + sys.argv[1:]) + '\\n')\n"
                               "os.rename('pellorin.tmp', 'pellorin.args')\n"
                            << (endsItself ? "os.write(3, (1).to_bytes(8, 'little'))\n" : "");
        ::chmod(path.c_str(), 0700);
    }

    struct TRegionShow {
        AnsiString File;
        int32_t Region;
    };

    std::unique_ptr<TfrmView> View;
    AnsiString A, B, C;
    // In order of the calls and not emptied within a test, so back() is the latest picture shown.
    std::vector<TRegionShow> RegionShown;
};

TEST_F(RegionViewTest, LayoutFromTheScheduleGetsOneWindowPerRegionWithThePellorinRegionLast)
{
    MakePellorin(false);
    std::ofstream(Root + "pellorin.ini") << "[Display]\nArea=0\n";
    // Worked through in the 320 by 180 window: the second entry takes 25% of the width on the
    // right, 80, leaving 240. The last takes 25% of the remaining region's height at the bottom,
    // 45, leaving 135. The entry with parent 7 gets no window, hence three views from four region
    // entries.
    Load({RegionEntry(-1, 1920, 1080, ".\\a.scd", "TYPE=0"),
          RegionEntry(0, rskRight, 2500, ".\\b.scd", "TYPE=0 ALIGN=4"),
          RegionEntry(7, rskBottom, 5000, ".\\lost.scd", "TYPE=0"), // splits a region that is not there
          RegionEntry(0, rskBottom, 2500, ".\\pellorin.ini", "TYPE=3"), Entry(smFile, ".\\c.bmp", 5)});
    ASSERT_TRUE(StartLayout());

    const auto& views = Runner().FRegionViews;
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(Bounds(*views[0]), Rect(0, 0, 240, 135));
    EXPECT_EQ(Bounds(*views[1]), Rect(240, 0, 320, 180));
    EXPECT_EQ(Bounds(*views[2]), Rect(0, 135, 240, 180));
    for (TfrmRegion* view : views) {
        EXPECT_EQ(view->parentWidget(), View.get());
        EXPECT_EQ(view->Slot(), View->Slot());
        ASSERT_NE(view->FRegion, nullptr);
    }
    // ALIGN=4 arrives as 0x4000, the number moved up by twelve bits; a region without ALIGN has
    // 0x2000.
    EXPECT_EQ(views[1]->FData->FDefaultAlign, 0x4000);
    EXPECT_EQ(views[0]->FData->FDefaultAlign, 0x2000);
    EXPECT_EQ(views[0]->FRegion->FStartOrder, 0);
    EXPECT_EQ(views[1]->FRegion->FStartOrder, 0);
    EXPECT_EQ(views[2]->FRegion->FStartOrder, -1);
    EXPECT_EQ(views[0]->FRunner->FSchedulePath, Root + "a.scd");
    EXPECT_EQ(views[1]->FRunner->FSchedulePath, Root + "b.scd");

    // The Pellorin region started the program on its own window, at its own origin.
    ASSERT_TRUE(WaitForFile(Root + "pellorin.args"));
    const std::vector<AnsiString> args = ReadLines(Root + "pellorin.args");
    // The script reports its folder with symbolic links resolved, so the expected one is made
    // canonical, while /INI keeps Root as written. /RECT is in the region window's own
    // coordinates: 0,135,240,180 becomes 0,0,240,45.
    const std::vector<AnsiString> expected{
        std::filesystem::canonical(Root).string(), "/EVENT=3", "/PROCESS=" + std::to_string(getpid()),
        "/PARENT=" + std::to_string(uint64_t(views[2]->winId())), "/REGION", "/RECT=0,0,240,45",
        "/INI=" + Root + "pellorin.ini"};
    EXPECT_EQ(args, expected);
    EXPECT_TRUE(views[2]->FData->FPellorinRunning);

    // A region window that stops stops the display window.
    EXPECT_TRUE(Runner().PumpRegions());
    views[1]->FData->FStopped = true;
    EXPECT_FALSE(Runner().PumpRegions());
    EXPECT_TRUE(View->FData->FStopped);
}

TEST_F(RegionViewTest, RegionInAChildProcessEndsWithItsLayout)
{
    const AnsiString argsFile = Root + "child.args";
    // These are set in the test's own environment because the child inherits it. They have to be
    // in place before StartLayout, which starts the child.
    setenv("KYM_REGION_TEST_ROLE", "child", 1);
    setenv("GTEST_FILTER", "RegionRole.Child", 1);
    setenv("KYM_REGION_ARGS_FILE", argsFile.c_str(), 1);
    setenv("KYM_DATA_ROOT", Root.c_str(), 1);
    Load({RegionEntry(-1, 1920, 1080, ".\\a.scd", "TYPE=0 PROCESS=1"), Entry(smFile, ".\\c.bmp", 5)});
    const bool started = StartLayout();
    // Removed before the first assertion that can leave the test, so that a failed start doesn't
    // pass them on to later tests.
    for (const char* name : {"KYM_REGION_TEST_ROLE", "GTEST_FILTER", "KYM_REGION_ARGS_FILE", "KYM_DATA_ROOT"})
        unsetenv(name);
    ASSERT_TRUE(started);
    ASSERT_EQ(Runner().FRegionViews.size(), 1u);
    TfrmRegion& window = *Runner().FRegionViews[0];
    EXPECT_TRUE(RegionsRunning);
    // The window itself only idles on one entry of kind 0.
    ASSERT_NE(window.FRunner->FHead, nullptr);
    EXPECT_EQ(window.FRunner->FHead->Mode, smNone);
    EXPECT_EQ(window.FRunner->FHead->Next, nullptr);

    ASSERT_TRUE(WaitForFile(argsFile));
    const std::vector<AnsiString> args = ReadLines(argsFile);
    // Checked with ASSERT because the lines below index up to args[6].
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], "TYPE=0 PROCESS=1");
    EXPECT_EQ(args[1], ".\\a.scd");
    // rfind with position 0 matches only at the start, so this asks whether the event name begins
    // with this process's own prefix.
    EXPECT_EQ(args[2].rfind("Kym0Region" + std::to_string(getpid()) + "x", 0), 0u) << args[2];
    EXPECT_EQ(args[2], SlotEventName(0));
    EXPECT_EQ(args[3], std::to_string(uint64_t(View->winId())));
    EXPECT_EQ(args[4], std::to_string(getpid()));
    EXPECT_EQ(args[5], "0,0,320,180");
    const int child = std::stoi(args[6]);
    EXPECT_TRUE(ProcessRunning(child));

    // Clearing the layout drops the slot's event at once, but the child needs time to end, so its
    // process is polled afterwards.
    Runner().ClearRegions();
    EXPECT_FALSE(HasSlotEvent(0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
    while (ProcessRunning(child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ProcessRunning(child));
}

TEST_F(RegionViewTest, PellorinEntryStartsTheProgramOnceOnThePartItNames)
{
    struct TCase {
        int32_t Parm2;
        bool WithRect;
        TRect Expected;
    };
    const TRect client = Rect(0, 0, 1920, 1080);
    // Parm2 from 1 to 4 names the top, bottom, left and right half, and 0 the whole client area.
    // With -1 there is no rectangle, and Expected is not looked at.
    const TCase cases[] = {{1, true, Rect(0, 0, 1920, 540)},    {2, true, Rect(0, 540, 1920, 1080)},
                           {3, true, Rect(0, 0, 960, 1080)},    {4, true, Rect(960, 0, 1920, 1080)},
                           {0, true, client},                  {-1, false, TRect{}}};
    for (const TCase& c : cases) {
        TRect rect;
        EXPECT_EQ(PellorinEntryRect(client, c.Parm2, rect), c.WithRect) << c.Parm2;
        if (c.WithRect) {
            EXPECT_EQ(rect, c.Expected) << c.Parm2;
        }
    }
    // Without a rectangle the command line has no /RECT at all.
    EXPECT_EQ(PellorinEntryArgv("p", nullptr, 3, 12, 99), (std::vector<AnsiString>{"p", "/EVENT=3", "/PROCESS=12", "/PARENT=99"}));

    MakePellorin(true);
    TSched* entry = Entry(smTVListings, "");
    // The lower half of the 320 by 180 window, which gives the /RECT=0,90,320,180 expected below.
    entry->Parm2 = 2;
    Load({entry, Entry(smFile, ".\\c.bmp", 5)});
    Clock.Advance(50);
    Runner().Step();
    ASSERT_TRUE(WaitForFile(Root + "pellorin.args"));
    const std::vector<AnsiString> args = ReadLines(Root + "pellorin.args");
    const std::vector<AnsiString> expected{std::filesystem::canonical(Root).string(), "/RECT=0,90,320,180",
                                           "/EVENT=3", "/PROCESS=" + std::to_string(getpid()),
                                           "/PARENT=" + std::to_string(uint64_t(View->winId()))};
    EXPECT_EQ(args, expected);
    EXPECT_TRUE(View->FData->FPellorinRunning);
    // Kept to show that a second entry starts nothing while the program runs: the display still
    // holds the same event afterwards.
    const intptr_t event = View->FData->FPellorinEvent;
    EXPECT_EQ(PellorinEntry(Runner(), *entry), TEntryResult::NextEnd);
    EXPECT_EQ(View->FData->FPellorinEvent, event);

    // The program set its termination event: the display forgets it, so the next entry starts
    // it again.
    Runner().CheckPellorin();
    EXPECT_FALSE(View->FData->FPellorinRunning);
    EXPECT_EQ(View->FData->FPellorinEvent, -1);
}

TEST_F(RegionViewTest, PellorinAreaIsTakenOutOfARectangleWhileTheProgramRuns)
{
    const AnsiString ini = Root + "pellorin.ini";
    View->FData->FPellorinIni = ini;
    const TRect whole = Rect(0, 0, 320, 180);
    struct TCase {
        const char* Ini;
        TRect Expected;
    };
    // Expected is what remains for the display. Area=0 leaves the upper half, 1 the lower, 2 the
    // right and 3 the left. An empty file counts as Area=0, and Area=5 with this small Rect leaves
    // the rectangle whole.
    const TCase cases[] = {
        {"[Display]\nArea=0\n", Rect(0, 0, 320, 90)},   {"[Display]\nArea=1\n", Rect(0, 90, 320, 180)},
        {"[Display]\nArea=2\n", Rect(160, 0, 320, 180)}, {"[Display]\nArea=3\n", Rect(0, 0, 160, 180)},
        {"[Display]\nArea=5\nRect=0,0,10,10\n", whole}, {"", Rect(0, 0, 320, 90)},
    };
    TRect rect = whole;
    EXPECT_FALSE(ReduceForPellorin(*View, rect)); // not running
    EXPECT_EQ(rect, whole);
    View->FData->FPellorinRunning = true;
    for (const TCase& c : cases) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // ReduceForPellorin reads it.
        std::ofstream(ini) << c.Ini;
        rect = whole;
        // The result is true exactly when the rectangle was changed.
        EXPECT_EQ(ReduceForPellorin(*View, rect), !(c.Expected == whole)) << c.Ini;
        EXPECT_EQ(rect, c.Expected) << c.Ini;
    }
    // Already clear of the area: nothing changes.
    std::ofstream(ini) << "[Display]\nArea=0\n";
    // Ends at y=50, inside the upper half that Area=0 leaves free down to y=90.
    rect = Rect(0, 0, 100, 50);
    EXPECT_FALSE(ReduceForPellorin(*View, rect));
    // No program was started here, so the flag is taken back before the window is destroyed.
    View->FData->FPellorinRunning = false;
}

TEST_F(RegionViewTest, RegionSyncSwitchesOnlyEnabledOtherRegions)
{
    // Three regions side by side: in the layout's width of 300 the second takes 66.67%, about 200,
    // and the third half of that, so each has about 100.
    Load({RegionEntry(-1, 300, 100, ".\\a.scd", "TYPE=0"), RegionEntry(0, rskRight, 6667, ".\\b.scd", "TYPE=0"),
          RegionEntry(1, rskRight, 5000, ".\\b.scd", "TYPE=0"), Entry(smFile, ".\\c.bmp", 5)});
    ASSERT_TRUE(StartLayout());
    const auto& views = Runner().FRegionViews;
    ASSERT_EQ(views.size(), 3u);
    TSchedRunner& first = *views[0]->FRunner;
    TSchedRunner& third = *views[2]->FRunner;
    // Let the first region get going on its own schedule.
    Clock.Advance(50);
    first.Step();
    // Taken after the region's own step and before the sync, as this is the entry it has to return
    // to.
    TSched* before = first.FCurrent;

    TSched entry;
    entry.Mode = smFile;
    entry.Parm = 7;
    // RGN numbers count from one: RGN1 is views[0], reported to the hook as region 0. The entry is
    // applied by views[1], so RGN2 names the sender itself.
    entry.Config = "REGIONSYNC=(RGN1=(ENABLED FILE=.\\sync.scd) RGN2=(ENABLED FILE=.\\c.bmp) RGN3=(FILE=.\\c.bmp))";
    views[1]->FRunner->ApplyRegionSync(entry);

    ASSERT_NE(first.FTempSchedule, nullptr);
    EXPECT_EQ(first.FCurrent, first.FTempSchedule);
    EXPECT_EQ(first.FSavedPosition, before);
    EXPECT_EQ(third.FTempSchedule, nullptr); // no ENABLED
    for (const TRegionShow& shown : RegionShown)
        EXPECT_NE(shown.Region, 2);
    EXPECT_EQ(views[1]->FRunner->FTempSchedule, nullptr); // never itself

    // The temporary schedule plays once, then the region is back where it was.
    for (int i = 0; i < 400 && first.FTempSchedule; ++i) {
        Clock.Advance(50);
        first.Step();
    }
    EXPECT_EQ(first.FTempSchedule, nullptr);
    bool syncShown = false;
    for (const TRegionShow& shown : RegionShown)
        syncShown = syncShown || (shown.Region == 0 && shown.File == C);
    EXPECT_TRUE(syncShown);

    // A page goes on screen at once for the entry's time.
    entry.Config = "REGIONSYNC=(RGN3=(ENABLED FILE=.\\c.bmp))";
    // Sent from the first region this time, so the third is again another region, now with
    // ENABLED. Its duration of 7 comes from the entry's Parm.
    views[0]->FRunner->ApplyRegionSync(entry);
    ASSERT_FALSE(RegionShown.empty());
    EXPECT_EQ(RegionShown.back().File, C);
    EXPECT_EQ(RegionShown.back().Region, 2);
    EXPECT_EQ(views[2]->FData->FDuration, 7);
}

} // namespace
} // namespace kym
