// The distortions, flips and colour effects on small hand-made bitmaps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "effects/uEffectPixels.h"
#include "effects/uImageEffects.h"
#include "tests/effects/effecttest_helpers.h"

namespace kym {
namespace {

using namespace effecttest;

// Returns the largest difference in a single channel, so a tolerance bounds red, green and blue
// separately. For Rgb(10, 20, 30) and Rgb(12, 20, 25) the differences are 2, 0 and 5, and the
// result is 5.
int ChannelDistance(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int s : {0, 8, 16})
        d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return d;
}

TEST(GeometricColourEffectTest, FlipsOnEveryLayoutAndSize)
{
    // The sizes cover a single pixel and odd and even lengths both ways. With an odd length the
    // middle column or row maps onto itself, and with an even one each has a partner.
    struct {
        int32_t W, H;
    } sizes[] = {{1, 1}, {2, 3}, {5, 4}, {4, 5}};
    for (TPixelFormat f : kLayouts)
        for (auto s : sizes) {
            SCOPED_TRACE(LayoutName(f) + " " + std::to_string(s.W) + "x" + std::to_string(s.H));
            auto h = Make(f, s.W, s.H, Pattern), v = Make(f, s.W, s.H, Pattern), both = Make(f, s.W, s.H, Pattern);
            Apply("Flip-Horizontal", *h);
            Apply("Flip-Vertical", *v);
            Apply("Flip-Both", *both);
            for (int32_t y = 0; y < s.H; ++y)
                for (int32_t x = 0; x < s.W; ++x) {
                    ASSERT_EQ(Get(*h, x, y), Quantize(f, Pattern(s.W - 1 - x, y)));
                    ASSERT_EQ(Get(*v, x, y), Quantize(f, Pattern(x, s.H - 1 - y)));
                    ASSERT_EQ(Get(*both, x, y), Quantize(f, Pattern(s.W - 1 - x, s.H - 1 - y)));
                }
            // Flipping both ways twice must restore the picture. The raw rows are compared because
            // Get drops the alpha byte of the 32-bit layout.
            Apply("Flip-Both", *both);
            auto original = Make(f, s.W, s.H, Pattern);
            EXPECT_EQ(RawRows(*both), RawRows(*original));
        }
}

// Without direct colour the flips mirror through a copy.
TEST(GeometricColourEffectTest, FlipsOfPaletteBitmapsMirror)
{
    // The pixels are read through the canvas, as Get has no case for 8-bit bitmaps and would take
    // four bytes for each pixel.
    auto b = MakePalette(5, 3);
    auto original = MakePalette(5, 3);
    Apply("Flip-Both", *b);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(b->Canvas().Pixel(x, y), original->Canvas().Pixel(4 - x, 2 - y)) << x << "," << y;
}

TEST(GeometricColourEffectTest, RotateWrapped)
{
    auto b = Make(pf32bit, 6, 6, Pattern);
    // A full turn may still pass through sampling, so a rounding error of 1 per channel is
    // allowed.
    Apply("Rotate Wrapped", *b, 360);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_LE(ChannelDistance(Get(*b, x, y), Pattern(x, y)), 1) << x << "," << y;
    // A quarter turn of a square area loses nothing: four turns give the picture back.
    auto q = Make(pf32bit, 6, 6, Pattern);
    Apply("Rotate Wrapped", *q, 90);
    // Pattern gives each of the 36 pixels its own colour. If the turn dropped one pixel and showed
    // another twice, the set would be smaller.
    std::set<uint32_t> seen;
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x)
            seen.insert(Get(*q, x, y));
    EXPECT_EQ(seen.size(), 36u);
    // Together with the turn above these make four quarter turns, 360 degrees in all.
    for (int i = 0; i < 3; ++i)
        Apply("Rotate Wrapped", *q, 90);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_LE(ChannelDistance(Get(*q, x, y), Pattern(x, y)), 1) << x << "," << y;
}

TEST(GeometricColourEffectTest, TwistTurnsTheCentreAQuarter)
{
    // An odd size puts a real pixel at the centre, (4, 4), which the twist must leave exactly as
    // it was.
    auto b = Make(pf32bit, 9, 9, Pattern);
    Apply("Twist", *b, 100);
    // Centre (4, 4): the pixel one right of it shows the one below, the one below the one left.
    EXPECT_LE(ChannelDistance(Get(*b, 5, 4), Pattern(4, 5)), 2);
    EXPECT_LE(ChannelDistance(Get(*b, 4, 5), Pattern(3, 4)), 2);
    EXPECT_EQ(Get(*b, 4, 4), Pattern(4, 4));
    auto none = Make(pf32bit, 9, 9, Pattern);
    // Strength 0 has to leave the bytes identical, without the tolerance that sampling gets above.
    Apply("Twist", *none, 0);
    EXPECT_EQ(RawRows(*none), RawRows(*Make(pf32bit, 9, 9, Pattern)));
}

