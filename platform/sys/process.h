// The running process: its command line and identifiers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

// Records the program's parameters (main calls it; tests set their own).
void SetCommandLine(int argc, const char* const* argv);
void SetParams(const std::vector<AnsiString>& params); // params[0] is the program name
int ParamCount();                 // parameters after the program name
AnsiString ParamStr(int index);   // 0 = program name; empty out of range
// The whole command line of the process as the system holds it (/proc/self/cmdline),
// arguments joined by blanks; what code inside a loaded library reads.
AnsiString ProcessCommandLine();

uint32_t GetCurrentProcessId();
uint32_t GetCurrentThreadId();

} // namespace kym
