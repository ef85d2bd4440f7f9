// The interruption schedule: workbooks by weekday, XML records, which item is due, refused
// names, reloading at most once a minute, and the runner's interruption turn.
#include <unistd.h>

#include "tests/display/display_helpers.h"
#include "display/uInterruption.h"
#include "display/uRegionList.h"
#include "tests/foundation/dbtest_helpers.h"
#include "foundation/uConfig.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

namespace kym {
namespace {

using displaytest::DisplayTest;

// Writes a one-sheet workbook whose first row names the columns.
constexpr const char* kMakeSheet = R"PY(
import sys, json, xlwt
wb = xlwt.Workbook(encoding='cp1252')
ws = wb.add_sheet('Week')
for r, row in enumerate(json.loads(sys.argv[2])):
    for c, v in enumerate(row):
        if v is not None:
            ws.write(r, c, v)
wb.save(sys.argv[1])
)PY";

// Fixture for schedule files written to the scratch folder Root. Tests create program files and a
// workbook or XML text, load it into a list of items, then ask which item is due at a given
// moment. Times are passed in as arguments and Clock is moved by hand, so no test depends on the
// real date or has to wait.
class InterruptionTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        // Weekday names, "9:15:00 PM" and month-first dates such as 12/24/2024 must be read the
        // same way on every machine, whatever its locale.
        setenv("LC_ALL", "C", 1);
        FormatSettings() = TFormatSettings::English();
    }

    // One byte is enough, since the tests look only at whether a program's file exists. A failed
    // ASSERT leaves this helper but not the test that called it.
    void Touch(const AnsiString& name) { ASSERT_TRUE(WriteFileAtomic(Root + name, "x")); }

    // The JSON is a list of rows, each a list of cells from the left; null leaves a cell
    // unwritten. The script gets the path and the JSON as its two arguments.
    void MakeSheet(const AnsiString& path, const std::string& json)
    {
        ASSERT_EQ(access(dbtest::kPython, X_OK), 0) << "python3 (with python3-xlwt) is installed by install-deps.sh";
        ASSERT_EQ(dbtest::RunPython(kMakeSheet, {path, json}), 0);
    }

    // The cast and the index are unchecked here, so callers assert the count first.
    TInterrupt& Item(TObjectList& items, int i) { return *static_cast<TInterrupt*>(items.Items(i)); }

    static TDateTime At(int y, int m, int d, int h, int n) { return EncodeDateTime(y, m, d, h, n, 0, 0); }
};

TEST_F(InterruptionTest, AWeekdayColumnGivesItemsThatEndOneAnother)
{
    Touch("News-morning.avi");
    Touch("Sport.avi");
    const AnsiString book = Root + "int.xls";
    // The "Notes" column is not a weekday and is ignored. Monday holds News at 8:00, Sport at 9:30
    // and Weather at 10:00; Tuesday holds Sport at 21:15 and a cell without a valid time.
    MakeSheet(book, R"([["Notes","Monday","tue"],["x","News [08:00:00]","Sport [9:15:00 PM]"],)"
                    R"([null,"Sport [09:30:00]",null],[null,"Weather [10:00:00]","bad [x]"]])");
    TObjectList items(true);
    // Passed by reference: zero forces the first read, and the load stores the file's date here so
    // that a later call can tell whether the file has changed.
    TDateTime date = 0;
    ASSERT_TRUE(LoadInterruptionScheduleFile(nullptr, book, items, true, date));
    ASSERT_EQ(items.Count(), 3) << "Weather has no file: listed only; 'bad' has no time";
    // The cell says only "News"; with the folder flag set it is completed to the file whose name
    // begins that way.
    EXPECT_EQ(Item(items, 0).FProgram, Root + "News-morning.avi");
    // Days count from Sunday as 1, so Monday is 2 and Tuesday is 3. Items are listed row by row,
    // which puts Tuesday's Sport between the two Monday items, while ends are found down each
    // column.
    EXPECT_EQ(Item(items, 0).FWeekday, 2);
    // Times of a weekday item are fractions of a day without a date: 8:00 is 8/24.
    EXPECT_NEAR(Item(items, 0).FStart, 8 / 24.0, 1e-9);
    EXPECT_NEAR(Item(items, 0).FEnd, 9.5 / 24.0, 1e-9) << "the next cell of the column ends it";
    EXPECT_EQ(Item(items, 1).FWeekday, 3) << "short day names head columns too";
    EXPECT_NEAR(Item(items, 1).FStart, 21.25 / 24.0, 1e-9);
    // The cell below it has no valid time and so can't end it, which leaves the item open.
    EXPECT_EQ(Item(items, 1).FEnd, kOpenEnd);
    EXPECT_EQ(Item(items, 2).FProgram, Root + "Sport.avi");
    EXPECT_NEAR(Item(items, 2).FEnd, 10 / 24.0, 1e-9) << "a cell without a file still ends the one above";

    // An unchanged file is not read again; without the folder flag names stay as they are.
    EXPECT_FALSE(LoadInterruptionScheduleFile(nullptr, book, items, true, date));
    TObjectList names(true);
    // A date of its own, still zero, makes the load read the same unchanged file again.
    TDateTime none = 0;
    ASSERT_TRUE(LoadInterruptionScheduleFile(nullptr, book, names, false, none));
    EXPECT_EQ(Item(names, 0).FProgram, "News");
}

