// The "Configuration" dialog: every setting of the unit on tabs ("General", "Paths", "Log",
// "Interfaces", "Communications", "Connection", "Internet", "FTP", "Other"), the "Change
// Password" dialog and LoadSettings, the settings load of start-up and of the dialog.
//
// OK writes the settings, the profiles, the internet keys and lists in one update of the
// registry: a failure on the way writes nothing, reloads the old settings, says so and leaves
// the dialog open. Cancel reloads everything from the registry.
//
// What belongs to the remote link and the plug-in modules reaches the dialog through
// ConfigHooks(), filled by the libraries' Install functions at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidgetItem;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;

namespace kym {

class TInternetFile;
class TInternetSchedule;
class TRemoteConfig;
class TfrmInternet;
class TframeInterfaces;

struct TConfigHooks {
    // The address book's choice of an entry for the batch page system; true and its text.
    std::function<bool(QWidget* owner, AnsiString& system)> SelectPhoneEntry;
    // The e-mail schedule window, shown and polled at once ("Run Now").
    std::function<void(QWidget* owner)> EmailShowAndPoll;
    // The rectangle dialog of the page editor on the viewable area; true on OK.
    std::function<bool(QWidget* owner, TRect& rect)> EditRectangle;
    // The general plug-in modules with a configure entry: descriptions, and the entry by index.
    std::function<std::vector<AnsiString>()> ConfigurableModules;
    std::function<void(int index, QWidget* owner)> ConfigureModule;
    // How long loading waits for a running internet session (ms).
    int32_t InternetWaitMs = 10000;
};
TConfigHooks& ConfigHooks();

// The settings load: TConfig from the product key, the display's client rectangle
// "ViewPort", the internet settings, files and schedules.
void LoadSettings();

// Stored form of a folder chosen in the dialog: compacted with a trailing backslash.
AnsiString StoredFolder(const AnsiString& nativeFolder);

// The network configuration listing shown by "Run WINIPCFG"; empty when it cannot be made.
std::vector<AnsiString> NetworkConfigurationLines();

class TfrmChangePassword : public TModalForm {
public:
    explicit TfrmChangePassword(QWidget* parent = nullptr);
    // The OK steps against the settings' password; false (with its message) when refused.
    bool Apply(AnsiString& password, AnsiString& message);
    QLineEdit* edCurrent;
    QLineEdit* edNew;
    QLineEdit* edRetype;
    QPushButton* btnOK;
};

// The logs the "Log" tab shows, and the file each is written to now.
enum TShownLog { ltTracking, ltRemote, ltSystem };
AnsiString ShownLogFile(TShownLog log);
// The "Log" tab's names of the files: the tracking file and the remote log for a tracking code
// (none: the tracking file carries the unit number), and the status log's.
AnsiString TrackingFileCaption(const AnsiString& code);
AnsiString RemoteLogCaption(const AnsiString& code);
inline constexpr const char* kStatusFileCaption = "Stored in File .\\Log\\yyyymmdd-Status######.Log";

class TfrmConfig : public TModalForm {
public:
    explicit TfrmConfig(QWidget* parent = nullptr);
    ~TfrmConfig() override;

    void LoadConfiguration();
    // The OK steps; false (and the message shown) when the registry could not be written.
    bool btnOKClick();
    void btnCancelClick();
    void btnResetWarningsClick();
    void btnSetPasswordClick();
    void btnSelectDaysClick();
    void btnViewableAreaClick();
    void ChangeFolder(int which); // 0 pages, 1 schedules, 2 graphics
    void btnInterruptionClick();
    // The log's current file in the text viewer; a message when there is none yet.
    void ViewLog(TShownLog log);
    void btnAddProfileClick();
    void btnDeleteProfileClick();
    void ShowProfile(int index);
    void btnSetDefaultProfileClick();
    // "Properties" of the remote port: serial parameters of a direct port, or the line's own
    // dialog, on the shown profile's configuration block.
    void btnRemotePortPropertiesClick();
    // Seam, the real box by default: the parameter text box (true on OK).
    std::function<bool(AnsiString& text)> EnterParameters;
    // "Run WINIPCFG": the network configuration (this system's "ip addr") in a text window.
    void btnWINIPCFGClick();
    // Connection, internet and FTP tabs.
    void rbConnectLANClick();
    void btnWeatherMapSourceClick();
    void btnWeatherNowClick();
    void btnIntFileAddClick();
    void btnIntFileEditClick();
    void btnIntFileDeleteClick();
    void btnIntFileGetNowClick();
    void btnEmailRunClick();
    void chkEnableBatchPageClick();
    void btnBrowseBatchSystemClick();
    void btnBrowseBatchScheduleClick();
    void btnGetInternetScheduleClick();
    void btnSendInternetSchedulesClick();
    void btnAddIntSchedClick();
    void btnEditIntSchedClick();
    void btnDeleteIntSchedClick();
    // Runs one operator transfer of the internet window at once; false when it did not run.
    bool RunInternetNow(bool (TfrmInternet::*run)());
    const AnsiString& ChosenBatchSystem() const { return FBatchSystem; }
    // Seams, the real dialogs by default: the entry dialogs (true on OK) and the schedule
    // choice (empty when cancelled).
    std::function<bool(TInternetFile& file)> EditInternetFile;
    std::function<bool(TInternetSchedule& schedule)> EditInternetSchedule;
    std::function<AnsiString(const AnsiString& start)> ChooseSchedule;
    // The profile that becomes the settings' current one (the ticked item).
    int DefaultProfile = 0;

