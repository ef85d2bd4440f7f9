/*
 * Turns clicks and keys on the main window's menu into actions: editors, dialogs, outside programs
 * and custom buttons. InstallMenuCommands must run first; it puts lambdas into the shell hooks
 * that build a short-lived TMainMenuCommands for an event and look up its handler by button name
 * or letter. Handlers reach the editors and batch windows through MenuHooks, whose entries may be
 * empty, and outside programs through RunDesktopProgram or StartCustomCommand. A locked action
 * asks PasswordAllowed before it opens anything. State that outlasts one event is kept in the main
 * window, the configuration or function-local statics, not in the command object.
 */
#include "display/uMenuCommands.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>

#include "display/fCleanup.h"
#include "display/fCustomButton.h"
#include "display/fMain.h"
#include "display/fVCRCommander.h"
#include "display/fWeatherTest.h"
#include "display/uDisplay.h"
#include "display/uMain.h"
#include "display/uProductInfo.h"
#include "display/uShellHooks.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "foundation/uSysHelpers.h"
#include "foundation/ui/fLogWindow.h"
#include "foundation/ui/fPassword.h"
#include "foundation/ui/fTextView.h"
#include "foundation/ui/uBaseWindows.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "foundation/ui/uImageButton.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/inifile.h"
#include "platform/sys/paths.h"
#include "platform/sys/shell.h"
#include "platform/ui/forms.h"
#include "platform/ui/keytext.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int32_t kCustomButtonTag = 1;

// A null sender gives an empty name, which matches no menu command and which btnCustomButtonClick
// turns away.
AnsiString NameOf(const QObject* object)
{
    return object != nullptr ? QStringToAnsi(object->objectName()) : AnsiString();
}

// Shows a window that is not a dialog modally and returns when it is hidden or gone.
void ShowWindowModally(QWidget* window)
{
    // The window may be deleted while its events are handled. The guard then becomes null and ends
    // the loop, where a plain pointer would dangle.
    QPointer<QWidget> guard(window);
    // The modality is set before show because Qt does not apply a change of it to a window that is
    // already visible.
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    QEventLoop loop;
    while (guard != nullptr && guard->isVisible())
        loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
}

// Goes to the status log and opens no dialog; handlers call it when their hook is empty and then
// give up.
void NotAvailable(const AnsiString& what)
{
    LogStatus(what + " is not available in this program.");
}

// Runs a counted batch window: the count is lowered again whatever the window does.
void WithBatchCounted(const std::function<void()>& work)
{
    TMenuHooks& hooks = MenuHooks();
    if (hooks.ChangeBatchCount)
        hooks.ChangeBatchCount(1);
    try {
        work();
    } catch (...) {
        if (hooks.ChangeBatchCount)
            hooks.ChangeBatchCount(-1);
        throw;
    }
    if (hooks.ChangeBatchCount)
        hooks.ChangeBatchCount(-1);
}

bool BatchRunning()
{
    // An empty hook counts as no batch running, so the batch menu items stay usable without it.
    return ShellHooks().RunningBatchCount && ShellHooks().RunningBatchCount() > 0;
}

// A stored command names a file of the data root when written the stored way.
AnsiString CommandPath(const AnsiString& command)
{
    // For example ".\Tools\show" is expanded from the data root, while "gedit" and
    // "/usr/bin/gedit" come back unchanged, the first to be found later by SearchPath.
    if (command.find('\\') != AnsiString::npos || StartsText(".", command))
        return ExpandDataPath(command);
    return command;
}

// Made on first use and kept; the main window owns it.
QPointer<TfrmVCRCommander>& VCRCommander()
{
    // The pointer clears itself when the main window destroys its child, so a later click makes a
    // new window instead of using a dead one.
    static QPointer<TfrmVCRCommander> window;
    return window;
}

} // namespace

TMenuHooks& MenuHooks()
{
    // Built on the first call, so code that fills the hooks during start-up does not depend on the
    // order in which static objects are constructed.
    static TMenuHooks hooks;
    return hooks;
}

