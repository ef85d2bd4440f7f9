// Forecast cells on a page: each cell a condition icon and a text built from a template of
// forecast tokens, side by side or stacked. TBasicComponent is the small base of components
// that draw their whole content into a bitmap over a copy of what lies under them.
#pragma once

#include <cstdint>

#include "model/uDisplayComponent.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"
#include "platform/sys/weatherplugin.h"

namespace kym {

class TBasicComponent : public TGraphicComponent {
public:
    TBasicComponent(TTextPage* page, QObject* owner);

    bool Transparent = false; // no background of its own: the brush is clear

    void StartDisplay() override;
    void PaintControl(TCanvas& canvas, int32_t x, int32_t y) override;
    // Draws onto the placement canvas (the control's paint).
    void Paint();

    virtual bool CaptureBackground(TBitmap& bitmap, TCanvas& canvas, const TRect& rect);
    virtual void DrawContent(const TRect& rect, TBitmap& bitmap, bool captured) = 0;

private:
    void PaintOnto(TCanvas& canvas, const TRect& target);
};

// Parm bits of a forecast line.
enum : int32_t {
    fcIconShift = 8,
    fcFromCurrent = 0x1000,
    fcStacked = 0x4000,
    fcFahrenheit = 0x8000,
};
enum TForecastIconPlace : int32_t { ipNone = 0, ipLeft = 1, ipTop = 2, ipBottom = 3, ipRight = 4 };

class TForecastComponent : public TBasicComponent {
public:
    TForecastComponent(TTextPage* page, QObject* owner);

    AnsiString Options; // the line's FORECAST value
    int32_t Parm = 0;
    int32_t Unit() const { return FUnit; }

    void BindUnit();
    void Ready() override;
    void DrawContent(const TRect& rect, TBitmap& bitmap, bool captured) override;

    // The template with this component's current forecast; count gets the tokens that gave
    // text.
    AnsiString ExpandTemplate(const AnsiString& text, int32_t& count);
    KymWeatherForecast& Forecast() { return FForecast; }
    KymWeatherCondition& Condition() { return FCondition; }

private:
    AnsiString TokenValue(char letter, std::string_view modifiers);
    AnsiString Expand(std::string_view text, size_t& pos, int32_t depth, int32_t& count);
    void FetchCell(int32_t index);

    int32_t FUnit = 0;
    KymWeatherForecast FForecast{};
    KymWeatherCondition FCondition{};
};

} // namespace kym
