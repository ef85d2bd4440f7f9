/*
 * Runs an operator's online session with a remote unit. RunOnlineSession connects an engine,
 * keeping its messages until there is a window for them, then opens TfrmOnline, whose buttons each
 * make one request of the engine and report in the log pane or a message box. A timer watches the
 * link between requests and stands back while a button's handler runs. Reboot, Disconnect and a
 * dropped link all leave through Finish, which acts once; the engine is stopped after the window
 * has gone.
 */
#include "remote/fOnline.h"

#include <ctime>

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/ui/uBaseWindows.h"
#include "foundation/ui/fTextView.h"
#include "foundation/ui/fUtils.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "foundation/ui/uPrettyMessageDlg.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"
#include "display/uShellHooks.h"
#include "foundation/uConfig.h"
#include "remote/fRemoteDir.h"
#include "remote/uThreadComm.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteEngine.h"
#include "remote/uSoftwareUpdate.h"
#include "remote/uRemotePaths.h"
#include "remote/uTransferWindow.h"
#include "remote/uBatch.h"

namespace kym {

namespace {

// Set by the constructor and cleared by Finish or the destructor, so SessionWindow() gives null as
// soon as a session begins to close.
TfrmOnline* gSessionWindow = nullptr;
constexpr int kLogLines = 50;

AnsiString TimeText(time_t t)
{
    std::tm parts{};
    // A time of zero or less counts as not known and gives an empty text, which SessionTimeLines
    // words as "unknown".
    if (t <= 0 || !localtime_r(&t, &parts))
        return AnsiString();
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &parts);
    return buf;
}

AnsiString VersionText(const uint16_t v[4])
{
    return Format("%d.%d.%d.%d", int(v[0]), int(v[1]), int(v[2]), int(v[3]));
}

// A file pattern with a drive or a leading backslash, made data-folder relative.
AnsiString DataRelative(const AnsiString& spec)
{
    // A spec such as "Pages\*.pg" has neither a colon nor a leading backslash and is returned as
    // it is. An empty one is too, and is tested before its first character is read.
    if (spec.find(':') == AnsiString::npos && (spec.empty() || spec[0] != '\\'))
        return spec;
    return CompactDataPath(ExpandDataPath(spec));
}

} // namespace

TfrmOnline* SessionWindow()
{
    return gSessionWindow;
}

// Builds the lines from its arguments alone, without the window or the clock, so the same input
// gives the same lines.
std::vector<AnsiString> SessionTimeLines(const THelloRecord& remote, const std::array<uint16_t, 4>& localVersion,
                                         time_t now)
{
    // The records carry times as this program writes them; shown in local time.
    std::vector<AnsiString> lines;
    const AnsiString last = TimeText(remote.LastShown);
    lines.push_back(last.empty() ? AnsiString("Last display time unknown") : "Last display time " + last);
    const AnsiString at = TimeText(remote.Now);
    lines.push_back(at.empty() ? AnsiString("Time at remote is unknown") : "Time at remote is " + at);
    lines.push_back("Local time is " + TimeText(now));
    // A first version number of 0 is taken as no version told, and nothing is said of it.
    if (remote.Version[0] != 0) {
        lines.push_back("Remote Software Version is " + VersionText(remote.Version));
        for (int i = 0; i < 4; ++i) {
            if (remote.Version[i] == localVersion[size_t(i)])
                continue;
            if (remote.Version[i] < localVersion[size_t(i)])
                lines.push_back("The remote software can be updated to " + VersionText(localVersion.data()));
            break;
        }
    }
    return lines;
}

// Gives an empty text when there is nothing to warn of: the sizes and depth agree, or the remote
// told no width.
AnsiString ScreenWarning(const THelloRecord& remote, uint32_t width, uint32_t height, uint32_t depth)
{
    if (remote.Width == 0 || (remote.Width == width && remote.Height == height && remote.Depth == depth))
        return AnsiString();
    return Format("WARNING: Your screen characteristics are not the same as the remote system.\r\nYour screen is set "
                  "to: %dx%dx%d,\r\nThe remote screen is set to: %dx%dx%d.",
                  int(width), int(height), int(depth), int(remote.Width), int(remote.Height), int(remote.Depth));
}

