/*
 * Turns the bytes of the rainfall file into rows of text for display. LoadRainfallHistory reads
 * the bytes and RainfallHistoryRows decodes them pair by pair, formatting times and values
 * separately, so that damage to one leaves the other readable.
 */
#include "display/uRainfallHistory.h"

#include <cmath>
#include <cstring>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/streams.h"

namespace kym {

namespace {

constexpr size_t kPairSize = 16;
// Pair 4 lies between the summaries and the days and is not shown.
constexpr size_t kFirstDayPair = 5;
constexpr const char* kSummaryNames[4] = {"Last", "Week", "Month", "Year"};
constexpr const char* kUnreadable = "unreadable";
// Dates the display can name: years 100 to 9999.
constexpr double kFirstDate = -657434.0;
// Exclusive limit: the day after 9999-12-31.
constexpr double kLastDate = 2958466.0;
// Far beyond any rainfall total; a larger value is damage.
constexpr double kLargestCount = 1e12;

// Assembles the number from its highest byte down, so the result does not depend on the machine's
// byte order or on the alignment of the data.
double ReadDouble(const uint8_t* p)
{
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

AnsiString TimeText(double time)
{
    if (!std::isfinite(time) || time < kFirstDate || time >= kLastDate)
        return kUnreadable;
    return FormatDateTime("yyyy/mm/dd hh:nn", time);
}

AnsiString ReadingText(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > kLargestCount)
        return kUnreadable;
    // A value of 2540 shows as 1.00, padded to eight characters.
    return Format("%8.2f", value / kRainCountsPerInch);
}

} // namespace

std::vector<TRainfallRow> RainfallHistoryRows(const uint8_t* data, size_t size)
{
    if (size > kRainfallFileSize)
        size = kRainfallFileSize;
    // Whole pairs only: 40 bytes give 2 pairs and the last 8 bytes are ignored. Null data counts
    // as no pairs.
    const size_t pairs = data ? size / kPairSize : 0;
    std::vector<TRainfallRow> rows;
    for (size_t n = 0; n < 4; ++n) {
        const double value = n < pairs ? ReadDouble(data + n * kPairSize) : 0;
        const double time = n < pairs ? ReadDouble(data + n * kPairSize + 8) : 0;
        // A zero time marks an unused pair: a summary gets a "No ... Reading" row, while a day
        // further down is left out.
        if (time == 0) {
            rows.push_back({AnsiString("No ") + kSummaryNames[n] + " Reading", ""});
            continue;
        }
        const AnsiString when = TimeText(time);
        rows.push_back({when == kUnreadable ? when : when + " " + kSummaryNames[n], ReadingText(value)});
    }
    for (size_t n = kFirstDayPair; n < pairs; ++n) {
        const double time = ReadDouble(data + n * kPairSize + 8);
        if (time != 0)
            rows.push_back({TimeText(time), ReadingText(ReadDouble(data + n * kPairSize))});
    }
    return rows;
}

std::vector<TRainfallRow> LoadRainfallHistory(const AnsiString& path)
{
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    std::vector<uint8_t> bytes(kRainfallFileSize);
    const int64_t got = file.Read(bytes.data(), int64_t(bytes.size()));
    if (got < 0)
        throw EReadError("Stream read error");
    // Passes on only the bytes actually read, not the buffer's full size.
    return RainfallHistoryRows(bytes.data(), size_t(got));
}

} // namespace kym
