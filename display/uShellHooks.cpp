/*
 * Holds the one hook table that the program's units share.
 */
#include "display/uShellHooks.h"

namespace kym {

TShellHooks& ShellHooks()
{
    static TShellHooks hooks;
    return hooks;
}

} // namespace kym
