// Excel 97-2003 workbooks (.xls) read through libfreexl. libfreexl can crash on damaged
// files, so a child process does the reading and hands every sheet's cells over a pipe; a
// workbook the child cannot read, or that takes it down, raises EReadError here. Workbooks of
// later Excel versions (.xlsx) cannot be read and raise EReadError too.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/db/dataset.h"

namespace kym {

struct TXlsCell {
    enum TKind : uint8_t { xcEmpty, xcInteger, xcNumber, xcText, xcDate, xcDateTime, xcTime };
    TKind Kind = xcEmpty;
    double Number = 0;     // numbers; dates and times as TDateTime
    AnsiString Text;       // text in Windows-1252
};

class TXlsWorkbook {
public:
    // Limits of what a workbook may hold: cells that are not empty, and bytes handed over.
    static constexpr size_t kMaxCells = 4'000'000;
    static constexpr size_t kMaxTransfer = size_t(512) << 20;
    // How long the reading child may take, in seconds.
    static constexpr unsigned kReadSeconds = 60;

    // Raises EReadError when the file is missing or is not a workbook libfreexl can read.
    explicit TXlsWorkbook(const AnsiString& path);

    const std::vector<AnsiString>& SheetNames() const { return FSheetNames; }
    // Makes the sheet current; false for an index out of range or an unreadable sheet.
    bool SelectSheet(int index);
    // The current sheet's extent: rows and columns from the first (A1) to the last one used,
    // and the first row and column that hold a cell (the used range's top left).
    uint32_t Rows() const { return FRows; }
    uint32_t Columns() const { return FColumns; }
    uint32_t FirstRow() const { return FFirstRow; }
    uint32_t FirstColumn() const { return FFirstColumn; }
    // A cell of the current sheet (0-based); empty outside the extent.
    TXlsCell Cell(uint32_t row, uint32_t column) const;

    struct TPlacedCell {
        uint32_t Row;
        uint32_t Column;
        TXlsCell Cell;
    };
    struct TSheet {
        bool Readable = false;
        uint32_t Rows = 0;
        uint32_t Columns = 0;
        std::vector<TPlacedCell> Cells;   // the cells that are not empty, by row, then column
    };

private:
    std::vector<AnsiString> FSheetNames;
    std::vector<TSheet> FSheets;
    const TSheet* FCurrent = nullptr;
    uint32_t FRows = 0;
    uint32_t FColumns = 0;
    uint32_t FFirstRow = 0;
    uint32_t FFirstColumn = 0;
};

} // namespace kym
