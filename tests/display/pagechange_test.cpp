// Page changes of a display window: placement of pictures, transitions from the current image
// to the next one (in one stage or through black), errors reported once, leaving the display.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QPaintEvent>
#include <QRegion>

#include <chrono>

#include "display/uMediaEntries.h"
#include "display/uScreenSaver.h"
#include "effects/uWipes2.h"
#include "tests/common/wait_for.h"
#include "tests/display/display_helpers.h"

namespace kym {
namespace {

using namespace displaytest;

// --- Placement -------------------------------------------------------------------------------

TEST(PlacePictureTest, AlignmentCodesPlaceAPictureInTheClientArea)
{
    const struct {
        int32_t W, H, Align;
        TRect Target;
        double Scale; // x scale; y scale too unless YScale is given
        double YScale;
    } cases[] = {
        {800, 600, 0x2000, {0, 0, 800, 600}, 1, 1},
        {800, 600, 0x3000, {0, 480, 800, 1080}, 1, 1},
        {800, 600, 0x4000, {1120, 0, 1920, 600}, 1, 1},
        {800, 600, 0x5000, {1120, 480, 1920, 1080}, 1, 1},
        {800, 600, 0x7000, {560, 240, 1360, 840}, 1, 1},
        {800, 600, 0xF000, {560, 240, 1360, 840}, 1, 1},
        {800, 600, 0x1000, {240, 0, 1680, 1080}, 1.8, 1.8},
        {800, 600, 0x6000, {0, 0, 1920, 1080}, 2.4, 1.8},
        // Larger than the window: shrunk keeping the aspect, or cut at actual size.
        {3840, 2160, 0x7000, {0, 0, 1920, 1080}, 0.5, 0.5},
        {3840, 1080, 0x1000, {0, 270, 1920, 810}, 0.5, 0.5},
        {3840, 2160, 0x2000, {0, 0, 3840, 2160}, 1, 1},
    };
    for (const auto& c : cases) {
        TPicturePlacement p = PlacePicture(1920, 1080, c.W, c.H, c.Align);
        EXPECT_EQ(p.Target, c.Target) << c.W << "x" << c.H << " align " << std::hex << c.Align;
        EXPECT_DOUBLE_EQ(p.XScale, c.Scale) << std::hex << c.Align;
        EXPECT_DOUBLE_EQ(p.YScale, c.YScale) << std::hex << c.Align;
    }
}

class BuildImageTest : public DisplayTest {};

TEST_F(BuildImageTest, A800x600PictureStretchedWithItsAspectFills1440x1080Centred)
{
    auto view = MakeView(1920, 1080);
    auto picture = MakePicture(800, 600, 0xC02040);
    ASSERT_TRUE(view->BuildNextImage(picture.get(), 0x1000, nullptr));
    uDisplay::TData& d = *view->FData;
    EXPECT_EQ(d.FImageRect, (TRect{240, 0, 1680, 1080}));
    EXPECT_EQ(d.FNextPlacement.Left, 240);
    EXPECT_DOUBLE_EQ(d.FNextPlacement.XScale, 1.8);
    TBitmap& image = d.FNextImage->Bitmap();
    ASSERT_EQ(image.Width(), 1920);
    ASSERT_EQ(image.Height(), 1080);
    EXPECT_EQ(Rgb(image, 239, 540), 0u) << "black beside the picture";
    EXPECT_EQ(Rgb(image, 240, 540), 0xC02040u);
    EXPECT_EQ(Rgb(image, 1679, 0), 0xC02040u);
    EXPECT_EQ(Rgb(image, 1680, 540), 0u);
}

TEST_F(BuildImageTest, WithoutAlignmentTheWindowDefaultPutsThePictureTopLeft)
{
    auto view = MakeView(1920, 1080);
    auto picture = MakePicture(800, 600, 0x3060C0);
    ASSERT_TRUE(view->BuildNextImage(picture.get(), 0x10, nullptr));
    TBitmap& image = view->FData->FNextImage->Bitmap();
    EXPECT_EQ(view->FData->FImageRect, (TRect{0, 0, 800, 600}));
    EXPECT_EQ(Rgb(image, 0, 0), 0x3060C0u);
    EXPECT_EQ(Rgb(image, 799, 599), 0x3060C0u ^ 0xFFFFFFu) << "the marker pixel lands unscaled";
    EXPECT_EQ(Rgb(image, 800, 0), 0u);
    EXPECT_EQ(Rgb(image, 0, 600), 0u);
}

TEST_F(BuildImageTest, NoPictureGivesABlackImage)
{
    auto view = MakeView(40, 30);
    TBitmap empty;
    EXPECT_FALSE(view->BuildNextImage(nullptr, 0, nullptr));
    EXPECT_FALSE(view->BuildNextImage(&empty, 0, nullptr));
    TBitmap& image = view->FData->FNextImage->Bitmap();
    EXPECT_EQ(image.Width(), 40);
    EXPECT_EQ(Rgb(image, 20, 15), 0u);
}

// --- Transitions -----------------------------------------------------------------------------

class PageChangeTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        View = MakeView(64, 48);
        A = MakePictureFile("a.bmp", 64, 48, 0xD03010);
        B = MakePictureFile("b.bmp", 64, 48, 0x1030D0);
        PictureB = MakePicture(64, 48, 0x1030D0);
    }

