// The rows that "View History" shows for the rainfall file: the last reading and the week's,
// month's and year's totals, then one row per past day with rain.
//
// The file is 2,048 little-endian doubles read as {value, time} pairs: pairs 0-3 hold the
// last reading and the three totals, pairs 5 on the days. Values count hundredths of a
// millimetre and show in inches; times are days since 1899-12-30.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

inline constexpr size_t kRainfallFileSize = 16384;
// 2,540 counts to the inch.
inline constexpr double kRainCountsPerInch = 2540.0;

struct TRainfallRow {
    AnsiString Time;    // "yyyy/mm/dd hh:nn[ Last|Week|Month|Year]", "No ... Reading" or "unreadable"
    AnsiString Reading; // "%8.2f" inches, "unreadable", or empty
};

// The rows of a file's bytes; only the first kRainfallFileSize bytes are looked at, and a
// short file gives what it holds (four summary rows at least). A time or value that is no
// usable number shows as "unreadable".
std::vector<TRainfallRow> RainfallHistoryRows(const uint8_t* data, size_t size);
// Reads at most kRainfallFileSize bytes of the file; raises EFOpenError or EReadError.
std::vector<TRainfallRow> LoadRainfallHistory(const AnsiString& path);

} // namespace kym