void ReportSessionFailure(const AnsiString& message, TMsgDlgType kind)
{
    // The picture box; a plain one only when there is no picture to show.
    if (PrettyMessageDlg(message, kind, MsgDlgButton(mbOK), 0) == 0)
        DisplayMessageDlgCentred(message, kind, MsgDlgButton(mbOK), 0);
}

// The window asks for a title bar without a close button, so that a session is ended by its own
// buttons, which tell the remote first. The functions set here are the defaults for the questions,
// messages and file choices; the handlers go through them, so a caller can put others in their
// place.
TfrmOnline::TfrmOnline(QWidget* parent) : TModalForm(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    Input = [](const AnsiString& caption, const AnsiString& prompt, AnsiString& value) {
        return InputTextQuery(caption, prompt, value);
    };
    Ask = [](const AnsiString& question, bool withCancel) {
        const int32_t r = DisplayMessageDlgCentred(
            question, mtConfirmation,
            MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | (withCancel ? MsgDlgButton(mbCancel) : TMsgDlgButtons{}), 0);
        // The answers are 0 for Yes, 1 for No and 2 for anything else, including a box closed
        // without a choice.
        return r == mrYes ? 0 : r == mrNo ? 1 : 2;
    };
    Tell = [](const AnsiString& message) { ReportSessionFailure(message, mtWarning); };
    ChooseSchedule = [this] {
        return QStringToAnsi(QFileDialog::getOpenFileName(this, "Change Remote Schedule", QString(),
                                                         "Schedule Files (*.scd *.sch)"));
    };
    ChooseFiles = [this] { return ChooseLocalFilesDialog(); };
    setObjectName("frmOnline");
    setWindowTitle("Online Communications");
    resize(640, 520);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // The order of this table is the order of the buttons in the grid, three to a row.
    struct Button {
        const char* caption;
        void (TfrmOnline::*handler)();
    } buttons[] = {
        {"Retrieve Remote Profile", &TfrmOnline::btnProfileClick},
        {"Report Remote Status", &TfrmOnline::btnStatusClick},
        {"Clear Remote Status", &TfrmOnline::btnClearStatusClick},
        {"Display Local Directory", &TfrmOnline::btnSendFilesClick},
        {"Retrieve File(s)", &TfrmOnline::btnRetrieveClick},
        {"Delete Remote File(s)", &TfrmOnline::btnDeleteClick},
        {"Display Remote Directory", &TfrmOnline::btnRemoteDirClick},
        {"Update Remote Clock", &TfrmOnline::btnClockClick},
        {"Update Remote Software", &TfrmOnline::btnUpdateSoftwareClick},
        {"Modify Remote Config", &TfrmOnline::btnRemoteConfigClick},
        {"Synchronize Remote Fonts", &TfrmOnline::btnFontsClick},
        {"Change Remote Schedule", &TfrmOnline::btnScheduleClick},
        {"Reboot Remote", &TfrmOnline::btnRebootClick},
        {"Disconnect", &TfrmOnline::btnDisconnectClick},
    };
    int i = 0;
    for (const Button& b : buttons) {
        auto* button = new QPushButton(b.caption, this);
        // The last button, index 13, lands in row 13 / 3 = 4, column 13 % 3 = 1.
        grid->addWidget(button, i / 3, i % 3);
        // Copied out of the table, which is gone when the constructor returns while the click
        // handler lives on.
        auto handler = b.handler;
        connect(button, &QPushButton::clicked, this, [this, handler] {
            // Handlers open dialogs and progress windows, whose event loops let the session's
            // timer fire. The count tells it that a request may be using the link.
            ++FBusy;
            try {
                (this->*handler)();
            } catch (const Exception& e) {
                // A failed request becomes a message and the session goes on; the count still
                // comes down afterwards.
                Say(e.Message());
            }
            --FBusy;
        });
        if (handler == &TfrmOnline::btnRebootClick)
            btnReboot = button;
        if (handler == &TfrmOnline::btnDisconnectClick)
            btnDisconnect = button;
        ++i;
    }
    layout->addLayout(grid);
    Log = Named(new QPlainTextEdit(this), "Log");
    Log->setReadOnly(true);
    // Once the pane holds this many lines, each new one pushes out the oldest.
    Log->setMaximumBlockCount(kLogLines);
    layout->addWidget(Log, 1);
    gSessionWindow = this;
}

