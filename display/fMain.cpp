/*
 * Runs the program's main window from creation to shutdown and routes schedule requests to the
 * display window in view slot 0. The constructor wires the heartbeat's callbacks, then FormCreate
 * loads the settings, composes the menu picture and starts Timer1 last, because it pumps messages
 * on the way. The first showing posts the master schedule, and PostRunSchedule, event and
 * WMRunSchedule carry its path through Qt's queue to MainViewOps. Resizing recomputes the factors
 * that place the buttons; painting stretches the picture, stores a changed view port and drops the
 * splash. Closing stops the views and quits, and FormDestroy undoes the global registrations once.
 */
#include "display/fMain.h"

#include <cstdlib>
#include <ctime>

#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "display/fSplash.h"
#include "display/fWarnings.h"
#include "display/uDisplay.h"
#include "display/uMain.h"
#include "display/uRegionProcess.h"
#include "display/uScreenSaver.h"
#include "display/uShellHooks.h"
#include "effects/uWipe.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "foundation/ui/cClock.h"
#include "foundation/ui/fLogWindow.h"
#include "foundation/ui/fPassword.h"
#include "foundation/ui/uBaseWindows.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "foundation/ui/uImageButton.h"
#include "foundation/ui/uLogWindow.h"
#include "foundation/ui/uOEMPictures.h"
#include "platform/gfx/fonts.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// Set at the start of the constructor and cleared by FormDestroy, so the status handler can look
// the window up at each call and find null once it is going away.
TfrmMain* gMainForm = nullptr;

// The splash stays at least this long.
constexpr uint32_t kSplashMinimumMs = 3000;
constexpr int32_t kSplashWipeSpeed = 8;
// Kinds of plug-in modules the main program loads: all of them.
constexpr int32_t kAllModules = 7;
constexpr int32_t kRemoteStatusFontHeight = -12;

// The private message that runs a schedule (0xBD2): the event carries its own copy of the path.
const QEvent::Type kRunScheduleEvent = QEvent::Type(QEvent::User + 0xBD2);

// The type is QEvent::User (1000) plus 0xBD2 (3026), so 4026, well under Qt's limit of 65535 for
// private event types.
class TRunScheduleEvent : public QEvent {
public:
    explicit TRunScheduleEvent(const AnsiString& path) : QEvent(kRunScheduleEvent), Path(path) {}
    AnsiString Path;
};

bool NoClip()
{
    return HasSwitch("NOCLIP");
}

int32_t TruncInt(double value)
{
    return int32_t(Trunc(value));
}

int32_t RoundInt(double value)
{
    return int32_t(Round(value));
}

} // namespace

// Three fields end at a comma and the fourth takes the rest of the text, so "0,0,800,600" gives 0,
// 0, 800, 600, while a fifth value leaves "600,5" in the last field and fails. Blanks around a
// number are trimmed.
bool ParseViewPort(const AnsiString& text, TRect& rect)
{
    int32_t v[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = i < 3 ? text.find(',', start) : text.size();
        if (comma == AnsiString::npos)
            return false;
        if (!TryStrToInt(Trim(text.substr(start, comma - start)), v[i]))
            return false;
        start = comma + 1;
    }
    // Written only after all four numbers are read, so the caller's rectangle is untouched on
    // failure.
    rect = TRect{v[0], v[1], v[2], v[3]};
    return true;
}

