// The schedule runner's play loop: entries act in turn when due, validity windows and the
// disabled flag leave entries out, the play ends when a step wraps twice with nothing shown,
// sub-schedules play once, a changed file is read again, missing pages cost no wait, and a
// step cannot be re-entered from a nested message loop.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/rtl/datetime.h"
#include "tests/display/display_helpers.h"

namespace kym {
namespace {

using namespace displaytest;

class RunnerTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        View = MakeView(32, 24);
        A = MakePictureFile("a.bmp", 32, 24, 0xA00000);
        B = MakePictureFile("b.bmp", 32, 24, 0x00B000);
        C = MakePictureFile("c.bmp", 32, 24, 0x0000C0);
        Schedule = Root + "main.scd";
    }

    TSchedRunner& Runner() { return *View->FRunner; }

    void Load(const std::vector<TSched*>& entries)
    {
        WriteScheduleFile(Schedule, entries);
        Runner().FSchedulePath = Schedule;
        Runner().ReloadSchedule();
    }

    // Steps every `stepMs` of fake time for `ms`; false as soon as a step ends the play.
    bool RunFor(uint64_t ms, uint64_t stepMs = 50)
    {
        for (uint64_t t = 0; t < ms; t += stepMs) {
            Clock.Advance(stepMs);
            if (!Runner().Step())
                return false;
        }
        return true;
    }

    std::vector<AnsiString> ShownFiles() const
    {
        std::vector<AnsiString> files;
        for (const TShow& s : Shown)
            files.push_back(s.File);
        return files;
    }

    static TSched* WithWindow(TSched* entry, TDateTime from, TDateTime to)
    {
        entry->Expiry.Flags = efDateRange;
        entry->Expiry.FromDate = from;
        entry->Expiry.ToDate = to;
        return entry;
    }

    std::unique_ptr<TfrmView> View;
    AnsiString A, B, C, Schedule;
};

TEST_F(RunnerTest, PagesFollowEachOtherAfterTheirTimesAndOnlyWithinTheirWindows)
{
    const TDateTime past = EncodeDate(2001, 1, 1), farPast = EncodeDate(2000, 1, 1), future = EncodeDate(2200, 1, 1);
    Load({Entry(smFile, A, 2), WithWindow(Entry(smFile, C, 1), farPast, past), Entry(smFile, B, 3),
          Entry(smFile, C, 1, sfDisabled), WithWindow(Entry(smFile, C, 4), farPast, future)});
    ASSERT_TRUE(RunFor(20000));
    ASSERT_GE(Shown.size(), 5u);
    EXPECT_EQ(ShownFiles()[0], A);
    EXPECT_EQ(ShownFiles()[1], B);
    EXPECT_EQ(ShownFiles()[2], C);
    EXPECT_EQ(ShownFiles()[3], A);
    EXPECT_EQ(ShownFiles()[4], B);
    // Each page stays its time, plus its transition and less than one step of slack.
    const uint64_t times[] = {2000, 3000, 4000, 2000};
    for (size_t i = 0; i < 4; ++i) {
        const uint64_t gap = Shown[i + 1].Tick - Shown[i].Tick;
        EXPECT_GE(gap, times[i]) << i;
        EXPECT_LE(gap, times[i] + 200) << i;
    }
}

TEST_F(RunnerTest, APlayWithNothingActiveEndsAtItsFirstStep)
{
    const TDateTime farPast = EncodeDate(2000, 1, 1), past = EncodeDate(2001, 1, 1);
    Load({WithWindow(Entry(smFile, A, 2), farPast, past), Entry(smFile, B, 2, sfDisabled)});
    EXPECT_FALSE(Runner().Step());
    EXPECT_TRUE(Shown.empty());

    Load({});
    EXPECT_FALSE(Runner().Step()) << "an empty schedule";

    Runner().FSchedulePath = Root + "absent.scd";
    Runner().ReloadSchedule();
    EXPECT_EQ(Runner().FHead, nullptr);
    EXPECT_FALSE(Runner().Step()) << "a schedule that cannot be read";
}

TEST_F(RunnerTest, MissingPagesArePassedOverWithoutAWait)
{
    Load({Entry(smFile, Root + "gone.bmp", 30), Entry(smFile, A, 5)});
    const uint64_t start = GetTickCount64();
    EXPECT_TRUE(Runner().Step());
    EXPECT_TRUE(Shown.empty()) << "the step ends on the missing page";
    EXPECT_TRUE(Runner().Step());
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].File, A);
    EXPECT_LT(GetTickCount64() - start, 100u);

    // Nothing but missing pages: the schedule keeps looping and never ends.
    Load({Entry(smFile, Root + "gone.bmp", 30), Entry(smFile, Root + "lost.bmp", 30)});
    Shown.clear();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(Runner().Step()) << i;
    EXPECT_TRUE(Shown.empty());
}

