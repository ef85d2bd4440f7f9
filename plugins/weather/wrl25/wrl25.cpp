/*
 * Asks the station for two text replies and converts single tokens of them into channel values. A
 * value request reaches the link's Data, which renews the copies when they have aged and then
 * leaves the answer to TWrl25Readings. The min/max table is rebuilt there into two lines laid out
 * like the current one, so one token number means the same reading in all three: 1 and 2 wind, 4
 * and 5 temperatures, 6 humidity, 7 pressure. Tokens that don't have the expected form yield
 * kNotAvailable.
 */
#include "plugins/weather/wrl25/wrl25.h"

#include "plugins/weather/common/wxport.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/serial.h"

namespace kym::wx {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char kInch = '"';

bool IsCapital(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool EndsWith(const AnsiString& s, char c)
{
    return !s.empty() && s.back() == c;
}

// Hundredths of a kelvin from a number whose last letter names the scale: "20C" gives 2000 + 27316
// = 29316, and "68F" gives 36 * 500 / 9 + 27316, the same.
int32_t Temperature(const AnsiString& token)
{
    double v;
    if (token.size() < 2 || DecimalPrefix(token, v) == 0)
        return kNotAvailable;
    if (token.back() == 'C')
        return RoundValue(v * 100 + 27316);
    if (token.back() == 'F')
        return RoundValue((v - 32) * 500 / 9 + 27316);
    return kNotAvailable;
}

int32_t Humidity(const AnsiString& token)
{
    int64_t v;
    if (!EndsWith(token, '%') || !IntegerNumber(std::string_view(token).substr(0, token.size() - 1), v))
        return kNotAvailable;
    return v * 100 >= INT32_MIN && v * 100 < INT32_MAX ? int32_t(v * 100) : kNotAvailable;
}

int32_t Rain(const AnsiString& token)
{
    double v;
    if (token.size() < 3)
        return kNotAvailable;
    const char last = token.back();
    if (last != 'D' && last != 'M' && last != 'R')
        return kNotAvailable;
    const char unit = token[token.size() - 2];
    if (unit != kInch && unit != 'M')
        return kNotAvailable;
    if (DecimalPrefix(std::string_view(token).substr(0, token.size() - 2), v) == 0)
        return kNotAvailable;
    return RoundValue(unit == kInch ? v * 2540 : v * 100);
}

// The integer in text before position at ("12MPH" -> 12).
bool IntegerBefore(const AnsiString& text, size_t at, int64_t& value)
{
    return IntegerNumber(std::string_view(text).substr(0, at), value);
}

// Combines a direction, by compass name or in degrees, with a speed brought to tenths of km/h.
// Either part being unusable makes the whole wind unavailable.
int32_t Wind(const AnsiString& direction, const AnsiString& speedToken)
{
    static const struct {
        const char* Point;
        int Degrees;
    } kPoints[] = {{"N", 0},     {"NNE", 25},  {"NE", 45},  {"ENE", 70}, {"E", 90},    {"ESE", 115},
                   {"SE", 135},  {"SSE", 160}, {"S", 180},  {"SSW", 205}, {"SW", 225}, {"WSW", 250},
                   {"W", 270},   {"WNW", 295}, {"NW", 315}, {"NNW", 340}};
    // Stays -1 when no compass name matches; the half points in the table are rounded up to a
    // multiple of 5, such as 22.5 to 25.
    int64_t degrees = -1;
    for (const auto& point : kPoints) {
        if (direction == point.Point)
            degrees = point.Degrees;
    }
    if (degrees < 0) {
        // A leading digit ensures that DecimalPrefix finds a number, so its result needs no check
        // and d can't be negative.
        if (direction.empty() || direction[0] < '0' || direction[0] > '9')
            return kNotAvailable;
        double d;
        DecimalPrefix(direction, d);
        // The bound is tested before the cast; a fraction is then dropped, so 22.9 becomes 22.
        if (d > 0xFFFF)
            return kNotAvailable;
        degrees = int64_t(d);
    }
    int64_t v;
    int32_t speed;
    // 10MPH gives 160.9, rounded to 161, while 10K/H gives 100.
    if (size_t at = speedToken.find("MPH"); at != AnsiString::npos) {
        if (!IntegerBefore(speedToken, at, v))
            return kNotAvailable;
        speed = RoundValue(double(v) * 16.09);
    } else if (size_t at = speedToken.find("K/H"); at != AnsiString::npos) {
        if (!IntegerBefore(speedToken, at, v))
            return kNotAvailable;
        speed = RoundValue(double(v) * 10);
    } else {
        // Without a unit the whole token must be the number and have at least three characters, so
        // "12" is refused here.
        if (speedToken.size() < 3 || !IntegerNumber(speedToken, v))
            return kNotAvailable;
        speed = RoundValue(double(v) * 18.51604); // knots
    }
    if (speed == kNotAvailable)
        return kNotAvailable;
    return WindValue(degrees, speed);
}

} // namespace

// Trimming after each cut makes a run of blanks count as one separator. Too few tokens give an
// empty string, which the conversions answer with kNotAvailable. A CR left on the last token is
// blanked and trimmed off: token 1 of "AB  12\r" is "12".
AnsiString WRLToken(const AnsiString& text, int n)
{
    AnsiString rest = Trim(text);
    for (int i = 0; i < n; ++i) {
        const size_t blank = rest.find(' ');
        if (blank == AnsiString::npos)
            return {};
        rest = Trim(std::string_view(rest).substr(blank + 1));
    }
    const size_t blank = rest.find(' ');
    if (blank != AnsiString::npos)
        rest.resize(blank);
    for (char& c : rest) {
        if (c == kCR)
            c = ' ';
    }
    return Trim(rest);
}

void TWrl25Readings::Clear()
{
    Current.clear();
    Min.clear();
    Max.clear();
    Table.clear();
    PressureUnit = 0;
}

// Works on text in which Transact has already turned each LF into a blank. A reply that isn't
// empty replaces the whole table, so a row it lacks is gone; the Min and Max lines are rebuilt in
// either case.
void TWrl25Readings::TakeMinMax(const AnsiString& reply)
{
    if (!reply.empty()) {
        // Every CR ends a line: a following blank (a former LF) becomes LF, else LF is put in.
        AnsiString text;
        text.reserve(reply.size() + 8);
        for (size_t i = 0; i < reply.size(); ++i) {
            text += reply[i];
            if (reply[i] == kCR) {
                text += kLF;
                if (i + 1 < reply.size() && reply[i + 1] == ' ')
                    ++i;
            }
        }
        Table.clear();
        size_t from = 0;
        // With from equal to the size, one last empty line is looked at and from then passes the
        // end, which stops the loop.
        while (from <= text.size()) {
            size_t end = text.find(kLF, from);
            if (end == AnsiString::npos)
                end = text.size();
            const AnsiString line = text.substr(from, end - from);
            // A row is two capitals, a blank and at least one more character; headings and other
            // lines are skipped.
            if (line.size() > 3 && IsCapital(line[0]) && IsCapital(line[1]) && line[2] == ' ')
                Table.emplace(line.substr(0, 2), line.substr(3)); // the first row of a name counts
            from = end + 1;
        }
    }
    BuildLines();
}

// The order of the pieces fixes the token numbers that Data uses, so it must match the current
// line.
void TWrl25Readings::BuildLines()
{
    auto row = [this](const char* name) {
        const auto it = Table.find(name);
        return it == Table.end() ? AnsiString() : it->second;
    };
    auto build = [&](int direction, int value) {
        AnsiString line = "00/00/00 " + WRLToken(row("WD"), direction) + " ";
        // The value and the row's shared unit, token 6, are joined without a blank: "12" and "MPH"
        // become "12MPH", the form the conversions expect.
        for (const char* name : {"WS", "TA", "TI", "TO", "RH", "BP"})
            line += WRLToken(row(name), value) + WRLToken(row(name), 6) + " ";
        // Constant filler for the rain tokens; Data reads rain from the current line only.
        line += "00.00\"D 00.00\"M 00.00\"T";
        return line;
    };
    // Minima stand in column 2 of a row and maxima in column 5; the WD row has its two directions
    // in columns 0 and 1.
    Min = build(0, 2);
    Max = build(1, 5);
}

void TWrl25Readings::TakeCurrent(const AnsiString& reply)
{
    if (reply.empty())
        return;
    const AnsiString trimmed = Trim(reply);
    // The first word is cut off, so token 0 of Current is the second word of the reply.
    const size_t blank = trimmed.find(' ');
    if (blank != AnsiString::npos)
        Current = Trim(std::string_view(trimmed).substr(blank + 1));
}

// Tenths of a millimetre of mercury: 30.00" gives 30 * 254 = 7620, and 1000M gives 7500. The unit
// is remembered between calls because a current reading may end in a trend letter instead.
int32_t TWrl25Readings::Pressure(const AnsiString& token, bool current)
{
    if (token.size() < 2)
        return kNotAvailable;
    const char last = token.back();
    if (last == kInch || last == 'M') {
        PressureUnit = last;
    } else if (last == 'F' || last == 'R' || last == 'S') {
        // Called only for its effect on PressureUnit. Passing false keeps the call from repeating
        // itself when the Max token also ends in a trend letter.
        if (current)
            Pressure(WRLToken(Max, 7), false); // remembers the unit the Max line shows
    } else {
        return kNotAvailable;
    }
    double v;
    if (DecimalPrefix(std::string_view(token).substr(0, token.size() - 1), v) == 0)
        return kNotAvailable;
    if (PressureUnit == kInch)
        return RoundValue(v * 254);
    if (PressureUnit == 'M')
        return RoundValue(v * 7.5);
    return kNotAvailable;
}

// Not const, since a pressure channel may change the remembered unit.
int32_t TWrl25Readings::Data(int32_t channel)
{
    switch (channel) {
    case 10: return Temperature(WRLToken(Current, 4));
    case 11: return Temperature(WRLToken(Max, 4));
    case 12: return Temperature(WRLToken(Min, 4));
    case 20: return Temperature(WRLToken(Current, 5));
    case 21: return Temperature(WRLToken(Max, 5));
    case 22: return Temperature(WRLToken(Min, 5));
    case 40: return Pressure(WRLToken(Current, 7), true);
    case 41: return Pressure(WRLToken(Max, 7), false);
    case 42: return Pressure(WRLToken(Min, 7), false);
    // The trend comes from the letter that ends the current pressure: F falling is -1, S steady 0,
    // R rising 1.
    case 44: {
        const AnsiString token = WRLToken(Current, 7);
        if (token.empty())
            return kNotAvailable;
        return token.back() == 'F' ? -1 : token.back() == 'R' ? 1 : token.back() == 'S' ? 0 : kNotAvailable;
    }
    case 50:
    case 60: return Wind(WRLToken(Current, 1), WRLToken(Current, 2));
    case 51:
    case 61: return Wind(WRLToken(Max, 1), WRLToken(Max, 2));
    case 52:
    case 62: return Wind(WRLToken(Min, 1), WRLToken(Min, 2));
    case 80: return Humidity(WRLToken(Current, 6));
    case 81: return Humidity(WRLToken(Max, 6));
    case 82: return Humidity(WRLToken(Min, 6));
    case 90: return Rain(WRLToken(Current, 8));
    case 91: return Rain(WRLToken(Current, 10));
    default: return kNotAvailable;
    }
}

// True means that the port is open, not that the station answered; the first refresh may have
// brought nothing.
bool TWrl25Link::Init(int32_t port, const void* config, int32_t configSize, const char* regKey)
{
    Done();
    Readings.Clear();
    FLastRefresh = 0;
    FPort = OpenWeatherPort(port, config, configSize, "WXLINK_WRL25", regKey);
    if (FPort < 0)
        return false;
    RefreshReadings();
    return true;
}

void TWrl25Link::Done()
{
    CloseWeatherPort(FPort);
    Readings.Table.clear();
}

// Each try sends the command anew and starts with an empty reply. LF is blanked before the
// comparison, so lineEnd must be another character; the callers here pass CR.
AnsiString TWrl25Link::Transact(char command, char lineEnd, int count)
{
    AnsiString reply;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        reply.clear();
        if (FPort < 0)
            break;
        FlushPort(FPort);
        // Leftover input has to go before the command is written, or its line ends would be
        // counted as part of the new reply.
        PurgePort(FPort, true);
        EscapeCommFunction(FPort, CLRBREAK);
        WritePort(FPort, &command, 1);
        FlushPort(FPort);
        uint32_t start = GetTickCount();
        for (;;) {
            char buffer[256];
            const size_t n = ReadPort(FPort, buffer, sizeof buffer);
            if (n > 0) {
                reply.append(buffer, n);
                if (reply.size() > 1) {
                    int lines = 0;
                    // The whole reply is counted again after each read, so lines starts from 0
                    // every time.
                    for (char& c : reply) {
                        if (c == kLF)
                            c = ' ';
                        if (c == lineEnd)
                            ++lines;
                    }
                    if (lines >= count)
                        return reply;
                }
                continue;
            }
            // The time runs from the command, not from the last byte, and is looked at only when a
            // read brings nothing. After 300 ms the wait is for the remaining 700.
            const uint32_t elapsed = Elapsed(start);
            if (elapsed >= kReplyTimeoutMs)
                break;
            WaitForInput(FPort, kReplyTimeoutMs - elapsed);
        }
    }
    return reply;
}

// Each command can use up all its tries, so a silent station holds the caller for several seconds.
// An incomplete reply is still taken.
void TWrl25Link::RefreshReadings()
{
    ++Refreshes;
    Readings.TakeMinMax(Transact('m', kCR, 8));
    Readings.TakeCurrent(Transact('R', kCR, 1));
}

int32_t TWrl25Link::Data(int32_t channel)
{
    if (FPort < 0)
        return kNotAvailable;
    const uint32_t now = GetTickCount();
    // The first test catches the tick count wrapping to 0 after about 49.7 days. The time is noted
    // before asking, so the waiting counts towards the 9 seconds.
    if (now < FLastRefresh || now - FLastRefresh > kRefreshMs) {
        FLastRefresh = now;
        RefreshReadings();
    }
    return Readings.Data(channel);
}

// The reply is awaited but not used; the copies show the old extremes until the next refresh.
void TWrl25Link::ResetDaily()
{
    if (FPort >= 0)
        Transact('M', kCR, 8);
}

} // namespace kym::wx
