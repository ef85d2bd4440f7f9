// Start-up of the program with fake services: the shell unit's switches and folders, the
// order of the main window's creation, its first showing with and without Ctrl, the pending
// command reaching the display, closing behind the access password, the exception logger,
// the cursor confinement, resizing and the channel's requests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "display/fMain.h"
#include "display/fSplash.h"
#include "display/uHeartbeat.h"
#include "display/uMain.h"
#include "display/uMenuPictures.h"
#include "display/uScreenSaver.h"
#include "display/uShellHooks.h"
#include "effects/uWipes1.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/fLogWindow.h"
#include "foundation/ui/fPassword.h"
#include "foundation/ui/uImageButton.h"
#include "foundation/ui/uLogWindow.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/clock.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/process.h"
#include "platform/sys/registry.h"
#include "tests/display/program_helpers.h"

namespace kym {
namespace {

using program_test::PumpUntil;
using program_test::WhenModal;

// Stands for the Ctrl key: SetUp points ControlKeyHeld at CtrlState, so a test presses the key by
// setting this. It outlives a test, so SetUp clears it each time.
bool gCtrlHeld = false;
bool CtrlState()
{
    return gCtrlHeld;
}

// Each test gets a scratch data root, a fake clock, empty shell hooks and main-view operations
// that only record what they are asked. SetUp doesn't make the window: creation itself runs hooks
// and reads the profile, so a test arranges those first and then calls MakeMain. What SetUp
// replaces in the process-wide state, TearDown puts back; a test that changes other globals has to
// reset them itself.
class StartupTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        SetClock(&Clock);
        // The same size as the design screen, so positions come out unscaled until a test resizes
        // the window.
        SetDisplayArea(TRect{0, 0, 1024, 768});
        RegisterFirstWipeFamily();
        RegisterMenuPictures();
        // The hooks are kept and then emptied, so only those a test sets itself can run.
        FKeptHooks = ShellHooks();
        ShellHooks() = TShellHooks();
        FKeptOps = MainViewOps();
        // Reads the member at each call, so a test can switch Playing while the window lives.
        MainViewOps().Playing = [this] { return Playing; };
        MainViewOps().Change = [this](const AnsiString& path) { Changed.push_back(path); };
        MainViewOps().Run = [this](const AnsiString& path) { Ran.push_back(path); };
        FKeptKeys = ControlKeyHeld;
        gCtrlHeld = false;
        ControlKeyHeld = &CtrlState;
        FKeptProfile = CurrentRemoteConfig;
        // Kept before a window is made, since making one loads the settings into Config.
        FKeptPasswordOn = Config->PasswordOn;
        FKeptPassword = Config->Password;
        FKeptMaster = Config->MasterSchedule;
        // Comes after the environment has set up the data root, because the folders are made below
        // it. A test that writes kym.ini or sets switches has to call this again, as this call ran
        // without them.
        InitMainUnit();
    }

    void TearDown() override
    {
        // The window goes first, while the hooks, the clock and the configuration it worked with
        // are still in place.
        Main.reset();
        Config->PasswordOn = FKeptPasswordOn;
        Config->Password = FKeptPassword;
        Config->MasterSchedule = FKeptMaster;
        CurrentRemoteConfig = FKeptProfile;
        ControlKeyHeld = FKeptKeys;
        MainViewOps() = FKeptOps;
        ShellHooks() = FKeptHooks;
        // A test may have turned this on, directly or with /DEBUG; left on, it would change how
        // the next test confines the cursor.
        DebugFlag = false;
        // The fake clock is a member of the fixture and must be withdrawn before it is destroyed.
        SetClock(nullptr);
        ProgramEnvironment::TearDown();
    }

    void MakeMain()
    {
        Main = std::make_unique<TfrmMain>();
    }

    // Looks in the lines the window's log pane holds, not in the log files, so a text logged after
    // the window withdrew its handler isn't found. Needs a window, and the text must lie within
    // one line.
    bool StatusLogged(const std::string& text)
    {
        const TStringList& lines = Main->LogWindow()->LogWindow1->Pane().Lines();
        for (int i = 0; i < lines.Count(); ++i)
            if (lines[i].find(text) != AnsiString::npos)
                return true;
        return false;
    }

