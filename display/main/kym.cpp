// The program kym: the display program and the operator's workstation.
#include "display/uMain.h"
#include "remote/uCommunications.h"
#include "remote/fPhonebook.h"

int main(int argc, char** argv)
{
    kym::InstallRemoteHooks();
    kym::InstallPhonebookHooks();
    return kym::RunKym(argc, argv);
}
