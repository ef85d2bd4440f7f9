// Under a window manager a title is cut when its window is narrower than the title bar needs
// ("Save Sch... System"), and a window larger than the screen puts its frame's edges and
// buttons off the screen. In the started program the small questions (a file dialog's
// overwrite question, the scheduler's save-changes question, a Confirm box) open wide enough
// for their whole title, and the preview of a page as large as the screen keeps its whole
// frame on the screen, centred. On an X server (openbox started by the test) the frames are the
// window manager's; without one, what Qt lays out is checked. With KYM_TEST_SHOTS set, a
// picture of the X screen (ImageMagick's import) is kept there while each window is open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QWindow>
#include <QtTest/QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "display/fWeatherTest.h"
#include "editor/uPicturePreview.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "foundation/ui/frmCancelClose.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/dialogtitles.h"
#include "scheduler/fScheduler.h"
#include "tests/app/started_program.h"
#include "tests/common/x_screen.h"

namespace kym::dialog_frames {
namespace {

using started_program::StartedProgram;

bool OnX11() { return QGuiApplication::platformName() == "xcb"; }

// Framed by the window manager, or any frame at all without an X server.
bool Framed(const QWidget* window)
{
    return !OnX11() || window->frameGeometry() != window->geometry();
}

void KeepShot(const char* name)
{
    const char* folder = std::getenv("KYM_TEST_SHOTS");
    if (folder == nullptr || *folder == '\0' || !OnX11())
        return;
    std::filesystem::create_directories(folder);
    EXPECT_EQ(QProcess::execute("import", {"-window", "root", QString::fromStdString(std::string(folder) + "/" + name + ".png")}), 0);
}

// The window's client area as the X server places it on the screen.
QRect XClientRect(QWidget* window)
{
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    QRect rect;
    if (!xcb_connection_has_error(x)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        const auto id = xcb_window_t(window->winId());
        xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(x, xcb_get_geometry(x, id), nullptr);
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, id, root, 0, 0), nullptr);
        if (size != nullptr && at != nullptr)
            rect = QRect(at->dst_x, at->dst_y, size->width, size->height);
        std::free(size);
        std::free(at);
    }
    xcb_disconnect(x);
    return rect;
}

// A left click where the pointer is moved to, through the X server (xdotool), or as Qt events
// without one.
void ClickAt(QWidget* widget, const QPoint& local, const QPoint& onScreen)
{
    if (!OnX11()) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, local);
        return;
    }
    EXPECT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(onScreen.x()), QString::number(onScreen.y()),
                                            "click", "1"}),
              0);
}

// How many pixels of the screen's rectangle differ from the picture (0x00RRGGBB rows).
int DifferingPixels(const std::vector<uint32_t>& screen, const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    if (screen.size() != size_t(image.width()) * size_t(image.height()))
        return image.width() * image.height();
    int differing = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            differing += (image.pixel(x, y) & 0xFFFFFF) != screen[size_t(y) * size_t(image.width()) + size_t(x)];
    return differing;
}

class DialogFrames : public StartedProgram {
protected:
    void SetUp() override
    {
        StartedProgram::SetUp();
        // The title as the program's start-up gives it: the window manager shows the program's
        // name after each window's own.
        FKeptName = QGuiApplication::applicationDisplayName();
        QGuiApplication::setApplicationDisplayName(AnsiToQString(GetProgramCaption(0)));
        if (!OnX11())
            return;
        FWindowManager.start("openbox", {});
        ASSERT_TRUE(FWindowManager.waitForStarted()) << "openbox could not be started";
        // It is up once it frames a window mapped after its start (the mark it leaves on the
        // screen comes before it manages windows, and an earlier one's mark may still be there).
        bool framed = false;
        for (int tries = 0; !framed && tries < 20; ++tries) {
            QWidget probe;
            probe.setGeometry(100, 100, 200, 100);
            probe.show();
            framed = kymtest::WaitFor([&] { return probe.frameGeometry() != probe.geometry(); },
                                      std::chrono::milliseconds(500));
        }
        ASSERT_TRUE(framed) << "openbox framed no window";
    }
    void TearDown() override
    {
        if (OnX11()) {
            FWindowManager.terminate();
            FWindowManager.waitForFinished(5000);
        }
        QGuiApplication::setApplicationDisplayName(FKeptName);
        StartedProgram::TearDown();
    }

