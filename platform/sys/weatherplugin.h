/*
 * The contract between the display program's weather host and a weather-station plug-in.
 *
 * A plug-in is a shared object (wxlink_<family>.so) that exports the C names below and
 * nothing else. The host loads it with dlopen from the plug-in folder, binds the exports by
 * name (a missing optional export is simply not called) and calls every export from its GUI
 * thread only. No exception and no signal may cross this boundary: every export catches
 * whatever its own code raises and answers with the sentinel given for it.
 *
 * Host and plug-ins use the platform's C calling convention. A Boolean result is one byte
 * (KymWeatherBool): 0 false, anything else true.
 *
 * Values. Every reading is an int32 named by a channel code (10 indoor temperature ...
 * 132 normal temperature, see the channel table of the host). Encodings:
 *   temperature  hundredths of a kelvin with 0.00 C = 27316: value = C x 100 + 27316
 *   pressure     tenths of a millimetre of mercury (channel 44: -1 falling, 0 steady, 1 rising)
 *   humidity     hundredths of a percent (also channel 110, probability of precipitation)
 *   wind         low 16 bits direction in degrees (0xFFFF none), high 16 bits tenths of km/h
 *   rain         hundredths of a millimetre
 *   records      channels 120 and 121: low 16 bits the temperature, high 16 bits the year
 * KYM_WEATHER_NOT_AVAILABLE means the plug-in has no value for the channel.
 *
 * Required exports:
 *   WeatherInit        open the station; false leaves the plug-in closed and the host
 *                      unloads it again. port < 0 names COM port -port; config points to
 *                      configSize bytes of serial settings text (NUL-terminated when
 *                      configSize > 0; null and 0 when the host has none); regKey is the
 *                      product's registry key path, under which the plug-in reads
 *                      <regKey>\DLL\Weather\<ITS FILE NAME WITHOUT EXTENSION> "Port" and
 *                      "Settings" from HKEY_CURRENT_USER. The strings are the host's; the
 *                      plug-in copies what it keeps.
 *   WeatherData        the current value of a channel of unit 0, or the sentinel.
 * Optional exports:
 *   WeatherDone        close the port, free the plug-in's buffers (called before unloading).
 *   WeatherTimer       called on every heartbeat (20 a second): drain the port, frame records.
 *   WeatherResetDaily  reset the station's daily highs and lows (once at a new day's first page).
 *   WeatherResetPage   called before each page that shows weather.
 *   WeatherInquire     name and abilities; works without WeatherInit. Returns a block of
 *                      KYM_WEATHER_INQUIRY_SIZE zeroed bytes allocated with malloc, which the
 *                      caller owns and frees with free(); null when it cannot be allocated.
 *   WeatherConfigure   the plug-in's own settings dialog (inquiry flag bit 0); window is the
 *                      caller's window handle or null.
 *   WeatherMaxUnit     (0) -> number of station units; missing: one unit.
 *   WeatherUnitData    (unit, code, x) -> value of a channel of a unit (x: 0, passed through).
 *   WeatherUnitName    (unit, 0, buffer, size) -> length of the unit's name written into
 *                      buffer; at most size bytes are written and no NUL is needed.
 *   WeatherUnitMaxForecast (unit, 0, -1) -> highest forecast index of the unit, -1 for none.
 *   WeatherUnitSetForecast (unit, index, x, record) -> fills the forecast record whose Size
 *                      field the host has set to KYM_WEATHER_FORECAST_SIZE; answers
 *                      KYM_WEATHER_NO_FORECAST when there is no such forecast. It must not
 *                      write beyond Size bytes.
 *
 * Translation export of a general plug-in module (not of a station plug-in):
 *   KymTranslateWeather (condition, text, flags, forecast): may rewrite the condition record
 *                      (language of the description, icon). text is the condition text, NUL-
 *                      terminated ("<description>,ICON=<code>" when the station gave an icon
 *                      code; flags 8 then). The record's Size field says how many bytes the
 *                      module may touch; the host never copies more than its caller's record.
 *
 * Strings inside the records are length-prefixed: one length byte, then that many bytes of
 * Windows-1252 text, within the field's capacity.
 */
#ifndef KYM_PLATFORM_SYS_WEATHERPLUGIN_H
#define KYM_PLATFORM_SYS_WEATHERPLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t KymWeatherBool;

#define KYM_WEATHER_NOT_AVAILABLE ((int32_t)0x7FFFFFFF)
#define KYM_WEATHER_NO_VALUE ((int32_t)0x80000000)
#define KYM_WEATHER_NO_FORECAST (-1)
#define KYM_WEATHER_NO_DIRECTION 0xFFFF

