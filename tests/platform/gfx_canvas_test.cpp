#include <gtest/gtest.h>

#include <QApplication>

#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"

namespace kym {
namespace {

TBitmap Filled(int32_t w, int32_t h, TColor c, TPixelFormat f = pf24bit)
{
    TBitmap bmp(w, h, f);
    bmp.Canvas().Brush().SetColor(c);
    bmp.Canvas().FillRect(Rect(0, 0, w, h));
    return bmp;
}

// Which pixels of a bitmap differ from a background colour, as rows of '#' and '.'.
std::string Picture(TBitmap& bmp, TColor background)
{
    std::string s;
    for (int y = 0; y < bmp.Height(); ++y) {
        for (int x = 0; x < bmp.Width(); ++x)
            s += bmp.Canvas().Pixel(x, y) == background ? '.' : '#';
        s += '\n';
    }
    return s;
}

TEST(GfxCanvas, ShapesFollowGdiExtents)
{
    TBitmap bmp = Filled(6, 5, clWhite);
    TCanvas& c = bmp.Canvas();
    c.Brush().SetColor(clBlack);
    c.FillRect(Rect(1, 1, 3, 3)); // right and bottom exclusive
    EXPECT_EQ(Picture(bmp, clWhite), "......\n.##...\n.##...\n......\n......\n");

    bmp = Filled(6, 5, clWhite);
    bmp.Canvas().Pen().SetColor(clRed);
    bmp.Canvas().Brush().SetColor(clBlue);
    bmp.Canvas().Rectangle(0, 0, 5, 4);
    EXPECT_EQ(bmp.Canvas().Pixel(0, 0), clRed);
    EXPECT_EQ(bmp.Canvas().Pixel(4, 3), clRed);
    EXPECT_EQ(bmp.Canvas().Pixel(5, 4), clWhite);
    EXPECT_EQ(bmp.Canvas().Pixel(2, 2), clBlue);

    // Without a pen the filled area is one pixel smaller each way.
    bmp = Filled(6, 5, clWhite);
    bmp.Canvas().Pen().SetStyle(psClear);
    bmp.Canvas().Brush().SetColor(clBlack);
    bmp.Canvas().Rectangle(0, 0, 4, 3);
    EXPECT_EQ(Picture(bmp, clWhite), "###...\n###...\n......\n......\n......\n");

    bmp = Filled(6, 3, clWhite);
    bmp.Canvas().Brush().SetColor(clBlack);
    bmp.Canvas().FrameRect(Rect(0, 0, 4, 3));
    EXPECT_EQ(Picture(bmp, clWhite), "####..\n#..#..\n####..\n");
}

TEST(GfxCanvas, LinesStopShortOfTheirEndPoint)
{
    TBitmap bmp = Filled(6, 3, clWhite);
    bmp.Canvas().Pen().SetColor(clBlack);
    bmp.Canvas().MoveTo(0, 1);
    bmp.Canvas().LineTo(5, 1);
    EXPECT_EQ(Picture(bmp, clWhite), "......\n#####.\n......\n");
    EXPECT_EQ(bmp.Canvas().PenPos(), Point(5, 1));
}

TEST(GfxCanvas, PatternBrushUsesTextAndBackgroundColours)
{
    TBitmap pattern(8, 8, pf1bit);
    for (int y = 0; y < 8; ++y)
        pattern.ScanLine(y)[0] = (y & 1) ? 0xAA : 0x55;
    TBitmap bmp = Filled(10, 2, clWhite);
    TCanvas& c = bmp.Canvas();
    c.Brush().SetBitmap(&pattern);
    c.SetTextColor(clRed); // clear bits
    c.SetBkColor(clBlue);  // set bits
    c.FillRect(Rect(0, 0, 10, 2));
    EXPECT_EQ(c.Pixel(0, 0), clRed);
    EXPECT_EQ(c.Pixel(1, 0), clBlue);
    EXPECT_EQ(c.Pixel(0, 1), clBlue);
    EXPECT_EQ(c.Pixel(8, 0), clRed); // the pattern repeats from the bitmap's origin
    EXPECT_EQ(c.Pixel(9, 1), clRed);
}

TEST(GfxCanvas, HatchGapsShowThroughInTransparentMode)
{
    TBitmap bmp = Filled(8, 8, clWhite);
    TCanvas& c = bmp.Canvas();
    c.Brush().SetColor(clBlack);
    c.Brush().SetStyle(bsHorizontal);
    c.SetBkMode(TRANSPARENT);
    c.FillRect(Rect(0, 0, 8, 8));
    int black = 0;
    for (int y = 0; y < 8; ++y)
        black += c.Pixel(0, y) == clBlack;
    EXPECT_EQ(black, 1);
    EXPECT_EQ(c.Pixel(3, 3), clBlack);
    c.SetBkMode(OPAQUE);
    c.SetBkColor(clLime);
    c.FillRect(Rect(0, 0, 8, 8));
    EXPECT_EQ(c.Pixel(0, 0), clLime);
}

struct RopCase {
    uint32_t Rop;
    TColor Expected;
};

TEST(GfxCanvas, RasterOperationsCombinePixelBits)
{
    const TColor src = 0x0F0F0F, dst = 0x335577;
    const RopCase cases[] = {
        {SRCCOPY, src},           {SRCAND, src & dst},     {SRCPAINT, src | dst}, {SRCINVERT, src ^ dst},
        {NOTSRCCOPY, ~src & 0xFFFFFF}, {DSTINVERT, ~dst & 0xFFFFFF}, {BLACKNESS, 0}, {WHITENESS, 0xFFFFFF},
        {SRCERASE, src & ~dst & 0xFFFFFF}, {MERGEPAINT, (~src | dst) & 0xFFFFFF},
    };
    for (TPixelFormat f : {pf24bit, pf32bit}) {
        for (const RopCase& k : cases) {
            SCOPED_TRACE(k.Rop);
            TBitmap s = Filled(2, 2, src, f);
            TBitmap d = Filled(2, 2, dst, f);
            EXPECT_TRUE(d.Canvas().BitBlt(0, 0, 2, 2, s.Canvas(), 0, 0, k.Rop));
            EXPECT_EQ(d.Canvas().Pixel(1, 1), k.Expected);
        }
    }
    // Pattern operations take the brush.
    TBitmap d = Filled(1, 1, dst);
    d.Canvas().Brush().SetColor(0x00FF00);
    d.Canvas().PatBlt(Rect(0, 0, 1, 1), PATINVERT);
    EXPECT_EQ(d.Canvas().Pixel(0, 0), dst ^ 0x00FF00);
}

TEST(GfxCanvas, MonochromeBlitsUseTextAndBackgroundColours)
{
    // The classic masked draw: image AND mask-as-colour, then background OR.
    TBitmap mask(4, 1, pf1bit);
    mask.ScanLine(0)[0] = 0x50; // set bits at x=1 and x=3
    TBitmap target = Filled(4, 1, clWhite);
    target.Canvas().SetTextColor(clRed);
    target.Canvas().SetBkColor(clBlue);
    target.Canvas().BitBlt(0, 0, 4, 1, mask.Canvas(), 0, 0, SRCCOPY);
    EXPECT_EQ(target.Canvas().Pixel(0, 0), clRed);
    EXPECT_EQ(target.Canvas().Pixel(1, 0), clBlue);

    // Colour to monochrome: pixels of the source's background colour become set bits.
    TBitmap colour = Filled(4, 1, clGreen);
    colour.Canvas().SetPixel(2, 0, clYellow);
    colour.Canvas().SetBkColor(clYellow);
    TBitmap mono(4, 1, pf1bit);
    mono.Canvas().BitBlt(0, 0, 4, 1, colour.Canvas(), 0, 0, SRCCOPY);
    EXPECT_EQ(mono.ScanLine(0)[0], 0x20);
}

TEST(GfxCanvas, StretchModesSampleOrAverage)
{
    TBitmap src(4, 1, pf24bit);
    src.Canvas().SetPixel(0, 0, clBlack);
    src.Canvas().SetPixel(1, 0, clWhite);
    src.Canvas().SetPixel(2, 0, RGB(100, 100, 100));
    src.Canvas().SetPixel(3, 0, RGB(200, 200, 200));

    TBitmap dst(2, 1, pf24bit);
    dst.Canvas().SetStretchBltMode(COLORONCOLOR);
    dst.Canvas().StretchBlt(0, 0, 2, 1, src.Canvas(), 0, 0, 4, 1, SRCCOPY);
    EXPECT_EQ(dst.Canvas().Pixel(0, 0), clWhite); // the pixel under the centre
    EXPECT_EQ(dst.Canvas().Pixel(1, 0), RGB(200, 200, 200));

    EXPECT_EQ(dst.Canvas().SetStretchBltMode(HALFTONE), COLORONCOLOR);
    dst.Canvas().StretchBlt(0, 0, 2, 1, src.Canvas(), 0, 0, 4, 1, SRCCOPY);
    EXPECT_EQ(dst.Canvas().Pixel(0, 0), RGB(128, 128, 128));
    EXPECT_EQ(dst.Canvas().Pixel(1, 0), RGB(150, 150, 150));

    // Enlarging with COLORONCOLOR repeats pixels; a negative width mirrors.
    TBitmap big(8, 1, pf24bit);
    big.Canvas().StretchBlt(0, 0, 8, 1, src.Canvas(), 0, 0, 4, 1, SRCCOPY);
    EXPECT_EQ(big.Canvas().Pixel(0, 0), clBlack);
    EXPECT_EQ(big.Canvas().Pixel(1, 0), clBlack);
    EXPECT_EQ(big.Canvas().Pixel(2, 0), clWhite);
    TBitmap mirror(4, 1, pf24bit);
    mirror.Canvas().StretchBlt(3, 0, -4, 1, src.Canvas(), 0, 0, 4, 1, SRCCOPY);
    EXPECT_EQ(mirror.Canvas().Pixel(0, 0), RGB(200, 200, 200));
    EXPECT_EQ(mirror.Canvas().Pixel(3, 0), clBlack);
}

TEST(GfxCanvas, HugeStretchesMakeOnlyTheVisiblePart)
{
    TBitmap src(4, 1, pf24bit);
    const TColor c[4] = {clRed, clLime, clBlue, clYellow};
    for (int x = 0; x < 4; ++x)
        src.Canvas().SetPixel(x, 0, c[x]);
    TBitmap dst(4, 4, pf32bit);
    // Enlarged 100000 times, starting far to the left: the bitmap shows source pixel 2.
    EXPECT_TRUE(dst.Canvas().StretchBlt(-200000, 0, 400000, 4, src.Canvas(), 0, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(dst.Canvas().Pixel(0, 0), clBlue);
    EXPECT_EQ(dst.Canvas().Pixel(3, 3), clBlue);
    // Mirrored and partly outside: x = 5 running back 8 pixels covers -2..5.
    dst.Canvas().StretchBlt(5, 0, -8, 1, src.Canvas(), 0, 0, 4, 1, SRCCOPY);
    EXPECT_EQ(dst.Canvas().Pixel(0, 0), clBlue);
    EXPECT_EQ(dst.Canvas().Pixel(3, 0), clLime);

    // A window of a halftone stretch is exactly that part of the whole.
    TArgbBuffer pic(7, 5);
    for (size_t i = 0; i < pic.Pixels.size(); ++i)
        pic.Pixels[i] = 0xFF000000u | uint32_t(i * 0x0A0703u);
    for (auto [w, h] : {std::pair{3, 2}, std::pair{20, 13}}) {
        TArgbBuffer whole = StretchHalftone(pic, w, h);
        TRect window = Rect(1, 1, w - 1, h);
        TArgbBuffer part = StretchHalftone(pic.Pixels.data(), pic.Width, 7, 5, w, h, &window);
        for (int y = window.Top; y < window.Bottom; ++y)
            for (int x = window.Left; x < window.Right; ++x)
                ASSERT_EQ(part.Row(y - window.Top)[x - window.Left], whole.Row(y)[x]);
    }
}

// The halftone stretch, worked out plainly: area averaging where a side shrinks, bilinear
// between pixel centres where it grows; each target's weights scaled to 1 << 14 (the largest
// takes what rounding left over); rows first, then columns, each pass rounding to bytes.
struct THalftoneWeights {
    int32_t First = 0;
    std::vector<uint64_t> W;
};

std::vector<THalftoneWeights> HalftoneWeights(int32_t from, int32_t to)
{
    std::vector<THalftoneWeights> all(static_cast<size_t>(to));
    for (int32_t i = 0; i < to; ++i) {
        THalftoneWeights& k = all[size_t(i)];
        uint64_t total = 0;
        if (to < from) {
            const int64_t a = int64_t(i) * from, b = a + from;
            k.First = int32_t(a / to);
            for (int32_t j = k.First; j <= int32_t((b - 1) / to); ++j)
                k.W.push_back(uint64_t(std::min<int64_t>(b, int64_t(j + 1) * to) - std::max<int64_t>(a, int64_t(j) * to)));
            total = uint64_t(from);
        } else {
            const int64_t num = std::max<int64_t>(0, int64_t(2 * i + 1) * from - to), den = 2 * int64_t(to);
            k.First = int32_t(num / den);
            uint64_t frac = uint64_t((num % den) * 256 / den);
            if (k.First >= from - 1) {
                k.First = from - 1;
                frac = 0;
            }
            k.W.push_back(256 - frac);
            if (frac)
                k.W.push_back(frac);
            total = 256;
        }
        uint64_t sum = 0;
        size_t largest = 0;
        for (size_t j = 0; j < k.W.size(); ++j) {
            k.W[j] = (k.W[j] * 16384 + total / 2) / total;
            sum += k.W[j];
            if (k.W[j] > k.W[largest])
                largest = j;
        }
        k.W[largest] += 16384 - sum;
    }
    return all;
}

TEST(GfxCanvas, HalftoneStretchIsTheWeightedMeanOfRowsThenColumns)
{
    struct TCase {
        int32_t SourceW, SourceH, W, H;
    };
    // Shrinks by many ratios (runs of one to dozens of pixels, odd and even), growth, both at
    // once, and rows of fewer than sixteen bytes.
    const TCase cases[] = {{97, 61, 31, 17}, {97, 61, 96, 60}, {203, 157, 5, 3},  {40, 30, 53, 71},
                           {64, 9, 17, 40},  {3, 2, 2, 1},     {1283, 7, 1282, 3}, {17, 130, 9, 129}};
    uint32_t seed = 99;
    for (const auto& [sw, sh, w, h] : cases) {
        SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(w) + "x" + std::to_string(h));
        TArgbBuffer pic(sw, sh);
        for (uint32_t& px : pic.Pixels) {
            seed = seed * 1103515245u + 12345u;
            px = seed ^ (seed >> 13);
        }
        const TArgbBuffer got = StretchHalftone(pic, w, h);
        const std::vector<THalftoneWeights> across = HalftoneWeights(sw, w), down = HalftoneWeights(sh, h);
        std::vector<uint32_t> row(static_cast<size_t>(sw));
        for (int32_t y = 0; y < h; ++y) {
            const THalftoneWeights& ky = down[size_t(y)];
            for (int32_t x = 0; x < sw; ++x) {
                uint32_t px = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    uint64_t sum = 8192;
                    for (size_t i = 0; i < ky.W.size(); ++i)
                        sum += ((pic.Row(ky.First + int32_t(i))[x] >> shift) & 0xFF) * ky.W[i];
                    px |= uint32_t(sum >> 14) << shift;
                }
                row[size_t(x)] = px;
            }
            for (int32_t x = 0; x < w; ++x) {
                const THalftoneWeights& kx = across[size_t(x)];
                uint32_t px = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    uint64_t sum = 8192;
                    for (size_t i = 0; i < kx.W.size(); ++i)
                        sum += ((row[size_t(kx.First) + i] >> shift) & 0xFF) * kx.W[i];
                    px |= uint32_t(sum >> 14) << shift;
                }
                ASSERT_EQ(got.Row(y)[x], px) << x << "," << y;
            }
        }
    }
}

// The pixel under each target pixel's centre, (2x + 1) * source / (2 target), whether the
// canvas samples straight into a 32-bit bitmap (with or without alpha) or through a copy
// into another layout.
TEST(GfxCanvas, NearestStretchTakesThePixelUnderEachCentre)
{
    struct TCase {
        int32_t SourceW, SourceH, W, H;
    };
    // The last three are large enough for their rows to be shared out; the second last keeps
    // its width; the last is enlarged both ways, each source row shown in several target rows
    // (some of them in two parts shared out).
    const TCase cases[] = {{97, 61, 31, 17},    {7, 5, 300, 11},     {3840, 1, 1283, 1}, {5, 9, 5, 2},
                           {1000, 3, 999, 4},   {1000, 300, 1283, 97}, {640, 50, 640, 203}, {300, 37, 1283, 211}};
    uint32_t seed = 7;
    for (const auto& [sw, sh, w, h] : cases) {
        SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(w) + "x" + std::to_string(h));
        TBitmap source(sw, sh, pf32bit);
        for (int32_t y = 0; y < sh; ++y)
            for (int32_t x = 0; x < sw; ++x) {
                seed = seed * 1103515245u + 12345u;
                source.Image().SetArgb(x, y, 0xFF000000u | (seed >> 8));
            }
        // Plain, mirrored across (a negative width from the right edge back), upside down.
        for (TPixelFormat format : {pf32bit, pf24bit})
            for (auto [mirrorX, mirrorY] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
                TBitmap target(w + 2, h + 2, format);
                target.Canvas().StretchBlt(mirrorX ? w : 1, mirrorY ? h : 1, mirrorX ? -w : w, mirrorY ? -h : h,
                                           source.Canvas(), 0, 0, sw, sh, SRCCOPY);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        const int32_t ux = mirrorX ? w - 1 - x : x, uy = mirrorY ? h - 1 - y : y;
                        const int32_t sx = int32_t((2 * int64_t(ux) + 1) * sw / (2 * int64_t(w)));
                        const int32_t sy = int32_t((2 * int64_t(uy) + 1) * sh / (2 * int64_t(h)));
                        ASSERT_EQ(target.Image().GetArgb(1 + x, 1 + y) & 0xFFFFFF,
                                  source.Image().GetArgb(sx, sy) & 0xFFFFFF)
                            << int(format) << " " << mirrorX << mirrorY << ": " << x << "," << y;
                    }
                EXPECT_EQ(target.Image().GetArgb(0, 0) & 0xFFFFFF, target.Image().GetArgb(w + 1, h + 1) & 0xFFFFFF)
                    << "nothing drawn beside the target rectangle";
            }
    }
}

