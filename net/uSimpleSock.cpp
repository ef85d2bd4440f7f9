#include "net/uSimpleSock.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "net/uInternetConnection.h"
#include "net/uURL.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

bool StartsWithNoCase(const AnsiString& text, size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(uint8_t(text[at + i])) != std::tolower(uint8_t(word[i])))
            return false;
    return true;
}

} // namespace

AnsiString MaskSecrets(const AnsiString& text)
{
    AnsiString out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Authorization header values.
        for (std::string_view name : {"Authorization:", "Proxy-Authorization:", "Authorization="}) {
            if (StartsWithNoCase(text, i, name)) {
                out.append(text, i, name.size());
                out += " ***";
                i += name.size();
                while (i < text.size() && text[i] != '\r' && text[i] != '\n')
                    ++i;
                goto next;
            }
        }
        // Passwords of URLs: scheme://user:password@host
        if (text.compare(i, 3, "://") == 0) {
            out += "://";
            i += 3;
            size_t end = i;
            while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '\r' &&
                   text[end] != '\n' && text[end] != '\'' && text[end] != '"')
                ++end;
            size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
            if (at != AnsiString::npos && at >= i && at < end) {
                size_t colon = text.find(':', i);
                if (colon != AnsiString::npos && colon < at) {
                    out.append(text, i, colon - i);
                    out += ":***";
                    i = at;
                }
            }
            continue;
        }
        out += text[i++];
    next:;
    }
    return out;
}

// ---------------------------------------------------------------- TSimpleSock

TSimpleSock::TSimpleSock() : FLock(std::make_unique<TSemaphore>(1))
{
    // CreateHandle is virtual: subclasses that need it call it in their own constructor.
}

TSimpleSock::~TSimpleSock()
{
    OnOpen = nullptr;
    OnClose = nullptr;
    DestroyHandle();
    if (FOpen || FHandle != INVALID_SOCKET) {
        if (FHandle != INVALID_SOCKET) {
            Lock();
            ::close(FHandle);
            FHandle = INVALID_SOCKET;
            Unlock();
        }
        FOpen = false;
    }
}

TSocket TSimpleSock::CreateStreamSocket()
{
    return CreateSocketHandle(AF_INET, SOCK_STREAM, IPPROTO_TCP, WSA_FLAG_NO_HANDLE_INHERIT);
}

TSocket TSimpleSock::CreateDatagramSocket()
{
    return CreateSocketHandle(AF_INET, SOCK_DGRAM, IPPROTO_UDP, WSA_FLAG_NO_HANDLE_INHERIT);
}

void TSimpleSock::DoOpen()
{
    Log("Sock: DoOpen");
    FLastError = 0;
    FOpen = true;
    DoOpened();
}

void TSimpleSock::DoClose()
{
    Log("Sock: DoClose");
    if (FOpen) {
        WaitForWrites(5000);
        CancelIO();
        Lock();
        CloseHandleOnly();
        Unlock();
        DoClosed();
    } else if (FHandle != INVALID_SOCKET) {
        Lock();
        ::close(FHandle);
        FHandle = INVALID_SOCKET;
        Unlock();
    }
}

void TSimpleSock::DoOpened()
{
    if (OnOpen)
        OnOpen(this);
}

void TSimpleSock::DoClosed()
{
    FOpen = false;
    if (OnClose)
        OnClose(this);
}

void TSimpleSock::CancelIO()
{
    // Writes go out directly and reads never stay outstanding: nothing to cancel.
}

int64_t TSimpleSock::ReceivePending()
{
    if (FLock->Lock(0)) {
        FlushWrites();
        FLock->Unlock();
    }
    return ReceiveCount();
}

int64_t TSimpleSock::ReceiveCount()
{
    if (!FPendingInput.empty())
        return int64_t(FPendingInput.size());
    if (!FOpen || FHandle == INVALID_SOCKET)
        return -1;
    int64_t result = -1;
    bool peerClosed = false;
    Lock();
    if (SocketReadable(FHandle, 0)) {
        int64_t waiting = SocketBytesWaiting(FHandle);
        if (waiting > 0) {
            result = waiting;
        } else {
            // Readable with nothing to read: the peer closed (or the connection failed).
            char probe;
            int64_t r = ::recv(FHandle, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                CloseHandleOnly();
                peerClosed = true;
            }
        }
    }
    Unlock();
    // OnClose runs once the lock is given back, so that its handler may use the socket.
    if (peerClosed)
        DoClosed();
    return result;
}

