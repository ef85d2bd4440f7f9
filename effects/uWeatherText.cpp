// Weather tokens: forecast selection, value texts and the condition-icon mapping.
#include "effects/uWeatherText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/uWeatherStyle.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

constexpr char kDegree = '\xBA'; // the values' degree character (masculine ordinal indicator)
constexpr const char* kConditionToken = "<CONDITION>";

// Shared by the tokens of the process. LastSelector and LastUnit say which lookup filled Forecast
// and Condition, so tokens for the same forecast reuse the records. The -1 start means that no
// forecast has been selected yet.
struct TTokenState {
    int32_t LastSelector = -1;
    int32_t LastUnit = -1;
    KymWeatherForecast Forecast{};
    KymWeatherCondition Condition{};
};

TTokenState& Tokens()
{
    static TTokenState state;
    return state;
}

AnsiString FieldText(const uint8_t* field, size_t capacity)
{
    return GetShortString(field, capacity);
}

void SetFieldText(uint8_t* field, size_t capacity, std::string_view text)
{
    SetShortString(field, capacity, text);
}

// "%0.2f" with the user's decimal separator.
AnsiString Real2(double value, const char* suffix)
{
    // The separator is swapped before the suffix is added, so the replacement touches the number
    // alone.
    AnsiString text = Format("%0.2f", value);
    std::replace(text.begin(), text.end(), '.', FormatSettings().DecimalSeparator);
    return text + suffix;
}

AnsiString Whole(double value, const char* suffix)
{
    return IntToStr(Round(value)) + suffix;
}

// The main points get narrower sectors than those between them, and each upper bound belongs to
// the next sector: 9 is N, 10 is NNE, 350 is still NNW and 351 is N. The modulo turns 360 into 0,
// hence N. Degrees must not be negative; WindText passes a 16-bit word.
const char* CompassPoint(int32_t degrees)
{
    const int32_t d = degrees % 360;
    if (d < 10 || d > 350) return " N";
    if (d < 35) return " NNE";
    if (d < 55) return " NE";
    if (d < 80) return " ENE";
    if (d < 100) return " E";
    if (d < 125) return " ESE";
    if (d < 145) return " SE";
    if (d < 170) return " SSE";
    if (d < 190) return " S";
    if (d < 215) return " SSW";
    if (d < 235) return " SW";
    if (d < 260) return " WSW";
    if (d < 280) return " W";
    if (d < 305) return " WNW";
    if (d < 325) return " NW";
    return " NNW";
}

// Values are hundredths of a kelvin. 29316 gives 20 in Celsius, (263844 - 245844) / 500 + 32 = 68
// in Fahrenheit and 293.16 in kelvin.
AnsiString TemperatureText(int32_t styleWord, int32_t value)
{
    int32_t v = value;
    int32_t year = 0;
    // Reading 6 packs two numbers: the year in the high word and the temperature in the low word.
    // Without the split the year would swamp the temperature.
    if (StyleReading(styleWord) == 6) {
        year = int32_t(uint32_t(value) >> 16);
        v = value & 0xFFFF;
    }
    const char degreeC[] = {kDegree, 'C', 0};
    const char degreeF[] = {kDegree, 'F', 0};
    const char degreeK[] = {kDegree, 'K', 0};
    AnsiString text;
    switch (StyleUnits(styleWord)) {
    case 0: text = Whole((double(v) - 27316) / 100, degreeC); break;
    case 1: text = Whole((double(v) * 9 - 245844) / 500 + 32, degreeF); break;
    case 2: text = Real2(double(v) / 100, degreeK); break;
    default: return "N/A";
    }
    // With the other readings year is still 0, so the range test also keeps the bracket off them.
    if (year > 1600 && year < 2100)
        text += " [" + IntToStr(year) + "]";
    return text;
}