// Looks for the program with SearchPath, then with LookupAppPath. Not being found and failing to
// start end in the same error message and false.
bool RunProgram(const AnsiString& program, const AnsiString& parameters)
{
    // The parameters are split first without the program; its full path goes in front once it is
    // known, so a path with spaces stays one argument.
    std::vector<AnsiString> argv = SplitCommandLine(parameters);
    AnsiString path = SearchPath(program);
    if (path.empty())
        path = LookupAppPath(program, AnsiString());
    if (!path.empty()) {
        argv.insert(argv.begin(), path);
        if (StartProgram(argv))
            return true;
    }
    DisplayMessageDlgCentred("Could not execute the application: " + program, mtError, MsgDlgButton(mbOK), 0);
    return false;
}

const std::vector<AnsiString>& TDesktopProgram::Candidates() const
{
    return FCandidates;
}

namespace {

// The program of argv found and runnable: argv with its full path first, else none.
std::vector<AnsiString> Runnable(std::vector<AnsiString> argv)
{
    if (argv.empty())
        return {};
    const AnsiString path = SearchPath(argv.front());
    // The folder test is needed because a directory normally passes X_OK too: there the bit means
    // it may be entered, not run.
    if (path.empty() || ::access(path.c_str(), X_OK) != 0 || FolderExists(path))
        return {};
    argv.front() = path;
    return argv;
}

// The desktop's own program for the document's kind (a folder's is its file manager).
std::vector<AnsiString> DesktopDefaultArgv(const AnsiString& document)
{
    // An unknown kind or a kind without a default program gives an empty list, which sends the
    // caller on to its own candidates.
    const AnsiString kind = FolderExists(document) ? AnsiString("inode/directory") : MimeTypeOfName(document);
    const AnsiString entry = kind.empty() ? AnsiString() : DefaultDesktopEntry(kind);
    return entry.empty() ? std::vector<AnsiString>() : DesktopEntryArgv(entry, document);
}

} // namespace

// Tries three sources in order: the program named in the ini file, the desktop's default for the
// document, then the built-in candidates. An empty result means nothing could be run, and looked
// then tells the caller what was tried, for its message.
std::vector<AnsiString> DesktopProgramArgv(const TDesktopProgram& program, AnsiString& looked,
                                           const AnsiString& document)
{
    looked.clear();
    // The document is added only to a program that was found; added to an empty list it would
    // itself become the program to start.
    const auto withDocument = [&document](std::vector<AnsiString> argv) {
        if (!argv.empty() && !document.empty())
            argv.push_back(document);
        return argv;
    };
    const AnsiString configured = Trim(TIniFile(GetINIFile()).ReadString(kDesktopProgramsSection, program.Key, ""));
    // A configured program is final: when it cannot be run the result is empty and no other source
    // is tried, so the user hears about the setting instead of getting a different program.
    if (!configured.empty()) {
        looked = configured;
        std::vector<AnsiString> argv = SplitCommandLine(configured);
        // Only the first word is treated as a path of the data root; the arguments after it stay
        // as they were written.
        if (!argv.empty())
            argv.front() = CommandPath(argv.front());
        return withDocument(Runnable(argv));
    }
    if (!document.empty()) {
        const std::vector<AnsiString> desktop = DesktopDefaultArgv(document);
        if (!desktop.empty()) {
            looked = desktop.front();
            // Returned without withDocument, since DesktopEntryArgv was already given the
            // document; adding it here would pass it twice.
            if (std::vector<AnsiString> argv = Runnable(desktop); !argv.empty())
                return argv;
        }
    }
    for (const AnsiString& candidate : program.Candidates()) {
        std::vector<AnsiString> argv = SplitCommandLine(candidate);
        if (argv.empty())
            continue;
        // Noted before the check, because a failed Runnable empties argv. With candidates "foo -n"
        // and "bar", neither present, looked ends as "foo, bar"; a desktop default that failed
        // earlier stands in front of them.
        looked += (looked.empty() ? "" : ", ") + argv.front();
        if (argv = Runnable(argv); !argv.empty())
            return withDocument(argv);
    }
    return {};
}

