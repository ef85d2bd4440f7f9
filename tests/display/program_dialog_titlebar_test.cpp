// The built program holding the pointer to its display area (the default, without /NOCLIP)
// under a window manager on a virtual X screen: the windows of its own that the window manager
// decorates (VCR Control, the Batch Editor, Batch Schedule) can be dragged by their title bars
// and closed with their ×, driven by xdotool as an operator's clicks; the pointer is let go
// while such a window is up and held again once it is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <QProcess>
#include <QStringList>

#include <xcb/xcb.h>

#include "platform/sys/channel.h"
#include "platform/sys/shell.h"
#include "tests/common/wait_for.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

constexpr int kWaitSeconds = 90;

// Runs a tool on the test's screen and returns what it printed, trimmed.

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
        ASSERT_TRUE(program_test::StartWindowManager(Children, std::chrono::seconds(kWaitSeconds))) << "openbox did not come up on " << Screen->Display;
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
        const std::string ids = program_test::ToolOutput({"xdotool", "search", "--onlyvisible", "--name", title});
        return ids.substr(0, ids.find('\n'));
    }

    // Where the window manager framed the window: its client area on the screen, asked of the X
    // server (xdotool's geometry counts the frame's offset in once more under a reparenting
    // window manager), and the frame's extents around it.
    struct TFrame {
        int X = 0, Y = 0, Width = 0;
        int Left = 0, Right = 0, Top = 0, Bottom = 0;
    };
    TFrame FrameOf(const std::string& id)
    {
        TFrame f;
        const auto window = xcb_window_t(std::stoul(id));
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(X, xcb_get_geometry(X, window), nullptr);
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(X, xcb_translate_coordinates(X, window, RootWindow, 0, 0), nullptr);
        if (geometry != nullptr)
            f.Width = geometry->width;
        if (at != nullptr) {
            f.X = at->dst_x;
            f.Y = at->dst_y;
        }
        std::free(geometry);
        std::free(at);
        // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
        const std::string extents = program_test::ToolOutput({"xprop", "-id", QString::fromStdString(id), "_NET_FRAME_EXTENTS"});
        const size_t equals = extents.find('=');
        if (equals != std::string::npos)
            std::sscanf(extents.c_str() + equals + 1, " %d, %d, %d, %d", &f.Left, &f.Right, &f.Top, &f.Bottom);
        return f;
    }
    // The middle of the title bar, and its close button (openbox puts it last, at the right end).
    std::pair<int, int> TitleBar(const std::string& id)
    {
        const TFrame f = FrameOf(id);
        return {f.X + f.Width / 2, f.Y - f.Top / 2};
    }
    std::pair<int, int> CloseButton(const std::string& id)
    {
        const TFrame f = FrameOf(id);
        return {f.X + f.Width + f.Right - 12, f.Y - f.Top / 2};
    }

    std::string Program;
    program_test::TChildren Children;
    std::unique_ptr<program_test::TVirtualScreen> Screen;
    xcb_connection_t* X = nullptr;
    xcb_window_t RootWindow = 0;

private:
    std::vector<std::unique_ptr<program_test::TScopedEnv>> FEnv;
};

// The menu's "Test VCR Control" button: (43,436)-(264,480) of the menu's 1024x768 design, shown
// at 640x480 in the display area in the middle of the 1024x768 screen.
constexpr std::pair<int, int> kVCRControlButton{192 + 153 * 640 / 1024, 144 + 458 * 480 / 768};

TEST_F(DialogTitleBarTest, TheCloseButtonOfTheProgramsOwnWindowWorksWhileThePointerIsHeld)
{
    const int pid = Children.Start({Program, "/RES=640,480"});
    ASSERT_GT(pid, 0);
    const AnsiString channel = ProgramChannelPath(0);
    ASSERT_EQ(program_test::AskUntil(channel, "PING", "?", kWaitSeconds * 1000), "?");
    ASSERT_TRUE(kymtest::WaitFor([&] { return Held(); }, std::chrono::seconds(kWaitSeconds))) << "the pointer was never held to the display area";
    const char* kept = std::getenv("KYM_TEST_SHOTS");
    const std::string shots = kept != nullptr && *kept ? std::string(kept) + "/" : Dir + "shots/";
    std::filesystem::create_directories(shots);

    // VCR Control opens without the focus and has no button of its own to close it; the Batch
    // Editor (B) and Batch Schedule (A) take the focus.
    const struct {
        const char* Title;
        std::function<void()> Open;
    } windows[] = {
        {"VCR Control",
         [] {
             program_test::ToolOutput({"xdotool", "mousemove", QString::number(kVCRControlButton.first),
                   QString::number(kVCRControlButton.second), "click", "1"});
         }},
        {"Batch Editor", [] { program_test::ToolOutput({"xdotool", "key", "b"}); }},
        {"Batch Schedule", [] { program_test::ToolOutput({"xdotool", "key", "a"}); }},
    };
    int shot = 0;
    for (const auto& w : windows) {
        SCOPED_TRACE(w.Title);
        std::string id;
        ASSERT_TRUE(kymtest::WaitFor([&] {
            if (id.empty())
                w.Open();
            id = WindowNamed(w.Title);
            return !id.empty();
        }, std::chrono::seconds(kWaitSeconds))) << "the window did not come up";
        EXPECT_TRUE(kymtest::WaitFor([&] { return WarpTo(5, 5) == std::pair(5, 5); }, std::chrono::seconds(kWaitSeconds)))
            << "the pointer stayed held while the window was up";
        Screen->Shot(shots + std::to_string(++shot) + "-" + w.Title + ".png");

        // Dragged by its title bar.
        const TFrame before = FrameOf(id);
        const auto [tx, ty] = TitleBar(id);
        program_test::ToolOutput({"xdotool", "mousemove", QString::number(tx), QString::number(ty), "mousedown", "1", "sleep", "0.2",
              "mousemove_relative", "--", "-30", "-20", "sleep", "0.2", "mousemove_relative", "--", "-30", "-20",
              "sleep", "0.2", "mouseup", "1"});
        EXPECT_TRUE(kymtest::WaitFor([&] {
            const TFrame now = FrameOf(id);
            return now.X != before.X || now.Y != before.Y;
        }, std::chrono::seconds(kWaitSeconds))) << "dragging the title bar at " << tx << "," << ty << " did not move the window";
        Screen->Shot(shots + std::to_string(++shot) + "-" + w.Title + "-dragged.png");

        const auto [x, y] = CloseButton(id);
        program_test::ToolOutput({"xdotool", "mousemove", QString::number(x), QString::number(y), "click", "1"});
        const bool closed = kymtest::WaitFor([&] { return WindowNamed(w.Title).empty(); }, std::chrono::seconds(kWaitSeconds));
        Screen->Shot(shots + std::to_string(++shot) + "-" + w.Title + "-closed.png");
        EXPECT_TRUE(closed) << "the × of the title bar did nothing (clicked at " << x << "," << y
                            << "; screenshots in " << shots << ")";
        EXPECT_TRUE(kymtest::WaitFor([&] { return Held(); }, std::chrono::seconds(kWaitSeconds))) << "the pointer was not held again";
    }

    ASSERT_EQ(program_test::AskUntil(channel, "CLOSE", "1", kWaitSeconds * 1000), "1");
    int code = -1;
    EXPECT_TRUE(Children.Wait(pid, kWaitSeconds * 1000, code));
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace kym
