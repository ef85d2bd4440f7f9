// Pixel wipes (cell sizes, list orders, the random window) and fade wipes (colour option,
// levels, the intermediate picture).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "effects/uFadeWipes.h"
#include "effects/uPixelWipes.h"
#include "platform/rtl/mathutil.h"
#include "tests/effects/wipetest_helpers.h"

namespace kym {
namespace {

using namespace wipetest;

using PixelWipeTest = WipeTest;

// The pixel wipes with their own list orders.
const char* const kPixelOrders[] = {"Pix Up",      "Pix Down",     "Pix Left",   "Pix Right",  "Pix Horz-In",
                                    "Pix Horz-Out", "Pix Vert-In", "Pix Vert-Out", "Pix Box-In", "Pix Box-Out",
                                    "Pix Wind-In", "Pix Wind-Out", "Pix Random"};

using TOrder = std::vector<std::pair<int32_t, int32_t>>; // column, row

// The list a pixel wipe should lay out on a grid, first entry to last, one cell at a time as
// the wipes are described: rows, columns, mirrored pairs, or the walk round the rings.
TOrder DescribedOrder(const std::string& name, int32_t columns, int32_t rows)
{
    // Entries are listed from first to last, but the wipes draw from the end of the list, so what
    // stands last here is uncovered first.
    TOrder order;
    // On an odd side this is the middle index, 2 of 0 to 4; on an even side it is the first index
    // of the second half, 2 of 0 to 3.
    const int32_t halfColumns = columns / 2, halfRows = rows / 2;
    auto row = [&](int32_t r) {
        for (int32_t c = 0; c < columns; ++c)
            order.emplace_back(c, r);
    };
    auto column = [&](int32_t c) {
        for (int32_t r = 0; r < rows; ++r)
            order.emplace_back(c, r);
    };
    // Lists column k and its mirror image row by row, (k, 0), (mirror, 0), (k, 1) and so on. The
    // caller runs k over 0 to halfColumns.
    auto columnPair = [&](int32_t k) {
        for (int32_t r = 0; r < rows; ++r) {
            order.emplace_back(k, r);
            // Adds the mirror only when it lies right of halfColumns, so no column is listed
            // twice. With 5 columns k = 2 mirrors itself and stands alone. With 4 columns k = 2
            // and k = 1 mirror each other and both stand alone, and k = 0 brings in column 3.
            if (halfColumns < columns - 1 - k)
                order.emplace_back(columns - 1 - k, r);
        }
    };
    // The same pairing for rows, with the two rows of a pair alternating column by column.
    auto rowPair = [&](int32_t k) {
        for (int32_t c = 0; c < columns; ++c) {
            order.emplace_back(c, k);
            if (halfRows < rows - 1 - k)
                order.emplace_back(c, rows - 1 - k);
        }
    };
    // line(k) for k from `first` to `last`, counting up or down.
    auto each = [](int32_t first, int32_t last, const auto& line) {
        // Both ends are included, so the test for the last value comes after the call and before
        // the next count; first equal to last gives one call. The direction follows from the two
        // values: 4 and 0 count down.
        for (int32_t k = first;; k += first <= last ? 1 : -1) {
            line(k);
            if (k == last)
                break;
        }
    };
    // Top row first in the list means bottom row first on the screen. Pix Random shares the plain
    // order of Pix Down, since its draw is random over the whole grid anyway.
    if (name == "Pix Up")
        each(0, rows - 1, row);
    else if (name == "Pix Down" || name == "Pix Random")
        each(rows - 1, 0, row);
    else if (name == "Pix Left")
        each(0, columns - 1, column);
    else if (name == "Pix Right")
        each(columns - 1, 0, column);
    else if (name == "Pix Horz-In")
        each(halfColumns, 0, columnPair);
    else if (name == "Pix Horz-Out")
        each(0, halfColumns, columnPair);
    else if (name == "Pix Vert-In")
        each(halfRows, 0, rowPair);
    else if (name == "Pix Vert-Out")
        each(0, halfRows, rowPair);
    else {
        // Box and window orders share one walk round the rings, clockwise from the top left corner
        // and inwards. The window orders then move the cells to the centre, and the "In" orders
        // turn the list round.
        const size_t count = size_t(columns) * size_t(rows);
        int32_t left = 0, top = 0, right = columns, bottom = rows, c = 0, r = 0;
        // The position moves even when the list is full; otherwise the loops below, which wait for
        // c and r to reach a side, would not end. The size test keeps a ring one cell wide from
        // being listed again on the way back.
        auto add = [&](int32_t toColumn, int32_t toRow) {
            c = toColumn;
            r = toRow;
            if (order.size() < count)
                order.emplace_back(c, r);
        };
        add(0, 0);
        // One turn per ring, after which all four sides move in by one. The walk leaves a ring at
        // its left column just below the top, so the first step to the right of the next turn
        // lands on the next ring's top left corner.
        for (; order.size() < count && left < right && top < bottom; ++left, ++top, --right, --bottom) {
            while (c < right - 1)
                add(c + 1, r);
            while (r < bottom - 1)
                add(c, r + 1);
            while (c > left)
                add(c - 1, r);
            // Stops one row below the top, because the corner itself was listed at the start of
            // the ring.
            while (r > top + 1)
                add(c, r - 1);
        }
        // Spreads 0, 1, 2, 3 alternately to both sides of the middle: with a half of 3 they become
        // 3, 2, 4, 1, then 5 and 0. Each index is hit once, so moving the cells loses and doubles
        // none.
        auto fromCentre = [](int32_t p, int32_t half) { return p % 2 == 0 ? half + p / 2 : half - p / 2 - 1; };
        if (name == "Pix Wind-In" || name == "Pix Wind-Out")
            for (auto& [cc, rr] : order)
                std::tie(cc, rr) = std::pair(fromCentre(cc, halfColumns), fromCentre(rr, halfRows));
        // Reversed, the start of the walk stands last and is drawn first.
        if (name == "Pix Box-In" || name == "Pix Wind-In")
            std::reverse(order.begin(), order.end());
    }
    return order;
}

// Brings the wipe's own list into the form of DescribedOrder, so that the two can be compared as a
// whole.
TOrder Listed(const TPixelWipe& pixel)
{
    TOrder order;
    for (const auto& cell : pixel.Cells)
        order.emplace_back(cell.Column, cell.Row);
    return order;
}

// Starts the wipe and runs its first step with nothing due, which lays out the cells.
TPixelWipe& LayOut(TWipe& wipe)
{
    bool done = false;
    // The clock has not moved since Start, so no cells are due and the full list can be inspected.
    wipe.Step(done);
    return static_cast<TPixelWipe&>(wipe);
}

TEST_F(PixelWipeTest, CellSizeFollowsSpeedPreviewAndTheFixedSize)
{
    MakePictures(40, 24);
    // Covers cells that shrink with higher speed numbers, the fixed sizes of the square wipes,
    // which ignore speed, and the preview sizes.
    const struct {
        const char* Name;
        int32_t Speed;
        bool Preview;
        int32_t Cell;
    } cases[] = {
        {"Pix Up", 16, false, 1},          {"Pix Up", 9, false, 4},
        {"Pix Up", 1, false, 8},           {"Pix Random", 1, true, 1},
        {"Large Sq. Random", 1, false, 12}, {"Large Sq. Random", 16, false, 12},
        {"Large Sq. Random", 8, true, 6},  {"Small Sq. Random", 8, false, 4},
        {"Small Sq. Random", 8, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " speed " + std::to_string(c.Speed));
        std::unique_ptr<TWipe> wipe = Clone(c.Name);
        // Comes before Start and the first step, because the layout depends on it.
        static_cast<TQvWipe&>(*wipe).Preview = c.Preview;
        Start(*wipe, c.Speed);
        TPixelWipe& pixel = LayOut(*wipe);
        EXPECT_EQ(pixel.CellSize, c.Cell);
        // The grid rounds up so that a cut cell at the edge counts: with 12-pixel cells 40 columns
        // give (40 + 11) / 12 = 4 and 24 rows give 2.
        EXPECT_EQ(pixel.GridColumns, (40 + c.Cell - 1) / c.Cell);
        EXPECT_EQ(pixel.GridRows, (24 + c.Cell - 1) / c.Cell);
        EXPECT_EQ(pixel.CellCount, pixel.GridColumns * pixel.GridRows);
        EXPECT_EQ(pixel.CellsLeft, pixel.CellCount);
        EXPECT_EQ(pixel.BaseDuration, 500);
    }
}

TEST_F(PixelWipeTest, SingleCellsAtTopSpeedTakeEightSeconds)
{
    // 800 * 600 one-pixel cells over 500 * 16 = 8000 ms make 60 cells per millisecond, so 4000 ms
    // draw exactly half.
    MakePictures(800, 600);
    std::unique_ptr<TWipe> wipe = Clone("Pix Random");
    Start(*wipe, 16);
    TPixelWipe& pixel = LayOut(*wipe);
    EXPECT_EQ(pixel.CellCount, 480000);
    // The window spans the whole grid, so a pick can fall on any cell left.
    EXPECT_EQ(pixel.RandomWindow, 480000);
    bool done = false;
    StepAfter(*wipe, 4000, done);
    EXPECT_EQ(pixel.CellsLeft, 240000);
    EXPECT_FALSE(done);
    StepAfter(*wipe, 4000, done);
    EXPECT_TRUE(done);
    EXPECT_TRUE(pixel.Cells.empty()) << "the cell list is freed when done";
    EXPECT_TRUE(TargetEqualsNew());
}

TEST_F(PixelWipeTest, PictureNarrowerThanOneCellStillHasAColumn)
{
    MakePictures(5, 20);
    std::unique_ptr<TWipe> wipe = Clone("Pix Left");
    Start(*wipe, 1); // 8-pixel cells
    TPixelWipe& pixel = LayOut(*wipe);
    // Rounding up gives (5 + 7) / 8 = 1 column and (20 + 7) / 8 = 3 rows; rounding down would
    // leave no column and nothing to draw.
    EXPECT_EQ(pixel.GridColumns, 1);
    EXPECT_EQ(pixel.GridRows, 3);
    EXPECT_GT(RunToDone(*wipe, 10), 0);
    EXPECT_TRUE(TargetEqualsNew()) << "cells reaching past the edge are cut to the picture";
}

TEST_F(PixelWipeTest, ColumnPairsListTheMiddleFirstForHorizontalIn)
{
    MakePictures(5, 2);
    std::unique_ptr<TWipe> wipe = Clone("Pix Horz-In");
    Start(*wipe, 16);
    TPixelWipe& pixel = LayOut(*wipe);
    std::vector<std::pair<int32_t, int32_t>> order;
    for (const auto& cell : pixel.Cells)
        order.emplace_back(cell.Column, cell.Row);
    // The middle column 2 stands alone, then come 1 with 3 and 0 with 4, alternating within each
    // row. Drawn from the end, the outer columns appear first and the wipe closes inwards.
    EXPECT_EQ(order, (std::vector<std::pair<int32_t, int32_t>>{
                         {2, 0}, {2, 1}, {1, 0}, {3, 0}, {1, 1}, {3, 1}, {0, 0}, {4, 0}, {0, 1}, {4, 1}}));
}

TEST_F(PixelWipeTest, EveryOrderListsEveryCellOnce)
{
    const auto& names = kPixelOrders;
    // Picked for the awkward shapes: a single cell, one cell wide or high, and odd and even sides
    // in both mixes.
    const std::pair<int32_t, int32_t> grids[] = {{1, 1}, {1, 4}, {4, 1}, {2, 2}, {3, 5},
                                                 {5, 3}, {4, 4}, {7, 7}, {8, 6}, {6, 9}};
    for (const char* name : names)
        for (auto [w, h] : grids) {
            SCOPED_TRACE(std::string(name) + " on " + std::to_string(w) + "x" + std::to_string(h));
            MakePictures(w, h);
            std::unique_ptr<TWipe> wipe = Clone(name);
            Start(*wipe, 16);
            TPixelWipe& pixel = LayOut(*wipe);
            // Speed 16 gives one-pixel cells, so the grid has the size of the picture.
            ASSERT_EQ(pixel.CellCount, w * h);
            ASSERT_EQ(int32_t(pixel.Cells.size()), w * h);
            std::set<std::pair<int32_t, int32_t>> seen;
            for (const auto& cell : pixel.Cells) {
                ASSERT_TRUE(cell.Column >= 0 && cell.Column < w && cell.Row >= 0 && cell.Row < h);
                seen.emplace(cell.Column, cell.Row);
            }
            // The list has w * h entries, all inside the grid; as many distinct ones mean that
            // none is missing or repeated.
            EXPECT_EQ(int32_t(seen.size()), w * h);
        }

    // The ring walks start at a corner (box) or at the centre (window); "In" stores them
    // backwards, so that the walk's start is uncovered first.
    MakePictures(6, 4);
    // On 6 x 4 the outer ring takes 16 cells and the inner one runs from (1, 1) round to (1, 2),
    // the end of the walk. Moved to the centre, (0, 0) becomes (3, 2) and (1, 2) becomes (2, 3).
    for (auto [name, first, last] :
         {std::tuple{"Pix Box-Out", std::pair{0, 0}, std::pair{1, 2}}, std::tuple{"Pix Box-In", std::pair{1, 2}, std::pair{0, 0}},
          std::tuple{"Pix Wind-Out", std::pair{3, 2}, std::pair{2, 3}}, std::tuple{"Pix Wind-In", std::pair{2, 3}, std::pair{3, 2}}}) {
        SCOPED_TRACE(name);
        std::unique_ptr<TWipe> wipe = Clone(name);
        Start(*wipe, 16);
        TPixelWipe& pixel = LayOut(*wipe);
        EXPECT_EQ(std::pair(pixel.Cells.front().Column, pixel.Cells.front().Row), first);
        EXPECT_EQ(std::pair(pixel.Cells.back().Column, pixel.Cells.back().Row), last);
    }
}

// Every grid from 1x1 to 9x9 (odd and even sides, rings one cell wide or high), and grids
// large enough that the list is filled in several parts.
TEST_F(PixelWipeTest, EveryOrderListsTheCellsAsDescribed)
{
    std::vector<std::pair<int32_t, int32_t>> grids;
    for (int32_t w = 1; w <= 9; ++w)
        for (int32_t h = 1; h <= 9; ++h)
            grids.emplace_back(w, h);
    grids.emplace_back(613, 331);
    grids.emplace_back(331, 613);
    for (auto [w, h] : grids) {
        MakePictures(w, h);
        for (const char* name : kPixelOrders) {
            SCOPED_TRACE(std::string(name) + " on " + std::to_string(w) + "x" + std::to_string(h));
            std::unique_ptr<TWipe> wipe = Clone(name);
            Start(*wipe, 16);
            TPixelWipe& pixel = LayOut(*wipe);
            // The model is built from the picture size alone, without asking the wipe, so an error
            // in the wipe's grid shows up as well.
            const TOrder expected = DescribedOrder(name, w, h);
            ASSERT_EQ(pixel.CellCount, int32_t(expected.size()));
            // Compares the complete sequence, which also catches an order that holds every cell
            // once but in the wrong place.
            ASSERT_EQ(Listed(pixel), expected);
        }
    }
}

// Steps that draw nothing keep the list they found, unless its grid changed or cells were
// drawn from it.
TEST_F(PixelWipeTest, TheListIsLaidOutOnceWhileNothingIsDrawn)
{
    MakePictures(40, 24);
    std::unique_ptr<TWipe> wipe = Clone("Pix Random");
    Start(*wipe, 16);
    TPixelWipe& pixel = LayOut(*wipe);
    const TOrder fresh = Listed(pixel);
    // Pix Random lists the bottom row first, so entry 0 is normally (0, 23). A planted (7, 5)
    // disappears if the list is filled again.
    const TPixelWipe::TCell marker{7, 5};
    pixel.Cells.Set(0, marker);
    // A second step at the same clock time draws nothing, so the marker must survive it.
    LayOut(*wipe);
    EXPECT_EQ(pixel.Cells.front().Column, marker.Column) << "laid out again while nothing was drawn";
    EXPECT_EQ(pixel.Cells.front().Row, marker.Row);
    EXPECT_EQ(pixel.CellsLeft, 40 * 24);

    Start(*wipe, 1); // 8-pixel cells
    LayOut(*wipe);
    // The grid went from 40 x 24 to 5 x 3, so the kept list no longer fits and has to be rebuilt.
    EXPECT_EQ(pixel.CellCount, 5 * 3);
    EXPECT_EQ(Listed(pixel), DescribedOrder("Pix Random", 5, 3));

    Start(*wipe, 16);
    LayOut(*wipe);
    EXPECT_EQ(Listed(pixel), fresh) << "one-pixel cells again";
    bool done = false;
    // Takes cells out of the list, so the next Start finds the right grid but an incomplete list.
    EXPECT_GT(StepAfter(*wipe, 100, done), 0);
    EXPECT_LT(pixel.CellsLeft, 40 * 24);
    Start(*wipe, 16); // over again, with cells taken from the list
    LayOut(*wipe);
    // All 960 cells are back; reusing the shortened list would leave part of the picture undrawn.
    EXPECT_EQ(pixel.CellsLeft, 40 * 24);
    EXPECT_EQ(Listed(pixel), fresh);
}

TEST_F(PixelWipeTest, PixUpUncoversTheBottomRowsFirst)
{
    MakePictures(16, 400);
    std::unique_ptr<TWipe> wipe = Clone("Pix Up");
    Start(*wipe, 1); // 8-pixel cells: 2 columns, 50 rows, a window of 8 cells
    bool done = false;
    // 100 cells over 500 ms are one per 5 ms, so 150 ms bring 30. All of them are full 8 x 8 cells
    // here, which gives the 30 * 64 pixels below.
    EXPECT_EQ(StepAfter(*wipe, 150, done), 30);
    EXPECT_EQ(static_cast<TPixelWipe&>(*wipe).RandomWindow, 8);
    TCounts c = Count();
    EXPECT_EQ(c.New, 30 * 64);
    EXPECT_EQ(c.Neither, 0);
    // 30 cells drawn, each from the last 8 left: all within the last 38 entries (19 rows).
    for (int32_t y = 0; y < (50 - 19) * 8; ++y)
        for (int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(At(x, y), Shows::Old) << x << "," << y;
}

TEST_F(PixelWipeTest, BoxWipesFollowTheRings)
{
    MakePictures(64, 64);
    for (bool in : {true, false}) {
        SCOPED_TRACE(in ? "Box-In" : "Box-Out");
        Start(*Clone("Page Bang"), 8);
        std::unique_ptr<TWipe> wipe = Clone(in ? "Pix Box-In" : "Pix Box-Out");
        static_cast<TQvWipe&>(*wipe).Preview = true; // single pixels, a band of 512 cells
        Start(*wipe, 8);
        bool done = false;
        // 4096 cells over 4000 ms make about one per millisecond: 195 ms come to 199.7, taken as
        // 200.
        EXPECT_EQ(StepAfter(*wipe, 195, done), 200);
        EXPECT_EQ(static_cast<TPixelWipe&>(*wipe).RandomWindow, 512);
        EXPECT_EQ(Count().New, 200);
        // 200 picks from a window of 512: within the first (or last) 712 ring positions.
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                if (At(x, y) != Shows::New)
                    continue;
                // The distance to the nearest edge is the ring number, 0 at the border and 31 in
                // the centre.
                int32_t ring = std::min({x, y, 63 - x, 63 - y});
                if (in)
                    ASSERT_LT(ring, 3) << x << "," << y;
                else
                    ASSERT_GE(ring, 18) << x << "," << y;
            }
    }
}

// --- fades ----------------------------------------------------------------------------------------

using FadeWipeTest = WipeTest;

TEST_F(FadeWipeTest, FadeOutSinksIntoTheOptionColourBlackWithout)
{
    MakePictures(20, 10);
    // The option is a hexadecimal number with red in the lowest byte, while Rgb has red in the
    // highest, so FF is red and FF0000 blue. Text that is no number falls back to black.
    const struct {
        const char* Options;
        uint32_t Rgb;
    } cases[] = {{"", 0x000000}, {" COLOR=FF", 0xFF0000}, {" COLOR=FF00", 0x00FF00},
                 {"DIR=1 COLOR=FF0000", 0x0000FF}, {" COLOR=junk", 0x000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options);
        std::unique_ptr<TWipe> wipe = Clone("Fade Out");
        wipe->SetOptions(c.Options);
        Start(*wipe, 4);
        EXPECT_GT(RunToDone(*wipe, 25), 0);
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 20; ++x)
                ASSERT_EQ(Rgb(*Target, x, y), c.Rgb) << x << "," << y;
        wipe->Finish();
        EXPECT_TRUE(TargetEqualsNew());
        // The wipe object is still alive here, so the release is the work of Finish and not of the
        // destructor.
        EXPECT_EQ(static_cast<TFadeWipe&>(*wipe).OldBitmap, nullptr) << "work bitmaps freed";
    }
}

TEST_F(FadeWipeTest, FadeInRisesOutOfTheColour)
{
    MakePictures(20, 10);
    std::unique_ptr<TWipe> wipe = Clone("Fade In");
    wipe->SetOptions(" COLOR=FF0000"); // blue
    Start(*wipe, 8);                   // 256 levels in 2000 ms
    bool done = false;
    // 256 levels in 2000 ms are one per 7.8 ms, so 78 ms reach level 10.
    EXPECT_EQ(StepAfter(*wipe, 78, done), 10);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{13, 7}, std::pair{19, 9}}) {
        uint32_t v = NewPixel(x, y), got = Rgb(*Target, x, y);
        // Moves from the start colour c towards the picture's channel by 10/256 of the difference:
        // from 0 to 128 gives 5, from 255 to 127 gives 250. The colour is pure blue, hence 0, 0
        // and 255 as starting values.
        auto expect = [](int32_t c, int32_t channel) { return c + MulDiv(channel - c, 10, 256); };
        EXPECT_EQ(int32_t(got >> 16), expect(0, int32_t(v >> 16))) << "red";
        EXPECT_EQ(int32_t((got >> 8) & 0xFF), expect(0, int32_t((v >> 8) & 0xFF))) << "green";
        EXPECT_EQ(int32_t(got & 0xFF), expect(255, int32_t(v & 0xFF))) << "blue";
    }
    // A step with more levels due than remain draws the last level and ends.
    EXPECT_GT(StepAfter(*wipe, 10000, done), 246);
    EXPECT_TRUE(done);
    EXPECT_TRUE(TargetEqualsNew());
}

