// The spreadsheet and delimited-text importer: column letters, the two text formats, and
// workbooks written by python3-xlwt read in modes 0 and 1 against python3-xlrd's reading.
#include <gtest/gtest.h>

#include <sstream>

#include "foundation/uExcelImport.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym {
namespace {

using dbtest::ScratchDir;
using dbtest::WriteBytes;

// Numbers start at 1 and there is no letter for zero, so each place runs from A to Z: 702 = 26 *
// 26 + 26 is ZZ and 703 needs a third letter. Zero and negative numbers give an empty text.
TEST(ExcelImport, ColumnLetters)
{
    const std::pair<int32_t, const char*> cases[] = {{-1, ""}, {0, ""},     {1, "A"},    {26, "Z"},
                                                     {27, "AA"}, {29, "AC"}, {702, "ZZ"}, {703, "AAA"}};
    for (const auto& [n, letters] : cases)
        EXPECT_EQ(ColumnLetters(n), letters) << n;
}

TEST(ExcelImport, SplitLine)
{
    struct Case {
        const char* line;
        int32_t format;
        std::vector<AnsiString> fields;
    };
    // The two formats treat the end of a line differently: a final comma opens one more empty
    // field, a final tab just closes the last one. Either quote mark counts only at the start of a
    // field, is doubled to stand for itself, and text after the closing mark is joined on, so
    // 'it''s, here' x becomes it's, here x. An empty line has no fields at all, not one empty
    // field.
    const Case cases[] = {
        {"\"a,\"\"b\",c", tfQuotedComma, {"a,\"b", "c"}},
        {"a,b,", tfQuotedComma, {"a", "b", ""}},
        {",", tfQuotedComma, {"", ""}},
        {"", tfQuotedComma, {}},
        {"'it''s, here' x,y", tfQuotedComma, {"it's, here x", "y"}},
        {"ab\"c\",d", tfQuotedComma, {"ab\"c\"", "d"}},
        {"\"open, never closed", tfQuotedComma, {"open, never closed"}},
        {"a\tb\t", tfTab, {"a", "b"}},
        {"\ta", tfTab, {"", "a"}},
        {"", tfTab, {}},
        {"a,b", tfTab, {"a,b"}},
    };
    // One vector serves all cases, so SplitLine must also clear what the case before left in it;
    // the empty lines would show it.
    std::vector<AnsiString> fields;
    for (const Case& c : cases) {
        TExcelImport::SplitLine(c.line, c.format, fields);
        EXPECT_EQ(fields, c.fields) << c.line;
    }
}

class ExcelImportFiles : public ::testing::Test {
protected:
    ScratchDir Dir;

    // The order matters: Open fills SheetNames according to the access mode, and only then can a
    // sheet be chosen. In text mode the sheets are the formats, so the format number serves as
    // index.
    std::unique_ptr<TExcelImport> OpenText(const std::string& name, const std::string& bytes, int format)
    {
        WriteBytes(Dir + name, bytes);
        auto import = std::make_unique<TExcelImport>();
        import->SetFileName(Dir + name);
        import->SetAccessMode(amDelimitedText);
        import->Open();
        import->SetSheetName(import->SheetNames[format]);
        return import;
    }

