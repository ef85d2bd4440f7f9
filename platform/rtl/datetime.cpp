/*
 * Converts between day-count doubles and calendar fields, reads the local clock, and renders
 * values as text through format letters. Decoding, day of week and formatting all go through
 * SplitDateTime, which turns the double into whole milliseconds so that date and time agree.
 * Encoding goes through the range-checked Try functions, and Combine joins the two halves with the
 * right sign. One recursive routine interprets format letters, taking names and separators from a
 * settings record filled from the process locale at first use, so the locale must be set before
 * that. Clock lookups are cached per thread.
 */
#include "platform/rtl/datetime.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Integer twin of MSecsPerDay, so that SplitDateTime can use exact division and remainder.
constexpr int64_t kMSecsPerDay = 86400000;
// Day numbers of 0001-01-01 and 9999-12-31: the range the date routines accept.
constexpr double kMinDate = -693593.0;
constexpr double kMaxDate = 2958465.0;
// Guards a format that names itself through "c", "ddddd" or "t" in the settings.
constexpr int kMaxFormatNesting = 3;

const char* const kEnglishShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kEnglishLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
const char* const kEnglishShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kEnglishLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Days from 1899-12-30 of a valid proleptic Gregorian date.
int64_t DaysFromCivil(int year, int month, int day)
{
    // Years are counted from March, which puts the leap day at the end: January and February
    // belong to the year before.
    int64_t y = year - (month <= 2 ? 1 : 0);
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t mp = (month + 9) % 12;
    int64_t doy = (153 * mp + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 gives era 4 and doe 135080; 4 * 146097 + 135080 is 719468, so the difference is 0
    // and the result 25569.
    int64_t daysFrom1970 = era * 146097 + doe - 719468;
    return daysFrom1970 + int64_t(UnixDateDelta);
}

// Inverse of DaysFromCivil, without a range check of its own. Day 25569 gives era 4, yoe 369, doy
// 306 and mp 10, which is 1970-01-01 again.
void CivilFromDays(int64_t days, int& year, int& month, int& day)
{
    int64_t z = days - int64_t(UnixDateDelta) + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far in the 400-year era, so that a plain division by 365
    // gives the year.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Splits a value into whole days and milliseconds of the day: the day part goes towards zero
// and the time part is the magnitude of the fraction, so -1.25 is day -1 at 06:00.
bool SplitDateTime(TDateTime value, int64_t& days, int64_t& msecs)
{
    // The extra day at each end admits times of day on the first and last dates. NaN needs the
    // isfinite test, because both comparisons are false for it.
    if (!std::isfinite(value) || value < kMinDate - 1 || value > kMaxDate + 1) {
        days = 0;
        msecs = 0;
        return false;
    }
    int64_t total = Round(value * MSecsPerDay);
    days = total / kMSecsPerDay;
    // The sign goes before the remainder is taken, since % keeps the sign of its left operand.
    msecs = (total < 0 ? -total : total) % kMSecsPerDay;
    return true;
}

// Counterpart of SplitDateTime: time is a magnitude, so it moves away from zero on negative dates.
// Date -1 with 0.25 gives -1.25, not -0.75.
TDateTime Combine(TDateTime date, TDateTime time)
{
    return date < 0 ? date - time : date + time;
}

// A leap second (tm_sec 60) is shown as 59, because EncodeTime refuses anything above. Years
// outside 1..9999 raise EConvertError.
TDateTime FromTm(const std::tm& tm, int msec)
{
    return Combine(EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                   EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec < 60 ? tm.tm_sec : 59, msec));
}

// --- Locale ------------------------------------------------------------------------------------

bool LocaleIsUtf8()
{
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// Text of a locale that is not UTF-8 is kept byte for byte; null gives an empty string.
AnsiString LocaleText(const char* text, bool utf8)
{
    if (!text)
        return {};
    return utf8 ? Utf8ToAnsi(text) : AnsiString(text);
}

// One separator character from the locale's numeric or time text; a space-like separator
// (narrow or plain no-break space) becomes the no-break space Windows-1252 can hold.
char LocaleSeparator(const char* text, bool utf8, char fallback)
{
    if (!text || !*text)
        return fallback;
    AnsiString ansi = LocaleText(text, utf8);
    if (ansi.size() == 1 && ansi[0] != '?')
        return ansi[0];
    // These are the UTF-8 forms of the narrow no-break space (U+202F) and the thin space (U+2009),
    // compared in the raw text, before conversion.
    if (std::strcmp(text, "\xE2\x80\xAF") == 0 || std::strcmp(text, "\xE2\x80\x89") == 0)
        return char(0xA0);
    return fallback;
}

// Turns an strftime pattern into our format letters. The first separator that follows a
// field becomes `separator` and is written as `placeholder` ("/" or ":"), so the format
// follows the settings; other literal text is quoted.
AnsiString ConvertStrftime(std::string_view pattern, bool utf8, char placeholder, char& separator, int depth = 0)
{
    AnsiString out;
    AnsiString literal;
    // Quotes the collected text, so that its letters are not read as format letters later. Text
    // holding a double quote is wrapped in single ones.
    auto flushLiteral = [&] {
        if (!literal.empty()) {
            char quote = literal.find('"') == AnsiString::npos ? '"' : '\'';
            out += quote + literal + quote;
            literal.clear();
        }
    };
    bool afterField = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A "%" at the very end has no conversion letter and counts as literal text.
        if (c != '%' || i + 1 >= pattern.size()) {
            // Chosen once, while separator is still 0, and only from the character directly after
            // a field. For "%H:%M:%S" the first ":" is taken and the result is "hh:nn:ss".
            if (afterField && separator == 0 && !std::isalnum((unsigned char)c) && c != ' ' && c != '?' &&
                (unsigned char)c < 0x80)
                separator = c;
            // These characters mean nothing to AppendFormatted and can stay bare. A "/" or ":"
            // that is not the separator gets quoted instead, or it would be replaced by the one in
            // the settings.
            if (c == separator || c == ' ' || c == ',' || c == '.' || c == '-') {
                flushLiteral();
                out += c == separator ? placeholder : c;
            } else {
                literal += c;
            }
            afterField = false;
            continue;
        }
        char f = pattern[++i];
        // Flags and widths of the GNU extensions ("%-d", "%_H", "%0e") change only padding.
        while ((f == '-' || f == '_' || f == '0' || f == '^' || f == '#' || f == 'E' || f == 'O') &&
               i + 1 < pattern.size())
            f = pattern[++i];
        flushLiteral();
        const char* piece = nullptr;
        switch (f) {
        case 'd': piece = "dd"; break;
        case 'e': piece = "d"; break;
        case 'm': piece = "mm"; break;
        case 'y': piece = "yy"; break;
        case 'Y': piece = "yyyy"; break;
        case 'b': case 'h': piece = "mmm"; break;
        case 'B': piece = "mmmm"; break;
        case 'a': piece = "ddd"; break;
        case 'A': piece = "dddd"; break;
        // Both clocks give "hh"; whether 12 hours are shown depends on an AMPM marker later in the
        // format.
        case 'H': case 'I': piece = "hh"; break;
        case 'k': case 'l': piece = "h"; break;
        // Minutes use "nn", as "mm" would mean the month unless an hour field came before it.
        case 'M': piece = "nn"; break;
        case 'S': piece = "ss"; break;
        case 'p': case 'P': piece = "AMPM"; break;
        case 'n': case 't': piece = " "; break;
        case '%': literal += '%'; break;
        case 'T': case 'R': case 'r': case 'D': case 'F': {
            // Composite fields are expanded by a nested call that shares separator, so one found
            // inside also holds for the rest of the outer pattern.
            AnsiString sub = f == 'T' ? "%H:%M:%S" : f == 'R' ? "%H:%M" : f == 'D' ? "%m/%d/%y" : "%Y-%m-%d";
            if (f == 'r')
                sub = LocaleText(nl_langinfo(T_FMT_AMPM), utf8);
            // The depth limit ends the recursion when the locale's own "%r" text contains "%r"
            // again.
            if (depth < 2)
                out += ConvertStrftime(sub, utf8, placeholder, separator, depth + 1);
            break;
        }
        // Other fields, such as the zone name "%Z", have no format letter and are dropped.
        default: break;
        }
        if (piece)
            out += piece;
        afterField = piece != nullptr;
    }
    flushLiteral();
    return out;
}

// Works on a converted format, where ":" is the placeholder whatever the locale's separator:
// "hh:nn:ss AMPM" becomes "hh:nn AMPM". A format without ":ss" comes back unchanged.
AnsiString WithoutSeconds(std::string_view longTime)
{
    AnsiString out(longTime);
    size_t pos = out.find(":ss");
    if (pos != AnsiString::npos)
        out.erase(pos, 3);
    return out;
}

// --- Formatting --------------------------------------------------------------------------------

struct Parts {
    // DayOfWeek is 1..7 from Sunday and is used less one as an index. Year, Month and Day are 0
    // when the value was out of range.
    int Year, Month, Day, Hour, Min, Sec, MSec, DayOfWeek;
};

// Pads with zeros up to width but never cuts: 7 at width 2 gives "07", 123 stays "123".
void AppendNumber(AnsiString& out, int value, int width)
{
    AnsiString digits = IntToStr(value);
    if (int(digits.size()) < width)
        out.append(size_t(width) - digits.size(), '0');
    out += digits;
}

// Counts equal letters without regard to case, so "Mmm" is a run of 3. The index i must lie inside
// the format.
size_t CountRun(std::string_view format, size_t i)
{
    char c = char(std::tolower((unsigned char)format[i]));
    size_t n = 1;
    while (i + n < format.size() && std::tolower((unsigned char)format[i + n]) == c)
        ++n;
    return n;
}

// Needs i <= s.size(), since the subtraction is unsigned.
bool StartsWithNoCase(std::string_view s, size_t i, std::string_view what)
{
    return s.size() - i >= what.size() && SameText(s.substr(i, what.size()), what);
}

// An "h" shows the 12-hour clock when an am/pm marker follows it before the next hour field.
bool UsesTwelveHourClock(std::string_view format, size_t from)
{
    char quote = 0;
    for (size_t i = from; i < format.size(); ++i) {
        char c = format[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == 'h' || c == 'H') {
            return false;
        } else if (c == 'a' || c == 'A') {
            // The first unquoted "a" decides, even when it starts no marker; text inside quotes
            // has been skipped above.
            return StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
                   StartsWithNoCase(format, i, "ampm");
        }
    }
    return false;
}

void AppendFormatted(AnsiString& out, std::string_view format, const Parts& p, const TFormatSettings& fs, int depth)
{
    // Nested formats deeper than the limit add nothing, so settings that refer to themselves end
    // quietly instead of recursing forever.
    if (depth > kMaxFormatNesting)
        return;
    char lastToken = 0;
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        char token = char(std::tolower((unsigned char)c));
        if (c == '"' || c == '\'') {
            size_t end = format.find(c, i + 1);
            // An unclosed quote runs to the end of the format.
            if (end == std::string_view::npos)
                end = format.size();
            out.append(format.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        // Separators skip the lastToken update below, so the "mm" in "h:mm" still follows an hour
        // and shows minutes.
        if (c == '/') {
            out += fs.DateSeparator;
            ++i;
            continue;
        }
        if (c == ':') {
            out += fs.TimeSeparator;
            ++i;
            continue;
        }
        size_t n = 1;
        switch (token) {
        case 'y':
            n = CountRun(format, i);
            if (n <= 2)
                AppendNumber(out, p.Year % 100, 2);
            else
                AppendNumber(out, p.Year, 4);
            break;
        case 'm':
            n = CountRun(format, i);
            // One or two letters directly after an hour field are minutes, otherwise the month. A
            // month of 0, from a value out of range, prints as a number but has no name to look
            // up.
            if (lastToken == 'h' && n <= 2)
                AppendNumber(out, p.Min, int(n));
            else if (n <= 2)
                AppendNumber(out, p.Month, int(n));
            else if (p.Month >= 1 && p.Month <= 12)
                out += n == 3 ? fs.ShortMonthNames[p.Month - 1] : fs.LongMonthNames[p.Month - 1];
            break;
        case 'd':
            n = CountRun(format, i);
            // One or two letters give the number, three and four the names, five the short date
            // format, six or more the long one.
            if (n <= 2)
                AppendNumber(out, p.Day, int(n));
            else if (n == 3)
                out += fs.ShortDayNames[p.DayOfWeek - 1];
            else if (n == 4)
                out += fs.LongDayNames[p.DayOfWeek - 1];
            else if (n == 5)
                AppendFormatted(out, fs.ShortDateFormat, p, fs, depth + 1);
            else
                AppendFormatted(out, fs.LongDateFormat, p, fs, depth + 1);
            break;
        case 'h': {
            n = CountRun(format, i);
            int hour = p.Hour;
            // Looks only at the rest of the format after this field. On the 12-hour clock, 0 shows
            // as 12 and 15 as 3, while 12 stays.
            if (UsesTwelveHourClock(format, i + n)) {
                if (hour == 0)
                    hour = 12;
                else if (hour > 12)
                    hour -= 12;
            }
            AppendNumber(out, hour, n >= 2 ? 2 : 1);
            break;
        }
        case 'n':
            n = CountRun(format, i);
            AppendNumber(out, p.Min, n >= 2 ? 2 : 1);
            break;
        case 's':
            n = CountRun(format, i);
            AppendNumber(out, p.Sec, n >= 2 ? 2 : 1);
            break;
        case 'z':
            n = CountRun(format, i);
            // One letter gives the plain number, two or more give three digits: 7 ms is "7" or
            // "007".
            AppendNumber(out, p.MSec, n >= 2 ? 3 : 1);
            break;
        case 't':
            n = CountRun(format, i);
            AppendFormatted(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, depth + 1);
            break;
        case 'c':
            AppendFormatted(out, fs.ShortDateFormat, p, fs, depth + 1);
            // The time is left out at midnight. Milliseconds do not count, so half a second past
            // midnight still shows the date alone.
            if (p.Hour != 0 || p.Min != 0 || p.Sec != 0) {
                out += ' ';
                AppendFormatted(out, fs.LongTimeFormat, p, fs, depth + 1);
            }
            break;
        case 'a':
            if (StartsWithNoCase(format, i, "am/pm")) {
                // The letters are copied from the format itself, which keeps their case: "AM/PM"
                // at 15:00 takes the two from offset 3, "PM". Only "ampm" uses the strings in the
                // settings.
                out.append(format.substr(p.Hour >= 12 ? i + 3 : i, 2));
                n = 5;
            } else if (StartsWithNoCase(format, i, "a/p")) {
                out += format[p.Hour >= 12 ? i + 2 : i];
                n = 3;
            } else if (StartsWithNoCase(format, i, "ampm")) {
                out += p.Hour >= 12 ? fs.TimePMString : fs.TimeAMString;
                n = 4;
            } else {
                out += c;
            }
            break;
        default:
            out += c;
            break;
        }
        // Only letters are remembered. In "h mm" the space leaves the "h" in force, but in "h:nn
        // mm" the "n" replaces it and "mm" is the month.
        if (token >= 'a' && token <= 'z')
            lastToken = token;
        i += n;
    }
}

} // namespace

// --- Settings ----------------------------------------------------------------------------------

TFormatSettings TFormatSettings::English()
{
    TFormatSettings fs;
    for (int i = 0; i < 12; ++i) {
        fs.ShortMonthNames[i] = kEnglishShortMonths[i];
        fs.LongMonthNames[i] = kEnglishLongMonths[i];
    }
    for (int i = 0; i < 7; ++i) {
        fs.ShortDayNames[i] = kEnglishShortDays[i];
        fs.LongDayNames[i] = kEnglishLongDays[i];
    }
    return fs;
}

// Starts from English(), so whatever the locale leaves empty keeps a usable value. LC_NUMERIC and
// LC_TIME are judged separately, and one may be plain while the other is not.
TFormatSettings TFormatSettings::FromLocale()
{
    TFormatSettings fs = English();
    // The "C" and "POSIX" locales name no country: they keep the English names and US forms.
    const char* timeLocale = setlocale(LC_TIME, nullptr);
    // A null second argument only asks for the current name. A process that never called setlocale
    // is in "C" and gets the English record.
    const char* numericLocale = setlocale(LC_NUMERIC, nullptr);
    const bool utf8 = LocaleIsUtf8();
    auto isPlain = [](const char* name) {
        return !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
               std::strncmp(name, "C.", 2) == 0;
    };

    if (!isPlain(numericLocale)) {
        const lconv* lc = localeconv();
        fs.DecimalSeparator = LocaleSeparator(lc->decimal_point, utf8, '.');
        // The fallback depends on the decimal separator just read, so that a missing thousands
        // separator does not become the same character.
        fs.ThousandSeparator = LocaleSeparator(lc->thousands_sep, utf8, fs.DecimalSeparator == ',' ? '.' : ',');
    }
    if (isPlain(timeLocale))
        return fs;

    static const nl_item kAbMon[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4, ABMON_5,  ABMON_6,
                                       ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    static const nl_item kMon[12] = {MON_1, MON_2, MON_3, MON_4, MON_5, MON_6,
                                     MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
    static const nl_item kAbDay[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
    static const nl_item kDay[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
    for (int i = 0; i < 12; ++i) {
        fs.ShortMonthNames[i] = LocaleText(nl_langinfo(kAbMon[i]), utf8);
        fs.LongMonthNames[i] = LocaleText(nl_langinfo(kMon[i]), utf8);
    }
    for (int i = 0; i < 7; ++i) {
        fs.ShortDayNames[i] = LocaleText(nl_langinfo(kAbDay[i]), utf8);
        fs.LongDayNames[i] = LocaleText(nl_langinfo(kDay[i]), utf8);
    }
    AnsiString am = LocaleText(nl_langinfo(AM_STR), utf8);
    AnsiString pm = LocaleText(nl_langinfo(PM_STR), utf8);
    // Replaced only as a pair: locales with a 24-hour clock often leave these texts empty, and AM
    // and PM then stay.
    if (!am.empty() && !pm.empty()) {
        fs.TimeAMString = am;
        fs.TimePMString = pm;
    }

    char dateSeparator = 0;
    AnsiString shortDate = ConvertStrftime(LocaleText(nl_langinfo(D_FMT), utf8), utf8, '/', dateSeparator);
    if (!shortDate.empty()) {
        fs.ShortDateFormat = shortDate;
        fs.DateSeparator = dateSeparator ? dateSeparator : '/';
    }
    char timeSeparator = 0;
    AnsiString longTime = ConvertStrftime(LocaleText(nl_langinfo(T_FMT), utf8), utf8, ':', timeSeparator);
    if (!longTime.empty()) {
        fs.LongTimeFormat = longTime;
        fs.ShortTimeFormat = WithoutSeconds(longTime);
        fs.TimeSeparator = timeSeparator ? timeSeparator : ':';
    }
    // The C library names no long date form: it follows the order of the short one.
    size_t d = fs.ShortDateFormat.find('d'), m = fs.ShortDateFormat.find('m'), y = fs.ShortDateFormat.find('y');
    // A missing letter gives npos, the largest size_t, and so counts as last. "yyyy/mm/dd" takes
    // the first branch, "dd/mm/yyyy" the second, and "mm/dd/yyyy" keeps the US form.
    if (y < d && y < m)
        fs.LongDateFormat = "yyyy mmmm d, dddd";
    else if (d < m)
        fs.LongDateFormat = "dddd d mmmm yyyy";
    return fs;
}

// Filled once, and later setlocale calls do not change it. Callers get the shared record itself,
// so a change through the reference affects all formatting that uses the default settings.
TFormatSettings& FormatSettings()
{
    static TFormatSettings settings = TFormatSettings::FromLocale();
    return settings;
}

// --- Calendar ----------------------------------------------------------------------------------

bool IsLeapYear(int year)
{
    // Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// A month outside 1..12 gives 0 rather than an error.
int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// On failure result is left untouched. 2023-02-29 is refused because DaysInMonth gives 28.
bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    result = double(DaysFromCivil(year, month, day));
    return true;
}

// Neither 24:00 nor second 60 is accepted, so the result stays below 1. 06:00 is 21600000 ms and
// gives 0.25.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    result = double(((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime result = 0;
    if (!TryEncodeTime(hour, min, sec, msec, result))
        throw EConvertError("Invalid argument to time encode");
    return result;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec)
{
    return Combine(EncodeDate(year, month, day), EncodeTime(hour, min, sec, msec));
}

// A value out of range gives 0 for all three fields, which no valid date has.
void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    int64_t days = 0, msecs = 0;
    if (!SplitDateTime(value, days, msecs)) {
        year = month = day = 0;
        return;
    }
    CivilFromDays(days, year, month, day);
}

// The result of SplitDateTime is not needed here: it sets msecs to 0 on failure, so a value out of
// range reads as midnight.
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec)
{
    int64_t days = 0, msecs = 0;
    SplitDateTime(value, days, msecs);
    hour = int(msecs / 3600000);
    min = int(msecs / 60000 % 60);
    sec = int(msecs / 1000 % 60);
    msec = int(msecs % 1000);
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec)
{
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value)
{
    int64_t days = 0, msecs = 0;
    // The remainder lies in -6..6 for dates before day 0, and adding 13 keeps the sum positive.
    // Day 0 gives 13 % 7 + 1 = 7, Saturday; day 2 gives 2, Monday.
    SplitDateTime(value, days, msecs);
    // Day 0, 1899-12-30, was a Saturday.
    return int(((days % 7) + 13) % 7) + 1;
}

TDateTime DateOf(TDateTime value)
{
    return std::trunc(value);
}

// Keeps the sign of the value: -1.25 gives -0.25, so DateOf and TimeOf add up to the value again.
TDateTime TimeOf(TDateTime value)
{
    return value - std::trunc(value);
}

// Counts in months since year 0, then clamps the day: 2024-01-31 plus 1 is index 24289, February
// 2024, day 29. The clamp is not undone by going back a month. A value out of range decodes to
// zeros and ends in EConvertError.
TDateTime IncMonth(TDateTime value, int months)
{
    int year, month, day;
    DecodeDate(value, year, month, day);
    int64_t index = int64_t(year) * 12 + (month - 1) + months;
    // Rounds down for negative indexes too, which keeps newMonth in 1..12.
    int64_t newYear = index >= 0 ? index / 12 : (index - 11) / 12;
    int newMonth = int(index - newYear * 12) + 1;
    if (newYear < 1 || newYear > 9999)
        throw EConvertError("Invalid argument to date encode");
    int newDay = std::min(day, DaysInMonth(int(newYear), newMonth));
    // TimeOf is negative for negative dates, while Combine expects a magnitude.
    return Combine(EncodeDate(int(newYear), newMonth, newDay), std::fabs(TimeOf(value)));
}

// --- Clock -------------------------------------------------------------------------------------

namespace {

// The local date and time of the start of the last minute Now() converted, kept per thread: a
// standing page asks for the time many times a second, and the zone's rules need looking up
// only once a minute. A changed TZ setting (a new value is a new string) converts afresh.
struct TLocalMinute {
    // The smallest time_t marks an empty cache, so the first call on a thread converts.
    time_t minute = std::numeric_limits<time_t>::min(); // UTC seconds / 60
    const char* zone = nullptr;                          // getenv("TZ") when converted
    int hour = 0;
    int min = 0;
    TDateTime date = 0;
};

thread_local TLocalMinute tLocalMinute;

// getenv("TZ") without walking the whole environment at every call: where TZ was found (or
// where the environment ended) is remembered, and the walk is made again only once the
// environment array, TZ's entry or the array's end is no longer what it was. setenv and
// unsetenv either give the array a new place, or change TZ's entry, or move the end (an
// entry added is written where the end was; an entry taken out moves the ones after it).
struct TZoneLookup {
    char** array = nullptr;     // environ when looked up
    size_t index = 0;           // TZ's entry; without TZ, the number of entries
    const char* entry = nullptr; // what array[index] held; without TZ, the last entry
    bool found = false;
};

thread_local TZoneLookup tZoneLookup;

const char* ZoneSetting()
{
    TZoneLookup& z = tZoneLookup;
    char** const array = environ;
    if (array != nullptr && array == z.array) {
        if (z.found) {
            // Compares pointers, not text, which keeps the usual call down to a few reads.
            if (array[z.index] == z.entry)
                return z.entry + 3; // "TZ="
        } else if ((z.index == 0 || array[z.index - 1] == z.entry) && array[z.index] == nullptr) {
            return nullptr;
        }
    }
    z = TZoneLookup{};
    z.array = array;
    if (array == nullptr)
        return nullptr;
    size_t i = 0;
    for (; array[i] != nullptr; ++i) {
        if (std::strncmp(array[i], "TZ=", 3) == 0) {
            z.index = i;
            z.entry = array[i];
            z.found = true;
            return z.entry + 3;
        }
    }
    // With 5 entries and no TZ, index is 5 and entry is the fifth. An added entry fills array[5]
    // and a removed one empties array[4]; either fails the check above.
    z.index = i;
    z.entry = i > 0 ? array[i - 1] : nullptr;
    return nullptr;
}

} // namespace

TDateTime Now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const int msec = int(ts.tv_nsec / 1000000);
    // Rounds down before 1970 as well: -1 gives minute -1 and second 59, where plain division
    // would give minute 0 and second -1.
    const time_t minute = ts.tv_sec >= 0 ? ts.tv_sec / 60 : -((59 - ts.tv_sec) / 60);
    const int second = int(ts.tv_sec - minute * 60);
    const char* zone = ZoneSetting();
    TLocalMinute& cache = tLocalMinute;
    // Within a minute only second and msec change, so the cached date, hour and minute can be
    // reused until the minute or the zone does.
    if (minute != cache.minute || zone != cache.zone) {
        const time_t start = minute * 60;
        std::tm tm{};
        // A zone whose offset has seconds (old local mean times) keeps no minute.
        if (!localtime_r(&start, &tm) || tm.tm_sec != 0) {
            // Empties the cache, so that the next call converts again, and converts the exact
            // second for this one.
            cache.minute = std::numeric_limits<time_t>::min();
            localtime_r(&ts.tv_sec, &tm);
            return FromTm(tm, msec);
        }
        cache.minute = minute;
        cache.zone = zone;
        cache.hour = tm.tm_hour;
        cache.min = tm.tm_min;
        cache.date = EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }
    return Combine(cache.date, EncodeTime(cache.hour, cache.min, second, msec));
}

// Date() and Time() each read the clock. Around midnight a pair of calls can mix two days, so take
// both from one Now() when they belong together.
TDateTime Date()
{
    return DateOf(Now());
}

TDateTime Time()
{
    return TimeOf(Now());
}

// Whole seconds only. Raises EConvertError when the C library cannot convert the time or the year
// falls outside 1..9999.
TDateTime UnixToDateTimeLocal(time_t t)
{
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        throw EConvertError("Invalid time value");
    return FromTm(tm, 0);
}

// Milliseconds are dropped. mktime returns -1 on failure, which is also the last second before
// 1970 UTC.
time_t DateTimeToUnixLocal(TDateTime value)
{
    int year, month, day, hour, min, sec, msec;
    DecodeDateTime(value, year, month, day, hour, min, sec, msec);
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // Lets mktime work out whether summer time applies. In the hour repeated when it ends, the
    // choice is the library's, so a round trip may shift by an hour.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// --- Formatting --------------------------------------------------------------------------------

AnsiString FormatDateTime(std::string_view format, TDateTime value)
{
    return FormatDateTime(format, value, FormatSettings());
}

AnsiString FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings)
{
    // The value is decoded once, and nested formats such as "c" reuse the same parts.
    Parts p{};
    DecodeDateTime(value, p.Year, p.Month, p.Day, p.Hour, p.Min, p.Sec, p.MSec);
    p.DayOfWeek = DayOfWeek(value);
    AnsiString out;
    AppendFormatted(out, format, p, settings, 0);
    return out;
}

// At midnight this gives the date alone, as "c" leaves out a zero time.
AnsiString DateTimeToStr(TDateTime value)
{
    return FormatDateTime("c", value);
}

AnsiString DateToStr(TDateTime value)
{
    return FormatDateTime("ddddd", value);
}

AnsiString TimeToStr(TDateTime value)
{
    return FormatDateTime("tt", value);
}

} // namespace kym
