/*
 * Holds the one shared table of dialogs, built on first use.
 */
#include "editor/uEditDialogs.h"

namespace kym {

TEditDialogHooks& EditDialogHooks()
{
    static TEditDialogHooks hooks;
    return hooks;
}

} // namespace kym
