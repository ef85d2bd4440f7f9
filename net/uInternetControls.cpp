/*
 * Runs HTTP and FTP client sessions over TCP sockets, directly or through a proxy. Input on the
 * main connection passes through Buffer: Pump fills it in short waits and calls OnPump, while
 * ReadUntil, ReadHeaderLines and ReadToStream take bytes out. Connect must come first and runs
 * Handshake when a proxy is set. HTTP downloads rely on the server closing the connection to end
 * the body. An FTP transfer goes through OpenDataChannel, TransferCommand and WaitDataConnection,
 * then SendData or ReceiveData, and ends with CloseDataChannel.
 */
#include "net/uInternetControls.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "foundation/uBase64.h"
#include "net/uSimpleSock.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

constexpr int64_t kPieceSize = 4096;

bool AllNumeric(const AnsiString& text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == ':'))
            return false;
    return !text.empty();
}

uint64_t Now() { return GetTickCount64(); }

// CR, LF or NUL inside a name could end a command line early, so callers refuse such text. The
// length 3 is needed because a plain C string would stop before the NUL.
bool HasLineBreak(const AnsiString& text)
{
    return text.find_first_of(AnsiString("\r\n\0", 3)) != AnsiString::npos;
}

// Reads what the socket has (up to `limit` bytes); false when the peer closed or failed.
bool ReadWaiting(TSocket socket, AnsiString& into, int64_t limit)
{
    char piece[kPieceSize];
    int64_t taken = 0;
    while (taken < limit) {
        int64_t r = ::recv(socket, piece, sizeof piece, MSG_DONTWAIT);
        if (r > 0) {
            into.append(piece, size_t(r));
            taken += r;
            continue;
        }
        if (r == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- TSocketControl

TSocketControl::TSocketControl() = default;

TSocketControl::~TSocketControl() { CloseSocket(); }

void TSocketControl::Debug(const AnsiString& text)
{
    if (OnDebug)
        OnDebug(this, text);
}

// May be called again on a closed socket. Buffer is left as it is, so bytes that came in before
// the close can still be read; Close drops those too.
void TSocketControl::CloseSocket()
{
    if (FSocket != INVALID_SOCKET) {
        ::shutdown(FSocket, SHUT_RDWR);
        ::close(FSocket);
    }
    FSocket = INVALID_SOCKET;
    FConnected = false;
    FConnecting = false;
}

bool TSocketControl::PeerAddress(TSockAddrIn& address) const
{
    return FSocket != INVALID_SOCKET && PeerSocketAddress(FSocket, address);
}

bool TSocketControl::LocalAddress(TSockAddrIn& address) const
{
    return FSocket != INVALID_SOCKET && LocalSocketAddress(FSocket, address);
}

// One step of waiting: runs OnPump, then either finishes a pending connect or reads what has
// arrived. Apart from OnPump it blocks for about one poll slice at most, so callers loop over it
// and test their own time limits.
void TSocketControl::Pump()
{
    if (OnPump)
        OnPump();
    if (FSocket == INVALID_SOCKET)
        return;
    if (FConnecting) {
        // A pending connect turns writable on failure as well as on success; SO_ERROR tells which.
        if (SocketWritable(FSocket, kPollSliceMs)) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &err, &len);
            FConnecting = false;
            if (err != 0) {
                LastError = WSAErrorFromErrno(err);
                Failed = true;
                CloseSocket();
            } else {
                FConnected = true;
            }
        }
        return;
    }
    if (!FConnected)
        return;
    // With bytes already in Buffer the test does not wait, so a caller that can go on is not held
    // up.
    if (SocketReadable(FSocket, Buffer.empty() ? kPollSliceMs : 0)) {
        if (!ReadWaiting(FSocket, Buffer, 1 << 20)) {
            ::close(FSocket);
            // The peer has closed, but Buffer stays, as the last reply may have come together with
            // the close.
            FSocket = INVALID_SOCKET;
            FConnected = false;
        }
    }
}

// When IsConnected already holds, this just empties Buffer. Otherwise it resolves the proxy or,
// without one, the host, connects and lets Handshake prepare the proxy. LastError holds the cause
// of a lookup, socket or time-out failure, but is not set for a refused handshake.
bool TSocketControl::Connect()
{
    Buffer.clear();
    if (!IsConnected()) {
        AnsiString target = Proxy.empty() ? Host : Proxy;
        bool numeric = AllNumeric(target);
        size_t colon = target.find(':');
        AnsiString name = target.substr(0, colon);
        int32_t port = DefaultPort;
        if (colon != AnsiString::npos) {
            AnsiString digits = target.substr(colon + 1);
            char* end = nullptr;
            long value = std::strtol(digits.c_str(), &end, 10);
            // The port must be a whole number from 1 to 65535: "proxy:8080" gives 8080, while
            // "proxy:", "proxy:80x" and "proxy:70000" fall back to DefaultPort.
            if (!digits.empty() && end && *end == '\0' && value > 0 && value < 65536)
                port = int32_t(value);
        }
        Debug("Connecting to: " + name + ":" + std::to_string(port));
        Failed = false;
        TSockAddrIn address{};
        bool resolved = numeric ? ParseDottedAddress(name, address) : ResolveHostAddress(name, address);
        if (!resolved) {
            LastError = WSAHOST_NOT_FOUND;
            Failed = true;
            return false;
        }
        address.sin_port = htons(uint16_t(port));
        CloseSocket();
        FSocket = CreateSocketHandle(AF_INET, SOCK_STREAM, IPPROTO_TCP, WSA_FLAG_NO_HANDLE_INHERIT);
        if (FSocket == INVALID_SOCKET) {
            LastError = WSAGetLastError();
            Failed = true;
            return false;
        }
        // Non-blocking, so that the loop below can keep calling OnPump and stop after 30 seconds
        // instead of sitting in connect.
        SetSocketBlocking(FSocket, false);
        if (::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            FConnected = true;
        } else if (errno == EINPROGRESS) {
            FConnecting = true;
        } else {
            LastError = WSAGetLastError();
            Failed = true;
            CloseSocket();
            return false;
        }
        uint64_t start = Now();
        while (!FConnected && !Failed && Now() - start < 30000)
            Pump();
        if (!FConnected) {
            // Failed unset here means that time ran out; a connect error has already put its own
            // code into LastError.
            if (!Failed)
                LastError = WSAETIMEDOUT;
            CloseSocket();
            return false;
        }
        if (!Proxy.empty() && !Handshake())
            Close();
    }
    return IsConnected();
}

void TSocketControl::CheckConnected()
{
    if (!IsConnected())
        throw ESocketError("Not Connected");
}

// Sends the bytes in as many partial sends as it takes. TimeOut is in seconds and counts from the
// last progress, so a slow but moving transfer goes on; 0 or less means no limit. A socket error
// closes the connection and returns without throwing, so the caller has to judge by the connection
// or the reply.
void TSocketControl::SendBuffer(const void* bytes, int64_t count)
{
    CheckConnected();
    const char* p = static_cast<const char*>(bytes);
    int64_t sent = 0;
    LastActivity = Now();
    while (FConnected && sent < count) {
        int64_t r = SocketSend(FSocket, p + sent, count - sent);
        if (r > 0) {
            sent += r;
            LastActivity = Now();
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            CloseSocket();
            return;
        }
        if (TimeOut > 0 && Now() - LastActivity > uint64_t(TimeOut) * 1000)
            throw ESocketError("Timed Out");
        if (OnPump)
            OnPump();
        SocketWritable(FSocket, kPollSliceMs);
    }
}

void TSocketControl::SendText(const AnsiString& text) { SendBuffer(text.data(), int64_t(text.size())); }

// Throws away late input until a turn brings nothing or a second has gone by, so a peer that keeps
// sending cannot hold it.
void TSocketControl::DrainInput()
{
    uint64_t start = Now();
    for (;;) {
        Buffer.clear();
        Pump();
        if (Buffer.empty() || Now() - start > 1000)
            break;
    }
    Buffer.clear();
}

// Returns text up to and including the delimiter and leaves the rest in Buffer. timeOut is in
// seconds, -1 takes TimeOut, and new bytes restart the count. When the connection ends or time
// runs out, the unfinished text is returned, so a result need not end with the delimiter.
AnsiString TSocketControl::ReadUntil(const AnsiString& delimiter, int32_t timeOut)
{
    AnsiString text;
    if (timeOut == -1)
        timeOut = TimeOut;
    uint64_t start = Now();
    int passes = 0;
    for (;;) {
        size_t before = Buffer.size();
        Pump();
        if (Buffer.size() > before) {
            start = Now();
            ++passes;
        }
        size_t at = Buffer.find(delimiter);
        if (at != AnsiString::npos && at <= size_t(kMaxProtocolLine)) {
            text = Buffer.substr(0, at + delimiter.size());
            Buffer.erase(0, at + delimiter.size());
            return text;
        }
        // Also reached when the delimiter lies beyond the limit; a peer that never ends its line
        // cannot fill the memory.
        if (int64_t(Buffer.size()) > kMaxProtocolLine) {
            Debug("Line too long");
            Buffer.clear();
            CloseSocket();
            return AnsiString();
        }
        if (!FConnected || (timeOut > 0 && Now() - start > uint64_t(timeOut) * 1000)) {
            text.swap(Buffer);
            Buffer.clear();
            return text;
        }
        if (passes >= 5)
            return AnsiString();
    }
}

// Collects lines up to the blank one, which is consumed, and leaves the start of the body in
// Buffer. A blank line has two characters at most, CR and LF; an empty result after a time-out
// ends the loop as well.
AnsiString TSocketControl::ReadHeaderLines()
{
    AnsiString block;
    for (;;) {
        AnsiString line = ReadLine(-1);
        if (line.size() < 3)
            break;
        block += line;
        if (int64_t(block.size()) > kMaxProtocolLine) {
            Debug("Header block too long");
            CloseSocket();
            Buffer.clear();
            block.clear();
            break;
        }
        if (!IsConnected())
            break;
    }
    LastHeaders = block;
    return block;
}

// Bytes that arrived together with the headers are still in Buffer and are written first. Silence
// longer than TimeOut throws, with the part received so far already in the stream.
void TSocketControl::ReadToStream(TStream& stream)
{
    uint64_t start = Now();
    while (IsConnected()) {
        Pump();
        if (!Buffer.empty()) {
            stream.WriteBuffer(Buffer.data(), int64_t(Buffer.size()));
            Buffer.clear();
            start = Now();
        } else if (TimeOut > 0 && Now() - start > uint64_t(TimeOut) * 1000) {
            throw ESocketError("Timed Out");
        }
    }
}

// LastReply is cleared first so that a failed send cannot leave the previous command's reply to be
// judged. Pass log as false for text that holds a password or credentials.
bool TSocketControl::Command(const AnsiString& text, bool log, int32_t timeOut)
{
    LastReply.clear();
    if (log)
        Debug(text);
    SendText(text);
    ReadReply(timeOut);
    return ReplyOK();
}

bool TSocketControl::ConnectTo(const AnsiString& host)
{
    Host = host;
    return Connect();
}

void TSocketControl::Close()
{
    CloseSocket();
    Buffer.clear();
}

void TSocketControl::ReadReply(int32_t timeOut)
{
    LastReply = ReadLine(timeOut);
    AnsiString shown = LastReply;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
        shown.pop_back();
    Debug(shown);
}

// A 1xx reply counts as success because transfer commands first answer with one, such as 150. A
// 3xx does not, which is why Login looks at the first digit itself.
bool TSocketControl::ReplyOK()
{
    return LastReply.size() >= 3 && (LastReply[0] == '1' || LastReply[0] == '2');
}

// ---------------------------------------------------------------- THTTPControl

bool THTTPControl::Handshake()
{
    if (ProxyForm != 0)
        return true;
    AnsiString target = Host;
    if (target.find(':') == AnsiString::npos)
        target += ":80";
    bool ok = Command("CONNECT " + target + " HTTP/1.0\r\n\r\n", true, -1);
    // Takes the rest of the proxy's answer out of Buffer, so that the next reply read is the
    // target's own.
    ReadHeaderLines();
    return ok;
}

// Credentials last until this is called. Get and PostForm call the base Close after a refused
// answer and so keep them; Put, once its request is answered, ends here and clears them.
void THTTPControl::Close()
{
    TSocketControl::Close();
    Credentials.clear();
}

// "HTTP/1.0 200 OK" passes by the digit after the first blank; a redirect (3xx) counts as a
// failure.
bool THTTPControl::ReplyOK()
{
    if (LastReply.compare(0, 5, "HTTP/") != 0)
        return false;
    size_t blank = LastReply.find(' ');
    return blank != AnsiString::npos && blank + 1 < LastReply.size() &&
           (LastReply[blank + 1] == '1' || LastReply[blank + 1] == '2');
}

AnsiString THTTPControl::RequestURI(const AnsiString& path) const
{
    if (Proxy.empty() || ProxyForm != 1)
        return path;
    AnsiString host = Host;
    if (DefaultPort != 80 && Host.find(':') == AnsiString::npos)
        host += ":" + std::to_string(DefaultPort);
    return "http://" + host + path;
}

AnsiString THTTPControl::HostHeader() const
{
    return "Host: " + Host.substr(0, Host.find(':')) + "\r\n";
}

// extraHeaders may hold several lines, so just a NUL is refused there. Callers ask before Connect,
// so a refused request causes no traffic.
bool THTTPControl::Refused(const AnsiString& path, const AnsiString& extraHeaders)
{
    // A path or credentials that carry a line break would add lines of their own.
    if (HasLineBreak(path) || HasLineBreak(Credentials) || extraHeaders.find('\0') != AnsiString::npos) {
        Debug("Refused request with a line break in its path");
        return true;
    }
    return false;
}

bool THTTPControl::SendRequest(const AnsiString& verb, const AnsiString& path,
                               const AnsiString& extraHeaders, const AnsiString& data, bool form)
{
    AnsiString request = verb + " " + RequestURI(path) + " HTTP/1.0\r\n";
    request += extraHeaders;
    if (!extraHeaders.empty() && extraHeaders.back() != '\n')
        request += "\r\n";
    request += HostHeader();
    if (!Credentials.empty())
        request += "Authorization: Basic " + Base64Encode(Credentials) + "\r\n";
    if (form && !data.empty())
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(data.size()) + "\r\n";
    request += "\r\n";
    if (form)
        request += data;
    return Command(request, false, -1);
}

// Returns the header block, or an empty string on failure. The body is written to the stream while
// it arrives, so after a failure the stream may hold a part of it.
AnsiString THTTPControl::Get(const AnsiString& path, const AnsiString& extraHeaders, TStream& stream)
{
    if (Refused(path, extraHeaders) || !Connect())
        return AnsiString();
    Debug("Retrieving File " + path);
    if (SendRequest("GET", path, extraHeaders, AnsiString(), false)) {
        AnsiString headers = ReadHeaderLines();
        // The stream may hold earlier content, so the length of the body is measured from here.
        const int64_t before = stream.Seek(0, soCurrent);
        ReadToStream(stream);
        // A body shorter than its announced length is a failed transfer.
        const size_t at = FindText(headers, "Content-Length:");
        if (at != AnsiString::npos) {
            // 15 is the length of "Content-Length:". Text that is no number gives -1, which skips
            // the check; with 500 announced and 300 received the result is empty.
            const int64_t expected = StrToInt64Def(Trim(headers.substr(at + 15, headers.find('\n', at) - at - 15)), -1);
            if (expected >= 0 && stream.Seek(0, soCurrent) - before < expected) {
                Debug("Body shorter than its Content-Length");
                return AnsiString();
            }
        }
        return headers;
    }
    ReadHeaderLines();
    // The rest of a refused answer is of no use; the next request connects afresh.
    TSocketControl::Close();
    return AnsiString();
}

// Sends the headers first and waits briefly for a sign before the body follows. A null stream goes
// as an empty body of length 0. The stream is owned here and is released before the final reply is
// awaited.
bool THTTPControl::Put(const AnsiString& path, const AnsiString& extraHeaders, std::unique_ptr<TStream> stream)
{
    if (Refused(path, extraHeaders) || !Connect())
        return false;
    Debug("Transmitting File " + path);
    const int64_t size = stream ? stream->GetSize() : 0;
    AnsiString request = "PUT " + RequestURI(path) + " HTTP/1.0\r\n" + extraHeaders;
    if (!extraHeaders.empty() && extraHeaders.back() != '\n')
        request += "\r\n";
    request += HostHeader();
    if (!Credentials.empty())
        request += "Authorization: Basic " + Base64Encode(Credentials) + "\r\n";
    request += "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    LastReply.clear();
    SendText(request);
    auto isInterim = [this] {
        const size_t blank = LastReply.find(' ');
        return LastReply.compare(0, 5, "HTTP/") == 0 && blank != AnsiString::npos && blank + 1 < LastReply.size() &&
               LastReply[blank + 1] == '1';
    };
    // An interim reply (or a second of silence) lets the body go; a final reply refuses it.
    const uint64_t waitStart = Now();
    // Looks at Buffer without taking anything out, so a second of silence is not an error and an
    // early reply remains for ReadReply.
    while (IsConnected() && Buffer.find('\n') == AnsiString::npos && Now() - waitStart < 1000)
        Pump();
    if (Buffer.find('\n') != AnsiString::npos) {
        ReadReply(-1);
        if (!isInterim()) {
            ReadHeaderLines();
            const bool ok = ReplyOK();
            Close();
            return ok;
        }
        ReadHeaderLines();
    }
    if (stream) {
        // Content-Length was taken from the whole stream, so sending starts at its beginning
        // whatever its position was.
        stream->SetPosition(0);
        std::vector<char> piece(kPieceSize);
        for (;;) {
            int64_t got = stream->Read(piece.data(), int64_t(piece.size()));
            if (got <= 0)
                break;
            SendBuffer(piece.data(), got);
        }
        stream.reset();
    }
    bool ok = false;
    try {
        ReadReply(-1);
        // A 100 may still arrive after the body has gone; it and its headers are skipped to reach
        // the final status.
        while (isInterim()) {
            ReadHeaderLines();
            ReadReply(-1);
        }
        ok = ReplyOK();
    } catch (const std::exception&) {
        ok = false;
    }
    Close();
    return ok;
}

// An empty result stands for a failure as well as for an empty body.
AnsiString THTTPControl::PostForm(const AnsiString& path, const AnsiString& extraHeaders, const AnsiString& data)
{
    if (Refused(path, extraHeaders) || !Connect())
        return AnsiString();
    Debug("Retrieving Posted Data " + path);
    if (SendRequest("POST", path, extraHeaders, data, true)) {
        ReadHeaderLines();
        TStringStream body;
        ReadToStream(body);
        return body.DataString();
    }
    ReadHeaderLines();
    // The rest of a refused answer is of no use; the next request connects afresh.
    TSocketControl::Close();
    return AnsiString();
}

// ---------------------------------------------------------------- TFTPControl

TFTPControl::~TFTPControl()
{
    // The QUIT must go out here, as the base destructor just closes the socket. An exception must
    // not leave a destructor, and CloseData below frees the data sockets even if Close broke off.
    try {
        Close();
    } catch (...) {
    }
    CloseData();
}

bool TFTPControl::Handshake()
{
    if (!Tunnel())
        return true;
    AnsiString target = Host.find(':') == AnsiString::npos ? Host + ":21" : Host;
    if (HasLineBreak(target))
        return false;
    Debug("CONNECT " + target + " HTTP/1.0");
    SendText("CONNECT " + target + " HTTP/1.0\r\n\r\n");
    // The status is checked by hand because ReplyOK expects a digit at the start. ReadHeaderLines
    // stops at the blank line, so an FTP greeting behind it stays for ConnectTo.
    AnsiString status = ReadLine(-1);
    Debug(status.substr(0, status.find_first_of("\r\n")));
    ReadHeaderLines();
    size_t blank = status.find(' ');
    return status.compare(0, 5, "HTTP/") == 0 && blank != AnsiString::npos && blank + 1 < status.size() &&
           status[blank + 1] == '2';
}

void TFTPControl::CheckConnected()
{
    TSocketControl::CheckConnected();
    Stop = false;
}

bool TFTPControl::Command(const AnsiString& text, bool log, int32_t timeOut)
{
    // A late reply to an earlier command would otherwise be taken for the answer to this one.
    DrainInput();
    return TSocketControl::Command(text, log, timeOut);
}

bool TFTPControl::ConnectTo(const AnsiString& host)
{
    if (!TSocketControl::ConnectTo(host))
        return false;
    // The server speaks first, and a greeting such as 421 means that it will not serve this
    // client.
    ReadReply(-1);
    if (!ReplyOK()) {
        Close();
        return false;
    }
    return true;
}

void TFTPControl::Close()
{
    if (LoggedIn) {
        // Cleared before QUIT, because an overlong reply makes ReadReply call Close again.
        LoggedIn = false;
        if (IsConnected()) {
            try {
                Command("QUIT\r\n", true, 5);
            } catch (...) {
            }
        }
    }
    CloseData();
    TSocketControl::Close();
}

void TFTPControl::ReadReply(int32_t timeOut)
{
    auto strip = [](AnsiString s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    };
    AnsiString line = ReadLine(timeOut);
    Debug(strip(line));
    AnsiString reply = line;
    // A dash after the code opens a reply of several lines: "230-Welcome" runs on until a line
    // starts with "230 ". The lines are joined in LastReply, whose first digit still gives the
    // result.
    if (line.size() > 3 && line[3] == '-') {
        AnsiString end = line.substr(0, 3) + " ";
        for (;;) {
            if (!IsConnected())
                break;
            AnsiString next = ReadLine(timeOut);
            if (next.empty())
                break;
            Debug(strip(next));
            reply += next;
            if (int64_t(reply.size()) > kMaxProtocolLine) {
                Debug("Reply too long");
                reply.clear();
                Close();
                break;
            }
            if (next.compare(0, 4, end) == 0)
                break;
        }
    }
    // Set last, since a QUIT sent by Close may have stored a reply of its own.
    LastReply = reply;
}

// The proxy form decides the steps. Form 0 sends "USER user@host"; form 1 logs in at the proxy and
// then does the same; form 2 logs in at the proxy, sends SITE and then the plain user; form 3
// sends OPEN and then the plain user. Other forms send the plain user alone.
bool TFTPControl::Login(const AnsiString& user, const AnsiString& password, const AnsiString& account)
{
    CheckConnected();
    for (const AnsiString* text : std::initializer_list<const AnsiString*>{&user, &password, &account, &ProxyUser, &ProxyPassword, &Host})
        if (HasLineBreak(*text)) {
            Debug("Refused login with a line break in a name");
            return false;
        }
    auto sendPassword = [this](const AnsiString& secret) {
        Debug("PASS ...");
        return Command("PASS " + secret + "\r\n", false, -1);
    };
    if (ProxyForm == 1 || ProxyForm == 2) {
        if (!ProxyUser.empty())
            Command("USER " + ProxyUser + "\r\n", true, -1);
        // Without a ProxyUser nothing was sent, so LastReply is still the earlier one, which right
        // after ConnectTo is the greeting.
        char c = LastReply.empty() ? '\0' : LastReply[0];
        if (c == '3') {
            if (!sendPassword(ProxyPassword))
                return false;
        } else if (c != '1' && c != '2') {
            return false;
        }
    }
    if (ProxyForm == 2 && !Command("SITE " + Host + "\r\n", true, -1))
        return false;
    if (ProxyForm == 3 && !Command("OPEN " + Host + "\r\n", true, -1))
        return false;
    if (ProxyForm == 0 || ProxyForm == 1)
        Command("USER " + user + "@" + Host + "\r\n", true, -1);
    else
        Command("USER " + user + "\r\n", true, -1);
    if (!LastReply.empty()) {
        char c = LastReply[0];
        if (c == '3') {
            if (!sendPassword(password))
                return false;
        } else if (c != '1' && c != '2') {
            return false;
        }
    }
    if (!account.empty() && !Command("ACCT " + account + "\r\n", true, -1))
        return false;
    TransferType = 'A';
    LoggedIn = true;
    return true;
}

void TFTPControl::CloseData()
{
    if (FDataSocket != INVALID_SOCKET)
        ::close(FDataSocket);
    if (FDataServer != INVALID_SOCKET)
        ::close(FDataServer);
    FDataSocket = INVALID_SOCKET;
    FDataServer = INVALID_SOCKET;
    DataOpen = false;
    FPassivePending = false;
    FDataPending.clear();
}

// Settles the transfer type and who connects to whom, before the transfer command is sent. In
// passive mode it notes the address to connect to; in active mode it opens a listening socket and
// announces it.
bool TFTPControl::OpenDataChannel()
{
    Stop = false;
    DataClosed = false;
    CloseData();
    AnsiString type(1, TransferType);
    if (TransferType == 'L')
        type += "8";
    if (!Command("TYPE " + type + "\r\n", true, 10))
        return false;
    if (Passive || Tunnel()) {
        if (Command("PASV\r\n", true, -1)) {
            AnsiString text = LastReply.size() > 4 ? LastReply.substr(4) : AnsiString();
            size_t i = 0;
            while (i < text.size() && !(text[i] >= '0' && text[i] <= '9'))
                ++i;
            std::vector<int64_t> numbers;
            int64_t current = -1;
            // "227 Entering Passive Mode (10,0,0,5,19,137)" gives six numbers, and the port is 19
            // * 256 + 137 = 5001. current is -1 while no digit has come, so an empty place between
            // commas fails the range test below.
            for (; i < text.size(); ++i) {
                char c = text[i];
                if (c >= '0' && c <= '9') {
                    current = (current < 0 ? 0 : current) * 10 + (c - '0');
                    if (current > 65535)
                        break;
                } else if (c == ',') {
                    numbers.push_back(current);
                    current = -1;
                } else {
                    break;
                }
            }
            numbers.push_back(current);
            if (numbers.size() < 6)
                return false;
            for (int k = 0; k < 6; ++k)
                if (numbers[k] < 0 || numbers[k] > 255)
                    return false;
            AnsiString named = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
                               std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
            // The data connection goes to the server this control connection reached; only the
            // port is taken from the reply. Through a tunnel that is the proxy, which is asked
            // for the server's port.
            TSockAddrIn peer{};
            if (!PeerAddress(peer))
                return false;
            uint16_t port = uint16_t(numbers[4] * 256 + numbers[5]);
            TSockAddrIn named4{};
            if (Tunnel()) {
                // peer keeps the proxy's own port here; the server's port goes into the CONNECT
                // line of OpenDataTunnel.
                FTunnelPort = port;
            } else {
                if (!ParseDottedAddress(named, named4) || !SameHostAddress(named4, peer))
                    Debug("PASV names " + named + ", using " + DottedAddress(peer));
                peer.sin_port = htons(port);
            }
            FPassiveAddress = peer;
            // The connection itself waits until TransferCommand has sent its command.
            FPassivePending = true;
            return true;
        }
        // Active mode needs the server to connect back, which a tunnel does not offer. Without a
        // tunnel, Passive stays off for later transfers too.
        if (Tunnel())
            return false;
        Passive = false;
    }
    TSockAddrIn local{};
    if (!LocalAddress(local))
        return false;
    FDataServer = CreateSocketHandle(AF_INET, SOCK_STREAM, IPPROTO_TCP, WSA_FLAG_NO_HANDLE_INHERIT);
    // Port 0 lets the system choose a free port, which LocalSocketAddress reads back after the
    // bind.
    local.sin_port = 0;
    if (FDataServer == INVALID_SOCKET ||
        ::bind(FDataServer, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(FDataServer, 1) != 0 || !LocalSocketAddress(FDataServer, local)) {
        CloseData();
        return false;
    }
    AnsiString address = DottedAddress(local);
    std::replace(address.begin(), address.end(), '.', ',');
    uint16_t port = SockAddrPort(local);
    // Port 5001 goes out as 19,137. The socket is already listening, so the server may connect as
    // soon as it reads this.
    return Command("PORT " + address + "," + std::to_string((port >> 8) & 255) + "," +
                       std::to_string(port & 255) + "\r\n",
                   true, 10);
}

// Connects to the address noted by OpenDataChannel and, with a tunnel, has the proxy pass the
// connection on. On failure no data socket stays open.
bool TFTPControl::ConnectPassiveData()
{
    FPassivePending = false;
    FDataSocket = CreateSocketHandle(AF_INET, SOCK_STREAM, IPPROTO_TCP, WSA_FLAG_NO_HANDLE_INHERIT);
    if (FDataSocket == INVALID_SOCKET)
        return false;
    SetSocketBlocking(FDataSocket, false);
    int r = ::connect(FDataSocket, reinterpret_cast<sockaddr*>(&FPassiveAddress), sizeof FPassiveAddress);
    if (r != 0 && errno != EINPROGRESS) {
        CloseData();
        return false;
    }
    uint64_t start = Now();
    for (;;) {
        if (SocketWritable(FDataSocket, kPollSliceMs)) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(FDataSocket, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                CloseData();
                return false;
            }
            DataActivity = Now();
            if (Tunnel() && !OpenDataTunnel())
                return false;
            DataOpen = true;
            return true;
        }
        if (OnPump)
            OnPump();
        if (Stop || (TimeOut > 0 && Now() - start > uint64_t(TimeOut) * 1000)) {
            CloseData();
            return false;
        }
    }
}

bool TFTPControl::OpenDataTunnel()
{
    AnsiString target = Host.substr(0, Host.find(':')) + ":" + std::to_string(FTunnelPort);
    Debug("CONNECT " + target + " HTTP/1.0 (data)");
    AnsiString request = "CONNECT " + target + " HTTP/1.0\r\n\r\n";
    SetSocketBlocking(FDataSocket, true);
    SocketSend(FDataSocket, request.data(), int64_t(request.size()));
    SetSocketBlocking(FDataSocket, false);
    AnsiString answer;
    uint64_t start = Now();
    size_t end = AnsiString::npos;
    while ((end = answer.find("\r\n\r\n")) == AnsiString::npos) {
        if (int64_t(answer.size()) > kMaxProtocolLine || Stop ||
            (TimeOut > 0 && Now() - start > uint64_t(TimeOut) * 1000)) {
            CloseData();
            return false;
        }
        if (SocketReadable(FDataSocket, kPollSliceMs)) {
            char piece[4096];
            int64_t r = SocketReceive(FDataSocket, piece, sizeof piece);
            if (r <= 0) {
                CloseData();
                return false;
            }
            answer.append(piece, size_t(r));
        }
        if (OnPump)
            OnPump();
    }
    size_t blank = answer.find(' ');
    if (blank == AnsiString::npos || blank > end || answer[blank + 1] != '2') {
        Debug("Proxy refused the data connection: " + answer.substr(0, end));
        CloseData();
        return false;
    }
    // Bytes behind the blank line already belong to the file; ReceiveData writes them first.
    FDataPending = answer.substr(end + 4);
    return true;
}

// Unlike Command, this opens the passive connection between sending and reading the reply. A
// server may hold back its 150 until the data connection stands, and waiting for the reply first
// would then block both sides.
bool TFTPControl::TransferCommand(const AnsiString& text, bool log, int32_t timeOut)
{
    LastReply.clear();
    if (log)
        Debug(text);
    SendText(text);
    if (FPassivePending && !ConnectPassiveData())
        return false;
    ReadReply(timeOut);
    return ReplyOK();
}

// Returns at once in passive mode, where the connection already stands. In active mode it waits
// for the server to connect while Pump keeps reading the control connection; a refused caller does
// not end the wait.
bool TFTPControl::WaitDataConnection()
{
    uint64_t start = Now();
    while (!DataOpen && !DataClosed && !Stop) {
        if (FDataServer != INVALID_SOCKET && SocketReadable(FDataServer, kPollSliceMs)) {
            TSockAddrIn from{};
            socklen_t len = sizeof from;
            int fd = ::accept4(FDataServer, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
            TSockAddrIn peer{};
            if (fd >= 0) {
                // Only the server of the control connection may deliver the data.
                if (PeerAddress(peer) && SameHostAddress(from, peer)) {
                    FDataSocket = fd;
                    ::close(FDataServer);
                    FDataServer = INVALID_SOCKET;
                    DataOpen = true;
                } else {
                    Debug("Refused data connection from " + DottedAddress(from));
                    ::close(fd);
                }
            }
        }
        Pump();
        if (TimeOut > 0 && Now() - start > uint64_t(TimeOut) * 1000)
            break;
        if (!IsConnected())
            break;
    }
    DataActivity = Now();
    return (DataOpen || DataClosed) && !Stop;
}

// A data connection that is still open means the transfer was broken off, and ABOR tells the
// server. A 4xx reply, such as 426 for the transfer, is followed by one for ABOR itself, which is
// read as well to keep replies in step. Errors are dropped so that the caller's own result or
// exception stands.
void TFTPControl::CloseDataChannel()
{
    try {
        if (DataOpen) {
            Command("ABOR\r\n", true, 5);
            while (!LastReply.empty() && LastReply[0] == '4') {
                ReadReply(5);
            }
        }
    } catch (...) {
    }
    CloseData();
}

// The server marks the end of the file by closing the data connection, and its reply on the
// control connection then decides success. On a stop or time-out DataOpen stays true, which makes
// CloseDataChannel send ABOR.
bool TFTPControl::ReceiveData(TStream& stream)
{
    Receiving = true;
    uint64_t start = Now();
    std::vector<char> piece(64 * 1024);
    if (!FDataPending.empty()) {
        stream.WriteBuffer(FDataPending.data(), int64_t(FDataPending.size()));
        Received += int64_t(FDataPending.size());
        FDataPending.clear();
    }
    try {
        while (DataOpen) {
            if (TimeOut != 0 && Now() - start > uint64_t(std::max(TimeOut, 0)) * 1000)
                break;
            if (Stop)
                break;
            if (SocketReadable(FDataSocket, kPollSliceMs)) {
                int64_t r = SocketReceive(FDataSocket, piece.data(), int64_t(piece.size()));
                if (r > 0) {
                    start = Now();
                    stream.WriteBuffer(piece.data(), r);
                    Received += r;
                    DataActivity = Now();
                } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ::close(FDataSocket);
                    FDataSocket = INVALID_SOCKET;
                    DataOpen = false;
                    DataClosed = true;
                }
            }
            if (OnPump)
                OnPump();
        }
    } catch (...) {
        Receiving = false;
        throw;
    }
    Receiving = false;
    if (DataOpen)
        return false;
    ReadReply(-1);
    bool ok = ReplyOK();
    Debug("*** Received " + std::to_string(Received) + " bytes");
    return ok;
}

// Takes over the source; a null one gives false. Success needs the source read to its end and a
// good final reply, so a data connection lost halfway is not mistaken for a complete file.
bool TFTPControl::SendData(std::unique_ptr<TStream> source)
{
    int64_t sent = 0;
    LastActivity = Now();
    std::vector<char> piece(kPieceSize);
    bool exhausted = false;
    while (source && DataOpen) {
        int64_t got = source->Read(piece.data(), int64_t(piece.size()));
        if (got <= 0) {
            exhausted = true;
            break;
        }
        int64_t done = 0;
        while (done < got && DataOpen) {
            if (OnPump)
                OnPump();
            if (SocketWritable(FDataSocket, kPollSliceMs)) {
                int64_t r = SocketSend(FDataSocket, piece.data() + done, got - done);
                if (r > 0) {
                    done += r;
                    sent += r;
                    LastActivity = Now();
                    continue;
                }
                if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    Debug("*** Socket Error " + std::to_string(WSAGetLastError()));
                    return false;
                }
            }
            if (TimeOut != 0 && Now() - LastActivity > uint64_t(std::max(TimeOut, 0)) * 1000) {
                Debug("*** Time-Out, Sent " + std::to_string(sent) + " bytes");
                return false;
            }
            if (Stop)
                return false;
        }
        if (done < got)
            break;
    }
    if (!exhausted) {
        Debug("*** Data Socket Unexpectedly Terminated, Sent " + std::to_string(sent) + " bytes");
        return false;
    }
    Debug("*** Transmit Completed, Sent " + std::to_string(sent) + " bytes");
    source.reset();
    // Closing tells the server that the file is complete. It must come before ReadReply, as the
    // server gives its final reply after that.
    if (FDataSocket != INVALID_SOCKET) {
        ::shutdown(FDataSocket, SHUT_WR);
        ::close(FDataSocket);
        FDataSocket = INVALID_SOCKET;
    }
    DataOpen = false;
    DataClosed = true;
    ReadReply(-1);
    return ReplyOK();
}

