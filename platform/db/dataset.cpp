/*
 * Keeps a loaded table in memory and walks it with a cursor that stops only at records the filter
 * accepts. Values carry their own kind and turn into numbers or display text on request. FCurrent
 * is the row index, or -1 for no record, which is also the state after loading: First has to
 * succeed before Next or Value give anything. ReadTableFile brings in the raw file under the size
 * limit.
 */
#include "platform/db/dataset.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

TDbValue TDbValue::OfText(AnsiString text)
{
    TDbValue v;
    v.Kind = vText;
    v.Text = std::move(text);
    return v;
}

TDbValue TDbValue::OfInteger(int64_t value)
{
    TDbValue v;
    v.Kind = vInteger;
    v.Integer = value;
    return v;
}

TDbValue TDbValue::OfFloat(double value)
{
    TDbValue v;
    v.Kind = vFloat;
    v.Float = value;
    return v;
}

TDbValue TDbValue::OfBoolean(bool value)
{
    TDbValue v;
    v.Kind = vBoolean;
    // Booleans share the Integer member, as date-times share Float, so Kind has to be tested
    // before a member is read.
    v.Integer = value ? 1 : 0;
    return v;
}

TDbValue TDbValue::OfDateTime(double value)
{
    TDbValue v;
    v.Kind = vDateTime;
    v.Float = value;
    return v;
}

double TDbValue::AsFloat() const
{
    switch (Kind) {
    case vInteger:
    case vBoolean:
        return double(Integer);
    case vFloat:
    case vDateTime:
        return Float;
    case vText:
        return StrToFloatDef(Text, 0);
    case vNull:
        break;
    }
    return 0;
}

AnsiString ShortestFloatText(double value)
{
    // Handled apart because NaN never equals itself and would fail the read-back test at every
    // precision.
    if (!std::isfinite(value))
        return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
    char buffer[40];
    // Tries more digits until the text reads back as the same number: 0.125 gives 0.1, then 0.12,
    // then 0.125. Seventeen digits are enough for any double.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value)
            break;
    }
    AnsiString text = buffer;
    const char separator = FormatSettings().DecimalSeparator;
    // Swapped only after the loop, because strtod has to read the text as snprintf wrote it.
    if (separator != '.')
        for (char& c : text)
            if (c == '.')
                c = separator;
    return text;
}

AnsiString DbValueText(const TDbValue& value, TFieldType type)
{
    switch (value.Kind) {
    case TDbValue::vNull:
        return AnsiString();
    case TDbValue::vText:
        return value.Text;
    case TDbValue::vInteger:
        return IntToStr(value.Integer);
    case TDbValue::vBoolean:
        return value.Integer ? "True" : "False";
    case TDbValue::vFloat:
        return FloatToStr(value.Float);
    case TDbValue::vDateTime:
        // The field type matters only here, since a date, a time and a date-time are all stored as
        // the same kind.
        if (type == ftDate)
            return FormatDateTime("ddddd", value.Float);
        if (type == ftTime)
            return FormatDateTime("tt", value.Float);
        return FormatDateTime("c", value.Float);
    }
    return AnsiString();
}

int TDataSet::FindField(std::string_view name) const
{
    // With duplicate names the first field wins.
    for (size_t i = 0; i < FData.Fields.size(); ++i)
        if (SameText(FData.Fields[i].Name, name))
            return int(i);
    return -1;
}

bool TDataSet::SeekFrom(size_t index)
{
    for (; index < FData.Rows.size(); ++index) {
        // The cursor moves before the filter is asked, because the filter reads the candidate
        // record through this dataset.
        FCurrent = long(index);
        if (!Filtered || !Filter || Filter(*this))
            return true;
    }
    FCurrent = -1;
    return false;
}

bool TDataSet::First()
{
    return SeekFrom(0);
}

bool TDataSet::Next()
{
    // Past the end, or before First, Next stays false instead of starting over.
    if (FCurrent < 0)
        return false;
    return SeekFrom(size_t(FCurrent) + 1);
}

const TDbValue& TDataSet::Value(int field) const
{
    // One shared null serves all misses, so the returned reference stays valid. A reference into a
    // row lasts only until the data is replaced.
    static const TDbValue null;
    if (FCurrent < 0 || field < 0 || size_t(field) >= FData.Fields.size())
        return null;
    const auto& row = FData.Rows[size_t(FCurrent)];
    return size_t(field) < row.size() ? row[size_t(field)] : null;
}

AnsiString TDataSet::FieldText(int field) const
{
    if (field < 0 || size_t(field) >= FData.Fields.size())
        return AnsiString();
    return DbValueText(Value(field), FData.Fields[size_t(field)].Type);
}

void TDataSet::SetData(TTableData data)
{
    FData = std::move(data);
    // The old index belongs to the old rows, so the cursor is cleared with them.
    FCurrent = -1;
}

void TDataSet::ClearData()
{
    FData = TTableData();
    FCurrent = -1;
}

AnsiString ReadTableFile(const AnsiString& path)
{
    const int64_t size = FileSize(path);
    if (size < 0)
        throw EDatabaseError("Table does not exist: " + path);
    if (size > kMaxTableFileSize)
        throw EDatabaseError("Table is too large: " + path);
    AnsiString contents;
    if (!ReadFileToString(path, contents))
        throw EDatabaseError("Cannot read table " + path);
    // Checked again after reading, since the file can have grown after its size was taken.
    if (int64_t(contents.size()) > kMaxTableFileSize)
        throw EDatabaseError("Table is too large: " + path);
    return contents;
}

} // namespace kym
