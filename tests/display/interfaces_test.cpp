// The Interfaces page: discovery of every plug-in family from a scratch folder, loading and
// saving the settings, the serial parameters and the rainfall history.
#include <cmath>
#include <cstring>
#include <fstream>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "display/fInterfaces.h"
#include "display/uRainfallHistory.h"
#include "foundation/uBase.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/qtstrings.h"
#include "tests/display/device_helpers.h"
#include "tests/common/wait_for.h"

namespace kym::displaytest {
namespace {

// The "Disabled" entry at index 0 is returned too, so the nth plug-in of a family sits at index n,
// both in these lists and in the setCurrentIndex calls below.
std::vector<AnsiString> Items(QComboBox* list)
{
    std::vector<AnsiString> items;
    for (int i = 0; i < list->count(); ++i)
        items.push_back(QStringToAnsi(list->itemText(i)));
    return items;
}

// Fixture for the page tests. InterfacesHooks() is state shared by the whole process, so SetUp
// copies it before putting its own functions in and TearDown puts the copy back. Plug-ins are
// recorder libraries that the tests place in the Plugins folder and that log the calls they
// receive.
class InterfacesTab : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        SavedHooks = InterfacesHooks();
        // The weather plug-in contract's inquiry: the recorder hands back its block's address.
        InterfacesHooks().WeatherInquire = [](HMODULE module, TWeatherInquiryBlock& block) {
            // The export is looked up by name and may be absent. The hook then answers false
            // before anything is called through the null pointer.
            auto inquire = GetProc<void* (*)()>(module, "WeatherInquire");
            if (!inquire)
                return false;
            // Exactly block.size() bytes are copied, so the address handed back must have that
            // many behind it. After the copy the caller's block no longer depends on the library's
            // memory.
            std::memcpy(block.data(), inquire(), block.size());
            return true;
        };
        // Raw totals are 2540 to the displayed unit. Total 1 is 3810 and shows as 1.50; total 3 is
        // 11430 and shows as 4.50.
        InterfacesHooks().ReadRainfallTotal = [](int n) { return n * 2540.0 * 1.5; };
        // The lambda holds this fixture's address, so it must not outlive the test; TearDown
        // replaces it before the fixture is destroyed.
        InterfacesHooks().WriteRainfallTotal = [this](int n, double value) { Written.push_back({n, value}); };
    }
    void TearDown() override
    {
        InterfacesHooks() = SavedHooks;
        DeviceTest::TearDown();
    }
    // One library or more for every family, with prefixes and extensions in mixed case to show
    // that the file pattern ignores case.
    void AddAllFamilies()
    {
        AddRecorder("wxlink_davis.so");
        AddRecorder("VIDWIN_rec.SO");
        AddRecorder("vidwin_plain.so", "plain");
        AddRecorder("VCR_deck.so");
        AddRecorder("SWT_matrix.so");
        AddRecorder("CTC_relay.so");
        AddRecorder("libvidwin_x.so");                   // not the family's pattern
        // The name fits the contact family but the content can't be loaded, so it must be missing
        // from the list without an error. The temporary stream closes at the end of the statement,
        // which puts the text on disk before discovery.
        std::ofstream(Plugins + "CTC_broken.so") << "not a library";
    }

    TInterfacesHooks SavedHooks;
    // Total number and raw value of each write, in call order.
    std::vector<std::pair<int, double>> Written;
};

