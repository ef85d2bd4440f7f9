// The delimited-text importer over hostile text: the first byte picks the format, the rest is
// the file. Every row read has at least the header's number of fields, no more than the cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/uExcelImport.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string path = fuzz::WriteScratchFile(data + 1, size - 1, ".txt");
    TExcelImport import;
    import.SetAccessMode(amDelimitedText);
    import.SetFileName(path);
    import.Open();
    import.SetSheetName(import.SheetNames[data[0] & 1]);
    for (bool row = import.First(); row; row = import.Next()) {
        const int32_t count = import.GetFieldCount();
        if (count < import.LastColumn || size_t(count) > TExcelImport::kMaxFields)
            std::abort();
        for (int32_t i = 0; i < count; ++i)
            if (import.GetFieldValue(i).Text.size() > TExcelImport::kMaxLineLength)
                std::abort();
    }
    return 0;
}
