#include "display/uMain.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include "display/fMain.h"
#include "display/uAddressFetch.h"
#include "display/uBlocks.h"
#include "display/uTracking.h"
#include "display/uDeviceHosts.h"
#include "display/uDisplay.h"
#include "display/uDisplayWindows.h"
#include "display/uExternalModules.h"
#include "display/fConfig.h"
#include "display/uModemLightsHook.h"
#include "display/uInternetHooks.h"
#include "display/uMenuCommands.h"
#include "display/uMenuPictures.h"
#include "display/uRegionProcess.h"
#include "display/uShellHooks.h"
#include "display/uStopSignals.h"
#include "display/uSystemMessage.h"
#include "display/uWeatherTools.h"
#include "effects/uWeather.h"
#include "effects/uLiveLines.h"
#include "effects/uWeatherText.h"
#include "effects/uWipe.h"
#include "effects/uWipes1.h"
#include "effects/uWipes2.h"
#include "effects/uLineEffects.h"
#include "foundation/dutils_paths.h"
#include "foundation/dutils_restart.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "foundation/ui/CommandBar.h"
#include "foundation/ui/fPassword.h"
#include "foundation/ui/uOptionalBDE.h"
#include "foundation/ui/uDisplayAreaScreens.h"
#include "foundation/ui/uOEMPictures.h"
#include "model/gUtils.h"
#include "model/uAnimAPI.h"
#include "model/uAnimWindow.h"
#include "model/uAsciiImport.h"
#include "model/uBasicTextPage.h"
#include "model/uBlend.h"
#include "model/uGBP.h"
#include "model/uKymTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "net/uURLStream.h"
#include "model/uSchedPicture.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/channel.h"
#include "platform/sys/clock.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/inifile.h"
#include "platform/sys/paths.h"
#include "platform/sys/process.h"
#include "platform/sys/system.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogtitles.h"
#include "platform/ui/forms.h"
#include "platform/ui/qtstrings.h"

namespace kym {

TDateTime StartTime = 0;
uint32_t StartTick = 0;
TDateTime StartSystemTime = 0;
bool DebugFlag = false;
AnsiString PluginFolder;
AnsiString ClockIniFile;
AnsiString RegKey;

namespace {

constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr int32_t kMaxUnitNumber = 999999;
// Kinds of plug-in modules a region child process loads: the players and the translator.
constexpr int32_t kRegionModules = 6;
// A greyed glyph keeps half of the way to white.
constexpr int kDisabledTintAmount = 50;

bool ControlKeyHeldNow()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

std::map<AnsiString, TChannelRequestHandler>& ChannelRequests()
{
    static std::map<AnsiString, TChannelRequestHandler> requests;
    return requests;
}

std::unique_ptr<TChannelServer>& ChannelServer()
{
    static std::unique_ptr<TChannelServer> server;
    return server;
}

QSocketNotifier*& ChannelNotifier()
{
    static QSocketNotifier* notifier = nullptr;
    return notifier;
}

struct TCursorClip {
    bool Confined = false;
    TRect Rect;
};

TCursorClip& CursorClip()
{
    static TCursorClip clip;
    return clip;
}

// On X11 the pointer is held inside the main window, which covers the display area: an active
// pointer grab confined to that window (events still reach the program's own windows as
// usual). The server keeps even a warped pointer inside. Elsewhere (and before the window is
// shown) the request is only recorded. Under the grab the window manager gets no clicks, so
// the title bars of the program's own decorated windows (dialogs, VCR Control, the Batch
// Editor) could be neither dragged nor closed: while one of them is up the pointer is let go,
// and held again once none is.
bool PointerHeld = false;
constexpr int kPointerGrabRetries = 50;
constexpr int kPointerGrabRetryMs = 100;

void HoldPointer(bool hold);

// A visible window of the program that the window manager decorates.
bool DecoratedWindowUp()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->isMinimized())
            continue;
        const Qt::WindowType type = window->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop)
            continue;
        if (window->windowFlags() & (Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint))
            continue;
        return true;
    }
    return false;
}

// A confinement asked for before the main window is on the screen takes hold when the window
// first paints (it is viewable then), and again when it is shown after having been hidden.
class TPointerWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            PointerHeld = false; // the server ends a grab whose window is unmapped
        else if (event->type() == QEvent::Paint && CursorClip().Confined && !PointerHeld)
            HoldPointer(true);
        return QObject::eventFilter(watched, event);
    }
};

