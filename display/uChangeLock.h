// The page-change lock: one per process, so that of all the display windows of the program
// only one at a time builds a page or runs a transition. Windows that find it taken are
// served first come, first served.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/rtl/object.h"

namespace kym {

// The lock is keyed by the asking window; any stable address of it serves.
using TChangeLockKey = const void*;

class TChangeLock : public TObject {
public:
    // A window in the waiting list that has not asked again for this long has stopped asking
    // (paused, blocked or gone without saying so) and gives up its place, so that it cannot
    // hold back the windows behind it.
    static constexpr uint32_t kStaleRequestMs = 2500;

    TChangeLock() = default;
    ~TChangeLock() override;
    TChangeLock(const TChangeLock&) = delete;
    TChangeLock& operator=(const TChangeLock&) = delete;

    // True when the window now holds the lock. A window that finds the lock taken is queued
    // in the order of its first request; one that finds it free while others wait gets it only
    // when it is first in line.
    bool TryAcquire(TChangeLockKey window);
    // Frees the lock; only its holder can. False when the window does not hold it.
    bool Release(TChangeLockKey window);
    // The window leaves the waiting list (paused or being destroyed); a holder also frees the
    // lock.
    void Remove(TChangeLockKey window);
    // Empties the waiting list.
    void Clear();

    bool Busy() const { return FBusy.load() != 0; }
    TChangeLockKey Holder() const { return FHolder.load(); }
    // The waiting windows in line order (for tests and the debug log).
    std::vector<TChangeLockKey> Waiting() const;

private:
    struct TWaiter {
        TChangeLockKey Window;
        uint32_t LastAsked; // GetTickCount of its latest request
    };
    void Refresh(TChangeLockKey window, uint32_t now);
    void DropStale(uint32_t now);

    std::atomic<int32_t> FBusy{0};
    std::atomic<TChangeLockKey> FHolder{nullptr};
    mutable std::mutex FSection; // guards FWaiting
    std::vector<TWaiter> FWaiting;
};

// The process's lock, made on first use.
TChangeLock& ChangeLock();
bool AcquirePageChange(TChangeLockKey window);
bool ReleasePageChange(TChangeLockKey window);

} // namespace kym
