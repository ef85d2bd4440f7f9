// The text-table reader over hostile input: a schema, a NUL byte, then the data. A schema is
// refused with EDatabaseError or gives records of exactly its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/db/asciitable.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view schemaText = input.substr(0, nul);
    const std::string_view rows = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    try {
        const TTextSchema schema = ParseTextSchema(schemaText);
        const TTableData table = ParseTextTable(schema, rows);
        for (const auto& row : table.Rows)
            if (row.size() != schema.Fields.size())
                std::abort();
    } catch (const EDatabaseError&) {
    }
    return 0;
}