// Starts the program and returns at once with true, or shows one message that fits the way it
// failed and returns false.
bool RunDesktopProgram(const TDesktopProgram& program, const AnsiString& document)
{
    AnsiString looked;
    const std::vector<AnsiString> argv = DesktopProgramArgv(program, looked, document);
    if (!argv.empty() && StartProgram(argv))
        return true;
    const AnsiString where = AnsiString("kym.ini, section [") + kDesktopProgramsSection + "], key " + program.Key;
    // The setting is read again because looked does not tell whether its text came from the ini
    // file or from the search.
    const bool configured =
        !Trim(TIniFile(GetINIFile()).ReadString(kDesktopProgramsSection, program.Key, "")).empty();
    AnsiString message;
    if (configured)
        message = "Could not execute the application: " + looked + "\r\n(named in " + where + ")";
    else if (!argv.empty())
        message = "Could not execute the application: " + argv.front();
    else if (program.Candidates().empty())
        message = AnsiString("There is no ") + program.What + " on this system.\r\nName a program for it in " +
                  where + ".";
    else
        message = AnsiString("Could not find a ") + program.What + ".\r\nLooked for: " + looked +
                  ".\r\nInstall one of them or name a program in " + where + ".";
    DisplayMessageDlgCentred(message, mtError, MsgDlgButton(mbOK), 0);
    return false;
}

bool RunPellorinSettings(bool settleIniFolder)
{
    // The folder handed back is not used here; the call is made only for callers that pass true,
    // and the menu button passes false.
    if (settleIniFolder) {
        AnsiString folder;
        PellorinIniFolder(folder);
    }
    return RunDesktopProgram(kPellorinSettings);
}

// Shows nothing itself: on false, reason holds the text and the caller displays it. The folder is
// checked first, then the kind of target decides between running it and opening it with the
// desktop.
bool StartCustomCommand(const AnsiString& directory, const AnsiString& command, const AnsiString& parameters,
                        AnsiString& reason)
{
    // An empty directory means the data root, so a button without a folder still starts in a known
    // place.
    const AnsiString folder = directory.empty() ? ExpandDataPath(".\\") : CommandPath(directory);
    if (!FolderExists(folder)) {
        reason = std::strerror(ENOENT) + AnsiString(": ") + folder;
        return false;
    }
    const AnsiString target = CommandPath(command);
    const AnsiString program = SearchPath(target);
    std::vector<AnsiString> argv;
    // An executable file is run directly with its parameters. A folder is kept out of this branch
    // although it may carry the execute bit.
    if (!program.empty() && ::access(program.c_str(), X_OK) == 0 && !FolderExists(program)) {
        argv = SplitCommandLine(parameters);
        argv.insert(argv.begin(), program);
    } else if (FileExists(target) || target.find("://") != AnsiString::npos) {
        argv = DesktopOpenArgv(target);
    } else {
        reason = std::strerror(ENOENT) + AnsiString(": ") + command;
        return false;
    }
    // Cleared so that an error left by an earlier call is not reported as the cause. If the start
    // fails and leaves errno at 0, ENOEXEC supplies the text.
    errno = 0;
    if (StartProgram(argv, folder))
        return true;
    reason = std::strerror(errno != 0 ? errno : ENOEXEC);
    return false;
}

void LoadCustomButtonCaptions(TfrmMain& main)
{
    for (TImageButton* button : main.FButtons) {
        if (ComponentTag(button) != kCustomButtonTag)
            continue;
        TCustomButtonDefinition definition;
        // A button without a stored definition, or with an empty description, keeps the caption it
        // has.
        if (ReadCustomButton(NameOf(button), definition) && !definition.Description.empty())
            button->SetCaption(definition.Description);
    }
}

