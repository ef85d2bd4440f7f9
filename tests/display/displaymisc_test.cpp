// Display window operations around the page change: the live page built again every minute,
// blank screens and the scheduler's wipe preview, a schedule with nothing to show, leaving the
// display behind a password without ending the region child processes on a wrong one, and
// the mouse pointer over pages with hot spots.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "display/uRegionProcess.h"
#include "effects/uWipe.h"
#include "foundation/uConfig.h"
#include "foundation/ui/fPassword.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "platform/sys/namedevent.h"
#include "platform/sys/threadpace.h"
#include "platform/ui/qtstrings.h"
#include "tests/display/display_helpers.h"

namespace kym {
namespace {

using namespace displaytest;

// Exercises a small display window on a fake clock and judges it by the pixels of its back buffer
// and by its internal state. The usual path is to write a page or picture, start its change with
// ShowPageFile, step the transition to its end and then compare. Calls that do not return until a
// transition or dialog is over are driven from inside their own event loop: TEventLoopClock moves
// time on, and TModalAnswerer closes dialogs. Fixtures hold the window, the queued wipe entries
// and the saved Config pointer, and the window must go before the clock, hooks and settings are
// put back.
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

// Moves the fake clock on at every pass of the event loop, so that operations that run a
// transition to its end in one call (they pump messages between its steps) see time go by.
class TEventLoopClock {
public:
    // The clock is held by reference and must outlive this object. Each pass advances the time
    // first and then calls each, so the callback already sees the new time.
    TEventLoopClock(TFakeClock& clock, uint64_t stepMs, std::function<void()> each = {})
    {
        // An interval of 0 fires once per pass of the event loop, whatever the real time, so a
        // wipe of 1000 ms at 20 ms a pass takes about 50 passes.
        FTimer.setInterval(0);
        QObject::connect(&FTimer, &QTimer::timeout, [&clock, stepMs, each = std::move(each)] {
            clock.Advance(stepMs);
            if (each)
                each();
        });
        FTimer.start();
    }

private:
    // Destroying the timer ends the connection, so time stands still again when the object leaves
    // its scope.
    QTimer FTimer;
};

// Answers modal dialogs as they come up: act gets each new one and says whether it dealt
// with it (a dialog is handed over once, however long it takes to close).
class TModalAnswerer {
public:
    explicit TModalAnswerer(std::function<bool(QWidget*)> act) : FAct(std::move(act))
    {
        // The poll runs in real time, inside the dialog's own event loop, which is why it works
        // while the tested call is blocked.
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (dialog == nullptr || !dialog->isVisible() || dialog->property(kAnswered).toBool())
                return;
            // A dialog for which act returns false stays unmarked and is offered again at the next
            // tick. The mark is set after act, so act may close the dialog but must not delete it.
            if (FAct(dialog))
                dialog->setProperty(kAnswered, true);
        });
        FTimer.start();
    }

private:
    static constexpr const char* kAnswered = "kymTestAnswered";
    std::function<bool(QWidget*)> FAct;
    QTimer FTimer;
};