TfrmOnline::~TfrmOnline()
{
    LogSystemLine("TfrmOnline.Destroy");
    // The hook captures this window, so an engine that is still attached must not keep it.
    if (FEngine)
        FEngine->OnSessionMessage = nullptr;
    if (gSessionWindow == this)
        gSessionWindow = nullptr;
}

namespace {
// The lines an engine said before its window opened (the connect's), for that window.
struct THeldMessages {
    // Compared to tell whose lines these are, and not followed, so a pointer left from an earlier
    // engine does no harm here.
    const TPacketEngine* Engine = nullptr;
    std::vector<AnsiString> Lines;
};
THeldMessages& Held()
{
    static THeldMessages held;
    return held;
}
// Lines past this number are still logged, but the window will not show them.
constexpr size_t kMaxHeldMessages = 200;

void LogSessionLine(const AnsiString& text)
{
    LogSystemLine("Online: " + text);
    // "Track Online Operations": the operator's session is kept in the Remote log too.
    AppendRemoteLog(text);
}
} // namespace

// To be called before the connect, whose messages come before there is a window. Lines held for an
// earlier engine are dropped.
void HoldSessionMessages(TPacketEngine& engine)
{
    Held().Engine = &engine;
    Held().Lines.clear();
    engine.OnSessionMessage = [&engine](const AnsiString& text) {
        LogSessionLine(text);
        if (Held().Engine == &engine && Held().Lines.size() < kMaxHeldMessages)
            Held().Lines.push_back(text);
    };
}

// Takes over from HoldSessionMessages: shows the held lines, then points the engine's messages at
// this window.
void TfrmOnline::Attach(TPacketEngine* engine)
{
    FEngine = engine;
    if (FEngine && Held().Engine == FEngine) {
        // Put straight into the pane and not through AddMessage, because they were logged when
        // they were held.
        for (const AnsiString& text : Held().Lines)
            Log->appendPlainText(AnsiToQString(text));
        Held() = THeldMessages{};
    }
    if (FEngine) {
        // The unit's hello is kept in the window for ShowTimes and the screen warning;
        // btnClockClick renews it.
        FRemote = FEngine->PeerHello();
        FEngine->OnSessionMessage = [this](const AnsiString& text) { AddMessage(text); };
    }
}

void TfrmOnline::Execute(TPacketEngine* engine)
{
    Attach(engine);
    // Runs when the modal loop has started, so the times and the warning, itself a dialog, come
    // with the session window already open.
    QTimer::singleShot(0, this, [this] {
        ShowTimes();
        const QScreen* screen = QGuiApplication::primaryScreen();
        const AnsiString warning =
            screen ? ScreenWarning(FRemote, uint32_t(screen->size().width()), uint32_t(screen->size().height()),
                                   uint32_t(screen->depth()))
                   : AnsiString();
        if (!warning.empty())
            Say(warning);
    });
    ShowModal();
    // The engine outlives the window in RunOnlineSession and can still say things while it stops,
    // so the hook is taken off here.
    if (FEngine)
        FEngine->OnSessionMessage = nullptr;
    FEngine = nullptr;
}

