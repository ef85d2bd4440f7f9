// The heartbeat with a fake monotonic clock and explicit wall-clock moments: the order of its
// steps, the pending command, batches, the link re-initialisation, the e-mail robot and the
// daily reboot with its moment, its weekdays and changes of the system clock.
#include <gtest/gtest.h>

#include <set>

#include "display/uHeartbeat.h"
#include "display/uShellHooks.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "platform/rtl/datetime.h"
#include "platform/sys/clock.h"
#include "platform/sys/registry.h"
#include "tests/display/program_helpers.h"

namespace kym {
namespace {

// TDateTime counts in days, so a number of milliseconds divided by this is a step on the wall
// clock: 50 / kMsPerDay is 50 ms.
constexpr double kMsPerDay = 86400000.0;

// Runs one TMainHeartbeat by hand on a fake clock, with its outward actions recorded instead of
// done. The configuration, hooks, profile and unit number it touches are globals of the process,
// so SetUp keeps them and TearDown puts them back.
class HeartbeatTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        SetClock(&Clock);
        FKeptHooks = ShellHooks();
        // Starts from default hooks, so a test sees only those it installs. The tests' hooks
        // capture their locals by reference and must not outlive them, which is why TearDown
        // replaces the whole set again.
        ShellHooks() = TShellHooks();
        FKeptReboot = {Config->RebootOn, Config->RebootRandom, Config->RebootTime, Config->RebootDays};
        FKeptMaster = Config->MasterSchedule;
        FKeptProfile = CurrentRemoteConfig;
        FKeptUnit = UnitNumber;
        // Off by default, so that only the reboot tests can reach the Reboot callback.
        Config->RebootOn = false;
        Beat = std::make_unique<TMainHeartbeat>();
        Beat->PostRunSchedule = [this](const AnsiString& path) { Posted.push_back(path); };
        Beat->ShowStatus = [this](const AnsiString& text) { Statuses.push_back(text); };
        Beat->Reboot = [this] {
            ++Reboots;
            return true;
        };
    }

    void TearDown() override
    {
        // The heartbeat goes first, while the clock, the hooks and the recording members its
        // callbacks use are still in place.
        Beat.reset();
        Config->RebootOn = FKeptReboot.On;
        Config->RebootRandom = FKeptReboot.Random;
        Config->RebootTime = FKeptReboot.Time;
        Config->RebootDays = FKeptReboot.Days;
        Config->MasterSchedule = FKeptMaster;
        CurrentRemoteConfig = FKeptProfile;
        UnitNumber = FKeptUnit;
        ShellHooks() = FKeptHooks;
        // The global clock pointer refers to a member of this fixture, so it has to be dropped
        // before the fixture is destroyed.
        SetClock(nullptr);
        ProgramEnvironment::TearDown();
    }

    // A tick at wall-clock moment `at`, the monotonic clock having moved by the same amount
    // since the previous tick (or by `monotonicMs` when given: the system clock was set).
    void TickAt(TDateTime at, int64_t monotonicMs = -1)
    {
        // Wall is 0 until the first tick, which therefore moves no time. Rounding keeps a 50 ms
        // step from becoming 49 through the day fraction. A tick that goes back in wall time must
        // pass monotonicMs, because a negative difference would turn into a huge unsigned advance.
        if (Wall != 0)
            Clock.Advance(uint64_t(monotonicMs >= 0 ? monotonicMs : std::llround((at - Wall) * kMsPerDay)));
        // Set before the tick, since a hook may read it during the tick: the mail robot test takes
        // its last run from here.
        Wall = at;
        Beat->Tick(at);
    }
    // Ticks every `stepMs` from the current moment up to `until`.
    void TickUntil(TDateTime until, int stepMs)
    {
        // Stops at the last whole step that does not pass `until`. Callers often end on a half
        // second, so that rounding in the sum can neither add nor drop a tick.
        while (Wall + stepMs / kMsPerDay <= until)
            TickAt(Wall + stepMs / kMsPerDay);
    }

    // Hour 3 is stored as the day fraction 0.125, and 127 sets bits 0 to 6, so that every weekday
    // is allowed.
    void DailyRebootAt(int hour)
    {
        Config->RebootOn = true;
        Config->RebootRandom = false;
        Config->RebootTime = EncodeTime(hour, 0, 0, 0);
        Config->RebootDays = 127;
    }

    TFakeClock Clock{1000000};
    TDateTime Wall = 0;
    std::unique_ptr<TMainHeartbeat> Beat;
    std::vector<AnsiString> Posted;
    std::vector<AnsiString> Statuses;
    int Reboots = 0;

private:
    struct {
        bool On;
        bool Random;
        TDateTime Time;
        int32_t Days;
    } FKeptReboot{};
    AnsiString FKeptMaster;
    TRemoteConfig* FKeptProfile = nullptr;
    int32_t FKeptUnit = 0;
    TShellHooks FKeptHooks;
};

