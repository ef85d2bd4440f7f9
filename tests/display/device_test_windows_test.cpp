// The operator's device tools: "VCR Control" against a stand-in controller host (a unit range
// of 3 to 5, a controller without units, one that does not load, hiding and showing again)
// and "Weather Data" against a stand-in weather host (one unit or several, imperial units,
// forecasts, closing while a refresh runs), and both while no host is installed.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>

#include "display/fVCRCommander.h"
#include "display/fWeatherTest.h"
#include "display/uToolHooks.h"
#include "foundation/ui/frmCancelClose.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/qtstrings.h"
#include "tests/display/program_helpers.h"

namespace kym {
namespace {

class DeviceTestWindowsTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        FKept = ToolHooks();
        ToolHooks() = TToolHooks();
    }
    void TearDown() override
    {
        ToolHooks() = FKept;
        ProgramEnvironment::TearDown();
    }

private:
    TToolHooks FKept;
};

// --- VCR Control

struct TStandInController {
    // Every number asked for is noted, including those that fail to load, so the length counts
    // attempts.
    std::vector<int> Loads;
    int Frees = 0;
    std::vector<std::pair<int, int>> Sent;
    // Controller 1: units 3 to 5 play; unit 4 also records. Controller 3 has no unit.
    void Install()
    {
        TToolHooks& h = ToolHooks();
        h.LoadController = [this](const AnsiString&, int32_t number) {
            Loads.push_back(number);
            // Set even when the load then fails, so a failed number 2 would be named "Empty deck"
            // here. The error title the test expects must come from the window.
            Current = number;
            return number == 1 || number == 3;
        };
        h.CurrentControllerName = [this] { return AnsiString(Current == 1 ? "Stand-in VCR" : "Empty deck"); };
        h.ControllerSupport = [this](int32_t unit, int32_t command) {
            if (Current != 1 || unit < 3 || unit > 5)
                return false;
            // Units 3 to 5 support commands 0 and 4, and unit 4 also 7. Unit 4 with command 1
            // gives false, and so does unit 3 with command 7.
            return command == 0 || command == 4 || (command == 7 && unit == 4);
        };
        h.ControllerCommand = [this](int32_t unit, int32_t command, int32_t seconds, const AnsiString& text) {
            // The window's buttons send plain commands, with neither a duration nor a text.
            EXPECT_EQ(seconds, 0);
            EXPECT_TRUE(text.empty());
            Sent.emplace_back(unit, command);
            return true;
        };
        h.FreeControllers = [this] { ++Frees; };
    }
    int Current = 0;
};

TEST_F(DeviceTestWindowsTest, TheUnitSpinKeepsToTheUnitsThatPlayAndTheButtonsToWhatTheUnitSupports)
{
    TStandInController vcr;
    vcr.Install();
    TfrmVCRCommander window;
    // 0 lies below the usable range, so showing the window has to move the value up to 3.
    window.spnUnit->setValue(0);
    window.show();
    EXPECT_EQ(window.lblTitle->text(), QStringLiteral("Stand-in VCR"));
    EXPECT_EQ(window.spnUnit->minimum(), 3);
    EXPECT_EQ(window.spnUnit->maximum(), 5);
    EXPECT_EQ(window.spnUnit->value(), 3);
    EXPECT_TRUE(window.pnlUnit->isEnabled());
    EXPECT_TRUE(window.pnlCommands->isEnabled());
    EXPECT_TRUE(window.Commands[0]->isEnabled());
    EXPECT_FALSE(window.Commands[7]->isEnabled());
    // Changing the unit must refresh the buttons at once: command 7 was disabled for unit 3 and
    // becomes available for unit 4.
    window.spnUnit->setValue(4);
    EXPECT_TRUE(window.Commands[7]->isEnabled());
    EXPECT_FALSE(window.Commands[1]->isEnabled());
    window.Commands[7]->click();
    window.Commands[0]->click();
    EXPECT_EQ(vcr.Sent, (std::vector<std::pair<int, int>>{{4, 7}, {4, 0}}));

    // A controller without a unit that plays, and one that does not load, disable everything.
    window.spnController->setValue(3);
    EXPECT_EQ(window.lblTitle->text(), QStringLiteral("Empty deck"));
    EXPECT_FALSE(window.pnlCommands->isEnabled());
    EXPECT_FALSE(window.pnlUnit->isEnabled());
    // The range left by controller 1 must not linger: with no usable unit the maximum falls to 0.
    EXPECT_EQ(window.spnUnit->maximum(), 0);
    window.spnController->setValue(2);
    EXPECT_EQ(window.lblTitle->text(), QStringLiteral("Unable to initialize controller 2"));
    EXPECT_FALSE(window.pnlCommands->isEnabled());

    // Hiding frees the controllers; showing again loads the controller anew.
    window.spnController->setValue(1);
    // Counted after the change back to controller 1, so that the load on showing again is the only
    // one added.
    const size_t loads = vcr.Loads.size();
    window.close();
    // Exactly one: changing controllers earlier in the test did not free them, only closing the
    // window does.
    EXPECT_EQ(vcr.Frees, 1);
    window.show();
    EXPECT_EQ(vcr.Loads.size(), loads + 1);
    EXPECT_EQ(vcr.Loads.back(), 1);
}

