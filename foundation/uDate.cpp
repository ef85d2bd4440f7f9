/*
 * Turns date values into the key text forms and reads text back with a scanner driven by a format.
 * StrToDateTimeFmt expands the locale's named forms, splits the result into tokens, settles which
 * M means minutes, and lets TDateReader walk the tokens over the text. The steps must run in that
 * order, since expansion brings in new field letters and the walk trusts the letters it gets. The
 * reader's methods share one position, which moves forward through the text, and one set of fields
 * that start as unknown. Ranges are checked only at the end, when the fields are put together.
 */
#include "foundation/uDate.h"

#include <algorithm>
#include <vector>

#include "platform/rtl/strings.h"

namespace kym {

AnsiString DateTimeToKeyText(TDateTime value)
{
    return FormatDateTime(kKeyDateTimeFormat, value);
}

AnsiString DateTimeMsToKeyText(TDateTime value)
{
    return FormatDateTime(kKeyDateTimeMsFormat, value);
}

AnsiString DateToKeyText(TDateTime value)
{
    return FormatDateTime(kKeyDateFormat, value);
}

AnsiString TimeToKeyText(TDateTime value)
{
    return FormatDateTime(kKeyTimeFormat, value);
}

namespace {

// Digit runs longer than any field are still read, but their value stops growing here so that
// a hostile text cannot overflow it; such a value is invalid for every field anyway.
constexpr int kNumberCeiling = 1000000000;
// Numbers read from text are never negative, so this value keeps a missing field apart from one
// read as 0.
constexpr int kUnknown = -1;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    // A plain char may be signed; the cast keeps codes from 0x80 up positive for the comparisons
    // below.
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))
        return true;
    if (u < 0x80)
        return false;
    // Windows-1252 letters are those that have another case, and the few that have none.
    return AnsiUpperChar(c) != AnsiLowerChar(c) || u == 0xDF || u == 0xAA || u == 0xBA || u == 0xB5 || u == 0x83;
}

bool IsLetterOrDigit(char c)
{
    return IsDigit(c) || IsLetter(c);
}

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool StartsWithAsciiText(std::string_view s, size_t pos, std::string_view what)
{
    // Needs pos <= s.size(); beyond that the unsigned difference would wrap round and the loop
    // would read past the end.
    if (s.size() - pos < what.size())
        return false;
    for (size_t i = 0; i < what.size(); ++i)
        if (UpperAscii(s[pos + i]) != UpperAscii(what[i]))
            return false;
    return true;
}

// Length of an AM/PM token ("am/pm", "ampm", "a/p") at pos, or 0.
size_t AmPmTokenLength(std::string_view s, size_t pos)
{
    // Callers test for these before single letters. Otherwise "ampm" would split into the fields
    // A, M, P and M, and an M could be read as a month.
    for (std::string_view token : {"am/pm", "ampm", "a/p"})
        if (StartsWithAsciiText(s, pos, token))
            return token.size();
    return 0;
}

bool IsQuote(char c)
{
    return c == '"' || c == '\'';
}

