// What the display benchmarks share with their main.
#pragma once

#include <functional>

namespace kym::displaybench {

// Runs f after the last benchmark, before main returns: windows a benchmark keeps for the whole
// run must go while Qt's per-thread data still stands (a window destroyed among the program's
// static objects crashes at exit).
void AtEnd(std::function<void()> f);

} // namespace kym::displaybench
