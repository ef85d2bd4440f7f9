/*
 * Grants the right to change pages to one window at a time. An atomic flag decides who gets in,
 * while a mutex guards the line of refused windows. Nothing blocks or wakes a waiter: a refused
 * window has to ask again, and the one that was granted the lock has to release it.
 */
#include "display/uChangeLock.h"

#include <algorithm>

#include "platform/sys/clock.h"

namespace kym {

TChangeLock::~TChangeLock() { Clear(); }

void TChangeLock::Refresh(TChangeLockKey window, uint32_t now)
{
    auto it = std::find_if(FWaiting.begin(), FWaiting.end(), [&](const TWaiter& w) { return w.Window == window; });
    if (it == FWaiting.end())
        FWaiting.push_back(TWaiter{window, now});
    else
        it->LastAsked = now;
}

void TChangeLock::DropStale(uint32_t now)
{
    // Unsigned subtraction survives the tick counter's wrap: asked at 0xFFFFFF00 and now at 100
    // gives 356 ms.
    std::erase_if(FWaiting, [&](const TWaiter& w) { return now - w.LastAsked > kStaleRequestMs; });
}

bool TChangeLock::TryAcquire(TChangeLockKey window)
{
    const uint32_t now = GetTickCount();
    if (FBusy.exchange(1) == 1) {
        std::lock_guard<std::mutex> guard(FSection);
        Refresh(window, now);
        return false;
    }
    std::lock_guard<std::mutex> guard(FSection);
    DropStale(now);
    if (!FWaiting.empty()) {
        if (FWaiting.front().Window != window) {
            // Not its turn; a window already waiting keeps its place and stays fresh.
            auto it = std::find_if(FWaiting.begin(), FWaiting.end(),
                                   [&](const TWaiter& w) { return w.Window == window; });
            if (it != FWaiting.end())
                it->LastAsked = now;
            // The exchange above has already set the flag; without this store the lock would stay
            // taken with no holder.
            FBusy.store(0);
            return false;
        }
        FWaiting.erase(FWaiting.begin());
    }
    FHolder.store(window);
    return true;
}

bool TChangeLock::Release(TChangeLockKey window)
{
    std::lock_guard<std::mutex> guard(FSection);
    if (FBusy.load() == 0 || FHolder.load() != window)
        return false;
    // The holder is cleared before the flag. In the other order a new taker could store itself in
    // between and be wiped out.
    FHolder.store(nullptr);
    FBusy.store(0);
    return true;
}

void TChangeLock::Remove(TChangeLockKey window)
{
    std::lock_guard<std::mutex> guard(FSection);
    std::erase_if(FWaiting, [&](const TWaiter& w) { return w.Window == window; });
    if (FBusy.load() != 0 && FHolder.load() == window) {
        FHolder.store(nullptr);
        FBusy.store(0);
    }
}

void TChangeLock::Clear()
{
    std::lock_guard<std::mutex> guard(FSection);
    FWaiting.clear();
}

std::vector<TChangeLockKey> TChangeLock::Waiting() const
{
    std::lock_guard<std::mutex> guard(FSection);
    std::vector<TChangeLockKey> result;
    for (const TWaiter& w : FWaiting)
        result.push_back(w.Window);
    return result;
}

TChangeLock& ChangeLock()
{
    static TChangeLock lock;
    return lock;
}

bool AcquirePageChange(TChangeLockKey window) { return ChangeLock().TryAcquire(window); }

bool ReleasePageChange(TChangeLockKey window) { return ChangeLock().Release(window); }

} // namespace kym
