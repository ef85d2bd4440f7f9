/*
 * Moves bytes between callers and a descriptor set not to block, with a queue of blocks on the
 * write side and one string buffer on the read side. Write tries the port at once while the queue
 * is empty and queues what the port won't take; CheckComplete later retries the queue and fills
 * the buffer that Read empties. CheckComplete runs from Poll, which both the owner and the
 * completion thread call, and from WaitComplete and AbortIO. The queue and buffer change under
 * FLock, which is recursive so that a method holding it can call another that takes it.
 */
#include "remote/uSimpleComm.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "platform/sys/serial.h"

namespace kym {

namespace {
// Monotonic milliseconds: a change of the wall clock can't stretch or cut a wait measured with
// them.
int64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
} // namespace

AnsiString CommPreview(const void* buffer, size_t count)
{
    // Unsigned, so that bytes from 128 up don't turn negative and pass for control bytes.
    const auto* p = static_cast<const unsigned char*>(buffer);
    AnsiString out;
    const size_t shown = count < 40 ? count : 40;
    for (size_t i = 0; i < shown; ++i) {
        // A carriage return, 13, gives 77 and shows as ^M; bytes from 32 up are copied as they
        // are.
        if (p[i] < 32) {
            out += '^';
            out += char(p[i] + 64);
        } else
            out += char(p[i]);
    }
    if (count > 40)
        out += "...";
    return out;
}

TSimpleComm::TSimpleComm(bool useThread) : FUseThread(useThread)
{
    // ".\COMM.LOG": the comm log's file, through its one writer.
    FLog = CommLogTarget();
}

TSimpleComm::~TSimpleComm()
{
    Close();
}

void TSimpleComm::LogLine(const AnsiString& text)
{
    if (FLog)
        FLog->Write(text);
}

bool TSimpleComm::Logging() const
{
    return FLog && Debug->Enabled();
}

void TSimpleComm::AttachHandle(int handle)
{
    // The old thread is joined here, so it can't run on the new handle.
    Close();
    FHandle = handle;
    // The masks start afresh before Start, whose thread may read as soon as it runs.
    FWriteMask.Reset();
    FReadMask.Reset();
    if (handle != kInvalidSerialHandle)
        Start();
}

void TSimpleComm::Start()
{
    // Held until Start returns, so the new thread's first Poll waits for the connect event to be
    // delivered.
    std::lock_guard lock(FLock);
    if (FHandle < 0 || FOpen)
        return;
    // Reads and writes never block on the port.
    const int fl = fcntl(FHandle, F_GETFL);
    if (fl >= 0)
        fcntl(FHandle, F_SETFL, fl | O_NONBLOCK);
    FOpen = true;
    FReadErrorReported = FWriteErrorReported = false;
    if (FUseThread) {
        // Without the pipe the thread still works, but then it notices new work or a stop only
        // when its poll on the port ends.
        if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0)
            FWake[0] = FWake[1] = -1;
        // Close leaves the flag set, so it is cleared before the thread starts; otherwise the loop
        // would end at once.
        FStop = false;
        FThread = std::thread([this] { ThreadMain(); });
    }
    DoConnected();
}

void TSimpleComm::Close()
{
    if (!FOpen && FHandle < 0)
        return;
    // The thread leaves its last pass before the port goes away.
    FStop = true;
    if (FWake[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] auto n = ::write(FWake[1], &c, 1);
    }
    // Joined before FLock is taken, because the thread needs that lock to finish its pass. A
    // thread can't join itself, hence the id test.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
    bool wasOpen;
    {
        std::lock_guard lock(FLock);
        wasOpen = FOpen;
        if (FHandle >= 0)
            CloseSerialPort(FHandle);
        FHandle = kInvalidSerialHandle;
        for (int& fd : FWake) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        FQueue.clear();
        // The swap gives the memory back, where clear() could keep the capacity.
        std::string().swap(FReceived);
        FOpen = false;
    }
    // Told after the lock is released and the handle is gone, so a handler finds the link already
    // closed.
    if (wasOpen && FConnected)
        DoDisconnected();
}

