// The program kym: the display program and the operator's workstation.
#include "display/uMain.h"
#include "scheduler/fScheduler.h"

int main(int argc, char** argv)
{
    // The editors above the display library fill the menu's hooks before it starts.
    kym::InstallScheduler();
    return kym::RunKym(argc, argv);
}