// A display of the pictures' size (here at an offset inside it) gets each fade step written
// straight onto it: step by step it shows what the path through the work bitmap (taken while
// other regions run) shows. The pictures are large enough for the rows to share out over threads.
TEST_F(FadeWipeTest, FadesOnTheDisplayShowTheFramesOfTheWorkBitmap)
{
    // The odd offsets leave a margin round the picture rectangle, so that a write with the wrong
    // origin or width can be seen.
    const int32_t w = 643, h = 431, dx = 7, dy = 3;
    MakePictures(w, h);
    for (const char* name : {"Fade In", "Fade Out", "Cross Fade"}) {
        SCOPED_TRACE(name);
        // Two clones with the same options and speed run on the same clock, so at every step both
        // are due the same level.
        std::unique_ptr<TWipe> direct = Clone(name), viaWork = Clone(name);
        direct->SetOptions(" COLOR=3080C0");
        viaWork->SetOptions(" COLOR=3080C0");
        TBitmap display(w + 2 * dx, h + 2 * dy, pf32bit); // starts white
        direct->Start(Old.get(), New.get(), TRect{dx, dy, dx + w, dy + h}, &display.Canvas(), 8);
        Start(*viaWork, 8);
        bool doneDirect = false, doneWork = false;
        for (int32_t step = 0; !doneDirect && step < 1000; ++step) {
            // About 51 levels a step at 2000 ms for 256 levels. Five steps make 1985 ms, just
            // short of the end, so the sixth step finishes the fade.
            Clock.Advance(397);
            // Sends the third step of the direct wipe through the work bitmap too, so the steps
            // after it must carry on correctly from a frame made the other way.
            RegionsRunning = step == 2; // one step made off-screen in between
            direct->Step(doneDirect);
            RegionsRunning = true;
            viaWork->Step(doneWork);
            // Switched back before the next turn, since the flag is shared by both wipes and
            // belongs to the fixture.
            RegionsRunning = false;
            ASSERT_EQ(doneDirect, doneWork);
            // Each frame is the per-channel formula at the level reached, to the last pixel of
            // each row (the width is no multiple of four pixels).
            const int32_t progress = std::min(static_cast<TQvWipe&>(*direct).Progress, 256);
            const bool in = std::string(name) == "Fade In", cross = std::string(name) == "Cross Fade";
            // The level is the share of the picture named by to in the formula below. Fade Out
            // starts from the full old picture, so it counts down: progress 51 means level 205.
            const int32_t level = in || cross ? progress : 256 - progress;
            auto expect = [&](int32_t x, int32_t y) {
                // 0xC08030 is the option 3080C0 with its bytes turned round, since the option has
                // red lowest. Cross Fade takes the old picture in its place, so the colour has no
                // part in it.
                const uint32_t from = cross ? OldPixel(x, y) : 0xC08030, to = in || cross ? NewPixel(x, y) : OldPixel(x, y);
                uint32_t rgb = 0;
                // Channels are blended one by one; a difference can be negative, and on the packed
                // value it would borrow from the neighbouring channel.
                for (int shift : {0, 8, 16}) {
                    const int32_t c = int32_t((from >> shift) & 0xFF), v = int32_t((to >> shift) & 0xFF);
                    rgb |= uint32_t(c + MulDiv(v - c, level, 256)) << shift;
                }
                return rgb;
            };
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // First the two paths are compared with each other, then with the formula, so
                    // an error common to both is found too.
                    ASSERT_EQ(Rgb(display, dx + x, dy + y), Rgb(*Target, x, y)) << step << ": " << x << "," << y;
                    ASSERT_EQ(Rgb(display, dx + x, dy + y), expect(x, y)) << step << ": " << x << "," << y;
                }
        }
        EXPECT_TRUE(doneDirect);
        // Looks at the pixel directly left of the rectangle's first row and at the one diagonally
        // past its bottom right corner; both must still be the white the bitmap started with.
        EXPECT_EQ(Rgb(display, dx - 1, dy), 0xFFFFFFu) << "nothing outside the display rectangle";
        EXPECT_EQ(Rgb(display, dx + w, dy + h), 0xFFFFFFu);
    }
}