void TfrmOnline::AddMessage(const AnsiString& text)
{
    Log->appendPlainText(AnsiToQString(text));
    LogSessionLine(text);
}

void TfrmOnline::ShowTimes()
{
    std::array<uint16_t, 4> local{};
    Word v[4] = {};
    if (GetAppVersion(v[0], v[1], v[2], v[3]))
        for (int i = 0; i < 4; ++i)
            local[size_t(i)] = uint16_t(v[i]);
    for (const AnsiString& line : SessionTimeLines(FRemote, local, std::time(nullptr)))
        AddMessage(line);
}

void TfrmOnline::Say(const AnsiString& message)
{
    Tell(message);
}

// False means the operator cancelled and the whole action is to be dropped; otherwise answer is 0
// for Yes or 1 for No.
bool TfrmOnline::Ask3(const AnsiString& question, int& answer)
{
    answer = Ask(question, true);
    return answer != 2;
}

// Turns a missing engine into an Exception, which the button's click handler shows as a message,
// so the handlers need no test of their own.
static TPacketEngine& Need(TPacketEngine* engine)
{
    if (!engine)
        throw Exception("That function is currently not accessible in this communications mode");
    return *engine;
}

// An empty path is how a failed request arrives here; otherwise the received report is opened from
// its file.
void TfrmOnline::ShowReport(const AnsiString& path, bool monospaced)
{
    if (path.empty()) {
        Say("Could not receive remote status.");
        return;
    }
    ShowTextFile(this, path, monospaced);
}

void TfrmOnline::btnProfileClick()
{
    ShowReport(Need(FEngine).RequestProfile(), true);
}

void TfrmOnline::btnStatusClick()
{
    ShowReport(Need(FEngine).RequestStatus(), false);
}

void TfrmOnline::btnClearStatusClick()
{
    Need(FEngine).ClearRemoteStatus();
}

std::vector<AnsiString> TfrmOnline::ChooseLocalFiles()
{
    return ChooseFiles();
}

std::vector<AnsiString> TfrmOnline::ChooseLocalFilesDialog()
{
    // Opened by "Display Local Directory": the title says both where it came from and what
    // the files chosen go to.
    QFileDialog dialog(this, "Display Local Directory - Send File(s)");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter("All Files (*);;Pages (*.mvq *.pg);;Schedules (*.scd *.sch)");
    if (Config != nullptr)
        SetDialogInitialDir(&dialog, Config->DirectorySched);
    std::vector<AnsiString> files;
    if (dialog.exec() == QDialog::Accepted)
        for (const QString& file : dialog.selectedFiles())
            files.push_back(QStringToAnsi(file));
    return files;
}

void TfrmOnline::btnSendFilesClick()
{
    // Asked for first, so that without an engine the operator is told before choosing files in
    // vain.
    TPacketEngine& engine = Need(FEngine);
    const std::vector<AnsiString> files = ChooseLocalFiles();
    if (files.empty())
        return;
    int answer = 0;
    if (!Ask3("Do you want to send all associated or linked pages, graphics and files as well?", answer))
        return;
    TTransferWindow progress(this, engine);
    // Cleared once for the whole choice and not between the files, so the list covers everything
    // sent by this click.
    engine.ResetSentList();
    // Each file goes to the same place under the unit's data folder.
    for (const AnsiString& file : files) {
        // Looked at before each file: a lost link or a cancel, from the engine or the progress
        // window, leaves the rest unsent.
        if (!engine.LinkUp() || engine.Cancelled() || progress.Cancelled())
            break;
        if (answer == 0)
            engine.SendFileWithDependants(file, CompactDataPath(file));
        else
            engine.SendFile(file, CompactDataPath(file));
    }
    // Reached after a break as well, so a transfer cut short is ended like a full one.
    engine.EndTransfer();
}

