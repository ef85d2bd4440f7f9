// "Weather Gauge", "Weather Condition" and "Weather Forecast": the parameters of the page's
// weather gauges, condition graphics and texts, and forecast panels.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace kym {

class TframeOKCancelExpiry;
class TframeWeatherUnit;
class TWeatherStyle;

class TfrmGauge : public TModalForm {
public:
    explicit TfrmGauge(QWidget* owner = nullptr);
    // The new component parameter with the new gauge text, or -1 (text unchanged) on Cancel
    // or without a gauge type.
    int32_t Execute(int32_t parameter, AnsiString& text);
    // What OK would return now.
    int32_t CurrentParameter() const;
    AnsiString CurrentText() const;

    // The preview behind "&View", replaceable by tests.
    std::function<void(int32_t parameter, const AnsiString& text)> Preview;

    QComboBox* cbGauge;
    QComboBox* cbUnits;
    QComboBox* cbReading;
    QComboBox* cbMeasurement;
    QLineEdit* edtMin;
    QLineEdit* edtMax;
    QSpinBox* spnFace;
    QCheckBox* chkUnits;
    TframeWeatherUnit* frameWeatherUnit;
    TframeOKCancelExpiry* frameOKCancelExpiry;

    void cbGaugeChange();
    void cbUnitsChange();

private:
    TWeatherStyle* Style() const;
    int32_t FUnitsIndex = 0;
    bool FLoading = false;
};

class TfrmCondition : public TModalForm {
public:
    explicit TfrmCondition(QWidget* owner = nullptr);
    void SetParameters(const AnsiString& text);
    bool Execute(bool singleLine);
    AnsiString GetParameters() const;
    int32_t Choice() const;

    QGroupBox* rgCondition;
    QButtonGroup* rgConditionButtons;
    QWidget* pnlDateFormat;
    QLineEdit* edtFormat;
    TframeWeatherUnit* frameWeatherUnit;
    TframeOKCancelExpiry* frameOKCancel;

    void rgConditionClick();

private:
    bool FSingleLine = false;
    bool FGraphicLocked = false;
};

class TfrmWeatherForecast : public TModalForm {
public:
    explicit TfrmWeatherForecast(QWidget* owner = nullptr);
    ~TfrmWeatherForecast() override;
    // The new component parameter with the new forecast text, or -1 on Cancel.
    int32_t Execute(int32_t parameter, AnsiString& text);
    int32_t CurrentParameter() const;
    AnsiString CurrentText() const;

    TframeWeatherUnit* frameWeatherUnit;
    QGroupBox* rgConditionDisplay;
    QButtonGroup* rgConditionDisplayButtons;
    QCheckBox* chkCurrent;
    QCheckBox* chkCombine;
    QGroupBox* rgOrientation;
    QButtonGroup* rgOrientationButtons;
    QGroupBox* rgUnits;
    QButtonGroup* rgUnitsButtons;
    QSpinBox* spnMaxForecasts;
    QPlainTextEdit* memoTextForecast;
    QPlainTextEdit* memoForecastInformation;
    TframeOKCancelExpiry* frameOKCancel;

private:
    bool FPluginLoaded = false;
};

} // namespace kym
