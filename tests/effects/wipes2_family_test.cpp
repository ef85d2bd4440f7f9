// The moving wipes of the second family: where each puts the parts of both pictures at a
// chosen position, the spin's turn, the slats, the slide's scaling, the fall's trapezoids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "effects/uWipes2.h"
#include "platform/rtl/mathutil.h"
#include "tests/common/watched_new.h"
#include "tests/effects/wipetest_helpers.h"

namespace kym {
namespace {

using namespace wipetest;

class SecondWipeFamilyTest : public WipeTest {
protected:
    void SetUp() override
    {
        WipeTest::SetUp();
        RegisterSecondWipeFamily();
    }

    // A clone started at `speed` and stepped once after `ms`.
    std::unique_ptr<TWipe> RunFor(const char* name, int32_t speed, int32_t ms)
    {
        std::unique_ptr<TWipe> wipe = Clone(name);
        Start(*wipe, speed);
        bool done = false;
        StepAfter(*wipe, ms, done);
        return wipe;
    }

    // Every target pixel equals what `expected` gives for it.
    void ExpectPixels(const std::function<uint32_t(int32_t, int32_t)>& expected)
    {
        for (int32_t y = 0; y < Target->Height(); ++y)
            for (int32_t x = 0; x < Target->Width(); ++x)
                ASSERT_EQ(Rgb(*Target, x, y), expected(x, y)) << "at " << x << "," << y;
    }
};

// Where push and reveal put each pixel of a w x h frame at position p.
struct TPlacement {
    const char* Name;
    std::function<uint32_t(int32_t x, int32_t y, int32_t p)> Expected;
};

std::vector<TPlacement> PushAndRevealPlacements(int32_t w, int32_t h)
{
    return {
        {"Push Up", [=](int32_t x, int32_t y, int32_t p) { return y < h - p ? OldPixel(x, y + p) : NewPixel(x, y - (h - p)); }},
        {"Push Down", [=](int32_t x, int32_t y, int32_t p) { return y >= p ? OldPixel(x, y - p) : NewPixel(x, y + h - p); }},
        {"Push Left", [=](int32_t x, int32_t y, int32_t p) { return x < w - p ? OldPixel(x + p, y) : NewPixel(x - (w - p), y); }},
        {"Push Right", [=](int32_t x, int32_t y, int32_t p) { return x >= p ? OldPixel(x - p, y) : NewPixel(x + w - p, y); }},
        {"Reveal Up", [=](int32_t x, int32_t y, int32_t p) { return y < h - p ? OldPixel(x, y + p) : NewPixel(x, y); }},
        {"Reveal Down", [=](int32_t x, int32_t y, int32_t p) { return y >= p ? OldPixel(x, y - p) : NewPixel(x, y); }},
        {"Reveal Left", [=](int32_t x, int32_t y, int32_t p) { return x < w - p ? OldPixel(x + p, y) : NewPixel(x, y); }},
        {"Reveal Right", [=](int32_t x, int32_t y, int32_t p) { return x >= p ? OldPixel(x - p, y) : NewPixel(x, y); }},
        {"Reveal Horiz Out",
         [=](int32_t x, int32_t y, int32_t p) {
             return x < w / 2 - p ? OldPixel(x + p, y) : x >= w / 2 + p ? OldPixel(x - p, y) : NewPixel(x, y);
         }},
        {"Reveal Vert Out",
         [=](int32_t x, int32_t y, int32_t p) {
             return y < h / 2 - p ? OldPixel(x, y + p) : y >= h / 2 + p ? OldPixel(x, y - p) : NewPixel(x, y);
         }},
    };
}

// Position-exact pictures of the unscaled wipes: a 40 x 30 picture at speed 10 (2,500 ms) is
// stepped to 1,000 ms, 16 of 40 columns or 12 of 30 rows (8 of 20 or 6 of 15 for the
// wipes that travel half the picture).
TEST_F(SecondWipeFamilyTest, PushRevealAndSlidePlaceBothPicturesAtTheirPosition)
{
    const int32_t w = 40, h = 30;
    std::vector<TPlacement> cases = PushAndRevealPlacements(w, h);
    const std::vector<TPlacement> slides = {
        {"Slide Up", [&](int32_t x, int32_t y, int32_t p) { return y >= h - p ? NewPixel(x, y - (h - p)) : OldPixel(x, y); }},
        {"Slide Down", [&](int32_t x, int32_t y, int32_t p) { return y < p ? NewPixel(x, y + h - p) : OldPixel(x, y); }},
        {"Slide Left", [&](int32_t x, int32_t y, int32_t p) { return x >= w - p ? NewPixel(x - (w - p), y) : OldPixel(x, y); }},
        {"Slide Right", [&](int32_t x, int32_t y, int32_t p) { return x < p ? NewPixel(x + w - p, y) : OldPixel(x, y); }},
        {"Slide Horiz In",
         [&](int32_t x, int32_t y, int32_t p) {
             return x < p ? NewPixel(w / 2 - p + x, y) : x >= w - p ? NewPixel(w / 2 + x - (w - p), y) : OldPixel(x, y);
         }},
        {"Slide Vert In",
         [&](int32_t x, int32_t y, int32_t p) {
             return y < p ? NewPixel(x, h / 2 - p + y) : y >= h - p ? NewPixel(x, h / 2 + y - (h - p)) : OldPixel(x, y);
         }},
    };
    cases.insert(cases.end(), slides.begin(), slides.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakePictures(w, h);
        std::unique_ptr<TWipe> wipe = RunFor(c.Name, 10, 1000);
        auto& moving = static_cast<TDirectionWipe&>(*wipe);
        const int32_t travel = std::abs(moving.EndPos - moving.StartPos);
        ASSERT_EQ(moving.CurrentPos, travel * 2 / 5);
        ExpectPixels([&](int32_t x, int32_t y) { return c.Expected(x, y, moving.CurrentPos); });
    }
}

// Push and reveal move the frame their display shows: after every step, however far apart,
// each pixel is where the position puts it. Steps of one unit, of several, a step that moves a
// whole band's height (the bands of rows are shared out on a large picture) and the last step.
TEST_F(SecondWipeFamilyTest, PushAndRevealShowEveryStepsPositionExactly)
{
    const int32_t w = 301, h = 261; // odd, and large enough for the rows to be shared out
    const std::vector<TPlacement> cases = PushAndRevealPlacements(w, h);
    const int32_t waits[] = {9, 1, 10, 37, 250, 3, 800, 5};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakePictures(w, h);
        std::unique_ptr<TWipe> wipe = Clone(c.Name);
        Start(*wipe, 10);
        auto& moving = static_cast<TDirectionWipe&>(*wipe);
        bool done = false;
        for (int i = 0; !done && i < 100; ++i) {
            StepAfter(*wipe, waits[i % 8], done);
            SCOPED_TRACE("position " + std::to_string(moving.CurrentPos));
            ExpectPixels([&](int32_t x, int32_t y) { return c.Expected(x, y, moving.CurrentPos); });
            if (HasFatalFailure())
                return;
        }
        EXPECT_TRUE(done);
        wipe->Finish();
        EXPECT_TRUE(TargetEqualsNew());
    }
}

// A display resized between two steps (a window's back buffer made anew, black) no longer
// holds the last frame: the next step draws the whole frame again.
TEST_F(SecondWipeFamilyTest, PushAndRevealDrawTheWholeFrameOnADisplayResizedBetweenSteps)
{
    const int32_t w = 64, h = 48;
    const struct {
        const char* Name;
        std::function<uint32_t(int32_t x, int32_t y, int32_t p)> Expected;
    } cases[] = {
        {"Push Left", [&](int32_t x, int32_t y, int32_t p) { return x < w - p ? OldPixel(x + p, y) : NewPixel(x - (w - p), y); }},
        {"Reveal Down", [&](int32_t x, int32_t y, int32_t p) { return y >= p ? OldPixel(x, y - p) : NewPixel(x, y); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakePictures(w, h);
        std::unique_ptr<TWipe> wipe = Clone(c.Name);
        Start(*wipe, 10);
        bool done = false;
        StepAfter(*wipe, 300, done);
        Target->SetSize(w + 16, h + 8);
        Target->Canvas().Brush().SetColor(0);
        Target->Canvas().FillRect(TRect{0, 0, w + 16, h + 8});
        StepAfter(*wipe, 300, done);
        const int32_t p = static_cast<TDirectionWipe&>(*wipe).CurrentPos;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(Rgb(*Target, x, y), c.Expected(x, y, p)) << "at " << x << "," << y;
    }
}

TEST_F(SecondWipeFamilyTest, SqueezeFitsBothWholePicturesSideBySide)
{
    MakePictures(40, 30);
    std::unique_ptr<TWipe> wipe = RunFor("Squeeze Left", 10, 1250); // half-way: 20 columns each
    EXPECT_EQ(static_cast<TDirectionWipe&>(*wipe).CurrentPos, 20);
    // Each half shows its whole picture at half the width: every other column.
    ExpectPixels([](int32_t x, int32_t y) { return x < 20 ? OldPixel(2 * x + 1, y) : NewPixel(2 * (x - 20) + 1, y); });
}

TEST_F(SecondWipeFamilyTest, SpinShowsTheNewPageMirroredThenEdgeOnThenUpright)
{
    MakePictures(40, 10);
    std::unique_ptr<TWipe> wipe = Clone("Spin Horiz");
    Start(*wipe, 12); // 3,000 ms over 3 W = 120 columns: 25 ms a column
    auto& spin = static_cast<TDirectionWipe&>(*wipe);
    bool done = false;
    StepAfter(*wipe, 1000, done);
    ASSERT_EQ(spin.CurrentPos, 40);
    ExpectPixels([](int32_t x, int32_t y) { return NewPixel(39 - x, y); });
    StepAfter(*wipe, 500, done);
    ASSERT_EQ(spin.CurrentPos, 60);
    // Half the width, centred and still mirrored.
    ExpectPixels([](int32_t x, int32_t y) { return x >= 10 && x < 30 ? NewPixel(39 - 2 * (x - 10), y) : OldPixel(x, y); });
    StepAfter(*wipe, 500, done);
    ASSERT_EQ(spin.CurrentPos, 80);
    EXPECT_EQ(Count().Old, 400) << "edge-on: nothing of the new page";
    StepAfter(*wipe, 1000, done);
    EXPECT_TRUE(done);
    EXPECT_EQ(spin.CurrentPos, 120);
    EXPECT_TRUE(TargetEqualsNew()) << "upright and full width before Finish";

    MakePictures(10, 40);
    std::unique_ptr<TWipe> vertical = RunFor("Spin Vert", 12, 1000);
    ExpectPixels([](int32_t x, int32_t y) { return NewPixel(x, 39 - y); });
}

TEST_F(SecondWipeFamilyTest, SlatsAtSpeedNineAre24RowsAndTheFirstMovesRight)
{
    // 32-bit pictures are copied row by row, others through the canvas: the same frame.
    for (TPixelFormat format : {pf32bit, pf24bit}) {
        SCOPED_TRACE(int(format));
        MakePictures(60, 70);
        Old->SetPixelFormat(format);
        std::unique_ptr<TWipe> wipe = RunFor("Slats Horiz", 9, 900); // 2,250 ms over 60 columns
        auto& slats = static_cast<TSlatsWipe&>(*wipe);
        EXPECT_EQ(slats.SlatSize, 24);
        const int32_t p = slats.CurrentPos;
        ASSERT_EQ(p, 24);
        ExpectPixels([&](int32_t x, int32_t y) {
            if ((y / 24) % 2 == 0)
                return x < p ? NewPixel(60 - p + x, y) : OldPixel(x - p, y);
            return x < 60 - p ? OldPixel(x + p, y) : NewPixel(x - (60 - p), y);
        });
    }

    for (TPixelFormat format : {pf32bit, pf24bit}) {
        SCOPED_TRACE(int(format));
        MakePictures(70, 60);
        New->SetPixelFormat(format);
        std::unique_ptr<TWipe> vertical = Clone("Slats Vert");
        static_cast<TQvWipe&>(*vertical).Preview = true;
        Start(*vertical, 9);
        bool done = false;
        StepAfter(*vertical, 900, done);
        auto& v = static_cast<TSlatsWipe&>(*vertical);
        EXPECT_EQ(v.SlatSize, 4) << "the preview's slats";
        const int32_t q = v.CurrentPos;
        ExpectPixels([&](int32_t x, int32_t y) {
            if ((x / 4) % 2 == 0)
                return y < q ? NewPixel(x, 60 - q + y) : OldPixel(x, y - q);
            return y < 60 - q ? OldPixel(x, y + q) : NewPixel(x, y - (60 - q));
        });
    }
}

TEST_F(SecondWipeFamilyTest, SlideHorizInOnAnOddWidthLeavesTheMiddleColumnToFinish)
{
    MakePictures(801, 3);
    std::unique_ptr<TWipe> wipe = Clone("Slide Horiz In");
    Start(*wipe, 8);
    EXPECT_GT(RunToDone(*wipe, 50), 0);
    auto& slide = static_cast<TDirectionWipe&>(*wipe);
    EXPECT_EQ(slide.EndPos, 400) << "400 columns a side";
    for (int32_t x = 0; x < 801; ++x)
        ASSERT_EQ(At(x, 1), x == 400 ? Shows::Old : Shows::New) << x;
    wipe->Finish();
    EXPECT_TRUE(TargetEqualsNew());
}

TEST_F(SecondWipeFamilyTest, SlideBandsAreScaledOntoASmallerDisplayRectangle)
{
    MakePictures(40, 40);
    TBitmap target(40, 40, pf32bit);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            target.Image().SetArgb(x, y, 0xFF000000u);
    const TRect half{0, 0, 20, 20};
    for (const char* name : {"Slide Left", "Slide Right", "Slide Up", "Slide Down", "Slide Horiz In", "Slide Vert In"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<TWipe> wipe = Clone(name);
        wipe->Start(Old.get(), New.get(), half, &target.Canvas(), 8);
        bool done = false;
        StepAfter(*wipe, 1000, done); // half-way
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 40; ++x)
                if (x >= 20 || y >= 20) {
                    ASSERT_EQ(Rgb(target, x, y), 0u) << "painted outside at " << x << "," << y;
                }
        // Half of the rectangle along the moving axis shows the new picture's band, scaled.
        int32_t newPixels = 0;
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 20; ++x)
                newPixels += (Rgb(target, x, y) & 0xFF) == 0xC0;
        EXPECT_EQ(newPixels, 200);
        wipe->Finish();
    }
}

TEST_F(SecondWipeFamilyTest, StretchTrapezoidMapsRowsAndRefusesUnevenEdges)
{
    std::unique_ptr<TWipe> wipe = Clone("Fall In");
    const TRect source{0, 0, 8, 4};
    const uint32_t blank = 0xFFFFFF; // a new bitmap is white
    // An uneven top or bottom edge, or too high an index: nothing drawn.
    const TPoint unevenTop[4] = {{0, 0}, {8, 1}, {8, 4}, {0, 4}};
    const TPoint unevenBottom[4] = {{0, 0}, {8, 0}, {8, 4}, {0, 3}};
    const TPoint square[4] = {{0, 0}, {8, 0}, {8, 4}, {0, 4}};
    MakePictures(8, 4);
    EXPECT_FALSE(StretchTrapezoid(*wipe, Target->Canvas(), unevenTop, source, New->Canvas(), 3));
    EXPECT_FALSE(StretchTrapezoid(*wipe, Target->Canvas(), unevenBottom, source, New->Canvas(), 3));
    EXPECT_FALSE(StretchTrapezoid(*wipe, Target->Canvas(), square, source, New->Canvas(), 4));
    ExpectPixels([&](int32_t, int32_t) { return blank; });
    // A trapezoid that is the picture's own rectangle copies it.
    EXPECT_TRUE(StretchTrapezoid(*wipe, Target->Canvas(), square, source, New->Canvas(), 3));
    EXPECT_TRUE(TargetEqualsNew());
    // Bottom edge above the top one: the rows run upwards, the source's top row at the top edge.
    MakePictures(8, 4);
    const TPoint upwards[4] = {{0, 3}, {8, 3}, {8, -1}, {0, -1}};
    EXPECT_TRUE(StretchTrapezoid(*wipe, Target->Canvas(), upwards, source, New->Canvas(), 3));
    ExpectPixels([](int32_t x, int32_t y) { return NewPixel(x, 3 - y); });
    // A narrowing trapezoid: row i spans i .. 8 - i and shows source row i squeezed into it.
    MakePictures(8, 4);
    const TPoint narrowing[4] = {{0, 0}, {8, 0}, {4, 4}, {4, 4}};
    EXPECT_TRUE(StretchTrapezoid(*wipe, Target->Canvas(), narrowing, source, New->Canvas(), 3));
    ExpectPixels([&](int32_t x, int32_t y) {
        const int32_t width = 8 - 2 * y;
        return x >= y && x < 8 - y ? NewPixel((2 * (x - y) + 1) * 8 / (2 * width), y) : blank;
    });
}

// The rows of a large trapezoid are written straight into a plain 32-bit target, shared out over
// a few threads. They must give the very pixels (alpha bytes too), and note the very rows as
// changed, that the canvas gives them row by row, which is the way while other processes paint
// the screen.
TEST_F(SecondWipeFamilyTest, TrapezoidRowsWrittenStraightAreThoseOfTheCanvasRowByRow)
{
    const int32_t w = 600, h = 500;
    MakePictures(w, h);
    const TRect whole{0, 0, w, h};
    const struct {
        const char* What;
        TPoint Corners[4];
        TRect Source;
    } cases[] = {
        {"falling in: narrower rows, more source rows than rows", {{0, 0}, {w, 0}, {w - 90, 350}, {90, 350}}, whole},
        {"falling away: wider rows", {{150, 100}, {w - 150, 100}, {w, h}, {0, h}}, whole},
        {"the picture's own rectangle: rows copied as they are", {{0, 0}, {w, 0}, {w, h}, {0, h}}, whole},
        {"a part enlarged: rows repeated", {{0, 0}, {w, 0}, {w, h}, {0, h}}, TRect{37, 11, 421, 389}},
        {"upwards", {{0, h - 1}, {w, h - 1}, {w - 200, -1}, {200, -1}}, whole},
        {"a 3 x 2 source over 497 rows", {{5, 3}, {7, 3}, {w, h}, {0, h}}, TRect{0, 0, 3, 2}},
        // Every row as wide as the source and one source row deep, each further right: copied
        // as they are, each at its own left edge (only rows with the same edge go in together).
        {"slanted: rows copied as they are at their own left edges", {{0, 0}, {400, 0}, {600, 300}, {200, 300}},
         TRect{0, 0, 400, 300}},
    };
    for (const TAlphaFormat alpha : {afIgnored, afDefined}) {
        // A source whose fourth bytes vary (as a picture file's may where alpha is ignored), so
        // that a byte kept or dropped the wrong way shows.
        TBitmap source(w, h, pf32bit);
        source.Image().SetAlpha(alpha);
        for (int32_t y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(source.ScanLine(y));
            for (int32_t x = 0; x < w; ++x)
                row[x] = uint32_t((x + y) & 0xFF) << 24 | NewPixel(x, y);
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.What) + (alpha == afIgnored ? ", alpha ignored" : ", alpha kept"));
            QRegion changed[2];
            std::unique_ptr<TBitmap> drawn[2];
            for (const bool straight : {true, false}) {
                auto target = std::make_unique<TBitmap>(w, h, pf32bit);
                target->Image().SetAlpha(alpha);
                target->Canvas().BitBlt(0, 0, w, h, Old->Canvas(), 0, 0, SRCCOPY);
                std::unique_ptr<TWipe> wipe = Clone("Fall In");
                wipe->Canvas = &target->Canvas();
                RegionsRunning = !straight;
                EXPECT_TRUE(StretchTrapezoid(*wipe, target->Canvas(), c.Corners, c.Source, source.Canvas(), 3));
                RegionsRunning = false;
                changed[straight] = wipe->TakeChanged();
                drawn[straight] = std::move(target);
            }
            const TDibImage& a = std::as_const(*drawn[1]).Image();
            const TDibImage& b = std::as_const(*drawn[0]).Image();
            for (int32_t y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(a.Row(y), b.Row(y), size_t(w) * 4), 0) << "row " << y;
            EXPECT_EQ(changed[1], changed[0]);
            EXPECT_FALSE(changed[1].isEmpty());
        }
    }
}

