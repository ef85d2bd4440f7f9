// A web page entry of the schedule on the running program, under a window manager on a virtual X
// screen: the page fills the display area, where the page before it stood until then (no black
// or white screen while it loads, none through the pages' changes, at rest or with the machine
// busy); it is made ready while the page before stands; the display's keys and its crawl work
// over it as over any page; a page that does not load and a web host that can't start are
// logged and the schedule goes on. A click on a web page leaves the display in front with its
// keys. On the same screen, a crawl of a full-screen page: it shows the page's first line in a
// strip at the bottom, or says why it can't. Screenshots are taken with ImageMagick's import,
// frames straight from the X server; those of a failure are kept (the path is printed).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <thread>

#include <QImage>
#include <QProcess>

#include "display/fHCrawl.h"
#include "foundation/dutils_paths.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/channel.h"
#include "platform/sys/shell.h"
#include "tests/common/free_port.h"
#include "tests/common/wait_for.h"
#include "tests/common/x_screen.h"
#include "tests/display/display_helpers.h"
#include "tests/display/entry_helpers.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

using program_test::TScopedEnv;

// Every wait is this long at most: the web engine's first start on a loaded machine is slow.
constexpr int kWaitSeconds = 120;
// Three web pages and the pages between them come and go within this, on a loaded machine.
constexpr int kCycleSeconds = 150;
// The display area of /RES=640,480 in the middle of the 1024x768 screen.
const QRect kArea(192, 144, 640, 480);

bool Green(QRgb p) { return qGreen(p) > 200 && qRed(p) < 70 && qBlue(p) < 70; }
bool Magenta(QRgb p) { return qRed(p) > 200 && qGreen(p) < 70 && qBlue(p) > 200; }

// The bounding box of the pixels that pass, and how many pass (within `within` when given).
struct TFound {
    QRect Box;
    long Count = 0;
};
TFound Find(const QImage& shot, bool (*test)(QRgb), const QRect& within = QRect())
{
    TFound found;
    const QRect where = within.isNull() ? shot.rect() : within & shot.rect();
    int left = shot.width(), top = shot.height(), right = -1, bottom = -1;
    for (int y = where.top(); y <= where.bottom(); ++y)
        for (int x = where.left(); x <= where.right(); ++x)
            if (test(shot.pixel(x, y))) {
                ++found.Count;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right >= 0)
        found.Box = QRect(QPoint(left, top), QPoint(right, bottom));
    return found;
}

bool Blue(QRgb p) { return qBlue(p) > 200 && qRed(p) < 70 && qGreen(p) < 70; }
bool Yellow(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 70; }
bool White(QRgb p) { return qRed(p) > 225 && qGreen(p) > 225 && qBlue(p) > 225; }
bool Black(QRgb p) { return qRed(p) < 30 && qGreen(p) < 30 && qBlue(p) < 30; }

std::string Describe(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// A loopback web server: /page is a magenta page, /late is answered 404 after 3 s, anything else
// is answered 404 at once; the 404s with a white page. Each request is written to the log with
// its time on the monotonic clock.
constexpr const char* kWebPeer = R"PY(
import sys, time, http.server
log = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log, 'a') as f:
            f.write('%s %.3f\n' % (self.path, time.monotonic()))
        if self.path == '/page':
            code, body = 200, b'<html><body style="margin:0;background:#ff00ff"></body></html>'
        elif self.path == '/late':
            # Answered once the page before (1 s) has had its time, however soon it was asked,
            # and before a page still loading is shown all the same (5 s).
            time.sleep(3)
            code, body = 404, b'<html><body style="margin:0;background:#ffffff">Not here</body></html>'
        else:
            code, body = 404, b'<html><body style="margin:0;background:#ffffff">Not here</body></html>'
        self.send_response(code); self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body))); self.end_headers(); self.wfile.write(body)
    def log_message(self, *a): pass
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
with open(log + '.port', 'w') as f:
    f.write(str(srv.server_address[1]))
srv.serve_forever()
)PY";

