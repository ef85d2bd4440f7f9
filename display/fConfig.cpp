/*
 * Builds the tabbed configuration dialog, fills it from Config, the InternetSettings variables and
 * the global internet file and schedule lists, and writes the result to the registry on OK. The
 * constructor creates the pages first and then calls LoadConfiguration, which sets the controls
 * those pages made. Remote profiles are edited as clones in EditProfiles, whereas internet files
 * and schedules are edited in place and so change in memory before OK. OK runs SaveControls and
 * the save functions inside one registry update; when that fails, stored settings are loaded back
 * and the dialog stays open. InternetBusyCount stays raised while the dialog exists, and
 * WaitForInternetSession and RunInternetNow both reckon with that one count.
 */
#include "display/fConfig.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "display/fInterfaces.h"
#include "display/fInternetDialogs.h"
#include "display/fMain.h"
#include "display/uAudioDucker.h"
#include "display/uMenuCommands.h"
#include "display/uProductInfo.h"
#include "display/uRegionViews.h"
#include "display/uShellHooks.h"
#include "display/uTracking.h"
#include "foundation/ui/fLogWindow.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "foundation/ui/fChoice.h"
#include "foundation/ui/fUtils.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "net/uInternet.h"
#include "net/uInternetSession.h"
#include "net/uRAS.h"
#include "net/ui/fInternet.h"
#include "platform/net/dialer.h"
#include "foundation/ui/fTextView.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "platform/ui/printing.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

QString Q(const AnsiString& s)
{
    return AnsiToQString(s);
}

AnsiString A(const QString& s)
{
    return QStringToAnsi(s);
}

AnsiString Text(const QLineEdit* edit)
{
    return A(edit->text());
}

// Returns the same edit, so that the call can wrap the creation of a field in a single expression.
QLineEdit* Masked(QLineEdit* edit)
{
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// Returns the page and not the scroll area, because the callers put their form layout on the page.
// The scroll area lets a form taller than the dialog still be reached.
QWidget* Scrolled(QTabWidget* tabs, const char* caption, QWidget* page)
{
    auto* scroll = new QScrollArea(tabs);
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    tabs->addTab(scroll, caption);
    return page;
}

// The index is the value of InternetSettings::Method: 0 network, 1 proxy, 2 dial-up. rbConnect
// uses the same index when loading, saving and enabling the fields, so the order must not change.
const char* const kConnectCaptions[3] = {
    "Connect using the network", "Connect using the following proxy server through the network",
    "Connect using the following Dial-Up Networking Account"};

// Ticked items are the entries whose disabled flag is clear; each item carries its entry.
template <class T> void FillCheckList(QListWidget* list, int32_t disabledFlag)
{
    list->clear();
    for (T* entry = T::First; entry != nullptr; entry = entry->Next) {
        auto* item = new QListWidgetItem(Q(entry->Describe()), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // This runs before the entry's address is set. The item is already in the list, so each
        // change here raises itemChanged; without an address SetDisabledByTick finds no entry and
        // returns. With the address set first, the still unticked item would switch the entry off.
        item->setCheckState((entry->Flags & disabledFlag) ? Qt::Unchecked : Qt::Checked);
        // The item holds a bare address and doesn't own the entry, so an item must not outlive its
        // entry. LoadConfiguration clears both lists before it loads the settings again for this
        // reason.
        item->setData(Qt::UserRole, QVariant::fromValue<quintptr>(quintptr(entry)));
    }
}

// Ticking or unticking switches the entry on or off at once.
template <class T> void SetDisabledByTick(QListWidgetItem* item, int32_t disabledFlag)
{
    auto* entry = reinterpret_cast<T*>(item->data(Qt::UserRole).value<quintptr>());
    // This is the case while FillCheckList is still preparing an item: itemChanged arrives before
    // the address has been stored.
    if (entry == nullptr)
        return;
    if (item->checkState() == Qt::Checked)
        entry->Flags &= ~disabledFlag;
    else
        entry->Flags |= disabledFlag;
}

// Writes all ticks of a list to the entries in one pass when the dialog saves. It needs a valid
// entry address in each item, which FillCheckList and AddEntry both provide.
template <class T> void StoreCheckList(QListWidget* list, int32_t disabledFlag)
{
    for (int i = 0; i < list->count(); ++i) {
        auto* entry = reinterpret_cast<T*>(list->item(i)->data(Qt::UserRole).value<quintptr>());
        if (list->item(i)->checkState() == Qt::Checked)
            entry->Flags &= ~disabledFlag;
        else
            entry->Flags |= disabledFlag;
    }
}

// The program's printer follows the settings: when they are loaded and when the dialog's OK
// stores them, so that every print from then on goes to the chosen printer.
void SelectConfiguredPrinter(const AnsiString& name)
{
    if (!Printer().SelectPrinter(name))
        LogSystemLine("Printer \"" + name + "\" is not known to the printing system: pages and pictures print "
                      "on the default printer");
}

} // namespace

TConfigHooks& ConfigHooks()
{
    // The object is created at the first call, so a hook can be set from start-up code of another
    // source file without depending on the order in which globals are built. Users of the hooks
    // here test that one is set before calling it.
    static TConfigHooks hooks;
    return hooks;
}

// Loads the whole set of stored settings, both for the shell hook and for LoadConfiguration. A
// failing Config->Load is logged and not passed on, so the view port and the internet settings are
// still read after it.
void LoadSettings()
{
    try {
        Config->Load(GetRegKey());
    } catch (const Exception& e) {
        LogStatus("Exception: " + e.Message());
    }
    TRect viewPort;
    // A "ViewPort" text that does not parse, such as the empty default used when the value is
    // absent, leaves the display area as it is.
    if (ParseViewPort(ReadRegString("ViewPort", AnsiString()), viewPort))
        SetDisplayClientRect(viewPort);
    LoadInternetSettings(GetRegKey() + "\\Internet");
    LoadInternetFiles(GetRegKey() + "\\Internet-Files");
    LoadInternetSchedules(GetRegKey() + "\\Internet-Schedules");
}

// Gives the form in which SaveControls stores a folder. The result is made to end in a backslash,
// so an empty compacted path becomes a single "\". ChangeFolder passes a newly chosen folder
// through here too, so that its field shows what a later load would show.
AnsiString StoredFolder(const AnsiString& nativeFolder)
{
    AnsiString stored = CompactDataPath(IncludeTrailingDelimiter(nativeFolder, '/'));
    if (stored.empty() || stored.back() != '\\')
        stored += '\\';
    return stored;
}

// --- Change Password

TfrmChangePassword::TfrmChangePassword(QWidget* parent) : TModalForm(parent)
{
    setWindowTitle("Change Password");
    auto* form = new QFormLayout(this);
    // Makes a password field that turns typed text into capitals. All three fields do this, so
    // Apply can compare them exactly: typing "abc" gives "ABC" in each.
    auto upper = [this](const char* name) {
        auto* edit = Masked(Named(new QLineEdit(this), name));
        // textEdited is raised by typing and not by setText, so the setText inside the handler
        // does not call the handler again.
        QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& t) {
            // setText moves the cursor to the end. Putting the old position back lets the operator
            // type in the middle of a password.
            const int pos = edit->cursorPosition();
            edit->setText(t.toUpper());
            edit->setCursorPosition(pos);
        });
        return edit;
    };
    edCurrent = upper("edCurrent");
    edNew = upper("edNew");
    edRetype = upper("edRetype");
    form->addRow("Enter current password:", edCurrent);
    form->addRow("Enter new password:", edNew);
    form->addRow("Re-Enter new password:", edRetype);
    btnOK = Named(new QPushButton("OK", this), "btnOK");
    auto* cancel = new QPushButton("Cancel", this);
    auto* row = new QHBoxLayout;
    row->addWidget(btnOK);
    row->addWidget(cancel);
    form->addRow(row);
    QObject::connect(btnOK, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

// Checks the fields against the password passed in and replaces it when both tests pass; otherwise
// it stays unchanged. The message is set on all paths, so the caller can show it whatever the
// result. Two empty new fields match each other and leave an empty password.
bool TfrmChangePassword::Apply(AnsiString& password, AnsiString& message)
{
    if (Text(edCurrent) != password) {
        message = "Invalid current password entered.";
        return false;
    }
    if (Text(edNew) != Text(edRetype)) {
        message = "The new password and the re-typed password do not match.";
        return false;
    }
    password = Text(edNew);
    message = "The password will be changed when you save your configuration.";
    return true;
}

// --- The dialog

TfrmConfig::TfrmConfig(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmConfig");
    // The handlers on the pages call these functions, so they are set before any page exists.
    InstallDialogs();
    setWindowTitle("Configuration");
    resize(760, 600);
    auto* layout = new QVBoxLayout(this);
    pcConfig = Named(new QTabWidget(this), "pcConfig");
    layout->addWidget(pcConfig);
    BuildGeneral();
    BuildPaths();
    BuildLog();
    // The tabs appear in the order in which the pages are added, which puts this frame between
    // "Log" and "Communications".
    frInterfaces = new TframeInterfaces(pcConfig);
    pcConfig->addTab(frInterfaces, "Interfaces");
    BuildCommunications();
    BuildConnection();
    BuildInternet();
    BuildFTP();
    BuildOther();
    auto* buttons = new QHBoxLayout;
    btnAbout = Named(new QPushButton("About", this), "btnAbout");
    btnResetWarnings = Named(new QPushButton("Reset Warnings", this), "btnResetWarnings");
    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    // Enter in a field means OK, never the first button of the page ("Set Password").
    btnOK->setDefault(true);
    buttons->addWidget(btnAbout);
    buttons->addWidget(btnResetWarnings);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // The dialog closes on OK only when btnOKClick reports success. After a missing profile name
    // or a failed save it stays open with the entries as typed.
    connect(btnOK, &QPushButton::clicked, this, [this] {
        if (btnOKClick())
            SetModalResult(mrOk);
    });
    // Closing comes after btnCancelClick has loaded the stored settings again, since some pages
    // change the settings in memory before OK.
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        btnCancelClick();
        SetModalResult(mrCancel);
    });
    connect(btnAbout, &QPushButton::clicked, this, [this] {
        TfrmProductInfo info(this);
        info.ShowModal();
    });
    connect(btnResetWarnings, &QPushButton::clicked, this, [this] { btnResetWarningsClick(); });

    // FormCreate: the internet window starts no automatic transfer while the dialog is open.
    ++InternetBusyCount;
    const bool pellorin = PellorinPresent();
    cbPellorin->setVisible(pellorin);
    // The interface frame looks for its devices before LoadConfiguration hands it the stored
    // configuration through LoadFromConfig.
    frInterfaces->Discover();
    LoadConfiguration();
    pcConfig->setCurrentIndex(0);
}

