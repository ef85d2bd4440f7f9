/*
 * Runs one piece of work at a time on a worker thread while the calling thread goes on serving its
 * events. Run posts a pointer under FLock, Loop picks it up, and counts of posted and finished
 * work tell the caller when its own is done.
 */
#include "remote/uInflateWorker.h"

#include <chrono>

namespace kym {

TInflateWorker::~TInflateWorker()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQuit = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TInflateWorker::Loop()
{
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FQuit || FWork != nullptr; });
        // Quitting waits its turn: work already posted when FQuit is set still runs before the
        // thread ends.
        if (FWork == nullptr)
            return;
        const std::function<void()>* work = FWork;
        lock.unlock();
        try {
            (*work)();
        } catch (...) {
        }
        lock.lock();
        FWork = nullptr;
        ++FFinished;
        FDone.notify_all();
    }
}

void TInflateWorker::Run(const std::function<void()>& work, const std::function<void()>& serve)
{
    std::unique_lock<std::mutex> lock(FLock);
    // A call from the events a wait serves takes its turn after the work of that wait.
    FDone.wait(lock, [this] { return FWork == nullptr; });
    if (!FThread.joinable()) {
        try {
            FThread = std::thread([this] { Loop(); });
        } catch (...) {
            lock.unlock();
            try {
                work(); // no thread to be had: the wait is the caller's
            } catch (...) {
            }
            return;
        }
    }
    FWork = &work;
    // If this is work 5, the wait ends once FFinished reaches 5, even if another call has by then
    // posted work 6.
    const uint64_t mine = ++FPosted;
    FWake.notify_one();
    while (!FDone.wait_for(lock, std::chrono::milliseconds(kServeSliceMs), [&] { return FFinished >= mine; })) {
        lock.unlock();
        if (serve)
            serve();
        lock.lock();
    }
}

void TInflateWorker::Finish()
{
    std::unique_lock<std::mutex> lock(FLock);
    FDone.wait(lock, [this] { return FWork == nullptr; });
}

} // namespace kym