// A Wednesday interruption from 10:00 to 10:30 (the next cell of its column ends it): due
// from its first second to the last before its end, and only on Wednesdays.
TEST_F(InterruptionTest, AWeekdayItemIsDueUpToTheSecondBeforeItsEnd)
{
    Touch("Promo.avi");
    const AnsiString book = Root + "int.xls";
    // "Nothing" has no file and yields no item of its own to play, but its 10:30 still ends Promo.
    MakeSheet(book, R"([["Wednesday"],["Promo [10:00:00]"],["Nothing [10:30:00]"]])");
    TInterruption state;
    TDateTime date = 0;
    ASSERT_TRUE(LoadInterruptionScheduleFile(nullptr, book, state.FItems, true, date));
    ASSERT_GE(state.FItems.Count(), 1);
    const auto at = [](int day, int h, int n, int s) { return EncodeDateTime(2025, 1, day, h, n, s, 0); };
    const struct {
        TDateTime Now;
        bool Due;
    } cases[] = {
        {at(1, 9, 59, 59), false}, // 2025-01-01 is a Wednesday
        {at(1, 10, 0, 0), true},
        {at(1, 10, 29, 59), true},
        {at(1, 10, 30, 0), false},
        {at(2, 10, 15, 0), false}, // Thursday
        {at(8, 10, 29, 59), true}, // the next Wednesday
        {at(8, 10, 30, 0), false},
    };
    for (const auto& c : cases) {
        // The null first argument means there is no reload callback, so the items loaded above are
        // used as they are.
        const TInterrupt* due = state.FindActive(nullptr, c.Now);
        EXPECT_EQ(due != nullptr, c.Due) << FormatDateTime("dddd hh:nn:ss", c.Now);
        if (due) {
            EXPECT_EQ(due->FProgram, Root + "Promo.avi");
        }
    }
}

TEST_F(InterruptionTest, HostileNamesAndOtherSpreadsheetsAreRefused)
{
    Touch("ok.avi");
    const AnsiString book = Root + "int.xls";
    // Parent folders, slashes and backslashes are all refused in a name. The last row is plain and
    // shows that a refused cell does not stop the reading.
    MakeSheet(book, R"([["Monday"],["../etc/passwd [08:00:00]"],["a/b [08:10:00]"],["c\\d [08:20:00]"],)"
                    R"(["ok [08:30:00]"]])");
    TObjectList items(true);
    TDateTime date = 0;
    // With the folder flag off no file is looked up, so the three rows are dropped for their names
    // alone.
    ASSERT_TRUE(LoadInterruptionScheduleFile(nullptr, book, items, false, date));
    ASSERT_EQ(items.Count(), 1);
    EXPECT_EQ(Item(items, 0).FProgram, "ok");

    ASSERT_TRUE(WriteFileAtomic(Root + "int.ods", "PK"));
    // Each call gets its own zero date, so neither result can come from the check for an unchanged
    // file.
    TDateTime other = 0;
    EXPECT_THROW(LoadInterruptionScheduleFile(nullptr, Root + "int.ods", items, false, other), Exception);
    TDateTime missing = 0;
    // A file that isn't there is answered with false and no exception, unlike the spreadsheet of
    // another kind above.
    EXPECT_FALSE(LoadInterruptionScheduleFile(nullptr, Root + "none.xml", items, false, missing));
}