// The format with its named forms replaced by the locale's formats.
AnsiString ExpandFormat(std::string_view format, const TFormatSettings& fs)
{
    AnsiString out;
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (IsQuote(c)) {
            // Quoted text is copied with its quotes, so that Tokenize still sees a literal and no
            // letter in it is expanded. A quote that is not closed runs to the end of the format.
            size_t close = format.find(c, i + 1);
            size_t end = close == std::string_view::npos ? format.size() : close + 1;
            out.append(format.substr(i, end - i));
            i = end;
        } else if (size_t n = AmPmTokenLength(format, i)) {
            out.append(format.substr(i, n));
            i += n;
        } else if (UpperAscii(c) == 'C') {
            // Locale text goes straight to the output and is not scanned again, so its own letters
            // cannot be expanded a second time.
            out += fs.ShortDateFormat + ' ' + fs.LongTimeFormat;
            ++i;
        } else if (StartsWithAsciiText(format, i, "dddddd")) {
            // The longer run must be tested first: with "ddddd" ahead, "dddddd" would give the
            // short date and a stray day field. The same holds for "tt" before "t".
            out += fs.LongDateFormat;
            i += 6;
        } else if (StartsWithAsciiText(format, i, "ddddd")) {
            out += fs.ShortDateFormat;
            i += 5;
        } else if (StartsWithAsciiText(format, i, "tt")) {
            out += fs.LongTimeFormat;
            i += 2;
        } else if (UpperAscii(c) == 'T') {
            out += fs.ShortTimeFormat;
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    if (out.empty())
        out = fs.ShortDateFormat + ' ' + fs.LongTimeFormat;
    return out;
}

enum class TTokenKind { Literal, AmPm, Field, Other };

// Text is a view into the string given to Tokenize, so that string must outlive the tokens.
struct TFormatToken {
    TTokenKind Kind = TTokenKind::Other;
    char Letter = 0;        // upper-case field letter, or the Other character
    int Count = 0;          // letters in the field's run
    char Next = 0;          // the format's character after the field, 0 at its end
    std::string_view Text;  // a literal's characters without their quotes
};

std::vector<TFormatToken> Tokenize(std::string_view s)
{
    std::vector<TFormatToken> tokens;
    tokens.reserve(std::min<size_t>(s.size(), 64));
    size_t i = 0;
    while (i < s.size()) {
        TFormatToken t;
        char c = s[i];
        if (IsQuote(c)) {
            size_t close = s.find(c, i + 1);
            size_t end = close == std::string_view::npos ? s.size() : close;
            t.Kind = TTokenKind::Literal;
            t.Text = s.substr(i + 1, end - i - 1);
            i = close == std::string_view::npos ? s.size() : close + 1;
        } else if (size_t n = AmPmTokenLength(s, i)) {
            t.Kind = TTokenKind::AmPm;
            i += n;
        } else if (char u = UpperAscii(c); u >= 'A' && u <= 'Z') {
            t.Kind = TTokenKind::Field;
            t.Letter = u;
            size_t end = i + 1;
            // Case does not split a run: "Mm" is one field with a count of 2.
            while (end < s.size() && UpperAscii(s[end]) == u)
                ++end;
            t.Count = int(end - i);
            t.Next = end < s.size() ? s[end] : 0;
            i = end;
        } else {
            t.Letter = c;
            ++i;
        }
        tokens.push_back(t);
    }
    return tokens;
}

// "hh:mm" reads hours and minutes: a one- or two-letter M after an H, with no D, N or Y
// between them, is the minute.
void MarkMinutes(std::vector<TFormatToken>& tokens)
{
    bool afterHour = false;
    for (auto& t : tokens) {
        if (t.Kind != TTokenKind::Field)
            continue;
        // In "yyyy/mm/dd hh:mm" the first "mm" stays the month and the second becomes N. The new
        // letter then clears afterHour below, so a further M would be a month again.
        if (t.Letter == 'M' && t.Count <= 2 && afterHour)
            t.Letter = 'N';
        if (t.Letter == 'H')
            afterHour = true;
        else if (t.Letter == 'D' || t.Letter == 'N' || t.Letter == 'Y')
            afterHour = false;
    }
}

// Values as read, with only the two-digit year and AM/PM adjustments made; they may still be out
// of range, such as a month of 13.
struct TDateFields {
    int Year = kUnknown;
    int Month = kUnknown;
    int Day = kUnknown;
    int Hour = kUnknown;
    int Minute = kUnknown;
    int Second = kUnknown;
    int MSec = kUnknown;
    int Weekday = kUnknown;
};

// Holds a view of the text and a reference to the settings, so both must outlive it. The Read
// methods return false only when the text has run out, which ends the walk; a word they do not
// recognise is passed over and still counts as read.
class TDateReader {
public:
    TDateReader(std::string_view text, const TFormatSettings& fs) : FText(text), FSettings(fs) {}

    void Walk(const std::vector<TFormatToken>& tokens);
    void ApplyTrailingAmPm();
    const TDateFields& Fields() const { return F; }

private:
    bool AtEnd() const { return FPos >= FText.size(); }
    // Call only when AtEnd() is false.
    char Current() const { return FText[FPos]; }
    void SkipWhile(bool (*skip)(char));
    std::string_view TakeLetterOrDigitRun();
    bool ReadNumber(const TFormatToken& t, int& value);
    bool ReadMonth(const TFormatToken& t);
    bool ReadDayName();
    bool ReadAmPm();
    void ApplyAm();
    void ApplyPm();
    bool ReadField(const TFormatToken& t);

    std::string_view FText;
    const TFormatSettings& FSettings;
    size_t FPos = 0;
    TDateFields F;
};

void TDateReader::SkipWhile(bool (*skip)(char))
{
    while (!AtEnd() && skip(Current()))
        ++FPos;
}

std::string_view TDateReader::TakeLetterOrDigitRun()
{
    size_t start = FPos;
    SkipWhile([](char c) { return IsLetterOrDigit(c); });
    return FText.substr(start, FPos - start);
}

// A numeric field: the next run of digits, or a fixed number of them where the format runs the
// fields together ("yyyymmdd").
bool TDateReader::ReadNumber(const TFormatToken& t, int& value)
{
    // Skips letters as well as separators, so a number is found behind any stray word.
    SkipWhile([](char c) { return !IsDigit(c); });
    if (AtEnd())
        return false;
    bool runsOn = t.Next != 0 && t.Next != ' ' && t.Next != '/' && t.Next != ':';
    size_t width = std::string_view::npos;
    // With "yyyymmdd" and "20240315", Y is followed by M and takes 4 digits, M is followed by D
    // and takes 2, and D ends the format and takes the remaining "15". The width is an upper
    // limit, so "5.3" still reads by "dd.mm".
    if (runsOn) {
        switch (t.Letter) {
        case 'D': case 'M': case 'N': case 'S': width = 2; break;
        case 'Z': width = 3; break;
        case 'Y': width = size_t(t.Count); break;
        default: break;
        }
    }
    size_t start = FPos;
    while (!AtEnd() && IsDigit(Current()) && FPos - start < width)
        ++FPos;
    size_t length = FPos - start;
    // An hour written without its separator ("0830" for "hh:nn") leaves the rest to the fields
    // that follow.
    if (t.Letter == 'H' && !runsOn && length > 2) {
        // Cuts pairs off the end until one or two digits are left: "0830" gives hour 08 and "830"
        // gives hour 8. The position then moves back so that the minute field finds "30".
        while (length > 2)
            length -= 2;
        FPos = start + length;
    }
    int n = 0;
    // Below the limit the largest result is 99999999 * 10 + 9 = 999999999, which fits an int; past
    // it the value stays at the ceiling.
    for (size_t i = start; i < start + length; ++i)
        n = n >= kNumberCeiling / 10 ? kNumberCeiling : n * 10 + (FText[i] - '0');
    value = n;
    return true;
}

bool TDateReader::ReadMonth(const TFormatToken& t)
{
    SkipWhile([](char c) { return !IsLetterOrDigit(c); });
    if (AtEnd())
        return false;
    // The text decides, not the letter count: "3" is accepted for "mmm" and "Mar" for "mm".
    if (!IsLetter(Current()))
        return ReadNumber(t, F.Month);
    std::string_view name = TakeLetterOrDigitRun();
    // An unknown name leaves no month, even if an earlier field had set one, and so the date part
    // becomes 0.
    F.Month = kUnknown;
    for (int m = 0; m < 12; ++m)
        if (SameText(name, FSettings.ShortMonthNames[m]) || SameText(name, FSettings.LongMonthNames[m])) {
            F.Month = m + 1;
            break;
        }
    return true;
}

// Takes the word whether or not it matches, because a month name may follow: in "Tue March 5"
// ReadMonth would otherwise take "Tue" as its month.
bool TDateReader::ReadDayName()
{
    SkipWhile([](char c) { return !IsLetterOrDigit(c); });
    if (AtEnd())
        return false;
    std::string_view name = TakeLetterOrDigitRun();
    for (int d = 0; d < 7; ++d)
        if (SameText(name, FSettings.ShortDayNames[d]) || SameText(name, FSettings.LongDayNames[d])) {
            F.Weekday = d + 1;
            break;
        }
    return true;
}

void TDateReader::ApplyAm()
{
    // 12 AM is hour 0. An hour not yet read is -1 and passes both tests unchanged, so a marker
    // ahead of the hour has no effect.
    if (F.Hour == 12)
        F.Hour = 0;
    else if (F.Hour > 12)
        F.Hour -= 12;
}

void TDateReader::ApplyPm()
{
    // 1 PM becomes 13 and 12 PM stays 12. Without the lower bound an unknown hour of -1 would turn
    // into 11.
    if (F.Hour >= 0 && F.Hour < 12)
        F.Hour += 12;
}

bool TDateReader::ReadAmPm()
{
    SkipWhile([](char c) { return !IsLetterOrDigit(c); });
    if (AtEnd())
        return false;
    // The skip stopped on a letter or digit, so the word has at least one character and word[0]
    // below is valid.
    std::string_view word = TakeLetterOrDigitRun();
    // The locale's own markers come first; the first letter is the fallback, which lets "a.m." or
    // "PM" be read under a locale with other markers.
    if (SameText(word, FSettings.TimeAMString))
        ApplyAm();
    else if (SameText(word, FSettings.TimePMString))
        ApplyPm();
    else if (UpperAscii(word[0]) == 'A')
        ApplyAm();
    else if (UpperAscii(word[0]) == 'P')
        ApplyPm();
    return true;
}

bool TDateReader::ReadField(const TFormatToken& t)
{
    switch (t.Letter) {
    case 'Y':
        if (!ReadNumber(t, F.Year))
            return false;
        // 49 becomes 2049, 50 becomes 1950 and 99 becomes 1999; 100 and above stay as they are.
        if (F.Year < 50)
            F.Year += 2000;
        else if (F.Year < 100)
            F.Year += 1900;
        return true;
    case 'M':
        return ReadMonth(t);
    case 'D':
        return t.Count >= 3 ? ReadDayName() : ReadNumber(t, F.Day);
    case 'H':
        return ReadNumber(t, F.Hour);
    case 'N':
    case 'S':
        // A time written without seconds ("1:30 PM" read by "h:nn:ss") leaves the AM/PM
        // marker to the end of the walk.
        SkipWhile([](char c) { return c == ' '; });
        if (!AtEnd() && (UpperAscii(Current()) == 'A' || UpperAscii(Current()) == 'P'))
            return true;
        return ReadNumber(t, t.Letter == 'N' ? F.Minute : F.Second);
    case 'Z':
        return ReadNumber(t, F.MSec);
    default:
        return true;
    }
}

void TDateReader::Walk(const std::vector<TFormatToken>& tokens)
{
    for (const auto& t : tokens) {
        if (AtEnd())
            return;
        switch (t.Kind) {
        case TTokenKind::Literal:
            // A literal character moves the position only where the text has it, so a literal
            // missing from the text does not disturb the fields after it.
            for (char c : t.Text)
                if (!AtEnd() && AnsiUpperChar(Current()) == AnsiUpperChar(c))
                    ++FPos;
            break;
        case TTokenKind::AmPm:
            if (!ReadAmPm())
                return;
            break;
        case TTokenKind::Field:
            if (!ReadField(t))
                return;
            break;
        case TTokenKind::Other:
            break;
        }
    }
}

// Must follow Walk, as it tests the character where the walk stopped. For "1:30 PM" read by
// "h:nn:ss", the seconds field stops at "P" and leaves it, and the hour 1 becomes 13 here.
void TDateReader::ApplyTrailingAmPm()
{
    if (AtEnd())
        return;
    char c = UpperAscii(Current());
    if (c == 'P')
        ApplyPm();
    else if (c == 'A' && F.Hour > 11)
        F.Hour -= 12;
}

bool FormatHasYear(const std::vector<TFormatToken>& tokens)
{
    for (const auto& t : tokens)
        if (t.Kind == TTokenKind::Field && t.Letter == 'Y')
            return true;
    return false;
}

// A month and day without a year belong to the nearest year: December read in January is last
// December, January read in December is next January.
int YearForMonth(int month)
{
    int year, nowMonth, day;
    DecodeDate(Now(), year, nowMonth, day);
    if (month == 12 && nowMonth == 1)
        return year - 1;
    if (month == 1 && nowMonth == 12)
        return year + 1;
    // Other months keep the current year.
    return year;
}

} // namespace