// TColor (0x00BBGGRR) as the 0xRRGGBB that Rgb reads.
constexpr uint32_t RgbOf(TColor color)
{
    // Swaps the red and blue bytes and leaves green in place: 0x00FFFF becomes 0xFFFF00.
    return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

// These are the colours the preview tests expect in place of a page before and a page after that
// cannot be shown. In TColor order yellow is 0x00FFFF and blue 0xFF0000.
constexpr TColor kYellow = 0x00FFFF;
constexpr TColor kBlue = 0xFF0000;

// Looks at the single row y; a wipe caught halfway is recognised by finding both of its colours in
// one row.
int CountColour(const TBitmap& bitmap, uint32_t rgb, int32_t y)
{
    int count = 0;
    for (int32_t x = 0; x < bitmap.Width(); ++x)
        count += Rgb(bitmap, x, y) == rgb;
    return count;
}

// A picture from MakePicture never passes, because its marker pixel has the inverted colour; such
// pictures are compared with SamePixels.
bool AllColour(const TBitmap& bitmap, uint32_t rgb)
{
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        if (CountColour(bitmap, rgb, y) != bitmap.Width())
            return false;
    return true;
}

class DisplayMiscTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        // Config is a global pointer. It is null by default in these tests, and a test that needs
        // settings points it at its own Settings.
        SavedConfig = Config;
        Config = nullptr;
        View = MakeView(kWidth, kHeight);
    }

    void TearDown() override
    {
        // The window goes first, while the clock, hooks and data root it was made with are still
        // in place.
        View.reset();
        Config = SavedConfig;
        DisplayTest::TearDown();
    }

    // A page file of the window's size: one filled box, and optionally a hot spot or a time
    // phrase (live content).
    AnsiString WritePage(const char* name, TColor fill, bool hotSpot = false, bool live = false)
    {
        std::unique_ptr<TTextPage> page = PageClass();
        page->Width = kWidth;
        page->Height = kHeight;
        // The box is added first because tests reach it later as FPage->FirstLine to change its
        // colour.
        TTextLine* box = page->AddLine();
        box->Flags = lfBox | lfFilled;
        box->Rect = TRect{0, 0, kWidth, kHeight};
        box->FillColor = fill;
        if (hotSpot) {
            TTextLine* spot = page->AddLine();
            spot->Flags = lfBox | lfSpecial;
            spot->Special = skHotSpot;
            spot->Rect = TRect{4, 4, 20, 20};
        }
        if (live) {
            TTextLine* line = page->AddLine();
            line->Flags = lfBox;
            // The time text stays in the top left 30 by 14 pixels, so the points the tests sample,
            // such as (50, 40), show the plain fill.
            line->Rect = TRect{0, 0, 30, 14};
            TTextPhrase* phrase = page->AddPhrase(*line);
            phrase->Flags = pfSpecial;
            phrase->Special = skTime;
            phrase->Text = "Time";
            phrase->Color = 0xFFFFFF;
        }
        const AnsiString path = Root + name;
        TFileStream stream(path, fmCreate);
        // The file starts with the four signature bytes, followed by the page itself.
        const uint32_t signature = kPageSignature;
        stream.WriteBuffer(&signature, 4);
        page->SaveToStream(stream);
        return path;
    }

    // Steps the running transition every `ms` until it ends.
    void RunTransition(int ms = 40)
    {
        // The limit turns a transition that never ends into a failed assertion instead of a hang.
        // At 40 ms a step it allows 40 s of fake time.
        for (int steps = 0; View->FData->FWipeRunning && steps < 1000; ++steps) {
            Clock.Advance(uint64_t(ms));
            View->StepTransition();
        }
        ASSERT_FALSE(View->FData->FWipeRunning);
    }

    void Show(const AnsiString& file)
    {
        // A failed ASSERT leaves just this helper, not the test that called it, so the test goes
        // on to its own checks.
        ASSERT_TRUE(View->ShowPageFile(file, 0, -1)) << file;
        RunTransition();
    }

    const TSched& WipeEntry(const char* name, int32_t storedSpeed)
    {
        // The entries are held by pointer, so a returned reference stays valid when the vector
        // grows, and the entry lives until the fixture is destroyed.
        Wipes.emplace_back(Entry(smWipe, name, storedSpeed));
        return *Wipes.back();
    }

    TConfig* SavedConfig = nullptr;
    // The settings a test points Config at; it outlives the windows.
    TConfig Settings;
    std::unique_ptr<TfrmView> View;
    std::vector<std::unique_ptr<TSched>> Wipes;
};

// --- A page with live content ----------------------------------------------------------------

TEST_F(DisplayMiscTest, RedisplayBuildsThePageOnScreenAgainIntoTheImageAndTheWindow)
{
    Show(WritePage("live.mvq", 0x0000C0, false, true));
    uDisplay::TData& d = *View->FData;
    ASSERT_TRUE(d.FPage);
    ASSERT_TRUE(d.FLiveRedisplay);
    // The fill 0x0000C0 is a TColor with red in its low byte, hence 0xC00000 when read as RGB.
    EXPECT_EQ(Rgb(View->BackBuffer(), 50, 40), 0xC00000u);

    // The page's content changes (as a data or weather value does) and the minute is up.
    d.FPage->FirstLine->FillColor = 0x00C000;
    // Time has to move, or FShownTick would equal the current tick even if the redisplay had not
    // renewed it.
    Clock.Advance(1234);
    View->RedisplayCurrentImage();
    EXPECT_EQ(d.FShownTick, GetTickCount());
    EXPECT_EQ(Rgb(d.FCurrentImage->Bitmap(), 50, 40), 0x00C000u);
    EXPECT_EQ(Rgb(View->BackBuffer(), 50, 40), 0x00C000u);
    // A corner far from the first sample shows that the whole window was drawn, not just a part.
    EXPECT_EQ(Rgb(View->BackBuffer(), 0, 47), 0x00C000u);
    EXPECT_TRUE(d.FComponentsRunning) << "the page goes on running";
}

TEST_F(DisplayMiscTest, RedisplayWithoutAPageDrawsTheCurrentImageAgain)
{
    const AnsiString a = MakePictureFile("a.bmp", kWidth, kHeight, 0xD03010);
    Show(a);
    ASSERT_FALSE(View->FData->FPage);
    TCanvas& canvas = View->BackBuffer().Canvas();
    // Painting the back buffer white leaves the current image alone, so the picture can only come
    // back from that image.
    canvas.Brush().SetColor(clWhite);
    canvas.FillRect(TRect{0, 0, kWidth, kHeight});
    View->RedisplayCurrentImage();
    EXPECT_TRUE(SamePixels(View->BackBuffer(), *MakePicture(kWidth, kHeight, 0xD03010)));
}