    // Steps the running transition every `ms` until it ends; the steps taken.
    int RunTransition(int ms = 40, int limit = 1000)
    {
        int steps = 0;
        while (View->FData->FWipeRunning && steps < limit) {
            Clock.Advance(uint64_t(ms));
            View->StepTransition();
            ++steps;
        }
        return steps;
    }

    void ShowA()
    {
        ASSERT_TRUE(View->ShowPageFile(A, 0, -1));
        RunTransition();
        ASSERT_FALSE(View->FData->FWipeRunning);
    }

    const TSched& WipeEntry(const char* name, int32_t storedSpeed)
    {
        Wipes.emplace_back(Entry(smWipe, name, storedSpeed));
        return *Wipes.back();
    }

    std::unique_ptr<TfrmView> View;
    AnsiString A, B;
    std::unique_ptr<TBitmap> PictureB;
    std::vector<std::unique_ptr<TSched>> Wipes;
};

TEST_F(PageChangeTest, APageWithoutAWipeEntryChangesWithTheFirstWipeAtSpeedEight)
{
    ASSERT_TRUE(View->ShowPageFile(A, 0, -1));
    ASSERT_TRUE(View->FData->FWipe);
    EXPECT_EQ(View->FData->FWipe->DisplayName, "Page Bang");
    EXPECT_EQ(View->FData->FWipe->Speed, 8);
    EXPECT_EQ(RunTransition(), 1);
    EXPECT_EQ(Shown.size(), 1u);
}

TEST_F(PageChangeTest, AWipeRunsFromTheOldPictureAndEndsOnExactlyTheNewOne)
{
    ShowA();
    const uint64_t waitBefore = View->FData->FNextTime;
    View->QueueWipe(WipeEntry("Wipe Left", 9)); // stored speed 9: 17 - 9 = 8, 2000 ms
    ASSERT_TRUE(View->ShowPageFile(B, 0, -1));
    uDisplay::TData& d = *View->FData;
    ASSERT_TRUE(d.FWipeRunning);
    EXPECT_EQ(d.FWipe->DisplayName, "Wipe Left");
    EXPECT_EQ(d.FWipe->Speed, 8);
    EXPECT_EQ(Rgb(View->BackBuffer(), 10, 10), 0xD03010u) << "the wipe starts from the old picture";

    // Half way the window shows some of each picture.
    for (int i = 0; i < 25; ++i) {
        Clock.Advance(40);
        View->StepTransition();
    }
    ASSERT_TRUE(d.FWipeRunning);
    EXPECT_TRUE(d.FHoldsLock);
    EXPECT_EQ(ChangeLock().Holder(), View.get());
    int oldColumns = 0, newColumns = 0;
    for (int32_t x = 0; x < 64; ++x) {
        const uint32_t v = Rgb(View->BackBuffer(), x, 20);
        oldColumns += v == 0xD03010u;
        newColumns += v == 0x1030D0u;
    }
    EXPECT_GT(oldColumns, 8);
    EXPECT_GT(newColumns, 8);

    RunTransition();
    EXPECT_FALSE(d.FWipeRunning);
    EXPECT_FALSE(d.FWipe);
    EXPECT_FALSE(d.FHoldsLock);
    EXPECT_FALSE(ChangeLock().Busy());
    EXPECT_TRUE(SamePixels(View->BackBuffer(), *PictureB));
    EXPECT_TRUE(SamePixels(d.FCurrentImage->Bitmap(), *PictureB));
    EXPECT_FALSE(d.FNextImage);
    EXPECT_TRUE(d.FComponentsRunning);
    // The page's time on screen starts when the wipe ends.
    EXPECT_GE(d.FNextTime - waitBefore, 2000u);
    EXPECT_LE(d.FNextTime - waitBefore, 2100u);
}

// A wipe that ends normally has copied the new picture whole onto the window, which is then not
// drawn again; one that could not (here it lost its canvas half way) still leaves the window on
// the new picture.
TEST_F(PageChangeTest, AWipeThatCouldNotDrawItsEndStillEndsOnTheNewPicture)
{
    ShowA();
    View->QueueWipe(WipeEntry("Wipe Left", 9));
    ASSERT_TRUE(View->ShowPageFile(B, 0, -1));
    uDisplay::TData& d = *View->FData;
    ASSERT_TRUE(d.FWipeRunning);
    for (int i = 0; i < 5; ++i) {
        Clock.Advance(40);
        View->StepTransition();
    }
    ASSERT_TRUE(d.FWipeRunning);
    EXPECT_FALSE(SamePixels(View->BackBuffer(), *PictureB));
    d.FWipe->Canvas = nullptr;
    RunTransition();
    EXPECT_FALSE(d.FWipeRunning);
    EXPECT_TRUE(SamePixels(View->BackBuffer(), *PictureB));
}

