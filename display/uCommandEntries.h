// The schedule entries that wait on a person or a program: the manual wipe
// (kind 258), which waits for a key to go forward or back, and the execute-command entry
// (kind 264), which starts a program and waits for it to end without holding the display.
#pragma once

#include <vector>

#include "platform/rtl/types.h"

namespace kym {

class TSched;
class TSchedRunner;
class TfrmView;

// The argument vector that runs a stored command name: an executable file as itself, any
// other document through the program registered for it (ShellOpenArgv). The name is
// expanded to an absolute path first, so that it stays one argument that nothing in it (a
// blank, a quote, ";", a leading "-") can split or turn into a switch. Empty for no name.
std::vector<AnsiString> CommandArgv(const AnsiString& name);
// Starts the command in its program's folder, in a process group of its own. The process
// id, or -1 (reported once on the window) when nothing could be started.
int ExecuteCommand(TfrmView& view, const AnsiString& name);
// The entry where a manual wipe's step back continues: the page before the one on screen.
TSched* ManualBackTarget(TSched& wipeEntry, TSched* head);

void InstallCommandEntries();

} // namespace kym
