// The horizontal crawl window: movement per step (with the time owed carried over), roll
// segments and their pauses, passes, reloading on edit, the hold bit, the hand-over frame,
// hostile text, and the pacing timer.
#include <QCoreApplication>
#include <QWidget>

#include "display/fHCrawl.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/strings.h"
#include "tests/display/display_helpers.h"

namespace kym {
namespace {

using displaytest::DisplayTest;
using displaytest::Rgb;

// Drives a crawl window by hand on a fake clock. Make builds and starts a crawl, StepAfter moves
// the clock and steps it once, and the tests compare the movement, the crawl's own fields and the
// drawn frame with exact numbers. Pump runs Qt's events where a test needs them, and Stops records
// the crawl's stop callback. The crawl lives on the Owner window, 400 pixels wide, so a new text
// starts at position 400.
class HCrawlTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        Owner = std::make_unique<QWidget>();
        Owner->resize(400, 120);
    }
    void TearDown() override
    {
        // The crawl was built on Owner, so it goes first. Its stop callback also writes to this
        // fixture, which must still be whole when the crawl ends.
        Crawl.reset();
        Owner.reset();
        DisplayTest::TearDown();
    }

    // A crawl of white 20-pixel text on black.
    TfrmHCrawl& Make(const AnsiString& text, int32_t flags, int32_t speed = 8)
    {
        // The new crawl is built before the old one is destroyed. An old crawl that is still
        // running reports its stop as it goes, which adds one to Stops.
        Crawl = std::make_unique<TfrmHCrawl>(Owner.get());
        Crawl->SetCrawlText(text);
        // The phrase exists once the text is set, and LayoutCrawl measures with its font, so the
        // order is text, font, layout, start.
        TTextPhrase* phrase = Crawl->FPage->FirstLine->FirstPhrase;
        phrase->Font.Set("Arial", 20);
        phrase->Color = clWhite;
        Crawl->LayoutCrawl();
        // Black is added to the flags of each crawl made here, so a pixel that is not black
        // belongs to the text.
        Crawl->FFlags = flags | cfColourBlack;
        Crawl->FSpeed = speed;
        Crawl->FOnStop = [this](TfrmHCrawl*) { ++Stops; };
        Crawl->StartCrawl();
        return *Crawl;
    }

    // Steps after ms of fake time and gives the movement.
    int64_t StepAfter(uint32_t ms)
    {
        const int64_t before = Crawl->FPosition;
        Clock.Advance(ms);
        Crawl->StepCrawl();
        // The position falls as the text moves on, so the difference is positive. In a step that
        // starts a new pass or segment the position jumps back up and the result is no longer a
        // distance.
        return before - Crawl->FPosition;
    }

    void Pump() { QCoreApplication::processEvents(); }

    std::unique_ptr<QWidget> Owner;
    std::unique_ptr<TfrmHCrawl> Crawl;
    // Counts over all crawls of one test; Make does not set it back to 0.
    int Stops = 0;
};

TEST_F(HCrawlTest, AStepMovesBySpeedAndTimeCarryingWhatIsOwed)
{
    AnsiString text;
    // 12,000 characters, far wider than the roughly 660 pixels moved below, so no pass ends and
    // resets the position.
    for (int i = 0; i < 2000; ++i)
        text += "crawl ";
    Make(text, 0);
    EXPECT_EQ(Crawl->FPosition, 400) << "a new text starts at the right edge";
    EXPECT_EQ(StepAfter(100), 9) << "speed 8: 90 px/s";
    // 1000 ms at 90 px/s would owe 90 pixels; the cap is 2 * 8 = 16. The rest is dropped, or the
    // next steps would move more than the 9 pixels expected of them.
    EXPECT_EQ(StepAfter(1000), 16) << "a stall moves twice the speed at most";
    int64_t moved = 0;
    // Each step owes 0.9 pixel. Rounding down each time would give 0 and rounding up 10; carrying
    // the fraction gives 9.
    for (int i = 0; i < 10; ++i)
        moved += StepAfter(10);
    EXPECT_EQ(moved, 9) << "ten 10-ms steps owe 9 px, not ten rounded pixels";
    // 7 ms owe 0.63 pixel, so 1000 steps owe 630, and with the 9 from before the sum is 639.
    for (int i = 0; i < 1000; ++i)
        moved += StepAfter(7);
    EXPECT_EQ(moved, 9 + 7 * 9 * 1000 / 100) << "the rate holds over odd step times";

    Make("Zero", 0, 0);
    EXPECT_EQ(Crawl->FSpeed, 8) << "speed 0 runs as 8";
    EXPECT_EQ(StepAfter(100), 9);
}