// A wipe of ten units that notes its steps: each draws the whole new picture.
class TNotingWipe : public TQvWipe {
public:
    static inline int DrawingSteps = 0, EndingSteps = 0;
    int32_t DoStep(bool& done) override
    {
        const int32_t due = DueUnits(10);
        if (due == 0)
            return 0;
        ++DrawingSteps;
        CopyRect(TRect{0, 0, NewImage->Width(), NewImage->Height()});
        done = Progress + due >= 10;
        EndingSteps += done;
        return due;
    }
};

// Once a wipe's time is over its last step would draw only what its end draws whole again: the
// display ends it without that step, on exactly the new picture and on time.
TEST_F(PageChangeTest, AWipeWhoseTimeIsOverEndsWithoutDrawingItsLastStep)
{
    TWipe* prototype = RegisterWipe(WipeClassOf<TNotingWipe>(), "Noting Test", "WIPENOTING");
    ASSERT_TRUE(prototype);
    struct TUnregister {
        TWipe* Wipe;
        ~TUnregister()
        {
            Wipe->Unregister();
            delete Wipe;
        }
    } unregister{prototype};
    for (int stepMs : {40, 190, 700}) {
        SCOPED_TRACE("a step every " + std::to_string(stepMs) + " ms");
        TNotingWipe::DrawingSteps = TNotingWipe::EndingSteps = 0;
        ShowA();
        const uint64_t waitBefore = View->FData->FNextTime;
        View->QueueWipe(WipeEntry("Noting Test", 9)); // 2000 ms
        ASSERT_TRUE(View->ShowPageFile(B, 0, -1));
        ASSERT_EQ(View->FData->FWipe->DisplayName, "Noting Test");
        RunTransition(stepMs);
        ASSERT_FALSE(View->FData->FWipeRunning);
        EXPECT_GT(TNotingWipe::DrawingSteps, 0);
        EXPECT_EQ(TNotingWipe::EndingSteps, 0) << "the last step was drawn";
        EXPECT_TRUE(SamePixels(View->BackBuffer(), *PictureB));
        // Ended at the first step after its time (the first step takes the lock and starts the
        // wipe's clock).
        EXPECT_GE(View->FData->FNextTime - waitBefore, 2000u - 100u);
        EXPECT_LT(View->FData->FNextTime - waitBefore, 2000u + uint64_t(stepMs));
    }
}

TEST_F(PageChangeTest, AnExitWipeFollowedByAnEntryWipeChangesThroughBlack)
{
    ShowA();
    View->QueueWipe(WipeEntry("Fade Out", 15)); // speed 2: 500 ms each stage
    View->QueueWipe(WipeEntry("Fade In", 15));
    uDisplay::TData& d = *View->FData;
    ASSERT_TRUE(d.FWipeOut);
    ASSERT_TRUE(d.FWipeIn);
    ASSERT_TRUE(View->ShowPageFile(B, 0, -1));
    EXPECT_EQ(d.FWipe->DisplayName, "Fade Out");
    bool sawBlack = false;
    for (int steps = 0; d.FWipeRunning && steps < 200; ++steps) {
        Clock.Advance(40);
        const bool firstStage = static_cast<bool>(d.FWipeIn);
        View->StepTransition();
        if (firstStage && !d.FWipeIn) {
            // The first stage ended on black and the second began from it.
            EXPECT_EQ(d.FWipe->DisplayName, "Fade In");
            EXPECT_EQ(Rgb(View->BackBuffer(), 5, 5), 0u);
            EXPECT_EQ(Rgb(View->BackBuffer(), 60, 40), 0u);
            sawBlack = true;
        }
    }
    EXPECT_TRUE(sawBlack);
    EXPECT_FALSE(d.FWipeRunning);
    EXPECT_TRUE(SamePixels(View->BackBuffer(), *PictureB));
    EXPECT_FALSE(ChangeLock().Busy());
}

TEST_F(PageChangeTest, OneExitWipeAloneChangesInOneStage)
{
    ShowA();
    View->QueueWipe(WipeEntry("Fade Out", 15));
    ASSERT_TRUE(View->ShowPageFile(B, 0, -1));
    EXPECT_FALSE(View->FData->FWipeIn);
    EXPECT_EQ(View->FData->FWipe->NewImage, &View->FData->FNextImage->Bitmap());
    RunTransition();
    EXPECT_TRUE(SamePixels(View->BackBuffer(), *PictureB));
}