namespace {

bool SameRect(const TRect& a, const TRect& b)
{
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// The desktop rectangle of the display area as Qt geometry.
void SetBoundsRect(QWidget* window, const TRect& r)
{
    window->setGeometry(r.Left, r.Top, r.Width(), r.Height());
}

} // namespace

// The table is built on the first call and returned by reference, so a replaced entry stays in
// force for later calls. Change uses slot 0 without a null test; call it only after Playing has
// returned true, as WMRunSchedule does.
TMainViewOps& MainViewOps()
{
    static TMainViewOps ops{
        [] { return ViewSlots[0] != nullptr; },
        [](const AnsiString& path) { ViewSlots[0]->ChangeSchedule(path); },
        [](const AnsiString& path) {
            auto* view = new TfrmView(nullptr);
            view->SetSlot(0);
            // The window frees itself and leaves its slot when the schedule ends.
            view->RunSchedule(path);
        },
    };
    return ops;
}

TfrmMain* MainForm()
{
    return gMainForm;
}

// The callbacks in FHeartbeat capture this and must all be in place before FormCreate, which
// starts the timer. The hidden image controls serve as picture stores: FormPaint draws Image1's
// picture itself.
TfrmMain::TfrmMain(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint), Timer1(Named(new QTimer(this), "Timer1")),
      Image1(Named(new TImage(this), "Image1")), pbRemoteStatus(Named(new QWidget(this), "pbRemoteStatus")),
      Clock1(Named(new TClock(this), "Clock1")), OpenSchedule(Named(new QFileDialog(this), "OpenSchedule")),
      OtherMenu(Named(new QMenu(this), "OtherMenu")), FButtonsUp(Named(new TImage(this), "FButtonsUp")),
      FButtonsDown(Named(new TImage(this), "FButtonsDown"))
{
    setObjectName(QStringLiteral("frmMain"));
    gMainForm = this;
    // Tells Qt not to clear the background first; FormPaint therefore has to cover the whole
    // window, with the picture or with black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    Timer1->setInterval(kHeartbeatIntervalMs);
    QObject::connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    SetHeartbeatTimer(Timer1);
    Image1->hide();
    FButtonsUp->hide();
    FButtonsDown->hide();
    pbRemoteStatus->hide();
    pbRemoteStatus->setFont(FormFont("Arial", kRemoteStatusFontHeight));
    OpenSchedule->setDefaultSuffix(QStringLiteral("scd"));
    OpenSchedule->setNameFilter(QStringLiteral("Schedules (*.scd *.sch)"));

    FHeartbeat.FStartTick = GetTickCount();
    FHeartbeat.DebugFlag = DebugFlag;
    FHeartbeat.PostRunSchedule = [this](const AnsiString& path) { PostRunSchedule(path); };
    FHeartbeat.ShowStatus = [this](const AnsiString& text) { ShowStatus(text); };
    FHeartbeat.DebugCaption = [this] {
        TImageButton* button = FindButton("btnTextPages3");
        return button != nullptr ? button->Caption() : AnsiString();
    };
    FHeartbeat.SetDebugCaption = [this](const AnsiString& text) {
        if (TImageButton* button = FindButton("btnTextPages3"))
            button->SetCaption(text);
    };

    Warnings().OpenKey(GetRegKey() + "\\Warnings", HKEY_CURRENT_USER);
    // A video wall of more than one column or row holds the screen saver off and installs the
    // window hook, which FormClose removes.
    if (VideoWallColumns() > 1 || VideoWallRows() > 1) {
        HoldScreenSaver();
        if (ShellHooks().InstallWndHook)
            ShellHooks().InstallWndHook();
    }
    FormCreate();
}

// FormDestroy returns at once if it has already run. The splash is deleted by hand because it was
// created without a parent, so Qt would not free it with this window.
TfrmMain::~TfrmMain()
{
    if (IsHeartbeatTimer(Timer1))
        SetHeartbeatTimer(nullptr);
    FormDestroy();
    QObject::disconnect(qApp, &QGuiApplication::applicationStateChanged, this, nullptr);
    delete FSplash;
    FSplash = nullptr;
}

// Compares names without regard to case and returns null when there is no match, which is also the
// answer before LayOutMenu has filled FButtons. Callers have to test the result.
TImageButton* TfrmMain::FindButton(const AnsiString& name) const
{
    for (TImageButton* button : FButtons)
        if (SameText(QStringToAnsi(button->objectName()), name))
            return button;
    return nullptr;
}

// The order matters: logging is switched on before the settings load can report an error, the
// layout exists before anything is placed by its anchors, and the captions are loaded before the
// buttons are drawn into the picture that the splash wipe reveals.
void TfrmMain::FormCreate()
{
    std::srand(unsigned(std::time(nullptr)));
    if (ShellHooks().ConnectCommEvents)
        ShellHooks().ConnectCommEvents(*this);
    FAutoPlayMsg = RegisterWindowMessage("QueryCancelAutoPlay");
    FReActivateMsg = RegisterWindowMessage("KymWindowReActivate");
    MainWindowHandle = uintptr_t(winId());

    FLogWindow = Named(new TfrmLogWindow(this), "frmLogWindow");
    SetSystemLogWindow(FLogWindow);
    // Confines the cursor again when the program becomes active and lets it go when another
    // program does, unless NOCLIP leaves the cursor alone.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            FormActivate();
        else if (!NoClip())
            FreeCursor();
    });

    SetBoundsRect(this, DisplayAreaRect);
    // The size at creation becomes the base for scaling, so both factors are 1.0 until the window
    // gets another size.
    FDesignWidth = DisplayAreaRect.Width();
    FDesignHeight = DisplayAreaRect.Height();
    Clock1->hide();
    ComputeScale();

    RegKey = GetRegKey();
    setWindowTitle(AnsiToQString(GetCompanyName()));
    if (GetSplashOkay() > 0)
        ShowSplash();

    TApplication::ProcessMessages();
    FActivity = Now();
    // Taken after the messages are pumped, so the minimum time counts from when the splash has had
    // a chance to paint.
    FSplashTick = GetTickCount();
    FLoggingOn = true;

    LoadSettings();
    // Read after the settings, which may set the client rectangle; otherwise the first paint would
    // see a difference and write the view port back.
    FViewPortRect = GetDisplayClientRect();
    if (HasSwitch("PROFILE"))
        WriteConfigurationProfile(ExpandDataPath(".\\Log\\Profile" + Format("%.6d", UnitNumber) + ".Txt"));
    // The file a remote caller asks for with "Report Remote Status" (StatusLogFile).
    FLogWindow->LogWindow1->SetOutputFile(GetLogFileName("Status", true));
    ClockIniFile = GetClockIniFile();

    SetStatusHandler([](const AnsiString& text) {
        if (TfrmMain* main = MainForm())
            main->ShowStatus(text);
    });
    ShowStatus("Starting " + GetProductName());

    LayOutMenu();
    if (ShellHooks().CreateModemLights)
        FModemLights = ShellHooks().CreateModemLights(this);
    PlaceModemLights();
    PlaceRemoteStatus();
    if (ShellHooks().LoadCustomButtonCaptions)
        ShellHooks().LoadCustomButtonCaptions(*this);
    // Draws the button faces into the picture itself, since the wipe and FormPaint both show that
    // picture.
    DrawButtons(Image1);

    if (CurrentRemoteConfig != nullptr && !CurrentRemoteConfig->Creation && ShellHooks().OpenLink)
        ShellHooks().OpenLink(*this);
    WaitSinceSplash();
    if (ShellHooks().LoadExternalModules)
        ShellHooks().LoadExternalModules(MainWindowHandle, KymSystemMessage, kAllModules);
    ClipToDisplay();
    WipeSplash();
    // Started last, so no tick runs during the message pumping above.
    Timer1->start();
}