// Gives back the hold taken in the constructor. The two must stay paired, or the count would never
// return to its earlier value and the automatic transfers would stay held off.
TfrmConfig::~TfrmConfig()
{
    --InternetBusyCount;
    EditProfiles.clear();
}

void TfrmConfig::Say(const AnsiString& message)
{
    Tell(message);
}

bool TfrmConfig::Question(const AnsiString& question)
{
    return Ask(question);
}

// Handlers reach their message boxes, editors and pickers through these function members. An empty
// text from ChooseSchedule, ChooseFolder or ChooseFile means that nothing was chosen, and the
// callers then leave their field alone or ask whether to clear it.
void TfrmConfig::InstallDialogs()
{
    Tell = [](const AnsiString& message) {
        DisplayMessageDlgCentred(message, mtInformation, MsgDlgButton(mbOK), 0);
    };
    // Only the Yes button gives true, so closing the box in another way counts as a refusal.
    Ask = [](const AnsiString& question) {
        return DisplayMessageDlgCentred(question, mtConfirmation, MsgDlgButton(mbYes) | MsgDlgButton(mbNo), 0) ==
               mrYes;
    };
    EnterParameters = [](AnsiString& text) {
        return InputTextQuery("Enter Communications Parameters", "Format is: (parameter=value ...)", text);
    };
    EditInternetFile = [this](TInternetFile& file) {
        TfrmInternetFile dialog(this);
        return dialog.Execute(file);
    };
    EditInternetSchedule = [this](TInternetSchedule& schedule) {
        TfrmUpdateSchedule dialog(this);
        return dialog.Execute(schedule);
    };
    ChooseSchedule = [this](const AnsiString& start) {
        return QStringToAnsi(
            QFileDialog::getOpenFileName(this, "Select Schedule", Q(start), "Schedules (*.scd *.sch)"));
    };
    ChooseFolder = [this](const AnsiString& start) {
        return A(QFileDialog::getExistingDirectory(this, "Select Folder", Q(start)));
    };
    ChooseFile = [this] {
        QFileDialog dialog(this, "Interruption Schedule", edInterruption->text());
        dialog.setNameFilters({"Excel Files (*.xls)", "XML Files (*.xml)", "All Files (*)"});
        dialog.setDefaultSuffix("xls");
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            return A(dialog.selectedFiles().front());
        return AnsiString();
    };
}

void TfrmConfig::BuildGeneral()
{
    auto* page = Scrolled(pcConfig, "General", new QWidget);
    auto* form = new QFormLayout(page);
    cbPrinter = Named(new QComboBox(page), "cbPrinter");
    form->addRow("Printer", cbPrinter);
    cbPasswordOn = Named(new QCheckBox("Password Protection Enabled", page), "cbPasswordOn");
    btnSetPassword = Named(new QPushButton("Set Password", page), "btnSetPassword");
    form->addRow(cbPasswordOn, btnSetPassword);
    edMasterSchedule = Named(new QLineEdit(page), "edMasterSchedule");
    auto* browse = Named(new QPushButton("Browse", page), "btnBrowseSchedule");
    auto* row = new QHBoxLayout;
    row->addWidget(edMasterSchedule);
    row->addWidget(browse);
    form->addRow("Master Schedule", row);
    cbMouseVisible = Named(new QCheckBox("Display Mouse Cursor for HotSpots", page), "cbMouseVisible");
    cbReloadPages = Named(new QCheckBox("Reload Last Page in Editors", page), "cbReloadPages");
    cbSchedulerAccess = Named(new QCheckBox("Enable Scheduler Access", page), "cbSchedulerAccess");
    cbAutoHide = Named(new QCheckBox("Auto-Hide Editors", page), "cbAutoHide");
    cbPellorin = Named(new QCheckBox("Display Pellorin on schedule display", page), "cbPellorin");
    for (QCheckBox* box : {cbMouseVisible, cbReloadPages, cbSchedulerAccess, cbAutoHide, cbPellorin})
        form->addRow(box);
    cbReboot = Named(new QCheckBox("Perform Reboot at", page), "cbReboot");
    dtReboot = Named(new QTimeEdit(page), "dtReboot");
    btnSelectDays = Named(new QPushButton("Select Days", page), "btnSelectDays");
    cbRebootRandom = Named(new QCheckBox("Semi-Random", page), "cbRebootRandom");
    auto* reboot = new QHBoxLayout;
    reboot->addWidget(dtReboot);
    reboot->addWidget(btnSelectDays);
    reboot->addWidget(cbRebootRandom);
    form->addRow(cbReboot, reboot);
    btnViewableArea = Named(new QPushButton("Change Viewable Area", page), "btnViewableArea");
    form->addRow(btnViewableArea);
    auto* ducker = new QGroupBox("Audio Ducker", page);
    auto* duck = new QFormLayout(ducker);
    seDuckVolume = Named(new QSpinBox(ducker), "seDuckVolume");
    // A spin box limits what setValue gives it. A stored volume of 150 would show as 100 and be
    // saved as 100; the other ranged fields of the dialog behave in the same way.
    seDuckVolume->setRange(0, 100);
    duck->addRow("Volume (% of normal 0-100)", seDuckVolume);
    rbAllDevices = Named(new QRadioButton("All Devices, Except", ducker), "rbAllDevices");
    rbSingleDevice = Named(new QRadioButton("Single Device", ducker), "rbSingleDevice");
    duck->addRow(rbAllDevices, rbSingleDevice);
    cbDuckDevice = Named(new QComboBox(ducker), "cbDuckDevice");
    duck->addRow("Device", cbDuckDevice);
    seSampleRate = Named(new QSpinBox(ducker), "seSampleRate");
    seSampleRate->setRange(0, 192000);
    seSampleRate->setToolTip("Common sample rates: 44100, 22050, 11025, 8000");
    duck->addRow("Audio Sampling Rate for Movie Playback", seSampleRate);
    form->addRow(ducker);

    connect(btnSetPassword, &QPushButton::clicked, this, [this] { btnSetPasswordClick(); });
    connect(btnSelectDays, &QPushButton::clicked, this, [this] { btnSelectDaysClick(); });
    connect(btnViewableArea, &QPushButton::clicked, this, [this] { btnViewableAreaClick(); });
    // Index -1 is saved by SaveControls as an empty DuckDevice. LoadControls ticks the radio
    // button before it selects the stored device, so this handler does not wipe the device while
    // the dialog is loading.
    connect(rbAllDevices, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            cbDuckDevice->setCurrentIndex(-1);
    });
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, "Select Schedule", edMasterSchedule->text(),
                                                          "Schedules (*.scd *.sch)");
        // A cancelled file dialog returns an empty name, and the field then keeps its old path.
        if (!file.isEmpty())
            edMasterSchedule->setText(file);
    });
}

void TfrmConfig::BuildPaths()
{
    auto* page = Scrolled(pcConfig, "Paths", new QWidget);
    auto* form = new QFormLayout(page);
    const char* captions[3] = {"Default for loading and saving pages and crawls",
                               "Default for loading and saving schedules", "Default for loading or attaching graphics"};
    // The index has the same meaning in edPaths, in the captions and in the folder arrays of
    // LoadControls and SaveControls: 0 pages, 1 schedules, 2 graphics.
    for (int i = 0; i < 3; ++i) {
        edPaths[i] = new QLineEdit(page);
        // The path is changed through ChangeFolder, which brings it into the stored form, and not
        // by typing.
        edPaths[i]->setReadOnly(true);
        auto* change = new QPushButton("Change", page);
        auto* row = new QHBoxLayout;
        row->addWidget(edPaths[i]);
        row->addWidget(change);
        form->addRow(captions[i], row);
        // The index is captured by value. The loop variable is gone by the time the button is
        // clicked, so a reference to it would be invalid.
        connect(change, &QPushButton::clicked, this, [this, i] { ChangeFolder(i); });
    }
    edInterruption = Named(new QLineEdit(page), "edInterruption");
    edInterruption->setReadOnly(true);
    auto* change = new QPushButton("Change", page);
    auto* row = new QHBoxLayout;
    row->addWidget(edInterruption);
    row->addWidget(change);
    form->addRow("Interruption Schedule", row);
    connect(change, &QPushButton::clicked, this, [this] { btnInterruptionClick(); });
}

void TfrmConfig::BuildLog()
{
    auto* page = Scrolled(pcConfig, "Log", new QWidget);
    auto* form = new QFormLayout(page);
    edTrackingCode = Named(new QLineEdit(page), "edTrackingCode");
    form->addRow("Tracking Code/Prefix", edTrackingCode);
    cbTrackPrinter = new QCheckBox("Printer", page);
    cbTrackDisk = Named(new QCheckBox(Q(TrackingFileCaption(AnsiString())), page), "cbTrackDisk");
    cbTrackComments = new QCheckBox("Add Page Comments to Tracking", page);
    for (QCheckBox* box : {cbTrackPrinter, cbTrackDisk, cbTrackComments})
        form->addRow(box);
    // Qt treats radio buttons with the same parent as one exclusive set. The method and the
    // frequency choices therefore need a group box each; placed directly on the page, ticking
    // "Daily" would untick "Off".
    auto* method = new QGroupBox("Tracking", page);
    auto* methods = new QHBoxLayout(method);
    const char* captions[3] = {"Off", "Every Display", "Total Counts"};
    // The index is the stored TrackingMethod: 0 off, 1 every display, 2 total counts.
    for (int i = 0; i < 3; ++i)
        methods->addWidget(rbMethod[i] = new QRadioButton(captions[i], method));
    form->addRow(method);
    cbTrackRemote = Named(new QCheckBox(Q(RemoteLogCaption(AnsiString())), page), "cbTrackRemote");
    // The names follow the tracking code, which the logs' names carry.
    connect(edTrackingCode, &QLineEdit::textChanged, this, [this](const QString& code) {
        cbTrackDisk->setText(Q(TrackingFileCaption(QStringToAnsi(code))));
        cbTrackRemote->setText(Q(RemoteLogCaption(QStringToAnsi(code))));
    });
    form->addRow(cbTrackRemote);
    form->addRow(Named(new QLabel(kStatusFileCaption, page), "lblStatusFile"));
    auto* frequency = new QGroupBox("Log Files", page);
    auto* frequencies = new QHBoxLayout(frequency);
    // Index 0 stands for lfDaily and index 1 for lfWeekly when the page is loaded and saved.
    frequencies->addWidget(rbFrequency[0] = new QRadioButton("Daily (14 kept)", frequency));
    frequencies->addWidget(rbFrequency[1] = new QRadioButton("Weekly (21 kept)", frequency));
    form->addRow(frequency);
    auto* views = new QHBoxLayout;
    for (auto [caption, name, log] : {std::tuple{"View Tracking Log", "btnViewTrackingLog", ltTracking},
                                      std::tuple{"View Remote Log", "btnViewRemoteLog", ltRemote},
                                      std::tuple{"View System Log", "btnViewSystemLog", ltSystem}}) {
        auto* button = Named(new QPushButton(caption, page), name);
        views->addWidget(button);
        // The capture copies log under its own name, because before C++20 a lambda cannot capture
        // a structured binding directly.
        connect(button, &QPushButton::clicked, this, [this, log = log] { ViewLog(log); });
    }
    form->addRow(views);
}

