/*
 * Checks the HLS conversion, pixel layout descriptions, in-place colour and blur routines, and
 * drawing primitives against values worked out by hand. Small bitmaps are filled through Put or
 * the canvas, run through one routine, and read back through Channels, canvas pixels or raw rows.
 * Many tests repeat over 15, 16, 24 and 32-bit layouts, with Held reducing an expected 8-bit value
 * to what a narrow channel can store. Put and Channels both rely on GetPixelFormatInfo, so a wrong
 * layout description also upsets the tests of the routines that use those helpers.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "foundation/dHLS.h"
#include "model/gUtils.h"

namespace kym {
namespace {

using RGB3 = std::array<int, 3>;

// The channels of a pixel as the kernels see them (8-bit values of the layout's fields).
RGB3 Channels(TBitmap& bmp, int x, int y)
{
    TPixelFormatInfo info;
    // EXPECT is used because the fatal ASSERT form cannot appear in a function that returns a
    // value.
    EXPECT_TRUE(GetPixelFormatInfo(info, &bmp));
    uint32_t px = 0;
    // Copies just the bytes of one pixel; a 4-byte read on a 24-bit row would take in the next
    // pixel or pass the end. The cast selects the const ScanLine.
    std::memcpy(&px, static_cast<const TBitmap&>(bmp).ScanLine(y) + x * info.BytesPerPixel, size_t(info.BytesPerPixel));
    auto ch = [px](int32_t mask, int32_t shift) {
        uint32_t m = px & uint32_t(mask);
        // A negative shift moves the field left to the top of the byte: blue 31 in a 5-bit field
        // with shift -3 reads 248. Nothing is stretched to 255.
        return int(shift >= 0 ? m >> shift : m << -shift);
    };
    return {ch(info.RedMask, info.RedShift), ch(info.GreenMask, info.GreenShift), ch(info.BlueMask, info.BlueShift)};
}

void Put(TBitmap& bmp, int x, int y, int r, int g, int b)
{
    TPixelFormatInfo info;
    // A failed ASSERT leaves Put but not the calling test, which goes on with the pixel unwritten.
    ASSERT_TRUE(GetPixelFormatInfo(info, &bmp));
    uint32_t px = ColorToPixel(info, RGB(uint8_t(r), uint8_t(g), uint8_t(b)));
    std::memcpy(bmp.ScanLine(y) + x * info.BytesPerPixel, &px, size_t(info.BytesPerPixel));
}

// A channel value as a layout with `bits` bits holds it.
int Held(int v, int bits) { return bits >= 8 ? v : v & (0xFF << (8 - bits)) & 0xFF; }

// The first two layouts hold red in 5 bits and the last two in 8, so the loops cover both rounded
// and exact results.
const TPixelFormat kTrueColour[] = {pf15bit, pf16bit, pf24bit, pf32bit};

// --- HLS ----------------------------------------------------------------------------------------

TEST(Hls, ConvertsOnThe240Scale)
{
    THLS hls;
    RGBToHLS(hls, RGB(255, 0, 0));
    EXPECT_EQ(hls.Hue, 0);
    // Lightness is the mean of the largest and smallest channel on a scale to 240: (255 + 0) / 2
    // is half of 255, giving 120.
    EXPECT_EQ(hls.Lightness, 120);
    EXPECT_EQ(hls.Saturation, 240);
    RGBToHLS(hls, clWhite);
    // White has no hue of its own, and 160 is the fixed value reported for it.
    EXPECT_EQ(hls.Hue, 160);
    EXPECT_EQ(hls.Lightness, 240);
    EXPECT_EQ(hls.Saturation, 0);
    // Lightness 120 of 240 is 127.5 in 8 bits, which is cut to 127.
    EXPECT_EQ(HLSToRGB(PackHLS(THLS{0, 120, 0})), RGB(127, 127, 127));
    for (TColor c : {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(10, 200, 90), RGB(250, 128, 3)}) {
        RGBToHLS(hls, c);
        TColor back = HLSToRGB(PackHLS(hls));
        // A channel has 256 steps but the HLS scale 241, so the round trip loses a little; 3 is
        // the allowed difference.
        EXPECT_NEAR(GetRValue(back), GetRValue(c), 3);
        EXPECT_NEAR(GetGValue(back), GetGValue(c), 3);
        EXPECT_NEAR(GetBValue(back), GetBValue(c), 3);
    }
}

TEST(Hls, ContrastingLevelsAndColours)
{
    // Low levels move up and high ones down. The distances here are 120, 120, 120, 160, 90 and 90,
    // so the two middle levels, 100 and 130, get the smallest step.
    EXPECT_EQ(ContrastingLevel(60), 180);
    EXPECT_EQ(ContrastingLevel(61), 181);
    EXPECT_EQ(ContrastingLevel(150), 30);
    EXPECT_EQ(ContrastingLevel(200), 40);
    EXPECT_EQ(ContrastingLevel(100), 190);
    EXPECT_EQ(ContrastingLevel(130), 40);
    // A system colour is answered with its matching system text colour, not with a computed RGB
    // value.
    EXPECT_EQ(ContrastingColor(clBtnFace), clBtnText);
    EXPECT_EQ(ContrastingColor(clBlack), clWhite);
}

// --- layouts ------------------------------------------------------------------------------------------

TEST(PixelFormatInfo, DescribesEachLayout)
{
    struct Case {
        TPixelFormat Format;
        int32_t RedMask, RedShift, GreenMask, GreenShift, BlueMask, BlueShift, Bytes;
    };
    const Case cases[] = {
        {pf15bit, 0x7C00, 7, 0x3E0, 2, 0x1F, -3, 2},
        {pf16bit, 0xF800, 8, 0x7E0, 3, 0x1F, -3, 2},
        {pf24bit, 0xFF0000, 16, 0xFF00, 8, 0xFF, 0, 3},
        {pf32bit, 0xFF0000, 16, 0xFF00, 8, 0xFF, 0, 4},
    };
    for (const Case& k : cases) {
        TBitmap bmp(1, 1, k.Format);
        TPixelFormatInfo i;
        ASSERT_TRUE(GetPixelFormatInfo(i, &bmp));
        EXPECT_EQ(i.Format, k.Format);
        EXPECT_EQ(i.RedMask, k.RedMask);
        EXPECT_EQ(i.RedShift, k.RedShift);
        EXPECT_EQ(i.GreenMask, k.GreenMask);
        EXPECT_EQ(i.GreenShift, k.GreenShift);
        EXPECT_EQ(i.BlueMask, k.BlueMask);
        EXPECT_EQ(i.BlueShift, k.BlueShift);
        EXPECT_EQ(i.BytesPerPixel, k.Bytes);
        // Built by multiplication since a shift may be negative. For pf16bit this is 8 * 16777216
        // + 3 * 65536 - 3 * 256 + 2 = 134413570; the negative blue part borrows from the green
        // one.
        EXPECT_EQ(i.LayoutKey, k.RedShift * (1 << 24) + k.GreenShift * (1 << 16) + k.BlueShift * (1 << 8) + k.Bytes);
    }
    TPixelFormatInfo i565, custom;
    TBitmap b565(1, 1, pf16bit);
    GetPixelFormatInfo(i565, &b565);
    TBitmap c(1, 1, pf24bit);
    // The same 5-6-5 fields set by hand on a bitmap that began as 24-bit. The format differs from
    // pf16bit but the key must match, so code choosing by LayoutKey treats both alike.
    c.SetCustomFormat(16, TBitFields{0xF800, 0x7E0, 0x1F});
    ASSERT_TRUE(GetPixelFormatInfo(custom, &c));
    EXPECT_EQ(custom.Format, pfCustom);
    EXPECT_EQ(custom.LayoutKey, i565.LayoutKey);
    EXPECT_EQ(custom.GreenBits, 6);

    TBitmap eight(1, 1, pf8bit);
    TPixelFormatInfo i8;
    // A false result does not mean the structure was left untouched: the red mask is filled in for
    // 8-bit bitmaps as well.
    EXPECT_FALSE(GetPixelFormatInfo(i8, &eight));
    EXPECT_EQ(i8.RedMask, 255);
    TBitmap mono(1, 1, pf1bit);
    EXPECT_FALSE(GetPixelFormatInfo(i8, &mono));
    EXPECT_FALSE(GetPixelFormatInfo(i8, nullptr));
    TBitmap device(1, 1);
    EXPECT_TRUE(GetPixelFormatInfo(i8, &device)); // made a 32-bit DIB
    // The query changed the bitmap itself, so asking about a device bitmap has a lasting side
    // effect.
    EXPECT_EQ(device.PixelFormat(), pf32bit);
}

TEST(PixelFormatInfo, ColoursAndPixelsConvertBetweenLayouts)
{
    TBitmap b15(1, 1, pf15bit), b16(1, 1, pf16bit), b24(1, 1, pf24bit);
    TPixelFormatInfo i15, i16, i24;
    GetPixelFormatInfo(i15, &b15);
    GetPixelFormatInfo(i16, &b16);
    GetPixelFormatInfo(i24, &b24);
    EXPECT_EQ(ColorToPixel(i16, RGB(255, 0, 0)), 0xF800u);
    EXPECT_EQ(ColorToPixel(i15, RGB(0, 255, 0)), 0x3E0u);
    // TColor keeps red in its lowest byte, while the 24-bit pixel keeps it in the highest, so the
    // order is reversed here.
    EXPECT_EQ(ColorToPixel(i24, RGB(1, 2, 3)), 0x010203u);
    // The full 6-bit green, 63, becomes 63 * 4 = 252 or 0xFC, not 255.
    EXPECT_EQ(ConvertPixel(0x7E0, i16, i24), 0x00FC00u);
    EXPECT_EQ(ConvertPixel(0x123456, i24, i15), ColorToPixel(i15, RGB(0x12, 0x34, 0x56)));
    // A system colour has to be resolved to its RGB value before its channels are split.
    EXPECT_EQ(ColorToPixel(i24, clBtnFace), ColorToPixel(i24, GetSysColor(COLOR_BTNFACE)));
}

// --- kernels on every true-colour layout -----------------------------------------------------------

TEST(Kernels, ChannelBrightnessUsesItsTables)
{
    for (TPixelFormat f : kTrueColour) {
        SCOPED_TRACE(int(f));
        TBitmap bmp(3, 1, f);
        Put(bmp, 0, 0, 0, 0, 0);
        Put(bmp, 1, 0, 255, 255, 255);
        Put(bmp, 2, 0, 200, 200, 200);
        // The amounts are percentages for red, green and blue. Plus 50 goes half the way to 255,
        // so 0 becomes 128 and 255 stays; minus 50 goes half the way to 0, so 200 becomes 100,
        // held as 96 in 5 bits; 0 changes nothing.
        AdjustChannelBrightness(bmp, Rect(0, 0, 3, 1), 50, 0, -50);
        TPixelFormatInfo info;
        GetPixelFormatInfo(info, &bmp);
        EXPECT_EQ(Channels(bmp, 0, 0)[0], Held(128, info.RedBits));
        EXPECT_EQ(Channels(bmp, 1, 0)[0], Held(255, info.RedBits));
        EXPECT_EQ(Channels(bmp, 2, 0)[1], Held(200, info.GreenBits));
        EXPECT_EQ(Channels(bmp, 2, 0)[2], Held(100, info.BlueBits));
    }
}

TEST(Kernels, SaturationGreyscaleAndTint)
{
    for (TPixelFormat f : kTrueColour) {
        SCOPED_TRACE(int(f));
        TPixelFormatInfo info;
        TBitmap bmp(4, 1, f);
        GetPixelFormatInfo(info, &bmp);
        // Equal greys can differ by one 8-wide step when channels are narrow, and 5-6-5 stores
        // green more finely than red. With 8-bit channels the match must be exact.
        int tolerance = info.RedBits < 8 ? 8 : 0;
        Put(bmp, 0, 0, 200, 40, 10);
        Put(bmp, 1, 0, 0, 128, 255);
        TBitmap copy(bmp);
        AdjustSaturation(copy, Rect(0, 0, 4, 1), 0);
        // Has to come before the next call, which changes bmp, the reference for this comparison.
        EXPECT_EQ(Channels(copy, 0, 0), Channels(bmp, 0, 0));
        AdjustSaturation(bmp, Rect(0, 0, 4, 1), -100);
        for (int x = 0; x < 2; ++x) {
            RGB3 c = Channels(bmp, x, 0);
            EXPECT_NEAR(c[0], c[1], tolerance);
            EXPECT_NEAR(c[1], c[2], tolerance);
        }

        TBitmap grey(1, 1, f);
        Put(grey, 0, 0, 30, 60, 90);
        GrayscaleBitmap(grey, Rect(0, 0, 1, 1));
        RGB3 g = Channels(grey, 0, 0);
        // The expected grey is the plain mean, (30 + 60 + 90) / 3 = 60. Weighting by perceived
        // brightness would give about 54 and fail on the 8-bit layouts.
        EXPECT_NEAR(g[0], 60, tolerance);
        EXPECT_NEAR(g[2], 60, tolerance);

        TBitmap tint(3, 1, f);
        Put(tint, 0, 0, 0, 0, 0);   // the transparent colour (bottom-left)
        Put(tint, 1, 0, 10, 20, 30);
        Put(tint, 2, 0, 250, 250, 250);
        // Set before tinting, as the routine takes the pixels to leave alone from the bitmap's own
        // transparency.
        tint.SetTransparent(true);
        TintBitmap(tint, Rect(0, 0, 3, 1), RGB(200, 100, 50), 64, 64);
        EXPECT_EQ(Channels(tint, 0, 0), (RGB3{0, 0, 0}));
        RGB3 want{Held(200, info.RedBits), Held(100, info.GreenBits), Held(50, info.BlueBits)};
        // A dark and a light pixel must both end as exactly the tint colour, so nothing of their
        // own brightness remains.
        EXPECT_EQ(Channels(tint, 1, 0), want);
        EXPECT_EQ(Channels(tint, 2, 0), want);
    }
}

TEST(Kernels, BlurIsCentredOnEachRow)
{
    for (TPixelFormat f : kTrueColour) {
        SCOPED_TRACE(int(f));
        // One column, a white pixel at row 5 of 11: radius 2 spreads it over rows 3..7 equally.
        TBitmap bmp(1, 11, f);
        for (int y = 0; y < 11; ++y)
            Put(bmp, 0, y, 0, 0, 0);
        Put(bmp, 0, 5, 255, 255, 255);
        BlurBitmap(bmp, Rect(0, 0, 1, 11), 2);
        TPixelFormatInfo info;
        GetPixelFormatInfo(info, &bmp);
        int held = Held(255, info.RedBits);
        // Radius 2 gives a window of five rows. 255 / 5 is 51; in 5 bits white is held as 248, 248
        // / 5 is 49, and that is stored as 48.
        for (int y = 0; y < 11; ++y)
            EXPECT_EQ(Channels(bmp, 0, y)[0], Held(y >= 3 && y <= 7 ? held / 5 : 0, info.RedBits)) << y;

        // One row high: the mean of the horizontal neighbours only, cut at the edges.
        TBitmap row(4, 1, f);
        Put(row, 0, 0, 0, 0, 0);
        Put(row, 1, 0, 120, 0, 0);
        Put(row, 2, 0, 240, 0, 0);
        Put(row, 3, 0, 0, 0, 0);
        BlurBitmap(row, Rect(0, 0, 4, 1), 1);
        // The divisor is the number of pixels really in the window. Column 0 gives (0 + 120) / 2 =
        // 60, held as 56 in 5 bits; column 1 gives (0 + 120 + 240) / 3 = 120; column 3 gives 240 /
        // 2 = 120.
        int r1 = Held(120, info.RedBits), r2 = Held(240, info.RedBits);
        EXPECT_EQ(Channels(row, 0, 0)[0], Held(r1 / 2, info.RedBits));
        EXPECT_EQ(Channels(row, 1, 0)[0], Held((r1 + r2) / 3, info.RedBits));
        EXPECT_EQ(Channels(row, 3, 0)[0], Held(r2 / 2, info.RedBits));
    }
    // At the top edge the window is cut: row 0 averages rows 0..2 for radius 2.
    TBitmap edge(1, 4, pf24bit);
    Put(edge, 0, 0, 90, 0, 0);
    Put(edge, 0, 1, 0, 0, 0);
    Put(edge, 0, 2, 0, 0, 0);
    Put(edge, 0, 3, 120, 0, 0);
    // Row 0 gives (90 + 0 + 0) / 3 = 30. Row 3 averages rows 1 to 3, so 120 / 3 = 40, without the
    // 90 of row 0.
    BlurBitmap(edge, Rect(0, 0, 1, 4), 2);
    EXPECT_EQ(Channels(edge, 0, 0)[0], 30);
    EXPECT_EQ(Channels(edge, 0, 3)[0], 40);
    // Large radii are cut to the region and never overrun.
    BlurBitmap(edge, Rect(-5, -5, 10, 10), 1000);
    // With such a radius the window of either end row is the whole column, so both must get the
    // same mean.
    EXPECT_EQ(Channels(edge, 0, 0)[0], Channels(edge, 0, 3)[0]);
}

TEST(Kernels, KeepTheAlphaByteAndIgnoreUnsupportedLayouts)
{
    TBitmap bmp(1, 1, pf32bit);
    // The fourth byte of a 32-bit pixel belongs to no colour mask, so the routines must write the
    // three channels around it.
    bmp.ScanLine(0)[3] = 0x7F;
    GrayscaleBitmap(bmp, Rect(0, 0, 1, 1));
    AdjustChannelBrightness(bmp, Rect(0, 0, 1, 1), 10, 10, 10);
    EXPECT_EQ(bmp.ScanLine(0)[3], 0x7F);

    TBitmap eight(2, 1, pf8bit);
    // The value is a palette index, not a brightness, so arithmetic on it would pick an unrelated
    // colour.
    eight.ScanLine(0)[0] = 17;
    GrayscaleBitmap(eight, Rect(0, 0, 2, 1));
    BlurBitmap(eight, Rect(0, 0, 2, 1), 1);
    EXPECT_EQ(eight.ScanLine(0)[0], 17);
}

// --- drawing primitives ---------------------------------------------------------------------------------

TBitmap Solid(int w, int h, TColor c, TPixelFormat f = pf24bit)
{
    TBitmap b(w, h, f);
    // Filling through the canvas also works for pf8bit, which Put cannot handle because
    // GetPixelFormatInfo returns false for it.
    b.Canvas().Brush().SetColor(c);
    b.Canvas().FillRect(Rect(0, 0, w, h));
    return b;
}

TEST(Primitives, TransparentPixelsAreKeyedOnTheLowerLeftPixel)
{
    for (TPixelFormat f : {pf15bit, pf16bit, pf24bit, pf32bit, pf8bit}) {
        SCOPED_TRACE(int(f));
        TBitmap src = Solid(2, 2, clLime, f);
        // The lower-left pixel (0, 1) stays lime and is the key. Red at (1, 0) is the one pixel
        // that should be drawn, and it lands on (2, 1) because the target rectangle starts at (1,
        // 1).
        src.Canvas().SetPixel(1, 0, clRed);
        TBitmap target = Solid(4, 4, clBlue);
        DrawTransparentPixels(target.Canvas(), Rect(1, 1, 3, 3), src, Rect(0, 0, 2, 2));
        EXPECT_EQ(target.Canvas().Pixel(1, 1), clBlue);
        // A 5-bit field converts to 8 bits as 248 (the layout's own value, not stretched).
        EXPECT_GE(GetRValue(target.Canvas().Pixel(2, 1)), 248);
        // Red is the low byte of a TColor, so this mask checks that green and blue are both zero.
        EXPECT_EQ(target.Canvas().Pixel(2, 1) & 0xFFFF00, 0u);
        EXPECT_EQ(target.Canvas().Pixel(2, 2), clBlue);
        // Stretched to twice the size, the key still comes from the source rectangle.
        TBitmap big = Solid(4, 4, clBlue);
        DrawTransparentPixels(big.Canvas(), Rect(0, 0, 4, 4), src, Rect(0, 0, 2, 2));
        // Source pixel (1, 0) covers columns 2 and 3 of rows 0 and 1 at double size.
        EXPECT_GE(GetRValue(big.Canvas().Pixel(3, 0)), 248);
        EXPECT_EQ(big.Canvas().Pixel(0, 3), clBlue);
    }
    TBitmap target = Solid(2, 2, clBlue);
    TBitmap src = Solid(2, 2, clRed);
    // An empty target rectangle must draw nothing, even though the source has pixels.
    DrawTransparentPixels(target.Canvas(), Rect(0, 0, 0, 0), src, Rect(0, 0, 2, 2));
    EXPECT_EQ(target.Canvas().Pixel(0, 0), clBlue);
}

TEST(Primitives, MaskedDrawsShowTheBackgroundWhereTheMaskIsSet)
{
    TBitmap src = Solid(2, 2, clRed, pf24bit);
    TBitmap mask(2, 2, pf1bit);
    mask.ScanLine(0)[0] = 0x40; // (1,0) transparent
    mask.ScanLine(1)[0] = 0x80; // (0,1) transparent
    TBitmap a = Solid(2, 2, clBlue), b = Solid(4, 4, clBlue), c = Solid(2, 2, clBlue);
    DrawMaskedPixels(a.Canvas(), Rect(0, 0, 2, 2), src, mask, Rect(0, 0, 2, 2));
    StretchDrawWithMask(b.Canvas(), Rect(0, 0, 4, 4), src, mask, Rect(0, 0, 2, 2));
    // The mask is copied into a new image, so src does not share the one inside the local bitmap.
    // It is attached after the first two draws, which receive the mask as an argument.
    src.SetMaskHandle(new TDibImage(mask.Image()));
    StretchDrawMasked(c.Canvas(), Rect(0, 0, 2, 2), src, Rect(0, 0, 2, 2));
    for (TBitmap* t : {&a, &c}) {
        EXPECT_EQ(t->Canvas().Pixel(0, 0), clRed);
        EXPECT_EQ(t->Canvas().Pixel(1, 0), clBlue);
        EXPECT_EQ(t->Canvas().Pixel(0, 1), clBlue);
        EXPECT_EQ(t->Canvas().Pixel(1, 1), clRed);
    }
    // At double size (1, 1) still comes from source (0, 0), (3, 0) from (1, 0), (0, 3) from (0, 1)
    // and (3, 3) from (1, 1).
    EXPECT_EQ(b.Canvas().Pixel(1, 1), clRed);
    EXPECT_EQ(b.Canvas().Pixel(3, 0), clBlue);
    EXPECT_EQ(b.Canvas().Pixel(0, 3), clBlue);
    EXPECT_EQ(b.Canvas().Pixel(3, 3), clRed);
}

TEST(Primitives, DitheredStretchSpreadsTheErrorAndPlainStretchCopies)
{
    // A flat red of 140 on a 5-bit target: the pixels mix 136 and 144 around the true value.
    TBitmap src = Solid(16, 16, RGB(140, 0, 0), pf24bit);
    TBitmap target(16, 16, pf16bit);
    StretchDrawDithered(target, Rect(0, 0, 16, 16), src, Rect(0, 0, 16, 16));
    int sum = 0;
    bool low = false, high = false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            int r = Channels(target, x, y)[0];
            sum += r;
            low |= r == 136;
            high |= r == 144;
        }
    // Both neighbouring levels, 17 * 8 and 18 * 8, must occur; a plain copy would give a single
    // level.
    EXPECT_TRUE(low && high);
    // Taken over all 256 pixels the mean must stay near 140. Cutting every pixel to 136 would miss
    // by 4 and fail.
    EXPECT_NEAR(sum / 256.0, 140.0, 2.0);

    TBitmap same(8, 8, pf24bit);
    // A 24-bit target holds 140 exactly, so there is no error to spread and the halved picture
    // keeps the colour.
    StretchDrawDithered(same, Rect(0, 0, 8, 8), src, Rect(0, 0, 16, 16));
    EXPECT_EQ(same.Canvas().Pixel(3, 3), RGB(140, 0, 0));
}

TEST(Primitives, SmoothStretchAverages)
{
    for (TPixelFormat f : kTrueColour) {
        SCOPED_TRACE(int(f));
        TBitmap checker(4, 4, f);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                checker.Canvas().SetPixel(x, y, (x + y) % 2 ? clWhite : clBlack);
        TBitmap half(2, 2, pf24bit);
        StretchBltSmooth(half, Rect(0, 0, 2, 2), checker, Rect(0, 0, 4, 4));
        // A target pixel covers two black and two white source pixels, so 510 / 4 = 127.5 rounds
        // to 128. White must count as 255 on the 5-bit layouts too; counted as 248 it would give
        // 124.
        EXPECT_EQ(half.Canvas().Pixel(1, 1), RGB(128, 128, 128));
    }
}

TEST(Primitives, RotationSamplesTheSourceAroundTheCentre)
{
    TBitmap src(4, 4, pf24bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            Put(src, x, y, x * 60, y * 60, 0);
    for (TPixelFormat f : {pf24bit, pf32bit}) {
        TBitmap same(4, 4, f), turned(4, 4, f);
        RotateBitmapSmooth(same, Rect(0, 0, 4, 4), src, Rect(0, 0, 4, 4), 0, 1.0);
        // The centre of four pixels lies at 1.5, between two of them, so half a turn takes x to 3
        // - x exactly and no blending is expected.
        RotateBitmapSmooth(turned, Rect(0, 0, 4, 4), src, Rect(0, 0, 4, 4), 180, 1.0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(Channels(same, x, y), Channels(src, x, y));
                EXPECT_EQ(Channels(turned, x, y), Channels(src, 3 - x, 3 - y));
            }
    }
    // Half size: the outer target pixels fall outside the source and stay as they were.
    TBitmap small = Solid(4, 4, clBlue);
    // A factor of 2.0 steps two source pixels for one target pixel, which shrinks the picture.
    // Target column 3 maps to 1.5 + (3 - 1.5) * 2 = 4.5, past the last source column 3.
    RotateBitmapSmooth(small, Rect(0, 0, 4, 4), src, Rect(0, 0, 4, 4), 0, 2.0);
    EXPECT_EQ(small.Canvas().Pixel(3, 3), clBlue);
}

TEST(Primitives, TransparentIndexMaskMarksOneIndex)
{
    // 4x2 8-bit, rows bottom-up: bottom row 3,1,3,1; top row 1,1,3,3.
    std::vector<uint8_t> bits = {3, 1, 3, 1, 1, 1, 3, 3};
    TBitmapInfoHeader info;
    info.biWidth = 4;
    // A positive height means the rows are stored bottom-up, so the second four bytes describe the
    // top row.
    info.biHeight = 2;
    info.biBitCount = 8;
    TBitmap bmp(4, 2, pf8bit);
    ASSERT_TRUE(SetTransparentIndexMask(bmp, info, bits.data(), bits.size(), 3, clNone, nullptr));
    EXPECT_TRUE(bmp.Transparent());
    EXPECT_EQ(bmp.TransparentMode(), tmFixed);
    HBITMAP mask = bmp.MaskHandle();
    // Mask rows run top-down. The top row 1, 1, 3, 3 gives the bits 0011, or 0x30, and the bottom
    // row 3, 1, 3, 1 gives 1010, or 0xA0. The picture is four pixels wide, so the low half of the
    // byte is ignored.
    EXPECT_EQ(mask->Row(0)[0] & 0xF0, 0x30);
    EXPECT_EQ(mask->Row(1)[0] & 0xF0, 0xA0);

    TRect part = Rect(2, 0, 4, 1); // outside the rectangle everything stays transparent
    ASSERT_TRUE(SetTransparentIndexMask(bmp, info, bits.data(), bits.size(), 3, clNone, &part));
    // The rectangle holds just the two pixels of index 3 in the top row, which are transparent
    // anyway, so the whole mask is set. The handle is fetched again because the call may have
    // replaced the mask.
    EXPECT_EQ(bmp.MaskHandle()->Row(0)[0] & 0xF0, 0xF0);
    EXPECT_EQ(bmp.MaskHandle()->Row(1)[0] & 0xF0, 0xF0);
    EXPECT_FALSE(SetTransparentIndexMask(bmp, info, bits.data(), 4, 3, clNone, nullptr)); // too few bytes

    info.biBitCount = 24;
    TBitmap rgb(4, 2, pf24bit);
    // A 24-bit picture has no indexes, so no mask is made and the result is false, yet the given
    // colour still becomes the bitmap's transparent colour.
    EXPECT_FALSE(SetTransparentIndexMask(rgb, info, bits.data(), bits.size(), 3, clFuchsia, nullptr));
    EXPECT_TRUE(rgb.Transparent());
    EXPECT_EQ(rgb.TransparentColor(), clFuchsia);
}

TEST(Primitives, ResizedHandlesAreNewAndStretched)
{
    TBitmap src = Solid(2, 2, clRed);
    HBITMAP original = src.Handle();
    HBITMAP resized = ResizeBitmapHandle(original, 6, 4);
    // Fatal on null, since the lines below dereference the handle.
    ASSERT_NE(resized, nullptr);
    EXPECT_NE(resized, original);
    EXPECT_EQ(resized->Width(), 6);
    // GetArgb returns red in bits 16 to 23, unlike a TColor; the alpha byte is masked off before
    // comparing.
    EXPECT_EQ(resized->GetArgb(5, 3) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(original->Width(), 2);
    // The new handle belongs to the caller and is deleted here, while the original stays with src.
    DeleteObject(resized);
}

} // namespace
} // namespace kym
