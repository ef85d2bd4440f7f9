/*
 * Runs a live table of weather readings through the functions set in ToolHooks, testing most of
 * them before the call so that the form still opens when they are absent. FormCreate loads the
 * plugin, fills the unit and forecast lists and builds one table row per channel. A single-shot
 * timer then drives the passes: each formats the channels row by row, pumps events between rows
 * and arms the timer again at its end. Cancel and closing both stop that cycle, through separate
 * flags. FormDestroy gives back the plugin load that FormCreate made.
 */
#include "display/fWeatherTest.h"

#include <cmath>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "display/uMain.h"
#include "foundation/uOEM.h"
#include "foundation/ui/frmCancelClose.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kDefaultTimerMs = 1000;
constexpr int kDefaultColumnWidth = 200;
constexpr int kChannelColumn = 0;
constexpr int kReadingColumn = 1;

const char* PeriodText(int32_t period)
{
    static const char* const kPeriods[] = {" (current)", " (am)", " (pm)", " (eve)", " (overnight)", " (day)",
                                           " (night)"};
    // A period outside 0 to 6 adds nothing to the text: 5 gives " (day)", while 7 or -1 gives an
    // empty string.
    return period >= 0 && period < 7 ? kPeriods[period] : "";
}

} // namespace

AnsiString ForecastItemText(const TWeatherForecastView& forecast)
{
    AnsiString text;
    // Date counts days, with the time of day as its fraction: 45000.5 differs from its floor and
    // is shown with a time, 45000 as a date alone. A forecast for exactly midnight therefore shows
    // no time.
    if (forecast.Date == 0)
        text = "Undated Forecast";
    else if (forecast.Date != std::floor(forecast.Date))
        text = FormatDateTime("ddd mmm d, yyyy t", forecast.Date);
    else
        text = FormatDateTime("ddd mmm d, yyyy", forecast.Date);
    return text + PeriodText(forecast.Period);
}

TfrmWeatherTest::TfrmWeatherTest(QWidget* owner)
    : TScaleForm(owner), lblWeatherStation(Named(new QLabel(this), "lblWeatherStation")),
      rbMetric(Named(new QRadioButton(QStringLiteral("Metric"), this), "rbMetric")),
      rbImperial(Named(new QRadioButton(QStringLiteral("Imperial"), this), "rbImperial")),
      pnlUnit(Named(new QWidget(this), "pnlUnit")), cbWeatherUnit(Named(new QComboBox(pnlUnit), "cbWeatherUnit")),
      cbForecasts(Named(new QComboBox(this), "cbForecasts")), memoForecast(Named(new QTextEdit(this), "memoForecast")),
      sg(Named(new QTableWidget(this), "sg")), Timer1(Named(new QTimer(this), "Timer1")),
      frameCancelClose1(Named(new TframeCancelClose(this), "frameCancelClose1")),
      lblNote(Named(new QLabel(QStringLiteral("NOTE: Data may take a few seconds to appear"), this), "lblNote"))
{
    setObjectName(QStringLiteral("frmWeatherTest"));
    setWindowTitle(QStringLiteral("Weather Data"));
    rbMetric->setChecked(true);
    memoForecast->setReadOnly(true);
    memoForecast->setMaximumHeight(90);
    auto* unitRow = new QHBoxLayout(pnlUnit);
    unitRow->setContentsMargins(0, 0, 0, 0);
    unitRow->addWidget(new QLabel(QStringLiteral("Unit:"), pnlUnit));
    unitRow->addWidget(cbWeatherUnit, 1);
    // Hidden explicitly because SelectedUnit takes this state to mean that there is no choice of
    // unit.
    pnlUnit->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblWeatherStation);
    auto* units = new QHBoxLayout;
    units->addWidget(rbMetric);
    units->addWidget(rbImperial);
    units->addStretch();
    layout->addLayout(units);
    layout->addWidget(pnlUnit);
    layout->addWidget(cbForecasts);
    layout->addWidget(memoForecast);
    layout->addWidget(sg, 1);
    layout->addWidget(lblNote);
    layout->addWidget(frameCancelClose1);

    Timer1->setInterval(kDefaultTimerMs);
    // Each pass arms the timer again when it ends, so the 1000 ms run from the end of one pass to
    // the start of the next, and a slow pass can't be overtaken by another.
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(cbWeatherUnit, &QComboBox::currentIndexChanged, this, [this] { cbWeatherUnitChange(); });
    connect(cbForecasts, &QComboBox::currentIndexChanged, this, [this] { cbForecastsChange(); });
    resize(460, 640);
    // Needs the widgets, the hidden unit panel and the timer settings above, as it may start the
    // timer.
    FormCreate();
    Loaded();
}