TEST_F(DeviceTestWindowsTest, WithoutAControllerHostTheWindowSaysSoAndSendsNothing)
{
    TfrmVCRCommander window;
    // The hook table is empty here, so the window has to check for a missing hook before it calls
    // one.
    window.show();
    EXPECT_EQ(window.lblTitle->text(), QStringLiteral("VCR control is not available in this program."));
    EXPECT_FALSE(window.pnlCommands->isEnabled());
    window.close();
}

// --- Weather Data

struct TStandInStation {
    int32_t Units = 1;
    int Loads = 0;
    int Unloads = 0;
    // One entry per formatted reading, as style, format word and unit joined by slashes.
    std::vector<std::string> Formatted;
    // Runs in the middle of a refresh, after the reading is noted, which lets a test act while the
    // window is still filling its table.
    std::function<void()> OnFormat;
    void Install()
    {
        TToolHooks& h = ToolHooks();
        // Counts the load and reports success in one expression, as the count is at least 1 after
        // the increment.
        h.LoadWeatherPlugin = [this](const AnsiString&, const AnsiString&) { return ++Loads > 0; };
        h.UnloadWeatherPlugin = [this] { ++Unloads; };
        h.WeatherPluginName = [] { return AnsiString("Stand-in Station"); };
        h.WeatherPluginFileName = [] { return AnsiString("wxlink_standin.so"); };
        h.CallWeatherMaxUnit = [this] { return Units; };
        h.GetWeatherUnitName = [](int32_t unit) { return "Mast " + std::to_string(unit); };
        // The answer is the highest forecast index, not a count: 1 means forecasts 0 and 1, and -1
        // means none.
        h.CallWeatherUnitMaxForecast = [](int32_t unit) { return unit == 0 ? 1 : -1; };
        h.GetWeatherForecast = [](int32_t unit, int32_t index) {
            TWeatherForecastView f;
            f.Found = true;
            // Index 0 has neither date nor period and appears as "Undated Forecast (current)";
            // index 1 has a date and period 2, which appears as "(pm)".
            f.Date = index == 0 ? 0 : EncodeDate(2026, 12, 15);
            f.Period = index == 0 ? 0 : 2;
            f.Text = "Forecast " + std::to_string(unit) + "." + std::to_string(index);
            return f;
        };
        h.WeatherChannels = [] {
            // The rate row is placed between the two others so that the window has to move it to
            // the end. The last two numbers are the format word and the bit added for imperial
            // units; humidity has none.
            return std::vector<TWeatherChannelRow>{
                {20, 0, "Outdoor Temperature", "Temperature", 0x00, 0x100},
                {23, 1, "Outdoor Temperature (Daily Rate)", "Temperature", 0x30, 0x100},
                {80, 0, "Outdoor Humidity", "Humidity", 0x00, 0}};
        };
        h.FormatWeatherToken = [this](const AnsiString& style, int32_t word, int32_t unit) {
            Formatted.push_back(style + "/" + std::to_string(word) + "/" + std::to_string(unit));
            if (OnFormat)
                OnFormat();
            return AnsiString("reading");
        };
    }
};

