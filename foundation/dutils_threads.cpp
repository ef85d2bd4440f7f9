#include "foundation/dutils_threads.h"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/rtl/exceptions.h"
#include "platform/sys/process.h"

namespace kym {

namespace {

// Waits on `cond` until `ready` holds or the time runs out (INFINITE: no limit).
template <class Pred>
bool WaitWithTimeout(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, uint32_t milliseconds, Pred ready)
{
    if (milliseconds == INFINITE) {
        cond.wait(lock, ready);
        return true;
    }
    return cond.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

} // namespace

// Everything the worker touches after its body has ended lives here, so that the object can be
// freed by whoever owns it at that moment without the worker reading freed memory.
struct TSmartThread::TState {
    std::mutex Mutex;
    std::condition_variable Cond;
    std::thread Thread;
    std::thread::id WorkerId;
    bool Started = false;
    bool Terminated = false;
    bool Wake = false;        // the manual-reset wake event
    bool Finished = false;    // DoTerminate ran
    bool BodyEnded = false;   // the worker no longer uses the object
    bool FreeOnTerminate = false;
    bool Abandoned = false;   // Shutdown gave the object to the worker to free
    std::exception_ptr Fatal;
};

TSmartThread::TSmartThread(bool createSuspended)
    : FState(std::make_shared<TState>()), FCreateSuspended(createSuspended)
{
}

TSmartThread::~TSmartThread()
{
    std::shared_ptr<TState> st = FState;
    std::unique_lock lock(st->Mutex);
    st->FreeOnTerminate = false;
    st->Terminated = true;
    st->Wake = true;
    st->Cond.notify_all();
    if (!st->Thread.joinable())
        return;
    if (st->WorkerId == std::this_thread::get_id()) {
        st->Thread.detach();
        return;
    }
    std::thread thread = std::move(st->Thread);
    lock.unlock();
    thread.join();
}

void TSmartThread::Start()
{
    std::lock_guard lock(FState->Mutex);
    if (FState->Started)
        return;
    try {
        // The worker first takes the mutex, so it cannot end (and perhaps free this object)
        // before the thread handle has been stored.
        FState->Thread = std::thread(&TSmartThread::Run, FState, this);
    } catch (const std::system_error& e) {
        throw EOSError(e.what(), e.code().value());
    }
    FState->WorkerId = FState->Thread.get_id();
    FState->Started = true;
}

void TSmartThread::Run(std::shared_ptr<TState> st, TSmartThread* self)
{
    {
        std::lock_guard gate(st->Mutex);
    }
    try {
        self->Execute();
    } catch (...) {
        std::lock_guard lock(st->Mutex);
        st->Fatal = std::current_exception();
    }
    try {
        self->DoTerminate();
    } catch (...) {
        std::lock_guard lock(st->Mutex);
        if (!st->Fatal)
            st->Fatal = std::current_exception();
    }

    std::unique_lock lock(st->Mutex);
    // The flags are read and BodyEnded set under one lock, so Shutdown either sees the body end
    // (and frees the object itself) or hands the object over before this decision.
    const bool freeSelf = st->FreeOnTerminate || st->Abandoned;
    if (freeSelf && st->Thread.joinable())
        st->Thread.detach();
    st->Finished = true; // also when an overridden DoTerminate did not get to set it
    st->BodyEnded = true;
    st->Cond.notify_all();
    lock.unlock();
    if (freeSelf)
        delete self;
}

void TSmartThread::Terminate()
{
    std::lock_guard lock(FState->Mutex);
    FState->Terminated = true;
    FState->Wake = true;
    FState->Cond.notify_all();
}

bool TSmartThread::IsTerminated() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->Terminated;
}

bool TSmartThread::Finished() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->Finished;
}

void TSmartThread::DoTerminate()
{
    {
        std::lock_guard lock(FState->Mutex);
        FState->Finished = true;
        FState->Wake = true;
        FState->Cond.notify_all();
    }
    if (OnTerminate)
        OnTerminate(this);
}

