// Interactive pages and hot spots: the wake-up page on a click, the hot-spot
// actions through the history (go to, group, back, next in group, home, sound, print), the
// first of two overlapping hot spots, the print wait that ignores further clicks, and the
// schedule starting again at its next page once the clicked pages have had their time.
#include <QPrinter>
#include <QTimer>

#include "display/uHotSpotClick.h"
#include "model/uBasicTextPage.h"
#include "model/uHotSpots.h"
#include "platform/rtl/strings.h"
#include "platform/ui/printing.h"
#include "tests/display/entry_helpers.h"

namespace kym {
namespace {

using entrytest::EntryTest;

// Clicks through interactive pages on a fake clock. MakeSpotPage writes page files under Root, a
// view gets its wake-up page from a schedule entry or from Interactive, and HotSpotClick acts on a
// point in the window. Shown lists the pages displayed, so a click is judged by whether that list
// grew and by the history it left. Click also lets the page change finish, which the next click
// needs; tests that check the state right after a click call HotSpotClick themselves.
class HotSpotTest : public EntryTest {
protected:
    // Action goes into the line's Param1 and Target into its text. Group is filled for hsGroup
    // spots, which name their pages there and leave Target empty.
    struct TSpot {
        TRect Rect;
        int32_t Action;
        AnsiString Target;
        std::vector<AnsiString> Group;
    };

    // A page of the window's size (200 x 100) with hot spots.
    void MakeSpotPage(const char* name, const std::vector<TSpot>& spots)
    {
        TTextPage page;
        page.Width = 200;
        page.Height = 100;
        // The lines keep the order of the list, and that order decides between overlapping spots.
        for (const TSpot& s : spots) {
            TTextLine* line = page.AddLine();
            line->Flags = lfSpecial | lfBox;
            line->Special = skHotSpot;
            line->Rect = s.Rect;
            line->Param1 = s.Action;
            line->Text = s.Target;
            for (const AnsiString& file : s.Group) {
                auto* entry = new TGroupEntry;
                entry->Name = file;
                // The first entry becomes the head and later ones go to the end, so the files stay
                // in the order given, which "next in group" follows.
                if (line->GroupEntries)
                    line->GroupEntries->Append(entry);
                else
                    line->GroupEntries = entry;
            }
        }
        entrytest::WritePageFile(Root + name, page);
    }

    // The wake-up page shown: the window is interactive once its change has run.
    void Settle(TfrmView& view)
    {
        // Waits for the transition to end and the page's components to start. It gives up after
        // 400 turns, 2 seconds of fake time, without failing, so the checks after it must notice a
        // page that never settled.
        for (int i = 0; i < 400 && (view.FData->FWipeRunning || !view.FData->FComponentsRunning); ++i) {
            Clock.Advance(5);
            view.StepTransition();
            QCoreApplication::processEvents();
        }
    }

    void Click(TfrmView& view, int32_t x, int32_t y)
    {
        HotSpotClick(view, x, y);
        Settle(view);
    }