// The rows written straight stay inside the frame: a trapezoid whose last row lies one past
// the frame's bottom goes through the canvas, which clips it. The frame's pixels end where an
// inaccessible page begins, so a row written one past them ends the process.
TEST_F(SecondWipeFamilyTest, TrapezoidRowsPastTheFrameAreNeverWrittenStraight)
{
    const int32_t w = 36, h = 20;
    const size_t frameBytes = size_t(w) * 4 * h;
    MakePictures(w, h);
    for (const int32_t bottom : {h, h + 1}) {
        SCOPED_TRACE("rows down to y = " + std::to_string(bottom - 1));
        // Run in a child process: a row written past the frame ends it.
        const auto draw = [&] {
            watched_new::GuardNext(frameBytes);
            TBitmap frame(w, h, pf32bit);
            if (!watched_new::IsGuarded(std::as_const(frame).Image().Bits()))
                std::_Exit(2);
            std::unique_ptr<TWipe> wipe = Clone("Fall In");
            wipe->Canvas = &frame.Canvas();
            // Narrower rows towards the bottom: stretched, not copied as they are.
            const TPoint corners[4] = {{0, bottom - h}, {w, bottom - h}, {w - 4, bottom}, {4, bottom}};
            const bool drawn = StretchTrapezoid(*wipe, frame.Canvas(), corners, TRect{0, 0, w, h}, New->Canvas(), 3);
            const bool lastRowNew = Rgb(frame, w / 2, h - 1) != 0xFFFFFFu; // a new frame is white
            std::_Exit(drawn && lastRowNew ? 0 : 3);
        };
        EXPECT_EXIT(draw(), ::testing::ExitedWithCode(0), "");
    }
}

