/*
 * Builds the hidden component behind a weather or clock line. Once InstallLiveLineComponents has
 * set the hook, a call through it reaches MakeLiveLineComponent, which picks a maker by the line's
 * kind; the maker sets up a new component from the line and passes ownership to the caller.
 */
#include "effects/uLiveLines.h"

#include "effects/uClock.h"
#include "effects/uForecast.h"
#include "effects/uGauge.h"
#include "foundation/dutils_keyvalue.h"
#include "model/uKymTextPage.h"

namespace kym {

namespace {

std::unique_ptr<QObject> MakeForecast(TTextPage& page, TTextLine& line, const TRect& bounds)
{
    auto forecast = std::make_unique<TForecastComponent>(&page, nullptr);
    FontRecordToFont(line.Font, *forecast->Font);
    forecast->Font->SetColor(line.TextColor);
    // FillColor counts only when lfFilled is set; otherwise the brush is cleared and the component
    // made transparent.
    if (line.Flags & lfFilled) {
        forecast->Brush->SetColor(line.FillColor);
    } else {
        forecast->Brush->SetStyle(bsClear);
        forecast->Transparent = true;
    }
    forecast->SetVisible(false);
    forecast->SetBoundsRect(bounds);
    forecast->Parm = line.Param1;
    forecast->Options = ReadKeyValue(line.Options, "FORECAST", "");
    forecast->BindUnit();
    return forecast;
}

std::unique_ptr<QObject> MakeGauge(TTextPage& page, TTextLine& line, const TRect& bounds)
{
    auto gauge = std::make_unique<TGauge>(&page, nullptr);
    gauge->Transparent = true;
    gauge->SetVisible(false);
    gauge->SetBoundsRect(bounds);
    gauge->SetParm(line.Param1);
    gauge->SetOptions(ReadKeyValue(line.Options, "GAUGE", ""));
    return gauge;
}

std::unique_ptr<QObject> MakeClock(TTextPage& page, TTextLine& line, const TRect& bounds)
{
    auto clock = std::make_unique<TAnalogClock>(&page, nullptr);
    clock->Transparent = true;
    clock->SetVisible(false);
    clock->SetBoundsRect(bounds);
    // Param1 is packed, with bit 0 inverted: 0x0205 gives Roman false, Option false, AllHours true
    // and face 2.
    clock->Roman = (line.Param1 & 1) == 0;
    clock->Option = (line.Param1 & 2) != 0;
    clock->AllHours = (line.Param1 & 4) != 0;
    clock->SetFace((line.Param1 >> 8) & 0xFF);
    return clock;
}

std::unique_ptr<QObject> MakeLiveLineComponent(TTextPage& page, TTextLine& line, const TRect& bounds)
{
    switch (line.SpecialKind()) {
    case skWeather:
        // Only the exact text "<FORECAST>" makes a forecast; any other text, even empty, makes a
        // gauge.
        return line.Text == "<FORECAST>" ? MakeForecast(page, line, bounds) : MakeGauge(page, line, bounds);
    case skAnalogClock:
        return MakeClock(page, line, bounds);
    default:
        // Other kinds get null, so callers must check.
        return nullptr;
    }
}

} // namespace

void InstallLiveLineComponents()
{
    CreateLiveLineComponentHook = &MakeLiveLineComponent;
}

} // namespace kym
