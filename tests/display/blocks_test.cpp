// Package and repeat blocks (passes, minutes, expiry, nesting, a missing end marker) and time
// loops (the segment that holds now, the wrap segment, TIMELOG.LOG), played by the runner on
// the fake clock.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "display/uBlocks.h"
#include "platform/rtl/datetime.h"
#include "tests/display/display_helpers.h"

namespace kym {
namespace {

using namespace displaytest;

// Plays short schedules through a runner on the fake clock and compares the order of the pictures
// shown, written as letters, with what blocks and time loops must give. Load writes the entries to
// a schedule file and has the runner read it back; RunFor moves the clock and steps the runner;
// Shown collects the pages that Letters turns into text. The block handlers and time-loop hooks
// outlive a test, so the fixture saves the hooks before it changes anything and undoes both at the
// end. The time-loop tests then set hooks that take the time from Moment.
class BlockFixture : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        SavedFind = TSchedRunner::FindTimeLoopHook;
        SavedWindow = TSchedRunner::InTimeLoopWindowHook;
        InstallBlocks();
        View = MakeView(32, 24);
        A = MakePictureFile("a.bmp", 32, 24, 0xA00000);
        B = MakePictureFile("b.bmp", 32, 24, 0x00B000);
        C = MakePictureFile("c.bmp", 32, 24, 0x0000C0);
        P = MakePictureFile("p.bmp", 32, 24, 0x404040);
        Schedule = Root + "main.scd";
    }

    void TearDown() override
    {
        // The view goes first, with its runner, while the handlers and hooks are still in place;
        // clearing them earlier would leave a live runner without them.
        View.reset();
        for (int kind : {smPackage, smRepeat, smPackageStart, smPackageEnd})
            RegisterEntryAction(kind, nullptr);
        TSchedRunner::FindTimeLoopHook = SavedFind;
        TSchedRunner::InTimeLoopWindowHook = SavedWindow;
        DisplayTest::TearDown();
    }

    TSchedRunner& Runner() { return *View->FRunner; }

    void Load(const std::vector<TSched*>& entries)
    {
        WriteScheduleFile(Schedule, entries);
        Runner().FSchedulePath = Schedule;
        Runner().ReloadSchedule();
    }

    // The clock moves before each step, and a part step counts as a whole one: 125 ms in steps of
    // 50 makes three steps, 150 ms. The first Step that returns false ends the run with false.
    bool RunFor(uint64_t ms, uint64_t stepMs = 50)
    {
        for (uint64_t t = 0; t < ms; t += stepMs) {
            Clock.Advance(stepMs);
            if (!Runner().Step())
                return false;
        }
        return true;
    }

    // The first letters of the pages shown, by their picture: "ABAB...".
    std::string Letters() const
    {
        std::string text;
        for (const TShow& s : Shown)
            text += s.File == A ? 'A' : s.File == B ? 'B' : s.File == C ? 'C' : s.File == P ? 'P' : '?';
        return text;
    }

    // parm is the count and parm2 says what it counts: 0 for passes, 1 for minutes. With another
    // mode, such as 7, the block is passed over.
    static TSched* Block(int32_t kind, int32_t parm, int32_t parm2)
    {
        TSched* entry = Entry(kind, "", parm);
        entry->Parm2 = parm2;
        return entry;
    }
    static TSched* Start() { return Entry(smPackageStart, ""); }
    static TSched* End() { return Entry(smPackageEnd, ""); }

    size_t OpenBlocks() { return View->FData->FPackages.size(); }

    std::function<void(TSchedRunner&)> SavedFind;
    std::function<bool(TSchedRunner&)> SavedWindow;
    std::unique_ptr<TfrmView> View;
    AnsiString A, B, C, P, Schedule;
};

using BlockTest = BlockFixture;

