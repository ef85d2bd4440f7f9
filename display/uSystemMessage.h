// The main window as the address at which other code talks to the running display program:
// the requests of "KymSystemMessage" (from plug-in modules in this process through the
// exported KymSendSystemMessage, from other programs through the channel word "SYSTEM"),
// the remote status text with its posted repaint, status text and re-create requests from
// worker threads, the stop request of the device controllers, and the hook that keeps every
// window that opens on a video wall.
#pragma once

#include <cstdint>

#include "foundation/uKymModule.h"
#include "platform/rtl/types.h"

class QWidget;

namespace kym {

class TfrmMain;

// The channel word of the requests: "SYSTEM <code> <argument>".
inline constexpr const char* kSystemRequest = "SYSTEM";

// Runs one request on the GUI thread; its result (0 where the request sets none). Unknown
// codes are ignored.
intptr_t HandleSystemRequest(uintptr_t code, intptr_t argument);
// The channel's form: codes 101, 102, 103 and 105 with a decimal argument (a window id for
// 103); the result in decimal. Codes that carry addresses in this process, and text that is
// not a code, answer "?".
AnsiString AnswerSystemRequest(const AnsiString& argument);

// The remote status text: a change is stored and its repaint posted; the same text again
// posts nothing.
void SetRemoteStatus(TfrmMain& main, const AnsiString& text);
// Redraws the remote status text on the main-menu picture and the window.
void WMRemoteStatus(TfrmMain& main);
// How many repaints of the remote status have run (the painting is observable only on screen).
int32_t RemoteStatusRepaints();
// Status text from any thread: a copy is queued to the GUI thread, never waited for, so that
// a worker whose end the GUI thread awaits cannot block on it.
void PostThreadStatus(const AnsiString& text);
// Asks the GUI thread to re-create the communications objects (posted).
void PostRecreateComm();

// Request 105: when a controller had a pending stop, every display window ends its wait.
void ControllerStopPending();
// Request 103 for a window of any program: a top-level window of this program by its id, or
// a foreign X11 window, moved to the display's centre and shrunk to it when it reaches past
// the display. False when there is no such window or the desktop cannot move it.
bool KeepWindowIdOnScreen(uintptr_t window);

// The video wall's window hook: every top-level window shown (except display windows) is kept
// on the display.
void InstallWndHook();
void RemoveWndHook();
bool WndHookInstalled();

// Fills the shell's hooks of this unit and adds the channel word.
void InstallCommandChannel();

} // namespace kym