TEST_F(PageChangeTest, AnEntryWipeQueuedTwiceKeepsTheLaterOne)
{
    View->QueueWipe(WipeEntry("Wipe Left", 9));
    View->QueueWipe(WipeEntry("Wipe Right", 9));
    EXPECT_FALSE(View->FData->FWipeOut);
    ASSERT_TRUE(View->FData->FWipeIn);
    EXPECT_EQ(View->FData->FWipeIn->Name, "Wipe Right");
}

TEST_F(PageChangeTest, AnUnreadableFileShowsBlackAndIsReportedOnce)
{
    ShowA();
    const AnsiString broken = Root + "broken.bmp";
    ASSERT_TRUE(WriteFileAtomic(broken, "not a picture at all"));
    for (int i = 0; i < 2; ++i) {
        View->ShowPageFile(broken, 0, -1);
        RunTransition();
        EXPECT_EQ(Rgb(View->BackBuffer(), 30, 30), 0u);
    }
    EXPECT_EQ(Status.size(), 1u);
}

TEST_F(PageChangeTest, AMissingFileIsNotShown)
{
    ShowA();
    EXPECT_FALSE(View->ShowPageFile(Root + "missing.bmp", 0, -1));
    EXPECT_FALSE(View->FData->FWipeRunning);
    EXPECT_EQ(Rgb(View->BackBuffer(), 30, 30), 0xD03010u);
}

