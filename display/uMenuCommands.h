// The commands of the main menu: one dispatcher for every image button (by the button's
// name), the editor loop, programs of the desktop, the custom buttons that the operator binds
// to any program, and the keys that reach the same commands.
//
// The window's command handlers live here, beside the window (TfrmMain keeps its layout,
// painting and life); each takes the window it serves.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/types.h"

class QKeyEvent;
class QObject;
class QWidget;

namespace kym {

class TfrmMain;

// Editor kinds of the editor loop; a modal result of an editor with one of these hands over.
inline constexpr int32_t kEditCrawls = 4;
inline constexpr int32_t kEditPages = 6;
inline constexpr int32_t kEditSchedule = 8;
// Modes of the page editor frame.
inline constexpr int32_t kTextEditorPages = 0;
inline constexpr int32_t kTextEditorCrawls = 1;

// Keys of the commands that have no button of their own in the menu.
inline constexpr char kCleanupKey = 'U';
inline constexpr char kNextMonitorKey = 'N';

// The windows of later parts of the program that the commands open. Each fills its hook at
// start-up; an empty hook leaves its command with a note in the status log.
struct TMenuHooks {
    // The page editor frame (mode 0 pages, 1 crawls) and the Graphic Scheduler, modally;
    // their modal result.
    std::function<int32_t(QWidget* owner, int32_t mode)> TextEditor;
    std::function<int32_t(QWidget* owner)> Scheduler;
    // The "Configuration" dialog, modally.
    std::function<void(QWidget* owner)> ConfigDialog;
    // Whether the main-thread communications engine exists.
    std::function<bool()> CommEngineExists;
    // "Address Book", "Batch Editor" and "Batch Schedule", modally.
    std::function<void(QWidget* owner)> AddressBook;
    std::function<void(QWidget* owner)> BatchEditor;
    std::function<void(QWidget* owner)> BatchSchedule;
    // The remote link's profile choice ("Connect Now").
    std::function<void(bool noMenu)> ChooseProfile;
    // The running-batch count (read through the shell's RunningBatchCount) raised or lowered.
    std::function<void(int32_t delta)> ChangeBatchCount;
    std::function<void()> StopRunningBatches;
};
TMenuHooks& MenuHooks();

// A program of the desktop started by name: found on the PATH (or by its App Paths entry),
// its parameters split into arguments (never through a command interpreter). False, after
// "Could not execute the application: <name>", when there is none.
bool RunProgram(const AnsiString& program, const AnsiString& parameters);

// The desktop programs that stand in for the Windows tools of the menu (sound recorder, Paint,
// the date and time applet, the Pellorin applet). Each is looked for on the PATH in the order
// given (a candidate may carry arguments, "gnome-control-center datetime"); the key of that
// name in section [Desktop Programs] of kym.ini replaces the list with a command line of its
// own. Started with an argument vector, never through a command interpreter.
inline constexpr const char* kDesktopProgramsSection = "Desktop Programs";
class TDesktopProgram {
public:
    TDesktopProgram(const char* key, const char* what, std::vector<AnsiString> candidates)
        : Key(key), What(what), FCandidates(std::move(candidates))
    {
    }
    const char* Key;
    const char* What;
    const std::vector<AnsiString>& Candidates() const;

private:
    std::vector<AnsiString> FCandidates;
};
inline const TDesktopProgram kSoundRecorder{"SoundRecorder", "sound recorder",
                                            {"gnome-sound-recorder", "audacity", "kwave"}};
inline const TDesktopProgram kPaintProgram{"Paint", "paint program", {"kolourpaint", "pinta", "mtpaint", "gimp"}};
inline const TDesktopProgram kDateTimeSettings{
    "DateTime", "date and time settings program",
    {"gnome-control-center datetime", "systemsettings kcm_clock", "time-admin", "xfce4-datetime-settings"}};
// The Pellorin card's applet exists for Windows only: a program must be named for it.
inline const TDesktopProgram kPellorinSettings{"Pellorin", "Pellorin configuration program", {}};
// "My Computer" shows the data root in a file manager; the guide is a PDF file; the database
// aliases are edited in kym.ini with a text editor.
inline const TDesktopProgram kFileManager{
    "FileManager", "file manager", {"pcmanfm", "pcmanfm-qt", "thunar", "nautilus", "nemo", "caja", "dolphin"}};
inline const TDesktopProgram kTextEditor{"TextEditor", "text editor",
                                         {"mousepad", "gedit", "kate", "featherpad", "pluma", "xed", "leafpad"}};
inline const TDesktopProgram kPdfViewer{"PDFViewer", "PDF viewer",
                                        {"evince", "okular", "atril", "qpdfview", "zathura", "mupdf", "xpdf"}};

// The arguments that start the program (the first one a full path), or none; `looked` lists
// the names looked for (or the configured command line). With a document, the desktop's own
// program for documents of its kind comes before the list, and the document is the last
// argument.
std::vector<AnsiString> DesktopProgramArgv(const TDesktopProgram& program, AnsiString& looked,
                                           const AnsiString& document = AnsiString());
// Starts it; false after a message that names what was looked for and the kym.ini key.
bool RunDesktopProgram(const TDesktopProgram& program, const AnsiString& document = AnsiString());
// The Pellorin configuration program, for the main menu's "Pellorin Config" and the
// configuration's "Pellorin Configuration" alike. The configuration settles the folder of the
// Pellorin ini files first (settleIniFolder), so that the program finds them where the display
// reads them.
bool RunPellorinSettings(bool settleIniFolder);

// Where a schedule picker starts: the schedule opened last, when it is still there; else, when
// the schedules folder holds no schedule yet (a fresh data root), the master schedule; else the
// schedules folder. A file name, or a folder ending in "/".
AnsiString ScheduleDialogStart();

class TMainMenuCommands {
public:
    explicit TMainMenuCommands(TfrmMain& main) : FMain(main) {}

    // The dispatcher, by the sender's name (Quit is the window's own).
    void MenuButtonClick(QObject* sender);
    // Keys: letters without regard to case, Alt+I and Alt+L. True when the key was a command.
    bool FormKeyPress(char key);
    bool FormKeyDown(int key, bool alt);

    void Minimize();
    void MoveToNextMonitor();
    void btnSchedulerClick();
    void btnTextEditorClick();
    void btnHorizCrawlClick();
    void btnConfigClick();
    void btnPhoneClick();
    void btnColorbarsClick();
    void btnSoundRecClick();
    void btnPaintClick();
    void btnDosFunctionsClick();
    void btnViewProfileClick();
    void btnViewWeatherDataClick();
    void btnTimeDateClick();
    void btnBatchEditorClick();
    void btnScheduleBatchClick();
    void btnDisplayPagesClick();
    void btnViewGuidesClick();
    void btnCleanupClick();
    void btnOnlineClick();
    void btnVCRControlClick();
    void btnPellorinConfigClick();
    void btnCustomButtonClick(QObject* button);

    // The editor loop: the form of each kind hands over to the next by its modal result.
    void RunEditors(int32_t kind);

private:
    bool PasswordAllowed();

    TfrmMain& FMain;
};

// Captions of the custom buttons (Tag 1) from their definitions.
void LoadCustomButtonCaptions(TfrmMain& main);
// Starts a custom button's command: a program with its parameters as arguments, or a
// document or address opened by the desktop, in the button's working folder. False with the
// system's reason when it could not be started.
bool StartCustomCommand(const AnsiString& directory, const AnsiString& command, const AnsiString& parameters,
                        AnsiString& reason);

// Fills the shell's menu hooks.
void InstallMenuCommands();

} // namespace kym
