// Printing pictures: the cell arithmetic and dot patterns, prints into a PDF file checked with
// poppler's pdfimages and pdftoppm, and documents handed to the printing system's lp (a stand-in
// lp on the PATH records what it was given).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QPrinter>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uPrintGraphic.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"
#include "platform/ui/printing.h"
#include "tests/model/pictest_helpers.h"
#include "tests/common/qt_app.h"

namespace kym {
namespace {

using pictest::HaveTool;
using pictest::ReadWholeFile;
using pictest::RunTool;
using pictest::TempFolder;
using pictest::WriteWholeFile;

// Checks printing from the cell arithmetic up to finished output. The PDF tests point the shared
// Printer() at a file in a temporary folder, print, and then read the file back with the poppler
// tools: Images lists the embedded bitmaps, while Render and PrintedColour measure the colour on
// the page. The document tests put their own lp script first on the PATH and read its log to see
// what was passed on. A document has to be ended before its PDF is read, and printer settings,
// PATH and display area are put back after use because they outlive a single test.
void EnsureApp()
{
    // Qt needs its application object before a QPrinter is created, so this has to come before the
    // first use of Printer().
    TestApplication();
}

// --- Cells and dot patterns

TEST(PrintCell, PictureKeepsItsSizeInInches)
{
    struct Case {
        int32_t Width, Height, DpiX, DpiY, AvailableWidth, AvailableHeight, CellWidth, CellHeight;
    };
    // The picture's size in inches is fitted to the page. 96 pixels at 96 dpi are one inch, and
    // 3750 dots at 600 dpi are 6.25 inches, so the scale is 6.25. One pixel is 600/96 = 6.25 dots,
    // times 6.25 gives 39.06, cut to 39. In the second case the height limits: 5000/600 = 8.33,
    // and 3.125 and 6.25 dots a pixel become 26 and 52.
    const Case cases[] = {
        // 96 x 96 on a 600 dpi page of 3750 x 5000 dots: scale 6.25, cells of 39 dots.
        {96, 96, 600, 600, 3750, 5000, 39, 39},
        // Unequal resolutions: scale 8.33 from the height.
        {96, 96, 300, 600, 3750, 5000, 26, 52},
        // Far too large for the page: cells never shrink below one dot.
        {20000, 20000, 600, 600, 3750, 5000, 1, 1},
    };
    for (const Case& c : cases) {
        const TPrintCell cell =
            PrintCellSize(c.Width, c.Height, 96, c.DpiX, c.DpiY, c.AvailableWidth, c.AvailableHeight);
        EXPECT_EQ(cell.Width, c.CellWidth) << c.DpiX;
        EXPECT_EQ(cell.Height, c.CellHeight) << c.DpiX;
    }
    // The full row of 39-dot cells takes 3744 of the 3750 dots available, so rounding down keeps
    // the picture on the page.
    EXPECT_EQ(96 * 39, 3744);
}

// Counts the white dots of one level's pattern, which holds one byte a dot, 1 for white and 0 for
// black. The check inside the loop matters because a larger value would distort the sum.
int Dots(const TColorCubes& cubes, uint8_t level)
{
    const uint8_t* pattern = cubes.Pattern(level);
    int dots = 0;
    for (int i = 0; i < cubes.CellWidth() * cubes.CellHeight(); ++i) {
        EXPECT_LE(pattern[i], 1);
        dots += pattern[i];
    }
    return dots;
}

// The share is level x dots / 255. In a 2 x 2 cell, level 128 gives 512/255, about 2.008, hence
// two dots. In the 5 x 3 cell each dot stands for 17 levels, so level 17 must light exactly one.
TEST(ColorCubes, EachLevelHasItsShareOfWhiteDots)
{
    TColorCubes two(2, 2);
    EXPECT_EQ(Dots(two, 0), 0);
    EXPECT_EQ(Dots(two, 128), 2);
    EXPECT_EQ(Dots(two, 255), 4);
    TColorCubes odd(5, 3);
    // The counter is an int because a uint8_t would wrap to 0 after 255 and the loop would never
    // end.
    for (int level = 0; level < 256; ++level)
        ASSERT_EQ(Dots(odd, uint8_t(level)), MulDiv(level, 15, 255)) << level;
}

TEST(ColorCubes, RowBitmapsPackTheCellsSideBySide)
{
    TColorCubes cubes(3, 2);
    const uint8_t levels[] = {255, 0, 255};
    // Nine dots a row, in one 16-bit word.
    EXPECT_EQ(cubes.RowBytes(3), 2);
    const std::vector<uint8_t> bits = cubes.RowBits(3, levels);
    // White, black, white in cells three dots wide make 111000111. Packed from the highest bit and
    // padded to 16 bits, that is 0xE3, 0x80; both dot rows are the same because these levels are
    // solid.
    EXPECT_EQ(bits, (std::vector<uint8_t>{0xE3, 0x80, 0xE3, 0x80}));
    // Six cells are 18 dots, which need three bytes and are rounded up to two 16-bit words.
    EXPECT_EQ(cubes.RowBytes(6), 4);

    std::unique_ptr<TDibImage> row = cubes.MakeRowBitmap(3, levels);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Width(), 9);
    EXPECT_EQ(row->Height(), 2);
    // The mask drops alpha, so only the colour counts. The three points fall in the first, second
    // and third cell, the last of them in the far corner of the bitmap.
    EXPECT_EQ(row->GetArgb(0, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(row->GetArgb(4, 1) & 0xFFFFFF, 0u);
    EXPECT_EQ(row->GetArgb(8, 1) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(ColorCubes, GreyPalette)
{
    const std::vector<TRGBQuad> palette = CreateGreyPalette();
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[0], (TRGBQuad{0, 0, 0, 0}));
    EXPECT_EQ(palette[173], (TRGBQuad{173, 173, 173, 0}));
}

// --- Printing into a PDF file

// A page rendered by pdftoppm: rows of `Channels` bytes a pixel.
struct Rendered {
    int Width = 0;
    int Height = 0;
    int Channels = 1;
    std::string Data;
    // Rows follow each other without padding. In an RGB page 10 pixels wide, (2, 1) is pixel 12
    // and starts at byte 36. Nothing is checked here, so callers must stay inside Width and
    // Height.
    const uint8_t* At(int x, int y) const
    {
        const size_t pixel = size_t(y) * size_t(Width) + size_t(x);
        return reinterpret_cast<const uint8_t*>(Data.data()) + pixel * size_t(Channels);
    }
};

Rendered ReadNetpbm(const std::string& bytes)
{
    Rendered r;
    std::istringstream in(bytes);
    std::string magic;
    int maxValue = 0;
    in >> magic >> r.Width >> r.Height >> maxValue;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would be
    // wrong, since the first pixel bytes may themselves have the value of a space or a newline.
    in.get();
    r.Channels = magic == "P6" ? 3 : 1;
    r.Data = bytes.substr(size_t(in.tellg()));
    // Data shorter than the header promises makes the page 0 x 0, so PrintedColour returns nothing
    // instead of reading past the end.
    if (r.Data.size() < size_t(r.Width) * size_t(r.Height) * size_t(r.Channels))
        r.Width = r.Height = 0;
    return r;
}

// The mean of each channel inside the box that holds every pixel darker than paper, shrunk
// by a pixel on each side so that soft edges do not count; empty when nothing was printed.
std::vector<double> PrintedColour(const Rendered& page)
{
    // The box starts inside out, so the first printed pixel sets all four sides, and a blank page
    // leaves right below left and is caught by the size test.
    int left = page.Width, top = page.Height, right = -1, bottom = -1;
    for (int y = 0; y < page.Height; ++y)
        for (int x = 0; x < page.Width; ++x) {
            const uint8_t* p = page.At(x, y);
            // Testing the smallest channel lets strong colours count as printed: pure red has 255
            // in one channel but 0 in the others.
            if (*std::min_element(p, p + page.Channels) < 235) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    // Requires at least five pixels each way. After a pixel is taken off every side, at least 3 x
    // 3 remain, so the division by count below cannot be by zero.
    if (right - left < 4 || bottom - top < 4)
        return {};
    std::vector<double> sums(size_t(page.Channels), 0.0);
    int count = 0;
    for (int y = top + 1; y < bottom; ++y)
        for (int x = left + 1; x < right; ++x, ++count)
            for (int c = 0; c < page.Channels; ++c)
                sums[size_t(c)] += page.At(x, y)[c];
    for (double& s : sums)
        s /= count;
    return sums;
}

// One row of the pdfimages list: the bitmap's size in its own pixels, before scaling to the page,
// and the text of the colour column.
struct ListedImage {
    int Width = 0;
    int Height = 0;
    std::string Colour;
};

class PdfPrintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTool("pdfimages") || !HaveTool("pdftoppm"))
            FAIL() << "pdfimages and pdftoppm (poppler-utils) are needed (scripts/install-deps.sh installs it)";
        // The application object must exist before UsePdf touches the printer.
        EnsureApp();
        Pdf = Dir / "out.pdf";
        UsePdf(600);
    }
    void TearDown() override
    {
        // A failed assertion can leave a document open, and the printer is shared with later
        // tests. It is closed first, and only then is the file name cleared.
        Printer().Abort();
        Printer().Device().setOutputFileName(QString());
    }

    // Call this only between documents, since Qt does not accept changes to these settings while a
    // printer is active.
    void UsePdf(int dpi)
    {
        QPrinter& device = Printer().Device();
        device.setOutputFormat(QPrinter::PdfFormat);
        device.setOutputFileName(QString::fromStdString(Pdf));
        device.setResolution(dpi);
    }

    // Returns an empty list when the tool fails, so callers assert on the list before using it.
    // Rows count only after the dashed line, which keeps the column titles out; a row whose
    // numbers do not parse is skipped.
    std::vector<ListedImage> Images()
    {
        const std::string list = Dir / "images.txt";
        if (RunTool({"pdfimages", "-list", Pdf}, list) != 0)
            return {};
        std::istringstream lines(ReadWholeFile(list));
        std::string line;
        std::vector<ListedImage> images;
        bool body = false;
        while (std::getline(lines, line)) {
            if (line.starts_with("---")) {
                body = true;
                continue;
            }
            std::istringstream fields(line);
            std::string page, num, type;
            ListedImage image;
            if (body && fields >> page >> num >> type >> image.Width >> image.Height >> image.Colour)
                images.push_back(image);
        }
        return images;
    }

    Rendered Render(bool grey, int dpi)
    {
        const std::string prefix = Dir / "page";
        // With -singlefile the tool adds no page number to the name, so the result is exactly the
        // prefix with .pgm or .ppm, depending on the grey switch.
        std::vector<std::string> args{"pdftoppm", "-singlefile", "-r", std::to_string(dpi)};
        if (grey)
            args.push_back("-gray");
        args.push_back(Pdf);
        args.push_back(prefix);
        // The empty page returned on failure has no pixels, so PrintedColour gives nothing and the
        // tests' size checks report it.
        if (RunTool(args) != 0)
            return {};
        return ReadNetpbm(ReadWholeFile(prefix + (grey ? ".pgm" : ".ppm")));
    }

    static TBitmap Solid(int32_t width, int32_t height, uint32_t argb)
    {
        TBitmap bitmap(width, height, pf32bit);
        bitmap.Image().Fill(argb);
        return bitmap;
    }

    TempFolder Dir;
    std::string Pdf;
};

TEST_F(PdfPrintTest, PictureFilePrintsAsGreyLevels)
{
    // (200, 100, 50) is nearest to the grey 117.
    TBitmap picture = Solid(48, 32, 0xFFC86432u);
    const std::string file = Dir / "picture.bmp";
    picture.SaveToFile(file);
    // No BeginDoc or EndDoc here: the call opens and finishes the document itself, which is why
    // the PDF can be read straight away.
    PrintPageOrPicture(nullptr, file);

    const std::vector<ListedImage> images = Images();
    ASSERT_FALSE(images.empty());
    // The PDF must hold the picture at its own 48 x 32 pixels; enlarging it to the page is left to
    // the PDF's scaling.
    for (const ListedImage& image : images) {
        EXPECT_EQ(image.Width, 48);
        EXPECT_EQ(image.Height, 32);
    }
    // Grey levels, whether the PDF holds them as grey or as equal colour channels.
    const std::vector<double> colour = PrintedColour(Render(false, 30));
    ASSERT_EQ(colour.size(), 3u) << "nothing printed";
    for (double channel : colour)
        EXPECT_NEAR(channel, 117, 6);
}

TEST_F(PdfPrintTest, StretchedPrintKeepsTheColours)
{
    TBitmap picture = Solid(40, 30, 0xFFC86432u);
    TPrintGraphic print;
    Printer().BeginDoc();
    // With true the picture is stretched in its own colours, while the plain file print above
    // turns it into greys. The test has to open and close the document itself.
    print.Print(picture, true);
    TPoint printed;
    // A graphic without pixels prints nothing and covers nothing.
    TBitmap none;
    print.PrintAt(0, 0, printed, true, none);
    EXPECT_EQ(printed, (TPoint{0, 0}));
    Printer().EndDoc();

    const std::vector<ListedImage> images = Images();
    // Exactly one image also proves that the PrintAt call with the empty bitmap added nothing to
    // the document.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Colour, "rgb");
    const std::vector<double> colour = PrintedColour(Render(false, 30));
    ASSERT_EQ(colour.size(), 3u) << "nothing printed";
    EXPECT_NEAR(colour[0], 200, 8);
    EXPECT_NEAR(colour[1], 100, 8);
    EXPECT_NEAR(colour[2], 50, 8);
}

TEST_F(PdfPrintTest, PrintedSizeFollowsTheCells)
{
    TBitmap picture = Solid(96, 96, 0xFF808080u);
    TPrintGraphic print;
    Printer().BeginDoc();
    TPoint printed;
    print.PrintAt(100, 200, printed, false, picture);
    // PrintAt has only the page right of and below its start point, so the expected cells are
    // worked out from the page size less 100 and 200. The page metrics are read while the document
    // is still open.
    const TPrintCell cell = PrintCellSize(96, 96, 96, Printer().PixelsPerInchX(), Printer().PixelsPerInchY(),
                                          Printer().PageWidth() - 100, Printer().PageHeight() - 200);
    Printer().EndDoc();
    EXPECT_EQ(Printer().PixelsPerInchX(), 600);
    EXPECT_EQ(printed, (TPoint{96 * cell.Width, 96 * cell.Height}));
    EXPECT_LE(printed.X, Printer().PageWidth() - 100);
}

TEST_F(PdfPrintTest, DitheredDotsAverageToTheGreyLevel)
{
    // At 96 dpi a 32-pixel picture gets cells of a few dozen dots, whose white share is the level.
    UsePdf(96);
    TBitmap picture = Solid(32, 32, 0xFF808080u);
    TPrintGraphic print;
    print.Dither = true;
    Printer().BeginDoc();
    print.Print(picture, false);
    const TColorCubes* first = print.Cubes();
    ASSERT_NE(first, nullptr);
    // The pattern is copied because the pointer leads into data owned by print, and a later Print
    // with another cell size replaces it.
    const uint8_t* level128 = first->Pattern(128);
    const std::vector<uint8_t> pattern(level128, level128 + first->CellWidth() * first->CellHeight());
    const int32_t cellWidth = first->CellWidth();
    Printer().EndDoc();

    // At 48 dpi each rendered pixel covers 2 x 2 printer dots, so black and white dots blend to
    // grey. The wide tolerance allows for a dot pattern that is not evenly spread at the edges.
    const std::vector<double> colour = PrintedColour(Render(true, 48));
    ASSERT_EQ(colour.size(), 1u) << "nothing printed";
    EXPECT_NEAR(colour[0], 128, 30);

    // The same cell size keeps the patterns; another size makes new ones.
    Printer().BeginDoc();
    print.Print(picture, false);
    ASSERT_NE(print.Cubes(), nullptr);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), print.Cubes()->Pattern(128)));
    // With half as many pixels across the same page, the cells come out about twice as wide, which
    // forces new patterns.
    TBitmap smaller = Solid(16, 16, 0xFF808080u);
    print.Print(smaller, false);
    ASSERT_NE(print.Cubes(), nullptr);
    EXPECT_NE(print.Cubes()->CellWidth(), cellWidth);
    Printer().EndDoc();
}

