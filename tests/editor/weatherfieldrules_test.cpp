// The weather field dialogs' rules without widgets: forecast periods, the unit frame's text,
// gauge bits, texts and limits, condition and forecast texts.
#include <gtest/gtest.h>

#include <limits>

#include "editor/uWeatherFieldRules.h"
#include "effects/uWeatherStyle.h"
#include "foundation/dutils_keyvalue.h"

namespace kym {
namespace {

TEST(WeatherFieldRules, ForecastPeriodsAndUnitText)
{
    // Both -1 and 0 lead to the current period. The accepted values run from -8 to 15, and the
    // checks below step just outside both ends.
    const std::pair<int32_t, const char*> periods[] = {
        {-1, "0 - Current"}, {-2, "Afternoon"}, {-8, "Four days from Today"}, {0, "0 - Current"}, {15, "15"}};
    for (const auto& [value, entry] : periods)
        EXPECT_EQ(ForecastPeriodEntry(ForecastPeriodIndex(value)), entry) << value;
    EXPECT_EQ(ForecastPeriodIndex(16), -1);
    EXPECT_EQ(ForecastPeriodIndex(-9), -1);
    // The smallest integer has no positive counterpart, so the range check must hold without
    // negating it.
    EXPECT_EQ(ForecastPeriodIndex(std::numeric_limits<int32_t>::min()), -1);
    EXPECT_EQ(ForecastPeriodValue(3), -5);
    EXPECT_EQ(ForecastPeriodValue(-1), -1);
    // A name with a space is quoted so that it stays one value. The flag decides whether FORECAST
    // is written at all.
    EXPECT_EQ(WeatherUnitParameters("Roof Top", true, -5), "UNIT=\"Roof Top\"  FORECAST=-5");
    EXPECT_EQ(WeatherUnitParameters("", true, -5), " FORECAST=-5");
    EXPECT_EQ(WeatherUnitParameters("Roof", false, 0), "UNIT=Roof");
    EXPECT_EQ(WeatherUnitEntry("Unit #3", 2), "Unit #3 [3]");
}

TEST(WeatherFieldRules, GaugeBitsAndText)
{
    // The arguments come in pairs of choice and count, one pair for each four bits. A count of 1
    // leaves its bits clear, so here 2 goes to 0x20 and 1 to 0x100.
    EXPECT_EQ(GaugeParameter(5, 1, 2, 3, 1, 2), 0x120) << "a single reading keeps bits 0-3 clear";
    EXPECT_EQ(GaugeParameter(3, 4, 1, 1, 0, 1), 3);
    // Each choice is cut to four bits, so an oversized one cannot spill into its neighbour.
    EXPECT_EQ(GaugeParameter(0x1F, 2, 0x1F, 2, 0x1F, 2), 0xFFF);
    // Out-of-range values are brought into range on reading: 300 becomes 255, 3 keeps only its
    // lowest bit and -2 becomes 0.
    TGaugeSettings s = ReadGaugeText("TYPE=Temperature MIN=-10 MAX=\"40.5\" FACE=300 FLAGS=3 UNIT=-2");
    EXPECT_EQ(s.Face, 255);
    EXPECT_EQ(s.Flags, 1);
    EXPECT_EQ(s.Unit, 0);
    EXPECT_EQ(GaugeText(s), "TYPE=Temperature MIN=-10 MAX=40.5 FACE=255 FLAGS=1 UNIT=0");
    EXPECT_EQ(GaugeText(ReadGaugeText(GaugeText(s))), GaugeText(s));
    // Backspace arrives as a character too and has to pass, or typed digits could not be deleted.
    for (char key : {'1', 'e', 'E', '-', '.', '\b'})
        EXPECT_TRUE(GaugeLimitKeyAccepted(key)) << key;
    for (char key : {'a', ',', ' ', 'x'})
        EXPECT_FALSE(GaugeLimitKeyAccepted(key)) << key;
}

TEST(WeatherFieldRules, GaugeLimitsKeepTheStyleRawLimitsWhenUnusable)
{
    RegisterWeatherStyles();
    TWeatherStyle* style = FindWeatherStyle("Temperature");
    ASSERT_NE(style, nullptr);
    const int32_t raw = style->Minimum;
    // Words, infinities and numbers too large for a 32-bit limit all fall back to the last
    // argument.
    for (const char* text : {"abc", "", "inf", "nan", "1e300", "-1e30", "99999999999"})
        EXPECT_EQ(GaugeRawLimit(*style, 0, text, raw), raw) << text;
    // Celsius to Fahrenheit and back restores the typed limit.
    const int32_t typed = GaugeRawLimit(*style, 0, "21.5", raw);
    const AnsiString fahrenheit = GaugeLimitText(*style, 1, typed);
    // 21.5*9/5+32 is 70.7.
    EXPECT_EQ(fahrenheit, "70.7");
    EXPECT_EQ(GaugeLimitText(*style, 0, GaugeRawLimit(*style, 1, fahrenheit, raw)), "21.5");
    // An index that matches no units gives an empty text.
    EXPECT_EQ(GaugeLimitText(*style, 9, typed), "");
}

TEST(WeatherFieldRules, ConditionAndForecastTexts)
{
    // The format is dropped because choice 2 does not use one.
    EXPECT_EQ(ConditionParameters(" FORECAST=-5", 2, "x"), "FORECAST=-5 CONDITION=2");
    EXPECT_EQ(ConditionParameters("", 4, "  dd/mm "), "CONDITION=4 FORMAT=dd/mm");
    EXPECT_TRUE(ConditionChoiceAllowed(3, true, true));
    EXPECT_TRUE(ConditionChoiceAllowed(0, false, false));
    // Choice 0 is refused when either flag is set, while choice 3 passes with both; -1 means
    // nothing is chosen.
    EXPECT_FALSE(ConditionChoiceAllowed(0, true, false));
    EXPECT_FALSE(ConditionChoiceAllowed(0, false, true));
    EXPECT_FALSE(ConditionChoiceAllowed(-1, false, false));

    TForecastSettings f;
    f.Unit = 300;
    f.ConditionGraphic = 3;
    f.Vertical = true;
    f.Imperial = true;
    const int32_t p = ForecastParameter(f);
    // 300 is 0x12C, and only its low byte 0x2C is stored. The condition display 3 becomes 0x300,
    // vertical 0x4000 and imperial 0x8000.
    EXPECT_EQ(p, 0x2C | 0x300 | 0x4000 | 0x8000);
    const TForecastSettings back = ReadForecastParameter(p);
    EXPECT_EQ(back.Unit, 0x2C);
    EXPECT_EQ(back.ConditionGraphic, 3);
    EXPECT_FALSE(back.Current);
    EXPECT_TRUE(back.Imperial);
    EXPECT_EQ(ForecastText(1, "", "Roof"), "MAX=1 TXT=\"\" UNIT=Roof");
    // The maximum is held between 1 and 7.
    EXPECT_EQ(ForecastTextMax("MAX=12"), 7);
    EXPECT_EQ(ForecastTextMax("MAX=0"), 1);
    const AnsiString text = ForecastText(3, DefaultForecastTemplate(), "");
    EXPECT_EQ(GetKeyValue(text, "TXT"), DefaultForecastTemplate());
    // Reading the parts and writing them again must give the same text, or reopening a field would
    // change it.
    EXPECT_EQ(ForecastText(ForecastTextMax(text), GetKeyValue(text, "TXT"), GetKeyValue(text, "UNIT")), text);
}

} // namespace
} // namespace kym
