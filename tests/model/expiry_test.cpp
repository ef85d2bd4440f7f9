/*
 * Checks TExpiry, a rule set of dates, daily times, weekdays and week parity, against fixed
 * answers. Some tests fill the public fields by hand and ask IsValidAt, IsRestricted or IsExpired;
 * the others send the fields through a binary record or a key=value text and compare what comes
 * back. A fixture pins the date and time separators around each test, because the text form
 * depends on shared settings. Flags decides which fields count, so a value without its flag must
 * have no effect.
 */
#include <gtest/gtest.h>

#include "model/uExpiry.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/streams.h"
#include "schedtest_helpers.h"

namespace kym {
namespace {

using schedtest::Bytes;
using schedtest::LoadBytes;
using schedtest::StreamBytes;

// Whole seconds with zero milliseconds. The result counts days, with the time of day as the
// fraction, so At(2024, 3, 1, 12) ends in .5.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    return EncodeDateTime(y, m, d, h, n, s, 0);
}

// The text forms are written with the locale's separators; these tests fix them.
class ExpiryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings outlive the test, so the old ones are kept here and put back in TearDown;
        // otherwise the separators would leak into tests that run later.
        FSaved = FormatSettings();
        FormatSettings().DateSeparator = '/';
        FormatSettings().TimeSeparator = ':';
    }
    void TearDown() override { FormatSettings() = FSaved; }

private:
    TFormatSettings FSaved;
};

TEST_F(ExpiryTest, NoRuleIsAlwaysValid)
{
    TExpiry expiry;
    // Rules are switched on first, so that a Clear which left Flags alone would fail below: with
    // Week at 0x7F every weekday is excluded.
    expiry.Flags = efDateRange | efDailyWindow | efWeekdays | efOddWeeks;
    expiry.Week = 0x7F;
    expiry.FromDate = 5;
    expiry.Clear();
    EXPECT_FALSE(expiry.IsRestricted());
    EXPECT_FALSE(expiry.HasDateRange());
    EXPECT_FALSE(expiry.IsExpired());
    // Zero is the first day of the TDateTime count and -700.25 lies before it; both must pass when
    // no rule is set.
    for (TDateTime t : {0.0, -700.25, At(2024, 3, 1, 12), At(2099, 12, 31, 23, 59, 59)})
        EXPECT_TRUE(expiry.IsValidAt(t)) << t;
    EXPECT_TRUE(expiry.IsValidNow());
}