// A plain copy puts every pixel in unchanged (the colour only where the target ignores alpha),
// for runs of every length around the widths copied several at a time, and for a rectangle
// large enough for its rows to be shared out, leaving what is beside it alone.
TEST(GfxCanvas, PlainCopiesPutEveryPixelInPlace)
{
    uint32_t seed = 11;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (uint32_t keep : {0xFFFFFFFFu, 0x00FFFFFFu})
        for (size_t count = 0; count <= 19; ++count) {
            std::vector<uint32_t> from(count), to(count + 1, 0x5A5A5A5Au);
            for (uint32_t& v : from)
                v = next();
            CopyPixels(to.data(), from.data(), count, keep);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(to[i], from[i] & keep) << count << " pixels, keep " << std::hex << keep << ": " << i;
            ASSERT_EQ(to[count], 0x5A5A5A5Au) << count << " pixels: one written past the end";
        }

    const int32_t sw = 611, sh = 213;
    TBitmap source(sw, sh, pf32bit);
    source.SetAlphaFormat(afDefined);
    for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x)
            source.Image().SetArgb(x, y, next());
    for (TAlphaFormat alpha : {afIgnored, afDefined}) {
        TBitmap target(sw + 3, sh + 4, pf32bit);
        target.SetAlphaFormat(alpha);
        target.Canvas().Brush().SetColor(clBlue);
        target.Canvas().FillRect(TRect{0, 0, sw + 3, sh + 4});
        const uint32_t beside = target.Image().GetArgb(0, 0);
        target.Canvas().BitBlt(1, 2, sw, sh, source.Canvas(), 0, 0, SRCCOPY);
        const uint32_t keep = alpha == afIgnored ? 0x00FFFFFFu : 0xFFFFFFFFu;
        for (int32_t y = 0; y < sh + 4; ++y)
            for (int32_t x = 0; x < sw + 3; ++x) {
                const bool inside = x >= 1 && x < sw + 1 && y >= 2 && y < sh + 2;
                ASSERT_EQ(target.Image().GetArgb(x, y) & keep,
                          inside ? source.Image().GetArgb(x - 1, y - 2) & keep : beside & keep)
                    << int(alpha) << ": " << x << "," << y;
            }
    }
}