void TMainMenuCommands::MenuButtonClick(QObject* sender)
{
    using THandler = void (TMainMenuCommands::*)();
    static const std::pair<const char*, THandler> kCommands[] = {
        {"btnIcon", &TMainMenuCommands::Minimize},
        {"btnNextMonitor", &TMainMenuCommands::MoveToNextMonitor},
        {"btnScheduler", &TMainMenuCommands::btnSchedulerClick},
        {"btnTextEditor", &TMainMenuCommands::btnTextEditorClick},
        {"btnHorizCrawl", &TMainMenuCommands::btnHorizCrawlClick},
        {"btnConfig", &TMainMenuCommands::btnConfigClick},
        {"btnPhone", &TMainMenuCommands::btnPhoneClick},
        {"btnColorBars", &TMainMenuCommands::btnColorbarsClick},
        {"btnSoundRec", &TMainMenuCommands::btnSoundRecClick},
        {"btnPaint", &TMainMenuCommands::btnPaintClick},
        {"btnDOSFunctions", &TMainMenuCommands::btnDosFunctionsClick},
        {"btnBackupHard", &TMainMenuCommands::btnViewProfileClick},
        {"btnWeatherTest", &TMainMenuCommands::btnViewWeatherDataClick},
        {"btnTimeDate", &TMainMenuCommands::btnTimeDateClick},
        {"btnBatchEditor", &TMainMenuCommands::btnBatchEditorClick},
        {"btnScheduleBatch", &TMainMenuCommands::btnScheduleBatchClick},
        {"btnDisplayPages", &TMainMenuCommands::btnDisplayPagesClick},
        {"btnViewGuides", &TMainMenuCommands::btnViewGuidesClick},
        {"btnCleanup", &TMainMenuCommands::btnCleanupClick},
        {"btnOnline", &TMainMenuCommands::btnOnlineClick},
        {"btnVCRControl", &TMainMenuCommands::btnVCRControlClick},
        {"btnPellorinConfig", &TMainMenuCommands::btnPellorinConfigClick},
    };
    // The object name is the key, compared without regard to case. A renamed button, or a new one
    // missing from the table, is handled as a custom button.
    const AnsiString name = NameOf(sender);
    for (const auto& [command, handler] : kCommands)
        if (SameText(name, command)) {
            (this->*handler)();
            return;
        }
    btnCustomButtonClick(sender);
}

bool TMainMenuCommands::FormKeyPress(char key)
{
    using THandler = void (TMainMenuCommands::*)();
    static const std::pair<char, THandler> kKeys[] = {
        {'A', &TMainMenuCommands::btnScheduleBatchClick}, {'B', &TMainMenuCommands::btnBatchEditorClick},
        {'C', &TMainMenuCommands::btnConfigClick},        {'D', &TMainMenuCommands::btnDisplayPagesClick},
        {'E', &TMainMenuCommands::btnHorizCrawlClick},    {'F', &TMainMenuCommands::btnDosFunctionsClick},
        {'O', &TMainMenuCommands::btnOnlineClick},        {'P', &TMainMenuCommands::btnPhoneClick},
        {'R', &TMainMenuCommands::btnSoundRecClick},      {'S', &TMainMenuCommands::btnSchedulerClick},
        {'T', &TMainMenuCommands::btnTextEditorClick},    {'V', &TMainMenuCommands::btnViewGuidesClick},
        {'W', &TMainMenuCommands::btnPaintClick},         {kCleanupKey, &TMainMenuCommands::btnCleanupClick},
        {kNextMonitorKey, &TMainMenuCommands::MoveToNextMonitor},
    };
    // Only a to z are folded, so 's' becomes 'S' and opens the scheduler while a digit passes
    // unchanged. The letters in the table must therefore be upper case; a lower-case entry could
    // never match.
    const char upper = (key >= 'a' && key <= 'z') ? char(key - 'a' + 'A') : key;
    for (const auto& [letter, handler] : kKeys)
        if (letter == upper) {
            (this->*handler)();
            return true;
        }
    return false;
}

bool TMainMenuCommands::FormKeyDown(int key, bool alt)
{
    if (!alt)
        return false;
    if (key == Qt::Key_I) {
        TfrmProductInfo info(&FMain);
        info.ShowModal();
        return true;
    }
    if (key == Qt::Key_L) {
        if (TfrmLogWindow* log = FMain.LogWindow()) {
            log->show();
            log->raise();
        }
        return true;
    }
    return false;
}

bool TMainMenuCommands::PasswordAllowed()
{
    // Without a configuration, or with the password switched off, the action is allowed and
    // nothing is asked.
    if (Config == nullptr || !Config->PasswordOn)
        return true;
    // An existing password form is used when there is one; otherwise one is made for this single
    // question.
    if (TfrmPassword* form = PasswordForm())
        return form->CheckPassword(Config->Password);
    TfrmPassword form(&FMain);
    return form.CheckPassword(Config->Password);
}

void TMainMenuCommands::Minimize()
{
    FMain.showMinimized();
}

