// Seams between the operator's tools of the main window (the command requests, the weather
// data and VCR control windows) and the hosts that serve them: the weather plug-in host with
// its channel table and formatting, and the device hosts (VCR and device controllers,
// contact closures). Each host fills its hooks at start-up; while a hook is empty the tools
// show that the service is not available and do nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

class QWidget;

namespace kym {

// One row of the weather channel table.
struct TWeatherChannelRow {
    int32_t Code = 0;
    int32_t Flags = 0;          // bit 0: a rate channel
    AnsiString DisplayName;
    AnsiString StyleName;
    int32_t StyleWord = 0;
    int32_t ImperialBits = 0;   // OR-ed into the style word for imperial units
};

// One forecast of a station unit as the tools show it.
struct TWeatherForecastView {
    bool Found = false;
    TDateTime Date = 0;   // 0: undated
    int32_t Period = -1;  // 0 current, 1 am, 2 pm, 3 eve, 4 overnight, 5 day, 6 night
    AnsiString Text;
};

struct TToolHooks {
    // --- The weather host (reference counted by Load/Unload)
    std::function<bool(const AnsiString& registryKey, const AnsiString& pluginFolder)> LoadWeatherPlugin;
    std::function<void()> UnloadWeatherPlugin;
    std::function<AnsiString()> WeatherPluginName;
    std::function<AnsiString()> WeatherPluginFileName;
    std::function<int32_t()> CallWeatherMaxUnit;                   // 1
    std::function<AnsiString(int32_t unit)> GetWeatherUnitName;
    std::function<int32_t(int32_t unit)> CallWeatherUnitMaxForecast; // -1
    std::function<TWeatherForecastView(int32_t unit, int32_t index)> GetWeatherForecast;
    std::function<void()> ResetWeatherForPage;
    // The display text of a reading; unit -1: none in particular.
    std::function<AnsiString(const AnsiString& styleName, int32_t styleWord, int32_t unit)> FormatWeatherToken;
    // The channel table in its own order.
    std::function<std::vector<TWeatherChannelRow>()> WeatherChannels;

    // --- The VCR and device controller host
    std::function<bool(const AnsiString& registryKey, int32_t number)> LoadController;
    std::function<AnsiString()> CurrentControllerName;
    std::function<bool(int32_t unit, int32_t command)> ControllerSupport;
    std::function<bool(int32_t unit, int32_t command, int32_t seconds, const AnsiString& text)> ControllerCommand;
    std::function<void()> FreeControllers;
    // Reads and clears every controller's pending stop; true when any was set.
    std::function<bool()> TakePendingStops;

    // --- The contact-closure host: the record of a "KymSystemMessage" request (the caller
    // waits while these run, so the record stays valid).
    std::function<void(void* record)> SelectContact;
    std::function<bool(void* record)> ContactTestRecord;
};

// The process's hooks (GUI thread only).
TToolHooks& ToolHooks();

} // namespace kym
