// The channel table, the style-word mapping and the values the host derives itself.
#include <cmath>
#include <limits>

#include "effects/uWeather.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Temperatures travel as hundredths of a degree above this offset, so 27316 is 0.00 C and 29316 is
// 20.00 C; subtracting it gives Celsius hundredths.
constexpr int32_t kZeroCelsius = 27316;

// Bisection over [-3, 0] would do as well; log10 is exact to double precision.
double HumidityLog(int32_t humidity)
{
    // Humidity is in hundredths of a percent, so 10000 is saturation. The cap keeps the logarithm
    // at or below zero, and so a derived dew point from rising above the air temperature.
    const double rh = std::min(humidity / 10000.0, 1.0);
    // At 10, which is 0.1 percent, log10 gives exactly -3, so the floor joins the curve without a
    // step and zero or negative humidity never reaches log10.
    return humidity >= 10 ? std::log10(rh) : -3.0;
}

// The 245844 is 27316 * 9, folded in to subtract the Celsius offset: 29316 gives 18000 / 500 + 32
// = 68 F.
double Fahrenheit(int32_t value) { return (double(value) * 9 - 245844) / 500 + 32; }

} // namespace

// This table and WeatherStyleChannel describe one mapping from opposite ends: channel 12 stands
// beside Temperature and 0x21, and reading 1 with measurement 2 leads back to 12. A new channel
// needs both places and kWeatherChannelCount changed; surplus rows do not compile, and a missing
// row leaves a default entry at the end.
const std::array<TWeatherName, kWeatherChannelCount> WeatherNames = {{
    {10, 0, "Indoor Temperature", "Temperature", 0x01, 0x100},
    {11, 0, "Indoor Temperature (High)", "Temperature", 0x11, 0x100},
    {12, 0, "Indoor Temperature (Low)", "Temperature", 0x21, 0x100},
    {13, wcRate, "Indoor Temperature (Daily Rate)", "Temperature", 0x31, 0x100},
    {14, wcRate, "Indoor Temperature (Instantaneous Rate)", "Temperature", 0x41, 0x100},
    {20, 0, "Outdoor Temperature", "Temperature", 0x00, 0x100},
    {21, 0, "Outdoor Temperature (High)", "Temperature", 0x10, 0x100},
    {22, 0, "Outdoor Temperature (Low)", "Temperature", 0x20, 0x100},
    {23, wcRate, "Outdoor Temperature (Daily Rate)", "Temperature", 0x30, 0x100},
    {24, wcRate, "Outdoor Temperature (Instantaneous Rate)", "Temperature", 0x40, 0x100},
    {30, 0, "Dewpoint", "Temperature", 0x02, 0x100},
    {31, 0, "Humidex", "Temperature", 0x05, 0x100},
    {40, 0, "Barometric Pressure", "Pressure", 0x00, 0x100},
    {41, 0, "Barometric Pressure (High)", "Pressure", 0x10, 0x100},
    {42, 0, "Barometric Pressure (Low)", "Pressure", 0x20, 0x100},
    {43, wcRate, "Barometric Pressure (Daily Rate)", "Pressure", 0x30, 0x100},
    {44, 0, "Barometric Pressure (Instantaneous Rate)", "Pressure", 0x40, 0x100},
    {50, 0, "Average Wind Speed", "Wind", 0x00, 0x100},
    {51, 0, "Average Wind Speed (High)", "Wind", 0x10, 0x100},
    {52, 0, "Average Wind Speed (Low)", "Wind", 0x20, 0x100},
    {53, 0, "Average Wind Chill", "Temperature", 0x03, 0x100},
    {60, 0, "Gusting Wind Speed", "Wind", 0x01, 0x100},
    {61, 0, "Gusting Wind Speed (High)", "Wind", 0x11, 0x100},
    {62, 0, "Gusting Wind Speed (Low)", "Wind", 0x21, 0x100},
    {63, 0, "Gusting Wind Chill", "Temperature", 0x04, 0x100},
    {70, 0, "Indoor Humidity", "Humidity", 0x01, 0},
    {71, 0, "Indoor Humidity (High)", "Humidity", 0x11, 0},
    {72, 0, "Indoor Humidity (Low)", "Humidity", 0x21, 0},
    {73, wcRate, "Indoor Humidity (Daily Rate)", "Humidity", 0x31, 0},
    {74, wcRate, "Indoor Humidity (Instantaneous Rate)", "Humidity", 0x41, 0},
    {80, 0, "Outdoor Humidity", "Humidity", 0x00, 0},
    {81, 0, "Outdoor Humidity (High)", "Humidity", 0x10, 0},
    {82, 0, "Outdoor Humidity (Low)", "Humidity", 0x20, 0},
    {83, wcRate, "Outdoor Humidity (Daily Rate)", "Humidity", 0x30, 0},
    {84, wcRate, "Outdoor Humidity (Instantaneous Rate)", "Humidity", 0x40, 0},
    {90, 0, "Rain Fall", "Rain", 0x00, 0x100},
    {91, wcRate, "Rain Fall (Daily Rate)", "Rain", 0x10, 0x100},
    {92, wcRate, "Rain Fall (Instantaneous Rate)", "Rain", 0x20, 0x100},
    {95, 0, "Weekly Rain Fall", "Rain", 0x30, 0x100},
    {96, 0, "Monthly Rain Fall", "Rain", 0x40, 0x100},
    {97, 0, "Yearly Rain Fall", "Rain", 0x50, 0x100},
    {110, 0, "Probability of Precipitation", "Humidity", 0x02, 0},
    {120, wcRecord, "Record High Temperature", "Temperature", 0x16, 0x100},
    {121, wcRecord, "Record Low Temperature", "Temperature", 0x26, 0x100},
    {130, 0, "Normal High Temperature", "Temperature", 0x17, 0x100},
    {131, 0, "Normal Low Temperature", "Temperature", 0x27, 0x100},
    {132, 0, "Normal Temperature", "Temperature", 0x07, 0x100},
}};