TEST_F(HCrawlTest, ThePacingTimerIsSetForTheMomentTheNextPixelIsOwed)
{
    AnsiString text;
    for (int i = 0; i < 2000; ++i)
        text += "crawl ";
    Make(text, 0);
    uint32_t elapsed = 0;
    for (int i = 1; i <= 40; ++i) {
        // A pixel takes 100 / 9 = 11.1 ms. The first is owed after 12 ms (12 * 9 / 100 = 1), the
        // second after 23, so the wait is 12 ms and then 11, never a fixed interval.
        const int32_t pace = Crawl->PaceMs();
        ASSERT_GT(pace, 1);
        EXPECT_EQ(StepAfter(uint32_t(pace - 1)), 0) << "a step a millisecond early moves nothing";
        EXPECT_EQ(Crawl->PaceMs(), 1) << "and leaves the timer set for the rest";
        EXPECT_EQ(StepAfter(1), 1) << "the timer's step moves one pixel";
        elapsed += uint32_t(pace);
        EXPECT_EQ(int64_t(elapsed) * 9 / 100, i) << "90 px/s, each pixel at the first moment it is owed";
    }
    Crawl->StopCrawl();
    EXPECT_EQ(Crawl->PaceMs(), -1) << "a stopped crawl is not stepped";
}

TEST_F(HCrawlTest, AMovingFrameIsTheFrameAFreshCrawlDrawsThere)
{
    // Small white words and large yellow ones on blue take turns, so the pieces in view
    // differ in height and baseline as well as width; the first words are on red, so the lead
    // fill beside the entering text differs from the trail colour.
    auto build = [this](TfrmHCrawl& crawl) {
        crawl.SetCrawlText("Breaking: ");
        TTextLine& line = *crawl.FPage->FirstLine;
        line.FirstPhrase->Font.Set("Arial", 14);
        line.FirstPhrase->Color = clWhite;
        line.FirstPhrase->Flags |= pfBackground;
        line.FirstPhrase->BkColor = clRed;
        for (int i = 0; i < 12; ++i) {
            TTextPhrase* phrase = crawl.FPage->AddPhrase(line);
            phrase->Text = i % 2 ? "the council met on Monday " + IntToStr(i * 37) + " and agreed. "
                                 : "WIDE BUDGETS " + IntToStr(i) + " ";
            phrase->Font.Set("Arial", i % 2 ? 14 : 30);
            phrase->Color = i % 2 ? clWhite : clYellow;
            if (i % 2 == 0) {
                phrase->Flags |= pfBackground;
                phrase->BkColor = clBlue;
            }
        }
        crawl.LayoutCrawl();
        crawl.FFlags = 0; // fill colours from the phrases' backgrounds
        crawl.FSpeed = 8;
        crawl.StartCrawl();
    };
    Crawl = std::make_unique<TfrmHCrawl>(Owner.get());
    build(*Crawl);
    // 37 ms at 90 px/s is 3.33 pixels, so 200 steps move about 666: across the 400 of the window
    // and well past its left edge.
    for (int i = 0; i < 200; ++i) {
        StepAfter(37); // three or four pixels: the pieces in view change every few steps
        if (i % 3 != 0)
            continue;
        // The reference is never stepped. It is drawn straight at the position the moving crawl
        // has reached, so nothing from earlier frames can be in it.
        TfrmHCrawl fresh(Owner.get());
        build(fresh);
        // A page scale a hair above 1 places everything on the same pixels, but has the
        // reference draw its text afresh instead of moving a picture of it.
        fresh.FPage->ScaleX = fresh.FPage->ScaleY = 1.0 + 1e-9;
        const TBitmap& moved = Crawl->Frame();
        TBitmap drawn(moved.Width(), moved.Height(), pf32bit);
        fresh.DrawImageInto(drawn, Crawl->FPosition);
        for (int y = 0; y < moved.Height(); ++y)
            for (int x = 0; x < moved.Width(); ++x)
                ASSERT_EQ(Rgb(moved, x, y), Rgb(drawn, x, y)) << "at " << x << "," << y << ", position " << Crawl->FPosition;
    }
    EXPECT_LT(Crawl->FPosition, 0) << "the text went past the left edge";
}

