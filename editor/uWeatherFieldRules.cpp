/*
 * Converts the choices made in the weather field dialogs to the text and packed integers that are
 * stored, and back again. The functions keep no state, so a dialog can call them in any order, and
 * each group pairs a writer with a reader. Input is mostly repaired instead of refused: numbers
 * read from text are clamped, and a limit that can't be used gives way to the style's own. Lookups
 * by list position answer an empty text or -1 when the position is outside the list.
 */
#include "editor/uWeatherFieldRules.h"

#include <algorithm>
#include <cmath>

#include "effects/uWeather.h"
#include "effects/uWeatherStyle.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_routines.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

struct TPeriod {
    const char* Entry;
    int32_t Value;
};
// The order is part of the rule: ForecastPeriodIndex computes positions instead of searching, so
// values -8 to -2 must sit at 0 to 6 and value 0 at 7. Later positions are plain numbers, so index
// 8 shows "1" and index 22 shows "15".
constexpr TPeriod kNamedPeriods[] = {
    {"Four days from Today", -8}, {"Three days from Today", -7}, {"Two days from Today", -6},
    {"Tomorrow", -5},           {"Tomorrow Morning", -4},      {"Overnight", -3},
    {"Afternoon", -2},          {"0 - Current", 0},
};
constexpr int kNamed = int(std::size(kNamedPeriods));

// Beyond this a limit is no reading any style encodes; it also keeps the encoders' rounding
// within range.
constexpr double kMaxLimitMagnitude = 1e12;

} // namespace

// --- Unit frame

AnsiString ForecastPeriodEntry(int index)
{
    if (index < 0 || index >= kForecastPeriods)
        return AnsiString();
    return index < kNamed ? AnsiString(kNamedPeriods[index].Entry) : IntToStr(index - kNamed + 1);
}

int32_t ForecastPeriodValue(int index)
{
    if (index < 0 || index >= kForecastPeriods)
        return -1;
    return index < kNamed ? kNamedPeriods[index].Value : index - kNamed + 1;
}

int ForecastPeriodIndex(int32_t value)
{
    // Both -1 and 0 select position 7, while 1 gives 8 and 15 gives 22. 16 and -9 fall outside the
    // list and give -1. The sum is made in 64 bits so that a value near the 32-bit maximum can't
    // overflow before the range check.
    const int64_t index = value == -1 ? 7 : (value < 0 ? int64_t(value) + 8 : int64_t(value) + 7);
    return index >= 0 && index < kForecastPeriods ? int(index) : -1;
}

AnsiString WeatherUnitParameters(const AnsiString& unitName, bool forecastChosen, int32_t forecast)
{
    AnsiString text;
    // Quoting trims; a name of blanks and control characters alone names no unit.
    if (!Trim(unitName).empty())
        text = "UNIT=" + QuoteValue(unitName);
    // Without a unit the text starts with one blank, and after a unit two blanks precede FORECAST.
    // ConditionParameters trims the leading one away.
    if (forecastChosen)
        text += (text.empty() ? "" : " ") + AnsiString(" FORECAST=") + IntToStr(forecast);
    return text;
}

AnsiString WeatherUnitEntry(const AnsiString& name, int32_t unit)
{
    return name + " [" + IntToStr(unit + 1) + "]";
}

// --- Gauge

TGaugeSettings ReadGaugeText(const AnsiString& text)
{
    TGaugeSettings s;
    s.Type = GetKeyValue(text, "TYPE");
    s.Min = GetKeyValue(text, "MIN");
    s.Max = GetKeyValue(text, "MAX");
    // Out-of-range numbers are pulled to the nearest end, so FACE=300 reads as 255 and UNIT=-1 as
    // 0. Of FLAGS just bit 0 survives.
    s.Face = std::clamp(GetKeyInt(text, "FACE", 0), 0, 255);
    s.Flags = GetKeyInt(text, "FLAGS", 0) & 1;
    s.Unit = std::clamp(GetKeyInt(text, "UNIT", 0), 0, kWeatherUnits - 1);
    return s;
}

AnsiString GaugeText(const TGaugeSettings& s)
{
    return Format("TYPE=%s MIN=%s MAX=%s FACE=%d FLAGS=%d UNIT=%d", QuoteValue(s.Type).c_str(),
                  QuoteValue(s.Min).c_str(), QuoteValue(s.Max).c_str(), int(s.Face), int(s.Flags), int(s.Unit));
}