TEST_F(DisplayMiscTest, RedisplayWaitsWhileTheWindowIsBusyOrHasNoImage)
{
    Show(WritePage("live.mvq", 0x0000C0, false, true));
    uDisplay::TData& d = *View->FData;
    d.FPage->FirstLine->FillColor = 0x00C000;
    const uint32_t shown = d.FShownTick;
    // More than a minute passes, so it is the busy state and not the age of the page that holds
    // the redisplay back.
    Clock.Advance(61000);

    // Pointers to members let one loop set each flag by itself, so every flag has to block the
    // redisplay alone.
    bool uDisplay::TData::*busy[] = {&uDisplay::TData::FDisplaying, &uDisplay::TData::FWipeRunning,
                                     &uDisplay::TData::FWebShown};
    for (auto flag : busy) {
        d.*flag = true;
        View->RedisplayCurrentImage();
        d.*flag = false;
        EXPECT_EQ(d.FShownTick, shown);
        // The page already holds the new fill, so the old colour proves that nothing was drawn.
        EXPECT_EQ(Rgb(View->BackBuffer(), 50, 40), 0xC00000u);
    }

    std::unique_ptr<TTrackImage> kept = std::move(d.FCurrentImage);
    View->RedisplayCurrentImage();
    EXPECT_EQ(d.FShownTick, shown);
    // The image is given back so that the window is whole again when it is destroyed.
    d.FCurrentImage = std::move(kept);
}

TEST_F(DisplayMiscTest, TheRunnerBuildsALivePageAgainOnlyAfterAMinute)
{
    const AnsiString schedule = Root + "live.scd";
    WriteScheduleFile(schedule, {Entry(smFile, WritePage("live.mvq", 0x0000C0, false, true), 1000)});
    TSchedRunner& runner = *View->FRunner;
    runner.FSchedulePath = schedule;
    runner.ReloadSchedule();
    uDisplay::TData& d = *View->FData;
    // Twenty steps of 50 ms give the page one second to load and finish its change.
    for (int i = 0; i < 20; ++i) {
        Clock.Advance(50);
        ASSERT_TRUE(runner.Step());
    }
    ASSERT_TRUE(d.FLiveRedisplay);
    ASSERT_FALSE(d.FWipeRunning);
    const uint32_t shown = d.FShownTick;
    d.FPage->FirstLine->FillColor = 0x00C000;

    // The last pass starts below 59500 ms and adds 500, so the page's age stays under 60000 ms and
    // no redisplay is due yet.
    while (GetTickCount() - shown < 59500) {
        Clock.Advance(500);
        ASSERT_TRUE(runner.Step());
    }
    EXPECT_EQ(d.FShownTick, shown);
    EXPECT_EQ(Rgb(View->BackBuffer(), 50, 40), 0xC00000u);

    // The age is now at least 60500 ms, past the minute.
    Clock.Advance(1000);
    ASSERT_TRUE(runner.Step());
    EXPECT_NE(d.FShownTick, shown);
    EXPECT_EQ(Rgb(View->BackBuffer(), 50, 40), 0x00C000u);
    EXPECT_EQ(Shown.size(), 1u) << "built again in place, not shown as a new page";
}

TEST_F(DisplayMiscTest, TheSameStaticPageIsNotBuiltAgainButALiveOneIs)
{
    const AnsiString still = WritePage("still.mvq", 0x0000C0);
    const AnsiString live = WritePage("live.mvq", 0x0000C0, false, true);
    // Each row shows a file twice. A static page is kept when the second call repeats the first;
    // different flags, a different record or live content start a new change.
    const struct {
        AnsiString File;
        int32_t SecondFlags;
        int32_t SecondRecord;
        bool Rebuilt;
    } cases[] = {
        {still, 0, -1, false},
        {still, 0x3000, -1, true},
        {still, 0, 0, true},
        {live, 0, -1, true},
    };
    for (const auto& c : cases) {
        // A new window for each row keeps the page of the previous row from counting as the one on
        // screen.
        View = MakeView(kWidth, kHeight);
        Shown.clear();
        Show(c.File);
        ASSERT_TRUE(View->ShowPageFile(c.File, c.SecondFlags, c.SecondRecord));
        // Read straight after the call: a change that has just started is still running, since
        // nothing has stepped it yet.
        EXPECT_EQ(View->FData->FWipeRunning, c.Rebuilt) << c.File << " " << c.SecondFlags << " " << c.SecondRecord;
        EXPECT_EQ(Shown.size(), c.Rebuilt ? 2u : 1u) << c.File;
        RunTransition();
    }
}

// --- Blank screens and the wipe preview -------------------------------------------------------