void TSmartThread::SleepFor(uint32_t milliseconds)
{
    TState& st = *FState;
    std::unique_lock lock(st.Mutex);
    if (st.Terminated)
        return;
    WaitWithTimeout(st.Cond, lock, milliseconds, [&st] { return st.Wake; });
}

void TSmartThread::WaitFor()
{
    // A free-on-terminate object may be freed while this waits: only the shared state is used.
    std::shared_ptr<TState> st = FState;
    std::unique_lock lock(st->Mutex);
    if (!st->Started || st->WorkerId == std::this_thread::get_id())
        return;
    st->Cond.wait(lock, [&st] { return st->BodyEnded; });
}

bool TSmartThread::Shutdown(uint32_t milliseconds)
{
    std::shared_ptr<TState> st = FState;
    std::unique_lock lock(st->Mutex);
    if (st->Finished || st->BodyEnded)
        return true;
    const bool freeIt = st->FreeOnTerminate;
    st->FreeOnTerminate = false;
    lock.unlock();

    Terminate();

    lock.lock();
    const bool ended = !st->Started || WaitWithTimeout(st->Cond, lock, milliseconds, [&st] { return st->BodyEnded; });
    if (ended) {
        lock.unlock();
        if (freeIt)
            delete this;
        return true;
    }
    if (freeIt) {
        // From here on the worker owns the object; this must not touch it again.
        st->Abandoned = true;
        st->Thread.detach();
    }
    return false;
}

bool TSmartThread::FreeOnTerminate() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->FreeOnTerminate;
}

void TSmartThread::SetFreeOnTerminate(bool value)
{
    std::lock_guard lock(FState->Mutex);
    FState->FreeOnTerminate = value;
}

std::exception_ptr TSmartThread::FatalException() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->Fatal;
}

// --- TSemaphore

TSemaphore::TSemaphore(int32_t count) : FCount(count), FMaxCount(count)
{
    if (count < 1)
        RaiseLastOSError(EINVAL);
}

bool TSemaphore::Lock(uint32_t timeout, bool exclusive)
{
    const uint32_t me = GetCurrentThreadId();
    std::unique_lock lock(FMutex);
    const bool reentry = FDepth > 0 && FOwner == me && !exclusive && !FExclusive;
    if (!reentry) {
        if (!WaitWithTimeout(FCond, lock, timeout, [this] { return FCount > 0; }))
            return false;
        --FCount;
    }
    if (FDepth == 0) {
        FOwner = me;
        FExclusive = exclusive;
    }
    ++FDepth;
    return true;
}

bool TSemaphore::Unlock()
{
    const uint32_t me = GetCurrentThreadId();
    std::lock_guard lock(FMutex);
    if (!(FDepth > 1 && FOwner == me)) {
        if (FCount >= FMaxCount)
            return false;
        ++FCount;
        FCond.notify_one();
    }
    if (FDepth > 0)
        --FDepth;
    if (FDepth == 0)
        FExclusive = false;
    return true;
}

uint32_t TSemaphore::Owner() const
{
    std::lock_guard lock(FMutex);
    return FOwner;
}

int32_t TSemaphore::Depth() const
{
    std::lock_guard lock(FMutex);
    return FDepth;
}

bool TSemaphore::Exclusive() const
{
    std::lock_guard lock(FMutex);
    return FExclusive;
}

bool LockSemaphore(TSemaphore* semaphore, uint32_t timeout, bool exclusive)
{
    return semaphore != nullptr && semaphore->Lock(timeout, exclusive);
}

bool UnlockSemaphore(TSemaphore* semaphore)
{
    return semaphore == nullptr || semaphore->Unlock();
}

// --- Reference-counted objects

void ReleaseSmartInterface(TSmartInterface* object)
{
    if (object)
        object->_Release();
}

void ReleaseObjectRef(TInterfacedObject* object)
{
    if (object)
        object->_Release();
}

} // namespace kym
