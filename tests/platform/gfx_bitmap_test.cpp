#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"

namespace kym {
namespace {

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

TEST(GfxBitmap, TrueColourPixelsAreStoredInTheWindowsByteLayouts)
{
    const TColor c = RGB(0x12, 0x34, 0x56);
    struct Case {
        TPixelFormat Format;
        std::vector<uint8_t> Bytes;
    };
    const uint16_t p555 = uint16_t(((0x12 >> 3) << 10) | ((0x34 >> 3) << 5) | (0x56 >> 3));
    const uint16_t p565 = uint16_t(((0x12 >> 3) << 11) | ((0x34 >> 2) << 5) | (0x56 >> 3));
    const Case cases[] = {
        {pf15bit, {uint8_t(p555), uint8_t(p555 >> 8)}},
        {pf16bit, {uint8_t(p565), uint8_t(p565 >> 8)}},
        {pf24bit, {0x56, 0x34, 0x12}},
        {pf32bit, {0x56, 0x34, 0x12, 0x00}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.Format));
        TBitmap bmp(3, 2, k.Format);
        bmp.Canvas().SetPixel(1, 1, c);
        const uint8_t* row = bmp.ScanLine(1);
        size_t bpp = k.Bytes.size();
        EXPECT_EQ(0, std::memcmp(row + bpp, k.Bytes.data(), bpp));
        EXPECT_EQ(bmp.RowBytes() % 4, 0);
        // Reading back gives the colour as the layout holds it.
        TColor back = bmp.Canvas().Pixel(1, 1);
        EXPECT_NEAR(GetRValue(back), 0x12, 7);
        EXPECT_NEAR(GetGValue(back), 0x34, 7);
        EXPECT_NEAR(GetBValue(back), 0x56, 7);
    }
}

TEST(GfxBitmap, IndexedPixelsPackMostSignificantBitsFirst)
{
    TBitmap mono(10, 1, pf1bit);
    mono.Canvas().Brush().SetColor(clBlack);
    mono.Canvas().FillRect(Rect(0, 0, 10, 1));
    mono.Canvas().SetPixel(9, 0, clWhite);
    EXPECT_EQ(mono.ScanLine(0)[0], 0x00);
    EXPECT_EQ(mono.ScanLine(0)[1], 0x40);
    EXPECT_EQ(mono.RowBytes(), 4);

    TBitmap nibble(3, 1, pf4bit);
    nibble.Canvas().Brush().SetColor(clBlack);
    nibble.Canvas().FillRect(Rect(0, 0, 3, 1));
    nibble.Canvas().SetPixel(0, 0, clRed);  // VGA index 9
    nibble.Canvas().SetPixel(1, 0, clLime); // VGA index 10
    EXPECT_EQ(nibble.ScanLine(0)[0], 0x9A);

    TBitmap byte(2, 1, pf8bit);
    std::vector<TRGBQuad> pal(256);
    pal[7] = TRGBQuad{0x30, 0x20, 0x10, 0};
    byte.SetPalette(pal);
    byte.Canvas().SetPixel(1, 0, RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(byte.ScanLine(0)[1], 7);
    EXPECT_EQ(byte.Canvas().Pixel(1, 0), RGB(0x10, 0x20, 0x30));
}

TEST(GfxBitmap, CustomBitFieldsBehaveLikeTheMatchingLayout)
{
    TBitmap custom(2, 1, pf24bit);
    custom.SetCustomFormat(16, TBitFields{0xF800, 0x7E0, 0x1F});
    EXPECT_EQ(custom.PixelFormat(), pfCustom);
    custom.Canvas().SetPixel(0, 0, RGB(255, 0, 0));
    EXPECT_EQ(Word(custom.ScanLine(0)), 0xF800);
    custom.Canvas().Brush().SetColor(clBlue);
    custom.Canvas().FillRect(Rect(1, 0, 2, 1));
    EXPECT_EQ(Word(custom.ScanLine(0) + 2), 0x001F);

    TBitmap odd(1, 1, pf24bit);
    odd.SetCustomFormat(32, TBitFields{0x3FF00000, 0xFFC00, 0x3FF}); // 10 bits per channel
    odd.Canvas().SetPixel(0, 0, RGB(255, 128, 0));
    EXPECT_EQ(odd.Canvas().Pixel(0, 0), RGB(255, 128, 0));
}

TEST(GfxBitmap, FormatChangesConvertPixels)
{
    TBitmap bmp(2, 1, pf24bit);
    bmp.Canvas().SetPixel(0, 0, RGB(255, 0, 0));
    bmp.Canvas().SetPixel(1, 0, RGB(0x80, 0x80, 0x80));
    bmp.SetPixelFormat(pf8bit);
    EXPECT_EQ(bmp.Canvas().Pixel(0, 0), RGB(255, 0, 0)); // in the default palette
    EXPECT_EQ(bmp.Canvas().Pixel(1, 0), RGB(0x80, 0x80, 0x80));
    bmp.SetPixelFormat(pf15bit);
    EXPECT_EQ(bmp.Canvas().Pixel(0, 0), RGB(255, 0, 0)); // full intensity survives 5 bits
    bmp.SetPixelFormat(pf32bit);
    EXPECT_EQ(bmp.Canvas().Pixel(0, 0), RGB(255, 0, 0));

    // Widening an indexed bitmap keeps its indices and palette, even duplicate entries.
    TBitmap mono(8, 1, pf1bit);
    std::vector<TRGBQuad> two = {TRGBQuad{0, 0, 255, 0}, TRGBQuad{0, 0, 255, 0}};
    mono.SetPalette(two);
    mono.ScanLine(0)[0] = 0xF0;
    mono.SetPixelFormat(pf8bit);
    EXPECT_EQ(mono.ScanLine(0)[0], 1);
    EXPECT_EQ(mono.ScanLine(0)[7], 0);

    // Device format stores 32 bits and reports pfDevice until a DIB is asked for.
    TBitmap dev(1, 1);
    EXPECT_EQ(dev.PixelFormat(), pfDevice);
    EXPECT_EQ(dev.BitsPerPixel(), 32);
    dev.SetHandleType(bmDIB);
    EXPECT_EQ(dev.PixelFormat(), pf32bit);
}

TEST(GfxBitmap, SizeChangesKeepPixelsAndWhitenNewArea)
{
    TBitmap bmp(2, 2, pf24bit);
    bmp.Canvas().Brush().SetColor(clRed);
    bmp.Canvas().FillRect(Rect(0, 0, 2, 2));
    bmp.SetSize(3, 3);
    EXPECT_EQ(bmp.Canvas().Pixel(1, 1), clRed);
    EXPECT_EQ(bmp.Canvas().Pixel(2, 2), clWhite);
    EXPECT_EQ(bmp.Canvas().Pixel(3, 0), clNone);
    EXPECT_THROW(bmp.ScanLine(3), EInvalidGraphicOperation);
    EXPECT_THROW(TBitmap(70000, 1), EOutOfResources);
}

// A picture made filled is written once, by the fill: its bytes, padding included, are those of
// a cleared picture filled afterwards, in every layout and at widths that leave padding and
// spare bits, even where the memory it gets held other bytes before.
TEST(GfxBitmap, PicturesMadeFilledHaveEveryByteSet)
{
    for (const TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        for (const int32_t width : {1, 3, 7, 13}) {
            SCOPED_TRACE(std::to_string(BitsPerPixelOf(format)) + " bits, width " + std::to_string(width));
            const int32_t height = 5;
            TBitmap made(0, 0, format);
            TDibImage reference(width, height, format);
            reference.Fill(0xFF2080C0);
            {
                // Memory of the same size, full of other bytes, given back just before.
                std::vector<uint8_t> junk(reference.ByteCount(), 0xAB);
                asm volatile("" : : "r"(junk.data()) : "memory");
            }
            made.SetSizeFilled(width, height, 0xFF2080C0);
            const TDibImage& image = std::as_const(made).Image();
            ASSERT_EQ(image.ByteCount(), reference.ByteCount());
            EXPECT_EQ(std::memcmp(image.Bits(), reference.Bits(), image.ByteCount()), 0);
            EXPECT_EQ(image.GetArgb(width - 1, height - 1) & 0xFFFFFF, reference.GetArgb(width - 1, height - 1) & 0xFFFFFF);
        }
    }
}

TEST(GfxBitmap, CopiesShareUntilOneIsWritten)
{
    TBitmap a(4, 4, pf32bit);
    a.Canvas().Brush().SetColor(clBlue);
    a.Canvas().FillRect(Rect(0, 0, 4, 4));
    TBitmap b;
    b.Assign(a);
    EXPECT_EQ(b.Canvas().Pixel(0, 0), clBlue); // reading does not copy
    EXPECT_EQ(static_cast<const TBitmap&>(a).ScanLine(0), static_cast<const TBitmap&>(b).ScanLine(0));
    b.Canvas().SetPixel(0, 0, clRed);
    EXPECT_EQ(a.Canvas().Pixel(0, 0), clBlue);
    EXPECT_EQ(b.Canvas().Pixel(0, 0), clRed);
}

// A bitmap over memory it does not own (a window's own picture) draws there, through every
// copy taken of it: copies, of the bitmap or of its pixels, own theirs at once, so neither a
// copy's writes reach that memory nor the original's writes leave it. Sized anew, it owns its
// pixels too.
TEST(GfxBitmap, ABitmapOverMemoryItDoesNotOwnKeepsDrawingThere)
{
    std::vector<uint32_t> memory(5 * 3, 0x00102030u);
    auto* bits = reinterpret_cast<uint8_t*>(memory.data());
    TBitmap over;
    over.SetPixelFormat(pf32bit);
    over.Image() = TDibImage::Over(bits, 5, 3);
    ASSERT_TRUE(std::as_const(over).Image().Borrowed());
    EXPECT_EQ(over.Width(), 5);
    EXPECT_EQ(over.Height(), 3);
    EXPECT_EQ(std::as_const(over).ScanLine(2), bits + 2 * 5 * 4);
    EXPECT_EQ(over.Canvas().Pixel(4, 2), RGB(0x10, 0x20, 0x30));

    TBitmap copy(over);
    TBitmap assigned;
    assigned.Assign(over);
    const TDibImage pixels(std::as_const(over).Image());
    over.Canvas().SetPixel(4, 2, clRed);
    EXPECT_EQ(memory[2 * 5 + 4] & 0xFFFFFFu, 0xFF0000u) << "the original stopped drawing on its memory";
    EXPECT_EQ(std::as_const(over).ScanLine(0), bits);
    EXPECT_EQ(copy.Canvas().Pixel(4, 2), RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(pixels.GetArgb(4, 2) & 0xFFFFFFu, 0x102030u);
    assigned.Canvas().SetPixel(0, 0, clBlue);
    EXPECT_EQ(memory[0], 0x00102030u) << "a copy drew on the original's memory";
    EXPECT_FALSE(std::as_const(assigned).Image().Borrowed());

    TDibImage moved = std::move(over.Image());
    EXPECT_TRUE(moved.Borrowed());
    EXPECT_EQ(moved.Bits(), bits);
    moved = TDibImage(2, 2, pf32bit);
    EXPECT_FALSE(moved.Borrowed());
    EXPECT_EQ(memory[2 * 5 + 4] & 0xFFFFFFu, 0xFF0000u);
    EXPECT_TRUE(TDibImage::Over(nullptr, 5, 3).Empty());
    EXPECT_TRUE(TDibImage::Over(bits, 0, 3).Empty());
}

TEST(GfxBitmap, HandlesChangeOwnership)
{
    TBitmap bmp(5, 4, pf24bit);
    bmp.Canvas().SetPixel(0, 0, clLime);
    HBITMAP h = bmp.ReleaseHandle();
    EXPECT_TRUE(bmp.Empty());
    EXPECT_EQ(h->Width(), 5);
    TBitmap other;
    other.SetHandle(h); // now owned by `other`
    EXPECT_EQ(other.Width(), 5);
    EXPECT_EQ(other.Canvas().Pixel(0, 0), clLime);
    EXPECT_EQ(other.PixelFormat(), pf24bit);

    HBITMAP mask = other.ReleaseMaskHandle();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->Format(), pf1bit);
    EXPECT_FALSE(other.HasMask());
    DeleteObject(mask);
}

TEST(GfxBitmap, TransparentColourAndMasks)
{
    TBitmap bmp(3, 2, pf24bit);
    bmp.Canvas().Brush().SetColor(clFuchsia);
    bmp.Canvas().FillRect(Rect(0, 0, 3, 2));
    bmp.Canvas().SetPixel(1, 0, clBlack);
    bmp.Canvas().SetPixel(2, 1, clYellow);
    EXPECT_EQ(bmp.TransparentMode(), tmAuto);
    EXPECT_EQ(bmp.TransparentColor(), clFuchsia); // the bottom-left pixel

    HBITMAP mask = bmp.MaskHandle();
    EXPECT_EQ(mask->Row(0)[0], 0xA0); // set bits = transparent: x=0 and x=2
    EXPECT_EQ(mask->Row(1)[0], 0xC0);

    bmp.SetTransparentColor(clYellow);
    EXPECT_EQ(bmp.TransparentMode(), tmFixed);
    EXPECT_EQ(bmp.MaskHandle()->Row(1)[0], 0x20); // the mask follows the colour
    bmp.SetTransparentColor(clDefault);
    EXPECT_EQ(bmp.TransparentMode(), tmAuto);

    bmp.Mask(clFuchsia);
    EXPECT_EQ(bmp.PixelFormat(), pf1bit);
    EXPECT_EQ(bmp.ScanLine(0)[0], 0xA0);
}

TEST(GfxBitmap, TransparentDrawKeepsTheBackgroundUnderTransparentPixels)
{
    TBitmap sprite(2, 2, pf24bit);
    sprite.Canvas().Brush().SetColor(clWhite);
    sprite.Canvas().FillRect(Rect(0, 0, 2, 2));
    sprite.Canvas().SetPixel(1, 0, clBlue);
    sprite.SetTransparent(true); // white (bottom-left) is transparent

    TBitmap target(4, 4, pf32bit);
    target.Canvas().Brush().SetColor(clRed);
    target.Canvas().FillRect(Rect(0, 0, 4, 4));
    target.Canvas().Draw(1, 1, sprite);
    EXPECT_EQ(target.Canvas().Pixel(1, 1), clRed);
    EXPECT_EQ(target.Canvas().Pixel(2, 1), clBlue);

    // An explicit mask wins over the colour; stretched, it scales with the picture.
    auto* mask = new TDibImage(2, 2, pf1bit);
    mask->Row(0)[0] = 0x40; // only (1,0) transparent
    mask->Row(1)[0] = 0x00;
    sprite.SetMaskHandle(mask);
    target.Canvas().StretchDraw(Rect(0, 0, 4, 4), sprite);
    EXPECT_EQ(target.Canvas().Pixel(0, 0), clWhite);
    EXPECT_EQ(target.Canvas().Pixel(3, 1), clRed);
    EXPECT_EQ(target.Canvas().Pixel(3, 3), clWhite);
}

TEST(GfxBitmap, AlphaPicturesBlendOverTheCanvas)
{
    TBitmap pic(1, 1, pf32bit);
    pic.SetAlphaFormat(afDefined);
    uint8_t* p = pic.ScanLine(0);
    p[0] = 0;
    p[1] = 0;
    p[2] = 255;
    p[3] = 128; // half-transparent red
    TBitmap target(1, 1, pf24bit);
    target.Canvas().Brush().SetColor(clWhite);
    target.Canvas().FillRect(Rect(0, 0, 1, 1));
    target.Canvas().Draw(0, 0, pic);
    TColor c = target.Canvas().Pixel(0, 0);
    EXPECT_EQ(GetRValue(c), 255);
    EXPECT_NEAR(GetGValue(c), 127, 2);
    EXPECT_NEAR(GetBValue(c), 127, 2);
    EXPECT_THROW(TBitmap(1, 1, pf24bit).SetAlphaFormat(afDefined), EInvalidGraphicOperation);
}

TEST(GfxBitmap, MonochromeBitmapsDrawInTheirOwnColours)
{
    TBitmap mono(8, 1, pf1bit);
    mono.ScanLine(0)[0] = 0x0F;
    TBitmap target(8, 1, pf24bit);
    target.Canvas().Font().SetColor(clRed); // text colour must not leak into a plain draw
    target.Canvas().Draw(0, 0, mono);
    EXPECT_EQ(target.Canvas().Pixel(0, 0), clBlack);
    EXPECT_EQ(target.Canvas().Pixel(7, 0), clWhite);
    EXPECT_EQ(target.Canvas().GetTextColor(), clRed);
}

TEST(GfxBitmap, CanvasLockIsRecursiveAndExcludesOtherThreads)
{
    TBitmap bmp(1, 1);
    TCanvas& c = bmp.Canvas();
    c.Lock();
    c.Lock();
    EXPECT_EQ(c.LockCount(), 2);
    bool other = true;
    std::thread t([&] { other = c.TryLock(); });
    t.join();
    EXPECT_FALSE(other);
    c.Unlock();
    c.Unlock();
    std::thread t2([&] {
        other = c.TryLock();
        if (other)
            c.Unlock();
    });
    t2.join();
    EXPECT_TRUE(other);
}

// The flags of the mapping that holds `address` (/proc/self/smaps "VmFlags"), empty when no
// mapping holds it.
std::string MappingFlags(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-' && line.find(' ') != std::string::npos &&
            line.find(':') > line.find(' ')) {
            inside = at >= from && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}

// Frame-sized pixel memory (kHugePixelBytes and over) is a mapping of its own on a huge page's
// boundary, advised for huge pages, and gone once freed; smaller blocks come from the heap.
// Each block takes writes at both ends, pictures of both kinds keep their pixels.
TEST(GfxBitmap, FrameSizedPixelMemoryIsAHugePageMappingGivenBackWhenFreed)
{
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    for (const size_t bytes : {kHugePixelBytes - 1, kHugePixelBytes, kHugePixelBytes + 1, size_t(3840) * 2160 * 4}) {
        SCOPED_TRACE(bytes);
        auto* block = static_cast<uint8_t*>(AllocatePixels(bytes));
        ASSERT_NE(block, nullptr);
        block[0] = 1;
        block[bytes - 1] = 2;
        const bool huge = bytes >= kHugePixelBytes;
        if (huge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHugePage, 0u);
            const std::string flags = MappingFlags(block + bytes - 1);
            EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
            EXPECT_EQ(MappingFlags(block), flags);
        }
        FreePixels(block, bytes);
        if (huge)
            EXPECT_EQ(MappingFlags(block), "") << "the block's memory was not given back";
    }
    TBitmap frame(1920, 1080, pf32bit);
    TBitmap small(64, 48, pf32bit);
    for (TBitmap* bitmap : {&frame, &small}) {
        bitmap->Canvas().SetPixel(bitmap->Width() - 1, bitmap->Height() - 1, TColor(0x123456));
        TBitmap copy(*bitmap);
        EXPECT_EQ(copy.Canvas().Pixel(copy.Width() - 1, copy.Height() - 1), TColor(0x123456));
    }
    TPixelArray pixels(size_t(1920) * 1080, 7u);
    TPixelArray copied(pixels);
    EXPECT_EQ(copied[copied.size() - 1], 7u);
}

} // namespace
} // namespace kym