TEST_F(FadeWipeTest, CrossFadeBlendsAndIgnoresTheColour)
{
    MakePictures(20, 10);
    std::unique_ptr<TWipe> wipe = Clone("Cross Fade");
    // Sets red, which would tint the frame if the cross fade took notice of it.
    wipe->SetOptions(" COLOR=FF");
    Start(*wipe, 8);
    bool done = false;
    // Half of the 2000 ms gives half of the 256 levels.
    EXPECT_EQ(StepAfter(*wipe, 1000, done), 128);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x) {
            uint32_t o = OldPixel(x, y), n = NewPixel(x, y), got = Rgb(*Target, x, y);
            for (int shift : {0, 8, 16}) {
                int32_t oc = int32_t((o >> shift) & 0xFF), nc = int32_t((n >> shift) & 0xFF);
                int32_t gc = int32_t((got >> shift) & 0xFF);
                // The formula here cuts off fractions, so a difference of one from a rounded blend
                // is allowed.
                ASSERT_NEAR(gc, oc + (nc - oc) * 128 / 256, 1) << x << "," << y << " shift " << shift;
            }
        }
    EXPECT_GT(RunToDone(*wipe, 50), 0);
    EXPECT_TRUE(TargetEqualsNew());
}

TEST_F(FadeWipeTest, PrepareTargetPaintsTheIntermediatePictureOnlyWithAColour)
{
    MakePictures(8, 6);
    std::unique_ptr<TWipe> wipe = Clone("Fade Out");
    // Works on a copy of the old picture, so that a call which paints nothing can be told from one
    // which paints black.
    TBitmap middle = *Old;
    wipe->PrepareTarget(middle);
    EXPECT_EQ(Rgb(middle, 3, 3), OldPixel(3, 3)) << "black needs no painting";
    wipe->SetOptions(" COLOR=FF");
    wipe->PrepareTarget(middle);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x)
            ASSERT_EQ(Rgb(middle, x, y), 0xFF0000u);
    // Painting the copy must leave the old picture itself as it was.
    EXPECT_EQ(Rgb(*Old, 3, 3), OldPixel(3, 3));
}

TEST_F(FadeWipeTest, ColourDialogResultReplacesTheColourItem)
{
    // Only the COLOR item is exchanged, with DIR=1 kept in front, and the value is written as
    // eight hexadecimal digits.
    EXPECT_EQ(TFadeWipe::OptionsWithColor("DIR=1 COLOR=FF", 0xFF00), "DIR=1 COLOR=0000FF00");
    // With no options before it, the item stands alone without a leading space.
    EXPECT_EQ(TFadeWipe::OptionsWithColor("", 0x123456), "COLOR=00123456");
    // What is written can be read back: ColorOf returns the number given to OptionsWithColor.
    EXPECT_EQ(TFadeWipe::ColorOf(TFadeWipe::OptionsWithColor("", 0x123456)), 0x123456u);
    EXPECT_FALSE(FindWipe("Fade In")->HasProperties());
}

} // namespace
} // namespace kym
