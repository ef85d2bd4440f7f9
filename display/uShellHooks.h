// Seams of the program's shell for the units that arrive with later parts of the program: the
// remote link with its communications engines and batches, the general plug-in modules, the
// configuration's settings load, the internet session, the weather host, the e-mail robot,
// the modem lights and the main-menu commands. Each unit fills its hooks at start-up; an empty
// hook does nothing, or answers the neutral value noted beside it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

class QKeyEvent;
class QObject;
class QWidget;

namespace kym {

class TfrmMain;

struct TShellHooks {
    // --- Start-up and shutdown of the main window
    // Loads the settings (general settings, the display's client rectangle "ViewPort", the
    // internet settings). Empty: the main window's own load of the first two.
    std::function<void()> LoadSettings;
    // General plug-in modules: the main window's handle, the "KymSystemMessage" number and the
    // kinds wanted (7 all, 6 players and translator only).
    std::function<void(uintptr_t window, uint32_t message, int32_t mode)> LoadExternalModules;
    // Points the communications event hooks (status text, command text, re-create request)
    // at the main window.
    std::function<void(TfrmMain& main)> ConnectCommEvents;
    // Opens and closes the remote link of the current profile.
    std::function<void(TfrmMain& main)> OpenLink;
    std::function<void(TfrmMain& main)> CloseLink;
    // On a video wall: the hook that keeps every window that opens on the display.
    std::function<void()> InstallWndHook;
    std::function<void()> RemoveWndHook;
    // The "Internet Communications" window, made after the main window (owned by the caller).
    std::function<QWidget*(QWidget* owner)> CreateInternetWindow;
    // The modem lights window, a child of the main window; null: none.
    std::function<QWidget*(QWidget* owner)> CreateModemLights;
    // Main menu: captions of the custom buttons, and every command but Quit.
    std::function<void(TfrmMain& main)> LoadCustomButtonCaptions;
    std::function<void(TfrmMain& main, QObject* sender)> MenuCommand;
    // A key typed on the main menu; true when it was a command.
    std::function<bool(TfrmMain& main, QKeyEvent& event)> MenuKey;
    // The communications engines asked for their objects to be made again (posted request).
    std::function<void(TfrmMain& main)> RecreateComm;

    // --- Heartbeat
    std::function<void()> WeatherTimerTick;
    // One poll of the main-thread communications engine; false when there is no engine.
    std::function<bool()> PollComm;
    std::function<int32_t()> RunningBatchCount;       // 0
    std::function<void()> CheckAutoBatch;
    std::function<void()> RunDueBatches;
    // One poll of the internet session window; false when there is none.
    std::function<bool()> PollInternet;
    std::function<int32_t()> InternetSessionsInUse;   // 0
    // Redraws the modem lights when their window is shown.
    std::function<void()> UpdateModemLights;
    std::function<bool()> RestartPending;             // false
    std::function<bool()> ClosedOnPurpose;            // false
    std::function<void()> CloseRemoteSession;
    std::function<bool()> OpenRemoteSession;          // false
    std::function<void(const AnsiString& text)> SetRemoteStatus;
    // The e-mail robot: busy flag, last run, interval in minutes (0 off) and one poll.
    std::function<bool()> EmailRobotBusy;             // false
    std::function<TDateTime()> EmailRobotLastRun;     // 0
    std::function<int32_t()> EmailIntervalMinutes;    // 0
    std::function<void()> PollMailbox;
};

// The process's hooks (GUI thread only).
TShellHooks& ShellHooks();

} // namespace kym