    TfrmView& Interactive()
    {
        // No page is shown yet. The first click, wherever it lands, brings up the wake-up page,
        // which is why the tests begin with Click(view, 1, 1).
        TfrmView& view = View(200, 100);
        view.FData->FWakeFile = Root + "home.mvq";
        view.FData->FWakeDuration = 20;
        return view;
    }
};

TEST_F(HotSpotTest, AClickWithoutWakeUpPageOnAPageWithoutHotSpotsDoesNothing)
{
    MakePictureFile("plain.bmp", 200, 100, 0x808080);
    TfrmView& view = View(200, 100);
    SetChain(view, {displaytest::Entry(smFile, Root + "plain.bmp", 10)});
    ASSERT_TRUE(StepUntil(view, [&] { return !Shown.empty(); }, 1000));
    Settle(view);
    HotSpotClick(view, 10, 10);
    // The one page shown is still the schedule's own.
    EXPECT_EQ(Shown.size(), 1u);
    EXPECT_FALSE(view.FData->FInteractive);
}

TEST_F(HotSpotTest, AClickOnANormalPageStopsSoundsAndCrawlAndShowsTheWakeUpPageForItsTime)
{
    MakeSpotPage("home.mvq", {{TRect{0, 0, 50, 50}, hsGoTo, "one.mvq", {}}});
    MakePictureFile("plain.bmp", 200, 100, 0x808080);
    TfrmView& view = View(200, 100);
    // The wake-up entry is not shown in its turn: it leaves its file, time and flags with the
    // window, and the first page displayed is plain.bmp.
    SetChain(view, {displaytest::Entry(smWakeUpPage, ".\\home.mvq", 25, 0x2000),
                    displaytest::Entry(smFile, Root + "plain.bmp", 100)});
    ASSERT_TRUE(StepUntil(view, [&] { return !Shown.empty(); }, 1000));
    Settle(view);
    EXPECT_EQ(view.FData->FWakeFile, Root + "home.mvq");
    EXPECT_EQ(view.FData->FWakeDuration, 25);
    // Set by hand as if a sound and a crawl were waiting, so that the click has something to
    // clear.
    view.FData->FSoundFile = Root + "next.wav";
    view.FData->FPendingCrawlFile = "crawl.mvq";
    // Not Click, because settling moves the clock and the due time below is compared to the exact
    // millisecond: now plus 25 * 1000.
    HotSpotClick(view, 150, 80);
    ASSERT_EQ(Shown.size(), 2u);
    EXPECT_EQ(ShownNames()[1], "home.mvq");
    EXPECT_TRUE(view.FData->FSoundFile.empty());
    EXPECT_TRUE(view.FData->FPendingCrawlFile.empty());
    EXPECT_EQ(view.FData->FEntryFlags, 0x2000) << "the wake-up entry's flags";
    EXPECT_EQ(view.FData->FNextTime, GetTickCount64() + 25000);
    Settle(view);
    EXPECT_TRUE(view.FData->FInteractive);

    // When its time has passed, the next page entry starts the schedule again from the top.
    ASSERT_TRUE(StepUntil(view, [&] { return Shown.size() == 3; }, 30000, 50));
    EXPECT_EQ(ShownNames()[2], "plain.bmp");
    EXPECT_GE(Shown[2].Tick - Shown[1].Tick, 25000u);
}

TEST_F(HotSpotTest, HotSpotActionsMoveThroughTheHistory)
{
    // Four spots side by side, 50 pixels wide, in the upper half: x = 10 hits a, 60 hits b, 110
    // hits c and 160 hits d. A point at y = 90 misses them all.
    const TRect a{0, 0, 50, 50}, b{50, 0, 100, 50}, c{100, 0, 150, 50}, d{150, 0, 200, 50};
    MakeSpotPage("home.mvq", {{a, hsGoTo, ".\\one.mvq", {}}, {b, hsGroup, "", {".\\g1.mvq", ".\\g2.mvq", ".\\g3.mvq"}}});
    MakeSpotPage("one.mvq", {{a, hsGoTo, ".\\two.mvq", {}}, {b, hsBack, "", {}}, {d, hsHome, "", {}}});
    // The capitals are deliberate: the target must be found in the history whatever its case. The
    // history is then cut back to the existing ".\one.mvq" rather than growing by a third page.
    MakeSpotPage("two.mvq", {{b, hsBack, "", {}}, {c, hsGoTo, ".\\ONE.mvq", {}}, {d, hsHome, "", {}}});
    for (const char* g : {"g1.mvq", "g2.mvq", "g3.mvq"})
        MakeSpotPage(g, {{c, hsNextInGroup, "", {}}, {b, hsBack, "", {}}, {d, hsHome, "", {}}});
    TfrmView& view = Interactive();
    Click(view, 1, 1); // the wake-up page
    // The history is written newest first. Going back drops the front page, and home replaces the
    // whole list with the wake-up page, which then stays at the end under the group's pages. A
    // null Shows means the click must display nothing.
    const struct {
        TPoint At;
        const char* Shows;
        const char* History;
    } steps[] = {
        {{10, 10}, "one.mvq", ".\\one.mvq"},
        {{10, 10}, "two.mvq", ".\\two.mvq < .\\one.mvq"},
        {{60, 10}, "one.mvq", ".\\one.mvq"},                         // back
        {{10, 10}, "two.mvq", ".\\two.mvq < .\\one.mvq"},
        {{110, 10}, "one.mvq", ".\\one.mvq"},                        // a target already there
        {{160, 10}, "home.mvq", "H"},                                // home: the history is the wake-up page
        {{60, 10}, "g1.mvq", ".\\g1.mvq < H"},                       // the group
        {{110, 10}, "g2.mvq", ".\\g2.mvq < .\\g1.mvq < H"},          // next in group
        {{110, 10}, "g3.mvq", ".\\g3.mvq < .\\g2.mvq < .\\g1.mvq < H"},
        {{110, 10}, nullptr, ".\\g3.mvq < .\\g2.mvq < .\\g1.mvq < H"}, // no next: nothing
        {{60, 10}, "g2.mvq", ".\\g2.mvq < .\\g1.mvq < H"},
        {{190, 90}, nullptr, ".\\g2.mvq < .\\g1.mvq < H"},           // outside every hot spot
    };
    for (const auto& s : steps) {
        const size_t before = Shown.size();
        Click(view, s.At.X, s.At.Y);
        if (s.Shows) {
            ASSERT_EQ(Shown.size(), before + 1) << s.History;
            EXPECT_EQ(ShownNames().back(), s.Shows);
        } else {
            EXPECT_EQ(Shown.size(), before) << s.History;
        }
        AnsiString expected = s.History;
        // H stands for the wake-up page, whose full path under Root is known only at run time. No
        // other capital H occurs in the expected texts.
        if (const size_t h = expected.find('H'); h != AnsiString::npos)
            expected.replace(h, 1, Root + "home.mvq");
        EXPECT_EQ(HistoryText(view), expected);
    }
}

TEST_F(HotSpotTest, OfTwoOverlappingHotSpotsTheEarlierOnThePageWins)
{
    MakeSpotPage("home.mvq", {{TRect{0, 0, 120, 60}, hsGoTo, ".\\first.mvq", {}},
                              {TRect{40, 20, 200, 100}, hsGoTo, ".\\second.mvq", {}}});
    MakeSpotPage("first.mvq", {});
    MakeSpotPage("second.mvq", {});
    TfrmView& view = Interactive();
    Click(view, 1, 1);
    // (60, 40) lies in both: the first spot spans x 0 to 120 and y 0 to 60, the second x 40 to 200
    // and y 20 to 100.
    Click(view, 60, 40);
    EXPECT_EQ(ShownNames().back(), "first.mvq");
}

TEST_F(HotSpotTest, AGroupWithNoEntryValidNowDoesNothing)
{
    MakeSpotPage("home.mvq", {{TRect{0, 0, 200, 100}, hsGroup, "", {}}});
    TfrmView& view = Interactive();
    Click(view, 1, 1);
    const size_t shown = Shown.size();
    Click(view, 10, 10);
    EXPECT_EQ(Shown.size(), shown);
    // The wake-up page shown by the first click is not entered in the history either, so the list
    // is still empty.
    EXPECT_EQ(view.FHotSpotHistory, nullptr);
}

TEST_F(HotSpotTest, APrintKeepsTheDisplayBusyFiveSecondsAndIgnoresClicksMeanwhile)
{
    MakePictureFile("doc.bmp", 40, 20, 0x0000FF);
    MakeSpotPage("home.mvq", {{TRect{0, 0, 100, 100}, hsPrint, ".\\doc.bmp", {}},
                              {TRect{100, 0, 200, 100}, hsGoTo, ".\\other.mvq", {}}});
    MakeSpotPage("other.mvq", {});
    const AnsiString pdf = Root + "print.pdf";
    QPrinter& device = Printer().Device();
    // Printing to a PDF file needs no real printer and leaves a file to check.
    device.setOutputFormat(QPrinter::PdfFormat);
    device.setOutputFileName(QString::fromStdString(pdf));
    TfrmView& view = Interactive();
    Click(view, 1, 1);
    const size_t shown = Shown.size();
    // While the wait runs, time moves on and further clicks arrive.
    int clicks = 0;
    QTimer ticker;
    // The print's wait processes events, so this runs inside the HotSpotClick call below. It moves
    // the fake clock, without which the wait would not end, and clicks both spots again: 20 turns
    // of 250 ms make up the 5 seconds.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        Clock.Advance(250);
        HotSpotClick(view, 150, 50);
        HotSpotClick(view, 50, 50);
        ++clicks;
    });
    ticker.start(1);
    const uint64_t start = GetTickCount64();
    HotSpotClick(view, 50, 50);
    // Stopped before the last click, or its ticks would go on clicking while that page settles.
    ticker.stop();
    EXPECT_GE(GetTickCount64() - start, kPrintWaitMs);
    // Shows that clicks really arrived during the wait; otherwise the next check would prove
    // nothing.
    EXPECT_GT(clicks, 5);
    EXPECT_EQ(Shown.size(), shown) << "clicks during the wait are ignored";
    EXPECT_TRUE(FileExists(pdf));
    Click(view, 150, 50);
    EXPECT_EQ(Shown.size(), shown + 1) << "and work again after it";
}

TEST_F(HotSpotTest, ASoundHotSpotPlaysItsTarget)
{
    MakeSpotPage("home.mvq", {{TRect{0, 0, 200, 100}, hsSound, ".\\ding.wav", {}}});
    TfrmView& view = Interactive();
    Click(view, 1, 1);
    // Drops what was reported while the wake-up page came up, so the one message counted below
    // belongs to the sound.
    Status.clear();
    HotSpotClick(view, 10, 10);
    // The file is missing: the attempt is reported and nothing plays.
    EXPECT_FALSE(view.FData->FSoundPlaying);
    ASSERT_EQ(Status.size(), 1u);
    EXPECT_NE(Status[0].find("ding.wav"), AnsiString::npos);
}

} // namespace
} // namespace kym
