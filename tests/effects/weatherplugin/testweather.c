/* A scripted weather station: values, units and forecasts set by the test through the
 * TestWeather... exports, and a count of every call the host makes. */
#include <stdlib.h>
#include <string.h>

#include "platform/sys/weatherplugin.h"

/* Default visibility keeps a symbol findable by name from outside the shared module even if the
   rest is built hidden; both the plugin entry points and the test controls need that. */
#define EXPORT __attribute__((visibility("default")))
#define MAX_UNITS 4
#define MAX_CODES 200
#define MAX_FORECASTS 16

/* These values index calls and kCallNames alike, so a new kind goes at the same place in both,
   before cCallKinds, which serves as the array size. */
enum { cInit, cDone, cData, cTimer, cResetDaily, cResetPage, cMaxUnit, cUnitData, cUnitName, cMaxForecast,
       cSetForecast, cCallKinds };
static const char* const kCallNames[cCallKinds] = {
    "WeatherInit", "WeatherDone", "WeatherData", "WeatherTimer", "WeatherResetDaily", "WeatherResetPage",
    "WeatherMaxUnit", "WeatherUnitData", "WeatherUnitName", "WeatherUnitMaxForecast", "WeatherUnitSetForecast"};

/* Plain static storage starts at 0, which would read as a real value; TestWeatherReset has to run
   first to turn unset codes into "not available". */
static int32_t values[MAX_UNITS][MAX_CODES];
/* Counts in-range requests per unit and code. WeatherData books its requests under unit 0. */
static int32_t codeCalls[MAX_UNITS][MAX_CODES];
static int32_t calls[cCallKinds];
static int32_t units = 1;
static int32_t nameLength = -2; /* -2: the name's own length */
static KymWeatherForecast forecasts[MAX_UNITS][MAX_FORECASTS];
/* Entries 0 to count - 1 are filled, so the highest valid index is one less than this. */
static int32_t forecastCount[MAX_UNITS];
static KymWeatherBool initResult = 1;
/* Holds the first 64 indexes; later requests are still counted in calls but no longer logged. */
static int32_t fetchLog[64];
static int32_t fetchCount;
static int32_t lastPort;
static char lastConfig[256];
static int32_t lastConfigSize;
static char lastRegKey[256];

EXPORT void TestWeatherReset(void)
{
    for (int u = 0; u < MAX_UNITS; ++u)
        for (int c = 0; c < MAX_CODES; ++c) {
            values[u][c] = KYM_WEATHER_NOT_AVAILABLE;
            codeCalls[u][c] = 0;
        }
    memset(calls, 0, sizeof calls);
    memset(forecasts, 0, sizeof forecasts);
    memset(forecastCount, 0, sizeof forecastCount);
    units = 1;
    nameLength = -2;
    initResult = 1;
    lastPort = 0;
    /* -1 tells "no WeatherInit since the reset" from an init with a size of 0. */
    lastConfigSize = -1;
    lastConfig[0] = 0;
    lastRegKey[0] = 0;
    /* Dropping the count is enough, because old log entries beyond it are not copied out. */
    fetchCount = 0;
}

/* The forecast indexes asked for since the last reset, in order. */
EXPORT int32_t TestWeatherFetchLog(int32_t* out, int32_t max)
{
    /* Copies at most max entries but returns the full count: with 5 logged and max 3, three are
       copied and 5 comes back, so the caller can see that its buffer was short. */
    int32_t n = fetchCount < max ? fetchCount : max;
    memcpy(out, fetchLog, (size_t)n * sizeof *out);
    return fetchCount;
}

/* Empties the log alone; the call counters and forecasts stay, so a test can look at one phase of
   fetching by itself. */
EXPORT void TestWeatherClearFetchLog(void) { fetchCount = 0; }

/* Precondition: unit is 0 to MAX_UNITS - 1 and code 0 to MAX_CODES - 1. Unit 0 feeds both
   WeatherData and WeatherUnitData. */