    // Last error of a failed save (also shown).
    AnsiString SaveError;
    // Seams, the real dialogs by default (tests replace them): the folder and file choices
    // (empty: cancelled), questions (true = Yes) and messages.
    std::function<AnsiString(const AnsiString& start)> ChooseFolder;
    std::function<AnsiString()> ChooseFile;
    std::function<bool(const AnsiString& question)> Ask;
    std::function<void(const AnsiString& message)> Tell;
    // Runs half way through the save, after the internet keys (tests make it fail there).
    // Empty by design: a fault point for tests; the program's save has nothing to do there.
    std::function<void()> HalfWay;

    QTabWidget* pcConfig;
    // General
    QComboBox* cbPrinter;
    QCheckBox* cbPasswordOn;
    QPushButton* btnSetPassword;
    QLineEdit* edMasterSchedule;
    QCheckBox* cbMouseVisible;
    QCheckBox* cbReloadPages;
    QCheckBox* cbSchedulerAccess;
    QCheckBox* cbReboot;
    QTimeEdit* dtReboot;
    QPushButton* btnSelectDays;
    QCheckBox* cbRebootRandom;
    QCheckBox* cbAutoHide;
    QCheckBox* cbPellorin;
    QPushButton* btnViewableArea;
    QSpinBox* seDuckVolume;
    QRadioButton* rbAllDevices;
    QRadioButton* rbSingleDevice;
    QComboBox* cbDuckDevice;
    QSpinBox* seSampleRate;
    // Paths
    QLineEdit* edPaths[3];
    QLineEdit* edInterruption;
    // Log
    QLineEdit* edTrackingCode;
    QCheckBox* cbTrackPrinter;
    QCheckBox* cbTrackDisk;
    QCheckBox* cbTrackComments;
    QRadioButton* rbMethod[3];
    QCheckBox* cbTrackRemote;
    QRadioButton* rbFrequency[2];
    // Interfaces
    TframeInterfaces* frInterfaces;
    // Communications
    QListWidget* lbProfiles;
    QLineEdit* edProfileName;
    QComboBox* cbMethod;
    QComboBox* cbRemotePort;   // "Disabled", "Direct to COM1:".."COM8:", then the data lines
    QSpinBox* sePort;          // the TCP port
    QSpinBox* seRings;
    QSpinBox* seAttempts;
    QRadioButton* rbCreation;
    QRadioButton* rbRemote;
    QLineEdit* edProfilePassword;
    QCheckBox* cbOneWay;
    QSpinBox* seOneWayID;
    // Connection
    QRadioButton* rbConnect[3];
    QLineEdit* edProxy;
    QComboBox* cbHTTPMethod;
    QSpinBox* seHTTPPort;
    QComboBox* cbFTPMethod;
    QSpinBox* seFTPPort;
    QLineEdit* edProxyUser;
    QLineEdit* edProxyPassword;
    QComboBox* cbDUNAccount;  // the dial-up entries
    QLineEdit* edDUNUser;
    QLineEdit* edDUNPassword;
    // Internet
    QLineEdit* edWeather[4];
    QSpinBox* seWeatherHours;
    QLineEdit* edPOP3Server;
    QSpinBox* sePOP3Port;
    QLineEdit* edMailbox;
    QLineEdit* edMailPassword;
    QSpinBox* seMailInterval;
    QCheckBox* cbMailFlags[3];
    QLineEdit* edBatch[5]; // subject, reply-to, schedule, system (its name), auth
    QWidget* pnlBatchPage;
    QLineEdit* edSMTPServer;
    QSpinBox* seSMTPPort;
    QListWidget* clbFiles;
    // FTP
    QLineEdit* edFTPServer;
    QLineEdit* edFTPUser;
    QLineEdit* edFTPPassword;
    QLineEdit* edFTPAccount;
    QLineEdit* edFTPPath;
    QCheckBox* cbPassive;
    QCheckBox* cbReceiveFrom;
    QCheckBox* cbSendTo;
    QListWidget* clbSchedules;
    // Other
    QListWidget* lbModules;
    // Buttons
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnAbout;
    QPushButton* btnResetWarnings;

    // The profiles being edited (copies; handed back on OK).
    std::vector<std::pair<AnsiString, std::unique_ptr<TRemoteConfig>>> EditProfiles;
    int ShownProfile = -1;
    TRect ViewableArea;
    int32_t RebootDays = 127;

private:
    void BuildGeneral();
    void BuildPaths();
    void BuildLog();
    void BuildCommunications();
    void BuildConnection();
    void BuildInternet();
    void BuildFTP();
    void BuildOther();
    void LoadControls();
    // "(default)", the printers the printing system lists and the stored one when it is not
    // listed; the stored one chosen.
    void FillPrinterList(const AnsiString& stored);
    void LoadInternetControls();
    void StoreShownProfile();
    // False (the nameless profile shown, with a message) when a profile's name is blank.
    bool ProfileNamesGiven();
    void RenameProfileItem(QListWidgetItem* item, const QString& name);
    void SaveControls();
    void SaveInternetControls();
    void FillDialUpAccounts(const AnsiString& account);
    void ShowBatchSystem(const AnsiString& system);
    bool EditFile(TInternetFile& file);
    bool EditSchedule(TInternetSchedule& schedule);
    QPushButton* HandlerButton(QWidget* parent, const char* caption, const char* name, void (TfrmConfig::*handler)());
    AnsiString FBatchSystem;
    bool WaitForInternetSession();
    void FillPortList();
    void MarkDefault();
    int32_t FProfilePort = 0;
    void Say(const AnsiString& message);
    bool Question(const AnsiString& question);
    // Fills the seams with the real dialogs.
    void InstallDialogs();
};

// The dialog opened modally (the menu's command).
void ShowConfigDialog(QWidget* owner);
// Fills the shell's settings load and the menu's configuration command.
void InstallConfigDialog();

} // namespace kym