void TfrmOnline::btnRetrieveClick()
{
    TPacketEngine& engine = Need(FEngine);
    AnsiString spec;
    const bool ok = Input("Retrieve file(s)", "Enter the file specification to retrieve", spec);
    if (!ok || spec.empty())
        return;
    int answer = 0;
    if (!Ask3("Do you want to send all associated or linked pages, graphics and files as well?", answer))
        return;
    const AnsiString path = DataRelative(spec);
    AnsiString local;
    // The path is tried on this side before anything is asked of the unit, so a file that could
    // not be stored here is refused without using the link.
    if (!ResolvePeerFile(path, local)) {
        Say("The file cannot be received here: " + path);
        return;
    }
    TTransferWindow progress(this, engine);
    engine.RequestFiles(path, path, answer == 0);
    engine.EndTransfer();
}

void TfrmOnline::btnDeleteClick()
{
    TPacketEngine& engine = Need(FEngine);
    AnsiString spec;
    const bool ok = Input("Delete file(s)", "Enter the file specification to delete", spec);
    // Cancel and an empty entry both send nothing.
    if (ok && !spec.empty())
        engine.DeleteFiles(DataRelative(spec), false);
}

void TfrmOnline::btnRemoteDirClick()
{
    TPacketEngine& engine = Need(FEngine);
    // The operator starts from the pages folder and can change it; Cancel opens no directory
    // window.
    AnsiString mask = ".\\Pages\\*.*";
    const bool ok = Input("Select Directory", "Enter the directory to display", mask);
    if (!ok)
        return;
    TfrmRemoteDir dir(this);
    dir.Execute(mask, &engine);
}

void TfrmOnline::btnClockClick()
{
    TPacketEngine& engine = Need(FEngine);
    if (!engine.SetRemoteClock()) {
        AddMessage("Failed to update remote clock");
        return;
    }
    AddMessage("Updated remote clock");
    // The hello is asked for again so that "Time at remote" shows the clock as just set. If that
    // fails, the times are told from the record already held.
    if (engine.RequestHello())
        FRemote = engine.PeerHello();
    ShowTimes();
}

void TfrmOnline::btnUpdateSoftwareClick()
{
    TPacketEngine& engine = Need(FEngine);
    TTransferWindow progress(this, engine);
    // Each file goes after its signature, which the unit checks before it installs it.
    int installed = 0;
    // Three endings are told apart: not completed, completed with nothing to install, and
    // completed with files the unit will install.
    if (!SendSoftwareUpdate(engine, AnsiString(), &installed))
        AddMessage("The update was not completed: see the messages above");
    else if (installed == 0)
        AddMessage("The unit has this software already: nothing to install");
    else
        AddMessage("The unit installs the update at its restart");
}

void TfrmOnline::btnRemoteConfigClick()
{
    TfrmRemoteConfig config(this);
    config.Execute(&Need(FEngine));
}

void TfrmOnline::btnFontsClick()
{
    TPacketEngine& engine = Need(FEngine);
    TTransferWindow progress(this, engine);
    engine.SyncFonts();
}

void TfrmOnline::btnScheduleClick()
{
    TPacketEngine& engine = Need(FEngine);
    const AnsiString schedule = ChooseSchedule();
    if (schedule.empty())
        return;
    int answer = 0;
    // Yes and No both send the schedule and differ only in the flags below; Cancel sends nothing.
    if (!Ask3("Do you want this to be a permanent change?", answer))
        return;
    const AnsiString relative = CompactDataPath(schedule);
    AddMessage("Changing remote schedule to " + relative);
    // Yes passes 0x20000 with the command and No passes 0. The schedule goes by its data-folder
    // relative name, not by its path on this machine.
    engine.SendCommandText(relative, answer == 0 ? 0x20000u : 0u);
}

