// The play loop's waiting: the runner lets the loop sleep on its event queue until the next
// thing is due (the page's time, a blink edge, the clock's next second, a transition step), at
// most kIdleWaitCapMs; anything that needs the 1-ms pace (a live page, a movie, regions, an
// entry that polls) keeps it; events end the sleep at once; the modal loop does not spin while
// a page stands, and its pages still change on time. The main window's heartbeat ticks on
// while a page stands without stepping the loop each time, and a tick that stops the window
// ends the sleep; painting what was drawn does not end it either.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <QTimer>

#include "display/uHeartbeat.h"
#include "display/uViewExtras.h"
#include "model/uBasicTextPage.h"
#include "effects/uClock.h"
#include "model/uPageFile.h"
#include "tests/display/display_helpers.h"

namespace kym {
namespace {

using namespace displaytest;
using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kCap = TSchedRunner::kIdleWaitCapMs;

class IdleWaitTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        A = MakePictureFile("a.bmp", 32, 24, 0xA00000);
    }

    // A window that has shown the first page of the schedule.
    std::unique_ptr<TfrmView> Standing(const std::vector<TSched*>& entries)
    {
        const AnsiString path = Root + "main.scd";
        WriteScheduleFile(path, entries);
        auto view = MakeView(32, 24);
        view->FRunner->FSchedulePath = path;
        view->FRunner->ReloadSchedule();
        for (int i = 0; i < 10 && Shown.empty(); ++i)
            EXPECT_TRUE(view->FRunner->Step());
        EXPECT_EQ(Shown.size(), 1u);
        return view;
    }

    // A page file whose one phrase blinks.
    AnsiString BlinkingPageFile()
    {
        TTextPage page;
        page.Width = 32;
        page.Height = 24;
        TTextLine* line = page.AddLine();
        line->Rect = TRect{0, 0, 32, 24};
        TTextPhrase* phrase = page.AddPhrase(*line);
        phrase->Text = "On";
        phrase->Flags = pfBlink;
        phrase->BlinkRate = 2;
        const AnsiString path = Root + "blink.mvq";
        TFileStream stream(path, fmCreate);
        const uint32_t signature = kPageSignature;
        stream.WriteBuffer(&signature, sizeof signature);
        page.SaveToStream(stream);
        return path;
    }

    AnsiString A;
};

TEST_F(IdleWaitTest, AStandingPageLetsTheLoopSleepUntilItIsDue)
{
    auto view = Standing({Entry(smFile, A, 60)});
    TSchedRunner& runner = *view->FRunner;
    ASSERT_TRUE(runner.Step()) << "the runner stands on the page, waiting";
    EXPECT_EQ(runner.IdleWaitMs(), kCap);

    ASSERT_GT(view->FData->FNextTime, GetTickCount64() + 5);
    Clock.Advance(view->FData->FNextTime - 5 - GetTickCount64());
    EXPECT_EQ(runner.IdleWaitMs(), 5u) << "no sleep past the page's time";
    Clock.Advance(5);
    EXPECT_EQ(runner.IdleWaitMs(), 0u) << "a due page is shown at the next step";

    // A page with live content is built again after its minute; the sleep ends by then too.
    view->FData->FNextTime = GetTickCount64() + 60000;
    view->FData->FLiveRedisplay = true;
    view->FData->FShownTick = GetTickCount() - (TSchedRunner::kLiveRedisplayMs - 3);
    EXPECT_EQ(runner.IdleWaitMs(), 4u);
    view->FData->FShownTick = GetTickCount() - TSchedRunner::kLiveRedisplayMs - 1;
    EXPECT_EQ(runner.IdleWaitMs(), 0u);
}