// A window of the program shown or hidden without taking the focus (VCR Control opens behind
// the main window) decides too whether the pointer is held.
class TWindowWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow() && CursorClip().Confined)
            QTimer::singleShot(0, this, [] {
                if (CursorClip().Confined)
                    HoldPointer(true);
            });
        return QObject::eventFilter(watched, event);
    }
};

void WatchMainWindow(QWidget* main)
{
    static QPointer<QWidget> watched;
    if (watched == main)
        return;
    watched = main;
    main->installEventFilter(new TPointerWatch(main));
    // Windows of the program coming and going (and the focus moving between them): the grab
    // follows.
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, main, [] {
        if (CursorClip().Confined)
            HoldPointer(true);
    });
    qApp->installEventFilter(new TWindowWatch(main));
}

void HoldPointer(bool hold)
{
    auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr)
        return;
    TfrmMain* main = MainForm();
    if (hold && main != nullptr)
        WatchMainWindow(main);
    if (!hold || DecoratedWindowUp()) {
        if (PointerHeld)
            xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
        PointerHeld = false;
        xcb_flush(connection);
        return;
    }
    if (main == nullptr || !main->isVisible())
        return;
    const auto window = xcb_window_t(main->winId());
    const uint16_t events = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    xcb_grab_pointer_reply_t* reply = xcb_grab_pointer_reply(
        connection,
        xcb_grab_pointer(connection, 1, window, events, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, window, XCB_NONE,
                         XCB_CURRENT_TIME),
        nullptr);
    PointerHeld = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
    const int status = reply != nullptr ? reply->status : -1;
    std::free(reply);
    if (PointerHeld)
        return;
    // A window just shown may not be on the screen yet, and another program may hold the
    // pointer for a moment (a window manager's move): asked again shortly, while the
    // confinement is still wanted.
    static int retries = 0;
    if (status == XCB_GRAB_STATUS_NOT_VIEWABLE || status == XCB_GRAB_STATUS_ALREADY_GRABBED ||
        status == XCB_GRAB_STATUS_FROZEN) {
        if (retries < kPointerGrabRetries) {
            ++retries;
            QTimer::singleShot(kPointerGrabRetryMs, [] {
                if (CursorClip().Confined && !PointerHeld)
                    HoldPointer(true);
            });
            return;
        }
    }
    retries = 0;
    if (DebugFlag)
        Debug->Log("The pointer could not be held to the display (status " + IntToStr(status) + ")");
}

// The application object: an exception that escapes an event handler goes to the main
// window's exception logger and the program goes on.
class TKymApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            if (TfrmMain* main = MainForm())
                main->AppException(receiver, e);
            else
                Debug->Log("Exception: " + AnsiString(e.what()), true);
        } catch (...) {
            Debug->Log("Exception: unknown", true);
        }
        return false;
    }
};

// One kind of object the display counts while it lives, and how many of them are alive.
struct TLiveCount {
    const char* Name;
    int32_t Count;
};

std::vector<TLiveCount> LiveObjectCounts()
{
    return {
        {"pages", TKymTextPage::LiveCount()},
        {"lines", TKymTextLine::LiveCount()},
        {"phrases", TKymTextPhrase::LiveCount()},
        {"pictures", TTrackPicture::LiveCount()},
        {"page pictures", TPagePicture::LiveCount()},
        {"page bitmaps", TPageBitmap::LiveCount()},
        {"images", TTrackImage::LiveCount()},
        {"animation windows", TAnimationWindow::LiveCount()},
        {"animation players", TAnimDLLPlayer::LiveCount()},
        {"media players", TWMPHolder::LiveCount()},
        {"packages", PackageCount.load()},
        {"schedule entries", SchedCount.load()},
        {"display states", DataCount.load()},
    };
}

// With "/SHOWLEAKS", the debug log ".\DEBUG.LOG" (forced) says which counted objects are
// still alive when the program ends, after its windows and their content are gone: a line with
// the total and one a kind, or one line saying none is. The debug log is named: since start-up
// the default target has been the System log.
void ReportLeaks()
{
    if (!Debug->ShowLeaks())
        return;
    TDebugInfo* log = Debug->OpenLog(".\\DEBUG.LOG", 0);
    const std::vector<TLiveCount> counts = LiveObjectCounts();
    int64_t total = 0;
    for (const TLiveCount& c : counts)
        total += std::max(0, c.Count);
    if (total == 0) {
        Debug->LogTo(log, "Leak report: no counted objects left at exit", true);
        return;
    }
    Debug->LogTo(log, "Leak report: " + IntToStr(total) + " counted objects left at exit", true);
    for (const TLiveCount& c : counts)
        if (c.Count > 0)
            Debug->LogTo(log, "Leak report:   " + AnsiString(c.Name) + ": " + IntToStr(c.Count), true);
}