TEST_F(BlockTest, PassesOrAPassOverByCountModeAndExpiry)
{
    struct Case {
        int32_t kind, parm, parm2;
        bool expired;
        const char* played; // the start of what is shown
    };
    // A count of 0 or -5 passes plays the block once, but 0 minutes, mode 7 or an expired opening
    // entry passes it over; C then follows itself as the schedule starts again, hence CC. The
    // longest case needs seven one-second pages, which fit in the nine seconds run.
    const Case cases[] = {
        {smRepeat, 3, 0, false, "ABABABC"},  {smRepeat, 0, 0, false, "ABC"},   {smPackage, -5, 0, false, "ABC"},
        {smPackage, 2, 0, false, "ABABC"},   {smRepeat, 3, 7, false, "CC"},    {smRepeat, 0, 1, false, "CC"},
        {smRepeat, 3, 0, true, "CC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.played);
        Shown.clear();
        TSched* open = Block(c.kind, c.parm, c.parm2);
        if (c.expired) {
            open->Expiry.Flags = efDateRange;
            open->Expiry.FromDate = EncodeDate(2000, 1, 1);
            open->Expiry.ToDate = EncodeDate(2001, 1, 1);
        }
        Load({open, Start(), Entry(smFile, A, 1), Entry(smFile, B, 1), End(), Entry(smFile, C, 1)});
        ASSERT_TRUE(RunFor(9000));
        EXPECT_EQ(Letters().substr(0, strlen(c.played)), c.played);
        // The run may stop in the middle of a pass; freeing the schedule must drop the open block,
        // or the next case would start with it.
        Runner().FreeSchedule();
        EXPECT_EQ(OpenBlocks(), 0u);
    }
}

TEST_F(BlockTest, AMinutesBlockIsLeftInTheMiddleOfAPassWhenItsTimeIsUp)
{
    // A and B take 50 s each, so the second A starts at 100 s and has had 20 s when the two
    // minutes are up. C comes then, without a second B.
    Load({Block(smRepeat, 2, 1), Start(), Entry(smFile, A, 50), Entry(smFile, B, 50), End(), Entry(smFile, C, 1)});
    ASSERT_TRUE(RunFor(125000, 100));
    ASSERT_GE(Shown.size(), 4u);
    EXPECT_EQ(Letters().substr(0, 4), "ABAC");
    const uint64_t left = Shown[3].Tick - Shown[0].Tick;
    EXPECT_GE(left, 120000u);
    EXPECT_LE(left, 120300u) << "the third page is cut short at two minutes";
}

TEST_F(BlockTest, ManyMinutesDoNotOverflow)
{
    // 40000 minutes is 2.4e9 ms: beyond 32 bits.
    Load({Block(smRepeat, 40000, 1), Start(), Entry(smFile, A, 1), End(), Entry(smFile, C, 1)});
    // In a signed 32-bit number 2,400,000,000 wraps to -1,894,967,296, a time already up, and C
    // would follow early; ten seconds are enough to see that it does not.
    ASSERT_TRUE(RunFor(10000));
    EXPECT_EQ(Letters().find('C'), std::string::npos) << Letters();
    EXPECT_EQ(OpenBlocks(), 1u);
}

TEST_F(BlockTest, AnOuterBlockWhoseTimeIsUpClosesTheInnerOneToo)
{
    // A lasts 7 s, so eight of them end at 56 s and the ninth is cut at 60 s, long before the 1000
    // inner passes are done; B is not reached. C runs for 30 s, so the schedule does not start
    // again before the checks.
    Load({Entry(smFile, P, 1), Block(smRepeat, 1, 1), Start(), Block(smRepeat, 1000, 0), Start(), Entry(smFile, A, 7),
          End(), Entry(smFile, B, 1), End(), Entry(smFile, C, 30)});
    ASSERT_TRUE(RunFor(65000, 100));
    const std::string played = Letters();
    ASSERT_NE(played.find('C'), std::string::npos) << played;
    EXPECT_EQ(played.substr(0, played.find('C')), "P" + std::string(9, 'A')) << played;
    EXPECT_EQ(OpenBlocks(), 0u);
}

TEST_F(BlockTest, ABlockWithoutEndMarkerClosesAtTheEndOfEachPass)
{
    Load({Entry(smFile, P, 1), Block(smRepeat, 3, 0), Start(), Entry(smFile, A, 1), Entry(smFile, B, 1)});
    // Twenty seconds cover about six passes of P, A and B. Looking at the depth every 100 ms
    // catches a block that stays open and is opened again on top of itself.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(RunFor(100));
        ASSERT_LE(OpenBlocks(), 1u) << i;
    }
    EXPECT_EQ(Letters().substr(0, 9), "PABPABPAB");
}

