// Byte-stream links: one small byte interface over an already connected socket, with connect
// and disconnect events, for the main-thread engine.
#pragma once

#include <functional>

#include "platform/rtl/types.h"

class QTcpSocket;
class QMetaObject;

namespace kym {

class TSimpleSock;

class TStreamComm {
public:
    TStreamComm() = default;
    virtual ~TStreamComm() = default;
    TStreamComm(const TStreamComm&) = delete;
    TStreamComm& operator=(const TStreamComm&) = delete;

    virtual void Open() {}
    virtual void Close() = 0;
    virtual void DoConnected();
    virtual void DoDisconnected();
    virtual void Process() {}
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    int64_t WriteString(const AnsiString& text) { return text.empty() ? 0 : Write(text.data(), int64_t(text.size())); }
    // Writes everything unless the link drops, a write fails or timeOutMs (0: none) pass
    // without progress.
    int64_t WriteWait(const void* buffer, int64_t count, int timeOutMs);
    virtual int64_t ReceiveLength() = 0;
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    void ReadString(AnsiString& text);
    // Waits up to ms for bytes to read (poll, no sleeping); true when some are waiting.
    virtual bool WaitInput(int ms) = 0;
    virtual void Poll() = 0;
    // Bytes written that the link still holds in a buffer of its own, not yet handed to the
    // system.
    virtual int64_t Unwritten() const { return 0; }
    void Disconnect();
    bool Connected() const { return FConnected; }

    // Empty by design: events for an owner that wants them; the engines read the link state.
    std::function<void(TStreamComm*)> OnConnected;
    // Empty by design: as OnConnected.
    std::function<void(TStreamComm*)> OnDisconnected;

protected:
    bool FConnected = false;
};

// Over the program's own socket (not owned).
class TSimpleSockStreamComm : public TStreamComm {
public:
    explicit TSimpleSockStreamComm(TSimpleSock* socket);
    ~TSimpleSockStreamComm() override;
    void Close() override;
    void Process() override { Poll(); }
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t ReceiveLength() override;
    int64_t Read(void* buffer, int64_t count) override;
    bool WaitInput(int ms) override;
    void Poll() override;

private:
    TSimpleSock* FSocket;
};

// Over a socket of the class library (QTcpSocket, not owned). The link follows the socket's
// connected and disconnected signals and lets them go on to their other receivers.
class TWinSocketStreamComm : public TStreamComm {
public:
    explicit TWinSocketStreamComm(QTcpSocket* socket);
    ~TWinSocketStreamComm() override;
    void Close() override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t ReceiveLength() override;
    int64_t Read(void* buffer, int64_t count) override;
    bool WaitInput(int ms) override;
    void Poll() override;
    int64_t Unwritten() const override;
    QTcpSocket* Socket() const { return FSocket; }

private:
    QTcpSocket* FSocket;
    struct TConnections;
    TConnections* FConnections;
};

} // namespace kym
