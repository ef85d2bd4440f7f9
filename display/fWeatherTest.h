// "Weather Data": every weather channel as the display would print it, refreshed
// continuously, with the station's forecasts; an operator's check of the weather station.
#pragma once

#include "display/uToolHooks.h"
#include "foundation/ui/uScaleForm.h"

class QComboBox;
class QLabel;
class QRadioButton;
class QTableWidget;
class QTextEdit;
class QTimer;

namespace kym {

class TframeCancelClose;

class TfrmWeatherTest : public TScaleForm {
public:
    explicit TfrmWeatherTest(QWidget* owner = nullptr);
    ~TfrmWeatherTest() override;

    QLabel* lblWeatherStation;
    QRadioButton* rbMetric;
    QRadioButton* rbImperial;
    QWidget* pnlUnit;
    QComboBox* cbWeatherUnit;
    QComboBox* cbForecasts;
    QTextEdit* memoForecast;
    QTableWidget* sg;
    QTimer* Timer1;
    TframeCancelClose* frameCancelClose1;
    QLabel* lblNote;

    void FormCreate();
    void FormDestroy();
    void Timer1Timer();
    void cbWeatherUnitChange();
    void cbForecastsChange();
    void FillForecasts();

    void done(int result) override;

private:
    int32_t SelectedUnit() const;
    void ShowForecast();

    std::vector<TWeatherChannelRow> FChannels;
    bool FCounted = false;
    bool FClosing = false;
};

// The text of a forecast in the list: "Undated Forecast", or its date (with the time of day
// when it has one), followed by its period.
AnsiString ForecastItemText(const TWeatherForecastView& forecast);

} // namespace kym
