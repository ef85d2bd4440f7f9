/*
 * Replaces the global operator new and delete of the program it is linked into. Requests are
 * counted while the calling thread has counting on and then go to malloc, except for one of the
 * size armed beforehand, which gets a mapping of its own. The address of that one block is shared
 * by all threads and tells the release function to unmap it instead of calling free.
 */
#include "tests/common/watched_new.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace kym::watched_new {

namespace {

thread_local bool tCounting = false;
thread_local size_t tCount = 0;
thread_local size_t tLargest = 0;
thread_local size_t tGuardBytes = 0;

// The one guarded allocation held: where it starts and the mapping around it.
std::atomic<void*> gGuarded{nullptr};
void* gMapping = nullptr;
size_t gMappingBytes = 0;

size_t PageBytes() { return size_t(::sysconf(_SC_PAGESIZE)); }

void* AllocateGuarded(size_t bytes)
{
    const size_t page = PageBytes();
    // Rounded up to whole pages: with 4096-byte pages, 5008 bytes get a span of 8192 and start at
    // offset 3184, so that they end at the inaccessible page.
    const size_t span = (bytes + page - 1) / page * page;
    void* mapping = ::mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    auto* base = static_cast<unsigned char*>(mapping);
    if (::mprotect(base + span, page, PROT_NONE) != 0) {
        ::munmap(mapping, span + page);
        return nullptr;
    }
    gMapping = mapping;
    gMappingBytes = span + page;
    void* memory = base + span - bytes;
    gGuarded.store(memory);
    return memory;
}

} // namespace

void StartCounting()
{
    tCount = 0;
    tLargest = 0;
    tCounting = true;
}

size_t Counted() { return tCount; }

size_t LargestCounted() { return tLargest; }

void StopCounting() { tCounting = false; }

void GuardNext(size_t bytes) { tGuardBytes = bytes; }

bool IsGuarded(const void* memory) { return memory != nullptr && gGuarded.load() == memory; }

namespace {

void* Allocate(size_t bytes)
{
    if (tCounting) {
        ++tCount;
        if (bytes > tLargest)
            tLargest = bytes;
    }
    // As the block ends on a page boundary, its start is 16-byte aligned only if its size is a
    // multiple of 16. The request is used up even if the mapping fails and malloc serves it.
    if (bytes != 0 && bytes == tGuardBytes && bytes % 16 == 0 && gGuarded.load() == nullptr) {
        tGuardBytes = 0;
        if (void* memory = AllocateGuarded(bytes))
            return memory;
    }
    // new must return a non-null pointer even for zero bytes, while malloc(0) may return null.
    if (void* memory = std::malloc(bytes ? bytes : 1))
        return memory;
    throw std::bad_alloc();
}

void Free(void* memory) noexcept
{
    if (memory != nullptr && gGuarded.load() == memory) {
        ::munmap(gMapping, gMappingBytes);
        gMapping = nullptr;
        // Cleared last: while it is set, Allocate makes no new guarded block that would overwrite
        // the mapping's address and size.
        gGuarded.store(nullptr);
        return;
    }
    std::free(memory);
}

} // namespace

} // namespace kym::watched_new

void* operator new(size_t bytes) { return kym::watched_new::Allocate(bytes); }
void* operator new[](size_t bytes) { return kym::watched_new::Allocate(bytes); }
void operator delete(void* memory) noexcept { kym::watched_new::Free(memory); }
void operator delete[](void* memory) noexcept { kym::watched_new::Free(memory); }
void operator delete(void* memory, size_t) noexcept { kym::watched_new::Free(memory); }
void operator delete[](void* memory, size_t) noexcept { kym::watched_new::Free(memory); }