// A whole number of days, midnight, so kDay + 0.5 is noon.
const TDateTime kDay = EncodeDate(2024, 3, 12); // a Tuesday

TEST_F(HeartbeatTest, StepsRunInTheirOrderAndThePendingCommandComesLast)
{
    std::vector<std::string> calls;
    TShellHooks& h = ShellHooks();
    h.WeatherTimerTick = [&] { calls.push_back("weather"); };
    h.PollComm = [&] {
        calls.push_back("comm");
        return true;
    };
    h.RunDueBatches = [&] { calls.push_back("batches"); };
    h.PollInternet = [&] {
        calls.push_back("internet");
        return true;
    };
    h.UpdateModemLights = [&] { calls.push_back("lights"); };
    h.EmailIntervalMinutes = [] { return 5; };
    h.PollMailbox = [&] { calls.push_back("mail"); };
    // Logged into the same list as the hooks, because Posted could not show where the command
    // falls among the steps.
    Beat->PostRunSchedule = [&](const AnsiString&) { calls.push_back("run"); };
    Beat->QueueRemoteCommand(".\\A.scd", 0);
    TickAt(kDay + 0.5);
    EXPECT_EQ(calls, (std::vector<std::string>{"weather", "comm", "batches", "internet", "lights", "mail", "run"}));
    EXPECT_EQ(Beat->FLastTick, kDay + 0.5);
}

TEST_F(HeartbeatTest, OfTwoCommandsWithinOneTickOnlyTheLaterRuns)
{
    Beat->QueueRemoteCommand(".\\First.scd", 0);
    Beat->QueueRemoteCommand(".\\Second.scd", 0);
    TickAt(kDay + 0.5);
    // A second tick shows that the command was used up: still pending, it would be posted again.
    TickAt(kDay + 0.5 + 50 / kMsPerDay);
    EXPECT_EQ(Posted, (std::vector<AnsiString>{".\\Second.scd"}));
    EXPECT_TRUE(Beat->FPendingCommand.empty());
}

TEST_F(HeartbeatTest, ACommandMarkedAsMasterBecomesTheMasterScheduleAndIsSaved)
{
    // No tick follows: queueing with this flag changes and saves the setting at once, and the
    // command still waits for the next tick.
    Beat->QueueRemoteCommand(".\\Pages\\News.scd", kQueueSetsMaster);
    EXPECT_EQ(Config->MasterSchedule, ".\\Pages\\News.scd");
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Halvane\\Vorta", false));
    EXPECT_EQ(reg.ReadString("MasterSchedule"), ".\\Pages\\News.scd");
    EXPECT_EQ(Beat->FPendingCommand, ".\\Pages\\News.scd");
}

TEST_F(HeartbeatTest, TheAutomaticBatchIsLookedForEveryThirtySecondsAndNothingWhileABatchRuns)
{
    int autoChecks = 0, dueRuns = 0, running = 0;
    ShellHooks().CheckAutoBatch = [&] { ++autoChecks; };
    ShellHooks().RunDueBatches = [&] { ++dueRuns; };
    ShellHooks().RunningBatchCount = [&] { return running; };
    TickAt(kDay + 0.5);
    // Ticks at seconds 0 to 29 find no automatic check due. The next call adds seconds 30 and 31,
    // which makes one check and 32 ticks, each with a run of the due batches.
    TickUntil(kDay + 0.5 + 29.5 / 86400, 1000);
    EXPECT_EQ(autoChecks, 0);
    TickUntil(kDay + 0.5 + 31.5 / 86400, 1000);
    EXPECT_EQ(autoChecks, 1);
    EXPECT_EQ(dueRuns, 32);
    running = 1;
    // Passes second 60, when another check would be due, yet both counts stand still while a batch
    // is running.
    TickUntil(kDay + 0.5 + 70.5 / 86400, 1000);
    EXPECT_EQ(autoChecks, 1);
    EXPECT_EQ(dueRuns, 32);
}