TfrmWeatherTest::~TfrmWeatherTest()
{
    // The child widgets still exist here, since the base destructor deletes them later;
    // FormDestroy can still stop the timer.
    FormDestroy();
}

void TfrmWeatherTest::FormCreate()
{
    TToolHooks& hooks = ToolHooks();
    if (hooks.LoadWeatherPlugin) {
        hooks.LoadWeatherPlugin(GetRegKey(), PluginFolder);
        // Remembers that a load was made, so that FormDestroy unloads only what this form loaded.
        FCounted = true;
        const AnsiString name = hooks.WeatherPluginName ? hooks.WeatherPluginName() : AnsiString();
        const AnsiString file = hooks.WeatherPluginFileName ? hooks.WeatherPluginFileName() : AnsiString();
        lblWeatherStation->setText(AnsiToQString(name + " (" + file + ")"));
    } else {
        lblWeatherStation->setText(QStringLiteral("Weather data is not available in this program."));
    }
    const int32_t units = hooks.CallWeatherMaxUnit ? hooks.CallWeatherMaxUnit() : 1;
    if (units > 1) {
        pnlUnit->show();
        // Adding the first item changes the current index, which would run FillForecasts while the
        // list is still being built. It is called once below instead.
        const QSignalBlocker block(cbWeatherUnit);
        for (int32_t unit = 0; unit < units; ++unit)
            cbWeatherUnit->addItem(
                AnsiToQString(hooks.GetWeatherUnitName ? hooks.GetWeatherUnitName(unit) : "Unit #" + IntToStr(unit + 1)));
        cbWeatherUnit->setCurrentIndex(0);
    }
    FillForecasts();

    if (hooks.WeatherChannels) {
        const std::vector<TWeatherChannelRow> table = hooks.WeatherChannels();
        // Two runs over the table put the channels with bit 0 of Flags clear first and those with
        // it set after them, each group in its given order: flags 0, 1, 2 are listed as 0, 2, 1.
        for (bool rates : {false, true})
            for (const TWeatherChannelRow& row : table)
                if (((row.Flags & 1) != 0) == rates)
                    FChannels.push_back(row);
    }
    sg->setColumnCount(2);
    sg->setHorizontalHeaderLabels({QStringLiteral("Information"), QStringLiteral("Reading")});
    sg->setRowCount(int(FChannels.size()));
    sg->verticalHeader()->hide();
    sg->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int row = 0; row < int(FChannels.size()); ++row) {
        auto* item = new QTableWidgetItem(AnsiToQString(FChannels[size_t(row)].DisplayName));
        // The row's index into FChannels travels with the item, and Timer1Timer finds the channel
        // by it rather than by the row's position.
        item->setData(Qt::UserRole, row);
        sg->setItem(row, kChannelColumn, item);
        sg->setItem(row, kReadingColumn, new QTableWidgetItem);
    }
    // The widths come to 300 and 100; the reading column then stretches over what is left.
    sg->setColumnWidth(kChannelColumn, kDefaultColumnWidth * 9 / 6);
    sg->setColumnWidth(kReadingColumn, kDefaultColumnWidth * 3 / 6);
    sg->horizontalHeader()->setStretchLastSection(true);
    // Without a formatter no pass is ever started from here, and the reading column stays blank.
    if (hooks.FormatWeatherToken)
        Timer1->start();
}

void TfrmWeatherTest::FormDestroy()
{
    Timer1->stop();
    if (FCounted && ToolHooks().UnloadWeatherPlugin)
        ToolHooks().UnloadWeatherPlugin();
    // Cleared so that a second call doesn't unload again.
    FCounted = false;
}