    // Collects the current row as text. Nulls cannot be told from empty texts here, so tests for
    // null ask GetFieldValue directly.
    static std::vector<AnsiString> Fields(const TExcelImport& import)
    {
        std::vector<AnsiString> fields;
        for (int i = 0; i < import.GetFieldCount(); ++i)
            fields.push_back(import.GetFieldValue(i).Text);
        return fields;
    }
};

TEST_F(ExcelImportFiles, TextModeReadsHeaderFirstAndStopsAtAShortLine)
{
    auto import = OpenText("t.csv", "Name,City\r\n\"Caf\xE9, \x80\",Bern\r\nOnly\r\nLast,One\r\n", tfQuotedComma);
    ASSERT_EQ(import->SheetNames.Count(), 2);
    EXPECT_EQ(import->SheetNames[0], "Quoted, Comma Delimited");
    EXPECT_EQ(import->SheetNames[1], "Tab Delimited");
    EXPECT_EQ(import->TextFormat, tfQuotedComma);
    ASSERT_TRUE(import->First());
    EXPECT_EQ(import->LastColumn, 2);
    EXPECT_EQ(Fields(*import), (std::vector<AnsiString>{"Name", "City"})) << "the header is the first row";
    // Text mode names fields by column letter, counted from 0 here, and does not use the header
    // for it.
    EXPECT_EQ(import->GetFieldName(1), "B");
    // Index 2 is one past the last field and reads as null.
    EXPECT_TRUE(import->GetFieldValue(2).IsNull());
    EXPECT_EQ(import->GetFieldDefs(), nullptr);
    ASSERT_TRUE(import->Next());
    // The byte offset at which the current row starts: nine characters of Name,City and two for
    // the line end.
    EXPECT_EQ(import->LinePosition, 11);
    // Bytes above 127 come through unchanged, and the comma inside the quotes does not split the
    // field.
    EXPECT_EQ(Fields(*import), (std::vector<AnsiString>{"Caf\xE9, \x80", "Bern"}));
    EXPECT_FALSE(import->Next()) << "a line shorter than the header ends the reading";
    ASSERT_TRUE(import->First()) << "First starts again";
    EXPECT_EQ(import->GetFieldValue(0).Text, "Name");

    auto tabs = OpenText("t.tab", "A\tB\t\nx\ty\n", tfTab);
    ASSERT_TRUE(tabs->First());
    // The tab that ends the header adds no third column; otherwise x and y would count as a short
    // line and end the reading.
    EXPECT_EQ(tabs->LastColumn, 2);
    ASSERT_TRUE(tabs->Next());
    EXPECT_EQ(Fields(*tabs), (std::vector<AnsiString>{"x", "y"}));
    EXPECT_FALSE(tabs->Next());
}

TEST_F(ExcelImportFiles, TextModeCapsLinesAndFields)
{
    const size_t cap = TExcelImport::kMaxLineLength;
    // The longest line that is read: exactly the cap (its line end found in what was read).
    auto fits = OpenText("fits.csv", "H\n" + std::string(cap, 'x') + "\nafter\n", tfQuotedComma);
    ASSERT_TRUE(fits->First());
    ASSERT_TRUE(fits->Next());
    EXPECT_EQ(fits->GetFieldValue(0).Text.size(), cap);
    // The header has one field, so the line after the long one is long enough to be read.
    EXPECT_TRUE(fits->Next());
    // One character more ends the reading; a file without line ends is never read whole.
    auto over = OpenText("over.csv", "H\n" + std::string(cap + 1, 'x') + "\nafter\n", tfQuotedComma);
    ASSERT_TRUE(over->First());
    EXPECT_FALSE(over->Next());
    // Asked again, Next still refuses and does not go on to the line behind the one that was too
    // long.
    EXPECT_FALSE(over->Next());

    // One comma fewer than the limit, as n commas part n + 1 fields.
    std::string manyFields(TExcelImport::kMaxFields - 1, ',');   // kMaxFields fields
    auto fieldsFit = OpenText("ff.csv", "H\n" + manyFields + "\n", tfQuotedComma);
    ASSERT_TRUE(fieldsFit->First());
    ASSERT_TRUE(fieldsFit->Next());
    // The count follows the current row, not the header, which has a single field here.
    EXPECT_EQ(fieldsFit->GetFieldCount(), int32_t(TExcelImport::kMaxFields));
    auto tooMany = OpenText("tm.csv", "H\n" + manyFields + ",\n", tfQuotedComma);
    ASSERT_TRUE(tooMany->First());
    EXPECT_FALSE(tooMany->Next());
}

TEST_F(ExcelImportFiles, MissingAndUnreadableWorkbooks)
{
    TExcelImport import;
    import.SetFileName(Dir + "none.xls");
    import.Open();
    // A missing file does not make Open throw. It offers one placeholder name, and choosing that
    // leads to a sheet without rows or fields.
    ASSERT_EQ(import.SheetNames.Count(), 1);
    EXPECT_EQ(import.SheetNames[0], "Unknown");
    import.SetSheetName("Unknown");
    EXPECT_FALSE(import.First());
    EXPECT_EQ(import.GetFieldCount(), 0);

    // An .xlsx workbook is a zip archive, which libfreexl cannot read.
    WriteBytes(Dir + "book.xlsx", std::string("PK\x03\x04", 4) + std::string(200, '\0'));
    import.SetFileName(Dir + "book.xlsx");
    // Unlike a missing file, one that exists but cannot be read throws, and it does so in both
    // workbook modes.
    EXPECT_THROW(import.Open(), EReadError);
    import.SetAccessMode(amWorkbookCells);
    EXPECT_THROW(import.Open(), EReadError);

    // A damaged workbook that takes libfreexl down is a clear error here, not a crash.
    import.SetFileName(std::string(KYM_TEST_FIXTURES) + "/../../fuzz/corpus/xls/damaged-crashes-freexl.xls");
    for (uint8_t mode : {amWorkbook, amWorkbookCells}) {
        import.SetAccessMode(mode);
        EXPECT_THROW(import.Open(), EReadError);
    }

    TExcelImport text;
    text.SetAccessMode(amDelimitedText);
    text.SetFileName(Dir + "none.csv");
    text.Open();
    // The format names do not depend on the file, so both are offered even though it is missing;
    // First is where its absence shows.
    EXPECT_EQ(text.SheetNames.Count(), 2);
    text.SetSheetName("Tab Delimited");
    EXPECT_EQ(text.TextFormat, tfTab);
    EXPECT_FALSE(text.First());
}

// xlrd's cells: row, column, ctype (0 empty, 1 text, 2 number, 3 date), value.
struct XlrdCell {
    // Row and column count from 0, while the importer's Row counts from 1.
    int Row, Column, Type;
    std::string Value;
};

// Reads one cell per line, its parts separated by tabs. A part that should be a number and is not
// makes std::stoi throw, which fails the test.
std::vector<XlrdCell> ReadXlrd(const std::string& path)
{
    std::vector<XlrdCell> cells;
    std::istringstream in(dbtest::ReadBytes(path));
    std::string line;
    while (std::getline(in, line)) {
        XlrdCell cell;
        std::istringstream fields(line);
        std::string part;
        std::getline(fields, part, '\t'), cell.Row = std::stoi(part);
        std::getline(fields, part, '\t'), cell.Column = std::stoi(part);
        std::getline(fields, part, '\t'), cell.Type = std::stoi(part);
        // The value comes last and takes the rest of the line, so it may be empty or hold tabs
        // itself.
        std::getline(fields, cell.Value);
        cells.push_back(cell);
    }
    return cells;
}

// What a spreadsheet shows for xlrd's value of that type.
AnsiString Shown(const XlrdCell& cell)
{
    if (cell.Type == 2) {
        const double v = std::stod(cell.Value);
        // Whole numbers lose their decimals, 12.0 becoming 12, while a value such as 1.5 keeps the
        // text it was written with.
        return v == double(int64_t(v)) ? IntToStr(int64_t(v)) : AnsiString(cell.Value);
    }
    // The date is passed on as a plain day count, with no shift between the spreadsheet's
    // numbering and that of FormatDateTime.
    if (cell.Type == 3)
        return FormatDateTime("ddddd", std::stod(cell.Value));
    return cell.Value;
}

class ExcelImportWorkbook : public ExcelImportFiles {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so the bodies may rely on the
        // files being there.
        if (access(dbtest::kPython, X_OK) != 0)
            GTEST_SKIP() << "python3 is not installed";
        // One script run writes both the workbook and the list of its cells that the importer is
        // checked against.
        ASSERT_EQ(dbtest::RunPython(dbtest::kMakeWorkbook, {Dir + "t.xls", Dir + "t.xlrd"}), 0);
        Cells = ReadXlrd(Dir + "t.xlrd");
        ASSERT_FALSE(Cells.empty());
    }
    std::vector<XlrdCell> Cells;
};

