/*
 * Turns a workbook sheet or a text file into records that callers step through with First and Next
 * and read by zero-based field index. Open chooses the source by AccessMode, so the mode and file
 * name must be set before it, and SetSheetName must follow before there are fields to read. In
 * mode 0 the sheet is copied whole into a typed dataset; in mode 1 cells are fetched from the
 * workbook on demand; in mode 2 one line at a time is split into FFields. Row, LastRow and
 * LastColumn hold the position and limits between calls, and Close drops the sources.
 */
#include "foundation/uExcelImport.h"

#include <cmath>

#include "foundation/uDebug.h"
#include "foundation/uNotifyTypes.h"
#include "foundation/uQvStreams.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

const char* const kUnknownSheet = "Unknown";
// The order matters: SetSheetName uses a name's position in this list as the TextFormat value, so
// index 0 must stay tfQuotedComma and index 1 tfTab.
const char* const kTextFormats[] = {"Quoted, Comma Delimited", "Tab Delimited"};

// How a column of a sheet reads in mode 0, widened as its rows are seen.
enum class TColumnKind { Empty, Number, Date, Time, DateTime, Text };

TColumnKind KindOfCell(const TXlsCell& cell)
{
    switch (cell.Kind) {
    case TXlsCell::xcEmpty:
        return TColumnKind::Empty;
    case TXlsCell::xcInteger:
    case TXlsCell::xcNumber:
        return TColumnKind::Number;
    case TXlsCell::xcDate:
        return TColumnKind::Date;
    case TXlsCell::xcTime:
        return TColumnKind::Time;
    case TXlsCell::xcDateTime:
        return TColumnKind::DateTime;
    default:
        return TColumnKind::Text;
    }
}

// Merges one more cell into a column's kind. Empty cells change nothing, and Text is final once
// reached. Date followed by Time gives DateTime, while Number followed by Date gives Text, because
// only the three date kinds combine.
TColumnKind Widen(TColumnKind column, TColumnKind cell)
{
    if (cell == TColumnKind::Empty || cell == column)
        return column;
    if (column == TColumnKind::Empty)
        return cell;
    const auto isDate = [](TColumnKind k) {
        return k == TColumnKind::Date || k == TColumnKind::Time || k == TColumnKind::DateTime;
    };
    if (isDate(column) && isDate(cell))
        return TColumnKind::DateTime;
    return TColumnKind::Text;
}

// A column whose cells are all empty, or a sheet with only its heading row, ends up as a string
// field through the default.
TFieldType FieldTypeOf(TColumnKind kind)
{
    switch (kind) {
    case TColumnKind::Number:
        return ftFloat;
    case TColumnKind::Date:
        return ftDate;
    case TColumnKind::Time:
        return ftTime;
    case TColumnKind::DateTime:
        return ftDateTime;
    default:
        return ftString;
    }
}

// Relies on the type having been widened over this same cell: a float or date column then holds
// only cells whose Number is meaningful, and a mixed column takes the displayed text of each.
TDbValue ValueOfCell(const TXlsCell& cell, TFieldType type)
{
    if (cell.Kind == TXlsCell::xcEmpty)
        return TDbValue();
    if (type == ftString)
        return TDbValue::OfText(DisplayedCellText(cell));
    if (type == ftFloat)
        return TDbValue::OfFloat(cell.Number);
    return TDbValue::OfDateTime(cell.Number);
}

// The next field of a line being split, reusing the string left from the previous line.
inline AnsiString& NextField(std::vector<AnsiString>& fields, size_t& count)
{
    // The returned reference lasts only until the next call, as emplace_back may move the strings.
    if (count == fields.size())
        fields.emplace_back();
    AnsiString& field = fields[count++];
    field.clear();
    return field;
}

AnsiString NarrowLine(const std::u16string& line)
{
    return Utf8ToAnsi(WideToUtf8(line));
}

} // namespace

// Works from the last letter to the first in a base 26 without a zero, hence the n - 1 in both
// steps. For 28, 27 % 26 = 1 gives B, then n becomes 27 / 26 = 1 and gives A, so the result is
// "AB".
AnsiString ColumnLetters(int32_t n)
{
    AnsiString letters;
    if (n <= 0)
        return letters;
    for (;;) {
        letters.insert(letters.begin(), char('A' + (n - 1) % 26));
        if (n < 27)
            break;
        n = (n - 1) / 26;
    }
    return letters;
}