static AnsiString PlainName(const AnsiString& name) { return name; }

// Takes over the stream. The chain stops at the first step that fails, so STOR goes out just when
// the channel has been prepared.
bool TFTPControl::Store(const AnsiString& name, std::unique_ptr<TStream> stream, char type)
{
    CheckConnected();
    if (HasLineBreak(name))
        return false;
    TransferType = type;
    bool ok = false;
    if (OpenDataChannel() && TransferCommand("STOR " + PlainName(name) + "\r\n", true, -1) && WaitDataConnection())
        ok = SendData(std::move(stream));
    CloseDataChannel();
    return ok;
}

bool TFTPControl::Retrieve(const AnsiString& name, TStream& stream, char type)
{
    CheckConnected();
    if (HasLineBreak(name))
        return false;
    TransferType = type;
    Sink = &stream;
    Received = 0;
    bool ok = false;
    try {
        if (OpenDataChannel() && TransferCommand("RETR " + PlainName(name) + "\r\n", true, -1) &&
            WaitDataConnection())
            ok = ReceiveData(stream);
    } catch (...) {
        // The stream belongs to the caller, so Sink must not outlive the call, not even after an
        // exception.
        Sink = nullptr;
        CloseDataChannel();
        throw;
    }
    Sink = nullptr;
    CloseDataChannel();
    return ok;
}

