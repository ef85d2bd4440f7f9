// The program's own TCP layer for callers that poll: a client socket with a proxy-aware
// connect, a listening socket that hands out accepted connections, and TSimpleCmd, the base
// of the line-oriented protocol clients (HTTP, FTP, POP3, SMTP). No call blocks in a read:
// every wait is a loop of short poll() slices that calls back into the caller (OnProcess).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/dutils_threads.h"
#include "platform/net/net.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

namespace kym {

using TSockNotifyEvent = std::function<void(TObject* sender)>;
using TOnDebug = std::function<void(TObject* sender, const AnsiString& text)>;

// Longest line, reply, proxy answer or header block the clients take; more fails the read.
constexpr int64_t kMaxProtocolLine = 64 * 1024;
// Most bytes a command client takes from its socket at a time: it holds at most one line
// being received and one such read, however much the peer sends ahead.
constexpr int64_t kReadChunk = 128 * 1024;
// Length of one wait slice of the polling loops, in milliseconds.
constexpr int kPollSliceMs = 10;

// The text with the value of Authorization lines and the password of URLs replaced by "***",
// for log lines.
AnsiString MaskSecrets(const AnsiString& text);

class TSimpleSock : public TObject {
public:
    TSimpleSock();
    ~TSimpleSock() override;
    TSimpleSock(const TSimpleSock&) = delete;
    TSimpleSock& operator=(const TSimpleSock&) = delete;

    virtual TSocket CreateStreamSocket();
    virtual TSocket CreateDatagramSocket();
    virtual void CreateHandle() {}
    virtual void DestroyHandle() {}
    virtual void DoOpen();
    virtual void DoClose();
    virtual int64_t Poll() { return ReceivePending(); }
    virtual void DoOpened();
    virtual void DoClosed();
    virtual void FlushWrites() {}
    virtual void SetError(int32_t code) { FLastError = code; }
    virtual void CancelIO();
    virtual int64_t ReceivePending();
    virtual int64_t ReceiveCount();
    virtual bool CanRead();
    virtual bool CanWrite();
    virtual int64_t Receive(void* buffer, int64_t size);
    virtual int64_t ReceiveFrom(TSockAddrIn& address, void* buffer, int64_t size);
    virtual int64_t Send(const void* data, int64_t length);
    virtual bool WaitForWrites(uint32_t /*milliseconds*/) { return true; }

    bool ConnectTo(const TSockAddrIn& address, int32_t port, const AnsiString& host, int32_t timeOut);
    bool ConnectAddr(const AnsiString& address, int32_t port, int32_t timeOut);
    bool ConnectHost(const AnsiString& host, int32_t port, int32_t timeOut);
    bool ResolveAddr(TSockAddrIn& address, const AnsiString& text);
    bool ResolveHost(TSockAddrIn& address, const AnsiString& name);
    void AttachHandle(TSocket handle);
    void CloseSocket();
    void Close();
    int64_t SendText(const AnsiString& text, bool addCRLF);
    AnsiString ReadAvailable();
    bool SetReceiveBufferSize(int bytes);
    int ReceiveBufferSize() const;
    bool SetSendBufferSize(int bytes);
    // Waits (a poll slice) for input, without taking the lock; true when something came.
    bool WaitInput(int milliseconds);

    bool Open() const { return FOpen; }
    int32_t LastError() const { return FLastError; }
    TSocket Handle() const { return FHandle; }
    AnsiString& PendingInput() { return FPendingInput; }
    bool UseProxy = false;
    TSockNotifyEvent OnOpen;
    TSockNotifyEvent OnClose;
    TOnDebug OnDebug;

protected:
    void Log(const AnsiString& text)
    {
        if (OnDebug)
            OnDebug(this, text);
    }
    // Closes the handle; the caller fires DoClosed once no lock is held.
    void CloseHandleOnly();
    bool Lock() { return FLock->Lock(); }
    void Unlock() { FLock->Unlock(); }

