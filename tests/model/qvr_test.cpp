#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/dHLS.h"
#include "model/uExtGraphic.h"
#include "model/uQVR.h"
#include "model/uThumbnail.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/streams.h"
#include "tests/model/pictest_helpers.h"

namespace kym {
namespace {

using namespace pictest;
using ByteVector = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Rectangle-codec data written by hand

// Bits least significant first, as the decoder takes them from little-endian words.
class CodecBits {
public:
    CodecBits& Put(unsigned value, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (FCount % 8 == 0)
                FBytes.push_back(0);
            FBytes.back() |= uint8_t(((value >> i) & 1u) << (FCount % 8));
            ++FCount;
        }
        return *this;
    }
    CodecBits& Mode(unsigned mode) { return Put(mode, 3); }
    CodecBits& Raw(std::initializer_list<unsigned> values, int bits = 8)
    {
        Mode(2);
        for (unsigned v : values)
            Put(v, bits);
        return *this;
    }
    CodecBits& Fill(unsigned value, int bits = 8) { return Mode(0).Put(0, 3).Put(value, bits); }
    const ByteVector& Data() const { return FBytes; }

private:
    ByteVector FBytes;
    size_t FCount = 0;
};

struct Decoded {
    bool Ok = false;
    ByteVector Out;
};

Decoded DecodeCodec(const ByteVector& data, int width, int height, size_t outSize)
{
    tIMGRect codec;
    Decoded d;
    d.Ok = codec.Decode(data.data(), data.size(), 0, width, height, outSize);
    d.Out.assign(codec.Buffer, codec.Buffer + codec.BufferSize);
    return d;
}

// Rows of `w` bytes (stored `stride` apart), coded as four raw quadrants.
ByteVector RawCoded(const ByteVector& rows, int w, int height, size_t stride, unsigned valueBits = 8)
{
    CodecBits bits;
    bits.Put(valueBits, 8);
    const int xm = w / 2, ym = height / 2;
    const int quadrants[4][4] = {{0, 0, xm, ym}, {xm, 0, w, ym}, {xm, ym, w, height}, {0, ym, xm, height}};
    for (const auto& q : quadrants) {
        if (q[0] >= q[2] || q[1] >= q[3])
            continue;
        bits.Mode(2);
        for (int y = q[1]; y < q[3]; ++y)
            for (int x = q[0]; x < q[2]; ++x)
                bits.Put(rows[size_t(y) * stride + size_t(x)], 8);
    }
    return bits.Data();
}

TEST(QvrCodecTest, EightBitValuesFillTheFourQuadrants)
{
    // The high nibble of the first byte is not looked at.
    CodecBits bits;
    bits.Put(0xF8, 8).Raw({11}).Raw({22}).Raw({33}).Raw({44});
    Decoded d = DecodeCodec(bits.Data(), 2, 2, 8);
    EXPECT_TRUE(d.Ok);
    EXPECT_EQ(d.Out, (ByteVector{11, 22, 0, 0, 44, 33, 0, 0}));
}

TEST(QvrCodecTest, PackedPixelsAreCodedAsBytesAtAStrideOfFour)
{
    // Four bits a pixel at width 5: rows of 3 bytes, 4 apart.
    CodecBits bits;
    bits.Put(0x04, 8).Raw({1}).Raw({2, 3}).Raw({5, 6}).Raw({4});
    Decoded d = DecodeCodec(bits.Data(), 5, 2, 8);
    EXPECT_TRUE(d.Ok);
    EXPECT_EQ(d.Out, (ByteVector{1, 2, 3, 0, 4, 5, 6, 0}));
}

TEST(QvrCodecTest, RangeFills)
{
    CodecBits bits;
    bits.Put(0x08, 8);
    bits.Mode(0).Put(7, 3).Put(5, 7).Put(100, 7);               // the initial range: 7 bits over 0
    bits.Fill(200);                                              // code 0: one value
    bits.Mode(0).Put(3, 3).Put(250, 8).Put(3, 4).Put(10, 4);     // code 3: 4-bit deltas, modulo 256
    bits.Mode(0).Put(7, 3).Put(0, 4).Put(15, 4);                 // code 7: the previous range again
    Decoded d = DecodeCodec(bits.Data(), 4, 2, 8);
    EXPECT_TRUE(d.Ok);
    EXPECT_EQ(d.Out, (ByteVector{5, 100, 200, 200, 250, 9, 253, 4}));
}

TEST(QvrCodecTest, SplitsSkipEmptyBlocks)
{
    // Width 2, height 4: the top-left quadrant is one byte wide; split, its two left halves
    // are empty and read nothing.
    CodecBits bits;
    bits.Put(0x08, 8).Mode(1).Raw({11}).Raw({22}).Fill(33).Fill(44).Fill(55);
    Decoded d = DecodeCodec(bits.Data(), 2, 4, 16);
    EXPECT_TRUE(d.Ok);
    EXPECT_EQ(d.Out, (ByteVector{11, 33, 0, 0, 22, 33, 0, 0, 55, 44, 0, 0, 55, 44, 0, 0}));

    // Mode 7 splits twice: a 2 x 2 quadrant becomes four 1 x 1 blocks, each split again.
    CodecBits twice;
    twice.Put(0x08, 8).Mode(7).Raw({1}).Raw({2}).Raw({3}).Raw({4}).Fill(5).Fill(6).Fill(7);
    d = DecodeCodec(twice.Data(), 4, 4, 16);
    EXPECT_TRUE(d.Ok);
    EXPECT_EQ(d.Out, (ByteVector{1, 2, 5, 5, 4, 3, 5, 5, 7, 7, 6, 6, 7, 7, 6, 6}));
}

TEST(QvrCodecTest, CopiesFromTheHistory)
{
    CodecBits bits;
    bits.Put(0x08, 8);
    bits.Mode(1).Raw({7}).Raw({8});  // top-left: history (1,0), (0,0), then (0,0) for the quadrant
    bits.Mode(3).Put(0, 8);          // top-right: entry 0 is still the earlier quadrant's (1,0)
    bits.Mode(1).Raw({9}).Raw({10}); // bottom-right: history (3,1), (2,1), then (2,1)
    bits.Mode(3).Put(1, 8);          // bottom-left: the block finished second in its quadrant
    Decoded d = DecodeCodec(bits.Data(), 4, 2, 8);
    EXPECT_TRUE(d.Ok);
    EXPECT_EQ(d.Out, (ByteVector{8, 7, 7, 0, 10, 9, 10, 9}));
}

TEST(QvrCodecTest, CopiesReachingOutsideTheOutputAreDropped)
{
    // The bottom-left quadrant copies a 2 x 2 block from (3, 2) of a 4 x 3 output: its
    // rows would read past the end. Guard bytes after the output must stay as they are.
    CodecBits bits;
    bits.Put(0x08, 8).Fill(1).Fill(2).Mode(1).Fill(3).Fill(4).Fill(5).Fill(6).Mode(3).Put(2, 8);
    ByteVector buffer(12 + 16, 0xAB);
    std::fill(buffer.begin(), buffer.begin() + 12, 0);
    QvrRectDecode(bits.Data().data(), bits.Data().size(), buffer.data(), 4, 3, 12);
    EXPECT_EQ(ByteVector(buffer.begin(), buffer.begin() + 12), (ByteVector{1, 1, 2, 2, 0, 0, 3, 4, 0, 0, 6, 5}));
    EXPECT_EQ(ByteVector(buffer.begin() + 12, buffer.end()), ByteVector(16, 0xAB));

    // An output smaller than the rows: nothing is written beyond it either.
    CodecBits wide;
    wide.Put(0x08, 8).Fill(1).Fill(2).Fill(3).Fill(4);
    ByteVector small(6 + 16, 0xAB);
    QvrRectDecode(wide.Data().data(), wide.Data().size(), small.data(), 4, 4, 6);
    EXPECT_EQ(ByteVector(small.begin() + 6, small.end()), ByteVector(16, 0xAB));
}

TEST(QvrCodecTest, UnacceptedModesAndMissingDataStopDecoding)
{
    for (unsigned mode : {4u, 5u, 6u}) {
        CodecBits bits;
        bits.Put(0x08, 8).Raw({9}).Mode(mode).Raw({1}).Raw({2});
        Decoded d = DecodeCodec(bits.Data(), 2, 2, 8);
        EXPECT_FALSE(d.Ok) << mode;
        EXPECT_EQ(d.Out, (ByteVector{9, 0, 0, 0, 0, 0, 0, 0})) << mode;
    }
    CodecBits cut;
    cut.Put(0x08, 8).Raw({9}).Mode(2);
    Decoded d = DecodeCodec(cut.Data(), 2, 2, 8);
    EXPECT_FALSE(d.Ok);
    EXPECT_EQ(d.Out[0], 9);
    EXPECT_FALSE(DecodeCodec({}, 2, 2, 8).Ok);
}

TEST(QvrCodecTest, EndlessSplitsOfOnePixelEndWithoutExhaustingTheStack)
{
    // A 1 x 1 block split in four contains itself; data of nothing but split codes.
    CodecBits bits;
    bits.Put(0x08, 8);
    for (int i = 0; i < 400000; ++i)
        bits.Mode(1);
    Decoded d = DecodeCodec(bits.Data(), 1, 1, 4);
    EXPECT_FALSE(d.Ok);
}

TEST(QvrCodecTest, DecodesRunSideBySide)
{
    std::mt19937 random(7);
    std::vector<ByteVector> inputs;
    for (int i = 0; i < 8; ++i) {
        ByteVector data(3000);
        for (uint8_t& b : data)
            b = uint8_t(random());
        data[0] = 0x08;
        inputs.push_back(data);
    }
    std::vector<ByteVector> expected;
    for (const ByteVector& data : inputs)
        expected.push_back(DecodeCodec(data, 64, 64, 64 * 64).Out);
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (size_t i = 0; i < inputs.size(); ++i)
                    if (DecodeCodec(inputs[i], 64, 64, 64 * 64).Out != expected[i])
                        ++mismatches[size_t(t)];
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// ---------------------------------------------------------------------------------------------
// QVR files written by hand

struct QvrSpec {
    int Width = 1;
    int Height = 1;
    int Bits = 8;
    int Compression = 0;
    ByteVector Palette; // triples
    uint32_t ImageFlags = 0;
    ByteVector Pixels;
    uint32_t CodedSize = 0;
    ByteVector Thumbnail;
    uint16_t ThumbnailCoding = 0;
    uint8_t Flags = 0;
    uint16_t HeaderSize = 24;
};

void PutU16(ByteVector& b, size_t at, unsigned v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void PutU32(ByteVector& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// File header, thumbnail, image header, palette, pixels.
ByteVector MakeQvr(const QvrSpec& s)
{
    ByteVector file(24, 0);
    file[0] = 0x1A, file[1] = 'Q', file[2] = 'V', file[3] = 'R';
    PutU16(file, 8, s.HeaderSize);
    const size_t imageAt = 24 + s.Thumbnail.size();
    PutU16(file, 12, s.Thumbnail.empty() ? 0 : 24);
    PutU16(file, 14, unsigned(imageAt));
    file[16] = s.Flags;
    PutU16(file, 20, s.ThumbnailCoding);
    file.insert(file.end(), s.Thumbnail.begin(), s.Thumbnail.end());
    ByteVector image(28, 0);
    PutU16(image, 0, 28);
    PutU16(image, 2, unsigned(s.Width));
    PutU16(image, 4, unsigned(s.Height));
    PutU16(image, 6, unsigned(s.Bits));
    PutU16(image, 8, unsigned(s.Compression));
    PutU16(image, 10, unsigned(s.Palette.size() / 3));
    PutU32(image, 12, s.ImageFlags | (s.Palette.empty() ? 0u : uint32_t(qiHasPalette)));
    PutU32(image, 20, s.CodedSize);
    PutU16(image, 24, unsigned(28 + s.Palette.size()));
    file.insert(file.end(), image.begin(), image.end());
    file.insert(file.end(), s.Palette.begin(), s.Palette.end());
    file.insert(file.end(), s.Pixels.begin(), s.Pixels.end());
    return file;
}

std::string Str(const ByteVector& b) { return std::string(b.begin(), b.end()); }

std::unique_ptr<TQVR> LoadQvr(const ByteVector& bytes)
{
    auto qvr = std::make_unique<TQVR>();
    LoadInto(*qvr, Str(bytes));
    return qvr;
}

std::string ErrorOf(const ByteVector& bytes)
{
    try {
        LoadQvr(bytes);
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    }
    return "";
}

ByteVector Zlib(const ByteVector& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    ByteVector out(size);
    compress(out.data(), &size, raw.data(), uLong(raw.size()));
    out.resize(size);
    return out;
}

size_t RowBytesOf(int width, int bits) { return size_t((width * bits + 31) / 32 * 4); }

// A picture's logical pixels: palette indices (or, for 24 bits, colours) per pixel, top row
// first, and the rows of the file (bottom-up, packed most significant bits first).
struct Logical {
    int Width, Height, Bits;
    std::vector<uint32_t> Values;

    ByteVector Rows() const
    {
        const size_t rowBytes = RowBytesOf(Width, Bits);
        ByteVector rows(rowBytes * size_t(Height), 0);
        for (int y = 0; y < Height; ++y) {
            uint8_t* row = rows.data() + size_t(Height - 1 - y) * rowBytes;
            for (int x = 0; x < Width; ++x) {
                uint32_t v = Values[size_t(y * Width + x)];
                if (Bits == 24) {
                    row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
                    continue;
                }
                size_t bit = size_t(x) * size_t(Bits);
                unsigned shifted = v << (16 - Bits - bit % 8);
                row[bit / 8] |= uint8_t(shifted >> 8);
                if (bit % 8 + size_t(Bits) > 8)
                    row[bit / 8 + 1] |= uint8_t(shifted);
            }
        }
        return rows;
    }
};

Logical Sample(int width, int height, int bits)
{
    Logical l{width, height, bits, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            l.Values.push_back(bits == 24 ? uint32_t(x * 40 + 3) << 16 | uint32_t(y * 60 + 5) << 8 | uint32_t(x * y + 9)
                                          : uint32_t(x + 3 * y) % (1u << bits));
    return l;
}

ByteVector PaletteFor(int bits)
{
    ByteVector triples;
    for (int i = 0; i < (1 << std::min(bits, 8)); ++i) {
        triples.push_back(uint8_t(i * 29 + 1));
        triples.push_back(uint8_t(200 - i));
        triples.push_back(uint8_t(i * 3));
    }
    return triples;
}

std::vector<uint32_t> Expected(const Logical& l, const ByteVector& palette)
{
    std::vector<uint32_t> out;
    for (uint32_t v : l.Values) {
        if (l.Bits == 24) {
            out.push_back(0xFF000000u | v);
            continue;
        }
        const uint8_t* p = palette.data() + 3 * v;
        out.push_back(0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    return out;
}

struct LayoutCase {
    int Bits;
    int Compression;
};

class QvrLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(QvrLayouts, DecodeToTheirPixels)
{
    const LayoutCase c = GetParam();
    const int width = 7, height = 5;
    Logical l = Sample(width, height, c.Bits);
    ByteVector rows = l.Rows();
    QvrSpec s;
    s.Width = width, s.Height = height, s.Bits = c.Bits, s.Compression = c.Compression;
    if (c.Bits != 24) {
        s.Palette = PaletteFor(c.Bits);
        s.ImageFlags = qiPaletteRGB;
    }
    const size_t rowBytes = RowBytesOf(width, c.Bits);
    if (c.Compression == qcRaw) {
        s.Pixels = rows;
    } else if (c.Compression == qcZlib) {
        s.Pixels = Zlib(rows);
    } else {
        // The codec counts bytes: 24-bit rows are three bytes a pixel wide; fewer than 8 bits
        // a pixel are packed into bytes.
        const int w = c.Bits == 24 ? width * 3 : (width * c.Bits + 7) / 8;
        s.Pixels = RawCoded(rows, w, height, rowBytes, c.Bits == 24 ? 8u : unsigned(c.Bits));
        s.CodedSize = uint32_t(s.Pixels.size());
    }
    std::unique_ptr<TQVR> qvr = LoadQvr(MakeQvr(s));
    ASSERT_EQ(qvr->Width(), width);
    ASSERT_EQ(qvr->Height(), height);
    EXPECT_TRUE(qvr->IsPreview);
    EXPECT_EQ(Pixels(*qvr), Expected(l, s.Palette));
}

INSTANTIATE_TEST_SUITE_P(BitsAndCompressions, QvrLayouts,
                         ::testing::Values(LayoutCase{1, 0}, LayoutCase{1, 4}, LayoutCase{1, 6}, LayoutCase{2, 0},
                                           LayoutCase{2, 4}, LayoutCase{4, 0}, LayoutCase{4, 4}, LayoutCase{4, 6},
                                           LayoutCase{6, 0}, LayoutCase{8, 0}, LayoutCase{8, 4}, LayoutCase{8, 6},
                                           LayoutCase{24, 0}, LayoutCase{24, 4}, LayoutCase{24, 6}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             const int c = info.param.Compression;
                             return std::to_string(info.param.Bits) + "Bit" +
                                    (c == qcRaw ? "Raw" : c == qcZlib ? "Zlib" : "Rectangles");
                         });

TEST(QvrTest, Rejections)
{
    QvrSpec s;
    s.Pixels = {0, 0, 0, 0};
    const ByteVector good = MakeQvr(s);
    ASSERT_EQ(ErrorOf(good), "");

    EXPECT_EQ(ErrorOf(ByteVector(good.begin(), good.begin() + 23)), "Not a valid .QVR picture");
    ByteVector wrong = good;
    wrong[3] = 'W';
    EXPECT_EQ(ErrorOf(wrong), "Not a valid .QVR picture");

    QvrSpec rejected = s;
    rejected.Flags = qfRejectedKind;
    EXPECT_EQ(ErrorOf(MakeQvr(rejected)), "Unsupported .QVR sub-type");
    QvrSpec compression = s;
    compression.Compression = 5;
    EXPECT_EQ(ErrorOf(MakeQvr(compression)), "Unsupported .QVR sub-type");
    QvrSpec depth = s;
    depth.Bits = 16;
    EXPECT_EQ(ErrorOf(MakeQvr(depth)), "Unsupported .QVR sub-type");
    QvrSpec empty = s;
    empty.Width = 0;
    EXPECT_EQ(ErrorOf(MakeQvr(empty)), "Not a valid .QVR picture");

    // Rows that the data could not fill even at deflate's best rate: a damaged header.
    QvrSpec huge = s;
    huge.Width = 30000, huge.Height = 30000, huge.Compression = qcZlib;
    EXPECT_EQ(ErrorOf(MakeQvr(huge)), "Error reading .QVR file");

    // A few rectangle codes can fill any size: a picture that builds beyond 8 MB (at 32 bits a
    // pixel, as it is shown) needs a coded byte per 64 KB built. 4096 x 1024 builds 16 MB and
    // needs 256: exactly those decode, one fewer is a damaged header.
    QvrSpec wide = s;
    wide.Width = 4096, wide.Height = 1024, wide.Bits = 24, wide.Compression = qcRectangle;
    wide.Pixels = CodecBits().Put(0x08, 8).Fill(9).Fill(9).Fill(9).Fill(9).Data();
    wide.Pixels.resize(256);
    wide.CodedSize = 256;
    EXPECT_EQ(ErrorOf(MakeQvr(wide)), "");
    wide.CodedSize = 255;
    EXPECT_EQ(ErrorOf(MakeQvr(wide)), "Error reading .QVR file");
    wide.CodedSize = 256;
    wide.Pixels.resize(255);
    EXPECT_EQ(ErrorOf(MakeQvr(wide)), "Error reading .QVR file");
    // A 1-bit picture's rows are a thirty-second of what it builds: 2048 x 1024 builds exactly
    // the 8 MB a few codes may fill, one row more needs 128 coded bytes. 8192 x 8192 from
    // nine bytes (a fuzzer's find: 8 MB of rows, 256 MB built) is a damaged header.
    QvrSpec oneBit = s;
    oneBit.Bits = 1, oneBit.Compression = qcRectangle;
    oneBit.Pixels = CodecBits().Put(0x08, 8).Fill(1).Fill(1).Fill(1).Fill(1).Data();
    oneBit.CodedSize = uint32_t(oneBit.Pixels.size());
    ASSERT_LT(oneBit.Pixels.size(), 128u);
    for (const auto& [w, h, error] : {std::tuple{2048, 1024, ""}, std::tuple{2048, 1025, "Error reading .QVR file"},
                                      std::tuple{8192, 8192, "Error reading .QVR file"}}) {
        oneBit.Width = w, oneBit.Height = h;
        EXPECT_EQ(ErrorOf(MakeQvr(oneBit)), error) << w << " x " << h;
    }
    oneBit.Width = 2048, oneBit.Height = 1025;
    oneBit.Pixels.resize(128);
    oneBit.CodedSize = 128;
    EXPECT_EQ(ErrorOf(MakeQvr(oneBit)), "");
    // Enough coded bytes for its size, but too large to hold: this picture's error.
    QvrSpec solid = wide;
    solid.Width = 30000, solid.Height = 30000;
    solid.Pixels.resize(55000);
    solid.CodedSize = uint32_t(solid.Pixels.size());
    EXPECT_EQ(ErrorOf(MakeQvr(solid)), "Out of system resources");

    // The image header needs 28 of the bytes left after the file header.
    EXPECT_EQ(ErrorOf(ByteVector(good.begin(), good.begin() + 40)), "Premature end of file in .QVR file");
    // Enough bytes are left, but the image header stands too near the end.
    ByteVector late = good;
    PutU16(late, 14, unsigned(late.size() - 10));
    EXPECT_EQ(ErrorOf(late), "Error reading .QVR file");
}

TEST(QvrTest, ShortFileHeaderReadsItsMissingFieldsAsZero)
{
    QvrSpec s;
    s.Pixels = {42, 0, 0, 0};
    s.Palette = PaletteFor(8);
    s.ImageFlags = qiPaletteRGB;
    s.HeaderSize = 16;
    s.Flags = qfRejectedKind | qfThumbnail555; // beyond the header's 16 bytes: not read
    s.ThumbnailCoding = 9;
    std::unique_ptr<TQVR> qvr = LoadQvr(MakeQvr(s));
    EXPECT_EQ(Pixels(*qvr), Expected(Logical{1, 1, 8, {42}}, s.Palette));
}

TEST(QvrTest, HlsPalette)
{
    QvrSpec s;
    s.Width = 3;
    s.Pixels = {0, 1, 2, 0};
    s.Palette = {0, 120, 0, 160, 120, 240, 0, 240, 0}; // grey, blue, white
    std::unique_ptr<TQVR> qvr = LoadQvr(MakeQvr(s));
    const TColor blue = HLSToRGB(PackHLS(THLS{160, 120, 240}));
    EXPECT_EQ(Pixels(*qvr), (std::vector<uint32_t>{0xFF7F7F7F, 0xFF000000u | (blue & 0xFF) << 16 | (blue & 0xFF00) |
                                                                    (blue >> 16 & 0xFF),
                                                   0xFFFFFFFF}));
}

TEST(QvrTest, PixelDataEndingEarlyLeavesTheRestBlack)
{
    Logical l = Sample(4, 3, 24);
    QvrSpec s;
    s.Width = 4, s.Height = 3, s.Bits = 24;
    s.Pixels = l.Rows();
    s.Pixels.resize(s.Pixels.size() - 12 - 5); // the top row and part of the middle one
    std::vector<uint32_t> want = Expected(l, {});
    for (size_t i = 0; i < 4; ++i)
        want[i] = 0xFF000000;
    want[7] = 0xFF000000;
    want[6] = 0xFF000000u | (want[6] & 0xFF); // only its blue byte came
    EXPECT_EQ(Pixels(*LoadQvr(MakeQvr(s))), want);

    // Coded rows and zlib rows that stop early keep what came.
    s.Compression = qcZlib;
    ByteVector z = Zlib(l.Rows());
    s.Pixels.assign(z.begin(), z.begin() + ptrdiff_t(z.size() / 2));
    const std::vector<uint32_t> whole = Expected(l, {});
    const std::vector<uint32_t> got = Pixels(*LoadQvr(MakeQvr(s)));
    ASSERT_EQ(got.size(), whole.size());
    size_t came = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        // Rows are stored bottom first: what came is a run from the bottom row up, the rest black.
        const size_t stored = (2 - i / 4) * 4 + i % 4;
        if (got[i] == whole[i])
            came = std::max(came, stored + 1);
    }
    EXPECT_GT(came, 0u) << "half the zlib data holds the first pixels";
    EXPECT_LT(came, got.size()) << "half the zlib data cannot hold the whole picture";
    for (size_t i = 0; i < got.size(); ++i) {
        const size_t stored = (2 - i / 4) * 4 + i % 4;
        if (stored + 1 < came)
            EXPECT_EQ(got[i], whole[i]) << i;
        else if (stored == came)
            EXPECT_EQ(got[i] & 0xFFFF00u, 0u) << i << ": at most the blue byte of the pixel cut off";
        else if (stored > came)
            EXPECT_EQ(got[i], 0xFF000000u) << i;
    }
}

// The image header's offset puts it at exactly the bytes that remain (read: a picture whose
// pixels did not come is black) or one byte further (refused).
TEST(QvrTest, ImageHeaderAtExactlyWhatRemainsAndOneByteMore)
{
    QvrSpec s;
    s.Width = 1, s.Height = 1, s.Bits = 24;
    for (int32_t extra : {0, 1}) {
        ByteVector file = MakeQvr(s);
        PutU16(file, 14, unsigned(24 + extra));
        if (extra == 0)
            EXPECT_EQ(Pixels(*LoadQvr(file)), (std::vector<uint32_t>{0xFF000000}));
        else
            EXPECT_EQ(ErrorOf(file), "Error reading .QVR file");
    }
}

TEST(QvrTest, EveryTruncationFailsCleanlyOrShowsPart)
{
    Logical l = Sample(6, 4, 8);
    QvrSpec s;
    s.Width = 6, s.Height = 4, s.Palette = PaletteFor(8), s.ImageFlags = qiPaletteRGB, s.Compression = qcRectangle;
    s.Pixels = RawCoded(l.Rows(), 6, 4, 8);
    s.CodedSize = uint32_t(s.Pixels.size());
    s.Thumbnail = ByteVector(kThumbnail332Bytes, 0x1C);
    const ByteVector whole = MakeQvr(s);
    for (bool preview : {false, true}) {
        GraphicPreviewMode = preview;
        for (size_t n = 0; n <= whole.size(); n += (n < 100 || n + 200 > whole.size()) ? 1 : 97) {
            try {
                LoadQvr(ByteVector(whole.begin(), whole.begin() + ptrdiff_t(n)));
            } catch (const EInvalidGraphic&) {
            }
        }
    }
    GraphicPreviewMode = false;
}

class QvrPreviewTest : public ::testing::Test {
protected:
    void SetUp() override { GraphicPreviewMode = true; }
    void TearDown() override { GraphicPreviewMode = false; }

    static QvrSpec WithPicture()
    {
        QvrSpec s;
        s.Width = 2;
        s.Pixels = {0, 0, 0, 0};
        return s;
    }
    // Stored rows bottom-up: stored row k holds the value k + 1 at every pixel.
    static ByteVector Thumbnail332()
    {
        ByteVector t(kThumbnail332Bytes);
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = uint8_t(i / kThumbnailSide + 1);
        return t;
    }
    static uint32_t Colour332(uint8_t index)
    {
        const TRGBQuad& q = Rgb332Palette()[index];
        return 0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
    }
};

TEST_F(QvrPreviewTest, RawThumbnail332)
{
    QvrSpec s = WithPicture();
    s.Thumbnail = Thumbnail332();
    std::unique_ptr<TQVR> qvr = LoadQvr(MakeQvr(s));
    ASSERT_EQ(qvr->Width(), kThumbnailSide);
    ASSERT_EQ(qvr->Height(), kThumbnailSide);
    EXPECT_EQ(qvr->Bitmap.Image().GetArgb(5, 95), Colour332(1));
    EXPECT_EQ(qvr->Bitmap.Image().GetArgb(7, 0), Colour332(96));
}

TEST_F(QvrPreviewTest, CodedThumbnail332)
{
    QvrSpec s = WithPicture();
    s.Thumbnail = RawCoded(Thumbnail332(), 96, 96, 96);
    s.ThumbnailCoding = qcRectangle;
    std::unique_ptr<TQVR> qvr = LoadQvr(MakeQvr(s));
    EXPECT_EQ(qvr->Bitmap.Image().GetArgb(0, 95), Colour332(1));
    EXPECT_EQ(qvr->Bitmap.Image().GetArgb(95, 40), Colour332(56));
}

TEST_F(QvrPreviewTest, ZlibPreview555)
{
    // Top row first; pure red in the first row, blue elsewhere.
    ByteVector words(kThumbnailSide * kThumbnailSide * 2);
    for (size_t i = 0; i < words.size() / 2; ++i)
        PutU16(words, 2 * i, i < kThumbnailSide ? 0x7C00 : 0x001F);
    QvrSpec s = WithPicture();
    s.Thumbnail = Zlib(words);
    s.ThumbnailCoding = qcZlib;
    s.Flags = qfThumbnail555;
    std::unique_ptr<TQVR> qvr = LoadQvr(MakeQvr(s));
    const uint32_t red = qvr->Bitmap.Image().GetArgb(3, 0), blue = qvr->Bitmap.Image().GetArgb(3, 1);
    EXPECT_EQ(red & 0xFFFF, 0u);
    EXPECT_GE((red >> 16) & 0xFF, 0xF8u);
    EXPECT_EQ(blue & 0xFFFF00, 0u);
    EXPECT_GE(blue & 0xFF, 0xF8u);

    // A damaged compressed preview is a read error.
    s.Thumbnail.resize(20);
    EXPECT_EQ(ErrorOf(MakeQvr(s)), "Error reading .QVR file");
}

TEST_F(QvrPreviewTest, WithoutThumbnailThePictureIsDecoded)
{
    QvrSpec s = WithPicture();
    s.Palette = PaletteFor(8);
    s.ImageFlags = qiPaletteRGB;
    std::unique_ptr<TQVR> qvr = LoadQvr(MakeQvr(s));
    EXPECT_EQ(qvr->Width(), 2);
    EXPECT_TRUE(qvr->IsPreview);
}

TEST(QvrTest, ProgressWhileRowsLoad)
{
    Logical l = Sample(5, 4, 8);
    QvrSpec s;
    s.Width = 5, s.Height = 4, s.Palette = PaletteFor(8), s.ImageFlags = qiPaletteRGB;
    s.Pixels = l.Rows();
    struct Event {
        TProgressStage Stage;
        int Percent;
        TRect Rect;
        AnsiString Message;
    };
    std::vector<Event> events;
    for (int compression : {qcRaw, qcZlib}) {
        events.clear();
        s.Compression = compression;
        if (compression == qcZlib)
            s.Pixels = Zlib(l.Rows());
        TQVR qvr;
        qvr.OnProgress = [&](TProgressStage stage, int percent, bool, const TRect& rect, const AnsiString& message) {
            events.push_back({stage, percent, rect, message});
        };
        LoadInto(qvr, Str(MakeQvr(s)));
        EXPECT_EQ(Pixels(qvr), Expected(l, s.Palette));
        EXPECT_EQ(qvr.Bitmap.PixelFormat(), pf8bit);
        ASSERT_EQ(events.size(), 6u);
        EXPECT_EQ(events[0].Stage, psStarting);
        EXPECT_EQ(events[0].Message, "Loading .QVR");
        EXPECT_EQ(events[0].Rect, (TRect{0, 0, 5, 4}));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(events[size_t(k) + 1].Stage, psRunning);
            EXPECT_EQ(events[size_t(k) + 1].Percent, MulDiv(k, 100, 4));
            EXPECT_EQ(events[size_t(k) + 1].Rect, (TRect{0, 3 - k, 5, 4 - k}));
        }
        EXPECT_EQ(events[5].Stage, psEnding);
        EXPECT_EQ(events[5].Percent, 100);
    }
}

TEST(QvrTest, RegisteredSniffedAndSaved)
{
    EXPECT_EQ(FindGraphicClassByExtension("qvr"), GraphicClassOf<TQVR>());
    QvrSpec s;
    s.Pixels = {3, 0, 0, 0};
    s.Palette = PaletteFor(8);
    s.ImageFlags = qiPaletteRGB;
    const std::string bytes = Str(MakeQvr(s));
    TStringStream probe(bytes);
    TQVR qvr;
    EXPECT_TRUE(qvr.CanLoad(probe));
    TStringStream other("\x1AQVX....");
    EXPECT_FALSE(qvr.CanLoad(other));

    TStringStream stream(bytes);
    TPicture picture;
    ASSERT_TRUE(LoadPictureFromStream(picture, stream));
    auto* loaded = dynamic_cast<TQVR*>(picture.Graphic());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Pixels(*loaded), Expected(Logical{1, 1, 8, {3}}, s.Palette));
    TStringStream saved;
    loaded->SaveToStream(saved);
    EXPECT_EQ(saved.DataString(), bytes);
}

} // namespace
} // namespace kym
