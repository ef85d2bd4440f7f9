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
