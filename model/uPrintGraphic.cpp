/*
 * Prints a graphic, a page file or a picture file by giving each picture pixel a whole number of
 * printer dots in both directions. PrintPageOrPicture turns the file into a graphic,
 * PrintOnPrinter wraps the job around it, and PrintAt works out the cell and draws the graphic on
 * white paper. From there the pixels go out stretched in colour, or are first reduced to grey and
 * sent as bands or as rows of random dots. Drawing relies on a job that has already begun; only
 * PrintOnPrinter begins and ends one here.
 */
#include "model/uPrintGraphic.h"

#include <algorithm>
#include <numeric>
#include <random>

#include <QPrinter>

#include "foundation/dutils_paths.h"
#include "model/uBasicTextPage.h"
#include "model/uExtGraphic.h"
#include "model/uPageFile.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"
#include "platform/ui/printing.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// One level for each value of a byte, so a grey pixel can index the palette and the dot patterns
// without a range check.
constexpr int kGreyLevels = 256;
// Rows of a grey band: the band bitmap of the original held this many.
constexpr int32_t kBandRows = 256;
// Dot patterns beyond this would only come from a tiny picture on a huge cell; they are
// refused rather than allocated.
constexpr size_t kMaxPatternBytes = size_t(64) << 20;

// The graphic as 32-bit pixels of its own size, drawn over white paper.
TDibImage GraphicPixels(TGraphic& graphic)
{
    TBitmap paper(graphic.Width(), graphic.Height(), pf32bit);
    paper.Image().Fill(0xFFFFFFFFu);
    paper.Canvas().Draw(0, 0, graphic);
    return paper.Image();
}

// Each colour becomes the nearest grey of the grey palette: the one at the mean of its three
// components.
TDibImage GreyLevels(const TDibImage& pixels)
{
    TDibImage grey(pixels.Width(), pixels.Height(), pf8bit);
    grey.Palette() = CreateGreyPalette();
    for (int32_t y = 0; y < pixels.Height(); ++y) {
        uint8_t* row = grey.Row(y);
        for (int32_t x = 0; x < pixels.Width(); ++x) {
            const uint32_t argb = pixels.GetArgb(x, y);
            const uint32_t sum = ((argb >> 16) & 0xFF) + ((argb >> 8) & 0xFF) + (argb & 0xFF);
            // Adding 1 before dividing rounds the mean to the nearest level: a sum of 2 gives 1, a
            // sum of 1 gives 0, and 765 gives 255. The result is also the palette index, because
            // entry i is grey i.
            row[x] = uint8_t((sum + 1) / 3);
        }
    }
    return grey;
}

// A failure while drawing aborts the job before the exception goes on, so a half-drawn job is not
// ended as a finished one. BeginDoc stands outside the try: if it fails, Abort is not called.
void PrintOnPrinter(TGraphic& graphic)
{
    TPrinter& printer = Printer();
    printer.BeginDoc();
    try {
        PrintGraphic(graphic);
    } catch (...) {
        printer.Abort();
        throw;
    }
    printer.EndDoc();
}

} // namespace

TPrintCell PrintCellSize(int32_t graphicWidth, int32_t graphicHeight, int32_t screenDpi, int32_t printerDpiX,
                         int32_t printerDpiY, int32_t availableWidth, int32_t availableHeight)
{
    TPrintCell cell;
    if (graphicWidth <= 0 || graphicHeight <= 0 || screenDpi <= 0 || printerDpiX <= 0 || printerDpiY <= 0)
        return cell;
    const double s = screenDpi;
    const double px = printerDpiX;
    const double py = printerDpiY;
    // Both ratios compare inches, and the smaller one makes the picture fit both ways. A 192 x 96
    // graphic at 96 dpi is 2 x 1 inches; on 4800 x 6000 dots at 600 dpi (8 x 10 inches) the scale
    // is min(4, 10) = 4, and the cell is 600 / 96 * 4 = 25 dots each way.
    const double scale =
        std::min((availableWidth / px) / (graphicWidth / s), (availableHeight / py) / (graphicHeight / s));
    // Cutting off the fraction keeps the whole picture inside the area. The lower limit of 1 takes
    // precedence over fitting: a picture with more pixels than the area has dots still gets one
    // dot per pixel.
    cell.Width = int32_t(std::max<int64_t>(1, Trunc(px / s * scale)));
    cell.Height = int32_t(std::max<int64_t>(1, Trunc(py / s * scale)));
    return cell;
}

