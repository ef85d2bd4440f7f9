#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/uExtGraphic.h"
#include "model/uPCX.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/model/pictest_helpers.h"

namespace kym {
namespace {

using namespace pictest;

// ---------------------------------------------------------------------------------------------
// Pictures as netpbm writes and reads them

struct Rgb {
    uint8_t R, G, B;
};

// A width x height picture whose pixel (x, y) is colors[pick(x, y) % colors.size()].
std::vector<Rgb> Pattern(int width, int height, const std::vector<Rgb>& colors, int (*pick)(int, int))
{
    std::vector<Rgb> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(colors[size_t(pick(x, y)) % colors.size()]);
    return pixels;
}

std::string Ppm(int width, int height, const std::vector<Rgb>& pixels)
{
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (const Rgb& p : pixels) {
        out.push_back(char(p.R));
        out.push_back(char(p.G));
        out.push_back(char(p.B));
    }
    return out;
}

// The pixels of a binary PPM with a maximum of 255, as 0xFFRRGGBB; empty when it is not one.
std::vector<uint32_t> PpmPixels(const std::string& ppm, int& width, int& height)
{
    size_t at = 0;
    auto token = [&]() {
        while (at < ppm.size() && (isspace(uint8_t(ppm[at])) || ppm[at] == '#')) {
            if (ppm[at] == '#')
                at = ppm.find('\n', at);
            else
                ++at;
        }
        size_t start = at;
        while (at < ppm.size() && !isspace(uint8_t(ppm[at])))
            ++at;
        return ppm.substr(start, at - start);
    };
    if (token() != "P6")
        return {};
    width = std::stoi(token());
    height = std::stoi(token());
    if (token() != "255")
        return {};
    ++at;
    std::vector<uint32_t> pixels;
    for (size_t i = 0; i < size_t(width) * size_t(height) && at + 2 < ppm.size(); ++i, at += 3)
        pixels.push_back(0xFF000000u | uint32_t(uint8_t(ppm[at])) << 16 | uint32_t(uint8_t(ppm[at + 1])) << 8 |
                         uint8_t(ppm[at + 2]));
    return pixels;
}

std::vector<uint32_t> Argb(const std::vector<Rgb>& pixels)
{
    std::vector<uint32_t> out;
    for (const Rgb& p : pixels)
        out.push_back(0xFF000000u | uint32_t(p.R) << 16 | uint32_t(p.G) << 8 | p.B);
    return out;
}

std::vector<Rgb> Colors(int count)
{
    std::vector<Rgb> colors;
    for (int i = 0; i < count; ++i)
        colors.push_back(Rgb{uint8_t(i * 37 + 11), uint8_t(255 - (i / 256) * 60), uint8_t(i * 71 + i * i)});
    return colors;
}

std::unique_ptr<TPCX> LoadPcx(const std::string& bytes)
{
    auto pcx = std::make_unique<TPCX>();
    LoadInto(*pcx, bytes);
    return pcx;
}

// ---------------------------------------------------------------------------------------------
// PCX bytes built by hand

// A header for a picture of width x height with the given layout, colour map entries as given.
std::string PcxHeader(int bits, int planes, int width, int height, int bytesPerLine,
                      const std::vector<Rgb>& headerColors = {})
{
    std::string h(kPcxHeaderSize, '\0');
    auto u16 = [&](size_t at, int v) {
        h[at] = char(v & 0xFF);
        h[at + 1] = char((v >> 8) & 0xFF);
    };
    h[0] = char(kPcxManufacturer);
    h[1] = 5;
    h[2] = 1;
    h[3] = char(bits);
    u16(4, 10); // a picture need not start at 0
    u16(6, 20);
    u16(8, 10 + width - 1);
    u16(10, 20 + height - 1);
    for (size_t i = 0; i < headerColors.size() && i < 16; ++i) {
        h[16 + 3 * i] = char(headerColors[i].R);
        h[17 + 3 * i] = char(headerColors[i].G);
        h[18 + 3 * i] = char(headerColors[i].B);
    }
    h[65] = char(planes);
    u16(66, bytesPerLine);
    return h;
}

// Scan-line bytes written as runs of one (each byte coded on its own).
std::string Literal(const std::vector<uint8_t>& bytes)
{
    std::string out;
    for (uint8_t b : bytes) {
        if (b >= 0xC0)
            out.push_back(char(0xC1));
        out.push_back(char(b));
    }
    return out;
}

std::string RunOf(int count, uint8_t value) { return std::string{char(0xC0 + count), char(value)}; }

std::string ErrorOf(const std::string& bytes)
{
    try {
        LoadPcx(bytes);
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    }
    return "";
}

// ---------------------------------------------------------------------------------------------

struct ToolCase {
    const char* Name;
    int ColorCount;
    std::vector<std::string> Options;
    int Bits;
    int Planes;
};

class PcxFromNetpbm : public ::testing::TestWithParam<ToolCase> {};

// Every layout ppmtopcx writes, at an odd width (the 16-colour rows' last half byte), decodes
// to what the tool's own reader makes of the same file.
TEST_P(PcxFromNetpbm, DecodesAsPcxtoppmDoes)
{
    if (!HaveTool("ppmtopcx") || !HaveTool("pcxtoppm"))
        FAIL() << "netpbm is not installed (scripts/install-deps.sh installs it)";
    const ToolCase& c = GetParam();
    const int width = 37, height = 23;
    TempFolder dir;
    std::vector<Rgb> source = Pattern(width, height, Colors(c.ColorCount), [](int x, int y) { return x * 3 + y * 7 + x * y; });
    WriteWholeFile(dir / "in.ppm", Ppm(width, height, source));
    std::vector<std::string> args{"ppmtopcx"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back(dir / "in.ppm");
    ASSERT_EQ(RunTool(args, dir / "out.pcx"), 0);
    const std::string pcx = ReadWholeFile(dir / "out.pcx");
    ASSERT_GT(pcx.size(), kPcxHeaderSize);
    ASSERT_EQ(uint8_t(pcx[3]), c.Bits) << "ppmtopcx chose another layout";
    ASSERT_EQ(uint8_t(pcx[65]), c.Planes) << "ppmtopcx chose another layout";

    ASSERT_EQ(RunTool({"pcxtoppm", dir / "out.pcx"}, dir / "back.ppm"), 0);
    int tw = 0, th = 0;
    std::vector<uint32_t> expected = PpmPixels(ReadWholeFile(dir / "back.ppm"), tw, th);
    ASSERT_EQ(tw, width);
    ASSERT_EQ(th, height);
    ASSERT_EQ(expected, Argb(source)) << "the tool does not read back what it wrote";

    std::unique_ptr<TPCX> picture = LoadPcx(pcx);
    ASSERT_EQ(picture->Width(), width);
    ASSERT_EQ(picture->Height(), height);
    EXPECT_EQ(picture->Bitmap.PixelFormat(), pfDevice);
    EXPECT_EQ(Pixels(*picture), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PcxFromNetpbm,
                         ::testing::Values(ToolCase{"TwoColours", 2, {}, 1, 1},
                                           ToolCase{"SixteenColoursPlanar", 16, {}, 1, 4},
                                           ToolCase{"FourColoursPacked", 4, {"-packed"}, 2, 1},
                                           ToolCase{"SixteenColoursPacked", 16, {"-packed"}, 4, 1},
                                           ToolCase{"EightBit", 200, {}, 8, 1},
                                           ToolCase{"EightBitFewColours", 5, {"-8bit"}, 8, 1},
                                           ToolCase{"TrueColour", 3000, {}, 8, 3},
                                           ToolCase{"TrueColourForced", 7, {"-24bit"}, 8, 3}),
                         [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.Name); });

TEST(PcxTest, LayoutsWithoutADecoderAreRefused)
{
    // Two and three 1-bit planes as ppmtopcx writes them for 4 and 8 colours, and layouts
    // no writer makes.
    EXPECT_EQ(ErrorOf(PcxHeader(1, 2, 8, 1, 2) + Literal({0, 0, 0, 0})), "Unsupported PCX file format.");
    EXPECT_EQ(ErrorOf(PcxHeader(1, 3, 8, 1, 2) + Literal({0, 0, 0, 0, 0, 0})), "Unsupported PCX file format.");
    EXPECT_EQ(ErrorOf(PcxHeader(8, 2, 2, 1, 2) + Literal({0, 0, 0, 0})), "Unsupported PCX file format.");
    EXPECT_EQ(ErrorOf(PcxHeader(8, 4, 2, 1, 2) + Literal({0, 0, 0, 0, 0, 0, 0, 0})), "Unsupported PCX file format.");
    EXPECT_EQ(ErrorOf(PcxHeader(0, 1, 2, 1, 2) + Literal({0, 0})), "Unsupported PCX file format.");
    EXPECT_EQ(ErrorOf(PcxHeader(9, 1, 2, 1, 2) + Literal({0, 0})), "Unsupported PCX file format.");
    // Scan lines too short for the width, and a header cut short.
    EXPECT_EQ(ErrorOf(PcxHeader(8, 1, 9, 1, 8) + Literal(std::vector<uint8_t>(8))), "Unsupported PCX file format.");
    EXPECT_EQ(ErrorOf(PcxHeader(8, 3, 5, 1, 4) + Literal(std::vector<uint8_t>(12))), "Unsupported PCX file format.");
    EXPECT_EQ(ErrorOf(PcxHeader(8, 1, 4, 1, 4).substr(0, 69)), "Unsupported PCX file format.");
}

TEST(PcxTest, HeaderMapColoursTwoColourPicture)
{
    std::vector<Rgb> map{{200, 10, 20}, {5, 150, 250}, {1, 2, 3}};
    std::unique_ptr<TPCX> pcx = LoadPcx(PcxHeader(1, 1, 10, 2, 2, map) + Literal({0xA5, 0x40, 0xFF, 0xC0}));
    const uint32_t a = 0xFFC80A14, b = 0xFF0596FA;
    EXPECT_EQ(Pixels(*pcx), (std::vector<uint32_t>{b, a, b, a, a, b, a, b, a, b, //
                                                   b, b, b, b, b, b, b, b, b, b}));
}

TEST(PcxTest, TrailingVgaPaletteOnlyAtItsPlace)
{
    std::string pixels = PcxHeader(8, 1, 3, 1, 4) + Literal({0, 1, 200, 7});
    std::string palette(kPcxVgaPaletteSize, '\0');
    palette[0] = char(kPcxVgaPaletteMarker);
    palette[1 + 3 * 200] = char(0x12), palette[2 + 3 * 200] = char(0x34), palette[3 + 3 * 200] = char(0x56);
    palette[1 + 3 * 1] = char(0xFF);
    EXPECT_EQ(Pixels(*LoadPcx(pixels + palette)), (std::vector<uint32_t>{0xFF000000, 0xFFFF0000, 0xFF123456}));

    // Bytes after the palette move the marker away from the end: no palette, and the pixels
    // read as grey levels.
    EXPECT_EQ(Pixels(*LoadPcx(pixels + palette + "xx")), (std::vector<uint32_t>{0xFF000000, 0xFF010101, 0xFFC8C8C8}));
}

TEST(PcxTest, TrueColourSkipsPlanePadding)
{
    // Width 3 in plane lines of 5: the two surplus bytes of each plane must not show.
    std::string bytes = PcxHeader(8, 3, 3, 2, 5) + Literal({10, 11, 12, 0xEE, 0xEE, 20, 21, 22, 0xEE, 0xEE, 30, 31, 32, 0xEE, 0xEE}) +
                        Literal({40, 41, 42, 0xDD, 0xDD, 50, 51, 52, 0xDD, 0xDD, 60, 61, 62, 0xDD, 0xDD});
    EXPECT_EQ(Pixels(*LoadPcx(bytes)), (std::vector<uint32_t>{0xFF0A141E, 0xFF0B151F, 0xFF0C1620, //
                                                              0xFF28323C, 0xFF29333D, 0xFF2A343E}));
}

TEST(PcxTest, SixteenColourRowsKeepTheirLastOddPixel)
{
    std::vector<Rgb> map = Colors(16);
    // Width 3: planes 0..3 give the pixels 0b0101 = 5, 0b1010 = 10, 0b1111 = 15.
    std::string line = Literal({0xA0, 0, 0x60, 0, 0xA0, 0, 0x60, 0});
    std::unique_ptr<TPCX> pcx = LoadPcx(PcxHeader(1, 4, 3, 1, 2, map) + line);
    std::vector<uint32_t> want = Argb({map[5], map[10], map[15]});
    EXPECT_EQ(Pixels(*pcx), want);
}

TEST(PcxTest, RunsEndAtTheirScanLine)
{
    // A run of 9 in a line of 4 fills that line only; the next line has codes of its own.
    // A run of 0 writes nothing.
    std::string bytes = PcxHeader(8, 1, 4, 2, 4) + RunOf(9, 3) + RunOf(0, 9) + Literal({1, 2}) + RunOf(2, 4);
    std::string palette(kPcxVgaPaletteSize, '\0');
    palette[0] = char(kPcxVgaPaletteMarker);
    for (int i = 0; i < 256; ++i)
        palette[1 + 3 * i] = palette[2 + 3 * i] = palette[3 + 3 * i] = char(i * 10);
    EXPECT_EQ(Pixels(*LoadPcx(bytes + palette)),
              (std::vector<uint32_t>{0xFF1E1E1E, 0xFF1E1E1E, 0xFF1E1E1E, 0xFF1E1E1E, //
                                     0xFF0A0A0A, 0xFF141414, 0xFF282828, 0xFF282828}));
}

TEST(PcxTest, DataEndingEarlyIsAReadError)
{
    // One literal byte per line: the height at exactly the lines the data holds decodes, one
    // line more is refused.
    const std::string lines = Literal({0x80, 0x01, 0x3C});
    for (int extra : {0, 1}) {
        const std::string pcx = PcxHeader(1, 1, 8, 3 + extra, 1, {{0, 0, 0}, {255, 255, 255}}) + lines;
        EXPECT_EQ(ErrorOf(pcx), extra == 0 ? "" : "File read error!") << extra;
    }

    std::string whole = PcxHeader(8, 1, 4, 3, 4) + Literal({1, 2, 3, 4}) + Literal({5, 6, 7, 8}) + RunOf(4, 9);
    EXPECT_EQ(ErrorOf(whole.substr(0, whole.size() - 1)), "File read error!");
    EXPECT_EQ(ErrorOf(whole.substr(0, kPcxHeaderSize)), "File read error!");
    EXPECT_EQ(ErrorOf(whole.substr(0, 100)), "File read error!");
    // A picture claiming far more lines than its data could hold is refused before its
    // pixels are allocated.
    EXPECT_EQ(ErrorOf(PcxHeader(8, 1, 60000, 60000, 60000) + RunOf(63, 1)), "File read error!");
    // The bytes are dropped with the error.
    TPCX pcx;
    EXPECT_THROW(LoadInto(pcx, whole.substr(0, whole.size() - 1)), EInvalidGraphic);
    EXPECT_EQ(pcx.FileBytes(), nullptr);
}

TEST(PcxTest, EveryTruncationOfARealFileFailsCleanly)
{
    std::vector<Rgb> map = Colors(16);
    std::string line = Literal({0x5A, 0xC3, 0x0F, 0xF0, 0x33, 0xCC, 0xFF, 0x00});
    std::string whole = PcxHeader(1, 4, 16, 3, 2, map) + line + line + line;
    ASSERT_NO_THROW(LoadPcx(whole));
    for (size_t n = 0; n < whole.size(); ++n)
        EXPECT_THROW(LoadPcx(whole.substr(0, n)), EInvalidGraphic) << n;
}

TEST(PcxTest, SignatureRegistrationAndSavedBytes)
{
    std::string bytes = PcxHeader(8, 3, 1, 1, 2) + Literal({1, 0, 2, 0, 3, 0});
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    TPCX probe;
    EXPECT_TRUE(probe.CanLoad(stream));
    TStringStream other("\x0B rest");
    EXPECT_FALSE(probe.CanLoad(other));
    TStringStream empty("");
    EXPECT_FALSE(probe.CanLoad(empty));

    EXPECT_EQ(FindGraphicClassByExtension(".PCX"), GraphicClassOf<TPCX>());
    EXPECT_FALSE(IsPackGraphicClass(GraphicClassOf<TPCX>()));

    // The sniffer finds it by content; saving gives back the bytes that were read.
    stream.SetPosition(0);
    TPicture picture;
    ASSERT_TRUE(LoadPictureFromStream(picture, stream));
    auto* pcx = dynamic_cast<TPCX*>(picture.Graphic());
    ASSERT_NE(pcx, nullptr);
    EXPECT_EQ(Pixels(*pcx), (std::vector<uint32_t>{0xFF010203}));
    TMemoryStream saved;
    pcx->SaveToStream(saved);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.Memory()), size_t(saved.Size())), bytes);
}

} // namespace
} // namespace kym
