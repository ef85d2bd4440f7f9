// The shape wipes of the second family: sweep, expand and contract at their primary points,
// the spiral walk on any grid, the resolve levels, the venetian period and the averaging shrink.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "effects/uShapeWipes.h"
#include "platform/rtl/mathutil.h"
#include "tests/effects/wipetest_helpers.h"

namespace kym {
namespace {

using namespace wipetest;

class ShapeWipeTest : public WipeTest {
protected:
    void SetUp() override
    {
        WipeTest::SetUp();
        RegisterSecondWipeFamily();
    }

    std::unique_ptr<TWipe> RunFor(const char* name, int32_t speed, int32_t ms, const AnsiString& options = "")
    {
        std::unique_ptr<TWipe> wipe = Clone(name);
        wipe->SetOptions(options);
        Start(*wipe, speed);
        bool done = false;
        StepAfter(*wipe, ms, done);
        return wipe;
    }
};

// A sweep's step copies only the wedge its hand passed since the last step: what it presents
// lies within the bounds of that wedge, not of the whole part uncovered so far.
TEST_F(ShapeWipeTest, ASweepStepCopiesOnlyTheNewWedge)
{
    MakePictures(400, 300);
    for (const char* name : {"Sweep Clockwise", "Sweep Counter"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<TWipe> wipe = Clone(name);
        QRegion changed;
        wipe->OnPresent = [&changed](const QRegion& region) { changed = region; };
        Start(*wipe, 8);
        bool done = false;
        // Three fifths of the way round, then one step of 20 ms (28 of the 1,400 units): the
        // hand runs along the bottom edge.
        StepAfter(*wipe, 1200, done);
        changed = QRegion();
        StepAfter(*wipe, 20, done);
        ASSERT_FALSE(changed.isEmpty());
        const QRect bounds = changed.boundingRect();
        EXPECT_LE(int64_t(bounds.width()) * bounds.height(), int64_t(400) * 300 / 4)
            << bounds.x() << "," << bounds.y() << " " << bounds.width() << "x" << bounds.height();
    }
}

TEST_F(ShapeWipeTest, SweepHalfWayHasUncoveredOneHalf)
{
    MakePictures(40, 30);
    // 2 (W + H) = 140 units at speed 8 (2,000 ms): half-way after 1,000 ms.
    std::unique_ptr<TWipe> wipe = RunFor("Sweep Clockwise", 8, 1000);
    ASSERT_EQ(static_cast<TDirectionWipe&>(*wipe).CurrentPos, 70);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            ASSERT_EQ(At(x, y), x >= 20 ? Shows::New : Shows::Old) << x << "," << y;

    MakePictures(40, 30);
    std::unique_ptr<TWipe> counter = RunFor("Sweep Counter", 8, 1000);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            ASSERT_EQ(At(x, y), x < 20 ? Shows::New : Shows::Old) << x << "," << y;

    // A quarter of the way round clockwise: the top-right quarter and the triangle below it.
    const std::vector<TPoint> quarter = TSweepWipe::SweepPolygon(40, 30, 35, true);
    const std::vector<TPoint> expected{{20, 15}, {20, 0}, {40, 0}, {40, 15}};
    EXPECT_EQ(quarter, expected);
}

TEST_F(ShapeWipeTest, ExpandGrowsFromItsPrimaryPointAndContractShrinksTowardsIt)
{
    // 40 x 30 at speed 8: H div 2 = 15 units over 2,000 ms; after 800 ms p = 6, a shape of
    // MulDiv(40, 6, 15) x MulDiv(30, 6, 15) = 16 x 12.
    const struct {
        const char* Name;
        AnsiString Options;
        TRect Shape;
    } cases[] = {
        {"Expand", " DIR=3", {24, 0, 40, 12}},       {"Expand", " DIR=0", {12, 9, 28, 21}},
        {"Expand", "", {12, 9, 28, 21}},             {"Expand", "DIR=7", {0, 18, 16, 30}},
        {"Expand", "DIR=x", {12, 9, 28, 21}},        {"Expand", "DIR=8", {12, 18, 28, 30}},
        {"Contract", "DIR=1", {0, 0, 24, 18}},        {"Contract", "DIR=6", {16, 6, 40, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " with '" + c.Options + "'");
        MakePictures(40, 30);
        const bool expand = std::string(c.Name) == "Expand";
        std::unique_ptr<TWipe> wipe = RunFor(c.Name, 8, 800, c.Options);
        ASSERT_EQ(static_cast<TDirectionWipe&>(*wipe).CurrentPos, expand ? 6 : 9);
        // Inside the shape the stretched picture (averaged), outside the other one exactly.
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                const bool inside = x >= c.Shape.Left && x < c.Shape.Right && y >= c.Shape.Top && y < c.Shape.Bottom;
                const uint32_t blue = Rgb(*Target, x, y) & 0xFF;
                if (inside)
                    ASSERT_EQ(blue, expand ? 0xC0u : 0x40u) << x << "," << y;
                else
                    ASSERT_EQ(At(x, y), expand ? Shows::Old : Shows::New) << x << "," << y;
            }
    }
}

TEST_F(ShapeWipeTest, QuadrantOptionsSetThePointAndRandomVariesIt)
{
    std::unique_ptr<TWipe> wipe = Clone("Contract");
    auto& quadrant = static_cast<TContractWipe&>(*wipe);
    EXPECT_EQ(quadrant.Direction, 5);
    EXPECT_TRUE(wipe->HasProperties());
    wipe->SetOptions("A=1 DIR=9");
    EXPECT_EQ(quadrant.Direction, 9);
    wipe->SetOptions("A=1");
    EXPECT_EQ(quadrant.Direction, 5) << "missing";
    std::set<int32_t> points;
    for (int i = 0; i < 400; ++i) {
        wipe->RandomizeVariant();
        points.insert(quadrant.Direction);
    }
    EXPECT_EQ(points, (std::set<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(PrimaryPointOption("A=1 DIR=5 B=\"x y\"", 3), "A=1 B=\"x y\" DIR=3");
}

TEST_F(ShapeWipeTest, SpiralPathListsEveryCellOnceOnAnyGrid)
{
    const std::pair<int32_t, int32_t> grids[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {2, 5}, {5, 2}, {3, 4}, {6, 6}, {80, 45}};
    for (auto [columns, rows] : grids) {
        SCOPED_TRACE(std::to_string(columns) + " x " + std::to_string(rows));
        const auto path = TSpiralWipe::SpiralPath(columns, rows);
        ASSERT_EQ(path.size(), size_t(columns) * size_t(rows));
        std::set<std::pair<int32_t, int32_t>> seen;
        for (size_t i = 0; i < path.size(); ++i) {
            const auto& cell = path[i];
            ASSERT_TRUE(cell.Column >= 0 && cell.Column < columns && cell.Row >= 0 && cell.Row < rows);
            ASSERT_TRUE(seen.insert({cell.Column, cell.Row}).second) << "twice: " << cell.Column << "," << cell.Row;
            if (i > 0) {
                ASSERT_EQ(std::abs(cell.Column - path[i - 1].Column) + std::abs(cell.Row - path[i - 1].Row), 1)
                    << "the walk moves one cell at a time";
            }
        }
        EXPECT_EQ(path[0].Column, 0);
        EXPECT_EQ(path[0].Row, 0);
        if (columns > 1) {
            EXPECT_EQ(path[1].Row, 0) << "clockwise: along the top first";
        }
    }
    EXPECT_TRUE(TSpiralWipe::SpiralPath(0, 5).empty());
}

TEST_F(ShapeWipeTest, SpiralInStartsAtTheCornerAndSpiralOutAtTheCentre)
{
    MakePictures(40, 40); // preview cells of 4: a 10 x 10 grid, 99 units
    for (const char* name : {"Spiral In", "Spiral Out"}) {
        SCOPED_TRACE(name);
        MakePictures(40, 40);
        std::unique_ptr<TWipe> wipe = Clone(name);
        static_cast<TQvWipe&>(*wipe).Preview = true;
        Start(*wipe, 16);
        bool done = false;
        StepAfter(*wipe, 41, done); // one unit: 4,000 / 99 ms
        auto& spiral = static_cast<TSpiralWipe&>(*wipe);
        EXPECT_EQ(spiral.CellSize, 4);
        ASSERT_EQ(spiral.Path.size(), 100u);
        const bool in = std::string(name) == "Spiral In";
        EXPECT_EQ(spiral.LastDrawn, in ? 1 : 98);
        EXPECT_EQ(Count().New, 2 * 16) << "two cells";
        // In: the corner cell and its right neighbour; out: the two innermost cells.
        EXPECT_EQ(At(in ? 0 : 4 * spiral.Path[99].Column, in ? 0 : 4 * spiral.Path[99].Row), Shows::New);
        EXPECT_GT(RunToDone(*wipe, 20), 0);
        EXPECT_TRUE(TargetEqualsNew()) << "every cell drawn by the wipe itself";
        wipe->Finish();
        EXPECT_TRUE(spiral.Path.empty());
    }
}

TEST_F(ShapeWipeTest, ResolveInShowsSevenLevelsOver1750MsAndSmallPicturesKeepTheirBlocks)
{
    MakePictures(64, 48);
    std::unique_ptr<TWipe> wipe = Clone("Resolve In");
    Start(*wipe, 7);
    auto& resolve = static_cast<TDirectionWipe&>(*wipe);
    // Stepping every millisecond: each level is drawn once, 250 ms after the one before.
    std::vector<std::pair<int32_t, int32_t>> changes; // (ms, level)
    bool done = false;
    int32_t level = 1;
    for (int32_t t = 1; !done && t <= 2000; ++t) {
        StepAfter(*wipe, 1, done);
        if (resolve.CurrentPos != level)
            changes.push_back({t, level = resolve.CurrentPos});
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(resolve.StartPos, 1);
    EXPECT_EQ(resolve.EndPos, 8);
    ASSERT_EQ(changes.size(), 7u);
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].second, int32_t(i) + 2);
        if (i > 0) {
            EXPECT_EQ(changes[i].first - changes[i - 1].first, 250);
        }
    }
    EXPECT_LE(changes.back().first, 1750);
    EXPECT_GT(changes.back().first, 1500);
    EXPECT_TRUE(TargetEqualsNew()) << "the last level is the picture itself";

    // A 20 x 20 picture rounds its first levels to 0 pixels: they show one averaged block.
    MakePictures(20, 20);
    wipe = Clone("Resolve In");
    Start(*wipe, 7);
    StepAfter(*wipe, 250, done);
    EXPECT_EQ(TResolutionWipe::LevelSize(20, 2), 1);
    const uint32_t block = Rgb(*Target, 0, 0);
    EXPECT_EQ(block & 0xFF, 0xC0u) << "the new picture's mean";
    EXPECT_EQ(Count().Old, 0);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(Rgb(*Target, x, y), block);
}

TEST_F(ShapeWipeTest, VenetianAtSpeedNineHasPeriod96AndOpensFromTheCentreLines)
{
    MakePictures(20, 200); // two whole bands and a cut one of 8 rows
    std::unique_ptr<TWipe> wipe = RunFor("Venetian Horiz In", 9, 750); // 48 units in 2,250 ms
    auto& venetian = static_cast<TVenetianWipe&>(*wipe);
    EXPECT_EQ(venetian.Period, 96);
    EXPECT_EQ(venetian.EndPos, 48);
    ASSERT_EQ(venetian.CurrentPos, 16);
    for (int32_t y = 0; y < 200; ++y) {
        const int32_t f = y / 96 * 96;
        const bool open = y >= f + 48 - 16 && y < f + 48 + 16;
        ASSERT_EQ((Rgb(*Target, 3, y) & 0xFF) == 0xC0, open) << y;
        if (!open) {
            ASSERT_EQ(At(3, y), Shows::Old) << y;
        }
    }
    EXPECT_GT(RunToDone(*wipe, 50), 0);
    EXPECT_TRUE(TargetEqualsNew()) << "fully open blades show the bands unsqueezed";

    MakePictures(200, 20);
    wipe = RunFor("Venetian Vert Out", 9, 750);
    for (int32_t x = 0; x < 200; ++x) {
        const int32_t f = x / 96 * 96;
        const bool blade = x >= f + 16 && x < std::min(f + 96 - 16, 200);
        ASSERT_EQ((Rgb(*Target, x, 5) & 0xFF) == 0x40, blade) << x;
    }
}

// The B, G, R, x layout is summed a row of bytes at a time and the shrinks of one step are
// shared over threads: the pixels stay those of the pixel-by-pixel sums of the other layouts,
// for widths that are and are not a whole number of vector loads, one to one and squeezed.
TEST(ShrinkAverageTest, FastPathsGiveThePixelsOfThePixelByPixelSums)
{
    const int32_t w = 1283, h = 517; // big enough for the shrinks to share out over threads
    TBitmap source32(w, h, pf32bit), source24(w, h, pf24bit);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t argb = 0xFF000000u | (seed >> 8);
            source32.Image().SetArgb(x, y, argb);
            source24.Image().SetArgb(x, y, argb);
        }
    // Bands of rows squeezed into blades (widths kept), and strips of columns squeezed, each
    // into a place of its own.
    std::vector<std::pair<TRect, TRect>> shrinks;
    for (int32_t f = 0; f < h; f += 96)
        shrinks.emplace_back(TRect{0, f + 30, w, std::min(f + 47, h)}, TRect{0, f, w, std::min(f + 96, h)});
    for (int32_t f = 0; f + 160 <= w; f += 160)
        shrinks.emplace_back(TRect{f + 7, 50, f + 58, 83}, TRect{f, 50, f + 160, 83});
    shrinks.emplace_back(TRect{0, 0, 1, 1}, TRect{0, 0, 17, 17});
    // Columns only: long runs (four at a time and the rest), a run longer than the 16-bit
    // pair sums hold at once, runs of one and two, and more target columns than source ones.
    shrinks.emplace_back(TRect{3, 100, 6, 125}, TRect{0, 100, 160, 125});
    shrinks.emplace_back(TRect{10, 150, 11, 153}, TRect{0, 150, 1283, 153});
    shrinks.emplace_back(TRect{20, 160, 25, 170}, TRect{20, 160, 26, 170});
    shrinks.emplace_back(TRect{40, 200, 50, 203}, TRect{40, 200, 46, 203});

    TBitmap many(w, h, pf32bit);
    ShrinkAverageMany(many, source32, shrinks);
    TBitmap reference(w, h, pf24bit);
    for (const auto& [t, s] : shrinks)
        ShrinkAverage(reference, t, source24, s);
    for (const auto& [t, s] : shrinks)
        for (int32_t y = t.Top; y < t.Bottom; ++y)
            for (int32_t x = t.Left; x < t.Right; ++x)
                ASSERT_EQ(many.Image().GetArgb(x, y) & 0xFFFFFF, reference.Image().GetArgb(x, y) & 0xFFFFFF)
                    << x << "," << y;
}

// One large shrink shares out its target rows over threads; beside another shrink it is made
// in one thread: the pixels are the same, in both layouts.
TEST(ShrinkAverageTest, OneLargeShrinkSharedOverThreadsGivesTheSamePixels)
{
    const int32_t w = 1283, h = 517;
    for (TPixelFormat format : {pf32bit, pf24bit}) {
        TBitmap source(w, h, format);
        uint32_t seed = 4321;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                seed = seed * 1103515245u + 12345u;
                source.Image().SetArgb(x, y, 0xFF000000u | (seed >> 8));
            }
        for (auto [tw, th] : {std::pair{400, 300}, std::pair{1283, 100}, std::pair{641, 258}, std::pair{3, 517}}) {
            SCOPED_TRACE(std::to_string(int(format)) + ": " + std::to_string(tw) + "x" + std::to_string(th));
            const TRect all{0, 0, tw, th}, whole{0, 0, w, h};
            TBitmap threaded(tw + 1, th, format), single(tw + 1, th, format);
            ShrinkAverageMany(threaded, source, {{all, whole}});
            ShrinkAverageMany(single, source, {{all, whole}, {TRect{tw, 0, tw + 1, 1}, TRect{0, 0, 1, 1}}});
            for (int32_t y = 0; y < th; ++y)
                for (int32_t x = 0; x < tw; ++x)
                    ASSERT_EQ(threaded.Image().GetArgb(x, y) & 0xFFFFFF, single.Image().GetArgb(x, y) & 0xFFFFFF)
                        << x << "," << y;
        }
    }
}

TEST(ShrinkAverageTest, NinetySixRowsIntoTenAreMeansOfAboutTenRows)
{
    // The source rows of each target row (9.6 on average).
    const int32_t groups[10][2] = {{0, 9}, {10, 19}, {20, 28}, {29, 38}, {39, 47},
                                   {48, 57}, {58, 67}, {68, 76}, {77, 86}, {87, 95}};
    // 32 bits a pixel is read as bytes, 24 through the layout's masks.
    for (TPixelFormat format : {pf32bit, pf24bit}) {
        SCOPED_TRACE(int(format));
        TBitmap source(1, 96, format), target(1, 10, format);
        for (int32_t y = 0; y < 96; ++y)
            source.Image().SetArgb(0, y, 0xFF000000u | uint32_t(2 * y) << 8 | uint32_t(y));
        ShrinkAverage(target, TRect{0, 0, 1, 10}, source, TRect{0, 0, 1, 96});
        for (int32_t row = 0; row < 10; ++row) {
            const int32_t first = groups[row][0], last = groups[row][1], n = last - first + 1;
            int32_t sum = 0;
            for (int32_t y = first; y <= last; ++y)
                sum += y;
            const uint32_t blue = uint32_t(sum / n), green = uint32_t(2 * sum / n);
            EXPECT_EQ(target.Image().GetArgb(0, row) & 0xFFFFFF, green << 8 | blue) << "row " << row;
        }
    }
}

TEST(ShrinkAverageTest, NeverEnlargesAndIgnoresEmptyRectangles)
{
    TBitmap source(2, 2, pf32bit), target(4, 1, pf32bit);
    source.Image().SetArgb(0, 0, 0xFF0000FFu);
    source.Image().SetArgb(1, 0, 0xFF000001u);
    source.Image().SetArgb(0, 1, 0xFF0000FFu);
    source.Image().SetArgb(1, 1, 0xFF000003u);
    target.Image().SetArgb(0, 0, 0xFF777777u);
    ShrinkAverage(target, TRect{0, 0, 4, 0}, source, TRect{0, 0, 2, 2});
    EXPECT_EQ(target.Image().GetArgb(0, 0) & 0xFFFFFF, 0x777777u) << "empty target: nothing";
    // Two source columns into four target columns: one each, the rest black; the two rows
    // fall into the one target row and are averaged.
    ShrinkAverage(target, TRect{0, 0, 4, 1}, source, TRect{0, 0, 2, 2});
    EXPECT_EQ(target.Image().GetArgb(0, 0) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(target.Image().GetArgb(1, 0) & 0xFFFFFF, 0x000002u);
    EXPECT_EQ(target.Image().GetArgb(2, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(target.Image().GetArgb(3, 0) & 0xFFFFFF, 0u);
}

} // namespace
} // namespace kym

namespace kym {
namespace {

using namespace wipetest;

class IncrementalWipeTest : public WipeTest {
protected:
    void SetUp() override
    {
        WipeTest::SetUp();
        RegisterSecondWipeFamily();
    }
};

// Wipes that redraw only what changed since their last step show, after many small steps, the
// very frame that one step straight to the same position draws.
TEST_F(IncrementalWipeTest, ManySmallStepsEndOnTheFrameOfOneJump)
{
    for (const char* name : {"Expand", "Contract", "Venetian Horiz In", "Venetian Horiz Out", "Venetian Vert In",
                             "Venetian Vert Out", "Slats Vert", "Sweep Clockwise", "Sweep Counter"}) {
        for (int32_t ms : {400, 1300}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(ms) + " ms");
            MakePictures(203, 157);
            std::unique_ptr<TWipe> stepped = Clone(name);
            Start(*stepped, 4);
            bool done = false;
            for (int32_t t = 7; t <= ms; t += 7)
                StepAfter(*stepped, 7, done);
            StepAfter(*stepped, ms % 7, done);
            TBitmap frame(*Target);
            const int32_t position = static_cast<TDirectionWipe&>(*stepped).CurrentPos;

            MakePictures(203, 157);
            std::unique_ptr<TWipe> jumped = Clone(name);
            Start(*jumped, 4);
            StepAfter(*jumped, ms, done);
            ASSERT_EQ(static_cast<TDirectionWipe&>(*jumped).CurrentPos, position);
            for (int32_t y = 0; y < 157; ++y)
                for (int32_t x = 0; x < 203; ++x)
                    ASSERT_EQ(Rgb(*Target, x, y), Rgb(frame, x, y)) << x << "," << y;
        }
    }
}

// Expand and Contract make their stretched picture over threads on large pictures: after many
// steps the frame is, pixel for pixel, the other picture with the whole picture stretched by
// the canvas's averaging filter into the last shape.
TEST_F(IncrementalWipeTest, ExpandAndContractOnLargePicturesShowTheCanvasStretch)
{
    const int32_t w = 643, h = 431;
    for (const char* name : {"Expand", "Contract"}) {
        SCOPED_TRACE(name);
        MakePictures(w, h);
        std::unique_ptr<TWipe> wipe = Clone(name);
        Start(*wipe, 4);
        bool done = false;
        for (int32_t t = 0; t < 700; t += 23)
            StepAfter(*wipe, 23, done);
        const int32_t p = static_cast<TDirectionWipe&>(*wipe).CurrentPos;
        const bool expand = std::string(name) == "Expand";
        ASSERT_GT(p, 0);
        ASSERT_LT(p, h / 2);
        const TRect shape = PlaceAtPrimaryPoint(5, MulDiv(w, p, h / 2), MulDiv(h, p, h / 2), w, h);
        TBitmap expected(w, h, pf32bit);
        expected.Canvas().BitBlt(0, 0, w, h, (expand ? *Old : *New).Canvas(), 0, 0, SRCCOPY);
        expected.Canvas().SetStretchBltMode(HALFTONE);
        expected.Canvas().StretchBlt(shape.Left, shape.Top, shape.Width(), shape.Height(),
                                     (expand ? *New : *Old).Canvas(), 0, 0, w, h, SRCCOPY);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(Rgb(*Target, x, y), Rgb(expected, x, y)) << x << "," << y;
    }
}

// Fall In draws its trapezoids straight onto a display of the pictures' size once the display
// shows a whole frame: step by step it shows the frames of the path through the work bitmap
// (taken while other regions run).
TEST_F(IncrementalWipeTest, FallInOnTheDisplayShowsTheFramesOfTheWorkBitmap)
{
    const int32_t w = 211, h = 149;
    for (int32_t ms : {9, 31}) {
        SCOPED_TRACE(ms);
        MakePictures(w, h);
        std::unique_ptr<TWipe> direct = Clone("Fall In");
        TBitmap directTarget(w, h, pf32bit);
        direct->Start(Old.get(), New.get(), TRect{0, 0, w, h}, &directTarget.Canvas(), 4);
        std::unique_ptr<TWipe> viaWork = Clone("Fall In");
        Start(*viaWork, 4);
        bool doneDirect = false, doneWork = false;
        for (int32_t step = 0; !doneDirect && step < 1000; ++step) {
            Clock.Advance(uint64_t(ms));
            RegionsRunning = false;
            direct->Step(doneDirect);
            RegionsRunning = true;
            viaWork->Step(doneWork);
            RegionsRunning = false;
            ASSERT_EQ(doneDirect, doneWork);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_EQ(Rgb(directTarget, x, y), Rgb(*Target, x, y)) << step << ": " << x << "," << y;
        }
        EXPECT_TRUE(doneDirect);
    }
}

// The venetians, Expand, Contract, Fall Away, Fall In and the slats draw straight onto a display of the pictures' size (here
// at an offset inside it): step by step the display shows the frames of the path through the
// work bitmap (taken while other regions run), also when other regions start running mid-way
// and the work bitmap, left behind, takes over again. The large pictures take the threaded
// averaging stretch.
TEST_F(IncrementalWipeTest, ShapesOnTheDisplayShowTheFramesOfTheWorkBitmap)
{
    struct TCase {
        const char* Name;
        int32_t W, H;
    };
    const TCase cases[] = {{"Venetian Vert In", 203, 157}, {"Venetian Vert Out", 203, 157},
                           {"Venetian Horiz In", 203, 157}, {"Venetian Horiz Out", 203, 157},
                           {"Expand", 203, 157}, {"Contract", 203, 157}, {"Expand", 643, 431},
                           {"Contract", 643, 431}, {"Fall Away", 203, 157}, {"Fall In", 203, 157},
                           {"Slats Horiz", 203, 157}, {"Slats Vert", 203, 157}};
    const int32_t dx = 9, dy = 4;
    for (const auto& [name, w, h] : cases)
        for (int32_t ms : {9, 57}) {
            // The steps while other regions run: never; from step 6 on; steps 0-2 and from 8 on.
            struct TRuns {
                int32_t From, To, AgainFrom;
            };
            for (const TRuns runs : {TRuns{-1, -1, 1000}, TRuns{6, 1000, 1000}, TRuns{0, 3, 8}}) {
                // The slats sleep on the shared clock between slats while regions run, which
                // moves the other wipe's time: they are compared without regions only.
                if (std::string(name).rfind("Slats", 0) == 0 && runs.From >= 0)
                    continue;
                SCOPED_TRACE(std::string(name) + " " + std::to_string(ms) + " " + std::to_string(runs.From));
                MakePictures(w, h);
                std::unique_ptr<TWipe> direct = Clone(name);
                TBitmap directTarget(w + 2 * dx, h + 2 * dy, pf32bit);
                direct->Start(Old.get(), New.get(), TRect{dx, dy, dx + w, dy + h}, &directTarget.Canvas(), 4);
                std::unique_ptr<TWipe> viaWork = Clone(name);
                Start(*viaWork, 4);
                bool doneDirect = false, doneWork = false;
                for (int32_t step = 0; !doneDirect && step < 1000; ++step) {
                    Clock.Advance(uint64_t(ms));
                    RegionsRunning = (step >= runs.From && step < runs.To) || step >= runs.AgainFrom;
                    direct->Step(doneDirect);
                    RegionsRunning = true;
                    viaWork->Step(doneWork);
                    RegionsRunning = false;
                    ASSERT_EQ(doneDirect, doneWork);
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x)
                            ASSERT_EQ(Rgb(directTarget, dx + x, dy + y), Rgb(*Target, x, y))
                                << step << ": " << x << "," << y;
                }
                EXPECT_TRUE(doneDirect);
            }
        }
}

// A wipe whose frames go straight onto the display starts from the old picture that Start shows
// there: it makes no picture-size work bitmap (a frame of memory to fill and copy at each page
// turn); one that makes its frames off the display, while other regions run, does.
TEST_F(IncrementalWipeTest, WipesDrawnOnTheDisplayMakeNoWorkBitmap)
{
    for (const char* name : {"Expand", "Contract", "Venetian Vert In", "Venetian Horiz Out", "Fall In"})
        for (const bool regions : {false, true}) {
            SCOPED_TRACE(std::string(name) + (regions ? " while regions run" : ""));
            MakePictures(203, 157);
            std::unique_ptr<TWipe> wipe = Clone(name);
            auto& family = dynamic_cast<TSecondFamilyWipe&>(*wipe);
            RegionsRunning = regions;
            Start(*wipe, 4);
            bool done = false, made = family.WorkBitmap != nullptr;
            for (int step = 0; step < 1000 && !done; ++step) {
                StepAfter(*wipe, 23, done);
                made = made || family.WorkBitmap != nullptr;
            }
            RegionsRunning = false;
            EXPECT_TRUE(done);
            EXPECT_EQ(made, regions);
        }
}

// Expand, Contract and the venetians on large pictures make each frame in a worker while the last one
// stands and show it once it is made and due. Every frame they show is, pixel for pixel, the
// frame the wipe drawing at each step shows after one jump to the same position; the frames
// come on the wipe's clock and the last one is the new picture.
TEST_F(IncrementalWipeTest, FramesMadeAheadAreTheFramesOfTheSamePositionDrawnAtTheStep)
{
    struct TCase {
        const char* Name;
        int32_t W, H;
    };
    // The threaded stretch of Expand and Contract needs a picture of 256 K pixels; on the
    // larger venetians the rows of a made frame are put in shared out.
    const TCase cases[] = {{"Contract", 643, 431}, {"Expand", 643, 431}, {"Venetian Vert In", 203, 157}, {"Venetian Vert Out", 203, 157},
                           {"Venetian Horiz In", 203, 157}, {"Venetian Horiz Out", 203, 157},
                           {"Venetian Vert Out", 643, 431}, {"Venetian Horiz Out", 643, 431}};
    const int64_t saved = FrameAheadArea;
    // The display rectangle at the target's origin, and moved inside a larger target.
    for (const TPoint at : {TPoint{0, 0}, TPoint{9, 4}})
    for (const auto& [name, w, h] : cases) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(at.X) + "," + std::to_string(at.Y));
        MakePictures(w, h);
        Target = std::make_unique<TBitmap>(w + 2 * at.X, h + 2 * at.Y, pf32bit);
        FrameAheadArea = 0;
        std::unique_ptr<TWipe> wipe = Clone(name);
        wipe->Start(Old.get(), New.get(), TRect{at.X, at.Y, at.X + w, at.Y + h}, &Target->Canvas(), 4);
        auto& stepped = static_cast<TDirectionWipe&>(*wipe);
        auto* contract = dynamic_cast<TQuadrantWipe*>(wipe.get());
        auto* venetian = dynamic_cast<TVenetianWipe*>(wipe.get());
        ASSERT_TRUE(contract || venetian);
        auto making = [&] { return contract ? contract->MakingAhead() : venetian->MakingAhead(); };
        auto made = [&] { return contract ? contract->MadeAhead() : venetian->MadeAhead(); };
        bool done = false;
        int32_t shownAhead = 0, compared = 0, elapsed = 0;
        while (!done && elapsed < 20000) {
            // The worker is waited for with a deadline, so that each step sees a made frame.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (making() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ASSERT_FALSE(making()) << "the worker never ended";
            const bool fromWorker = made();
            const int32_t before = stepped.CurrentPos;
            StepAfter(*wipe, 17, done);
            elapsed += 17;
            const int32_t p = stepped.CurrentPos;
            if (p == before || done)
                continue;
            shownAhead += fromWorker ? 1 : 0;
            // The same position drawn by the step, in one jump from the start: the first time
            // at which it is due.
            FrameAheadArea = std::numeric_limits<int64_t>::max();
            TBitmap expected(w, h, pf32bit);
            bool found = false;
            const int32_t units = std::abs(p - stepped.StartPos);
            const double msPerUnit =
                double(stepped.BaseDuration) * stepped.Speed / std::abs(stepped.EndPos - stepped.StartPos);
            for (int32_t at = std::max(1, int32_t((units - 1) * msPerUnit)); at <= elapsed && !found; ++at) {
                std::unique_ptr<TWipe> jump = Clone(name);
                jump->Start(Old.get(), New.get(), TRect{0, 0, w, h}, &expected.Canvas(), 4);
                jump->StartTime -= uint32_t(at);
                bool jumpDone = false;
                jump->Step(jumpDone);
                const int32_t q = static_cast<TDirectionWipe&>(*jump).CurrentPos;
                found = q == p;
                jump->Abort();
                if ((q - p) * (stepped.EndPos - stepped.StartPos) > 0)
                    break; // past it: never due on its own
            }
            FrameAheadArea = 0;
            if (!found)
                continue;
            ++compared;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_EQ(Rgb(*Target, at.X + x, at.Y + y), Rgb(expected, x, y))
                        << "position " << p << ": " << x << "," << y;
        }
        EXPECT_TRUE(done);
        EXPECT_GT(shownAhead, 3) << "frames made by the worker";
        EXPECT_GT(compared, 3);
        EXPECT_LE(elapsed, 4 * 250 + 17) << "within the wipe's time";
        wipe->Finish();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(Rgb(*Target, at.X + x, at.Y + y), Rgb(*New, x, y)) << x << "," << y;
    }
    FrameAheadArea = saved;
}