TEST_F(InterfacesTab, DiscoversEveryFamilyAndIntroducesEachLibrary)
{
    AddAllFamilies();
    // The recorder logs both values in decimal: 0x4242 is 16962 and 0xC001 is 49153, the two
    // numbers expected after KymInit below.
    MainWindowHandle = 0x4242;
    KymSystemMessage = 0xC001;
    TframeInterfaces page;
    page.Discover(Plugins);
    EXPECT_EQ(Items(page.cbWeatherInterface), (std::vector<AnsiString>{"Disabled", "Recorder Weather (wxlink_davis.so)"}));
    // The order is case-sensitive: capital V sorts before small v. Ignoring case, vidwin_plain
    // would come before VIDWIN_rec, and the indexes used by the other tests would shift.
    EXPECT_EQ(Items(page.cbOverlayInterface),
              (std::vector<AnsiString>{"Disabled", "Recorder Overlay (VIDWIN_rec.SO)", "Recorder Overlay (vidwin_plain.so)"}));
    EXPECT_EQ(Items(page.cbVCRInterface), (std::vector<AnsiString>{"Disabled", "Recorder VCR (VCR_deck.so)"}));
    EXPECT_EQ(Items(page.cbSwitcherInterface), (std::vector<AnsiString>{"Disabled", "Recorder Switcher (SWT_matrix.so)"}));
    EXPECT_EQ(Items(page.cbContactInterface), (std::vector<AnsiString>{"Disabled", "Recorder Contact (CTC_relay.so)"}));
    const auto calls = RawCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "VCR_deck.so KymInit 16962 49153"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "VCR_deck.so VCRInquire 256"), calls.end());
    EXPECT_EQ(page.cbOverlayInterface->currentIndex(), 0);
    // Both are globals that outlive the test. The checks above are EXPECTs, which carry on after a
    // failure, so the reset is still reached.
    MainWindowHandle = 0;
    KymSystemMessage = 0;

    // Without the weather contract's inquiry no weather plug-in is offered.
    InterfacesHooks().WeatherInquire = nullptr;
    EXPECT_TRUE(DiscoverPlugins(TPluginFamily::Weather, Plugins).empty());
    // A folder others may write to is not searched.
    ::chmod(Plugins.c_str(), 0777);
    // VCR_deck.so is still in the folder and was found above, so the empty result comes from the
    // folder's mode alone.
    EXPECT_TRUE(DiscoverPlugins(TPluginFamily::VCR, Plugins).empty());
}

TEST_F(InterfacesTab, WeatherNamesAreReadOnlyWithinTheirFortyBytes)
{
    TWeatherInquiryBlock block{};
    // The name field runs from byte 4 to byte 43 and is filled to the brim with no closing zero.
    // The flags follow at byte 44, so a reader that went on looking for a zero would add their
    // bytes to the name.
    std::memset(block.data() + 4, 'W', 40);
    const int32_t flags = 6;
    std::memcpy(block.data() + 44, &flags, 4);
    const TDLLproperties props = WeatherPropertiesOfBlock(block);
    EXPECT_EQ(props.DisplayName, AnsiString(40, 'W'));
    EXPECT_EQ(props.Flags, 6);

    AddRecorder("wxlink_long.so");
    // The text has 46 characters; the first 40 end with "forty", so " bytes" is cut off. This
    // takes the same limit through a loaded library instead of a block built by hand.
    setenv("KYM_REC_NAME", "A station name that is longer than forty bytes", 1);
    const auto found = DiscoverPlugins(TPluginFamily::Weather, Plugins);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].DisplayName, "A station name that is longer than forty");
}

