// The scheduler's Test play on a real X server with a window manager: the play window comes in
// front of the modal scheduler, takes the operator's keys and ends on Escape.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QTimer>

#include "display/uDisplay.h"
#include "foundation/uDisplayArea.h"
#include "scheduler/fScheduler.h"
#include "tests/common/qt_app.h"

using namespace kym;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool WindowManagerRunning()
{
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    if (!xprop.waitForFinished(5000))
        return false;
    return xprop.readAllStandardOutput().contains("window id");
}

// Real key presses through the X server, to whichever window the window manager gave the focus.
void XKey(const char* keys) { QProcess::execute("xdotool", {"key", keys}); }

std::vector<TfrmView*> VisibleViews()
{
    std::vector<TfrmView*> views;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* v = dynamic_cast<TfrmView*>(w); v && v->isVisible())
            views.push_back(v);
    return views;
}

TEST(SchedulerOnX11Test, EscapeStopsTestPlayUnderAWindowManager)
{
    TestApplication();
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    QProcess wm;
    wm.start("openbox", {});
    ASSERT_TRUE(wm.waitForStarted()) << "openbox could not be started";
    const auto wmUntil = Clock::now() + std::chrono::seconds(30);
    while (!WindowManagerRunning() && Clock::now() < wmUntil && wm.state() == QProcess::Running)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(WindowManagerRunning()) << "no window manager came up";

    fs::path dir = fs::temp_directory_path() / ("kym_schedx11_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const TRect keptArea = DisplayAreaRect;
    DisplayAreaRect = TRect{0, 0, 640, 480};
    {
        TfrmScheduler form(nullptr);
        for (int i = 0; i < 2; ++i) {
            fs::path p = dir / ("t" + std::to_string(i) + ".bmp");
            QImage img(64, 48, QImage::Format_RGB32);
            img.fill(QColor(200 * i, 100, 50));
            ASSERT_TRUE(img.save(QString::fromStdString(p.string())));
            form.Edit().InsertEntry(smFile, p.string(), 0, 1);
        }

        int shown = 0;
        bool timedOut = false;
        const auto until = Clock::now() + std::chrono::seconds(30);
        TDisplayHooks saved = DisplayHooks;
        DisplayHooks.TrackDisplay = [&](const AnsiString&, int32_t, int32_t) { ++shown; };
        // A play that no key ends is ended here, so that the test fails instead of hanging.
        DisplayHooks.DeviceTick = [&](TfrmView& v) {
            if (Clock::now() > until) {
                timedOut = true;
                v.Abort();
            }
        };

        int stage = 0, asks = 0;
        size_t mostViews = 0;
        bool secondTestReturned = false, viewWasActive = false, schedulerActiveAgain = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const std::vector<TfrmView*> views = VisibleViews();
            mostViews = std::max(mostViews, views.size());
            if (Clock::now() > until) {
                // Nothing came as it should: every modal window is closed and the test fails.
                for (TfrmView* v : views)
                    v->Abort();
                if (!form.TestPlaying())
                    form.done(QDialog::Rejected);
                return;
            }
            switch (stage) {
            case 0: // the operator presses Alt+T in the scheduler
                if (QApplication::activeWindow() == &form) {
                    XKey("alt+t");
                    stage = 1;
                } else if (++asks % 25 == 1) {
                    // A window mapped while the window manager was still starting is not
                    // given the focus: ask for it, as the window's own activation does, and
                    // from the second time on as a taskbar does (the window manager may turn
                    // down a program's own request).
                    form.activateWindow();
                    if (asks > 1)
                        QProcess::execute("xdotool", {"windowactivate", QString::number(form.winId())});
                }
                break;
            case 1: // the play window is in front with the focus and shows pages
                if (views.size() == 1 && QApplication::activeWindow() == views[0] && shown >= 1) {
                    viewWasActive = true;
                    // Test again (the button or its key reaching the scheduler) starts nothing.
                    form.Action("actTest")->trigger();
                    secondTestReturned = true;
                    XKey("space");
                    XKey("Escape");
                    stage = 2;
                }
                break;
            case 2: // Escape ended the play
                if (!form.TestPlaying() && views.empty())
                    stage = 3;
                break;
            case 3: // back in the scheduler, which has the focus again
                if (QApplication::activeWindow() == &form) {
                    schedulerActiveAgain = true;
                    stage = 4;
                    form.done(QDialog::Accepted);
                }
                break;
            default:
                break;
            }
        });
        poll.start();
        form.exec();
        poll.stop();
        DisplayHooks = saved;
        EXPECT_EQ(stage, 4) << "the test play was not started, not shown in front or not stopped";
        EXPECT_TRUE(viewWasActive);
        EXPECT_TRUE(schedulerActiveAgain);
        EXPECT_TRUE(secondTestReturned);
        EXPECT_FALSE(timedOut) << "Escape did not stop the test play";
        EXPECT_EQ(mostViews, 1u) << "a second test play was started inside the first";
        EXPECT_GE(shown, 1);
        form.Edit().SetModified(false);
    }
    DisplayAreaRect = keptArea;
    fs::remove_all(dir);
    wm.terminate();
    wm.waitForFinished(5000);
}

} // namespace