    TFakeClock Clock{5000000};
    std::unique_ptr<TfrmMain> Main;
    bool Playing = false;
    // Ran takes the paths that open a display, Changed those that replace what is already playing.
    // No page or schedule is really shown.
    std::vector<AnsiString> Ran;
    std::vector<AnsiString> Changed;

private:
    TShellHooks FKeptHooks;
    TMainViewOps FKeptOps;
    TKeyStateProc FKeptKeys = nullptr;
    TRemoteConfig* FKeptProfile = nullptr;
    bool FKeptPasswordOn = false;
    AnsiString FKeptPassword;
    AnsiString FKeptMaster;
};

// --- The shell unit

TEST_F(StartupTest, TheShellUnitMakesTheFoldersAndEntersThePagesFolder)
{
    // The test calls nothing itself: all it checks was left by InitMainUnit in SetUp.
    for (const char* folder : {"Pages", "Backup", "Log", "Graphics/Weather"})
        EXPECT_TRUE(DirectoryExists(Root + folder)) << folder;
    EXPECT_EQ(PagesFolder, Root + "Pages/");
    EXPECT_EQ(LogFolder, Root + "Log/");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // getcwd gives no slash at the end, while the folder variables carry one.
    EXPECT_EQ(std::string(cwd) + "/", Root + "Pages/");
    EXPECT_TRUE(PluginFolder.empty()) << "no plug-in folder of the operator's without [Paths] DLLs";
    EXPECT_FALSE(DebugFlag);
    // Registered window messages have numbers from 0xC000 up. The same name must give the same
    // number again, and another name another one.
    EXPECT_GE(KymSystemMessage, 0xC000u);
    EXPECT_EQ(RegisterWindowMessage("KymSystemMessage"), KymSystemMessage);
    EXPECT_NE(RegisterWindowMessage("KymWindowReActivate"), KymSystemMessage);
}

TEST_F(StartupTest, SwitchesAndTheIniFileSetDebugThePluginFolderAndTheUnit)
{
    // The DLLs entry is relative and has a backslash: .\Plugins becomes the data root followed by
    // Plugins/.
    std::ofstream(Root + "kym.ini") << "[Paths]\nDLLs=.\\Plugins\n[System]\nUnitNumber=4321\n";
    SetParams({"kym", "/DEBUG"});
    InitMainUnit();
    EXPECT_TRUE(DebugFlag);
    EXPECT_EQ(PluginFolder, Root + "Plugins/");
    EXPECT_EQ(UnitNumber, 4321);
    // TearDown doesn't restore the unit number, so it is cleared here for the tests that follow.
    UnitNumber = 0;
    // After that folder come the plug-ins built beside the program (this build's plugins).
    EXPECT_EQ(InstalledPluginFolders(), ProgramPluginFolders());
    EXPECT_EQ(ProgramPluginFolders(), std::vector<AnsiString>{std::filesystem::canonical(KYM_BUILD_DIR "/plugins").string() + "/"});
    // The list of installed folders is process-wide too and isn't part of what TearDown restores.
    SetInstalledPluginFolders({});
}

TEST_F(StartupTest, AnEmptyRegionSwitchIsNoRegionChild)
{
    SetParams({"kym", "/REGION="});
    EXPECT_TRUE(SwitchArgument("REGION").empty());
    // Here the switch's value contains an equals sign of its own; the test asks only that it isn't
    // taken for empty.
    SetParams({"kym", "/REGION=TYPE=1", "/FILE=.\\a.scd"});
    EXPECT_FALSE(SwitchArgument("REGION").empty());
}

// --- The main window's creation