TEST_F(DisplayMiscTest, ShowBlankRunsItsTransitionToTheColourInOneCall)
{
    Show(WritePage("page.mvq", 0x0000C0));
    uDisplay::TData& d = *View->FData;
    ASSERT_TRUE(d.FPage);
    View->QueueWipe(WipeEntry("Wipe Left", 13)); // 1000 ms
    bool sawBoth = false;
    TEventLoopClock clock(Clock, 20, [&] {
        // The buffer is sampled just while a wipe runs and the window holds the change lock. More
        // than 4 pixels of both colours in row 20 mean a mixed frame, which a plain jump to the
        // colour would never give.
        if (d.FWipeRunning && d.FHoldsLock)
            sawBoth = sawBoth || (CountColour(View->BackBuffer(), 0xC00000u, 20) > 4 &&
                                  CountColour(View->BackBuffer(), 0x00FF00u, 20) > 4);
    });
    // The call returns after the whole transition, so the timer above is what lets time pass
    // inside it. Pure green reads the same as TColor and as RGB.
    View->ShowBlank(0x00FF00);
    EXPECT_TRUE(sawBoth) << "the wipe ran from the page to the colour";
    EXPECT_FALSE(d.FWipeRunning);
    EXPECT_FALSE(d.FHoldsLock);
    EXPECT_FALSE(ChangeLock().Busy());
    EXPECT_TRUE(AllColour(View->BackBuffer(), 0x00FF00u));
    EXPECT_TRUE(AllColour(d.FCurrentImage->Bitmap(), 0x00FF00u));
    EXPECT_FALSE(d.FPage) << "the page left the screen";
    EXPECT_TRUE(d.FComponentsRunning);
    ASSERT_TRUE(d.FLastWipeIn);
    EXPECT_EQ(d.FLastWipeIn->Name, "Wipe Left");
}

// A wipe that notes the pace of the thread that starts it, where a wipe starts the worker for
// its first frame (which takes that pace).
class TPaceProbeWipe : public TQvWipe {
public:
    // Static, because the window gets its wipe through the registered class and the test never
    // holds the instance.
    static inline TThreadPace StartedAt = TThreadPace::Normal;
    void AfterStart() override { StartedAt = CurrentThreadPace(); }
    int32_t DoStep(bool& done) override
    {
        // Reporting done at the first step ends the wipe at once, so one StepTransition completes
        // the change.
        done = true;
        return 1;
    }
};

// A transition runs raised from its wipe's start (where a wipe starts making its first frame)
// through its last step, which paints the last frame; the window's thread is as it was once it
// rests (the window's idle turn).
TEST_F(DisplayMiscTest, AWipeStartsOnTheRaisedThreadOfItsTransition)
{
    // Raising is tried first because the system may refuse it, and then there is nothing to
    // measure. The pace is restored right away so that the change itself has to raise it.
    if (RaiseThreadPace() == TThreadPace::Normal)
        GTEST_SKIP() << "the system refuses raised scheduling here";
    RestoreThreadPace();
    Show(MakePictureFile("a.bmp", kWidth, kHeight, 0xD03010));
    std::unique_ptr<TWipe> probe(RegisterWipe(WipeClassOf<TPaceProbeWipe>(), "Pace Probe", "paceprobe"));
    // The static value may be left over from an earlier run in the same process, so it is set back
    // to a value the test would fail on.
    TPaceProbeWipe::StartedAt = TThreadPace::Normal;
    View->QueueWipe(WipeEntry("Pace Probe", 13));
    ASSERT_TRUE(View->ShowPageFile(MakePictureFile("b.bmp", kWidth, kHeight, 0x10A030), 0, -1));
    ASSERT_TRUE(View->FData->FWipeRunning);
    EXPECT_NE(TPaceProbeWipe::StartedAt, TThreadPace::Normal);
    EXPECT_NE(CurrentThreadPace(), TThreadPace::Normal);
    RunTransition();
    EXPECT_NE(CurrentThreadPace(), TThreadPace::Normal) << "the last step is not cut short by going back";
    View->Idle();
    EXPECT_EQ(CurrentThreadPace(), TThreadPace::Normal);
    int policy = -1;
    sched_param param{};
    // Asks the system itself, so the check does not rest on the program's own record of its pace.
    // SCHED_OTHER is the normal policy.
    pthread_getschedparam(pthread_self(), &policy, &param);
    EXPECT_EQ(policy, SCHED_OTHER);
}

// Counts the paint events a widget gets.
class TPaintCounter : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints;
        // Returning false passes the event on, so the widget still paints while it is counted.
        return false;
    }
};

// The step that ends a transition paints its last frame itself, while its thread still has the
// transition's pace: left to the event loop, the frame would wait behind other work.
TEST_F(DisplayMiscTest, TheLastStepOfATransitionPaintsTheLastFrame)
{
    // A hidden widget gets no paint events, so the window must be visible for the count to mean
    // anything.
    View->show();
    Show(MakePictureFile("a.bmp", kWidth, kHeight, 0xD03010));
    QCoreApplication::processEvents();
    TPaintCounter counter;
    View->installEventFilter(&counter);
    View->QueueWipe(WipeEntry("Wipe Left", 13));
    ASSERT_TRUE(View->ShowPageFile(MakePictureFile("b.bmp", kWidth, kHeight, 0x10A030), 0, -1));
    ASSERT_TRUE(View->FData->FWipeRunning);
    int lastStepPaints = -1;
    for (int steps = 0; View->FData->FWipeRunning && steps < 1000; ++steps) {
        // Outstanding paints are delivered before each step, so the difference taken around
        // StepTransition holds just the paints made within the step.
        QCoreApplication::processEvents();
        Clock.Advance(40);
        const int before = counter.Paints;
        View->StepTransition();
        if (!View->FData->FWipeRunning)
            lastStepPaints = counter.Paints - before;
    }
    ASSERT_FALSE(View->FData->FWipeRunning);
    EXPECT_GE(lastStepPaints, 1);
    const int painted = counter.Paints;
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.Paints, painted) << "nothing of the transition is left for the event loop to paint";
    View->removeEventFilter(&counter);
    // The last step leaves the thread at the transition's pace; the idle turn brings it back so
    // that later tests start from normal.
    View->Idle();
}