// Seconds on the monotonic clock, as the web peer writes them.
double MonotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class ProgramWebPageTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Program = program_test::KymProgram();
        ASSERT_FALSE(Program.empty()) << "the kym program of this build is missing";
        for (const char* tool : {"Xvfb", "openbox", "xprop", "import", "xdotool"})
            if (SearchPath(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        Screen = std::make_unique<program_test::TVirtualScreen>(Children, 1024, 768);
        ASSERT_FALSE(Screen->Display.empty()) << "no virtual screen could be started";
        Env.push_back(std::make_unique<TScopedEnv>("DISPLAY", Screen->Display));
        Env.push_back(std::make_unique<TScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        ASSERT_TRUE(program_test::StartWindowManager(Children, std::chrono::seconds(kWaitSeconds)))
            << "openbox did not come up on " << Screen->Display;
        const char* kept = std::getenv("KYM_TEST_SHOTS");
        Shots = (kept != nullptr && *kept ? std::string(kept) : std::filesystem::temp_directory_path().string()) +
                "/kym-web-" + std::to_string(getpid()) + "-";
    }

    void TearDown() override
    {
        if (Kym > 0) {
            program_test::AskUntil(ProgramChannelPath(0), "CLOSE", "1", 30000);
            int code = -1;
            Children.Wait(Kym, 30000, code);
        }
        Env.clear();
        ProgramEnvironment::TearDown();
    }

    // The master schedule: a green picture the size of the display area for a few seconds, then
    // a local magenta web page for long enough to be looked at.
    void WriteSchedule() { WriteMasterSchedule({PageEntry(Picture("green.bmp", Qt::green), 4), WebEntry(MagentaPage(), 600)}); }

    // A picture of the display area's size in one colour, in the data root.
    std::string Picture(const char* name, const QColor& colour)
    {
        const std::string path = Root + name;
        QImage image(kArea.size(), QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        return path;
    }

    // A local magenta web page; its address (also in Address).
    std::string MagentaPage()
    {
        const std::string page = Root + "magenta.html";
        std::ofstream(page) << "<html><body style=\"margin:0;background:#ff00ff\"></body></html>";
        Address = "file://" + page;
        return Address;
    }

    static TSched* PageEntry(const std::string& path, int seconds)
    {
        TSched* entry = displaytest::Entry(smFile, "", seconds);
        entry->SetFileName(path);
        return entry;
    }
    static TSched* WebEntry(const std::string& address, int seconds)
    {
        return displaytest::Entry(smWebPage, address, seconds);
    }
    void WriteMasterSchedule(const std::vector<TSched*>& entries)
    {
        displaytest::WriteScheduleFile(ExpandDataPath(".\\Schedule.scd"), entries);
    }

    // Frames of the display area until one passes `done` (true) or the time is up.
    bool WatchFrames(const std::function<bool(const QImage&)>& done, int seconds = kWaitSeconds)
    {
        kymtest::TXScreen screen(Screen->Display);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<uint32_t> pixels = screen.Grab(kArea.x(), kArea.y(), kArea.width(), kArea.height());
            if (!pixels.empty() &&
                done(QImage(reinterpret_cast<const uchar*>(pixels.data()), kArea.width(), kArea.height(),
                            QImage::Format_RGB32)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Whether the frame is all of one colour.
    static bool All(const QImage& frame, bool (*test)(QRgb))
    {
        return Find(frame, test).Count == long(frame.width()) * frame.height();
    }

    // Runs a tool (xdotool) to its end.
    void Tool(const std::vector<AnsiString>& argv)
    {
        const int pid = Children.Start(argv);
        int code = -1;
        ASSERT_GT(pid, 0) << argv[0];
        ASSERT_TRUE(Children.Wait(pid, 30000, code)) << argv[0] << " did not end";
    }

    // The loopback web peer; its port.
    int StartWebPeer()
    {
        PeerLog = Root + "requests.log";
        const std::string script = Root + "peer.py";
        std::ofstream(script) << kWebPeer;
        if (Children.Start({dbtest::kPython, script, PeerLog}) <= 0)
            return 0;
        int port = 0;
        kymtest::WaitFor([&] {
            std::ifstream in(PeerLog + ".port");
            return bool(in >> port);
        }, std::chrono::seconds(kWaitSeconds));
        return port;
    }

    // When the peer was first asked for path (monotonic seconds), or 0.
    double FirstRequest(const std::string& path) const
    {
        std::ifstream in(PeerLog);
        std::string asked;
        double at = 0;
        while (in >> asked >> at)
            if (asked == path)
                return at;
        return 0;
    }

    // The web hosts kym runs now (not those that ended).
    std::set<int> WebHosts() const
    {
        std::set<int> hosts;
        std::error_code error;
        for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
            const std::string pid = process.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // "pid (name) state parent ..."
            std::string line;
            std::getline(std::ifstream(process.path() / "stat"), line);
            const size_t open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open)
                continue;
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            int parent = 0;
            if (line.substr(open + 1, close - open - 1) == "kymwebhost" && rest >> state >> parent &&
                parent == Kym && state != 'Z')
                hosts.insert(std::stoi(pid));
        }
        return hosts;
    }

    void StartKym()
    {
        Kym = Children.Start({Program, "/RES=640,480"});
        ASSERT_GT(Kym, 0);
    }

    std::string Program;
    program_test::TChildren Children;
    std::unique_ptr<program_test::TVirtualScreen> Screen;
    std::vector<std::unique_ptr<TScopedEnv>> Env;
    std::string Shots;
    std::string Address;
    std::string PeerLog;
    int Kym = 0;
};

TEST_F(ProgramWebPageTest, ThePageFillsTheDisplayAreaAfterThePageBeforeIt)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1"); // the engine's sandbox refuses root
    WriteSchedule();
    StartKym();
    // Screenshots from the green page on: each shows the green page or the web page in the
    // display area, never a black or white one, until the web page fills it.
    QImage shot;
    bool greenSeen = false, pageSeen = false;
    TFound green, page;
    int shots = 0;
    std::string between; // what a shot between the two pages showed in the display area instead
    std::string outside; // where the page showed outside the display area
    const long kAreaPixels = long(kArea.width()) * kArea.height();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (!pageSeen && between.empty() && outside.empty() && std::chrono::steady_clock::now() < deadline) {
        shot = Screen->Shot(Shots + "shot.png");
        ++shots;
        if (shot.isNull())
            continue;
        const TFound g = Find(shot, Green, kArea);
        const TFound m = Find(shot, Magenta);
        const TFound mIn = Find(shot, Magenta, kArea);
        if (!greenSeen) {
            green = Find(shot, Green);
            greenSeen = green.Box == kArea && green.Count == kAreaPixels;
            continue;
        }
        if (m.Count != mIn.Count)
            outside = "magenta " + Describe(m.Box) + " (" + std::to_string(m.Count - mIn.Count) + " pixels outside)";
        else if (g.Count + mIn.Count != kAreaPixels)
            between = "green " + std::to_string(g.Count) + " pixels, magenta " + std::to_string(mIn.Count) +
                      " pixels, of " + std::to_string(kAreaPixels);
        else if (g.Count == 0)
            pageSeen = true;
        page = m;
    }
    const std::string kept = Shots + "last.png";
    if (!shot.isNull())
        shot.save(QString::fromStdString(kept));
    ASSERT_TRUE(greenSeen) << "the page before the web page never filled the display area " << Describe(kArea)
                           << " (green " << Describe(green.Box) << "; last screenshot " << kept << ")\n"
                           << program_test::LogText(Root, "Status");
    EXPECT_TRUE(outside.empty()) << "the page showed outside the display area " << Describe(kArea) << ": " << outside
                                 << " (screenshot " << kept << ")";
    EXPECT_TRUE(between.empty()) << "between the two pages the display area showed other than either: " << between
                                 << " (screenshot " << kept << ")";
    ASSERT_TRUE(pageSeen) << "the web page never showed alone in " << shots << " screenshots (last " << kept << ")\n"
                          << program_test::LogText(Root, "Status");
    EXPECT_EQ(page.Box, kArea) << "the page stands at " << Describe(page.Box) << ", the display area at "
                               << Describe(kArea) << " (screenshot " << kept << ")";
    EXPECT_EQ(page.Count, kAreaPixels) << "the page does not fill the display area";
    EXPECT_EQ(program_test::Occurrences(program_test::LogText(Root, "Status"), "Error displaying web page"), 0)
        << program_test::LogText(Root, "Status");
    if (!HasFailure())
        std::filesystem::remove(kept);
    std::filesystem::remove(Shots + "shot.png");
}

// As root the engine does not start with its sandbox on; the status log says so and why.
TEST_F(ProgramWebPageTest, AWebHostThatCantStartSaysWhyInTheStatusLog)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the engine's sandbox refuses only root";
    // The engine turns its sandbox off when the variable is there at all.
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "");
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    TScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", "");
    // The web pages' own time is long: the schedule goes on as soon as the host is gone, not
    // when that time is over; for the first page, which stood alone, and for the second, made
    // ready while the page before it stood.
    WriteMasterSchedule({WebEntry(MagentaPage(), 600), PageEntry(Picture("blue.bmp", Qt::blue), 2),
                         WebEntry(Address, 600), PageEntry(Picture("yellow.bmp", Qt::yellow), 600)});
    StartKym();
    const std::string said = "Error displaying web page " + Address + ": the web host ";
    ASSERT_TRUE(program_test::WaitForLog(Root, "Status", said, 1, kWaitSeconds * 1000))
        << program_test::LogText(Root, "Status");
    const std::string status = program_test::LogText(Root, "Status");
    EXPECT_NE(status.find("the web engine does not run as root with its sandbox on"), std::string::npos) << status;
    EXPECT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Blue); }))
        << "the page after the first web page never came";
    EXPECT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Yellow); }))
        << "the page after the second web page never came";
}

