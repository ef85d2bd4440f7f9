// Database definitions: where a page's database fields come from (a table, a text table or a
// spreadsheet), how each field's value is read and formatted, the record filter, and the
// column layout of a field on a page. Definitions travel as key=value text (in page files)
// and live in the registry.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/dutils_threads.h"
#include "foundation/uAsStrings.h"
#include "platform/db/table.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/lists.h"

namespace kym {

class TExcelImport;
class TRegistry;

// The text form's names of field type numbers: "ftString" ... "ftBytes", else "ftUnknown".
AnsiString FieldTypeName(int32_t type);
// The number of a type name (letter case ignored); 0 for "ftUnknown" and names not known.
uint8_t FieldTypeFromName(const AnsiString& name);

// DECIMALS of a field's options is kept within these bounds.
inline constexpr int32_t kMaxDecimals = 30;

class TDatabaseField : public TSmartInterface, public ITextForm {
public:
    AnsiString Name;
    AnsiString Options;   // TRANSLATE, OUTPUTDATE, INPUTDATE, DECIMALS
    AnsiString Display;   // the column layout (TExtractedData)
    uint8_t Type = 0;
    int32_t Size = 0;

    AnsiString GetText() const override;
    void SetText(const AnsiString& text) override;
    TObject* CreateFromText(const AnsiString& text) const override;
    TObject* Clone() const override;

    // Values that exist in the open key; the others stay.
    void LoadFromRegistry(TRegistry& registry);
    void SaveToRegistry(TRegistry& registry) const;

    // "True" for ON, 1, YES, Y, TRUE, T (trimmed, letter case ignored), else "False".
    AnsiString FormatBoolean(const AnsiString& text) const;
    // The replacement the TRANSLATE option gives the value, else the value.
    AnsiString Translate(const AnsiString& value) const;
    // OUTPUTDATE, else by type: "ddddd" (date), "t" (time), "c" (date and time).
    AnsiString FormatDate(TDateTime value) const;
    // With DECIMALS decimals (default 2).
    AnsiString FormatFloat(double value) const;
    int32_t Decimals() const;
    // The field's line of a text-table schema at that offset: "Name",Type,Size,Decimals,Offset.
    AnsiString SchemaText(int32_t offset) const;
};

// The fields of a repeated block's column list (COUNT, TEXTi, ITEMi): one per ITEM the text
// holds, at most as many as a table has fields.
void ReadColumnFields(TObjectList& list, const AnsiString& text);

// The factory of fields read from text, and the classes fields are made as.
class TDatabaseFieldProto : public TDatabaseField {};
class TDatabaseFieldFromString : public TDatabaseField {};
class TDatabaseFieldReg : public TDatabaseField {};

// The column layout of a field on a page.
class TExtractedData : public TObject {
public:
    enum : uint8_t { alLeft = 0, alRight = 1, alCenter = 2 };
    int32_t Width = 50;
    int32_t Space = 0;
    int32_t Flags = 0;   // bit 0: word wrap
    uint8_t Align = alLeft;

    void LoadLayout(const TDatabaseField& field);
    void SaveLayout(TDatabaseField& field) const;
    bool WordWrap() const { return (Flags & 1) != 0; }
};

class TDatabaseComparison : public TSmartInterface, public ITextForm {
public:
    enum : uint8_t { coEqual, coNotEqual, coLessEqual, coLess, coGreaterEqual, coGreater, coContains, coExcludes };
    int32_t Flags = 0;
    uint8_t Compare = coEqual;
    AnsiString Field;
    AnsiString Value;

    AnsiString GetText() const override;
    void SetText(const AnsiString& text) override;
    TObject* CreateFromText(const AnsiString& text) const override;
    TObject* Clone() const override;

    // Field, operator and value with blanks between ("?" for an unknown operator).
    AnsiString GetDisplayText() const;
    // Whether the dataset's current record passes; true when the field is missing or the
    // test fails.
    bool Matches(const TDataSet& dataset) const;
};

class TDatabaseComparisons : public TSmartInterface, public ITextForm {
public:
    TDatabaseComparisons() = default;
    ~TDatabaseComparisons() override;

    int32_t Flags = 0;
    AnsiString Database;
    TObjectList List;   // TDatabaseComparison, released with the set

    AnsiString GetText() const override;
    void SetText(const AnsiString& text) override;
    TObject* CreateFromText(const AnsiString& text) const override;
    TObject* Clone() const override;

    TDatabaseComparison* Items(int index) const { return static_cast<TDatabaseComparison*>(List.Items(index)); }
};

class TDatabaseDefinition : public TSmartInterface, public ITextForm {
public:
    // Without a session the default one.
    explicit TDatabaseDefinition(const TDbSession* session = nullptr);
    ~TDatabaseDefinition() override;

    AnsiString Name;
    AnsiString Type;   // PARADOX, DBASE, ASCII, DEFAULT, EXCEL, EXCEL-NATIVE, COLUMNAR-TABLE
    AnsiString File;   // a data path, or ":alias:table"
    TObjectList Fields;   // TDatabaseField, released with the definition
    TDatabaseComparisons* Comparisons;   // one reference held
    AnsiString TempTable;
    int32_t CopyAge = 0;
    int32_t RecordNo = 0;

    AnsiString GetText() const override;
    void SetText(const AnsiString& text) override;
    TObject* CreateFromText(const AnsiString& text) const override;
    TObject* Clone() const override;

    void LoadFromRegistry(TRegistry& registry, const AnsiString& key);
    void SaveToRegistry(TRegistry& registry, const AnsiString& key) const;

    // Releases the fields and closes the source.
    void Clear();
    // Opens the source unless it is open. Errors of spreadsheets and text copies leave it
    // without data; a table that cannot be read raises EDatabaseError.
    void Open();
    void Close();
    bool First();
    bool Next();
    bool GoToRecord(int32_t n);
    void SetFilter(const AnsiString& text);
    // The value text of the current record's field of that name; "" when there is none.
    AnsiString GetFieldText(const AnsiString& name);
    // The field of that name (letter case ignored), or nullptr.
    TDatabaseField* FindField(const AnsiString& name) const;
    TDatabaseField* FieldAt(int index) const { return static_cast<TDatabaseField*>(Fields.Items(index)); }
    // Writes the text-table schema of the fields.
    void WriteSchema(const AnsiString& fileName) const;

    // The open dataset: the spreadsheet's table (mode 0) or the table; nullptr when none.
    TDataSet* DataSet() const;
    TExcelImport* SpreadsheetReader() const { return FReader.get(); }
    bool FilterRecord(const TDataSet& dataset) const;
    // Why the last Open read nothing from the file, which is there: it lies outside the data
    // folder (files named by pages stay inside it). Empty otherwise.
    const AnsiString& Refusal() const { return FRefusal; }

private:
    // The file expanded to a usable path; false when it is missing or refused (the refusal is
    // kept, and the status log told once for each file).
    bool ExpandBaseFile(AnsiString& path);
    void CreateTable();
    void OpenSpreadsheet();
    void PrepareTextCopy(const AnsiString& source);
    void DeleteTextCopy();

    const TDbSession* FSession;
    std::unique_ptr<TTable> FTable;
    std::unique_ptr<TExcelImport> FReader;
    AnsiString FFilterText;
    AnsiString FRefusal;
};

} // namespace kym