TEST_F(DisplayMiscTest, ShowBlankGoesThroughBlackWithAnExitAndAnEntryWipe)
{
    Show(MakePictureFile("a.bmp", kWidth, kHeight, 0xD03010));
    uDisplay::TData& d = *View->FData;
    EXPECT_FALSE(d.FBlackImage) << "a change without an exit wipe holds no black frame";
    // With two wipes queued the first becomes the exit wipe and the second the entry wipe, with
    // black between them.
    View->QueueWipe(WipeEntry("Fade Out", 15));
    View->QueueWipe(WipeEntry("Fade In", 15));
    bool sawBlack = false, firstStageToBlack = false;
    TEventLoopClock clock(Clock, 20, [&] {
        // During the first stage the entry wipe still waits in FWipeIn. The addresses are
        // compared, so the target must be the black image itself and not merely a black picture.
        if (d.FWipe && d.FWipe->DisplayName == "Fade Out" && d.FWipeIn && d.FBlackImage)
            firstStageToBlack = firstStageToBlack || d.FWipe->NewImage == &d.FBlackImage->Bitmap();
        // In the second stage FWipeIn is empty because that wipe is now the running one, and its
        // old image must be black throughout.
        if (d.FWipe && d.FWipe->DisplayName == "Fade In" && !d.FWipeIn && d.FHoldsLock)
            sawBlack = sawBlack || AllColour(*d.FWipe->OldImage, 0);
    });
    View->ShowBlank(0x808000);
    EXPECT_TRUE(firstStageToBlack) << "the exit wipe runs to the black image";
    EXPECT_TRUE(sawBlack) << "the second stage starts from black";
    // The TColor 0x808000 has no red and equal green and blue, which reads as 0x008080 in RGB
    // order.
    EXPECT_TRUE(AllColour(View->BackBuffer(), 0x008080u));
    EXPECT_FALSE(ChangeLock().Busy());
    EXPECT_FALSE(d.FBlackDirty);
    EXPECT_FALSE(d.FBlackImage) << "the black frame is released when the change ends";
}

class PreviewWipeTest : public DisplayMiscTest {};

TEST_F(PreviewWipeTest, ThePageBeforeWipesToThePageAfterWhichStaysASecond)
{
    const AnsiString before = MakePictureFile("before.bmp", kWidth, kHeight, 0xD03010);
    const AnsiString after = MakePictureFile("after.bmp", kWidth, kHeight, 0x1030D0);
    const AnsiString broken = Root + "broken.bmp";
    ASSERT_TRUE(WriteFileAtomic(broken, "not a picture"));
    // The rows cover empty names, two good pictures, and two unusable files: one that exists but
    // is no picture and one that is missing. Both kinds of unusable name fall back to the plain
    // colours.
    const struct {
        AnsiString Before, After;
        uint32_t BeforeRgb, AfterRgb;
    } cases[] = {
        {"", "", RgbOf(kYellow), RgbOf(kBlue)},
        {before, after, 0xD03010, 0x1030D0},
        {broken, Root + "missing.bmp", RgbOf(kYellow), RgbOf(kBlue)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Before + " -> " + c.After);
        View = MakeView(kWidth, kHeight);
        uDisplay::TData& d = *View->FData;
        bool sawBoth = false, visible = true;
        uint64_t wipeEnded = 0;
        // The lambda refers to the window of this row. The timer is destroyed at the end of the
        // row, before the next row replaces that window.
        TEventLoopClock clock(Clock, 20, [&] {
            visible = visible && View->isVisible();
            if (d.FWipe && d.FWipe->DisplayName == "Wipe Left" && d.FHoldsLock)
                sawBoth = sawBoth || (CountColour(View->BackBuffer(), c.BeforeRgb, 20) > 4 &&
                                      CountColour(View->BackBuffer(), c.AfterRgb, 20) > 4);
            // Requiring sawBoth skips the quiet moments before the entry's wipe, so the first pass
            // without a running wipe after it marks its end.
            if (!d.FWipeRunning && wipeEnded == 0 && sawBoth)
                wipeEnded = GetTickCount64();
        });
        View->PreviewWipe(c.Before, WipeEntry("Wipe Left", 13), c.After);
        EXPECT_TRUE(sawBoth) << "the entry's wipe ran between the two";
        EXPECT_TRUE(visible);
        EXPECT_FALSE(View->isVisible()) << "hidden at the end";
        // A fallback colour fills the window evenly, while a picture carries its marker pixel, so
        // either form is accepted.
        EXPECT_TRUE(AllColour(View->BackBuffer(), c.AfterRgb) ||
                    SamePixels(View->BackBuffer(), *MakePicture(kWidth, kHeight, c.AfterRgb)));
        ASSERT_NE(wipeEnded, 0u);
        // The limit lies a little under a second because the end is noticed at a pass of the loop,
        // and each pass moves time by 20 ms.
        EXPECT_GE(GetTickCount64() - wipeEnded, 900u) << "the page after stays about a second";
        EXPECT_FALSE(ChangeLock().Busy());
    }
}

