// The built program as a process of its own: "/BDE" registers the database engine through
// its installer library at start-up (and only with the switch); on X11 the pointer is held
// inside the display area, so even a warped pointer stays in it, unless "/NOCLIP".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <xcb/xcb.h>

#include "platform/sys/channel.h"
#include "platform/sys/shell.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

namespace fs = std::filesystem;
using program_test::AskUntil;

constexpr int kStartMs = 60000;

class ProgramSwitchesTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Program = program_test::KymProgram();
        ASSERT_FALSE(Program.empty()) << "the kym program of this build is missing";
        Channel = ProgramChannelPath(0);
    }

    // Starts the program with the switches and waits until it serves its channel.
    int Start(std::vector<AnsiString> argv)
    {
        argv.insert(argv.begin(), Program);
        const int pid = Children.Start(argv);
        EXPECT_GT(pid, 0);
        EXPECT_EQ(AskUntil(Channel, "PING", "?", kStartMs), "?");
        return pid;
    }

    void Close(int pid)
    {
        ASSERT_EQ(AskUntil(Channel, "CLOSE", "1", kStartMs), "1");
        int code = -1;
        EXPECT_TRUE(Children.Wait(pid, kStartMs, code));
        EXPECT_EQ(code, 0);
    }

    std::string Program;
    AnsiString Channel;
    program_test::TChildren Children;
};

TEST_F(ProgramSwitchesTest, TheBdeSwitchRegistersTheDatabaseEngineAtStartUp)
{
    // The installer in the program's folder, its name written another way.
    chmod(Dir.c_str(), 0755);
    fs::copy_file(KYM_TEST_BDEINST, Root + "bdeinst.dll");
    chmod((Root + "bdeinst.dll").c_str(), 0644);
    const std::string mark = Dir + "bde.mark";
    program_test::TScopedEnv env("KYM_TEST_BDE_MARK", mark);

    // The channel is served from the event loop, after the start-up's registration.
    int pid = Start({});
    EXPECT_FALSE(fs::exists(mark)) << "registered without the switch";
    Close(pid);

    pid = Start({"/BDE"});
    EXPECT_TRUE(fs::exists(mark)) << "the installer's registration did not run";
    Close(pid);
}

class ConfinedPointerTest : public ProgramSwitchesTest {
protected:
    void SetUp() override
    {
        ProgramSwitchesTest::SetUp();
        if (SearchPath("Xvfb").empty())
            GTEST_SKIP() << "Xvfb is not installed";
        Display = program_test::TVirtualScreen(Children, 800, 600).Display;
        ASSERT_FALSE(Display.empty()) << "no virtual screen could be started";
        FDisplayEnv = std::make_unique<program_test::TScopedEnv>("DISPLAY", Display);
        FPlatformEnv = std::make_unique<program_test::TScopedEnv>("QT_QPA_PLATFORM", "xcb");
        X = xcb_connect(Display.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(X), 0);
        Screen = xcb_setup_roots_iterator(xcb_get_setup(X)).data;
    }

    void TearDown() override
    {
        if (X != nullptr)
            xcb_disconnect(X);
        FPlatformEnv.reset();
        FDisplayEnv.reset();
        ProgramSwitchesTest::TearDown();
    }

    // Warps the pointer to (x, y) of the screen and gives where it is then.
    std::pair<int, int> WarpTo(int x, int y)
    {
        xcb_warp_pointer(X, XCB_NONE, Screen->root, 0, 0, 0, 0, int16_t(x), int16_t(y));
        xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(X, xcb_query_pointer(X, Screen->root), nullptr);
        std::pair<int, int> at{-1, -1};
        if (reply != nullptr)
            at = {reply->root_x, reply->root_y};
        std::free(reply);
        return at;
    }

    // Whether a warp to the screen's corner ends inside the display area (200,150)-(600,450)
    // before the time is up.
    bool HeldInside(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto [x, y] = WarpTo(5, 5);
            if (x >= 200 && x < 600 && y >= 150 && y < 450)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Whether a window of the display area's size is shown before the time is up.
    bool AreaWindowShown(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(X, xcb_query_tree(X, Screen->root), nullptr);
            bool shown = false;
            for (int i = 0; tree != nullptr && i < xcb_query_tree_children_length(tree) && !shown; ++i) {
                const xcb_window_t window = xcb_query_tree_children(tree)[i];
                xcb_get_window_attributes_reply_t* a =
                    xcb_get_window_attributes_reply(X, xcb_get_window_attributes(X, window), nullptr);
                xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(X, xcb_get_geometry(X, window), nullptr);
                shown = a != nullptr && g != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE && g->width == 400 &&
                        g->height == 300;
                std::free(a);
                std::free(g);
            }
            std::free(tree);
            if (shown)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string Display;
    xcb_connection_t* X = nullptr;
    xcb_screen_t* Screen = nullptr;

private:
    std::unique_ptr<program_test::TScopedEnv> FDisplayEnv;
    std::unique_ptr<program_test::TScopedEnv> FPlatformEnv;
};

TEST_F(ConfinedPointerTest, ThePointerStaysInTheDisplayAreaUnlessNoClip)
{
    int pid = Start({"/RES=400,300"});
    EXPECT_TRUE(HeldInside(kStartMs)) << "the pointer left the display area";
    Close(pid);
    EXPECT_EQ(WarpTo(5, 5), std::pair(5, 5)) << "still held after the program ended";

    pid = Start({"/RES=400,300", "/NOCLIP"});
    ASSERT_TRUE(AreaWindowShown(kStartMs));
    EXPECT_EQ(WarpTo(5, 5), std::pair(5, 5)) << "held with /NOCLIP";
    Close(pid);
}

} // namespace
} // namespace kym