// Both libraries report the same flags, so each row shows how the two families read one value.
// Flag 1 enables both properties buttons, 2 shows the serial panel, 4 enables only the weather
// button and 8 shows the switcher label for the VCR.
TEST_F(InterfacesTab, FlagsDriveThePropertiesButtonsAndPanels)
{
    AddRecorder("wxlink_davis.so");
    AddRecorder("VCR_deck.so");
    struct Case {
        int32_t Flags;
        bool WeatherProperties, SerialPanel, VCRProperties, Switches;
    };
    const Case cases[] = {
        {0, false, false, false, false}, {1, true, false, true, false}, {2, false, true, false, false},
        {4, true, false, false, false},  {8, false, false, false, true},
    };
    for (const Case& c : cases) {
        // Set before Discover, because the flags are taken from the libraries when they are
        // inquired. A new page for each row keeps the previous row's state out.
        setenv("KYM_REC_FLAGS", std::to_string(c.Flags).c_str(), 1);
        TframeInterfaces page;
        // Qt reports a child as not visible while its window is hidden, so without this the
        // isVisible checks would be false for every row.
        page.show();
        page.Discover(Plugins);
        // The list starts at 0, so going to 1 is a real change and sends the signal that updates
        // the buttons and panels.
        page.cbWeatherInterface->setCurrentIndex(1);
        page.cbVCRInterface->setCurrentIndex(1);
        EXPECT_EQ(page.btnWeatherProperties->isEnabled(), c.WeatherProperties) << c.Flags;
        EXPECT_EQ(page.pnlSerial->isVisible(), c.SerialPanel) << c.Flags;
        EXPECT_EQ(page.btnVCRProperties->isEnabled(), c.VCRProperties) << c.Flags;
        EXPECT_EQ(page.lblIsSwitcher->isVisible(), c.Switches) << c.Flags;
    }
}

TEST_F(InterfacesTab, LoadAndSaveTheChoicesPortsAndControllers)
{
    AddAllFamilies();
    // Spelled in lower case on purpose. The match is the third entry, index 2, and saving later
    // writes the entry's own spelling back.
    Settings.OverlayInterface = "recorder overlay (vidwin_plain.so)";
    Settings.ContactInterface = "Gone (CTC_gone.so)";
    Settings.SwitcherInterface = "Recorder Switcher (SWT_matrix.so)";
    Settings.VCRInterfaces.Add("2=Recorder VCR (VCR_deck.so)");
    // Key 10 begins with the digit 1, yet controller 1 must come up as "Disabled": the whole
    // number has to match. The library is also absent, which matters when saving.
    Settings.VCRInterfaces.Add("10=Old (VCR_old.so)");
    // A negative port means a direct connection to the port of that number, so -3 is shown as
    // "Direct to COM3:".
    Settings.WeatherPort = -3;
    Settings.WeatherConfig = {'b', 'a', 'u', 'd', '=', '1', 0};

    TframeInterfaces page;
    page.Discover(Plugins);
    // Must follow Discover, since the saved names are looked up among the entries that discovery
    // put in the lists.
    page.LoadFromConfig(Settings);
    EXPECT_EQ(page.cbOverlayInterface->currentIndex(), 2) << "names compare without case";
    EXPECT_EQ(page.cbContactInterface->currentIndex(), -1) << "a library no longer there selects nothing";
    EXPECT_EQ(page.cbVCRInterface->currentIndex(), 0) << "controller 1 has no choice";
    EXPECT_EQ(QStringToAnsi(page.cbWeatherPort->currentText()), "Direct to COM3:");
    // Readings are padded to eight characters with two decimals, hence the four leading spaces.
    EXPECT_EQ(QStringToAnsi(page.edWeek->text()), "    1.50");
    EXPECT_EQ(QStringToAnsi(page.edYear->text()), "    4.50");

    // Each controller number keeps its own choice while the page is open.
    page.seController->setValue(2);
    EXPECT_EQ(page.cbVCRInterface->currentIndex(), 1);
    // Controller 2 is switched off and controller 3 switched on, with a move between them each
    // time. Going back and forth then shows that a choice is kept under the number that was
    // current when it was made.
    page.cbVCRInterface->setCurrentIndex(0);
    page.seController->setValue(3);
    page.cbVCRInterface->setCurrentIndex(1);
    page.seController->setValue(2);
    EXPECT_EQ(page.cbVCRInterface->currentIndex(), 0);
    page.seController->setValue(3);
    EXPECT_EQ(page.cbVCRInterface->currentIndex(), 1);
    // Nothing reached the settings yet (Cancel would leave them as they were).
    EXPECT_EQ(Settings.VCRInterfaces.Values("2"), "Recorder VCR (VCR_deck.so)");

    // One valid, one empty and one unreadable reading. Only the first is written on saving: 2.00
    // times 2540 gives 5080 for total 1, and the other two totals stay untouched.
    page.edWeek->setText("  2.00");
    page.edMonth->clear();
    page.edYear->setText("x");
    page.cbWeatherPort->setCurrentIndex(0);
    page.SaveToConfig(Settings);
    EXPECT_EQ(Settings.OverlayInterface, "Recorder Overlay (vidwin_plain.so)");
    // With nothing selected an empty name is saved, so the entry for the vanished library is gone
    // after OK.
    EXPECT_EQ(Settings.ContactInterface, "");
    EXPECT_EQ(Settings.SwitcherInterface, "Recorder Switcher (SWT_matrix.so)");
    EXPECT_EQ(Settings.VCRInterfaces.Values("2"), "");
    EXPECT_EQ(Settings.VCRInterfaces.Values("3"), "Recorder VCR (VCR_deck.so)");
    // Controller 10 was never visited, so its entry survives the save although its library is not
    // in the folder.
    EXPECT_EQ(Settings.VCRInterfaces.Values("10"), "Old (VCR_old.so)");
    EXPECT_EQ(Settings.WeatherPort, 0);
    EXPECT_EQ(Written, (std::vector<std::pair<int, double>>{{1, 5080.0}}));
}