bool TSimpleSock::CanRead()
{
    if (!FPendingInput.empty())
        return true;
    return SocketReadable(FHandle, 0);
}

bool TSimpleSock::CanWrite() { return SocketWritable(FHandle, 0); }

bool TSimpleSock::WaitInput(int milliseconds)
{
    if (!FPendingInput.empty())
        return true;
    if (!FOpen || FHandle == INVALID_SOCKET)
        return false;
    return SocketReadable(FHandle, milliseconds);
}

int64_t TSimpleSock::Receive(void* buffer, int64_t size)
{
    if (!FOpen)
        return -1;
    if (!FPendingInput.empty()) {
        int64_t n = std::min<int64_t>(size, int64_t(FPendingInput.size()));
        std::memcpy(buffer, FPendingInput.data(), size_t(n));
        FPendingInput.erase(0, size_t(n));
        return n;
    }
    Lock();
    int64_t r = ::recv(FHandle, buffer, size_t(size), MSG_DONTWAIT);
    if (r < 0)
        SetError(WSAGetLastError());
    Unlock();
    return r;
}

int64_t TSimpleSock::ReceiveFrom(TSockAddrIn& address, void* buffer, int64_t size)
{
    if (!FOpen)
        return -1;
    Lock();
    socklen_t len = sizeof address;
    int64_t r = ::recvfrom(FHandle, buffer, size_t(size), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&address), &len);
    Unlock();
    return r;
}

int64_t TSimpleSock::Send(const void* data, int64_t length)
{
    if (!FOpen)
        return -1;
    Lock();
    int64_t r = ::send(FHandle, data, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0)
        SetError(WSAGetLastError());
    Unlock();
    return r;
}

bool TSimpleSock::ConnectTo(const TSockAddrIn& address, int32_t port, const AnsiString& host,
                            int32_t timeOut)
{
    DoClose();
    Log("Creating TCP Socket");
    FHandle = CreateStreamSocket();
    if (FHandle == INVALID_SOCKET) {
        SetError(WSAGetLastError());
        return false;
    }
    FPendingInput.clear();
    int32_t targetPort = port != -1 ? port : SockAddrPort(address);
    TSockAddrIn target = address;
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(targetPort));

    TSockAddrIn connectTo = target;
    TInternetConnection& proxy = InternetConnection();
    bool viaProxy = UseProxy && proxy.HTTPProxyKind() != -1;
    if (viaProxy) {
        TSockAddrIn p{};
        bool ok = IsDottedIPAddress(proxy.HTTPProxyHost()) ? ResolveAddr(p, proxy.HTTPProxyHost())
                                                            : ResolveHost(p, proxy.HTTPProxyHost());
        if (!ok) {
            ::close(FHandle);
            FHandle = INVALID_SOCKET;
            SetError(WSAHOST_NOT_FOUND);
            return false;
        }
        p.sin_port = htons(uint16_t(proxy.HTTPProxyPort()));
        connectTo = p;
        Log("Using web proxy settings");
        timeOut = 0;
    }
    Log("Connecting to: " + DottedAddress(connectTo) + ":" + std::to_string(SockAddrPort(connectTo)));

    auto fail = [&](int32_t code) {
        Log("Error Code: " + std::to_string(code));
        ::close(FHandle);
        FHandle = INVALID_SOCKET;
        SetError(code);
        return false;
    };

    if (timeOut > 0)
        SetSocketBlocking(FHandle, false);
    int r = ::connect(FHandle, reinterpret_cast<const sockaddr*>(&connectTo), sizeof connectTo);
    if (r != 0 && errno != EINPROGRESS && errno != EINTR)
        return fail(WSAGetLastError());
    if (r != 0) {
        uint64_t start = GetTickCount64();
        for (;;) {
            if (SocketWritable(FHandle, kPollSliceMs)) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0)
                    return fail(WSAErrorFromErrno(err));
                break;
            }
            if (timeOut <= 0 || GetTickCount64() - start > uint64_t(timeOut) * 1000)
                return fail(WSAETIMEDOUT);
        }
        Log("Connected non-blocking socket");
        if (timeOut > 0)
            SetSocketBlocking(FHandle, true);
        DoOpen();
        return true;
    }

    if (viaProxy) {
        FOpen = true;
        AnsiString name = host;
        if (!host.empty()) {
            Log("Proxy connection to host: " + host + ":" + std::to_string(targetPort));
        } else {
            name = DottedAddress(target);
            Log("Proxy connection to address: " + name + ":" + std::to_string(targetPort));
        }
        AnsiString request = "CONNECT " + name + ":" + std::to_string(targetPort) + " HTTP/1.1\r\n\r\n";
        SendAll(this, request.data(), int64_t(request.size()), 30);
        Log("Waiting for proxy response");
        AnsiString answer;
        uint64_t start = GetTickCount64();
        size_t end = AnsiString::npos;
        bool tooLong = false;
        while (FOpen) {
            WaitInput(kPollSliceMs);
            answer += ReadAvailable();
            end = answer.find("\r\n\r\n");
            if (end != AnsiString::npos)
                break;
            if (int64_t(answer.size()) > kMaxProtocolLine) {
                tooLong = true;
                break;
            }
            if (GetTickCount64() - start > 29999)
                break;
        }
        if (end == AnsiString::npos || end > size_t(kMaxProtocolLine)) {
            FOpen = false;
            Log((tooLong ? "Proxy connection response too long: " : "Proxy connection timed-out: ") +
                answer.substr(0, 256));
            if (FHandle != INVALID_SOCKET)
                ::close(FHandle);
            FHandle = INVALID_SOCKET;
            SetError(WSAETIMEDOUT);
            return false;
        }
        AnsiString head = answer.substr(0, end);
        Log("Proxy connection response: " + head);
        // Only a 2xx answer opens the tunnel; anything else is the proxy's refusal.
        size_t blank = head.find(' ');
        if (head.compare(0, 5, "HTTP/") != 0 || blank == AnsiString::npos || blank + 1 >= head.size() ||
            head[blank + 1] != '2') {
            FOpen = false;
            Log("Proxy connection refused");
            if (FHandle != INVALID_SOCKET)
                ::close(FHandle);
            FHandle = INVALID_SOCKET;
            SetError(WSAECONNREFUSED);
            return false;
        }
        FPendingInput = answer.substr(end + 4);
        DoOpen();
        return true;
    }
    Log("Connected");
    DoOpen();
    return true;
}

