#include "platform/sys/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include <sched.h>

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
    // Sleep(0) only gives the processor to another thread that is ready to run and returns at
    // once when there is none. A zero nanosleep would put the thread to sleep for the timer
    // slack (about 50 us) and wake it up again: a context switch for nothing.
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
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