// APPE adds to the end of the file or creates it; type A lets the server convert line ends.
bool TFTPControl::Append(const AnsiString& name, const AnsiString& text)
{
    CheckConnected();
    if (HasLineBreak(name))
        return false;
    TransferType = 'A';
    bool ok = false;
    if (OpenDataChannel() && TransferCommand("APPE " + name + "\r\n", true, -1) && WaitDataConnection())
        ok = SendData(std::make_unique<TStringStream>(text));
    CloseDataChannel();
    return ok;
}

// A path with a line break gives false without anything being sent; MakeDir and Delete treat their
// names alike.
bool TFTPControl::ChangeDir(const AnsiString& path)
{
    CheckConnected();
    return !HasLineBreak(path) && Command("CWD " + path + "\r\n", true, -1);
}

bool TFTPControl::MakeDir(const AnsiString& path)
{
    CheckConnected();
    return !HasLineBreak(path) && Command("MKD " + path + "\r\n", true, -1);
}

bool TFTPControl::Delete(const AnsiString& name)
{
    CheckConnected();
    return !HasLineBreak(name) && Command("DELE " + name + "\r\n", true, -1);
}

// Enters the path, making the folders it lacks. For "/a/b" it tries the whole path, then enters
// "/a/", making "/a" if needed, and goes on with "b" relative to it. The server's current folder
// may have changed even when the call fails part of the way.
bool TFTPControl::ForceDir(const AnsiString& path)
{
    bool first = ChangeDir(path);
    if (first)
        return true;
    AnsiString rest = path;
    if (!rest.empty() && rest[0] == '\\')
        rest[0] = '/';
    // Starts behind the first character so that a leading slash stays part of the first name.
    size_t i = 1;
    while (i < rest.size()) {
        if (rest[i] == '/' || rest[i] == '\\') {
            AnsiString prefix = rest.substr(0, i + 1);
            if (!ChangeDir(prefix)) {
                if (!MakeDir(prefix.substr(0, i)))
                    return false;
                ChangeDir(prefix);
            }
            rest.erase(0, i + 1);
            i = 0;
            continue;
        }
        ++i;
    }
    if (!rest.empty())
        return ChangeDir(rest) || (MakeDir(rest) && ChangeDir(rest));
    // Every folder of the path was entered or made: that is success.
    return true;
}

} // namespace kym
