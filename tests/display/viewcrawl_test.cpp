// Crawls in display windows: a crawl entry starts with the next page and runs on
// over the following ones, a crawl entry naming the running crawl's file (relative or
// absolute) keeps it, rendered text items follow each other with the hand-over frame, a crawl
// that holds the schedule, a changed schedule stopping the crawl, the preview keys, and a crawl
// that moves on its own pace while the play loop sleeps.
#include <chrono>

#include <QKeyEvent>
#include <QTimer>

#include "display/fHCrawl.h"
#include "display/uGeneratedEntries.h"
#include "display/uHeartbeat.h"
#include "display/uViewCrawl.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/strings.h"
#include "tests/display/entry_helpers.h"

namespace kym {
namespace {

using entrytest::EntryTest;

class ViewCrawlTest : public EntryTest {
protected:
    void MakeCrawlFile(const char* name, const AnsiString& text)
    {
        TTextPage page;
        page.Width = 320;
        page.Height = 240;
        TTextLine* line = page.AddLine();
        TTextPhrase* phrase = page.AddPhrase(*line);
        phrase->Text = text;
        phrase->Font.Set("Arial", 20);
        phrase->Color = clWhite;
        entrytest::WritePageFile(Root + name, page);
    }

    TSched* CrawlEntry(const AnsiString& file, int32_t flags = 0)
    {
        TSched* e = displaytest::Entry(smCrawl, file, 8);
        e->Parm2 = flags;
        return e;
    }
};

TEST_F(ViewCrawlTest, ACrawlStartsWithTheNextPageAndRunsOnOverTheFollowingOnes)
{
    MakeCrawlFile("news.mvq", "Breaking news: the crawl runs over the pages");
    MakePictureFile("one.bmp", 320, 240, 0x202020);
    MakePictureFile("two.bmp", 320, 240, 0x404040);
    TfrmView& view = View();
    SetChain(view, {CrawlEntry(".\\news.mvq"), displaytest::Entry(smFile, Root + "one.bmp", 2),
                    displaytest::Entry(smFile, Root + "two.bmp", 2)});
    ASSERT_TRUE(StepUntil(view, [&] { return ViewCrawl(view) != nullptr; }, 3000));
    TfrmHCrawl* crawl = ViewCrawl(view);
    EXPECT_TRUE(crawl->FRunning);
    EXPECT_EQ(crawl->FCrawlFile, Root + "news.mvq");
    EXPECT_EQ(ShownNames(), std::vector<AnsiString>{"one.bmp"});
    ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() == 2; }, 5000));
    EXPECT_EQ(ViewCrawl(view), crawl) << "the same crawl runs over the second page";
    EXPECT_TRUE(crawl->FRunning);
}

TEST_F(ViewCrawlTest, ACrawlEntryNamingTheRunningCrawlsFileKeepsItRelativeOrAbsolute)
{
    MakeCrawlFile("news.mvq", "Breaking news");
    MakeCrawlFile("other.mvq", "Other news");
    MakePictureFile("one.bmp", 320, 240, 0x202020);
    const struct {
        AnsiString Second;
        bool Same;
    } cases[] = {{".\\news.mvq", true}, {Root + "news.mvq", true}, {".\\NEWS.MVQ", true}, {".\\other.mvq", false}};
    for (const auto& c : cases) {
        Shown.clear();
        TfrmView& view = View();
        SetChain(view, {CrawlEntry(".\\news.mvq"), displaytest::Entry(smFile, Root + "one.bmp", 1), CrawlEntry(c.Second),
                        displaytest::Entry(smFile, Root + "one.bmp", 1)});
        ASSERT_TRUE(StepUntil(view, [&] { return ViewCrawl(view) != nullptr; }, 3000));
        // Crawls are told apart by their numbers: a new one may take the old one's memory.
        const int32_t first = ViewCrawl(view)->FNumber;
        const int64_t moved = ViewCrawl(view)->FMovedSteps;
        ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() == 2 && view.FData->FComponentsRunning; }, 5000));
        ASSERT_NE(ViewCrawl(view), nullptr);
        EXPECT_EQ(ViewCrawl(view)->FNumber == first, c.Same) << c.Second;
        if (c.Same) {
            EXPECT_GT(ViewCrawl(view)->FMovedSteps, moved) << "it went on moving";
        }
    }
}

