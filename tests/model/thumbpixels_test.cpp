#include <gtest/gtest.h>

#include <zlib.h>

#include <memory>

#include "model/uThumbnail.h"
#include "platform/gfx/colors.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

using namespace kym;

namespace {

struct TRgb {
    uint8_t R, G, B;
    friend bool operator==(const TRgb&, const TRgb&) = default;
};

std::ostream& operator<<(std::ostream& os, const TRgb& c)
{
    return os << "(" << int(c.R) << "," << int(c.G) << "," << int(c.B) << ")";
}

TRgb RgbOf(uint32_t argb) { return TRgb{uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)}; }

std::unique_ptr<TDibImage> Owned(HBITMAP handle) { return std::unique_ptr<TDibImage>(handle); }

// A thumbnail stream whose stored row r holds the byte r, so that rows can be told apart.
TMemoryStream RowNumberedThumbnail()
{
    TMemoryStream s;
    for (int row = 0; row < kThumbnailSide; ++row)
        for (int x = 0; x < kThumbnailSide; ++x) {
            uint8_t b = uint8_t(row);
            s.WriteBuffer(&b, 1);
        }
    s.SetPosition(0);
    return s;
}

void WritePreviewWord(TMemoryStream& s, uint16_t w)
{
    uint8_t bytes[2] = {uint8_t(w), uint8_t(w >> 8)};
    s.WriteBuffer(bytes, 2);
}

} // namespace

TEST(Rgb332, ColourTable)
{
    struct Row {
        TRgb In;
        uint8_t Byte;
        TRgb Back;
    };
    const Row rows[] = {
        {{255, 0, 0}, 0xE0, {255, 0, 0}},
        {{128, 128, 128}, 0x92, {159, 159, 191}},
        {{0, 0, 0}, 0x00, {0, 0, 0}},
        {{255, 255, 255}, 0xFF, {255, 255, 255}},
        {{0, 255, 0}, 0x1C, {0, 255, 0}},
        {{0, 0, 255}, 0x03, {0, 0, 255}},
        {{31, 31, 63}, 0x00, {0, 0, 0}},     // the lowest band of each component is black
        {{32, 32, 64}, 0x25, {63, 63, 127}}, // the next band reads back as its top
        {{100, 200, 150}, 0x7A, {127, 223, 191}},
    };
    const std::vector<TRGBQuad>& palette = Rgb332Palette();
    ASSERT_EQ(palette.size(), 256u);
    for (const Row& r : rows) {
        uint8_t b = Rgb332Byte(r.In.R, r.In.G, r.In.B);
        EXPECT_EQ(b, r.Byte) << r.In;
        EXPECT_EQ((TRgb{palette[b].rgbRed, palette[b].rgbGreen, palette[b].rgbBlue}), r.Back) << r.In;
    }
}

TEST(Rgb332, PaletteLevels)
{
    const std::vector<TRGBQuad>& p = Rgb332Palette();
    const uint8_t redGreen[8] = {0, 63, 95, 127, 159, 191, 223, 255};
    const uint8_t blue[4] = {0, 127, 191, 255};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(p[size_t(c * 32)].rgbRed, redGreen[c]);
        EXPECT_EQ(p[size_t(c * 4)].rgbGreen, redGreen[c]);
    }
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(p[size_t(c)].rgbBlue, blue[c]);
}

TEST(Thumbnail332, ReadsRowsInTheOrderTheContainerSays)
{
    for (bool bottomFirst : {true, false}) {
        TMemoryStream s = RowNumberedThumbnail();
        auto image = Owned(ReadThumbnail332(s, bottomFirst));
        EXPECT_EQ(s.Position(), kThumbnail332Bytes);
        ASSERT_EQ(image->Width(), 96);
        ASSERT_EQ(image->Height(), 96);
        // Screen format, so that callers draw it like any device bitmap.
        EXPECT_EQ(image->BitsPerPixel(), 32);
        // Stored row 0 is black, row 1 holds blue level 1, row 0x4C red 2 and green 3.
        EXPECT_EQ(RgbOf(image->GetArgb(0, bottomFirst ? 95 : 0)), (TRgb{0, 0, 0})) << bottomFirst;
        EXPECT_EQ(RgbOf(image->GetArgb(5, bottomFirst ? 94 : 1)), (TRgb{0, 0, 127})) << bottomFirst;
        EXPECT_EQ(RgbOf(image->GetArgb(95, bottomFirst ? 95 - 0x4C : 0x4C)), (TRgb{95, 127, 0})) << bottomFirst;
    }
}