TEST_F(HeartbeatTest, ADroppedAnsweringLinkIsReopenedUnlessClosedOnPurposeOrABatchRuns)
{
    TRemoteConfig profile;
    profile.Creation = false;
    CurrentRemoteConfig = &profile;
    std::vector<std::string> calls;
    bool restart = true, onPurpose = false;
    int batches = 0;
    TShellHooks& h = ShellHooks();
    h.RestartPending = [&] { return restart; };
    h.ClosedOnPurpose = [&] { return onPurpose; };
    h.RunningBatchCount = [&] { return batches; };
    h.CloseRemoteSession = [&] { calls.push_back("close"); };
    h.OpenRemoteSession = [&] {
        calls.push_back("open");
        // Opening the session clears the request, as a later tick would otherwise start the
        // sequence again.
        restart = false;
        return true;
    };
    h.SetRemoteStatus = [&](const AnsiString& text) { calls.push_back(text); };
    TickAt(kDay + 0.5);
    EXPECT_EQ(calls, (std::vector<std::string>{"close", "Re-Initializing", "open", "Idle"}));

    // Each case changes one condition of the successful run above: closed on purpose, a batch
    // running, or a profile with Creation set. The restart request is raised again each time, so
    // only that condition can explain the silence.
    for (auto [purpose, running, creation] : {std::tuple{true, 0, false}, {false, 1, false}, {false, 0, true}}) {
        calls.clear();
        restart = true;
        onPurpose = purpose;
        batches = running;
        profile.Creation = creation;
        TickAt(Wall + 50 / kMsPerDay);
        EXPECT_TRUE(calls.empty()) << purpose << running << creation;
    }
}

TEST_F(HeartbeatTest, TheMailRobotPollsWhenItsIntervalHasPassedAndItIsIdle)
{
    int polls = 0;
    bool busy = false;
    // Six minutes before the first tick with an interval of five, so the first tick is already
    // due.
    TDateTime lastRun = kDay + 0.5 - 6.0 / 1440;
    TShellHooks& h = ShellHooks();
    h.EmailIntervalMinutes = [] { return 5; };
    h.EmailRobotLastRun = [&] { return lastRun; };
    h.EmailRobotBusy = [&] { return busy; };
    h.PollMailbox = [&] {
        ++polls;
        lastRun = Wall;
    };
    TickAt(kDay + 0.5);
    EXPECT_EQ(polls, 1);
    TickUntil(kDay + 0.5 + 4.9 / 1440, 10000);
    EXPECT_EQ(polls, 1);
    busy = true;
    // Goes past the five minutes with the robot busy. The poll is held back, not lost: the first
    // idle tick, 50 ms later, makes it.
    TickUntil(kDay + 0.5 + 5.5 / 1440, 10000);
    EXPECT_EQ(polls, 1);
    busy = false;
    TickAt(Wall + 50 / kMsPerDay);
    EXPECT_EQ(polls, 2);
}

TEST_F(HeartbeatTest, TheDebugCaptionShowsMemoryBatchesAndSessions)
{
    AnsiString caption;
    Beat->DebugFlag = true;
    Beat->DebugCaption = [&] { return caption; };
    Beat->SetDebugCaption = [&](const AnsiString& text) { caption = text; };
    ShellHooks().RunningBatchCount = [] { return 2; };
    ShellHooks().InternetSessionsInUse = [] { return 1; };
    TickAt(kDay + 0.5);
    EXPECT_NE(caption.find(" B=2"), AnsiString::npos) << caption;
    EXPECT_NE(caption.find(" I=1"), AnsiString::npos) << caption;
}

// --- The daily reboot

TEST(RebootMoment, TheUnitsLastDigitPicksTheTenthAndTheDayAddsUpTo0_099)
{
    // Unit 123456 ends in 6, so its moments start at 0.6 of the day, and 987650 ends in 0. The
    // small tolerance is for floating-point sums.
    std::set<double> moments;
    for (int64_t day = 45000; day < 45030; ++day) {
        const double t = RebootMoment(true, 123456, day, 0);
        EXPECT_GE(t, 0.6);
        EXPECT_LE(t, 0.699 + 1e-12);
        moments.insert(t);
        const double zero = RebootMoment(true, 987650, day, 0);
        EXPECT_GE(zero, 0.0);
        EXPECT_LE(zero, 0.099 + 1e-12);
    }
    EXPECT_GT(moments.size(), 10u) << "the moment moves from day to day";
    // 45000 ^ 123456 is 85384, whose remainder by 100 is 84, so the moment is 0.684 of the day,
    // shortly before 16:25.
    EXPECT_DOUBLE_EQ(RebootMoment(true, 123456, 45000, 0), 0.6 + double((45000 ^ 123456) % 100) / 1000);
    // Without the random choice: the time of day of the configured time.
    EXPECT_DOUBLE_EQ(RebootMoment(false, 123456, 45000, 40000 + 0.125), 0.125);
}

TEST(RebootMoment, TheWindowIncludesItsEndAndNotItsStart)
{
    const double three = 0.125;
    // The window runs from the previous tick to the present one. Neighbouring ticks share an edge,
    // so counting only the end makes a moment that falls exactly on a tick due once, not twice.
    EXPECT_TRUE(RebootDue(kDay + three - 0.001, kDay + three, three, 127));
    EXPECT_FALSE(RebootDue(kDay + three, kDay + three + 0.001, three, 127));
    // Weekday set: Sunday is bit 0; the day is a Tuesday (bit 2).
    ASSERT_EQ(DayOfWeek(kDay), 3);
    EXPECT_FALSE(RebootDue(kDay + three - 0.001, kDay + three, three, 127 & ~0x4));
    EXPECT_TRUE(RebootDue(kDay + three - 0.001, kDay + three, three, 0x4));
}