// Measurement 4 is a trend, where only the sign counts and the unit is ignored. Otherwise 7600
// reads as 76.00cm, 29.92in, 1013mb or 101KPa.
AnsiString PressureText(int32_t styleWord, int32_t v)
{
    if (StyleMeasurement(styleWord) == 4)
        return v < 0 ? "falling" : v == 0 ? "steady" : "rising";
    switch (StyleUnits(styleWord)) {
    case 0: return Real2(v / 100.0, "cm");
    case 1: return Real2(v / 254.0, "in");
    case 2: return Whole(v / 7.5, "mb");
    case 3: return Whole(v / 75.0, "KPa");
    default: return "N/A";
    }
}

// The high word is the speed in tenths of km/h, the low word the direction in degrees. A speed
// word of 161 with direction 45 gives "16km/h NE", or "10mph NE" in unit 1.
AnsiString WindText(int32_t styleWord, int32_t value)
{
    // The unsigned cast keeps a speed word with its top bit set from becoming negative in the
    // shift.
    const double speed = double(uint32_t(value) >> 16);
    AnsiString text;
    switch (StyleUnits(styleWord)) {
    case 0: text = Whole(speed / 10, "km/h"); break;
    case 1: text = Whole(speed / 16.09, "mph"); break;
    case 2: text = Whole(speed / 18.51604, " knots"); break;
    default: return "N/A";
    }
    const int32_t direction = value & 0xFFFF;
    if (direction != KYM_WEATHER_NO_DIRECTION)
        text += CompassPoint(direction);
    return text;
}

// Values are thousandths of a centimetre: 2540 gives 2.54cm or 1.00in.
AnsiString RainText(int32_t styleWord, int32_t v)
{
    switch (StyleUnits(styleWord)) {
    case 0: return Real2(v / 1000.0, "cm");
    case 1: return Real2(v / 2540.0, "in");
    default: return "N/A";
    }
}

// Steps 1 and 2 of forecast selection; false when a chosen forecast was not found (step 3).
bool SelectForecast(int32_t unit, const AnsiString& options, bool token)
{
    TTokenState& state = Tokens();
    // Without a FORECAST key a token falls back to 0 once a forecast has been selected, and to -1
    // before that. After FORECAST=3 a plain token therefore gets forecast 0, not 3 again.
    const int32_t def = state.LastSelector <= 0 ? state.LastSelector : 0;
    const int32_t selector = ReadKeyInt(options, "FORECAST", def);
    const bool changed = selector != state.LastSelector || unit != state.LastUnit;
    // The record is fetched again only when selector or unit differ from the last lookup, or for
    // each token under the TESTWEATHER switch. Selector -1 never fetches and leaves the shared
    // records alone.
    if ((changed || (token && HasSwitch("TESTWEATHER"))) && selector != -1) {
        GetWeatherForecast(unit, selector, 0, state.Forecast);
        // A token that finds nothing does not record its selector and unit, so the next one tries
        // again. A plain value read records them either way.
        if (!token || WeatherForecastFound()) {
            state.LastSelector = selector;
            state.LastUnit = unit;
        }
        std::memset(&state.Condition, 0, sizeof state.Condition);
        // MapConditionToIcon copies no more than Size bytes, so the cleared record needs its full
        // size set first or it would stay empty.
        state.Condition.Size = KYM_WEATHER_CONDITION_SIZE;
        // The field starts with its length byte. The string is built with an explicit length
        // because it may hold a NUL before an icon code, and the length is capped so that a too
        // large byte cannot read past the field.
        const AnsiString condition(reinterpret_cast<const char*>(state.Forecast.Condition + 1),
                                   std::min<size_t>(state.Forecast.Condition[0], sizeof state.Forecast.Condition - 1));
        MapConditionToIcon(&state.Condition, condition, IsNightForecast(state.Forecast) ? ciNight : 0,
                           &state.Forecast);
    }
    // Selectors -1 and 0 pass even when no forecast was found, so current values can still be
    // read. With another selector a missing forecast stops the token.
    return selector == -1 || selector == 0 || WeatherForecastFound();
}