TEST_F(ExpiryTest, RulesTable)
{
    struct Case {
        const char* What;
        int32_t Flags;
        int32_t Week;
        TDateTime From, To, FromTime, ToTime;
        TDateTime T;
        bool Valid;
    };
    const TDateTime mar1 = At(2024, 3, 1), mar2 = At(2024, 3, 2);
    // Times of day are fractions of a day. The 24.0 matters: 22 / 24 in integers would be 0.
    const TDateTime t22 = 22 / 24.0, t06 = 6 / 24.0, t08 = 8 / 24.0;
    // A window whose start is later than its end wraps over midnight: with 22:00 to 06:00, 23:00
    // and 5:59 pass, 6:00 and 12:00 fail. Bits set in the mask name excluded days: 0x41 is bits 0
    // and 6, the weekend, so Saturday 2 March fails and Friday 1 March passes. Weeks run from
    // Sunday to Saturday, and the numbers in the table fit (day - 1) / 7: 2024-01-07 is day 45298,
    // and 45297 / 7 = 6471, which is odd.
    const Case cases[] = {
        {"last second of the range", efDateRange, 0, mar1, mar2, 0, 0, At(2024, 3, 1, 23, 59, 59), true},
        {"range end is exclusive", efDateRange, 0, mar1, mar2, 0, 0, mar2, false},
        {"range start is inclusive", efDateRange, 0, mar1, mar2, 0, 0, mar1, true},
        {"before the range", efDateRange, 0, mar1, mar2, 0, 0, At(2024, 2, 29, 23, 59, 59), false},
        {"night window, late", efDailyWindow, 0, 0, 0, t22, t06, At(2024, 3, 1, 23), true},
        {"night window, early", efDailyWindow, 0, 0, 0, t22, t06, At(2024, 3, 1, 5, 59), true},
        {"night window ends at 6", efDailyWindow, 0, 0, 0, t22, t06, At(2024, 3, 1, 6), false},
        {"night window, noon", efDailyWindow, 0, 0, 0, t22, t06, At(2024, 3, 1, 12), false},
        {"night window just after 22", efDailyWindow, 0, 0, 0, t22, t06, At(2024, 3, 1, 22, 0, 1), true},
        {"day window inside", efDailyWindow, 0, 0, 0, t06, t22, At(2024, 3, 1, 12), true},
        {"day window outside", efDailyWindow, 0, 0, 0, t06, t22, At(2024, 3, 1, 23), false},
        {"equal times allow the day", efDailyWindow, 0, 0, 0, t08, t08, At(2024, 3, 1, 3), true},
        {"equal times allow 8:00", efDailyWindow, 0, 0, 0, t08, t08, At(2024, 3, 1, 8), true},
        {"weekend excluded: Saturday", efWeekdays, 0x41, 0, 0, 0, 0, At(2024, 3, 2, 10), false},
        {"weekend excluded: Sunday", efWeekdays, 0x41, 0, 0, 0, 0, At(2024, 3, 3, 10), false},
        {"weekend excluded: Monday", efWeekdays, 0x41, 0, 0, 0, 0, At(2024, 3, 4, 10), true},
        {"weekend excluded: Friday", efWeekdays, 0x41, 0, 0, 0, 0, At(2024, 3, 1, 10), true},
        {"mask without its flag", 0, 0x7F, 0, 0, 0, 0, At(2024, 3, 2), true},
        // 2024-01-07 .. 2024-01-13 is week 6471 (odd), 2024-01-14 starts week 6472.
        {"even rule, odd week Sunday", efEvenWeeks, 0, 0, 0, 0, 0, At(2024, 1, 7), false},
        {"even rule, odd week Saturday night", efEvenWeeks, 0, 0, 0, 0, 0, At(2024, 1, 13, 23, 59), false},
        {"even rule, even week", efEvenWeeks, 0, 0, 0, 0, 0, At(2024, 1, 14), true},
        {"odd rule, odd week", efOddWeeks, 0, 0, 0, 0, 0, At(2024, 1, 13, 23, 59, 59), true},
        {"odd rule, even week", efOddWeeks, 0, 0, 0, 0, 0, At(2024, 1, 14), false},
        {"both parity bits: no rule", efEvenWeeks | efOddWeeks, 0, 0, 0, 0, 0, At(2024, 1, 7), true},
        {"week 0 is even", efEvenWeeks, 0, 0, 0, 0, 0, At(1899, 12, 31), true},
        {"range passes, window fails", efDateRange | efDailyWindow, 0, mar1, mar2, t06, t22, At(2024, 3, 1, 23), false},
        {"all rules pass", efDateRange | efDailyWindow | efWeekdays | efOddWeeks, 0x41, At(2024, 1, 1), mar2, t06,
         t22, At(2024, 1, 10, 12), true},
        {"unknown bits are ignored", 0x100 | 0x40, 0, 0, 0, 0, 0, At(2024, 1, 10), true},
    };
    for (const Case& c : cases) {
        TExpiry expiry;
        expiry.Flags = c.Flags;
        expiry.Week = c.Week;
        expiry.FromDate = c.From;
        expiry.ToDate = c.To;
        expiry.FromTime = c.FromTime;
        expiry.ToTime = c.ToTime;
        // EXPECT lets the loop go on after a failure, and What tells which row it was.
        EXPECT_EQ(expiry.IsValidAt(c.T), c.Valid) << c.What;
    }
}

TEST_F(ExpiryTest, RestrictionAndExpiry)
{
    TExpiry expiry;
    expiry.Flags = efEvenWeeks;
    EXPECT_FALSE(expiry.IsRestricted()) << "week parity is no restriction";
    // One flag at a time: each of the three is enough by itself, even with the mask and the dates
    // still zero.
    for (int32_t flag : {efDateRange, efDailyWindow, efWeekdays}) {
        expiry.Flags = flag;
        EXPECT_TRUE(expiry.IsRestricted()) << flag;
    }

    expiry.Flags = efDateRange;
    // Measured from Now() with whole days of margin, so the time the test takes cannot carry the
    // clock across a bound.
    expiry.FromDate = Now() - 10;
    expiry.ToDate = Now() - 1;
    EXPECT_TRUE(expiry.HasDateRange());
    EXPECT_TRUE(expiry.IsExpired());
    EXPECT_FALSE(expiry.IsValidNow());
    // Just the end moves, from yesterday to tomorrow, and both answers flip.
    expiry.ToDate = Now() + 1;
    EXPECT_FALSE(expiry.IsExpired());
    EXPECT_TRUE(expiry.IsValidNow());
    expiry.ToDate = Now() - 1;
    expiry.Flags = 0;
    EXPECT_FALSE(expiry.IsExpired()) << "an old end date without its flag";
}