TEST_F(DeviceTestWindowsTest, OneUnitHidesTheSelectorAndEveryReadingIsForNoParticularUnit)
{
    TStandInStation station;
    station.Install();
    {
        TfrmWeatherTest form;
        // With the timer stopped, refreshes run only when the test calls the handler, so the noted
        // readings do not depend on timing.
        form.Timer1->stop();
        EXPECT_EQ(form.lblWeatherStation->text(), QStringLiteral("Stand-in Station (wxlink_standin.so)"));
        EXPECT_TRUE(form.pnlUnit->isHidden());
        // Rate channels come last.
        ASSERT_EQ(form.sg->rowCount(), 3);
        EXPECT_EQ(form.sg->item(1, 0)->text(), QStringLiteral("Outdoor Humidity"));
        EXPECT_EQ(form.sg->item(2, 0)->text(), QStringLiteral("Outdoor Temperature (Daily Rate)"));
        ASSERT_EQ(form.cbForecasts->count(), 2);
        EXPECT_EQ(form.cbForecasts->itemText(0), QStringLiteral("Undated Forecast (current)"));
        EXPECT_EQ(form.cbForecasts->itemText(1), QStringLiteral("Tue Dec 15, 2026 (pm)"));
        EXPECT_EQ(form.memoForecast->toPlainText(), QStringLiteral("Forecast 0.0"));

        form.Timer1Timer();
        // A unit of -1 asks for no particular unit. The rate row's word 0x30 shows as 48 and comes
        // last, following the order of the table.
        EXPECT_EQ(station.Formatted,
                  (std::vector<std::string>{"Temperature/0/-1", "Humidity/0/-1", "Temperature/48/-1"}));
        EXPECT_EQ(form.sg->item(0, 1)->text(), QStringLiteral("reading"));
        station.Formatted.clear();
        // Imperial adds 0x100 to the word where the channel has that bit: 0 becomes 256 and 48
        // becomes 304, while humidity stays 0.
        form.rbImperial->setChecked(true);
        form.Timer1Timer();
        EXPECT_EQ(station.Formatted,
                  (std::vector<std::string>{"Temperature/256/-1", "Humidity/0/-1", "Temperature/304/-1"}));
        // A completed refresh starts the timer again, so it has to be stopped once more before the
        // form goes.
        EXPECT_TRUE(form.Timer1->isActive());
        form.Timer1->stop();
    }
    // Checked after the inner block because it is the form's destruction that unloads the plug-in.
    EXPECT_EQ(station.Loads, 1);
    EXPECT_EQ(station.Unloads, 1);
}

TEST_F(DeviceTestWindowsTest, SeveralUnitsAreListedAndTheSelectedOneIsRead)
{
    TStandInStation station;
    // A second unit is enough to bring up the selector, and readings then carry the chosen unit's
    // number instead of -1.
    station.Units = 2;
    station.Install();
    TfrmWeatherTest form;
    form.Timer1->stop();
    EXPECT_FALSE(form.pnlUnit->isHidden());
    ASSERT_EQ(form.cbWeatherUnit->count(), 2);
    EXPECT_EQ(form.cbWeatherUnit->itemText(1), QStringLiteral("Mast 1"));
    // Unit 1 reports -1 as its highest forecast index, so the list must shrink from two entries to
    // one.
    form.cbWeatherUnit->setCurrentIndex(1);
    // A unit without forecasts still lists the first one.
    EXPECT_EQ(form.cbForecasts->count(), 1);
    EXPECT_EQ(form.memoForecast->toPlainText(), QStringLiteral("Forecast 1.0"));
    form.Timer1Timer();
    EXPECT_EQ(station.Formatted.front(), "Temperature/0/1");
    form.Timer1->stop();
}

TEST_F(DeviceTestWindowsTest, ClosingWhileARefreshRunsEndsTheRefreshFirst)
{
    TStandInStation station;
    station.Install();
    // Held by pointer so that the test can destroy the form at a chosen moment and check the
    // unloading.
    auto form = std::make_unique<TfrmWeatherTest>();
    form->Timer1->stop();
    TfrmWeatherTest* shown = form.get();
    station.OnFormat = [&] {
        if (station.Formatted.size() == 1)
            shown->done(mrCancel);
    };
    shown->Timer1Timer();
    // A full refresh would format three channels. One entry shows that the loop stopped right
    // after the close.
    EXPECT_EQ(station.Formatted.size(), 1u);
    // An interrupted refresh must not start the timer again, or it would fire for a window already
    // closed.
    EXPECT_FALSE(shown->Timer1->isActive());
    form.reset();
    EXPECT_EQ(station.Unloads, 1);

    // Cancel turns the button into Close and stops refreshing.
    station.OnFormat = nullptr;
    TfrmWeatherTest again;
    again.Timer1->stop();
    again.frameCancelClose1->btnCancelClose->click();
    // Called directly after the cancel to show that even a late tick does not start the timer
    // again.
    again.Timer1Timer();
    EXPECT_TRUE(again.frameCancelClose1->CloseMode);
    EXPECT_FALSE(again.Timer1->isActive());
}

TEST_F(DeviceTestWindowsTest, WithoutAWeatherHostTheWindowSaysSo)
{
    TfrmWeatherTest form;
    // The label is set on construction, without the form being shown, and with no channels to list
    // the table stays empty and the timer idle.
    EXPECT_EQ(form.lblWeatherStation->text(), QStringLiteral("Weather data is not available in this program."));
    EXPECT_EQ(form.sg->rowCount(), 0);
    EXPECT_FALSE(form.Timer1->isActive());
}

} // namespace
} // namespace kym