// Escape over the web page ends the display, as over any page: the key comes to the web page's
// window (the pointer is over it), which passes it on to the display.
TEST_F(ProgramWebPageTest, EscapeOverTheWebPageEndsTheDisplay)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    WriteSchedule();
    StartKym();
    ASSERT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Magenta); }))
        << "the web page never filled the display area\n" << program_test::LogText(Root, "Status");
    const AnsiString channel = ProgramChannelPath(0);
    ASSERT_EQ(program_test::AskUntil(channel, "SYSTEM 101", "1", kWaitSeconds * 1000), "1") << "nothing plays";
    Tool({"xdotool", "mousemove", IntToStr(kArea.center().x()), IntToStr(kArea.center().y())});
    Tool({"xdotool", "key", "Escape"});
    EXPECT_EQ(program_test::AskUntil(channel, "SYSTEM 101", "0", kWaitSeconds * 1000), "0")
        << "the display plays on after Escape over the web page";
    // No web page is wanted once the display has ended: no web host stays.
    EXPECT_TRUE(kymtest::WaitFor([&] { return WebHosts().empty(); }, std::chrono::seconds(kWaitSeconds)))
        << WebHosts().size() << " web hosts stay after the display ended";
}

// A click on the display leaves it in front with its keys, on a picture page as on a web page
// (the web page's window belongs to the web host, whose clicks went to the main window and put
// the main menu over the display): the display area shows the page for a good while after the
// click, and Escape then ends the display.
TEST_F(ProgramWebPageTest, AClickOnTheWebPageLeavesTheDisplayInFrontWithItsKeys)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    WriteMasterSchedule({PageEntry(Picture("green.bmp", Qt::green), 8), WebEntry(MagentaPage(), 600)});
    StartKym();
    const struct {
        const char* Page;
        bool (*Colour)(QRgb);
    } pages[] = {{"picture", Green}, {"web", Magenta}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.Page);
        ASSERT_TRUE(WatchFrames([&](const QImage& frame) { return All(frame, page.Colour); }))
            << "the page never filled the display area\n" << program_test::LogText(Root, "Status");
        Tool({"xdotool", "mousemove", IntToStr(kArea.center().x()), IntToStr(kArea.center().y()), "click", "1"});
        // What the click brings comes at once: the display area is watched for some seconds,
        // a good many frames, and shows the display (its picture page, or the web page after
        // it) in each.
        const auto clicked = std::chrono::steady_clock::now();
        int frames = 0;
        QImage other;
        WatchFrames([&](const QImage& frame) {
            ++frames;
            if (Find(frame, Green).Count + Find(frame, Magenta).Count != long(frame.width()) * frame.height())
                other = frame.copy();
            return !other.isNull() || (frames >= 50 && std::chrono::steady_clock::now() - clicked > std::chrono::seconds(3));
        });
        const std::string kept = Shots + page.Page + "-click.png";
        if (!other.isNull())
            other.save(QString::fromStdString(kept));
        EXPECT_TRUE(other.isNull()) << "after a click on the " << page.Page << " page the display area showed other "
                                    << "than the display (frame " << kept << ")";
    }
    const AnsiString channel = ProgramChannelPath(0);
    ASSERT_EQ(program_test::AskUntil(channel, "SYSTEM 101", "1", kWaitSeconds * 1000), "1") << "nothing plays";
    Tool({"xdotool", "key", "Escape"});
    const AnsiString after = program_test::AskUntil(channel, "SYSTEM 101", "0", kWaitSeconds * 1000);
    EXPECT_EQ(after, "0") << "Escape after the clicks did not end the display (the program answered \"" << after
                          << "\" of what plays)";
}

