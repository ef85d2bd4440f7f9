// What the display benchmarks share with their main.
#pragma once

#include <functional>

namespace kym::displaybench {

// Runs f after the last benchmark, before main returns: windows a benchmark keeps for the whole
// run must go while Qt's per-thread data still stands (a window destroyed among the program's
// static objects crashes at exit).
void AtEnd(std::function<void()> f);

// "--copy-loop=<processor>": the program started so is one of the busy processes of the loaded
// wipe benchmarks: it copies 64 MB blocks on that processor until it is killed (or its parent ends).
inline constexpr const char* kCopyLoopArg = "--copy-loop=";
[[noreturn]] void CopyLoop(int cpu);

} // namespace kym::displaybench