TEST_F(BlockTest, MarkersWithoutAnOpenBlockAreIgnored)
{
    Load({End(), Entry(smFile, A, 1), Start(), End(), Entry(smFile, B, 1)});
    ASSERT_TRUE(RunFor(5000));
    EXPECT_EQ(Letters().substr(0, 4), "ABAB");
    EXPECT_EQ(OpenBlocks(), 0u);
}

// --- Time loops --------------------------------------------------------------------------------

class TimeLoopTest : public BlockFixture {
protected:
    void SetUp() override
    {
        // The base must go first: it saves the present hooks. Lambdas set before it would be saved
        // instead and put back after the test, holding a dangling this.
        BlockFixture::SetUp();
        // The wall time the runner's time loops see.
        TSchedRunner::FindTimeLoopHook = [this](TSchedRunner& r) { FindTimeLoopAt(r, Moment); };
        TSchedRunner::InTimeLoopWindowHook = [this](TSchedRunner& r) { return InTimeLoopWindowAt(r, Moment); };
    }

    static TSched* Mark(int hour, int minute)
    {
        // The flags say which fields count; the hour starts at bit 16 and the minute at bit 24, so
        // 16:59 is (16 << 16) | (59 << 24).
        return Entry(smTimeLoop, "", tlHour | tlMinute | (hour << 16) | (minute << 24));
    }
    static TDateTime At(int hour, int minute) { return EncodeDate(2026, 3, 4) + EncodeTime(hour, minute, 0, 0); }

