// Weather tokens as text: the value a style word names, its text in a unit, the forecast a
// token refers to, and a condition text mapped to one of the program's condition icons.
#pragma once

#include <cstdint>

#include "effects/uWeather.h"
#include "platform/rtl/types.h"

namespace kym {

// The module number a condition record gives for the program's own pictures.
constexpr int32_t kProgramModule = 1;

// The text of a token: a weather style name with a style word, or "<CONDITION>". unit -1
// takes the style word's weather unit; x is passed to the plug-in. text keeps its value when
// a chosen forecast was not found.
void FormatWeatherToken(const AnsiString& styleName, int32_t styleWord, int32_t unit, AnsiString& text,
                        const AnsiString& options, int32_t x);
AnsiString FormatWeatherToken(const AnsiString& styleName, int32_t styleWord, const AnsiString& options);
// The channel value a style word names (0x7FFFFFFF when not available).
int32_t ReadWeatherStyleValue(const AnsiString& styleName, int32_t styleWord, int32_t unit,
                              const AnsiString& options, int32_t x);
// The text of one value in the style word's unit ("N/A" when not available).
AnsiString FormatWeatherValue(const AnsiString& styleName, int32_t styleWord, int32_t value);

enum : int32_t { ciNight = 0x2, ciIconFile = 0x4 };
// Fills record (its Size field says how much the caller has, at most 332 bytes) from a
// condition text that may hold a NUL and an icon code. Null record: nothing.
void MapConditionToIcon(KymWeatherCondition* record, const AnsiString& conditionText, int32_t flags,
                        const KymWeatherForecast* forecast);
bool IsNightForecast(const KymWeatherForecast& forecast);

// The token state shared by every token of the process (last selector and unit), reset to
// its start for tests and page previews.
void ResetWeatherTokenState();
// The forecast record the last token selected.
const KymWeatherForecast& CurrentWeatherForecast();

// The 37 condition icons (64 x 64, drawn by us) and the five 32 x 32 style pictures, added to
// the program's resource pictures.
void RegisterWeatherPictures();
extern const char* const WeatherIconNames[37];

// Registers styles and pictures and points the page model's weather hooks at this unit.
void InstallWeather();

} // namespace kym