// The one way out of a session. The act does what is particular to it, such as sending a reboot,
// and the rest is common: the window stops being the session window, the act runs, and the modal
// loop is told to end.
void TfrmOnline::Finish(const char* start, const char* finish, const std::function<void()>& act)
{
    // FClosing holds while the act runs and FClosed after it, so a link that drops during a
    // disconnect, or a second click, does not close the session twice.
    if (FClosed || FClosing)
        return;
    FClosing = true;
    if (gSessionWindow == this)
        gSessionWindow = nullptr;
    LogSystemLine(start);
    act();
    ++FCloseCount;
    SetModalResult(mrOk);
    FClosed = true;
    LogSystemLine(finish);
}

void TfrmOnline::btnRebootClick()
{
    // Asked without a Cancel button; anything but Yes leaves the session open.
    const int answer = Ask("Are you sure that you want to reboot the remote computer?", false);
    if (answer != 0)
        return;
    Finish("TfrmOnline.btnReboot Start", "TfrmOnline.btnReboot Finish", [this] {
        if (FEngine) {
            // Sent while the link is still up; closing it first would leave the command no way to
            // reach the unit.
            FEngine->SendReboot();
            FEngine->CloseLink();
        }
    });
}

void TfrmOnline::btnDisconnectClick()
{
    Finish("TfrmOnline.btnDisconnect Start", "TfrmOnline.btnDisconnect Finish", [this] {
        if (FEngine) {
            FEngine->SendDisconnect();
            FEngine->CloseLink();
        }
    });
}

// Called when the link has gone by itself, so no disconnect is sent and only this side is closed.
void TfrmOnline::DidDisconnect()
{
    LogSystemLine("TfrmOnline.DidDisconnect");
    Finish("TfrmOnline.DidDisconnect Started", "TfrmOnline.DidDisconnect Complete", [this] {
        if (FEngine)
            FEngine->CloseLink();
    });
}

// Returns whether the connection was made, not how the session went, and does not return until the
// session window has closed.
bool RunOnlineSession(QWidget* owner, const TRemoteConfig& profile, const AnsiString& address, uint32_t flags)
{
    TEngineSettings settings;
    settings.Unit = uint32_t(UnitNumber);
    settings.Password = profile.Password;
    settings.Caller = true;
    TThreadComm engine(settings);
    bool connected = false;
    HoldSessionMessages(engine);
    {
        // The prompt belongs to this block, so it is gone before the session window opens.
        std::unique_ptr<QDialog> prompt(CreatePromptWindow(owner, "Please Wait", "Connecting to remote system"));
        try {
            connected = engine.ConnectTo(address, profile.RemotePort, flags);
        } catch (const std::exception& e) {
            ReportSessionFailure(AnsiString("Could not connect to remote system.\r\nError: ") + e.what(), mtError);
        }
    }
    // A connect that fails without giving a reason is not reported here; the false result is what
    // tells the caller.
    if (!connected && !engine.ConnectFailure().empty())
        ReportSessionFailure("Could not connect to remote system.\r\nError: " + engine.ConnectFailure(), mtError);
    if (connected) {
        TfrmOnline online(owner);
        // A link that drops while the operator looks at the window closes it.
        QTimer watch;
        // The window is the context of the connection, so the timer's calls end with it.
        QObject::connect(&watch, &QTimer::timeout, &online, [&online, &engine] {
            if (online.Busy())
                return; // a request is reading the link
            // The engine is pumped before LinkUp is asked, so a drop found by the pump closes the
            // window in the same turn.
            engine.Pump(0);
            if (!engine.LinkUp() && !online.Closed())
                online.DidDisconnect();
        });
        // Four looks a second: a dropped link is noticed within about 250 ms when no request is
        // running.
        watch.start(250);
        online.Execute(&engine);
    }
    // Done for a failed connect too, and after the window is gone, so no timer is left to pump an
    // engine being stopped.
    engine.Stop();
    if (ShellHooks().SetRemoteStatus)
        ShellHooks().SetRemoteStatus("Offline");
    return connected;
}

} // namespace kym
