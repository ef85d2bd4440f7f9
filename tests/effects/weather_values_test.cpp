// Channels, style words, derived formulas, value texts, condition icons and style conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>

#include "effects/uWeather.h"
#include "effects/uWeatherStyle.h"
#include "effects/uWeatherText.h"
#include "foundation/ui/uOEMPictures.h"
#include "platform/rtl/strings.h"
#include "tests/common/qt_app.h"
#include "tests/effects/weather_helpers.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

using weathertest::Python;

// Checks the weather code from the bottom up: style words are mapped to channels, readings are
// derived from other readings, values become texts, condition texts become icons, and the style
// registry and its dialogs are driven at the end. The tests mostly run a table of cases through
// one function, so a new rule usually means a new row. Values are integers throughout, with
// temperatures in hundredths of a kelvin and wind as speed and direction packed into one word.
// Tests that open widgets start the Qt application first, and those that look up styles or
// pictures register them first.
TEST(WeatherChannels, TableOrderFlagsAndTemperatureChannels)
{
    // An assertion that stops the test, because front() and back() are undefined on an empty
    // table.
    ASSERT_EQ(WeatherNames.size(), 47u);
    EXPECT_EQ(WeatherNames.front().Code, 10);
    EXPECT_EQ(WeatherNames.back().Code, 132);
    // Every channel's style word maps back to it through its style name.
    for (const TWeatherName& name : WeatherNames) {
        // The round trip catches two table rows that share a style word, since the second would
        // map back to the first one's code.
        EXPECT_EQ(WeatherStyleChannel(name.Style, name.StyleWord), name.Code) << name.Name;
        // Humidity is a percentage in either system, so it alone has no imperial unit bit.
        EXPECT_EQ(name.ImperialBits, SameText(name.Style, "Humidity") ? 0 : 0x100) << name.Name;
    }
    EXPECT_EQ(FindWeatherName(44)->Flags, 0); // the tendency is no rate channel
    EXPECT_EQ(FindWeatherName(43)->Flags, wcRate);
    EXPECT_EQ(FindWeatherName(121)->Flags, wcRecord);
    EXPECT_EQ(FindWeatherName(45), nullptr);

    // The samples include the edges of the ranges: 9 is out and 10 is in, 39 is in and 40 is out.
    for (int32_t code : {10, 24, 30, 31, 39, 53, 63})
        EXPECT_TRUE(IsTemperatureChannel(code)) << code;
    for (int32_t code : {9, 40, 50, 60, 120, 132})
        EXPECT_FALSE(IsTemperatureChannel(code)) << code;
}

// The lowest four bits of a style word are the reading, the next four the measurement, and a
// result of 0 means that no channel fits. Temperature 0x21 is reading 1 with measurement 2 and
// gives channel 12; 0x03000121 gives 12 as well, because only the low byte counts. Style names
// match in any letter case.
TEST(WeatherChannels, StyleWordMapping)
{
    struct Case {
        const char* Style;
        int32_t Word;
        int32_t Code;
    } cases[] = {
        {"temperature", 0x34, 63},      // wind chill (gust) ignores the measurement
        {"Temperature", 0x45, 31},
        {"Temperature", 0x06, 0},       // a record has no current value
        {"Temperature", 0x16, 120},
        {"Temperature", 0x27, 131},
        {"Temperature", 0x37, 0},
        {"Temperature", 0x08, 0},
        {"Temperature", 0x50, 0},
        {"Humidity", 0x52, 110},
        {"Humidity", 0x50, 0},
        {"Rain", 0x57, 97},             // the reading nibble is not used
        {"Rain", 0x60, 0},
        {"PRESSURE", 0x4F, 44},
        {"Wind", 0x21, 62},
        {"Wind", 0x30, 0},
        {"Wind", 0x02, 0},
        {"Snow", 0x00, 0},
        {"Temperature", int32_t(0x03000121), 12}, // unit bits and weather unit are not part of it
    };
    for (const Case& c : cases)
        EXPECT_EQ(WeatherStyleChannel(c.Style, c.Word), c.Code) << c.Style << " " << std::hex << c.Word;
}

