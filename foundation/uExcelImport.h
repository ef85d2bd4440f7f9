// Rows of a spreadsheet or a delimited text file, one at a time, with their column values:
// what database definitions of the spreadsheet kinds, the interruption schedules and the
// page editor's database dialogs read like a table.
//
//   mode 0  Excel workbook (.xls): the first row names the fields, each column typed from all
//           its rows (a column mixing numbers and text reads as text)
//   mode 1  Excel workbook (.xls): the used range by column letters, each cell's displayed text
//   mode 2  delimited text: quoted comma-delimited or tab-delimited lines
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/xlsbook.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/types.h"

namespace kym {

class TFileStream;
class TTextStream;

enum : uint8_t { amWorkbook = 0, amWorkbookCells = 1, amDelimitedText = 2 };
enum : int32_t { tfQuotedComma = 0, tfTab = 1 };

class TExcelImport {
public:
    // Caps of delimited text: a longer line, or a line with more fields, ends the reading.
    static constexpr size_t kMaxLineLength = 256 * 1024;
    static constexpr size_t kMaxFields = 1024;

    explicit TExcelImport(TObject* owner = nullptr);
    ~TExcelImport();
    TExcelImport(const TExcelImport&) = delete;
    TExcelImport& operator=(const TExcelImport&) = delete;

    AnsiString SheetName;
    TStringList SheetNames;
    AnsiString FileName;       // native path
    uint8_t AccessMode = amWorkbook;
    int32_t Row = 1;
    int32_t LastRow = -1;
    int32_t LastColumn = 0;
    int32_t LinePosition = 0;
    int32_t TextFormat = tfQuotedComma;

    void SetFileName(const AnsiString& name) { FileName = name; }
    void SetAccessMode(uint8_t mode) { AccessMode = mode; }
    // Closes, then opens the file and lists its sheets ("Unknown" for a missing workbook; the
    // two text formats in mode 2). A file that is not a readable workbook raises EReadError.
    void Open();
    void SetSheetName(const AnsiString& name);
    bool First();
    bool Next();
    int32_t GetFieldCount() const;
    AnsiString GetFieldName(int32_t index) const;
    TDbValue GetFieldValue(int32_t index) const;
    // Mode 0: the sheet's fields; nullptr otherwise.
    const std::vector<TFieldDef>* GetFieldDefs() const;
    // True once a sheet (or the text format) was selected after opening.
    bool SheetOpen() const { return FSheetOpen; }
    // Mode 0: the sheet as a dataset (its cursor is the importer's); nullptr otherwise.
    TDataSet* DataSet() const { return FDataSet.get(); }
    void Close();

    // Splits one line of text by the text format's rules; at most kMaxFields + 1 fields.
    static void SplitLine(std::string_view line, int32_t format, std::vector<AnsiString>& fields);

private:
    bool ReadTextRecord(bool first);
    void SelectWorkbookSheet(const AnsiString& name);

    std::unique_ptr<TXlsWorkbook> FWorkbook;
    std::unique_ptr<TDataSet> FDataSet;
    bool FSheetSelected = false;
    std::unique_ptr<TFileStream> FFile;
    std::unique_ptr<TTextStream> FReader;
    std::vector<AnsiString> FFields;
    bool FSheetOpen = false;
};

// Spreadsheet column letters of a 1-based column number: 1 A, 26 Z, 27 AA, 703 AAA; "" for
// 0 and below.
AnsiString ColumnLetters(int32_t n);

// The sheet of a workbook as a table: the first row's cells name the fields ("F" and the
// column number for an empty one) and each column is typed from all its other rows.
TTableData WorkbookSheetTable(const TXlsWorkbook& book);
// A cell as a spreadsheet shows it: integers without decimals, other numbers in the shortest
// form that reads back, dates "ddddd", times "t", dates with times "ddddd t".
AnsiString DisplayedCellText(const TXlsCell& cell);

} // namespace kym