AnsiString DisplayedCellText(const TXlsCell& cell)
{
    switch (cell.Kind) {
    case TXlsCell::xcEmpty:
        return AnsiString();
    case TXlsCell::xcText:
        return cell.Text;
    case TXlsCell::xcInteger:
    case TXlsCell::xcNumber:
        // The size test comes first so that the cast to int64_t cannot overflow. 42.0 is written
        // "42"; 2.5 and whole numbers from 1e15 up go to the shortest float form.
        if (std::fabs(cell.Number) < 1e15 && cell.Number == std::trunc(cell.Number))
            return IntToStr(int64_t(cell.Number));
        return ShortestFloatText(cell.Number);
    case TXlsCell::xcDate:
        return FormatDateTime("ddddd", cell.Number);
    case TXlsCell::xcTime:
        return FormatDateTime("t", cell.Number);
    case TXlsCell::xcDateTime:
        return FormatDateTime("ddddd t", cell.Number);
    }
    return AnsiString();
}

TTableData WorkbookSheetTable(const TXlsWorkbook& book)
{
    TTableData table;
    const uint32_t top = book.FirstRow(), left = book.FirstColumn();
    // A sheet with no used cells gives a table without fields or rows. Past this test rows is at
    // least 1, so rows - 1 below cannot wrap around.
    if (book.Rows() <= top || book.Columns() <= left)
        return table;
    const uint32_t rows = book.Rows() - top;
    // Columns beyond the field limit are dropped silently, whereas too many rows raise an error.
    const uint32_t columns = std::min<uint32_t>(book.Columns() - left, uint32_t(kMaxTableFields));
    if (rows - 1 > uint64_t(kMaxTableRecords))
        throw EDatabaseError("Sheet has too many rows");
    // Each cell is fetched once; the columns are typed from all rows before any value is made.
    std::vector<TXlsCell> cells(size_t(rows) * columns);
    std::vector<TColumnKind> kinds(columns, TColumnKind::Empty);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c) {
            TXlsCell& cell = cells[size_t(r) * columns + c];
            cell = book.Cell(top + r, left + c);
            // Row 0 holds the headings and is left out of the typing; otherwise its text would
            // turn every number column into strings.
            if (r > 0)
                kinds[c] = Widen(kinds[c], KindOfCell(cell));
        }
    for (uint32_t c = 0; c < columns; ++c) {
        TFieldDef def;
        def.Name = DisplayedCellText(cells[c]);
        // The number counts from the first used column, not from column A: if the range starts at
        // column C, an unnamed first field is "F1".
        if (def.Name.empty())
            def.Name = "F" + IntToStr(c + 1);
        def.Type = FieldTypeOf(kinds[c]);
        def.Size = def.Type == ftString ? 255 : 0;
        table.Fields.push_back(std::move(def));
    }
    table.Rows.reserve(rows - 1);
    for (uint32_t r = 1; r < rows; ++r) {
        std::vector<TDbValue> row;
        row.reserve(columns);
        for (uint32_t c = 0; c < columns; ++c)
            row.push_back(ValueOfCell(cells[size_t(r) * columns + c], table.Fields[c].Type));
        table.Rows.push_back(std::move(row));
    }
    return table;
}

TExcelImport::TExcelImport(TObject* /*owner*/)
{
    // There is no spreadsheet provider with a TypeGuessRows setting here: columns are always
    // typed from all their rows, and no such setting is saved or written.
}

TExcelImport::~TExcelImport()
{
    Close();
}

void TExcelImport::Open()
{
    Close();
    // Close keeps the list of names, so it is emptied here. Should the workbook constructor throw,
    // the list stays empty.
    SheetNames.Clear();
    if (AccessMode == amDelimitedText) {
        // A missing text file is no error: both formats are still listed, but without a reader
        // First and Next return false.
        if (FileExists(FileName)) {
            FFile = std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
            FReader = std::make_unique<TTextStream>(*FFile);
            FReader->MaxLineLength = kMaxLineLength;
        }
        for (const char* format : kTextFormats)
            SheetNames.Add(format);
        return;
    }
    if (!FileExists(FileName)) {
        SheetNames.Add(kUnknownSheet);
        return;
    }
    FWorkbook = std::make_unique<TXlsWorkbook>(FileName);
    for (const AnsiString& name : FWorkbook->SheetNames())
        SheetNames.Add(name);
}