void TfrmMain::ShowSplash()
{
    FSplash = new TfrmSplash(nullptr);
    FSplash->show();
    FSplash->raise();
}

// A LoadSettings hook replaces everything here, the view port included. Without one, a failed load
// becomes a status line and startup goes on; view port text that does not parse leaves the client
// rectangle as it was.
void TfrmMain::LoadSettings()
{
    if (ShellHooks().LoadSettings) {
        ShellHooks().LoadSettings();
        return;
    }
    try {
        Config->Load(GetRegKey());
    } catch (const Exception& e) {
        ShowStatus("Exception: " + e.Message());
    }
    TRect viewPort;
    if (ParseViewPort(ReadRegString("ViewPort", AnsiString()), viewPort))
        SetDisplayClientRect(viewPort);
}

void TfrmMain::LayOutMenu()
{
    for (auto [image, name] : {std::pair{FButtonsUp, "BUTTONSUP"}, std::pair{FButtonsDown, "BUTTONSDOWN"}})
        if (std::unique_ptr<TPicture> picture = LoadResourcePicture(name, false))
            image->Picture().Assign(*picture);
    // A picture resource that did not load leaves its image without a graphic. That is passed on
    // as null, and a null up picture selects the plain panel below.
    TBitmap* up = FButtonsUp->Picture().Graphic() != nullptr ? &FButtonsUp->Picture().Bitmap() : nullptr;
    TBitmap* down = FButtonsDown->Picture().Graphic() != nullptr ? &FButtonsDown->Picture().Bitmap() : nullptr;
    FLayout.ScaleMenuLayout(up, down, DisplayWidth(), DisplayHeight());

    Image1->setGeometry(0, 0, width(), height());
    if (up != nullptr) {
        Image1->Picture().Assign(FButtonsUp->Picture());
    } else {
        // Without button pictures the menu is a plain dark panel; the buttons have no faces.
        auto plain = std::make_unique<TBitmap>(DisplayWidth(), DisplayHeight(), pf32bit);
        plain->Canvas().Brush().SetColor(clBlack);
        plain->Canvas().FillRect(TRect{0, 0, plain->Width(), plain->Height()});
        Image1->Picture().SetGraphicOwned(std::move(plain));
    }
    PaintMainMenu(this, FLayout, up != nullptr ? FButtonsUp : nullptr, down != nullptr ? FButtonsDown : nullptr,
                  [this](QObject* sender) { MenuButtonClick(sender); }, Image1, UnitNumber, FButtons);
    PlaceButtons();
}