TEST_F(PreviewWipeTest, EscapeEndsThePreviewWithoutWaitingItsSecond)
{
    uDisplay::TData& d = *View->FData;
    uint64_t escaped = 0;
    TEventLoopClock clock(Clock, 20, [&] {
        // FLastWipeIn is set and no wipe runs once the entry's wipe has finished, which is the
        // second the preview would wait. Escape is sent a single time, within that wait.
        if (escaped == 0 && d.FLastWipeIn && !d.FWipeRunning) {
            escaped = GetTickCount64();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(View.get(), &escape);
        }
    });
    View->PreviewWipe("", WipeEntry("Wipe Left", 13), "");
    ASSERT_NE(escaped, 0u);
    EXPECT_TRUE(d.FStopped);
    EXPECT_LT(GetTickCount64() - escaped, 500u);
    EXPECT_TRUE(AllColour(View->BackBuffer(), RgbOf(kBlue)));
}

TEST_F(PreviewWipeTest, APreviewedPageRunsItsComponentsLikeAScheduledOne)
{
    Config = &Settings;
    // The page has a hot spot, which is what makes FInteractive true once its components run.
    const AnsiString after = WritePage("after.mvq", 0x0000C0, true);
    TEventLoopClock clock(Clock, 20);
    View->PreviewWipe("", WipeEntry("Wipe Left", 13), after);
    uDisplay::TData& d = *View->FData;
    ASSERT_TRUE(d.FPage);
    EXPECT_TRUE(d.FComponentsRunning);
    EXPECT_TRUE(d.FInteractive);
}

// --- A schedule with nothing to show ----------------------------------------------------------

TEST_F(DisplayMiscTest, AScheduleWithNoEntriesSaysThereIsNothingToDisplayAndFreesTheWindow)
{
    const AnsiString empty = Root + "empty.scd";
    WriteScheduleFile(empty, {});
    // Three kinds of schedule give no entries: a valid file with an empty chain, a file of three
    // meaningless bytes, and a path that does not exist.
    const AnsiString garbage = Root + "garbage.scd";
    ASSERT_TRUE(WriteFileAtomic(garbage, "\x01\x02\x03"));
    for (const AnsiString& path : {empty, garbage, Root + "absent.scd"}) {
        SCOPED_TRACE(path);
        std::vector<AnsiString> texts;
        int playingDuringMessage = -1;
        bool warning = false, onlyOk = false;
        TModalAnswerer answerer([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (box == nullptr)
                return false;
            texts.push_back(QStringToAnsi(box->text()));
            // Read while the message is open, to show that the window still counts as playing
            // until the user has answered.
            playingDuringMessage = PlayingCount.load();
            warning = box->icon() == QMessageBox::Warning;
            const QList<QAbstractButton*> buttons = box->buttons();
            onlyOk = buttons.size() == 1 && buttons[0]->text() == "OK";
            // The click closes the message; without it RunSchedule would not return.
            if (!buttons.isEmpty())
                buttons[0]->click();
            return true;
        });
        // The window is made with new and has no owner here because it deletes itself; QPointer
        // turns null when that happens.
        QPointer<TfrmView> view = new TfrmView(nullptr, TRect{0, 0, 32, 24});
        const int viewsBefore = ViewCount.load();
        view->RunSchedule(path);
        EXPECT_TRUE(view.isNull()) << "the window frees itself";
        EXPECT_EQ(ViewCount.load(), viewsBefore - 1);
        EXPECT_EQ(texts, std::vector<AnsiString>{"There is nothing to display"});
        EXPECT_TRUE(warning);
        EXPECT_TRUE(onlyOk);
        EXPECT_EQ(playingDuringMessage, 1);
        EXPECT_EQ(PlayingCount.load(), 0);
    }
}