// The names GetLogFileName gives: the period's date, then the unit number or the code.
AnsiString TrackingFileCaption(const AnsiString& code)
{
    // With the code "ABC" the caption ends in "yyyymmdd-ABC-Tracking.Log". Without a code, the
    // number signs stand in for the part that the code would have replaced.
    return code.empty() ? AnsiString("Disk File .\\Log\\yyyymmdd-Tracking######.Log")
                        : "Disk File .\\Log\\yyyymmdd-" + code + "-Tracking.Log";
}

// The hyphen after the code belongs to the code. "ABC" gives "yyyymmdd-ABC-Remote.Log", and an
// empty code gives "yyyymmdd-Remote.Log" without a doubled hyphen.
AnsiString RemoteLogCaption(const AnsiString& code)
{
    return "Track Online Operations in File .\\Log\\yyyymmdd-" + (code.empty() ? AnsiString() : code + "-") +
           "Remote.Log";
}

// Gives the name of the file that a View button opens; the file need not exist yet. The system log
// leaves the switch and is settled below it, because its name depends on whether the log window
// already has an output file.
AnsiString ShownLogFile(TShownLog log)
{
    switch (log) {
    case ltTracking: return TrackingFileName();
    case ltRemote: return GetLogFileName("Remote", false);
    case ltSystem: break;
    }
    // The System Log window writes the status log; before it has a file, the name it will take.
    const AnsiString written = SystemLogOutputFile();
    return written.empty() ? GetLogFileName("Status", true) : written;
}

// Shows a log or says why it can't. An empty name and a file that does not exist are treated
// alike, and an exception while the file is read becomes a message instead of leaving the click
// handler.
void TfrmConfig::ViewLog(TShownLog log)
{
    const AnsiString file = ShownLogFile(log);
    if (file.empty() || !FileExists(file)) {
        Say("There is no log file yet: nothing has been written to " + (file.empty() ? AnsiString("it") : file) + ".");
        return;
    }
    try {
        ShowTextFile(this, file, true);
    } catch (const Exception& e) {
        Say("The log file " + file + " could not be read: " + e.Message());
    }
}

void TfrmConfig::BuildCommunications()
{
    auto* page = Scrolled(pcConfig, "Communications", new QWidget);
    auto* row = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    lbProfiles = Named(new QListWidget(page), "lbProfiles");
    left->addWidget(lbProfiles);
    auto* add = Named(new QPushButton("Add", page), "btnAddProfile");
    auto* remove = Named(new QPushButton("Delete", page), "btnDeleteProfile");
    left->addWidget(add);
    left->addWidget(remove);
    row->addLayout(left);
    auto* form = new QFormLayout;
    edProfileName = Named(new QLineEdit(page), "edProfileName");
    form->addRow("Profile Name", edProfileName);
    cbMethod = Named(new QComboBox(page), "cbMethod");
    // The item index is stored as RemoteMethod: 0 for a port or line, 1 for TCP/IP. ShowProfile
    // and StoreShownProfile depend on this order.
    cbMethod->addItems({"Com Port/TAPI", "TCP/IP"});
    form->addRow("Method", cbMethod);
    cbRemotePort = Named(new QComboBox(page), "cbRemotePort");
    form->addRow("Remote communications port:", cbRemotePort);
    sePort = Named(new QSpinBox(page), "sePort");
    sePort->setRange(0, 65535);
    form->addRow("TCP Port", sePort);
    auto* portProperties = Named(new QPushButton("Properties", page), "btnRemotePortProperties");
    form->addRow(portProperties);
    connect(portProperties, &QPushButton::clicked, this, [this] { btnRemotePortPropertiesClick(); });
    auto* setDefault = Named(new QPushButton("Set Default", page), "btnSetDefaultProfile");
    left->addWidget(setDefault);
    connect(setDefault, &QPushButton::clicked, this, [this] { btnSetDefaultProfileClick(); });
    // Only the field that belongs to the chosen method can be edited: the port list for 0, the TCP
    // port for 1. The other keeps its value while it is disabled.
    connect(cbMethod, &QComboBox::currentIndexChanged, this, [this](int method) {
        cbRemotePort->setEnabled(method == 0);
        sePort->setEnabled(method == 1);
    });
    seRings = new QSpinBox(page);
    seRings->setRange(0, 99);
    form->addRow("Answer on ring", seRings);
    seAttempts = new QSpinBox(page);
    seAttempts->setRange(0, 99);
    form->addRow("Number of dialing attempts", seAttempts);
    rbCreation = new QRadioButton("Creation", page);
    rbRemote = new QRadioButton("Remote", page);
    form->addRow(rbCreation, rbRemote);
    cbOneWay = Named(new QCheckBox("One-Way Mode", page), "cbOneWay");
    seOneWayID = Named(new QSpinBox(page), "seOneWayID");
    seOneWayID->setRange(0, 999999);
    form->addRow(cbOneWay, seOneWayID);
    edProfilePassword = Masked(Named(new QLineEdit(page), "edProfilePassword"));
    form->addRow("Communications Password", edProfilePassword);
    auto* winipcfg = Named(new QPushButton("Run WINIPCFG", page), "btnWINIPCFG");
    form->addRow("To find your TCP/IP Address,", winipcfg);
    connect(winipcfg, &QPushButton::clicked, this, [this] { btnWINIPCFGClick(); });
    row->addLayout(form);
    connect(add, &QPushButton::clicked, this, [this] { btnAddProfileClick(); });
    connect(remove, &QPushButton::clicked, this, [this] { btnDeleteProfileClick(); });
    // Moving to another row makes ShowProfile store the fields of the old profile before it loads
    // the new one, so edits survive a change of selection.
    connect(lbProfiles, &QListWidget::currentRowChanged, this, [this](int row) { ShowProfile(row); });
    // The shown item follows the name as it is typed.
    connect(edProfileName, &QLineEdit::textChanged, this, [this](const QString& text) {
        // ShownProfile is -1 while no profile is shown; item() then returns null and nothing is
        // renamed.
        if (QListWidgetItem* item = lbProfiles->item(ShownProfile))
            RenameProfileItem(item, text);
    });
    // Ticking any item makes it the default; exactly one stays ticked.
    connect(lbProfiles, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // itemChanged is also raised when an item's text changes. That is why RenameProfileItem
        // and MarkDefault block the list's signals; otherwise renaming a profile would make it the
        // default. Unticking the default ends here too, and MarkDefault ticks it again.
        DefaultProfile = lbProfiles->row(item);
        MarkDefault();
    });
}

void TfrmConfig::BuildConnection()
{
    auto* page = Scrolled(pcConfig, "Connection", new QWidget);
    auto* form = new QFormLayout(page);
    for (int i = 0; i < 3; ++i)
        form->addRow(rbConnect[i] = new QRadioButton(kConnectCaptions[i], page));
    edProxy = Named(new QLineEdit(page), "edProxy");
    form->addRow("Proxy via", edProxy);
    cbHTTPMethod = new QComboBox(page);
    // The indexes 0 to 2 are stored as HTTPMethod. A new entry belongs at the end, and the clamp
    // in LoadInternetControls must then be widened.
    cbHTTPMethod->addItems({"SSL: CONNECT", "Extended GET", "HOST Only"});
    seHTTPPort = new QSpinBox(page);
    seHTTPPort->setRange(0, 65535);
    form->addRow("HTTP Proxy", cbHTTPMethod);
    form->addRow("HTTP Port", seHTTPPort);
    cbFTPMethod = new QComboBox(page);
    // The indexes 0 to 3 are stored as FTPMethod, with a matching clamp in LoadInternetControls.
    cbFTPMethod->addItems({"USER with no Login", "USER after Login", "SITE hostname", "OPEN site"});
    seFTPPort = new QSpinBox(page);
    seFTPPort->setRange(0, 65535);
    form->addRow("FTP Proxy", cbFTPMethod);
    form->addRow("FTP Port", seFTPPort);
    edProxyUser = new QLineEdit(page);
    edProxyPassword = Masked(Named(new QLineEdit(page), "edProxyPassword"));
    form->addRow("User-ID", edProxyUser);
    form->addRow("Password", edProxyPassword);
    cbDUNAccount = Named(new QComboBox(page), "cbDUNAccount");
    edDUNUser = new QLineEdit(page);
    edDUNPassword = Masked(Named(new QLineEdit(page), "edDUNPassword"));
    form->addRow("DUN Account", cbDUNAccount);
    form->addRow("Username", edDUNUser);
    form->addRow("Password", edDUNPassword);
    // One click raises toggled twice, for the button going off and for the one going on. That does
    // no harm, because the handler reads the state of the buttons and takes no argument.
    for (QRadioButton* choice : rbConnect)
        connect(choice, &QRadioButton::toggled, this, [this] { rbConnectLANClick(); });
}

void TfrmConfig::rbConnectLANClick()
{
    // The panels keep their values while disabled; they are saved all the same.
    for (QWidget* control : std::initializer_list<QWidget*>{edProxy, cbHTTPMethod, seHTTPPort, cbFTPMethod, seFTPPort,
                                                            edProxyUser, edProxyPassword})
        control->setEnabled(rbConnect[1]->isChecked());
    for (QWidget* control : std::initializer_list<QWidget*>{cbDUNAccount, edDUNUser, edDUNPassword})
        control->setEnabled(rbConnect[2]->isChecked());
}

