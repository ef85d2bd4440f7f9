// Screen regions run as child processes: the copy of the program that shows one region inside
// a display window of its parent, the switches it is started with, the per-slot events that
// stop such copies, and the parent's end that stops them as well.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/types.h"

class QWidget;

namespace kym {

// What a region child process is started with: one switch per argument.
struct TRegionChildArgs {
    AnsiString Config;      // "/REGION=": the region's settings
    AnsiString FileName;    // "/FILE=": the region's file as stored (relative form)
    AnsiString EventName;   // "/EVENT=": the slot event's program-level name
    uint64_t ParentWindow = 0; // "/PARENT=": the display window's native window
    int32_t ParentPid = 0;  // "/PROC=": the display program's process id
    TRect Rect;             // "/RECT=": the region in the display window's client coordinates
    bool Debug = false;     // "/DEBUG"
};

// The argument vector of a region child process. Values go in as they are, each inside its
// own argument, so nothing in a region's settings or file name can add a switch.
std::vector<AnsiString> BuildRegionChildArgv(const AnsiString& program, const TRegionChildArgs& args);
// Reads the switches from a parameter list (params[0] the program). True when "/REGION="
// is among them: the program then runs as a region child process. A switch counts only as a
// whole argument; the first of a name wins; numbers that do not read stay 0.
bool ParseRegionChildArgs(const std::vector<AnsiString>& params, TRegionChildArgs& args);
// The same over the process's parameters (ParamStr).
bool ReadRegionChildArgs(TRegionChildArgs& args);

// The program's start-up calls this, with the application object made, when
// ReadRegionChildArgs found "/REGION=": it shows the region inside the parent's display window
// until the slot event is set or the parent ends. The process's exit code.
int RunRegionChild(const TRegionChildArgs& args);

// This program's own executable, as region child processes are started from it.
AnsiString RegionProgramPath();

// Starts a region child process; its process id, or -1. The caller reaps it.
int StartRegionProcess(const TRegionChildArgs& args);

// --- Slot events -----------------------------------------------------------------------------
// Every view slot has at most one named event that stops the region child processes of its
// display window. All of this runs on the GUI thread.

// "Kym<slot>Region<process id>x<counter>".
AnsiString RegionEventName(int32_t slot, uint32_t processId, int32_t counter);
// Makes the slot's event when it has none (counting the region processes of this program
// for its name) and logs it to the region log. False when it could not be made.
bool EnsureSlotEvent(int32_t slot);
// In a region child process: opens the parent's event into the slot.
bool OpenSlotEvent(int32_t slot, const AnsiString& name);
bool HasSlotEvent(int32_t slot);
AnsiString SlotEventName(int32_t slot);
void SetSlotEvent(int32_t slot);
// Sets the event, closes it and leaves the slot without one.
void EndSlotEvent(int32_t slot);
// Program end: ends the events of all slots.
void EndAllSlotEvents();

// In a region child process: the parent display program, whose end ends this process too.
void WatchParentProcess(int32_t pid);
bool HasParentProcess();
void ForgetParentProcess();

// The slot's event is set or the parent process has ended; each reason is logged to the
// region log.
bool CheckTermination(int32_t slot);

// Places a top-level form as a child of another program's window at rect (the parent's
// client coordinates). False when the platform cannot embed into foreign windows (the form
// then stays a window of its own at rect).
bool EmbedInParentWindow(QWidget& form, uint64_t parentWindow, const TRect& rect);

} // namespace kym