TEST_F(DisplayMiscTest, AScheduleWhoseEntriesAreAllInactivePlaysWithoutAMessageAndEnds)
{
    const AnsiString path = Root + "inactive.scd";
    // The chain has an entry, but a disabled one, which unlike an empty schedule is played without
    // a message.
    WriteScheduleFile(path, {Entry(smFile, MakePictureFile("a.bmp", 32, 24, 0xA00000), 5, sfDisabled)});
    int dialogs = 0;
    // No dialog is expected. Should one appear, it is counted and closed, so the test fails
    // instead of hanging.
    TModalAnswerer answerer([&](QWidget* dialog) {
        ++dialogs;
        dialog->close();
        return true;
    });
    int playing = -1;
    // The hook runs while the schedule plays and so catches the count at 1. It refers to a local
    // variable, and TearDown puts the saved hooks back.
    DisplayHooks.DeviceTick = [&](TfrmView&) { playing = PlayingCount.load(); };
    QPointer<TfrmView> view = new TfrmView(nullptr, TRect{0, 0, 32, 24});
    view->RunSchedule(path);
    EXPECT_TRUE(view.isNull());
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(playing, 1) << "the schedule was played";
    EXPECT_EQ(PlayingCount.load(), 0);
    EXPECT_TRUE(Shown.empty());
}

// --- Leaving the display ----------------------------------------------------------------------

class LeaveDisplayTest : public DisplayMiscTest {
protected:
    void SetUp() override
    {
        DisplayMiscTest::SetUp();
        ASSERT_TRUE(EnsureSlotEvent(View->Slot()));
        // A region child process of the window's slot holds the event by its name.
        ASSERT_TRUE(Child.Open(SlotEventName(View->Slot())));
        const AnsiString schedule = Root + "s.scd";
        // The password entry comes first, so a single step of the runner puts the password into
        // force before the picture.
        WriteScheduleFile(schedule, {Entry(smPassword, "secret"), Entry(smFile, MakePictureFile("a.bmp", kWidth,
                                                                                                kHeight, 0xA00000), 30)});
        View->FRunner->FSchedulePath = schedule;
        View->FRunner->ReloadSchedule();
    }

    void TearDown() override
    {
        // The event is closed and ended while View still exists, because its slot number is
        // needed; the base class then destroys the window.
        Child.Close();
        EndSlotEvent(View->Slot());
        DisplayMiscTest::TearDown();
    }

    void PressEscape()
    {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // The event is delivered directly, so the call returns after the key has been handled,
        // including a password dialog that the answerer closes meanwhile.
        QCoreApplication::sendEvent(View.get(), &escape);
    }

    TNamedEvent Child;
};

TEST_F(LeaveDisplayTest, AWrongPasswordKeepsTheDisplayAndItsRegionProcessesRunning)
{
    // The answers are used in order, one for each dialog: the first Escape gets the wrong one, the
    // second the right one.
    std::vector<AnsiString> answers{"WRONG", "SECRET"};
    int asked = 0;
    TModalAnswerer answerer([&](QWidget* dialog) {
        auto* form = dynamic_cast<TfrmPassword*>(dialog);
        if (form == nullptr || asked >= int(answers.size()))
            return false;
        form->edtPassword->setText(QString::fromLatin1(answers[size_t(asked++)].c_str()));
        form->btnOk->click();
        return true;
    });
    ASSERT_TRUE(View->FRunner->Step());
    // The entry's "secret" is kept in capitals, so this is the form the test types later.
    ASSERT_EQ(View->FData->FPassword, "SECRET");

    PressEscape();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(View->FData->FStopped);
    EXPECT_FALSE(Child.IsSet()) << "a wrong password must not end the region processes";
    // Half a second of further steps shows that the refusal has no delayed effect on the display
    // or on the event.
    for (int i = 0; i < 5; ++i) {
        Clock.Advance(100);
        ASSERT_TRUE(View->FRunner->Step()) << "the display goes on";
    }
    EXPECT_FALSE(Child.IsSet());

    PressEscape();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(View->FData->FStopped);
    EXPECT_TRUE(Child.IsSet()) << "leaving the display ends the region processes";
    // Once stopped, the runner reports false and the display is over.
    EXPECT_FALSE(View->FRunner->Step());
}

TEST_F(LeaveDisplayTest, ACancelledPasswordDialogKeepsTheRegionProcessesToo)
{
    int asked = 0;
    TModalAnswerer answerer([&](QWidget* dialog) {
        auto* form = dynamic_cast<TfrmPassword*>(dialog);
        if (form == nullptr)
            return false;
        ++asked;
        // The right password is typed before Cancel is clicked, so the display goes on because of
        // the button and not because of the text.
        form->edtPassword->setText("SECRET");
        form->btnCancel->click();
        return true;
    });
    ASSERT_TRUE(View->FRunner->Step());
    PressEscape();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(View->FData->FStopped);
    EXPECT_FALSE(Child.IsSet());
}

TEST_F(LeaveDisplayTest, WithoutAPasswordEscapeEndsTheRegionProcessesAtOnce)
{
    int dialogs = 0;
    TModalAnswerer answerer([&](QWidget* dialog) {
        ++dialogs;
        dialog->close();
        return true;
    });
    // The schedule holds a password, but the runner has not taken a step, so none is in force and
    // no dialog may come up.
    PressEscape();
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(View->FData->FStopped);
    EXPECT_TRUE(Child.IsSet());
}

// --- The mouse pointer over pages with hot spots ---------------------------------------------