// The crawl runs over the web page for the whole of it, where the page's window would hide it.
TEST_F(ProgramWebPageTest, TheCrawlStaysOverTheWebPage)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    TTextPage crawl;
    crawl.Width = kArea.width();
    crawl.Height = kArea.height();
    TTextPhrase* phrase = crawl.AddPhrase(*crawl.AddLine());
    phrase->Text = "The crawl runs over every page, web pages too";
    phrase->Font.Set("Arial", 20);
    phrase->Color = clYellow;
    entrytest::WritePageFile(Root + "news.mvq", crawl);
    // The crawl goes round for the whole test: one pass can be over before the web page shows
    // on a loaded machine.
    TSched* news = displaytest::Entry(smCrawl, ".\\news.mvq", 8);
    news->Parm2 = cfRepeat;
    WriteMasterSchedule({news, PageEntry(Picture("green.bmp", Qt::green), 2), WebEntry(MagentaPage(), 600)});
    StartKym();
    const long areaPixels = long(kArea.width()) * kArea.height();
    auto crawlShows = [](const QImage& frame, bool (*page)(QRgb)) {
        const QRect band(0, frame.height() - 40, frame.width(), 40);
        return Find(frame, page, band).Count < band.width() * band.height() - frame.width() * 4;
    };
    ASSERT_TRUE(WatchFrames([&](const QImage& frame) {
        return Find(frame, Green).Count > areaPixels / 2 && crawlShows(frame, Green);
    })) << "the crawl never showed over the page before the web page";
    // From the first frame the web page fills above the crawl, a good many frames over some
    // seconds: the crawl shows in each.
    int pageFrames = 0;
    QImage hidden;
    const bool watched = WatchFrames([&](const QImage& frame) {
        if (pageFrames == 0 && Find(frame, Magenta).Count < areaPixels / 2)
            return false;
        ++pageFrames;
        if (!crawlShows(frame, Magenta))
            hidden = frame.copy();
        return !hidden.isNull() || pageFrames >= 100;
    });
    ASSERT_TRUE(watched) << "the web page never showed\n" << program_test::LogText(Root, "Status");
    const std::string kept = Shots + "hidden.png";
    if (!hidden.isNull())
        hidden.save(QString::fromStdString(kept));
    EXPECT_TRUE(hidden.isNull()) << "the web page hides the crawl after " << pageFrames << " frames (frame " << kept << ")";
}