// Fall Away drawn straight on the display shows, step by step, what its off-screen path (taken
// while other regions paint the screen) shows, also when one step in between is made off-screen.
TEST_F(SecondWipeFamilyTest, FallAwayOnTheDisplayShowsTheFramesOfTheOffScreenPath)
{
    const int32_t w = 40, h = 30;
    MakePictures(w, h);
    std::unique_ptr<TWipe> direct = Clone("Fall Away"), offScreen = Clone("Fall Away");
    TBitmap display(w, h, pf32bit);
    direct->Start(Old.get(), New.get(), TRect{0, 0, w, h}, &display.Canvas(), 8);
    Start(*offScreen, 8);
    bool doneDirect = false, doneOff = false;
    for (int32_t step = 0; !doneDirect && step < 1000; ++step) {
        Clock.Advance(97);
        RegionsRunning = step == 3;
        direct->Step(doneDirect);
        RegionsRunning = true;
        offScreen->Step(doneOff);
        RegionsRunning = false;
        ASSERT_EQ(doneDirect, doneOff);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(Rgb(display, x, y), Rgb(*Target, x, y)) << step << ": " << x << "," << y;
    }
    EXPECT_TRUE(doneDirect);
}

TEST_F(SecondWipeFamilyTest, FallAwayEndsWithOnlyTheNewPictureAndFallInStartsAtTheTop)
{
    MakePictures(40, 30);
    std::unique_ptr<TWipe> wipe = Clone("Fall Away");
    Start(*wipe, 8);
    bool done = false;
    StepAfter(*wipe, 1000, done);
    auto& fall = static_cast<TFallAwayWipe&>(*wipe);
    ASSERT_EQ(fall.CurrentPos, 15);
    // The old page's top edge is at row 15, inset by (40 div 4) x 15 / 30 = 5 on each side.
    EXPECT_EQ(At(4, 15), Shows::New);
    EXPECT_NE(At(5, 15), Shows::New);
    EXPECT_NE(At(34, 15), Shows::New);
    EXPECT_EQ(At(35, 15), Shows::New);
    // Row 15 + i of the page runs from 5 - MulDiv(i, 5, 15) to 35 + MulDiv(i, 5, 15); the new
    // picture shows above it and beside it.
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            const int32_t inset = y < 15 ? 0 : 5 - MulDiv(y - 15, 5, 15);
            const bool page = y >= 15 && x >= inset && x < 40 - inset;
            ASSERT_EQ(At(x, y) == Shows::New, !page) << "at " << x << "," << y;
        }
    StepAfter(*wipe, 1000, done);
    EXPECT_TRUE(done);
    EXPECT_TRUE(TargetEqualsNew()) << "the last trapezoid has no rows";
    // Drawn straight on the display, the wipe made no full-frame bitmaps of its own.
    EXPECT_EQ(fall.WorkBitmap, nullptr);
    EXPECT_EQ(fall.FrameBitmap, nullptr);
    wipe->Finish();
    EXPECT_EQ(fall.WorkBitmap, nullptr) << "work bitmaps are freed at the end";
    EXPECT_EQ(fall.FrameBitmap, nullptr);

    MakePictures(40, 30);
    std::unique_ptr<TWipe> in = RunFor("Fall In", 8, 1000);
    // The new page hangs from the top edge down to row 15, its bottom edge inset by 5.
    for (int32_t x = 0; x < 40; ++x) {
        ASSERT_NE(At(x, 0), Shows::Old) << x;
        ASSERT_EQ(At(x, 15), Shows::Old) << x;
    }
    EXPECT_EQ(At(4, 14), Shows::Old);
    EXPECT_NE(At(6, 14), Shows::Old);
}

} // namespace
} // namespace kym
