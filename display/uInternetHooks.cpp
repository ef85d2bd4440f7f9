/*
 * Fills the shell's hooks so that its code can open the internet window, poll it and count busy
 * sessions without including the net units.
 */
#include "display/uInternetHooks.h"

#include "display/uShellHooks.h"
#include "foundation/uOEM.h"
#include "net/uInternet.h"
#include "net/uInternetSession.h"
#include "net/ui/fInternet.h"

namespace kym {

void InstallInternetSession()
{
    InstallInternetSettingsReport();
    ShellHooks().CreateInternetWindow = [](QWidget* owner) -> QWidget* {
        // The settings as stored; the configuration dialog loads them again after a save.
        const AnsiString key = GetRegKey();
        LoadInternetSettings(key + "\\Internet");
        LoadInternetFiles(key + "\\Internet-Files");
        LoadInternetSchedules(key + "\\Internet-Schedules");
        return new TfrmInternet(owner);
    };
    // While frmInternet is null the poll answers false, so the hook may be called before a window
    // exists.
    ShellHooks().PollInternet = [] { return frmInternet ? frmInternet->PollInternet() : false; };
    ShellHooks().InternetSessionsInUse = [] { return InternetBusyCount.load(); };
}

} // namespace kym
