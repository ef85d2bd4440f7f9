// The "Interfaces" page of the configuration dialog: the plug-in of every device family
// (found by file name in the plug-in folder and asked for its name), each plug-in's own
// settings, the weather station's port and serial parameters, the rainfall totals with their
// history, the database definitions and the Pellorin configuration. Also the "Serial
// Configuration" and "View History" dialogs it opens.
//
// What belongs to later units reaches this page through InterfacesHooks(): the weather
// plug-ins' inquiry and settings, the rainfall totals, the modem lines, the database
// definitions. An empty hook leaves its part out (no weather plug-in is listed, totals read
// 0, no modem line is offered).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include <QDialog>

#include "platform/rtl/types.h"
#include "platform/sys/dynlib.h"
#include "foundation/ui/uScaleForm.h"
#include "platform/ui/forms.h"
#include "platform/ui/winhandle.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kym {

class TConfig;

// Inquiry flags.
enum : int32_t {
    kDLLHasSettings = 0x01,
    kDLLWeatherSerial = 0x02,
    kDLLWeatherPortKept = 0x04,
    kDLLVCRSwitches = 0x08,
};

// One discovered plug-in library.
struct TDLLproperties {
    AnsiString FileName;    // without folder
    AnsiString DisplayName;
    int32_t Flags = 0;
    // "<display name> (<file name>)", as the settings store the choice.
    AnsiString ItemText() const { return DisplayName + " (" + FileName + ")"; }
};

enum class TPluginFamily { Weather, Overlay, VCR, Switcher, Contact };

// The weather plug-ins' inquiry block: the zero-terminated name at offset 4 (at most 40
// bytes), the flags at offset 44.
inline constexpr size_t kWeatherInquirySize = 48;
using TWeatherInquiryBlock = std::array<uint8_t, kWeatherInquirySize>;
// The name and flags of a block; the name is read only within its 40 bytes.
TDLLproperties WeatherPropertiesOfBlock(const TWeatherInquiryBlock& block);

// A modem line that can carry data.
struct TDataLine {
    AnsiString Name;
    int32_t Id = 0; // permanent line identifier, > 0
};

struct TInterfacesHooks {
    // Asks a loaded weather plug-in for its inquiry block (zeroed by the caller); false when
    // it gives none.
    std::function<bool(HMODULE module, TWeatherInquiryBlock& block)> WeatherInquire;
    // The weather plug-in's own settings dialog.
    std::function<void(HMODULE module, HWND owner)> WeatherConfigure;
    // Rainfall totals: n = 1 week, 2 month, 3 year; in counts (hundredths of a mm).
    std::function<double(int n)> ReadRainfallTotal;
    std::function<void(int n, double value)> WriteRainfallTotal;
    // Modem lines whose bearer modes meet the bearer mask and whose media modes meet the
    // media mask.
    std::function<std::vector<TDataLine>(uint32_t bearerMask, uint32_t mediaMask)> DataLines;
    // The line's own configuration dialog on a settings block; true and the new block on OK.
    std::function<bool(QWidget* owner, int32_t lineId, std::vector<uint8_t>& block)> ConfigureLine;
    // Loads, edits and saves the database definitions.
    std::function<void(QWidget* owner)> EditDatabases;
};
TInterfacesHooks& InterfacesHooks();

// The libraries of a family in the folder (native, ending in "/"), in file-name order. Each
// is loaded, introduced (KymInit), asked for its name and freed; one that does not load,
// has no inquiry export or fails is left out.
std::vector<TDLLproperties> DiscoverPlugins(TPluginFamily family, const AnsiString& folder);
// The same over several folders: a file name found in an earlier folder hides the same name
// (in any case) in later ones; the list is in file-name order.
std::vector<TDLLproperties> DiscoverPlugins(TPluginFamily family, const std::vector<AnsiString>& folders);
// "wxlink_*.so", "vidwin_*.so", "VCR_*.so", "SWT_*.so", "CTC_*.so" (any case).
const char* PluginPattern(TPluginFamily family);

// What the direct-port parameter box proposes for COM port i (1-based): the block's text
// when the block was made for that port (-i), else the default parameters.
AnsiString DirectPortProposal(const std::vector<uint8_t>& block, int32_t blockPort, int i);

