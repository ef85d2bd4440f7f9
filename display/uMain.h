// The life of the display program: the shell unit's start-up (data folders, the plug-in
// folder, the registered message), the main block with its region child-process mode and its
// single-instance check over the program's local channel, and the process-wide state of the
// shell.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

namespace kym {

class TChannelServer;
class TfrmPassword;

// --- Process-wide state of the shell

extern TDateTime StartTime;       // Now when the shell started
extern uint32_t StartTick;        // GetTickCount then
extern TDateTime StartSystemTime; // the same moment in UTC
extern bool DebugFlag;            // /DEBUG
extern AnsiString PluginFolder;   // [Paths] DLLs, native, ends in "/"; empty when not set
extern AnsiString ClockIniFile;   // the clock faces' ini name, kept by the main window
extern AnsiString RegKey;         // the product key, kept by the main window

// Numbers for the names of window messages, the same for a name throughout the process
// (0xC000 upward), as the system handed them out.
uint32_t RegisterWindowMessage(const AnsiString& name);

// The shell unit's start-up, once, before the main block: start time, /DEBUG, the data
// folders (made and the pages folder made current), the plug-in folder, the unit number and
// the system command settings from the ini file, "KymSystemMessage" and the channel's own
// requests.
void InitMainUnit();
// Opens the System log and sets the application's title and icon.
void SetApplicationTitle();

// --- Single instance and the program's channel

// Requests other processes send over the channel.
inline constexpr const char* kReActivateRequest = "REACTIVATE"; // "KymWindowReActivate"
inline constexpr const char* kCloseRequest = "CLOSE";           // a close request to the main window

using TChannelRequestHandler = std::function<AnsiString(const AnsiString& argument)>;
// Adds (or replaces) what a request word does; the word compares without case and the rest of
// the line after one blank is its argument. The command channel adds its own words.
void RegisterChannelRequest(const AnsiString& word, TChannelRequestHandler handler);
// The answer to one request line; "?" for a word nobody serves.
AnsiString AnswerChannelRequest(const AnsiString& line);

enum class TInstanceCheck { Run, HandedOver };
// Asks the display program already serving this unit's channel to come forward; when it
// showed a window this start hands over (the process ends with exit code 0). Otherwise this
// process serves the channel itself, when it can.
TInstanceCheck CheckSingleInstance();
// The channel this process serves (null when it serves none). Its requests are answered
// from the event loop.
TChannelServer* ProgramChannel();
void StopProgramChannel();

// --- Small services of the main window

// The "Enter Password" form the main block makes after the main window (null before).
TfrmPassword* PasswordForm();
void SetPasswordForm(TfrmPassword* form);

// Whether Ctrl is held now; tests install their own answer.
using TKeyStateProc = bool (*)();
extern TKeyStateProc ControlKeyHeld;

// Confinement of the cursor to the display area, as the main window asks for it. On X11 the
// pointer is held inside the shown main window (whose bounds are the display area) until
// FreeCursor; on other platforms, or before the window shows, the request is only recorded.
void ConfineCursor(const TRect& rect);
void FreeCursor();
bool CursorConfined();
TRect CursorClipRect();

// The main block: runs the program and gives its exit code.
// Fills the display library's own hooks (formats, entry actions, shell commands); the
// program's start-up calls it after the libraries above have filled theirs.
void InstallDisplay();
int RunKym(int argc, char** argv);

} // namespace kym
