// The interruption schedule over hostile files: the first byte picks XML or a workbook, the
// rest is the file. Whatever it holds, every item names a program inside the schedule's
// folder, and asking for the due item works on the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/uInterruption.h"
#include "fuzz/common/scratch_file.h"
#include "platform/rtl/exceptions.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string path = fuzz::WriteScratchFile(data + 1, size - 1, (data[0] & 1) ? ".xml" : ".xls");
    TInterruption state;
    try {
        LoadInterruptionScheduleFile(nullptr, path, state.FItems, (data[0] & 2) != 0, state.FFileDate);
    } catch (const Exception&) {
        // An unreadable workbook is a clear error.
    }
    for (int i = 0; i < state.FItems.Count(); ++i) {
        const auto* item = static_cast<const TInterrupt*>(state.FItems.Items(i));
        const AnsiString name = item->FProgram.substr(std::min(item->FProgram.size(), fuzz::ScratchFolder().size() + 1));
        if (!IsPlainProgramName((data[0] & 2) ? name : item->FProgram))
            std::abort();
    }
    (void)state.FindActive(nullptr, 45000.5);
    return 0;
}
