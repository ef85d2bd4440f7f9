// The test program's own operator new and delete (tests/common/watched_new.cpp, linked into the
// programs that need it): they pass every request on to malloc and free, and on request count
// what one thread allocates or put one allocation against a page nothing may touch.
#pragma once

#include <cstddef>

namespace kym::watched_new {

// Allocations through operator new (and new[]) the calling thread made since it began counting,
// and the largest of them in bytes.
void StartCounting();
size_t Counted();
size_t LargestCounted();
void StopCounting();

// The next allocation of exactly `bytes` (a multiple of 16) the calling thread makes ends where
// an inaccessible page begins: a write one byte past it ends the process with SIGSEGV.
void GuardNext(size_t bytes);
// Whether `memory` is that guarded allocation (still held).
bool IsGuarded(const void* memory);

} // namespace kym::watched_new
