#include "platform/sys/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace kym {

namespace {

// nullptr means the real monotonic clock; tests install a fake one.
std::atomic<IClock*> InstalledClock{nullptr};

uint64_t MonotonicMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void MonotonicSleep(uint32_t milliseconds)
{
    timespec wanted{time_t(milliseconds / 1000u), long(milliseconds % 1000u) * 1000000L};
    timespec left{};
    // A signal must not cut the sleep short: callers count on having waited.
    while (nanosleep(&wanted, &left) != 0 && errno == EINTR)
        wanted = left;
}

} // namespace

void SetClock(IClock* clock)
{
    InstalledClock.store(clock, std::memory_order_release);
}

uint64_t GetTickCount64()
{
    if (IClock* clock = InstalledClock.load(std::memory_order_acquire))
        return clock->NowMilliseconds();
    return MonotonicMilliseconds();
}

uint32_t GetTickCount()
{
    return uint32_t(GetTickCount64());
}

void Sleep(uint32_t milliseconds)
{
    if (IClock* clock = InstalledClock.load(std::memory_order_acquire))
        clock->SleepMilliseconds(milliseconds);
    else
        MonotonicSleep(milliseconds);
}

} // namespace kym
