/*
 * Tests the picture readers and writers against byte streams built by hand: BMP, ICO, PNG and
 * JPEG, then the refusal of metafiles and the registry that maps file extensions to graphic
 * classes. Small builders assemble a file in memory, Decode runs a reader over it from position
 * zero, and the pixels are compared with values worked out from the bytes. ExpectRobust feeds a
 * reader the prefixes and damaged copies of a file, where EInvalidGraphic is the one exception
 * allowed. The format registry outlives a single test, so the test that adds a class to it also
 * takes it out again.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <random>

#include "platform/gfx/codecs.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/jpegimage.h"
#include "platform/rtl/exceptions.h"
#include "tests/common/watched_new.h"

namespace kym {
namespace {

// --- byte builders -----------------------------------------------------------------------------

struct Bytes {
    std::vector<uint8_t> Data;
    // Keeps the low eight bits and drops the rest, which is what lets the wider writers pass a
    // shifted value without masking it.
    Bytes& U8(uint32_t v) { Data.push_back(uint8_t(v)); return *this; }
    // Low byte first, as BMP and ICO store their numbers: 0x4D42 comes out as 0x42, 0x4D, the
    // letters "BM".
    Bytes& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    Bytes& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    // High byte first, for PNG, whose lengths, sizes and checksums are big-endian.
    Bytes& BE32(uint32_t v) { return U8(v >> 24).U8(v >> 16).U8(v >> 8).U8(v); }
    Bytes& Raw(std::initializer_list<uint8_t> b) { Data.insert(Data.end(), b); return *this; }
    Bytes& Raw(const std::vector<uint8_t>& b) { Data.insert(Data.end(), b.begin(), b.end()); return *this; }
    Bytes& Str(const char* s) { while (*s) U8(uint8_t(*s++)); return *this; }
};

// A BMP: file header, 40-byte info header, optional masks and palette, then rows as given.
std::vector<uint8_t> Bmp(int32_t w, int32_t h, int bits, uint32_t compression, const std::vector<uint8_t>& palette,
                         const std::vector<uint8_t>& rows, std::vector<uint32_t> masks = {})
{
    Bytes b;
    // The rows start after the headers, the masks and the palette: a 16-bit picture with three
    // masks and no palette has them at 14 + 40 + 12 = 66.
    uint32_t off = 14 + 40 + uint32_t(masks.size() * 4 + palette.size());
    b.U16(0x4D42).U32(off + uint32_t(rows.size())).U32(0).U32(off);
    // A negative height goes through the cast as its two's complement bits, so the reader sees the
    // same negative number and takes the rows as top-down.
    b.U32(40).U32(uint32_t(w)).U32(uint32_t(h)).U16(1).U16(uint32_t(bits)).U32(compression).U32(uint32_t(rows.size()));
    // The colour count is the palette's bytes over four, so a short palette is declared as short:
    // 12 bytes announce three colours even at 8 bits a pixel.
    b.U32(2835).U32(2835).U32(uint32_t(palette.size() / 4)).U32(0);
    for (uint32_t m : masks)
        b.U32(m);
    b.Raw(palette).Raw(rows);
    return b.Data;
}

// Runs a reader over bytes held in memory. The reader is a plain function pointer, so a lambda
// passed here must capture nothing; exceptions from the reader go through to the caller.
TDibImage Decode(const std::vector<uint8_t>& bytes, TDibImage (*reader)(TStream&) = ReadBmp)
{
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position at the end, so without this the reader would find no bytes.
    s.SetPosition(0);
    return reader(s);
}

// Drops the alpha byte, so a colour check holds whatever a format without alpha reports there.
uint32_t Px(const TDibImage& img, int x, int y) { return img.GetArgb(x, y) & 0xFFFFFF; }

// Every prefix and a set of single-byte corruptions must either decode or raise
// EInvalidGraphic; nothing else may escape and nothing may crash.
void ExpectRobust(const std::vector<uint8_t>& good, TDibImage (*reader)(TStream&))
{
    // Lengths run from zero, the empty file, to one byte less than the whole; the complete file is
    // not among them.
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        try {
            Decode(cut, reader);
        } catch (const EInvalidGraphic&) {
        }
    }
    // The fixed seed gives the same damaged files on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> bad = good;
        // The file must not be empty, as its size is the divisor here. The three writes may land
        // on one byte or repeat the value already there, so a copy can come out undamaged; that is
        // why decoding without an error is accepted too.
        for (int k = 0; k < 3; ++k)
            bad[rng() % bad.size()] = uint8_t(rng());
        try {
            // An exception of another type is not caught here and fails the calling test.
            Decode(bad, reader);
        } catch (const EInvalidGraphic&) {
        }
    }
}

// --- BMP ---------------------------------------------------------------------------------------------

TEST(GfxBmp, ReadsEveryUncompressedDepthBottomUpAndTopDown)
{
    // 2x2, bottom row first: (0,1)=blue (1,1)=green / (0,0)=red (1,0)=white.
    std::vector<uint8_t> rows24 = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    // Two pixels of three bytes make 6, padded to a row of 8. The first row in the file is the
    // bottom one, so its blue lands at (0, 1).
    TDibImage img = Decode(Bmp(2, 2, 24, 0, {}, rows24));
    EXPECT_EQ(img.Format(), pf24bit);
    EXPECT_EQ(Px(img, 0, 0), 0xFF0000u);
    EXPECT_EQ(Px(img, 1, 0), 0xFFFFFFu);
    EXPECT_EQ(Px(img, 0, 1), 0x0000FFu);
    // The same bytes with a negative height: the first row is now the top one, and blue moves to
    // (0, 0).
    TDibImage top = Decode(Bmp(2, -2, 24, 0, {}, rows24));
    EXPECT_EQ(Px(top, 0, 0), 0x0000FFu);

    // Palette entries are blue, green, red and an unused byte, so entry 1 is red and entry 2 is
    // blue.
    std::vector<uint8_t> pal = {0, 0, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0};
    TDibImage i8 = Decode(Bmp(3, 1, 8, 0, pal, {2, 1, 0, 0}));
    EXPECT_EQ(i8.Format(), pf8bit);
    EXPECT_EQ(i8.Row(0)[0], 2);
    EXPECT_EQ(Px(i8, 0, 0), 0x0000FFu);
    EXPECT_EQ(Px(i8, 1, 0), 0xFF0000u);
    // The high nibble is the left pixel: 0x12 gives index 1, then index 2.
    TDibImage i4 = Decode(Bmp(3, 1, 4, 0, pal, {0x12, 0x00, 0, 0}));
    EXPECT_EQ(Px(i4, 0, 0), 0xFF0000u);
    EXPECT_EQ(Px(i4, 1, 0), 0x0000FFu);
    // Nine pixels need a second byte. The top bit is the leftmost pixel, so the two 0x80 bytes set
    // pixels 0 and 8, and the other two bytes pad the row to four.
    TDibImage i1 = Decode(Bmp(9, 1, 1, 0, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}, {0x80, 0x80, 0, 0}));
    EXPECT_EQ(Px(i1, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(Px(i1, 1, 0), 0u);
    EXPECT_EQ(Px(i1, 8, 0), 0xFFFFFFu);

    // The bytes read as 0x7C00, the five red bits of the 5-5-5 layout used when no masks are
    // given. A full field of 31 must widen to 0xFF, not to 0xF8.
    TDibImage p555 = Decode(Bmp(1, 1, 16, 0, {}, {0x00, 0x7C, 0, 0}));
    EXPECT_EQ(p555.Format(), pf15bit);
    EXPECT_EQ(Px(p555, 0, 0), 0xFF0000u);
    TDibImage p565 = Decode(Bmp(1, 1, 16, 3, {}, {0xE0, 0x07, 0, 0}, {0xF800, 0x7E0, 0x1F}));
    EXPECT_EQ(p565.Format(), pf16bit);
    EXPECT_EQ(Px(p565, 0, 0), 0x00FF00u);
    // Blue, green and red come in that order, so 1, 2, 3 read as 0x030201; Px hides whatever
    // became of the fourth byte.
    TDibImage p32 = Decode(Bmp(1, 1, 32, 0, {}, {1, 2, 3, 4}));
    EXPECT_EQ(Px(p32, 0, 0), 0x030201u);
    // Ten bits a channel, a layout without a named pixel format. The bytes read as 0x3FF00000, red
    // with its ten bits set, which must scale down to 0xFF.
    TDibImage odd = Decode(Bmp(1, 1, 32, 3, {}, {0x00, 0x00, 0xF0, 0x3F}, {0x3FF00000, 0xFFC00, 0x3FF}));
    EXPECT_EQ(odd.Format(), pfCustom);
    EXPECT_EQ(Px(odd, 0, 0), 0xFF0000u);
}

TEST(GfxBmp, ReadsOs2CoreHeaders)
{
    Bytes b;
    // The rows start at 14 + 12 + 6 = 32: file header, 12-byte core header and two palette
    // triples. A reader that assumed four-byte palette entries would take the wrong colours.
    b.U16(0x4D42).U32(14 + 12 + 6 + 4).U32(0).U32(14 + 12 + 6);
    // In the core header the width and height are 16-bit fields, followed by the planes and the
    // bit count.
    b.U32(12).U16(1).U16(1).U16(1).U16(1);
    b.Raw({0, 0, 0, 0x10, 0x20, 0x30}); // two B,G,R triples
    b.Raw({0x80, 0, 0, 0});
    TDibImage img = Decode(b.Data);
    // The top bit of 0x80 selects entry 1, stored as 0x10, 0x20, 0x30 for blue, green, red.
    EXPECT_EQ(Px(img, 0, 0), 0x302010u);
}

TEST(GfxBmp, DecodesRunLengthEncodings)
{
    std::vector<uint8_t> pal(16 * 4);
    pal[4 * 1 + 2] = 0xFF; // 1 red
    pal[4 * 2 + 1] = 0xFF; // 2 green
    pal[4 * 3 + 0] = 0xFF; // 3 blue
    // 4x3 RLE8, bottom line: 3 x red, then absolute (green, blue, green) is cut at the width;
    // delta to the top line's x=2, one blue, end of picture.
    std::vector<uint8_t> rle8 = {3, 1, 0, 3, 2, 3, 2, 0, 0, 0, 0, 2, 2, 1, 1, 3, 0, 1};
    // After the run of three, the absolute block puts green at x = 3 and loses the other two; its
    // odd length is followed by a padding byte. The end of line moves to x = 0 on the middle line,
    // and the delta (2, 1) from there reaches x = 2 on the top line.
    TDibImage img = Decode(Bmp(4, 3, 8, 1, std::vector<uint8_t>(pal.begin(), pal.end()), rle8));
    EXPECT_EQ(img.Row(2)[0], 1);
    EXPECT_EQ(img.Row(2)[2], 1);
    EXPECT_EQ(img.Row(2)[3], 2);
    EXPECT_EQ(img.Row(1)[0], 0); // skipped pixels stay index 0
    EXPECT_EQ(img.Row(0)[2], 3);

    // RLE4: a run alternates its two nibbles.
    std::vector<uint8_t> rle4 = {5, 0x12, 0, 1};
    TDibImage img4 = Decode(Bmp(5, 1, 4, 2, pal, rle4));
    // Five pixels from 0x12 are 1, 2, 1, 2, 1. The last one fills only the high nibble of the
    // third byte, so the low nibble is left unchecked.
    EXPECT_EQ(img4.Row(0)[0], 0x12);
    EXPECT_EQ(img4.Row(0)[1], 0x12);
    EXPECT_EQ(img4.Row(0)[2] >> 4, 1);
}

TEST(GfxBmp, WritesWhatItReads)
{
    for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        SCOPED_TRACE(int(f));
        // A width of 7 leaves padding at the end of the rows in every format here but pf32bit; at
        // 24 bits, 21 bytes become 24.
        TBitmap bmp(7, 3, f);
        bmp.Canvas().Brush().SetColor(clBlack);
        bmp.Canvas().FillRect(Rect(0, 0, 7, 3));
        // Marking two opposite corners shows a picture turned upside down or mirrored, since
        // either change would move both marks away.
        bmp.Canvas().SetPixel(6, 2, clWhite);
        // One bit holds two colours, black and white here, so red is used from four bits up.
        bmp.Canvas().SetPixel(0, 0, f == pf1bit ? clWhite : clRed);
        TMemoryStream s;
        bmp.SaveToStream(s);
        s.SetPosition(0);
        TBitmap back;
        back.LoadFromStream(s);
        // The format must come back as well as the pixels: pf15bit and pf16bit both take two bytes
        // a pixel and are easily mistaken for one another.
        EXPECT_EQ(back.PixelFormat(), f);
        EXPECT_EQ(back.Canvas().Pixel(6, 2), clWhite);
        EXPECT_EQ(back.Canvas().Pixel(0, 0), f == pf1bit ? clWhite : clRed);
        EXPECT_EQ(back.Canvas().Pixel(3, 1), clBlack);
    }
}

TEST(GfxBmp, DamagedFilesRaiseInvalidGraphic)
{
    std::vector<uint8_t> pal(16 * 4, 0x40);
    // Three kinds of file are damaged in turn: run-length data, plain rows, and 16-bit rows with
    // masks, so that broken counts, sizes and masks are all tried.
    ExpectRobust(Bmp(4, 3, 8, 1, pal, {3, 1, 0, 3, 2, 3, 2, 0, 0, 0, 0, 2, 2, 1, 1, 3, 0, 1}), ReadBmp);
    ExpectRobust(Bmp(3, 2, 24, 0, {}, std::vector<uint8_t>(24, 0x11)), ReadBmp);
    ExpectRobust(Bmp(1, 1, 16, 3, {}, {0xE0, 0x07, 0, 0}, {0xF800, 0x7E0, 0x1F}), ReadBmp);

    // A header that claims a huge picture over a few bytes is refused before allocating.
    EXPECT_THROW(Decode(Bmp(60000, 60000, 24, 0, {}, {1, 2, 3, 4})), EInvalidGraphic);
    // The data is a valid end-of-picture code, so it is the 3.6 billion claimed pixels that must
    // bring the refusal.
    EXPECT_THROW(Decode(Bmp(60000, 60000, 8, 1, pal, {0, 1})), EInvalidGraphic);
    // Seven bits is not a BMP depth. A row would take 4 bytes, so the 16 given are more than
    // enough and the refusal cannot come from missing data.
    EXPECT_THROW(Decode(Bmp(2, 2, 7, 0, {}, std::vector<uint8_t>(16))), EInvalidGraphic);
    EXPECT_THROW(Decode(Bmp(2, -2, 8, 1, pal, {0, 1})), EInvalidGraphic); // RLE cannot be top-down
    // The right signature, but the file ends inside its header.
    EXPECT_THROW(Decode({'B', 'M', 0}), EInvalidGraphic);
    // Longer than a 14-byte file header, so it is the wrong signature that is put to the test and
    // not the length.
    EXPECT_THROW(Decode({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                 EInvalidGraphic);
}

// A picture too large to be read in one piece from a file is read row by row straight into
// the image: it must equal what the same bytes give from memory, at every plain depth, either
// way up, with the rows where the header's offset puts them; a file one byte short of its rows
// is refused as it is from memory (rows that exactly fill it are read straight in), and a file
// that is read ends at its end.
TEST(GfxBmp, LargeFilesReadAsFromMemory)
{
    std::mt19937 rng(77);
    // The name must sit in a writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/kym-bmp-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The descriptor was wanted for creating a unique file; the streams below open it by its path.
    close(fd);
    // Deletes the file on every way out of the test, including the early return of a failed
    // ASSERT.
    struct TRemove {
        const char* Path;
        ~TRemove() { unlink(Path); }
    } remove{path};
    struct TCase {
        int Bits;
        int32_t Height;
        uint32_t Compression;
        std::vector<uint32_t> Masks;
    };
    const TCase cases[] = {{8, 301, 0, {}},   {24, 301, 0, {}},  {24, -301, 0, {}},
                           {32, 301, 0, {}},  {32, -301, 0, {}}, {16, 301, 3, {0xF800, 0x7E0, 0x1F}},
                           {1, 2000, 0, {}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Bits) + " bits, height " + std::to_string(c.Height));
        // The odd width makes padding in the rows at 1, 8, 16 and 24 bits, so a reader that
        // confuses the row's length with its used bytes goes wrong.
        const int32_t width = 257;
        // Rounds the bits up to whole 32-bit words: 257 pixels of 24 bits are 6168 bits, 193
        // words, 772 bytes, of which 771 are used.
        const size_t stride = size_t((width * c.Bits + 31) / 32 * 4);
        // The random fill covers the padding bytes too, and the comparisons further down include
        // them.
        std::vector<uint8_t> rows(stride * size_t(std::abs(c.Height)));
        for (auto& b : rows)
            b = uint8_t(rng());
        std::vector<uint8_t> palette;
        // Depths of up to eight bits get a full table, four bytes for each possible index: 1024
        // bytes at 8 bits, 8 at 1 bit.
        if (c.Bits <= 8)
            for (int i = 0; i < (1 << c.Bits) * 4; ++i)
                palette.push_back(uint8_t(rng()));
        std::vector<uint8_t> bytes = Bmp(width, c.Height, c.Bits, c.Compression, palette, rows, c.Masks);
        // Keeps the cases large if someone edits the sizes. The 1-bit one has the least to spare,
        // with 2000 rows of 36 bytes, 72000 against 65536.
        ASSERT_GT(bytes.size(), 64u * 1024);
        for (const bool gap : {false, true}) {
            std::vector<uint8_t> file = bytes;
            if (gap) {
                // Eight bytes between the colour table and the rows, as the offset says.
                const uint32_t offset = uint32_t(bytes.size() - rows.size());
                file.insert(file.begin() + offset, 8, 0xEE);
                const uint32_t moved = offset + 8;
                // The offset field is at byte 10, after the signature, the file size and a
                // reserved word. The size field keeps its old value, now eight too small, and the
                // file must still read.
                std::memcpy(file.data() + 10, &moved, 4);
            }
            // Taken from the complete bytes in memory, before the short copy is made, as the
            // reference for the file reader.
            const TDibImage expected = Decode(file);
            for (const bool shortOne : {false, true}) {
                SCOPED_TRACE(std::string(gap ? "gap" : "no gap") + (shortOne ? ", one byte short" : ""));
                std::vector<uint8_t> written = file;
                if (shortOne)
                    written.pop_back();
                {
                    // The inner block ends the writer's life before the same path is opened for
                    // reading.
                    TFileStream out(path, fmCreate);
                    out.WriteBuffer(written.data(), int64_t(written.size()));
                }
                TFileStream in(path, fmOpenRead);
                if (shortOne) {
                    EXPECT_THROW(ReadBmp(in), EInvalidGraphic);
                    continue;
                }
                // Counting starts after the file is open and the expected picture is built, so the
                // largest block found belongs to this one read.
                watched_new::StartCounting();
                const TDibImage got = ReadBmp(in);
                const size_t largest = watched_new::LargestCounted();
                watched_new::StopCounting();
                // Rows that exactly fill the file go straight into the image, never through a
                // block holding the whole file.
                EXPECT_LT(largest, written.size()) << "the file was read whole first";
                EXPECT_EQ(in.Position(), int64_t(written.size()));
                // The sizes are asserted because the memcmp calls below would otherwise run over
                // pictures of different lengths.
                ASSERT_EQ(got.Width(), expected.Width());
                ASSERT_EQ(got.Height(), expected.Height());
                EXPECT_EQ(got.Format(), expected.Format());
                EXPECT_EQ(got.Palette().size(), expected.Palette().size());
                EXPECT_EQ(std::memcmp(got.Palette().data(), expected.Palette().data(),
                                      expected.Palette().size() * sizeof(TRGBQuad)),
                          0);
                EXPECT_EQ(std::memcmp(got.Bits(), expected.Bits(), expected.ByteCount()), 0);
                // The rows are the file's, bottom row first unless the height says otherwise.
                const size_t lastRow = size_t(std::abs(c.Height) - 1);
                // Row 0 is the top of the picture. The file's first row is therefore Row(300) for
                // a height of 301 and Row(0) for -301.
                EXPECT_EQ(std::memcmp(got.Row(c.Height > 0 ? int32_t(lastRow) : 0), rows.data(), stride), 0);
            }
        }
    }
}

// --- ICO ---------------------------------------------------------------------------------------------

std::vector<uint8_t> IcoDibEntry(int w, int h, int bits, const std::vector<uint8_t>& palette,
                                 const std::vector<uint8_t>& rows, const std::vector<uint8_t>& andRows)
{
    Bytes b;
    // The stored height is doubled because it counts the colour rows and the mask rows together: a
    // 2 x 2 icon says 4.
    b.U32(40).U32(uint32_t(w)).U32(uint32_t(2 * h)).U16(1).U16(uint32_t(bits)).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    b.Raw(palette).Raw(rows).Raw(andRows);
    return b.Data;
}

std::vector<uint8_t> Ico(const std::vector<std::pair<int, std::vector<uint8_t>>>& entries)
{
    Bytes b;
    b.U16(0).U16(1).U16(uint32_t(entries.size()));
    // Picture data starts after the 6-byte header and 16 bytes for each entry; with two entries
    // the first picture is at 38.
    uint32_t offset = 6 + 16 * uint32_t(entries.size());
    for (const auto& [size, data] : entries) {
        // The size takes one byte for each side, so this builder suits icons under 256 pixels. The
        // bit count of 32 is fixed here, even where the entry's own header says 24.
        b.U8(uint32_t(size)).U8(uint32_t(size)).U8(0).U8(0).U16(1).U16(32).U32(uint32_t(data.size())).U32(offset);
        offset += uint32_t(data.size());
    }
    // The pictures must follow in the order of the directory, since the offsets were added up in
    // that order.
    for (const auto& e : entries)
        b.Raw(e.second);
    return b.Data;
}

TEST(GfxIco, PicksTheLargestEntryAndAppliesItsMask)
{
    // 1x1 entry and a 2x2 24-bit entry whose AND mask makes (1,0) transparent.
    auto small = IcoDibEntry(1, 1, 24, {}, {0, 0, 0xFF, 0}, {0, 0, 0, 0});
    std::vector<uint8_t> rows = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, // bottom row: blue, green
                                 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    std::vector<uint8_t> andRows = {0x00, 0, 0, 0, 0x40, 0, 0, 0}; // bottom row none, top row x=1
    auto large = IcoDibEntry(2, 2, 24, {}, rows, andRows);
    TDibImage img = Decode(Ico({{1, small}, {2, large}}), ReadIco);
    ASSERT_EQ(img.Width(), 2);
    // The mask becomes the alpha channel: a clear bit gives 0xFF and a set bit gives 0. The 0x40
    // in the second mask row is the second pixel from the left, in the top row.
    EXPECT_EQ(img.Alpha(), afDefined);
    EXPECT_EQ(img.GetArgb(0, 0), 0xFFFF0000u);
    EXPECT_EQ(img.GetArgb(1, 0) >> 24, 0u);
    EXPECT_EQ(img.GetArgb(1, 1), 0xFF00FF00u);

    TIcon icon;
    TMemoryStream s;
    auto file = Ico({{2, large}});
    s.WriteBuffer(file.data(), int64_t(file.size()));
    s.SetPosition(0);
    icon.LoadFromStream(s);
    EXPECT_TRUE(icon.Transparent());
    TBitmap target(2, 2, pf24bit);
    // Yellow occurs nowhere in the icon, so finding it at (1, 0) after drawing proves that the
    // masked pixel was skipped.
    target.Canvas().Brush().SetColor(clYellow);
    target.Canvas().FillRect(Rect(0, 0, 2, 2));
    target.Canvas().Draw(0, 0, icon);
    EXPECT_EQ(target.Canvas().Pixel(0, 0), clRed);
    EXPECT_EQ(target.Canvas().Pixel(1, 0), clYellow);
    TMemoryStream saved;
    icon.SaveToStream(saved);
    // Compares lengths alone; the saved bytes may differ from the loaded ones.
    EXPECT_EQ(saved.Size(), int64_t(file.size()));

    // With two entries the damage can hit the directory as well as the pictures, giving offsets
    // and sizes that point outside the file.
    ExpectRobust(Ico({{1, small}, {2, large}}), ReadIco);
}

// --- PNG ---------------------------------------------------------------------------------------------

// A PNG made with zlib alone, so the reader is checked against bytes libpng did not write.
std::vector<uint8_t> Png(uint32_t w, uint32_t h, int depth, int colorType, const std::vector<uint8_t>& raw,
                         const std::vector<std::pair<const char*, std::vector<uint8_t>>>& extra = {})
{
    Bytes b;
    b.Raw({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        b.BE32(uint32_t(data.size()));
        // Taken after the length is written, because a chunk's checksum covers its type and data
        // but not the length.
        size_t start = b.Data.size();
        b.Str(type).Raw(data);
        b.BE32(uint32_t(crc32(0, b.Data.data() + start, uInt(b.Data.size() - start))));
    };
    Bytes ihdr;
    // The three zeros are the compression method, the filter method and no interlacing.
    ihdr.BE32(w).BE32(h).U8(uint32_t(depth)).U8(uint32_t(colorType)).U8(0).U8(0).U8(0);
    chunk("IHDR", ihdr.Data);
    // Extra chunks go between IHDR and IDAT, where PLTE and tRNS belong, in the order given; the
    // caller must put PLTE before tRNS.
    for (const auto& [type, data] : extra)
        chunk(type, data);
    // Goes into compress as the room available and comes back as the bytes used, which is why the
    // buffer is cut to it afterwards.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(size);
    compress(z.data(), &size, raw.data(), uLong(raw.size()));
    z.resize(size);
    chunk("IDAT", z);
    chunk("IEND", {});
    return b.Data;
}

TEST(GfxPng, DecodesColourTypesAndTransparency)
{
    // 1-bit grey, two rows (filter byte 0 each).
    TDibImage grey = Decode(Png(3, 2, 1, 0, {0, 0xA0, 0, 0x40}), ReadPng);
    EXPECT_EQ(grey.Format(), pf24bit);
    // After the filter byte, 0xA0 is binary 1010, giving white, black, white; 0x40 in the second
    // row makes its middle pixel white.
    EXPECT_EQ(Px(grey, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(Px(grey, 1, 0), 0u);
    EXPECT_EQ(Px(grey, 1, 1), 0xFFFFFFu);

    // Palette with tRNS: entry 1 fully transparent.
    TDibImage pal = Decode(Png(2, 1, 8, 3, {0, 0, 1}, {{"PLTE", {255, 0, 0, 0, 0, 255}}, {"tRNS", {255, 0}}}), ReadPng);
    // The transparency chunk turns a palette picture into 32-bit pixels with alpha. Its two bytes
    // are the alphas of entries 0 and 1.
    EXPECT_EQ(pal.Format(), pf32bit);
    EXPECT_EQ(pal.Alpha(), afDefined);
    EXPECT_EQ(pal.GetArgb(0, 0), 0xFFFF0000u);
    EXPECT_EQ(pal.GetArgb(1, 0) >> 24, 0u);

    // 16-bit RGBA keeps the high bytes.
    TDibImage deep = Decode(Png(1, 1, 16, 6, {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x80, 0x00}), ReadPng);
    // Red 0x1234, green 0x5678, blue 0x9ABC and alpha 0x8000 shrink to 12, 56, 9A and 80; GetArgb
    // puts the alpha on top.
    EXPECT_EQ(deep.GetArgb(0, 0), 0x8012569Au);

    ExpectRobust(Png(3, 2, 8, 2, std::vector<uint8_t>(2 * 10, 0x33)), ReadPng);
    // The header claims 3.6 billion pixels over four bytes of data, which has to end in the
    // ordinary error.
    EXPECT_THROW(Decode(Png(60000, 60000, 8, 2, {0, 1, 2, 3}), ReadPng), EInvalidGraphic);
}

TEST(GfxPng, RoundTripsRgbAndAlpha)
{
    TDibImage rgb(5, 4, pf24bit);
    TDibImage rgba(5, 4, pf32bit);
    rgba.SetAlpha(afDefined);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            uint32_t v = uint32_t(x * 50) << 16 | uint32_t(y * 60) << 8 | uint32_t(x * y * 10);
            rgb.SetArgb(x, y, v);
            // Alpha runs from 0 to 240 across the row. At x = 0 the pixels are fully transparent
            // yet keep a colour, 0x00B400 at y = 3, and the exact comparison below fails if
            // writing or reading drops it.
            rgba.SetArgb(x, y, v | uint32_t(x * 60) << 24);
        }
    for (const TDibImage* src : {&rgb, &rgba}) {
        TMemoryStream s;
        WritePng(s, *src);
        s.SetPosition(0);
        TDibImage back = ReadPng(s);
        // The RGB picture must not gain an alpha channel on the way, nor the other one lose its
        // own.
        ASSERT_EQ(back.Format(), src->Format());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(back.GetArgb(x, y), src->GetArgb(x, y));
    }
}

// --- JPEG --------------------------------------------------------------------------------------------

TDibImage Gradient(int w, int h)
{
    // Smooth slopes in red and green with a constant blue: JPEG keeps such a picture closely,
    // which makes a narrow tolerance possible.
    TDibImage img(w, h, pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetArgb(x, y, uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h) << 8 | 0x80);
    return img;
}

std::vector<uint8_t> JpegBytes(const TDibImage& img, int quality)
{
    TMemoryStream s;
    WriteJpeg(s, img, quality);
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

TEST(GfxJpeg, RoundTripsWithQualityAndScaledDecoding)
{
    TDibImage img = Gradient(64, 48);
    std::vector<uint8_t> fine = JpegBytes(img, 95), coarse = JpegBytes(img, 10);
    EXPECT_LT(coarse.size(), fine.size());
    // ReadJpeg also takes a scale, so a lambda without captures gives it the one-argument shape
    // that Decode expects.
    TDibImage back = Decode(fine, [](TStream& s) { return ReadJpeg(s); });
    ASSERT_EQ(back.Width(), 64);
    // JPEG works in blocks of 8, so steps of 7 sample different places within the blocks, edges
    // included.
    for (int y = 0; y < 48; y += 7)
        for (int x = 0; x < 64; x += 7) {
            uint32_t a = img.GetArgb(x, y), b = back.GetArgb(x, y);
            for (int sh : {0, 8, 16})
                EXPECT_NEAR(int((a >> sh) & 0xFF), int((b >> sh) & 0xFF), 8);
        }
    // Decodes at one eighth: 64 x 48 becomes 8 x 6.
    TDibImage eighth = Decode(fine, [](TStream& s) { return ReadJpeg(s, 8); });
    EXPECT_EQ(eighth.Width(), 8);
    EXPECT_EQ(eighth.Height(), 6);
    TMemoryStream s;
    s.WriteBuffer(fine.data(), int64_t(fine.size()));
    s.SetPosition(0);
    TJpegInfo info = ReadJpegInfo(s);
    EXPECT_EQ(info.Width, 64);
    // Reading the information must put the stream back, so that a decoder can start from the same
    // place.
    EXPECT_EQ(s.Position(), 0);
    // Gives the strongest reduction that still covers the size asked for: 8 x 6 is met exactly by
    // 8, a width of 9 needs the 16 x 12 of scale 4, and a request larger than the picture stays at
    // 1.
    EXPECT_EQ(JpegScaleFor(info, 8, 6), 8);
    EXPECT_EQ(JpegScaleFor(info, 9, 6), 4);
    EXPECT_EQ(JpegScaleFor(info, 100, 100), 1);
}

TEST(GfxJpeg, TruncatedOrDamagedFilesRaiseInvalidGraphic)
{
    std::vector<uint8_t> good = JpegBytes(Gradient(32, 16), 80);
    // Half the file still has its start in order, so the reader gets some way before the data runs
    // out.
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2));
    EXPECT_THROW(Decode(cut, [](TStream& s) { return ReadJpeg(s); }), EInvalidGraphic);
    ExpectRobust(good, [](TStream& s) { return ReadJpeg(s); });
}

TEST(GfxJpeg, GraphicKeepsItsBytesAndRescales)
{
    std::vector<uint8_t> bytes = JpegBytes(Gradient(64, 48), 90);
    TMemoryStream in;
    in.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    in.SetPosition(0);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(in);
    EXPECT_EQ(jpeg.Width(), 64);
    // The scale changes the size reported, 64 / 4 = 16, but not what is saved: the output must
    // equal the loaded bytes, with no second encoding.
    jpeg.SetScale(jsQuarter);
    EXPECT_EQ(jpeg.Width(), 16);
    TMemoryStream out;
    jpeg.SaveToStream(out);
    ASSERT_EQ(out.Size(), int64_t(bytes.size()));
    EXPECT_EQ(0, std::memcmp(out.Memory(), bytes.data(), bytes.size()));

    TBitmap bmp(4, 4, pf24bit);
    TJPEGImage fromBitmap;
    fromBitmap.Assign(bmp);
    fromBitmap.SetCompressionQuality(50);
    TMemoryStream encoded;
    fromBitmap.SaveToStream(encoded);
    // The exact size depends on the encoder, so the check asks only for more than a token amount
    // of output.
    EXPECT_GT(encoded.Size(), 100);
}

// --- metafiles and the picture holder ----------------------------------------------------------

TEST(GfxPicture, MetafilesAreRefusedWithAClearMessage)
{
    TMetafile meta;
    // The four signature bytes contain no zero, so the constructor from a C string keeps them all;
    // with the padding there are 44 bytes.
    TStringStream placeable(std::string("\xD7\xCD\xC6\x9A") + std::string(40, '\0'));
    try {
        meta.LoadFromStream(placeable);
        // Reached only if nothing was thrown.
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Metafiles are not supported");
    }
    // 44 bytes is the least that can hold the four letters at offset 40.
    std::string emf(44, '\0');
    emf[0] = 1;
    emf[40] = ' ';
    emf[41] = 'E';
    emf[42] = 'M';
    emf[43] = 'F';
    EXPECT_TRUE(IsMetafileSignature(reinterpret_cast<const uint8_t*>(emf.data()), emf.size()));
    // At 46 characters it is long enough to be examined at offset 40, so it is refused for its
    // content and not its length.
    TStringStream other("not a metafile at all, just some text here....");
    EXPECT_THROW(meta.LoadFromStream(other), EInvalidGraphic);
}

class NullGraphic : public TBitmap {
public:
    // Gives the subclass an identity of its own; by the inherited one the registry checks below
    // could not tell it from TBitmap.
    TGraphicClass ClassType() const override { return GraphicClassOf<NullGraphic>(); }
};

TEST(GfxPicture, RegistryPicksClassesByExtensionNewestFirst)
{
    // Lookup ignores both the leading dot and the case.
    EXPECT_EQ(TPicture::FindGraphicClass(".JPG"), GraphicClassOf<TJPEGImage>());
    EXPECT_EQ(TPicture::FindGraphicClass("bmp"), GraphicClassOf<TBitmap>());
    EXPECT_EQ(TPicture::FindGraphicClass("xyz"), nullptr);
    AnsiString filter = TPicture::GraphicFilter();
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // filter begins with the combined entry.
    EXPECT_EQ(filter.rfind("All (*.ico;*.bmp;*.jpg;*.jpeg)|*.ico;*.bmp;*.jpg;*.jpeg|", 0), 0u);
    EXPECT_NE(filter.find("|Bitmaps (*.bmp)|*.bmp|"), AnsiString::npos);
    // Metafiles are recognised (and refused) by name, but never offered.
    EXPECT_EQ(TPicture::FindGraphicClass("wmf"), GraphicClassOf<TMetafile>());
    EXPECT_EQ(filter.find("wmf"), AnsiString::npos);
    EXPECT_EQ(filter.find("emf"), AnsiString::npos);

    TPicture::RegisterFileFormat("bmp", "Other bitmaps", GraphicClassOf<NullGraphic>());
    EXPECT_EQ(TPicture::FindGraphicClass("BMP"), GraphicClassOf<NullGraphic>());
    // Must be undone: the registry is static, and a lookup of "bmp" later in the program would
    // still find this class.
    TPicture::UnregisterGraphicClass(GraphicClassOf<NullGraphic>());
    EXPECT_EQ(TPicture::FindGraphicClass("bmp"), GraphicClassOf<TBitmap>());

    TPicture pic;
    // This test creates no such file; the unknown extension is expected to be the error.
    EXPECT_THROW(pic.LoadFromFile("/tmp/picture.xyz"), EInvalidGraphic);
    TBitmap bmp(3, 2, pf24bit);
    char path[] = "/tmp/kym_gfx_XXXXXX.bmp";
    // The 4 keeps the ".bmp" ending out of the replaced part. The ending is needed because
    // LoadFromFile chooses the class by it.
    int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    bmp.SaveToFile(path);
    pic.LoadFromFile(path);
    // Removed before the checks, so a failing ASSERT leaves no file behind.
    std::remove(path);
    ASSERT_NE(dynamic_cast<TBitmap*>(pic.Graphic()), nullptr);
    EXPECT_EQ(pic.Width(), 3);
    TPicture copy;
    copy.Assign(pic);
    // The copy must own a graphic of its own rather than share the source's.
    EXPECT_NE(copy.Graphic(), pic.Graphic());
    EXPECT_EQ(copy.Height(), 2);
    EXPECT_THROW(TJPEGImage().Assign(TIcon()), EConvertError);
}

} // namespace
} // namespace kym
