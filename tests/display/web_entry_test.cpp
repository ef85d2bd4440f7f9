// Web-page entries in a real browser, on X11 only (WebEntryTest on a virtual screen
// with the web window's tests): a page that reloads itself adds its load time once, and a page
// that never finishes loading frees the runner at the end of its time. Without the web view
// module a web entry says why and the schedule goes on (any platform).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "display/uMediaEntries.h"
#include "display/fWebBrowser.h"
#include "display/uWebView.h"
#include "platform/sys/dynlib.h"
#include "display/uViewExtras.h"
#include "platform/rtl/strings.h"
#include "tests/common/process_table.h"
#include "tests/common/wait_for.h"
#include "tests/display/entry_helpers.h"

namespace kym {
namespace {

using entrytest::EntryTest;

constexpr const char* kWebService = R"PY(
import os, time, http.server, socketserver
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == '/reload':
            time.sleep(0.3)
            body = b'<html><head><meta http-equiv="refresh" content="0.2"></head><body>again</body></html>'
            self.send_response(200); self.send_header('Content-Type', 'text/html')
            self.send_header('Content-Length', str(len(body))); self.end_headers(); self.wfile.write(body)
        else:
            self.send_response(200); self.send_header('Content-Type', 'text/html')
            self.send_header('Content-Length', '100000'); self.end_headers()
            self.wfile.write(b'<html><body>never done'); self.wfile.flush()
            time.sleep(30)
    def log_message(self, *a): pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer): daemon_threads = True
srv = S(('127.0.0.1', 0), H)
print(srv.server_address[1], os.getpid(), flush=True)
srv.serve_forever()
)PY";

class WebEntryTest : public EntryTest {
protected:
    void SetUp() override
    {
        EntryTest::SetUp();
        if (AnsiString(getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "") != "xcb")
            GTEST_SKIP() << "web pages are tested on X11 (WebWindowTest.OnX11, on a virtual screen)";
        SetInstalledPluginFolders({KYM_WEB_MODULE_DIR});
        ASSERT_TRUE(WriteFileAtomic(Root + "web.py", kWebService));
        ASSERT_TRUE(Service.Start(Root + "web.py"));
        TStringList parts;
        parts.SetDelimitedText(Service.FirstLine, ' ');
        ASSERT_GE(parts.Count(), 2);
        Base = "http://127.0.0.1:" + parts[0];
        Pid = StrToIntDef(parts[1], -1);
    }
    void TearDown() override
    {
        if (Pid > 0)
            kill(Pid, SIGKILL);
        SetInstalledPluginFolders({});
        EntryTest::TearDown();
    }

    // Steps the runner, in real time and without moving the fake clock, until done() holds:
    // what is awaited here is the browser's, whatever the machine's pace. The runner rests a
    // moment between turns, which on the fake clock would pass time: a busy machine takes more
    // turns while the browser works, and they ended the page's time before its loads were in.
    // While this runs the runner's rests pass none; only the test moves the clock.
    bool Run(TfrmView& view, const std::function<bool()>& done)
    {
        THeldClock held(Clock);
        SetClock(&held);
        const bool result = WaitReal(
            [&] {
                view.FRunner->Step();
                return done();
            },
            int(kymtest::kGenerousWait.count()));
        SetClock(&Clock);
        return result;
    }

    class THeldClock final : public IClock {
    public:
        explicit THeldClock(TFakeClock& clock) : FClock(clock) {}
        uint64_t NowMilliseconds() override { return FClock.NowMilliseconds(); }
        void SleepMilliseconds(uint32_t) override {}

    private:
        TFakeClock& FClock;
    };

    entrytest::TPythonPeer Service;
    AnsiString Base;
    int Pid = -1;
};

