// The pending renames at program start, and a new start when they replaced the program.
#pragma once

#include "platform/rtl/types.h"

namespace kym {

// ApplyPendingRenames; true when one of the renames replaced `watched` (a native path).
bool ApplyPendingRenamesWatching(const AnsiString& watched);
// ApplyPendingRenames at program start; when that replaced the program's own file, the new
// program is started in this process's place with the same arguments.
void ApplyPendingRenamesAndRestart(char** argv);

} // namespace kym