// The result points into the constant table, so it stays valid and is not the caller's to free. An
// unknown code gives null, which the caller has to test.
const TWeatherName* FindWeatherName(int32_t code)
{
    for (const TWeatherName& name : WeatherNames)
        if (name.Code == code)
            return &name;
    return nullptr;
}

bool IsTemperatureChannel(int32_t code)
{
    // The table also files 120 to 132 under Temperature, but they lie outside this test, so
    // FinishRead does not apply its plausibility limits to them.
    return (code >= 10 && code <= 39) || code == 53 || code == 63;
}

// The style name picks the family, then the word is split into a reading and a measurement that
// together select the channel. Zero means that the combination has no channel; no table row uses
// that code.
int32_t WeatherStyleChannel(std::string_view styleName, int32_t styleWord)
{
    const int32_t reading = StyleReading(styleWord);
    const int32_t measurement = StyleMeasurement(styleWord);
    if (SameText(styleName, "Temperature")) {
        switch (reading) {
        // The first two readings each own five consecutive codes, so the measurement is simply
        // added: reading 0 with measurement 3 is 23. The bound stops a larger one from running
        // into the next family.
        case 0: return measurement <= 4 ? 20 + measurement : 0;
        case 1: return measurement <= 4 ? 10 + measurement : 0;
        // Readings 2 to 5 have one channel each, so the measurement is ignored.
        case 2: return 30;
        case 3: return 53;
        case 4: return 63;
        case 5: return 31;
        // Records exist only as a high and a low; measurement 0 has no channel here.
        case 6: return measurement == 1 ? 120 : measurement == 2 ? 121 : 0;
        // The normals are not numbered in measurement order, which is why each is mapped by hand:
        // 0 goes to 132, 1 to 130 and 2 to 131.
        case 7: return measurement == 0 ? 132 : measurement == 1 ? 130 : measurement == 2 ? 131 : 0;
        default: return 0;
        }
    }
    if (SameText(styleName, "Humidity")) {
        switch (reading) {
        case 0: return measurement <= 4 ? 80 + measurement : 0;
        case 1: return measurement <= 4 ? 70 + measurement : 0;
        // The probability of precipitation is shown with the humidity style, so it is reached from
        // here although its code lies far from the others.
        case 2: return 110;
        default: return 0;
        }
    }
    if (SameText(styleName, "Rain")) {
        // The codes jump from 92 to 95, so a lookup replaces the addition used elsewhere:
        // measurement 3 gives 95. The reading plays no part for rain.
        static constexpr int32_t kRain[] = {90, 91, 92, 95, 96, 97};
        return measurement <= 5 ? kRain[measurement] : 0;
    }
    if (SameText(styleName, "Pressure"))
        return measurement <= 4 ? 40 + measurement : 0;
    if (SameText(styleName, "Wind")) {
        // Without the limit on the measurement, 50 + 3 would give 53, which is a wind chill and
        // therefore a temperature.
        if (reading > 1 || measurement > 2)
            return 0;
        return (reading == 0 ? 50 : 60) + measurement;
    }
    return 0;
}