// Guards the date formatting: NaN, infinities and days outside the open range make the caller
// return an empty text.
bool ValidDateTime(double value)
{
    return std::isfinite(value) && value > -693594 && value < 2958466;
}

AnsiString PeriodSuffix(int32_t period)
{
    switch (period) {
    case 1: return " (am)";
    case 2: return " (pm)";
    case 3: return " (eve)";
    case 4:
    case 6: return " (night)";
    case 5: return " (day)";
    default: return AnsiString();
    }
}

// Reads the records SelectForecast left behind, so it must run after it. An item outside 0 to 5,
// such as the -1 of a token without a CONDITION key, returns initial unchanged.
AnsiString ConditionText(int32_t item, const AnsiString& options, const AnsiString& initial)
{
    const TTokenState& state = Tokens();
    switch (item) {
    case 0: {
        AnsiString text = FieldText(state.Condition.Icon, sizeof state.Condition.Icon);
        // A picture from a module is given as name, tab and module number, for instance
        // "WIconRain", a tab and "1". An icon file has the resource flag cleared and stays a bare
        // path.
        if ((state.Condition.Flags & KYM_WEATHER_CONDITION_RESOURCE) && state.Condition.Module != 0)
            text += "\t" + IntToStr(state.Condition.Module);
        return text;
    }
    case 1: return FieldText(state.Condition.Description, sizeof state.Condition.Description);
    case 2: return FieldText(state.Forecast.Condition, sizeof state.Forecast.Condition);
    case 3: return FieldText(state.Forecast.Forecast, sizeof state.Forecast.Forecast);
    case 4: {
        if (!ValidDateTime(state.Forecast.DateTime))
            return AnsiString();
        AnsiString format = Trim(ReadKeyValue(options, "FORMAT", ""));
        if (format.empty())
            format = "ddddd";
        return FormatDateTime(format, state.Forecast.DateTime) + PeriodSuffix(state.Forecast.Period);
    }
    case 5: return FieldText(state.Forecast.Extra, sizeof state.Forecast.Extra);
    default: return initial;
    }
}

bool Has(const AnsiString& upper, const char* word)
{
    return upper.find(word) != AnsiString::npos;
}

// A NUL immediately followed by code.
bool HasCode(const AnsiString& upper, const char* code)
{
    // The NUL is built separately because a literal starting with one would be taken as an empty C
    // string. The match is by prefix, so code "SN" also matches a longer code that begins with it.
    return upper.find(AnsiString(1, '\0') + code) != AnsiString::npos;
}

struct TMapping {
    AnsiString Icon;
    AnsiString Description;
};

