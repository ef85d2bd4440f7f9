/*
 * Supplies the handlers for two kinds of schedule entry and registers them with
 * RegisterEntryAction. A handler answers Stay to keep the schedule on its entry or Next to let it
 * go on, and sets FNextTime when the timing changes. The manual wipe waits in an event loop of its
 * own until FManualKey is set, while the command entry returns between polls and keeps its child's
 * process id in the view's extras.
 */
#include "display/uCommandEntries.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QApplication>

#include "display/uDisplay.h"
#include "display/uViewExtras.h"
#include "foundation/dutils_paths.h"
#include "foundation/uSysHelpers.h"
#include "model/uSched.h"
#include "platform/rtl/strings.h"
#include "platform/sys/childprocess.h"
#include "platform/sys/clock.h"
#include "platform/sys/shell.h"
#include "platform/ui/forms.h"

namespace kym {

namespace {

// How often a step looks whether the started program has ended.
constexpr uint64_t kCommandPollMs = 20;
// Display kinds a manual wipe's step back counts; more than this many takes it to the page
// before the one on screen.
constexpr int kManualBackPages = 2;

// Folders usually carry the execute bit as well, hence the test for a regular file.
bool IsExecutableFile(const AnsiString& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool IsManualBackPage(const TSched& entry)
{
    return entry.IsActive() && (entry.Mode == smFile || entry.Mode == smMovie || entry.Mode == smPowerpoint ||
                                entry.Mode == smAnalogClock || IsDisplayEntryType(entry.Mode));
}

TSched* LastOf(TSched* head)
{
    TSched* last = head;
    while (last && last->Next)
        last = last->Next;
    return last;
}

TEntryResult ManualWipeEntry(TSchedRunner& runner, TSched& entry)
{
    TfrmView& view = *runner.FView;
    uDisplay::TData& d = *runner.FData;
    // Regions and slots other than 0 pass a manual wipe without waiting.
    if (view.Slot() != 0 || dynamic_cast<TfrmRegion*>(&view))
        return TEntryResult::Next;
    // Set by a step back. In A, wipe 1, B, wipe 2, C, wipe 3, going back at wipe 3 continues at
    // wipe 1, which must pass once without a key so that B shows.
    if (d.FManualBack) {
        d.FManualBack = false;
        return TEntryResult::Next;
    }
    // Cleared before the wait, so a key pressed earlier, or while the runner was busy, does not
    // count.
    d.FManualKey = 0;
    if (runner.Busy())
        return TEntryResult::Stay;
    QApplication::beep();
    while (d.FManualKey == 0 && !d.FStopped && !Application.Terminated() && !view.Destroying()) {
        view.Idle();
        view.WaitForEvents(20);
    }
    d.FNextTime = GetTickCount64();
    // -1 asks for the step back. A stop or shutdown leaves 0 here and goes forward like other
    // keys.
    if (d.FManualKey != -1)
        return TEntryResult::Next;
    runner.FCurrent = ManualBackTarget(entry, runner.FHead);
    d.FManualBack = true;
    return TEntryResult::Stay;
}

TEntryResult CommandEntry(TSchedRunner& runner, TSched& entry)
{
    TfrmView& view = *runner.FView;
    TViewExtras& extras = ViewExtras(view);
    if (extras.CommandPid > 0) {
        int status = 0;
        // 0 means still running. An error (-1) counts as ended too, so a child that can no longer
        // be waited for does not hold the schedule.
        const pid_t ended = ::waitpid(extras.CommandPid, &status, WNOHANG);
        if (ended == 0) {
            runner.FData->FNextTime = GetTickCount64() + kCommandPollMs;
            return TEntryResult::Stay;
        }
        view.LogLine("Command ended: " + entry.Name);
        extras.CommandPid = -1;
        runner.FData->FNextTime = GetTickCount64();
        return TEntryResult::Next;
    }
    if (!runner.Due() || runner.Busy())
        return TEntryResult::Stay;
    const int pid = ExecuteCommand(view, entry.Name);
    if (pid <= 0)
        return TEntryResult::Next;
    extras.CommandPid = pid;
    runner.FData->FNextTime = GetTickCount64() + kCommandPollMs;
    return TEntryResult::Stay;
}

} // namespace

std::vector<AnsiString> CommandArgv(const AnsiString& name)
{
    if (Trim(name).empty())
        return {};
    AnsiString file = ExpandDataPath(name);
    const bool url = file.find("://") != AnsiString::npos;
    if (!url && (file.empty() || file[0] != '/'))
        file = DataRootDir() + file;
    if (!url && IsExecutableFile(file))
        return {file};
    return ShellOpenArgv(file, "open");
}

int ExecuteCommand(TfrmView& view, const AnsiString& name)
{
    const std::vector<AnsiString> argv = CommandArgv(name);
    if (argv.empty())
        return -1;
    // With more than one argument the last is the document for another program; checking it here
    // reports a missing file instead of starting that program for nothing.
    if (argv.size() > 1 && argv.back().find("://") == AnsiString::npos && !FileExists(argv.back())) {
        view.ShowErrorOnce("Cannot run " + name + ": no such file");
        return -1;
    }
    TChildProcessOptions options;
    options.Argv = argv;
    options.Argv[0] = SearchPath(argv[0]);
    options.NewProcessGroup = true;
    if (options.Argv[0].empty()) {
        view.ShowErrorOnce("Cannot run " + name + ": " + std::strerror(ENOENT));
        return -1;
    }
    options.CurrentDir = ExtractFilePath(options.Argv[0]);
    view.LogLine("Executing command: " + JoinCommandLine(options.Argv));
    const int pid = StartChildProcess(options);
    if (pid <= 0)
        view.ShowErrorOnce("Cannot run " + name + ": " + std::strerror(errno));
    return pid;
}

TSched* ManualBackTarget(TSched& wipeEntry, TSched* head)
{
    TSched* last = LastOf(head);
    TSched* reached = &wipeEntry;
    int count = 0;
    while (true) {
        // Before the head the walk wraps to the last entry. Meeting the wipe itself again ends it,
        // so a schedule with two pages or fewer does not loop forever.
        reached = reached->Prev ? reached->Prev : last;
        if (!reached || reached == &wipeEntry)
            break;
        if (IsManualBackPage(*reached) && ++count > kManualBackPages)
            break;
    }
    if (!reached)
        return head;
    return reached->Next ? reached->Next : head;
}

void InstallCommandEntries()
{
    RegisterEntryAction(smManual, ManualWipeEntry);
    RegisterEntryAction(smExecute, CommandEntry);
}

} // namespace kym
