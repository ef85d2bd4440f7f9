// The built program holding the pointer to its display area (the default, without /NOCLIP)
// under a window manager on a virtual X screen: a window of its own that the window manager
// decorates (here the Batch Editor) can be closed with the × of its title bar, driven by
// xdotool as an operator's click; the pointer is let go while that window is up and held
// again once it is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include <QProcess>
#include <QStringList>

#include <xcb/xcb.h>

#include "platform/sys/channel.h"
#include "platform/sys/shell.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitSeconds = 90;

// Runs a tool on the test's screen and returns what it printed, trimmed.
std::string Tool(const QStringList& argv)
{
    QProcess p;
    p.start(argv.front(), argv.mid(1));
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return p.readAllStandardOutput().trimmed().toStdString();
}

template <typename F>
bool Within(int seconds, F&& done)
{
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class DialogTitleBarTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Program = program_test::KymProgram();
        ASSERT_FALSE(Program.empty()) << "the kym program of this build is missing";
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "import"})
            if (SearchPath(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        Screen = std::make_unique<program_test::TVirtualScreen>(Children, 1024, 768);
        ASSERT_FALSE(Screen->Display.empty()) << "no virtual screen could be started";
        FEnv.push_back(std::make_unique<program_test::TScopedEnv>("DISPLAY", Screen->Display));
        FEnv.push_back(std::make_unique<program_test::TScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        X = xcb_connect(Screen->Display.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(X), 0);
        RootWindow = xcb_setup_roots_iterator(xcb_get_setup(X)).data->root;
        int wm = 0, code = 0;
        const bool managed = Within(kWaitSeconds, [&] {
            if (wm <= 0 || Children.Wait(wm, 0, code))
                wm = Children.Start({"openbox"});
            return Tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
        });
        ASSERT_TRUE(managed) << "openbox did not come up on " << Screen->Display;
    }

    void TearDown() override
    {
        if (X != nullptr)
            xcb_disconnect(X);
        FEnv.clear();
        ProgramEnvironment::TearDown();
    }

    // Warps the pointer to (x, y) of the screen and gives where it is then.
    std::pair<int, int> WarpTo(int x, int y)
    {
        xcb_warp_pointer(X, XCB_NONE, RootWindow, 0, 0, 0, 0, int16_t(x), int16_t(y));
        xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(X, xcb_query_pointer(X, RootWindow), nullptr);
        std::pair<int, int> at{-1, -1};
        if (reply != nullptr)
            at = {reply->root_x, reply->root_y};
        std::free(reply);
        return at;
    }
    // Whether a warp to the screen's corner ends inside the display area (192,144)-(832,624).
    bool Held()
    {
        const auto [x, y] = WarpTo(5, 5);
        return x >= 192 && x < 832 && y >= 144 && y < 624;
    }

    // The visible window with that title, or "".
    static std::string WindowNamed(const char* title)
    {
        const std::string ids = Tool({"xdotool", "search", "--onlyvisible", "--name", title});
        return ids.substr(0, ids.find('\n'));
    }

    // Where the window manager drew the close button of the window's frame: the right end of
    // its title bar (openbox puts the close button last).
    std::pair<int, int> CloseButton(const std::string& id)
    {
        std::istringstream geometry(Tool({"xdotool", "getwindowgeometry", "--shell", QString::fromStdString(id)}));
        int x = 0, y = 0, width = 0;
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("X=", 0) == 0)
                x = std::stoi(line.substr(2));
            else if (line.rfind("Y=", 0) == 0)
                y = std::stoi(line.substr(2));
            else if (line.rfind("WIDTH=", 0) == 0)
                width = std::stoi(line.substr(6));
        }
        // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
        const std::string extents = Tool({"xprop", "-id", QString::fromStdString(id), "_NET_FRAME_EXTENTS"});
        int left = 0, right = 0, top = 0, bottom = 0;
        const size_t at = extents.find('=');
        if (at != std::string::npos)
            std::sscanf(extents.c_str() + at + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
        return {x + width + right - 12, y - top / 2};
    }

    std::string Program;
    program_test::TChildren Children;
    std::unique_ptr<program_test::TVirtualScreen> Screen;
    xcb_connection_t* X = nullptr;
    xcb_window_t RootWindow = 0;

private:
    std::vector<std::unique_ptr<program_test::TScopedEnv>> FEnv;
};

TEST_F(DialogTitleBarTest, TheCloseButtonOfTheProgramsOwnWindowWorksWhileThePointerIsHeld)
{
    const int pid = Children.Start({Program, "/RES=640,480"});
    ASSERT_GT(pid, 0);
    const AnsiString channel = ProgramChannelPath(0);
    ASSERT_EQ(program_test::AskUntil(channel, "PING", "?", kWaitSeconds * 1000), "?");
    ASSERT_TRUE(Within(kWaitSeconds, [&] { return Held(); })) << "the pointer was never held to the display area";

    // The Batch Editor (B on the main menu).
    std::string editor;
    ASSERT_TRUE(Within(kWaitSeconds, [&] {
        if (editor.empty())
            Tool({"xdotool", "key", "b"});
        editor = WindowNamed("Batch");
        return !editor.empty() && Tool({"xdotool", "getactivewindow"}) == editor;
    })) << "the Batch Editor did not come up with the focus";
    EXPECT_TRUE(Within(kWaitSeconds, [&] { return WarpTo(5, 5) == std::pair(5, 5); }))
        << "the pointer stayed held while the Batch Editor was up";
    const char* kept = std::getenv("KYM_TEST_SHOTS");
    const std::string shots = kept != nullptr && *kept ? std::string(kept) + "/" : Dir + "shots/";
    std::filesystem::create_directories(shots);
    Screen->Shot(shots + "1-batch-editor.png");

    const auto [x, y] = CloseButton(editor);
    Tool({"xdotool", "mousemove", QString::number(x), QString::number(y), "click", "1"});
    const bool closed = Within(kWaitSeconds, [&] { return WindowNamed("Batch").empty(); });
    Screen->Shot(shots + "2-after-close.png");
    EXPECT_TRUE(closed) << "the × of the Batch Editor's title bar did nothing (clicked at " << x << "," << y
                        << "; screenshots in " << shots << ")";
    EXPECT_TRUE(Within(kWaitSeconds, [&] { return Held(); })) << "the pointer was not held again";

    ASSERT_EQ(program_test::AskUntil(channel, "CLOSE", "1", kWaitSeconds * 1000), "1");
    int code = -1;
    EXPECT_TRUE(Children.Wait(pid, kWaitSeconds * 1000, code));
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace kym