TEST_F(StartupTest, CreationRunsItsStepsInOrderAndWaitsThreeSecondsAfterTheSplash)
{
    TRemoteConfig answering;
    // With Creation false the link is opened while the window is made; the next test covers the
    // other value.
    answering.Creation = false;
    CurrentRemoteConfig = &answering;
    std::vector<std::string> steps;
    uint32_t splashShownTick = 0, modulesTick = 0;
    // Both start with the value the test must not find, so a hook that never runs fails the checks
    // below.
    bool timerDuringModules = true, splashDuringModules = false;
    TShellHooks& h = ShellHooks();
    h.ConnectCommEvents = [&](TfrmMain&) { steps.push_back("comm events"); };
    h.LoadSettings = [&] {
        steps.push_back("settings");
        // The splash is already up when the settings load, so the three seconds are measured from
        // here to the loading of the modules.
        splashShownTick = GetTickCount();
        splashDuringModules = MainForm()->Splash() != nullptr && MainForm()->Splash()->isVisible();
    };
    h.CreateModemLights = [&](QWidget* owner) {
        steps.push_back("modem lights");
        // The owner becomes the Qt parent and deletes the widget, so the hook keeps no pointer to
        // it.
        return new QWidget(owner);
    };
    h.LoadCustomButtonCaptions = [&](TfrmMain& main) {
        steps.push_back("captions");
        // The captions can only be put on buttons that exist, so all of them must have been made
        // before this step.
        EXPECT_EQ(main.FButtons.size(), 30u);
    };
    h.OpenLink = [&](TfrmMain&) { steps.push_back("open link"); };
    h.LoadExternalModules = [&](uintptr_t window, uint32_t message, int32_t mode) {
        steps.push_back("modules " + std::to_string(mode));
        modulesTick = GetTickCount();
        timerDuringModules = MainForm()->Timer1->isActive();
        EXPECT_EQ(window, MainWindowHandle);
        EXPECT_EQ(message, KymSystemMessage);
    };
    MakeMain();
    // Compares the whole list, so a step that is missing, repeated or out of order fails.
    EXPECT_EQ(steps, (std::vector<std::string>{"comm events", "settings", "modem lights", "captions", "open link",
                                                "modules 7"}));
    EXPECT_TRUE(splashDuringModules);
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000B00
    // it gives 0xC00, which is 3072 ms.
    EXPECT_GE(uint32_t(modulesTick - splashShownTick), 3000u);
    EXPECT_FALSE(timerDuringModules) << "no heartbeat before the window is complete";
    EXPECT_TRUE(Main->Timer1->isActive());
    EXPECT_EQ(Main->Timer1->interval(), 50);
    EXPECT_TRUE(Main->FLoggingOn);
    EXPECT_TRUE(StatusLogged("Starting Vorta"));
    EXPECT_EQ(Main->geometry(), QRect(0, 0, 1024, 768));
    EXPECT_EQ(Main->windowTitle(), QStringLiteral("Halvane"));
    // The modem lights at (740, 7) with the size (124, 28) on the design screen.
    EXPECT_EQ(Main->ModemLights()->geometry(), QRect(740, 7, 124, 28));
}

TEST_F(StartupTest, AProfileThatCallsOutOpensNoLinkAtStart)
{
    TRemoteConfig calling;
    calling.Creation = true;
    CurrentRemoteConfig = &calling;
    bool opened = false;
    ShellHooks().OpenLink = [&](TfrmMain&) { opened = true; };
    MakeMain();
    EXPECT_FALSE(opened);
}

TEST_F(StartupTest, TheSplashGoesAtTheFirstPaintOfTheMainWindow)
{
    MakeMain();
    ASSERT_NE(Main->Splash(), nullptr);
    EXPECT_TRUE(Main->Splash()->HasPicture());
    // Creation alone leaves the splash up. The paint comes through the event loop, so the test has
    // to pump for it.
    Main->show();
    EXPECT_TRUE(PumpUntil([&] { return Main->Splash() == nullptr; }));
}

