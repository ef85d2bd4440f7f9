// What the program makes of its web host's words, with a scripted host in the web host's place:
// the test says each line the host would say and reads what the program told the host. What a
// host kept from the page before says before it has put that page away ("parked") is not the
// next page's (its failure, its load, its drawing); a page held out of view tells its load only
// once brought into view; a page that failed is never shown, nor one shown before its load ended
// when that load fails; a page that fails once it is the display's ends its time at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <QEvent>
#include <QKeyEvent>

#include "display/fWebBrowser.h"
#include "display/uMediaEntries.h"
#include "display/uWebView.h"
#include "platform/sys/dynlib.h"
#include "tests/common/wait_for.h"
#include "tests/display/entry_helpers.h"

namespace kym {
namespace {

using entrytest::EntryTest;

// The host: it writes "pid <its id>" to told.log beside it, then every command it is given;
// every line written to say-<its id>.fifo beside it goes to its output; it ends when its input
// closes.
constexpr const char* kScriptedHost = R"PY(#!/usr/bin/python3
import os, select
here = os.path.dirname(os.path.abspath(__file__))
told = open(os.path.join(here, 'told.log'), 'ab', buffering=0)
fifo = os.path.join(here, 'say-%d.fifo' % os.getpid())
os.mkfifo(fifo, 0o600)
say = os.open(fifo, os.O_RDWR)
told.write(b'pid %d\n' % os.getpid())
while True:
    ready, _, _ = select.select([0, say], [], [])
    if 0 in ready:
        data = os.read(0, 4096)
        if not data:
            break
        told.write(data)
    if say in ready:
        os.write(1, os.read(say, 4096))
)PY";

// Counts the keys that reach a widget (what the host passes on arrives after every line it
// said before).
class TKeyCount : public QObject {
public:
    int Keys = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++Keys;
        return QObject::eventFilter(watched, event);
    }
};

class WebHostEventsTest : public EntryTest {
protected:
    void SetUp() override
    {
        EntryTest::SetUp();
        // A host kept by an earlier test is not this test's.
        EndSpareWebHost();
        Folder = Root + "webhost/";
        ASSERT_TRUE(ForceDirectories(Folder));
        ASSERT_EQ(chmod(Folder.c_str(), 0755), 0);
        ASSERT_TRUE(WriteFileAtomic(Folder + kWebHostProgram, kScriptedHost));
        ASSERT_EQ(chmod((Folder + kWebHostProgram).c_str(), 0755), 0);
        SetInstalledPluginFolders({Folder});
    }
    void TearDown() override
    {
        EndSpareWebHost();
        SetInstalledPluginFolders({});
        EntryTest::TearDown();
    }