bool TSimpleSock::ConnectAddr(const AnsiString& address, int32_t port, int32_t timeOut)
{
    Log("Connect Addr: " + address);
    TSockAddrIn a{};
    if (!ResolveAddr(a, address)) {
        SetError(WSAHOST_NOT_FOUND);
        return false;
    }
    return ConnectTo(a, port, AnsiString(), timeOut);
}

bool TSimpleSock::ConnectHost(const AnsiString& host, int32_t port, int32_t timeOut)
{
    Log("Connect Host: " + host);
    TSockAddrIn a{};
    a.sin_family = AF_INET;
    bool viaProxy = UseProxy && InternetConnection().HTTPProxyKind() != -1;
    if (!viaProxy && !ResolveHost(a, host)) {
        SetError(WSAHOST_NOT_FOUND);
        return false;
    }
    return ConnectTo(a, port, viaProxy ? host : AnsiString(), timeOut);
}

bool TSimpleSock::ResolveAddr(TSockAddrIn& address, const AnsiString& text)
{
    Log("Resolve Addr: " + text);
    if (ParseDottedAddress(text, address))
        return true;
    Log("Could not resolve address");
    return false;
}

bool TSimpleSock::ResolveHost(TSockAddrIn& address, const AnsiString& name)
{
    Log("Resolve Host: " + name);
    if (ResolveHostAddress(name, address)) {
        Log("Resolved to: " + DottedAddress(address));
        return true;
    }
    Log("Could not resolve host");
    return false;
}

void TSimpleSock::AttachHandle(TSocket handle)
{
    DoClose();
    FHandle = handle;
    if (handle != INVALID_SOCKET)
        DoOpen();
}

void TSimpleSock::CloseHandleOnly()
{
    if (FHandle == INVALID_SOCKET)
        return;
    Log("Closing socket " + std::to_string(FHandle));
    if (::shutdown(FHandle, SHUT_RDWR) != 0 && errno != ENOTCONN)
        Log("shutdown Result: " + std::to_string(WSAGetLastError()));
    if (::close(FHandle) != 0)
        Log("closesocket Result: " + std::to_string(WSAGetLastError()));
    FHandle = INVALID_SOCKET;
}