TEST_F(IdleWaitTest, AnythingLiveKeepsTheFullPace)
{
    struct TCase {
        const char* What;
        std::function<void(TfrmView&)> Make;
    };
    const std::vector<TCase> cases{
        {"a page display is in progress", [](TfrmView& v) { v.FData->FDisplaying = true; }},
        {"a web page is shown", [](TfrmView& v) { v.FData->FWebShown = true; }},
        {"a foreground movie plays", [](TfrmView& v) { v.FMovieRunning = true; }},
        {"the window is stopped", [](TfrmView& v) { v.FData->FStopped = true; }},
        {"the window is paused", [](TfrmView& v) { v.FPaused = true; }},
        {"region windows run", [](TfrmView& v) { v.FRunner->FRegionsStarted = true; }},
        {"the clock entry ticks",
         [](TfrmView& v) {
             v.FData->FPage.reset();
             v.FData->FClock = std::make_unique<QObject>();
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        auto view = Standing({Entry(smFile, A, 60)});
        ASSERT_TRUE(view->FRunner->Step());
        ASSERT_EQ(view->FRunner->IdleWaitMs(), kCap);
        c.Make(*view);
        EXPECT_EQ(view->FRunner->IdleWaitMs(), 0u);
        Shown.clear();
    }

    // A movie entry being started elsewhere.
    auto view = Standing({Entry(smFile, A, 60)});
    ASSERT_TRUE(view->FRunner->Step());
    ++MovieGuard;
    EXPECT_EQ(view->FRunner->IdleWaitMs(), 0u);
    --MovieGuard;
    EXPECT_EQ(view->FRunner->IdleWaitMs(), kCap);
}

TEST_F(IdleWaitTest, ABlinkingPageSleepsUntilItsNextEdgeAndBlinksOnTime)
{
    auto view = Standing({Entry(smFile, BlinkingPageFile(), 60)});
    TSchedRunner& runner = *view->FRunner;
    ASSERT_TRUE(runner.Step());
    ASSERT_TRUE(view->FData->FComponentsRunning);
    ASSERT_TRUE(view->FData->FPage);
    TTextPhrase* phrase = view->FData->FPage->FirstLine->FirstPhrase;
    ASSERT_NE(phrase, nullptr);
    constexpr uint32_t kPeriod = 500; // two changes a second
    // Every edge of four: the sleep ends exactly at the edge, and the phrase changes there and
    // not a millisecond before.
    for (int edge = 0; edge < 4; ++edge) {
        SCOPED_TRACE(edge);
        view->Idle();
        const uint8_t on = phrase->BlinkOn;
        const uint32_t left = kPeriod - (GetTickCount() - phrase->BlinkTick);
        ASSERT_GT(left, 3u);
        EXPECT_EQ(runner.IdleWaitMs(), std::min(left, kCap));
        Clock.Advance(left - 3);
        EXPECT_EQ(runner.IdleWaitMs(), 3u);
        Clock.Advance(2);
        EXPECT_EQ(runner.IdleWaitMs(), 1u);
        view->Idle();
        EXPECT_EQ(phrase->BlinkOn, on) << "the phrase changed before its edge";
        Clock.Advance(1);
        EXPECT_EQ(runner.IdleWaitMs(), 0u) << "an edge that is due is drawn at once";
        view->Idle();
        EXPECT_NE(phrase->BlinkOn, on) << "the phrase did not change at its edge";
        EXPECT_EQ(phrase->BlinkTick, GetTickCount());
    }
    // The page's own time still ends the sleep when it comes before the next edge.
    view->FData->FNextTime = GetTickCount64() + 7;
    EXPECT_EQ(runner.IdleWaitMs(), 7u);
}

TEST_F(IdleWaitTest, TheClockEntrySleepsUntilTheNextSecond)
{
    static TDateTime fakeNow = 0;
    ClockTime = [] { return fakeNow; };
    struct TRestore {
        ~TRestore() { ClockTime = nullptr; }
    } restore;
    auto view = Standing({Entry(smFile, A, 60)});
    TSchedRunner& runner = *view->FRunner;
    ASSERT_TRUE(runner.Step());
    view->FData->FPage.reset();
    view->FData->FClock = std::make_unique<TAnalogClock>(nullptr, nullptr);
    view->FData->FComponentsRunning = true;
    const TDateTime day = EncodeDate(2026, 3, 1);
    const struct {
        int Ms;
        uint32_t Wait;
    } cases[] = {{0, kCap}, {899, 101}, {998, 2}, {999, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ms);
        fakeNow = day + EncodeTime(10, 20, 30, c.Ms);
        EXPECT_EQ(runner.IdleWaitMs(), c.Wait);
    }
}

TEST_F(IdleWaitTest, ATransitionIsSteppedAtItsPace)
{
    auto view = Standing({Entry(smFile, A, 60)});
    TSchedRunner& runner = *view->FRunner;
    ASSERT_TRUE(runner.Step());
    view->FData->FWipeRunning = true;
    EXPECT_EQ(runner.IdleWaitMs(), TSchedRunner::kWipeStepMs);
    // A transition entry waits for the running transition's end: paced the same.
    TSched wipe;
    wipe.Mode = smWipe;
    runner.FCurrent = &wipe;
    EXPECT_EQ(runner.IdleWaitMs(), TSchedRunner::kWipeStepMs);
    runner.FCurrent = runner.FHead;
    view->FData->FWipeRunning = false;
    EXPECT_EQ(runner.IdleWaitMs(), kCap);
}

TEST_F(IdleWaitTest, OnlyEntriesThatWaitForTheirTimeAreSleptOver)
{
    // Before its first step the runner has set nothing up.
    auto fresh = MakeView(32, 24);
    EXPECT_EQ(fresh->FRunner->IdleWaitMs(), 0u);

    // After the page, the runner stands on a contact-closure entry, which polls its input.
    auto view = Standing({Entry(smFile, A, 60), Entry(smContactClosure, "", 5)});
    TSchedRunner& runner = *view->FRunner;
    ASSERT_NE(runner.FCurrent, nullptr);
    ASSERT_EQ(runner.FCurrent->Mode, smContactClosure);
    EXPECT_EQ(runner.IdleWaitMs(), 0u);
    // Without an action for it the entry is passed over, and the runner waits on the page again.
    ASSERT_TRUE(runner.Step());
    ASSERT_NE(runner.FCurrent, nullptr);
    EXPECT_EQ(runner.FCurrent->Mode, smFile);
    EXPECT_EQ(runner.IdleWaitMs(), kCap);

    // A disabled page is passed over at once, so it is no reason to sleep.
    runner.FCurrent->Flags |= sfDisabled;
    EXPECT_EQ(runner.IdleWaitMs(), 0u);
}

// Ten seconds of the fake clock over a schedule whose pages are all missing: the loop sleeps as
// long as the runner lets it (a step's own 1-ms sleep moves the clock too). A loop that looks
// for the files at every turn steps about ten thousand times; one that waits, a few dozen.
TEST_F(IdleWaitTest, AScheduleOfMissingPagesDoesNotSpin)
{
    const AnsiString path = Root + "main.scd";
    WriteScheduleFile(path, {Entry(smFile, Root + "gone1.bmp", 10), Entry(smFile, Root + "gone2.bmp", 10)});
    auto view = MakeView(32, 24);
    TSchedRunner& runner = *view->FRunner;
    runner.FSchedulePath = path;
    runner.ReloadSchedule();
    const auto play = [&](uint64_t ms, auto until) {
        const uint64_t end = GetTickCount64() + ms;
        int steps = 0;
        while (GetTickCount64() < end && steps < 20000 && !until()) {
            EXPECT_TRUE(runner.Step());
            ++steps;
            Clock.Advance(runner.IdleWaitMs());
        }
        return steps;
    };
    const int steps = play(10000, [] { return false; });
    EXPECT_LT(steps, 150) << "the runner looked for its missing pages at every turn";
    EXPECT_TRUE(Shown.empty());

    // A page that turns up is shown within the longest wait, and the schedule's own times hold
    // again from then on.
    MakePictureFile("gone2.bmp", 32, 24, 0xA00000);
    const uint64_t appeared = GetTickCount64();
    play(kEmptyPassWaitCapMs + 500, [&] { return !Shown.empty(); });
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_LE(Shown[0].Tick - appeared, uint64_t(kEmptyPassWaitCapMs));
    MakePictureFile("gone1.bmp", 32, 24, 0x00A000);
    play(25000, [&] { return Shown.size() >= 3; });
    ASSERT_EQ(Shown.size(), 3u);
    for (size_t i = 1; i < Shown.size(); ++i)
        EXPECT_LT(Shown[i].Tick - Shown[i - 1].Tick, 10000u + 10) << i << ": a page waited longer than its time";
}

TEST_F(IdleWaitTest, AnEventEndsTheSleepAtOnce)
{
    auto view = MakeView(32, 24);
    bool fired = false;
    QTimer::singleShot(30, view.get(), [&] { fired = true; });
    const auto start = SteadyClock::now();
    while (!fired && SteadyClock::now() - start < std::chrono::seconds(20))
        view->WaitForEvents(60000);
    EXPECT_TRUE(fired);
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(10)) << "the sleep lasted its full minute";
}

TEST_F(IdleWaitTest, TheModalLoopDoesNotSpinWhileAPageStands)
{
    const AnsiString path = Root + "main.scd";
    WriteScheduleFile(path, {Entry(smFile, A, 3600)});
    auto* view = new TfrmView(nullptr, TRect{0, 0, 32, 24});
    view->FRunner->FSchedulePath = path;
    view->FRunner->ReloadSchedule();
    int steps = 0;
    DisplayHooks.DeviceTick = [&](TfrmView&) { ++steps; };
    QTimer::singleShot(500, view, [view] { view->Abort(); });
    const auto start = SteadyClock::now();
    view->PlayUntilDone();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    delete view;
    ASSERT_EQ(Shown.size(), 1u);
    // A loop that only waits turns about 50 times a second; one that spins, about a thousand.
    EXPECT_LT(steps, 20 + elapsedMs / 4) << steps << " steps in " << elapsedMs << " ms";
}

// The heartbeat here ticks every 5 ms, ten times as often as the program's, so that its ticks
// outnumber the loop's own wakes by far.
class HeartbeatWhileStanding : public IdleWaitTest {
protected:
    void SetUp() override
    {
        IdleWaitTest::SetUp();
        const AnsiString path = Root + "main.scd";
        WriteScheduleFile(path, {Entry(smFile, A, 3600)});
        View = new TfrmView(nullptr, TRect{0, 0, 32, 24});
        View->FRunner->FSchedulePath = path;
        View->FRunner->ReloadSchedule();
        Heartbeat.setInterval(5);
        QObject::connect(&Heartbeat, &QTimer::timeout, [this] {
            ++Ticks;
            if (OnTick)
                OnTick();
        });
        SetHeartbeatTimer(&Heartbeat);
        DisplayHooks.DeviceTick = [this](TfrmView&) {
            if (!Shown.empty())
                ++Steps;
        };
    }

    void TearDown() override
    {
        SetHeartbeatTimer(nullptr);
        IdleWaitTest::TearDown();
    }

    void Play()
    {
        Heartbeat.start();
        View->PlayUntilDone();
        Heartbeat.stop();
        delete View;
        View = nullptr;
        ASSERT_EQ(Shown.size(), 1u);
    }

    TfrmView* View = nullptr;
    QTimer Heartbeat;
    std::function<void()> OnTick;
    int Ticks = 0;
    int Steps = 0;
};

TEST_F(HeartbeatWhileStanding, ItsTicksAndPaintingAreServedWithoutSteppingTheLoop)
{
    // Each tick has the window painted again, as a crawl's frame or a blink does; stopped by
    // the 150th tick: three quarters of a second at the nominal pace.
    OnTick = [this] {
        View->update();
        if (Ticks == 150)
            View->Abort();
    };
    ASSERT_NO_FATAL_FAILURE(Play());
    EXPECT_GE(Ticks, 150);
    // A loop woken by every tick steps about once per tick; one that sleeps through them,
    // about four times a second.
    EXPECT_LT(Steps, 30) << Steps << " steps for " << Ticks << " ticks";
}

TEST_F(HeartbeatWhileStanding, ATickThatStopsTheWindowEndsTheSleepAtOnce)
{
    int stoppedAt = 0;
    OnTick = [&] {
        if (stoppedAt == 0 && !Shown.empty() && Ticks >= 10) {
            stoppedAt = Ticks;
            View->Abort();
        }
    };
    ASSERT_NO_FATAL_FAILURE(Play());
    ASSERT_GT(stoppedAt, 0);
    // Sleeping on to the end of its wait (up to a quarter of a second) would let about 50 more
    // ticks pass.
    EXPECT_LT(Ticks - stoppedAt, 20) << "the loop slept on after the tick stopped the window";
}

// A tick that brings the page's end near, without any event of its own, cuts the sleep short:
// the loop steps at once and then sleeps only until the page is due, instead of sleeping on to
// the end of the quarter of a second it went to sleep for right before the tick. (The clock
// stands still here, so the page never comes due and only that step can end the sleep.)
TEST_F(HeartbeatWhileStanding, ATickThatMakesThePageDueSoonerEndsTheSleepAtOnce)
{
    bool stepped = false;
    int dueAt = 0, steppedAt = 0;
    DisplayHooks.DeviceTick = [&](TfrmView&) {
        stepped = true;
        if (dueAt > 0 && steppedAt == 0) {
            steppedAt = Ticks;
            View->Abort();
        }
    };
    OnTick = [&] {
        if (dueAt == 0 && stepped && Shown.size() == 1 && Ticks >= 10) {
            dueAt = Ticks;
            View->FData->FNextTime = GetTickCount64() + 20;
        }
        stepped = false;
    };
    ASSERT_NO_FATAL_FAILURE(Play());
    ASSERT_GT(dueAt, 0);
    ASSERT_GT(steppedAt, 0);
    // Sleeping on to the end of the wait would let about 40 ticks pass.
    EXPECT_LT(steppedAt - dueAt, 20) << "the loop slept on after the tick made the page due sooner";
}

TEST_F(IdleWaitTest, PagesChangeOnTimeWhileTheLoopSleeps)
{
    SetClock(nullptr);
    const AnsiString b = MakePictureFile("b.bmp", 32, 24, 0x00B000);
    const AnsiString path = Root + "main.scd";
    WriteScheduleFile(path, {Entry(smFile, A, 1), Entry(smFile, b, 1)});
    auto* view = new TfrmView(nullptr, TRect{0, 0, 32, 24});
    view->FRunner->FSchedulePath = path;
    view->FRunner->ReloadSchedule();
    DisplayHooks.DeviceTick = [&](TfrmView& v) {
        if (Shown.size() >= 3)
            v.Abort();
    };
    view->PlayUntilDone();
    delete view;
    ASSERT_EQ(Shown.size(), 3u);
    for (size_t i = 1; i < Shown.size(); ++i) {
        const uint64_t gap = Shown[i].Tick - Shown[i - 1].Tick;
        EXPECT_GE(gap, 1000u) << i << ": a page left before its time";
        EXPECT_LT(gap, 1500u) << i;
    }
}

} // namespace
} // namespace kym