TEST_F(PdfPrintTest, PageFilePrintsAsItsImage)
{
    // The display area is global and decides the size at which the page is drawn. It is saved
    // before the change, and the local struct's destructor puts it back even when an ASSERT leaves
    // the test early.
    const TRect keptArea = DisplayAreaRect;
    const bool keptSet = DisplayAreaSet;
    SetDisplayArea(TRect{0, 0, 640, 480});
    struct TRestore {
        TRect Area;
        bool Set;
        ~TRestore()
        {
            DisplayAreaRect = Area;
            DisplayAreaSet = Set;
        }
    } restore{keptArea, keptSet};
    std::unique_ptr<TTextPage> page = PageClass();
    TTextLine* box = page->AddLine();
    box->Flags = lfBox | lfFilled;
    // Red sits in the lowest byte of this colour, unlike the ARGB values given to Solid, so
    // 0x000000FF is pure red. Its mean, 255/3, is the 85 expected below.
    box->FillColor = 0x000000FF;
    box->Rect = TRect{0, 0, page->Width, page->Height};
    const std::string file = Dir / "page.mvq";
    TMemoryStream stream;
    const uint32_t signature = kPageSignature;
    // SaveToStream writes only the page's chunks, so the signature has to go in front for the file
    // to be recognised as a page.
    stream.WriteBuffer(&signature, 4);
    page->SaveToStream(stream);
    stream.SaveToFile(file);
    PrintPageOrPicture(nullptr, file);
    const std::vector<ListedImage> images = Images();
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images[0].Width, 640);
    // The page's 480 rows are printed in pieces, so the first image is only 256 rows high and 224
    // rows remain after it.
    EXPECT_EQ(images[0].Height, 256) << "the first band";
    // Red is nearest to the grey 85.
    const std::vector<double> colour = PrintedColour(Render(false, 30));
    ASSERT_EQ(colour.size(), 3u) << "nothing printed";
    for (double channel : colour)
        EXPECT_NEAR(channel, 85, 6);
}

