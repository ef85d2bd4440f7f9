// Slide shows through the show program (a stand-in script on the PATH records what it was
// given), the "not available" error, and the web window against a slow loopback page.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "display/fWebBrowser.h"
#include "display/uPresentation.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/dynlib.h"
#include "tests/display/display_helpers.h"
#include "tests/foundation/dbtest_helpers.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

using displaytest::DisplayTest;

class PresentationTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        SavedPath = getenv("PATH") ? getenv("PATH") : "";
        TViewerObject::FreeInstance();
    }
    void TearDown() override
    {
        setenv("PATH", SavedPath.c_str(), 1);
        TViewerObject::FreeInstance();
        DisplayTest::TearDown();
    }
    AnsiString SavedPath;
};

TEST_F(PresentationTest, AShowRunsToItsEndAndTheViewerIsKept)
{
    const AnsiString bin = Root + "bin/";
    ForceDirectories(bin);
    // The stand-in show program writes its arguments, one a line, and ends after a moment.
    ASSERT_TRUE(WriteFileAtomic(bin + "soffice", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> \"" + Root +
                                                     "args.txt\"\nsleep 0.3\n"));
    chmod((bin + "soffice").c_str(), 0755);
    setenv("PATH", (bin + ":" + SavedPath).c_str(), 1);
    ASSERT_TRUE(WriteFileAtomic(Root + "talk; rm -rf x.pps", "show"));
    int quits = 0;
    QElapsedTimer timer;
    timer.start();
    PlayPresentation(nullptr, Root + "talk; rm -rf x.pps");
    EXPECT_GE(timer.elapsed(), 250) << "returns when the show has ended";
    TViewerObject* first = TViewerObject::Instance(nullptr);
    first->OnQuit = [&](TViewerObject*) { ++quits; };
    PlayPresentation(nullptr, Root + "talk; rm -rf x.pps");
    EXPECT_EQ(TViewerObject::Instance(nullptr), first) << "two shows use one viewer";
    EXPECT_EQ(quits, 1);
    AnsiString args;
    ASSERT_TRUE(ReadFileToString(Root + "args.txt", args));
    const AnsiString expected = "--nologo\n--norestore\n--nodefault\n-env:UserInstallation=file://" +
                                first->FProfile + "\n--show\n" + Root + "talk; rm -rf x.pps\n";
    EXPECT_EQ(args, expected + expected) << "the file name stays one argument";
}

TEST_F(PresentationTest, WithoutTheShowProgramSlideShowsAreNotAvailable)
{
    setenv("PATH", (Root + "empty").c_str(), 1);
    try {
        PlayPresentation(nullptr, Root + "talk.pps");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(AnsiString(e.what()), "slide shows are not available");
    }
}

// A page that answers after a delay. The server waits for the page's request as long as the test
// waits for the web engine to start (it had given up after 9 s, so a slow start never loaded
// the page), then a few seconds for the engine's other requests.
constexpr const char* kSlowPage = R"PY(
import sys, time, http.server
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        time.sleep(0.6)
        body = b'<html><body style="background:#00ff00">slow</body></html>'
        self.send_response(200); self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body))); self.end_headers(); self.wfile.write(body)
    def log_message(self, *a): pass
srv = http.server.HTTPServer(('127.0.0.1', 0), H)
print(srv.server_address[1], flush=True)
srv.timeout = 150
srv.handle_request()
srv.timeout = 3
for _ in range(2): srv.handle_request()
)PY";

class WebWindowTest : public DisplayTest {};

TEST_F(WebWindowTest, ASlowPageTellsHowLongItTookToLoad)
{
    if (AnsiString(getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "") != "xcb")
        GTEST_SKIP() << "web pages are tested on X11 (WebWindowTest.OnX11, on a virtual screen)";
    SetClock(nullptr); // the page's own time is measured
    ASSERT_TRUE(WriteFileAtomic(Root + "slow.py", kSlowPage));
    FILE* server = popen((AnsiString(dbtest::kPython) + " " + Root + "slow.py").c_str(), "r");
    ASSERT_NE(server, nullptr);
    int port = 0;
    ASSERT_EQ(fscanf(server, "%d", &port), 1);
    SetInstalledPluginFolders({KYM_WEB_MODULE_DIR});
    TfrmWebBrowser browser;
    SetInstalledPluginFolders({});
    ASSERT_NE(browser.web, nullptr) << browser.LoadError();
    browser.resize(320, 240);
    browser.show();
    uint32_t loadTime = 0;
    browser.FOnComplete = [&](TfrmWebBrowser* sender) { loadTime = sender->ElapsedSinceBegin(); };
    browser.NavigateFlags("http://127.0.0.1:" + IntToStr(port) + "/", nfNoHistory | nfNoReadFromCache | nfNoWriteToCache);
    // A deadline for the web engine's start and the page: the engine alone took 27 s to start on
    // a machine at load 30.
    EXPECT_TRUE(kymtest::WaitFor([&] { return browser.FComplete; }, std::chrono::seconds(120)));
    EXPECT_GE(loadTime, 550u) << "the entry's time grows by the page's loading time";
    pclose(server);
}

} // namespace
} // namespace kym