TEST_F(InterfacesTab, DirectPortParametersAndTheSerialConfiguration)
{
    const std::vector<uint8_t> block = {'b', 'a', 'u', 'd', '=', '4', '8', '0', '0', 0};
    // Stored text is proposed only if the stored port is the negative of the port asked for.
    // Stored -2 with port 2 gives the block's "baud=4800"; stored -3 with port 2 gives the default
    // line, as does an empty block.
    EXPECT_EQ(DirectPortProposal({}, 0, 2), "baud=19200 parity=N stop=1 data=8 flow=none");
    EXPECT_EQ(DirectPortProposal(block, -2, 2), "baud=4800");
    EXPECT_EQ(DirectPortProposal(block, -3, 2), "baud=19200 parity=N stop=1 data=8 flow=none");
    EXPECT_EQ(DirectPortProposal({'x', 'y'}, -1, 1), "xy") << "a block without its zero stops at its end";

    struct Case {
        const char* Text;
        const char* Baud;
        int Parity, Stop, Data;
        const char* Flow;
    };
    // Parity, Stop and Data are positions counted from zero: stop 1, 1.5 and 2 give 0, 1 and 2,
    // and data 5 to 8 give 0 to 3. A missing or unknown value gives -1 or empty text. Keys may
    // come in any order and case, and Flow comes back in capitals.
    const Case cases[] = {
        {"BAUD=9600 PARITY=N STOP=1 DATA=8 FLOW=NONE", "9600", 0, 0, 3, "NONE"},
        {"baud=2400 parity=even stop=1.5 data=7 flow=xon/xoff", "2400", 2, 1, 2, "XON/XOFF"},
        {"PARITY=Q STOP=3 DATA=9", "", -1, -1, -1, ""},
        {"PARITY=s DATA=5 STOP=2", "", 4, 2, 0, ""},
    };
    for (const Case& c : cases) {
        const TSerialParams p = ParseSerialParameters(c.Text);
        EXPECT_EQ(p.Baud, c.Baud) << c.Text;
        EXPECT_EQ(p.Parity, c.Parity) << c.Text;
        EXPECT_EQ(p.Stop, c.Stop) << c.Text;
        EXPECT_EQ(p.Data, c.Data) << c.Text;
        EXPECT_EQ(p.Flow, c.Flow) << c.Text;
    }
    TSerialParams p;
    p.Baud = "115200";
    p.Parity = 1;
    p.Stop = 2;
    p.Data = 3;
    p.Flow = "CTS/RTS";
    // The old text is the base: its BAUD=300 gives way to 115200, while EXTRA, a key the parser
    // has no field for, has to survive. Parsing the result again checks the values without fixing
    // the order of the keys.
    const AnsiString composed = ComposeSerialParameters("BAUD=300 EXTRA=1", p);
    const TSerialParams back = ParseSerialParameters(composed);
    EXPECT_EQ(back.Baud, "115200");
    EXPECT_EQ(back.Parity, 1);
    EXPECT_EQ(back.Stop, 2);
    EXPECT_EQ(back.Data, 3);
    EXPECT_EQ(back.Flow, "CTS/RTS");
    EXPECT_NE(composed.find("EXTRA=1"), AnsiString::npos);

    // Typed text counts when OK is clicked straight from the edit.
    TfrmSerialConfig form;
    // Has to be set up before Execute, which does not return until the form is closed.
    kymtest::WhenModal([&form](QWidget*) {
        // In Qt, setText does not send editingFinished, so the OK click itself has to take this
        // text over.
        form.edParameters->setText("BAUD=38400 PARITY=O STOP=2 DATA=7 FLOW=NONE");
        form.cbPort->setEditText(" COM5 ");
        form.btnOK->click();
    }, "the serial port settings");
    AnsiString port = "COM1", parameters;
    ASSERT_TRUE(form.Execute(port, parameters));
    // The spaces typed around the port name are trimmed.
    EXPECT_EQ(port, "COM5");
    EXPECT_EQ(parameters, "BAUD=38400 PARITY=O STOP=2 DATA=7 FLOW=NONE");
    // The parity list followed the typed PARITY=O, so the text and the lists agree after OK.
    EXPECT_EQ(form.cbParity->currentText(), "ODD");
}

