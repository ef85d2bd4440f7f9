/*
 * Lets the user pick a weather unit on one of two pages, a spin box with numbers from 1 or a list
 * of names, and hands out a 0-based number either way. The page showing in pcType decides which
 * control is filled, set and read, so the page has to be chosen before a unit is selected. Setup
 * runs the whole chain: the name is looked up, the resulting number is selected, then the forecast
 * row is filled and shown. FMaxUnit, refreshed at each fill, bounds the names that count as real.
 */
#include "editor/frmWeatherUnit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>
#include <QStackedWidget>

#include <algorithm>

#include "editor/uWeatherFieldRules.h"
#include "effects/uWeather.h"
#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"

namespace kym {

TframeWeatherUnit::TframeWeatherUnit(QWidget* parent) : TFrame(parent)
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pcType = Named(new QStackedWidget(this), "pcType");
    layout->addWidget(pcType);

    tabByNumber = Named(new QWidget(pcType), "tabByNumber");
    auto* numberGrid = new QGridLayout(tabByNumber);
    spnUnit = Named(new QSpinBox(tabByNumber), "spnUnit");
    spnUnit->setRange(1, kWeatherUnits);
    lblUnitName = Named(new QLabel(tabByNumber), "lblUnitName");
    numberGrid->addWidget(new QLabel("Unit #", tabByNumber), 0, 0);
    numberGrid->addWidget(spnUnit, 0, 1);
    numberGrid->addWidget(lblUnitName, 0, 2);
    pcType->addWidget(tabByNumber);

    tabByName = Named(new QWidget(pcType), "tabByName");
    auto* nameGrid = new QGridLayout(tabByName);
    cbUnit = Named(new QComboBox(tabByName), "cbUnit");
    cbForecast = Named(new QComboBox(tabByName), "cbForecast");
    lblForecast = Named(new QLabel("Forecast", tabByName), "lblForecast");
    nameGrid->addWidget(new QLabel("Unit", tabByName), 0, 0);
    nameGrid->addWidget(cbUnit, 0, 1);
    nameGrid->addWidget(lblForecast, 1, 0);
    nameGrid->addWidget(cbForecast, 1, 1);
    nameGrid->setColumnStretch(1, 1);
    // The forecast row stays hidden and its list empty until ShowForecast runs. GetParameters
    // relies on that, since an empty list has index -1 and so reports no forecast.
    cbForecast->setVisible(false);
    lblForecast->setVisible(false);
    pcType->addWidget(tabByName);
    pcType->setCurrentWidget(tabByName);

    connect(spnUnit, &QSpinBox::valueChanged, this,
            [this](int value) { lblUnitName->setText(AnsiToQString(GetWeatherUnitName(value - 1))); });
    FillUnits();
}

void TframeWeatherUnit::ShowByNumber(bool byNumber)
{
    pcType->setCurrentWidget(byNumber ? tabByNumber : tabByName);
    FillUnits();
}

// Refreshes FMaxUnit on either page but rebuilds the list only on the name page. The rebuild loses
// the selection, so callers that need a certain unit select it afterwards.
void TframeWeatherUnit::FillUnits()
{
    FMaxUnit = std::max(CallWeatherMaxUnit(), 1);
    if (pcType->currentWidget() != tabByName)
        return;
    cbUnit->clear();
    for (int32_t n = 0; n < kWeatherUnits; ++n)
        cbUnit->addItem(AnsiToQString(WeatherUnitEntry(GetWeatherUnitName(n), n)), n);
}

int32_t TframeWeatherUnit::GetUnitIndex() const
{
    if (pcType->currentWidget() == tabByNumber)
        return std::max(spnUnit->value() - 1, 0);
    return cbUnit->currentIndex() >= 0 ? cbUnit->currentData().toInt() : 0;
}

// Reads the name list whichever page is showing. A unit at or past FMaxUnit gives an empty name:
// with FMaxUnit 4, unit 3 has a name and unit 4 has none.
AnsiString TframeWeatherUnit::GetUnitName() const
{
    if (cbUnit->currentIndex() < 0)
        return AnsiString();
    const int32_t unit = cbUnit->currentData().toInt();
    return unit < FMaxUnit ? GetWeatherUnitName(unit) : AnsiString();
}

AnsiString TframeWeatherUnit::GetParameters() const
{
    // Only a name the plug-in gives counts; the made-up "Unit #n" names stay out.
    const AnsiString name =
        pcType->currentWidget() == tabByName && WeatherPluginLoaded() ? GetUnitName() : AnsiString();
    return WeatherUnitParameters(name, cbForecast->currentIndex() >= 0, GetForecast());
}

void TframeWeatherUnit::SelectUnit(int32_t number)
{
    FillUnits();
    if (pcType->currentWidget() == tabByName) {
        // A number not in the list makes findData return -1, which clears the selection;
        // GetUnitIndex then reports 0.
        cbUnit->setCurrentIndex(cbUnit->findData(number));
        return;
    }
    spnUnit->setValue(std::clamp(number + 1, 1, kWeatherUnits));
    // The spin box signals only a changed value. Selecting unit 0 while it already stands at 1
    // would leave the label unset without this line.
    if (number >= 0 && number < kWeatherUnits)
        lblUnitName->setText(AnsiToQString(GetWeatherUnitName(number)));
}

void TframeWeatherUnit::SelectUnitByName(int32_t defaultNumber, const AnsiString& name)
{
    FillUnits();
    int32_t chosen = defaultNumber;
    // The first match wins, ignoring case. An empty name skips the search and keeps defaultNumber.
    for (int32_t n = 0; n < FMaxUnit && !name.empty(); ++n)
        if (SameText(GetWeatherUnitName(n), name)) {
            chosen = n;
            break;
        }
    SelectUnit(chosen);
}

void TframeWeatherUnit::ShowForecast(int32_t value)
{
    if (cbForecast->count() == 0)
        for (int i = 0; i < kForecastPeriods; ++i)
            cbForecast->addItem(AnsiToQString(ForecastPeriodEntry(i)));
    cbForecast->setVisible(true);
    lblForecast->setVisible(true);
    cbForecast->setCurrentIndex(ForecastPeriodIndex(value));
}

int32_t TframeWeatherUnit::GetForecast() const
{
    return ForecastPeriodValue(cbForecast->currentIndex());
}

void TframeWeatherUnit::Setup(int32_t unit, const AnsiString& unitName, int32_t forecast)
{
    SelectUnitByName(unit, unitName);
    ShowForecast(forecast);
}

} // namespace kym