TEST(Thumbnail332, ShortInputIsAReadError)
{
    TMemoryStream s;
    std::vector<uint8_t> bytes(kThumbnail332Bytes - 1, 0xFF);
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    EXPECT_THROW(Owned(ReadThumbnail332(s, true)), EReadError);
}

TEST(Thumbnail332, WritesTheTopLeftSquareAndBlackBeyondTheBitmap)
{
    TBitmap small(10, 4);
    small.Canvas().Brush().SetColor(RGB(128, 128, 128));
    small.Canvas().FillRect(TRect{0, 0, 10, 4});
    small.Canvas().SetPixel(0, 0, RGB(255, 0, 0));
    small.Canvas().SetPixel(9, 3, RGB(0, 0, 255));
    for (bool bottomFirst : {true, false}) {
        TMemoryStream s;
        WriteThumbnail332(s, small, bottomFirst);
        ASSERT_EQ(s.Size(), kThumbnail332Bytes);
        const uint8_t* bytes = s.Memory();
        auto at = [&](int x, int y) { return bytes[size_t(bottomFirst ? 95 - y : y) * 96 + size_t(x)]; };
        EXPECT_EQ(at(0, 0), 0xE0);
        EXPECT_EQ(at(1, 0), 0x92);
        EXPECT_EQ(at(9, 3), 0x03);
        EXPECT_EQ(at(10, 0), 0x00); // right of the bitmap
        EXPECT_EQ(at(0, 4), 0x00);  // below it
        EXPECT_EQ(at(95, 95), 0x00);
    }
    EXPECT_EQ(small.Width(), 10); // the bitmap stays as it was
    EXPECT_EQ(small.Canvas().Pixel(0, 0), RGB(255, 0, 0));
}

TEST(Thumbnail332, LargerBitmapKeepsItsTopLeftSquareAndRoundTrips)
{
    TBitmap big(120, 100);
    big.Canvas().Brush().SetColor(clWhite);
    big.Canvas().FillRect(TRect{0, 0, 120, 100});
    big.Canvas().SetPixel(95, 95, RGB(0, 255, 0));
    big.Canvas().SetPixel(96, 0, RGB(255, 0, 0)); // outside the square
    TMemoryStream s;
    WriteThumbnail332(s, big, true);
    s.SetPosition(0);
    auto image = Owned(ReadThumbnail332(s, true));
    EXPECT_EQ(RgbOf(image->GetArgb(95, 95)), (TRgb{0, 255, 0}));
    EXPECT_EQ(RgbOf(image->GetArgb(95, 0)), (TRgb{255, 255, 255}));
    EXPECT_EQ(RgbOf(image->GetArgb(0, 0)), (TRgb{255, 255, 255}));
}