// Scales the font height and box width from the design size: on a display twice the design height,
// -12 becomes -24, and at twice the design width, 200 becomes 400. The box height comes from the
// font's metrics, so it fits the font really chosen.
void TfrmMain::PlaceRemoteStatus()
{
    const TPoint at = FLayout.Anchors.RemoteStatusPos;
    QFont font = MakeQFont([] {
        TFont f;
        f.SetName("Arial");
        f.SetHeight(MulDiv(kRemoteStatusFontHeight, DisplayHeight(), kDesignHeight));
        return f;
    }());
    pbRemoteStatus->setFont(font);
    const int32_t width = MulDiv(kRemoteStatusWidth, DisplayWidth(), kDesignWidth);
    pbRemoteStatus->setGeometry(at.X, at.Y, width, QFontMetrics(font).height());
}

// Time already spent on settings and layout counts towards the minimum, and the wait applies even
// when no splash is shown. The unsigned subtraction survives the tick counter's wrap: from
// 0xFFFFFF00 to 0x00000100 gives 512 ms.
void TfrmMain::WaitSinceSplash()
{
    while (uint32_t(GetTickCount() - FSplashTick) < kSplashMinimumMs) {
        TApplication::ProcessMessages();
        Sleep(10);
    }
}

// Wipes from a copy of the splash picture to the finished menu picture, drawing on the splash's
// canvas. With no splash, no picture or no "Wipe Left", it does nothing and the splash stays until
// the first paint.
void TfrmMain::WipeSplash()
{
    if (FSplash == nullptr || !FSplash->HasPicture())
        return;
    TWipe* prototype = FindWipe("Wipe Left");
    if (prototype == nullptr)
        return;
    // The registered wipe stays a prototype; the run works on its own clone, freed on return.
    std::unique_ptr<TWipe> wipe = CloneWipe(prototype);
    TBitmap oldImage(FSplash->Image1->Picture().Bitmap());
    TBitmap& newImage = Image1->Picture().Bitmap();
    wipe->OnPresent = [this](const QRegion&) {
        if (FSplash != nullptr)
            FSplash->Image1->repaint();
    };
    try {
        wipe->Start(&oldImage, &newImage, FSplash->ClientRect(), &FSplash->Canvas(), kSplashWipeSpeed);
        bool done = false;
        // Pumped messages may include a paint of the main window, whose FormPaint drops the
        // splash, so the loop also ends when FSplash becomes null.
        while (!done && FSplash != nullptr) {
            wipe->Step(done);
            TApplication::ProcessMessages();
            if (!done)
                Sleep(5);
        }
    } catch (const Exception& e) {
        Debug->Log("Splash wipe: " + e.Message());
    }
    wipe->Finish();
}

// Called at every paint and does nothing after the first. Deletion is left to the event loop
// because the paint may come from messages pumped while the splash is still in use further up the
// stack.
void TfrmMain::FreeSplash()
{
    if (FSplash == nullptr)
        return;
    FSplash->hide();
    FSplash->deleteLater();
    FSplash = nullptr;
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later show events, such as after the window was hidden, must not start the master schedule
    // again.
    if (FShown)
        return;
    FShown = true;
    // After the window is on screen, as the original's OnShow ran before its first paint.
    QTimer::singleShot(0, this, [this] { FormShow(); });
}

// A missing file or a held Control key leaves the menu on screen. The path is posted rather than
// run here, because running a schedule in a new window returns only when it ends.
void TfrmMain::FormShow()
{
    const AnsiString master = ExpandDataPath(Config != nullptr ? Config->MasterSchedule : AnsiString(".\\Schedule.scd"));
    if (!FileExists(master))
        return;
    if (ControlKeyHeld != nullptr && ControlKeyHeld()) {
        DisplayShowMessage("Master Schedule Bypassed");
        return;
    }
    PostRunSchedule(master);
}

