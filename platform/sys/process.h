// The running process: its command line and identifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
// Whether the processor runs AVX2 instructions (read once); false off x86-64.
bool ProcessorHasAvx2();

// Runs part(0) .. part(parts - 1) and returns when all are done: on this thread and helper
// threads, no more threads than processors the process may use (more would only take turns
// with each other, and with the calling thread, on a busy or pinned machine). The helper threads
// are made once and kept: between calls they wait a moment for the next one, then sleep, so that
// work shared out many times a frame (a copy in bands) pays no thread start-up for each piece.
// A call made while another is sharing out its parts (from a part, or from another thread)
// runs its parts on the calling thread.
void RunPartsOf(size_t parts, void (*call)(const void* context, size_t part), const void* context);

template <class TPart>
void RunParts(size_t parts, const TPart& part)
{
    RunPartsOf(parts, [](const void* context, size_t i) { (*static_cast<const TPart*>(context))(i); }, &part);
}

// Runs rows(from, to) over bands of `height` rows: shared out as above when the area (in
// pixels) is large enough to be worth it, else once on the calling thread. Returns when every
// band is done.
void ForRowBands(int32_t height, int64_t area, const std::function<void(int32_t from, int32_t to)>& rows);

} // namespace kym
