/*
 * Exercises the reader of GBP picture packs with packs built byte by byte in memory. EntrySpec
 * describes one entry, EntryBytes lays it out as header, thumbnail, palette and pixels, and
 * MakePack joins entries behind the pack header; matching helpers compute the colours the reader
 * should return. The tests then read entries by number or by offset, walk them, damage or cut the
 * bytes, load packs through TGBP, TPicture and file names, and check how the format is registered.
 * The hook test changes shared registration state and has to leave the count at 1.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/uExtGraphic.h"
#include "model/uGBP.h"
#include "model/uPCX.h"
#include "model/uQVR.h"
#include "model/uThumbnail.h"
#include "platform/gfx/codecs.h"
#include "platform/gfx/jpegimage.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/model/pictest_helpers.h"

namespace kym {
namespace {

using namespace pictest;
using ByteVector = std::vector<uint8_t>;

// Means that EntrySize was not given. It lies far from 0, -1 and -114, which a test stores as real
// sizes.
constexpr int kNoSize = -1000000;

// ---------------------------------------------------------------------------------------------
// Packs written by hand

struct EntrySpec {
    // Tests fill these members by position, so a new one must go at the end; elsewhere it would
    // shift the values in the braces below.
    std::string Name;
    int Width = 2;
    int Height = 2;
    int Bits = 8;
    uint8_t Coding = gcRaw;
    ByteVector Palette; // red, green, blue, spare per entry
    // Kept apart from Palette's size, so a header can claim more entries than it carries bytes
    // for.
    int PaletteEntries = 0;
    ByteVector Thumbnail;
    ByteVector Pixels;
    int32_t EntrySize = kNoSize; // the computed size unless given
};

// Writes the low byte first: 0x0108 in 2 bytes becomes 08 01. There is no bounds check, so at +
// bytes must stay within b. Tests also use it to overwrite size fields in a finished pack.
void PutLE(ByteVector& b, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Builds a 114-byte header and appends the three data blocks, whose lengths the header states.
// Entry size is at 0, header size at 4, thumbnail bytes at 8, palette bytes at 12, width at 20,
// height at 22, format at 24, palette entries at 28 and the name at 30. Dimensions are 16-bit, so
// the largest is 65535.
ByteVector EntryBytes(const EntrySpec& e)
{
    ByteVector h(114, 0);
    const size_t size = h.size() + e.Thumbnail.size() + e.Palette.size() + e.Pixels.size();
    // A given EntrySize goes in as it is, even if it contradicts the data; the cast keeps the bits
    // of a negative value.
    PutLE(h, 0, e.EntrySize == kNoSize ? uint32_t(size) : uint32_t(e.EntrySize), 4);
    PutLE(h, 4, 114, 4);
    PutLE(h, 8, uint32_t(e.Thumbnail.size()), 4);
    PutLE(h, 12, uint32_t(e.Palette.size()), 4);
    PutLE(h, 20, uint32_t(e.Width), 2);
    PutLE(h, 22, uint32_t(e.Height), 2);
    // Bits go in the low byte and the coding in the high one; the 8-bit zlib entry reads back as
    // 0x108.
    PutLE(h, 24, uint32_t(e.Bits | (e.Coding << 8)), 2);
    PutLE(h, 26, 1, 2);
    PutLE(h, 28, uint32_t(e.PaletteEntries), 2);
    // At most 83 bytes, offsets 30 to 112, so byte 113 stays zero and ends the name.
    std::memcpy(h.data() + 30, e.Name.data(), std::min<size_t>(e.Name.size(), 83));
    h.insert(h.end(), e.Thumbnail.begin(), e.Thumbnail.end());
    h.insert(h.end(), e.Palette.begin(), e.Palette.end());
    h.insert(h.end(), e.Pixels.begin(), e.Pixels.end());
    return h;
}

// The first entry starts at kGbpPackHeaderSize and each later one right after the one before, so
// an entry's offset is the pack header size plus the lengths ahead of it.
ByteVector MakePack(const std::vector<EntrySpec>& entries)
{
    ByteVector pack(kGbpPackHeaderSize, 0);
    std::memcpy(pack.data(), "BKGP", 4);
    pack[10] = 0x5A; // the rest of the pack header is not looked at
    for (const EntrySpec& e : entries) {
        ByteVector b = EntryBytes(e);
        pack.insert(pack.end(), b.begin(), b.end());
    }
    return pack;
}

ByteVector Zlib(const ByteVector& raw)
{
    // compressBound gives room for the worst case; compress then puts the real length in size, and
    // the resize drops the unused tail.
    uLongf size = compressBound(uLong(raw.size()));
    ByteVector out(size);
    compress(out.data(), &size, raw.data(), uLong(raw.size()));
    out.resize(size);
    return out;
}

// Copies by range, so zero bytes in the data do not end the string.
std::string Str(const ByteVector& b) { return std::string(b.begin(), b.end()); }

// n palette entries with distinct colours, and the colour of entry i as 0xFFRRGGBB.
ByteVector PackPalette(int n)
{
    ByteVector p;
    for (int i = 0; i < n; ++i) {
        // Entry 7 is 7, 248, 35. The third value wraps past 255 (entry 52 gives 260, stored as 4),
        // but red alone keeps up to 256 colours distinct. The 0x77 in the spare byte is there to
        // be dropped: a test expects 0 in its place.
        p.push_back(uint8_t(i));
        p.push_back(uint8_t(255 - i));
        p.push_back(uint8_t(i * 5));
        p.push_back(0x77);
    }
    return p;
}
// Has to use the same formulas as PackPalette, or the expected colours drift from the stored ones.
// Entry 1 is 0xFF01FE05.
uint32_t PaletteColour(int i) { return 0xFF000000u | uint32_t(uint8_t(i)) << 16 | uint32_t(uint8_t(255 - i)) << 8 | uint8_t(i * 5); }

// 8-bit rows bottom-up (rows of 4 bytes for width 2..4): stored row k holds k * 16 + x.
ByteVector Rows8(int width, int height)
{
    // Rows are padded to 32 bits: width 3 gives (24 + 31) / 32 = 1 word, so 4 bytes, the last of
    // which stays zero.
    const size_t rowBytes = size_t((width * 8 + 31) / 32 * 4);
    ByteVector rows(rowBytes * size_t(height), 0);
    for (int k = 0; k < height; ++k)
        for (int x = 0; x < width; ++x)
            rows[size_t(k) * rowBytes + size_t(x)] = uint8_t(k * 16 + x);
    return rows;
}
// The same picture as it should appear, top row first. With height 2 the top row is stored row 1
// and shows entries 16, 17 and so on.
std::vector<uint32_t> Rows8Colours(int width, int height)
{
    std::vector<uint32_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(PaletteColour((height - 1 - y) * 16 + x));
    return out;
}

// Top row first: row r holds the value r + seed.
ByteVector Thumbnail(uint8_t seed)
{
    // A whole row has one value, so a single pixel tells which row it came from: seed 40 puts 42
    // in row 2.
    ByteVector t(kThumbnail332Bytes);
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = uint8_t(i / kThumbnailSide + seed);
    return t;
}
// Looks the byte up in the project's own palette, so the thumbnail tests check index and row, not
// the palette's colours.
uint32_t Colour332(uint8_t index)
{
    const TRGBQuad& q = Rgb332Palette()[index];
    return 0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
}

ByteVector JpegBytes(int width, int height)
{
    TDibImage image(width, height, pf24bit);
    // One flat colour survives lossy coding almost unchanged, so a tolerance of 3 per channel is
    // enough when it is read back.
    image.Fill(0xFF3366CC);
    TMemoryStream out;
    WriteJpeg(out, image, 95);
    return ByteVector(out.Memory(), out.Memory() + out.Size());
}

// Collects the pixels row by row from the top. A graphic that is not a bitmap gives an empty list,
// so a wrong type shows up as a failed comparison. The alpha byte is set because the expected
// colours carry 0xFF there.
std::vector<uint32_t> PixelsOf(const TGraphic& graphic)
{
    auto* bitmap = dynamic_cast<const TBitmap*>(&graphic);
    std::vector<uint32_t> out;
    if (!bitmap)
        return out;
    for (int32_t y = 0; y < bitmap->Height(); ++y)
        for (int32_t x = 0; x < bitmap->Width(); ++x)
            out.push_back(bitmap->Image().GetArgb(x, y) | 0xFF000000u);
    return out;
}

std::vector<uint32_t> ImagePixels(const TDibImage& image)
{
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x)
            out.push_back(image.GetArgb(x, y) | 0xFF000000u);
    return out;
}

// Three entries: raw 8-bit with a raw thumbnail, zlib 8-bit with a zlib thumbnail, JPEG
// (claiming 8 bits) without a thumbnail.
class GbpPackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EntrySpec first{"First picture", 3, 2, 8, gcRaw, PackPalette(256), 256, Thumbnail(1), Rows8(3, 2)};
        EntrySpec second{"Second", 4, 3, 8, gcZlib, PackPalette(256), 256, Zlib(Thumbnail(40)), Zlib(Rows8(4, 3))};
        EntrySpec third{"Third, a photograph", 16, 8, 8, gcJpeg, {}, 0, {}, JpegBytes(16, 8)};
        Pack = MakePack({first, second, third});
        // Offsets count from the start of the pack. EntryBytes is called again here just for its
        // length.
        SecondOffset = int32_t(kGbpPackHeaderSize + EntryBytes(first).size());
        ThirdOffset = SecondOffset + int32_t(EntryBytes(second).size());
    }

    std::unique_ptr<TGraphic> Entry(int32_t index, const ByteVector& pack) const
    {
        // A new stream per call, so no read depends on where the last one stopped.
        TStringStream stream(Str(pack));
        return ReadPackEntry(stream, index);
    }
    std::unique_ptr<TGraphic> Entry(int32_t index) const { return Entry(index, Pack); }
    // The caller owns the result, so tests that expect a thumbnail put it in a unique_ptr.
    HBITMAP ThumbnailOf(int32_t index) const
    {
        TStringStream stream(Str(Pack));
        return ReadPackThumbnail(stream, index);
    }

    ByteVector Pack;
    int32_t SecondOffset = 0;
    int32_t ThirdOffset = 0;
};

TEST_F(GbpPackTest, EntriesByNumberAndByOffset)
{
    const std::vector<uint32_t> first = Rows8Colours(3, 2), second = Rows8Colours(4, 3);
    // An index of 0 or -1 is the first entry, -n is the nth, and a positive value is an offset.
    for (int32_t index : {0, -1})
        EXPECT_EQ(PixelsOf(*Entry(index)), first) << index;
    EXPECT_EQ(PixelsOf(*Entry(-2)), second);
    EXPECT_EQ(PixelsOf(*Entry(SecondOffset)), second);
    // One past the last entry and an offset beyond the end both give null, not an exception.
    EXPECT_EQ(Entry(-4), nullptr);
    EXPECT_EQ(Entry(ThirdOffset + 100000), nullptr);

    // The pack may start anywhere in the stream: positions count from its start.
    TStringStream shifted("0123456" + Str(Pack));
    // Seven bytes of filler come first. SecondOffset is passed unchanged, so the reader has to add
    // the starting position itself.
    shifted.SetPosition(7);
    EXPECT_EQ(PixelsOf(*ReadPackEntry(shifted, SecondOffset)), second);
}

TEST_F(GbpPackTest, ZlibEntryIsAnEightBitBitmapWithItsPalette)
{
    std::unique_ptr<TGraphic> entry = Entry(-2);
    auto* bitmap = dynamic_cast<TBitmap*>(entry.get());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->PixelFormat(), pf8bit);
    EXPECT_EQ(bitmap->HandleType(), bmDIB);
    std::vector<TRGBQuad> palette = bitmap->Palette();
    ASSERT_EQ(palette.size(), 256u);
    // The pack stores red, green, blue, while TRGBQuad holds blue, green, red, so the values of
    // entry 7 appear in reverse here.
    EXPECT_EQ(palette[7], (TRGBQuad{35, 248, 7, 0}));
}

// The coding wins over the bit count: the header says 8 bits, yet the result is a TJPEGImage.
TEST_F(GbpPackTest, JpegEntryWhateverItsBitsSay)
{
    std::unique_ptr<TGraphic> entry = Entry(-3);
    auto* jpeg = dynamic_cast<TJPEGImage*>(entry.get());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->Width(), 16);
    EXPECT_EQ(jpeg->Height(), 8);
    uint32_t pixel = jpeg->Bitmap().Image().GetArgb(5, 5);
    EXPECT_NEAR(int((pixel >> 16) & 0xFF), 0x33, 3);
    EXPECT_NEAR(int((pixel >> 8) & 0xFF), 0x66, 3);
    EXPECT_NEAR(int(pixel & 0xFF), 0xCC, 3);
}

TEST_F(GbpPackTest, Thumbnails)
{
    std::unique_ptr<TDibImage> raw(ThumbnailOf(-1));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->GetArgb(4, 0) | 0xFF000000u, Colour332(1)); // rows from the top
    EXPECT_EQ(raw->GetArgb(4, 95) | 0xFF000000u, Colour332(96));
    // Found by offset this time, and compressed: seed 40 plus row 2 gives index 42.
    std::unique_ptr<TDibImage> packed(ThumbnailOf(SecondOffset));
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->GetArgb(0, 2) | 0xFF000000u, Colour332(42));
    // The third entry has no thumbnail and a ninth does not exist; the answer is null for both.
    EXPECT_EQ(ThumbnailOf(-3), nullptr);
    EXPECT_EQ(ThumbnailOf(-9), nullptr);

    // Through the picture class, with the index negated.
    TGBP gbp;
    TStringStream stream(Str(Pack));
    // Takes the entry number as a positive 2, where ReadPackThumbnail would read 2 as an offset
    // and needs -2.
    std::unique_ptr<TDibImage> viaClass(gbp.GetEntryThumbnail(stream, 2));
    ASSERT_NE(viaClass, nullptr);
    EXPECT_EQ(ImagePixels(*viaClass), ImagePixels(*packed));
}

TEST_F(GbpPackTest, EntryWalk)
{
    TGBP gbp;
    TStringStream stream(Str(Pack));
    TGraphicInfo info;
    std::vector<TGraphicInfo> seen;
    // The same info goes through the whole walk, so each result is copied before the next call
    // overwrites it.
    for (bool more = gbp.FirstEntry(stream, info); more; more = gbp.NextEntry(stream, info))
        seen.push_back(info);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Name, "First picture");
    EXPECT_EQ(seen[0].Offset, int32_t(kGbpPackHeaderSize));
    EXPECT_EQ(seen[0].Number, 1);
    EXPECT_EQ(seen[0].Width, 3);
    EXPECT_EQ(seen[0].Height, 2);
    EXPECT_EQ(seen[0].Format, 8);
    EXPECT_EQ(seen[1].Name, "Second");
    EXPECT_EQ(seen[1].Offset, SecondOffset);
    EXPECT_EQ(seen[1].Format, 0x108);
    EXPECT_EQ(seen[2].Name, "Third, a photograph");
    EXPECT_EQ(seen[2].Offset, ThirdOffset);
    EXPECT_EQ(seen[2].Number, 3);

    TStringStream foreign("GIF89a and more bytes than a pack header would need, more and more and more, and more");
    EXPECT_FALSE(gbp.FirstEntry(foreign, info));
}

TEST_F(GbpPackTest, EntrySizesThatDoNotMoveOnEndTheWalk)
{
    // A walk moves on by the entry's size, so 0 stays in place and a negative size goes back;
    // following either could loop forever. The stuck entry itself still loads, because its own
    // data does not depend on that field.
    for (int32_t size : {0, -114, -1}) {
        EntrySpec stuck{"Stuck", 2, 2, 8, gcRaw, {}, 0, {}, Rows8(2, 2), size};
        EntrySpec after{"After", 2, 2, 8, gcRaw, {}, 0, {}, Rows8(2, 2)};
        ByteVector pack = MakePack({stuck, after});
        EXPECT_NE(Entry(-1, pack), nullptr) << size;
        EXPECT_EQ(Entry(-2, pack), nullptr) << size;
        TGBP gbp;
        TStringStream stream(Str(pack));
        TGraphicInfo info;
        ASSERT_TRUE(gbp.FirstEntry(stream, info)) << size;
        EXPECT_EQ(info.Name, "Stuck");
        EXPECT_FALSE(gbp.NextEntry(stream, info)) << size;
    }
}

TEST(GbpTest, PixelFormatsOfRawEntries)
{
    struct Case {
        int Bits;
        TPixelFormat Format;
        ByteVector Rows; // two pixels, one row
        std::vector<uint32_t> Want;
    };
    const ByteVector palette = PackPalette(16);
    // Each row holds two pixels, padded to a multiple of 4 bytes. Indexed pixels start at the high
    // bits: 0x40 begins with binary 01, entries 0 and 1, and 0x9C is entries 9 and 12. The 15- and
    // 16-bit words are low byte first: 00 7C is 0x7C00, red with 5 bits per channel, and E0 07 is
    // 0x07E0, green with 6 bits in the middle. At 24 and 32 bits the order is blue, green, red, so
    // 1, 2, 3 becomes 0x030201.
    const std::vector<Case> cases{
        {1, pf1bit, {0x40, 0, 0, 0}, {PaletteColour(0), PaletteColour(1)}},
        {4, pf4bit, {0x9C, 0, 0, 0}, {PaletteColour(9), PaletteColour(12)}},
        {15, pf15bit, {0x00, 0x7C, 0x1F, 0x00}, {0xFFFF0000, 0xFF0000FF}},
        {16, pf16bit, {0x00, 0xF8, 0xE0, 0x07}, {0xFFFF0000, 0xFF00FF00}},
        {24, pf24bit, {1, 2, 3, 4, 5, 6, 0, 0}, {0xFF030201, 0xFF060504}},
        {32, pf32bit, {1, 2, 3, 0, 4, 5, 6, 0}, {0xFF030201, 0xFF060504}},
    };
    for (const Case& c : cases) {
        const bool indexed = c.Bits <= 8;
        EntrySpec e{"e", 2, 1, c.Bits, gcRaw, indexed ? palette : ByteVector{}, indexed ? 16 : 0, {}, c.Rows};
        TStringStream stream(Str(MakePack({e})));
        std::unique_ptr<TGraphic> entry = ReadPackEntry(stream, 0);
        auto* bitmap = dynamic_cast<TBitmap*>(entry.get());
        ASSERT_NE(bitmap, nullptr) << c.Bits;
        EXPECT_EQ(bitmap->PixelFormat(), c.Format) << c.Bits;
        EXPECT_EQ(PixelsOf(*bitmap), c.Want) << c.Bits;
    }
}

TEST(GbpTest, DamagedPacks)
{
    // Not a pack.
    TStringStream foreign(std::string(300, 'x'));
    EXPECT_EQ(ReadPackEntry(foreign, 0), nullptr);
    TStringStream foreignThumb(std::string(300, 'x'));
    EXPECT_EQ(ReadPackThumbnail(foreignThumb, 0), nullptr);
    TGBP gbp;
    TStringStream probe("BKGX");
    EXPECT_FALSE(gbp.CanLoad(probe));

    // A palette larger than what is left gives no picture.
    EntrySpec e{"big palette", 2, 2, 8, gcRaw, PackPalette(4), 4, {}, Rows8(2, 2)};
    ByteVector pack = MakePack({e});
    // Overwrites the palette size after the pack is built: the field claims almost 2 GB while 16
    // bytes of palette follow.
    PutLE(pack, kGbpPackHeaderSize + 12, 0x7FFFFFF0, 4);
    TStringStream big(Str(pack));
    EXPECT_EQ(ReadPackEntry(big, 0), nullptr);

    // Dimensions that no data of this size could fill are refused before pixels are made.
    EntrySpec huge{"huge", 60000, 60000, 32, gcZlib, {}, 0, {}, Zlib(ByteVector(4096, 0))};
    TStringStream hugeStream(Str(MakePack({huge})));
    EXPECT_EQ(ReadPackEntry(hugeStream, 0), nullptr);

    // Raw rows beyond 64 KB need at least half their bytes in the pack: 1024 x 128 at 8 bits
    // with exactly 65,536 bytes left is read, with one byte fewer it is a damaged header.
    for (size_t left : {size_t(65536), size_t(65535)}) {
        EntrySpec raw{"raw", 1024, 128, 8, gcRaw, PackPalette(2), 2, {}, ByteVector(left, 1)};
        TStringStream rawStream(Str(MakePack({raw})));
        std::unique_ptr<TGraphic> picture = ReadPackEntry(rawStream, 0);
        EXPECT_EQ(picture != nullptr, left == 65536) << left;
    }

    // Palette entries beyond what the palette's bytes cover read as black.
    EntrySpec few{"few", 2, 1, 8, gcRaw, PackPalette(2), 200, {}, {1, 150, 0, 0}};
    TStringStream fewStream(Str(MakePack({few})));
    EXPECT_EQ(PixelsOf(*ReadPackEntry(fewStream, 0)), (std::vector<uint32_t>{PaletteColour(1), 0xFF000000}));

    // Rows that stop early leave the rows read so far (the bottom ones).
    EntrySpec rows{"rows", 2, 3, 8, gcRaw, PackPalette(256), 256, {}, Rows8(2, 3)};
    ByteVector cut = MakePack({rows});
    // Three rows of 4 bytes make 12; 6 are left, one full row and half of the next.
    cut.resize(cut.size() - 6);
    TStringStream cutStream(Str(cut));
    std::unique_ptr<TGraphic> partial = ReadPackEntry(cutStream, 0);
    ASSERT_NE(partial, nullptr);
    std::vector<uint32_t> want = Rows8Colours(2, 3);
    // The half row still has its pixels 16 and 17 and lacks just its padding, but an incomplete
    // row is not used: all four upper pixels keep index 0. The last two values of want stay as the
    // bottom row.
    want[0] = want[1] = want[2] = want[3] = PaletteColour(0);
    EXPECT_EQ(PixelsOf(*partial), want);
}

// A bit count without a format of its own (0 among them) keeps the device's 32 bits: the
// bounds count those, not the stored rows (0 bytes at 0 bits let any size through, and a
// 206-byte pack made a 239 MB picture). 256 x 128 at 32 bits needs half its 131,072 bytes.
TEST(GbpTest, BoundsCountThePictureAsAllocated)
{
    for (size_t left : {size_t(65536), size_t(65535)}) {
        EntrySpec e{"zero bits", 256, 128, 0, gcRaw, {}, 0, {}, ByteVector(left, 0)};
        TStringStream stream(Str(MakePack({e})));
        std::unique_ptr<TGraphic> picture = ReadPackEntry(stream, 0);
        EXPECT_EQ(picture != nullptr, left == 65536) << left;
        if (picture != nullptr)
            EXPECT_EQ(picture->Width(), 256);
    }
    // 29184 x 2050 x 4 is 239,308,800 bytes, declared by an entry without a single pixel byte.
    EntrySpec declared{"declares 239 MB", 29184, 2050, 0, gcRaw, {}, 0, {}, ByteVector(0)};
    TStringStream stream(Str(MakePack({declared})));
    EXPECT_EQ(ReadPackEntry(stream, 0), nullptr);
}

// The palette and the thumbnail each end a pack: their size words at exactly the bytes that
// remain are read, one byte more gives no picture or thumbnail.
TEST(GbpTest, SizeFieldsAtExactlyWhatRemainsAndOneByteMore)
{
    for (int32_t extra : {0, 1}) {
        // Two palette entries are 8 bytes and nothing follows them, so with extra at 1 the field
        // says 9 where 8 remain.
        EntrySpec paletted{"p", 1, 1, 8, gcRaw, PackPalette(2), 2, {}, {}};
        ByteVector pack = MakePack({paletted});
        PutLE(pack, kGbpPackHeaderSize + 12, uint32_t(8 + extra), 4);
        TStringStream paletteStream(Str(pack));
        std::unique_ptr<TGraphic> picture = ReadPackEntry(paletteStream, 0);
        if (extra == 0) {
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(PixelsOf(*picture), (std::vector<uint32_t>{PaletteColour(0)})) << "rows missing, palette read";
        } else {
            EXPECT_EQ(picture, nullptr) << "palette one byte longer than the pack";
        }

        EntrySpec thumbed{"t", 3, 2, 8, gcZlib, {}, 0, Zlib(Thumbnail(3)), {}};
        ByteVector pack2 = MakePack({thumbed});
        PutLE(pack2, kGbpPackHeaderSize + 8, uint32_t(thumbed.Thumbnail.size()) + uint32_t(extra), 4);
        TStringStream thumbnailStream(Str(pack2));
        HBITMAP thumbnail = ReadPackThumbnail(thumbnailStream, 0);
        EXPECT_EQ(thumbnail != nullptr, extra == 0) << "thumbnail " << extra;
        DeleteObject(thumbnail);
    }
}

TEST(GbpTest, EveryTruncationReadsCleanly)
{
    EntrySpec a{"a", 3, 2, 8, gcZlib, PackPalette(256), 256, Zlib(Thumbnail(3)), Zlib(Rows8(3, 2))};
    EntrySpec b{"b", 3, 2, 8, gcRaw, PackPalette(4), 4, Thumbnail(9), Rows8(3, 2)};
    const ByteVector pack = MakePack({a, b});
    // Tries each length near both ends and every 53rd in between. A step of 53 cannot jump over
    // the last 400 lengths, so the whole pack is reached as well.
    for (size_t n = 0; n <= pack.size(); n += (n < 400 || n + 400 > pack.size()) ? 1 : 53) {
        const std::string bytes = Str(ByteVector(pack.begin(), pack.begin() + ptrdiff_t(n)));
        const bool whole = n == pack.size();
        for (int32_t index : {0, -2, 300}) {
            TStringStream s1(bytes);
            std::unique_ptr<TGraphic> entry = ReadPackEntry(s1, index);
            if (index == 300)
                EXPECT_EQ(entry, nullptr) << n;
            else if (entry) {
                // A cut pack may still give a picture, but then with the right dimensions; giving
                // none is allowed just for a cut pack.
                EXPECT_EQ(entry->Width(), 3) << n;
                EXPECT_EQ(entry->Height(), 2) << n;
            } else {
                EXPECT_FALSE(whole) << index;
            }
            if (whole && index == 0)
                EXPECT_EQ(PixelsOf(*entry), Rows8Colours(3, 2));
            TStringStream s2(bytes);
            HBITMAP thumbnail = ReadPackThumbnail(s2, index);
            // A missing thumbnail is accepted for a cut pack, or for 300, which is read as an
            // offset and has to give no picture either.
            EXPECT_TRUE(thumbnail || !whole || index == 300) << index;
            DeleteObject(thumbnail);
        }
        // The entries listed are those whose headers came, in their order.
        TGBP gbp;
        TStringStream s3(bytes);
        TGraphicInfo info;
        std::vector<AnsiString> names;
        for (bool more = gbp.FirstEntry(s3, info); more; more = gbp.NextEntry(s3, info)) {
            names.push_back(info.Name);
            EXPECT_EQ(info.Width, 3) << n;
            EXPECT_EQ(info.Height, 2) << n;
        }
        // A cut must not invent entries. Stopping here also keeps the name check below to the two
        // known names.
        ASSERT_LE(names.size(), 2u) << n;
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(names[i], i == 0 ? "a" : "b") << n;
        if (whole)
            EXPECT_EQ(names.size(), 2u);
    }
}

TEST_F(GbpPackTest, WholePackKeepsItsBytesAnEntryDoesNot)
{
    // A pack loaded whole shows its first entry and holds the file's bytes, so saving writes them
    // back unchanged.
    TGBP whole;
    LoadInto(whole, Str(Pack));
    EXPECT_EQ(Pixels(whole), Rows8Colours(3, 2));
    ASSERT_NE(whole.FileBytes(), nullptr);
    TStringStream saved;
    whole.SaveToStream(saved);
    EXPECT_EQ(saved.DataString(), Str(Pack));

    TGBP entry;
    TStringStream stream(Str(Pack));
    // LoadEntry counts from 1, like GetEntryThumbnail. It keeps no file bytes, which is why saving
    // has to fail below.
    entry.LoadEntry(stream, 2);
    EXPECT_EQ(Pixels(entry), Rows8Colours(4, 3));
    EXPECT_EQ(entry.FileBytes(), nullptr);
    TStringStream nowhere;
    // Written out instead of EXPECT_THROW to check the message too. ADD_FAILURE does not throw, so
    // reaching it is reported and the test goes on.
    try {
        entry.SaveToStream(nowhere);
        ADD_FAILURE() << "saved an entry";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot save data");
    }

    TStringStream again(Str(Pack));
    try {
        entry.LoadEntry(again, 4);
        ADD_FAILURE() << "loaded a fourth entry";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid graphic");
    }
    TGBP notAPack;
    // The signature is right but what follows is too short for a pack; the failed load must leave
    // no bytes behind.
    EXPECT_THROW(LoadInto(notAPack, "BKGP but nothing else"), Exception);
    EXPECT_EQ(notAPack.FileBytes(), nullptr);
}

TEST_F(GbpPackTest, PictureEntriesNameFilesAndEntries)
{
    TempFolder dir;
    const std::string file = dir / "faces.gbp";
    WriteWholeFile(file, Str(Pack));

    // Loads an entry name, which is a path with an optional tab and index, and returns the pixels.
    // Another graphic type gives an empty list, which fails the comparison.
    auto load = [](const std::string& entry) {
        TPicture picture;
        LoadPictureEntry(picture, entry);
        auto* gbp = dynamic_cast<TGBP*>(picture.Graphic());
        return gbp ? Pixels(*gbp) : std::vector<uint32_t>{};
    };
    const std::vector<uint32_t> first = Rows8Colours(3, 2), second = Rows8Colours(4, 3);
    EXPECT_EQ(load(file + "\t-2"), second);
    EXPECT_EQ(load(file + "\t" + std::to_string(SecondOffset)), second);
    EXPECT_EQ(load(file + "\t0"), first);
    // An index that is not a number falls back to the first entry, as does a name without one.
    EXPECT_EQ(load(file + "\tnot a number"), first);
    EXPECT_EQ(load(file), first);
    TPicture byExtension;
    LoadPictureByExtension(byExtension, file, 0);
    ASSERT_NE(dynamic_cast<TGBP*>(byExtension.Graphic()), nullptr);
    EXPECT_EQ(Pixels(*dynamic_cast<TGBP*>(byExtension.Graphic())), first);

    EXPECT_EQ(GetPictureEntryName(file + "\t-2"), "Second");
    EXPECT_EQ(GetPictureEntryName(file + "\t" + std::to_string(ThirdOffset)), "Third, a photograph");
    // There is no seventh entry, so the text comes back as it was given.
    EXPECT_EQ(GetPictureEntryName(file + "\t-7"), file + "\t-7");

    // Returns the entry's own graphic, here the JPEG, where TPicture above holds a TGBP.
    std::unique_ptr<TGraphic> photo = LoadPackGraphic(file + "\t-3");
    EXPECT_NE(dynamic_cast<TJPEGImage*>(photo.get()), nullptr);
    EXPECT_EQ(PixelsOf(*LoadPackGraphic(file)), first);
    // A missing file and a missing entry both give null, without an exception.
    EXPECT_EQ(LoadPackGraphic(dir / "missing.gbp"), nullptr);
    EXPECT_EQ(LoadPackGraphic(file + "\t-9"), nullptr);
}

TEST(GbpTest, StartUpOrderOfTheFormats)
{
    // Newest first: GBP, then (GIF), PCX, QVR and PNG, whatever order the units started in.
    std::vector<TGraphicClass> order;
    // The list is walked from its head and filtered to four classes, so other formats may stand
    // between them without breaking the test.
    for (TExtFileFormat* f = GraphicFormats; f; f = f->Next)
        if (f->GraphicClass == GraphicClassOf<TGBP>() || f->GraphicClass == GraphicClassOf<TPCX>() ||
            f->GraphicClass == GraphicClassOf<TQVR>() || f->GraphicClass == GraphicClassOf<TPngImage>())
            order.push_back(f->GraphicClass);
    EXPECT_EQ(order, (std::vector<TGraphicClass>{GraphicClassOf<TGBP>(), GraphicClassOf<TPCX>(), GraphicClassOf<TQVR>(),
                                                 GraphicClassOf<TPngImage>()}));
    EXPECT_TRUE(IsPackGraphicClass(GraphicClassOf<TGBP>()));
    EXPECT_TRUE(AnyPackFormatRegistered());
}

TEST(GbpTest, HooksAreCounted)
{
    // The steps below assume one hook at the start; if that is not so, the ASSERT stops before the
    // test changes anything.
    ASSERT_EQ(BackgroundPackCount.load(), 1) << "the program's own hook";
    HookGBP();
    HookGBP();
    // The count goes 1, 2, 3 and back to 2; the format stays registered until it reaches 0.
    UnhookGBP();
    EXPECT_EQ(FindGraphicClassByExtension("gbp"), GraphicClassOf<TGBP>());
    UnhookGBP();
    EXPECT_EQ(FindGraphicClassByExtension("GBP"), GraphicClassOf<TGBP>());
    UnhookGBP();
    // The third unhook brought the count to 0, so the extension is no longer found.
    EXPECT_EQ(FindGraphicClassByExtension("gbp"), nullptr);
    EXPECT_FALSE(IsPackGraphicClass(GraphicClassOf<TGBP>()));
    UnhookGBP(); // one too many: the count stays at 0
    EXPECT_EQ(BackgroundPackCount.load(), 0);
    // Going from 0 to 1 registers the format again, which tests that run later rely on. The lookup
    // takes the extension with a leading dot and in upper or lower case.
    HookGBP();
    EXPECT_EQ(BackgroundPackCount.load(), 1);
    EXPECT_EQ(FindGraphicClassByExtension(".gbp"), GraphicClassOf<TGBP>());
    EXPECT_TRUE(IsPackGraphicClass(GraphicClassOf<TGBP>()));
}

} // namespace
} // namespace kym