// A page that does not load (a refused connection, a server's error) is not shown (the engine's
// error page is white, the server's here too): the status log says which and why, and the
// schedule goes on as after a page that can't be shown. So for a page made ready while the page
// before stands, for the schedule's first page, which nothing stood before, and for a page whose
// failure comes once it is the display's (its server answers after the page before has had its
// time): its own time ends then.
TEST_F(ProgramWebPageTest, APageThatDoesNotLoadIsLoggedAndTheScheduleGoesOn)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const int peer = StartWebPeer();
    ASSERT_GT(peer, 0) << "the web peer did not start";
    const int refusing = FreePort(); // nobody listens there
    ASSERT_GT(refusing, 0);
    const std::string served = "http://127.0.0.1:" + std::to_string(peer);
    const struct {
        std::string Address;
        const char* Why;
        bool (*After)(QRgb);
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(refusing) + "/", "the page could not be loaded", Green},
        {served + "/missing", "the server answered HTTP 404", Blue},
        {served + "/late", "the server answered HTTP 404", Yellow},
    };
    WriteMasterSchedule({WebEntry(cases[0].Address, 600), PageEntry(Picture("green.bmp", Qt::green), 3),
                         WebEntry(cases[1].Address, 600), PageEntry(Picture("blue.bmp", Qt::blue), 1),
                         WebEntry(cases[2].Address, 600), PageEntry(Picture("yellow.bmp", Qt::yellow), 600)});
    StartKym();
    // From the display's start on (the program's own windows come before it): black, what stands
    // before its first page.
    ASSERT_EQ(program_test::AskUntil(ProgramChannelPath(0), "SYSTEM 101", "1", kWaitSeconds * 1000), "1")
        << "nothing plays";
    ASSERT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Black) || All(frame, Green); }))
        << "the display never showed";
    QImage white;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address);
        const bool after = WatchFrames([&](const QImage& frame) {
            if (white.isNull() && Find(frame, White).Count > 0)
                white = frame.copy();
            return All(frame, c.After);
        });
        EXPECT_TRUE(after) << "the page after the web page never came\n" << program_test::LogText(Root, "Status");
        const std::string said = "Error displaying web page " + c.Address + ": " + c.Why;
        EXPECT_TRUE(program_test::WaitForLog(Root, "Status", said, 1, kWaitSeconds * 1000))
            << program_test::LogText(Root, "Status");
    }
    const std::string kept = Shots + "white.png";
    if (!white.isNull())
        white.save(QString::fromStdString(kept));
    EXPECT_TRUE(white.isNull()) << "an error page showed (frame " << kept << ")";
    EXPECT_GT(FirstRequest("/late"), 0) << "the late page was never asked for";
}