TEST(GeometricColourEffectTest, FishEyeRimKeepsItsPixelAndNearRimIsSafe)
{
    // W = 4, Value 25: R = 2; the pixel (0, 2) lies at distance 2 from the centre (2, 2).
    auto b = Make(pf32bit, 4, 4, Pattern);
    Apply("Fish-Eye", *b, 25);
    // This pixel and (2, 0) lie exactly on the rim, at distance R. They must keep their colours
    // exactly.
    EXPECT_EQ(Get(*b, 0, 2), Pattern(0, 2));
    EXPECT_EQ(Get(*b, 2, 0), Pattern(2, 0));
    // Sizes and values whose rim passes close to pixels drive positions far beyond any int.
    for (int32_t w : {3, 7, 64, 101})
        for (int32_t v : {-100, -1, 1, 37, 100}) {
            // The heights differ from the widths, for example 7 x 4 and 101 x 51, so width and
            // height cannot be mixed up unnoticed. No pixel is compared: the loop is about getting
            // through these positions at all.
            auto c = Make(pf24bit, w, w / 2 + 1, Pattern);
            Apply("Fish-Eye", *c, v);
        }
}

TEST(GeometricColourEffectTest, SampleWrappedTakesAnyPosition)
{
    auto b = Make(pf32bit, 4, 3, Pattern);
    TPixelBlock block;
    ASSERT_TRUE(ReadPixelBlock(*b, TRect{0, 0, 4, 3}, block));
    // At a whole-number position one pixel carries the full weight, so the result is exact and
    // needs no tolerance.
    EXPECT_EQ(SampleWrapped(block, 2, 1), Pattern(2, 1));
    EXPECT_EQ(SampleWrapped(block, 4, 3), Pattern(0, 0)); // wraps round
    // Column 7 of a picture 4 wide wraps to 7 - 4 = 3, while row 1 is already inside.
    EXPECT_EQ(SampleWrapped(block, 7, 1), Pattern(3, 1));
    // Column -1 wraps to W - 2 with weight 0 and the next column, W - 1, with weight 1.
    EXPECT_EQ(SampleWrapped(block, -1, 0), Pattern(3, 0));
    // Between -1 and 0 the sample lies between the last column and the first.
    const uint32_t between = SampleWrapped(block, -0.5, 0), last = Pattern(3, 0), first = Pattern(0, 0);
    // Both weights are one half and the mean rounds to nearest, halves upwards. Red is 120 in the
    // last column and 0 in the first, so (120 + 0 + 1) / 2 gives 60.
    for (int s : {0, 8, 16})
        EXPECT_EQ(int((between >> s) & 0xFF), (int((last >> s) & 0xFF) + int((first >> s) & 0xFF) + 1) / 2);
    const double inf = std::numeric_limits<double>::infinity();
    for (double s : {1e300, -1e300, 4e9, -4e9, 2147483648.0, inf, -inf, std::nan("")}) {
        // For infinities and NaN no particular pixel can be expected. The result only has to be a
        // colour with nothing above its 24 bits.
        const uint32_t v = SampleWrapped(block, s, s);
        EXPECT_LE(v, 0xFFFFFFu);
    }
    // 4e9 does not fit a 32-bit int but is a multiple of the width 4, so column 4e9 + 1 must wrap
    // to exactly 1.
    EXPECT_EQ(SampleWrapped(block, 4e9 + 1, 1), Pattern(1, 1));
}