int32_t WeatherValueFromReal(double value)
{
    // NaN and the infinities have to go first, because converting them to an integer is undefined.
    if (!std::isfinite(value))
        return kWeatherNotAvailable;
    // In the default rounding mode a tie goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes
    // 4.
    const double rounded = std::nearbyint(value);
    // The sentinel itself is no reading either.
    if (rounded < double(std::numeric_limits<int32_t>::min()) || rounded >= double(kWeatherNotAvailable))
        return kWeatherNotAvailable;
    return int32_t(rounded);
}

// Inverts the saturation formula of ComputeHumidityFromDewPoint, so both must keep the constants
// 7.5 and 237.5. For 5000 and 29316 gamma is about 0.0375, the dew point 9.26 C and the result
// 28242.
int32_t ComputeDewPoint(int32_t humidity, int32_t temperature)
{
    const double t = (double(temperature) - kZeroCelsius) / 100;
    const double gamma = t / (t + 237.5) + HumidityLog(humidity) / 7.5;
    const double dew = 237.5 * gamma / (1 - gamma);
    // At exactly -237.5 C the division above gives an infinity and then NaN, which is turned into
    // the sentinel here.
    const int32_t hundredths = WeatherValueFromReal(dew * 100);
    if (hundredths == kWeatherNotAvailable)
        return kWeatherNotAvailable;
    return WeatherValueFromReal(double(hundredths) + kZeroCelsius);
}

int32_t ComputeHeatIndex(int32_t humidity, int32_t temperature)
{
    // The polynomial below is fitted to degrees Fahrenheit and percent, so both inputs are
    // converted first and the result is converted back at the end.
    const long double t = (static_cast<long double>(temperature) - kZeroCelsius) * 9 / 500 + 32;
    // Both limits are inclusive: 33316 is exactly 140 F and accepted, while 29427 is 69.998 F and
    // refused.
    if (t < 70 || t > 140)
        return kWeatherNotAvailable;
    const long double r = static_cast<long double>(std::max(humidity, 10)) / 100;
    const long double t2 = t * t, t3 = t2 * t, r2 = r * r, r3 = r2 * r;
    // Sixteen terms, one for each pairing of the powers 0 to 3 of t and r. The coefficients belong
    // together and cannot be adjusted singly.
    const long double hi = 16.923L + 0.185212L * t + 5.37941L * r - 0.100254L * t * r + 0.00941695L * t2 +
                           0.00728898L * r2 + 0.000345372L * t2 * r - 0.000814971L * t * r2 +
                           0.0000102102L * t2 * r2 - 0.000038646L * t3 + 0.0000291583L * r3 +
                           0.00000142721L * t3 * r + 0.000000197483L * t * r3 - 0.0000000218429L * t3 * r2 +
                           0.000000000843296L * t2 * r3 - 0.0000000000481975L * t3 * r3;
    return WeatherValueFromReal(double((hi - 32) * 500 / 9 + kZeroCelsius));
}

int32_t ComputeHumidityFromDewPoint(int32_t dewPoint, int32_t temperature)
{
    // The factor 6.11 cancels in the ratio; only the exponent affects the result.
    const auto saturation = [](double x) { return 6.11 * std::pow(10.0, 7.5 * x / (x + 237.5)); };
    const double td = (double(dewPoint) - kZeroCelsius) / 100;
    const double t = (double(temperature) - kZeroCelsius) / 100;
    const double rh = saturation(td) / saturation(t);
    if (std::isnan(rh))
        return kWeatherNotAvailable;
    // A dew point above the air temperature gives a ratio over 1 and is held at 10000. The inputs
    // 28242 and 29316 give 4999, not 5000, because the dew point had already been rounded.
    return WeatherValueFromReal(std::clamp(rh, 0.0, 1.0) * 10000);
}

