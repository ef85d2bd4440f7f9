// The program kym: the display program and the operator's workstation.
#include "app/uProgram.h"
#include "display/uMain.h"

int main(int argc, char** argv)
{
    kym::InstallProgram();
    return kym::RunKym(argc, argv);
}