// Days between 1899-12-30 and the Unix epoch.
constexpr double kUnixEpochDays = 25569.0;

// The UTC moment of now as a date value.
TDateTime UtcNow()
{
    return double(::time(nullptr)) / 86400.0 + kUnixEpochDays;
}

TfrmPassword* gPasswordForm = nullptr;

AnsiString ReActivateAnswer(const AnsiString&)
{
    if (TfrmMain* main = MainForm(); main != nullptr && main->ReActivate())
        return "1";
    // Still starting: the splash is the window this program shows.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) {
            window->showNormal();
            window->raise();
            window->activateWindow();
            return "1";
        }
    return "0";
}

AnsiString CloseAnswer(const AnsiString&)
{
    TfrmMain* main = MainForm();
    if (main == nullptr)
        return "0";
    // Posted, as a close message is: the answer goes back before the window starts closing.
    QTimer::singleShot(0, main, [main] { main->close(); });
    return "1";
}

void ServeChannel()
{
    if (TChannelServer* server = ProgramChannel())
        server->Poll([](const AnsiString& line) { return AnswerChannelRequest(line); });
}

void ListenOnChannel()
{
    const AnsiString path = ProgramChannelPath(UnitNumber);
    auto server = std::make_unique<TChannelServer>();
    if (path.empty() || !server->Listen(path)) {
        Debug->Log("Program channel not served: " + path, true);
        return;
    }
    ChannelServer() = std::move(server);
    if (QCoreApplication::instance() != nullptr) {
        auto* notifier = new QSocketNotifier(ChannelServer()->Handle(), QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, [] { ServeChannel(); });
        ChannelNotifier() = notifier;
    }
}

void ReadInstallationSettings()
{
    const AnsiString ini = GetINIFile();
    SetSystemSettingsFile(ini);
    TIniFile file(ini);
    UnitNumber = std::clamp(file.ReadInteger("System", "UnitNumber", 0), 0, kMaxUnitNumber);
    // Code comes only from folders a peer cannot write: without [Paths] DLLs no plug-in folder
    // of the operator's is searched (the data root receives files from peers), only the
    // program's own below.
    PluginFolder = AnsiString();
    const AnsiString dlls = file.ReadString("Paths", "DLLs", AnsiString());
    if (!Trim(dlls).empty())
        PluginFolder = IncludeTrailingDelimiter(ExpandDataPath(dlls), '/');
    // Searched after [Paths] DLLs: the plug-ins built or installed with the program.
    SetInstalledPluginFolders(ProgramPluginFolders());
}

void GreyDisabledGlyph(TBitmap& glyph)
{
    const TRect all{0, 0, glyph.Width(), glyph.Height()};
    GrayscaleBitmap(glyph, all);
    TintBitmap(glyph, all, clWhite, kDisabledTintAmount, 100);
}

void ReportToStatus(const AnsiString& message)
{
    LogStatus("Exception: " + message);
}

// The start-up code of the modules the program is built from.
void InitModules()
{
    UseQtMonitors();
    InitDisplayArea();
    RegisterFirstWipeFamily();
    RegisterSecondWipeFamily();
    RegisterLineEffects();
    RegisterMenuPictures();
    SetDatabaseRegKey(GetRegKey());
}

int RunRegionMode()
{
    TRegionChildArgs args;
    ReadRegionChildArgs(args);
    RegionProcess = true;
    RegionsRunning = true;
    if (ShellHooks().LoadExternalModules)
        ShellHooks().LoadExternalModules(0, 0, kRegionModules);
    return RunRegionChild(args);
}

} // namespace