TEST(PrinterObject, UnopenablePrinterIsAClearError)
{
    EnsureApp();
    QPrinter& device = Printer().Device();
    device.setOutputFormat(QPrinter::PdfFormat);
    device.setOutputFileName(QStringLiteral("/nonexistent-folder-of-kym/out.pdf"));
    TempFolder dir;
    TBitmap picture(8, 8, pf32bit);
    const std::string file = dir / "p.bmp";
    picture.SaveToFile(file);
    EXPECT_THROW(PrintPageOrPicture(nullptr, file), EInOutError);
    // The failed start must not leave the shared printer marked as printing, or later documents
    // could not begin.
    EXPECT_FALSE(Printer().Printing());
    // This test has no fixture to clean up after it, so it clears the unusable file name itself.
    device.setOutputFileName(QString());
}

// --- Documents for the printing system

TEST(PrintDocuments, TypesThePrintingSystemTakes)
{
    TempFolder dir;
    // Each file gets the same name without an extension, so the type can come only from its bytes.
    // Text may contain tabs, line ends and form feeds, but an escape or a zero byte makes it
    // unprintable. Literals with a zero in the middle need an explicit length to keep what follows
    // it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n", "application/pdf"},
        {"%!PS-Adobe-3.0\n", "application/postscript"},
        {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "image/jpeg"},
        {std::string("\x89PNG\r\n\x1A\n\0\0", 10), "image/png"},
        {"GIF89a\x01\0", "image/gif"},
        {std::string("II*\0\x08\0", 6), "image/tiff"},
        {"Dear operator,\r\n\tthe show starts at 8.\f\n", "text/plain"},
        {std::string("MZ\x90\0\x03\0", 6), ""},
        {std::string("text with a \0 inside", 20), ""},
        {"escape \x1B[31m sequences", ""},
        {"", ""},
    };
    for (const auto& [bytes, type] : cases) {
        WriteWholeFile(dir / "doc", bytes);
        EXPECT_EQ(PrintableDocumentType(dir / "doc"), type) << bytes;
    }
    // A missing file gives the same empty type as an unknown one instead of throwing.
    EXPECT_EQ(PrintableDocumentType(dir / "missing"), "");
}