TEST_F(ExpiryTest, StoredRecordLayout)
{
    TExpiry expiry;
    expiry.Flags = 7;
    expiry.Week = 0x41;
    expiry.FromDate = 45000.5;
    expiry.ToDate = 45001.25;
    expiry.FromTime = 0.25;
    expiry.ToTime = 0.75;
    TMemoryStream stream;
    expiry.SaveToStream(stream);
    // The leading size counts itself: 4 + 4 + 4 + 4 * 8 = 44.
    const std::string expected =
        Bytes().I32(44).I32(7).I32(0x41).F64(45000.5).F64(45001.25).F64(0.25).F64(0.75).Str();
    EXPECT_EQ(StreamBytes(stream), expected);

    TExpiry copy;
    // Saving leaves the position after the record and loading starts at the current position, so
    // it has to go back first.
    stream.SetPosition(0);
    copy.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), 44);
    EXPECT_EQ(copy.GetText(), expiry.GetText());
    EXPECT_EQ(copy.FromDate, 45000.5);
    EXPECT_EQ(copy.ToTime, 0.75);
}

TEST_F(ExpiryTest, StoredRecordsOfOtherSizes)
{
    TMemoryStream stream;
    TExpiry expiry;

    // An older, shorter record: only Flags and Week, the dates stay zero.
    LoadBytes(stream, Bytes().I32(12).I32(3).I32(0x7F).I32(-99).Str());
    // A leftover that the short record does not mention: loading must zero it, not keep it. The
    // -99 after the 12 bytes lies outside the record and must stay unread.
    expiry.FromDate = 9;
    expiry.LoadFromStream(stream);
    EXPECT_EQ(expiry.Flags, 3);
    EXPECT_EQ(expiry.Week, 0x7F);
    EXPECT_EQ(expiry.FromDate, 0);
    EXPECT_EQ(stream.Position(), 12);

    // A newer, longer record: every field, then 8 bytes skipped.
    LoadBytes(stream, Bytes().I32(52).I32(1).I32(2).F64(3).F64(4).F64(0.5).F64(0.6).F64(77).I32(-5).Str());
    // The size decides where reading ends: 44 known bytes plus the double 77 make 52, so the next
    // value in the stream is -5.
    expiry.LoadFromStream(stream);
    EXPECT_EQ(expiry.Flags, 1);
    EXPECT_EQ(expiry.ToTime, 0.6);
    EXPECT_EQ(stream.Position(), 52);
    EXPECT_EQ(stream.ReadValue<int32_t>(), -5);

    // Sizes that carry no fields, and records cut off by the end of the stream.
    for (int32_t size : {0, 4, -1, -100000}) {
        LoadBytes(stream, Bytes().I32(size).I32(5).Str());
        // A nonzero start shows that loading clears Flags. Just the 4 size bytes are consumed; the
        // 5 behind them is not taken as Flags, and a negative size does not move the position
        // back.
        expiry.Flags = 9;
        expiry.LoadFromStream(stream);
        EXPECT_EQ(expiry.Flags, 0) << size;
        EXPECT_EQ(stream.Position(), 4) << size;
    }
    // The size promises 44 bytes but 6 follow it: Flags is complete, and Week gets its two low
    // bytes, 01 00, over zeros, which gives 1.
    LoadBytes(stream, Bytes().I32(44).I32(6).I16(1).Str());
    EXPECT_NO_THROW(expiry.LoadFromStream(stream));
    EXPECT_EQ(expiry.Flags, 6);
    EXPECT_EQ(expiry.Week, 1);
    // Here even the size word is cut in half: no field is read, and the 6 from before is cleared.
    LoadBytes(stream, Bytes().I16(44).Str());
    EXPECT_NO_THROW(expiry.LoadFromStream(stream));
    EXPECT_EQ(expiry.Flags, 0);
    // A size of 2,147,483,647 with 4 bytes behind it: those give Flags, and skipping the remainder
    // must not throw.
    LoadBytes(stream, Bytes().I32(0x7FFFFFFF).I32(8).Str());
    EXPECT_NO_THROW(expiry.LoadFromStream(stream));
    EXPECT_EQ(expiry.Flags, 8);
}