TEST_F(HCrawlTest, TheTextPassesAndTheFlagsCountThePasses)
{
    const struct {
        int32_t Flags;
        int Passes; // passes shown before the crawl stops; 0 = still running after 5
    } cases[] = {
        {0, 1},
        {cfRepeat | (3 << cfPassShift), 3},
        {cfRepeat, 0},
        {3 << cfPassShift, 1}, // a count without the repeat bit runs once
    };
    for (const auto& c : cases) {
        Make("pass", c.Flags);
        Stops = 0; // the crawl of the case before stopped as it was replaced
        // The first pass is already under way, so the count starts at 1 and grows when FPass
        // changes.
        int passes = 1;
        // A crawl without a limit is given up once a sixth pass begins; the 20,000 steps end the
        // loop if neither a stop nor a new pass comes.
        for (int i = 0; i < 20000 && Stops == 0 && passes <= 5; ++i) {
            const int32_t before = Crawl->FPass;
            StepAfter(200);
            Pump();
            passes += Crawl->FPass != before;
        }
        if (c.Passes == 0) {
            EXPECT_EQ(Stops, 0) << c.Flags;
        } else {
            EXPECT_EQ(Stops, 1) << c.Flags;
            // A repeating crawl has already moved on to the next number when it finds its count
            // used up: 3 passes end with FPass at 4. Without the repeat bit it stays at 1.
            EXPECT_EQ(Crawl->FPass, c.Passes + ((c.Flags & cfRepeat) ? 1 : 0)) << c.Flags;
            EXPECT_FALSE(Crawl->FRunning) << c.Flags;
        }
    }
}

TEST_F(HCrawlTest, RollSegmentsRiseRestAtTheTopAndTheLastLeavesUpwards)
{
    Make("Alpha~Beta~Gamma", cfRoll);
    const int64_t h = Crawl->height();
    ASSERT_GT(h, 0);
    // A roll moves upwards, so its position is a height: it starts at the window's lower edge and
    // rests at the top.
    EXPECT_EQ(Crawl->FPosition, h);
    // The rest gets shorter with speed: at speed 8 it is 5000 - 2000 = 3000 ms.
    const int32_t pause = 5000 - 8 * 250;
    struct TSeen {
        AnsiString Text;
        int32_t Pause;
    };
    std::vector<TSeen> rests;
    int64_t lowest = h;
    for (int i = 0; i < 5000 && Stops == 0; ++i) {
        // Text and pause are read before the step, because the step and the events after it may
        // bring in the next segment.
        const AnsiString text = Crawl->FCurLine ? Crawl->FCurLine->GetText() : AnsiString();
        const bool resting = Crawl->FPauseLeft > 0;
        StepAfter(50);
        Pump();
        // Only the change from moving to resting is recorded, so a rest that lasts many steps
        // counts once and is noted with its full length.
        if (!resting && Crawl->FPauseLeft > 0)
            rests.push_back({text, Crawl->FPauseLeft});
        lowest = std::min(lowest, Crawl->FPosition);
    }
    ASSERT_EQ(rests.size(), 3u);
    EXPECT_EQ(rests[0].Text, "Alpha");
    EXPECT_EQ(rests[1].Text, "Beta");
    EXPECT_EQ(rests[2].Text, "Gamma");
    for (const TSeen& rest : rests)
        EXPECT_EQ(rest.Pause, pause);
    EXPECT_EQ(Stops, 1);
    EXPECT_LT(lowest, 0) << "the last segment rises out of the window";
}

