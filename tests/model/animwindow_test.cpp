// The movie window of pages: which player plays a file (engine, pooled media player or the
// window's own), the pool of media players per parent window, a movie playing on across a
// page change, and the end of a movie reported once, on clips made by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QWidget>

#include "foundation/dutils_paths.h"
#include "model/uAnimAPI.h"
#include "model/uAnimWindow.h"
#include "model/uBasicTextPage.h"
#include "platform/sys/process.h"
#include "tests/common/qt_app.h"
#include "tests/model/pagetest_helpers.h"

using namespace kym;

namespace {

class AnimationWindowTest : public pagetest::PageEnvironment {
protected:
    void SetUp() override
    {
        PageEnvironment::SetUp();
        TestApplication();
        // Switches come from global parameters; the bare program name means that none is set,
        // whatever an earlier test left.
        SetParams({"kym_tests"});
    }
    void TearDown() override
    {
        SetParams({"kym_tests"});
        FreeAnimationEngines();
        FreePooledPlayers();
        // The tests take different numbers of references to the media support, so they are given
        // back until the count is 0.
        while (MediaUserCount() > 0)
            ReleaseMediaSupport();
        unsetenv("ANIMTEST_SCORE_FULL");
        PageEnvironment::TearDown();
    }

    // A short MJPEG clip without sound; empty when ffmpeg is missing.
    std::string MakeClip(const std::string& name, const char* seconds)
    {
        const std::string path = Root + name;
        // The length is part of the source's description: "1.5" at 10 frames a second gives 15
        // frames of 64 by 48.
        const int rc = pagetest::RunProgram({"/usr/bin/ffmpeg", "-v", "quiet", "-y", "-f", "lavfi", "-i",
                                             std::string("testsrc=size=64x48:rate=10:duration=") + seconds, "-c:v",
                                             "mjpeg", "-an", path});
        // The exit code alone is not enough, the file must be there too. The empty string lets the
        // caller skip its test.
        return rc == 0 && std::filesystem::exists(path) ? path : std::string();
    }

    // Runs the event loop in slices of up to 20 ms, since queued events are delivered only there.
    // The condition is asked once more after the loop, so one that became true in the last slice
    // counts; it must bear being called again after it has succeeded.
    static bool WaitFor(const std::function<bool()>& done, int milliseconds)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < milliseconds)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
};

TEST_F(AnimationWindowTest, TheEngineComesFirstThenThePooledPlayerThenTheWindowsOwn)
{
    HMODULE module = LoadLibrary(KYM_ANIMLIB_DIR "/animtest_full.so");
    ASSERT_TRUE(RegisterAnimationDLL(module, KYM_ANIMLIB_DIR "/animtest_full.so"));
    // A score of 1 makes the engine accept the clip, so it is passed over only where /NOAPI is
    // given.
    setenv("ANIMTEST_SCORE_FULL", "1", 1);
    AcquireMediaSupport();
    // Engine and Pooled say which player the window should end up with. With both switches neither
    // is set and the window's own player remains.
    struct TCase {
        std::vector<AnsiString> Switches;
        bool Engine, Pooled;
    } cases[] = {
        {{}, true, false},
        {{"/NOAPI"}, false, true},
        {{"/NOWMP"}, true, false},
        {{"/NOAPI", "/NOWMP"}, false, false},
    };
    for (const TCase& c : cases) {
        std::vector<AnsiString> params{"kym_tests"};
        params.insert(params.end(), c.Switches.begin(), c.Switches.end());
        SetParams(params);
        // Declared in this order, the window is destroyed before the page and the parent it was
        // given.
        QWidget parent;
        TTextPage page;
        TAnimationWindow window(&page, nullptr);
        window.FileName = ".\\clip.avi";
        window.SetParentControl(&parent);
        window.PrepareDisplay();
        const std::string label = c.Switches.empty() ? "none" : c.Switches[0] + (c.Switches.size() > 1 ? "+" : "");
        EXPECT_EQ(window.AnimPlayer != nullptr, c.Engine) << label;
        EXPECT_EQ(window.Holder != nullptr, c.Pooled) << label;
        EXPECT_EQ(window.WmpMode(), !HasSwitch("NOWMP")) << label;
    }
}

TEST_F(AnimationWindowTest, APooledPlayerIsReusedOnItsParentAndASecondOneIsFreed)
{
    AcquireMediaSupport();
    QWidget parent, otherParent;
    TTextPage page;
    // No engine is registered and no switch is set, so both windows take a holder with a media
    // player.
    auto first = std::make_unique<TAnimationWindow>(&page, nullptr);
    auto second = std::make_unique<TAnimationWindow>(&page, nullptr);
    first->SetParentControl(&parent);
    second->SetParentControl(&parent);
    first->PrepareDisplay();
    second->PrepareDisplay();
    // Kept as an identity for the comparisons below. The control stays alive in the pool, so
    // another player cannot have the same address by chance.
    TMediaControl* control = first->Holder->Control.get();
    const int holders = TWMPHolder::LiveCount();

    first->MovieDone();
    EXPECT_EQ(PooledPlayerCount(), 1);
    second->MovieDone();
    EXPECT_EQ(PooledPlayerCount(), 1) << "one holder per parent";
    EXPECT_EQ(TWMPHolder::LiveCount(), holders - 1) << "the holder returned under a taken number is freed";

    TAnimationWindow elsewhere(&page, nullptr);
    elsewhere.SetParentControl(&otherParent);
    elsewhere.PrepareDisplay();
    EXPECT_NE(elsewhere.Holder->Control.get(), control) << "another parent gets its own";
    TAnimationWindow next(&page, nullptr);
    next.SetParentControl(&parent);
    next.PrepareDisplay();
    ASSERT_TRUE(next.Holder);
    EXPECT_EQ(next.Holder->Control.get(), control) << "the pooled player is reused";
    // Reuse takes the holder out of the pool and leaves it empty.
    EXPECT_EQ(PooledPlayerCount(), 0);

    // Media support counts its users and never goes below zero.
    while (MediaUserCount() > 0)
        ReleaseMediaSupport();
    ReleaseMediaSupport();
    EXPECT_EQ(MediaUserCount(), 0);
}

