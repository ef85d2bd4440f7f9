// The bevel and the gradient blend, as picture effects and as text effects.
#include <gtest/gtest.h>

#include "effects/uBevelBlend.h"
#include "tests/effects/effecttest_helpers.h"

namespace kym {
namespace {

using namespace effecttest;

uint32_t Grey(int v) { return Rgb(v, v, v); }

// A 12 x 12 black picture with a grey (100) square from (2, 2) to (9, 9).
std::unique_ptr<TBitmap> Square(TPixelFormat f)
{
    return Make(f, 12, 12, [](int x, int y) { return x >= 2 && x <= 9 && y >= 2 && y <= 9 ? Grey(96) : 0u; });
}

TEST(BevelBlendEffectTest, Make3DSlopesOnEveryLayout)
{
    struct {
        int32_t X, Y;
        int Raised, Sunken; // percent of the grey
    } points[] = {{2, 2, 135, 75}, {2, 5, 135, 75}, {5, 2, 135, 75}, {9, 9, 75, 135}, {9, 5, 75, 135},
                  {5, 9, 75, 135}, {5, 5, 100, 100}, {9, 2, 100, 100}, {2, 9, 100, 100}, {0, 0, 0, 0}};
    for (TPixelFormat f : kLayouts) {
        SCOPED_TRACE(LayoutName(f));
        auto raised = Square(f), sunken = Square(f), flat = Square(f);
        Apply("Make 3D", *raised, 2);
        Apply("Make 3D", *sunken, -2);
        Apply("Make 3D", *flat, 0);
        EXPECT_EQ(RawRows(*flat), RawRows(*Square(f)));
        for (const auto& p : points) {
            EXPECT_EQ(Get(*raised, p.X, p.Y), Quantize(f, Grey((96 * p.Raised + 50) / 100))) << p.X << "," << p.Y;
            EXPECT_EQ(Get(*sunken, p.X, p.Y), Quantize(f, Grey((96 * p.Sunken + 50) / 100))) << p.X << "," << p.Y;
        }
    }
}

// Depth 10 has no cap: the slopes reach the centre of a large shape, depth 9 stops at 9.
TEST(BevelBlendEffectTest, Make3DAtTheRangeMaximumHasNoCap)
{
    auto shape = [](int x, int y) { return x >= 2 && x < 38 && y >= 2 && y < 38 ? Grey(96) : 0u; };
    auto changed = [&](int32_t depth) {
        auto b = Make(pf32bit, 40, 40, shape);
        Apply("Make 3D", *b, depth);
        int n = 0;
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 40; ++x)
                n += Get(*b, x, y) != shape(x, y);
        return n;
    };
    EXPECT_GT(changed(10), changed(9));
    EXPECT_EQ(changed(1000), changed(10)); // clamped into the range
    EXPECT_EQ(changed(-10), changed(10));
}

// The text form: the mask is the shape and black is the background; a mask without any
// background pixel makes levels that only the area's edges limit.
TEST(BevelBlendEffectTest, TextBevelWithoutBackgroundPixels)
{
    auto text = Make(pf32bit, 7, 7, [](int, int) { return Grey(96); });
    auto mask = Make(pf32bit, 7, 7, [](int, int) { return Rgb(255, 255, 255); });
    auto background = Make(pf32bit, 7, 7, [](int, int) { return 0u; });
    RegisterLineEffects();
    FindTextEffect("3D Text")->ApplyToText(*text, *mask, *background, TRect{0, 0, 7, 7}, 2, 0, 0, 0, "");
    EXPECT_EQ(Get(*text, 0, 0), Grey(130));
    EXPECT_EQ(Get(*text, 6, 6), Grey(72));
    EXPECT_EQ(Get(*text, 3, 3), Grey(96));
}

TEST(BevelBlendEffectTest, BlendReplacesBlendsOrLeavesTheArea)
{
    const TColor from = 0x0000FF, to = 0xFF0000; // red to blue
    auto gradient = std::make_unique<TBitmap>(16, 4, pf32bit);
    ASSERT_TRUE(DrawBlendGradient(gradient->Canvas(), TRect{0, 0, 16, 4}, bdLeftToRight, from, to, 0, ""));

    auto plain = Make(pf32bit, 16, 4, Pattern);
    Apply("Blend", *plain, bdLeftToRight, int32_t(from), int32_t(to), 0);
    for (int32_t x = 0; x < 16; ++x)
        EXPECT_EQ(Get(*plain, x, 2), Get(*gradient, x, 2)) << x;

    // Transparency 128: half the gradient, half the picture.
    auto half = Make(pf32bit, 16, 4, [](int, int) { return 0u; });
    Apply("Blend", *half, bdLeftToRight, int32_t(from), int32_t(to), 128 << 8);
    for (int32_t x = 0; x < 16; ++x) {
        const uint32_t g = Get(*gradient, x, 1), h = Get(*half, x, 1);
        for (int s : {0, 16})
            EXPECT_NEAR(int((h >> s) & 0xFF), int((g >> s) & 0xFF) / 2, 1) << x;
    }

    // On a 16-bit picture the gradient is dithered in: close to it, every pixel.
    auto low = Make(pf16bit, 16, 4, Pattern);
    Apply("Blend", *low, bdLeftToRight, int32_t(from), int32_t(to), 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const uint32_t g = Get(*gradient, x, y), l = Get(*low, x, y);
            for (int s : {0, 8, 16})
                EXPECT_NEAR(int((l >> s) & 0xFF), int((g >> s) & 0xFF), 12) << x << "," << y;
        }

    // A direction outside 0..4 leaves the area as it was.
    for (int32_t direction : {-1, 5, INT32_MAX}) {
        auto b = Make(pf32bit, 16, 4, Pattern);
        Apply("Blend", *b, direction, int32_t(from), int32_t(to), 64 << 8);
        EXPECT_EQ(RawRows(*b), RawRows(*Make(pf32bit, 16, 4, Pattern))) << direction;
    }
}

TEST(BevelBlendEffectTest, TextBlendShowsTheGradientOverTheBackground)
{
    RegisterLineEffects();
    TTextEffect* blend = FindTextEffect("Blend");
    ASSERT_NE(blend, nullptr);
    auto text = Make(pf32bit, 6, 3, [](int, int) { return Rgb(255, 255, 255); });
    auto mask = Make(pf32bit, 6, 3, [](int, int) { return Rgb(255, 255, 255); });
    auto background = Make(pf32bit, 6, 3, [](int, int) { return Rgb(0, 200, 0); });
    // A solid red gradient, transparency 128: red and the background's green, half each.
    blend->ApplyToText(*text, *mask, *background, TRect{0, 0, 6, 3}, bdTopToBottom, 0x0000FF, 0x0000FF, 128 << 8, "");
    const uint32_t v = Get(*text, 3, 1);
    EXPECT_NEAR(int(v >> 16), 128, 1);
    EXPECT_NEAR(int((v >> 8) & 0xFF), 100, 1);
    blend->ApplyToText(*text, *mask, *background, TRect{0, 0, 6, 3}, bdTopToBottom, 0x00FF00, 0x00FF00, 0, "");
    EXPECT_EQ(Get(*text, 3, 1), Rgb(0, 255, 0));
}

TEST(BevelBlendEffectTest, PointText)
{
    EXPECT_EQ(BlendPointText("", TPoint{10, 20}, TPoint{-1, -1}), "PT1=10,20");
    EXPECT_EQ(BlendPointText("X=1 PT1=1,1 PT2=2,2", TPoint{-1, -1}, TPoint{30, 40}), "X=1 PT2=30,40");
    EXPECT_EQ(ReadBlendPoint("PT1=5,95", "PT1"), (TPoint{5, 95}));
    EXPECT_EQ(ReadBlendPoint("PT1=5", "PT1"), (TPoint{-1, -1}));
    EXPECT_EQ(ReadBlendPoint("PT1=a,b", "PT1"), (TPoint{-1, -1}));
    EXPECT_EQ(ReadBlendPoint("", "PT2"), (TPoint{-1, -1}));
}

// The points move the gradient: a centre at the left edge differs from the default centre.
TEST(BevelBlendEffectTest, PointsReachTheGradient)
{
    auto centred = Make(pf32bit, 20, 20, Pattern), left = Make(pf32bit, 20, 20, Pattern);
    Apply("Blend", *centred, bdCircular, 0x000000, 0xFFFFFF, 0, "");
    Apply("Blend", *left, bdCircular, 0x000000, 0xFFFFFF, 0, "PT1=0,50");
    EXPECT_NE(RawRows(*centred), RawRows(*left));
}

} // namespace
} // namespace kym