TEST_F(ExpiryTest, TextForm)
{
    TExpiry expiry;
    expiry.Flags = 3;
    expiry.Week = 65;
    expiry.FromDate = At(2024, 3, 1, 7, 5, 9);
    expiry.ToDate = At(2024, 12, 31);
    expiry.FromTime = EncodeTime(22, 0, 0, 0);
    expiry.ToTime = EncodeTime(6, 30, 15, 0);
    const AnsiString text = expiry.GetText();
    // Dates are quoted because they contain a space, which also separates the keys. Times of day
    // have none and stand bare.
    EXPECT_EQ(text, "Flags=3 Week=65 FromDate=\"2024/03/01 07:05:09\" ToDate=\"2024/12/31 00:00:00\" "
                    "FromTime=22:00:00 ToTime=06:30:15");

    TExpiry back;
    back.SetText(text);
    EXPECT_EQ(back.Flags, 3);
    EXPECT_EQ(back.Week, 65);
    // The text keeps whole seconds, and the doubles may differ in their last digits. 1e-8 of a day
    // is about 0.9 ms, far below one second (1.2e-5).
    EXPECT_NEAR(back.FromDate, expiry.FromDate, 1e-8);
    EXPECT_NEAR(back.ToDate, expiry.ToDate, 1e-8);
    EXPECT_NEAR(back.FromTime, expiry.FromTime, 1e-8);
    EXPECT_NEAR(back.ToTime, expiry.ToTime, 1e-8);
    EXPECT_EQ(back.GetText(), text);

    TExpiry empty;
    // Day 0 of TDateTime is 1899/12/30, so unset dates still produce a full text, and that text
    // has to read back as 0.
    EXPECT_EQ(empty.GetText(), "Flags=0 Week=0 FromDate=\"1899/12/30 00:00:00\" ToDate=\"1899/12/30 00:00:00\" "
                               "FromTime=00:00:00 ToTime=00:00:00");
    // A second SetText replaces the values from the first; it does not merge with them.
    back.SetText(empty.GetText());
    EXPECT_EQ(back.FromDate, 0);
    EXPECT_EQ(back.ToTime, 0);
}

TEST_F(ExpiryTest, TextFromAnotherLocaleAndMissingKeys)
{
    TExpiry expiry;
    // Key names match in any case, and dots or dashes are read although the fixture set slash and
    // colon. Week and FromTime are left out and must come back as 0.
    expiry.SetText("flags=1 FROMDATE=\"2024.03.01 08.15.00\" ToDate=\"2024-03-02 00:00:00\" ToTime=23.59.00");
    EXPECT_EQ(expiry.Flags, 1);
    EXPECT_EQ(expiry.Week, 0);
    EXPECT_NEAR(expiry.FromDate, At(2024, 3, 1, 8, 15), 1e-8);
    EXPECT_NEAR(expiry.ToDate, At(2024, 3, 2), 1e-8);
    EXPECT_EQ(expiry.FromTime, 0);
    EXPECT_NEAR(expiry.ToTime, EncodeTime(23, 59, 0, 0), 1e-8);

    expiry.SetText("");
    EXPECT_EQ(expiry.Flags, 0);
    EXPECT_EQ(expiry.FromDate, 0);
    expiry.SetText("Flags=x Week=(( FromDate=\"garbage\"");
    // Values that cannot be read count as 0 and do not throw.
    EXPECT_EQ(expiry.Flags, 0);
    EXPECT_EQ(expiry.FromDate, 0);
}

TEST_F(ExpiryTest, AssignCopiesEveryField)
{
    TExpiry source;
    // Six different values, so a field that Assign skipped or swapped changes the saved bytes.
    source.Flags = 31;
    source.Week = 12;
    source.FromDate = 1.5;
    source.ToDate = 2.5;
    source.FromTime = 0.1;
    source.ToTime = 0.2;
    TExpiry copy;
    copy.Assign(source);
    TMemoryStream a, b;
    source.SaveToStream(a);
    copy.SaveToStream(b);
    EXPECT_EQ(StreamBytes(a), StreamBytes(b));
}

} // namespace
} // namespace kym
