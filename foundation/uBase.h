// Services that the application shell, the display and the remote link share: the daily or
// weekly System and Status logs under the log folder, the routing of status lines, the
// configuration profile file written for remote support, the modem session objects of the
// process, readers of outside schedule lists, and the call that introduces the program to a
// general plug-in module. The routines that need windows are in foundation/ui/uBaseWindows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/object.h"
#include "platform/rtl/types.h"
#include "foundation/uKymModule.h"
#include "platform/sys/dynlib.h"

namespace kym {

class TDebugInfo;

// --- Data folders and the installation

// Full native paths of ".\Pages\", ".\Backup\" and ".\Log\" under the data root, each with a
// trailing delimiter. The application shell sets and creates them at start-up, before any
// period log is named.
extern AnsiString PagesFolder;
extern AnsiString BackupFolder;
extern AnsiString LogFolder;

// The installation's unit number (0 to 999999), set at start-up.
extern int32_t UnitNumber;

// --- Period logs

// How many "*.Log" files the log folder keeps when a new period starts.
inline constexpr int kKeptLogFiles = 300;

// Where the period logs take the current date and time from: the wall clock unless a test
// installs its own (nullptr restores the wall clock).
// Empty by design: empty is the wall clock.
using TNowSource = TDateTime (*)();
void SetLogClock(TNowSource source);
TDateTime LogClockNow();

// The full name of a log of the current period: the log folder, the period start as
// "yyyymmdd", "-", then with the unit flag the name with the unit number in six digits before
// its extension (".Log" when it has none), without it the tracking code and "-" when one is
// set, then the name (".Log" added when it has no extension). The period is the day, or the
// week from its Sunday with weekly logs or without a settings object. At the first request of
// a new period the folder is pruned to its newest kKeptLogFiles "*.Log" files and the Status
// and System logs move to the new period. Safe to call from any thread; never raises.
AnsiString GetLogFileName(const AnsiString& logName, bool unitFlag);
// The current period's Status log and System log target (null before the first request).
AnsiString StatusLogFile();
TDebugInfo* SystemLogTarget();

// Opens the System log of the current period and makes it the log service's default target;
// only the first call does anything.
void OpenSystemLog();
// Writes to the System log when logging is on.
void LogSystemLine(const AnsiString& text);
// From now on a fatal signal (a crash, an abort) writes one last line naming it to the
// System log, opened before, and then ends the process as the signal would.
void LogFatalSignals();

// Receives status lines instead of the System log; the main window sets it.
// Empty by design: until the main window is up, status lines go to the System log.
using TStatusHandler = std::function<void(const AnsiString& text)>;
void SetStatusHandler(TStatusHandler handler);
// To the status handler when one is set, else to the System log.
void LogStatus(const AnsiString& text);

// The current date and time as "yyyy/mm/dd hh:nn:ss".
AnsiString TimeStampText();

// --- Window placement

// Where a window's rectangle goes so that it fits a display area of width by height: a
// window wider (or higher) than the area is narrowed to it, and one that reaches past the
// right (or lower) edge from a place inside the area, or is too wide, is centred. A window
// that starts left of (or above) the area and fits is left alone.
TRect FitRectToDisplay(const TRect& rect, int32_t width, int32_t height);

// --- Modem session objects

// The modem line session, line and call of the process. Their classes belong to the remote
// link; this unit only holds them and frees them at the end.
extern TObject* TAPISession;
extern TObject* TAPILine;
extern TObject* TAPICall;

// Makes a new session; `debug` follows the /DEBUG switch. The remote link installs it
// (each of these setters returns the hook it replaces).
using TTAPISessionFactory = std::unique_ptr<TObject> (*)(bool debug);
TTAPISessionFactory SetTAPISessionFactory(TTAPISessionFactory factory);
// Creates TAPISession on first use; nothing without a factory.
void EnsureTAPISession();
// Frees the call, the line and the session in that order, ignoring errors in each.
void FreeTAPIObjects();

// --- Outside schedule lists

// An entry of the interruption schedule, as the display's reader makes it.
class IInterruptionEntry {
public:
    virtual ~IInterruptionEntry() = default;
    // The program identifier; empty when the file gives none.
    virtual AnsiString ProgramId() const = 0;
};

// The display's reader of the interruption schedule: fills `entries` (owned by the caller)
// with one object per scheduled interruption, each an IInterruptionEntry. The display
// installs it; without it nothing is read.
using TLoadInterruptionScheduleHook = bool (*)(TObject* view, const AnsiString& fileName, TObjectList& entries,
                                               bool flag, TDateTime& fileDate);
TLoadInterruptionScheduleHook SetLoadInterruptionScheduleHook(TLoadInterruptionScheduleHook hook);
// True when the file was read; false without a reader.
bool LoadInterruptionSchedule(TObject* view, const AnsiString& fileName, TObjectList& entries, bool flag,
                              TDateTime& fileDate);

// Adds the program identifiers of the file's entries that the list does not hold yet; true
// when any was added. Errors give false.
bool CollectInterruptionPrograms(TStringList& programs, const AnsiString& fileName);
// Adds one entry per recognised line of a text schedule list (see the unit's source); true
// when the list is not empty afterwards. Reading errors end the reading silently.
bool ReadTextScheduleEntries(TStringList& entries, const AnsiString& fileName);

// --- Configuration profile

// What the profile says about the PC's screen, which only the GUI layer can ask.
struct TScreenFacts {
    int32_t BitsPerPixel = 0;
    // The whole "PixelFormat: ..." line.
    AnsiString PixelFormatLine = "PixelFormat: Unknown (Device)";
};

// Writes the configuration profile (CR LF lines) into the file: unit, time, version, screen,
// monitors, memory, media player, the settings report and the internet report. An error
// while writing ends the file with "Exception: " and the message; a file that cannot be
// created gives nothing.
void WriteConfigurationProfile(const AnsiString& fileName, const TScreenFacts& screen);

// The media player's file name, a blank and its version text with date, or
// "Unknown/Uninstalled". The player the display plays movies with is named by the hook the
// animation windows install; without it, a player registered under App Paths.
AnsiString MediaPlayerVersionText();
using TMediaPlayerTextHook = AnsiString (*)();
TMediaPlayerTextHook SetMediaPlayerTextHook(TMediaPlayerTextHook hook);

// --- General plug-in modules

// The initialisation every general plug-in module may export (uKymModule.h): called once,
// after loading, with the main window's handle and the number of the registered message
// "KymSystemMessage", through which the module sends the program requests; true when the
// module is ready.
inline constexpr const char* kKymInitExport = "KymInit";
using TKymInitProc = KymInitProc;

// Set by the main window: its handle and the number of "KymSystemMessage".
extern uintptr_t MainWindowHandle;
extern uint32_t KymSystemMessage;

// Loads a general plug-in module. Code comes only from the program's own folder or the
// configured plug-in folder (never from a data folder that remote transfers fill) and only
// from files that IsTrustedModuleFile accepts. Null when refused or not loadable; the
// reason goes to the log.
HMODULE LoadKymModule(const AnsiString& path, const AnsiString& pluginFolder);
// Calls the module's "KymInit", when it has one. True when it was called; its own answer goes
// to ready when given.
bool CallKymInit(HMODULE module, bool* ready = nullptr);
// The weather-condition translator that the module scan found (a library exporting
// "KymTranslateWeather"); null until one is found. The weather host calls and frees it.
extern HMODULE WeatherTranslationLibrary;

} // namespace kym