EXPORT void TestWeatherSet(int32_t unit, int32_t code, int32_t value) { values[unit][code] = value; }
EXPORT int32_t TestWeatherCodeCalls(int32_t unit, int32_t code) { return codeCalls[unit][code]; }
EXPORT void TestWeatherSetUnits(int32_t count) { units = count; }
EXPORT void TestWeatherSetNameLength(int32_t length) { nameLength = length; }
EXPORT void TestWeatherSetInitResult(KymWeatherBool result) { initResult = result; }
EXPORT int32_t TestWeatherLastPort(void) { return lastPort; }
EXPORT int32_t TestWeatherLastConfigSize(void) { return lastConfigSize; }
/* Points into the static buffer, so the text changes with the next WeatherInit or reset; copy it
   to keep it. */
EXPORT const char* TestWeatherLastConfig(void) { return lastConfig; }
EXPORT const char* TestWeatherLastRegKey(void) { return lastRegKey; }

EXPORT int32_t TestWeatherCalls(const char* name)
{
    for (int i = 0; i < cCallKinds; ++i)
        if (strcmp(kCallNames[i], name) == 0)
            return calls[i];
    /* A name that is not in the table gives -1, which keeps a misspelt name apart from an export
       with 0 calls. */
    return -1;
}

/* Writes a length byte followed by the characters, with no terminator. The capacity includes the
   length byte, so a field of 64 bytes takes at most 63 characters and longer text is cut. */
static void SetShort(uint8_t* field, size_t capacity, const char* text, size_t length)
{
    if (length > capacity - 1)
        length = capacity - 1;
    field[0] = (uint8_t)length;
    memcpy(field + 1, text, length);
}

/* Appends a forecast; the condition may hold a NUL (its length is given). */
EXPORT void TestWeatherAddForecast(int32_t unit, double date, int32_t period, const char* condition,
                                   int32_t conditionLength, const char* text)
{
    /* Once a unit holds MAX_FORECASTS entries, further ones are dropped silently. */
    if (forecastCount[unit] >= MAX_FORECASTS)
        return;
    KymWeatherForecast* f = &forecasts[unit][forecastCount[unit]++];
    /* Leaves zeros behind the short strings and in Size, which WeatherUnitSetForecast fills in on
       the way out. */
    memset(f, 0, sizeof *f);
    f->DateTime = date;
    f->Period = period;
    SetShort(f->Condition, sizeof f->Condition, condition, (size_t)conditionLength);
    SetShort(f->Forecast, sizeof f->Forecast, text, strlen(text));
    SetShort(f->Extra, sizeof f->Extra, "extra", 5);
}

EXPORT KymWeatherBool WeatherInit(int32_t port, const void* config, int32_t configSize, const char* regKey)
{
    /* Counted before the result is decided, so a refused init shows up in the counter too. */
    ++calls[cInit];
    lastPort = port;
    lastConfigSize = configSize;
    lastConfig[0] = 0;
    if (config && configSize > 0) {
        strncpy(lastConfig, (const char*)config, sizeof lastConfig - 1);
        lastConfig[sizeof lastConfig - 1] = 0;
    }
    /* A null key is recorded as empty. The last byte of the buffer is not written here and stays
       0, which ends even a key that was cut. */
    strncpy(lastRegKey, regKey ? regKey : "", sizeof lastRegKey - 1);
    return initResult;
}

EXPORT void WeatherDone(void) { ++calls[cDone]; }

EXPORT int32_t WeatherData(int32_t code)
{
    /* The total counts out-of-range codes as well; codeCalls does not. */
    ++calls[cData];
    if (code < 0 || code >= MAX_CODES)
        return KYM_WEATHER_NOT_AVAILABLE;
    ++codeCalls[0][code];
    return values[0][code];
}

EXPORT void WeatherTimer(void) { ++calls[cTimer]; }
EXPORT void WeatherResetDaily(void) { ++calls[cResetDaily]; }
EXPORT void WeatherResetPage(void) { ++calls[cResetPage]; }