TEST_F(InterruptionTest, XmlRecordsAreAbsoluteWindowsAndMalformedOnesAreSkipped)
{
    Touch("Carols.mpg");
    // The extension is in capitals to show that the format is chosen without regard to case.
    const AnsiString xml = Root + "int.XML";
    // Four records, one usable, and that one is nested a level deeper than the rest. The others
    // lack an end, have an unreadable start, or name a program with a path in it.
    ASSERT_TRUE(WriteFileAtomic(xml, R"(<?xml version="1.0"?><schedule><day><record>
        <StartTime>12/24/2024 18:00:00</StartTime><EndTime>12/24/2024 19:00:00</EndTime>
        <ProgramID>Carols.mpg</ProgramID></record></day>
        <record><StartTime>12/24/2024 18:00:00</StartTime><ProgramID>NoEnd.mpg</ProgramID></record>
        <record><StartTime>garbage</StartTime><EndTime>12/24/2024 19:00:00</EndTime><ProgramID>x</ProgramID></record>
        <record><StartTime>12/24/2024 18:00:00</StartTime><EndTime>12/25/2024 19:00:00</EndTime>
        <ProgramID>..\up.mpg</ProgramID></record></schedule>)"));
    TInterruption state;
    TDateTime date = 0;
    ASSERT_TRUE(LoadInterruptionScheduleFile(nullptr, xml, state.FItems, true, date));
    ASSERT_EQ(state.FItems.Count(), 1);
    // Start and end carry full dates, so no weekday is needed to limit the item. 31 December in
    // the cases below is a Tuesday like the 24th and must not match.
    EXPECT_EQ(Item(state.FItems, 0).FWeekday, kEveryDay);

    const struct {
        TDateTime Now;
        bool Due;
    } cases[] = {
        {At(2024, 12, 24, 17, 59), false},
        {At(2024, 12, 24, 18, 0), true},
        {At(2024, 12, 24, 18, 59), true},
        {At(2024, 12, 24, 19, 0), false},
        {At(2024, 12, 31, 18, 30), false}, // the same weekday a week later
    };
    for (const auto& c : cases)
        EXPECT_EQ(state.FindActive(nullptr, c.Now) != nullptr, c.Due) << FormatDateTime("c", c.Now);

    ASSERT_TRUE(DeleteFile(Root + "Carols.mpg"));
    // The file's presence is checked at every lookup, not only when the schedule is loaded, so a
    // program deleted later stops being due.
    EXPECT_EQ(state.FindActive(nullptr, At(2024, 12, 24, 18, 30)), nullptr) << "a program without its file";
}

TEST_F(InterruptionTest, TheEarlierItemWinsAndTheFileIsLookedAtOnceAMinute)
{
    Touch("A.avi");
    Touch("B.avi");
    TInterruption state;
    for (const char* name : {"A.avi", "B.avi"}) {
        auto item = std::make_unique<TInterrupt>();
        item->FProgram = Root + name;
        item->FWeekday = kEveryDay;
        // Both items cover all of 2025, so they are due together and only their order in the list
        // decides.
        item->FStart = At(2025, 1, 1, 0, 0);
        item->FEnd = At(2026, 1, 1, 0, 0);
        // The list takes the raw pointer, so the unique_ptr has to let go of it.
        state.FItems.Add(item.release());
    }
    int reloads = 0;
    auto reload = [&] { ++reloads; };
    const TDateTime now = At(2025, 6, 1, 12, 0);
    ASSERT_NE(state.FindActive(reload, now), nullptr);
    EXPECT_EQ(state.FindActive(reload, now)->FProgram, Root + "A.avi");
    // The two lookups above did not reload either. The interval must be exceeded: at exactly
    // kReloadCheckMs nothing happens, and the one millisecond added below triggers the reload.
    Clock.Advance(TInterruption::kReloadCheckMs);
    state.FindActive(reload, now);
    EXPECT_EQ(reloads, 0) << "exactly a minute is not yet more than a minute";
    Clock.Advance(1);
    state.FindActive(reload, now);
    EXPECT_EQ(reloads, 1);
    state.FindActive([] { throw Exception("broken"); }, now); // swallowed
}

// The runner's turn: the due program plays in a region over the window; when it is no
// longer due the regions that were put aside come back.
class InterruptionRunnerTest : public InterruptionTest {
protected:
    void SetUp() override
    {
        InterruptionTest::SetUp();
        // Config is shared, so the schedule path is kept before a test changes it and put back in
        // TearDown.
        SavedSchedule = Config->InterruptionSchedule;
        InstallInterruptions();
    }
    void TearDown() override
    {
        Config->InterruptionSchedule = SavedSchedule;
        // The hook is global too; clearing it keeps later tests from loading schedules through it.
        SetLoadInterruptionScheduleHook(nullptr);
        InterruptionTest::TearDown();
    }
    AnsiString SavedSchedule;
};

TEST_F(InterruptionRunnerTest, ADueProgramTakesTheWindowAndGivesItBack)
{
    Touch("Promo.mpg");
    const AnsiString xml = Root + "int.xml";
    ASSERT_TRUE(WriteFileAtomic(xml, "<?xml version=\"1.0\"?><list><record><StartTime>01/01/2025 10:00:00</StartTime>"
                                     "<EndTime>01/01/2025 10:05:00</EndTime><ProgramID>Promo.mpg</ProgramID>"
                                     "</record></list>"));
    Config->InterruptionSchedule = xml;
    auto view = MakeView(64, 48);
    // Reads the file named in Config, so the path has to be set before this call.
    DisplayHooks.LoadInterruptions(*view);
    int ducked = 0, restored = 0;
    DisplayHooks.DuckAudio = [&](TfrmView&) { ++ducked; };
    DisplayHooks.RestoreAudio = [&](TfrmView&) { ++restored; };
    TSchedRunner& runner = *view->FRunner;
    // A region that is already showing, put into the runner by hand, gives the interruption
    // something to put aside.
    auto* saved = new TfrmRegion(view.get(), TRect{0, 0, 10, 10});
    runner.FRegionViews.push_back(saved);
    runner.FRegionsStarted = true;

    // The step returns -1 while no interruption is playing and 1 while one is. The window opens at
    // 10:00 and 9:59 is still outside it.
    EXPECT_EQ(StepViewInterruptions(runner, At(2025, 1, 1, 9, 59)), -1);
    EXPECT_EQ(StepViewInterruptions(runner, At(2025, 1, 1, 10, 0)), 1);
    TInterruption& state = ViewInterruption(*view);
    EXPECT_EQ(state.FCurrent, Root + "Promo.mpg");
    // The interruption's region replaces the list's content instead of joining it. The saved
    // region is paused, not destroyed, and the same pointer must come back later.
    ASSERT_EQ(runner.FRegionViews.size(), 1u);
    TfrmRegion* shown = runner.FRegionViews[0];
    EXPECT_NE(shown, saved);
    ASSERT_NE(shown->FRegion, nullptr);
    EXPECT_EQ(shown->FRegion->FConfig, "TYPE=-1");
    EXPECT_EQ(shown->width(), 64);
    EXPECT_TRUE(saved->FPaused);
    EXPECT_EQ(ducked, 1);

    // A dismissed program is not started again while it stays due.
    state.FDismissed = state.FCurrent;
    state.FDismissedSet = true;
    EXPECT_EQ(StepViewInterruptions(runner, At(2025, 1, 1, 10, 1)), -1);
    EXPECT_TRUE(state.FCurrent.empty());
    ASSERT_EQ(runner.FRegionViews.size(), 1u);
    EXPECT_EQ(runner.FRegionViews[0], saved);
    EXPECT_FALSE(saved->FPaused);
    // Audio is lowered once at the start and restored once at the end.
    EXPECT_EQ(restored, 1);
}

TEST_F(InterruptionRunnerTest, AChangedFileTakesEffectWithinAMinute)
{
    Touch("One.mpg");
    Touch("Two.mpg");
    const AnsiString xml = Root + "int.xml";
    // Both versions have the same time window, so only the program name differs after a reload.
    auto write = [&](const char* program) {
        ASSERT_TRUE(WriteFileAtomic(xml, AnsiString("<list><record><StartTime>01/01/2025 10:00:00</StartTime>"
                                                    "<EndTime>01/01/2025 11:00:00</EndTime><ProgramID>") +
                                             program + "</ProgramID></record></list>"));
    };
    write("One.mpg");
    Config->InterruptionSchedule = xml;
    auto view = MakeView(32, 24);
    DisplayHooks.LoadInterruptions(*view);
    TSchedRunner& runner = *view->FRunner;
    const TDateTime now = At(2025, 1, 1, 10, 30);
    EXPECT_EQ(StepViewInterruptions(runner, now), 1);
    write("Two.mpg");
    // The two writes may fall within the same time stamp and look like one unchanged file. Moving
    // the date five seconds on, 5/86400 of a day, makes the change certain to be seen.
    ASSERT_TRUE(SetFileDateTime(xml, FileDateTime(xml) + 5.0 / 86400));
    // Half a minute is too early for a look at the file, so One.mpg keeps playing. The next 30001
    // ms bring the total to 60001, just over the minute, and the program changes while its window
    // is still open.
    Clock.Advance(30000);
    StepViewInterruptions(runner, now);
    EXPECT_EQ(ViewInterruption(*view).FCurrent, Root + "One.mpg");
    Clock.Advance(30001);
    StepViewInterruptions(runner, now);
    EXPECT_EQ(ViewInterruption(*view).FCurrent, Root + "Two.mpg");
}

} // namespace
} // namespace kym