// The formulas against python3's double arithmetic at the edges the rules name.
TEST(WeatherDerived, FormulasMatchAReferenceAtTheirEdges)
{
    struct Case {
        const char* Formula;
        // Humidity is in hundredths of a percent, so 10000 is 100 %. Wind keeps its speed in the
        // high word: 500 << 16 | 270 is 50.0 km/h from 270 degrees.
        int32_t A; // humidity, dew point or wind
        // Air temperature in hundredths of a kelvin: 30316 is 30 C. At 100 % humidity the dew
        // point equals the air temperature, so that row has to give 30316 back.
        int32_t T;
    } cases[] = {
        {"dew", 5, 29316},       // below 0.1 %: L = -3
        {"dew", 10, 29316},
        {"dew", 6500, 27316},
        {"dew", 10000, 30316},
        {"dew", 12000, 25000},   // above 100 % counts as 100 %
        {"heat", 5000, 29428},   // just above 70 F
        {"heat", 5, 33316},      // 140.0 F, humidity counts as 0.1 %
        {"heat", 9000, 31000},
        {"hum", 28316, 27316},   // dew above air: clamped to 100 %
        {"hum", 27316, 30316},
        {"chill", int32_t(500u << 16 | 270), 26316},
        {"chill", int32_t(200u << 16 | 0xFFFF), 20000},
    };
    // The formulas are written out again in Python so that a mistake in the C++ code is not simply
    // repeated here. round() takes halves to the even number, the same rule that
    // WeatherValueFromReal follows.
    std::ostringstream script;
    script << "import math\n"
              "def rnd(x): return int(round(x))\n"
              "def dew(h, t):\n"
              "  rh = min(h/10000.0, 1.0); L = math.log10(rh) if h >= 10 else -3.0\n"
              "  T = (t-27316)/100.0; g = T/(T+237.5) + L/7.5; return rnd(237.5*g/(1-g)*100) + 27316\n"
              "def heat(h, t):\n"
              "  T = (t-27316)*9/500.0+32\n"
              "  if T < 70 or T > 140: return 2147483647\n"
              "  R = max(h, 10)/100.0\n"
              "  hi = (16.923 + 0.185212*T + 5.37941*R - 0.100254*T*R + 0.00941695*T*T + 0.00728898*R*R"
              " + 0.000345372*T*T*R - 0.000814971*T*R*R + 0.0000102102*T*T*R*R - 0.000038646*T**3"
              " + 0.0000291583*R**3 + 0.00000142721*T**3*R + 0.000000197483*T*R**3 - 0.0000000218429*T**3*R*R"
              " + 0.000000000843296*T*T*R**3 - 0.0000000000481975*T**3*R**3)\n"
              "  return rnd((hi-32)*500/9.0 + 27316)\n"
              "def es(x): return 6.11 * 10**(7.5*x/(x+237.5))\n"
              "def hum(d, t):\n"
              "  rh = es((d-27316)/100.0)/es((t-27316)/100.0); return rnd(min(max(rh, 0.0), 1.0)*10000)\n"
              "def chill(w, t):\n"
              "  V = ((w >> 16) & 0xFFFF)/16.09\n"
              "  if V <= 3: return t\n"
              "  T = (t*9-245844)/500.0+32; p = V**0.16\n"
              "  return rnd((35.74+0.6215*T-35.75*p+0.4275*T*p-32)*500/9.0) + 27316\n";
    // Prints one number for each case, in table order; the loop that reads the results relies on
    // that order.
    for (const Case& c : cases)
        script << "print(" << c.Formula << "(" << (uint32_t)c.A << ", " << c.T << "))\n";
    std::istringstream results(Python(script.str()));
    for (const Case& c : cases) {
        int64_t expected = 0;
        // An empty or cut-off output makes the extraction fail, and the test stops rather than
        // comparing against 0.
        ASSERT_TRUE(results >> expected) << "python3 gave no result";
        int32_t actual = 0;
        const std::string formula = c.Formula;
        if (formula == "dew")
            actual = ComputeDewPoint(c.A, c.T);
        else if (formula == "heat")
            actual = ComputeHeatIndex(c.A, c.T);
        else if (formula == "hum")
            actual = ComputeHumidityFromDewPoint(c.A, c.T);
        else
            actual = ComputeWindChill(c.A, c.T);
        // One unit of leeway absorbs a last-digit difference in floating point; the exact limits
        // are checked in the next test.
        EXPECT_NEAR(actual, expected, 1) << c.Formula << "(" << c.A << ", " << c.T << ")";
    }
}