// FClosing is never reset, so a form that is done doesn't resume refreshing. Stopping the timer
// alone wouldn't do: a pass under way would arm it again at its end.
void TfrmWeatherTest::done(int result)
{
    // A refresh that is pumping events ends at its next row.
    FClosing = true;
    Timer1->stop();
    TModalForm::done(result);
}

int32_t TfrmWeatherTest::SelectedUnit() const
{
    // Asks isHidden, not isVisible: during FormCreate the form itself isn't on the screen yet, and
    // a panel already shown would still count as not visible. The result is -1 without a choice of
    // unit, else the index, with an empty selection taken as 0.
    return pnlUnit->isHidden() ? -1 : std::max(0, cbWeatherUnit->currentIndex());
}

void TfrmWeatherTest::Timer1Timer()
{
    Timer1->stop();
    // A cancel during a pass ends its loop but still arms the timer; the next tick arrives here,
    // reports done and leaves the timer stopped.
    if (frameCancelClose1->WasCancelled) {
        frameCancelClose1->SetDone();
        return;
    }
    TToolHooks& hooks = ToolHooks();
    if (hooks.ResetWeatherForPage)
        hooks.ResetWeatherForPage();
    if (cbForecasts->currentIndex() > 0)
        ShowForecast();
    // Read once, so a unit picked during a pass counts from the next one, whereas the metric or
    // imperial choice is read again for each row.
    const int32_t unit = SelectedUnit();
    for (int row = 0; row < sg->rowCount() && !frameCancelClose1->WasCancelled && !FClosing; ++row) {
        const TWeatherChannelRow& channel = FChannels[size_t(sg->item(row, kChannelColumn)->data(Qt::UserRole).toInt())];
        const int32_t word = channel.StyleWord | (rbImperial->isChecked() ? channel.ImperialBits : 0);
        const AnsiString reading = hooks.FormatWeatherToken ? hooks.FormatWeatherToken(channel.StyleName, word, unit)
                                                            : AnsiString("N/A");
        sg->item(row, kReadingColumn)->setText(AnsiToQString(reading));
        // Lets clicks on Cancel, close and the lists through between rows, and paints the readings
        // as they come. The handlers may run here, so the loop tests both flags again before the
        // next row.
        QApplication::processEvents();
    }
    if (!FClosing)
        Timer1->start();
}

void TfrmWeatherTest::FillForecasts()
{
    TToolHooks& hooks = ToolHooks();
    const QSignalBlocker block(cbForecasts);
    cbForecasts->clear();
    // The forecast calls take unit 0 when there is no choice of unit, while the channel formatter
    // is given the -1 itself.
    const int32_t unit = std::max(0, SelectedUnit());
    // This is the highest index, not a count: 2 gives three items. A negative answer or an absent
    // function becomes 0, so the list has at least one item.
    int32_t last = hooks.CallWeatherUnitMaxForecast ? hooks.CallWeatherUnitMaxForecast(unit) : -1;
    if (last < 0)
        last = 0;
    for (int32_t i = 0; i <= last; ++i) {
        const TWeatherForecastView forecast = hooks.GetWeatherForecast ? hooks.GetWeatherForecast(unit, i)
                                                                       : TWeatherForecastView{};
        cbForecasts->addItem(AnsiToQString(ForecastItemText(forecast)), i);
    }
    // Signals are still blocked here, so the memo has to be filled by the direct call that
    // follows.
    cbForecasts->setCurrentIndex(0);
    ShowForecast();
}

void TfrmWeatherTest::ShowForecast()
{
    TToolHooks& hooks = ToolHooks();
    // The list position serves as the forecast's index, which holds because FillForecasts adds the
    // items in order from 0.
    const int32_t index = std::max(0, cbForecasts->currentIndex());
    const TWeatherForecastView forecast =
        hooks.GetWeatherForecast ? hooks.GetWeatherForecast(std::max(0, SelectedUnit()), index) : TWeatherForecastView{};
    memoForecast->setPlainText(AnsiToQString(forecast.Text));
}

void TfrmWeatherTest::cbForecastsChange()
{
    ShowForecast();
}

void TfrmWeatherTest::cbWeatherUnitChange()
{
    // Forecasts belong to a unit, so the list is rebuilt and its selection returns to the first
    // item.
    FillForecasts();
}

} // namespace kym
