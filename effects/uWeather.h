// Weather readings: the channel table and encodings, the values the host derives when a
// station lacks them, the weather plug-in host with its shared store "KymWeather", and the
// history files that keep rain totals and the pressure tendency across restarts.
//
// Every reading is one int32 named by a channel code; kWeatherNotAvailable means there is
// none. The host is module state used on the GUI thread only and never raises to its callers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "foundation/uSharedData.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"
#include "platform/sys/weatherplugin.h"

namespace kym {

constexpr int32_t kWeatherNotAvailable = KYM_WEATHER_NOT_AVAILABLE;
constexpr int32_t kWeatherNoValue = KYM_WEATHER_NO_VALUE;

// --- Channels ---------------------------------------------------------------------------------

enum : int32_t { wcRate = 1, wcRecord = 2 };

struct TWeatherName {
    int32_t Code;
    int32_t Flags;        // wcRate, wcRecord
    const char* Name;
    const char* Style;    // the weather style that formats it
    int32_t StyleWord;    // reading and measurement nibbles, unit bits 0
    int32_t ImperialBits; // unit bits for imperial units
};
constexpr int kWeatherChannelCount = 47;
extern const std::array<TWeatherName, kWeatherChannelCount> WeatherNames;

// The table row of a code, or nullptr.
const TWeatherName* FindWeatherName(int32_t code);
// Codes 10 to 39, 53 and 63: the channels the host screens for implausible temperatures.
bool IsTemperatureChannel(int32_t code);
// The channel a style name and style word name (reading and measurement nibbles); 0 for none.
int32_t WeatherStyleChannel(std::string_view styleName, int32_t styleWord);

// Style word fields.
inline int32_t StyleReading(int32_t word) { return word & 0xF; }
inline int32_t StyleMeasurement(int32_t word) { return (word >> 4) & 0xF; }
inline int32_t StyleUnits(int32_t word) { return (word >> 8) & 0xF; }
inline int32_t StyleWeatherUnit(int32_t word) { return int32_t(uint32_t(word) >> 24); }

// --- Derived values ---------------------------------------------------------------------------

// The value of a channel the plug-in reported as not available, computed from channels read
// straight from the plug-in; not available when an input is missing or the result is not a
// finite number that fits 32 bits.
int32_t ComputeDerivedWeatherValue(int32_t unit, int32_t code);

// The formulas on their inputs (channel encodings), for the derivations and their tests.
int32_t ComputeDewPoint(int32_t humidity, int32_t temperature);
int32_t ComputeHeatIndex(int32_t humidity, int32_t temperature);
int32_t ComputeHumidityFromDewPoint(int32_t dewPoint, int32_t temperature);
int32_t ComputeWindChill(int32_t wind, int32_t temperature);
int32_t ComputeRainTotal(int32_t unit, int32_t total, int32_t todaysRain);
int32_t ComputePressureTendency(int32_t unit, int32_t pressure);

// A real result in channel encoding: not available unless finite and within int32.
int32_t WeatherValueFromReal(double value);

// --- The plug-in host -------------------------------------------------------------------------

// Reference counted: every call counts, also a failing one, and needs its UnloadWeatherPlugin.
// The "Weather Interface" value must name a bare file name (no "/", "\" or ".."); a stored
// name ending in ".DLL" means the ".so" of that base name, loaded from pluginFolder or, when
// it lacks the file, from the plug-ins installed with the program (FindPluginFile).
bool LoadWeatherPlugin(const AnsiString& registryKey, const AnsiString& pluginFolder);
void UnloadWeatherPlugin();
bool WeatherPluginLoaded();
AnsiString WeatherPluginName();
AnsiString WeatherPluginFileName();

int32_t CallWeatherMaxUnit();
int32_t CallWeatherUnitMaxForecast(int32_t unit);
AnsiString GetWeatherUnitName(int32_t unit);
int32_t FindWeatherUnitByName(int32_t defaultUnit, const AnsiString& name);
int32_t GetWeatherForecast(int32_t unit, int32_t selector, int32_t x, KymWeatherForecast& record);
bool IsCurrentForecast();
bool WeatherForecastFound();

int32_t CallWeatherUnitData(int32_t unit, int32_t code, int32_t x);
int32_t ReadWeatherChannel(int32_t code);
int32_t ReadWeatherUnitChannel(int32_t unit, int32_t code, int32_t x, const AnsiString& options);
int32_t ReadAndPublishWeatherValue(int32_t unit, int32_t code, int32_t x, const AnsiString& options);

// Heartbeat: the plug-in's timer, then the store's due channels.
void WeatherTimerTick();
// Before a page with weather: clears the value cache, rolls the rain totals over at a new
// day's first page (once between all processes of the data folder), tells the plug-in. The
// page model's ResetWeatherForPage() calls this once InstallWeather() has run.
void ResetWeatherHostForPage();
// Direct pass-throughs to the plug-in (no-ops without one), for test tools.
void WeatherTimer();
void WeatherResetDaily();

// The shared store of unit 0's current values; created on first use (nullptr when the block
// cannot be made).
constexpr const char* kWeatherStoreName = "KymWeather";
constexpr int32_t kWeatherStoreSize = 1024;
constexpr uint32_t kWeatherStoreRefreshMs = 300000;
class TWeatherStore : public TSharedTokens {
public:
    explicit TWeatherStore(bool openOnly = false) : TSharedTokens(kWeatherStoreName, kWeatherStoreSize, openOnly) {}
};
TWeatherStore* GetWeatherStore();
void FreeWeatherStore();

// The wall clock of the weather units (history files, rollovers, forecast days); tests
// replace it. Null means Now().
extern TDateTime (*WeatherClock)();
TDateTime WeatherNow();

// The general plug-in module that may translate conditions (its KymTranslateWeather export);
// set by the module loader, null when none.
void SetWeatherTranslationModule(void* module);
KymTranslateWeatherProc WeatherTranslation();

// --- History files ----------------------------------------------------------------------------

constexpr int32_t kWeatherFileSize = 16384;
constexpr int32_t kHistoryRecordSize = 16;
constexpr int32_t kRainPairCount = 1024;
constexpr int32_t kRainFirstDailyPair = 5;

#pragma pack(push, 4)
struct THistoryRecord {
    double Time = 0;
    int32_t Value = 0;
    int32_t Reserved = 0;
};
#pragma pack(pop)
static_assert(sizeof(THistoryRecord) == kHistoryRecordSize);

// ".\Barom.wtr" for unit 0, ".\Barom3.wtr" for unit 3; expanded to a native path.
AnsiString WeatherUnitFileName(const AnsiString& baseName, int32_t unit);

extern const char* const kPressureFile;    // ".\Barom.wtr"
extern const char* const kOutTempFile;     // ".\OutTemp.wtr"
extern const char* const kRainfallFile;    // ".\Rainfall.wtr"
extern const char* const kWeatherMarkFile; // ".\Weather.wtr"

void RecordWeatherHistory(int32_t unit, int32_t code, int32_t value);
void PushHistoryRecord(int32_t unit, const AnsiString& baseName, int32_t value);
void RecordDailyRain(int32_t unit, int32_t count);
// Adds each unit's day to its running totals; the plug-in's WeatherResetDaily at the end.
void RollOverRainfallTotals();
// Pair n (0..1023) of a unit's rainfall file; false when it cannot be read or is not finite.
bool ReadRainfallPair(int32_t unit, int32_t n, double& value, double& time);
double ReadRainfallTotal(int32_t n);
void WriteRainfallTotal(int32_t n, double value);

// One day's rollover of a rainfall file's contents (2,048 doubles) for the day's rain r at
// now: the arithmetic of RollOverRainfallTotals without the file.
void RollOverRainfallContents(double* doubles, int32_t rain, TDateTime now);
// The week a date belongs to; weeks begin on Sunday.
int64_t WeekIndex(TDateTime date);

} // namespace kym