// A frame of one colour, as a player hands it to its video sink.
QVideoFrame Frame(int width, int height, QRgb colour)
{
    // On a little-endian machine a BGRX8888 pixel read as a 32-bit word has the layout of QRgb, so
    // the colour can be written as it is.
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_BGRX8888));
    EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
    for (int y = 0; y < height; ++y) {
        // Rows may be padded, so each one starts at a multiple of bytesPerLine, not of the width.
        auto* row = reinterpret_cast<quint32*>(frame.bits(0) + y * frame.bytesPerLine(0));
        std::fill(row, row + width, quint32(colour));
    }
    frame.unmap();
    return frame;
}

TEST_F(AnimationWindowTest, TheMoviesPictureShowsTheFramesOfItsSinkKeepingOrFillingTheirShape)
{
    TMediaControl control;
    // A 40 by 40 frame fits this 200 by 100 view as 100 by 100, from x = 50 to 150. The point
    // (100, 50) is then inside the picture and (10, 50) on the bar beside it.
    control.Video->resize(200, 100);
    control.Video->Sink()->setVideoFrame(Frame(40, 40, qRgb(255, 0, 0)));
    QApplication::processEvents();
    auto pixel = [&](int x, int y) { return QColor(control.Video->grab().toImage().pixel(x, y)); };
    auto red = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };

    EXPECT_TRUE(red(pixel(100, 50)));
    EXPECT_EQ(pixel(10, 50).name(), "#000000") << "a square frame in a wide view keeps its shape on black";
    control.SetStretch(true);
    EXPECT_TRUE(red(pixel(10, 50))) << "stretched, it fills the view";
    control.Close();
    EXPECT_EQ(pixel(100, 50).name(), "#000000") << "a closed player's last frame is not shown to the next file";
}

TEST_F(AnimationWindowTest, AMoviePlaysOnAcrossTwoPagesAndItsEndIsReportedOnce)
{
    const std::string clip = MakeClip("clip.avi", "1.5");
    if (clip.empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    // With /NOWMP and no engine registered, the window's own player has to play the clip.
    SetParams({"kym_tests", "/NOWMP"});
    InstallAnimationWindows();
    QWidget parent;
    parent.resize(200, 200);

    auto makePage = [&](TTextPage& page) {
        page.Width = 200;
        page.Height = 200;
        TTextLine* line = page.AddLine();
        line->Flags = lfSpecial | lfPrepared | lfBox;
        line->Special = skMovie;
        line->Rect = TRect{10, 10, 74, 58};
        // The case differs from the clip.avi on disk, so the name has to be found regardless of
        // case.
        line->Text = "CLIP.avi";
        TPageBitmap canvas;
        canvas.SetSize(200, 200);
        EXPECT_FALSE(page.CreateLineComponent(canvas.Canvas(), line->Rect, 0, *line));
        ASSERT_EQ(page.Components.size(), 1u);
    };
    TTextPage first, second;
    // Both pages show the same movie at the same place, so the second page's own window can give
    // way to the running one.
    makePage(first);
    makePage(second);
    auto* playing = static_cast<TAnimationWindow*>(first.Components[0]);
    playing->SetParentControl(&parent);
    playing->StartDisplay();
    ASSERT_TRUE(WaitFor([&] { return playing->IsPlaying(); }, 5000)) << "the clip starts";

    const int windows = TAnimationWindow::LiveCount();
    first.MigrateComponents(&second);
    ASSERT_EQ(second.Components.size(), 1u);
    EXPECT_EQ(second.Components[0], playing) << "the running window moves to the next page";
    EXPECT_EQ(TAnimationWindow::LiveCount(), windows - 1) << "the next page's own window is freed";
    // The order is that of a page change: the old page stops its window after the next page has
    // taken it over, then the new page starts it.
    playing->StopDisplay();
    EXPECT_TRUE(playing->IsPlaying()) << "the old page's stop does not stop the movie";
    playing->StartDisplay();

    ASSERT_TRUE(WaitFor([&] { return second.MoviesDone > 0; }, 10000)) << "the end is reported";
    // Further ticks and events after the end give a second report the chance to show.
    for (int i = 0; i < 5; ++i)
        playing->Tick(false);
    QApplication::processEvents();
    EXPECT_EQ(second.MoviesDone, 1) << "once";
    EXPECT_EQ(first.MoviesDone, 0) << "not to the page that let it go";
    // The hook is global; once cleared, pages of later tests do not create movie windows through
    // it.
    CreateMovieComponentHook = nullptr;
}

} // namespace