TEST_F(ExcelImportWorkbook, CellModeShowsTheUsedRangeAsDisplayedText)
{
    TExcelImport import;
    import.SetFileName(Dir + "t.xls");
    import.SetAccessMode(amWorkbookCells);
    import.Open();
    ASSERT_EQ(import.SheetNames.Count(), 2);
    EXPECT_EQ(import.SheetNames[0], "Data");
    EXPECT_EQ(import.SheetNames[1], "Second");
    // Open only lists the sheets; a sheet is open once its name has been set.
    EXPECT_FALSE(import.SheetOpen());
    import.SetSheetName("Data");
    EXPECT_TRUE(import.SheetOpen());
    EXPECT_EQ(import.Row, 3) << "the used range starts at B3";
    EXPECT_EQ(import.LastRow, 6);
    EXPECT_EQ(import.LastColumn, 6);
    EXPECT_EQ(import.GetFieldName(3), "D");
    EXPECT_EQ(import.GetFieldDefs(), nullptr);
    ASSERT_TRUE(import.First());
    // First goes to row 1, above the used range that starts at row 3, so the empty rows are read
    // as well.
    EXPECT_EQ(import.Row, 1);
    int rows = 1;
    do {
        for (const XlrdCell& cell : Cells) {
            // Shifts the importer's row to xlrd's numbering; columns count from 0 on both sides.
            if (cell.Row != import.Row - 1)
                continue;
            const TDbValue value = import.GetFieldValue(cell.Column);
            if (cell.Type == 0)
                EXPECT_TRUE(value.IsNull()) << cell.Row << "," << cell.Column;
            else
                EXPECT_EQ(value.Text, Shown(cell)) << cell.Row << "," << cell.Column;
        }
    } while (import.Next() && ++rows < 100);
    // Next is tested before the counter is raised, so the count is that of the rows visited. The
    // bound of 100 only stops a Next that would never end.
    EXPECT_EQ(rows, 6);
    EXPECT_EQ(import.Row, 6);
}