EXPORT void* WeatherInquire(void)
{
    /* Zeroed memory leaves the fields not set below at 0. Each call allocates a new block and
       keeps no pointer to it, so it belongs to the caller. */
    uint8_t* block = calloc(1, KYM_WEATHER_INQUIRY_SIZE);
    if (!block)
        return NULL;
    strcpy((char*)block + KYM_WEATHER_INQUIRY_NAME_OFFSET, "Test Station");
    block[KYM_WEATHER_INQUIRY_FLAGS_OFFSET] = KYM_WEATHER_INQUIRY_PORT_SETTINGS;
    return block;
}

#ifdef TESTWEATHER_UNITS
/* Compiled only with TESTWEATHER_UNITS, so the same source also builds a module without unit
   exports. The answer is whatever the test set, independent of MAX_UNITS. */
EXPORT int32_t WeatherMaxUnit(int32_t zero)
{
    (void)zero;
    ++calls[cMaxUnit];
    return units;
}

EXPORT int32_t WeatherUnitData(int32_t unit, int32_t code, int32_t x)
{
    (void)x;
    ++calls[cUnitData];
    if (unit < 0 || unit >= MAX_UNITS || code < 0 || code >= MAX_CODES)
        return KYM_WEATHER_NOT_AVAILABLE;
    ++codeCalls[unit][code];
    return values[unit][code];
}

/* The name is cut to size and gets no terminator; the returned length tells where it ends. An
   unknown unit has an empty name. */
EXPORT int32_t WeatherUnitName(int32_t unit, int32_t zero, char* buffer, int32_t size)
{
    (void)zero;
    ++calls[cUnitName];
    static const char* const kNames[MAX_UNITS] = {"Roof", "Garden", "Harbour", "Field"};
    const char* name = unit >= 0 && unit < MAX_UNITS ? kNames[unit] : "";
    int32_t length = (int32_t)strlen(name);
    if (length > size)
        length = size;
    memcpy(buffer, name, (size_t)length);
    /* An override changes the reported length but not the copied text, so a test can make the two
       disagree. */
    return nameLength == -2 ? length : nameLength;
}

EXPORT int32_t WeatherUnitMaxForecast(int32_t unit, int32_t zero, int32_t minusOne)
{
    (void)zero;
    (void)minusOne;
    ++calls[cMaxForecast];
    /* Gives the highest index, not the count: three forecasts give 2, and an empty or unknown unit
       gives -1. */
    return unit >= 0 && unit < MAX_UNITS ? forecastCount[unit] - 1 : -1;
}

EXPORT int32_t WeatherUnitSetForecast(int32_t unit, int32_t index, int32_t x, KymWeatherForecast* record)
{
    (void)x;
    ++calls[cSetForecast];
    /* Logged before the checks, so refused indexes appear in the log too. */
    if (fetchCount < 64)
        fetchLog[fetchCount++] = index;
    if (unit < 0 || unit >= MAX_UNITS || index < 0 || index >= forecastCount[unit] || record->Size != KYM_WEATHER_FORECAST_SIZE)
        return KYM_WEATHER_NO_FORECAST;
    *record = forecasts[unit][index];
    /* The stored record has Size 0, and copying it has just overwritten the caller's value. */
    record->Size = KYM_WEATHER_FORECAST_SIZE;
    return index;
}
#endif

/* The translation export of a general module: rewrites the description, tries to claim more
 * than a record and remembers the text it was given. */
static char lastTranslation[512];
EXPORT const char* TestWeatherLastTranslation(void) { return lastTranslation; }

EXPORT void KymTranslateWeather(KymWeatherCondition* condition, const char* text, int32_t flags,
                                const KymWeatherForecast* forecast)
{
    (void)forecast;
    /* At most 511 characters are copied and the last byte stays 0, which the strlen below relies
       on. */
    strncpy(lastTranslation, text, sizeof lastTranslation - 1);
    if (flags & 8)
        strncat(lastTranslation, " [code]", sizeof lastTranslation - strlen(lastTranslation) - 1);
    SetShort(condition->Description, sizeof condition->Description, "Nuageux", 7);
    /* Set after the description is written, and larger than the record, to see how the host treats
       an exaggerated size. */
    condition->Size = 100000;
}