TEST(Preview555, PixelTable)
{
    struct Row {
        uint16_t Word;
        TRgb Colour;
    };
    const Row rows[] = {
        {0x7C00, {255, 0, 0}}, {0x03E0, {0, 255, 0}}, {0x001F, {0, 0, 255}},
        {0x0000, {0, 0, 0}},   {0x7FFF, {255, 255, 255}},
    };
    const int32_t w = int32_t(std::size(rows));
    TMemoryStream s;
    for (const Row& r : rows)
        WritePreviewWord(s, r.Word);
    // A second row in reverse order: rows run from the top down.
    for (int i = w - 1; i >= 0; --i)
        WritePreviewWord(s, rows[i].Word);
    s.SetPosition(0);
    auto image = Owned(ReadPreview555(s, w, 2, false));
    EXPECT_EQ(s.Position(), 2 * w * 2);
    ASSERT_EQ(image->Width(), w);
    ASSERT_EQ(image->Height(), 2);
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(RgbOf(image->GetArgb(x, 0)), rows[x].Colour) << x;
        EXPECT_EQ(RgbOf(image->GetArgb(w - 1 - x, 1)), rows[x].Colour) << x;
    }
    // Each 5-bit level spreads over the byte (16 becomes 132): a preview drawn next to its
    // page matches it closely.
    TMemoryStream mid;
    WritePreviewWord(mid, uint16_t((16 << 10) | (1 << 5) | 30));
    mid.SetPosition(0);
    auto one = Owned(ReadPreview555(mid, 1, 1, false));
    TRgb c = RgbOf(one->GetArgb(0, 0));
    EXPECT_NEAR(c.R, 16 * 255 / 31, 2);
    EXPECT_NEAR(c.G, 1 * 255 / 31, 2);
    EXPECT_NEAR(c.B, 30 * 255 / 31, 2);
}

TEST(Preview555, CompressedPixelsAndTheStreamPositionAfterThem)
{
    const int32_t w = 3, h = 3; // an odd width: rows are padded inside the bitmap only
    std::vector<uint8_t> raw;
    for (int i = 0; i < w * h; ++i) {
        uint16_t word = (i % 3 == 0) ? 0x7C00 : (i % 3 == 1) ? 0x03E0 : 0x001F;
        raw.push_back(uint8_t(word));
        raw.push_back(uint8_t(word >> 8));
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    ASSERT_EQ(compress(packed.data(), &packedSize, raw.data(), uLong(raw.size())), Z_OK);
    TMemoryStream s;
    s.WriteBuffer(packed.data(), int64_t(packedSize));
    const char tail[] = "NEXT";
    s.WriteBuffer(tail, 4);
    s.SetPosition(0);

    auto image = Owned(ReadPreview555(s, w, h, true));
    EXPECT_EQ(s.Position(), int64_t(packedSize));
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(RgbOf(image->GetArgb(0, y)), (TRgb{255, 0, 0}));
        EXPECT_EQ(RgbOf(image->GetArgb(1, y)), (TRgb{0, 255, 0}));
        EXPECT_EQ(RgbOf(image->GetArgb(2, y)), (TRgb{0, 0, 255}));
    }
}

TEST(Preview555, DamagedInputGivesErrors)
{
    auto streamOf = [](const std::vector<uint8_t>& bytes) {
        auto s = std::make_unique<TMemoryStream>();
        if (!bytes.empty())
            s->WriteBuffer(bytes.data(), int64_t(bytes.size()));
        s->SetPosition(0);
        return s;
    };
    std::vector<uint8_t> enough(96 * 96 * 2, 0);
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-1, 5}, std::pair{97, 10},
                        std::pair{10, 97}, std::pair{65535, 65535}})
        EXPECT_THROW(Owned(ReadPreview555(*streamOf(enough), w, h, false)), EInvalidGraphic) << w << "x" << h;

    // Too few raw bytes.
    EXPECT_THROW(Owned(ReadPreview555(*streamOf(std::vector<uint8_t>(10 * 10 * 2 - 1)), 10, 10, false)), EReadError);

    // A zlib stream that ends before the pixels do, one cut short, and bytes that are no
    // zlib stream at all.
    std::vector<uint8_t> raw(4 * 4 * 2, 0x11);
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(size);
    ASSERT_EQ(compress(packed.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
    packed.resize(size);
    EXPECT_THROW(Owned(ReadPreview555(*streamOf(packed), 5, 5, true)), EReadError);
    std::vector<uint8_t> cut(packed.begin(), packed.end() - 6);
    EXPECT_THROW(Owned(ReadPreview555(*streamOf(cut), 4, 4, true)), EReadError);
    EXPECT_THROW(Owned(ReadPreview555(*streamOf(std::vector<uint8_t>(64, 0xAB)), 4, 4, true)), EReadError);
    EXPECT_THROW(Owned(ReadPreview555(*streamOf({}), 4, 4, true)), EReadError);
}