TEST_F(WebEntryTest, APageThatReloadsItselfAddsItsLoadTimeOnce)
{
    MakePictureFile("after.bmp", 16, 16, 0x00FF00);
    TfrmView& view = View();
    view.show();
    SetChain(view, {displaytest::Entry(smWebPage, Base + "/reload", 3, sfNoLog), displaytest::Entry(smFile, Root + "after.bmp", 5)});
    ASSERT_TRUE(StepUntil(view, [&] { return view.FData->FWebBrowser != nullptr; }, 1000));
    auto* browser = static_cast<TfrmWebBrowser*>(view.FData->FWebBrowser);
    // On the fake clock every load takes 400 ms (after the browser has noted its start), and
    // nothing else moves it: 3 loads stay well inside the entry's 3 s, however slow the browser.
    constexpr uint32_t kLoadMs = 400;
    int begun = 0;
    AnsiString trace; // when each load began and ended, for a failure's message
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    browser->FOnBegin = [this, &begun, &trace, &sinceFirst](TfrmWebBrowser*) {
        ++begun;
        trace += " b@" + IntToStr(int(sinceFirst.elapsed()));
        Clock.Advance(kLoadMs);
    };
    int loads = 0;
    browser->FOnComplete = [&loads, &trace, &sinceFirst, done = browser->FOnComplete](TfrmWebBrowser* sender) {
        ++loads;
        trace += " c@" + IntToStr(int(sinceFirst.elapsed()));
        done(sender);
    };
    const uint64_t started = GetTickCount64();
    ASSERT_TRUE(Run(view, [&] { return !view.FData->FWebShown; })) << "the first load frees the runner";
    const uint64_t end = view.FData->FNextTime;
    EXPECT_GE(end, started + 3000 + kLoadMs) << "the first load's time is added";
    ASSERT_TRUE(Run(view, [&] { return loads >= 3; }))
        << begun << " loads begun, " << loads << " done (ms since the page was asked for):" << trace << "; the page "
        << (view.FData->FWebBrowser == browser ? "stands" : "was closed");
    EXPECT_TRUE(Shown.empty());
    EXPECT_EQ(view.FData->FNextTime, end) << "later loads add nothing";
    Clock.Advance(5000);
    ASSERT_TRUE(Run(view, [&] { return !Shown.empty(); }));
    EXPECT_EQ(ShownNames(), std::vector<AnsiString>{"after.bmp"});
}

// The engine's start (the web host's, seconds on a loaded machine) is part of the page's loading
// time: the page still stands its whole time once it has loaded.
TEST_F(WebEntryTest, TheEnginesStartCountsInTheLoadTime)
{
    ASSERT_TRUE(WriteFileAtomic(Root + "page.html", "<html><body>A page</body></html>"));
    TfrmView& view = View();
    view.show();
    SetChain(view, {displaytest::Entry(smWebPage, "file://" + Root + "page.html", 2, sfNoLog)});
    const uint64_t asked = GetTickCount64();
    ASSERT_TRUE(StepUntil(view, [&] { return view.FData->FWebBrowser != nullptr; }, 1000));
    auto* browser = static_cast<TfrmWebBrowser*>(view.FData->FWebBrowser);
    bool begunEarly = true;
    browser->FOnBegin = [&begunEarly](TfrmWebBrowser*) { begunEarly = false; };
    // The host takes 1.5 s to start, on the fake clock, before the page begins to load.
    constexpr uint32_t kStartMs = 1500;
    Clock.Advance(kStartMs);
    ASSERT_TRUE(Run(view, [&] { return !view.FData->FWebShown; })) << "the page loads";
    ASSERT_FALSE(begunEarly) << "the page began to load before the host's start was counted";
    EXPECT_GE(view.FData->FNextTime, asked + 2000 + kStartMs) << "the host's start is not in the load time";
}

// The page's time starts when it is on the screen: when the runner counts it loaded, the X
// screen shows it over the whole window.
TEST_F(WebEntryTest, ThePageIsOnTheScreenWhenItsLoadIsCounted)
{
    ASSERT_TRUE(WriteFileAtomic(Root + "page.html", "<html><body style=\"margin:0;background:#ff00ff\"></body></html>"));
    TfrmView& view = View();
    view.show();
    SetChain(view, {displaytest::Entry(smWebPage, "file://" + Root + "page.html", 2, sfNoLog)});
    ASSERT_TRUE(StepUntil(view, [&] { return view.FData->FWebBrowser != nullptr; }, 1000));
    auto* browser = static_cast<TfrmWebBrowser*>(view.FData->FWebBrowser);
    long shown = -1;
    browser->FOnComplete = [&view, &shown, done = browser->FOnComplete](TfrmWebBrowser* sender) {
        if (shown < 0) {
            const QPoint at = view.mapToGlobal(QPoint(0, 0));
            const QImage screen = view.screen()->grabWindow(0, at.x(), at.y(), view.width(), view.height()).toImage();
            shown = 0;
            for (int y = 0; y < screen.height(); ++y)
                for (int x = 0; x < screen.width(); ++x) {
                    const QRgb p = screen.pixel(x, y);
                    shown += qRed(p) > 200 && qGreen(p) < 70 && qBlue(p) > 200;
                }
        }
        done(sender);
    };
    ASSERT_TRUE(Run(view, [&] { return !view.FData->FWebShown; })) << "the page loads";
    EXPECT_EQ(shown, long(view.width()) * view.height()) << "pixels of the page on the screen when its load was counted";
}

