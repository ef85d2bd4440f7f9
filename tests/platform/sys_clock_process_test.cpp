#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "platform/sys/clock.h"
#include "platform/sys/paths.h"
#include "platform/sys/process.h"

namespace kym {
namespace {

class SysClock : public testing::Test {
protected:
    void TearDown() override { SetClock(nullptr); }
};

TEST_F(SysClock, FakeClockDrivesTicksAndSleep)
{
    TFakeClock fake(5000);
    SetClock(&fake);
    EXPECT_EQ(GetTickCount(), 5000u);
    Sleep(250);
    EXPECT_EQ(GetTickCount(), 5250u);
    fake.Advance(1000);
    EXPECT_EQ(GetTickCount64(), 6250u);
}

// A zero sleep is a yield: it must not put the thread to sleep, which costs a wake-up each
// time (the display's play loop makes such calls at every step).
TEST_F(SysClock, ZeroSleepYieldsWithoutSleeping)
{
    auto voluntarySwitches = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;
    };
    const long before = voluntarySwitches();
    for (int i = 0; i < 200; ++i)
        Sleep(0);
    EXPECT_LT(voluntarySwitches() - before, 20);
}

TEST_F(SysClock, TickCountWrapsAtThirtyTwoBits)
{
    TFakeClock fake(0xFFFFFFF0ull);
    SetClock(&fake);
    const uint32_t before = GetTickCount();
    fake.Advance(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u);
    EXPECT_EQ(GetTickCount64(), 0x100000010ull);
    // Elapsed time by unsigned subtraction stays right across the wrap.
    EXPECT_EQ(uint32_t(GetTickCount() - before), 0x20u);
}

TEST_F(SysClock, RealClockIsRestoredAndMonotonic)
{
    TFakeClock fake(1);
    SetClock(&fake);
    SetClock(nullptr);
    const uint64_t start = GetTickCount64();
    EXPECT_GT(start, 1u);
    Sleep(20);
    const uint64_t after = GetTickCount64();
    EXPECT_GE(after - start, 20u);
}

TEST(SysProcess, ParamsFromCommandLine)
{
    const char* argv[] = {"/opt/kym/kym", "/DEBUG=2", "Schedule.scd"};
    SetCommandLine(3, argv);
    EXPECT_EQ(ParamCount(), 2);
    EXPECT_EQ(ParamStr(0), "/opt/kym/kym");
    EXPECT_EQ(ParamStr(1), "/DEBUG=2");
    EXPECT_EQ(ParamStr(2), "Schedule.scd");
    EXPECT_EQ(ParamStr(3), "");
    EXPECT_EQ(ParamStr(-1), "");

    SetParams({"viewer"});
    EXPECT_EQ(ParamCount(), 0);
    SetParams({});
    EXPECT_EQ(ParamCount(), 0);
    EXPECT_EQ(ParamStr(0), "");
}

TEST(SysProcess, CommandLineOfTheProcessAndIds)
{
    // What the kernel holds, whatever the program set for itself.
    SetParams({"something-else"});
    const AnsiString program = ProgramFileName();
    const AnsiString programName = program.substr(program.rfind('/') + 1);
    EXPECT_NE(ProcessCommandLine().find(programName), std::string::npos);

    EXPECT_EQ(GetCurrentProcessId(), uint32_t(getpid()));
    EXPECT_EQ(GetCurrentThreadId(), uint32_t(getpid())); // the main thread
    uint32_t other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, GetCurrentThreadId());
}

} // namespace
} // namespace kym