void TExcelImport::SelectWorkbookSheet(const AnsiString& name)
{
    const auto& names = FWorkbook->SheetNames();
    int index = -1;
    // The first match wins. Mode 0 also accepts the name with a trailing "$", so "Sheet1$" selects
    // "Sheet1".
    for (size_t i = 0; i < names.size() && index < 0; ++i)
        if (names[i] == name || (AccessMode == amWorkbook && names[i] + "$" == name))
            index = int(i);
    if (index < 0 || !FWorkbook->SelectSheet(index))
        return;
    if (AccessMode == amWorkbook) {
        // An opened sheet stands on its first record (Row 1), as a table does once it is open:
        // a field read before any First or Next has that record's value.
        FDataSet = std::make_unique<TDataSet>(WorkbookSheetTable(*FWorkbook));
        FDataSet->First();
        Row = 1;
        FSheetOpen = true;
        return;
    }
    // The used range, as row and column numbers of the sheet.
    Row = int32_t(FWorkbook->FirstRow()) + 1;
    LastRow = int32_t(FWorkbook->Rows());
    LastColumn = int32_t(FWorkbook->Columns());
    FSheetSelected = true;
    FSheetOpen = true;
}

void TExcelImport::SetSheetName(const AnsiString& name)
{
    // Selecting the current name again does nothing and keeps the position. Close clears
    // SheetName, so after a new Open the same name takes effect again.
    if (name == SheetName)
        return;
    SheetName = name;
    switch (AccessMode) {
    case amDelimitedText:
        // An unlisted name falls back to the quoted comma format.
        TextFormat = std::max(SheetNames.IndexOf(name), 0);
        FSheetOpen = true;
        // Loads the first line at once, so the field count and values are available before the
        // caller's own First, which rewinds and reads that line again.
        First();
        break;
    default:
        // The old sheet is let go before the search, so a name that matches nothing leaves none of
        // its fields or values readable.
        FDataSet.reset();
        FSheetSelected = false;
        if (FWorkbook)
            SelectWorkbookSheet(name);
        break;
    }
}

void TExcelImport::SplitLine(std::string_view line, int32_t format, std::vector<AnsiString>& fields)
{
    // The strings of the previous line are reused: rows mostly have the same fields.
    size_t count = 0;
    if (format == tfTab) {
        size_t start = 0;
        // Stops after kMaxFields + 1 fields, one too many on purpose, so that ReadTextRecord can
        // tell an overfull line from one that just fits. A trailing tab adds no field: "a" and a
        // tab give one field, where "a," in the comma format gives two.
        while (start < line.size() && count <= kMaxFields) {
            const size_t tab = std::min(line.find('\t', start), line.size());
            NextField(fields, count).assign(line.data() + start, tab - start);
            start = tab + 1;
        }
        fields.resize(count);
        return;
    }
    const size_t n = line.size();
    size_t i = 0;
    // The second condition makes the empty field after a final comma; count > 0 keeps an empty
    // line at no fields.
    while (i < n || (count > 0 && count <= kMaxFields)) {
        AnsiString& field = NextField(fields, count);
        bool endedByComma = false;
        // Either quote character opens a quoted field, but only as its very first character. The
        // line "a""b"x,c gives the fields a"bx and c: the doubled quote becomes one, and the x
        // after the closing quote is appended.
        if (i < n && (line[i] == '"' || line[i] == '\'')) {
            const char quote = line[i++];
            for (;;) {
                const size_t close = line.find(quote, i);
                // Without a closing quote the field takes the rest of the line, commas included,
                // and is the last one.
                if (close == std::string_view::npos) {
                    field.append(line.data() + i, n - i);
                    i = n;
                    break;
                }
                field.append(line.data() + i, close - i);
                i = close + 1;
                if (i < n && line[i] == quote) {
                    field += quote;   // a doubled quote: one quote, and the quoted part goes on
                    ++i;
                    continue;
                }
                // After the closing quote everything up to the comma is copied as it stands.
                const size_t comma = line.find(',', i);
                const size_t end = comma == std::string_view::npos ? n : comma;
                field.append(line.data() + i, end - i);
                i = end;
                if (comma != std::string_view::npos) {
                    endedByComma = true;
                    ++i;
                }
                break;
            }
        } else {
            const size_t comma = line.find(',', i);
            const size_t end = comma == std::string_view::npos ? n : comma;
            field.assign(line.data() + i, end - i);
            i = end;
            if (comma != std::string_view::npos) {
                endedByComma = true;
                ++i;
            }
        }
        if (!endedByComma || count > kMaxFields)
            break;
        // A comma at the very end leaves one more, empty, field: the loop makes it.
    }
    // Cuts off strings left over from a longer previous line.
    fields.resize(count);
}