TEST_F(StartupTest, AVideoWallHoldsTheScreenSaverOffAndInstallsTheWindowHookASingleScreenNeither)
{
    // Grants every hold with a fixed number, so the test leaves the desktop's own screen saver
    // alone.
    struct TNoSaver : IScreenSaverBackend {
        uint32_t Inhibit() override { return 1; }
        void Uninhibit(uint32_t) override {}
    } saver;
    SetScreenSaverBackend(&saver);
    int hooks = 0;
    ShellHooks().InstallWndHook = [&] { ++hooks; };
    // The number of holds is process-wide, so both cases are compared with what it was before.
    const int32_t holds = ScreenSaverHolds();
    MakeMain();
    EXPECT_EQ(hooks, 0);
    EXPECT_EQ(ScreenSaverHolds(), holds);
    // Only one main window may be around at a time here; the counts that follow then belong to the
    // second one.
    Main.reset();

    MultiVideoRecord wall;
    wall.Columns = 2;
    wall.Rows = 1;
    // The wall is a local that is known only while the window is made, so the hook and the hold
    // must both come from creation.
    SetMultiVideoInfo(&wall);
    MakeMain();
    SetMultiVideoInfo(nullptr);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(ScreenSaverHolds(), holds + 1);
    // The hold is given back while the backend that granted it is still set. That backend is a
    // local and must be withdrawn before the test returns.
    ReleaseScreenSaver();
    SetScreenSaverBackend(nullptr);
}

// --- The first showing

TEST_F(StartupTest, TheMasterScheduleRunsWhenTheWindowFirstShows)
{
    // The fixture's Run only records the path, so the content doesn't matter.
    std::ofstream(Root + "Schedule.scd") << "x";
    MakeMain();
    Main->show();
    EXPECT_TRUE(PumpUntil([&] { return !Ran.empty(); }));
    ASSERT_EQ(Ran.size(), 1u);
    EXPECT_EQ(Ran[0], Root + "Schedule.scd");
}

TEST_F(StartupTest, HoldingCtrlBypassesTheMasterSchedule)
{
    std::ofstream(Root + "Schedule.scd") << "x";
    MakeMain();
    gCtrlHeld = true;
    QString message;
    // Arranged before FormShow, because the modal box holds that call until somebody closes it.
    WhenModal([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (box == nullptr)
            return false;
        message = box->text();
        box->accept();
        return true;
    });
    Main->FormShow();
    EXPECT_EQ(message, QStringLiteral("Master Schedule Bypassed"));
    // Nothing can be waited for when nothing should happen, so a run that was posted by mistake
    // gets twenty rounds of events to arrive.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(Ran.empty());
}

TEST_F(StartupTest, AMissingMasterScheduleIsNotReported)
{
    MakeMain();
    // Ctrl is held as in the test before, but no Schedule.scd was written, so there is nothing to
    // bypass.
    gCtrlHeld = true;
    Main->FormShow(); // a message box here would never return
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(Ran.empty());
}

// --- Pending command and the display

TEST_F(StartupTest, APendingCommandIsPostedByTheNextTickAndReplacesWhatPlays)
{
    MakeMain();
    Main->QueueRemoteCommand(".\\Pages\\One.scd", 0);
    // The tick is called directly instead of waiting for the timer. It only posts the command, and
    // pumping delivers it.
    Main->Timer1Timer();
    EXPECT_TRUE(PumpUntil([&] { return !Ran.empty(); }));
    EXPECT_EQ(Ran, (std::vector<AnsiString>{ExpandDataPath(".\\Pages\\One.scd")}));
    // With something playing, the second command has to go through Change; Ran keeps its single
    // entry.
    Playing = true;
    Main->QueueRemoteCommand(".\\Pages\\Two.scd", 0);
    Main->Timer1Timer();
    EXPECT_TRUE(PumpUntil([&] { return !Changed.empty(); }));
    EXPECT_EQ(Ran.size(), 1u) << "no second display window";
    EXPECT_EQ(Changed, (std::vector<AnsiString>{ExpandDataPath(".\\Pages\\Two.scd")}));
}

