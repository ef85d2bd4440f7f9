// Named blocks of memory shared between the program's processes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/rtl/types.h"

namespace kym {

// The POSIX shared-memory object name used for a program-level name: the user's id keeps
// the blocks of different users apart, as the original's per-session names did. The
// environment variable KYM_IPC_SCOPE, when set, adds a further part, so that tests running
// side by side (or two installations) do not meet in each other's blocks.
AnsiString SharedMemoryObjectName(const AnsiString& name);

// A named block over shm_open + mmap.
//
// POSIX shared memory outlives the processes that made it, while the original's named
// mappings vanished with their last handle. Every open block therefore holds a shared flock
// on its object for as long as it is open, and opening and closing run under an exclusive
// flock on the guard object "/kym.<uid>.lock" (one per user, never removed). Under that guard
// an opener that can take the block's flock exclusively knows that no live process uses it:
// a block left behind by processes that died is treated as absent (open only) or made afresh
// (zeroed, then the initialiser runs before any other process can see it). The last user to
// close removes the object. A child made by fork() that closes a block inherited from its
// parent leaves it to the parent; a child that wants its own use of the block opens it itself.
class TSharedMemory {
public:
    // Receives the fresh, zeroed view while the guard is held.
    using TInitializer = std::function<void(uint8_t* view, size_t size)>;

    TSharedMemory() = default;
    ~TSharedMemory();
    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;

    // Opens the block that live processes use under this name, or, unless openOnly is set,
    // creates it with size bytes. False (errno set) when it is absent with openOnly, when it
    // cannot be created or mapped, or when this object is already open.
    bool Open(const AnsiString& name, size_t size, bool openOnly, const TInitializer& initialise = {});
    void Close();

    bool IsOpen() const { return FView != nullptr; }
    uint8_t* View() const { return FView; }
    // Bytes mapped: the creator's size for a block that was opened.
    size_t Size() const { return FSize; }
    // True when this object made the block (new, or re-made after its users died).
    bool Created() const { return FCreated; }

private:
    AnsiString FObjectName;
    int FHandle = -1;
    uint8_t* FView = nullptr;
    size_t FSize = 0;
    bool FCreated = false;
    pid_t FOpenerPid = 0;
};

} // namespace kym