// A page that never finishes loading is given up the grace past its time, and the schedule goes on.
TEST_F(WebEntryTest, APageThatNeverFinishesLoadingFreesTheRunnerPastItsTime)
{
    MakePictureFile("after.bmp", 16, 16, 0x00FF00);
    TfrmView& view = View();
    view.show();
    SetChain(view, {displaytest::Entry(smWebPage, Base + "/stall", 2, sfNoLog), displaytest::Entry(smFile, Root + "after.bmp", 5)});
    ASSERT_TRUE(StepUntil(view, [&] { return view.FData->FWebBrowser != nullptr; }, 1000));
    const uint64_t started = GetTickCount64();
    // The page has begun to arrive (and never ends); then its time runs on the fake clock.
    auto* browser = static_cast<TfrmWebBrowser*>(view.FData->FWebBrowser);
    bool began = false;
    browser->FOnBegin = [&began](TfrmWebBrowser*) { began = true; };
    ASSERT_TRUE(Run(view, [&] { return began; })) << "the page begins to load";
    const uint64_t limit = 2000 + kWebLoadGraceMs;
    StepUntil(view, [&] { return !Shown.empty(); }, limit - (GetTickCount64() - started) - 10);
    EXPECT_TRUE(Shown.empty()) << "the runner waits for the page while it may still load";
    ASSERT_TRUE(StepUntil(view, [&] { return !Shown.empty(); }, 1000)) << "the runner goes on";
    const uint64_t waited = Shown.front().Tick - started;
    EXPECT_GE(waited, limit);
    EXPECT_LT(waited, limit + 100);
}

// The processes of this one's descendants that belong to the web engine: the web host and the
// engine's own (QtWebEngineProcess, its name cut to 15 characters).
std::vector<pid_t> WebEngineProcesses()
{
    return kymtest::ProcessesBelow([](const std::string& name) {
        return name.rfind("QtWebEngine", 0) == 0 || name == kWebHostProgram;
    });
}

// The host is kept for the next web page when the schedule leaves the page; once no web page is
// wanted (the last display window ends, a schedule without web pages loads) it ends, and the
// engine's processes with it.
TEST_F(WebEntryTest, TheEngineAndItsProcessesEndOnceNoWebPageIsWanted)
{
    MakePictureFile("after.bmp", 16, 16, 0x00FF00);
    ASSERT_TRUE(WriteFileAtomic(Root + "page.html", "<html><body>A page</body></html>"));
    TfrmView& view = View();
    view.show();
    SetChain(view, {displaytest::Entry(smWebPage, "file://" + Root + "page.html", 1, sfNoLog),
                    displaytest::Entry(smFile, Root + "after.bmp", 5)});
    ASSERT_TRUE(StepUntil(view, [&] { return view.FData->FWebBrowser != nullptr; }, 1000));
    ASSERT_TRUE(Run(view, [&] { return !view.FData->FWebShown; })) << "the page loads";
    EXPECT_FALSE(WebEngineProcesses().empty()) << "the engine's processes run while the page stands";
    EXPECT_FALSE(WebViewModuleLoaded()) << "the engine runs in this process, which it never leaves";
    Clock.Advance(2000);
    ASSERT_TRUE(Run(view, [&] { return !Shown.empty(); })) << "the schedule goes on to the next page";
    EndSpareWebHost();
    std::vector<pid_t> left;
    const bool ended = kymtest::WaitFor([&] {
        left = WebEngineProcesses();
        return left.empty();
    });
    EXPECT_TRUE(ended) << left.size() << " of the web engine's processes still run once no web page was wanted";
}

class WebModuleTest : public EntryTest {};

