// Printing pictures and pages on the program's printer: a graphic is scaled from its size on
// the screen to the printed page and printed stretched in colour, as grey bands, or, for
// monochrome output, as cells of printer dots (one cell per picture pixel, its share of white
// dots following the pixel's grey level).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"

class QWidget;

namespace kym {

class TPrinter;

// The cell of printer dots one picture pixel becomes, W x H, at least 1 x 1: the picture at
// its screen size in inches is enlarged or reduced to fit the available area (1 x 1 for a
// graphic or resolution of no size).
struct TPrintCell {
    int32_t Width = 1;
    int32_t Height = 1;
};
TPrintCell PrintCellSize(int32_t graphicWidth, int32_t graphicHeight, int32_t screenDpi, int32_t printerDpiX,
                         int32_t printerDpiY, int32_t availableWidth, int32_t availableHeight);

// 256 entries, entry i being red, green and blue i.
std::vector<TRGBQuad> CreateGreyPalette();

// Dot patterns of one cell size: for each grey level L, W x H bytes (line by line), 1 where the
// cell has a white dot; level L has MulDiv(L, W x H, 255) dots at positions drawn at random.
class TColorCubes {
public:
    TColorCubes(int32_t cellWidth, int32_t cellHeight);

    int32_t CellWidth() const { return FWidth; }
    int32_t CellHeight() const { return FHeight; }
    const uint8_t* Pattern(uint8_t level) const { return FPatterns.data() + size_t(level) * FCellArea; }

    // Bytes in one row of a row bitmap of n pixels: whole 16-bit words.
    int32_t RowBytes(int32_t n) const { return (n * FWidth + 15) / 16 * 2; }
    // The dots of n pixels' cells side by side: H rows of RowBytes(n), top cell line first,
    // most significant bit first, a set bit for a white dot.
    std::vector<uint8_t> RowBits(int32_t n, const uint8_t* levels) const;
    // The same as a 1-bit picture (colour 0 black, 1 white), n x W by H; nullptr when it
    // cannot be made.
    std::unique_ptr<TDibImage> MakeRowBitmap(int32_t n, const uint8_t* levels) const;

private:
    int32_t FWidth;
    int32_t FHeight;
    size_t FCellArea;
    std::vector<uint8_t> FPatterns;
};

class TPrintGraphic {
public:
    // Prints on the program's printer unless told otherwise.
    TPrintGraphic();
    explicit TPrintGraphic(TPrinter& printer);
    ~TPrintGraphic();
    TPrintGraphic(const TPrintGraphic&) = delete;
    TPrintGraphic& operator=(const TPrintGraphic&) = delete;

    // False: grey levels print as stretched grey bands; true: each pixel as a cell of dots.
    bool Dither = false;

    // PrintAt at the page origin.
    void Print(TGraphic& graphic, bool stretch);
    // Prints the graphic with its top-left corner at printer dot (x, y) and gives the size it
    // covered; a graphic without width or height prints nothing. The caller has begun the job.
    void PrintAt(int32_t x, int32_t y, TPoint& printedSize, bool stretch, TGraphic& graphic);

    // The dot patterns of the last dithered print (kept for the next one of the same cell).
    const TColorCubes* Cubes() const { return FCubes.get(); }

private:
    void PrintGreyBands(int32_t x, int32_t y, const TPrintCell& cell, const TDibImage& grey);
    void PrintDithered(int32_t x, int32_t y, const TPrintCell& cell, const TDibImage& grey);

    TPrinter& FPrinter;
    std::unique_ptr<TColorCubes> FCubes;
};

// Prints a graphic with a width and height on the program's printer: grey, not stretched, at
// the page origin (the caller has begun the job).
void PrintGraphic(TGraphic& graphic);

// Prints a file on the program's printer: a page file as its rendered image, a picture (or
// picture entry) as itself. Anything else is handed to the printing system as it is when it
// takes that kind of document (PDF, PostScript, plain text, common pictures); otherwise, and
// when the printer cannot be opened, EInOutError says why.
void PrintPageOrPicture(QWidget* owner, const AnsiString& fileName);

} // namespace kym
