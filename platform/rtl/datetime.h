// Date-time values: days since 1899-12-30 in local time, the fraction the time of day.
#pragma once

#include <ctime>
#include <string_view>

#include "platform/rtl/types.h"

namespace kym {

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double UnixDateDelta = 25569.0; // 1970-01-01

// Locale data used by formatting and parsing. Taken from the process locale at first use;
// tests and settings may change the global record.
struct TFormatSettings {
    char DateSeparator = '/';
    char TimeSeparator = ':';
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    AnsiString ShortDateFormat = "m/d/yyyy";
    AnsiString LongDateFormat = "dddd, mmmm d, yyyy";
    AnsiString ShortTimeFormat = "h:nn AMPM";
    AnsiString LongTimeFormat = "h:nn:ss AMPM";
    AnsiString TimeAMString = "AM";
    AnsiString TimePMString = "PM";
    AnsiString ShortMonthNames[12];
    AnsiString LongMonthNames[12];
    AnsiString ShortDayNames[7]; // [0] = Sunday
    AnsiString LongDayNames[7];

    // English names and US forms (the defaults above, names filled).
    static TFormatSettings English();
    // From the process locale (LC_TIME, LC_NUMERIC through nl_langinfo and localeconv). The
    // locale's date and time forms give the separators ("%d.%m.%Y" gives '.' and "dd/mm/yyyy");
    // names are converted to Windows-1252. The "C" and "POSIX" locales keep English().
    // The C library has no long date form, so LongDateFormat follows the short form's order.
    static TFormatSettings FromLocale();
};

// The process-wide record, made from the locale at first use.
TFormatSettings& FormatSettings();

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);               // raises EConvertError
TDateTime EncodeTime(int hour, int min, int sec, int msec);       // raises EConvertError
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
TDateTime IncMonth(TDateTime value, int months);

// Wall-clock now, local time, with milliseconds. Never use it to measure elapsed time.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// time_t (seconds since 1970 UTC) <-> local TDateTime.
TDateTime UnixToDateTimeLocal(time_t t);
time_t DateTimeToUnixLocal(TDateTime value);

// Formats with the original's format letters: d dd ddd dddd ddddd dddddd, m mm mmm mmmm,
// yy yyyy, h hh, n nn, s ss, z zzz, t tt, am/pm a/p ampm, c, "/" (date separator),
// ":" (time separator), quoted literals.
AnsiString FormatDateTime(std::string_view format, TDateTime value);
AnsiString FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings);
AnsiString DateTimeToStr(TDateTime value); // "c"
AnsiString DateToStr(TDateTime value);     // "ddddd"
AnsiString TimeToStr(TDateTime value);     // "tt"

} // namespace kym
