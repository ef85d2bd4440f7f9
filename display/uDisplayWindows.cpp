#include "display/uDisplayWindows.h"

#include "display/uInterruption.h"

namespace kym {

void InstallDisplayWindows()
{
    InstallInterruptions();
}

} // namespace kym
