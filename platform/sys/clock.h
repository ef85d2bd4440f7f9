// Monotonic milliseconds and sleeping, replaceable by a fake clock in tests.
#pragma once

#include <atomic>
#include <cstdint>

namespace kym {

// Milliseconds since an arbitrary start; the 32-bit form wraps like the original's.
uint32_t GetTickCount();
uint64_t GetTickCount64();
void Sleep(uint32_t milliseconds);

// A clock source. The default reads CLOCK_MONOTONIC and sleeps with nanosleep.
class IClock {
public:
    virtual ~IClock() = default;
    virtual uint64_t NowMilliseconds() = 0;
    virtual void SleepMilliseconds(uint32_t milliseconds) = 0;
};

// Installs a clock (borrowed; nullptr restores the real one). For tests.
void SetClock(IClock* clock);

// A clock that moves only when told to; Sleep advances it. Worker threads may read and
// sleep on it while the test advances it.
class TFakeClock : public IClock {
public:
    explicit TFakeClock(uint64_t start = 1000) : FNow(start) {}
    uint64_t NowMilliseconds() override { return FNow.load(); }
    void SleepMilliseconds(uint32_t milliseconds) override { FNow += milliseconds; }
    void Advance(uint64_t milliseconds) { FNow += milliseconds; }

private:
    std::atomic<uint64_t> FNow;
};

} // namespace kym
