// The text forms of database definitions, fields, comparisons and comparison sets over
// hostile text: every object takes any text; names, fields and values of any bytes survive a
// round trip through the text form (trimmed, as quoting trims them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "model/uDatabase.h"
#include "platform/rtl/strings.h"

using namespace kym;

namespace {

template <class T> void TakeText(const AnsiString& text)
{
    T* object = new T();
    object->SetText(text);
    T* copy = static_cast<T*>(object->Clone());
    copy->GetText();
    ReleaseSmartInterface(object);
    ReleaseSmartInterface(copy);
}

void ValuesRoundTrip(const AnsiString& text)
{
    TDatabaseComparison comparison;
    comparison.Field = text;
    comparison.Value = text;
    TDatabaseComparison back;
    back.SetText(comparison.GetText());
    if (back.Field != Trim(text) || back.Value != Trim(text))
        std::abort();
    TDatabaseField field;
    field.Name = text;
    TDatabaseField fieldBack;
    fieldBack.SetText(field.GetText());
    if (fieldBack.Name != Trim(text))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const AnsiString text(reinterpret_cast<const char*>(data), size);
    TakeText<TDatabaseField>(text);
    TakeText<TDatabaseComparison>(text);
    TakeText<TDatabaseComparisons>(text);
    TakeText<TDatabaseDefinition>(text);
    ValuesRoundTrip(text);

    TDatabaseField field;
    field.SetText(text);
    field.Translate(text);
    field.FormatFloat(1.5);
    field.FormatDate(45351.5);
    field.SchemaText(0);
    TExtractedData layout;
    layout.LoadLayout(field);

    TDatabaseComparison comparison;
    comparison.SetText(text);
    comparison.GetDisplayText();
    for (TFieldType type : {ftString, ftInteger, ftFloat, ftDate, ftTime, ftDateTime, ftBoolean}) {
        TTableData table;
        table.Fields.push_back({comparison.Field, type, 0, 0});
        table.Rows.push_back({TDbValue::OfText(comparison.Value)});
        table.Rows.push_back({TDbValue::OfFloat(2.5)});
        TDataSet set(std::move(table));
        for (bool row = set.First(); row; row = set.Next())
            comparison.Matches(set);
    }
    return 0;
}
