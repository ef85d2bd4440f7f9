// run.sh as a new user runs it on a desktop: with an X display it reads the screen size with
// xdpyinfo, writes demo content of that size and starts kym on that display; when the size
// can't be read it says so and takes its default. The display here is a virtual X screen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <QImage>

#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "platform/sys/channel.h"
#include "platform/sys/shell.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

using program_test::AskUntil;
using program_test::TScopedEnv;
using program_test::TVirtualScreen;
using program_test::LogText;
using program_test::Occurrences;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

std::string ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class RunScriptTest : public program_test::ProgramEnvironment {};

TEST_F(RunScriptTest, OnADisplayStartsKymWithDemoContentOfTheScreenSize)
{
    ASSERT_FALSE(SearchPath("xdpyinfo").empty()) << "xdpyinfo (package x11-utils) is needed";
    ASSERT_FALSE(SearchPath("import").empty()) << "ImageMagick's import (package imagemagick) is needed";
    const std::string script = std::string(KYM_SOURCE_DIR) + "/run.sh";

    struct Case {
        const char* What;
        bool FailingXdpyinfo;
        int PageWidth;       // of the demo pages: the screen's, or run.sh's default
        const char* Says;    // in run.sh's output
    };
    const Case cases[] = {
        {"xdpyinfo reads the screen", false, kScreenWidth, "starting kym on display"},
        {"xdpyinfo fails", true, 1920, "could not read the screen size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string root = Dir + (c.FailingXdpyinfo ? "failing/" : "reading/");
        std::filesystem::create_directories(root);
        program_test::TChildren children;
        TVirtualScreen screen(children, kScreenWidth, kScreenHeight);
        ASSERT_FALSE(screen.Display.empty()) << "no virtual screen could be started";

        // A stand-in that fails as xdpyinfo does when it can't reach the display.
        const std::string bin = Dir + "bin/";
        std::filesystem::create_directories(bin);
        {
            std::ofstream(bin + "xdpyinfo") << "#!/bin/sh\necho 'xdpyinfo:  unable to open display' >&2\nexit 1\n";
        }
        chmod((bin + "xdpyinfo").c_str(), 0755);
        const char* path = getenv("PATH");
        TScopedEnv pathEnv("PATH", c.FailingXdpyinfo ? bin + ":" + (path ? path : "") : std::string(path ? path : ""));
        TScopedEnv display("DISPLAY", screen.Display);
        TScopedEnv platform("QT_QPA_PLATFORM", "xcb");
        TScopedEnv dataRoot("KYM_DATA_ROOT", root);
        TScopedEnv registry("KYM_REGISTRY_DIR", root);
        TScopedEnv buildDir("KYM_BUILD_DIR", KYM_BUILD_DIR);
        TScopedEnv buildType("KYM_CMAKE_ARGS", std::string("-DCMAKE_BUILD_TYPE=") + KYM_BUILD_TYPE);

        const std::string output = root + "run.out";
        const int pid = children.Start({"/bin/sh", "-c", "out=$1; shift; exec \"$0\" \"$@\" >\"$out\" 2>&1", script,
                                        output, "/DEBUG", "/NOCLIP"});
        ASSERT_GT(pid, 0);

        // The program logs each page it puts on screen (with /DEBUG, in the System log).
        const std::string welcome = root + "Pages/Demo1-Welcome.mvq";
        int code = -1;
        bool shown = false;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (std::chrono::steady_clock::now() < deadline && !shown && !ended) {
            shown = Occurrences(LogText(root, "System"), "Display Picture " + welcome) > 0;
            ended = children.Wait(pid, 200, code);
        }
        ASSERT_FALSE(ended) << "run.sh ended with status " << code << "; it said:\n" << ReadAll(output);
        ASSERT_TRUE(shown) << "no demo page shown; run.sh said:\n" << ReadAll(output);
        EXPECT_NE(ReadAll(output).find(c.Says), std::string::npos) << ReadAll(output);
        if (std::unique_ptr<TTextPage> page = LoadPageFile(welcome))
            EXPECT_EQ(page->Width, c.PageWidth);
        else
            ADD_FAILURE() << "no demo page " << welcome;
        // The page is logged as it goes up; on a busy machine the screen may show it a little later.
        bool drawn = false;
        const auto drawDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!drawn && std::chrono::steady_clock::now() < drawDeadline) {
            const QImage shot = screen.Shot(root + "shot.png");
            ASSERT_FALSE(shot.isNull());
            for (int y = 0; y < shot.height() && !drawn; y += 4)
                for (int x = 0; x < shot.width() && !drawn; x += 4)
                    drawn = shot.pixel(x, y) != shot.pixel(0, 0);
            if (!drawn)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(drawn) << "the screen shows one colour everywhere: nothing is drawn on it";

        ASSERT_EQ(AskUntil(ProgramChannelPath(0), "CLOSE", "1", 60000), "1");
        ASSERT_TRUE(children.Wait(pid, 60000, code)) << "kym did not end when asked";
        EXPECT_EQ(code, 0) << ReadAll(output);
    }
}

// The virtual screens the X11 tests (and run.sh without a display) run on: started all at once,
// each command gets a screen of its own that takes its clients and no one else's. (xvfb-run -a
// looks for a free number before its server takes it, and some of a dozen started at once ran
// on another's screen.)
TEST_F(RunScriptTest, VirtualScreensStartedAtOnceAreEachTheirCommandsOwn)
{
    ASSERT_FALSE(SearchPath("xdpyinfo").empty()) << "xdpyinfo (package x11-utils) is needed";
    const std::string script = std::string(KYM_SOURCE_DIR) + "/scripts/on-virtual-screen.sh";
    // Each command checks that its screen takes it and turns away a client without the cookie,
    // writes its display and holds the screen until all have written theirs.
    const std::string command =
        "xdpyinfo >/dev/null 2>\"$1.err\" || exit 9\n"
        "XAUTHORITY=/dev/null xdpyinfo >/dev/null 2>&1 && exit 8\n"
        "echo \"$DISPLAY\" >\"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n"
        "while [ ! -e \"$2\" ]; do sleep 0.05; done\n";
    constexpr int kScreens = 24;
    const std::string go = Dir + "go";
    program_test::TChildren children;
    std::vector<int> pids;
    for (int i = 0; i < kScreens; ++i) {
        const int pid = children.Start({script, "-s", "-screen 0 320x240x24", "/bin/sh", "-c", command, "sh",
                                        Dir + "display" + std::to_string(i), go});
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    auto written = [&] {
        int n = 0;
        for (int i = 0; i < kScreens; ++i)
            n += std::filesystem::exists(Dir + "display" + std::to_string(i));
        return n;
    };
    std::vector<int> codes(kScreens, -1);
    std::vector<bool> ended(kScreens, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool anyEnded = false;
    while (std::chrono::steady_clock::now() < deadline && written() < kScreens && !anyEnded) {
        for (int i = 0; i < kScreens; ++i)
            if (!ended[i] && children.Wait(pids[i], 0, codes[i]))
                ended[i] = anyEnded = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ofstream(go) << "go";
    std::set<std::string> displays;
    for (int i = 0; i < kScreens; ++i) {
        SCOPED_TRACE("screen " + std::to_string(i));
        if (!ended[i])
            ASSERT_TRUE(children.Wait(pids[i], 60000, codes[i]));
        EXPECT_EQ(codes[i], 0) << "9: its screen refused it, 8: its screen took a client without the cookie; "
                               << ReadAll(Dir + "display" + std::to_string(i) + ".err");
        displays.insert(ReadAll(Dir + "display" + std::to_string(i)));
    }
    EXPECT_EQ(displays.size(), size_t(kScreens)) << "commands shared a screen";
    EXPECT_EQ(displays.count(""), 0u);
}

} // namespace
} // namespace kym