TEST(GfxCanvas, ClippingLimitsEveryKindOfDrawing)
{
    TBitmap bmp = Filled(10, 10, clWhite);
    TCanvas& c = bmp.Canvas();
    QRegion ellipse = CreateEllipticRgn(Rect(0, 0, 10, 10));
    c.SelectClipRgn(&ellipse);
    c.Brush().SetColor(clBlack);
    c.FillRect(Rect(0, 0, 10, 10));
    EXPECT_EQ(c.Pixel(0, 0), clWhite);
    EXPECT_EQ(c.Pixel(5, 5), clBlack);

    c.SelectClipRgn(nullptr);
    c.IntersectClipRect(Rect(2, 2, 4, 4));
    c.ExcludeClipRect(Rect(3, 3, 4, 4));
    TBitmap red = Filled(10, 10, clRed);
    c.BitBlt(0, 0, 10, 10, red.Canvas(), 0, 0, SRCCOPY);
    c.SetPixel(7, 7, clRed);
    EXPECT_EQ(c.Pixel(2, 2), clRed);
    EXPECT_EQ(c.Pixel(3, 3), clBlack);
    EXPECT_EQ(c.Pixel(7, 7), clBlack);
    EXPECT_EQ(c.ClipRect(), Rect(2, 2, 4, 4));

    QRegion tri = CreatePolygonRgn({Point(0, 0), Point(10, 0), Point(0, 10)});
    c.SelectClipRgn(nullptr);
    c.Brush().SetColor(clWhite);
    c.FillRect(Rect(0, 0, 10, 10));
    c.Brush().SetColor(clBlue);
    c.FillRgn(tri);
    EXPECT_EQ(c.Pixel(1, 1), clBlue);
    EXPECT_EQ(c.Pixel(8, 8), clWhite);
}

