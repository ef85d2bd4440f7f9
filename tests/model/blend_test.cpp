/*
 * Checks bitmap blending, fade rows, the colour ramp, gradients drawn on a canvas and helpers for
 * lines. A blended channel is worked out again as base + MulDiv(overlay - base, numerator,
 * denominator), where MulDiv rounds halves away from zero. Solid fills a bitmap in its own pixel
 * layout and Channels reads a pixel back as red, green and blue, so one expectation serves several
 * layouts. The exhaustive tests compare raw bytes instead, to catch a fast path that is off by one
 * or writes outside its row. The tests share no state, and their random data comes from fixed
 * seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "model/gUtils.h"
#include "model/uBlend.h"
#include "platform/rtl/mathutil.h"

namespace kym {
namespace {

using RGB3 = std::array<int, 3>;

// Reads a pixel back through the masks of its layout. A channel narrower than 8 bits keeps its
// upper place: a five-bit 31 comes back as 31 << 3 = 248, not 255, so such colours are best
// compared with values read the same way.
RGB3 Channels(TBitmap& bmp, int x, int y)
{
    TPixelFormatInfo info;
    EXPECT_TRUE(GetPixelFormatInfo(info, &bmp));
    uint32_t px = 0;
    std::memcpy(&px, static_cast<const TBitmap&>(bmp).ScanLine(y) + x * info.BytesPerPixel, size_t(info.BytesPerPixel));
    // A negative shift means that the channel's top bit lies below bit 7, as with blue at mask
    // 0x1F, and moves it up by that amount.
    auto ch = [px](int32_t mask, int32_t shift) {
        uint32_t m = px & uint32_t(mask);
        return int(shift >= 0 ? m >> shift : m << -shift);
    };
    return {ch(info.RedMask, info.RedShift), ch(info.GreenMask, info.GreenShift), ch(info.BlueMask, info.BlueShift)};
}

TBitmap Solid(int w, int h, TColor c, TPixelFormat f)
{
    TBitmap b(w, h, f);
    TPixelFormatInfo info;
    GetPixelFormatInfo(info, &b);
    uint32_t px = ColorToPixel(info, c);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(b.ScanLine(y) + x * info.BytesPerPixel, &px, size_t(info.BytesPerPixel));
    return b;
}

// Has the masks of a plain 565 bitmap but gets them through SetCustomFormat, so it tests that
// layouts are matched by their masks.
TBitmap Custom16()
{
    TBitmap b(1, 1, pf24bit);
    b.SetCustomFormat(16, TBitFields{0xF800, 0x7E0, 0x1F});
    return b;
}

// --- blending -----------------------------------------------------------------------------------------

TEST(Blend, EndsCopyBaseOrOverlayOnEveryLayout)
{
    for (TPixelFormat f : {pf15bit, pf16bit, pf24bit, pf32bit}) {
        SCOPED_TRACE(int(f));
        // Each channel is a multiple of 8 and so survives the five-bit layouts unchanged.
        TBitmap base = Solid(5, 3, RGB(200, 40, 16), f);
        TBitmap overlay = Solid(5, 3, RGB(8, 240, 96), f);
        TBitmap target(5, 3, f);
        EXPECT_EQ(BlendWholeBitmaps(target, Rect(0, 0, 5, 3), base, overlay, 0, 10), 3);
        EXPECT_EQ(Channels(target, 4, 2), Channels(base, 0, 0));
        BlendWholeBitmaps(target, Rect(0, 0, 5, 3), base, overlay, 10, 10);
        EXPECT_EQ(Channels(target, 4, 2), Channels(overlay, 0, 0));
        BlendWholeBitmaps(target, Rect(0, 0, 5, 3), base, overlay, 1, 2);
        RGB3 mid = Channels(target, 2, 1);
        RGB3 b = Channels(base, 0, 0), o = Channels(overlay, 0, 0);
        // One step of a five-bit channel is 8, so that much is allowed.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mid[size_t(c)], (b[size_t(c)] + o[size_t(c)]) / 2, 8);
    }
}

TEST(Blend, TableRoundsHalvesAwayFromZero)
{
    TBitmap base = Solid(3, 1, RGB(10, 20, 1), pf24bit);
    TBitmap overlay = Solid(3, 1, RGB(20, 10, 0), pf24bit);
    TBitmap target(3, 1, pf32bit); // a different layout takes the general path
    BlendWholeBitmaps(target, Rect(0, 0, 3, 1), base, overlay, 1, 2);
    // Blue is the telling channel: 1 + MulDiv(-1, 1, 2) = 1 - 1 = 0, where cutting off the
    // fraction would leave 1. Red gives 10 + 5 and green 20 - 5, both 15.
    EXPECT_EQ(Channels(target, 0, 0), (RGB3{15, 15, 0}));
    TBitmap same(3, 1, pf24bit);
    BlendWholeBitmaps(same, Rect(0, 0, 3, 1), base, overlay, 1, 2);
    EXPECT_EQ(Channels(same, 0, 0), (RGB3{15, 15, 0}));
}

TEST(Blend, ByteLayoutsAgreeWithTheGeneralPathForEveryProportion)
{
    // Same-layout 24- and 32-bit rows take the byte paths; a target of another layout takes
    // the general per-channel path. Both must give the table's exact values.
    uint32_t seed = 12345;
    // A linear congruential generator. Bits 16 to 23 are used because the lowest bits of such a
    // sequence repeat quickly; the comma updates the seed before it is read.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    // Besides the ends and plain fractions there are -1/-2, which is one half, the negative
    // proportion 5/-10, and 3/2, which overshoots the overlay and needs the clamp: from 200 to 240
    // it gives 200 + 60 = 260, held at 255.
    const int pairs[][2] = {{0, 16}, {1, 16}, {7, 16}, {15, 16}, {16, 16}, {1, 3}, {2, 7}, {99, 100}, {255, 256},
                            {1000, 1001}, {-1, -2}, {5, -10}, {3, 2}};
    for (TPixelFormat f : {pf24bit, pf32bit}) {
        TBitmap base(37, 3, f), overlay(37, 3, f);
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < base.RowBytes(); ++i) {
                base.ScanLine(y)[i] = next();
                overlay.ScanLine(y)[i] = next();
            }
        for (const auto& p : pairs) {
            SCOPED_TRACE(testing::Message() << int(f) << " " << p[0] << "/" << p[1]);
            // The second target has the other layout, which keeps it off the byte paths.
            TBitmap fast(37, 3, f), general(37, 3, f == pf24bit ? pf32bit : pf24bit);
            BlendWholeBitmaps(fast, Rect(0, 0, 37, 3), base, overlay, p[0], p[1]);
            BlendWholeBitmaps(general, Rect(0, 0, 37, 3), base, overlay, p[0], p[1]);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 37; ++x) {
                    RGB3 b = Channels(base, x, y), o = Channels(overlay, x, y), want;
                    for (size_t c = 0; c < 3; ++c)
                        want[c] = std::clamp(b[c] + MulDiv(o[c] - b[c], p[0], p[1]), 0, 255);
                    ASSERT_EQ(Channels(general, x, y), want) << x << "," << y;
                    // The byte paths are compared only for proportions from 0 to 1. -1/-2 passes
                    // since its product is positive; 5/-10 and 3/2 are checked on the general path
                    // alone.
                    if (p[0] * p[1] >= 0 && std::abs(p[0]) <= std::abs(p[1])) {
                        ASSERT_EQ(Channels(fast, x, y), want) << x << "," << y;
                    }
                }
        }
    }
}

// What a channel at level/256 must be: the old per-pixel formula, for every pair of values.
std::vector<uint8_t> LevelTable(int level)
{
    // Indexed by base * 256 + overlay. Level 128 from 0 to 255 gives MulDiv(255, 128, 256), 127.5
    // rounded to 128; level 256 gives the overlay itself.
    std::vector<uint8_t> want(256 * 256);
    for (int b = 0; b < 256; ++b)
        for (int o = 0; o < 256; ++o)
            want[size_t(b) * 256 + size_t(o)] = uint8_t(std::clamp(b + MulDiv(o - b, level, 256), 0, 255));
    return want;
}

// A cross fade step (n/256, 32-bit pixels) gives MulDiv's value for every level 0..256 and
// every pair of channel values, into a rectangle inside a larger target; the width is not a
// multiple of the SIMD widths and the picture is large enough for its rows to be shared out over
// threads (the bands' edges, the rows' last pixels).
TEST(Blend, LevelsOf256GiveTheFormulaForEveryPairOfValues)
{
    const int w = 263, h = 1027, dx = 5, dy = 3; // 263 = 32 * 8 + 4 + 3: eight, four and one pixels at a time
    TBitmap base(w, h, pf32bit), overlay(w, h, pf32bit);
    uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Channel 0 walks every (base, overlay) pair over the first 256 rows and columns.
            uint8_t* b = base.ScanLine(y) + x * 4;
            uint8_t* o = overlay.ScanLine(y) + x * 4;
            // The casts wrap at 256, so later rows and columns repeat pairs. Channel 1 holds the
            // same pairs the other way round, which shows a path that swaps base and overlay in
            // one byte.
            b[0] = uint8_t(y), o[0] = uint8_t(x);
            b[1] = uint8_t(x), o[1] = uint8_t(y);
            b[2] = next(), o[2] = next();
            b[3] = next(), o[3] = next();
        }
    // Leaves a margin of 5 pixels on the left, 6 on the right and 3 above and below, which must
    // keep this colour.
    TBitmap target = Solid(w + 2 * dx + 1, h + 2 * dy, 0x123456, pf32bit);
    const TBitmap& in = target;
    const uint32_t outside = *reinterpret_cast<const uint32_t*>(in.ScanLine(0));
    const TBitmap& bs = base;
    const TBitmap& os = overlay;
    for (int level = 0; level <= 256; ++level) {
        const std::vector<uint8_t> want = LevelTable(level);
        const int num = level == 128 ? -128 : level, den = level == 128 ? -256 : 256; // the signs normalised too
        ASSERT_EQ(BlendWholeBitmaps(target, Rect(dx, dy, dx + w, dy + h), base, overlay, num, den), h);
        // Reporting ends after five wrong bytes, as a broken path could otherwise print up to a
        // million for one level.
        int wrong = 0;
        for (int y = 0; y < h && wrong < 5; ++y) {
            const uint8_t* b = bs.ScanLine(y);
            const uint8_t* o = os.ScanLine(y);
            const uint8_t* t = in.ScanLine(dy + y) + dx * 4;
            for (int i = 0; i < w * 4; ++i) {
                // The blend takes the fourth byte from the base as it is; the other three follow
                // the table.
                const uint8_t expect = i % 4 == 3 ? b[i] : want[size_t(b[i]) * 256 + o[i]];
                if (t[i] != expect && ++wrong <= 5)
                    ADD_FAILURE() << "level " << level << " at " << i / 4 << "," << y << " byte " << i % 4 << ": "
                                  << int(t[i]) << " for " << int(b[i]) << "," << int(o[i]) << ", want " << int(expect);
            }
        }
        ASSERT_EQ(wrong, 0);
    }
    // Nothing outside the rectangle.
    for (int y = 0; y < target.Height(); ++y)
        for (int x = 0; x < target.Width(); ++x)
            if (x < dx || x >= dx + w || y < dy || y >= dy + h) {
                ASSERT_EQ(*reinterpret_cast<const uint32_t*>(in.ScanLine(y) + x * 4), outside) << x << "," << y;
            }
}

// The fade rows: towards several colours, every level and every channel value in a row of 263
// pixels (eight, four and one at a time) from unaligned addresses, and rows of every length
// 0..9; the bytes around a row stay untouched.
TEST(Blend, FadeRowsGiveTheFormulaForEveryLevelValueAndColour)
{
    // The long row takes 263 * 4 = 1052 bytes. Written from offset 8 it ends at 1060, which leaves
    // room in the 1088 for the guard byte behind it.
    std::vector<uint8_t> source(4 * 256 + 64), target(4 * 256 + 64); // rows of up to 256 + 7 pixels and an offset
    // Each channel starts 85 further on and wraps, so the three channels of a pixel differ. 0xA5
    // marks the fourth byte, which must not reach the target.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i % 4 == 3 ? 0xA5 : i / 4 + i % 4 * 85); // every value in each channel
    const uint32_t colours[] = {0x000000, 0xFFFFFF, 0x3080C0, 0x01FE7F, 0x80FF00};
    for (uint32_t colour : colours) {
        const int c[3] = {int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)};
        // The level is the share of the source: 0 gives the plain colour, 256 the source. The
        // fourth byte is written as 0 at either end, unlike in a blend of bitmaps.
        for (int level = 0; level <= 256; ++level) {
            SCOPED_TRACE(testing::Message() << std::hex << colour << std::dec << " level " << level);
            // The whole run of values, from an offset into the buffer that is not 16-aligned.
            std::fill(target.begin(), target.end(), uint8_t(0x5A));
            FadeRow32(colour, source.data() + 4, 256 + 7, level, target.data() + 8);
            for (int px = 0; px < 256 + 7; ++px)
                for (int ch = 0; ch < 4; ++ch) {
                    const int v = source[size_t(4 + px * 4 + ch)];
                    const int want = ch == 3 ? 0 : std::clamp(c[ch] + MulDiv(v - c[ch], level, 256), 0, 255);
                    ASSERT_EQ(target[size_t(8 + px * 4 + ch)], want) << "pixel " << px << " channel " << ch;
                }
            ASSERT_EQ(target[7], 0x5A) << "before the row";
            ASSERT_EQ(target[size_t(8 + (256 + 7) * 4)], 0x5A) << "after the row";
        }
        // Short rows: the tail of every length 0..9.
        for (int count = 0; count <= 9; ++count) {
            std::fill(target.begin(), target.end(), uint8_t(0x5A));
            // A count of 0 must write nothing, so the guard checked below is then the first byte
            // of the target. At 77/256 the result lies between colour and source and needs no
            // clamp.
            FadeRow32(colour, source.data() + 40, count, 77, target.data());
            for (int i = 0; i < count * 4; ++i) {
                const int ch = i % 4, v = source[size_t(40 + i)];
                ASSERT_EQ(target[size_t(i)], ch == 3 ? 0 : c[ch] + MulDiv(v - c[ch], 77, 256)) << count << " " << i;
            }
            ASSERT_EQ(target[size_t(count * 4)], 0x5A) << count;
        }
    }
}

TEST(Blend, SixteenBitRowsUseTheirFastPath)
{
    // Base green 0 and overlay green 63 at one half: table entry 126 gives 6-bit green 31.
    TBitmap base(1, 1, pf16bit), overlay(1, 1, pf16bit), target(1, 1, pf16bit);
    auto word = [](TBitmap& b) { return reinterpret_cast<uint16_t*>(b.ScanLine(0)); };
    *word(base) = 0;
    *word(overlay) = 0x7E0;
    // Green 63 is 63 * 4 = 252 on the eight-bit scale; half of it is 126, and 126 >> 2 = 31.
    // Rounding in six bits would give MulDiv(63, 1, 2) = 32 instead.
    BlendWholeBitmaps(target, Rect(0, 0, 1, 1), base, overlay, 1, 2);
    EXPECT_EQ((*word(target) >> 5) & 63, 31);

    // Differences run from -255 to 255, which makes 511 entries. The row function gets a pointer
    // to the middle, entry 255, so that a negative difference can index it directly.
    int table[511];
    for (int d = -255; d <= 255; ++d)
        table[d + 255] = MulDiv(d, 3, 4);
    uint16_t a[2] = {0x7FFF, 0x0000}, o[2] = {0x0000, 0x7FFF}, t[2];
    BlendRow555(a, o, 2, table + 255, t);
    // red: 248 + MulDiv(-248, 3, 4) = 62 -> 7 (5 bits); blue: 31 + (-186 >> 3) = 31 - 24 = 7
    EXPECT_EQ((t[0] >> 10) & 31, 7);
    EXPECT_EQ(t[0] & 31, 7);
    // The second pixel goes from black to white: 0 + MulDiv(248, 3, 4) = 186, and 186 >> 3 = 23.
    EXPECT_EQ((t[1] >> 10) & 31, 23);

    // A custom layout with the same red mask mixes with a plain 565 bitmap.
    TBitmap custom = Custom16();
    *reinterpret_cast<uint16_t*>(custom.ScanLine(0)) = 0xF800;
    // 0/1 copies the base, so the word 0xF800 has to arrive unchanged although base and target got
    // their layouts in different ways.
    BlendWholeBitmaps(target, Rect(0, 0, 1, 1), custom, overlay, 0, 1);
    EXPECT_EQ(*word(target), 0xF800);
}

TEST(Blend, RefusesUnsupportedLayoutsWithoutWriting)
{
    TBitmap base = Solid(2, 2, clRed, pf24bit);
    TBitmap eight(2, 2, pf8bit);
    TBitmap target = Solid(2, 2, clBlue, pf24bit);
    // Neither the eight-bit overlay nor the denominator of 0 may blend a row, so both calls return
    // 0 and the target must still be blue.
    EXPECT_EQ(BlendWholeBitmaps(target, Rect(0, 0, 2, 2), base, eight, 1, 2), 0);
    EXPECT_EQ(BlendWholeBitmaps(target, Rect(0, 0, 2, 2), base, base, 1, 0), 0);
    EXPECT_EQ(Channels(target, 0, 0), (RGB3{0, 0, 255}));
}

TEST(Blend, RectanglesAreCutToTheBitmaps)
{
    TBitmap base = Solid(4, 4, clRed, pf32bit);
    TBitmap overlay = Solid(2, 2, clLime, pf32bit);
    TBitmap target = Solid(4, 4, clBlue, pf32bit);
    // The target's rectangle reaches past its edge at 4, which leaves 2 by 2 pixels from (2, 2)
    // and so 2 rows. 1/1 takes the overlay there.
    EXPECT_EQ(BlendBitmaps(target, Rect(2, 2, 10, 10), base, Rect(0, 0, 4, 4), overlay, Rect(0, 0, 2, 2), 1, 1), 2);
    EXPECT_EQ(Channels(target, 3, 3), (RGB3{0, 255, 0}));
    EXPECT_EQ(Channels(target, 1, 1), (RGB3{0, 0, 255}));
}

// Each rectangle's own rows and columns go into the blend, also at n/256 on 32-bit pixels
// (the cross fade's own path): target, base and overlay rectangles with different tops and
// lefts, every pixel a different colour.
TEST(Blend, EachRectangleReadsItsOwnRowsAndColumns)
{
    auto striped = [](int seed) {
        TBitmap b = Solid(8, 12, clBlack, pf32bit);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint32_t px = uint32_t((x * 31 + seed) & 255) << 16 | uint32_t((y * 19 + seed * 7) & 255) << 8 |
                                    uint32_t((x * y + seed * 13) & 255);
                std::memcpy(b.ScanLine(y) + x * 4, &px, 4);
            }
        return b;
    };
    TBitmap base = striped(1), overlay = striped(2);
    // All three are 5 by 4 pixels but start at different corners, so using one rectangle's offset
    // for another bitmap gives wrong colours.
    const TRect t = Rect(1, 2, 6, 6), b = Rect(2, 7, 7, 11), o = Rect(0, 1, 5, 5);
    for (int denominator : {256, 255}) {
        SCOPED_TRACE(denominator);
        TBitmap target = striped(3);
        ASSERT_EQ(BlendBitmaps(target, t, base, b, overlay, o, 100, denominator), 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const RGB3 bc = Channels(base, b.Left + x, b.Top + y), oc = Channels(overlay, o.Left + x, o.Top + y);
                RGB3 want;
                for (size_t c = 0; c < 3; ++c)
                    want[c] = bc[c] + MulDiv(oc[c] - bc[c], 100, denominator);
                ASSERT_EQ(Channels(target, t.Left + x, t.Top + y), want) << x << "," << y;
            }
    }
}

// --- the colour ramp ---------------------------------------------------------------------------------------

TEST(BlendColor, RampEndsBandsAndDither)
{
    // The second colour belongs to the first position: 10 is RGB(0, 100, 200) and 20 is RGB(200,
    // 100, 0). Positions outside get the colour of the nearer end, and 15 is halfway, at 100 in
    // each channel.
    TBlendColor ramp(10, nullptr, 0, RGB(200, 100, 0), RGB(0, 100, 200), 20);
    EXPECT_EQ(ramp.ColorAt(5), RGB(0, 100, 200));
    EXPECT_EQ(ramp.ColorAt(25), RGB(200, 100, 0));
    EXPECT_EQ(ramp.ColorAt(15), RGB(100, 100, 100));
    EXPECT_TRUE(ramp.Flags & kBlendSolid); // no canvas: true colour

    // With equal positions there is no length to divide by: up to and including 7 the second
    // colour holds, above it the first.
    TBlendColor point(7, nullptr, 0, clWhite, clBlack, 7);
    EXPECT_EQ(point.ColorAt(6), clBlack);
    EXPECT_EQ(point.ColorAt(7), clBlack);
    EXPECT_EQ(point.ColorAt(8), clWhite);

    TBlendColor swapped(20, nullptr, 0, clBlack, clWhite, 10); // from 20 (white) back to 10 (black)
    // The ends are put in ascending order, and each colour stays with its position.
    EXPECT_EQ(swapped.LowPos, 10);
    EXPECT_EQ(swapped.ColorAt(10), clBlack);

    // Banding with only red differing: red runs from -> to -> from -> to.
    TBlendColor bands(0, nullptr, kBlendBanded, RGB(240, 50, 50), RGB(0, 50, 50), 300);
    EXPECT_EQ(bands.BandCount[0], 3);
    EXPECT_EQ(bands.BandCount[1], 1);
    EXPECT_EQ(GetRValue(bands.ColorAt(99)), MulDiv(240, 297, 300));
    EXPECT_EQ(GetRValue(bands.ColorAt(150)), 120);
    EXPECT_EQ(GetRValue(bands.ColorAt(200)), 0);
    EXPECT_EQ(GetRValue(bands.ColorAt(250)), 120);
    EXPECT_EQ(GetGValue(bands.ColorAt(250)), 50);

    // On a palette canvas colours between the steps of 8 dither; very dark ones never do.
    TBitmap eight(4, 4, pf8bit);
    TBlendColor dither(0, &eight.Canvas(), 0, RGB(255, 255, 255), RGB(0, 0, 0), 255);
    EXPECT_EQ(dither.ColorDepth, 20);
    EXPECT_FALSE(dither.Flags & kBlendSolid);
    EXPECT_EQ(dither.ColorAt(100), RGB(100, 100, 100));
    EXPECT_TRUE(dither.HasDither);
    // Black lies at 0 and white at 255, so each channel equals the position. 100 is halfway
    // between 96 = 12 * 8 and 104 = 13 * 8.
    EXPECT_EQ(dither.DitherColorA, RGB(96, 96, 96));
    EXPECT_EQ(dither.DitherColorB, RGB(104, 104, 104));
    EXPECT_EQ(dither.DitherLevels[0], 0); // MulDiv(4, 15, 8) = 8
    // The dither fields describe the latest ColorAt call, so this one has to clear what position
    // 100 left.
    dither.ColorAt(5);
    EXPECT_FALSE(dither.HasDither);
}

TEST(BlendColor, PatternFillUsesBothColoursAndRestoresTheCanvas)
{
    TBitmap bmp(8, 2, pf24bit);
    TCanvas& c = bmp.Canvas();
    c.SetTextColor(clGreen);
    TColor bk = c.GetBkColor();
    // 0x55 is 01010101 and 0xAA is 10101010, read from the top bit for the leftmost pixel. A set
    // bit takes the first colour, blue, and a clear one red, which makes a checkerboard.
    const uint8_t pattern[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
    TBlendColor::FillPattern(c, Rect(0, 0, 8, 2), clBlue, clRed, pattern);
    EXPECT_EQ(c.Pixel(0, 0), clRed);  // bit 0
    EXPECT_EQ(c.Pixel(1, 0), clBlue); // bit 1
    EXPECT_EQ(c.Pixel(0, 1), clBlue);
    EXPECT_EQ(c.GetTextColor(), clGreen);
    EXPECT_EQ(c.GetBkColor(), bk);
}

// --- gradients ---------------------------------------------------------------------------------------------

TEST(Gradients, TrueColourCanvasesAreSmooth)
{
    for (TPixelFormat f : {pf24bit, pf32bit}) {
        TBitmap bmp(256, 4, f);
        FillGradientHorizontal(bmp.Canvas(), Rect(0, 0, 256, 4), clBlack, RGB(255, 0, 0), 0, "");
        for (int x = 0; x < 256; ++x) {
            // The formula comes to x itself, so no column may repeat or skip a value.
            EXPECT_EQ(GetRValue(bmp.Canvas().Pixel(x, 0)), MulDiv(255, x, 255)) << x;
            EXPECT_EQ(bmp.Canvas().Pixel(x, 3), bmp.Canvas().Pixel(x, 0));
        }
    }
    TBitmap vert(2, 11, pf32bit);
    FillGradientVertical(vert.Canvas(), Rect(0, 0, 2, 11), clWhite, clBlack, 0, "");
    EXPECT_EQ(vert.Canvas().Pixel(0, 0), clWhite);
    EXPECT_EQ(vert.Canvas().Pixel(1, 10), clBlack);
    // 255 + MulDiv(-255, 5, 10) = 255 - 128 = 127: the halfway row is rounded as a step down from
    // white.
    EXPECT_EQ(vert.Canvas().Pixel(0, 5), RGB(127, 127, 127));
}

TEST(Gradients, PalettedCanvasesDitherBetweenNeighbours)
{
    TBitmap bmp(64, 8, pf8bit);
    FillGradientHorizontal(bmp.Canvas(), Rect(0, 0, 64, 8), clBlack, clWhite, 0, "");
    int mixed = 0;
    // Without dithering each column would have one colour, so a difference between two rows shows
    // a mixed column.
    for (int x = 0; x < 64; ++x) {
        TColor a = bmp.Canvas().Pixel(x, 0), b = bmp.Canvas().Pixel(x, 1);
        mixed += a != b;
    }
    EXPECT_GT(mixed, 8);
}

TEST(Gradients, RectangularAndEllipticalShrinkTowardsTheirCentre)
{
    TBitmap bmp(40, 30, pf24bit);
    FillGradientRectangular(bmp.Canvas(), Rect(0, 0, 40, 30), clBlack, clWhite, 0, "");
    EXPECT_EQ(bmp.Canvas().Pixel(0, 0), clBlack);
    EXPECT_EQ(bmp.Canvas().Pixel(39, 29), clBlack);
    EXPECT_GT(GetRValue(bmp.Canvas().Pixel(20, 15)), 230);
    EXPECT_LT(GetRValue(bmp.Canvas().Pixel(5, 15)), GetRValue(bmp.Canvas().Pixel(15, 15)));

    // PT1 moves the centre to the top left corner, which turns bright while the opposite corner
    // stays black.
    FillGradientRectangular(bmp.Canvas(), Rect(0, 0, 40, 30), clBlack, clWhite, 0, "PT1=\"0 0\"");
    EXPECT_GT(GetRValue(bmp.Canvas().Pixel(0, 0)), 230);
    EXPECT_EQ(bmp.Canvas().Pixel(39, 29), clBlack);

    FillGradientElliptical(bmp.Canvas(), Rect(0, 0, 40, 30), clBlack, clWhite, 0, "");
    EXPECT_EQ(bmp.Canvas().Pixel(0, 0), clBlack);
    EXPECT_GT(GetRValue(bmp.Canvas().Pixel(20, 15)), 230);
    EXPECT_LT(GetRValue(bmp.Canvas().Pixel(8, 15)), GetRValue(bmp.Canvas().Pixel(16, 15)));
}

TEST(Gradients, AlongLineRunsFromFirstToSecondPoint)
{
    TBitmap bmp(50, 50, pf32bit);
    // Equal points give no direction; the checks below then expect the line to run from the top
    // left corner to the bottom right one.
    FillGradientAlongLine(bmp.Canvas(), Rect(0, 0, 50, 50), clBlack, clWhite, 0, "PT1=\"30 30\" PT2=\"30 30\"");
    int previous = -1;
    for (int i = 0; i < 50; i += 7) {
        int v = GetRValue(bmp.Canvas().Pixel(i, i));
        EXPECT_GE(v, previous);
        previous = v;
    }
    EXPECT_LT(GetRValue(bmp.Canvas().Pixel(1, 1)), 20);
    EXPECT_GT(GetRValue(bmp.Canvas().Pixel(48, 48)), 235);
    // Bands are perpendicular to the line: along the anti-diagonal the colour is nearly flat.
    EXPECT_NEAR(GetRValue(bmp.Canvas().Pixel(10, 39)), GetRValue(bmp.Canvas().Pixel(39, 10)), 12);

    // A horizontal line: every column one colour.
    FillGradientAlongLine(bmp.Canvas(), Rect(0, 0, 50, 50), clBlack, clWhite, 0, "PT1=\"0 50\" PT2=\"100 50\"");
    EXPECT_NEAR(GetRValue(bmp.Canvas().Pixel(20, 0)), GetRValue(bmp.Canvas().Pixel(20, 49)), 6);
    EXPECT_LT(GetRValue(bmp.Canvas().Pixel(5, 0)), GetRValue(bmp.Canvas().Pixel(30, 0)));
}

TEST(Geometry, LineAngleAndLineThroughRect)
{
    EXPECT_DOUBLE_EQ(LineAngle(Point(0, 0), Point(0, 5)), 1.5707963267948966);
    EXPECT_DOUBLE_EQ(LineAngle(Point(0, 5), Point(0, 0)), 4.71238898038469);
    // With y growing downwards, right by 10 and up by 10 is a quarter of pi.
    EXPECT_NEAR(LineAngle(Point(0, 0), Point(10, -10)), M_PI / 4, 1e-12);

    TRect r = Rect(0, 0, 10, 10), seg;
    // The right edge is exclusive, so x = 10 lies outside and the segment comes back empty.
    LineThroughRect(r, Point(10, 5), seg, 0);
    EXPECT_EQ(seg, TRect{});
    LineThroughRect(r, Point(3, 5), seg, 0);
    // A level line comes back as a rectangle one pixel high over the full width; the upright one
    // further down is one pixel wide.
    EXPECT_EQ(seg, Rect(0, 5, 10, 6));
    // A full turn has to count as an angle of 0.
    LineThroughRect(r, Point(3, 5), seg, 2 * M_PI);
    EXPECT_EQ(seg, Rect(0, 5, 10, 6));
    LineThroughRect(r, Point(3, 5), seg, M_PI / 2);
    EXPECT_EQ(seg, Rect(3, 0, 4, 10));
    LineThroughRect(r, Point(5, 5), seg, -M_PI / 4); // same as 3/4 pi: down to the right
    EXPECT_EQ(seg.Left, 0);
    EXPECT_EQ(seg.Top, 0);
    EXPECT_EQ(seg.Right, 10);
    EXPECT_EQ(seg.Bottom, 10);
    int32_t a = 1, b = 2;
    SwapIntegers(a, b);
    EXPECT_EQ(a, 2);
}

} // namespace
} // namespace kym
