// The program kym: the display program and the operator's workstation.
#include "display/uMain.h"
#include "editor/uSchedulerHistory.h"
#include "remote/uCommunications.h"
#include "scheduler/fScheduler.h"
#include "remote/fPhonebook.h"

int main(int argc, char** argv)
{
    // The subsystems above the display library fill its hooks before it starts.
    kym::InstallRemoteHooks();
    kym::InstallScheduler();
    kym::InstallSchedulerHistory();
    kym::InstallPhonebookHooks();
    return kym::RunKym(argc, argv);
}