    bool FOpen = false;
    int32_t FLastError = 0;
    TSocket FHandle = INVALID_SOCKET;
    std::unique_ptr<TSemaphore> FLock;
    AnsiString FPendingInput;
};

// An accepted connection.
class TSimpleSockServer : public TSimpleSock {};
// The socket owned by a command client.
class TSimpleSockCmd : public TSimpleSock {};

class TSimpleServerSocket : public TSimpleSock {
public:
    TSimpleServerSocket();
    void CreateHandle() override;
    void DoClose() override;
    int64_t ReceiveCount() override;

    bool Listen(int32_t port);
    bool ListenOn(const TSockAddrIn& address, int32_t backlog);

    bool Listening = false;
    bool Bound = false;
};

bool ConnectionPending(TSimpleServerSocket* socket);
// A new open TSimpleSockServer for a pending connection (the peer's address in `address`),
// or nothing.
TSimpleSockServer* AcceptConnection(TSimpleServerSocket* socket, TSockAddrIn& address);
// Sends until done, the socket closes, or timeOut seconds pass without progress.
int64_t SendAll(TSimpleSock* socket, const void* data, int64_t length, int32_t timeOut);

// Base of the line-oriented protocol clients.
class TSimpleCmd : public TObject {
public:
    TSimpleCmd();
    TSimpleCmd(TSimpleSockCmd* socket, bool ownsSocket);
    ~TSimpleCmd() override;
    TSimpleCmd(const TSimpleCmd&) = delete;
    TSimpleCmd& operator=(const TSimpleCmd&) = delete;

    virtual void SocketConnected(TObject* sender);
    virtual void SocketDisconnected(TObject* sender);
    virtual void DoConnect();
    virtual void DoDisconnect();
    virtual bool SetSocketParameters();
    virtual void Process();

    bool Connect(const AnsiString& host, int32_t port, bool forceWinInet, int32_t timeOut = -1);
    void Close();
    int64_t SendLine(const AnsiString& text, bool addEOL);
    int64_t SendStream(TStream& stream, int64_t count);
    bool ReadLine(AnsiString& line, int32_t timeOut = -1);
    TSocket SocketHandle() const { return FSocket->Handle(); }
    void DebugLog(const AnsiString& message);
    void SetOnDebug(TOnDebug handler);

    TSimpleSockCmd* Socket() const { return FSocket; }
    bool Connected() const { return FConnected; }
    // What was received and not read yet.
    AnsiString& InputBuffer()
    {
        FInputBuffer.erase(0, FInputStart);
        FInputStart = 0;
        FSearchFrom = 0;
        return FInputBuffer;
    }
    // The host and port of the TLS ("WinINet") connection; empty when none.
    const AnsiString& ConnectedHost() const { return FConnectedHost; }
    int32_t ConnectedPort() const { return FConnectedPort; }

    bool AutoEOL = true;
    int32_t DefaultTimeOut = 30;
    AnsiString EOL = "\r\n";
    bool UseWinInet = false;
    // Empty by design: events for a user that wants them. The video stream window, the one
    // user of a lasting connection, runs its connected step when OpenStream answers and its
    // disconnected step when it moves on (a peer's close is seen by its poll).
    TSockNotifyEvent OnConnect;
    // Empty by design: as OnConnect.
    TSockNotifyEvent OnDisconnect;
    TOnDebug OnDebug;
    TSockNotifyEvent OnProcess;

protected:
    void InitSocket();
    void DetectEOL();
    void SetEOL(const AnsiString& eol);
    // Where the next EOL in the unread text starts, or npos.
    size_t FindEOL();
    // Appends at most kReadChunk bytes of what the socket holds; true when bytes came.
    bool ReceiveChunk();

    TSimpleSockCmd* FSocket = nullptr;
    bool FOwnsSocket = true;
    bool FConnected = false;
    AnsiString FInputBuffer;
    // Lines already read from the front of FInputBuffer: dropped in one go now and then, so
    // reading a long message is linear.
    size_t FInputStart = 0;
    // No EOL starts in FInputBuffer before this position.
    size_t FSearchFrom = 0;
    AnsiString FConnectedHost;
    int32_t FConnectedPort = 0;
    bool FWinInetSession = false;
};

} // namespace kym