void InstallDisplay()
{
    HookGBP();
    HookSCD();
    InstallLineMeasureHooks();
    InstallFillGradientHook();
    InstallURLReadStream();
    // The display reads an address's bytes from its workers' fetches, never waiting on a server.
    InstallAddressFetches();
    InstallKymPageClasses();
    InstallLiveLineComponents();
    InstallAnimationWindows();
    RegisterAnimationDLLHook = [](HMODULE library, const AnsiString& name) { return RegisterAnimationDLL(library, name); };
    DisplayHooks.AcquireMediaSupport = [] { AcquireMediaSupport(); };
    DisplayHooks.ReleaseMediaSupport = [] { ReleaseMediaSupport(); };
    DisplayHooks.AnimationStatusText = [] { return GetAnimationStatusText(); };
    // Leaving a display window that asks for the password: the password dialog over it.
    DisplayHooks.CheckPassword = [](TfrmView& view, const AnsiString& password) {
        return TfrmPassword(&view).CheckPassword(password);
    };
    DisabledGlyphFilter = &GreyDisabledGlyph;
    ReportPageError = &ReportToStatus;
    OnScheduleReadError = [](const AnsiString& message) { ReportToStatus(message); };
    InstallDeviceHosts();
    InstallDisplayWindows();
    InstallCommandChannel();
    InstallMenuCommands();
    InstallExternalModules();
    InstallWeather();
    InstallWeatherTools();
    DisplayHooks.LoadWeatherPlugin = [] { LoadWeatherPlugin(GetRegKey(), PluginFolder); };
    DisplayHooks.UnloadWeatherPlugin = [] { UnloadWeatherPlugin(); };
    ShellHooks().WeatherTimerTick = [] { WeatherTimerTick(); };
    DisplayHooks.RefreshImportedPage = [](TTextPage& page, const AnsiString& fileName) {
        return page.AsciiImport && page.AsciiImport->RefreshPages(fileName);
    };
    InstallInternetSession();
    InstallConfigDialog();
    InstallModemLights();
    InstallBlocks();
    InstallTracking();
}

TKeyStateProc ControlKeyHeld = &ControlKeyHeldNow;

TfrmPassword* PasswordForm()
{
    return gPasswordForm;
}

void SetPasswordForm(TfrmPassword* form)
{
    gPasswordForm = form;
}

uint32_t RegisterWindowMessage(const AnsiString& name)
{
    static std::map<AnsiString, uint32_t> numbers;
    const AnsiString key = UpperCase(name);
    auto it = numbers.find(key);
    if (it != numbers.end())
        return it->second;
    const uint32_t number = kFirstRegisteredMessage + uint32_t(numbers.size());
    numbers.emplace(key, number);
    return number;
}

void InitMainUnit()
{
    StartTime = Now();
    StartTick = GetTickCount();
    StartSystemTime = UtcNow();
    DebugFlag = HasSwitch("DEBUG");
    PagesFolder = ExpandDataPath(".\\Pages\\");
    BackupFolder = ExpandDataPath(".\\Backup\\");
    LogFolder = ExpandDataPath(".\\Log\\");
    for (const AnsiString& folder : {PagesFolder, BackupFolder, LogFolder, ExpandDataPath(".\\Graphics\\Weather\\")})
        CreateFolderPath(folder);
    if (::chdir(StripTrailingBackslash(PagesFolder).c_str()) != 0)
        Debug->Log("Could not enter the pages folder " + PagesFolder, true);
    ReadInstallationSettings();
    KymSystemMessage = RegisterWindowMessage("KymSystemMessage");
    RegisterChannelRequest(kReActivateRequest, &ReActivateAnswer);
    RegisterChannelRequest(kCloseRequest, &CloseAnswer);
    // Dialogs open wide enough for their titles, file dialogs with their details whole.
    FitDialogTitles();
    FitFileDialogColumns();
}

void SetApplicationTitle()
{
    OpenSystemLog();
    LogFatalSignals();
    QGuiApplication::setApplicationDisplayName(AnsiToQString(GetProgramCaption(0)));
    std::unique_ptr<TBitmap> icon = LoadMainIcon();
    if (icon && !icon->Empty())
        QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(BitmapToQImage(*icon))));
}

void RegisterChannelRequest(const AnsiString& word, TChannelRequestHandler handler)
{
    ChannelRequests()[UpperCase(word)] = std::move(handler);
}

AnsiString AnswerChannelRequest(const AnsiString& line)
{
    const size_t blank = line.find(' ');
    const AnsiString word = UpperCase(line.substr(0, blank));
    const AnsiString argument = blank == AnsiString::npos ? AnsiString() : line.substr(blank + 1);
    auto it = ChannelRequests().find(word);
    if (it == ChannelRequests().end() || !it->second)
        return "?";
    return it->second(argument);
}