// The web page is made ready while the page before it stands: its address is asked for well
// before the page before has had its time (30 s), not when that time is over.
TEST_F(ProgramWebPageTest, ThePageIsAskedForWhileThePageBeforeStands)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const int peer = StartWebPeer();
    ASSERT_GT(peer, 0) << "the web peer did not start";
    constexpr int kBeforeSeconds = 30;
    WriteMasterSchedule({PageEntry(Picture("green.bmp", Qt::green), kBeforeSeconds),
                         WebEntry("http://127.0.0.1:" + std::to_string(peer) + "/page", 600)});
    StartKym();
    ASSERT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Green); })) << "the page before never showed";
    const double shown = MonotonicSeconds();
    ASSERT_TRUE(kymtest::WaitFor([&] { return FirstRequest("/page") > 0; }, std::chrono::seconds(kWaitSeconds)))
        << "the web page was never asked for";
    // The engine's start on a loaded machine takes some of the page before's time.
    EXPECT_LT(FirstRequest("/page") - shown, kBeforeSeconds - 5) << "the page was asked for when its time came";
    EXPECT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Magenta); })) << "the web page never showed";
}

// A page made ready while the page before stands loads and draws out of sight: it comes into
// view when the page before has had its time, not as soon as it has drawn.
TEST_F(ProgramWebPageTest, APageMadeReadyComesIntoViewAtItsTurn)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    constexpr int kBeforeSeconds = 12;
    WriteMasterSchedule({PageEntry(Picture("green.bmp", Qt::green), kBeforeSeconds), WebEntry(MagentaPage(), 600)});
    StartKym();
    ASSERT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Green); })) << "the page before never showed";
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(WatchFrames([](const QImage& frame) { return Find(frame, Magenta).Count > 0; }))
        << "the web page never showed\n" << program_test::LogText(Root, "Status");
    const double stood = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    // A frame's time and a transition's step short of its time at most.
    EXPECT_GT(stood, kBeforeSeconds - 1) << "the web page came into view " << stood << " s after the page before";
}

// The web host that showed a page shows the next: the engine starts once, not for each web page
// of the cycle (its start is seconds on a loaded machine).
TEST_F(ProgramWebPageTest, OneWebHostShowsTheWebPagesOneAfterAnother)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const std::string second = Root + "magenta2.html";
    std::ofstream(second) << "<html><body style=\"margin:0;background:#ff00ff\">&nbsp;</body></html>";
    WriteMasterSchedule({PageEntry(Picture("green.bmp", Qt::green), 2), WebEntry(MagentaPage(), 3),
                         PageEntry(Picture("blue.bmp", Qt::blue), 2), WebEntry("file://" + second, 3)});
    StartKym();
    std::set<int> hosts;
    int pages = 0;
    bool onPage = false;
    const bool watched = WatchFrames([&](const QImage& frame) {
        for (const int host : WebHosts())
            hosts.insert(host);
        const bool page = All(frame, Magenta);
        if (page && !onPage)
            ++pages;
        onPage = page;
        return pages >= 3 && !page;
    }, kCycleSeconds);
    ASSERT_TRUE(watched) << pages << " web pages came\n" << program_test::LogText(Root, "Status");
    EXPECT_EQ(hosts.size(), 1u) << hosts.size() << " web hosts showed " << pages << " web pages";
    const std::string status = program_test::LogText(Root, "Status");
    EXPECT_EQ(program_test::Occurrences(status, "Error displaying web page"), 0) << status;
}

// A web host starts as soon as a schedule with web pages is loaded, not when its first web page
// is made ready (30 s before its time): the engine's start, seconds on a loaded machine, is then
// not the first cycle's.
TEST_F(ProgramWebPageTest, AWebHostStartsAsAScheduleWithWebPagesIsLoaded)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    constexpr int kBeforeSeconds = 60;
    WriteMasterSchedule({PageEntry(Picture("green.bmp", Qt::green), kBeforeSeconds), WebEntry(MagentaPage(), 600)});
    StartKym();
    ASSERT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Green); })) << "the first page never showed";
    const auto shown = std::chrono::steady_clock::now();
    // Well before the web page is made ready.
    const bool started = kymtest::WaitFor([&] { return !WebHosts().empty(); }, std::chrono::seconds(20));
    EXPECT_TRUE(started) << "no web host started in the "
                         << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - shown).count()
                         << " s after the schedule's first page showed";
}

