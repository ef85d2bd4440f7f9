// The Weather Data window and the Interfaces page reach the real weather host through their
// seams, with the scripted station plug-in of the weather tests.
#include <gtest/gtest.h>

#include "display/fInterfaces.h"
#include "display/uToolHooks.h"
#include "display/uWeatherTools.h"
#include "platform/sys/dynlib.h"
#include "tests/effects/weather_helpers.h"

namespace kym::weathertest {
namespace {

class WeatherTools : public WeatherTest {
protected:
    void SetUp() override
    {
        WeatherTest::SetUp();
        InstallWeatherTools();
    }
};

TEST_F(WeatherTools, TheWeatherDataWindowReadsUnitsForecastsAndValuesFromTheHost)
{
    TToolHooks& hooks = ToolHooks();
    SetInterface("Test Station (" + StationName() + ")");
    ASSERT_TRUE(hooks.LoadWeatherPlugin(kRegKey, PluginFolder));
    ++Loads;
    EXPECT_EQ(hooks.WeatherPluginFileName(), WeatherPluginFileName());
    Station.SetUnits(2);
    EXPECT_EQ(hooks.CallWeatherMaxUnit(), 2);
    EXPECT_EQ(hooks.GetWeatherUnitName(1), "Garden");

    const TDateTime date = EncodeDateTime(2026, 6, 11, 0, 0, 0, 0);
    Station.Forecast(1, date, 2, "Sunny", "Warm and dry");
    ASSERT_GE(hooks.CallWeatherUnitMaxForecast(1), 0);
    const TWeatherForecastView forecast = hooks.GetWeatherForecast(1, 0);
    EXPECT_TRUE(forecast.Found);
    EXPECT_EQ(forecast.Date, date);
    EXPECT_EQ(forecast.Period, 2);
    EXPECT_EQ(forecast.Text, "Warm and dry");
    EXPECT_FALSE(hooks.GetWeatherForecast(1, 5).Found);

    const std::vector<TWeatherChannelRow> rows = hooks.WeatherChannels();
    ASSERT_EQ(rows.size(), WeatherNames.size());
    const auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.Code == 20; });
    ASSERT_NE(row, rows.end());
    Station.Set(1, 20, 25316);
    hooks.ResetWeatherForPage();
    const AnsiString reading = hooks.FormatWeatherToken(row->StyleName, row->StyleWord, 1);
    EXPECT_EQ(reading, FormatWeatherValue(row->StyleName, row->StyleWord, 25316));
    EXPECT_NE(reading, "N/A");
}

TEST_F(WeatherTools, TheInterfacesPageAsksTheStationAndKeepsTheRainfallTotals)
{
    HMODULE module = LoadLibrary(StationFile);
    ASSERT_NE(module, nullptr);
    TWeatherInquiryBlock block{};
    ASSERT_TRUE(InterfacesHooks().WeatherInquire(module, block));
    EXPECT_EQ(WeatherPropertiesOfBlock(block).DisplayName, "Test Station");
    FreeLibrary(module);

    InterfacesHooks().WriteRainfallTotal(2, 1234.0);
    EXPECT_EQ(InterfacesHooks().ReadRainfallTotal(2), 1234.0);
}

} // namespace
} // namespace kym::weathertest