    QProcess FWindowManager;
    QString FKeptName;
};

struct TSeenBox {
    QString Title;
    int Width = 0;
    int FrameWidth = 0;
};

// Waits for the next message box to be shown (its size is settled then; the shot waits for
// it to be drawn), keeps its title and widths, and answers it: Yes, or with its escape button.
void TakeBox(TSeenBox& seen, const char* shot, bool yes)
{
    kymtest::WhenModalWindow([&seen, shot, yes](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box == nullptr || !box->isVisible() || box->windowHandle() == nullptr || !box->windowHandle()->isExposed())
            return false;
        seen = {box->windowTitle(), box->width(), box->frameGeometry().width()};
        KeepShot(shot);
        if (QAbstractButton* button = yes ? box->button(QMessageBox::Yes) : nullptr)
            button->click();
        else
            box->reject();
        return true;
    }, "a message box");
}

TEST_F(DialogFrames, SmallQuestionsAreWideEnoughForTheirWholeTitle)
{
    const std::string existing = Root + "lobby.scd";
    std::ofstream(existing) << "";
    TfrmScheduler scheduler(nullptr);
    const struct {
        const char* Name;
        bool Yes;
        std::function<void()> Ask;
    } questions[] = {
        {"overwrite", true,
         [&] {
             // The save dialog asks before it replaces a file; Qt's own question.
             kymtest::WhenModalOf<QFileDialog>([](QFileDialog* dialog) { static_cast<QDialog*>(dialog)->accept(); },
                                               "the save dialog");
             scheduler.SaveScheduleDialog(existing);
         }},
        {"save-changes", false,
         [&] {
             scheduler.MarkModified();
             scheduler.QuerySave();
         }},
        {"confirm", false,
         [] { DisplayMessageDlgCentred("Delete the entry?", mtConfirmation, MsgDlgButton(mbYes) | MsgDlgButton(mbNo), 0); }},
    };
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    for (const auto& question : questions) {
        SCOPED_TRACE(question.Name);
        TSeenBox seen;
        TakeBox(seen, question.Name, question.Yes);
        question.Ask();
        ASSERT_FALSE(seen.Title.isEmpty()) << "no message box was shown";
        EXPECT_GE(seen.Width, std::min(TitleBarWidth(seen.Title), screenWidth))
            << seen.Title.toStdString() << " in a box " << seen.Width << " wide";
        EXPECT_LE(seen.FrameWidth, screenWidth);
    }
}