TEST_F(WebModuleTest, WithoutTheModuleAWebEntryIsLoggedAndTheScheduleGoesOn)
{
    if (WebViewModuleLoaded())
        GTEST_SKIP() << "the web view module is already loaded in this process";
    const AnsiString empty = Root + "noplugins";
    ASSERT_TRUE(ForceDirectories(empty));
    SetInstalledPluginFolders({empty});
    MakePictureFile("after.bmp", 16, 16, 0x00FF00);
    TfrmView& view = View();
    view.show();
    SetChain(view, {displaytest::Entry(smWebPage, "http://127.0.0.1:9/", 30, sfNoLog), displaytest::Entry(smFile, Root + "after.bmp", 5)});
    const bool shown = StepUntil(view, [&] { return !Shown.empty(); }, 1000);
    SetInstalledPluginFolders({});
    ASSERT_TRUE(shown) << "the entry after the web page plays at once";
    EXPECT_EQ(ShownNames(), std::vector<AnsiString>{"after.bmp"});
    EXPECT_EQ(view.FData->FWebBrowser, nullptr);
    EXPECT_FALSE(WebViewModuleLoaded());
    const std::vector<AnsiString> expected{
        "Error displaying web page http://127.0.0.1:9/: The web view module kymweb.so was not found in the program's plug-in folders"};
    EXPECT_EQ(Status, expected);
}

// A web host in the plug-in folder that others may write to is not run (it would run with the
// program's rights): the entry says why and the schedule goes on.
TEST_F(WebModuleTest, AWebHostOthersMayWriteIsNotRun)
{
    const AnsiString folder = Root + "hostplugins/";
    ASSERT_TRUE(ForceDirectories(folder));
    const AnsiString ran = Root + "host-ran";
    ASSERT_TRUE(WriteFileAtomic(folder + kWebHostProgram, "#!/bin/sh\ntouch '" + ran + "'\nexec cat >/dev/null\n"));
    ASSERT_EQ(chmod((folder + kWebHostProgram).c_str(), 0777), 0);
    SetInstalledPluginFolders({folder});
    MakePictureFile("after.bmp", 16, 16, 0x00FF00);
    TfrmView& view = View();
    view.show();
    SetChain(view, {displaytest::Entry(smWebPage, "http://127.0.0.1:9/", 30, sfNoLog), displaytest::Entry(smFile, Root + "after.bmp", 5)});
    const bool shown = StepUntil(view, [&] { return !Shown.empty(); }, 1000);
    SetInstalledPluginFolders({});
    ASSERT_TRUE(shown) << "the entry after the web page plays at once";
    EXPECT_EQ(view.FData->FWebBrowser, nullptr);
    EXPECT_FALSE(FileExists(ran)) << "the web host was started";
    const AnsiString said = "Error displaying web page http://127.0.0.1:9/: The web host " + folder + kWebHostProgram +
                            " is not run: The file is writable by others: ";
    ASSERT_EQ(Status.size(), 1u);
    EXPECT_EQ(Status[0].substr(0, said.size()), said);
}

// A web host that ends before the schedule lets it go (its engine would not start: as root
// without the sandbox turned off, say) leaves the page unshown, and the status log says so, with
// the engine's error where it gave one.
TEST_F(WebModuleTest, AWebHostThatEndsUnaskedIsLogged)
{
    const struct {
        const char* Script;
        const char* Said;
    } cases[] = {
        {"exit 3", ""},
        {"echo 'Init Parameters:' >&2\n"
         "echo '[9:9:1217/083006.597541:ERROR:zygote_host_impl_linux.cc(90)] Running as root without --no-sandbox "
         "is not supported.' >&2\nexit 1",
         ": Running as root without --no-sandbox is not supported."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Script);
        Status.clear();
        const AnsiString folder = Root + "hostplugins/";
        ASSERT_TRUE(ForceDirectories(folder));
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        ASSERT_TRUE(WriteFileAtomic(folder + kWebHostProgram, AnsiString("#!/bin/sh\n") + c.Script + "\n"));
        ASSERT_EQ(chmod((folder + kWebHostProgram).c_str(), 0755), 0);
        SetInstalledPluginFolders({folder});
        TfrmView& view = View();
        view.show();
        SetChain(view, {displaytest::Entry(smWebPage, "http://127.0.0.1:9/", 30, sfNoLog)});
        ASSERT_TRUE(StepUntil(view, [&] { return view.FData->FWebBrowser != nullptr; }, 1000)) << "the web page starts";
        // The host ends in real time.
        const bool logged = WaitReal([&] { return !Status.empty(); }, 10000);
        SetInstalledPluginFolders({});
        ASSERT_TRUE(logged) << "the host's end was never logged";
        const std::vector<AnsiString> expected{"Error displaying web page http://127.0.0.1:9/: the web host " + folder +
                                               kWebHostProgram + " ended" + c.Said};
        EXPECT_EQ(Status, expected);
        view.StopPageComponents();
    }
}

} // namespace
} // namespace kym
