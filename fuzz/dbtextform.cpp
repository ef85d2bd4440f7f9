// The text forms of database definitions, fields, comparisons and comparison sets over
// hostile text: whatever an object takes, the text it gives reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "model/uDatabase.h"

using namespace kym;

namespace {

template <class T> void RoundTrip(const AnsiString& text)
{
    T* first = new T();
    first->SetText(text);
    const AnsiString written = first->GetText();
    T* second = new T();
    second->SetText(written);
    if (second->GetText() != written)
        std::abort();
    ReleaseSmartInterface(first);
    ReleaseSmartInterface(second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const AnsiString text(reinterpret_cast<const char*>(data), size);
    RoundTrip<TDatabaseField>(text);
    RoundTrip<TDatabaseComparison>(text);
    RoundTrip<TDatabaseComparisons>(text);
    RoundTrip<TDatabaseDefinition>(text);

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