// In debug mode or on the next monitor the cursor is left as it is, whereas ClipToDisplay frees
// it.
void TfrmMain::FormActivate()
{
    if (!NoClip() && !DebugFlag && !FOnNextMonitor)
        ConfineCursor(DisplayAreaRect);
    FActivity = Now();
}

void TfrmMain::ClipToDisplay()
{
    FActivity = Now();
    if (NoClip())
        return;
    if (DebugFlag || FOnNextMonitor)
        FreeCursor();
    else
        ConfineCursor(DisplayAreaRect);
}

// Closing is allowed at once when no password is switched on. Otherwise an existing password form
// is used, or a temporary one owned by this window.
bool TfrmMain::FormCloseQuery()
{
    if (Config == nullptr || !Config->PasswordOn)
        return true;
    if (TfrmPassword* form = PasswordForm())
        return form->CheckPassword(Config->Password);
    TfrmPassword form(this);
    return form.CheckPassword(Config->Password);
}

void TfrmMain::FormClose()
{
    if (ShellHooks().RemoveWndHook)
        ShellHooks().RemoveWndHook();
}

// Only sets the flag; each view's own loop has to notice it, so the views may still be running on
// return.
void TfrmMain::StopViews()
{
    for (TfrmView* view : ViewSlots)
        if (view != nullptr && view->FData)
            view->FData->FStopped = true;
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // A further close after one was allowed is accepted without a second question, hook removal or
    // quit.
    if (FClosing) {
        event->accept();
        return;
    }
    // Ignoring the event keeps the window open when the password check fails.
    if (!FCloseUnasked && !FormCloseQuery()) {
        event->ignore();
        return;
    }
    FClosing = true;
    FormClose();
    // A display that plays runs inside this window's own handler: it is stopped, and the
    // program ends once its loop has returned.
    StopViews();
    event->accept();
    QCoreApplication::quit();
}

// Runs once, though the destructor calls it too. A playing view is told to stop and an idle one is
// deleted here; deleting an empty slot's null is harmless.
void TfrmMain::FormDestroy()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    if (ShellHooks().CloseLink)
        ShellHooks().CloseLink(*this);
    for (int slot = 0; slot < kViewSlotCount; ++slot) {
        TfrmView* view = ViewSlots[size_t(slot)];
        // A window still inside its play loop frees itself when the loop sees it stopped.
        const bool playing = view != nullptr && view->FData && view->FData->FRunning;
        if (HasSlotEvent(slot)) {
            SetSlotEvent(slot);
            if (playing)
                view->FData->FStopped = true;
            else
                delete view;
            EndSlotEvent(slot);
        } else if (playing) {
            view->FData->FStopped = true;
        } else {
            delete view;
        }
    }
    QObject::disconnect(qApp, &QGuiApplication::applicationStateChanged, this, nullptr);
    if (ShellHooks().CloseLink)
        ShellHooks().CloseLink(*this);
    // Has to come before logging is switched off, as ShowStatus drops lines after that. The global
    // handler and log window are cleared next, so later status text no longer reaches this object.
    ShowStatus("Stopping " + GetProductName());
    FLoggingOn = false;
    SetStatusHandler(nullptr);
    SetSystemLogWindow(nullptr);
    if (gMainForm == this)
        gMainForm = nullptr;
    if (!NoClip())
        FreeCursor();
    Timer1->stop();
}

// Lines sent before FormCreate turns logging on are dropped. Once the application has terminated,
// the log window is passed over but the system log still gets the line.
void TfrmMain::ShowStatus(const AnsiString& text)
{
    if (!FLoggingOn)
        return;
    if (!TApplication::Terminated() && FLogWindow != nullptr)
        FLogWindow->LogWindow1->AddLine(text, clNone);
    LogSystemLine("Status: " + text);
}