TEST_F(InterfacesTab, PropertiesCallEachFamilysSettingsExport)
{
    AddRecorder("vidwin_rec.so");
    AddRecorder("vidwin_plain.so", "plain");
    AddRecorder("VCR_deck.so");
    setenv("KYM_REC_FLAGS", "1", 1);
    TframeInterfaces page;
    page.Discover(Plugins);
    Calls();
    // Plug-ins get the top-level window as owner. This page has no parent, so that is the page
    // itself.
    const std::string owner = std::to_string(WindowHandle(page.window()));
    // Both names are in lower case here, so plain sorts first and rec is at index 2.
    page.cbOverlayInterface->setCurrentIndex(2); // vidwin_rec.so: has the Ex form
    page.btnPropertiesClick(TPluginFamily::Overlay);
    // The plain library is expected to get OverlayConfigure, the call without the extra argument,
    // where the Ex form is not used.
    page.cbOverlayInterface->setCurrentIndex(1);
    page.btnPropertiesClick(TPluginFamily::Overlay);
    // The number comes before the choice because a VCR choice belongs to the controller current at
    // that moment.
    page.seController->setValue(7);
    page.cbVCRInterface->setCurrentIndex(1);
    page.btnPropertiesClick(TPluginFamily::VCR);
    const auto calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "OverlayConfigureEx " + owner + " 0"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "OverlayConfigure " + owner), calls.end());
    const auto select = std::find(calls.begin(), calls.end(), "VCRController 7");
    ASSERT_NE(select, calls.end());
    // The controller must be selected directly before its settings open, so the next logged call
    // is checked and not just its presence.
    EXPECT_EQ(*(select + 1), "VCRConfigure " + owner);
}

// --- rainfall history

void PutPair(std::vector<uint8_t>& file, size_t pair, double value, double time)
{
    if (file.size() < (pair + 1) * 16)
        file.resize((pair + 1) * 16);
    std::memcpy(file.data() + pair * 16, &value, 8);
    std::memcpy(file.data() + pair * 16 + 8, &time, 8);
}