TEST_F(HCrawlTest, WideRollSegmentsBreakAtABlankOrAreCut)
{
    Make("short~alpha beta gamma delta epsilon zeta eta theta iota kappa~" + AnsiString(1000000, 'x'),
         cfRoll);
    // Set after the start, so the text opens with a segment short enough to fit either way.
    Crawl->FMaxWidth = 200;
    std::vector<AnsiString> segments;
    int32_t start = -1;
    for (int i = 0; i < 1000 && Stops == 0 && segments.size() < 6; ++i) {
        // A new start offset marks a new segment. The text alone would not do, since pieces cut
        // from the run of x can be equal.
        if (Crawl->FCurLine && Crawl->FSegStart != start) {
            start = Crawl->FSegStart;
            segments.push_back(Crawl->FCurLine->GetText());
            EXPECT_LE(Crawl->FCurWidth, 200) << segments.back().substr(0, 40);
        }
        StepAfter(1000);
        Pump();
    }
    ASSERT_GE(segments.size(), 4u);
    EXPECT_EQ(segments[0], "short");
    ASSERT_EQ(segments[1].substr(0, 11), "alpha beta ");
    // Blanks plus one gives the number of words, which is also the index of the first word left
    // over: "alpha beta gamma" has 2 blanks, so 3 words, and the next segment must begin with
    // names[3], "delta".
    const size_t words = std::count(segments[1].begin(), segments[1].end(), ' ') + 1;
    const char* const names[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota"};
    ASSERT_LT(words, 10u);
    EXPECT_EQ(segments[2].substr(0, strlen(names[words])), names[words]) << "the rest starts at the next word";
    bool cut = false;
    // A piece made of x alone shows the long word was cut; its width was held to 200 in the loop
    // above.
    for (const AnsiString& s : segments)
        cut = cut || (s.size() > 3 && s.find_first_not_of('x') == AnsiString::npos);
    EXPECT_TRUE(cut) << "a word wider than the window is cut to what fits";
}

TEST_F(HCrawlTest, EditingTheTextFileReloadsAtTheNextCheck)
{
    const AnsiString file = Root + "crawl.txt";
    ASSERT_TRUE(WriteFileAtomic(file, "first\r\n\r\nline\n"));
    Make("seed", 0);
    Crawl->LoadTextFile(file);
    // Lines are joined with "~", the blank line is dropped, and both kinds of line end are taken.
    EXPECT_EQ(Crawl->FText, "first~line");
    Crawl->StartCrawl();
    ASSERT_TRUE(WriteFileAtomic(file, "second"));
    // Dates count in days, so this adds two seconds. Two writes so close together could otherwise
    // carry the same time and look unchanged.
    ASSERT_TRUE(SetFileDateTime(file, FileDateTime(file) + 2.0 / 86400));
    StepAfter(TfrmHCrawl::kFileCheckMs - 100);
    EXPECT_EQ(Crawl->FText, "first~line") << "files are looked at once a second";
    StepAfter(200);
    EXPECT_EQ(Crawl->FText, "second");
    // The step that reloads also moves: from 400, 200 ms owe 18 pixels, cut to the cap of 16.
    EXPECT_EQ(Crawl->FPosition, 400 - 16 + 0) << "the run starts again";
}

TEST_F(HCrawlTest, TheHoldBitLastsWhileTheCrawlRuns)
{
    Make("hold", cfHoldSchedule);
    EXPECT_TRUE(Crawl->FHoldSchedule);
    Crawl->StopCrawl();
    EXPECT_FALSE(Crawl->FHoldSchedule);
    EXPECT_EQ(Stops, 1);
    Make("free", 0);
    EXPECT_FALSE(Crawl->FHoldSchedule);
}

TEST_F(HCrawlTest, AHandOverKeepsTheOldTextMovingInFrontOfTheNew)
{
    Make("Old text leaving", 0);
    // Runs until the end of the old text has come into view, the point at which a next text can
    // follow it.
    while (!Crawl->FTailEntered)
        StepAfter(100);
    StepAfter(100);
    TBitmap last;
    Crawl->CopyImage(last);
    // The crawl takes over the picture it is given, so it gets a copy and "last" stays for the
    // comparisons.
    auto lead = std::make_unique<TBitmap>(last);
    Crawl->FTailEntered = false;
    Crawl->SetLeadingGraphic(std::move(lead));
    Crawl->SetCrawlText("New text");
    Crawl->LayoutCrawl();
    Crawl->StartCrawl();
    ASSERT_TRUE(displaytest::SamePixels(Crawl->Frame(), last)) << "the first frame is the old one";
    const int64_t moved = StepAfter(100);
    ASSERT_EQ(moved, 9);
    const TBitmap& now = Crawl->Frame();
    // After 9 pixels of movement, column x must show what column x + 9 showed. The last 9 columns
    // are left out, as the new text enters there.
    for (int y = 0; y < now.Height(); y += 3)
        for (int x = 0; x + 9 < now.Width(); x += 5)
            ASSERT_EQ(Rgb(now, x, y), Rgb(last, x + 9, y)) << x << "," << y;
}

TEST_F(HCrawlTest, AHugeTextScrollsAndThePacingTimerDrivesTheSteps)
{
    AnsiString huge;
    for (int i = 0; i < 100000; ++i)
        huge += "word" + IntToStr(i) + " ";
    Make(huge, 0);
    // The text has 988,890 characters, so even a fraction of a pixel for each would pass this
    // bound of 214,748.
    EXPECT_GT(Crawl->FCurWidth, int64_t(INT32_MAX) / 10000) << "the width is kept in 64 bits";
    // The timer fires in real time; the fake clock moves between its turns.
    for (int i = 0; i < 50; ++i) {
        // StepCrawl is not called here: the clock only makes time owed, 500 ms or 45 pixels in
        // all, and the moves counted below come from the timer's events.
        Clock.Advance(10);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(10000);
    }
    EXPECT_GT(Crawl->FMovedSteps.load(), 5);
    EXPECT_LE(Crawl->FMaxStep.load(), 16);
    bool lit = false;
    const TBitmap& frame = Crawl->Frame();
    for (int x = 0; x < frame.Width() && !lit; ++x)
        for (int y = 0; y < frame.Height() && !lit; ++y)
            lit = Rgb(frame, x, y) != 0;
    EXPECT_TRUE(lit) << "the text shows";
    Crawl.reset(); // the pacing timer dies with the window
    // A timer event left over from the destroyed window would be delivered here.
    QCoreApplication::processEvents();
}

} // namespace
} // namespace kym