// Names where the error arose: a window gives "Form: name", any other object "Component: name",
// plus its window when it is a widget inside one. An error "x" from Timer1, which is no widget,
// reads "Exception: x", then "Component: Timer1".
void TfrmMain::AppException(QObject* sender, const std::exception& error)
{
    const auto* exception = dynamic_cast<const Exception*>(&error);
    AnsiString text = "Exception: " + (exception != nullptr ? exception->Message() : AnsiString(error.what()));
    if (auto* widget = qobject_cast<QWidget*>(sender); widget != nullptr && widget->isWindow()) {
        text += "\nForm: " + QStringToAnsi(widget->objectName());
    } else if (sender != nullptr) {
        text += "\nComponent: " + QStringToAnsi(sender->objectName());
        QWidget* form = widget != nullptr ? widget->window() : nullptr;
        if (form != nullptr && form != widget)
            text += ", Form: " + QStringToAnsi(form->objectName());
    }
    ShowStatus(text);
}

void TfrmMain::Timer1Timer()
{
    // Ticks never overlap: a timeout that comes while a step pumps messages is passed over.
    // The timer keeps running through an ordinary tick (stopping and starting it cost more
    // than the tick itself); a tick that lasted an interval or more starts the next interval
    // at its end, as does one that found the timer off.
    if (FInTick)
        return;
    FInTick = true;
    const uint64_t started = GetTickCount64();
    // An exception must not pass through Qt's event dispatch, and leaving here early would keep
    // FInTick set and silence every later tick.
    try {
        FHeartbeat.Tick(Now());
    } catch (const std::exception& e) {
        AppException(Timer1, e);
    }
    FInTick = false;
    // FDestroyed is tested because a tick may have torn the window down, and the timer must not
    // start again after FormDestroy stopped it.
    if (!FDestroyed && (!Timer1->isActive() || GetTickCount64() - started >= uint64_t(kHeartbeatIntervalMs)))
        Timer1->start();
}

// Returns at once; Qt owns the posted event and deletes it after delivery.
void TfrmMain::PostRunSchedule(const AnsiString& path)
{
    QCoreApplication::postEvent(this, new TRunScheduleEvent(path));
}

// Decides at delivery, not at posting, whether slot 0 is in use, so a path posted before a display
// opened is still handed to that display. An entry of the table that is unset is skipped.
void TfrmMain::WMRunSchedule(const AnsiString& path)
{
    const AnsiString file = ExpandDataPath(path);
    TMainViewOps& ops = MainViewOps();
    if (ops.Playing && ops.Playing())
        ops.Change(file);
    else if (ops.Run)
        ops.Run(file);
}

bool TfrmMain::event(QEvent* event)
{
    if (event->type() == kRunScheduleEvent) {
        WMRunSchedule(static_cast<TRunScheduleEvent*>(event)->Path);
        return true;
    }
    return QWidget::event(event);
}

void TfrmMain::QueueRemoteCommand(const AnsiString& text, int32_t flags)
{
    FHeartbeat.QueueRemoteCommand(text, flags);
}

void TfrmMain::WMTimeChange()
{
    FHeartbeat.TimeChanged(Now());
}

// A window created 1024 wide and resized to 1280 gets FScaleX 1.25. A base size that is not
// positive keeps the former factors and avoids dividing by zero.
void TfrmMain::ComputeScale()
{
    if (FDesignWidth == 0) {
        FDesignWidth = DisplayWidth();
        FDesignHeight = DisplayHeight();
    }
    if (FDesignWidth <= 0 || FDesignHeight <= 0)
        return;
    FScaleX = double(width()) / FDesignWidth;
    FScaleY = double(height()) / FDesignHeight;
}

// Works from the unscaled ImageRect, so repeated resizes do not add up rounding errors. Positions
// are truncated and sizes rounded: at 1.25, a left of 101 becomes 126 and a width of 51 becomes
// 64.
void TfrmMain::PlaceButtons()
{
    for (TImageButton* button : FButtons) {
        const TRect& r = button->ImageRect;
        button->setGeometry(TruncInt(r.Left * FScaleX), TruncInt(r.Top * FScaleY), RoundInt(r.Width() * FScaleX),
                            RoundInt(r.Height() * FScaleY));
    }
}

// Fixes the right edge first and measures the width back from it. With X 901, width 60 and factor
// 1.25, right is 961 * 1.25 = 1201.25, cut to 1201; the width is 75, so left is 1126.
void TfrmMain::PlaceModemLights()
{
    if (FModemLights == nullptr)
        return;
    const TPoint pos = FLayout.Anchors.ModemLightsPos;
    const TPoint size = FLayout.Anchors.ModemLightsSize;
    const int32_t right = TruncInt((pos.X + size.X) * FScaleX);
    const int32_t left = right - RoundInt(size.X * FScaleX);
    const int32_t top = TruncInt(pos.Y * FScaleY);
    // The height follows the horizontal factor.
    FModemLights->setGeometry(left, top, right - left, RoundInt(size.Y * FScaleX));
}