    // The host started last says a line.
    void Say(const std::string& line)
    {
        std::string pid;
        {
            std::ifstream in(Folder + "told.log");
            for (std::string told; std::getline(in, told);)
                if (told.rfind("pid ", 0) == 0)
                    pid = told.substr(4);
        }
        ASSERT_FALSE(pid.empty()) << "no host runs";
        const int fd = open((Folder + "say-" + pid + ".fifo").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << "no host reads what it is to say";
        const std::string text = line + "\n";
        ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        close(fd);
    }
    // How often the program told the host a command beginning with `command`.
    int Told(const std::string& command) const
    {
        std::ifstream in(Folder + "told.log");
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.rfind(command, 0) == 0;
        return count;
    }
    bool WaitTold(const std::string& command, int times = 1)
    {
        return WaitReal([&] { return Told(command) >= times; }, int(kymtest::kGenerousWait.count()));
    }
    // Every line said so far has been read and acted on: the host passes a key on, which comes
    // to the browser after them.
    bool Heard(TfrmWebBrowser& browser)
    {
        TKeyCount keys;
        browser.installEventFilter(&keys);
        Say("key " + std::to_string(int(Qt::Key_F13)) + " 0");
        const bool heard = WaitReal([&] { return keys.Keys > 0; }, int(kymtest::kGenerousWait.count()));
        browser.removeEventFilter(&keys);
        return heard;
    }

    // A browser whose completions and failures are counted.
    struct TCounted {
        std::unique_ptr<TfrmWebBrowser> Browser;
        int Begun = 0, Completed = 0, Failed = 0;
    };
    std::unique_ptr<TCounted> NewBrowser()
    {
        auto counted = std::make_unique<TCounted>();
        counted->Browser = std::make_unique<TfrmWebBrowser>();
        TCounted* c = counted.get();
        c->Browser->FOnBegin = [c](TfrmWebBrowser*) { ++c->Begun; };
        c->Browser->FOnComplete = [c](TfrmWebBrowser*) { ++c->Completed; };
        c->Browser->FOnFailed = [c](TfrmWebBrowser*) { ++c->Failed; };
        return counted;
    }

    // Navigates, and waits until the host has been told.
    void Navigate(TCounted& page, const char* address)
    {
        const std::string url = std::string("url ") + address;
        const int told = Told(url);
        page.Browser->Navigate(address);
        ASSERT_TRUE(WaitTold(url, told + 1)) << "the host was not told the address";
    }

    // A page shown whole: loaded, shown by the host, drawn (in view at once off X11).
    void ShowPage(TCounted& page, const char* address)
    {
        Navigate(page, address);
        Say("started");
        Say("finished 1");
        const int shows = Told("show");
        ASSERT_TRUE(WaitTold("show", shows + 1)) << "the loaded page was not shown";
        Say("drawn");
        ASSERT_TRUE(WaitReal([&] { return page.Completed > 0; }, int(kymtest::kGenerousWait.count())))
            << "the drawn page did not complete";
    }

    AnsiString Folder;
};

// What the host says of the page before, until it has put it away, is not the next page's: not
// its failure, its load or its drawing.
TEST_F(WebHostEventsTest, WhatAKeptHostSaysOfThePageBeforeIsNotTheNextPages)
{
    const char* leftovers[] = {"failed the server answered HTTP 404", "finished 1", "drawn"};
    for (const char* leftover : leftovers) {
        SCOPED_TRACE(leftover);
        // A host of its own for each.
        EndSpareWebHost();
        std::unique_ptr<TCounted> before = NewBrowser();
        ShowPage(*before, "http://127.0.0.1:9/before");
        // The page goes: its host is kept for the next one and told to put the page away; it
        // still says something of that page before it has.
        const int parks = Told("park");
        before.reset();
        ASSERT_TRUE(WaitTold("park", parks + 1)) << "the host was not kept";
        Say(leftover);
        Say("parked");
        std::unique_ptr<TCounted> next = NewBrowser();
        const int shows = Told("show");
        Navigate(*next, "http://127.0.0.1:9/next");
        Say("started");
        ASSERT_TRUE(Heard(*next->Browser));
        EXPECT_EQ(next->Failed, 0) << "the page before's failure failed the next page";
        EXPECT_EQ(next->Begun, 1) << "the next page's load was not told begun once";
        EXPECT_EQ(Told("show"), shows) << "the next page was shown before it loaded";
        Say("finished 1");
        EXPECT_TRUE(WaitTold("show", shows + 1)) << "the next page, loaded, was not shown";
        ASSERT_TRUE(Heard(*next->Browser));
        EXPECT_EQ(next->Completed, 0) << "the next page completed before it had drawn";
        Say("drawn");
        EXPECT_TRUE(WaitReal([&] { return next->Completed > 0; }, int(kymtest::kGenerousWait.count())))
            << "the next page did not complete once drawn";
        EXPECT_EQ(next->Failed, 0);
    }
}

// A page made ready before its time loads and draws out of sight; its load is told only once it
// is brought into view, where its time starts.
TEST_F(WebHostEventsTest, APageHeldOutOfViewTellsItsLoadOnceBroughtIntoView)
{
    std::unique_ptr<TCounted> page = NewBrowser();
    page->Browser->HoldOutOfView();
    Navigate(*page, "http://127.0.0.1:9/ready");
    Say("started");
    Say("finished 1");
    ASSERT_TRUE(WaitTold("show")) << "the loaded page was not drawn out of sight";
    Say("drawn");
    ASSERT_TRUE(Heard(*page->Browser));
    EXPECT_FALSE(page->Browser->FComplete) << "the page held out of view told its load";
    EXPECT_EQ(page->Completed, 0) << "the page held out of view completed";
    page->Browser->BringIntoView();
    EXPECT_TRUE(WaitReal([&] { return page->Completed == 1; }, int(kymtest::kGenerousWait.count())))
        << "the page brought into view did not complete";
}

// A page whose address did not load is never shown (the engine's error page, white, would be):
// whatever the host says after its failure, the program does not have it shown.
TEST_F(WebHostEventsTest, APageThatFailedIsNeverShown)
{
    std::unique_ptr<TCounted> page = NewBrowser();
    Navigate(*page, "http://127.0.0.1:9/gone");
    Say("started");
    Say("failed the page could not be loaded (Connection refused)");
    Say("finished 0");
    Say("drawn");
    ASSERT_TRUE(Heard(*page->Browser));
    EXPECT_EQ(page->Failed, 1);
    EXPECT_EQ(page->Browser->Failure(), "the page could not be loaded (Connection refused)");
    EXPECT_EQ(page->Completed, 0);
    EXPECT_EQ(Told("show"), 0) << "the failed page was shown";
}

// A page still loading is shown all the same after a while (a stream never ends loading); when
// that load then fails, the page fails as one that was never shown.
TEST_F(WebHostEventsTest, APageShownBeforeItsLoadEndedFailsWhenTheLoadFails)
{
    std::unique_ptr<TCounted> page = NewBrowser();
    Navigate(*page, "http://127.0.0.1:9/slow");
    Say("started");
    ASSERT_TRUE(WaitTold("show")) << "the page still loading was never shown";
    Say("drawn");
    ASSERT_TRUE(Heard(*page->Browser));
    EXPECT_EQ(page->Failed, 0);
    Say("failed the server answered HTTP 404");
    Say("finished 0");
    ASSERT_TRUE(Heard(*page->Browser));
    EXPECT_EQ(page->Failed, 1) << "the page's failed load left it shown";
    EXPECT_EQ(page->Completed, 0);
}

// A web page that fails once it is the display's (its host's start and its load took longer than
// the page before) ends its time at once: the next entry follows, and the status log says why.
TEST_F(WebHostEventsTest, APageThatFailsOnTheDisplayEndsItsTimeAtOnce)
{
    MakePictureFile("after.bmp", 16, 16, 0x00FF00);
    TfrmView& view = View();
    view.show();
    SetChain(view, {displaytest::Entry(smWebPage, "http://127.0.0.1:9/late", 600, sfNoLog),
                    displaytest::Entry(smFile, Root + "after.bmp", 5)});
    ASSERT_TRUE(StepUntil(view, [&] { return view.FData->FWebBrowser != nullptr; }, 1000));
    ASSERT_TRUE(WaitTold("url http://127.0.0.1:9/late"));
    Say("started");
    Say("failed the server answered HTTP 404");
    Say("finished 0");
    const AnsiString said = "Error displaying web page http://127.0.0.1:9/late: the server answered HTTP 404";
    ASSERT_TRUE(WaitReal([&] { return !Status.empty(); }, int(kymtest::kGenerousWait.count())))
        << "the failure was never logged";
    EXPECT_EQ(Status, std::vector<AnsiString>{said});
    EXPECT_TRUE(StepUntil(view, [&] { return !Shown.empty(); }, 1000)) << "the failed page keeps its time";
    EXPECT_EQ(ShownNames(), std::vector<AnsiString>{"after.bmp"});
}

} // namespace
} // namespace kym
