// The program kym: the display program and the operator's workstation.
#include <malloc.h>

#include "app/uProgram.h"
#include "display/uMain.h"

int main(int argc, char** argv)
{
    // Blocks of a megabyte and more (a 1920 x 1080 picture is 8 MB) are mapped for themselves
    // and go back to the system when freed. With glibc's sliding threshold they come from the
    // heap once the first one was freed, and the pictures freed at every page change, and the
    // passing copies of the start-up, would stay resident there.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    kym::InstallProgram();
    return kym::RunKym(argc, argv);
}