std::vector<TRGBQuad> CreateGreyPalette()
{
    std::vector<TRGBQuad> palette(kGreyLevels);
    for (int i = 0; i < kGreyLevels; ++i)
        palette[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    return palette;
}

// --- Dot patterns

TColorCubes::TColorCubes(int32_t cellWidth, int32_t cellHeight)
    : FWidth(std::max(cellWidth, 1)), FHeight(std::max(cellHeight, 1)), FCellArea(size_t(FWidth) * size_t(FHeight))
{
    // Allows up to 262144 dots a cell, such as 512 x 512. Dividing the limit avoids multiplying an
    // unchecked area, and the bound also makes the later cast of the area to int32_t lossless.
    if (FCellArea > kMaxPatternBytes / kGreyLevels)
        throw EOutOfResources("The print cell is too large to dither");
    FPatterns.assign(FCellArea * kGreyLevels, 0);
    std::mt19937 random{std::random_device{}()};
    std::vector<size_t> positions(FCellArea);
    for (int level = 0; level < kGreyLevels; ++level) {
        // The list is refilled for each level because drawing positions below overwrites parts of
        // it.
        std::iota(positions.begin(), positions.end(), size_t(0));
        uint8_t* pattern = FPatterns.data() + size_t(level) * FCellArea;
        // In a 4 x 4 cell, level 128 gives 128 * 16 / 255, rounded to 8 dots; level 0 gives none
        // and level 255 all 16.
        const auto dots = size_t(MulDiv(level, int32_t(FCellArea), kGreyLevels - 1));
        size_t left = FCellArea;
        for (size_t k = 0; k < dots; ++k) {
            const size_t pick = std::uniform_int_distribution<size_t>(0, left - 1)(random);
            pattern[positions[pick]] = 1;
            // The last unused position replaces the one just taken, so no position is drawn twice
            // and the pattern gets exactly the number of dots worked out above.
            positions[pick] = positions[--left];
        }
    }
}

std::vector<uint8_t> TColorCubes::RowBits(int32_t n, const uint8_t* levels) const
{
    const auto rowBytes = size_t(RowBytes(n));
    std::vector<uint8_t> bits(rowBytes * size_t(FHeight), 0);
    for (int32_t line = 0; line < FHeight; ++line) {
        uint8_t* row = bits.data() + size_t(line) * rowBytes;
        // The bit index runs on across cells without padding between them. With cells 3 dots wide,
        // the second pixel starts at bit 3, mask 0x10. Bits after the last cell stay 0.
        size_t bit = 0;
        for (int32_t pixel = 0; pixel < n; ++pixel) {
            const uint8_t* dots = Pattern(levels[pixel]) + size_t(line) * size_t(FWidth);
            for (int32_t dot = 0; dot < FWidth; ++dot, ++bit)
                if (dots[dot])
                    row[bit >> 3] |= uint8_t(0x80u >> (bit & 7));
        }
    }
    return bits;
}

std::unique_ptr<TDibImage> TColorCubes::MakeRowBitmap(int32_t n, const uint8_t* levels) const
{
    if (n <= 0)
        return nullptr;
    try {
        const std::vector<uint8_t> bits = RowBits(n, levels);
        const auto rowBytes = size_t(RowBytes(n));
        auto bitmap = std::make_unique<TDibImage>(n * FWidth, FHeight, pf1bit);
        bitmap->Palette() = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
        // Rows are copied one by one because the rows of bits are padded to 16 bits while the
        // bitmap has its own stride; the smaller of the two limits the copy.
        for (int32_t line = 0; line < FHeight; ++line)
            std::copy_n(bits.data() + size_t(line) * rowBytes, std::min(rowBytes, size_t(bitmap->Stride())),
                        bitmap->Row(line));
        return bitmap;
    } catch (const EOutOfResources&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// --- Printing a graphic

TPrintGraphic::TPrintGraphic() : FPrinter(Printer()) {}
// Only a reference is kept, so the printer must outlive this object.
TPrintGraphic::TPrintGraphic(TPrinter& printer) : FPrinter(printer) {}
TPrintGraphic::~TPrintGraphic() = default;

void TPrintGraphic::Print(TGraphic& graphic, bool stretch)
{
    TPoint printed;
    PrintAt(0, 0, printed, stretch, graphic);
}

void TPrintGraphic::PrintAt(int32_t x, int32_t y, TPoint& printedSize, bool stretch, TGraphic& graphic)
{
    printedSize = TPoint{0, 0};
    const int32_t width = graphic.Width();
    const int32_t height = graphic.Height();
    if (width <= 0 || height <= 0)
        return;
    // The cell is fitted to what remains of the page to the right of and below (x, y), so moving
    // the corner inwards can make the picture smaller.
    const TPrintCell cell =
        PrintCellSize(width, height, kLogicalDpi, FPrinter.PixelsPerInchX(), FPrinter.PixelsPerInchY(),
                      FPrinter.PageWidth() - x, FPrinter.PageHeight() - y);
    printedSize = TPoint{width * cell.Width, height * cell.Height};
    const TDibImage pixels = GraphicPixels(graphic);
    // Stretching sends the colours in a single draw; Dither has no effect on this path.
    if (stretch) {
        FPrinter.StretchDraw(TRect{x, y, x + printedSize.X, y + printedSize.Y}, pixels, TRect{0, 0, width, height});
        return;
    }
    const TDibImage grey = GreyLevels(pixels);
    if (Dither)
        PrintDithered(x, y, cell, grey);
    else
        PrintGreyBands(x, y, cell, grey);
}

void TPrintGraphic::PrintGreyBands(int32_t x, int32_t y, const TPrintCell& cell, const TDibImage& grey)
{
    const int32_t width = grey.Width();
    int32_t printed = 0;
    for (int32_t top = 0; top < grey.Height(); top += kBandRows) {
        const int32_t rows = std::min(kBandRows, grey.Height() - top);
        const TRect dest{x, y + printed, x + width * cell.Width, y + printed + rows * cell.Height};
        const TRect band{0, top, width, top + rows};
        // The original put its first band on the page twice, one copy over the other.
        if (top == 0)
            FPrinter.StretchDraw(dest, grey, band);
        FPrinter.StretchDraw(dest, grey, band);
        // Bands advance by whole cells, so each starts exactly where the last one ended. A picture
        // 600 rows high with cells 4 dots high gives bands of 256, 256 and 88 rows, at 0, 1024 and
        // 2048 dots below y.
        printed += rows * cell.Height;
    }
}

// The dot patterns are made only when dots are printed: a small picture on a fine printer
// has large cells, and the grey bands do not need them.
void TPrintGraphic::PrintDithered(int32_t x, int32_t y, const TPrintCell& cell, const TDibImage& grey)
{
    if (!FCubes || FCubes->CellWidth() != cell.Width || FCubes->CellHeight() != cell.Height) {
        // The old patterns are freed before the new ones are allocated, so both sets are not held
        // at once. If the constructor throws, no patterns of the wrong cell size stay behind.
        FCubes.reset();
        FCubes = std::make_unique<TColorCubes>(cell.Width, cell.Height);
    }
    const int32_t width = grey.Width();
    const int32_t dots = width * cell.Width;
    for (int32_t row = 0; row < grey.Height(); ++row) {
        const std::unique_ptr<TDibImage> bits = FCubes->MakeRowBitmap(width, grey.Row(row));
        // A row whose bitmap cannot be made is left out. The position comes from the row number,
        // so the rows after it keep their places.
        if (!bits)
            continue;
        const int32_t top = y + row * cell.Height;
        // The row goes out in pieces as many dots wide as the picture has pixels: 100 pixels with
        // cells 6 dots wide make 600 dots, sent as six pieces of 100. Source and target of a piece
        // have the same size, so dots are not scaled.
        for (int32_t offset = 0; offset < dots; offset += width) {
            const int32_t piece = std::min(width, dots - offset);
            FPrinter.StretchDraw(TRect{x + offset, top, x + offset + piece, top + cell.Height}, *bits,
                                 TRect{offset, 0, offset + piece, cell.Height});
        }
    }
}

void PrintGraphic(TGraphic& graphic)
{
    if (graphic.Width() <= 0 || graphic.Height() <= 0)
        return;
    // A new object for each call leaves Dither off, so this path prints grey bands.
    TPrintGraphic printer;
    printer.Print(graphic, false);
}

void PrintPageOrPicture(QWidget* /*owner*/, const AnsiString& fileName)
{
    std::unique_ptr<TTextPage> page;
    if (IsPageFile(fileName))
        page = LoadPageFile(fileName);
    // The rendered page and the picture are declared out here because the graphic pointer refers
    // into one of them and is used after the branches end.
    std::unique_ptr<TPageBitmap> rendered;
    TPagePicture picture;
    TGraphic* graphic = nullptr;
    if (page) {
        rendered = BuildPageBitmap(page.get(), false, nullptr, 0);
        graphic = rendered.get();
    } else {
        try {
            LoadPictureEntry(picture, fileName);
            graphic = picture.Graphic();
        } catch (const std::exception&) {
            // A file that does not load as a picture is not an error yet: it falls through to the
            // printing system below. Errors from loading or rendering a page file are not caught
            // here and reach the caller.
            graphic = nullptr;
        }
    }
    if (graphic) {
        // The document name is set before PrintOnPrinter begins the job.
        Printer().Device().setDocName(AnsiToQString(CompactDataPath(fileName)));
        PrintOnPrinter(*graphic);
        return;
    }
    // Never a program by file association: only the printing system, and only for documents
    // it takes as they are.
    PrintDocumentFile(PictureEntryFile(fileName));
}

} // namespace kym