TEST_F(ViewCrawlTest, RenderedTextItemsFollowEachOtherOnceTheTextHasEntered)
{
    MakeCrawlFile("tpl.mvq", "");
    TfrmView& view = View();
    const AnsiString config = "TEMPLATE=" + Root + "tpl.mvq";
    TSched* first = displaytest::Entry(skRenderedTextKind, "First story goes by", 9);
    first->Config = config;
    TSched* second = displaytest::Entry(skRenderedTextKind, "Second story follows", 9);
    second->Config = config;
    SetChain(view, {first, second});
    ASSERT_TRUE(StepUntil(view, [&] { return ViewCrawl(view) != nullptr; }, 1000));
    TfrmHCrawl* crawl = ViewCrawl(view);
    EXPECT_EQ(crawl->FFlags & 0x30, 0x30);
    EXPECT_NE(crawl->FText.find("First story"), AnsiString::npos);
    const int32_t number = crawl->FNumber;
    // The text has entered once its end is inside the window: position + width < window width.
    const int64_t entersAt = crawl->width() - crawl->FCurWidth;
    int64_t lastPosition = crawl->FPosition;
    ASSERT_TRUE(StepUntil(view, [&] {
        if (ViewCrawl(view)->FNumber == number) {
            lastPosition = ViewCrawl(view)->FPosition;
            return false;
        }
        return true;
    }, 60000, 20));
    EXPECT_LE(lastPosition, entersAt + 2 * 9) << "the next item waited for the text to enter";
    EXPECT_GT(lastPosition, entersAt - 2 * 9 - 10) << "and started as soon as it had";
    TfrmHCrawl* next = ViewCrawl(view);
    EXPECT_NE(next->FText.find("Second story"), AnsiString::npos);
    ASSERT_TRUE(next->FLeadGraphic) << "the new crawl begins with what was on screen";
}

TEST_F(ViewCrawlTest, TheHandOverFrameIsTheRunningCrawlFollowedByTheEndOfStoryPicture)
{
    MakeCrawlFile("tpl.mvq", "");
    ForceDirectories(Root + "stories");
    MakePictureFile("stories/placeholder.png", 30, 10, 0x00FF00);
    TfrmView& view = View();
    ShowRenderedCrawl(view, "A story", 8, "TEMPLATE=" + Root + "tpl.mvq", 0x30);
    TfrmHCrawl* running = ViewCrawl(view);
    ASSERT_NE(running, nullptr);
    for (int i = 0; i < 50; ++i) {
        Clock.Advance(20);
        running->StepNow();
    }
    running->FLeadColor = 0x0000FF;
    const struct {
        AnsiString Config;
        int32_t ExtraWidth;
    } cases[] = {{"FILE=" + Root + "stories/a.txt", 30}, {"FILE=" + Root + "a.txt", 0}, {"", 0}};
    for (const auto& c : cases) {
        std::unique_ptr<TBitmap> lead = CrawlLeadPicture(*running, view.height(), c.Config);
        const TBitmap& frame = running->Frame();
        ASSERT_EQ(lead->Width(), frame.Width() + c.ExtraWidth) << c.Config;
        ASSERT_EQ(lead->Height(), frame.Height());
        for (int32_t x = 0; x < frame.Width(); x += 37)
            EXPECT_EQ(displaytest::Rgb(*lead, x, frame.Height() / 2), displaytest::Rgb(frame, x, frame.Height() / 2))
                << "the frame on screen at " << x;
        if (c.ExtraWidth) {
            const int32_t top = (frame.Height() - 10) / 2;
            EXPECT_EQ(displaytest::Rgb(*lead, frame.Width() + 5, top + 5), 0x00FF00u) << "the picture";
            if (top > 0) {
                EXPECT_EQ(displaytest::Rgb(*lead, frame.Width() + 5, 0), 0xFF0000u) << "the strip in the lead colour";
            }
        }
    }
}

TEST_F(ViewCrawlTest, ACrawlWithTheHoldFlagHoldsTheRunnerWhileItRuns)
{
    MakeCrawlFile("news.mvq", "Held");
    MakePictureFile("one.bmp", 320, 240, 0x202020);
    TfrmView& view = View();
    SetChain(view, {CrawlEntry(".\\news.mvq", cfHoldSchedule), displaytest::Entry(smFile, Root + "one.bmp", 1),
                    displaytest::Entry(smFile, Root + "one.bmp", 1)});
    ASSERT_TRUE(StepUntil(view, [&] { return ViewCrawl(view) != nullptr; }, 3000));
    EXPECT_FALSE(DisplayHooks.CrawlAllowsAdvance(view));
    StepFor(view, 3000);
    EXPECT_EQ(Shown.size(), 1u) << "no further page while the crawl holds the schedule";
    StopViewCrawl(view);
    EXPECT_TRUE(DisplayHooks.CrawlAllowsAdvance(view));
    EXPECT_FALSE(view.FData->FCrawlActive);
}

TEST_F(ViewCrawlTest, AChangedScheduleStopsTheCrawl)
{
    MakeCrawlFile("news.mvq", "Until the schedule changes");
    MakePictureFile("one.bmp", 320, 240, 0x202020);
    const AnsiString schedule = Root + "s.scd";
    displaytest::WriteScheduleFile(schedule, {CrawlEntry(".\\news.mvq"), displaytest::Entry(smFile, Root + "one.bmp", 30)});
    TfrmView& view = View();
    view.FRunner->FSchedulePath = schedule;
    view.FRunner->ReloadSchedule();
    ASSERT_TRUE(StepUntil(view, [&] { return ViewCrawl(view) != nullptr; }, 3000));
    EXPECT_EQ(view.FRunner->FCrawlSchedulePath, schedule);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    displaytest::WriteScheduleFile(schedule, {displaytest::Entry(smFile, Root + "one.bmp", 30)});
    StepFor(view, 2000);
    EXPECT_EQ(ViewCrawl(view), nullptr);
}

