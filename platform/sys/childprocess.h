// Programs that this one starts and keeps an eye on, and the other side: a started program
// watching the process that started it.
#pragma once

#include <vector>

#include "platform/rtl/types.h"

namespace kym {

// The descriptor number under which a started program finds the handle passed to it.
constexpr int kInheritedHandleNumber = 3;

struct TChildProcessOptions {
    // Argv[0] is the program's path; every further item reaches it as one argument, so no
    // text inside an item can add switches of its own.
    std::vector<AnsiString> Argv;
    // Empty: this process's current folder.
    AnsiString CurrentDir;
    // A descriptor the program inherits as kInheritedHandleNumber; -1 none. No other
    // descriptor beyond the standard three goes with it.
    int InheritedHandle = -1;
    // The program leads a process group of its own, so that signals meant for this program's
    // group (a terminal's Ctrl+C) do not reach it and it can be ended with its children.
    bool NewProcessGroup = false;
};

// Starts the program with default signal handling. The process id, or -1 (errno set) when it
// could not be started. The caller reaps it: WaitProgram (platform/sys/shell.h) or
// ReapChildInBackground.
int StartChildProcess(const TChildProcessOptions& options);
// Lets a thread wait for the process to end, so that it leaves no zombie behind.
void ReapChildInBackground(int pid);

// Watches a process that need not be this one's child, by a process descriptor, so that a
// new process that gets the same id later is never taken for it.
class TProcessWatch {
public:
    TProcessWatch() = default;
    ~TProcessWatch();
    TProcessWatch(const TProcessWatch&) = delete;
    TProcessWatch& operator=(const TProcessWatch&) = delete;

    // Starts watching; a process that does not exist counts as ended at once.
    void Watch(int pid);
    void Close();
    bool Watching() const { return FPid > 0; }
    bool Ended() const;

private:
    int FPid = 0;
    int FHandle = -1;
    bool FGone = false;
};

// In a started program: asks the system to end this process (SIGTERM) when its parent ends.
// Only done when parentPid is this process's parent; false otherwise, also when the parent
// has already gone (this process then belongs to another).
bool EndWithParent(int parentPid);

} // namespace kym
