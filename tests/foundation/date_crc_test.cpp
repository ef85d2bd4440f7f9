/*
 * Checks two separate things: the CRC-32 routines against zlib, and the reading of date text by a
 * format string. The checksum tests translate between the block routine's register, which is
 * byte-reversed and not complemented, and zlib's finished value. The date tests run in a fixture
 * that swaps the global format settings for English ones and puts the former ones back. They pass
 * each parsed value through one formatter, so a wrong part shows up as a readable text difference.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "foundation/crc_32.h"
#include "foundation/uDate.h"
#include "platform/rtl/datetime.h"

namespace kym {
namespace {

// ---- CRC-32 ----

uint32_t ByteSwap(uint32_t v)
{
    return __builtin_bswap32(v);
}

// The result is the raw register, neither complemented nor put in zlib's byte order, so it can
// serve as the start of a following block.
uint32_t Crc(std::string_view s, uint32_t start = 0xFFFFFFFF)
{
    return BlockCrc32(start, s.size(), s.data());
}

TEST(Crc32, KnownVectors)
{
    EXPECT_EQ(Crc("123456789"), 0xD9C60B34u);
    // Complementing 0xD9C60B34 gives 0x2639F4CB, and reversing its bytes gives 0xCBF43926, the
    // standard check value for these nine digits.
    EXPECT_EQ(ByteSwap(~Crc("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc("abc"), 0x3DBEDBCAu);
    // A block of no bytes must hand back its start value unchanged.
    EXPECT_EQ(Crc(""), 0xFFFFFFFFu);
    EXPECT_EQ(Crc("", 0x12345678), 0x12345678u);
    // From a zero register one byte gives its entry of the byte-reversed table.
    const uint8_t firstEntries[] = {0, 1, 2, 3};
    // The usual table's entry 1 is 0x77073096, which reads 0x96300777 with its bytes reversed.
    const uint32_t expected[] = {0x00000000, 0x96300777, 0x2C610EEE, 0xBA510999};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(BlockCrc32(0, 1, &firstEntries[i]), expected[i]) << i;
}

// The stored register is zlib's register with its bytes reversed; this holds for every start
// value, length and alignment, which exercises both the eight-byte loop and its tail.
TEST(Crc32, AgreesWithZlibOnRandomData)
{
    std::mt19937 rng(12345);
    std::vector<uint8_t> buffer(1 << 20);
    for (auto& b : buffer)
        b = uint8_t(rng());
    for (int trial = 0; trial < 300; ++trial) {
        size_t offset = rng() % 16;
        // The first hundred trials cover each length from 0 to 99, where the tail matters most;
        // the rest draw lengths up to 4999.
        size_t length = trial < 100 ? size_t(trial) : rng() % 5000;
        uint32_t start = trial % 3 == 0 ? 0xFFFFFFFF : uint32_t(rng());
        // zlib complements its argument on entry and its result on exit, so the start is
        // complemented here to cancel the first step. A start of 0xFFFFFFFF becomes zlib's usual
        // 0.
        uint32_t zlib = uint32_t(crc32(~ByteSwap(start), buffer.data() + offset, uInt(length)));
        ASSERT_EQ(BlockCrc32(start, length, buffer.data() + offset), ByteSwap(~zlib))
            << "length " << length << " offset " << offset;
        // StandardCrc32 takes and returns zlib's own form, so nothing is converted on the way out.
        // Its pointer comes before the length, the reverse of BlockCrc32.
        ASSERT_EQ(StandardCrc32(~ByteSwap(start), buffer.data() + offset, length), zlib)
            << "length " << length << " offset " << offset;
    }
    uint32_t whole = uint32_t(crc32(0, buffer.data(), uInt(buffer.size())));
    EXPECT_EQ(BlockCrc32(0xFFFFFFFF, buffer.size(), buffer.data()), ByteSwap(~whole));
}

TEST(Crc32, UpdateStepIsZlibsRegister)
{
    std::mt19937 rng(7);
    uint32_t reg = 0xFFFFFFFF;
    std::vector<uint8_t> bytes(1000);
    for (auto& b : bytes) {
        b = uint8_t(rng());
        // This register is in zlib's byte order, unlike the block routine's, so a complement alone
        // turns it into zlib's value.
        reg = UpdateCrc32(reg, b);
    }
    EXPECT_EQ(~reg, uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))));
    for (int b = 0; b < 256; ++b) {
        uint8_t byte = uint8_t(b);
        uint32_t r = uint32_t(rng());
        // One step from a random register for each byte value, so an error in a single table entry
        // can't hide.
        ASSERT_EQ(UpdateCrc32(r, byte), ~uint32_t(crc32(~r, &byte, 1))) << b;
    }
}

// ---- Dates ----

class DateReading : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are global and changed in place, so a test may alter them freely as long as
        // TearDown restores this copy.
        FSaved = FormatSettings();
        FormatSettings() = TFormatSettings::English();
    }
    void TearDown() override { FormatSettings() = FSaved; }

private:
    TFormatSettings FSaved;
};

std::string Show(TDateTime v)
{
    int y, m, d, h, n, s, z;
    DecodeDateTime(v, y, m, d, h, n, s, z);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, z);
    return buf;
}

struct TDateCase {
    const char* Format;
    const char* Text;
    const char* Expected; // as Show() writes it; the date 1899-12-30 is day 0
};

TEST_F(DateReading, ReadsWhateverSeparatorsTheWriterUsed)
{
    // Parts missing at the end read as zero, a two-digit 24 is 2024 but 75 is 1975, and names and
    // quoted text match in either case.
    const TDateCase cases[] = {
        {"yyyy/mm/dd hh:nn:ss", "2024/01/05 08:30:00", "2024-01-05 08:30:00.000"},
        {"yyyy/mm/dd hh:nn:ss", "2024.01.05 08.30.00", "2024-01-05 08:30:00.000"},
        {"yyyy/mm/dd hh:nn:ss", "2024-1-5 8:30", "2024-01-05 08:30:00.000"},
        {"yyyy/mm/dd hh:nn:ss", "2024/01/05", "2024-01-05 00:00:00.000"},
        {"yyyy/mm/dd hh:nn:ss.zzz", "2024/01/05 08:30:07.250", "2024-01-05 08:30:07.250"},
        {"yy/mm/dd", "24/01/05", "2024-01-05 00:00:00.000"},
        {"yy/mm/dd", "75/01/05", "1975-01-05 00:00:00.000"},
        {"yyyymmdd", "20240105", "2024-01-05 00:00:00.000"},
        {"mmmm d yyyy", "January 5 2024", "2024-01-05 00:00:00.000"},
        {"mmm d yyyy", "jan 5 2024", "2024-01-05 00:00:00.000"},
        {"dddd, mmmm d, yyyy", "Friday, January 5, 2024", "2024-01-05 00:00:00.000"},
        {"mm/dd/yyyy hh:nn:ss", "01/05/2024 23:59:59", "2024-01-05 23:59:59.000"},
        {"'Date:' yyyy/mm/dd", "date: 2024/01/05", "2024-01-05 00:00:00.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(StrToDateTimeFmt(c.Format, c.Text)), c.Expected) << c.Format << " <- " << c.Text;
}

TEST_F(DateReading, HoursMinutesAndAmPm)
{
    // Twelve AM is hour 0 and twelve PM stays 12. A marker in the text counts even if the format
    // has none. In 08:75:99 the hour is kept while the impossible minute and second become zero.
    const TDateCase cases[] = {
        {"h:nn:ss ampm", "1:30:00 PM", "1899-12-30 13:30:00.000"},
        {"h:nn:ss ampm", "12:15:00 AM", "1899-12-30 00:15:00.000"},
        {"h:nn:ss am/pm", "12:15:00 pm", "1899-12-30 12:15:00.000"},
        {"h:nn:ss a/p", "9:05:00 p", "1899-12-30 21:05:00.000"},
        {"h:nn:ss", "1:30 PM", "1899-12-30 13:30:00.000"},
        {"h:nn:ss", "12:30 AM", "1899-12-30 00:30:00.000"},
        {"hh:mm", "08:45", "1899-12-30 08:45:00.000"},   // m after h is the minute
        {"hh:nn", "0830", "1899-12-30 08:30:00.000"},    // an hour without its separator
        {"hh:nn:ss", "08:75:99", "1899-12-30 08:00:00.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(StrToDateTimeFmt(c.Format, c.Text)), c.Expected) << c.Format << " <- " << c.Text;
}

TEST_F(DateReading, NamedFormsComeFromTheLocale)
{
    // The English settings put the month first, so 1/5/2024 is January 5.
    EXPECT_EQ(Show(StrToDateTimeFmt("c", "1/5/2024 8:30:00 PM")), "2024-01-05 20:30:00.000");
    EXPECT_EQ(Show(StrToDateTimeFmt("", "1/5/2024 8:30:00 AM")), "2024-01-05 08:30:00.000");
    EXPECT_EQ(Show(StrToDateTimeFmt("ddddd", "12/31/1999")), "1999-12-31 00:00:00.000");
    EXPECT_EQ(Show(StrToDateTimeFmt("dddddd", "Friday, January 5, 2024")), "2024-01-05 00:00:00.000");
    EXPECT_EQ(Show(StrToDateTimeFmt("tt", "11:00:01 PM")), "1899-12-30 23:00:01.000");
}

TEST_F(DateReading, MissingOrImpossiblePartsGiveZero)
{
    // Failure is reported as 0.0, which is also midnight of 1899-12-30, so a caller can't tell the
    // two apart by value.
    EXPECT_EQ(StrToDateTimeFmt("yyyy/mm/dd hh:nn:ss", ""), 0.0);
    EXPECT_EQ(StrToDateTimeFmt("hh:nn:ss", "25:00:00"), 0.0);
    EXPECT_EQ(StrToDateTimeFmt("yyyy/mm/dd", "2024/02/30"), 0.0);
    EXPECT_EQ(StrToDateTimeFmt("yyyy/mm/dd", "no digits here"), 0.0);
    EXPECT_EQ(StrToDateTimeFmt("mmmm d yyyy", "Smarch 5 2024"), 0.0);
    EXPECT_EQ(StrToDateTimeFmt("yyyy/mm/dd", "99999999999999999999/1/1"), 0.0);
    // An impossible date keeps a valid time.
    EXPECT_EQ(Show(StrToDateTimeFmt("yyyy/mm/dd hh:nn", "2024/13/01 06:00")), "1899-12-30 06:00:00.000");
    // A lone separator reads as the present moment; the tolerance of one hour allows for the time
    // between the two clock readings.
    EXPECT_NEAR(StrToDateTimeFmt("yyyy/mm/dd", "."), Now(), 1.0 / 24);
}

TEST_F(DateReading, MonthAndDayWithoutYearTakeTheNearestYear)
{
    int year, month, day;
    DecodeDate(Now(), year, month, day);
    // Only in January is 12/31 expected in the year before, and only in December is 01/02 expected
    // in the year after.
    int december = month == 1 ? year - 1 : year;
    int january = month == 12 ? year + 1 : year;
    EXPECT_EQ(Show(StrToDateTimeFmt("mm/dd", "12/31")), Show(EncodeDate(december, 12, 31)));
    EXPECT_EQ(Show(StrToDateTimeFmt("mm/dd", "01/02")), Show(EncodeDate(january, 1, 2)));
    EXPECT_EQ(Show(StrToDateTimeFmt("mm/dd", "06/15")), Show(EncodeDate(year, 6, 15)));
    // With a year in the format a missing year is no date.
    EXPECT_EQ(StrToDateTimeFmt("mm/dd/yyyy", "06/15"), 0.0);
}

TEST_F(DateReading, WrittenFormsReadBack)
{
    // The 345 milliseconds survive only through the format that writes them; the other forms drop
    // them.
    TDateTime value = EncodeDateTime(2023, 11, 28, 17, 4, 9, 345);
    EXPECT_EQ(Show(StrToDateTimeFmt(kKeyDateTimeFormat, DateTimeToKeyText(value))), "2023-11-28 17:04:09.000");
    EXPECT_EQ(Show(StrToDateTimeFmt(kKeyDateTimeMsFormat, DateTimeMsToKeyText(value))), "2023-11-28 17:04:09.345");
    EXPECT_EQ(Show(StrToDateTimeFmt(kKeyDateFormat, DateToKeyText(value))), "2023-11-28 00:00:00.000");
    EXPECT_EQ(Show(StrToDateTimeFmt(kKeyTimeFormat, TimeToKeyText(value))), "1899-12-30 17:04:09.000");
    // Another locale's separators in the writing, the same value read back.
    FormatSettings().DateSeparator = '.';
    // The separators in the key formats stand for the current settings' ones when writing, while
    // reading accepts what it finds.
    FormatSettings().TimeSeparator = '-';
    AnsiString text = DateTimeToKeyText(value);
    EXPECT_EQ(text, "2023.11.28 17-04-09");
    EXPECT_EQ(Show(StrToDateTimeFmt(kKeyDateTimeFormat, text)), "2023-11-28 17:04:09.000");
}

} // namespace
} // namespace kym