// At the program's own threshold a full-HD picture has its frames made ahead; one row less is
// drawn at each step. The test leaves the threshold as the program sets it.
TEST_F(IncrementalWipeTest, AFullHdPictureHasItsFramesMadeAheadAtTheProgramsThreshold)
{
    struct TSize {
        int32_t W, H;
        bool Ahead;
    };
    for (const TSize size : {TSize{1920, 1080, true}, TSize{1920, 1079, false}}) {
        MakePictures(size.W, size.H);
        for (const char* name : {"Expand", "Contract", "Venetian Vert In", "Venetian Horiz Out"}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(size.W) + "x" + std::to_string(size.H));
            std::unique_ptr<TWipe> wipe = Clone(name);
            Start(*wipe, 4);
            auto* quadrant = dynamic_cast<TQuadrantWipe*>(wipe.get());
            auto* venetian = dynamic_cast<TVenetianWipe*>(wipe.get());
            ASSERT_TRUE(quadrant || venetian);
            bool done = false, ahead = false;
            for (int step = 0; step < 5 && !done && !ahead; ++step) {
                StepAfter(*wipe, 17, done);
                ahead = quadrant ? quadrant->MakingAhead() || quadrant->MadeAhead()
                                 : venetian->MakingAhead() || venetian->MadeAhead();
            }
            EXPECT_EQ(ahead, size.Ahead);
            wipe->Abort();
        }
    }
}

} // namespace
} // namespace kym
