/*
 * Puts two kinds of socket behind one byte interface and turns changes in their state into connect
 * and disconnect events. FConnected is the state they share: DoConnected sets it, and
 * DoDisconnected clears it and raises the event only if it was set, so a drop seen repeatedly is
 * told once. Both socket links poll their state around writes, length queries and reads, and the
 * Qt link also follows the socket's signals. WriteWait and ReadString rest on the virtual calls
 * and so serve each kind of link.
 */
#include "remote/uStreamComm.h"

#include <QTcpSocket>

#include <algorithm>
#include <chrono>

#include "foundation/uBase.h"
#include "net/uSimpleSock.h"

namespace kym {

namespace {
int64_t Ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

void TStreamComm::DoConnected()
{
    // Set before the event, so the handler can already write; a handler that throws ends the link.
    FConnected = true;
    try {
        if (OnConnected)
            OnConnected(this);
    } catch (const std::exception& e) {
        LogStatus(AnsiString("Exception: ") + e.what());
        Disconnect();
    }
}

void TStreamComm::DoDisconnected()
{
    // The old state is saved and cleared first, so a handler that calls back into Poll can't raise
    // the event again.
    bool was = FConnected;
    FConnected = false;
    try {
        if (was && OnDisconnected)
            OnDisconnected(this);
    } catch (const std::exception& e) {
        LogStatus(AnsiString("Exception: ") + e.what());
    }
}

int64_t TStreamComm::WriteWait(const void* buffer, int64_t count, int timeOutMs)
{
    if (count <= 0)
        return 0;
    const char* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    // The timeout measures time without progress, not the whole write: with 1000 ms and bytes
    // taken at 900, it runs on to 1900. The result may be less than count.
    int64_t last = Ms();
    while (done < count && FConnected) {
        int64_t n = Write(p + done, count - done);
        if (n > 0) {
            done += n;
            last = Ms();
        } else if (n < 0 || (timeOutMs != 0 && Ms() - last > timeOutMs))
            break;
        else
            WaitInput(5);
    }
    return done;
}

void TStreamComm::ReadString(AnsiString& text)
{
    // Sized for what is waiting, then cut to what Read delivered; a negative value from either
    // counts as 0.
    text.assign(size_t(std::max<int64_t>(0, ReceiveLength())), '\0');
    if (!text.empty())
        text.resize(size_t(std::max<int64_t>(0, Read(text.data(), int64_t(text.size())))));
}

void TStreamComm::Disconnect()
{
    if (FConnected) {
        try {
            Close();
        } catch (const std::exception& e) {
            LogStatus(AnsiString("Exception: ") + e.what());
        }
    }
    // Cleared here for links whose Close raises no event; a later Poll then finds nothing left to
    // tell.
    FConnected = false;
}

// ---- TSimpleSockStreamComm

TSimpleSockStreamComm::TSimpleSockStreamComm(TSimpleSock* socket) : FSocket(socket)
{
    // The socket must be connected already. No handler can be set during construction, so this
    // just marks the link as up.
    DoConnected();
}

TSimpleSockStreamComm::~TSimpleSockStreamComm()
{
    Disconnect();
}

void TSimpleSockStreamComm::Close()
{
    FSocket->Close();
}

int64_t TSimpleSockStreamComm::Write(const void* buffer, int64_t count)
{
    int64_t n = FSocket->Send(buffer, count);
    Poll();
    // A full socket gives 0, which WriteWait takes as a reason to try again; other negative
    // results remain failures.
    return n < 0 && WSAGetLastError() == WSAEWOULDBLOCK ? 0 : n;
}

int64_t TSimpleSockStreamComm::ReceiveLength()
{
    int64_t n = FSocket->ReceiveCount();
    Poll();
    return n;
}

int64_t TSimpleSockStreamComm::Read(void* buffer, int64_t count)
{
    int64_t n = FSocket->Receive(buffer, count);
    // Closing the socket lets the Poll below see the end and raise the event.
    if (n == 0)
        FSocket->Close(); // the peer closed
    Poll();
    return std::max<int64_t>(0, n);
}

bool TSimpleSockStreamComm::WaitInput(int ms)
{
    return FSocket->WaitInput(ms);
}

void TSimpleSockStreamComm::Poll()
{
    if (!FSocket->Open())
        DoDisconnected();
}

// ---- TWinSocketStreamComm

struct TWinSocketStreamComm::TConnections {
    QMetaObject::Connection Connected, Disconnected;
};

TWinSocketStreamComm::TWinSocketStreamComm(QTcpSocket* socket) : FSocket(socket), FConnections(new TConnections)
{
    // The lambdas hold this, and the socket isn't owned and may outlive the link, so the
    // connections are kept for the destructor to undo.
    FConnections->Connected = QObject::connect(socket, &QTcpSocket::connected, [this] { DoConnected(); });
    FConnections->Disconnected = QObject::connect(socket, &QTcpSocket::disconnected, [this] { DoDisconnected(); });
    DoConnected();
}

TWinSocketStreamComm::~TWinSocketStreamComm()
{
    // Undone before Disconnect, so the abort in Close can't call back into an object being
    // destroyed.
    QObject::disconnect(FConnections->Connected);
    QObject::disconnect(FConnections->Disconnected);
    delete FConnections;
    Disconnect();
}

void TWinSocketStreamComm::Close()
{
    // What was written goes out before the connection ends, as long as the peer keeps taking
    // it: one that reads nothing holds up the thread (the GUI thread) no longer than a slice.
    const int64_t until = Ms() + 2000;
    // A wait of 50 ms without progress ends the loop; a peer that keeps taking bytes gets about 2
    // seconds in all.
    while (FSocket->bytesToWrite() > 0 && Ms() < until && FSocket->waitForBytesWritten(50)) {
    }
    // Drops whatever is still unsent and closes at once.
    FSocket->abort();
}

int64_t TWinSocketStreamComm::Write(const void* buffer, int64_t count)
{
    // The socket's own buffer takes no more than a bound: a peer that reads nothing holds
    // the writer back instead of filling memory.
    constexpr int64_t kMaxBuffered = int64_t(1) << 20;
    if (FSocket->bytesToWrite() >= kMaxBuffered) {
        // Zero milliseconds: gives the socket a chance to send without waiting.
        FSocket->waitForBytesWritten(0);
        Poll();
        if (FSocket->bytesToWrite() >= kMaxBuffered)
            return 0;
    }
    // With 1000000 bytes buffered at most 48576 more are taken, so callers must handle a short
    // count.
    count = std::min<int64_t>(count, kMaxBuffered - int64_t(FSocket->bytesToWrite()));
    int64_t n = FSocket->write(static_cast<const char*>(buffer), count);
    // Starts sending now instead of when the event loop next runs.
    FSocket->flush();
    Poll();
    return n;
}

int64_t TWinSocketStreamComm::Unwritten() const
{
    return FSocket->bytesToWrite();
}

int64_t TWinSocketStreamComm::ReceiveLength()
{
    int64_t n = FSocket->bytesAvailable();
    Poll();
    return n;
}

int64_t TWinSocketStreamComm::Read(void* buffer, int64_t count)
{
    int64_t n = FSocket->read(static_cast<char*>(buffer), count);
    Poll();
    return std::max<int64_t>(0, n);
}

bool TWinSocketStreamComm::WaitInput(int ms)
{
    if (FSocket->bytesAvailable() > 0)
        return true;
    // Keeps outgoing bytes moving while the caller waits for an answer to them.
    if (FSocket->bytesToWrite() > 0)
        FSocket->waitForBytesWritten(0);
    return FSocket->waitForReadyRead(ms);
}

void TWinSocketStreamComm::Poll()
{
    // Unread bytes keep the link up here, so a reader can fetch the end of the data; the
    // disconnected signal clears the state regardless.
    if (FConnected && FSocket->state() != QAbstractSocket::ConnectedState && FSocket->bytesAvailable() == 0)
        DoDisconnected();
}

} // namespace kym
