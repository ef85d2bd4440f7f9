// Web-page entries in a real browser, on X11 only (WebEntryTest under xvfb-run
// with the web window's tests): a page that reloads itself adds its load time once, and a page
// that never finishes loading frees the runner at the end of its time.
#include <QWebEngineView>

#include "display/fWebBrowser.h"
#include "display/uViewExtras.h"
#include "platform/rtl/strings.h"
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
            GTEST_SKIP() << "web pages are tested on X11 (WebWindowTest.OnX11 under xvfb-run)";
        SetClock(nullptr); // the page's own loading time is measured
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
        EntryTest::TearDown();
    }

    bool Run(TfrmView& view, const std::function<bool()>& done, int ms)
    {
        return WaitReal(
            [&] {
                view.FRunner->Step();
                return done();
            },
            ms);
    }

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
    ASSERT_TRUE(Run(view, [&] { return view.FData->FWebBrowser != nullptr; }, 5000));
    auto* browser = static_cast<TfrmWebBrowser*>(view.FData->FWebBrowser);
    int loads = 0;
    QObject::connect(browser->web, &QWebEngineView::loadFinished, [&](bool) { ++loads; });
    ASSERT_TRUE(Run(view, [&] { return !view.FData->FWebShown; }, 15000)) << "the first load frees the runner";
    const uint64_t end = view.FData->FNextTime;
    ASSERT_TRUE(Run(view, [&] { return loads >= 3 || !Shown.empty(); }, 15000));
    EXPECT_EQ(view.FData->FNextTime, end) << "later loads add nothing";
    ASSERT_TRUE(Run(view, [&] { return !Shown.empty(); }, 15000));
    EXPECT_EQ(ShownNames(), std::vector<AnsiString>{"after.bmp"});
}

TEST_F(WebEntryTest, APageThatNeverFinishesLoadingFreesTheRunnerAtItsTime)
{
    MakePictureFile("after.bmp", 16, 16, 0x00FF00);
    TfrmView& view = View();
    view.show();
    SetChain(view, {displaytest::Entry(smWebPage, Base + "/stall", 2, sfNoLog), displaytest::Entry(smFile, Root + "after.bmp", 5)});
    ASSERT_TRUE(Run(view, [&] { return view.FData->FWebBrowser != nullptr; }, 5000));
    const uint64_t started = GetTickCount64();
    ASSERT_TRUE(Run(view, [&] { return !Shown.empty(); }, 15000)) << "the runner goes on";
    const uint64_t waited = GetTickCount64() - started;
    EXPECT_GE(waited, 1900u);
    EXPECT_LT(waited, 6000u);
}

} // namespace
} // namespace kym