// A stand-in lp at the front of the PATH that writes its arguments, one a line, to a log.
class LpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        const char* path = std::getenv("PATH");
        // Copied at once, since the pointer from getenv may become invalid when PATH is set. A
        // missing PATH is kept as an empty string.
        FKeptPath = path ? path : "";
        ::mkdir((Dir / "bin").c_str(), 0700);
        // Has to be set before UseLp, which writes this path into the script.
        Log = Dir / "lp.log";
        UseLp(0);
    }
    void TearDown() override { setenv("PATH", FKeptPath.c_str(), 1); }

    // May be called again within a test to change the exit code. PATH is always rebuilt from the
    // saved value, so repeated calls do not pile up entries.
    void UseLp(int exitCode)
    {
        const std::string script = Dir / "bin/lp";
        // The quoted \"$@\" keeps an argument with spaces on a single line, and the redirection
        // creates the log even when no argument is given. The log's existence therefore shows that
        // lp was started.
        WriteWholeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Log + "'\nexit " +
                                   std::to_string(exitCode) + "\n");
        ::chmod(script.c_str(), 0700);
        setenv("PATH", ((Dir / "bin") + ":" + FKeptPath).c_str(), 1);
    }
    std::string Document(const std::string& name, const std::string& bytes)
    {
        WriteWholeFile(Dir / name, bytes);
        return Dir / name;
    }

    TempFolder Dir;
    std::string Log;

