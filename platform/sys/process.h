// The running process: its command line and identifiers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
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

// The processors this process may run on (its affinity, read once), at least one.
size_t UsableProcessors();

// Runs part(0) .. part(parts - 1) and returns when all are done: on this thread and helper
// threads, no more threads than processors the process may use (more would only take turns
// with each other, and with the calling thread, on a busy or pinned machine).
template <class TPart>
void RunParts(size_t parts, const TPart& part)
{
    const size_t threads = std::max<size_t>(1, std::min(parts, UsableProcessors()));
    auto share = [&part, parts, threads](size_t first) {
        for (size_t i = first; i < parts; i += threads)
            part(i);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back([&share, t] { share(t); });
    share(0);
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace kym