void TSimpleComm::ThreadMain()
{
    const int idleMs = 250;
    while (!FStop) {
        // An exception leaving a thread function would end the whole process, so a failed pass is
        // dropped and the loop goes on.
        try {
            ThreadPoll();
        } catch (...) {
        }
        pollfd fds[2] = {};
        int n = 0;
        {
            std::lock_guard lock(FLock);
            if (FHandle >= 0) {
                fds[n].fd = FHandle;
                // POLLIN is left out at the pause mark, or unread bytes would make each poll
                // return at once; after a Read makes room, the idle timeout brings the thread
                // back. POLLOUT is asked for only with blocks queued, since an idle port is nearly
                // always writable.
                fds[n].events = short((FReceived.size() < kReadPause ? POLLIN : 0) | (FQueue.empty() ? 0 : POLLOUT));
                ++n;
            }
        }
        // The pipe goes in last, so it is entry n - 1 whether or not the port is there.
        if (FWake[0] >= 0) {
            fds[n].fd = FWake[0];
            fds[n].events = POLLIN;
            ++n;
        }
        if (::poll(fds, nfds_t(n), idleMs) > 0) {
            if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR)) && fds[0].fd == FHandle) {
                // A hung-up pseudo-terminal reports POLLHUP until someone opens it again: do not spin.
                ::poll(fds + 1, nfds_t(n - 1), 50);
            }
            if (FWake[0] >= 0 && (fds[n - 1].revents & POLLIN)) {
                char drain[64];
                // Emptied until the non-blocking read finds nothing; a byte left behind would wake
                // each following poll.
                while (::read(FWake[0], drain, sizeof drain) > 0) {
                }
            }
        }
    }
}

void TSimpleComm::Poll()
{
    std::lock_guard lock(FLock);
    if (FOpen)
        CheckComplete();
}

int64_t TSimpleComm::ReceiveLength()
{
    std::lock_guard lock(FLock);
    return FOpen ? int64_t(FReceived.size()) : 0;
}

int64_t TSimpleComm::Read(void* buffer, int64_t count)
{
    std::lock_guard lock(FLock);
    if (!FOpen)
        return -1;
    if (count <= 0)
        return 0;
    // Takes what is there and never waits: with 4 bytes buffered, a request for 10 returns 4, and
    // an empty buffer gives 0. A closed link gives -1.
    const size_t n = std::min<size_t>(size_t(count), FReceived.size());
    std::memcpy(buffer, FReceived.data(), n);
    FReceived.erase(0, n);
    FDelivered += int64_t(n);
    if (Logging())
        LogLine("Read of " + std::to_string(n) + " bytes (requested " + std::to_string(count) + ")");
    return int64_t(n);
}

// Position keeps the progress between calls, so a pending block resumes where it stopped. A block
// of 2500 bytes goes out as 1024, 1024 and 452 if the port takes each chunk whole.
TSimpleComm::TWriteResult TSimpleComm::WriteBlock(TBlock& block, const char* where)
{
    while (block.Position < block.Data.size()) {
        const size_t chunk = std::min<size_t>(kChunk, block.Data.size() - block.Position);
        if (Logging())
            LogLine("Overlapped Write pos " + std::to_string(block.Position) + " of " +
                    std::to_string(block.Data.size()) + " (" + where + ")");
        const ssize_t n = ::write(FHandle, block.Data.data() + block.Position, chunk);
        if (n > 0) {
            // The port may take part of a chunk; the next turn starts after the bytes it took.
            block.Position += size_t(n);
            FWritten += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            block.PendingSince = NowMs();
            return TWriteResult::Pending;
        }
        // Reported once per Start, so a broken port doesn't fill the log.
        if (!FWriteErrorReported) {
            FWriteErrorReported = true;
            LogLine(AnsiString("Overlapped write result: ") + std::strerror(errno));
        }
        return TWriteResult::Failed;
    }
    return TWriteResult::Done;
}

// The result counts bytes accepted, not bytes sent; FWritten counts those the port took.
int64_t TSimpleComm::Write(const void* buffer, int64_t count)
{
    std::lock_guard lock(FLock);
    if (!FOpen)
        return -1;
    if (count <= 0)
        return 0;
    if (Logging())
        LogLine("Write of " + std::to_string(count) + " bytes: " +
                CommPreview(FWriteMask.Apply(std::string_view(static_cast<const char*>(buffer), size_t(count)))));
    FAccepted += count;
    TBlock block;
    block.Data.assign(static_cast<const char*>(buffer), size_t(count));
    // Earlier blocks still wait, so this one goes behind them; writing it now would put its bytes
    // ahead of theirs.
    if (!FQueue.empty()) {
        FQueue.push_back(std::move(block));
        return count;
    }
    if (WriteBlock(block, "Write") == TWriteResult::Pending) {
        LogLine("Primary Overlapped write pending");
        FQueue.push_back(std::move(block));
        // The thread may be in a poll set up without POLLOUT; the byte makes it build the set
        // again instead of sleeping out its timeout.
        if (FWake[1] >= 0) {
            const char c = 1;
            [[maybe_unused]] auto n = ::write(FWake[1], &c, 1);
        }
    }
    return count;
}