TEST(RainfallHistory, SummaryRowsThenEveryDayWithRain)
{
    const double day = EncodeDate(2026, 3, 14) + EncodeTime(6, 30, 0, 0);
    std::vector<uint8_t> file(kRainfallFileSize);
    // Pairs 0 to 3 are the last, week, month and year readings. Week and year are left at zero and
    // become "No ... Reading" rows; pairs 5, 6 and 1023 are read as days.
    PutPair(file, 0, 254, day);
    PutPair(file, 2, 5080, day - 10);
    PutPair(file, 5, 127, day - 2);
    // The zero time alone marks the day as unused; its value of 999 is ignored.
    PutPair(file, 6, 999, 0); // unused day
    PutPair(file, 1023, 2540 * 3, day - 1);
    const auto rows = RainfallHistoryRows(file.data(), file.size());
    // Four summary rows, which are always present, plus the days in pairs 5 and 1023.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].Time, "2026/03/14 06:30 Last");
    EXPECT_EQ(rows[0].Reading, "    0.10");
    EXPECT_EQ(rows[1].Time, "No Week Reading");
    EXPECT_EQ(rows[1].Reading, "");
    EXPECT_EQ(rows[2].Time, "2026/03/04 06:30 Month");
    EXPECT_EQ(rows[2].Reading, "    2.00");
    EXPECT_EQ(rows[3].Time, "No Year Reading");
    EXPECT_EQ(rows[4].Time, "2026/03/12 06:30");
    EXPECT_EQ(rows[4].Reading, "    0.05");
    EXPECT_EQ(rows[5].Reading, "    3.00");
}

TEST(RainfallHistory, ShortDamagedAndOverlongFiles)
{
    const double day = EncodeDate(2026, 3, 14);
    // Under ten records (five pairs): only the four summary rows.
    std::vector<uint8_t> shortFile;
    PutPair(shortFile, 1, 100, day);
    // Nine doubles make 72 bytes, four pairs and a half. Pair 1 lies in bytes 16 to 31 and is
    // still read as the week row.
    shortFile.resize(9 * 8);
    auto rows = RainfallHistoryRows(shortFile.data(), shortFile.size());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].Time, "2026/03/14 00:00 Week");
    EXPECT_EQ(rows[3].Time, "No Year Reading");
    EXPECT_EQ(RainfallHistoryRows(nullptr, 0).size(), 4u);

    std::vector<uint8_t> damaged(kRainfallFileSize);
    // The two halves of a pair fail separately: a bad value spoils only the reading and a bad time
    // only the time. 1e300 and -1e9 are finite numbers, so a test for NaN and infinity would not
    // be enough.
    PutPair(damaged, 0, NAN, day);
    PutPair(damaged, 1, 10, INFINITY);
    PutPair(damaged, 5, 1e300, day);
    PutPair(damaged, 6, 10, -1e9);
    rows = RainfallHistoryRows(damaged.data(), damaged.size());
    // Damaged days keep their rows and are marked "unreadable" instead of being dropped like
    // unused ones.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].Reading, "unreadable");
    EXPECT_EQ(rows[1].Time, "unreadable");
    EXPECT_EQ(rows[4].Reading, "unreadable");
    EXPECT_EQ(rows[5].Time, "unreadable");

    // Exactly the file's size is read, and a byte more is never looked at.
    std::vector<uint8_t> longer(kRainfallFileSize + 16);
    PutPair(longer, 1023, 1, day);
    PutPair(longer, 1024, 2, day);
    // Four summary rows and pair 1023, the last one read; pair 1024 would have made a sixth row.
    EXPECT_EQ(RainfallHistoryRows(longer.data(), longer.size()).size(), 5u);
}

TEST_F(InterfacesTab, HistoryFileFromDisk)
{
    std::vector<uint8_t> file(kRainfallFileSize * 2);
    PutPair(file, 5, 2540, EncodeDate(2026, 1, 2));
    {
        std::ofstream out(Root + "Rainfall.wtr", std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    const auto rows = LoadRainfallHistory(Root + "Rainfall.wtr");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[4].Time, "2026/01/02 00:00");
    // A missing file is an error, unlike an empty buffer, which gives the four summary rows.
    EXPECT_THROW(LoadRainfallHistory(Root + "missing.wtr"), Exception);
}

} // namespace
} // namespace kym::displaytest