TEST_F(ViewCrawlTest, PreviewKeysMoveTheCrawlAndEnterKeepsItsOffset)
{
    MakeCrawlFile("news.mvq", "Preview");
    TfrmView& view = View();
    view.FData->FPendingCrawlFile = ".\\news.mvq";
    view.FData->FPendingCrawlFlags = cfAboveBottom;
    view.FData->FPendingCrawlOffset = 10;
    StartPendingCrawl(view);
    TfrmHCrawl* crawl = ViewCrawl(view);
    ASSERT_NE(crawl, nullptr);
    view.FCrawlPreview = true;
    const int32_t start = crawl->FBottomOffset;
    const struct {
        int Key;
        int32_t Move;
    } keys[] = {{Qt::Key_PageUp, 20}, {Qt::Key_PageDown, -20}, {Qt::Key_Up, 1}, {Qt::Key_Up, 1}, {Qt::Key_Down, -1}};
    int32_t expected = start;
    for (const auto& k : keys) {
        QKeyEvent event(QEvent::KeyPress, k.Key, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
        expected += k.Move;
        EXPECT_EQ(crawl->FBottomOffset, expected) << k.Key;
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    EXPECT_EQ(view.FPreviewOffset, expected);
    EXPECT_TRUE(view.FEnterPressed);
    EXPECT_TRUE(view.FData->FStopped);
}

TEST_F(ViewCrawlTest, ACrawlThatCannotBeLoadedLeavesTheDisplayGoingOn)
{
    MakePictureFile("one.bmp", 320, 240, 0x202020);
    ASSERT_TRUE(WriteFileAtomic(Root + "broken.mvq", "not a page"));
    TfrmView& view = View();
    SetChain(view, {CrawlEntry(".\\broken.mvq"), displaytest::Entry(smFile, Root + "one.bmp", 1),
                    CrawlEntry(".\\gone.mvq"), displaytest::Entry(smFile, Root + "one.bmp", 1)});
    ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() >= 3; }, 10000));
    TfrmHCrawl* crawl = ViewCrawl(view);
    EXPECT_TRUE(!crawl || !crawl->FRunning);
}

TEST_F(ViewCrawlTest, ACrawlMovesOnItsOwnPaceWithoutSteppingThePlayLoop)
{
    using SteadyClock = std::chrono::steady_clock;
    SetClock(nullptr);
    AnsiString text;
    for (int i = 0; i < 50; ++i)
        text += "Breaking news " + IntToStr(i) + ": the crawl runs over the page. ";
    MakeCrawlFile("news.mvq", text);
    MakePictureFile("one.bmp", 320, 240, 0x202020);
    TfrmView& view = View();
    SetChain(view, {CrawlEntry(".\\news.mvq"), displaytest::Entry(smFile, Root + "one.bmp", 3600)});

    // Speed 8 owes a pixel every 11.1 ms: 45 movements take half a second.
    constexpr int64_t kMoves = 45;
    int steps = 0, stepsWhileMoving = 0;
    int64_t movedAtStart = -1;
    DisplayHooks.DeviceTick = [&](TfrmView&) {
        ++steps;
        if (movedAtStart >= 0)
            ++stepsWhileMoving;
    };
    // The watch ticks as the heartbeat does, so that it does not wake the loop itself.
    QTimer watch;
    watch.setInterval(5);
    const auto start = SteadyClock::now();
    QObject::connect(&watch, &QTimer::timeout, [&] {
        TfrmHCrawl* crawl = ViewCrawl(view);
        if (crawl && movedAtStart < 0 && !Shown.empty())
            movedAtStart = crawl->FMovedSteps;
        if ((crawl && movedAtStart >= 0 && crawl->FMovedSteps - movedAtStart >= kMoves) ||
            SteadyClock::now() - start > std::chrono::seconds(20))
            view.Abort();
    });
    SetHeartbeatTimer(&watch);
    watch.start();
    view.PlayUntilDone();
    watch.stop();
    SetHeartbeatTimer(nullptr);
    TfrmHCrawl* crawl = ViewCrawl(view);
    ASSERT_NE(crawl, nullptr);
    const int64_t moved = crawl->FMovedSteps - movedAtStart;
    ASSERT_GE(moved, kMoves) << "the crawl did not move";
    // A loop woken for every movement steps at least once per pixel; one that sleeps through
    // them, about four times a second.
    EXPECT_LT(stepsWhileMoving, 15) << stepsWhileMoving << " steps for " << moved << " movements (" << steps
                                    << " in all)";
}

} // namespace
} // namespace kym