// A web host kept for the next page that ends before it is wanted (killed here) is not used: the
// next page starts a host afresh and shows, and nothing is logged as failed.
TEST_F(ProgramWebPageTest, AKeptWebHostThatEndedIsStartedAfresh)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The blue page stands longer than a web page is made ready ahead (30 s): the host waits
    // for the next web page while it stands.
    WriteMasterSchedule({PageEntry(Picture("green.bmp", Qt::green), 2), WebEntry(MagentaPage(), 3),
                         PageEntry(Picture("blue.bmp", Qt::blue), 36), WebEntry(Address, 600)});
    StartKym();
    ASSERT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Magenta); }))
        << "the first web page never showed\n" << program_test::LogText(Root, "Status");
    const std::set<int> first = WebHosts();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Blue); })) << "the blue page never showed";
    ASSERT_EQ(WebHosts(), first) << "the web host was not kept for the next page";
    ASSERT_EQ(kill(*first.begin(), SIGKILL), 0);
    EXPECT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Magenta); }))
        << "the second web page never showed\n" << program_test::LogText(Root, "Status");
    const std::set<int> second = WebHosts();
    EXPECT_EQ(second.size(), 1u);
    EXPECT_NE(second, first);
    const std::string status = program_test::LogText(Root, "Status");
    EXPECT_EQ(program_test::Occurrences(status, "Error displaying web page"), 0) << status;
}

// A schedule loaded in the place of one with web pages has none: the web host kept for the next
// web page ends.
TEST_F(ProgramWebPageTest, TheKeptWebHostEndsWithAScheduleWithoutWebPages)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const std::string blue = Picture("blue.bmp", Qt::blue);
    WriteMasterSchedule({PageEntry(Picture("green.bmp", Qt::green), 2), WebEntry(MagentaPage(), 3), PageEntry(blue, 600)});
    StartKym();
    ASSERT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Magenta); }))
        << "the web page never showed\n" << program_test::LogText(Root, "Status");
    ASSERT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Blue); })) << "the blue page never showed";
    ASSERT_EQ(WebHosts().size(), 1u) << "the web host was not kept for the next page";
    // A schedule file of another age is loaded within a second or two.
    const std::filesystem::path schedule = ExpandDataPath(".\\Schedule.scd");
    const auto age = std::filesystem::last_write_time(schedule);
    WriteMasterSchedule({PageEntry(blue, 600)});
    std::filesystem::last_write_time(schedule, age + std::chrono::seconds(5));
    EXPECT_TRUE(kymtest::WaitFor([&] { return WebHosts().empty(); }, std::chrono::seconds(kWaitSeconds)))
        << "the web host stays with a schedule without web pages";
}

// Through a cycle of pages and web pages no frame is white (the web page's window before its
// page has drawn), at rest and with every processor kept busy.
TEST_F(ProgramWebPageTest, NoWhiteFrameThroughTheWebPagesAtRestOrBusy)
{
    TScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", "1");
    WriteMasterSchedule({PageEntry(Picture("green.bmp", Qt::green), 2), WebEntry(MagentaPage(), 3),
                         PageEntry(Picture("blue.bmp", Qt::blue), 2), WebEntry(Address, 3)});
    StartKym();
    // From the first page on (the program's own windows come before it).
    ASSERT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Green); })) << "the first page never showed";
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "at rest");
        if (busy)
            for (unsigned i = 0; i < 2 * std::max(2u, std::thread::hardware_concurrency()); ++i)
                ASSERT_GT(Children.Start({"/bin/sh", "-c", "while :; do :; done"}), 0);
        // Three web pages come and go.
        int pages = 0;
        bool onPage = false;
        long frames = 0;
        QImage white;
        const bool watched = WatchFrames([&](const QImage& frame) {
            ++frames;
            if (white.isNull() && Find(frame, White).Count > 0)
                white = frame.copy();
            const bool page = All(frame, Magenta);
            if (page && !onPage)
                ++pages;
            onPage = page;
            return pages >= 3 && !page;
        }, kCycleSeconds);
        EXPECT_TRUE(watched) << pages << " web pages in " << frames << " frames\n" << program_test::LogText(Root, "Status");
        const std::string kept = Shots + (busy ? "busy-white.png" : "white.png");
        if (!white.isNull())
            white.save(QString::fromStdString(kept));
        EXPECT_TRUE(white.isNull()) << "a white frame (" << kept << ") in " << frames << " frames";
    }
}