int32_t ComputeWindChill(int32_t wind, int32_t temperature)
{
    // The upper 16 bits hold the speed in tenths of km/h, and 16.09 of those make one mile per
    // hour. The unsigned cast keeps a set top bit from turning the speed negative.
    const double speed = double(uint32_t(wind) >> 16) / 16.09;
    // The formula does not hold for light wind, so the air temperature is returned as it is: a
    // speed of 48 is 2.98 mph and stops here, 49 is 3.05 and goes on.
    if (speed <= 3)
        return temperature;
    const double t = Fahrenheit(temperature);
    const double power = std::pow(speed, 0.16);
    // For a speed of 200 at 27316 the power is about 1.497 and the chill 22.6 F, which ends as
    // 26794, or -5.22 C.
    const double chill = 35.74 + 0.6215 * t - 35.75 * power + 0.4275 * t * power;
    const int32_t hundredths = WeatherValueFromReal((chill - 32) * 500 / 9);
    if (hundredths == kWeatherNotAvailable)
        return kWeatherNotAvailable;
    return WeatherValueFromReal(double(hundredths) + kZeroCelsius);
}

int32_t ComputeRainTotal(int32_t unit, int32_t total, int32_t todaysRain)
{
    if (todaysRain == kWeatherNotAvailable)
        return kWeatherNotAvailable;
    double value = 0, time = 0;
    if (!ReadRainfallPair(unit, total, value, time))
        return kWeatherNotAvailable;
    // The stored totals lack the current day, which RollOverRainfallContents adds only when the
    // day is closed, so today's count is added here.
    return WeatherValueFromReal(value + todaysRain);
}

int32_t ComputeDerivedWeatherValue(int32_t unit, int32_t code)
{
    // Inputs are read straight from the station, not through FinishRead. Channel 30 is derived
    // from 80 and 80 from 30, so a read that derived its own inputs would recurse without end when
    // the station has neither.
    const auto read = [unit](int32_t channel) { return CallWeatherUnitData(unit, channel, 0); };
    const auto both = [](int32_t a, int32_t b) { return a != kWeatherNotAvailable && b != kWeatherNotAvailable; };
    switch (code) {
    case 30:
    case 31: {
        const int32_t humidity = read(80);
        // The second channel is not requested once the first is missing.
        const int32_t temperature = humidity == kWeatherNotAvailable ? kWeatherNotAvailable : read(20);
        if (!both(humidity, temperature))
            return kWeatherNotAvailable;
        return code == 30 ? ComputeDewPoint(humidity, temperature) : ComputeHeatIndex(humidity, temperature);
    }
    case 44: {
        const int32_t pressure = read(40);
        return pressure == kWeatherNotAvailable ? kWeatherNotAvailable : ComputePressureTendency(unit, pressure);
    }
    case 53:
    case 63: {
        // The average chill takes the average wind and the gusting chill the gusting wind; both
        // use the outdoor temperature.
        const int32_t wind = read(code == 53 ? 50 : 60);
        const int32_t temperature = wind == kWeatherNotAvailable ? kWeatherNotAvailable : read(20);
        return both(wind, temperature) ? ComputeWindChill(wind, temperature) : kWeatherNotAvailable;
    }
    case 80: {
        const int32_t dew = read(30);
        const int32_t temperature = dew == kWeatherNotAvailable ? kWeatherNotAvailable : read(20);
        return both(dew, temperature) ? ComputeHumidityFromDewPoint(dew, temperature) : kWeatherNotAvailable;
    }
    case 95:
    case 96:
    case 97:
        // Subtracting 94 turns 95, 96 and 97 into pairs 1, 2 and 3 of the rainfall file: week,
        // month and year.
        return ComputeRainTotal(unit, code - 94, read(90));
    default:
        return kWeatherNotAvailable;
    }
}

} // namespace kym