    std::string TimeLog() const
    {
        std::ifstream in(Root + "TIMELOG.LOG");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TDateTime Moment = At(12, 0);
};

TEST_F(TimeLoopTest, InTimeRangeIsHalfOpenAndWraps)
{
    struct Case {
        int64_t a, x, b;
        bool in;
    };
    // As minutes of the day, 480 is 08:00 and 1020 is 17:00. A start later than the end runs over
    // midnight, so 1020 to 480 holds 0 and 479 but not 480. Equal ends make a full circle: 100
    // lies in 5 to 5.
    const Case cases[] = {{480, 480, 1020, true},  {480, 1019, 1020, true}, {480, 1020, 1020, false},
                          {480, 479, 1020, false}, {1020, 1020, 480, true}, {1020, 0, 480, true},
                          {1020, 479, 480, true},  {1020, 480, 480, false}, {1020, 1019, 480, false},
                          {5, 5, 5, true},         {5, 100, 5, true}};
    for (const Case& c : cases)
        EXPECT_EQ(InTimeRange(c.a, c.x, c.b), c.in) << c.a << " " << c.x << " " << c.b;
}

TEST_F(TimeLoopTest, ValuesOfTheKindsForEntriesAndMoments)
{
    // Wednesday 4 March 2026, 13:07.
    const TDateTime moment = EncodeDate(2026, 3, 4) + EncodeTime(13, 7, 0, 0);
    EXPECT_EQ(TimeLoopValue(moment, 1), 7);
    EXPECT_EQ(TimeLoopValue(moment, 2), 13 * 60 + 7);
    EXPECT_EQ(TimeLoopValue(moment, 3), 3 * 1440 + 13 * 60 + 7);
    EXPECT_EQ(TimeLoopValue(moment, 4), 4 * 1440 + 13 * 60 + 7);
    // The entry stores Wednesday as 4 where the value counts 3 days, so both sides come to 3 *
    // 1440 + 787 = 5107.
    std::unique_ptr<TSched> wednesday(Entry(smTimeLoop, "", 4 | tlHour | tlMinute | (13 << 16) | (7 << 24)));
    EXPECT_EQ(TimeLoopValue(*wednesday, 3), TimeLoopValue(moment, 3));
}

TEST_F(TimeLoopTest, TheSegmentBetweenTwoMarksAndTheWrapSegmentPlayInALoop)
{
    struct Case {
        int hour, minute;
        const char* played;
    };
    // P stands above the first mark; A and B lie between 08:00 and 17:00; C after 17:00.
    const Case cases[] = {{12, 0, "ABABAB"}, {8, 0, "ABABAB"}, {16, 59, "ABABAB"},
                          {17, 0, "CCCCCC"}, {23, 0, "CCCCCC"}, {7, 59, "CCCCCC"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.played + std::to_string(c.hour));
        Shown.clear();
        // Set before Load, because reading the schedule already picks the segment for the current
        // time.
        Moment = At(c.hour, c.minute);
        Load({Entry(smFile, P, 1), Mark(8, 0), Entry(smFile, A, 1), Entry(smFile, B, 1), Mark(17, 0),
              Entry(smFile, C, 1)});
        ASSERT_TRUE(RunFor(7000));
        EXPECT_EQ(Letters().substr(0, 6), c.played);
    }
}

TEST_F(TimeLoopTest, LeavingTheSegmentMovesToTheNextOne)
{
    Moment = At(16, 59);
    Load({Mark(8, 0), Entry(smFile, A, 1), Mark(17, 0), Entry(smFile, C, 1)});
    ASSERT_TRUE(RunFor(3000));
    EXPECT_EQ(Letters().find('C'), std::string::npos);
    Moment = At(17, 0);
    Shown.clear();
    ASSERT_TRUE(RunFor(3000));
    EXPECT_EQ(Letters().substr(0, 2), "CC");
    EXPECT_NE(TimeLog().find("Setting wrap time loop start point: 4  Hour=17 Minute=0"), std::string::npos)
        << TimeLog();
}

TEST_F(TimeLoopTest, OneMarkClearsTheLoopAndThreeMarksLogTheirPositions)
{
    Load({Entry(smFile, P, 1), Mark(8, 0), Entry(smFile, A, 1)});
    EXPECT_EQ(Runner().FLoopStart, nullptr);
    EXPECT_NE(TimeLog().find("Clearing time loop"), std::string::npos);
    ASSERT_TRUE(RunFor(4500));
    EXPECT_EQ(Letters().substr(0, 4), "PAPA");

    Moment = At(13, 0);
    Load({Mark(8, 0), Entry(smFile, A, 1), Mark(12, 0), Entry(smFile, B, 1), Mark(17, 0), Entry(smFile, C, 1)});
    // Positions count from zero here: the 12:00 mark is entry 2 and the 17:00 mark is entry 4.
    EXPECT_NE(TimeLog().find("Setting time loop start point: 2  Hour=12 Minute=0"), std::string::npos) << TimeLog();
    EXPECT_NE(TimeLog().find("Setting time loop stop point: 4  Hour=17 Minute=0"), std::string::npos) << TimeLog();
}

TEST_F(TimeLoopTest, MarksOfDifferentKindsAlwaysHoldTheirSegment)
{
    // 03:00 lies before the 08:00 mark, yet A plays: a mark of hour and minute and a mark of the
    // minute alone have no common scale, so the time does not end the segment.
    Moment = At(3, 0);
    Load({Entry(smFile, P, 1), Mark(8, 0), Entry(smFile, A, 1), Entry(smTimeLoop, "", tlMinute | (30 << 24)),
          Entry(smFile, C, 1)});
    ASSERT_TRUE(RunFor(4000));
    EXPECT_EQ(Letters().substr(0, 3), "AAA");
}

} // namespace
} // namespace kym
