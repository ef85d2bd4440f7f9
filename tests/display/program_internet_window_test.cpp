// The operator's internet window on the real program, full-screen under a window manager on a
// virtual X screen, driven by key presses and clicks through the X server (xdotool): the
// configuration dialog's "Run Now" of the internet files shows the "Internet Communications"
// window in front of the dialog, its Cancel stops the run and its Close then hides it; after
// the dialog is cancelled the window stays in front of the full-screen main window, its Close
// within reach. "In front" is read from the X server: nothing of the program's stands over
// the window, and the screen shows its log there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>
#include <QRect>
#include <QStringList>

#include <xcb/xcb.h>

#include "foundation/uOEM.h"
#include "net/uInternet.h"
#include "platform/sys/shell.h"
#include "tests/common/wait_for.h"
#include "tests/common/x_screen.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym {
namespace {

constexpr int kWaitSeconds = 90;
// The internet files of the run, each held back by the web peer this long: a run of some
// seconds, which a Cancel cuts short.
constexpr int kFiles = 20;
constexpr double kHeldSeconds = 1.5;
// The window's log and its button, in its client area.
const QRect kLog(0, 0, 614, 247);
const QPoint kButton((614 - 89) / 2 + 44, 247 + (313 - 247 - 25) / 2 + 12);

// Answers every GET after a while, and writes the path of each to the log as it comes.
constexpr const char* kSlowPeer = R"PY(
import sys, time, http.server
log, held = sys.argv[1], float(sys.argv[2])
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log, 'a') as f:
            f.write(self.path + '\n')
        time.sleep(held)
        body = b'file'
        self.send_response(200); self.send_header('Content-Length', str(len(body))); self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
with open(log + '.port', 'w') as f:
    f.write(str(srv.server_address[1]))
srv.serve_forever()
)PY";


class ProgramInternetWindowTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Program = program_test::KymProgram();
        ASSERT_FALSE(Program.empty()) << "the kym program of this build is missing";
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop"})
            if (SearchPath(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        Screen = std::make_unique<program_test::TVirtualScreen>(Children, 1024, 768);
        ASSERT_FALSE(Screen->Display.empty()) << "no virtual screen could be started";
        Env.push_back(std::make_unique<program_test::TScopedEnv>("DISPLAY", Screen->Display));
        Env.push_back(std::make_unique<program_test::TScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        X = xcb_connect(Screen->Display.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(X), 0);
        Root = xcb_setup_roots_iterator(xcb_get_setup(X)).data->root;
        ASSERT_TRUE(program_test::StartWindowManager(Children, std::chrono::seconds(kWaitSeconds))) << "openbox did not come up on " << Screen->Display;
    }

    void TearDown() override
    {
        if (X != nullptr)
            xcb_disconnect(X);
        Env.clear();
        ProgramEnvironment::TearDown();
    }

    // The web peer and the internet files that ask it for /f1 ... /fN.
    void ServeInternetFiles()
    {
        PeerLog = Dir + "requests.log";
        const std::string script = Dir + "peer.py";
        std::ofstream(script) << kSlowPeer;
        ASSERT_GT(Children.Start({dbtest::kPython, script, PeerLog, std::to_string(kHeldSeconds)}), 0);
        int port = 0;
        ASSERT_TRUE(kymtest::WaitFor([&] {
            std::ifstream in(PeerLog + ".port");
            return bool(in >> port);
        }, std::chrono::seconds(kWaitSeconds))) << "the web peer did not start";
        for (int n = 1; n <= kFiles; ++n) {
            auto* file = new TInternetFile;
            file->Hours = 24;
            file->Remote = "127.0.0.1:" + std::to_string(port) + "/f" + std::to_string(n);
            file->Local = ".\\Pages\\f" + std::to_string(n) + ".txt";
            file->AddToList();
        }
        SaveInternetFiles(GetRegKey() + "\\Internet-Files");
        ClearInternetFiles();
    }

    int Requests() const
    {
        std::ifstream in(PeerLog);
        int lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }

    // The visible window with that title (a prefix of it), or 0.
    static xcb_window_t WindowNamed(const char* title)
    {
        const std::string ids = program_test::ToolOutput({"xdotool", "search", "--onlyvisible", "--name", title});
        return ids.empty() ? 0 : xcb_window_t(std::stoul(ids.substr(0, ids.find('\n'))));
    }
    static bool Active(xcb_window_t window)
    {
        return window != 0 && program_test::ToolOutput({"xdotool", "getactivewindow"}) == std::to_string(window);
    }
    static void Keys(const QStringList& keys) { program_test::ToolOutput(QStringList{"xdotool", "key", "--delay", "80"} + keys); }

    // The window's client area on the screen.
    QRect ClientArea(xcb_window_t window)
    {
        QRect area;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(X, xcb_get_geometry(X, window), nullptr);
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(X, xcb_translate_coordinates(X, window, Root, 0, 0), nullptr);
        if (g != nullptr && at != nullptr)
            area = QRect(at->dst_x, at->dst_y, g->width, g->height);
        std::free(g);
        std::free(at);
        return area;
    }

    // The child of the root window that holds the window (its frame).
    xcb_window_t TopLevel(xcb_window_t window)
    {
        for (;;) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(X, xcb_query_tree(X, window), nullptr);
            if (tree == nullptr)
                return 0;
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == Root || parent == XCB_NONE)
                return window;
            window = parent;
        }
    }

    // The windows on the screen stacked over this one that cover part of it, described; empty
    // when it is in front.
    std::string Over(xcb_window_t window)
    {
        const xcb_window_t frame = TopLevel(window);
        const QRect area = ClientArea(frame);
        std::string over;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(X, xcb_query_tree(X, Root), nullptr);
        if (tree == nullptr || frame == 0)
            return "no window tree";
        const xcb_window_t* children = xcb_query_tree_children(tree);
        bool above = false;
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (children[i] == frame) {
                above = true;
                continue;
            }
            if (!above)
                continue;
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(X, xcb_get_window_attributes(X, children[i]), nullptr);
            const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            const QRect other = ClientArea(children[i]);
            if (viewable && other.intersects(area))
                over += " " + std::to_string(children[i]) + " at " + std::to_string(other.x()) + "," +
                        std::to_string(other.y()) + " " + std::to_string(other.width()) + "x" +
                        std::to_string(other.height());
        }
        std::free(tree);
        return over;
    }

    // Whether the screen shows the window's log where it stands: a white field (some lines of
    // text on it).
    bool LogOnScreen(xcb_window_t window)
    {
        const QRect log = kLog.translated(ClientArea(window).topLeft());
        kymtest::TXScreen screen(Screen->Display);
        const std::vector<uint32_t> pixels = screen.Grab(log.x(), log.y(), log.width(), log.height());
        if (pixels.empty())
            return false;
        size_t white = 0;
        for (const uint32_t p : pixels)
            white += ((p >> 16) & 0xFF) > 235 && ((p >> 8) & 0xFF) > 235 && (p & 0xFF) > 235;
        return white * 10 >= pixels.size() * 9;
    }

    // Waits until the window is in front and shows its log.
    bool InFront(xcb_window_t window, std::string& why)
    {
        const bool front = kymtest::WaitFor([&] {
            why = Over(window);
            if (!why.empty())
                return false;
            why = " the screen does not show its log";
            return LogOnScreen(window);
        }, std::chrono::seconds(kWaitSeconds));
        return front;
    }

    void ClickButton(xcb_window_t window)
    {
        const QPoint at = ClientArea(window).topLeft() + kButton;
        program_test::ToolOutput({"xdotool", "mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }

    // Clicks the window's button until the window has gone (a Cancel becomes a Close when its
    // run has stopped, and a Close hides the window).
    bool CloseByItsButton(xcb_window_t window)
    {
        return kymtest::WaitFor([&] {
            if (WindowNamed("Internet Communications") != window)
                return true;
            ClickButton(window);
            return false;
        }, std::chrono::seconds(kWaitSeconds));
    }

    std::string Program;
    program_test::TChildren Children;
    std::unique_ptr<program_test::TVirtualScreen> Screen;
    std::vector<std::unique_ptr<program_test::TScopedEnv>> Env;
    xcb_connection_t* X = nullptr;
    xcb_window_t Root = 0;
    std::string PeerLog;
};

TEST_F(ProgramInternetWindowTest, RunNowShowsTheWindowInFrontWithItsButtonWithinReach)
{
    ServeInternetFiles();
    ASSERT_FALSE(HasFailure());
    const int kym = Children.Start({Program});
    ASSERT_GT(kym, 0);
    xcb_window_t menu = 0;
    ASSERT_TRUE(kymtest::WaitFor([&] {
        menu = WindowNamed(GetCompanyName().c_str());
        return Active(menu);
    }, std::chrono::seconds(kWaitSeconds))) << "the main menu never had the focus";
    // Configuration (C); its Internet tab (the last but one without configurable modules:
    // Ctrl+Shift+Tab twice from the first); the internet files' "Run Now" (Alt+R).
    xcb_window_t config = 0;
    ASSERT_TRUE(kymtest::WaitFor([&] {
        if (config == 0)
            Keys({"c"});
        config = WindowNamed("Configuration");
        return Active(config);
    }, std::chrono::seconds(kWaitSeconds))) << "the configuration dialog never had the focus";
    Keys({"ctrl+shift+Tab", "ctrl+shift+Tab", "alt+r"});
    xcb_window_t internet = 0;
    ASSERT_TRUE(kymtest::WaitFor([&] { return (internet = WindowNamed("Internet Communications")) != 0; },
                                 std::chrono::seconds(kWaitSeconds)))
        << "Run Now showed no internet window";
    ASSERT_TRUE(kymtest::WaitFor([&] { return Requests() > 0; }, std::chrono::seconds(kWaitSeconds)))
        << "the run asked for no file";

    // During the run: in front of the dialog, and its Cancel stops the run; then its Close
    // hides it.
    std::string why;
    EXPECT_TRUE(InFront(internet, why)) << "during the run the internet window is not in front:" << why;
    ASSERT_TRUE(CloseByItsButton(internet)) << "the window's Cancel and Close did nothing";
    EXPECT_LT(Requests(), kFiles) << "the run went on to its last file after Cancel";

    // After a run that ended by itself, the dialog cancelled: the window stays in front of the
    // full-screen main window, its Close within reach.
    ASSERT_TRUE(kymtest::WaitFor([&] { return Active(config); }, std::chrono::seconds(kWaitSeconds)))
        << "the dialog did not get the focus back";
    const int before = Requests();
    Keys({"alt+r"});
    ASSERT_TRUE(kymtest::WaitFor([&] { return (internet = WindowNamed("Internet Communications")) != 0; },
                                 std::chrono::seconds(kWaitSeconds)))
        << "Run Now showed no internet window the second time";
    ASSERT_TRUE(kymtest::WaitFor([&] { return Requests() >= before + kFiles; }, std::chrono::seconds(kWaitSeconds * 2)))
        << "the second run did not ask for every file";
    program_test::ToolOutput({"xdotool", "windowactivate", "--sync", QString::number(config)});
    Keys({"Escape"});
    ASSERT_TRUE(kymtest::WaitFor([&] { return WindowNamed("Configuration") == 0; }, std::chrono::seconds(kWaitSeconds)))
        << "the configuration dialog stayed";
    EXPECT_TRUE(InFront(internet, why)) << "after the dialog the internet window is not in front:" << why;
    // The main window taken to the front (a click on it) leaves the window in front of it.
    program_test::ToolOutput({"xdotool", "windowactivate", "--sync", QString::number(menu)});
    EXPECT_TRUE(InFront(internet, why)) << "the main window came over the internet window:" << why;
    EXPECT_TRUE(CloseByItsButton(internet)) << "the window's Close did nothing";
    EXPECT_TRUE(Active(menu) || kymtest::WaitFor([&] { return Active(menu); }, std::chrono::seconds(kWaitSeconds)))
        << "the main menu did not get the focus back";
}

} // namespace
} // namespace kym