// Records the regions the window is asked to paint.
class TPaintRecorder : public QObject {
public:
    QRegion Painted;
    int Paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            Painted += static_cast<QPaintEvent*>(event)->region();
            ++Paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The pixels of the back buffer that differ from a copy taken before.
QRegion Differences(const TBitmap& now, const TBitmap& before)
{
    QRegion changed;
    for (int32_t y = 0; y < now.Height(); ++y)
        for (int32_t x = 0; x < now.Width(); ++x)
            if (Rgb(now, x, y) != Rgb(before, x, y))
                changed += QRect(x, y, 1, 1);
    return changed;
}

// A step of a wipe that uncovers a band paints only what the step changed on the window, not
// the whole window; blinds paint at least what they changed; a fade's step paints all of it.
TEST_F(PageChangeTest, AWipeStepPaintsWhatItChangedAndAFadeStepTheWholeWindow)
{
    View->show();
    TPaintRecorder recorder;
    View->installEventFilter(&recorder);
    // One step of the running wipe; what it changed in the back buffer, what was painted.
    auto step = [&](QRegion& changed, int ms) {
        const TBitmap before(View->BackBuffer());
        recorder.Painted = QRegion();
        recorder.Paints = 0;
        Clock.Advance(uint64_t(ms));
        View->StepTransition();
        changed = Differences(View->BackBuffer(), before);
        const auto deadline = std::chrono::steady_clock::now() + kymtest::kGenerousWait;
        while (recorder.Paints == 0 && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_GT(recorder.Paints, 0) << "the step was never painted";
    };
    // Turns to the page with the wipe; the first step takes the page-change lock and starts
    // the wipe's clock.
    auto begin = [&](const char* wipe, const AnsiString& page) {
        View->QueueWipe(WipeEntry(wipe, 9));
        ASSERT_TRUE(View->ShowPageFile(page, 0, -1));
        View->StepTransition();
        ASSERT_TRUE(View->FData->FHoldsLock);
        QCoreApplication::processEvents();
    };
    const QRegion whole(0, 0, 64, 48);
    ShowA();
    ASSERT_NO_FATAL_FAILURE(begin("Wipe Left", B));
    int banded = 0;
    for (int i = 0; i < 10; ++i) {
        QRegion changed;
        step(changed, 40);
        ASSERT_TRUE(View->FData->FWipeRunning);
        EXPECT_TRUE(recorder.Painted.xored(changed).isEmpty()) << "step " << i;
        banded += !changed.isEmpty() && changed != whole;
    }
    EXPECT_GE(banded, 8);
    RunTransition();

    // Vertical blinds change narrow columns side by side: what is painted (their bounds, which
    // paint faster) holds every changed pixel.
    ASSERT_NO_FATAL_FAILURE(begin("Blind Left", A));
    for (int i = 0; i < 4; ++i) {
        QRegion changed;
        step(changed, 150); // at least one position of the blinds
        ASSERT_TRUE(View->FData->FWipeRunning);
        EXPECT_FALSE(changed.isEmpty()) << "step " << i;
        EXPECT_TRUE(changed.subtracted(recorder.Painted).isEmpty()) << "step " << i;
    }
    RunTransition();

    ASSERT_NO_FATAL_FAILURE(begin("Cross Fade", B));
    for (int i = 0; i < 3; ++i) {
        QRegion changed;
        step(changed, 100); // at least one level of the fade
        EXPECT_TRUE(changed.xored(whole).isEmpty()) << "step " << i;
        ASSERT_TRUE(View->FData->FWipeRunning);
        EXPECT_TRUE(recorder.Painted.xored(whole).isEmpty()) << "step " << i;
    }
    View->removeEventFilter(&recorder);
}

TEST_F(PageChangeTest, AStoppedWipeFreesTheLockAndKeepsWhatWasDrawn)
{
    ShowA();
    View->QueueWipe(WipeEntry("Wipe Left", 9));
    ASSERT_TRUE(View->ShowPageFile(B, 0, -1));
    for (int i = 0; i < 10; ++i) {
        Clock.Advance(100);
        View->StepTransition();
    }
    ASSERT_TRUE(ChangeLock().Busy());
    View->StopWipe();
    EXPECT_FALSE(View->FData->FWipeRunning);
    EXPECT_FALSE(ChangeLock().Busy());
    EXPECT_FALSE(SamePixels(View->BackBuffer(), *PictureB));
}

// --- A transition on the window's own picture -------------------------------------------------

// What the screen shows of a window, once the window has painted what it was last asked to.
class TransitionOnWindowTest : public PageChangeTest {
protected:
    void SetUp() override
    {
        PageChangeTest::SetUp();
        RegisterSecondWipeFamily(); // the pushes
        View->show();
        View->installEventFilter(&Recorder);
        const auto deadline = std::chrono::steady_clock::now() + kymtest::kGenerousWait;
        while (!(View->windowHandle() && View->windowHandle()->isExposed()) &&
               std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(View->windowHandle() && View->windowHandle()->isExposed()) << "never shown";
    }
    void TearDown() override
    {
        View->removeEventFilter(&Recorder);
        PageChangeTest::TearDown();
    }
    // Runs `act` and waits for the window's next paint; whether one came.
    template <class F> bool PaintedAfter(F act)
    {
        Recorder.Paints = 0;
        act();
        const auto deadline = std::chrono::steady_clock::now() + kymtest::kGenerousWait;
        while (Recorder.Paints == 0 && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
        return Recorder.Paints > 0;
    }
    QImage Screen() const
    {
        return View->screen()->grabWindow(View->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    static int Count(const QImage& shot, uint32_t rgb, const QRect& outside = QRect())
    {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                n += (shot.pixel(x, y) & 0xFFFFFFu) == rgb && !outside.contains(x, y);
        return n;
    }
    // Turns from A to B with the wipe and takes its first step (the lock, the wipe's clock).
    void Begin(const char* wipe)
    {
        ShowA();
        View->QueueWipe(WipeEntry(wipe, 9));
        ASSERT_TRUE(View->ShowPageFile(B, 0, -1));
        ASSERT_TRUE(View->FData->FWipe);
        ASSERT_EQ(View->FData->FWipe->DisplayName, wipe);
        View->StepTransition();
        QCoreApplication::processEvents();
        ASSERT_TRUE(View->FData->FHoldsLock);
    }
    TPaintRecorder Recorder;
};

// On a shown window with nothing over it, a transition's steps go straight on the window's
// picture and the screen shows each of them; stopped half way, the back buffer the window
// shows again keeps the frame the screen showed.
TEST_F(TransitionOnWindowTest, TheScreenShowsEachStepAndAStoppedTransitionKeepsItsFrame)
{
    ASSERT_NO_FATAL_FAILURE(Begin("Wipe Left"));
    EXPECT_TRUE(View->WipeDrawsOnWindow());
    QImage shot;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(PaintedAfter([&] {
            Clock.Advance(150);
            View->StepTransition();
        })) << "step " << i;
        ASSERT_TRUE(View->FData->FWipeRunning);
        shot = Screen();
        ASSERT_EQ(shot.size(), QSize(64, 48));
        // Each picture's corner pixel is its colour turned over.
        const int a = Count(shot, 0xD03010u) + Count(shot, 0xD03010u ^ 0xFFFFFFu);
        const int b = Count(shot, 0x1030D0u) + Count(shot, 0x1030D0u ^ 0xFFFFFFu);
        EXPECT_GT(a, 0) << "step " << i;
        EXPECT_GT(b, 0) << "step " << i << ": the screen still shows only the old page";
        EXPECT_EQ(a + b, 64 * 48) << "step " << i;
    }
    View->StopWipe();
    EXPECT_FALSE(View->WipeDrawsOnWindow());
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            ASSERT_EQ(Rgb(View->BackBuffer(), x, y), shot.pixel(x, y) & 0xFFFFFFu) << x << "," << y;
    ASSERT_TRUE(PaintedAfter([&] { View->Present(); }));
    EXPECT_EQ(Screen(), shot) << "the window's next paint goes back on what was shown";
}

// A transition on the window's picture ends there: its last step puts the new page on the screen
// and into the back buffer at once (the screen is read before anything else is painted), and
// the next paints go on from the back buffer.
TEST_F(TransitionOnWindowTest, TheEndPutsTheNewPageOnTheScreenAndInTheBackBufferAtOnce)
{
    for (const char* wipe : {"Cross Fade", "Push Left", "Random"}) {
        SCOPED_TRACE(wipe);
        ASSERT_NO_FATAL_FAILURE(Begin(wipe));
        ASSERT_TRUE(View->WipeDrawsOnWindow());
        // Some steps of the random one's wipe draw nothing (a frame made ahead not ready yet).
        for (int i = 0; i < 3; ++i) {
            Clock.Advance(300);
            View->StepTransition();
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(View->FData->FWipeRunning);
        Clock.Advance(5000);
        View->StepTransition();
        ASSERT_FALSE(View->FData->FWipeRunning);
        EXPECT_FALSE(View->WipeDrawsOnWindow());
        EXPECT_TRUE(SamePixels(View->BackBuffer(), *PictureB)) << "the back buffer did not take the new page";
        const QImage shot = Screen();
        ASSERT_EQ(shot.size(), QSize(64, 48));
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 64; ++x)
                ASSERT_EQ(shot.pixel(x, y) & 0xFFFFFFu, Rgb(*PictureB, x, y)) << "the screen at " << x << "," << y;
        // What is drawn on the back buffer after the end is painted from there.
        {
            TCanvasLock lock(View->BackBuffer().Canvas());
            View->BackBuffer().Canvas().Brush().SetColor(TColor(0x00FF00));
            View->BackBuffer().Canvas().FillRect(TRect{8, 8, 16, 16});
        }
        ASSERT_TRUE(PaintedAfter([&] { View->Present(); }));
        EXPECT_EQ(Count(Screen(), 0x00FF00u), 64);
    }
}

// What the page's start draws on the back buffer after a transition that ended on the window's
// picture (a clock entry's hands over its face) is shown too.
TEST_F(TransitionOnWindowTest, WhatTheStartDrawsAfterAnEndOnTheWindowsPictureIsShown)
{
    struct TRestoreHooks {
        decltype(DisplayHooks) Saved = DisplayHooks;
        ~TRestoreHooks() { DisplayHooks = Saved; }
    } restore;
    InstallMediaEntries(); // the clock's start draws its hands
    ShowA();
    View->QueueWipe(WipeEntry("Cross Fade", 9));
    ShowClock(*View, 0, 0);
    ASSERT_TRUE(View->FData->FWipeRunning);
    EXPECT_TRUE(View->WipeDrawsOnWindow());
    // The screen is read at once after the end: its last frame is painted there and then, not
    // left to the event loop.
    for (int steps = 0; View->FData->FWipeRunning && steps < 100; ++steps) {
        Clock.Advance(300);
        View->StepTransition();
        if (View->FData->FWipeRunning)
            QCoreApplication::processEvents();
    }
    ASSERT_FALSE(View->FData->FWipeRunning);
    ASSERT_TRUE(View->FData->FClock && View->FData->FCurrentImage);
    ASSERT_FALSE(SamePixels(View->BackBuffer(), View->FData->FCurrentImage->Bitmap())) << "no hands were drawn";
    const QImage shot = Screen();
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            ASSERT_EQ(shot.pixel(x, y) & 0xFFFFFFu, Rgb(View->BackBuffer(), x, y)) << "the screen at " << x << "," << y;
}

// A child window paints into the window's picture too: the transition then stays on the back
// buffer, and a push (which moves the frame it showed) never carries the child's pixels along.
TEST_F(TransitionOnWindowTest, AChildWindowKeepsTheTransitionOnTheBackBuffer)
{
    auto* child = new QWidget(View.get());
    child->setAutoFillBackground(true);
    QPalette magenta = child->palette();
    magenta.setColor(QPalette::Window, QColor(0xFF, 0x00, 0xFF));
    child->setPalette(magenta);
    const QRect covered(40, 4, 12, 10);
    child->setGeometry(covered);
    child->show();
    ASSERT_NO_FATAL_FAILURE(Begin("Push Left"));
    EXPECT_FALSE(View->WipeDrawsOnWindow());
    int steps = 0;
    while (View->FData->FWipeRunning && steps < 100) {
        ASSERT_TRUE(PaintedAfter([&] {
            Clock.Advance(100);
            View->StepTransition();
        }));
        ++steps;
        const QImage shot = Screen();
        ASSERT_EQ(Count(shot, 0xFF00FFu, covered), 0) << "step " << steps << ": the child's pixels were moved";
        ASSERT_EQ(Count(shot, 0xFF00FFu), covered.width() * covered.height()) << "step " << steps;
    }
    EXPECT_GT(steps, 3);
    EXPECT_TRUE(SamePixels(View->BackBuffer(), *PictureB));
}

// A transition that runs another (the random one) takes it along when it goes back to the back
// buffer: the wipe it runs must not go on drawing on a window picture that is no longer held.
TEST_F(TransitionOnWindowTest, TheRandomTransitionTakesTheWipeItRunsBackToTheBackBuffer)
{
    ASSERT_NO_FATAL_FAILURE(Begin("Random"));
    auto* random = dynamic_cast<TRandomWipe*>(View->FData->FWipe.get());
    ASSERT_TRUE(random && random->Chosen);
    ASSERT_TRUE(View->WipeDrawsOnWindow());
    EXPECT_EQ(random->Chosen->Canvas, random->Canvas);
    // Whatever it chose, a step may or may not draw: only the target matters here.
    auto step = [&] {
        Clock.Advance(100);
        View->StepTransition();
        QCoreApplication::processEvents();
    };
    step();
    auto* child = new QWidget(View.get());
    child->setGeometry(60, 44, 4, 4);
    child->show();
    QCoreApplication::processEvents();
    step();
    ASSERT_TRUE(View->FData->FWipeRunning);
    EXPECT_FALSE(View->WipeDrawsOnWindow());
    EXPECT_EQ(random->Canvas, &View->BackBuffer().Canvas());
    EXPECT_EQ(random->Chosen->Canvas, random->Canvas) << "the chosen wipe still draws on the window's old picture";
    RunTransition();
    EXPECT_FALSE(View->FData->FWipeRunning);
    EXPECT_TRUE(SamePixels(View->BackBuffer(), *PictureB));
}

// A window resized part way through a transition gets a new picture and its old one is freed
// (on X11 a shared memory segment given back, large enough here to be unmapped at once): the
// paint of the resize takes nothing from the old picture, the transition goes on on the back
// buffer and still ends on the whole new page.
TEST_F(TransitionOnWindowTest, AWindowResizedPartWayEndsOnTheNewPage)
{
    ASSERT_TRUE(PaintedAfter([&] { View->resize(320, 240); }));
    ASSERT_NO_FATAL_FAILURE(Begin("Cross Fade"));
    ASSERT_TRUE(View->WipeDrawsOnWindow());
    ASSERT_TRUE(PaintedAfter([&] {
        Clock.Advance(200);
        View->StepTransition();
    }));
    ASSERT_TRUE(PaintedAfter([&] { View->resize(640, 480); }));
    // The next step shows on the screen: a fade's level between the two pages.
    ASSERT_TRUE(PaintedAfter([&] {
        Clock.Advance(100);
        View->StepTransition();
    }));
    ASSERT_TRUE(View->FData->FWipeRunning);
    EXPECT_FALSE(View->WipeDrawsOnWindow());
    const uint32_t mid = Screen().pixel(10, 10);
    EXPECT_TRUE(qRed(mid) > 0x10 && qRed(mid) < 0xD0 && qBlue(mid) > 0x10 && qBlue(mid) < 0xD0 && qGreen(mid) == 0x30)
        << std::hex << mid;
    for (int steps = 0; View->FData->FWipeRunning && steps < 100; ++steps)
        ASSERT_TRUE(PaintedAfter([&] {
            Clock.Advance(100);
            View->StepTransition();
        }));
    EXPECT_FALSE(View->FData->FWipeRunning);
    EXPECT_FALSE(View->WipeDrawsOnWindow());
    ASSERT_TRUE(PaintedAfter([&] { View->Present(); }));
    const QImage shot = Screen();
    ASSERT_EQ(shot.size(), QSize(640, 480));
    EXPECT_EQ(Count(shot, 0xD03010u), 0) << "the old page is still shown";
    EXPECT_GT(Count(shot, 0x1030D0u), 0);
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x)
            ASSERT_EQ(shot.pixel(x, y) & 0xFFFFFFu, Rgb(View->BackBuffer(), x, y)) << x << "," << y;
}

TEST_F(PageChangeTest, PausingAWindowGivesTheLockToTheOthers)
{
    ShowA();
    View->QueueWipe(WipeEntry("Wipe Left", 9));
    ASSERT_TRUE(View->ShowPageFile(B, 0, -1));
    Clock.Advance(100);
    View->StepTransition();
    ASSERT_TRUE(View->FData->FHoldsLock);
    View->PauseView();
    EXPECT_FALSE(ChangeLock().Busy());
    EXPECT_FALSE(View->FData->FHoldsLock);
    View->ResumeView();
    RunTransition();
    EXPECT_TRUE(SamePixels(View->BackBuffer(), *PictureB));
}

// --- Leaving the display ---------------------------------------------------------------------

TEST_F(PageChangeTest, EscapeStopsAtOnceWithoutAPasswordAndOnlyWithTheRightOne)
{
    int asked = 0;
    bool accept = false;
    DisplayHooks.CheckPassword = [&](TfrmView&, const AnsiString& password) {
        ++asked;
        EXPECT_EQ(password, "SECRET");
        return accept;
    };
    View->Abort();
    EXPECT_TRUE(View->FData->FStopped);
    EXPECT_EQ(asked, 0);

    View->FData->FStopped = false;
    View->FData->FPassword = "SECRET";
    View->Abort();
    EXPECT_FALSE(View->FData->FStopped) << "a wrong password keeps the display running";
    accept = true;
    View->Abort();
    EXPECT_TRUE(View->FData->FStopped);
    EXPECT_EQ(asked, 2);
}

class FakeScreenSaver : public IScreenSaverBackend {
public:
    uint32_t Inhibit() override
    {
        ++Inhibits;
        return 77;
    }
    void Uninhibit(uint32_t cookie) override { Released.push_back(cookie); }
    int Inhibits = 0;
    std::vector<uint32_t> Released;
};

TEST_F(PageChangeTest, TheScreenSaverIsHeldOffWhileAScheduleShows)
{
    FakeScreenSaver saver;
    SetScreenSaverBackend(&saver);
    int heldDuringPlay = -1;
    DisplayHooks.DeviceTick = [&](TfrmView&) { heldDuringPlay = ScreenSaverHolds(); };
    const AnsiString path = Root + "s.scd";
    TSched* hidden = Entry(smFile, A, 1);
    hidden->Flags = sfDisabled;
    WriteScheduleFile(path, {hidden});
    View->FRunner->FSchedulePath = path;
    View->FRunner->ReloadSchedule();
    View->PlayUntilDone(); // nothing is active: the play ends at its first step
    SetScreenSaverBackend(nullptr);
    EXPECT_EQ(heldDuringPlay, 1);
    EXPECT_EQ(saver.Inhibits, 1);
    EXPECT_EQ(saver.Released, (std::vector<uint32_t>{77}));
    EXPECT_EQ(ScreenSaverHolds(), 0);
}

// What a paint puts in the window's picture is the back buffer, wherever the display window
// sits: a window of its own, or a child moved inside another window; an opaque child window of
// its own keeps its pixels, and the window around it is left alone.
TEST_F(BuildImageTest, APaintPutsTheBackBufferInTheWindowsPicture)
{
    auto fill = [](TfrmView& view, uint32_t salt) {
        TBitmap& back = view.BackBuffer();
        for (int32_t y = 0; y < back.Height(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(back.ScanLine(y));
            for (int32_t x = 0; x < back.Width(); ++x)
                row[x] = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ salt) & 0xFFFFFFu;
        }
    };
    // Shows the whole back buffer and returns the window's picture once it is painted.
    auto present = [](TfrmView& view, QWidget& window) {
        TPaintRecorder recorder;
        view.installEventFilter(&recorder);
        view.Present();
        const auto deadline = std::chrono::steady_clock::now() + kymtest::kGenerousWait;
        while (recorder.Paints == 0 && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        view.removeEventFilter(&recorder);
        EXPECT_GT(recorder.Paints, 0) << "never painted";
        return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };

    auto own = MakeView(640, 360); // large enough for its rows to be shared out
    own->show();
    QCoreApplication::processEvents();
    fill(*own, 0x123456);
    const QImage shot = present(*own, *own);
    ASSERT_EQ(shot.size(), QSize(640, 360));
    for (int32_t y = 0; y < 360; ++y)
        for (int32_t x = 0; x < 640; ++x)
            ASSERT_EQ(shot.pixel(x, y) & 0xFFFFFFu, Rgb(own->BackBuffer(), x, y)) << x << "," << y;

    QWidget outer;
    outer.setGeometry(0, 0, 700, 420);
    outer.setAutoFillBackground(true);
    QPalette green = outer.palette();
    green.setColor(QPalette::Window, QColor(0, 200, 0));
    outer.setPalette(green);
    const QRect placed(37, 21, 400, 250);
    struct TChildView : TfrmView {
        TChildView(QWidget* owner, const TRect& rect) : TfrmView(owner, rect, true) {}
    };
    auto* child = new TChildView(&outer, TRect{placed.left(), placed.top(), placed.right() + 1, placed.bottom() + 1});
    child->setGeometry(placed);
    auto* cover = new QWidget(child);
    cover->setAutoFillBackground(true);
    QPalette red = cover->palette();
    red.setColor(QPalette::Window, QColor(255, 0, 0));
    cover->setPalette(red);
    const QRect covered(10, 12, 50, 40);
    cover->setGeometry(covered);
    outer.show();
    QCoreApplication::processEvents();
    fill(*child, 0xABCDEF);
    const QImage inner = present(*child, outer);
    ASSERT_EQ(inner.size(), QSize(700, 420));
    for (int32_t y = 0; y < 420; ++y)
        for (int32_t x = 0; x < 700; ++x) {
            const uint32_t got = inner.pixel(x, y) & 0xFFFFFFu;
            if (!placed.contains(x, y))
                ASSERT_EQ(got, 0x00C800u) << "around the display window: " << x << "," << y;
            else if (covered.translated(placed.topLeft()).contains(x, y))
                ASSERT_EQ(got, 0xFF0000u) << "under its child: " << x << "," << y;
            else
                ASSERT_EQ(got, Rgb(child->BackBuffer(), x - placed.left(), y - placed.top())) << x << "," << y;
        }
}

} // namespace
} // namespace kym
