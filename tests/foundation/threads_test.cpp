/*
 * Checks how TSmartThread starts, ends and is freed, how TSemaphore locks, and how
 * reference-counted objects live and die. The thread tests steer two helper workers, one that
 * obeys Terminate and one that holds out until it is released, and watch them through atomics.
 * Since a thread may delete itself, its destructor reports through a flag owned by the test, which
 * can still be read once the object is gone. Conditions that depend on another thread are mostly
 * polled through WaitUntil, so a passing run goes on as soon as the condition holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/dutils_threads.h"
#include "platform/rtl/exceptions.h"

namespace kym {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls a condition for up to `limit` (generous: CI machines are slow and loaded).
template <class Pred> bool WaitUntil(Pred ready, std::chrono::milliseconds limit = 20s)
{
    // The steady clock is immune to changes of the system time. The condition is tested before the
    // deadline, so it is evaluated at least once even with a limit of zero.
    const auto deadline = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A worker that loops, waiting in SleepFor, until terminated. It records when it was destroyed.
class TLoopThread : public TSmartThread {
public:
    TLoopThread(bool suspended, std::atomic<bool>* destroyed) : TSmartThread(suspended), FDestroyed(destroyed) {}
    // Ends and joins the body here, because Execute uses Rounds, which is gone by the time the
    // base destructor runs. The flag is set last, so a true flag also means that the wait for the
    // body is over.
    ~TLoopThread() override
    {
        Terminate();
        WaitFor();
        if (FDestroyed)
            *FDestroyed = true;
    }
    std::atomic<int> Rounds{0};

protected:
    // With so long a wait, Rounds normally stops at 1. The loop sees the termination request in
    // good time only because Terminate cuts SleepFor short.
    void Execute() override
    {
        while (!IsTerminated()) {
            ++Rounds;
            SleepFor(10000);
        }
    }

private:
    // May be null. Otherwise it belongs to the test and must outlive this object.
    std::atomic<bool>* FDestroyed;
};

// A body that ignores Terminate until the test lets it go: it overruns any Shutdown limit.
class TStubbornThread : public TSmartThread {
public:
    TStubbornThread(std::atomic<bool>* release, std::atomic<bool>* destroyed)
        : TSmartThread(false), FRelease(release), FDestroyed(destroyed)
    {
    }
    // Waits without asking the body to stop, and Terminate would not help anyway: deleting this
    // object before the release flag is set blocks until someone sets it.
    ~TStubbornThread() override
    {
        WaitFor();
        *FDestroyed = true;
    }
    // Lets a test make sure that the body has begun before it calls Shutdown.
    std::atomic<bool> Running{false};

protected:
    void Execute() override
    {
        Running = true;
        while (!*FRelease)
            std::this_thread::sleep_for(5ms);
        // The object must still be whole here, after its Shutdown has long returned.
        Running = false;
    }

private:
    std::atomic<bool>* FRelease;
    std::atomic<bool>* FDestroyed;
};

// The termination request must persist after it has woken one wait. If the first SleepFor used it
// up, the second would last its full time and break the 1000 ms bound.
TEST(SmartThreadTest, TerminateEndsALongSleepAndLaterSleepsReturnAtOnce)
{
    class TSleeper : public TSmartThread {
    public:
        TSleeper() : TSmartThread(false) {}
        ~TSleeper() override { WaitFor(); }
        // Plain fields written by the body. The test reads them only after WaitFor, when the body
        // has ended.
        std::chrono::milliseconds FirstWait{}, SecondWait{};
        std::atomic<bool> Sleeping{false};

    protected:
        void Execute() override
        {
            auto start = Clock::now();
            Sleeping = true;
            SleepFor(10000);
            FirstWait = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            start = Clock::now();
            SleepFor(10000);
            SecondWait = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        }
    };

    auto* thread = TSmartThread::Create<TSleeper>();
    ASSERT_TRUE(WaitUntil([&] { return thread->Sleeping.load(); }));
    // Sleeping is set just before SleepFor is entered, so this pause gives the body time to be
    // really waiting. Without it Terminate could come first, and the test would pass without
    // interrupting anything.
    std::this_thread::sleep_for(100ms);
    thread->Terminate();
    thread->WaitFor();
    EXPECT_TRUE(thread->IsTerminated());
    EXPECT_TRUE(thread->Finished());
    EXPECT_LT(thread->FirstWait, 5000ms);
    EXPECT_LT(thread->SecondWait, 1000ms);
    delete thread;
}

TEST(SmartThreadTest, SuspendedThreadRunsOnlyAfterStart)
{
    std::atomic<bool> destroyed{false};
    auto* thread = TSmartThread::Create<TLoopThread>(true, &destroyed);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(thread->Rounds, 0);
    thread->Start();
    EXPECT_TRUE(WaitUntil([&] { return thread->Rounds > 0; }));
    thread->Start(); // a second start changes nothing
    // The destructor joins the body before it sets the flag, so the flag can be read at once
    // without polling.
    delete thread;
    EXPECT_TRUE(destroyed);
}

// Terminate is overridden to count its calls. A count of 0 shows that Shutdown looks at the
// finished state first, and IsTerminated stays false because ending by itself is not a request to
// end.
TEST(SmartThreadTest, ShutdownOfAFinishedThreadDoesNothing)
{
    class TQuick : public TSmartThread {
    public:
        TQuick() : TSmartThread(false) {}
        std::atomic<int> Terminates{0};
        void Terminate() override
        {
            ++Terminates;
            TSmartThread::Terminate();
        }

    protected:
        void Execute() override {}
    };
    auto* thread = TSmartThread::Create<TQuick>();
    thread->WaitFor();
    ASSERT_TRUE(thread->Finished());
    EXPECT_TRUE(thread->Shutdown(1000));
    EXPECT_EQ(thread->Terminates, 0);
    EXPECT_FALSE(thread->IsTerminated());
    delete thread; // still ours
}

TEST(SmartThreadTest, FreeOnTerminateThreadThatEndsInTimeIsFreedByShutdown)
{
    std::atomic<bool> destroyed{false};
    auto* thread = TSmartThread::Create<TLoopThread>(true, &destroyed);
    // The thread is created suspended so that this choice is made before the body can run.
    thread->SetFreeOnTerminate(true);
    thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return thread->Rounds > 0; }));
    EXPECT_TRUE(thread->Shutdown(20000));
    // Shutdown has freed the object, so the local flag is all that may still be looked at.
    EXPECT_TRUE(destroyed);
}

TEST(SmartThreadTest, ShutdownWithoutFreeOnTerminateLeavesTheObjectToItsOwner)
{
    std::atomic<bool> destroyed{false};
    auto* thread = TSmartThread::Create<TLoopThread>(false, &destroyed);
    ASSERT_TRUE(WaitUntil([&] { return thread->Rounds > 0; }));
    EXPECT_TRUE(thread->Shutdown(20000));
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(thread->Finished());
    delete thread;
    EXPECT_TRUE(destroyed);
}

TEST(SmartThreadTest, FreeOnTerminateThreadFreesItselfWhenItsBodyEnds)
{
    std::atomic<bool> destroyed{false};
    auto* thread = TSmartThread::Create<TLoopThread>(true, &destroyed);
    thread->SetFreeOnTerminate(true);
    thread->Start();
    // Reading through the pointer is still valid here: the body stays in its loop until Terminate,
    // and the object is not freed before the body ends.
    ASSERT_TRUE(WaitUntil([&] { return thread->Rounds > 0; }));
    thread->Terminate(); // the pointer is not used after this
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }));
}

TEST(SmartThreadTest, OverrunningFreeOnTerminateThreadKeepsRunningDetachedThenFreesItself)
{
    std::atomic<bool> release{false};
    std::atomic<bool> destroyed{false};
    auto* thread = new TStubbornThread(&release, &destroyed);
    thread->SetFreeOnTerminate(true);
    thread->Start();
    // The body cannot end before release is set, so the pointer stays valid up to that point.
    ASSERT_TRUE(WaitUntil([&] { return thread->Running.load(); }));

    EXPECT_FALSE(thread->Shutdown(50));
    // Not freed while its body runs.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(destroyed);

    release = true;
    // Besides checking the result, this wait keeps the two local flags alive until the detached
    // thread has written the second one.
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }));
}

TEST(SmartThreadTest, OverrunningThreadWithoutFreeOnTerminateStaysWithItsOwner)
{
    std::atomic<bool> release{false};
    std::atomic<bool> destroyed{false};
    auto* thread = TSmartThread::Create<TStubbornThread>(&release, &destroyed);
    ASSERT_TRUE(WaitUntil([&] { return thread->Running.load(); }));
    EXPECT_FALSE(thread->Shutdown(50));
    // The overrun leaves the request to terminate in place and the object usable, so a second
    // Shutdown can finish the job once the body gives way.
    EXPECT_TRUE(thread->IsTerminated());
    EXPECT_FALSE(thread->Finished());
    release = true;
    EXPECT_TRUE(thread->Shutdown(20000));
    EXPECT_FALSE(destroyed);
    delete thread;
    EXPECT_TRUE(destroyed);
}

TEST(SmartThreadTest, BodyExceptionIsKeptAndHookRuns)
{
    class TFailing : public TSmartThread {
    public:
        TFailing() : TSmartThread(true) {}

    protected:
        void Execute() override { throw std::runtime_error("boom"); }
    };
    auto* thread = TSmartThread::Create<TFailing>();
    std::atomic<bool> hookRan{false};
    // Set while the thread is suspended, so the body cannot end before the hook is there. Storing
    // Finished() shows that the thread already counts as finished when the hook runs, and the
    // check right after WaitFor needs the hook to have run by then.
    thread->OnTerminate = [&](TSmartThread* t) { hookRan = t->Finished(); };
    thread->Start();
    thread->WaitFor();
    EXPECT_TRUE(hookRan);
    // An assertion and not an expectation, because rethrowing a null exception pointer is
    // undefined.
    ASSERT_TRUE(thread->FatalException());
    EXPECT_THROW(std::rethrow_exception(thread->FatalException()), std::runtime_error);
    delete thread;
}

TEST(SmartThreadTest, NeverStartedThreadShutsDownAndDeletes)
{
    std::atomic<bool> destroyed{false};
    auto* kept = TSmartThread::Create<TLoopThread>(true, &destroyed);
    // The destructor calls WaitFor on a body that never ran, and this must return and not wait for
    // a start that will not come.
    delete kept;
    EXPECT_TRUE(destroyed);

    destroyed = false;
    auto* freed = TSmartThread::Create<TLoopThread>(true, &destroyed);
    freed->SetFreeOnTerminate(true);
    // A limit of 0 is enough, as there is no running body to wait for.
    EXPECT_TRUE(freed->Shutdown(0));
    EXPECT_TRUE(destroyed);
}

// --- TSemaphore

TEST(SemaphoreTest, ExclusiveHolderCannotTryAgainUntilUnlock)
{
    TSemaphore semaphore(1);
    ASSERT_TRUE(semaphore.Lock(INFINITE, true));
    // A timeout of 0 makes this a mere try. With INFINITE the holder would be waiting for itself.
    EXPECT_FALSE(semaphore.Lock(0, true));
    EXPECT_FALSE(semaphore.Lock(0, false)); // an exclusive holding admits no shared re-entry
    EXPECT_EQ(semaphore.Depth(), 1);
    EXPECT_TRUE(semaphore.Unlock());
    EXPECT_EQ(semaphore.Depth(), 0);
    EXPECT_FALSE(semaphore.Exclusive());
    EXPECT_TRUE(semaphore.Lock(0, true));
    EXPECT_TRUE(semaphore.Unlock());
    EXPECT_FALSE(semaphore.Unlock()); // nothing left to give back
}

// Depth goes 1, 2 on the two locks and 1, 0 on the two unlocks. The semaphore has a count of 1, so
// the second Lock can succeed only by recognising its owner, and others get in only at depth 0.
TEST(SemaphoreTest, SharedReentryByOwnerWaitsOnceAndReleasesOnce)
{
    TSemaphore semaphore(1);
    ASSERT_TRUE(semaphore.Lock(0, false));
    ASSERT_TRUE(semaphore.Lock(0, false));
    EXPECT_EQ(semaphore.Depth(), 2);

    // Another thread is shut out while the owner still holds it.
    bool otherGot = true;
    // join comes before the result is read, so a plain bool will do.
    std::thread([&] { otherGot = semaphore.Lock(0, false); }).join();
    EXPECT_FALSE(otherGot);

    EXPECT_TRUE(semaphore.Unlock()); // inner re-entry: not released
    std::thread([&] { otherGot = semaphore.Lock(0, false); }).join();
    EXPECT_FALSE(otherGot);

    EXPECT_TRUE(semaphore.Unlock()); // now released
    EXPECT_EQ(semaphore.Depth(), 0);
    EXPECT_TRUE(semaphore.Lock(0, true));
    EXPECT_TRUE(semaphore.Unlock());
}

TEST(SemaphoreTest, ExcludesOtherThreadsWithTimeout)
{
    TSemaphore semaphore(1);
    std::atomic<bool> held{false};
    std::atomic<bool> letGo{false};
    std::thread holder([&] {
        semaphore.Lock(INFINITE, true);
        held = true;
        while (!letGo)
            std::this_thread::sleep_for(5ms);
        semaphore.Unlock();
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));

    EXPECT_FALSE(semaphore.Lock(100, true)); // times out
    letGo = true;
    EXPECT_TRUE(semaphore.Lock(20000, true)); // gets it once the holder lets go
    EXPECT_TRUE(semaphore.Unlock());
    holder.join();
}

// Two independent signs of a broken lock: inside reaches 2 if both threads are in the section, and
// updates of the unprotected counter may get lost. Two threads of 2000 rounds must give exactly
// 4000.
TEST(SemaphoreTest, SerialisesWorkAcrossThreads)
{
    TSemaphore semaphore(1);
    int counter = 0; // guarded by the semaphore only
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            // A failure returns from this lambda only, which ends the one worker. The total then
            // falls short as well.
            ASSERT_TRUE(semaphore.Lock(INFINITE, true));
            if (++inside > 1)
                overlap = true;
            ++counter;
            --inside;
            semaphore.Unlock();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, 4000);
}

TEST(SemaphoreTest, BadCountRaisesAndAbsentSemaphoreIsNeverLocked)
{
    EXPECT_THROW(TSemaphore(0), EOSError);
    EXPECT_FALSE(LockSemaphore(nullptr, INFINITE, true));
    // Giving back an absent semaphore counts as success, although locking one fails.
    EXPECT_TRUE(UnlockSemaphore(nullptr));

    TSemaphore semaphore(1);
    EXPECT_TRUE(LockSemaphore(&semaphore, 0, true));
    EXPECT_FALSE(LockSemaphore(&semaphore, 0, true));
    EXPECT_TRUE(UnlockSemaphore(&semaphore));
}

// --- Reference-counted objects

class TCountedThing : public TSmartInterface {
public:
    explicit TCountedThing(bool* destroyed) : FDestroyed(destroyed) {}
    ~TCountedThing() override { *FDestroyed = true; }

private:
    bool* FDestroyed;
};

// The count runs 1 for the creator, 2 with holder, 1 after the release by hand, 2 with second, 1
// after Reset, and 0 at the end of the block, where the object dies through a pointer to its base
// class.
TEST(SmartInterfaceTest, LivesUntilTheLastHolderLetsGo)
{
    bool destroyed = false;
    auto* thing = new TCountedThing(&destroyed);
    EXPECT_EQ(thing->RefCount(), 1); // the creator's reference
    {
        TRefPtr<TCountedThing> holder(thing);
        EXPECT_EQ(thing->RefCount(), 2);
        ReleaseSmartInterface(thing);
        EXPECT_FALSE(destroyed);
        TRefPtr<TSmartInterface> second = holder;
        holder.Reset();
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);

    destroyed = false;
    ReleaseObjectRef(new TCountedThing(&destroyed));
    EXPECT_TRUE(destroyed);
    ReleaseSmartInterface(nullptr);
    ReleaseObjectRef(nullptr);
}

TEST(SmartInterfaceTest, PlainInterfacedObjectStartsWithoutReference)
{
    // Static because a local class cannot use automatic variables of the function around it. It is
    // cleared by hand below, since the value would survive a repeated run of the test.
    static bool destroyed;
    destroyed = false;
    class TPlain : public TInterfacedObject {
    public:
        ~TPlain() override { destroyed = true; }
    };
    TRefPtr<TPlain> holder(new TPlain);
    // The count began at 0, so the holder's reference is the only one and dropping it destroys the
    // object. A TSmartInterface starts at 1 instead.
    EXPECT_EQ(holder->RefCount(), 1);
    holder = nullptr;
    EXPECT_TRUE(destroyed);
}

} // namespace
} // namespace kym
