// The byte link of the main-thread engine over a serial port or a connected modem call: writes
// are queued and handed to the port in chunks of 1024 bytes, oldest first, so the bytes leave
// in the order of the Write calls; reads never block and collect into a receive buffer. A small
// completion thread waits in poll() on the port and keeps both moving.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "remote/uCommLog.h"
#include "remote/uStreamComm.h"

namespace kym {

class TDebugInfo;

// A byte link the packet engine polls.
class TBasicComm : public TStreamComm {
public:
    void Poll() override {}
};

class TSimpleComm : public TBasicComm {
public:
    explicit TSimpleComm(bool useThread = true);
    ~TSimpleComm() override;

    // Closes, then takes the handle (an open serial descriptor, owned from now on); the
    // invalid handle only closes.
    void AttachHandle(int handle);
    void Start();
    // Stops and joins the completion thread, then closes the handle and frees the buffer.
    void Close() override;
    void Poll() override;
    int64_t ReceiveLength() override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    bool WaitInput(int ms) override;

    void ThreadPoll() { Poll(); }
    // One pass over the write queue and one read; true when bytes were read. Lock held.
    bool CheckComplete();
    // Drops every queued write and the received bytes.
    void AbortIO();
    // True when the write queue emptied within ms (-1: no limit), or the port is not open.
    bool WaitComplete(int ms);
    int PendingWrites();
    void SetDTR(bool on);

    bool IsOpen() const { return FOpen; }
    int Handle() const { return FHandle; }
    int64_t BytesDelivered() const { return FDelivered; }
    int64_t BytesWritten() const { return FWritten; }
    int64_t BytesAccepted() const { return FAccepted; }

    // Reading pauses while this many received bytes wait unread.
    static constexpr size_t kReadPause = 65536;
    static constexpr int kChunk = 1024;
    static constexpr int kReadSize = 4096;

private:
    struct TBlock {
        std::string Data;
        size_t Position = 0;
        int64_t PendingSince = 0;
    };
    // Writes the block from its position; true when it went out whole, false when the port
    // would block (the block stays) or failed (the block is marked done and dropped).
    enum class TWriteResult { Done, Pending, Failed };
    TWriteResult WriteBlock(TBlock& block, const char* where);
    void ThreadMain();
    void LogLine(const AnsiString& text);
    // Whether a log line would be written: lines are not built for nothing.
    bool Logging() const;

    std::atomic<bool> FOpen{false};
    bool FUseThread;
    bool FAborting = false;
    int FHandle = -1;
    std::recursive_mutex FLock;
    std::deque<TBlock> FQueue;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    int FWake[2] = {-1, -1};
    std::string FReceived;
    std::atomic<int64_t> FDelivered{0}, FWritten{0}, FAccepted{0};
    TDebugInfo* FLog = nullptr;
    bool FReadErrorReported = false;
    bool FWriteErrorReported = false;
    bool FVerbose = false;
    // What the log shows of each direction, password data hidden.
    TSecretMask FWriteMask, FReadMask;
};

// "^" and the character code+64 for bytes below 32; "..." after the first 40 bytes.
AnsiString CommPreview(const void* buffer, size_t count);
inline AnsiString CommPreview(std::string_view bytes)
{
    return CommPreview(bytes.data(), bytes.size());
}

} // namespace kym