void TMainMenuCommands::MoveToNextMonitor()
{
    FMain.FOnNextMonitor = true;
    if (!HasSwitch("NOCLIP"))
        FreeCursor();
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    // The modulo wraps from the last screen to the first: with two screens, index 1 gives (1 + 1)
    // % 2 = 0. A screen not in the list has index -1 and also leads to screen 0, and a single
    // screen leads back to itself.
    const qsizetype index = screens.indexOf(FMain.screen());
    QScreen* next = screens[(index + 1) % screens.size()];
    FMain.setGeometry(next->geometry());
}

void TMainMenuCommands::btnSchedulerClick()
{
    FMain.ClipToDisplay();
    // Without scheduler access the click does nothing and gives no message; a missing
    // configuration does not block it.
    if (Config == nullptr || Config->SchedulerAccess)
        RunEditors(kEditSchedule);
}

void TMainMenuCommands::btnTextEditorClick()
{
    FMain.ClipToDisplay();
    RunEditors(kEditPages);
}

void TMainMenuCommands::btnHorizCrawlClick()
{
    FMain.ClipToDisplay();
    RunEditors(kEditCrawls);
}

// Runs the editors in turn. An editor returns the kind to open next, so the user can go from one
// to another without coming back to the menu, and the password is asked once for the whole chain.
void TMainMenuCommands::RunEditors(int32_t kind)
{
    if (!PasswordAllowed())
        return;
    TMenuHooks& hooks = MenuHooks();
    for (;;) {
        // Repeated in each round, because the user may have changed or removed folders while the
        // last editor was open.
        if (Config != nullptr) {
            CheckDataFolder(Config->DirectoryPages);
            CheckDataFolder(Config->DirectoryGraphics);
        }
        if (kind == kEditCrawls || kind == kEditPages) {
            if (!hooks.TextEditor) {
                NotAvailable("The page editor");
                return;
            }
            // If the crawl editor returns kEditSchedule, the next round opens the scheduler. A
            // value that is none of the three kinds ends the loop.
            kind = hooks.TextEditor(&FMain, kind == kEditCrawls ? kTextEditorCrawls : kTextEditorPages);
        } else if (kind == kEditSchedule) {
            if (Config != nullptr)
                CheckDataFolder(Config->DirectorySched);
            if (!hooks.Scheduler) {
                NotAvailable("The Graphic Scheduler");
                return;
            }
            kind = hooks.Scheduler(&FMain);
        } else {
            return;
        }
    }
}

