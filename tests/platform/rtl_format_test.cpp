/*
 * Pins down the text that Format and FormatNumber produce and the integers that MulDiv, Round and
 * Trunc return. The numeric tests walk tables of inputs and expected results, and SCOPED_TRACE
 * names the failing row. FormatNumber takes its separators from shared settings, so its test has
 * to put them back at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/rtl/datetime.h"
#include "platform/rtl/format.h"
#include "platform/rtl/mathutil.h"

namespace kym {
namespace {

TEST(RtlFormat, PrintfConversions)
{
    EXPECT_EQ(Format("%d-%05.1f-%s-%X", 42, 3.14159, "x", 255u), "42-003.1-x-FF");
    EXPECT_EQ(Format("%s", ""), "");
    // Longer than the first buffer.
    AnsiString longText(1000, 'q');
    EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">");
    EXPECT_EQ(Format("%c%c", 'a', 0).size(), 2u); // embedded zero kept
}

TEST(RtlFormat, NumberWithThousands)
{
    TFormatSettings saved = FormatSettings();
    // Assigns through the returned reference, so other tests would see the change too. EXPECT_EQ
    // does not leave the function on failure, so the restoring line is still reached.
    FormatSettings() = TFormatSettings::English();
    struct Case {
        double Value;
        int Decimals;
        const char* Expected;
    };
    // 999.999 carries into a new thousands group, and -0.001 loses its sign once it rounds to
    // zero.
    const Case cases[] = {
        {1234567.891, 2, "1,234,567.89"},
        {-1234.5, 1, "-1,234.5"},
        {999.999, 2, "1,000.00"},
        {100, 0, "100"},
        {123456, 0, "123,456"},
        {0, 2, "0.00"},
        {-0.001, 2, "0.00"},
        {0.5, -3, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(FormatNumber(c.Value, c.Decimals), c.Expected);
    }
    FormatSettings().ThousandSeparator = '.';
    FormatSettings().DecimalSeparator = ',';
    EXPECT_EQ(FormatNumber(1234567.5), "1.234.567,50");
    FormatSettings() = saved;
}

TEST(RtlMath, MulDivRoundsHalfAwayFromZero)
{
    struct Case {
        int32_t N, Num, Den, Expected;
    };
    // -1 reports both a zero divisor and a result that does not fit, so it looks the same as a
    // true result of -1.
    const Case cases[] = {
        {5, 1, 2, 3},
        {-5, 1, 2, -3},
        {5, -1, 2, -3},
        {-5, -1, -2, -3},
        {4, 1, 3, 1},
        {100, 3, 0, -1},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, // 64-bit intermediate
        {INT32_MAX, 2, 1, -1},                        // result does not fit
        {96, 72, 96, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.N << "*" << c.Num << "/" << c.Den);
        EXPECT_EQ(MulDiv(c.N, c.Num, c.Den), c.Expected);
    }
}

TEST(RtlMath, RoundHalvesToEvenAndTruncTowardsZero)
{
    struct Case {
        double Value;
        int64_t Rounded, Truncated;
    };
    // Ties go to the even neighbour: 2.5 gives 2 but 3.5 gives 4. A double holds 1e15 + 0.5
    // exactly, so that row is a real tie.
    const Case cases[] = {
        {2.5, 2, 2}, {3.5, 4, 3}, {-2.5, -2, -2}, {-3.5, -4, -3}, {0.5, 0, 0},
        {1.4999, 1, 1}, {-1.6, -2, -1}, {1e15 + 0.5, int64_t(1e15), int64_t(1e15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(Round(c.Value), c.Rounded);
        EXPECT_EQ(Trunc(c.Value), c.Truncated);
    }
}

} // namespace
} // namespace kym