TEST(GeometricColourEffectTest, ColourTables)
{
    // Tint takes a TColor with red in the low byte, whereas Rgb puts red on top: 0x204080
    // therefore comes out as Rgb(0x80, 0x40, 0x20). Half way from 0 to 255 gives 127, so the
    // fraction is cut off and not rounded.
    struct {
        const char* Label;
        const char* Effect;
        int32_t Value, Param1;
        uint32_t In, Out;
    } cases[] = {
        {"contrast 0 changes nothing", "Contrast", 0, 0, Rgb(10, 128, 250), Rgb(10, 128, 250)},
        {"contrast 100: 0 becomes 128, 255 stays", "Contrast", 100, 0, Rgb(0, 255, 127), Rgb(128, 255, 126)},
        {"contrast -100 pulls bright values to the middle", "Contrast", -100, 0, Rgb(0, 255, 128), Rgb(0, 128, 128)},
        {"contrast above the range acts as 100", "Contrast", 900, 0, Rgb(0, 255, 127), Rgb(128, 255, 126)},
        {"grayscale of red", "Grayscale", 0, 0, Rgb(255, 0, 0), Rgb(85, 85, 85)},
        {"grayscale of white", "Grayscale", 0, 0, Rgb(255, 255, 255), Rgb(255, 255, 255)},
        {"invert", "Invert", 0, 0, Rgb(0, 15, 200), Rgb(255, 240, 55)},
        {"tint 100 is the solid colour", "Tint", int32_t(0x204080), 100, Rgb(1, 2, 3), Rgb(0x80, 0x40, 0x20)},
        {"tint 0 changes nothing", "Tint", int32_t(0x204080), 0, Rgb(1, 2, 3), Rgb(1, 2, 3)},
        {"tint half way", "Tint", int32_t(0x0000FF), 50, Rgb(0, 100, 200), Rgb(127, 50, 100)},
        {"brightness 100 is white", "Brightness", 100, 0, Rgb(0, 100, 200), Rgb(255, 255, 255)},
        {"brightness -100 is black", "Brightness", -100, 0, Rgb(0, 100, 200), Rgb(0, 0, 0)},
        {"saturation -100 is grey", "Saturation", -100, 0, Rgb(30, 60, 90), Rgb(60, 60, 60)},
        {"blur of one pixel changes nothing", "Blur", 10, 0, Rgb(30, 60, 90), Rgb(30, 60, 90)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        // A single pixel has no neighbours, so each row tests the colour arithmetic alone.
        auto b = Make(pf32bit, 1, 1, [&](int, int) { return c.In; });
        Apply(c.Effect, *b, c.Value, c.Param1);
        EXPECT_EQ(Get(*b, 0, 0), c.Out);
        EXPECT_EQ(AlphaAt(*b, 0, 0), kAlpha >> 24);
    }
}

TEST(GeometricColourEffectTest, ColourEffectsOnNarrowLayoutsStayInTheirFields)
{
    for (TPixelFormat f : {pf15bit, pf16bit})
        for (const char* name : {"Contrast", "Invert", "Brightness", "Grayscale", "Saturation"}) {
            // Green is 0, 120 or 240 and red is 248, all multiples of 8. The narrow layouts hold
            // these exactly, so both bitmaps start from the same colours.
            auto b = Make(f, 3, 2, [](int x, int) { return Rgb(248, x * 120, 0); });
            Apply(name, *b, 100);
            // The 32-bit result, cut down to the narrow layout, serves as the expectation. A value
            // that spilled into the neighbouring bit field would differ from it.
            auto check = Make(pf32bit, 3, 2, [](int x, int) { return Rgb(248, x * 120, 0); });
            Apply(name, *check, 100);
            for (int32_t x = 0; x < 3; ++x)
                EXPECT_EQ(Get(*b, x, 0), Quantize(f, Get(*check, x, 0))) << name << " " << LayoutName(f);
        }
}

TEST(GeometricColourEffectTest, InvertOnTheCanvasFlipsTheArea)
{
    auto b = Make(pf32bit, 4, 4, Pattern);
    Effect("Invert").ApplyToCanvas(b->Canvas(), TRect{1, 1, 3, 3}, 0, 0, 0, 0, "");
    // Inverting a channel is 255 - v, the same as flipping its eight bits, so XOR with 0xFFFFFF
    // gives the expected colour. (0, 0) lies outside the rectangle and must not change.
    EXPECT_EQ(Get(*b, 1, 1), Pattern(1, 1) ^ 0xFFFFFF);
    EXPECT_EQ(Get(*b, 0, 0), Pattern(0, 0));
}

TEST(GeometricColourEffectTest, TranslucentBlendsTheUnderlyingPicture)
{
    // This is the registered object itself, the same one Apply looks up by name, so a picture set
    // on it is seen by the calls below. The first call relies on no picture being set.
    TEffect& e = Effect("Translucent");
    auto b = Make(pf32bit, 3, 2, [](int, int) { return Rgb(0, 0, 0); });
    Apply("Translucent", *b, 50);
    EXPECT_EQ(Get(*b, 1, 1), 0u); // no picture: nothing
    auto under = Make(pf32bit, 5, 5, [](int, int) { return Rgb(200, 100, 0); });
    e.UnderlyingPicture = under.get();
    Apply("Translucent", *b, 100);
    // The effect outlives this test while the bitmap does not, so the pointer is cleared before it
    // could dangle in a later use.
    e.UnderlyingPicture = nullptr;
    EXPECT_EQ(Get(*b, 2, 1), Rgb(200, 100, 0));
}

TEST(GeometricColourEffectTest, RotateFitsTheTurnedPicture)
{
    auto b = Make(pf32bit, 8, 8, Pattern);
    // No turn at all must leave the bytes as they were, which also lets the half turn below start
    // from the unchanged pattern.
    Apply("Rotate", *b, 0);
    EXPECT_EQ(RawRows(*b), RawRows(*Make(pf32bit, 8, 8, Pattern)));
    // Half a turn of a square keeps its size: it equals Flip-Both up to sampling.
    Apply("Rotate", *b, 180);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            EXPECT_LE(ChannelDistance(Get(*b, x, y), Pattern(7 - x, 7 - y)), 2) << x << "," << y;
}

TEST(GeometricColourEffectTest, PaletteBitmapsAreLeftAloneExceptByFlipsAndInvert)
{
    for (const char* name : {"Twist", "Fish-Eye", "Rotate", "Rotate Wrapped", "Contrast", "Saturation", "Grayscale",
                             "Tint", "Translucent", "Brightness", "Blur"}) {
        // Value and first parameter are both 50 because Tint takes its strength from the
        // parameter; with 0 there it would change nothing on any layout and the check would be
        // empty.
        auto b = MakePalette(6, 4);
        const auto before = RawRows(*b);
        Apply(name, *b, 50, 50);
        EXPECT_EQ(RawRows(*b), before) << name;
    }
}

} // namespace
} // namespace kym