bool TExcelImport::ReadTextRecord(bool first)
{
    if (!FReader)
        return false;
    // Taken before the read, so it marks where the line starts; it stops at INT32_MAX in larger
    // files.
    LinePosition = int32_t(std::min<int64_t>(FReader->Consumed(), INT32_MAX));
    if (FReader->Eof())
        return false;
    // 8-bit text is taken as it stands; UTF-16 text becomes Windows-1252.
    FReader->DetectEncoding();
    AnsiString& line = FLine;
    if (FReader->Wide())
        line = NarrowLine(FReader->ReadLineW());
    else
        FReader->ReadLine(line);
    if (FReader->Overlong()) {
        Debug->Log("Text import stopped at " + IntToStr(LinePosition) + ": a line is longer than " +
                       IntToStr(int64_t(kMaxLineLength)) + " characters",
                   true);
        FFields.clear();
        return false;
    }
    const bool logging = Debug->Enabled();
    if (logging)
        Debug->Log(IntToStr(LinePosition) + " Text Line <" + line + ">");
    SplitLine(line, TextFormat, FFields);
    if (FFields.size() > kMaxFields) {
        Debug->Log("Text import stopped at " + IntToStr(LinePosition) + ": a line has more than " +
                       IntToStr(int64_t(kMaxFields)) + " fields",
                   true);
        FFields.clear();
        return false;
    }
    // The first line sets the width that later lines are held to.
    if (first)
        LastColumn = int32_t(FFields.size());
    if (logging)
        Debug->Log("Read " + IntToStr(int64_t(FFields.size())) + " columns of " + IntToStr(LastColumn) +
                   " expected");
    // A line with fewer fields than the first returns false, which callers see as the end of the
    // data, though its fields stay in FFields. After a first line of 3 fields, one of 4 passes and
    // one of 2 does not.
    return int32_t(FFields.size()) >= LastColumn;
}

bool TExcelImport::First()
{
    switch (AccessMode) {
    case amDelimitedText:
        if (!FReader)
            return false;
        FReader->Restart(0);
        return ReadTextRecord(true);
    case amWorkbook:
        Row = 1;
        return FDataSet && FDataSet->First();
    default:
        Row = 1;
        return LastRow > 0;
    }
}

bool TExcelImport::Next()
{
    switch (AccessMode) {
    case amDelimitedText:
        return ReadTextRecord(false);
    case amWorkbook:
        // Row moves only when the dataset does, so it stays on the last record after the end.
        if (!FDataSet || !FDataSet->Next())
            return false;
        ++Row;
        return true;
    default:
        if (Row >= LastRow)
            return false;
        ++Row;
        return true;
    }
}

int32_t TExcelImport::GetFieldCount() const
{
    switch (AccessMode) {
    case amDelimitedText:
        return int32_t(FFields.size());
    case amWorkbook:
        return FDataSet ? FDataSet->FieldCount() : 0;
    default:
        return FSheetSelected ? LastColumn : 0;
    }
}

AnsiString TExcelImport::GetFieldName(int32_t index) const
{
    if (FDataSet && index >= 0 && index < FDataSet->FieldCount())
        return FDataSet->FieldDef(index).Name;
    // Also serves mode 0 for an index outside the sheet's fields; index -1 gives an empty name.
    return ColumnLetters(index + 1);
}

TDbValue TExcelImport::GetFieldValue(int32_t index) const
{
    switch (AccessMode) {
    case amDelimitedText:
        // An empty text field is returned as empty text, while an index past the line's fields
        // gives a default value. Mode 1 returns the default value for an empty cell too.
        if (index >= 0 && size_t(index) < FFields.size())
            return TDbValue::OfText(FFields[size_t(index)]);
        return TDbValue();
    case amWorkbook:
        return FDataSet ? FDataSet->Value(index) : TDbValue();
    default:
        if (!FSheetSelected || index < 0 || index >= LastColumn || Row < 1)
            return TDbValue();
        const TXlsCell cell = FWorkbook->Cell(uint32_t(Row - 1), uint32_t(index));
        if (cell.Kind == TXlsCell::xcEmpty)
            return TDbValue();
        return TDbValue::OfText(DisplayedCellText(cell));
    }
}

const std::vector<TFieldDef>* TExcelImport::GetFieldDefs() const
{
    return FDataSet ? &FDataSet->FieldDefs() : nullptr;
}

void TExcelImport::Close()
{
    FDataSet.reset();
    FWorkbook.reset();
    // The reader was built on the stream in FFile, so it has to go first.
    FReader.reset();
    FFile.reset();
    FFields.clear();
    FSheetSelected = false;
    SheetName.clear();
    LastRow = -1;
    Row = 1;
    FSheetOpen = false;
}

} // namespace kym
