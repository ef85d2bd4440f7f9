/*
 * Converts field text to typed values and answers with null when the text cannot be read. Dates
 * and times in free form go through ScanNumbers, which splits them into numbers; ParseDate and
 * ParseTime then give those numbers their meaning. Both move the shared position forward only on
 * success, which lets DateTimeFromText read a date and then a time from one string. The order of
 * day, month and year comes from the global format settings, so the same text can give different
 * dates under different settings.
 */
#include "platform/db/dbtext.h"

#include <cmath>
#include <cstdlib>

#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

bool IsIntegerType(TFieldType type)
{
    return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc || type == ftLargeint;
}

// The decimal numbers of a text, in order (at most `max`), with the digit count of each.
struct TNumbers {
    int Value[8] = {};
    int Digits[8] = {};
    int Count = 0;
    size_t End = 0;   // where the scan stopped
};

// Reads numbers joined by single separators, with blanks allowed before each number. `max` must
// not exceed the 8 slots of TNumbers. For "2024-01-05 10:20" and the date separators it finds
// three numbers and stops at the blank after 05.
TNumbers ScanNumbers(std::string_view s, size_t from, int max, std::string_view separators)
{
    TNumbers n;
    size_t i = from;
    while (n.Count < max) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            break;
        int value = 0, digits = 0;
        // Nine digits at most keep the value within an int; a tenth digit is no separator and ends
        // the scan.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 9)
            value = value * 10 + (s[i++] - '0'), ++digits;
        n.Value[n.Count] = value;
        n.Digits[n.Count++] = digits;
        if (i < s.size() && separators.find(s[i]) != std::string_view::npos)
            ++i;
        else
            break;
    }
    n.End = i;
    return n;
}

// The order of day, month and year in the locale's short date form: "mdy", "dmy" or "ymd".
AnsiString DateOrder()
{
    AnsiString order;
    for (char c : FormatSettings().ShortDateFormat) {
        // Setting bit 0x20 lowers ASCII letters. Only the first of each letter counts, so
        // "dd/mm/yyyy" becomes "dmy".
        const char lower = char(c | 0x20);
        if ((lower == 'd' || lower == 'm' || lower == 'y') && order.find(lower) == AnsiString::npos)
            order += lower;
    }
    return order.size() == 3 ? order : AnsiString("mdy");
}

bool ParseDate(std::string_view s, size_t& pos, double& result)
{
    const TNumbers n = ScanNumbers(s, pos, 3, "/-.");
    if (n.Count != 3)
        return false;
    const AnsiString order = n.Digits[0] == 4 ? AnsiString("ymd") : DateOrder();
    int year = 0, month = 0, day = 0;
    for (int i = 0; i < 3; ++i) {
        if (order[size_t(i)] == 'y')
            year = n.Value[i] + (n.Digits[i] <= 2 ? (n.Value[i] < 50 ? 2000 : 1900) : 0);
        else if (order[size_t(i)] == 'm')
            month = n.Value[i];
        else
            day = n.Value[i];
    }
    TDateTime date;
    if (!TryEncodeDate(year, month, day, date))
        return false;
    pos = n.End;
    result = date;
    return true;
}

bool ParseTime(std::string_view s, size_t& pos, double& result)
{
    const TNumbers n = ScanNumbers(s, pos, 3, ":");
    if (n.Count < 2)
        return false;
    int hour = n.Value[0];
    size_t i = n.End;
    while (i < s.size() && s[i] == ' ')
        ++i;
    const std::string_view rest = s.substr(i);
    if (StartsText("PM", rest) || StartsText("AM", rest)) {
        if (hour < 1 || hour > 12)
            return false;
        // The remainder turns 12 into 0 before the afternoon's 12 is added: 12 AM is 0, 12 PM is
        // 12 and 1 PM is 13.
        hour = hour % 12 + (StartsText("PM", rest) ? 12 : 0);
        i += 2;
    }
    TDateTime time;
    if (!TryEncodeTime(hour, n.Value[1], n.Count > 2 ? n.Value[2] : 0, 0, time))
        return false;
    pos = i;
    result = time;
    return true;
}

} // namespace

TDbValue DateFromDigits(std::string_view raw)
{
    if (raw.size() != 8)
        return TDbValue();
    int parts[3] = {};
    const size_t widths[3] = {4, 2, 2};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // Blanks fail the digit test, so an empty date field ends here as null. "20240229" fills
        // the parts with 2024, 2 and 29.
        for (size_t k = 0; k < widths[i]; ++k, ++at) {
            if (raw[at] < '0' || raw[at] > '9')
                return TDbValue();
            parts[i] = parts[i] * 10 + (raw[at] - '0');
        }
    }
    TDateTime date;
    if (!TryEncodeDate(parts[0], parts[1], parts[2], date))
        return TDbValue();
    return TDbValue::OfDateTime(date);
}

TDbValue BooleanFromLetter(std::string_view raw)
{
    const AnsiString t = UpperCase(Trim(raw));
    if (t == "T" || t == "Y")
        return TDbValue::OfBoolean(true);
    if (t == "F" || t == "N")
        return TDbValue::OfBoolean(false);
    return TDbValue();
}

TDbValue BooleanFromText(std::string_view raw)
{
    const AnsiString t = UpperCase(Trim(raw));
    for (const char* word : {"TRUE", "T", "YES", "Y", "ON", "1"})
        if (t == word)
            return TDbValue::OfBoolean(true);
    for (const char* word : {"FALSE", "F", "NO", "N", "OFF", "0"})
        if (t == word)
            return TDbValue::OfBoolean(false);
    return TDbValue();
}

TDbValue NumberFromText(std::string_view raw, TFieldType type)
{
    AnsiString text = Trim(raw);
    if (text.empty())
        return TDbValue();
    // A comma counts as the decimal sign: "3,5" reads as 3.5, while "1,234.5" ends up with two
    // points and is null.
    for (char& c : text)
        if (c == ',')
            c = '.';
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be used up. The finite test is needed because strtod also accepts words
    // such as "inf" and "nan".
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value))
        return TDbValue();
    if (IsIntegerType(type)) {
        // Converting a double outside the int64_t range is undefined, so the limit lies just under
        // 2^63. The cast then cuts toward zero: -2.7 gives -2.
        if (std::fabs(value) >= 9.2e18)
            return TDbValue();
        return TDbValue::OfInteger(int64_t(value));
    }
    return TDbValue::OfFloat(value);
}

TDbValue DateTimeFromText(std::string_view raw, TFieldType type)
{
    const AnsiString text = Trim(raw);
    if (text.empty())
        return TDbValue();
    size_t pos = 0;
    double date = 0, time = 0;
    if (type == ftTime) {
        if (!ParseTime(text, pos, time))
            return TDbValue();
        return TDbValue::OfDateTime(time);
    }
    if (!ParseDate(text, pos, date))
        return TDbValue();
    // A date with nothing after it is valid and means midnight. Otherwise the time is added as a
    // fraction of a day, 18:00 being 0.75.
    if (type == ftDateTime && pos < text.size() && !ParseTime(text, pos, time))
        return TDbValue();
    return TDbValue::OfDateTime(date + time);
}

} // namespace kym