class ProgramCrawlTest : public ProgramWebPageTest {
protected:
    // A page the size of the display area as the page editor makes one: its first line a
    // filled box as large as the page (holding `first`, when given), a line of text below.
    void WriteFullScreenPage(const std::string& name, const char* first)
    {
        TTextPage page;
        page.Width = kArea.width();
        page.Height = kArea.height();
        TTextLine* box = page.AddLine();
        box->Flags = lfBox | lfFilled;
        box->Rect = TRect{0, 0, kArea.width(), kArea.height()};
        box->FillColor = clRed;
        auto addText = [&page](TTextLine& line, const char* text) {
            TTextPhrase* phrase = page.AddPhrase(line);
            phrase->Text = text;
            phrase->Font.Set("Arial", 20);
            phrase->Color = clYellow;
        };
        if (first != nullptr)
            addText(*box, first);
        TTextLine* below = page.AddLine();
        below->Rect = TRect{20, 200, 620, 240};
        addText(*below, "A line further down the page");
        entrytest::WritePageFile(Root + name, page);
    }
    static TSched* Crawl(const char* file)
    {
        TSched* entry = displaytest::Entry(smCrawl, file, 8);
        entry->Parm2 = cfRepeat;
        return entry;
    }
};

// A crawl shows its page's first line: a full-screen page's first line, a box as large as the
// page, crawls as a strip of its text at the bottom (it covered the whole display); a first line
// without text can't crawl, which the status log says, and nothing of it shows (the whole display
// was black).
TEST_F(ProgramCrawlTest, ACrawlOfAFullScreenPageShowsItsFirstLineOrSaysWhyNot)
{
    WriteFullScreenPage("boxed.mvq", "The first line crawls");
    WriteFullScreenPage("empty.mvq", nullptr);
    WriteMasterSchedule({Crawl(".\\boxed.mvq"), PageEntry(Picture("green.bmp", Qt::green), 8), Crawl(".\\empty.mvq"),
                         PageEntry(Picture("blue.bmp", Qt::blue), 600)});
    StartKym();
    // The first line's strip: from its top down everything is crawl, above it the page.
    constexpr int kMostStrip = 80;
    int stripTop = -1;
    QImage seen;
    const bool crawled = WatchFrames([&](const QImage& frame) {
        if (Find(frame, Green).Count == 0)
            return false;
        stripTop = frame.height();
        while (stripTop > 0 && Find(frame, Green, QRect(0, stripTop - 1, frame.width(), 1)).Count < frame.width())
            --stripTop;
        seen = frame.copy();
        return stripTop < frame.height() && Find(frame, Yellow, QRect(0, stripTop, frame.width(), frame.height())).Count > 0;
    });
    const std::string kept = Shots + "crawl.png";
    if (!seen.isNull())
        seen.save(QString::fromStdString(kept));
    ASSERT_TRUE(crawled) << "the first line never crawled over the page (last frame " << kept << ")\n"
                         << program_test::LogText(Root, "Status");
    EXPECT_GE(stripTop, kArea.height() - kMostStrip) << "the crawl stands from " << stripTop << " down, not in a strip "
                                                     << "at the bottom (frame " << kept << ")";

    const std::string said = "Crawl " + Root + "empty.mvq not shown: the first line of its page, the line a crawl "
                             "shows, holds no text";
    EXPECT_TRUE(program_test::WaitForLog(Root, "Status", said, 1, kWaitSeconds * 1000))
        << program_test::LogText(Root, "Status");
    ASSERT_TRUE(WatchFrames([](const QImage& frame) { return All(frame, Blue); })) << "the blue page never showed";
    // Some seconds, a good many frames: nothing covers the page.
    const auto since = std::chrono::steady_clock::now();
    int frames = 0;
    QImage covered;
    WatchFrames([&](const QImage& frame) {
        ++frames;
        if (!All(frame, Blue))
            covered = frame.copy();
        return !covered.isNull() || (frames >= 50 && std::chrono::steady_clock::now() - since > std::chrono::seconds(3));
    });
    const std::string coveredShot = Shots + "covered.png";
    if (!covered.isNull())
        covered.save(QString::fromStdString(coveredShot));
    EXPECT_TRUE(covered.isNull()) << "the crawl without text covered the page (frame " << coveredShot << ")";
    if (!HasFailure())
        std::filesystem::remove(kept);
}

} // namespace
} // namespace kym
