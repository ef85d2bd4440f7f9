// A repeated database block's component text and its option text with the DBCOMPARE record
// filter, over hostile bytes, through the rules the repeat and filter dialogs read and write
// with: whatever they write reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "editor/uDatabaseRules.h"

using namespace kym;

namespace {

void BlockRoundTrip(const AnsiString& text)
{
    TRepeatBlock block = ReadRepeatBlock(text);
    for (TRepeatColumn& column : block.Columns)
        if (column.HasField)
            WriteColumnLayout(column, ReadColumnLayout(column));
    const AnsiString written = RepeatBlockText(block);
    const TRepeatBlock back = ReadRepeatBlock(written);
    if (RepeatBlockText(back) != written || back.Columns.size() != block.Columns.size())
        std::abort();
    if (back.Repeats < 1 || back.Repeats > kMaxRepeatSpin || back.Pages < 0 || back.Offset < 0)
        std::abort();
}

void FilterRoundTrip(const AnsiString& options)
{
    TDatabaseComparisons set;
    ReadBlockFilter(options, set);
    if (set.List.Count() > kMaxRepeatItems)
        std::abort();
    const AnsiString written = WriteBlockFilter(options, set);
    TDatabaseComparisons back;
    ReadBlockFilter(written, back);
    if (back.List.Count() != set.List.Count() || (set.List.Count() > 0 && back.GetText() != set.GetText()))
        std::abort();
    if (WriteBlockFilter(written, back) != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const AnsiString text(reinterpret_cast<const char*>(data), size);
    BlockRoundTrip(text);
    BlockRoundTrip("REPEAT=2 DATABASE=D FIELDS=(" + text + ")");
    FilterRoundTrip(text);
    FilterRoundTrip("A=1 DBCOMPARE=(" + text + ")");
    return 0;
}
