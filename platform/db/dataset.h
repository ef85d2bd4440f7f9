// The read-only dataset behind database fields: field definitions, typed values and a cursor
// with a record filter, over a table that one of the readers of this folder loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/types.h"

namespace kym {

// Failures of the database readers: damaged or truncated tables, unknown aliases, tables
// beyond the limits below.
KYM_DECLARE_EXCEPTION(EDatabaseError, Exception)

// Field types, numbered as the stored definitions number them.
enum TFieldType : uint8_t {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftLargeint = 25,
};

// Limits every reader keeps: a table file larger than this, or more records, is refused.
inline constexpr int64_t kMaxTableFileSize = int64_t(256) << 20;
inline constexpr int64_t kMaxTableRecords = 2'000'000;
inline constexpr int32_t kMaxTableFields = 1024;

struct TFieldDef {
    AnsiString Name;
    TFieldType Type = ftUnknown;
    int32_t Size = 0;     // characters of a text field, else the stored width
    int32_t Decimals = 0;
};

// One value of a record. Dates and times are TDateTime day counts in Float.
struct TDbValue {
    enum TKind : uint8_t { vNull, vText, vInteger, vFloat, vBoolean, vDateTime };
    TKind Kind = vNull;
    int64_t Integer = 0;
    double Float = 0;
    AnsiString Text;

    bool IsNull() const { return Kind == vNull; }
    static TDbValue OfText(AnsiString text);
    static TDbValue OfInteger(int64_t value);
    static TDbValue OfFloat(double value);
    static TDbValue OfBoolean(bool value);
    static TDbValue OfDateTime(double value);
    // As a number (text read as a decimal; null and unreadable text 0).
    double AsFloat() const;
};

// A value's text as the field of that type shows it: numbers in the shortest general form,
// booleans "True"/"False", dates "ddddd", times "tt", date-times "c"; null gives "".
AnsiString DbValueText(const TDbValue& value, TFieldType type);

// The shortest decimal form of a number that reads back as the same number ("%.*g").
AnsiString ShortestFloatText(double value);

struct TTableData {
    std::vector<TFieldDef> Fields;
    std::vector<std::vector<TDbValue>> Rows;   // each as many values as Fields
};

// A cursor over loaded records. With Filtered and a filter set, First and Next pass over the
// records the filter rejects.
class TDataSet {
public:
    using TFilter = std::function<bool(const TDataSet&)>;

    TDataSet() = default;
    explicit TDataSet(TTableData data) : FData(std::move(data)) {}
    virtual ~TDataSet() = default;

    int FieldCount() const { return int(FData.Fields.size()); }
    const TFieldDef& FieldDef(int index) const { return FData.Fields.at(size_t(index)); }
    const std::vector<TFieldDef>& FieldDefs() const { return FData.Fields; }
    // The index of the field of that name (compared without case), or -1.
    int FindField(std::string_view name) const;
    int RecordCount() const { return int(FData.Rows.size()); }

    // True when a (passing) record is current.
    bool First();
    bool Next();
    bool Eof() const { return FCurrent < 0; }
    // The current record's value; null without a current record or for a bad index.
    const TDbValue& Value(int field) const;
    AnsiString FieldText(int field) const;

    TFilter Filter;
    bool Filtered = false;

protected:
    void SetData(TTableData data);
    void ClearData();

private:
    bool SeekFrom(size_t index);

    TTableData FData;
    long FCurrent = -1;
};

// Reads a whole file of at most kMaxTableFileSize bytes; raises EDatabaseError (missing,
// unreadable or too large).
AnsiString ReadTableFile(const AnsiString& path);

} // namespace kym