TEST_F(ExcelImportWorkbook, TableModeNamesFieldsByTheFirstRowAndTypesColumns)
{
    TExcelImport import;
    import.SetFileName(Dir + "t.xls");
    import.SetAccessMode(amWorkbook);
    import.Open();
    import.SetSheetName(import.SheetNames[0]);
    const std::vector<TFieldDef>* defs = import.GetFieldDefs();
    ASSERT_NE(defs, nullptr);
    ASSERT_EQ(defs->size(), 5u);
    // The names stand in the first row of the used range, which therefore is no record.
    const char* names[] = {"Name", "Amount", "When", "Mixed", "F5"};
    const TFieldType types[] = {ftString, ftFloat, ftDate, ftString, ftString};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ((*defs)[i].Name, names[i]);
        EXPECT_EQ((*defs)[i].Type, types[i]) << names[i];
        EXPECT_EQ(import.GetFieldName(int32_t(i)), names[i]);
    }
    // Index 5 is the sixth column, so its letter is F.
    EXPECT_EQ(import.GetFieldName(5), "F") << "past the fields: column letters";
    ASSERT_TRUE(import.First());
    int row = 3;   // xlrd's row of the first record
    do {
        // Here Row counts records from 1, with the first one in xlrd's row 3: 3 - 2 = 1.
        EXPECT_EQ(import.Row, row - 2);
        for (const XlrdCell& cell : Cells) {
            // Column A lies outside the used range, so field 0 is xlrd's column 1, and the index
            // below is one lower.
            if (cell.Row != row || cell.Column < 1)
                continue;
            const TDbValue value = import.GetFieldValue(cell.Column - 1);
            if (cell.Type == 0) {
                EXPECT_TRUE(value.IsNull());
            } else if ((*defs)[size_t(cell.Column - 1)].Type == ftString) {
                EXPECT_EQ(value.Text, Shown(cell)) << "a number in a text column keeps its text, never null";
            } else {
                // Number and date columns both carry their value in Float, so one comparison
                // serves for the two.
                EXPECT_DOUBLE_EQ(value.Float, std::stod(cell.Value));
            }
        }
        ++row;
    } while (import.Next() && row < 100);
    // Three records were read, from xlrd's rows 3, 4 and 5.
    EXPECT_EQ(row, 6);
    EXPECT_NE(import.DataSet(), nullptr);
    import.Close();
    // Close also forgets the sheet: no data set, no name, and -1 for the last row.
    EXPECT_EQ(import.DataSet(), nullptr);
    EXPECT_EQ(import.SheetName, "");
    EXPECT_EQ(import.LastRow, -1);
}

} // namespace
} // namespace kym