TEST_F(StartupTest, HeartbeatTicksNeverOverlapWhenAStepPumpsMessages)
{
    MakeMain();
    int timeouts = 0;
    // Connected to the timer itself, so it counts timeouts even when the tick they cause does no
    // work.
    QObject::connect(Main->Timer1, &QTimer::timeout, Main.get(), [&] { ++timeouts; });
    int polls = 0;
    int depth = 0;
    int deepest = 0;
    ShellHooks().PollComm = [&] {
        ++polls;
        // Depth is raised on entry and lowered on leaving: a tick nested in another would make
        // deepest 2.
        deepest = std::max(deepest, ++depth);
        // The first tick's step pumps messages until the next timeout of the heartbeat has come
        // and gone, and so lasts an interval.
        if (polls == 1) {
            EXPECT_TRUE(PumpUntil([&] { return timeouts > 0; }));
            Clock.Advance(kHeartbeatIntervalMs);
        }
        --depth;
        return false;
    };
    // Starts a fresh interval, so the timeout falls inside the step pumped by the direct call
    // below.
    Main->Timer1->start();
    Main->Timer1Timer();
    EXPECT_EQ(polls, 1) << "the timeout served inside the step ran no tick of its own";
    EXPECT_EQ(deepest, 1);
    EXPECT_TRUE(Main->Timer1->isActive());

    // A tick that finds the heartbeat off leaves it on.
    Main->Timer1->stop();
    Main->Timer1Timer();
    EXPECT_EQ(polls, 2);
    EXPECT_TRUE(Main->Timer1->isActive());
}

// --- Closing

TEST_F(StartupTest, AWrongAccessPasswordKeepsTheProgramRunning)
{
    MakeMain(); // loads the settings
    // Set only after the window exists, since loading the settings would overwrite both values.
    Config->PasswordOn = true;
    Config->Password = "SECRET";
    Main->show();
    // Arranges the answer to one password dialog. It must be called before each close, which stays
    // inside the modal dialog until it is answered.
    const auto answer = [](const char* typed) {
        WhenModal([typed](QWidget* dialog) {
            auto* form = dynamic_cast<TfrmPassword*>(dialog);
            if (form == nullptr)
                return false;
            form->edtPassword->setText(QString::fromLatin1(typed));
            form->btnOk->click();
            return true;
        });
    };
    answer("WRONG");
    EXPECT_FALSE(Main->close());
    EXPECT_TRUE(Main->isVisible());
    EXPECT_FALSE(Main->Closing());
    // A refused close must leave the window able to ask again, and the right password then ends
    // it.
    answer("SECRET");
    EXPECT_TRUE(Main->close());
    EXPECT_TRUE(Main->Closing());
}

TEST_F(StartupTest, TheQuitButtonClosesThroughAPostedRequest)
{
    MakeMain();
    Main->show();
    TImageButton* quit = Main->FindButton("btnQuit");
    ASSERT_NE(quit, nullptr);
    Main->MenuButtonClick(quit);
    EXPECT_FALSE(Main->Closing()) << "posted, not at once";
    EXPECT_TRUE(PumpUntil([&] { return Main->Closing(); }));
}

TEST_F(StartupTest, OtherButtonsGoToTheMenuCommands)
{
    MakeMain();
    QObject* clicked = nullptr;
    ShellHooks().MenuCommand = [&](TfrmMain&, QObject* sender) { clicked = sender; };
    TImageButton* config = Main->FindButton("btnConfig");
    ASSERT_NE(config, nullptr);
    Main->MenuButtonClick(config);
    EXPECT_EQ(clicked, config);
}

TEST_F(StartupTest, DestroyingStopsTheHeartbeatWithdrawsTheStatusHandlerAndLogsStopping)
{
    MakeMain();
    TfrmMain* main = Main.get();
    EXPECT_EQ(MainForm(), main);
    // Display windows know its timer, so that they sleep through its ticks.
    const QObject* timer = Main->Timer1;
    EXPECT_TRUE(IsHeartbeatTimer(timer));
    // Called directly rather than by deleting the window, so the window's timer and log pane can
    // still be examined afterwards.
    Main->FormDestroy();
    EXPECT_FALSE(Main->Timer1->isActive());
    EXPECT_FALSE(Main->FLoggingOn);
    EXPECT_EQ(MainForm(), nullptr);
    EXPECT_TRUE(StatusLogged("Stopping Vorta"));
    LogStatus("after the end"); // reaches the System log, not the window
    EXPECT_FALSE(StatusLogged("after the end"));
    Main.reset();
    // The pointer serves only as an address now. It must have been forgotten, since a later object
    // could be given the same one.
    EXPECT_FALSE(IsHeartbeatTimer(timer));
}

