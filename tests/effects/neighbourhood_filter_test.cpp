// The neighbourhood filters on small hand-made bitmaps of every true-colour layout.
#include <gtest/gtest.h>

#include <algorithm>

#include "effects/uDigitalEffects.h"
#include "tests/effects/effecttest_helpers.h"

namespace kym {
namespace {

using namespace effecttest;

// One row of the table: Effect runs on a W x H bitmap filled by Input, and each pixel must then
// equal Expected. The rows are initialised by position, so a field added or moved here shifts the
// values of every row.
struct FilterCase {
    const char* Label;
    const char* Effect;
    // Passed to the effect in this order. The custom matrix takes Param1 as its divisor and Param2
    // as its offset.
    int32_t Value, Param1, Param2;
    const char* Text;
    int32_t W, H;
    PixelFn Input;
    PixelFn Expected; // 8-bit; each layout keeps what its fields hold
};

uint32_t FilterGrey(int v) { return Rgb(v, v, v); }

// The expected greys follow from the filters' sums. Divisor 2 and offset 16 turn row 0 into (0 +
// 64) / 2 + 16 = 48. Sharpening the single row gives 2 * 88 - 88 / 3, so 146. In the row window
// case, row 3 averages only rows 3 and 4, a mean of 40, so 160 - 40 = 120. Noise removal averages
// 120 and 248 to 184, because that jump is exactly 128.
const FilterCase kCases[] = {
    {"edges of a uniform area are black", "Find Edges", 0, 0, 0, "", 4, 3, [](int, int) { return Rgb(200, 120, 40); },
     [](int, int) { return 0u; }},
    {"custom matrix never configured is the identity", "Custom Matrix", 0, 0, 0, "", 5, 4, Pattern, Pattern},
    {"custom matrix taking the right neighbour moves left, right edge repeats", "Custom Matrix", 3, 0, 0, "1,0=1", 5, 4,
     Pattern, [](int x, int y) { return Pattern(std::min(x + 1, 4), y); }},
    {"custom matrix with divisor and offset", "Custom Matrix", 3, 2, 16, "0,0=1 0,1=1", 3, 3,
     [](int, int y) { return FilterGrey(y * 64); },
     [](int, int y) { return FilterGrey((y * 64 + std::min(y + 1, 2) * 64) / 2 + 16); }},
    {"emboss compares with the lower-right neighbour", "Emboss", 0, 0, 0, "", 4, 3, Pattern,
     [](int x, int y) {
         // Both coordinates stop at the last column and row, so the bottom right pixel is compared
         // with itself.
         uint32_t a = Pattern(x, y), b = Pattern(std::min(x + 1, 3), std::min(y + 1, 2));
         // Adding 255 before halving keeps the result within 0..255 without clamping: equal
         // channels give 127, and 10 against 200 gives (10 + 255 - 200) / 2 = 32.
         auto ch = [&](int s) { return (int((a >> s) & 0xFF) + 255 - int((b >> s) & 0xFF)) / 2; };
         return Rgb(ch(16), ch(8), ch(0));
     }},
    {"sharpen 0 changes nothing", "Sharpen", 0, 0, 0, "", 4, 4, Pattern, Pattern},
    {"sharpen of a uniform area changes nothing", "Sharpen", 3, 0, 0, "", 6, 5, [](int, int) { return FilterGrey(96); },
     [](int, int) { return FilterGrey(96); }},
    {"sharpen of one row: 2c minus the box mean", "Sharpen", 1, 0, 0, "", 3, 1,
     [](int x, int) { return FilterGrey(x == 1 ? 88 : 0); }, [](int x, int) { return FilterGrey(x == 1 ? 146 : 0); }},
    // The window writes row k from rows k .. k + 2 (radius 1), shorter at the bottom.
    {"sharpen's row window", "Sharpen", 1, 0, 0, "", 1, 5, [](int, int y) { return FilterGrey(y == 3 ? 80 : 0); },
     [](int, int y) { return FilterGrey(y == 3 ? 120 : 0); }},
    {"soften 100 gives the top-left colour", "Soften", 100, 0, 0, "", 5, 4, Pattern,
     [](int, int) { return Pattern(0, 0); }},
    {"remove noise 0 halves only jumps of 128 or more", "Remove Noise", 0, 0, 0, "", 3, 1,
     [](int x, int) { return FilterGrey(x == 0 ? 0 : x == 1 ? 120 : 248); },
     [](int x, int) { return FilterGrey(x == 0 ? 0 : x == 1 ? 120 : 184); }},
};

TEST(NeighbourhoodFilterTest, CasesOnEveryLayout)
{
    for (const FilterCase& c : kCases)
        for (TPixelFormat f : kLayouts) {
            SCOPED_TRACE(std::string(c.Label) + " on " + LayoutName(f));
            // The effect works in place, so each layout needs a fresh bitmap.
            auto b = Make(f, c.W, c.H, c.Input);
            Apply(c.Effect, *b, c.Value, c.Param1, c.Param2, 0, c.Text);
            // The first wrong pixel ends the whole test, so later cases and layouts are then not
            // reached.
            for (int32_t y = 0; y < c.H; ++y)
                for (int32_t x = 0; x < c.W; ++x)
                    ASSERT_EQ(Get(*b, x, y), Quantize(f, c.Expected(x, y))) << "at " << x << "," << y;
            if (f == pf32bit)
                EXPECT_EQ(AlphaAt(*b, c.W - 1, c.H - 1), kAlpha >> 24);
        }
}

TEST(NeighbourhoodFilterTest, OnlyTheRectangleChanges)
{
    auto b = Make(pf32bit, 6, 5, Pattern);
    // The rectangle excludes its right and bottom edges: columns 1 to 3 and rows 1 to 2 change.
    // Soften 100 must take the colour of the rectangle's own corner, Pattern(1, 1), not that of
    // the bitmap.
    Effect("Soften").ApplyToBitmap(*b, TRect{1, 1, 4, 3}, 100, 0, 0, 0, "");
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(Get(*b, x, y), inside ? Pattern(1, 1) : Pattern(x, y)) << x << "," << y;
        }
}

TEST(NeighbourhoodFilterTest, PaletteBitmapsAreLeftAlone)
{
    for (const char* name : {"Find Edges", "Enhance 3D", "Custom Matrix", "Emboss", "Sharpen", "Soften", "Remove Noise"}) {
        auto b = MakePalette(7, 5);
        // Raw rows show a changed palette index even where two entries have the same colour.
        const auto before = RawRows(*b);
        Apply(name, *b, 5, 1, 0, 0, "1,0=3");
        EXPECT_EQ(RawRows(*b), before) << name;
    }
}

// Numbers from pages of other units: out of range they act as the nearest limit.
TEST(NeighbourhoodFilterTest, ValuesOutsideTheRangeAreClamped)
{
    struct {
        const char* Effect;
        int32_t Value, Limit;
    } cases[] = {{"Sharpen", 1000000000, 10}, {"Sharpen", -7, 0},     {"Soften", 1000, 100},
                 {"Soften", INT32_MIN, 0},    {"Remove Noise", 5000, 100}, {"Remove Noise", -300, 0}};
    // Both bitmaps start from the same pattern, so equal rows prove the clamping without working
    // out any filter result by hand.
    for (const auto& c : cases) {
        auto clamped = Make(pf24bit, 9, 7, Pattern);
        auto limit = Make(pf24bit, 9, 7, Pattern);
        Apply(c.Effect, *clamped, c.Value);
        Apply(c.Effect, *limit, c.Limit);
        EXPECT_EQ(RawRows(*clamped), RawRows(*limit)) << c.Effect << " " << c.Value;
    }
}

// Weights and divisors near the int32 limits: the sums need 64 bits.
TEST(NeighbourhoodFilterTest, CustomMatrixSumsIn64Bits)
{
    auto b = Make(pf32bit, 4, 3, Pattern);
    // Weight and divisor cancel out, so the pixels must come back unchanged, although a channel of
    // 255 makes a product of 510,000,000,000 on the way.
    Apply("Custom Matrix", *b, 3, 2000000000, 0, 0, "0,0=2000000000");
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(Get(*b, x, y), Pattern(x, y));
    auto big = Make(pf32bit, 3, 3, [](int, int) { return FilterGrey(255); });
    // Three weights of 2,000,000,000 on white add up to 1,530,000,000,000 per channel, and the
    // divisor 1 does not reduce it.
    Apply("Custom Matrix", *big, 3, 1, 0, 0, "-1,-1=2000000000 0,-1=2000000000 1,-1=2000000000 0,0=0");
    EXPECT_EQ(Get(*big, 1, 1), Rgb(255, 255, 255)); // a huge positive sum clamps to white, never wraps negative
}

TEST(NeighbourhoodFilterTest, MatrixTextRoundTrip)
{
    // The nine weights run row by row, so entry x,y has index (y + 1) * 3 + x + 1: 1,0 is index 5,
    // here -1000.
    const int32_t w[9] = {-1, 2, -3, 4, 1000, -1000, 7, 0, 9};
    EXPECT_EQ(MatrixText(w), "-1,-1=-1 0,-1=2 1,-1=-3 -1,0=4 0,0=1000 1,0=-1000 -1,1=7 0,1=0 1,1=9");
    // Left uninitialised, so reading the text has to fill all nine entries, the zero included.
    int32_t back[9];
    ReadMatrixText(MatrixText(w), back);
    EXPECT_TRUE(std::equal(w, w + 9, back));
    ReadMatrixText("", back, 0, 1);
    // Index 4 is the centre entry 0,0, which takes the last argument; index 0 takes the one before
    // it.
    EXPECT_EQ(back[4], 1);
    EXPECT_EQ(back[0], 0);
}

} // namespace
} // namespace kym
