// The program kym: the display program and the operator's workstation.
#include "display/uMain.h"

int main(int argc, char** argv)
{
    return kym::RunKym(argc, argv);
}
