#include "app/uProgram.h"

#include "display/uMain.h"
#include "editor/uEditPageHooks.h"
#include "editor/uEditorCommands.h"
#include "editor/uEditorDialogs.h"
#include "editor/uKymTextEditor.h"
#include "editor/uSchedulerHistory.h"
#include "remote/fPhonebook.h"
#include "remote/uBatchEditor.h"
#include "remote/uCommunications.h"
#include "remote/uConfigDialogHooks.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryDialogs.h"
#include "scheduler/uSchedulerPreviews.h"

namespace kym {

void InstallProgram()
{
    InstallRemoteHooks();
    InstallScheduler();
    InstallEntryDialogs();
    InstallSchedulerPreviews();
    InstallTextEditor();
    InstallSchedulerHistory();
    InstallEditPageHooks();
    InstallPhonebookHooks();
    InstallBatchEditorHooks();
    InstallConfigDialogHooks();
    InstallEditorDialogs([] { return RegKey; }, [] { return PluginFolder; });
    InstallEditorCommands();
    // Last, as before the program's start-up had its own home: where a library above and the
    // display fill the same hook, the display's stands.
    InstallDisplay();
}

} // namespace kym