// The first matching test wins, so the order is part of the result: "RAIN AND SNOW" gives Snow
// because snow is tested before rain. u must be upper case already, as the words are compared
// exactly. The night suffix is added only in the branches that name a night picture.
TMapping MapCondition(const AnsiString& u, bool night)
{
    const AnsiString suffix = night ? "Night" : "";
    if (Has(u, "SUNNY") || Has(u, "CLEAR") || Has(u, "FAIR") || HasCode(u, "SKC")) {
        // Clear words combined with clouds mean a mixed sky, so "CLEAR, SOME CLOUDS" becomes
        // Partly Cloudy instead of Sunny.
        if (Has(u, "CLOUD"))
            return {"WIconPartlyCloudy" + suffix, "Partly Cloudy"};
        return {"WIconSunny" + suffix, night ? "Clear" : "Sunny"};
    }
    if (Has(u, "CLOUD") || HasCode(u, "BKN")) {
        if (Has(u, "MOST"))
            return {"WIconMostlyCloudy" + suffix, "Mostly Cloudy"};
        if (Has(u, "PART") || HasCode(u, "SCT"))
            return {"WIconPartlyCloudy" + suffix, "Partly Cloudy"};
        if (Has(u, "FEW"))
            return {"WIconFewClouds" + suffix, "Few Clouds"};
        return {"WIconCloudy", "Cloudy"};
    }
    if (Has(u, "OVERC") || HasCode(u, "OVC"))
        return {"WIconCloudy", "Overcast"};
    if (Has(u, "BLIZZ"))
        return {"WIconBlizzard", "Blizzard"};
    if (Has(u, "SLEET"))
        return {"WIconSleet", "Sleet"};
    if (Has(u, "SNOW") || HasCode(u, "SN") || HasCode(u, "RA_SN")) {
        if (Has(u, "HEAVY"))
            return {"WIconHeavySnow", "Heavy Snow"};
        // Tested before flurries, so "LIGHT SNOW FLURRIES" becomes Light Snow.
        if (Has(u, "FLAKE") || Has(u, "LIGHT"))
            return {"WIconFlakes", "Light Snow"};
        if (Has(u, "CHANCE") || Has(u, "FLURR"))
            return {"WIconFlurries" + suffix, "Flurries"};
        if (Has(u, "FREEZ"))
            return {"WIconSleet", "Sleet"};
        return {"WIconSnow", "Snow"};
    }
    if (Has(u, "FLURR"))
        return {"WIconFlurries", "Flurries"};
    if (Has(u, "RAIN") || Has(u, "SHOWER")) {
        if (Has(u, "LIGHT"))
            return {"WIconDrizzle", "Drizzle"};
        if (Has(u, "SUN"))
            return {"WIconSunShowers" + suffix, night ? "Showers" : "Sun Showers"};
        if (Has(u, "FREEZ") || HasCode(u, "RAIP") || HasCode(u, "RA_FZRA"))
            return {"WIconFreezingRain", "Freezing Rain"};
        if (Has(u, "DRIV") || Has(u, "WIND"))
            return {"WIconDrivingRain", "Driving Rain"};
        return {"WIconRain", "Rain"};
    }
    // Reached only by texts with neither RAIN nor SHOWER, so here the code RAIP gives drizzle
    // where the branch above gives freezing rain.
    if (Has(u, "DRIZZ") || HasCode(u, "RAIP")) {
        if (Has(u, "FREEZ"))
            return {"WIconFreezingDrizzle", "Freezing Drizzle"};
        return {"WIconDrizzle", "Drizzle"};
    }
    if (Has(u, "CRYSTAL"))
        return {"WIconLooseSnow", "Ice Crystals"};
    if (Has(u, "HAZE"))
        return {"WIconHaze", "Haze"};
    if (Has(u, "SMOKE"))
        return {"WIconSmoke", "Smoke"};
    if (Has(u, "FOG"))
        return {"WIconFog", "Fog"};
    if (Has(u, "DUST"))
        return {"WIconDust", "Dust"};
    if (Has(u, "WIND"))
        return {"WIconWindy", "Wind"};
    if (Has(u, "STORM") || Has(u, "THUNDER")) {
        if (Has(u, "SUN"))
            return {"WIconSunThunder" + suffix, night ? "Thunder Storms" : "Sun Storm"};
        return {"WIconThunderstorms", "Thunder Storms"};
    }
    if (Has(u, "HOT"))
        return {"WIconSunnyHot", "Hot"};
    if (Has(u, "COLD") || Has(u, "FRIGID"))
        return {"WIconCold", "Cold"};
    // Nothing matched: icon and description stay empty, and only the translation procedure can
    // still fill them.
    return {};
}

// An icon code that may name a file of ".\weather\": a plain file name, nothing more.
bool IsPlainIconCode(const AnsiString& code)
{
    if (code.empty() || code.find("..") != AnsiString::npos)
        return false;
    return std::none_of(code.begin(), code.end(), [](char c) {
        // The cast matters where char is signed: characters from 0x80 up would otherwise be
        // negative and count as control characters. A second NUL in the condition text is refused
        // here too.
        return uint8_t(c) < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?';
    });
}

} // namespace