int32_t GaugeParameter(int32_t reading, int readings, int32_t measurement, int measurements, int32_t units,
                       int unitCount)
{
    // Each index takes four bits: reading 2, measurement 1 and units 3 give 0x312 when the three
    // lists offer a choice, and 0x012 when there is a single unit. An index of -1 would be masked
    // to 15, so callers need a real selection.
    int32_t parameter = 0;
    if (readings >= 2)
        parameter = reading & 0xF;
    if (measurements > 1)
        parameter |= (measurement & 0xF) << 4;
    if (unitCount >= 2)
        parameter |= (units & 0xF) << 8;
    return parameter;
}

int32_t GaugeRawLimit(const TWeatherStyle& style, int32_t unitIndex, const AnsiString& text, int32_t styleRaw)
{
    // NaN stands for text that doesn't parse, so the one finiteness test below catches it together
    // with infinities.
    const double value = TextToFloatDef(Trim(text), std::nan(""));
    if (!std::isfinite(value) || std::fabs(value) > kMaxLimitMagnitude)
        return styleRaw;
    const int32_t raw = style.EncodeValue(unitIndex, value);
    return raw == kWeatherNoValue ? styleRaw : raw;
}

AnsiString GaugeLimitText(const TWeatherStyle& style, int32_t unitIndex, int32_t raw)
{
    const std::optional<double> value = style.GetValue(unitIndex, raw);
    return value ? Format("%g", *value) : AnsiString();
}

bool GaugeLimitKeyAccepted(char key)
{
    // Keys are judged one at a time, so "--5" can be typed; GaugeRawLimit deals with the finished
    // text. Backspace and Enter must pass for the box to stay usable.
    return key == '\b' || key == '\r' || key == '+' || key == '-' || key == '.' || (key >= '0' && key <= '9') ||
           key == 'E' || key == 'e';
}

// --- Condition

AnsiString ConditionParameters(const AnsiString& frameParameters, int32_t choice, const AnsiString& format)
{
    // Trimming comes before FORMAT is added and removes the leading blank left when the frame
    // gives no parameters.
    AnsiString text = Trim(frameParameters + " CONDITION=" + IntToStr(choice));
    if (choice == kDateCondition)
        text += " FORMAT=" + QuoteValue(Trim(format));
    return text;
}

bool ConditionChoiceAllowed(int32_t choice, bool singleLine, bool graphicLocked)
{
    if (choice >= 1 && choice <= 5)
        return true;
    return choice == 0 && !singleLine && !graphicLocked;
}

// --- Forecast panel

TForecastSettings ReadForecastParameter(int32_t p)
{
    // For example 0x5203 reads as unit 3, graphic 2, Current and Vertical set, Combine and
    // Imperial clear. A graphic of 5 to 15 becomes 4.
    TForecastSettings s;
    s.Unit = p & 0xFF;
    s.ConditionGraphic = std::min((p >> 8) & 0xF, 4);
    s.Current = (p >> 12) & 1;
    s.Combine = (p >> 13) & 1;
    s.Vertical = (p >> 14) & 1;
    s.Imperial = (p >> 15) & 1;
    return s;
}

int32_t ForecastParameter(const TForecastSettings& s)
{
    // The bit layout must match ReadForecastParameter. Values are masked here, not clamped, so a
    // unit of 256 would be stored as 0.
    return (s.Unit & 0xFF) | ((s.ConditionGraphic & 0xF) << 8) | (int32_t(s.Current) << 12) |
           (int32_t(s.Combine) << 13) | (int32_t(s.Vertical) << 14) | (int32_t(s.Imperial) << 15);
}

AnsiString ForecastText(int32_t maxForecasts, const AnsiString& templateText, const AnsiString& unitName)
{
    return "MAX=" + IntToStr(std::clamp(maxForecasts, 1, kMaxForecasts)) + " TXT=" + QuoteKeyValue(templateText, true) +
           " UNIT=" + QuoteValue(unitName);
}

int32_t ForecastTextMax(const AnsiString& text)
{
    // The same limits apply as when ForecastText writes, so foreign text with MAX=0 reads as 1 and
    // MAX=9 as 7.
    return std::clamp(GetKeyInt(text, "MAX", 1), 1, kMaxForecasts);
}

AnsiString DefaultForecastTemplate()
{
    return "Weather information for: %pD\r\n{High: %ohT }{Low: %olT }{POP: %P }\r\n%F\r\n{--- Weather Alert ---\r\n%A}";
}

} // namespace kym
