// The thread where a session's received blocks are inflated and written when its engine runs on
// the GUI thread (the main-thread engine's is the display's): one compressed block of 32 KB
// may inflate to 32 MB of writes, and a disk that is busy may hold a write back for longer
// still. The engine hands each block over and waits for it, serving the thread's events
// meanwhile, so that the display goes on and the peer's answer still goes once the block is
// written, in the order the blocks came.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kym {

class TInflateWorker {
public:
    // How long the waiting thread goes without serving its events.
    static constexpr int kServeSliceMs = 5;

    TInflateWorker() = default;
    ~TInflateWorker();
    TInflateWorker(const TInflateWorker&) = delete;
    TInflateWorker& operator=(const TInflateWorker&) = delete;

    // Runs `work` on the worker's thread (started on first use) and returns once it has run,
    // calling `serve` after every kServeSliceMs of waiting. Where no thread can be had the work
    // runs on the caller's. Exceptions of the work end there.
    void Run(const std::function<void()>& work, const std::function<void()>& serve);
    // Waits, serving nothing, until the work in progress (if any) has run: what it uses may go
    // once this returns.
    void Finish();

private:
    void Loop();

    std::mutex FLock;
    std::condition_variable FWake, FDone;
    const std::function<void()>* FWork = nullptr;
    uint64_t FPosted = 0, FFinished = 0;
    bool FQuit = false;
    std::thread FThread;
};

} // namespace kym
