/*
 * Holds one shared hook set, built empty at first use.
 */
#include "display/uToolHooks.h"

namespace kym {

TToolHooks& ToolHooks()
{
    static TToolHooks hooks;
    return hooks;
}

} // namespace kym
