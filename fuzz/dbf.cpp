// The dBASE reader over hostile files: a table is read whole with one value per field, or
// refused with EDatabaseError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/db/dbf.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const TTableData table = ParseDbfTable(std::string_view(reinterpret_cast<const char*>(data), size));
        for (const auto& row : table.Rows)
            if (row.size() != table.Fields.size())
                std::abort();
    } catch (const EDatabaseError&) {
    }
    return 0;
}