TEST_F(HeartbeatTest, TheRebootFiresOncePerDayThroughTheConfiguredCommand)
{
    DailyRebootAt(3);
    TickAt(kDay + EncodeTime(2, 59, 59, 0));
    TickUntil(kDay + EncodeTime(3, 0, 2, 0), 50);
    EXPECT_EQ(Reboots, 1);
    EXPECT_NE(std::find(Statuses.begin(), Statuses.end(), "Performing Daily Reboot"), Statuses.end());
    TickUntil(kDay + EncodeTime(3, 30, 0, 0), 60000);
    EXPECT_EQ(Reboots, 1);
    // Long steps cover the quiet hours and short ones the moment itself. The monotonic clock moves
    // along with them, so they do not look like a changed system clock.
    TickUntil(kDay + 1 + EncodeTime(2, 50, 0, 0), 600000);
    TickUntil(kDay + 1 + EncodeTime(3, 0, 30, 0), 1000);
    EXPECT_EQ(Reboots, 2) << "again the next day";
}

TEST_F(HeartbeatTest, NeverOnTheFirstTickNorOnDaysLeftOutOfTheSet)
{
    DailyRebootAt(3);
    TickAt(kDay + EncodeTime(3, 0, 0, 0));
    EXPECT_EQ(Reboots, 0) << "no previous tick";
    // Clears the bit of the following day: Wednesday is day 4, so bit 3 goes and 119 remains.
    Config->RebootDays = 127 & ~(1 << (DayOfWeek(kDay + 1) - 1));
    TickUntil(kDay + 1 + EncodeTime(2, 50, 0, 0), 600000);
    TickUntil(kDay + 1 + EncodeTime(3, 0, 30, 0), 1000);
    EXPECT_EQ(Reboots, 0);
}

TEST_F(HeartbeatTest, ARefusedRebootIsNotRetriedThatDay)
{
    DailyRebootAt(3);
    int attempts = 0;
    // Counts attempts, not successes: the refusal uses up the day, although the ticks go on for an
    // hour.
    Beat->Reboot = [&] {
        ++attempts;
        return false;
    };
    TickAt(kDay + EncodeTime(2, 59, 0, 0));
    TickUntil(kDay + EncodeTime(4, 0, 0, 0), 1000);
    EXPECT_EQ(attempts, 1);
}

TEST_F(HeartbeatTest, SettingTheClockForwardOverTheMomentDoesNotReboot)
{
    DailyRebootAt(3);
    TickAt(kDay + EncodeTime(2, 0, 0, 0));
    // The wall clock jumps two hours over 03:00 while the monotonic clock moves 50 ms. That
    // disagreement is what tells a changed clock from time that really passed.
    TickAt(kDay + EncodeTime(4, 0, 0, 0), 50);
    TickUntil(kDay + EncodeTime(4, 10, 0, 0), 1000);
    EXPECT_EQ(Reboots, 0);
}

TEST_F(HeartbeatTest, SettingTheClockBackRebootsWhenTheMomentComesAgain)
{
    DailyRebootAt(3);
    TickAt(kDay + EncodeTime(2, 59, 0, 0));
    TickUntil(kDay + EncodeTime(4, 0, 0, 0), 1000);
    ASSERT_EQ(Reboots, 1);
    // Going back to 02:00 does not reboot by itself, but it lifts the once-a-day limit, so passing
    // 03:00 again on the same date counts.
    TickAt(kDay + EncodeTime(2, 0, 0, 0), 50);
    EXPECT_EQ(Reboots, 1);
    TickUntil(kDay + EncodeTime(2, 59, 0, 0), 60000);
    EXPECT_EQ(Reboots, 1);
    TickUntil(kDay + EncodeTime(3, 1, 0, 0), 1000);
    EXPECT_EQ(Reboots, 2);
}

TEST_F(HeartbeatTest, TheSemiRandomMomentOfTheUnitIsUsed)
{
    Config->RebootOn = true;
    Config->RebootRandom = true;
    Config->RebootDays = 127;
    UnitNumber = 4; // 0.4 of the day plus the day's part
    // Uses the function tested above for the expected moment, so this test checks that the
    // heartbeat hands it the unit number and the day.
    const double moment = RebootMoment(true, 4, int64_t(kDay), 0);
    TickAt(kDay + moment - 2.0 / 86400);
    TickUntil(kDay + moment + 2.0 / 86400, 500);
    EXPECT_EQ(Reboots, 1);
}

} // namespace
} // namespace kym