#define KYM_WEATHER_INQUIRY_SIZE 48
#define KYM_WEATHER_INQUIRY_NAME_OFFSET 4
#define KYM_WEATHER_INQUIRY_NAME_CAPACITY 40
#define KYM_WEATHER_INQUIRY_FLAGS_OFFSET 44
#define KYM_WEATHER_INQUIRY_CONFIGURE 0x1     /* exports WeatherConfigure */
#define KYM_WEATHER_INQUIRY_PORT_SETTINGS 0x4 /* serial settings kept in the registry */

#define KYM_WEATHER_UNIT_NAME_CAPACITY 1024

/* Forecast periods. */
#define KYM_WEATHER_PERIOD_UNSPECIFIED (-1)
#define KYM_WEATHER_PERIOD_CURRENT 0
#define KYM_WEATHER_PERIOD_MORNING 1
#define KYM_WEATHER_PERIOD_AFTERNOON 2
#define KYM_WEATHER_PERIOD_EVENING 3
#define KYM_WEATHER_PERIOD_OVERNIGHT 4
#define KYM_WEATHER_PERIOD_DAY 5
#define KYM_WEATHER_PERIOD_NIGHT 6
#define KYM_WEATHER_PERIOD_WHOLE_DAY 7

#define KYM_WEATHER_FORECAST_SIZE 1656

/* One forecast, filled by WeatherUnitSetForecast. */
typedef struct KymWeatherForecast {
    int32_t Size;           /* set to KYM_WEATHER_FORECAST_SIZE by the host before every call */
    int32_t Flags;          /* handed to the condition-icon mapping */
    double DateTime;        /* days since 1899-12-30, local time; 0 = undated */
    int32_t Period;         /* KYM_WEATHER_PERIOD_... */
    int32_t Reserved;
    uint8_t Condition[64];  /* condition text; may carry a NUL and an icon code after it */
    uint8_t Forecast[256];  /* forecast text */
    uint8_t Extra[256];     /* a further text (shown by CONDITION=5 and the %A token) */
    uint8_t PluginData[KYM_WEATHER_FORECAST_SIZE - 600];
} KymWeatherForecast;

#define KYM_WEATHER_CONDITION_SIZE 332
#define KYM_WEATHER_CONDITION_RESOURCE 0x1 /* Icon names a picture of the program */
#define KYM_WEATHER_CONDITION_NIGHT 0x2

/* A condition mapped to an icon and a short description. */
typedef struct KymWeatherCondition {
    int32_t Size;            /* the caller's record size, at most KYM_WEATHER_CONDITION_SIZE */
    uint8_t Description[64]; /* e.g. "Partly Cloudy" */
    uint8_t Icon[256];       /* a picture name of the program, or ".\weather\<code>" */
    int32_t Flags;           /* KYM_WEATHER_CONDITION_... */
    int32_t Module;          /* the module that holds a resource icon (the program: 1) */
} KymWeatherCondition;

typedef KymWeatherBool (*KymWeatherInitProc)(int32_t port, const void* config, int32_t configSize,
                                             const char* regKey);
typedef void (*KymWeatherVoidProc)(void);
typedef int32_t (*KymWeatherDataProc)(int32_t channel);
typedef void* (*KymWeatherInquireProc)(void);
typedef void (*KymWeatherConfigureProc)(void* window);
typedef int32_t (*KymWeatherMaxUnitProc)(int32_t zero);
typedef int32_t (*KymWeatherUnitDataProc)(int32_t unit, int32_t channel, int32_t x);
typedef int32_t (*KymWeatherUnitNameProc)(int32_t unit, int32_t zero, char* buffer, int32_t size);
typedef int32_t (*KymWeatherUnitMaxForecastProc)(int32_t unit, int32_t zero, int32_t minusOne);
typedef int32_t (*KymWeatherUnitSetForecastProc)(int32_t unit, int32_t index, int32_t x,
                                                 KymWeatherForecast* record);
typedef void (*KymTranslateWeatherProc)(KymWeatherCondition* condition, const char* text, int32_t flags,
                                        const KymWeatherForecast* forecast);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(KymWeatherForecast) == KYM_WEATHER_FORECAST_SIZE, "forecast record layout");
static_assert(sizeof(KymWeatherCondition) == KYM_WEATHER_CONDITION_SIZE, "condition record layout");
#else
_Static_assert(sizeof(KymWeatherForecast) == KYM_WEATHER_FORECAST_SIZE, "forecast record layout");
_Static_assert(sizeof(KymWeatherCondition) == KYM_WEATHER_CONDITION_SIZE, "condition record layout");
#endif

#endif /* KYM_PLATFORM_SYS_WEATHERPLUGIN_H */
