// The workbook readers over hostile files: both workbook modes list the sheets and read every
// cell of every sheet, or refuse the file with EReadError.
//
// libfreexl runs in a child process forked from this one (platform/db/xlsbook.cpp), and some
// damaged files take that child down: that is the defence working, not a fault found. The
// kernel log then shows "fuzz_replay[<pid>]: segfault ... in libfreexl.so" (or a fault in
// libc's free) under this program's name but with the child's pid, one line per workbook mode.
// Under libFuzzer with the sanitizers the child prints a sanitizer report whose stack holds
// ReadInChild and writes a crash- file of its own before it dies, while the fuzzer goes on
// running; a real fault of the import stops the fuzzer, and its report has no ReadInChild.
#include <cstddef>
#include <cstdint>

#include "foundation/uExcelImport.h"
#include "fuzz/common/scratch_file.h"
#include "platform/rtl/exceptions.h"

using namespace kym;

namespace {

constexpr int kMaxRows = 5000;

void ReadAll(uint8_t mode, const std::string& path)
{
    TExcelImport import;
    import.SetAccessMode(mode);
    import.SetFileName(path);
    try {
        import.Open();
    } catch (const EReadError&) {
        return;
    }
    for (int s = 0; s < import.SheetNames.Count() && s < 8; ++s) {
        import.SetSheetName(import.SheetNames[s]);
        int rows = 0;
        for (bool row = import.First(); row && rows < kMaxRows; row = import.Next(), ++rows)
            for (int32_t i = 0; i < import.GetFieldCount() && i < 300; ++i) {
                import.GetFieldName(i);
                import.GetFieldValue(i);
            }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteScratchFile(data, size, ".xls");
    try {
        ReadAll(amWorkbook, path);
    } catch (const EDatabaseError&) {
        // a sheet beyond the row limit
    }
    ReadAll(amWorkbookCells, path);
    return 0;
}
