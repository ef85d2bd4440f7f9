// Worker threads that can be woken from their waits and stopped within a time limit, a
// semaphore that lets the thread holding it enter again, and reference-counted objects that
// their creator holds from the start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/rtl/interfaced.h"
#include "platform/rtl/object.h"

namespace kym {

// A time-out meaning "wait without limit".
inline constexpr uint32_t INFINITE = 0xFFFFFFFF;

// A worker thread over std::thread. Worker bodies never touch widgets; they hand results to the
// GUI thread through queued calls.
//
// Bodies wait with SleepFor and test IsTerminated in their loops, so that Terminate ends a wait
// at once: the wake event is manual-reset and stays signalled, so every later wait of a
// terminated thread returns immediately.
//
// Starting. A virtual body cannot run before the most-derived constructor has finished, so the
// constructor never starts the thread. Make threads with TSmartThread::Create<T>(args...), which
// constructs T and starts it unless T passed createSuspended = true to this base; a suspended
// thread runs when Start (or Resume) is called.
//
// Ownership and lifetime.
// - Without FreeOnTerminate the creator owns the object and deletes it. The destructor
//   terminates the thread and waits for its body to end. A subclass whose Execute uses the
//   subclass's own members must stop the thread in its own destructor (Terminate(); WaitFor();),
//   because those members are gone by the time this base destructor runs.
// - With FreeOnTerminate the object deletes itself on the worker thread when its body ends. Its
//   creator may keep the pointer only while the body cannot end by itself (a loop that runs
//   until terminated) and must never delete it.
//
// Shutdown(ms) stops a thread within a time limit. There is no way to suspend a thread here,
// and freeing an object whose body still runs would leave the body on freed memory, so a thread
// that overruns is stopped cooperatively only (terminated flag set, wake event signalled):
// - returns true when the body has ended (or never started, or had already finished); a
//   free-on-terminate object has then been freed (or frees itself in a moment);
// - returns false when the time ran out. A free-on-terminate thread is detached and frees
//   itself when its body finally ends; a thread without FreeOnTerminate stays its creator's,
//   who may wait again (WaitFor, Shutdown) or delete it, which waits for the body.
// Either way the caller of Shutdown on a free-on-terminate thread must forget its pointer.
class TSmartThread : public TObject {
public:
    explicit TSmartThread(bool createSuspended);
    ~TSmartThread() override;
    TSmartThread(const TSmartThread&) = delete;
    TSmartThread& operator=(const TSmartThread&) = delete;

    // Constructs T(args...) and starts it unless it was created suspended. The pointer of a
    // free-on-terminate thread is valid only while its body runs (see above).
    template <class T, class... Args> static T* Create(Args&&... args)
    {
        T* thread = new T(std::forward<Args>(args)...);
        if (!static_cast<TSmartThread*>(thread)->FCreateSuspended) {
            try {
                thread->Start();
            } catch (...) {
                delete thread;
                throw;
            }
        }
        return thread;
    }

    // Runs the body; does nothing on a thread that was already started. Raises EOSError when
    // the system cannot make the thread.
    void Start();
    void Resume() { Start(); }

    // Sets the terminated flag and signals the wake event. Any thread may call it. Subclasses
    // that block elsewhere (on a socket, a port) override it to unblock that too, then call this.
    virtual void Terminate();
    bool IsTerminated() const;
    // Set when the body has ended (DoTerminate ran).
    bool Finished() const;

    // Waits up to the given time (INFINITE: no limit) unless already terminated; returns at once
    // after Terminate.
    void SleepFor(uint32_t milliseconds);
    // Waits until the body has ended; returns at once for a thread that never started and when
    // called on the thread itself.
    void WaitFor();
    bool Shutdown(uint32_t milliseconds);

    // Set before Start; see above.
    bool FreeOnTerminate() const;
    void SetFreeOnTerminate(bool value);

    // The end-of-thread hook: runs on the worker thread after the body, from DoTerminate. Set it
    // before Start.
    std::function<void(TSmartThread*)> OnTerminate;

    // What the body raised, if anything (an exception never escapes a worker thread).
    std::exception_ptr FatalException() const;

protected:
    // The body.
    virtual void Execute() = 0;
    // Runs on the worker thread when the body has ended: sets the finished flag, signals the
    // wake event, then runs OnTerminate. Overrides call this.
    virtual void DoTerminate();

private:
    struct TState;
    static void Run(std::shared_ptr<TState> state, TSmartThread* self);

    // Shared with the running body, so the body's last steps never depend on this object.
    std::shared_ptr<TState> FState;
    bool FCreateSuspended;
};

// A counted semaphore with re-entry of a shared holding by the thread that holds it, and an
// exclusive mode. It is meant for one holder at a time (made with a count of 1); the owner and
// depth bookkeeping follows that single holder.
class TSemaphore : public TObject {
public:
    // Initial and maximum count are both `count`; raises EOSError when count is below 1.
    explicit TSemaphore(int32_t count);
    TSemaphore(const TSemaphore&) = delete;
    TSemaphore& operator=(const TSemaphore&) = delete;

    // True when the lock is held. The owner re-enters a shared holding without waiting when
    // neither that holding nor this request is exclusive; otherwise waits up to `timeout`
    // milliseconds (0: try once, INFINITE: no limit). An exclusive holder that locks again waits
    // on itself: with a zero time-out the try fails.
    bool Lock(uint32_t timeout = INFINITE, bool exclusive = true);
    // Gives one lock back: an owner's inner re-entry only lowers the depth, the last one
    // releases the semaphore. False when there was nothing to release.
    bool Unlock();

    uint32_t Owner() const;
    int32_t Depth() const;
    bool Exclusive() const;

private:
    mutable std::mutex FMutex;
    std::condition_variable FCond;
    int32_t FCount;
    int32_t FMaxCount;
    uint32_t FOwner = 0;
    int32_t FDepth = 0;
    bool FExclusive = false;
};

// For callers that may hold no semaphore at all. An absent semaphore is never taken, so a caller
// that relies on the lock for exclusion does not go ahead unguarded: LockSemaphore returns
// false for it. UnlockSemaphore of an absent semaphore has nothing to give back and returns true.
bool LockSemaphore(TSemaphore* semaphore, uint32_t timeout, bool exclusive);
bool UnlockSemaphore(TSemaphore* semaphore);

// A reference-counted object whose constructor takes one reference on behalf of its creator,
// so it survives being handed to holders that release it; the creator gives its reference up
// with ReleaseSmartInterface.
class TSmartInterface : public TInterfacedObject {
public:
    TSmartInterface() { _AddRef(); }
};

// Drop one reference; the object frees itself when none is left. Absent objects are ignored.
void ReleaseSmartInterface(TSmartInterface* object);
void ReleaseObjectRef(TInterfacedObject* object);

} // namespace kym