// Uses unscaled coordinates because the picture keeps its own size; FormPaint stretches picture
// and faces together to the window.
void TfrmMain::DrawButtons(TImage* picture)
{
    if (picture == nullptr || picture->Picture().Graphic() == nullptr)
        return;
    for (TImageButton* button : FButtons)
        button->DrawTo(picture->Canvas(), button->ImageRect.Left, button->ImageRect.Top);
}

void TfrmMain::SaveViewPort()
{
    // Remembered before the write, so a failed write is reported once and not repeated at every
    // paint.
    FViewPortRect = GetDisplayClientRect();
    std::unique_ptr<TRegistry> reg = OpenProductKey();
    if (!reg->HasCurrentKey())
        return;
    try {
        // The same order and commas that ParseViewPort reads at the next start.
        reg->WriteString("ViewPort", Format("%d,%d,%d,%d", FViewPortRect.Left, FViewPortRect.Top,
                                            FViewPortRect.Right, FViewPortRect.Bottom));
    } catch (const Exception& e) {
        ShowStatus("Exception: " + e.Message());
    }
}

// Painting is also where a changed client rectangle is noticed and stored, and where the splash
// goes, since the main window now covers the display.
void TfrmMain::FormPaint()
{
    QPainter painter(this);
    TGraphic* graphic = Image1->Picture().Graphic();
    if (graphic != nullptr && !graphic->Empty())
        painter.drawImage(rect(), BitmapToQImage(Image1->Picture().Bitmap()));
    else
        painter.fillRect(rect(), Qt::black);
    painter.end();
    if (!SameRect(GetDisplayClientRect(), FViewPortRect))
        SaveViewPort();
    FreeSplash();
}

void TfrmMain::paintEvent(QPaintEvent*)
{
    FormPaint();
}

void TfrmMain::FormResize()
{
    ComputeScale();
    const QRect bounds = geometry();
    const int32_t monitor = int32_t(QGuiApplication::screens().indexOf(screen()));
    // Right and bottom are one past the last pixel: for a window at 0 that is 1920 wide, Right is
    // 1920, while QRect::right() would give 1919.
    SetDisplayArea(TRect{bounds.left(), bounds.top(), bounds.left() + bounds.width(), bounds.top() + bounds.height()},
                   monitor);
    PlaceButtons();
    PlaceModemLights();
    update();
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

// Quit is recognised by object name, without regard to case. Any other sender, null included, goes
// to the MenuCommand hook, and without a hook the click has no effect.
void TfrmMain::MenuButtonClick(QObject* sender)
{
    if (sender != nullptr && SameText(QStringToAnsi(sender->objectName()), "btnQuit")) {
        btnQuitClick();
        return;
    }
    if (ShellHooks().MenuCommand)
        ShellHooks().MenuCommand(*this, sender);
}

void TfrmMain::keyPressEvent(QKeyEvent* event)
{
    // A hook that returns true has used the key, so Qt's own handling is skipped.
    if (ShellHooks().MenuKey && ShellHooks().MenuKey(*this, *event))
        return;
    QWidget::keyPressEvent(event);
}

// Releases a mouse grab first, then closes from the event loop, so the button's click handler has
// returned before the window starts to close. Bound to this window, the delayed close is dropped
// if the window is gone by then.
void TfrmMain::btnQuitClick()
{
    ClipToDisplay();
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    TApplication::ProcessMessages();
    QTimer::singleShot(0, this, [this] { close(); });
}

void TfrmMain::QuitUnasked()
{
    // Has to be set before the delayed close, where closeEvent reads it to skip the password
    // question.
    FCloseUnasked = true;
    btnQuitClick();
}

// A hidden main window is left hidden, and then the display is not brought up either. The view is
// raised second because the last window raised ends up on top.
bool TfrmMain::ReActivate()
{
    if (!isVisible())
        return false;
    showNormal();
    raise();
    activateWindow();
    if (TfrmView* view = ViewSlots[0]) {
        view->showNormal();
        view->raise();
        view->activateWindow();
    }
    return true;
}

} // namespace kym
