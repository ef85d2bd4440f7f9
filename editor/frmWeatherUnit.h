// The weather unit frame: a weather unit by number or by name, and a forecast period when one
// is asked for. Unit numbers are 0-based inside, 1-based on screen.
#pragma once

#include <cstdint>

#include "effects/uWeatherStyle.h"
#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QComboBox;
class QLabel;
class QSpinBox;
class QStackedWidget;

namespace kym {

class TframeWeatherUnit : public TFrame, public IWeatherUnitFrame {
public:
    explicit TframeWeatherUnit(QWidget* parent = nullptr);

    AnsiString GetParameters() const;
    AnsiString GetUnitName() const;
    int32_t GetUnitIndex() const;
    void FillUnits();
    void SelectUnit(int32_t number);
    void SelectUnitByName(int32_t defaultNumber, const AnsiString& name);
    void ShowForecast(int32_t value);
    int32_t GetForecast() const;
    // Shows the number page (true) or the name page.
    void ShowByNumber(bool byNumber);
    int32_t MaxUnit() const { return FMaxUnit; }

    // The style dialogs' view of the frame.
    QWidget* Widget() override { return this; }
    void Setup(int32_t unit, const AnsiString& unitName, int32_t forecast) override;
    int32_t UnitNumber() const override { return GetUnitIndex(); }
    AnsiString ParameterText() const override { return GetParameters(); }

    QStackedWidget* pcType;
    QWidget* tabByNumber;
    QSpinBox* spnUnit;
    QLabel* lblUnitName;
    QWidget* tabByName;
    QComboBox* cbUnit;
    QComboBox* cbForecast;
    QLabel* lblForecast;

private:
    int32_t FMaxUnit = 1;
};

} // namespace kym