TInstanceCheck CheckSingleInstance()
{
    const AnsiString path = ProgramChannelPath(UnitNumber);
    AnsiString reply;
    if (!path.empty() && SendChannelRequest(path, kReActivateRequest, reply) && reply == "1")
        return TInstanceCheck::HandedOver;
    // A program that serves the channel but shows no window does not stop this one; this one
    // then serves no channel.
    ListenOnChannel();
    return TInstanceCheck::Run;
}

TChannelServer* ProgramChannel()
{
    return ChannelServer().get();
}

void StopProgramChannel()
{
    delete ChannelNotifier();
    ChannelNotifier() = nullptr;
    ChannelServer().reset();
}

void ConfineCursor(const TRect& rect)
{
    CursorClip() = TCursorClip{true, rect};
    HoldPointer(true);
    if (DebugFlag)
        Debug->Log("Cursor confined to " + IntToStr(rect.Left) + "," + IntToStr(rect.Top) + "," +
                   IntToStr(rect.Right) + "," + IntToStr(rect.Bottom));
}

void FreeCursor()
{
    CursorClip() = TCursorClip{};
    HoldPointer(false);
}

bool CursorConfined()
{
    return CursorClip().Confined;
}

TRect CursorClipRect()
{
    return CursorClip().Rect;
}

namespace {
int RunProgram(int argc, char** argv)
{
    // The main window once made, and a restart asked for before; both outlive the application,
    // which may still deliver a request as it ends.
    TfrmMain* restartable = nullptr;
    bool restartWaiting = false;
    SetCommandLine(argc, argv);
    // An update installed at the end of a remote session: the new program runs from here on.
    ApplyPendingRenamesAndRestart(argv);
    TKymApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    InitModules();
    InitMainUnit();
    SetApplicationTitle();
    if (!SwitchArgument("REGION").empty())
        return RunRegionMode();
    if (CheckSingleInstance() == TInstanceCheck::HandedOver)
        return 0;
    // "/BDE": the database engine's installer registers the engine first.
    CheckDatabaseEngine();

    TStopSignals stopSignals;
    // A restart (a unit whose reboot was refused) ends the program as a stop does, once the
    // main window is made: the window opens the remote link while it is being made, and a
    // restart asked for then waits for it.
    SetProgramRestartHandler([&restartable, &restartWaiting] {
        QMetaObject::invokeMethod(
            qApp,
            [&restartable, &restartWaiting] {
                if (restartable != nullptr)
                    restartable->QuitUnasked();
                else
                    restartWaiting = true;
            },
            Qt::QueuedConnection);
    });
    int code = 0;
    {
        auto main = std::make_unique<TfrmMain>();
        stopSignals.SetOnStop([&main](int) { main->QuitUnasked(); });
        restartable = main.get();
        if (restartWaiting)
            main->QuitUnasked();
        auto password = std::make_unique<TfrmPassword>(main.get());
        SetPasswordForm(password.get());
        // The internet window belongs to the main window: it stays in front of it.
        std::unique_ptr<QWidget> internet;
        if (ShellHooks().CreateInternetWindow)
            internet.reset(ShellHooks().CreateInternetWindow(main.get()));
        // A close asked for while the window was still being made ends the program here.
        if (!main->Closing()) {
            main->show();
            code = QApplication::exec();
        }
        stopSignals.SetOnStop(nullptr);
        restartable = nullptr;
        main->hide();
        internet.reset();
        SetPasswordForm(nullptr);
        password.reset();
        main.reset();
        // The pooled movie players hold video widgets: they go while the application still
        // runs (freed with the static pool at exit, a playing one crashed the program).
        FreePooledPlayers();
    }
    SetProgramRestartHandler(nullptr);
    CloseDeviceHosts();
    FreeExternalModules();
    StopProgramChannel();
    UnhookSCD();
    UnhookGBP();
    FreeAllWipes();
    FinalizeKymPageUnit();
    ReportLeaks();
    return code;
}
} // namespace

int RunKym(int argc, char** argv)
{
    // Kept before the application takes its own options out of them: a restart starts the
    // program as it was started.
    const std::vector<AnsiString> arguments(argv, argv + argc);
    const int code = RunProgram(argc, argv);
    if (!ProgramRestartRequested())
        return code;
    // Ended whole (windows, links, the program's channel), the same program file starts again
    // in this process; its start puts a waiting update in place.
    StartProgramAgain(arguments);
    LogSystemLine("The program could not start again: " + AnsiString(strerror(errno)));
    return code;
}

} // namespace kym
