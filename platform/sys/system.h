// Actions on the whole system that the program may take. Each runs a command that the
// installation configures in the ini file's [System] section, started with an argument
// vector (never through a shell); an installation that wants none of it names a command that
// does nothing. Tests configure a harmless command and never reboot.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

// [System] key of the reboot command and its default. The default asks the service manager
// for an orderly reboot: programs get their chance to close, none is forced.
inline constexpr const char* kRebootCommandKey = "RebootCommand";
inline constexpr const char* kDefaultRebootCommand = "systemctl reboot";
// How long a system command may take before it counts as failed.
inline constexpr int kSystemCommandTimeoutMs = 10000;

// The ini file (native path) whose [System] section names the commands; start-up sets it.
void SetSystemSettingsFile(const AnsiString& iniFile);
AnsiString SystemSettingsFile();

// The command line configured under the key, else def.
AnsiString SystemCommandLine(const AnsiString& key, const AnsiString& def);

// Runs a command line (split into arguments, looked up on $PATH) and waits for it. True when
// it started and ended with exit code 0.
bool RunSystemCommand(const AnsiString& commandLine);

// Asks the system to reboot through the configured command. True when the command accepted.
bool RebootSystem();

// A program that can't reboot the system (the command refused: an ordinary user, no service
// manager, a container) may restart itself instead, so that what waits for its next start is
// done all the same. The program's start-up names how it ends its main loop; a request (from
// any thread) marks the restart and calls that. False, and nothing marked, when the program
// named none.
void SetProgramRestartHandler(std::function<void()> handler);
bool RequestProgramRestart();
// Whether a restart was asked for since the start: the program starts itself anew as it ends.
bool ProgramRestartRequested();
// Starts this program's file anew in this process (execv: the same process, environment and
// the arguments given, argv[0] first). Returns only when that failed (errno tells why).
void StartProgramAgain(const std::vector<AnsiString>& arguments);

// [System] key of the clock command; the new UTC time follows as one argument "@<seconds
// since 1970>" (the form `date -u -s` takes).
inline constexpr const char* kSetClockCommandKey = "SetClockCommand";
inline constexpr const char* kDefaultSetClockCommand = "date -u -s";
// Sets the system clock through the configured command. True when the command accepted.
bool SetSystemClock(int64_t utcSeconds);

} // namespace kym