// Serial parameters as the Serial Configuration dialog's combos show them.
struct TSerialParams {
    AnsiString Baud;
    int Parity = -1;   // 0..4 for N, O, E, M, S; -1 none
    int Stop = -1;     // 0..2 for "1", "1.5", "2"
    int Data = -1;     // 0..3 for "5".."8"
    AnsiString Flow;
};
TSerialParams ParseSerialParameters(const AnsiString& text);
AnsiString ComposeSerialParameters(const AnsiString& text, const TSerialParams& params);

class TfrmSerialConfig : public TModalForm {
public:
    explicit TfrmSerialConfig(QWidget* parent = nullptr);
    // True on OK, with both texts trimmed and updated.
    bool Execute(AnsiString& port, AnsiString& parameters);

    QComboBox* cbPort;
    QLineEdit* edParameters;
    QComboBox* cbBaud;
    QComboBox* cbParity;
    QComboBox* cbFlow;
    QComboBox* cbStop;
    QComboBox* cbData;
    QPushButton* btnOK;

private:
    void ParseEdit();
    void ComboChanged();
    bool FUpdating = false;
};

class TfrmViewHistory : public TScaleForm {
public:
    explicit TfrmViewHistory(QWidget* parent = nullptr);
    QTableWidget* grdHistory;
    QPushButton* btnClose;
};
// "View History": the rainfall history of the data root's ".\Rainfall.wtr" in the dialog;
// a file that cannot be read shows its error in a message box.
void ViewRainfallHistory(QWidget* owner);

class TframeInterfaces : public TFrame {
public:
    explicit TframeInterfaces(QWidget* parent = nullptr);

    // Discovers the libraries in the folder; when empty, in the program's plug-in folder and
    // then the plug-ins installed with the program (PluginSearchFolders).
    void Discover(const AnsiString& folder = AnsiString());
    void LoadFromConfig(const TConfig& config);
    void SaveToConfig(TConfig& config);

    // The change handlers and buttons.
    void cbWeatherInterfaceChange();
    void cbOverlayInterfaceChange();
    void cbVCRInterfaceChange();
    void cbSwitcherInterfaceChange();
    void cbContactInterfaceChange();
    void seControllerChange();
    void btnPropertiesClick(TPluginFamily family);
    void btnPortPropertiesClick();
    void btnViewHistoryClick();
    void btnDefineDatabasesClick();
    void btnPellorinClick();

    QGroupBox* gbWeather;
    QComboBox* cbWeatherInterface;
    QPushButton* btnWeatherProperties;
    QWidget* pnlSerial;
    QComboBox* cbWeatherPort;
    QPushButton* btnPortProperties;
    QComboBox* cbOverlayInterface;
    QPushButton* btnOverlayProperties;
    QComboBox* cbVCRInterface;
    QSpinBox* seController;
    QLabel* lblIsSwitcher;
    QPushButton* btnVCRProperties;
    QComboBox* cbSwitcherInterface;
    QPushButton* btnSwitcherProperties;
    QComboBox* cbContactInterface;
    QPushButton* btnContactProperties;
    QLineEdit* edWeek;
    QLineEdit* edMonth;
    QLineEdit* edYear;
    QPushButton* btnViewHistory;
    QPushButton* btnDefineDatabases;
    QPushButton* btnPellorin;

    // The weather block and the port it was made for.
    std::vector<uint8_t> WeatherBlock;
    int32_t WeatherBlockPort = 0;
    // The controllers' choices by number while the page is open.
    std::map<int32_t, AnsiString> Controllers;

private:
    QComboBox* List(TPluginFamily family) const;
    QPushButton* PropertiesButton(TPluginFamily family) const;
    const TDLLproperties* Selected(TPluginFamily family) const;
    void Fill(TPluginFamily family, const std::vector<TDLLproperties>& found);
    void SelectItem(QComboBox* list, const AnsiString& text);
    AnsiString ChoiceText(TPluginFamily family) const;
    void FamilyChanged(TPluginFamily family);
    int32_t WeatherPortValue() const;

    AnsiString FFolder;
    std::vector<TDLLproperties> FFound[5];
    std::vector<TDataLine> FLines;
    bool FLoadingController = false;
};

} // namespace kym