// Lists the dial-up entries known to the system and selects the stored account. With no stored
// account nothing is selected; index -1 is then saved as an empty account, so opening and saving
// the dialog does not pick the first entry by accident.
void TfrmConfig::FillDialUpAccounts(const AnsiString& account)
{
    cbDUNAccount->clear();
    TRAS ras;
    // Zero means that the listing succeeded. On any other result the list stays empty, apart from
    // the stored account added below.
    if (ras.ListPhoneBookEntries() == 0)
        for (const AnsiString& entry : ras.Entries)
            cbDUNAccount->addItem(Q(entry));
    int index = account.empty() ? -1 : cbDUNAccount->findText(Q(account));
    if (!account.empty() && index < 0) {
        // Not listed now (no dial-up service here): kept, so that saving does not lose it.
        cbDUNAccount->addItem(Q(account));
        index = cbDUNAccount->count() - 1;
    }
    cbDUNAccount->setCurrentIndex(index);
}

// Runs the first "ip" that works and returns its output line by line. An empty result means that
// none of the three could be started, finished in time with exit code 0 and printed something;
// btnWINIPCFGClick takes it as a failure.
std::vector<AnsiString> NetworkConfigurationLines()
{
    // This system's counterpart of the address viewer: the interfaces and addresses "ip" lists.
    for (const char* program : {"ip", "/usr/sbin/ip", "/sbin/ip"}) {
        TCommandRun run;
        int code = 0;
        if (!run.Start({program, "addr", "show"}, AnsiString()))
            continue;
        if (!run.Wait(5000, code)) {
            // A program that does not end within the time limit is stopped before the next path is
            // tried, so that it isn't left running.
            run.Kill();
            continue;
        }
        if (code != 0)
            continue;
        std::vector<AnsiString> lines;
        size_t start = 0;
        const AnsiString& out = run.Output();
        // Cuts the output at each newline. "a\nb\n" and "a\nb" both give "a" and "b": after a
        // closing newline start equals the size and the loop ends, so no empty last line is added.
        // Blank lines in the middle are kept.
        while (start < out.size()) {
            const size_t end = out.find('\n', start);
            lines.push_back(out.substr(start, end == AnsiString::npos ? AnsiString::npos : end - start));
            if (end == AnsiString::npos)
                break;
            start = end + 1;
        }
        return lines;
    }
    return {};
}

void TfrmConfig::btnWINIPCFGClick()
{
    const std::vector<AnsiString> lines = NetworkConfigurationLines();
    if (lines.empty()) {
        Say("The network configuration could not be listed (\"ip addr\" could not be run).");
        return;
    }
    ShowTextLines(this, lines, true);
}

void TfrmConfig::BuildInternet()
{
    auto* page = Scrolled(pcConfig, "Internet", new QWidget);
    auto* form = new QFormLayout(page);
    // Shortens the calls below; HandlerButton creates the button and connects it to the member
    // function.
    auto button = [this](QWidget* parent, const char* caption, const char* name, void (TfrmConfig::*handler)()) {
        return HandlerButton(parent, caption, name, handler);
    };
    // Weather maps
    auto* weather = new QGroupBox("Weather Maps", page);
    auto* maps = new QFormLayout(weather);
    const char* captions[4] = {"Maximum Temperatures", "Minimum Temperatures", "Todays Fronts", "Tomorrows Fronts"};
    // The order of edWeather must match the maps arrays in LoadInternetControls and
    // SaveInternetControls.
    for (int i = 0; i < 4; ++i)
        maps->addRow(captions[i], edWeather[i] = new QLineEdit(weather));
    seWeatherHours = new QSpinBox(weather);
    seWeatherHours->setRange(0, 999);
    maps->addRow("How many hours between automatic updates (0=disabled)", seWeatherHours);
    auto* weatherButtons = new QHBoxLayout;
    weatherButtons->addWidget(button(weather, "Sources", "btnWeatherMapSource", &TfrmConfig::btnWeatherMapSourceClick));
    weatherButtons->addWidget(button(weather, "Run", "btnWeatherNow", &TfrmConfig::btnWeatherNowClick));
    maps->addRow(weatherButtons);
    form->addRow(weather);
    // Internet files
    auto* files = new QGroupBox("Internet Files", page);
    auto* filesLayout = new QHBoxLayout(files);
    clbFiles = Named(new QListWidget(files), "clbFiles");
    filesLayout->addWidget(clbFiles, 1);
    auto* fileButtons = new QVBoxLayout;
    fileButtons->addWidget(button(files, "&Add", "btnIntFileAdd", &TfrmConfig::btnIntFileAddClick));
    fileButtons->addWidget(button(files, "&Edit", "btnIntFileEdit", &TfrmConfig::btnIntFileEditClick));
    fileButtons->addWidget(button(files, "&Delete", "btnIntFileDelete", &TfrmConfig::btnIntFileDeleteClick));
    fileButtons->addWidget(button(files, "&Run Now", "btnIntFileGetNow", &TfrmConfig::btnIntFileGetNowClick));
    filesLayout->addLayout(fileButtons);
    form->addRow(files);
    // A tick changes the entry in the global list at once. Cancel undoes this by loading the
    // settings again.
    connect(clbFiles, &QListWidget::itemChanged, this, [](QListWidgetItem* item) {
        SetDisabledByTick<TInternetFile>(item, ifDisabled);
    });
    // E-mail scheduling
    auto* mail = new QGroupBox("E-Mail Scheduling", page);
    auto* mailForm = new QFormLayout(mail);
    edPOP3Server = new QLineEdit(mail);
    sePOP3Port = new QSpinBox(mail);
    sePOP3Port->setRange(0, 65535);
    edMailbox = new QLineEdit(mail);
    edMailPassword = Masked(Named(new QLineEdit(mail), "edMailPassword"));
    seMailInterval = new QSpinBox(mail);
    seMailInterval->setRange(0, 100000);
    mailForm->addRow("POP3 Server", edPOP3Server);
    mailForm->addRow("POP3 Port", sePOP3Port);
    mailForm->addRow("Mailbox", edMailbox);
    mailForm->addRow("Password", edMailPassword);
    mailForm->addRow("Update Minutes", seMailInterval);
    mailForm->addRow(button(mail, "Run Now", "btnMailRunNow", &TfrmConfig::btnEmailRunClick));
    const char* flags[3] = {"Enable Batch Page Submission System", "Schedule new entries immediately.",
                            "Use Auto-Batch to Transmit"};
    // The first two boxes show bits 1 and 2 of MailFlags directly. The third shows bit 4 inverted:
    // ticked means that the bit is clear.
    for (int i = 0; i < 3; ++i)
        mailForm->addRow(cbMailFlags[i] = new QCheckBox(flags[i], mail));
    connect(cbMailFlags[0], &QCheckBox::toggled, this, [this] { chkEnableBatchPageClick(); });
    // The batch fields share one parent, so that chkEnableBatchPageClick can enable or disable
    // them all with a single call.
    pnlBatchPage = new QWidget(mail);
    auto* batchForm = new QFormLayout(pnlBatchPage);
    batchForm->setContentsMargins(0, 0, 0, 0);
    const char* batch[5] = {"Subject Line", "Send Replies To", "Schedule to Use", "Phone Number", "Authorization E-Mail"};
    for (int i = 0; i < 5; ++i)
        edBatch[i] = new QLineEdit(pnlBatchPage);
    edBatch[2]->setPlaceholderText("(Blank uses master schedule)");
    // The field shows just part of the chosen system entry; the full text is kept in FBatchSystem,
    // so typing here would have no effect on what is saved.
    edBatch[3]->setReadOnly(true);
    batchForm->addRow(batch[0], edBatch[0]);
    batchForm->addRow(batch[1], edBatch[1]);
    auto* schedule = new QHBoxLayout;
    schedule->addWidget(edBatch[2], 1);
    schedule->addWidget(button(pnlBatchPage, "Browse", "btnBrowseBatchSchedule", &TfrmConfig::btnBrowseBatchScheduleClick));
    batchForm->addRow(batch[2], schedule);
    auto* phone = new QHBoxLayout;
    phone->addWidget(edBatch[3], 1);
    phone->addWidget(button(pnlBatchPage, "Browse", "btnPhoneNumber", &TfrmConfig::btnBrowseBatchSystemClick));
    batchForm->addRow(batch[3], phone);
    batchForm->addRow(batch[4], edBatch[4]);
    mailForm->addRow(pnlBatchPage);
    edSMTPServer = new QLineEdit(mail);
    seSMTPPort = new QSpinBox(mail);
    seSMTPPort->setRange(0, 65535);
    mailForm->addRow("SMTP Server", edSMTPServer);
    mailForm->addRow("SMTP Port", seSMTPPort);
    form->addRow(mail);
}

