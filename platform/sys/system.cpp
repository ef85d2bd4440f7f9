/*
 * Runs the system commands that the ini file configures, and arranges the program's own restart. A
 * command line is read anew at each request, split into arguments, started and waited for, so a
 * changed ini file counts from the next request. For a restart the handler is registered first; a
 * request then marks the flag and calls it, and the flag stays set for the code that ends the
 * program.
 */
#include "platform/sys/system.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/rtl/strings.h"
#include "platform/sys/inifile.h"
#include "platform/sys/paths.h"
#include "platform/sys/shell.h"

namespace kym {

namespace {

std::mutex gLock;
AnsiString gSettingsFile;
std::mutex gRestartLock;
std::function<void()> gRestartHandler;
std::atomic<bool> gRestartRequested{false};

} // namespace

void SetSystemSettingsFile(const AnsiString& iniFile)
{
    std::lock_guard lock(gLock);
    gSettingsFile = iniFile;
}

AnsiString SystemSettingsFile()
{
    std::lock_guard lock(gLock);
    return gSettingsFile;
}

AnsiString SystemCommandLine(const AnsiString& key, const AnsiString& def)
{
    const AnsiString file = SystemSettingsFile();
    if (file.empty())
        return def;
    TIniFile ini(file);
    const AnsiString value = Trim(ini.ReadString("System", key, AnsiString()));
    // A key that is missing, empty or only blanks gives the default.
    return value.empty() ? def : value;
}

bool RunSystemCommand(const AnsiString& commandLine)
{
    const std::vector<AnsiString> argv = SplitCommandLine(commandLine);
    if (argv.empty())
        return false;
    const int pid = SpawnProgram(argv);
    if (pid < 0)
        return false;
    int exitCode = -1;
    return WaitProgram(pid, kSystemCommandTimeoutMs, exitCode) && exitCode == 0;
}

bool RebootSystem()
{
    return RunSystemCommand(SystemCommandLine(kRebootCommandKey, kDefaultRebootCommand));
}

void SetProgramRestartHandler(std::function<void()> handler)
{
    std::lock_guard lock(gRestartLock);
    gRestartHandler = std::move(handler);
}

bool RequestProgramRestart()
{
    std::lock_guard lock(gRestartLock);
    if (!gRestartHandler)
        return false;
    // Marked before the handler runs, so that a main loop ending at once already finds it.
    gRestartRequested = true;
    gRestartHandler();
    return true;
}

bool ProgramRestartRequested()
{
    return gRestartRequested;
}

void StartProgramAgain(const std::vector<AnsiString>& arguments)
{
    const AnsiString program = ProgramFileName();
    if (program.empty() || arguments.empty()) {
        errno = ENOENT;
        return;
    }
    std::vector<char*> argv;
    for (const AnsiString& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execv needs a null pointer after the last argument.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
}

bool SetSystemClock(int64_t utcSeconds)
{
    // With the default command, 86400 becomes "date -u -s @86400", split into four arguments.
    return RunSystemCommand(SystemCommandLine(kSetClockCommandKey, kDefaultSetClockCommand) + " @" +
                            std::to_string(utcSeconds));
}

} // namespace kym