// "Load Page", "Preview" of a page made for the screen: the picture is as large as the screen.
TEST_F(DialogFrames, ThePreviewOfAScreenSizedPageKeepsItsFrameOnTheScreen)
{
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    TBitmap page(free.width(), free.height(), pf32bit);
    page.Canvas().Brush().SetColor(0x00804020);
    page.Canvas().FillRect(TRect{0, 0, free.width(), free.height()});
    TPicturePreviewWindow window(nullptr, page, "Preview - " + QString::number(free.width()) + "x" +
                                                   QString::number(free.height()));
    window.show();
    ASSERT_TRUE(kymtest::WaitFor([&] { return window.isVisible() && Framed(&window); }))
        << "the window was never framed: " << window.geometry().width() << "x" << window.geometry().height() << " at "
        << window.geometry().x() << "," << window.geometry().y();
    // Placed again once the frame is known: settled when the frame lies inside the screen.
    kymtest::WaitFor([&] { return free.contains(window.frameGeometry()); });
    KeepShot("preview");
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(free.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height() << " on a screen of " << free.width() << "x" << free.height();
    EXPECT_LE(std::abs(frame.left() - free.left() - (free.right() - frame.right())), 1) << "centred across";
    EXPECT_LE(std::abs(frame.top() - free.top() - (free.bottom() - frame.bottom())), 1) << "centred down";
    // The window keeps its proportions as it shrinks.
    const QSize client = window.size();
    EXPECT_NEAR(double(client.width()) / client.height(), double(free.width() + 10) / (free.height() + 10), 0.01);
}

// "Weather Data" scales itself to a display area as high as the screen: its window, frame and
// title bar included, stays on the screen's free area, and its Cancel button with it.
TEST_F(DialogFrames, TheWeatherDataWindowKeepsItsFrameAndButtonsOnTheScreen)
{
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    SetDisplayArea(TRect{screen.left(), screen.top(), screen.left() + screen.width(), screen.top() + screen.height()});
    DisplayMargins = TRect{};
    QRect frame, cancel;
    bool cancelShown = false;
    kymtest::WhenModalOf<TfrmWeatherTest>([&](TfrmWeatherTest* form) {
        kymtest::WaitFor([&] { return form->isVisible() && Framed(form); });
        // Placed again once the frame is known: settled when the frame lies inside the screen.
        kymtest::WaitFor([&] { return free.contains(form->frameGeometry()); });
        KeepShot("weather-data");
        frame = form->frameGeometry();
        const QPushButton* button = form->frameCancelClose1->btnCancelClose;
        cancelShown = button->isVisible();
        cancel = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
        form->reject();
    }, "the Weather Data window");
    TfrmWeatherTest(nullptr).ShowModal();
    EXPECT_TRUE(free.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height() << " on a free area of " << free.width() << "x" << free.height();
    EXPECT_TRUE(cancelShown);
    EXPECT_TRUE(free.contains(cancel)) << "Cancel at " << cancel.x() << "," << cancel.y() << " " << cancel.width()
                                       << "x" << cancel.height();
}

// "Weather Data" on a display area as high as the screen: its Cancel button lies whole on the
// screen where the X server shows the window (the pixels there are the button as it draws
// itself, not cut off by the panel that holds it), and clicks on it as the operator makes them
// work: the first stops the readings and turns the button into Close, the second closes the
// window.
TEST_F(DialogFrames, TheWeatherDataWindowsCancelButtonIsWholeAndTwoClicksCloseIt)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    SetDisplayArea(TRect{screen.left(), screen.top(), screen.left() + screen.width(), screen.top() + screen.height()});
    DisplayMargins = TRect{};
    QRect onScreen;
    int differing = -1;
    bool turnedToClose = false, closed = false;
    kymtest::WhenModalOf<TfrmWeatherTest>([&](TfrmWeatherTest* form) {
        kymtest::WaitFor([&] { return form->isVisible() && Framed(form); });
        kymtest::WaitFor([&] { return screen.contains(form->frameGeometry()); });
        QPushButton* button = form->frameCancelClose1->btnCancelClose;
        const QPoint inWindow = button->mapTo(form, QPoint(0, 0));
        const QRect client = OnX11() ? XClientRect(form) : form->geometry();
        onScreen = QRect(client.topLeft() + inWindow, button->size());
        if (OnX11()) {
            // Drawn by now once the screen shows what the button draws; a cut button never does.
            const QImage drawn = button->grab().toImage();
            kymtest::TXScreen x(qgetenv("DISPLAY").toStdString());
            kymtest::WaitFor([&] {
                differing = DifferingPixels(x.Grab(onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height()), drawn);
                return differing == 0;
            }, std::chrono::milliseconds(5000));
        } else {
            differing = QRect(QPoint(0, 0), button->parentWidget()->size()).contains(button->geometry()) ? 0 : 1;
        }
        KeepShot("weather-data-cancel");
        ClickAt(button, button->rect().center(), onScreen.center());
        turnedToClose = kymtest::WaitFor([&] { return button->text().remove('&') == "Close" && button->isEnabled(); });
        ClickAt(button, button->rect().center(), onScreen.center());
        closed = kymtest::WaitFor([&] { return !form->isVisible(); });
        if (!closed)
            form->reject();
    }, "the Weather Data window");
    TfrmWeatherTest form(nullptr);
    const int result = form.ShowModal();
    EXPECT_TRUE(screen.contains(onScreen)) << "Cancel at " << onScreen.x() << "," << onScreen.y() << " "
                                           << onScreen.width() << "x" << onScreen.height();
    EXPECT_EQ(differing, 0) << "pixels of the Cancel button on the screen that are not the button's";
    EXPECT_TRUE(turnedToClose) << "the first click did not turn Cancel into Close";
    EXPECT_TRUE(closed) << "the second click did not close the window";
    EXPECT_EQ(result, mrCancel);
}

} // namespace
} // namespace kym::dialog_frames