bool TSimpleComm::CheckComplete()
{
    if (FHandle < 0) {
        if (FVerbose)
            LogLine("CheckComplete Invalid");
        return false;
    }
    if (FQueue.empty()) {
        if (FVerbose)
            LogLine("CheckComplete Empty");
    } else {
        if (FVerbose)
            LogLine("CheckComplete Checking");
        bool first = true;
        while (!FQueue.empty()) {
            if (FAborting) {
                LogLine("Deleting Overlapped Block");
                FQueue.pop_front();
                continue;
            }
            // Done and Failed both remove the block, so one that failed doesn't hold up those
            // behind it. Pending keeps it in front for the next pass.
            const TWriteResult r = WriteBlock(FQueue.front(), first ? "CheckComplete-1" : "CheckComplete-2");
            first = false;
            if (r == TWriteResult::Pending)
                break;
            LogLine("Write Completed");
            FQueue.pop_front();
        }
    }
    // Everything the port holds, up to the pause mark: one pass per wake-up instead of one
    // wake-up per read.
    bool got = false;
    // The mark is tested before each read, so the buffer can pass it by less than one read: 65535
    // bytes plus 4096 gives at most 69631.
    while (FReceived.size() < kReadPause) {
        char local[kReadSize];
        const ssize_t n = ::read(FHandle, local, sizeof local);
        if (n > 0) {
            if (Logging())
                LogLine("Retrieved " + std::to_string(n) + " bytes: " +
                        CommPreview(FReadMask.Apply(std::string_view(local, size_t(n)))));
            FReceived.append(local, size_t(n));
            got = true;
            // A short read means the port has nothing more for now, which saves a read that would
            // just say so.
            if (size_t(n) < sizeof local)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && !FReadErrorReported) {
            FReadErrorReported = true;
            LogLine(AnsiString("Overlapped Read Result: ") + std::strerror(errno));
        }
        break;
    }
    return got;
}

void TSimpleComm::AbortIO()
{
    std::lock_guard lock(FLock);
    if (!FOpen)
        return;
    LogLine("AbortIO");
    // With the flag set, CheckComplete drops blocks instead of writing them. It still reads the
    // port, and those bytes are discarded below with the rest.
    FAborting = true;
    CheckComplete();
    FAborting = false;
    FVerbose = true;
    FQueue.clear();
    std::string().swap(FReceived);
}

bool TSimpleComm::WaitComplete(int ms)
{
    std::unique_lock lock(FLock);
    if (!FOpen)
        return true;
    const int64_t start = NowMs();
    while (FOpen && !FQueue.empty()) {
        const int64_t passed = NowMs() - start;
        // With ms at 0 nothing is tried, and the result just tells whether the queue was empty.
        if (ms != -1 && passed >= ms)
            break;
        CheckComplete();
        if (FQueue.empty())
            break;
        pollfd pfd{FHandle, POLLOUT, 0};
        // Slices of at most 50 ms, because another thread may empty the queue or close the link
        // meanwhile. With ms at 120 and 100 passed, 20 remain. The unlock gives back one level of
        // the recursive lock, so a caller shouldn't hold FLock itself.
        const int64_t left = ms == -1 ? 50 : std::min<int64_t>(50, ms - passed);
        // The completion thread and readers of the link go on while this one waits.
        lock.unlock();
        ::poll(&pfd, 1, int(std::max<int64_t>(left, 0)));
        lock.lock();
    }
    return !FOpen || FQueue.empty();
}

int TSimpleComm::PendingWrites()
{
    std::lock_guard lock(FLock);
    return int(FQueue.size());
}

bool TSimpleComm::WaitInput(int ms)
{
    const int64_t start = NowMs();
    for (;;) {
        // The completion thread may already have moved the bytes into the buffer, where a poll on
        // the port can't see them. So the buffer is checked on each turn and the wait below is cut
        // to 10 ms.
        Poll();
        if (ReceiveLength() > 0)
            return true;
        if (!FOpen)
            return false;
        const int64_t left = ms - (NowMs() - start);
        if (left <= 0)
            return false;
        int fd;
        {
            std::lock_guard lock(FLock);
            fd = FHandle;
        }
        pollfd pfd{fd, POLLIN, 0};
        ::poll(&pfd, 1, int(std::min<int64_t>(left, 10)));
    }
}

void TSimpleComm::SetDTR(bool on)
{
    std::lock_guard lock(FLock);
    if (FOpen)
        EscapeCommFunction(FHandle, on ? SETDTR : CLRDTR);
}

} // namespace kym