void TfrmConfig::BuildFTP()
{
    auto* page = Scrolled(pcConfig, "FTP", new QWidget);
    auto* form = new QFormLayout(page);
    auto* login = new QGroupBox("Login", page);
    auto* logins = new QFormLayout(login);
    edFTPServer = new QLineEdit(login);
    edFTPUser = new QLineEdit(login);
    edFTPPassword = Masked(Named(new QLineEdit(login), "edFTPPassword"));
    edFTPAccount = new QLineEdit(login);
    logins->addRow("FTP Server", edFTPServer);
    logins->addRow("Username", edFTPUser);
    logins->addRow("Password", edFTPPassword);
    logins->addRow("Account", edFTPAccount);
    form->addRow(login);
    edFTPPath = new QLineEdit(page);
    form->addRow("Path to store schedule datafiles", edFTPPath);
    cbPassive = new QCheckBox("Use Passive FTP Transfers (Necessary for some firewalls)", page);
    cbReceiveFrom = new QCheckBox("Enable automatic updates FROM internet", page);
    cbSendTo = new QCheckBox("Enable automatic updates TO internet", page);
    for (QCheckBox* box : {cbPassive, cbReceiveFrom, cbSendTo})
        form->addRow(box);
    auto* schedules = new QGroupBox("Schedules to send TO internet", page);
    auto* schedulesLayout = new QHBoxLayout(schedules);
    clbSchedules = Named(new QListWidget(schedules), "clbSchedules");
    schedulesLayout->addWidget(clbSchedules, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(HandlerButton(schedules, "&Add", "btnAddIntSched", &TfrmConfig::btnAddIntSchedClick));
    buttons->addWidget(HandlerButton(schedules, "&Edit", "btnEditIntSched", &TfrmConfig::btnEditIntSchedClick));
    buttons->addWidget(HandlerButton(schedules, "&Delete", "btnDeleteIntSched", &TfrmConfig::btnDeleteIntSchedClick));
    buttons->addWidget(
        HandlerButton(schedules, "&Get Now", "btnGetInternetSchedule", &TfrmConfig::btnGetInternetScheduleClick));
    buttons->addWidget(
        HandlerButton(schedules, "&Send Now", "btnSendInternetSchedules", &TfrmConfig::btnSendInternetSchedulesClick));
    schedulesLayout->addLayout(buttons);
    form->addRow(schedules);
    connect(clbSchedules, &QListWidget::itemChanged, this, [](QListWidgetItem* item) {
        SetDisabledByTick<TInternetSchedule>(item, isDisabled);
    });
}

// Creates a named button that calls the given member function of this dialog. The buttons on the
// "Internet" and "FTP" pages are made through it, so their handlers all take no arguments and
// return nothing.
QPushButton* TfrmConfig::HandlerButton(QWidget* parent, const char* caption, const char* name,
                                       void (TfrmConfig::*handler)())
{
    auto* b = Named(new QPushButton(caption, parent), name);
    connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    return b;
}

// Runs one transfer of the internet window on the operator's request and returns its result, or
// false when there is no internet window. The run happens while this dialog is still open.
bool TfrmConfig::RunInternetNow(bool (TfrmInternet::*run)())
{
    if (frmInternet == nullptr) {
        Say("The internet window is not available.");
        return false;
    }
    // The dialog's own hold keeps the automatic sessions away, not the operator's runs.
    struct TReleaseHold {
        // The constructor takes the dialog's own count away for the length of the run and the
        // destructor puts it back, even if the run throws. The destructor of the dialog therefore
        // still finds the count it has to give back.
        TReleaseHold() { --InternetBusyCount; }
        ~TReleaseHold() { ++InternetBusyCount; }
    } release;
    return (frmInternet->*run)();
}

void TfrmConfig::btnWeatherMapSourceClick()
{
    TfrmWeatherSources sources(this);
    sources.Execute();
}

void TfrmConfig::btnWeatherNowClick()
{
    // The handlers that run a transfer now ignore the result, so telling the operator about a
    // failure during the run is left to the internet window.
    RunInternetNow(&TfrmInternet::UpdateWeatherMapsNow);
}

void TfrmConfig::btnIntFileGetNowClick()
{
    RunInternetNow(&TfrmInternet::TransferFilesNow);
}

void TfrmConfig::btnGetInternetScheduleClick()
{
    RunInternetNow(&TfrmInternet::ReceiveSchedulesNow);
}

void TfrmConfig::btnSendInternetSchedulesClick()
{
    RunInternetNow(&TfrmInternet::SendSchedulesNow);
}

void TfrmConfig::btnEmailRunClick()
{
    if (ConfigHooks().EmailShowAndPoll)
        ConfigHooks().EmailShowAndPoll(this);
}

void TfrmConfig::chkEnableBatchPageClick()
{
    pnlBatchPage->setEnabled(cbMailFlags[0]->isChecked());
}

// Keeps the whole entry for saving and shows the text before its first tab. "Office\tLine 2" is
// shown as "Office"; an entry without a tab is shown in full, and an empty one clears the field.
void TfrmConfig::ShowBatchSystem(const AnsiString& system)
{
    FBatchSystem = system;
    edBatch[3]->setText(Q(system.substr(0, system.find('\t'))));
}

// Picks an entry through the hook. If there is no hook, the choice is cancelled or the entry is
// empty, the operator is asked whether to clear the current one; on No, it stays.
void TfrmConfig::btnBrowseBatchSystemClick()
{
    AnsiString system;
    if (ConfigHooks().SelectPhoneEntry && ConfigHooks().SelectPhoneEntry(this, system) && !system.empty())
        ShowBatchSystem(system);
    else if (Ask("Clear the current system entry?"))
        ShowBatchSystem(AnsiString());
}

// The field holds the compacted path, so it is expanded for the picker and the choice is compacted
// again. A blank field means the master schedule, and cancelling leaves it blank.
void TfrmConfig::btnBrowseBatchScheduleClick()
{
    const AnsiString current = Text(edBatch[2]);
    const AnsiString chosen = ChooseSchedule(current.empty() ? AnsiString() : ExpandDataPath(current));
    if (!chosen.empty())
        edBatch[2]->setText(Q(CompactDataPath(chosen)));
}

namespace {
// Accepts null, which is what currentItem returns when nothing is selected. The Edit and Add
// handlers rely on this instead of testing the item themselves.
template <class T> T* EntryOf(QListWidgetItem* item)
{
    return item ? reinterpret_cast<T*>(item->data(Qt::UserRole).value<quintptr>()) : nullptr;
}

template <class T> void ShowEntry(QListWidgetItem* item, T& entry, int32_t disabledFlag)
{
    // Signals are blocked because setText alone would raise itemChanged while the old tick is
    // still showing. For an entry just switched off in its editor, SetDisabledByTick would then
    // clear the flag again, and the next line would tick the item.
    const QSignalBlocker block(item->listWidget());
    item->setText(Q(entry.Describe()));
    item->setCheckState((entry.Flags & disabledFlag) ? Qt::Unchecked : Qt::Checked);
}

template <class T> void AddEntry(QListWidget* list, std::unique_ptr<T> entry, int32_t disabledFlag)
{
    // The entry joins the global list while the unique_ptr still holds it, so an exception here
    // would free it. Ownership is given up only after that.
    entry->AddToList();
    T* owned = entry.release(); // the global list owns it now
    // Without this, setting the flags or the address would raise itemChanged on an item that is
    // still unticked, and the new entry would be marked as disabled.
    const QSignalBlocker block(list);
    auto* item = new QListWidgetItem(Q(owned->Describe()), list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setData(Qt::UserRole, QVariant::fromValue<quintptr>(quintptr(owned)));
    ShowEntry(item, *owned, disabledFlag);
    list->setCurrentItem(item);
}

// Deletes the selected entry and its item without asking. The entry is gone from memory at once,
// while the registry still has it until OK; Cancel brings it back by loading the lists again.
template <class T> void DeleteEntry(QListWidget* list)
{
    QListWidgetItem* item = list->currentItem();
    if (item == nullptr)
        return;
    delete EntryOf<T>(item); // leaves the global list
    delete item;
}
} // namespace

bool TfrmConfig::EditFile(TInternetFile& file)
{
    return EditInternetFile(file);
}

bool TfrmConfig::EditSchedule(TInternetSchedule& schedule)
{
    return EditInternetSchedule(schedule);
}

void TfrmConfig::btnIntFileAddClick()
{
    auto file = std::make_unique<TInternetFile>();
    // A new file starts with the login of the selected one, which saves typing when several files
    // come from the same server. Without a selection the login fields start out as the constructor
    // leaves them.
    if (const TInternetFile* selected = EntryOf<TInternetFile>(clbFiles->currentItem())) {
        file->User = selected->User;
        file->Password = selected->Password;
        file->Account = selected->Account;
    }
    // If the editor is cancelled, the unique_ptr frees the new file and neither list has seen it.
    if (EditFile(*file))
        AddEntry(clbFiles, std::move(file), ifDisabled);
}

void TfrmConfig::btnIntFileEditClick()
{
    QListWidgetItem* item = clbFiles->currentItem();
    // The null test comes first, so nothing is opened when no item is selected. The item is
    // redrawn from the entry, because the text given by Describe and the disabled flag may both
    // have changed.
    if (TInternetFile* file = EntryOf<TInternetFile>(item); file != nullptr && EditFile(*file))
        ShowEntry(item, *file, ifDisabled);
}

void TfrmConfig::btnIntFileDeleteClick()
{
    DeleteEntry<TInternetFile>(clbFiles);
}

void TfrmConfig::btnAddIntSchedClick()
{
    auto schedule = std::make_unique<TInternetSchedule>();
    if (EditSchedule(*schedule))
        AddEntry(clbSchedules, std::move(schedule), isDisabled);
}

void TfrmConfig::btnEditIntSchedClick()
{
    QListWidgetItem* item = clbSchedules->currentItem();
    if (TInternetSchedule* schedule = EntryOf<TInternetSchedule>(item); schedule != nullptr && EditSchedule(*schedule))
        ShowEntry(item, *schedule, isDisabled);
}

void TfrmConfig::btnDeleteIntSchedClick()
{
    DeleteEntry<TInternetSchedule>(clbSchedules);
}

void TfrmConfig::BuildOther()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    lbModules = Named(new QListWidget(page), "lbModules");
    layout->addWidget(lbModules);
    auto* properties = new QPushButton("Properties", page);
    layout->addWidget(properties);
    connect(properties, &QPushButton::clicked, this, [this] {
        // The row is passed to the hook as the module number, so the list must keep the order in
        // which ConfigurableModules returned the modules.
        if (ConfigHooks().ConfigureModule && lbModules->currentRow() >= 0)
            ConfigHooks().ConfigureModule(lbModules->currentRow(), this);
    });
    std::vector<AnsiString> modules;
    if (ConfigHooks().ConfigurableModules)
        modules = ConfigHooks().ConfigurableModules();
    for (const AnsiString& description : modules)
        lbModules->addItem(Q(description));
    // Without modules there is no "Other" tab. The page is then given to the dialog as a hidden
    // child, so lbModules stays valid and Qt deletes the page with the dialog.
    if (!modules.empty())
        pcConfig->addTab(page, "Other");
    else
        page->setParent(this), page->hide();
}

// Waits until no internet session is running, or until InternetWaitMs has passed, and returns
// whether the internet settings may be loaded again. A limit of 0 gives up at once if a session is
// at work.
bool TfrmConfig::WaitForInternetSession()
{
    // Our own hold counts one; anything above it is a session at work on the lists.
    const int32_t own = 1;
    QElapsedTimer timer;
    timer.start();
    while (InternetBusyCount.load() > own) {
        if (timer.elapsed() >= ConfigHooks().InternetWaitMs) {
            LogStatus("Configuration: an internet session is still running; its settings are not reloaded");
            return false;
        }
        // Events are handled while waiting, so the dialog keeps painting and a session that
        // depends on the event loop can finish. The short sleep that follows keeps the loop from
        // using a whole processor.
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

// Drops the edited copies, loads the stored settings and fills every page from them. It serves
// both the opening of the dialog and Cancel, so it must work on controls that already hold values.
void TfrmConfig::LoadConfiguration()
{
    // With no profile marked as shown, StoreShownProfile does nothing. Otherwise emptying and
    // refilling the profile list could write the old fields into a newly loaded profile.
    ShownProfile = -1;
    EditProfiles.clear();
    Config->FreeWeatherConfig();
    // The items carry the addresses of entries in the global lists, so they have to go before
    // LoadSettings loads those lists again.
    clbFiles->clear();
    clbSchedules->clear();
    ViewableArea = GetDisplayClientRect();
    // When a session is still busy with the internet lists, only Config is loaded. The internet
    // pages then show the values that are in memory.
    if (WaitForInternetSession()) {
        LoadSettings();
    } else {
        try {
            Config->Load(GetRegKey());
        } catch (const Exception& e) {
            LogStatus("Exception: " + e.Message());
        }
    }
    LoadControls();
    frInterfaces->LoadFromConfig(*Config);
    lbProfiles->clear();
    for (int i = 0; i < Config->ProfileCount(); ++i) {
        // The page works on clones, so edits to a profile do not touch Config until SaveControls
        // copies them back.
        EditProfiles.emplace_back(Config->Profiles[i], Config->Profile(i)->Clone());
        lbProfiles->addItem(Q(Config->Profiles[i]));
    }
    // If no profile matches CurrentProfile, the first one becomes the default.
    int current = 0;
    for (int i = 0; i < Config->ProfileCount(); ++i)
        if (Config->Profile(i) == Config->CurrentProfile)
            current = i;
    DefaultProfile = current;
    // The port list must be filled before a row is selected. Selecting calls ShowProfile, which
    // looks for the profile's port among these items and shows "Disabled" if it finds none.
    FillPortList();
    MarkDefault();
    if (!EditProfiles.empty())
        lbProfiles->setCurrentRow(current);
    LoadInternetControls();
    cbTrackRemote->setChecked(Config->TrackRemote);
}

// The item data holds the printer name that is saved, and the text is what the operator reads. So
// "(default)" can stand for an empty name, and the "(not available)" suffix never gets into the
// settings.
void TfrmConfig::FillPrinterList(const AnsiString& stored)
{
    cbPrinter->clear();
    cbPrinter->addItem("(default)", QString());
    const QStringList names = QPrinterInfo::availablePrinterNames();
    for (const QString& name : names)
        cbPrinter->addItem(name, name);
    // A printer the printing system does not list now (its queue removed, the service down,
    // settings from another unit) stays chosen until the operator picks another.
    if (!stored.empty() && !names.contains(Q(stored)))
        cbPrinter->addItem(Q(stored) + " (not available)", Q(stored));
    // findData returns -1 for a name that is not listed; the maximum with 0 then selects
    // "(default)".
    cbPrinter->setCurrentIndex(std::max(0, cbPrinter->findData(Q(stored))));
}

void TfrmConfig::LoadControls()
{
    const TConfig& c = *Config;
    FillPrinterList(c.Printer);
    cbPasswordOn->setChecked(c.PasswordOn);
    edMasterSchedule->setText(Q(ExpandDataPath(c.MasterSchedule)));
    cbMouseVisible->setChecked(c.MouseVisible);
    cbReloadPages->setChecked(c.ReloadPages);
    cbSchedulerAccess->setChecked(c.SchedulerAccess);
    cbReboot->setChecked(c.RebootOn);
    const double day = double(c.RebootTime);
    // The fraction of the day is turned into seconds: 0.25 gives 21600, shown as 06:00. Rounding
    // can reach a full day, as 0.999999 gives 86400, and the remainder turns that into 0,
    // midnight.
    const int seconds = int(std::lround((day - std::floor(day)) * 86400.0)) % 86400;
    dtReboot->setTime(QTime(0, 0).addSecs(seconds));
    RebootDays = c.RebootDays;
    cbRebootRandom->setChecked(c.RebootRandom);
    cbAutoHide->setChecked(c.AutoHideEditor);
    cbPellorin->setChecked(c.AutoLoadPellorin);
    seDuckVolume->setValue(c.DuckVolume);
    (c.DuckAllDevices ? rbAllDevices : rbSingleDevice)->setChecked(true);
    cbDuckDevice->clear();
    std::vector<TVolumeControl> controls;
    EnumVolumeControls(controls, true, true);
    for (const TVolumeControl& control : controls)
        cbDuckDevice->addItem(Q(control.Name));
    // A stored device that is not found now is added to the list, so that saving the dialog does
    // not lose it.
    if (!c.DuckDevice.empty() && cbDuckDevice->findText(Q(c.DuckDevice)) < 0)
        cbDuckDevice->addItem(Q(c.DuckDevice));
    cbDuckDevice->setCurrentIndex(c.DuckDevice.empty() ? -1 : cbDuckDevice->findText(Q(c.DuckDevice)));
    seSampleRate->setValue(c.SampleRate);
    const AnsiString* folders[3] = {&c.DirectoryPages, &c.DirectorySched, &c.DirectoryGraphics};
    for (int i = 0; i < 3; ++i)
        edPaths[i]->setText(Q(ExpandDataPath(*folders[i])));
    edInterruption->setText(Q(c.InterruptionSchedule));
    edTrackingCode->setText(Q(c.TrackingCode));
    // TrackingDevices is a set of bits: 1 printer, 2 disk file, 4 page comments. A value of 5
    // ticks the printer and the comments.
    cbTrackPrinter->setChecked(c.TrackingDevices & 1);
    cbTrackDisk->setChecked(c.TrackingDevices & 2);
    cbTrackComments->setChecked(c.TrackingDevices & 4);
    // The clamp keeps a stored value outside 0 to 2 from indexing past the three buttons; a 7
    // would tick "Total Counts".
    rbMethod[std::clamp(c.TrackingMethod, 0, 2)]->setChecked(true);
    rbFrequency[c.LogFrequency == lfDaily ? 0 : 1]->setChecked(true);
}

void TfrmConfig::LoadInternetControls()
{
    using namespace InternetSettings;
    rbConnect[std::clamp(Method, 0, 2)]->setChecked(true);
    // Called directly because ticking a button that is already ticked raises no signal, and the
    // fields would then keep their earlier enabled state.
    rbConnectLANClick();
    edProxy->setText(Q(Proxy));
    cbHTTPMethod->setCurrentIndex(std::clamp(HTTPMethod, 0, 2));
    seHTTPPort->setValue(HTTPPort);
    cbFTPMethod->setCurrentIndex(std::clamp(FTPMethod, 0, 3));
    seFTPPort->setValue(FTPPort);
    // Three logins lie close together here. FTPUser and FTPPassword go with the proxy fields,
    // Username and Password with the dial-up fields, and FTPUsername and FTPServerPassword with
    // the FTP server. SaveInternetControls uses the same pairing.
    edProxyUser->setText(Q(FTPUser));
    edProxyPassword->setText(Q(FTPPassword));
    FillDialUpAccounts(Account);
    edDUNUser->setText(Q(Username));
    edDUNPassword->setText(Q(Password));
    const AnsiString* maps[4] = {&WeatherMaxTemp, &WeatherMinTemp, &WeatherTodaysFronts, &WeatherTomorrowsFronts};
    for (int i = 0; i < 4; ++i)
        edWeather[i]->setText(Q(*maps[i]));
    seWeatherHours->setValue(WeatherHours);
    edPOP3Server->setText(Q(MailServer));
    sePOP3Port->setValue(MailPort);
    edMailbox->setText(Q(MailAccount));
    edMailPassword->setText(Q(MailPassword));
    seMailInterval->setValue(MailInterval);
    // With MailFlags at 5, bits 1 and 4 are set: the first box is ticked, the second is not, and
    // the third is unticked because its bit is read inverted.
    for (int i = 0; i < 3; ++i)
        cbMailFlags[i]->setChecked(i == 2 ? !(MailFlags & 4) : (MailFlags & (1 << i)));
    const AnsiString* batch[5] = {&BatchSubject, &BatchReplyTo, &BatchSchedule, &BatchSystem, &BatchAuth};
    // Index 3 is left out because its field shows a shortened text; ShowBatchSystem sets both that
    // text and the full entry.
    for (int i = 0; i < 5; ++i)
        if (i != 3)
            edBatch[i]->setText(Q(*batch[i]));
    ShowBatchSystem(BatchSystem);
    chkEnableBatchPageClick();
    edSMTPServer->setText(Q(SMTPServer));
    seSMTPPort->setValue(SMTPPort);
    edFTPServer->setText(Q(FTPServer));
    edFTPUser->setText(Q(FTPUsername));
    edFTPPassword->setText(Q(FTPServerPassword));
    edFTPAccount->setText(Q(FTPAccount));
    edFTPPath->setText(Q(FTPPath));
    cbPassive->setChecked(FTPPassive);
    cbReceiveFrom->setChecked(FTPReceiveFrom);
    cbSendTo->setChecked(FTPSendTo);
    FillCheckList<TInternetFile>(clbFiles, ifDisabled);
    FillCheckList<TInternetSchedule>(clbSchedules, isDisabled);
}

void TfrmConfig::SaveInternetControls()
{
    using namespace InternetSettings;
    for (int i = 0; i < 3; ++i)
        if (rbConnect[i]->isChecked())
            Method = i;
    Proxy = Text(edProxy);
    HTTPMethod = cbHTTPMethod->currentIndex();
    HTTPPort = seHTTPPort->value();
    FTPMethod = cbFTPMethod->currentIndex();
    FTPPort = seFTPPort->value();
    FTPUser = Text(edProxyUser);
    FTPPassword = Text(edProxyPassword);
    // With no account selected, currentText can't be relied on to name one, so an empty account is
    // stored.
    Account = cbDUNAccount->currentIndex() < 0 ? AnsiString() : QStringToAnsi(cbDUNAccount->currentText());
    Username = Text(edDUNUser);
    Password = Text(edDUNPassword);
    AnsiString* maps[4] = {&WeatherMaxTemp, &WeatherMinTemp, &WeatherTodaysFronts, &WeatherTomorrowsFronts};
    for (int i = 0; i < 4; ++i)
        *maps[i] = Text(edWeather[i]);
    WeatherHours = seWeatherHours->value();
    MailServer = Text(edPOP3Server);
    MailPort = sePOP3Port->value();
    MailAccount = Text(edMailbox);
    MailPassword = Text(edMailPassword);
    MailInterval = seMailInterval->value();
    // Clears the three bits the boxes control and keeps the rest. With MailFlags at 13 and all
    // boxes ticked, 8 remains, bits 1 and 2 are added, and bit 4 stays clear because its box is
    // ticked: the result is 11.
    int32_t flags = MailFlags & ~7;
    if (cbMailFlags[0]->isChecked())
        flags |= 1;
    if (cbMailFlags[1]->isChecked())
        flags |= 2;
    if (!cbMailFlags[2]->isChecked())
        flags |= 4;
    MailFlags = flags;
    AnsiString* batch[5] = {&BatchSubject, &BatchReplyTo, &BatchSchedule, &BatchSystem, &BatchAuth};
    for (int i = 0; i < 5; ++i)
        if (i != 3)
            *batch[i] = Text(edBatch[i]);
    // The full entry is saved, not the shortened text in the read-only field.
    BatchSystem = FBatchSystem;
    SMTPServer = Text(edSMTPServer);
    SMTPPort = seSMTPPort->value();
    FTPServer = Text(edFTPServer);
    FTPUsername = Text(edFTPUser);
    FTPServerPassword = Text(edFTPPassword);
    FTPAccount = Text(edFTPAccount);
    FTPPath = Text(edFTPPath);
    FTPPassive = cbPassive->isChecked();
    FTPReceiveFrom = cbReceiveFrom->isChecked();
    FTPSendTo = cbSendTo->isChecked();
    StoreCheckList<TInternetFile>(clbFiles, ifDisabled);
    StoreCheckList<TInternetSchedule>(clbSchedules, isDisabled);
}

// Stores the shown profile and then shows the one at index; an index outside the list leaves no
// profile shown. It runs whenever the current row of the list changes, including changes made by
// code.
void TfrmConfig::ShowProfile(int index)
{
    StoreShownProfile();
    // This comes after the store, which needs the old index, and before the fields are filled,
    // since setting the name raises textChanged and renames the item at ShownProfile.
    ShownProfile = index >= 0 && index < int(EditProfiles.size()) ? index : -1;
    if (ShownProfile < 0)
        return;
    const auto& [name, p] = EditProfiles[size_t(ShownProfile)];
    edProfileName->setText(Q(name));
    cbMethod->setCurrentIndex(std::clamp(p->RemoteMethod, 0, 1));
    // FProfilePort is the port that the profile's ConfigData was made for. It stays 0 for TCP/IP,
    // for a disabled port and for a port that is not in the list.
    FProfilePort = 0;
    cbRemotePort->setCurrentIndex(0);
    sePort->setValue(0);
    // RemotePort has two meanings: the TCP port for method 1, and otherwise the data of a port
    // list item, where a negative number is a direct COM port and a positive one a line.
    if (p->RemoteMethod == 1) {
        sePort->setValue(p->RemotePort);
    } else if (p->RemotePort != 0) {
        for (int i = 1; i < cbRemotePort->count(); ++i)
            if (cbRemotePort->itemData(i).toInt() == p->RemotePort) {
                cbRemotePort->setCurrentIndex(i);
                FProfilePort = p->RemotePort;
            }
    }
    seRings->setValue(p->AnswerRings);
    seAttempts->setValue(p->DialAttempts);
    (p->Creation ? rbCreation : rbRemote)->setChecked(true);
    edProfilePassword->setText(Q(p->Password));
    cbOneWay->setChecked(p->OneWayPresent);
    seOneWayID->setValue(p->OneWayPresent ? p->OneWay : 0);
}

// Copies the fields into the shown profile's clone; with no profile shown it does nothing. It must
// run before the selection moves or the profiles are read, as ShowProfile, btnAddProfileClick,
// ProfileNamesGiven and SaveControls do.
void TfrmConfig::StoreShownProfile()
{
    if (ShownProfile < 0 || ShownProfile >= int(EditProfiles.size()))
        return;
    auto& [name, p] = EditProfiles[size_t(ShownProfile)];
    name = Text(edProfileName);
    p->Name = name;
    p->RemoteMethod = cbMethod->currentIndex();
    if (p->RemoteMethod == 1) {
        // The configuration block belongs to a COM port or a line, so it is dropped for TCP/IP,
        // and likewise for a disabled port below.
        p->FreeConfigData();
        p->RemotePort = sePort->value();
    } else if (cbRemotePort->currentIndex() <= 0) {
        p->FreeConfigData();
        p->RemotePort = 0;
    } else {
        // If the block was made for COM1 (-1) and the operator now picks COM2 (-2), the numbers
        // differ and the block goes. If the Properties button was used after the change,
        // FProfilePort is already -2 and the new block is kept.
        p->RemotePort = cbRemotePort->currentData().toInt();
        if (p->RemotePort != FProfilePort)
            p->FreeConfigData(); // the block was made for another port
    }
    p->AnswerRings = seRings->value();
    p->DialAttempts = seAttempts->value();
    p->Creation = rbCreation->isChecked();
    p->Password = Text(edProfilePassword);
    // The ID is stored only while one-way mode is on.
    p->OneWayPresent = cbOneWay->isChecked();
    p->OneWay = p->OneWayPresent ? seOneWayID->value() : 0;
    if (QListWidgetItem* item = lbProfiles->item(ShownProfile))
        RenameProfileItem(item, Q(name));
}

void TfrmConfig::RenameProfileItem(QListWidgetItem* item, const QString& name)
{
    // A new text is not a tick: the default profile stays where it is.
    const QSignalBlocker block(lbProfiles);
    item->setText(name);
}

void TfrmConfig::btnAddProfileClick()
{
    auto profile = std::make_unique<TRemoteConfig>();
    profile->AnswerRings = 2;
    profile->DialAttempts = 1;
    // The fields of the shown profile are saved first. Marking none as shown then keeps the
    // selection at the end from storing them a second time.
    StoreShownProfile();
    ShownProfile = -1;
    const AnsiString name = "New Profile";
    profile->Name = name;
    // The profile is added before its list item, so that the row is a valid index in EditProfiles
    // by the time ShowProfile is called for it.
    EditProfiles.emplace_back(name, std::move(profile));
    lbProfiles->addItem(Q(name));
    MarkDefault();
    // Selecting the new row fills the fields through currentRowChanged, ready for the operator to
    // change the name.
    lbProfiles->setCurrentRow(lbProfiles->count() - 1);
}

void TfrmConfig::btnDeleteProfileClick()
{
    const int row = lbProfiles->currentRow();
    if (row < 0)
        return;
    // Since the default cannot be deleted, the list keeps at least one profile and DefaultProfile
    // still points at an existing row.
    if (row == DefaultProfile) {
        Say("Can not delete the default remote profile.\r\nSelect another profile as the default first.");
        return;
    }
    // Rows after the deleted one move up. With the default at 3 and row 1 deleted, the same
    // profile is now at 2.
    if (DefaultProfile > row)
        --DefaultProfile;
    ShownProfile = -1; // the shown one goes; nothing to store back
    EditProfiles.erase(EditProfiles.begin() + row);
    delete lbProfiles->takeItem(row);
    MarkDefault();
    // Removing the item can move the current row, so the fields are filled again from the row that
    // is current after the removal.
    ShowProfile(lbProfiles->currentRow() >= 0 ? lbProfiles->currentRow() : 0);
}

void TfrmConfig::btnRemotePortPropertiesClick()
{
    // The properties belong to a port or a line, so nothing opens for TCP/IP or when no profile is
    // shown. "Disabled" at index 0 is turned away just below.
    if (ShownProfile < 0 || ShownProfile >= int(EditProfiles.size()) || cbMethod->currentIndex() != 0)
        return;
    const int i = cbRemotePort->currentIndex();
    if (i <= 0)
        return;
    TRemoteConfig& p = *EditProfiles[size_t(ShownProfile)].second;
    const int32_t port = cbRemotePort->currentData().toInt();
    if (port > 0) {
        if (!InterfacesHooks().ConfigureLine)
            return;
        // The existing block is offered for editing only if it was made for the chosen line. For
        // another line the hook starts with an empty block.
        std::vector<uint8_t> block = FProfilePort == port ? p.ConfigData : std::vector<uint8_t>();
        if (InterfacesHooks().ConfigureLine(this, port, block)) {
            p.ConfigData = block;
            FProfilePort = port;
        }
        return;
    }
    // Ports at or below zero are direct COM ports here, stored negated: -3 is passed on as COM
    // port 3.
    AnsiString text = DirectPortProposal(p.ConfigData, FProfilePort, -port);
    const bool ok = EnterParameters(text);
    if (!ok)
        return;
    p.ConfigData.clear();
    // The text is stored as bytes with a closing zero, so "baud=9600" takes ten bytes. An empty
    // text leaves no block at all, not a block with a lone zero.
    if (!text.empty()) {
        p.ConfigData.assign(text.begin(), text.end());
        p.ConfigData.push_back(0);
    }
    // Records that the block now belongs to this port; otherwise StoreShownProfile would see a
    // different port and throw the block away.
    FProfilePort = port;
}

void TfrmConfig::btnSetDefaultProfileClick()
{
    if (lbProfiles->currentRow() >= 0)
        DefaultProfile = lbProfiles->currentRow();
    MarkDefault();
}

// Gives every item a check box and ticks only the row of DefaultProfile. Signals are blocked
// because each change of a tick would otherwise run the itemChanged handler, which sets
// DefaultProfile to that row and calls this method again.
void TfrmConfig::MarkDefault()
{
    const QSignalBlocker block(lbProfiles);
    for (int i = 0; i < lbProfiles->count(); ++i) {
        QListWidgetItem* item = lbProfiles->item(i);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(i == DefaultProfile ? Qt::Checked : Qt::Unchecked);
    }
}

// The data of an item is the value stored as RemotePort: 0 disabled, -1 to -8 for COM1 to COM8, or
// the Id of a line. The lines appear only when the DataLines hook is set.
void TfrmConfig::FillPortList()
{
    cbRemotePort->clear();
    cbRemotePort->addItem("Disabled", 0);
    for (int i = 1; i <= 8; ++i)
        cbRemotePort->addItem(Q("Direct to COM" + std::to_string(i) + ":"), -i);
    if (InterfacesHooks().DataLines)
        // Lines that carry voice or data calls (bearer 9) with data modem or digital data
        // media (0x110).
        for (const TDataLine& line : InterfacesHooks().DataLines(0x9, 0x110))
            cbRemotePort->addItem(Q(line.Name), line.Id);
}

// Moves the dialog's values into Config, the InternetSettings variables and the global lists, all
// in memory. btnOKClick writes them to the registry afterwards, and loads the old ones back if
// that fails.
void TfrmConfig::SaveControls()
{
    TConfig& c = *Config;
    c.RebootOn = cbReboot->isChecked();
    // The time is kept as a fraction of a day, the reverse of LoadControls: 06:00 is 21600 seconds
    // and gives 0.25. With the reboot switched off, 0 is stored and the time in the field is not
    // kept.
    c.RebootTime = c.RebootOn ? TDateTime(double(QTime(0, 0).secsTo(dtReboot->time())) / 86400.0) : TDateTime(0);
    c.RebootDays = RebootDays;
    c.RebootRandom = cbRebootRandom->isChecked();
    c.AutoHideEditor = cbAutoHide->isChecked();
    c.AutoLoadPellorin = cbPellorin->isChecked();
    c.PasswordOn = cbPasswordOn->isChecked();
    c.MasterSchedule = CompactDataPath(Text(edMasterSchedule));
    // The display is resized only if the area was really changed on the dialog.
    if (ViewableArea != GetDisplayClientRect())
        SetDisplayClientRect(ViewableArea);
    frInterfaces->SaveToConfig(c);
    // Reads the item data and not the text, so "(default)" is stored as an empty name.
    c.Printer = cbPrinter->currentIndex() < 0 ? AnsiString() : A(cbPrinter->currentData().toString());
    c.TrackingDevices = (cbTrackPrinter->isChecked() ? 1 : 0) | (cbTrackDisk->isChecked() ? 2 : 0)
                        | (cbTrackComments->isChecked() ? 4 : 0);
    for (int i = 0; i < 3; ++i)
        if (rbMethod[i]->isChecked())
            c.TrackingMethod = i;
    c.LogFrequency = rbFrequency[0]->isChecked() ? lfDaily : lfWeekly;
    c.TrackingCode = Text(edTrackingCode);
    c.SchedulerAccess = cbSchedulerAccess->isChecked();
    c.ReloadPages = cbReloadPages->isChecked();
    c.TrackRemote = cbTrackRemote->isChecked();
    c.MouseVisible = cbMouseVisible->isChecked();
    c.DuckVolume = seDuckVolume->value();
    c.DuckAllDevices = rbAllDevices->isChecked();
    c.DuckDevice = cbDuckDevice->currentIndex() < 0 ? AnsiString() : A(cbDuckDevice->currentText());
    c.SampleRate = seSampleRate->value();
    // The order matches edPaths. The pointers are const in type only; c itself can be changed, so
    // writing through them is allowed.
    const AnsiString* edits[3] = {&c.DirectoryPages, &c.DirectorySched, &c.DirectoryGraphics};
    for (int i = 0; i < 3; ++i)
        *const_cast<AnsiString*>(edits[i]) = StoredFolder(Text(edPaths[i]));
    c.InterruptionSchedule = Text(edInterruption);
    SaveInternetControls();
    // The profile on show may hold edits that have not reached its clone yet, so it is stored
    // before the clones are copied.
    StoreShownProfile();
    const int current = DefaultProfile;
    c.ClearProfiles();
    for (size_t i = 0; i < EditProfiles.size(); ++i) {
        // Config gets its own copies. The dialog keeps EditProfiles, so the operator can go on
        // editing if the save fails and the dialog stays open.
        c.AddProfile(EditProfiles[i].first, EditProfiles[i].second->Clone());
        if (int(i) == current)
            c.CurrentProfile = c.Profile(int(i));
    }
    if (!c.CurrentProfile && c.ProfileCount() > 0)
        c.CurrentProfile = c.Profile(0);
    // ClearProfiles has emptied the old list, so this global is set to the new current profile
    // instead of one from before.
    CurrentRemoteConfig = c.CurrentProfile;
}

// Stores the shown fields and looks for the first profile without a name; a name of blanks alone
// counts as none. If one is found, its page, row and field are brought up before the message, so
// the operator can type at once.
bool TfrmConfig::ProfileNamesGiven()
{
    StoreShownProfile();
    for (size_t i = 0; i < EditProfiles.size(); ++i) {
        if (!Trim(EditProfiles[i].first).empty())
            continue;
        // The page is found by its caption, because its position depends on the order of the tabs.
        // The text must match the one used in BuildCommunications.
        for (int tab = 0; tab < pcConfig->count(); ++tab)
            if (pcConfig->tabText(tab) == QLatin1String("Communications"))
                pcConfig->setCurrentIndex(tab);
        lbProfiles->setCurrentRow(int(i));
        edProfileName->setFocus();
        Say("A remote profile needs a name: enter one in \"Profile Name\".");
        return false;
    }
    return true;
}

// Checks the profile names, then saves everything as one registry update. Returns true only after
// a successful commit; in the other cases SaveError says why, and the dialog stays open.
bool TfrmConfig::btnOKClick()
{
    SaveError.clear();
    if (!ProfileNamesGiven()) {
        SaveError = "A remote profile has no name.";
        return false;
    }
    bool saved = false;
    try {
        // The update covers all the save calls below and takes effect with Commit. An exception
        // before that leaves the block without a commit, and the registry keeps its old settings.
        TRegistryUpdate update(HKEY_LOCAL_MACHINE);
        SaveControls();
        const AnsiString key = GetRegKey();
        SaveInternetSettings(key + "\\Internet");
        SaveInternetFiles(key + "\\Internet-Files");
        SaveInternetSchedules(key + "\\Internet-Schedules");
        // When set, this is called after the internet parts have been saved and before Config
        // itself; an exception from it takes the same path as a failing save.
        if (HalfWay)
            HalfWay();
        Config->Save(key);
        saved = update.Commit();
        // The printer is switched only after the commit, so a failed save does not change where
        // pages are printed.
        if (saved)
            SelectConfiguredPrinter(Config->Printer);
        else
            SaveError = "The registry file could not be written.";
    } catch (const Exception& e) {
        SaveError = e.Message();
    } catch (const std::exception& e) {
        SaveError = e.what();
    }
    if (saved)
        return true;
    // Nothing reached the registry: the settings in memory go back to what it holds, the
    // dialog keeps the operator's entries.
    const int tab = pcConfig->currentIndex();
    // An exception here is dropped on purpose: the operator is about to be told about the failed
    // save, which is the cause that matters.
    try {
        Config->Load(GetRegKey());
    } catch (const Exception&) {
    }
    // The internet file and schedule lists are not loaded again here, since the items still on the
    // dialog carry the addresses of their entries.
    LoadInternetSettings(GetRegKey() + "\\Internet");
    pcConfig->setCurrentIndex(tab);
    Say("The configuration could not be saved: " + SaveError + " The old settings are kept.");
    return false;
}

void TfrmConfig::btnCancelClick()
{
    // Loads the stored settings over those in memory. This takes back changes made before OK, such
    // as a new password, a changed tick, or an added or deleted internet file.
    LoadConfiguration();
}

void TfrmConfig::btnResetWarningsClick()
{
    if (!Question("Do you want to reset all warning messages so that they will appear again?"))
        return;
    // The warnings are kept under the current user, apart from the machine-wide settings that OK
    // writes. The key is deleted at once, so a later Cancel does not bring it back.
    TRegistry reg(HKEY_CURRENT_USER);
    reg.DeleteKey(GetRegKey() + "\\Warnings");
}

void TfrmConfig::btnSetPasswordClick()
{
    TfrmChangePassword dialog(this);
    if (dialog.ShowModal() != mrOk)
        return;
    AnsiString message;
    // Config->Password is passed by reference, so an accepted password is in memory from here on.
    // It reaches the registry when OK saves Config, and Cancel loads the old one back.
    const bool changed = dialog.Apply(Config->Password, message);
    (void)changed;
    Say(message);
}

void TfrmConfig::btnSelectDaysClick()
{
    std::vector<AnsiString> days;
    const QLocale locale;
    // The list begins with Sunday, but QLocale numbers the days from Monday as 1 to Sunday as 7.
    // So d = 0 asks for day 7, and 1 to 6 are Monday to Saturday.
    for (int d = 0; d < 7; ++d)
        days.push_back(A(locale.dayName(d == 0 ? 7 : d)));
    TfrmChoice choice(this);
    const int32_t result =
        choice.Execute("Select the days of the week for the reboot to be performed", days, true, RebootDays);
    // A negative result leaves the earlier choice of days as it was. The new choice is kept in the
    // dialog until SaveControls.
    if (result >= 0)
        RebootDays = result;
}

void TfrmConfig::btnViewableAreaClick()
{
    // The hook edits a copy, and ViewableArea takes it over only when the hook returns true. The
    // display itself is changed in SaveControls.
    TRect rect = ViewableArea;
    if (ConfigHooks().EditRectangle && ConfigHooks().EditRectangle(this, rect))
        ViewableArea = rect;
}

void TfrmConfig::ChangeFolder(int which)
{
    AnsiString start = Text(edPaths[which]);
    // Removes closing delimiters before the folder is given to the picker: "/data/pages/" becomes
    // "/data/pages". The size test keeps a lone "/" from becoming empty.
    while (start.size() > 1 && (start.back() == '/' || start.back() == '\\'))
        start.pop_back();
    const AnsiString chosen = ChooseFolder(start);
    if (chosen.empty())
        return;
    // The choice goes through the stored form and back, so the field shows the path just as it
    // will read after saving and loading.
    edPaths[which]->setText(Q(ExpandDataPath(StoredFolder(chosen))));
}

// Choosing no file is also the way to clear the field, because it is read-only: the operator is
// then asked whether to blank it, and No leaves it unchanged.
void TfrmConfig::btnInterruptionClick()
{
    const AnsiString chosen = ChooseFile();
    if (!chosen.empty()) {
        edInterruption->setText(Q(chosen));
        return;
    }
    if (Question("Do you want to blank out this value, and return it to its default state?"))
        edInterruption->clear();
}

void ShowConfigDialog(QWidget* owner)
{
    // The dialog lives for this call only. Its destructor gives back the hold on the internet
    // sessions as soon as the window has closed.
    TfrmConfig dialog(owner);
    dialog.ShowModal();
}

// Connects this code to the shell, the printer selection and the menu. It has to run before any of
// them uses its hook, since loading the settings and opening the dialog are reached from there
// through these functions.
void InstallConfigDialog()
{
    ShellHooks().LoadSettings = [] { LoadSettings(); };
    SetSelectPrinterHook(&SelectConfiguredPrinter);
    MenuHooks().ConfigDialog = [](QWidget* owner) { ShowConfigDialog(owner); };
}

} // namespace kym
