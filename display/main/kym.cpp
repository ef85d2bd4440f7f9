// The program kym: the display program and the operator's workstation.
#include "display/uMain.h"
#include "editor/uEditorCommands.h"
#include "editor/uSchedulerHistory.h"
#include "editor/uEditPageHooks.h"
#include "remote/uCommunications.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryDialogs.h"
#include "scheduler/uSchedulerPreviews.h"
#include "editor/uKymTextEditor.h"
#include "remote/fPhonebook.h"
#include "remote/uBatchEditor.h"
#include "remote/fOnline.h"
#include "remote/uConfigDialogHooks.h"
#include "editor/uEditorDialogs.h"

int main(int argc, char** argv)
{
    // The subsystems above the display library fill its hooks before it starts.
    kym::InstallRemoteHooks();
    kym::InstallScheduler();
    kym::InstallEntryDialogs();
    kym::InstallSchedulerPreviews();
    kym::InstallTextEditor();
    kym::InstallSchedulerHistory();
    kym::InstallEditPageHooks();
    kym::InstallPhonebookHooks();
    kym::InstallBatchEditorHooks();
    kym::InstallConfigDialogHooks();
    kym::InstallEditorDialogs([] { return kym::RegKey; }, [] { return kym::PluginFolder; });
    kym::InstallEditorCommands();
    return kym::RunKym(argc, argv);
}