// --- Exceptions, cursor, resizing

TEST_F(StartupTest, TheExceptionLoggerNamesTheFormOrTheComponentAndItsForm)
{
    MakeMain();
    Main->AppException(Main.get(), Exception("boom"));
    // The logged text has a line break in it, and StatusLogged searches line by line; either way
    // of keeping it in the pane is accepted.
    EXPECT_TRUE(StatusLogged("Exception: boom\nForm: frmMain") || StatusLogged("Form: frmMain"));
    // A button isn't a form, so the entry names the button first and then the form it belongs to.
    Main->AppException(Main->FindButton("btnQuit"), Exception("bang"));
    EXPECT_TRUE(StatusLogged("Component: btnQuit, Form: frmMain"));
}

TEST_F(StartupTest, TheCursorIsConfinedToTheDisplayUnlessDebuggingOrNoClip)
{
    MakeMain();
    // Confinement is process-wide, so the test begins from a free cursor.
    FreeCursor();
    Main->ClipToDisplay();
    EXPECT_TRUE(CursorConfined());
    EXPECT_EQ(CursorClipRect().Right, 1024);
    // Debugging releases a confinement that is already in force, unlike /NOCLIP below, which
    // leaves the cursor as it finds it.
    DebugFlag = true;
    Main->ClipToDisplay();
    EXPECT_FALSE(CursorConfined());
    DebugFlag = false;
    SetParams({"kym", "/NOCLIP"});
    Main->ClipToDisplay();
    EXPECT_FALSE(CursorConfined()) << "never confined with /NOCLIP";
    // A confinement set by other means: ClipToDisplay must return without touching it.
    ConfineCursor(TRect{0, 0, 5, 5});
    Main->ClipToDisplay();
    EXPECT_TRUE(CursorConfined()) << "nor released";
    FreeCursor();
}

TEST_F(StartupTest, ResizingMovesTheDisplayAreaAndTheNextPaintStoresTheViewPort)
{
    MakeMain();
    Main->show();
    PumpUntil([&] { return Main->Splash() == nullptr; });
    Main->setGeometry(0, 0, 800, 600);
    EXPECT_TRUE(PumpUntil([&] { return DisplayAreaRect.Width() == 800; }));
    EXPECT_NEAR(Main->FScaleX, 800.0 / 1024, 1e-9);
    // Paints at once instead of waiting for the event loop, because the ViewPort value is written
    // by the paint and not by the resize.
    Main->repaint();
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Halvane\\Vorta", false));
    EXPECT_EQ(reg.ReadString("ViewPort"), "0,0,800,600");
    TImageButton* quit = Main->FindButton("btnQuit");
    // The design position 977 times 0.78125 is 763.28, cut to 763 and not rounded.
    EXPECT_EQ(quit->geometry().left(), int(977 * 800.0 / 1024));
}

TEST_F(StartupTest, TheChannelBringsTheWindowForwardAndClosesIt)
{
    MakeMain();
    Main->show();
    Main->showMinimized();
    EXPECT_EQ(AnswerChannelRequest("reactivate"), "1");
    EXPECT_FALSE(Main->isMinimized());
    EXPECT_EQ(AnswerChannelRequest("WHAT"), "?");
    // The answer says only that the request was taken; the closing is then waited for with the
    // events pumped.
    EXPECT_EQ(AnswerChannelRequest("CLOSE"), "1");
    EXPECT_TRUE(PumpUntil([&] { return Main->Closing(); }));
}

} // namespace
} // namespace kym