// Reading "2024-3-5 7:05" by "yyyy/mm/dd hh:nn:ss" gives 2024, 3, 5, 7 and 5; the text ends before
// the seconds, which count as 0.
TDateTime StrToDateTimeFmt(std::string_view format, std::string_view text)
{
    if (text == ".")
        return Now();
    if (text.empty())
        return 0;

    const TFormatSettings& fs = FormatSettings();
    // Must stay alive as long as the tokens, whose literals point into it.
    AnsiString expanded = ExpandFormat(format, fs);
    std::vector<TFormatToken> tokens = Tokenize(expanded);
    MarkMinutes(tokens);

    TDateReader reader(text, fs);
    reader.Walk(tokens);
    reader.ApplyTrailingAmPm();
    TDateFields f = reader.Fields();

    // The year is supplied only when the format has no year field. If the format asks for one and
    // the text lacks it, the date part stays 0.
    if (f.Year == kUnknown && f.Month != kUnknown && f.Day != kUnknown && !FormatHasYear(tokens))
        f.Year = YearForMonth(f.Month);
    TDateTime date = 0;
    // An impossible date such as 30 February counts as no date, but a valid time is still added.
    if (f.Year != kUnknown && f.Month != kUnknown && f.Day != kUnknown && !TryEncodeDate(f.Year, f.Month, f.Day, date))
        date = 0;

    // Minutes alone count from midnight: "05:30" read by "nn:ss" is 00:05:30.
    if (f.Hour == kUnknown && f.Minute != kUnknown)
        f.Hour = 0;
    // An unknown hour is negative, so this also covers a text without a time.
    if (f.Hour < 0 || f.Hour > 23)
        return date;
    // A minute, second or millisecond that is unknown or out of range becomes 0 and the hour is
    // kept: "12:75" gives 12:00.
    auto inRange = [](int v, int hi) { return v >= 0 && v <= hi ? v : 0; };
    TDateTime time = 0;
    TryEncodeTime(f.Hour, inRange(f.Minute, 59), inRange(f.Second, 59), inRange(f.MSec, 999), time);
    // Before 1899-12-30 the day count is negative and the time of day still counts forward.
    return date < 0 ? date - time : date + time;
}

} // namespace kym
