// Pasting clipboard text from other programs into the scheduler's entry grid: any text ends
// with the grid consistent (one entry per box up to the empty last box), never a crash or a
// loop over a huge item count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scheduler/uSchedEdit.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TBoxGrid grid;
    TScheduleEdit edit(grid);
    edit.Paste(text);
    if (grid.MaxRange() != edit.Count() || edit.Entries().size() != size_t(edit.Count()))
        std::abort();
    if (auto copied = edit.CopyText(); !copied)
        std::abort();
    edit.Undo();
    if (edit.Count() != 0)
        std::abort();
    return 0;
}