TEST_F(RunnerTest, ASubSchedulePlaysOnceThenTheParentGoesOn)
{
    const AnsiString sub = Root + "sub.scd";
    WriteScheduleFile(sub, {Entry(smFile, A, 1), Entry(smFile, B, 1)});
    Load({Entry(smSubSchedule, sub), Entry(smFile, C, 1)});
    ASSERT_TRUE(RunFor(7000));
    ASSERT_GE(Shown.size(), 6u);
    const std::vector<AnsiString> expected{A, B, C, A, B, C};
    std::vector<AnsiString> files = ShownFiles();
    files.resize(6);
    EXPECT_EQ(files, expected);
    // The sub-schedule's last page keeps its time before the parent's next one.
    EXPECT_GE(Shown[2].Tick - Shown[1].Tick, 1000u);
}

TEST_F(RunnerTest, AChangedScheduleFileIsReadAgainLookingAtMostOnceASecond)
{
    Load({Entry(smFile, A, 1000)});
    ASSERT_TRUE(RunFor(200));
    ASSERT_EQ(Shown.size(), 1u);

    WriteScheduleFile(Schedule, {Entry(smFile, B, 1)});
    ASSERT_TRUE(SetFileDateTime(Schedule, FileDateTime(Schedule) + 10.0 / 86400));
    ASSERT_TRUE(RunFor(400, 10));
    EXPECT_EQ(Runner().FHead->Name, A) << "the file was looked at less than a second ago";
    ASSERT_TRUE(RunFor(700, 10));
    ASSERT_NE(Runner().FHead, nullptr);
    EXPECT_EQ(Runner().FHead->Name, B);

    // The reloaded schedule goes on when the running wait ends.
    View->ResetWait();
    ASSERT_TRUE(RunFor(100));
    ASSERT_EQ(Shown.size(), 2u);
    EXPECT_EQ(Shown[1].File, B);
}

TEST_F(RunnerTest, AStepIsNotEnteredAgainFromANestedMessageLoop)
{
    Load({Entry(smFile, A, 1)});
    int calls = 0;
    bool nested = false;
    DisplayHooks.StepInterruptions = [&](TSchedRunner& runner) {
        // An interruption's question runs a modal loop whose timers step the window again.
        ++calls;
        nested = runner.Step();
        return -1;
    };
    EXPECT_TRUE(Runner().Step());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(nested);
    EXPECT_EQ(Shown.size(), 1u) << "the outer step goes on";
    EXPECT_FALSE(Runner().FInStep);
}

TEST_F(RunnerTest, AStoppedWindowEndsItsPlay)
{
    Load({Entry(smFile, A, 1)});
    ASSERT_TRUE(Runner().Step());
    View->Abort();
    EXPECT_FALSE(Runner().Step());
}

TEST_F(RunnerTest, AWipeEntryIsUsedForTheNextPage)
{
    TSched* wipe = Entry(smWipe, "Wipe Left", 13); // speed 4: 1000 ms
    Load({wipe, Entry(smFile, A, 1)});
    ASSERT_TRUE(Runner().Step());
    ASSERT_TRUE(View->FData->FWipe);
    EXPECT_EQ(View->FData->FWipe->DisplayName, "Wipe Left");
    EXPECT_EQ(View->FData->FWipe->Speed, 4);
}

TEST_F(RunnerTest, TwoWindowsDueTogetherChangeOneAfterTheOther)
{
    auto second = MakeView(32, 24);
    const AnsiString other = Root + "other.scd";
    WriteScheduleFile(other, {Entry(smWipe, "Wipe Left", 13), Entry(smFile, C, 100)});
    second->FRunner->FSchedulePath = other;
    second->FRunner->ReloadSchedule();
    Load({Entry(smWipe, "Wipe Down", 13), Entry(smFile, A, 100)});

    int both = 0, firstSteps = 0, secondSteps = 0;
    for (int i = 0; i < 200; ++i) {
        Clock.Advance(20);
        ASSERT_TRUE(Runner().Step());
        ASSERT_TRUE(second->FRunner->Step());
        const bool h1 = View->FData->FHoldsLock, h2 = second->FData->FHoldsLock;
        both += h1 && h2;
        firstSteps += h1;
        secondSteps += h2;
    }
    EXPECT_EQ(both, 0);
    EXPECT_GT(firstSteps, 10);
    EXPECT_GT(secondSteps, 10);
    EXPECT_FALSE(View->FData->FWipeRunning);
    EXPECT_FALSE(second->FData->FWipeRunning);
    EXPECT_EQ(Rgb(View->BackBuffer(), 3, 3), 0xA00000u);
    EXPECT_EQ(Rgb(second->BackBuffer(), 3, 3), 0x0000C0u);
}

} // namespace
} // namespace kym