TEST_F(DisplayMiscTest, ThePointerShowsOverPagesWithHotSpotsOnlyWhenTheSettingIsOn)
{
    Config = &Settings;
    const AnsiString spots = WritePage("spots.mvq", 0x0000C0, true);
    const AnsiString plain = WritePage("plain.mvq", 0x00C000);
    const struct {
        bool Setting;
        AnsiString File;
        Qt::CursorShape Expected;
    } cases[] = {
        {true, spots, Qt::ArrowCursor},
        {true, plain, Qt::BlankCursor},
        {false, spots, Qt::BlankCursor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File + (c.Setting ? " on" : " off"));
        // The setting is in place before the window is made and the page shown. Each row builds
        // its own window, so no pointer state carries over.
        Settings.MouseVisible = c.Setting;
        View = MakeView(kWidth, kHeight);
        EXPECT_EQ(View->cursor().shape(), Qt::BlankCursor);
        Show(c.File);
        // Whether a page is interactive depends on its hot spot alone; the setting decides just
        // whether the pointer shows.
        EXPECT_EQ(View->FData->FInteractive, c.File == spots);
        EXPECT_EQ(View->cursor().shape(), c.Expected);
        // The next page takes over: while it changes, and after it when it has none, the
        // pointer is hidden again.
        ASSERT_TRUE(View->ShowPageFile(MakePictureFile("next.bmp", kWidth, kHeight, 0x102030), 0, -1));
        // The transition has started but has not been stepped, so this is the state during the
        // change; the second check is the state after it.
        EXPECT_EQ(View->cursor().shape(), Qt::BlankCursor);
        RunTransition();
        EXPECT_EQ(View->cursor().shape(), Qt::BlankCursor);
    }
}

// --- Presenting the back buffer ----------------------------------------------------------------

// The parts of the back buffer a paint asks for go into the window's picture where the painter
// places them, each pixel from its own place: bands of many columns side by side (copied a row
// at a time across the band), a part beyond the back buffer's edge (left out) and a painter that
// scales (left to the caller, the picture untouched).
TEST(WindowPictureTest, TheAskedPartsOfTheBackBufferGoWhereThePainterPlacesThem)
{
    // Shifted by (7, 5), the back buffer covers columns 7 to 606 and rows 5 to 304 of the window
    // picture, so it fits inside 640 by 320 with a blank margin around it.
    constexpr int kW = 600, kH = 300, kDx = 7, kDy = 5;
    constexpr QRgb kBlank = 0xFF000000u;
    QImage back(kW, kH, QImage::Format_RGB32);
    // Each pixel gets its own value: y stays below 512 and fills the low 9 bits, x sits above
    // them. Pixel (3, 2) holds 3 * 512 + 2 = 1538, so a pixel copied from a wrong place shows.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            back.setPixel(x, y, 0xFF000000u | uint32_t(x << 9) | uint32_t(y));
    QRegion asked;
    for (const QRect& column : {QRect(0, 10, 50, 240), QRect(100, 10, 30, 240), QRect(200, 10, 90, 240),
                                QRect(400, 10, 1, 240), QRect(590, 10, 10, 240)})
        asked += column;
    asked += QRect(20, 260, 560, 40);
    // Of this part just columns 595 to 599 and rows 255 to 299 lie within the back buffer.
    asked += QRect(595, 255, 105, 100); // partly beyond the back buffer's right and bottom edges
    // Makes sure the region really consists of many rectangles, so that the copy has several
    // columns in a band to handle.
    ASSERT_GE(asked.rectCount(), 8);

    QImage window(640, 320, QImage::Format_RGB32);
    window.fill(kBlank);
    {
        // The inner scope ends the painter before the picture's pixels are read.
        QPainter painter(&window);
        painter.translate(kDx, kDy);
        ASSERT_TRUE(uDisplay::CopyIntoWindowPicture(painter, back, asked));
    }
    const QRegion shown = asked.intersected(back.rect());
    int wrong = 0;
    for (int y = 0; y < window.height(); ++y)
        for (int x = 0; x < window.width(); ++x) {
            // Goes back from a window pixel to its source: (7, 5) comes from (0, 0), while (0, 0)
            // gives (-7, -5), which is outside and must stay blank.
            const QPoint from(x - kDx, y - kDy);
            const QRgb expected = shown.contains(from) ? back.pixel(from) : kBlank;
            // Mismatches are counted and checked once, rather than reporting each of the 204800
            // pixels.
            wrong += window.pixel(x, y) != expected;
        }
    EXPECT_EQ(wrong, 0);

    QImage scaled(640, 320, QImage::Format_RGB32);
    scaled.fill(kBlank);
    {
        QPainter painter(&scaled);
        painter.scale(2, 2);
        EXPECT_FALSE(uDisplay::CopyIntoWindowPicture(painter, back, asked));
    }
    // At twice the size this pixel would come from (10, 15), which lies in the first asked column,
    // so blank here means that nothing was copied.
    EXPECT_EQ(scaled.pixel(20, 30), kBlank);
}

} // namespace
} // namespace kym