private:
    std::string FKeptPath;
};

TEST_F(LpTest, DocumentsThePrintingSystemTakesGoToLp)
{
    // The leading dash is deliberate: passed on as a bare name, it would look like an option to
    // lp.
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"-report.pdf", "%PDF-1.4\n1 0 obj\n"},
                                      {"notes.txt", "Call the studio at 9.\n"}}) {
        // Removes the log of the previous round, which could otherwise satisfy the check if lp
        // were not started this time.
        std::remove(Log.c_str());
        const std::string file = Document(name, bytes);
        PrintPageOrPicture(nullptr, file);
        // One argument: the document's absolute path, which no option can be mistaken for.
        EXPECT_EQ(ReadWholeFile(Log), file + "\n") << name;
    }
}

TEST_F(LpTest, OtherFilesAreRefusedWithoutStartingAnything)
{
    const std::string file = Document("show.exe", std::string("MZ\x90\0\x03\0\0\0", 8));
    // A try block instead of EXPECT_THROW, because the message is examined too; ADD_FAILURE covers
    // the case where nothing is thrown.
    try {
        PrintPageOrPicture(nullptr, file);
        ADD_FAILURE() << "an executable must not be printed";
    } catch (const EInOutError& e) {
        EXPECT_NE(e.Message().find("cannot be printed"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(std::filesystem::exists(Log));
    EXPECT_THROW(PrintPageOrPicture(nullptr, Dir / "missing.txt"), EInOutError);
}

TEST_F(LpTest, RefusalOrMissingLpIsReported)
{
    const std::string file = Document("notes.txt", "hello\n");
    // The script now exits with 3, and that number has to reach the error text, so the exit status
    // must be waited for and not ignored.
    UseLp(3);
    try {
        PrintPageOrPicture(nullptr, file);
        ADD_FAILURE() << "a refusal must be reported";
    } catch (const EInOutError& e) {
        EXPECT_NE(e.Message().find("code 3"), std::string::npos) << e.Message();
    }
    // PATH now names only a folder that does not exist, so neither the script nor a system lp can
    // be found. TearDown restores the real PATH.
    setenv("PATH", (Dir / "nothing-here").c_str(), 1);
    EXPECT_THROW(PrintDocumentFile(file), EInOutError);
}

} // namespace
} // namespace kym
