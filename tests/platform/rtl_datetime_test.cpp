/*
 * Checks how dates and times are packed into a TDateTime, taken apart again, shifted by months,
 * converted to and from Unix time, and written out as text. The value is a double: whole days from
 * 1899-12-30, with the time of day as the fraction. Encoding comes first because the later tests
 * build their inputs and expected values with it. The formatting tests pass their own settings
 * record, while the global-settings, time zone and locale tests change process-wide state and put
 * it back before they end. Those tests therefore must not run on parallel threads of one process.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

namespace kym {
namespace {

// A time is its share of 24 hours, so 12:00 is 0.5 and 06:00 is 0.25. The calendar's two ends,
// years 1 and 9999, are pinned here as well. Whole days are compared exactly because a double
// holds such integers without loss; fractions get a small tolerance.
TEST(RtlDateTime, EncodesDaysFromEpochOf1899)
{
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1899, 12, 31), 1.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
    EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 6, 0, 0, 0), 0.25);
    // Before the epoch the time still counts forwards within the day: -1.25 is 29 Dec, 06:00.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
}

TEST(RtlDateTime, RejectsInvalidParts)
{
    struct Case {
        int Y, M, D;
    };
    // Each case breaks one rule: 1900 is divisible by 100 but not by 400 and so has no 29
    // February, 2023 is a common year, April has 30 days, and the others step just outside the
    // ranges for month, year and day. Both forms are tried on the same input: one reports false,
    // the other throws.
    for (Case c : {Case{1900, 2, 29}, Case{2023, 2, 29}, Case{2024, 4, 31}, Case{2024, 13, 1}, Case{2024, 0, 1},
                   Case{0, 1, 1}, Case{10000, 1, 1}, Case{2024, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.Y << "-" << c.M << "-" << c.D);
        TDateTime v = 0;
        EXPECT_FALSE(TryEncodeDate(c.Y, c.M, c.D, v));
        EXPECT_THROW(EncodeDate(c.Y, c.M, c.D), EConvertError);
    }
    // The upper limits are exclusive, so 24:00, minute 60, second 60 and millisecond 1000 are
    // refused rather than carried into the next unit.
    TDateTime v = 0;
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
    EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, v));
    EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, v));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, v));
    EXPECT_FALSE(TryEncodeTime(-1, 0, 0, 0, v));
    EXPECT_THROW(EncodeTime(25, 0, 0, 0), EConvertError);
    EXPECT_TRUE(TryEncodeDate(2000, 2, 29, v));
}

// Decoding is checked by encoding its result again, so an error that both directions shared would
// pass here; the fixed day numbers in the first test guard against that. The loop runs from
// October 1897 to July 2009, and ASSERT stops at the first bad day instead of reporting thousands.
TEST(RtlDateTime, DecodeRoundTripsAcrossCalendar)
{
    // Every day of a span that holds the epoch, century rules (1900, 2000) and leap years.
    for (int64_t day = -800; day <= 40000; day += 1) {
        int y, m, d;
        DecodeDate(double(day), y, m, d);
        ASSERT_EQ(EncodeDate(y, m, d), double(day)) << y << "-" << m << "-" << d;
    }
    // The last day of a month is where a wrong month length shows first: one day too many would
    // decode as the 1st of the next month. Years 1 and 9999 are the ends of the accepted range.
    for (int year : {1, 1600, 1899, 1900, 2000, 2024, 9999}) {
        for (int month = 1; month <= 12; ++month) {
            int y, m, d;
            DecodeDate(EncodeDate(year, month, DaysInMonth(year, month)), y, m, d);
            EXPECT_EQ(y, year);
            EXPECT_EQ(m, month);
            EXPECT_EQ(d, DaysInMonth(year, month));
        }
    }
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(2023, 2), 28);
}

TEST(RtlDateTime, DecodeTimeRoundsToMillisecondsAndHandlesNegatives)
{
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999), y, mo, d, h, mi, s, ms);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(mo, 2);
    EXPECT_EQ(d, 29);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(mi, 59);
    EXPECT_EQ(s, 59);
    EXPECT_EQ(ms, 999);

    // A value a hair before midnight is the next day at 00:00:00.000, not 23:59:59.1000.
    DecodeDateTime(EncodeDate(2024, 2, 29) + 1.0 - 1e-10, y, mo, d, h, mi, s, ms);
    // 1e-10 of a day is about 0.009 milliseconds, which rounds up to a full day. The carry has to
    // reach the date too, so 29 February becomes 1 March.
    EXPECT_EQ(mo, 3);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(ms, 0);

    // For a negative value the whole part and the fraction are read separately: -1 gives 29
    // December and 0.25 gives 06:00. Taking the floor instead would give 28 December, 18:00.
    DecodeDateTime(-1.25, y, mo, d, h, mi, s, ms);
    EXPECT_EQ(y, 1899);
    EXPECT_EQ(mo, 12);
    EXPECT_EQ(d, 29);
    EXPECT_EQ(h, 6);

    // With a whole part of zero the sign has no effect on the day, so -0.5 means 30 December at
    // 12:00, just as 0.5 does.
    DecodeDateTime(-0.5, y, mo, d, h, mi, s, ms);
    EXPECT_EQ(d, 30);
    EXPECT_EQ(h, 12);

    // Values outside the calendar decode to zeros instead of failing.
    for (double bad : {double(NAN), double(INFINITY), 1e12, -1e12}) {
        DecodeDateTime(bad, y, mo, d, h, mi, s, ms);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(h, 0);
    }
}

// The result runs from 1 for Sunday to 7 for Saturday, which matches (day + 6) mod 7 + 1. Days
// before the epoch need a remainder that is not negative: 1800-01-01 is day -36522, whose
// remainder is 4, and (4 + 6) mod 7 + 1 gives 4. The last case shows that a late hour does not
// push the weekday on.
TEST(RtlDateTime, DayOfWeekStartsOnSunday)
{
    EXPECT_EQ(DayOfWeek(0.0), 7);                        // 1899-12-30, a Saturday
    EXPECT_EQ(DayOfWeek(1.0), 1);                        // Sunday
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2);     // Monday
    EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 29)), 6);   // Friday
    EXPECT_EQ(DayOfWeek(EncodeDate(1800, 1, 1)), 4);     // Wednesday
    EXPECT_EQ(DayOfWeek(EncodeDateTime(2024, 6, 15, 23, 0, 0, 0)), 7);
}

TEST(RtlDateTime, DateAndTimeParts)
{
    TDateTime v = EncodeDateTime(2024, 3, 10, 18, 0, 0, 0);
    EXPECT_EQ(DateOf(v), EncodeDate(2024, 3, 10));
    EXPECT_DOUBLE_EQ(TimeOf(v), 0.75);

    // A day the target month lacks is cut back to that month's last day, so 31 January becomes 29
    // February in 2024 and 28 February in 2023. Going back 15 months from March 2024 takes off one
    // year and three months, which crosses two year ends and lands in December 2022.
    EXPECT_EQ(IncMonth(EncodeDate(2024, 1, 31), 1), EncodeDate(2024, 2, 29));
    EXPECT_EQ(IncMonth(EncodeDate(2023, 1, 31), 1), EncodeDate(2023, 2, 28));
    EXPECT_EQ(IncMonth(EncodeDate(2024, 3, 15), -3), EncodeDate(2023, 12, 15));
    EXPECT_EQ(IncMonth(EncodeDate(2024, 3, 15), -15), EncodeDate(2022, 12, 15));
    EXPECT_EQ(IncMonth(EncodeDate(2024, 3, 15), 24), EncodeDate(2026, 3, 15));
    EXPECT_DOUBLE_EQ(IncMonth(v, 1), EncodeDateTime(2024, 4, 10, 18, 0, 0, 0));
    // One month on from December 9999 would be year 10000, outside the calendar, so it throws.
    EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1), 1), EConvertError);
}

TEST(RtlDateTime, UnixConversionsUseLocalTime)
{
    time_t t = 1700000000; // 2023-11-14 22:13:20 UTC
    std::tm tm{};
    // The C library supplies the expected local parts, so the test holds in whatever zone the
    // machine is set to. In a zone two hours east of UTC, for instance, the expected time is
    // 00:13:20 on the 15th.
    localtime_r(&t, &tm);
    TDateTime v = UnixToDateTimeLocal(t);
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(v, y, mo, d, h, mi, s, ms);
    EXPECT_EQ(y, tm.tm_year + 1900);
    EXPECT_EQ(mo, tm.tm_mon + 1);
    EXPECT_EQ(d, tm.tm_mday);
    EXPECT_EQ(h, tm.tm_hour);
    EXPECT_EQ(mi, tm.tm_min);
    EXPECT_EQ(s, tm.tm_sec);
    EXPECT_EQ(DateTimeToUnixLocal(v), t);
}

TEST(RtlDateTime, NowFollowsTheWallClock)
{
    time_t before = time(nullptr);
    TDateTime now = Now();
    time_t after = time(nullptr);
    time_t back = DateTimeToUnixLocal(now);
    // Generous bounds: the clock may tick and DST rules differ by the machine's zone.
    EXPECT_GE(back, before - 1);
    EXPECT_LE(back, after + 1);
    EXPECT_LE(Date(), now);
    EXPECT_GE(Time(), 0.0);
    EXPECT_LT(Time(), 1.0);
}

// Now() keeps the zone's conversion of the current minute; a change of zone must still show at
// once, and a zone whose offset is not whole hours must come out to the millisecond.
TEST(RtlDateTime, NowFollowsAChangeOfZoneAtOnce)
{
    const char* kept = std::getenv("TZ");
    // The value is copied because changing the environment may invalidate the pointer getenv
    // returned. Afterwards the pointer serves just to tell whether TZ was set at all.
    const std::string keptZone = kept ? kept : "";
    struct Zone {
        const char* tz;
        int offsetMinutes;
    };
    // In a POSIX TZ string the offset is what must be added to local time to get UTC, so its sign
    // is the reverse of the usual one: XST-5:30 lies 330 minutes east, XST+3:45 lies 225 minutes
    // west. The strings carry no daylight saving rules, which keeps each offset fixed. UTC0 comes
    // again last to check the way back.
    const Zone zones[] = {{"UTC0", 0}, {"UTC-2", 120}, {"XST-5:30", 330}, {"XST+3:45", -225}, {"UTC0", 0}};
    for (const Zone& zone : zones) {
        setenv("TZ", zone.tz, 1);
        tzset();
        timespec before{}, after{};
        clock_gettime(CLOCK_REALTIME, &before);
        const TDateTime now = Now();
        clock_gettime(CLOCK_REALTIME, &after);
        // Builds the expected value by hand: milliseconds since 1970 as days, plus the epoch
        // difference, plus the offset as a share of 1440 minutes. The integer division drops
        // everything below a millisecond.
        const auto local = [&](const timespec& ts) {
            return UnixDateDelta + (double(ts.tv_sec) * 1000 + double(ts.tv_nsec / 1000000)) / 86400000.0 +
                   zone.offsetMinutes / 1440.0;
        };
        // One millisecond in days. Now() must fall between the two clock readings, and half a
        // millisecond of slack absorbs floating-point rounding while still catching an error of a
        // whole millisecond.
        const double ms = 1.0 / 86400000.0;
        EXPECT_GE(now, local(before) - ms / 2) << zone.tz;
        EXPECT_LE(now, local(after) + ms / 2) << zone.tz;
    }
    // An unset TZ and an empty one do not mean the same to the C library, so a variable that was
    // absent is removed again rather than set to an empty string.
    if (kept)
        setenv("TZ", keptZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Now() remembers where TZ lies in the environment instead of looking it up at every call:
// whatever setenv, unsetenv and putenv do to the environment around TZ, the zone in force is the
// one used, at the first call after the change and at the calls after it.
TEST(RtlDateTime, NowSeesTheZoneWhateverTheEnvironmentDoesAroundIt)
{
    const char* kept = std::getenv("TZ");
    const std::string keptZone = kept ? kept : "";
    // putenv places this very array in the environment instead of a copy, so it must be writable
    // and outlive the call; hence static.
    static char putZone[] = "TZ=UTC-5";
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The order matters, as each step works on the environment the one before left behind.
    // Together they give TZ new values, take it out, add it again behind other variables and
    // remove a neighbour, which can move its place. Both helper variables are gone by the end, so
    // TZ is all that has to be restored.
    const Step steps[] = {
        {"TZ set", [] { setenv("TZ", "UTC-2", 1); }},
        {"a variable added after TZ", [] { setenv("KYM_ZONE_TEST_A", "1", 1); }},
        {"TZ taken out", [] { unsetenv("TZ"); }},
        {"a variable added without TZ", [] { setenv("KYM_ZONE_TEST_B", "1", 1); }},
        {"TZ added at the end", [] { setenv("TZ", "UTC-3", 1); }},
        {"a variable before TZ taken out", [] { unsetenv("KYM_ZONE_TEST_A"); }},
        {"TZ given a new value", [] { setenv("TZ", "XST-4:30", 1); }},
        {"the last variable taken out", [] { unsetenv("KYM_ZONE_TEST_B"); }},
        {"TZ taken out again", [] { unsetenv("TZ"); }},
        {"TZ put", [] { putenv(putZone); }},
        {"TZ set back to UTC", [] { setenv("TZ", "UTC0", 1); }},
    };
    for (const Step& step : steps) {
        step.change();
        tzset();
        for (int call = 0; call < 2; ++call) {
            timespec before{}, after{};
            clock_gettime(CLOCK_REALTIME, &before);
            const TDateTime now = Now();
            clock_gettime(CLOCK_REALTIME, &after);
            // The offset comes from the C library's tm_gmtoff, in seconds east of UTC, instead of
            // a fixed table, because with TZ unset the zone is whatever the machine uses.
            const auto local = [](const timespec& ts) {
                std::tm tm{};
                localtime_r(&ts.tv_sec, &tm);
                return UnixDateDelta +
                       (double(ts.tv_sec + tm.tm_gmtoff) * 1000 + double(ts.tv_nsec / 1000000)) / 86400000.0;
            };
            const double ms = 1.0 / 86400000.0;
            EXPECT_GE(now, local(before) - ms / 2) << step.what << ", call " << call;
            EXPECT_LE(now, local(after) + ms / 2) << step.what << ", call " << call;
        }
    }
    if (kept)
        setenv("TZ", keptZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Keeps a settings record and a sample value for the formatting tests. GoogleTest builds a new
// fixture for each test, so a test may change FS freely without affecting another or touching the
// global record.
class RtlFormatDateTime : public ::testing::Test {
protected:
    TFormatSettings FS = TFormatSettings::English();
    // 2024-03-05 (a Tuesday) 14:07:09.042
    TDateTime FValue = EncodeDateTime(2024, 3, 5, 14, 7, 9, 42);

    AnsiString F(std::string_view format, TDateTime value) { return FormatDateTime(format, value, FS); }
    AnsiString F(std::string_view format) { return F(format, FValue); }
};

// Fields are cut, not rounded: 23:59:59.999 still prints second 59. The short codes expand to
// formats from the settings, and "c" leaves the time out when the value has no time part.
TEST_F(RtlFormatDateTime, StoredForms)
{
    EXPECT_EQ(F("yyyy/mm/dd hh:nn:ss"), "2024/03/05 14:07:09");
    EXPECT_EQ(F("yyyy/mm/dd hh:nn:ss.zzz"), "2024/03/05 14:07:09.042");
    EXPECT_EQ(F("yyyy/mm/dd hh:nn:ss", 0.0), "1899/12/30 00:00:00");
    EXPECT_EQ(F("yyyy/mm/dd hh:nn:ss", EncodeDateTime(2000, 2, 29, 23, 59, 59, 999)), "2000/02/29 23:59:59");
    EXPECT_EQ(F("ddddd"), "3/5/2024");
    EXPECT_EQ(F("t"), "2:07 PM");
    EXPECT_EQ(F("tt"), "2:07:09 PM");
    EXPECT_EQ(F("c"), "3/5/2024 2:07:09 PM");
    EXPECT_EQ(F("c", EncodeDate(2024, 3, 5)), "3/5/2024");
    EXPECT_EQ(F("dddddd"), "Tuesday, March 5, 2024");
}

TEST_F(RtlFormatDateTime, Letters)
{
    struct Case {
        const char* Format;
        const char* Expected;
    };
    // The number of repeated letters picks the width or the name form. An AM/PM marker turns an
    // hour written before it to the 12-hour clock, so 14 prints as 2. Quoted text is copied as it
    // is, and a doubled quote merely closes one string and opens the next, which is why 'o''clock'
    // gives oclock. Unknown characters pass through.
    const Case cases[] = {
        {"d dd ddd dddd", "5 05 Tue Tuesday"},
        {"m mm mmm mmmm", "3 03 Mar March"},
        {"yy yyyy", "24 2024"},
        {"h hh n nn s ss z zzz", "14 14 7 07 9 09 42 042"},
        {"hh:mm", "14:07"},               // m after h is the minute
        {"hh:nn mm", "14:07 03"},         // but not after another field
        {"h:mm am/pm", "2:07 pm"},
        {"h:nn AM/PM", "2:07 PM"},
        {"h a/p", "2 p"},
        {"hh AMPM", "02 PM"},
        {"\"at\" h 'o''clock'", "at 14 oclock"},
        {"'d m y'", "d m y"},
        {"\"unterminated", "unterminated"},
        {"x!", "x!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Format);
        EXPECT_EQ(F(c.Format), c.Expected);
    }
}

// On the 12-hour clock both hour 0 and hour 12 print as 12, and later hours lose 12, so 23 becomes
// 11. In the last case the first hour stays 15, while the one next to the marker becomes 03.
TEST_F(RtlFormatDateTime, TwelveHourClockAtMidnightAndNoon)
{
    EXPECT_EQ(F("h:nn am/pm", EncodeTime(0, 5, 0, 0)), "12:05 am");
    EXPECT_EQ(F("h:nn am/pm", EncodeTime(12, 5, 0, 0)), "12:05 pm");
    EXPECT_EQ(F("hh:nn a/p", EncodeTime(23, 0, 0, 0)), "11:00 p");
    EXPECT_EQ(F("h:nn ampm", EncodeTime(11, 0, 0, 0)), "11:00 AM");
    // The marker only counts for the hour before it.
    EXPECT_EQ(F("hh \"h\" hh am/pm", EncodeTime(15, 0, 0, 0)), "15 h 03 pm");
}

TEST_F(RtlFormatDateTime, SeparatorsAndNamesComeFromSettings)
{
    // The slash and colon in a format stand for the separators of the settings, so even the fixed
    // yyyy/mm/dd pattern changes its look with them.
    FS.DateSeparator = '.';
    FS.TimeSeparator = '-';
    FS.ShortDateFormat = "dd/mm/yyyy";
    FS.LongTimeFormat = "hh:nn:ss";
    // The name tables count from 0, so index 2 is March. The name holds a single non-ASCII byte,
    // which must come out unchanged.
    FS.LongMonthNames[2] = "M\xE4rz";
    FS.TimeAMString = "vorm.";
    EXPECT_EQ(F("ddddd"), "05.03.2024");
    EXPECT_EQ(F("tt"), "14-07-09");
    EXPECT_EQ(F("d mmmm"), "5 M\xE4rz");
    EXPECT_EQ(F("ampm", EncodeTime(9, 0, 0, 0)), "vorm.");
    EXPECT_EQ(F("yyyy/mm/dd hh:nn:ss"), "2024.03.05 14-07-09");

    // A format that names itself ends instead of recursing without bound.
    FS.ShortDateFormat = "ddddd";
    EXPECT_EQ(F("ddddd"), "");
}

TEST(RtlFormatSettings, GlobalRecordCanBeReplaced)
{
    // FormatSettings() hands out the shared record itself, and the functions called without
    // settings read it. The checks below use EXPECT, which carries on after a failure, so the
    // saved copy is still put back.
    TFormatSettings saved = FormatSettings();
    FormatSettings() = TFormatSettings::English();
    FormatSettings().DateSeparator = '-';
    EXPECT_EQ(FormatDateTime("yyyy/mm/dd", EncodeDate(2024, 1, 2)), "2024-01-02");
    EXPECT_EQ(DateToStr(EncodeDate(2024, 1, 2)), "1-2-2024");
    EXPECT_EQ(TimeToStr(EncodeTime(9, 5, 3, 0)), "9:05:03 AM");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 1, 2, 9, 5, 3, 0)), "1-2-2024 9:05:03 AM");
    FormatSettings() = saved;
}

TEST(RtlFormatSettings, PlainLocaleGivesEnglishNamesAndUsForms)
{
    // setlocale returns a pointer into storage that a later call may overwrite, so the name is
    // copied before the locale is changed.
    std::string savedLocale = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C");
    TFormatSettings fs = TFormatSettings::FromLocale();
    setlocale(LC_ALL, savedLocale.c_str());

    EXPECT_EQ(fs.ShortDateFormat, "m/d/yyyy");
    EXPECT_EQ(fs.LongTimeFormat, "h:nn:ss AMPM");
    EXPECT_EQ(fs.DateSeparator, '/');
    EXPECT_EQ(fs.DecimalSeparator, '.');
    EXPECT_EQ(fs.LongDayNames[0], "Sunday");
    EXPECT_EQ(fs.ShortMonthNames[11], "Dec");
}

// Builds a real locale with the C library's own tool so that the reading of its formats is
// checked against what the system states, not against our own guess of it.
bool CompileLocale(const std::string& dir, const char* source, const char* name)
{
    // The slash in the output path makes localedef write a folder of its own instead of adding to
    // the system's locale archive.
    std::string out = dir + "/" + name;
    const char* argv[] = {"localedef", "-i", source, "-f", "UTF-8", out.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    // Success is judged by the written file, not by the exit code, since localedef can report
    // warnings through a non-zero code although it wrote the locale.
    return std::filesystem::exists(out + "/LC_TIME");
}

TEST(RtlFormatSettings, GermanLocaleGivesItsSeparatorsAndNames)
{
    // The locale scripts/install-deps.sh generates; compiled here from its source otherwise.
    std::string savedLocale = setlocale(LC_ALL, nullptr);
    // Stays empty when the locale is already installed, and so later tells whether there is a
    // folder to remove and a LOCPATH to restore.
    std::string dir;
    const char* oldPath = getenv("LOCPATH");
    std::string savedPath = oldPath ? oldPath : "";
    if (!setlocale(LC_ALL, "de_DE.UTF-8")) {
        dir = (std::filesystem::temp_directory_path() / "rtl_locale_XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        const bool compiled = CompileLocale(dir, "de_DE", "de_DE.UTF-8");
        // LOCPATH tells the C library where to look for locales; it finds the folder by the
        // locale's name, so the folder made above has to bear that name.
        setenv("LOCPATH", dir.c_str(), 1);
        if (!compiled || !setlocale(LC_ALL, "de_DE.UTF-8")) {
            // FAIL leaves the test at once, so the folder and LOCPATH are put right before it.
            std::filesystem::remove_all(dir);
            oldPath ? setenv("LOCPATH", savedPath.c_str(), 1) : unsetenv("LOCPATH");
            FAIL() << "the de_DE.UTF-8 locale is missing (package locales; scripts/install-deps.sh generates it)";
        }
    }
    TFormatSettings fs = TFormatSettings::FromLocale();
    // The settings have been read by now, so the old locale returns first, before its files are
    // deleted and before the checks run.
    setlocale(LC_ALL, savedLocale.c_str());
    if (!dir.empty()) {
        oldPath ? setenv("LOCPATH", savedPath.c_str(), 1) : unsetenv("LOCPATH");
        std::filesystem::remove_all(dir);
    }

    EXPECT_EQ(fs.DateSeparator, '.');
    EXPECT_EQ(fs.TimeSeparator, ':');
    EXPECT_EQ(fs.DecimalSeparator, ',');
    EXPECT_EQ(fs.ThousandSeparator, '.');
    EXPECT_EQ(fs.LongMonthNames[2], "M\xE4rz"); // converted to Windows-1252
    EXPECT_EQ(fs.LongDayNames[0], "Sonntag");
    // Unlike the English forms, the German ones pad the day and month and use the 24-hour clock,
    // so 14:07 appears without a marker.
    TDateTime v = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    EXPECT_EQ(FormatDateTime("ddddd", v, fs), "05.03.2024");
    EXPECT_EQ(FormatDateTime("tt", v, fs), "14:07:09");
    EXPECT_EQ(FormatDateTime("t", v, fs), "14:07");
    EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn:ss", v, fs), "2024.03.05 14:07:09");
}

} // namespace
} // namespace kym