// Pins the exact borders that the tolerance of the previous test would blur. The heat index still
// has a value at exactly 140 F and none one hundredth of a kelvin higher.
TEST(WeatherDerived, RangesAndUnrepresentableResults)
{
    EXPECT_NE(ComputeHeatIndex(5000, 29428), kWeatherNotAvailable);   // 70.016 F
    EXPECT_EQ(ComputeHeatIndex(5000, 29427), kWeatherNotAvailable);   // 69.998 F
    EXPECT_NE(ComputeHeatIndex(5000, 33316), kWeatherNotAvailable);   // 140.00 F
    EXPECT_EQ(ComputeHeatIndex(5000, 33317), kWeatherNotAvailable);   // 140.02 F
    // A dew point of 10 C in air of 0 C would mean more than 100 %, and is held to 10000.
    EXPECT_EQ(ComputeHumidityFromDewPoint(28316, 27316), 10000);
    // Exactly 3 mph (48.27 tenths of km/h cannot be stored: 48 is below, 49 above).
    EXPECT_EQ(ComputeWindChill(int32_t(48u << 16), 26000), 26000);
    // 48 / 16.09 is 2.98 mph and returns the air temperature unchanged; 49 / 16.09 is 3.05 mph,
    // where the chill formula takes over.
    EXPECT_NE(ComputeWindChill(int32_t(49u << 16), 26000), 26000);
    // Inputs that drive a formula to infinity or past 32 bits are not available.
    EXPECT_EQ(ComputeDewPoint(10000, 27316 - 23750), kWeatherNotAvailable);
    // The case before has air at -237.5 C, where the divisor T + 237.5 is zero. Here the reference
    // formula gives T * 100 = -2147510964, already below the 32-bit range before 27316 is added.
    EXPECT_EQ(ComputeDewPoint(10000, std::numeric_limits<int32_t>::min()), kWeatherNotAvailable);
    EXPECT_EQ(WeatherValueFromReal(NAN), kWeatherNotAvailable);
    // The upper limit is excluded although it fits an int32_t, while the lower limit in the next
    // line is accepted.
    EXPECT_EQ(WeatherValueFromReal(2147483647.0), kWeatherNotAvailable);
    EXPECT_EQ(WeatherValueFromReal(-2147483648.0), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(WeatherValueFromReal(2.5), 2); // halves to even
}

TEST(WeatherFormat, ValueTexts)
{
    // The literal is split because a hex escape takes every hex digit that follows, and C is one.
    const AnsiString celsius = "\xBA" "C";
    // The rows sit where rounding, units or ranges change. Temperature 27366 is 0.50 C and shows
    // 0, while humidity 5099 is 50.99 % and is cut to 50. An unknown style such as Snow yields its
    // own name.
    struct Case {
        const char* Style;
        // Bits 8 and 9 pick the unit, and what a number means depends on the style: 0x300 prints
        // KPa for Pressure but N/A for Temperature.
        int32_t Word;
        // Records and wind pack two numbers. In 1999 << 16 | 30316 the high word is the year and
        // the low word 30 C; years such as 1600 and 2100 are left out of the text. For wind,
        // 0xFFFF in the low word means no direction, and 370 degrees wraps round to 10. North is
        // narrow: 355 is N, but 350 is already NNW and 10 already NNE.
        int32_t Value;
        AnsiString Text;
    } cases[] = {
        {"Temperature", 0x000, 27315, "0" + celsius},           // -0.01 C shows as 0
        {"Temperature", 0x000, 27366, "0" + celsius},           // 0.50 rounds to even
        {"Temperature", 0x100, 27316, "32\xBA" "F"},
        {"Temperature", 0x200, 27316, "273.16\xBA" "K"},
        {"Temperature", 0x300, 27316, "N/A"},
        {"Temperature", 0x016, int32_t(1999u << 16 | 30316), "30" + celsius + " [1999]"},
        {"Temperature", 0x016, int32_t(2099u << 16 | 30316), "30" + celsius + " [2099]"},
        {"Temperature", 0x016, int32_t(2100u << 16 | 30316), "30" + celsius},
        {"Temperature", 0x016, int32_t(1600u << 16 | 30316), "30" + celsius},
        {"Humidity", 0x000, 5099, "50%"},
        {"Rain", 0x000, 1234, "1.23cm"},
        {"Rain", 0x100, 2540, "1.00in"},
        {"Rain", 0x200, 1, "N/A"},
        {"Pressure", 0x040, -1, "falling"},
        {"Pressure", 0x140, 0, "steady"},
        {"Pressure", 0x040, 3, "rising"},
        {"Pressure", 0x000, 7600, "76.00cm"},
        {"Pressure", 0x200, 7600, "1013mb"},
        {"Pressure", 0x300, 7600, "101KPa"},
        {"Wind", 0x000, int32_t(100u << 16 | 0xFFFF), "10km/h"},
        {"Wind", 0x000, int32_t(100u << 16 | 355), "10km/h N"},
        {"Wind", 0x000, int32_t(100u << 16 | 350), "10km/h NNW"},
        {"Wind", 0x000, int32_t(100u << 16 | 10), "10km/h NNE"},
        {"Wind", 0x000, int32_t(100u << 16 | 370), "10km/h NNE"},
        {"Wind", 0x100, int32_t(161u << 16 | 180), "10mph S"},
        {"Wind", 0x200, int32_t(185u << 16 | 90), "10 knots E"},
        {"Wind", 0x000, kWeatherNotAvailable, "N/A"},
        {"Snow", 0x000, 5, "Snow"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatWeatherValue(c.Style, c.Word, c.Value), c.Text) << c.Style << " " << c.Value;
}

KymWeatherCondition Map(const std::string& text, int32_t flags)
{
    // The record starts zeroed, so an icon or description that is never filled in reads as an
    // empty string.
    KymWeatherCondition record{};
    // Size tells MapConditionToIcon how many bytes it may write, so it must be set before the
    // call.
    record.Size = KYM_WEATHER_CONDITION_SIZE;
    MapConditionToIcon(&record, text, flags, nullptr);
    return record;
}

// Icon and Description are length-prefixed: byte 0 holds the length and the characters follow
// without relying on a terminator.
AnsiString Icon(const KymWeatherCondition& r) { return AnsiString((const char*)r.Icon + 1, r.Icon[0]); }
AnsiString Description(const KymWeatherCondition& r) { return AnsiString((const char*)r.Description + 1, r.Description[0]); }

TEST(WeatherCondition, MappingTable)
{
    // Built as a std::string because a NUL inside a C string literal would end the text when it is
    // converted.
    const std::string nul(1, '\0');
    // Text may carry a condition code after a NUL, and that code then decides: "Whatever", NUL,
    // "RA_SN" gives Snow. Night changes more than the icon's ending, as Sunny becomes Clear, and
    // it does not touch each icon: "Flurries" keeps its day icon while "Chance of snow flurries"
    // gets a Night one.
    struct Case {
        std::string Text;
        bool Night;
        const char* Icon;
        const char* Description;
    } cases[] = {
        {"Partly Cloudy", true, "WIconPartlyCloudyNight", "Partly Cloudy"},
        {"Sunny", true, "WIconSunnyNight", "Clear"},
        {"Sunny", false, "WIconSunny", "Sunny"},
        {"Fair and some clouds", false, "WIconPartlyCloudy", "Partly Cloudy"},
        {"Light rain", false, "WIconDrizzle", "Drizzle"},
        {"Chance of snow flurries", true, "WIconFlurriesNight", "Flurries"},
        {"Flurries", true, "WIconFlurries", "Flurries"},
        {"Sun showers", true, "WIconSunShowersNight", "Showers"},
        {"Thunder with sun", false, "WIconSunThunder", "Sun Storm"},
        {"Overcast", false, "WIconCloudy", "Overcast"},
        {"Freezing drizzle", false, "WIconFreezingDrizzle", "Freezing Drizzle"},
        {"Windy rain", false, "WIconDrivingRain", "Driving Rain"},
        {"Ice crystals", false, "WIconLooseSnow", "Ice Crystals"},
        {"Frigid", false, "WIconCold", "Cold"},
        {"Whatever" + nul + "SKC", true, "WIconSunnyNight", "Clear"},
        {"Whatever" + nul + "RA_SN", false, "WIconSnow", "Snow"},
        {"Whatever" + nul + "RAIP", false, "WIconDrizzle", "Drizzle"},
        {"Whatever SKC", false, "", ""}, // a code without its NUL is text
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        const KymWeatherCondition r = Map(c.Text, c.Night ? ciNight : 0);
        EXPECT_EQ(Icon(r), c.Icon) << c.Text;
        EXPECT_EQ(Description(r), c.Description) << c.Text;
        // The resource flag is expected even in the rows where nothing matched and both texts stay
        // empty.
        EXPECT_EQ(r.Flags, KYM_WEATHER_CONDITION_RESOURCE | (c.Night ? KYM_WEATHER_CONDITION_NIGHT : 0));
        EXPECT_EQ(r.Module, kProgramModule);
    }
}

TEST(WeatherCondition, RecordBoundsAndNight)
{
    // A short caller record gets only its own bytes.
    uint8_t buffer[KYM_WEATHER_CONDITION_SIZE + 16];
    // Filled with a marker value, so a write past the allowed size shows up as a changed byte; the
    // 16 spare bytes keep such a write inside the array.
    std::memset(buffer, 0xEE, sizeof buffer);
    auto* record = reinterpret_cast<KymWeatherCondition*>(buffer);
    record->Size = 20;
    MapConditionToIcon(record, "Sunny", 0, nullptr);
    EXPECT_EQ(record->Size, 20);
    // Five is the length byte of "Sunny": the description starts within the first 20 bytes and is
    // filled in even for a short record.
    EXPECT_EQ(record->Description[0], 5);
    EXPECT_EQ(buffer[20], 0xEE);
    record->Size = 100000; // more than a record: held to 332 bytes
    MapConditionToIcon(record, "Sunny", 0, nullptr);
    // The call also writes the reduced size back, so the caller can see how much of the record is
    // valid.
    EXPECT_EQ(record->Size, KYM_WEATHER_CONDITION_SIZE);
    EXPECT_EQ(buffer[KYM_WEATHER_CONDITION_SIZE], 0xEE);
    MapConditionToIcon(nullptr, "Sunny", 0, nullptr); // nothing to fill

    // For periods 3 to 6 the period alone decides, and only 5 of them is day. Period 0 goes by the
    // time of day in DateTime, whose fraction is the part of the day: 4.9 / 24 is 04:54 and night,
    // 5.0 / 24 is day, 20.5 / 24 is 20:30 and night. A date without a fraction counts as day,
    // although it stands for midnight, and so does NaN.
    KymWeatherForecast f{};
    struct Case {
        int32_t Period;
        double Date;
        bool Night;
    } cases[] = {{3, 0, true}, {4, 0, true}, {6, 0, true}, {5, 0, false}, {0, 46000.0, false},
                 {0, 46000.0 + 4.9 / 24, true}, {0, 46000.0 + 5.0 / 24, false}, {0, 46000.0 + 20.5 / 24, true},
                 {0, NAN, false}};
    for (const Case& c : cases) {
        f.Period = c.Period;
        f.DateTime = c.Date;
        EXPECT_EQ(IsNightForecast(f), c.Night) << c.Period << " " << c.Date;
    }
}

TEST(WeatherCondition, EveryMappedIconIsAPictureOfTheProgram)
{
    TestApplication();
    // The pictures are looked up by name, so they are registered before the first
    // LoadResourceGraphic.
    RegisterWeatherPictures();
    for (const char* name : WeatherIconNames) {
        std::unique_ptr<TGraphic> icon = LoadResourceGraphic(name);
        // Stops at a missing picture, because the next lines dereference it.
        ASSERT_NE(icon, nullptr) << name;
        EXPECT_EQ(icon->Width(), 64);
        EXPECT_EQ(icon->Height(), 64);
    }
    for (const char* name : {"WEATHERHUMIDITY", "WEATHERPRESSURE", "WEATHERRAIN", "WEATHERTEMPERATURE", "WEATHERWIND"}) {
        std::unique_ptr<TGraphic> picture = LoadResourceGraphic(name);
        ASSERT_NE(picture, nullptr) << name;
        EXPECT_EQ(picture->Width(), 32);
    }
    // The icon a description maps to resolves (icons end in Night only where one exists).
    for (const char* text : {"Partly Cloudy", "Mostly cloudy", "Few clouds", "Sunny", "Sun showers", "Thunder sun",
                             "Chance snow"})
        for (int32_t flags : {0, int32_t(ciNight)})
            EXPECT_NE(LoadResourceGraphic(Icon(Map(text, flags))), nullptr) << text << flags;
}

TEST(WeatherStyles, RegistryAndConversions)
{
    RegisterWeatherStyles();
    ASSERT_NE(FindWeatherStyle("wind"), nullptr);
    // Lookup ignores letter case, and the style found keeps its registered spelling.
    EXPECT_EQ(FindWeatherStyle("wind")->Name, "Wind");
    EXPECT_EQ(FindWeatherStyle("Snow"), nullptr);
    // The index order is part of the contract tested here; it is neither alphabetical nor the
    // order of the channel table.
    const char* order[] = {"Humidity", "Pressure", "Wind", "Rain", "Temperature"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(WeatherStyleByIndex(i)->Name, order[i]);
    EXPECT_EQ(WeatherStyleByIndex(5), nullptr);
    EXPECT_EQ(FirstWeatherStyle()->Previous, nullptr);

    TWeatherStyle* pressure = FindWeatherStyle("Pressure");
    // The style offers units 0 to 2 for Pressure. Asking for unit 3 gives an empty optional, and
    // encoding with it gives kWeatherNoValue, even though FormatWeatherValue has a KPa text for
    // that number.
    EXPECT_FALSE(pressure->GetValue(3, 7600).has_value());
    EXPECT_EQ(pressure->EncodeValue(3, 1.0), kWeatherNoValue);
    // 7500 is 75.00 cm of mercury, and 7500 / 7.5 is 1000 mb.
    EXPECT_DOUBLE_EQ(*pressure->GetValue(2, 7500), 1000.0);
    TWeatherStyle* wind = FindWeatherStyle("Wind");
    // 2000 fills only the low word, which is the direction, so the speed reads as 0.
    EXPECT_DOUBLE_EQ(*wind->GetValue(0, 2000), 0.0); // the speed is the high word
    // 10.0 km/h becomes 100 tenths in the high word, with 0xFFFF below it because a bare speed has
    // no direction.
    EXPECT_EQ(wind->EncodeValue(0, 10.0), int32_t(100u << 16 | 0xFFFF));
    // The speed has only 16 bits, so one that does not fit is refused rather than wrapped.
    EXPECT_EQ(wind->EncodeValue(0, 1e9), kWeatherNoValue);
    TWeatherStyle* temperature = FindWeatherStyle("Temperature");
    EXPECT_EQ(temperature->EncodeValue(1, 32.0), 27316);
    EXPECT_EQ(temperature->EncodeValue(0, -0.005), 27316); // halves to even
    // 37316 - 27316 = 10000, which is 100 C or 212 F.
    EXPECT_DOUBLE_EQ(*temperature->GetValue(1, 37316), 212.0);
    EXPECT_EQ(temperature->Units[0], "\xB0" "C");
    // The lower end of the scale is -100 C: 27316 - 10000.
    EXPECT_EQ(temperature->Minimum, 17316);
    // Rain counts thousandths of a centimetre, so one inch is 2540.
    EXPECT_EQ(FindWeatherStyle("Rain")->EncodeValue(1, 1.0), 2540);
    EXPECT_EQ(FindWeatherStyle("Humidity")->Maximum, 10000);
}

TEST(WeatherStyles, TemperatureDialogForcesCurrentForDerivedReadings)
{
    TestApplication();
    TfrmTemperature form(nullptr);
    // The low byte 0x21 selects reading 1 and measurement 2; the top byte is the weather unit.
    form.SetStyleWord(int32_t(0x03000021)); // weather unit 3, outdoor low
    EXPECT_EQ(form.ItemIndex(form.grpMeasurement), 2);
    EXPECT_TRUE(form.grpMeasurement->isEnabled());
    form.SetItemIndex(form.grpReading, 5);   // Humidex
    // click() emits the button's signals as a user's press does, so the form's own handler gets to
    // run.
    form.grpReading->findChild<QButtonGroup*>()->button(5)->click();
    EXPECT_FALSE(form.grpMeasurement->isEnabled());
    // The measurement digit, 2 before, is back to 0 and only reading 5 is left. The top byte comes
    // from the argument: 3 gives 0x03000000.
    EXPECT_EQ(form.GetStyleWord(3), int32_t(0x03000005));
    form.grpReading->findChild<QButtonGroup*>()->button(6)->click();
    EXPECT_TRUE(form.grpMeasurement->isEnabled());

    TfrmPressure pressure(nullptr);
    EXPECT_EQ(pressure.grpReading, nullptr); // no reading group: its bits become 0
    pressure.SetStyleWord(0x32F);
    // 0x32F loses its low digit F, while unit 3 and measurement 2 survive.
    EXPECT_EQ(pressure.GetStyleWord(0), 0x320);
    EXPECT_EQ(pressure.windowTitle().toStdString(), "Barometric Pressure");
}

// The editor's unit frame as a stand-in: remembers what it was given, answers unit 2.
class TFakeUnitFrame : public IWeatherUnitFrame {
public:
    // The widget is a member and not a heap object, so the frame must be destroyed before any Qt
    // parent the widget was put into; a parent deletes the children it still has.
    QWidget* Widget() override { return &FWidget; }
    void Setup(int32_t unit, const AnsiString& name, int32_t forecast) override
    {
        Given = IntToStr(unit) + "/" + name + "/" + IntToStr(forecast);
    }
    int32_t UnitNumber() const override { return 2; }
    AnsiString ParameterText() const override { return "UNIT=\"Garden\" FORECAST=-5"; }
    // Static, so the test can still read it after the dialog has destroyed the frame it was given.
    static inline AnsiString Given;

private:
    QWidget FWidget;
};

TEST(WeatherStyles, EditSettingsGoesThroughTheUnitFrame)
{
    TestApplication();
    RegisterWeatherStyles();
    TWeatherStyle* rain = FindWeatherStyle("Rain");
    // Arranges the click in advance, because EditSettings returns only once its dialog has been
    // closed. The check looks for a visible window with a button named btnOK and answers false
    // while there is none.
    const auto clickOk = [] {
        kymtest::WhenReady(
            [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* ok = w->findChild<QPushButton*>("btnOK"); ok && w->isVisible()) {
                        ok->click();
                        return true;
                    }
                return false;
            },
            "a window with an OK button");
    };
    // Top byte 1 is the weather unit, and 0x130 below it holds the display unit and the
    // measurement.
    rain->StyleWord = int32_t(0x01000130);
    AnsiString parameters = "UNIT=Roof FORECAST=3";
    clickOk();
    ASSERT_TRUE(rain->EditSettings(nullptr, parameters)); // no frame: unit and parameters kept
    EXPECT_EQ(rain->StyleWord, int32_t(0x01000130));
    EXPECT_EQ(parameters, "UNIT=Roof FORECAST=3");

    // The hook hands over a new frame as a unique_ptr, so whoever calls it owns the frame.
    CreateWeatherUnitFrameHook = [](QWidget*) -> std::unique_ptr<IWeatherUnitFrame> {
        return std::make_unique<TFakeUnitFrame>();
    };
    // The first click was used up by the first dialog, so the second one needs its own.
    clickOk();
    const bool ok = rain->EditSettings(nullptr, parameters);
    // Cleared before the result is checked: a failing ASSERT leaves the test at once, and later
    // tests would otherwise still get the fake frame.
    CreateWeatherUnitFrameHook = nullptr;
    ASSERT_TRUE(ok);
    // The unit comes from the top byte of the style word, the name and the forecast from the
    // parameter text.
    EXPECT_EQ(TFakeUnitFrame::Given, "1/Roof/3");
    // The frame's answer 2 replaces only the top byte; 0x130 comes through the dialog unchanged.
    EXPECT_EQ(rain->StyleWord, int32_t(0x02000130));
    EXPECT_EQ(parameters, "UNIT=\"Garden\" FORECAST=-5");
}

} // namespace
} // namespace kym