TEST(GfxCanvas, DrawingOnIndexedBitmapsKeepsUntouchedIndices)
{
    TBitmap bmp(4, 1, pf8bit);
    std::vector<TRGBQuad> pal(256);
    pal[3] = TRGBQuad{0, 0, 0, 0}; // a second black
    pal[5] = TRGBQuad{0, 0, 255, 0};
    bmp.SetPalette(pal);
    uint8_t* row = bmp.ScanLine(0);
    row[0] = row[1] = row[2] = row[3] = 3;
    bmp.Canvas().Brush().SetColor(clRed);
    bmp.Canvas().FillRect(Rect(1, 0, 2, 1));
    EXPECT_EQ(bmp.ScanLine(0)[0], 3);
    EXPECT_EQ(bmp.ScanLine(0)[1], 5);
    EXPECT_EQ(bmp.ScanLine(0)[2], 3);
    EXPECT_EQ(bmp.Canvas().GetDeviceCaps(NUMCOLORS), 20);
    EXPECT_EQ(TBitmap(1, 1, pf16bit).Canvas().GetDeviceCaps(NUMCOLORS), -1);
}

TEST(GfxCanvas, FontSizeAndHeightFollowTheClassLibrary)
{
    TFont f;
    f.SetSize(12);
    EXPECT_EQ(f.Height(), -16);
    f.SetHeight(-11);
    EXPECT_EQ(f.Size(), 8);
}

TEST(GfxCanvas, TextDrawsInsideItsExtent)
{
    // A widgets application, so that other suites of the same program find the kind they need.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "gfx_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv); // lives until the test program ends
    }
    TBitmap bmp = Filled(200, 60, clWhite);
    TCanvas& c = bmp.Canvas();
    c.Font().SetName("Arial");
    c.Font().SetHeight(-20);
    c.Font().SetColor(clBlack);
    c.Brush().SetStyle(bsClear);
    TPoint extent = c.TextExtent("Hello");
    EXPECT_GT(extent.X, 20);
    EXPECT_GE(extent.Y, 20);
    c.TextOut(10, 10, "Hello");
    int inside = 0, outside = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            bool ink = c.Pixel(x, y) != clWhite;
            bool within = x >= 10 && x < 10 + extent.X && y >= 10 && y < 10 + extent.Y;
            (within ? inside : outside) += ink;
        }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
    // A positive height is the cell height.
    c.Font().SetHeight(30);
    EXPECT_NEAR(c.TextHeight("Mj"), 30, 1);
}

} // namespace
} // namespace kym
