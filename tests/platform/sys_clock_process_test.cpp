#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/sys/clock.h"
#include "platform/sys/paths.h"
#include "platform/sys/process.h"
#include "platform/sys/threadpace.h"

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

    // The id is kept per thread; a child made by fork, from the main thread or another one
    // whose id was asked before, has its own.
    for (bool fromOther : {false, true}) {
        int status = -1;
        auto forkAndCompare = [&] {
            GetCurrentThreadId();
            const pid_t child = fork();
            if (child == 0)
                _exit(GetCurrentThreadId() == uint32_t(getpid()) ? 0 : 1);
            waitpid(child, &status, 0);
        };
        if (fromOther)
            std::thread(forkAndCompare).join();
        else
            forkAndCompare();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (fromOther ? "from another thread" : "");
    }
}

// Shared-out work: every part runs once per call, whatever the count, call after call (the
// helpers stay between calls), from a part (nested) and from two threads at once.
TEST(SysProcess, RunPartsRunsEveryPartOnceInEveryKindOfCall)
{
    auto runAndCount = [](size_t parts) {
        std::vector<std::atomic<int>> runs(parts);
        RunParts(parts, [&runs](size_t i) { runs[i].fetch_add(1); });
        for (size_t i = 0; i < parts; ++i)
            if (runs[i].load() != 1)
                return false;
        return true;
    };
    for (int round = 0; round < 300; ++round)
        for (size_t parts : {0, 1, 2, 3, 17})
            ASSERT_TRUE(runAndCount(parts)) << parts << " parts, round " << round;

    std::atomic<int> inner{0};
    RunParts(4, [&inner](size_t) { RunParts(3, [&inner](size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 12);

    std::atomic<bool> allRight{true};
    auto caller = [&] {
        for (int round = 0; round < 200; ++round)
            if (!runAndCount(size_t(5 + round % 7)))
                allRight = false;
    };
    std::thread other(caller);
    caller();
    other.join();
    EXPECT_TRUE(allRight.load());
}

// With two processors the parts really run side by side: part 0 waits for part 1 to start.
TEST(SysProcess, RunPartsRunsPartsSideBySide)
{
    if (UsableProcessors() < 2)
        GTEST_SKIP() << "one processor";
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> secondStarted{false}, waited{false};
        RunParts(2, [&](size_t i) {
            if (i == 1) {
                secondStarted = true;
                return;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!secondStarted && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            waited = secondStarted.load();
        });
        ASSERT_TRUE(waited.load()) << "round " << round << ": the second part did not run beside the first";
    }
}

// The calling thread's scheduling as the kernel has it.
TThreadPace KernelPace()
{
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    if (policy == SCHED_RR || policy == SCHED_FIFO)
        return TThreadPace::RealTime;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(GetCurrentThreadId()));
    return nice < 0 ? TThreadPace::Nice : TThreadPace::Normal;
}

// The kernel's pace of the threads that run two parts side by side (part 0 waits for part 1,
// so that another thread runs it).
std::vector<TThreadPace> PacesOfParts()
{
    std::vector<TThreadPace> paces(2, TThreadPace::Normal);
    std::atomic<bool> secondStarted{false};
    RunParts(2, [&](size_t i) {
        paces[i] = KernelPace();
        if (i == 1) {
            secondStarted = true;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!secondStarted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    return paces;
}

// A raised thread is raised in the kernel until it is restored; the helpers that share out its
// work run that work at its pace, and an ordinary caller's at theirs. A benchmark that turns
// raising off gets an ordinary thread.
TEST(SysProcess, RaisedCallersShareOutTheirWorkAtTheirPace)
{
    if (UsableProcessors() < 2)
        GTEST_SKIP() << "one processor";
    std::thread([] {
        const TThreadPace raised = RaiseThreadPace();
        if (raised == TThreadPace::Normal)
            return; // the system refuses raised scheduling here
        EXPECT_EQ(CurrentThreadPace(), raised);
        EXPECT_EQ(KernelPace(), raised);
        for (int round = 0; round < 5; ++round)
            EXPECT_EQ(PacesOfParts(), std::vector<TThreadPace>(2, raised)) << "round " << round;
        RestoreThreadPace();
        EXPECT_EQ(CurrentThreadPace(), TThreadPace::Normal);
        EXPECT_EQ(KernelPace(), TThreadPace::Normal);
        for (int round = 0; round < 5; ++round)
            EXPECT_EQ(PacesOfParts(), std::vector<TThreadPace>(2, TThreadPace::Normal)) << "round " << round;
        SetThreadPaceRaising(false);
        EXPECT_EQ(RaiseThreadPace(), TThreadPace::Normal);
        EXPECT_EQ(KernelPace(), TThreadPace::Normal);
        SetThreadPaceRaising(true);
    }).join();
}

// A child process has none of its parent's helper threads: its shared-out work runs anyway.
TEST(SysProcess, RunPartsInAForkedChildRunsEveryPart)
{
    RunParts(4, [](size_t) {}); // the parent's helpers made
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20); // a hang ends the child, and the test fails
        std::atomic<int> runs{0};
        RunParts(8, [&runs](size_t) { runs.fetch_add(1); });
        _exit(runs.load() == 8 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace kym
