// The rules behind the weather field dialogs, apart from their widgets: forecast periods, the
// unit frame's parameter text, the gauge's parameter bits, text and limits, the condition
// text and the forecast panel's parameter bits and text.
#pragma once

#include <cstdint>

#include "platform/rtl/types.h"

namespace kym {

class TWeatherStyle;

// --- Unit frame

inline constexpr int kForecastPeriods = 23;
inline constexpr int kWeatherUnits = 256;
// The entry of a forecast period (index 0..22).
AnsiString ForecastPeriodEntry(int index);
// The value of an entry; -1 for no entry.
int32_t ForecastPeriodValue(int index);
// The entry a value selects: -1 "0 - Current", v < 0 entry v + 8, v >= 0 entry v + 7; -1 when
// there is no such entry.
int ForecastPeriodIndex(int32_t value);
// "UNIT=<quoted name>" when a named unit is chosen, then " FORECAST=<n>" (after a blank when
// the text is not empty) when a period is chosen.
AnsiString WeatherUnitParameters(const AnsiString& unitName, bool forecastChosen, int32_t forecast);
// The unit list's entry for 0-based unit n: "<name> [n+1]".
AnsiString WeatherUnitEntry(const AnsiString& name, int32_t unit);

// --- Gauge

struct TGaugeSettings {
    AnsiString Type;
    AnsiString Min, Max;   // limit texts in the chosen units
    int32_t Face = 0;      // 0..255, 0 = random
    int32_t Flags = 0;     // bit 0: display units of measure
    int32_t Unit = 0;      // 0-based weather unit
};
TGaugeSettings ReadGaugeText(const AnsiString& text);
// "TYPE=%s MIN=%s MAX=%s FACE=%d FLAGS=%d UNIT=%d".
AnsiString GaugeText(const TGaugeSettings& settings);
// The reading, measurement and units indexes as the component parameter keeps them; an index
// counts only when its list offers a choice.
int32_t GaugeParameter(int32_t reading, int readings, int32_t measurement, int measurements, int32_t units,
                       int unitCount);
inline int32_t GaugeReading(int32_t parameter) { return parameter & 0xF; }
inline int32_t GaugeMeasurement(int32_t parameter) { return (parameter >> 4) & 0xF; }
inline int32_t GaugeUnits(int32_t parameter) { return (parameter >> 8) & 0xF; }
// A limit text as the style's raw value in units unitIndex; the style's raw limit when the text
// is no number, not finite, or gives no raw value within 32 bits.
int32_t GaugeRawLimit(const TWeatherStyle& style, int32_t unitIndex, const AnsiString& text, int32_t styleRaw);
// A raw value shown in units unitIndex ("%g"); empty when the unit is unknown.
AnsiString GaugeLimitText(const TWeatherStyle& style, int32_t unitIndex, int32_t raw);
// The keys the limit boxes accept.
bool GaugeLimitKeyAccepted(char key);

// --- Condition

inline constexpr int kDateCondition = 4;
// The frame's parameters, " CONDITION=<choice>", trimmed; with the date format shown,
// " FORMAT=<quoted trimmed format>".
AnsiString ConditionParameters(const AnsiString& frameParameters, int32_t choice, const AnsiString& format);
// Whether OK is offered for a choice.
bool ConditionChoiceAllowed(int32_t choice, bool singleLine, bool graphicLocked);

// --- Forecast panel

struct TForecastSettings {
    int32_t Unit = 0;              // 0..255
    int32_t ConditionGraphic = 1;  // 0..4
    bool Current = false, Combine = false, Vertical = false, Imperial = false;
};
TForecastSettings ReadForecastParameter(int32_t parameter);
int32_t ForecastParameter(const TForecastSettings& settings);
inline constexpr int32_t kMaxForecasts = 7;
// "MAX=<n> TXT=<quoted template> UNIT=<quoted name>".
AnsiString ForecastText(int32_t maxForecasts, const AnsiString& templateText, const AnsiString& unitName);
// MAX clamped to 1..7 (default 1).
int32_t ForecastTextMax(const AnsiString& text);
AnsiString DefaultForecastTemplate();

} // namespace kym