void TSimpleSock::CloseSocket()
{
    Lock();
    CloseHandleOnly();
    Unlock();
    DoClosed();
}

void TSimpleSock::Close()
{
    if (FOpen)
        DoClose();
}

int64_t TSimpleSock::SendText(const AnsiString& text, bool addCRLF)
{
    if (text.empty())
        return 0;
    AnsiString data = addCRLF ? text + "\r\n" : text;
    return Send(data.data(), int64_t(data.size()));
}

AnsiString TSimpleSock::ReadAvailable()
{
    if (!FPendingInput.empty()) {
        AnsiString result;
        result.swap(FPendingInput);
        return result;
    }
    int64_t count = ReceiveCount();
    if (count <= 0)
        return AnsiString();
    AnsiString result(size_t(count), '\0');
    int64_t got = Receive(result.data(), count);
    if (got <= 0)
        return AnsiString();
    result.resize(size_t(got));
    return result;
}

bool TSimpleSock::SetReceiveBufferSize(int bytes)
{
    return ::setsockopt(FHandle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

int TSimpleSock::ReceiveBufferSize() const
{
    int bytes = 0;
    socklen_t len = sizeof bytes;
    if (::getsockopt(FHandle, SOL_SOCKET, SO_RCVBUF, &bytes, &len) != 0)
        return 0;
    return bytes;
}

bool TSimpleSock::SetSendBufferSize(int bytes)
{
    return ::setsockopt(FHandle, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

int64_t SendAll(TSimpleSock* socket, const void* data, int64_t length, int32_t timeOut)
{
    const char* p = static_cast<const char*>(data);
    int64_t sent = 0;
    uint64_t last = GetTickCount64();
    while (socket->Open() && sent < length) {
        int64_t r = socket->Send(p + sent, length - sent);
        if (r > 0) {
            sent += r;
            last = GetTickCount64();
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        if (GetTickCount64() - last > uint64_t(std::max(timeOut, 0)) * 1000)
            break;
        SocketWritable(socket->Handle(), kPollSliceMs);
    }
    return sent;
}

// ---------------------------------------------------------------- TSimpleServerSocket

TSimpleServerSocket::TSimpleServerSocket() { CreateHandle(); }

void TSimpleServerSocket::CreateHandle() { AttachHandle(CreateStreamSocket()); }

void TSimpleServerSocket::DoClose()
{
    Listening = false;
    Bound = false;
    if (FHandle != INVALID_SOCKET) {
        linger l{0, 0};
        ::setsockopt(FHandle, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    Log("Closing socket " + std::to_string(FHandle) + " (open:" + (FOpen ? "1" : "0") + ")");
    TSimpleSock::DoClose();
    Log("Closed socket " + std::to_string(FHandle) + " (open:" + (FOpen ? "1" : "0") + ")");
}

int64_t TSimpleServerSocket::ReceiveCount()
{
    if (Listening)
        return 0;
    return TSimpleSock::ReceiveCount();
}

namespace {
// Connections the kernel keeps waiting for a listener to accept: callers that come while a
// flood of connections is being refused still find room in the queue (with 5 a burst of a
// few attackers' reconnects kept everyone else out).
constexpr int32_t kListenBacklog = 128;
} // namespace

bool TSimpleServerSocket::Listen(int32_t port)
{
    return ListenOn(MakeSockAddr(INADDR_ANY, uint16_t(port)), kListenBacklog);
}

bool TSimpleServerSocket::ListenOn(const TSockAddrIn& address, int32_t backlog)
{
    AnsiString where = DottedAddress(address) + ":" + std::to_string(SockAddrPort(address));
    Log("Listen To: " + where);
    if (!FOpen)
        AttachHandle(CreateStreamSocket());
    if (!Bound) {
        Log("Binding To: " + where);
        int one = 1;
        ::setsockopt(FHandle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(FHandle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            SetError(WSAGetLastError());
            Log("Error Code " + std::to_string(FLastError));
            return false;
        }
        Log("Success(BindTo)");
        Bound = true;
    }
    if (::listen(FHandle, backlog) != 0) {
        SetError(WSAGetLastError());
        Log("Error Code " + std::to_string(FLastError));
        return false;
    }
    Log("Success(ListenTo)");
    Listening = true;
    DoOpen();
    return true;
}

bool ConnectionPending(TSimpleServerSocket* socket)
{
    return socket && socket->Open() && socket->Listening && SocketReadable(socket->Handle(), 0);
}

TSimpleSockServer* AcceptConnection(TSimpleServerSocket* socket, TSockAddrIn& address)
{
    if (!ConnectionPending(socket))
        return nullptr;
    socklen_t len = sizeof address;
    int fd = ::accept4(socket->Handle(), reinterpret_cast<sockaddr*>(&address), &len, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto* server = new TSimpleSockServer;
    server->AttachHandle(fd);
    return server;
}

// ---------------------------------------------------------------- TSimpleCmd

TSimpleCmd::TSimpleCmd() : FSocket(new TSimpleSockCmd), FOwnsSocket(true) { InitSocket(); }

TSimpleCmd::TSimpleCmd(TSimpleSockCmd* socket, bool ownsSocket) : FSocket(socket), FOwnsSocket(ownsSocket)
{
    InitSocket();
}

void TSimpleCmd::InitSocket()
{
    FSocket->OnOpen = [this](TObject* s) { SocketConnected(s); };
    FSocket->OnClose = [this](TObject* s) { SocketDisconnected(s); };
}

TSimpleCmd::~TSimpleCmd()
{
    FSocket->OnOpen = nullptr;
    FSocket->OnClose = nullptr;
    if (FOwnsSocket)
        delete FSocket;
}

void TSimpleCmd::SocketConnected(TObject*)
{
    DebugLog("Connect");
    FConnected = true;
    DoConnect();
}

void TSimpleCmd::SocketDisconnected(TObject*)
{
    DebugLog("Disconnect");
    FConnected = false;
    DoDisconnect();
}

void TSimpleCmd::DoConnect()
{
    if (OnConnect)
        OnConnect(this);
}

void TSimpleCmd::DoDisconnect()
{
    if (OnDisconnect)
        OnDisconnect(this);
}

bool TSimpleCmd::SetSocketParameters()
{
    if (!UseWinInet) {
        DebugLog("Setting socket parameters");
        // Raised to 32768 bytes when smaller; a larger buffer the system tunes itself stays,
        // since fixing it would also stop the system from growing it.
        if (FSocket->ReceiveBufferSize() < 32768)
            FSocket->SetReceiveBufferSize(32768);
    }
    return true;
}

void TSimpleCmd::Process()
{
    if (OnProcess)
        OnProcess(this);
    FSocket->ReceivePending();
}

void TSimpleCmd::SetOnDebug(TOnDebug handler)
{
    OnDebug = handler;
    FSocket->OnDebug = handler;
}

void TSimpleCmd::DebugLog(const AnsiString& message)
{
    if (OnDebug)
        OnDebug(this, message);
}

bool TSimpleCmd::Connect(const AnsiString& host, int32_t port, bool forceWinInet, int32_t timeOut)
{
    if (timeOut == -1)
        timeOut = DefaultTimeOut;
    DebugLog("Connecting to: " + host + " on port " + std::to_string(port) + " with time-out of " +
             std::to_string(timeOut) + " seconds");
    FInputBuffer.clear();
    FInputStart = 0;
    FSearchFrom = 0;
    if (!forceWinInet && !UseWinInet) {
        FConnectedHost.clear();
        bool ok = IsDottedIPAddress(host) ? FSocket->ConnectAddr(host, port, timeOut)
                                          : FSocket->ConnectHost(host, port, timeOut);
        if (ok && SetSocketParameters())
            return true;
        DebugLog("Connection Failed");
        return false;
    }
    // The TLS transport connects per request; here the session only remembers its target.
    FWinInetSession = true;
    FConnectedHost = host;
    FConnectedPort = port;
    return !host.empty();
}

void TSimpleCmd::Close()
{
    DebugLog("Close");
    FSocket->DoClose();
}

int64_t TSimpleCmd::SendLine(const AnsiString& text, bool addEOL)
{
    AnsiString data = addEOL ? text + EOL : text;
    return SendAll(FSocket, data.data(), int64_t(data.size()), DefaultTimeOut);
}

int64_t TSimpleCmd::SendStream(TStream& stream, int64_t count)
{
    std::vector<char> buffer(8192);
    int64_t total = 0;
    while (FConnected && count != 0) {
        int64_t want = (count < 0 || count > 8191) ? 8192 : count;
        int64_t got = stream.Read(buffer.data(), want);
        if (got <= 0)
            break;
        Process();
        int64_t sent = SendAll(FSocket, buffer.data(), got, DefaultTimeOut);
        total += sent;
        if (sent < got)
            break;
        if (count > 0)
            count -= got;
    }
    return total;
}

void TSimpleCmd::DetectEOL()
{
    size_t lf = FInputBuffer.find('\n', FInputStart);
    if (lf != AnsiString::npos) {
        SetEOL((lf > FInputStart && FInputBuffer[lf - 1] == '\r') ? "\r\n" : "\n");
        return;
    }
    size_t cr = FInputBuffer.find('\r', FInputStart);
    if (cr != AnsiString::npos && cr + 1 < FInputBuffer.size())
        SetEOL("\r");
}

void TSimpleCmd::SetEOL(const AnsiString& eol)
{
    EOL = eol;
    AutoEOL = false;
    FSearchFrom = 0;
}

size_t TSimpleCmd::FindEOL()
{
    const size_t at = FInputBuffer.find(EOL, std::max(FInputStart, FSearchFrom));
    // Text already searched is not searched again while the line grows.
    if (at == AnsiString::npos)
        FSearchFrom = FInputBuffer.size() + 1 > EOL.size() ? FInputBuffer.size() + 1 - EOL.size() : 0;
    return at;
}

bool TSimpleCmd::ReceiveChunk()
{
    const int64_t waiting = FSocket->ReceivePending();
    if (waiting <= 0)
        return false;
    // Only the unread rest of the buffer is kept: no whole line is left in it when more is read.
    if (FInputStart > 0) {
        FInputBuffer.erase(0, FInputStart);
        FSearchFrom -= std::min(FSearchFrom, FInputStart);
        FInputStart = 0;
    }
    const int64_t want = std::min(waiting, kReadChunk);
    const size_t had = FInputBuffer.size();
    FInputBuffer.resize(had + size_t(want));
    const int64_t got = FSocket->Receive(FInputBuffer.data() + had, want);
    FInputBuffer.resize(had + size_t(std::max<int64_t>(got, 0)));
    return got > 0;
}

bool TSimpleCmd::ReadLine(AnsiString& line, int32_t timeOut)
{
    if (timeOut == -1)
        timeOut = DefaultTimeOut;
    line.clear();
    uint64_t start = GetTickCount64();
    while (FInputBuffer.size() > FInputStart || (FConnected && FSocket->Open())) {
        if (OnProcess)
            OnProcess(this);
        if (AutoEOL)
            DetectEOL();
        // A line already received is taken before more is read, so what the peer sends ahead
        // waits in the socket, not here.
        size_t at = FindEOL();
        bool got = false;
        if (at == AnsiString::npos &&
            int64_t(FInputBuffer.size() - FInputStart) < kMaxProtocolLine + int64_t(EOL.size())) {
            got = ReceiveChunk();
            if (got) {
                start = GetTickCount64();
                if (AutoEOL)
                    DetectEOL();
                at = FindEOL();
            }
        }
        if (at != AnsiString::npos && at - FInputStart <= size_t(kMaxProtocolLine)) {
            line = FInputBuffer.substr(FInputStart, at - FInputStart);
            FInputStart = at + EOL.size();
            if (FInputStart >= FInputBuffer.size()) {
                FInputBuffer.clear();
                FInputStart = 0;
                FSearchFrom = 0;
            }
            return true;
        }
        if (at != AnsiString::npos ||
            int64_t(FInputBuffer.size() - FInputStart) >= kMaxProtocolLine + int64_t(EOL.size())) {
            // A line longer than any protocol allows: the stream can no longer be trusted.
            DebugLog("Line too long");
            FInputBuffer.clear();
            FInputStart = 0;
            FSearchFrom = 0;
            Close();
            return false;
        }
        bool open = FConnected && FSocket->Open();
        uint64_t elapsed = (GetTickCount64() - start) / 1000;
        if ((timeOut == 0 && open) || elapsed < uint64_t(std::max(timeOut, 0))) {
            if (!got && !FSocket->WaitInput(kPollSliceMs) && !open)
                Sleep(kPollSliceMs);
            continue;
        }
        if (AutoEOL && FInputBuffer.find('\r', FInputStart) != AnsiString::npos) {
            SetEOL("\r");
            continue;
        }
        return false;
    }
    return false;
}

} // namespace kym