// --- Values ------------------------------------------------------------------------------------

AnsiString FormatWeatherValue(const AnsiString& styleName, int32_t styleWord, int32_t value)
{
    // Tested before the styles, which would format the marker as an ordinary number.
    if (value == kWeatherNotAvailable)
        return "N/A";
    if (SameText(styleName, "Temperature"))
        return TemperatureText(styleWord, value);
    if (SameText(styleName, "Humidity"))
        return IntToStr(value / 100) + "%";
    // Humidity is stored in hundredths of a percent and the integer division cuts the rest: 4567
    // gives 45%.
    if (SameText(styleName, "Rain"))
        return RainText(styleWord, value);
    if (SameText(styleName, "Pressure"))
        return PressureText(styleWord, value);
    if (SameText(styleName, "Wind"))
        return WindText(styleWord, value);
    return styleName;
}

// Each stage must succeed before the next: the forecast, a registered style, then a channel for
// the style word, where 0 means none. Called from FormatWeatherToken, the forecast is normally
// selected already and the check here fetches nothing.
int32_t ReadWeatherStyleValue(const AnsiString& styleName, int32_t styleWord, int32_t unit,
                              const AnsiString& options, int32_t x)
{
    if (unit == -1)
        unit = StyleWeatherUnit(styleWord);
    if (!SelectForecast(unit, options, false))
        return kWeatherNotAvailable;
    if (!FindWeatherStyle(styleName))
        return kWeatherNotAvailable;
    const int32_t code = WeatherStyleChannel(styleName, styleWord);
    if (code == 0)
        return kWeatherNotAvailable;
    return ReadAndPublishWeatherValue(unit, code, x, options);
}

void FormatWeatherToken(const AnsiString& styleName, int32_t styleWord, int32_t unit, AnsiString& text,
                        const AnsiString& options, int32_t x)
{
    const bool condition = styleName == kConditionToken;
    const int32_t item = ReadKeyInt(options, "CONDITION", -1);
    // This preset is the result whenever a later step gives up. Item 5, the forecast's extra text,
    // is left empty instead of "N/A".
    text = condition && item == 5 ? "" : "N/A";
    unit = FindWeatherUnitByName(unit, ReadKeyValue(options, "UNIT", ""));
    // A token without a unit reads the style word's unit; the forecast it selects must be of
    // that unit too (no station has a unit -1).
    if (unit == -1)
        unit = StyleWeatherUnit(styleWord);
    if (!SelectForecast(unit, options, true))
        return;
    if (!condition) {
        const int32_t value = ReadWeatherStyleValue(styleName, styleWord, unit, options, x);
        if (value != kWeatherNotAvailable)
            text = FormatWeatherValue(styleName, styleWord, value);
        return;
    }
    // Without a forecast in force there is nothing to show.
    if (WeatherForecastFound())
        text = ConditionText(item, options, text);
}

AnsiString FormatWeatherToken(const AnsiString& styleName, int32_t styleWord, const AnsiString& options)
{
    AnsiString text;
    FormatWeatherToken(styleName, styleWord, -1, text, options, 0);
    return text;
}

void ResetWeatherTokenState()
{
    Tokens() = TTokenState{};
}

const KymWeatherForecast& CurrentWeatherForecast()
{
    // The reference is to the shared record, so its contents change with the next selection or
    // reset. Copy it to keep it.
    return Tokens().Forecast;
}

// --- Conditions --------------------------------------------------------------------------------

