/*
 * Fills two tables of hooks, through which other code reaches the weather functions without
 * calling them directly. The tool hooks serve the loaded plugin, its units and forecasts and the
 * channel list, and turn records into view types. The interfaces hooks call into a plugin module
 * that the caller passes in, and read and write rainfall totals. The hooks capture nothing, so
 * they depend on no object staying alive.
 */
#include "display/uWeatherTools.h"

#include <cstdlib>
#include <cstring>

#include "display/fInterfaces.h"
#include "display/uToolHooks.h"
#include "effects/uWeather.h"
#include "effects/uWeatherText.h"
#include "foundation/uBase.h"
#include "model/uBasicTextPage.h"
#include "platform/sys/dynlib.h"

namespace kym {

namespace {

// WeatherInquire copies a whole block out of the plugin's memory, so a difference between the two
// sizes must stop the build.
static_assert(KYM_WEATHER_INQUIRY_SIZE == kWeatherInquirySize);

TWeatherForecastView ForecastView(int32_t unit, int32_t index)
{
    KymWeatherForecast record{};
    TWeatherForecastView view;
    // An answer of -1 means no forecast: the view goes back as constructed, without Found being
    // set.
    if (GetWeatherForecast(unit, index, 0, record) == -1)
        return view;
    view.Found = true;
    view.Date = record.DateTime;
    view.Period = record.Period;
    // The size of the field goes along as the limit for reading its text.
    view.Text = GetShortString(record.Forecast, sizeof record.Forecast);
    return view;
}

std::vector<TWeatherChannelRow> ChannelRows()
{
    std::vector<TWeatherChannelRow> rows;
    rows.reserve(WeatherNames.size());
    // The values are matched to the row's fields by position, so this list must follow the order
    // of TWeatherChannelRow.
    for (const TWeatherName& name : WeatherNames)
        rows.push_back({name.Code, name.Flags, name.Name, name.Style, name.StyleWord, name.ImperialBits});
    return rows;
}

void InstallWeatherDataHooks()
{
    TToolHooks& hooks = ToolHooks();
    hooks.LoadWeatherPlugin = [](const AnsiString& key, const AnsiString& folder) {
        return LoadWeatherPlugin(key, folder);
    };
    hooks.UnloadWeatherPlugin = [] { UnloadWeatherPlugin(); };
    hooks.WeatherPluginName = [] { return WeatherPluginName(); };
    hooks.WeatherPluginFileName = [] { return WeatherPluginFileName(); };
    hooks.CallWeatherMaxUnit = [] { return CallWeatherMaxUnit(); };
    hooks.GetWeatherUnitName = [](int32_t unit) { return GetWeatherUnitName(unit); };
    hooks.CallWeatherUnitMaxForecast = [](int32_t unit) { return CallWeatherUnitMaxForecast(unit); };
    hooks.GetWeatherForecast = &ForecastView;
    hooks.ResetWeatherForPage = [] { ResetWeatherForPage(); };
    hooks.FormatWeatherToken = [](const AnsiString& styleName, int32_t styleWord, int32_t unit) {
        AnsiString text;
        // The text comes back through the fourth argument; the hook's callers cannot set the last
        // two.
        FormatWeatherToken(styleName, styleWord, unit, text, AnsiString(), 0);
        return text;
    };
    hooks.WeatherChannels = &ChannelRows;
}

void InstallInterfacesWeatherHooks()
{
    TInterfacesHooks& hooks = InterfacesHooks();
    hooks.WeatherInquire = [](HMODULE module, TWeatherInquiryBlock& block) {
        // Looked up at each call, because the module can differ. If the function is absent or
        // returns null, the result is false and the block is unchanged.
        const auto inquire = GetProc<KymWeatherInquireProc>(module, "WeatherInquire");
        if (inquire == nullptr)
            return false;
        void* answer = inquire();
        if (answer == nullptr)
            return false;
        // The plugin must return at least block.size() bytes from malloc: they are copied in full
        // and the memory is then freed here.
        std::memcpy(block.data(), answer, block.size());
        std::free(answer);
        return true;
    };
    hooks.WeatherConfigure = [](HMODULE module, HWND owner) {
        // A module without this function is passed over silently. The window handle is a number
        // here, so it goes through uintptr_t to become the pointer the plugin expects.
        if (const auto configure = GetProc<KymWeatherConfigureProc>(module, "WeatherConfigure"))
            configure(reinterpret_cast<void*>(static_cast<uintptr_t>(owner)));
    };
    hooks.ReadRainfallTotal = [](int n) { return ReadRainfallTotal(n); };
    hooks.WriteRainfallTotal = [](int n, double value) { WriteRainfallTotal(n, value); };
}

} // namespace

void InstallWeatherTools()
{
    InstallWeatherDataHooks();
    InstallInterfacesWeatherHooks();
}

} // namespace kym