void TMainMenuCommands::btnConfigClick()
{
    FMain.ClipToDisplay();
    if (!PasswordAllowed())
        return;
    // Asked only while internet sessions are in use; an answer other than Yes, including closing
    // the message, leaves the configuration alone.
    if (ShellHooks().InternetSessionsInUse && ShellHooks().InternetSessionsInUse() > 0 &&
        DisplayMessageDlgCentred("WARNING: The internet is currently in use.\r\nIt is strongly recommended that you "
                                 "not edit the internet configuration while in this mode.\r\nDo you still want to "
                                 "edit the configuration?",
                                 mtWarning, MsgDlgButton(mbYes) | MsgDlgButton(mbNo), 0) != mrYes)
        return;
    TMenuHooks& hooks = MenuHooks();
    if (!hooks.ConfigDialog) {
        NotAvailable("The configuration dialog");
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Remembered before the link is closed, so that the link is reopened exactly when closing it
    // was attempted, even if the dialog changes what the hook would answer.
    const bool engine = hooks.CommEngineExists && hooks.CommEngineExists();
    // The link is opened again and the cursor restored whatever the dialog does.
    auto restore = [&] {
        if (engine && ShellHooks().OpenLink)
            ShellHooks().OpenLink(FMain);
        QApplication::restoreOverrideCursor();
    };
    try {
        // Inside the try, so a failure while closing the link also restores the cursor, which Qt
        // keeps on a stack that needs one restore for each override.
        if (engine && ShellHooks().CloseLink)
            ShellHooks().CloseLink(FMain);
        hooks.ConfigDialog(&FMain);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void TMainMenuCommands::btnPhoneClick()
{
    FMain.ClipToDisplay();
    if (MenuHooks().AddressBook)
        MenuHooks().AddressBook(&FMain);
    else
        NotAvailable("The address book");
}

void TMainMenuCommands::btnColorbarsClick()
{
    FMain.ClipToDisplay();
    // The window lives on the stack, so it must be shown by a call that waits; a plain show would
    // return and destroy it at once.
    TfrmColorBars bars;
    ShowWindowModally(&bars);
}

void TMainMenuCommands::btnSoundRecClick()
{
    FMain.ClipToDisplay();
    RunDesktopProgram(kSoundRecorder);
}

void TMainMenuCommands::btnPaintClick()
{
    FMain.ClipToDisplay();
    RunDesktopProgram(kPaintProgram);
}

void TMainMenuCommands::btnDosFunctionsClick()
{
    FMain.ClipToDisplay();
    // "My Computer": the data root in a file manager. A program that is not there is reported
    // here; an opener started blind failed later, where nobody saw it.
    RunDesktopProgram(kFileManager, ExpandDataPath(".\\"));
}

void TMainMenuCommands::btnViewProfileClick()
{
    // The unit number is padded to six digits: unit 42 writes Profile000042.txt. The file is
    // written anew on each click before it is shown.
    const AnsiString file = ExpandDataPath(".\\Log\\Profile" + Format("%.6d", UnitNumber) + ".txt");
    WriteConfigurationProfile(file);
    ShowTextFile(&FMain, file, true);
}

void TMainMenuCommands::btnViewWeatherDataClick()
{
    if (Config == nullptr || Config->WeatherInterface.empty()) {
        DisplayShowMessage("You must first select and configure a weather interface in system configuration.");
        return;
    }
    TfrmWeatherTest form(&FMain);
    form.ShowModal();
}

void TMainMenuCommands::btnTimeDateClick()
{
    FMain.ClipToDisplay();
    RunDesktopProgram(kDateTimeSettings);
}

void TMainMenuCommands::btnBatchEditorClick()
{
    FMain.ClipToDisplay();
    if (MenuHooks().BatchEditor)
        MenuHooks().BatchEditor(&FMain);
    else
        NotAvailable("The batch editor");
}

void TMainMenuCommands::btnScheduleBatchClick()
{
    FMain.ClipToDisplay();
    // Checked before the hook is used, so the batch schedule does not open over a running batch;
    // btnOnlineClick is the way to stop one.
    if (BatchRunning()) {
        DisplayShowMessage("Cannot do that while a batch is in progress.\r\nPress the <ONLINE> button to abort the "
                           "batch.");
        return;
    }
    if (!MenuHooks().BatchSchedule) {
        NotAvailable("The batch schedule");
        return;
    }
    WithBatchCounted([this] { MenuHooks().BatchSchedule(&FMain); });
}

void TMainMenuCommands::btnOnlineClick()
{
    FMain.ClipToDisplay();
    TMenuHooks& hooks = MenuHooks();
    // The button has two roles: with no batch running it opens the profile choice, counted as a
    // batch window, and otherwise it offers to stop what is running.
    if (!BatchRunning()) {
        if (!hooks.ChooseProfile) {
            NotAvailable("The remote link");
            return;
        }
        WithBatchCounted([&hooks] { hooks.ChooseProfile(false); });
        return;
    }
    if (DisplayMessageDlgCentred("Do you want to cancel the batch in progress?", mtConfirmation,
                                 MsgDlgButton(mbYes) | MsgDlgButton(mbNo), 0) == mrYes &&
        hooks.StopRunningBatches)
        hooks.StopRunningBatches();
}

// Returns either a file to preselect or the folder to start in; the caller tells them apart with
// FileExists. The order is the last schedule used, then the master schedule, then the schedule
// folder.
AnsiString ScheduleDialogStart()
{
    const AnsiString folder = IncludeTrailingDelimiter(ExpandDataPath(Config ? Config->DirectorySched : AnsiString(".\\Pages\\")), '/');
    const AnsiString last = ReadRegString("LastSchedule", AnsiString());
    if (!last.empty() && FileExists(ExpandDataPath(last)))
        return ExpandDataPath(last);
    // The master schedule is offered only when the folder holds no .scd or .sch file; one such
    // file is enough to start in the folder instead.
    const bool schedules = !FindFiles(folder, "*.scd").empty() || !FindFiles(folder, "*.sch").empty();
    const AnsiString master = Config ? ExpandDataPath(Config->MasterSchedule) : AnsiString();
    if (!schedules && !master.empty() && FileExists(master))
        return master;
    return folder;
}

void TMainMenuCommands::btnDisplayPagesClick()
{
    if (Config != nullptr) {
        CheckDataFolder(Config->DirectorySched);
        SetDialogInitialDir(FMain.OpenSchedule, Config->DirectorySched);
    }
    // When the start is a folder nothing is selected, and the dialog keeps the initial folder set
    // above.
    if (const AnsiString start = ScheduleDialogStart(); FileExists(start))
        FMain.OpenSchedule->selectFile(AnsiToQString(start));
    FMain.OpenSchedule->setFileMode(QFileDialog::ExistingFile);
    if (FMain.OpenSchedule->exec() != QDialog::Accepted || FMain.OpenSchedule->selectedFiles().isEmpty())
        return;
    const AnsiString file = QStringToAnsi(FMain.OpenSchedule->selectedFiles().first());
    // Stored in its compact form, which ScheduleDialogStart expands again next time. It is stored
    // before the schedule runs, so the choice is remembered even if the run fails.
    WriteRegString("LastSchedule", CompactDataPath(file));
    if (MainViewOps().Run)
        MainViewOps().Run(file);
}

void TMainMenuCommands::btnViewGuidesClick()
{
    FMain.ClipToDisplay();
    const AnsiString guide = ExpandDataPath(".\\Guides\\Readme.Pdf");
    // The program ships no guide of its own; an installation may put one there.
    if (!FileExists(guide)) {
        DisplayShowMessage("No guide is installed: this program ships none. A PDF guide placed at " + guide +
                           " opens here.");
        return;
    }
    RunDesktopProgram(kPdfViewer, guide);
}

void TMainMenuCommands::btnCleanupClick()
{
    FMain.ClipToDisplay();
    if (!PasswordAllowed())
        return;
    RunCleanupTool(&FMain);
}

void TMainMenuCommands::btnVCRControlClick()
{
    QPointer<TfrmVCRCommander>& window = VCRCommander();
    // Made again only when the earlier window is gone; otherwise the same window is shown and
    // brought to the front.
    if (window.isNull())
        window = new TfrmVCRCommander(&FMain);
    window->show();
    window->raise();
}

void TMainMenuCommands::btnPellorinConfigClick()
{
    FMain.ClipToDisplay();
    RunPellorinSettings(false);
}

void TMainMenuCommands::btnCustomButtonClick(QObject* button)
{
    FMain.ClipToDisplay();
    const AnsiString name = NameOf(button);
    if (name.empty())
        return;
    // A click with Control held edits the button instead of running it, and that path alone asks
    // for the password.
    if (ControlKeyHeld != nullptr && ControlKeyHeld()) {
        if (!PasswordAllowed())
            return;
        TfrmCustomButton form(&FMain);
        if (form.Edit(name)) {
            // The captions must be read again before the drawing, or the buttons would be drawn
            // with the old text; update then has the window repainted.
            LoadCustomButtonCaptions(FMain);
            FMain.DrawButtons(FMain.Image1);
            FMain.update();
        }
        return;
    }
    TCustomButtonDefinition definition;
    // A button with no definition or an empty command does nothing and shows no message.
    if (!ReadCustomButton(name, definition) || definition.Command.empty())
        return;
    AnsiString reason;
    if (!StartCustomCommand(definition.Directory, definition.Command, definition.Parameters, reason))
        DisplayShowMessage(reason);
}

void InstallMenuCommands()
{
    TShellHooks& hooks = ShellHooks();
    hooks.MenuCommand = [](TfrmMain& main, QObject* sender) { TMainMenuCommands(main).MenuButtonClick(sender); };
    hooks.LoadCustomButtonCaptions = &LoadCustomButtonCaptions;
    hooks.MenuKey = [](TfrmMain& main, QKeyEvent& event) {
        TMainMenuCommands commands(main);
        // A key with Alt goes to FormKeyDown and never on to the letter commands, so Alt+S does
        // not open the scheduler.
        if (event.modifiers().testFlag(Qt::AltModifier))
            return commands.FormKeyDown(event.key(), true);
        const AnsiString typed = TypedAnsiText(event);
        // Text that is empty or longer than one byte is no menu letter and is reported as not
        // handled; the size test also protects typed[0].
        return typed.size() == 1 && commands.FormKeyPress(typed[0]);
    };
}

} // namespace kym
