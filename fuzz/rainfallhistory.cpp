// The rainfall history's rows over hostile bytes: four summary rows at least, one row per
// pair at most, every row with its time text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/uRainfallHistory.h"

using namespace kym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto rows = RainfallHistoryRows(data, size);
    const size_t pairs = (size < kRainfallFileSize ? size : kRainfallFileSize) / 16;
    if (rows.size() < 4 || rows.size() > 4 + (pairs > 5 ? pairs - 5 : 0))
        std::abort();
    for (const TRainfallRow& row : rows)
        if (row.Time.empty())
            std::abort();
    return 0;
}