bool IsNightForecast(const KymWeatherForecast& forecast)
{
    switch (forecast.Period) {
    case 3:
    case 4:
    case 6: return true;
    // Period 0 names no part of the day, so the clock time decides: before 5:00 or after 20:00 is
    // night. A fraction of 0.9 is 21:36 and counts as night; a fraction of exactly 0 is taken as a
    // date without a time and counts as day.
    case 0: {
        if (!std::isfinite(forecast.DateTime))
            return false;
        const double time = forecast.DateTime - std::trunc(forecast.DateTime);
        return time != 0 && (time < 5.0 / 24 || time > 20.0 / 24);
    }
    default: return false;
    }
}

void MapConditionToIcon(KymWeatherCondition* record, const AnsiString& text, int32_t flags,
                        const KymWeatherForecast* forecast)
{
    if (!record)
        return;
    const size_t nul = text.find('\0');
    const TMapping mapping = MapCondition(AnsiUpperCase(text), (flags & ciNight) != 0);

    AnsiString translation = text;
    int32_t translationFlags = 0;
    // The translation procedure gets a C string, which would end at the NUL. "Rain", NUL, "RAIP"
    // is therefore passed as "Rain,ICON=RAIP", with flag 8 telling that a code is included.
    if (nul != AnsiString::npos) {
        translation = text.substr(0, nul) + ",ICON=" + text.substr(nul + 1);
        translationFlags = 8;
    }

    // A negative or zero Size ends up as 0 and nothing is written to the caller's record.
    const int32_t callerSize = std::clamp(record->Size, 0, KYM_WEATHER_CONDITION_SIZE);
    // The work is done in a full-sized local record, so every field can be set even when the
    // caller has room for only the first part.
    KymWeatherCondition fresh{};
    fresh.Size = callerSize;
    SetFieldText(fresh.Description, sizeof fresh.Description, mapping.Description);
    SetFieldText(fresh.Icon, sizeof fresh.Icon, mapping.Icon);
    fresh.Module = kProgramModule;
    fresh.Flags = KYM_WEATHER_CONDITION_RESOURCE | (flags & ciNight);

    if ((flags & ciIconFile) && nul != AnsiString::npos) {
        const AnsiString code = text.substr(nul + 1);
        const AnsiString entry = ".\\weather\\" + code;
        // The file replaces the built-in picture only when it exists; otherwise the mapped icon
        // and its resource flag stay.
        if (IsPlainIconCode(code) && FileExists(ExpandDataPath(entry))) {
            SetFieldText(fresh.Icon, sizeof fresh.Icon, entry);
            fresh.Flags &= ~KYM_WEATHER_CONDITION_RESOURCE;
        }
    }
    // Runs last, so it sees the finished mapping and may override any field, Size included.
    if (KymTranslateWeatherProc translate = WeatherTranslation())
        translate(&fresh, translation.c_str(), translationFlags, forecast);

    // Size is read again because the translation may have changed it. It can shorten the copy but
    // never lengthen it: with 100 bytes at the caller, a new Size of 332 still copies 100 and one
    // of 40 copies 40.
    const int32_t copied = std::min(std::clamp(fresh.Size, 0, KYM_WEATHER_CONDITION_SIZE), callerSize);
    std::memcpy(record, &fresh, size_t(copied));
}

// --- Start-up ----------------------------------------------------------------------------------

namespace {

// Adapts the page model's argument order; what the hook calls selector is the style word here, not
// the forecast selector.
void FormatTokenHook(const AnsiString& token, int32_t selector, int32_t unit, int32_t x, const AnsiString& options,
                     int32_t /*pictureWanted*/, AnsiString& out)
{
    FormatWeatherToken(token, selector, unit, out, options, x);
}

} // namespace

void InstallWeather()
{
    RegisterWeatherStyles();
    RegisterWeatherPictures();
    // The hooks are set after styles and pictures are registered, so a token arriving through them
    // finds both in place.
    WeatherHooks.ResetWeatherForPage = &ResetWeatherHostForPage;
    WeatherHooks.FormatWeatherToken = &FormatTokenHook;
}

} // namespace kym
