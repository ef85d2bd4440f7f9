/*
 * Runs FTP sessions over a control connection, with a second socket for listings and files. A
 * session goes through Connect, Login and then List, Retrieve or Store. These issue their transfer
 * command through OpenDataConnection, which also sets up the data socket, move the bytes with
 * ReceiveData or SendData, and finally read the server's closing reply. FProxyKind, set by
 * Connect, steers the log-in name and the tunnels. DataConnected follows the data socket's events
 * and ends the transfer loops. Aborted, set when a transfer command gets no good reply, makes
 * SendCommand refuse further commands until the next Connect.
 */
#include "net/uSimpleFTP.h"

#include <arpa/inet.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "net/uInternetConnection.h"
#include "net/uURL.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

// The length 3 is given so that the NUL belongs to the searched set; without it the literal would
// end at the NUL. A break inside an argument would make the server see two commands, as "RETR a"
// CR LF "DELE b" does.
bool HasBreak(const AnsiString& s) { return s.find_first_of(AnsiString("\r\n\0", 3)) != AnsiString::npos; }

uint64_t Now() { return GetTickCount64(); }

} // namespace

TSimpleFTP::TSimpleFTP() = default;

// The data socket's handlers capture this object, so CloseData takes them off before the members
// go away.
TSimpleFTP::~TSimpleFTP() { CloseData(); }

void TSimpleFTP::SocketConnected(TObject* sender)
{
    TSimpleCmd::SocketConnected(sender);
    // A server starts each session in stream mode, so a 'Z' left from an earlier session must not
    // survive a new connection, or plain data would be fed to inflate.
    TransferMode = 'S';
}

void TSimpleFTP::SocketDisconnected(TObject* sender) { TSimpleCmd::SocketDisconnected(sender); }

AnsiString TSimpleFTP::QuoteName(const AnsiString& name)
{
    if (name.find(' ') == AnsiString::npos && name.find('"') == AnsiString::npos)
        return name;
    // Example: the name a "b" leaves here as "a ""b""".
    AnsiString quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

// Reads one whole reply, which may span several lines, into ReplyText and sets ReplyCode and
// ReplyOK. Codes starting with 1, 2 or 3 count as good. When no reply comes, ReplyCode keeps its
// former value, so callers look at the result first. With log false just the code is logged, not
// the text.
bool TSimpleFTP::ReadReply(int32_t timeOut, bool log)
{
    bool ok = ReadLine(ReplyText, timeOut);
    if (ok && ReplyText.size() > 3 && ReplyText[3] == '-') {
        // A first line "220-Hello" opens a reply that runs until a line starting with "220 " (same
        // code, then a blank). Lines between may hold anything, even other digits, and are kept,
        // joined by CR LF.
        AnsiString prefix = ReplyText.substr(0, 3) + " ";
        for (;;) {
            AnsiString line;
            if (!ReadLine(line, timeOut)) {
                ok = false;
                break;
            }
            ReplyText += "\r\n" + line;
            // Bounds the memory a reply without an end can take. The connection is closed because
            // the unread rest would otherwise be taken for the answer to the next command.
            if (int64_t(ReplyText.size()) > kMaxProtocolLine) {
                DebugLog("Reply too long");
                ok = false;
                Close();
                break;
            }
            if (line.compare(0, 4, prefix) == 0)
                break;
        }
    }
    if (ok) {
        ReplyCode = ReplyText.substr(0, 3);
        DebugLog(log ? "Response <" + ReplyText + ">" : "Response Code <" + ReplyCode + ">");
    } else {
        DebugLog("No Response");
    }
    ReplyOK = ok && !ReplyText.empty() && (ReplyText[0] == '1' || ReplyText[0] == '2' || ReplyText[0] == '3');
    return ReplyOK;
}

// Sends one command and waits for its reply. After an abort it returns false at once and leaves
// the reply fields as they were.
bool TSimpleFTP::SendCommand(const AnsiString& command, int32_t timeOut, bool log)
{
    if (Aborted)
        return false;
    if (HasBreak(command)) {
        DebugLog("Refused command with a line break");
        ReplyOK = false;
        return false;
    }
    if (log)
        DebugLog("Command: <" + command + ">");
    SendLine(command, true);
    return ReadReply(timeOut, log);
}

// Reads an HTTP proxy's answer to CONNECT up to the empty line that ends its headers. What follows
// that line is already the FTP server's greeting, so reading must stop exactly there. An answer
// cut off before the empty line fails even if its status is good.
bool TSimpleFTP::ReadHTTPReply(int32_t timeOut, bool log)
{
    AnsiString text;
    int count = 0;
    bool atEmpty = false;
    for (;;) {
        AnsiString line;
        if (!ReadLine(line, timeOut))
            break;
        if (line.empty()) {
            atEmpty = true;
            break;
        }
        text += (count ? "\r\n" : "") + line;
        ++count;
        if (int64_t(text.size()) > kMaxProtocolLine) {
            DebugLog("Proxy answer too long");
            Close();
            break;
        }
    }
    DebugLog("Response: <" + text + "> in " + std::to_string(count) + " lines");
    size_t blank = text.find(' ');
    if (blank == AnsiString::npos) {
        if (log) {
            AnsiString hex;
            char b[4];
            // The unsigned type matters: a signed byte such as E9 would be widened to FFFFFFE9 and
            // not fit the two digits. At most 256 bytes are dumped.
            for (unsigned char c : text.substr(0, 256)) {
                std::snprintf(b, sizeof b, "%02X", c);
                hex += AnsiString(b) + " ";
            }
            DebugLog("No space in HTTP Response <" + hex + ">");
        }
        ReplyText = text;
        ReplyCode.clear();
        ReplyOK = false;
        return false;
    }
    ReplyText = text;
    // The status is the three characters after the first blank: "HTTP/1.1 200 OK" gives "200".
    ReplyCode = text.substr(blank + 1, 3);
    DebugLog("Response Code <" + ReplyCode + ">");
    // Only a 2xx answer opens a tunnel.
    ReplyOK = atEmpty && !ReplyCode.empty() && ReplyCode[0] == '2';
    if (log)
        DebugLog("HTTP Response <" + ReplyCode + "> " + text);
    return ReplyOK;
}

// Opens the control connection, straight to the host when FProxyKind is -1, else to the proxy, and
// reads the greeting. TargetHost is filled for proxied sessions, where Login or the data tunnel
// needs the real server's name.
bool TSimpleFTP::Connect(const AnsiString& host, int32_t port)
{
    ReplyText.clear();
    Port = port;
    // Clears the abort of an earlier session; no other step here makes SendCommand work again.
    Aborted = false;
    // The host becomes part of the CONNECT line below, so it must not bring line breaks of its
    // own.
    if (HasBreak(host))
        return false;
    TInternetConnection& proxy = InternetConnection();
    FProxyKind = proxy.FTPProxyKind();
    AnsiString target = host;
    int32_t targetPort = port;
    if (FProxyKind != -1) {
        target = proxy.FTPProxyHost();
        targetPort = proxy.FTPProxyPort();
        DebugLog("Proxy connection to: " + target + ":" + std::to_string(targetPort));
        TargetHost = host;
    }
    if (!TSimpleCmd::Connect(target, targetPort, false, DefaultTimeOut))
        return false;
    if (FProxyKind == 4) {
        DebugLog("Sending Proxy Connection String");
        // The break inside the string, together with the line's own end, makes the empty line that
        // closes an HTTP request.
        SendLine("CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.1\r\n", true);
        if (!ReadHTTPReply(DefaultTimeOut, true)) {
            Close();
            return false;
        }
    }
    DebugLog("Waiting for Proxy Connection Response (FTPProxy=" + std::to_string(FProxyKind) + ", ComponentProxy=0)");
    // The greeting has to be read before the first command, or each later command would be matched
    // with the reply of the one before it.
    return ReadReply(DefaultTimeOut, true);
}

// Logs in with USER and, when asked, PASS. For proxy kind 0 the proxy learns the server from the
// name: user "joe" for host "files" is sent as "USER joe@files".
bool TSimpleFTP::Login(const AnsiString& user, const AnsiString& password)
{
    AnsiString name = FProxyKind == 0 ? user + "@" + TargetHost : user;
    if (!SendCommand("USER " + name, DefaultTimeOut, true))
        return false;
    // A 3xx reply asks for the password; with a 2xx reply the user is already logged in and PASS
    // is not sent. ReplyCode is not empty here, since SendCommand succeeded.
    if (ReplyCode[0] == '3') {
        if (HasBreak(password))
            return false;
        DebugLog("Command: <PASS ***>");
        // Logging is off so that the password stays out of the debug log; the masked line above
        // stands in for it.
        return SendCommand("PASS " + password, DefaultTimeOut, false);
    }
    return true;
}

bool TSimpleFTP::Account(const AnsiString& account) { return SendCommand("ACCT " + account, DefaultTimeOut, true); }

bool TSimpleFTP::Quit() { return SendCommand("QUIT", DefaultTimeOut, true); }

bool TSimpleFTP::SetTransferMode(char mode)
{
    if (!SendCommand(AnsiString("MODE ") + mode, DefaultTimeOut, true))
        return false;
    // Changed after the server has agreed, because ReceiveData and SendData choose by this field
    // whether to inflate or deflate, and both ends must use the same mode.
    TransferMode = mode;
    return true;
}

// Just remembers the type; SendType passes it to the server before a Retrieve or Store. List sends
// its own "TYPE A" and leaves these fields alone, so the next file transfer gets its type back.
void TSimpleFTP::SetType(char code, uint8_t parameter)
{
    TypeCode = code;
    TypeParameter = parameter;
}

bool TSimpleFTP::SendType()
{
    AnsiString command = AnsiString("TYPE ") + TypeCode;
    // The parameter is a number for type L and a character for the others: 'L' with 8 gives "TYPE
    // L 8", 'A' with 'N' gives "TYPE A N". Zero means no parameter.
    if (TypeParameter != 0)
        command += " " + (TypeCode == 'L' ? std::to_string(TypeParameter) : AnsiString(1, char(TypeParameter)));
    return SendCommand(command, DefaultTimeOut, true);
}

// Ties DataConnected to the socket's open and close events. The waiting and receiving loops depend
// on this flag to stop when the other side closes.
void TSimpleFTP::HookData(TSimpleSock* socket)
{
    socket->OnOpen = [this](TObject*) {
        DataConnected = true;
        DebugLog("Data Connection: Connected");
    };
    socket->OnClose = [this](TObject*) {
        DataConnected = false;
        DebugLog("Data Connection: Disconnected");
    };
}

void TSimpleFTP::CloseData()
{
    if (FDataSocket) {
        // The handlers are removed first, so that Close does not call back into this object; the
        // flag is reset by hand below. Without a data socket the call merely clears the flag.
        FDataSocket->OnOpen = nullptr;
        FDataSocket->OnClose = nullptr;
        FDataSocket->Close();
        FDataSocket.reset();
    }
    DataConnected = false;
}

// Asks the HTTP proxy, on the already connected data socket, for a tunnel to host and port. It
// gathers the answer until its header end, the size limit or DefaultTimeOut seconds, and succeeds
// on a 2xx status.
bool TSimpleFTP::ConnectProxyTunnel(TSimpleSock& socket, const AnsiString& host, int32_t port, bool data)
{
    AnsiString line = "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.1";
    if (data)
        DebugLog("Sending proxy data connection string: " + line);
    AnsiString request = line + "\r\n\r\n";
    SendAll(&socket, request.data(), int64_t(request.size()), DefaultTimeOut);
    AnsiString answer;
    uint64_t start = Now();
    size_t end = AnsiString::npos;
    while (socket.Open() && (end = answer.find("\r\n\r\n")) == AnsiString::npos &&
           int64_t(answer.size()) <= kMaxProtocolLine && Now() - start < uint64_t(DefaultTimeOut) * 1000) {
        // Waiting in short slices lets Process run in between, so the control connection is still
        // served.
        Process();
        socket.WaitInput(kPollSliceMs);
        answer += socket.ReadAvailable();
    }
    if (end == AnsiString::npos) {
        DebugLog("Data connection failed with result: " + answer.substr(0, 256));
        return false;
    }
    // Data may arrive in the same packet as the proxy's answer. What lies behind the four
    // characters of the header end is the start of the file or listing and goes back to the socket
    // for ReceiveData.
    socket.PendingInput() = answer.substr(end + 4);
    size_t blank = answer.find(' ');
    if (blank != AnsiString::npos && blank + 1 < answer.size() && answer[blank + 1] == '2') {
        DebugLog("Successful proxy data connection: " + answer.substr(0, end));
        return true;
    }
    DebugLog("Failure on proxy data connection: " + answer.substr(0, end));
    return false;
}

// Sets up the data connection and issues the transfer command. The order is fixed: PORT or PASV
// first, then the command, then the connection itself, and last the preliminary reply.
// DataConnectionMode is changed to 2 when the active way fails and stays so for later transfers.
// On success the socket is in FDataSocket and the closing reply is still to be read by the caller.
bool TSimpleFTP::OpenDataConnection(const AnsiString& command)
{
    if (Aborted)
        return false;
    if (HasBreak(command)) {
        DebugLog("Refused command with a line break");
        return false;
    }
    // Each passive transfer needs a fresh PASV and socket; one left over is dropped.
    if (DataConnectionMode == 2 && FDataSocket)
        CloseData();
    // In active mode a data connection that is still open is used again, so the command alone is
    // enough.
    if (FDataSocket && FDataSocket->Open()) {
        DebugLog("Data connection already open");
        return SendCommand(command, DefaultTimeOut, true);
    }
    CloseData();

    TSockAddrIn listenAddress{};
    std::unique_ptr<TSimpleServerSocket> listener;
    if (DataConnectionMode == 1) {
        // The listener uses the local address of the control connection, the one by which the
        // server already reaches this machine.
        if (!LocalSocketAddress(SocketHandle(), listenAddress)) {
            DebugLog("Could not bind data socket to same ip as control socket");
            DataConnectionMode = 2;
        } else {
            // Port 0 lets the system choose a free one; LocalSocketAddress then tells which it
            // was, as PORT needs the real number.
            listenAddress.sin_port = 0;
            listener = std::make_unique<TSimpleServerSocket>();
            listener->OnDebug = [this](TObject*, const AnsiString& t) { DebugLog("DATA " + t); };
            TSockAddrIn bound{};
            if (!listener->ListenOn(listenAddress, 1)) {
                DebugLog("Could not listen on any port");
                DataConnectionMode = 2;
            } else if (!LocalSocketAddress(listener->Handle(), bound)) {
                DebugLog("Could not acquire active socket name");
                DataConnectionMode = 2;
            } else {
                listenAddress = bound;
                uint32_t a = ntohl(bound.sin_addr.s_addr);
                uint16_t p = SockAddrPort(bound);
                // PORT carries the address as four numbers and the port as high and low byte: port
                // 50000 goes as 195,80, since 195 * 256 + 80 = 50000. ntohl puts the first part of
                // the address into the top byte.
                AnsiString portCommand = "PORT " + std::to_string(a >> 24) + "," + std::to_string((a >> 16) & 255) + "," +
                                         std::to_string((a >> 8) & 255) + "," + std::to_string(a & 255) + "," +
                                         std::to_string(p >> 8) + "," + std::to_string(p & 255);
                if (!SendCommand(portCommand, DefaultTimeOut, true)) {
                    // A server that refuses PORT is tried with PASV, unless the transfer was
                    // aborted meanwhile.
                    if (Aborted)
                        return false;
                    DataConnectionMode = 2;
                }
            }
            // With the listener gone, the passive branch below is the one taken.
            if (DataConnectionMode == 2)
                listener.reset();
        }
    }
    AnsiString pasvReply;
    if (DataConnectionMode == 2) {
        if (!SendCommand("PASV", DefaultTimeOut, true))
            return false;
        pasvReply = ReplyText;
    }

    DebugLog("Command: <" + command + ">");
    // Sent without reading the reply, unlike SendCommand: a server may hold back its preliminary
    // reply until the data connection stands, so that reply is read at the end of this method.
    SendLine(command, true);

    if (DataConnectionMode == 2) {
        // Skips the reply code and its blank, so the digits of "227" are not read as the first
        // number. From "227 Entering Passive Mode (10,0,0,5,195,80)" the loop collects 10, 0, 0,
        // 5, 195, 80.
        AnsiString text = pasvReply.size() > 4 ? pasvReply.substr(4) : AnsiString();
        size_t i = text.find_first_of("0123456789");
        std::vector<int64_t> n;
        if (i != AnsiString::npos) {
            // -1 marks a number without digits yet. Two commas in a row thus push -1, which the
            // range check below turns down.
            int64_t cur = -1;
            for (; i < text.size() && n.size() < 6; ++i) {
                char c = text[i];
                if (c >= '0' && c <= '9') {
                    cur = (cur < 0 ? 0 : cur) * 10 + (c - '0');
                    // Stopping here also keeps a long run of digits from overflowing; the value
                    // over 255 makes the reply invalid.
                    if (cur > 255)
                        break;
                } else if (c == ',') {
                    n.push_back(cur);
                    cur = -1;
                } else {
                    break;
                }
            }
            // The last number is ended by a bracket or the end of the text, not by a comma, so it
            // is added here.
            if (n.size() < 6 && cur >= 0)
                n.push_back(cur);
        }
        bool valid = n.size() == 6 && std::all_of(n.begin(), n.end(), [](int64_t v) { return v >= 0 && v <= 255; });
        // A data port is an unprivileged one other than the control connection's: a reply
        // naming a service port of the server's host is not followed.
        if (valid) {
            // "4,0" gives 4 * 256 + 0 = 1024, the lowest port accepted; "0,21" gives 21 and is
            // refused.
            const int32_t named = int32_t(n[4] * 256 + n[5]);
            TSockAddrIn control{};
            // Through an HTTP proxy the peer is the proxy, so its port says nothing of the
            // server's control port; the test below therefore compares Port too for proxy kind 4.
            const int32_t controlPort = PeerSocketAddress(SocketHandle(), control) ? SockAddrPort(control) : Port;
            if (named < 1024 || named == controlPort || (FProxyKind == 4 && named == Port)) {
                DebugLog("PASV names port " + std::to_string(named) + ", not a data port: refused");
                valid = false;
            }
        }
        auto socket = std::make_unique<TSimpleSock>();
        socket->OnDebug = [this](TObject*, const AnsiString& t) { DebugLog("DATA " + t); };
        HookData(socket.get());
        if (valid) {
            AnsiString named = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
                               std::to_string(n[3]);
            int32_t port = int32_t(n[4] * 256 + n[5]);
            DebugLog("Attempting passive mode connection to: " + named + ":" + std::to_string(port));
            socket->SetSendBufferSize(262144);
            try {
                if (FProxyKind == 4) {
                    TInternetConnection& proxy = InternetConnection();
                    bool ok = IsDottedIPAddress(proxy.FTPProxyHost())
                                  ? socket->ConnectAddr(proxy.FTPProxyHost(), proxy.FTPProxyPort(), DefaultTimeOut)
                                  : socket->ConnectHost(proxy.FTPProxyHost(), proxy.FTPProxyPort(), DefaultTimeOut);
                    // The tunnel goes to the server this session logged in to, on the port of the reply.
                    if (ok && !ConnectProxyTunnel(*socket, TargetHost, port, true))
                        socket->Close();
                } else {
                    // The data goes to the server of the control connection; only the port
                    // comes from the reply.
                    TSockAddrIn peer{};
                    if (PeerSocketAddress(SocketHandle(), peer)) {
                        if (DottedAddress(peer) != named)
                            DebugLog("PASV names " + named + ", connecting to " + DottedAddress(peer));
                        socket->ConnectTo(peer, port, AnsiString(), DefaultTimeOut);
                    }
                }
            } catch (const std::exception& e) {
                DebugLog(AnsiString("Exception during passive connection: ") + e.what());
            }
        } else {
            // No return here: the transfer command is already out and its reply must still be read
            // below to keep commands and replies in step. The unopened socket leaves DataConnected
            // false, so the method fails.
            DebugLog("Unusable PASV reply");
        }
        FDataSocket = std::move(socket);
        uint64_t start = Now();
        // OnOpen sets DataConnected; the wait ends earlier when the socket closes, and at the
        // latest after DefaultTimeOut seconds.
        while (!DataConnected && FDataSocket->Open() && Now() - start < uint64_t(DefaultTimeOut) * 1000) {
            Process();
            FDataSocket->ReceivePending();
        }
    } else if (listener) {
        DebugLog("Listening on: " + DottedAddress(listenAddress) + ":" + std::to_string(SockAddrPort(listenAddress)));
        TSockAddrIn controlPeer{};
        PeerSocketAddress(SocketHandle(), controlPeer);
        uint64_t start = Now();
        // Waits for the server to connect to the announced port. Connections from other hosts are
        // dropped and the wait goes on within the same time limit, so a stranger cannot use up the
        // transfer.
        while (Now() - start < uint64_t(DefaultTimeOut) * 1000 && FConnected) {
            Process();
            if (!ConnectionPending(listener.get())) {
                SocketReadable(listener->Handle(), kPollSliceMs);
                continue;
            }
            TSockAddrIn from{};
            std::unique_ptr<TSimpleSockServer> accepted(AcceptConnection(listener.get(), from));
            if (!accepted)
                continue;
            // Only the server of the control connection may connect here.
            if (!SameHostAddress(from, controlPeer)) {
                DebugLog("Refused data connection from " + DottedAddress(from));
                continue;
            }
            DebugLog("Incoming Data Connection From: " + DottedAddress(from) + ":" + std::to_string(SockAddrPort(from)));
            HookData(accepted.get());
            accepted->OnDebug = [this](TObject*, const AnsiString& t) { DebugLog("DATA " + t); };
            FDataSocket = std::move(accepted);
            // The accepted socket was open before its handlers were attached, so the flag is set
            // by hand.
            DataConnected = true;
            break;
        }
        listener.reset();
    }
    DebugLog(DataConnected ? "Data Connection Established" : "Time-Out waiting for data connection");
    bool replied = ReadReply(DefaultTimeOut, true);
    if (!replied) {
        DebugLog("Cancelling transfer");
        // Without a good preliminary reply the session refuses further commands until Connect is
        // called again.
        Aborted = true;
    }
    bool ok = DataConnected && replied;
    if (!ok)
        CloseData();
    return ok;
}

// Copies the data connection into the stream until the sender closes it, inflating in mode 'Z'. It
// does not read the closing reply; the callers do. Failure means a broken limit or bad compressed
// data, and then what was written is taken back.
bool TSimpleFTP::ReceiveData(TStream& stream)
{
    uint64_t started = Now();
    int64_t received = 0;
    int64_t startPos = stream.Position();
    bool compressed = TransferMode == 'Z';
    // The zeroed structure makes zlib use its own memory functions.
    z_stream z{};
    if (compressed && inflateInit(&z) != Z_OK)
        return false;
    int64_t expanded = 0;
    bool failed = false;
    std::vector<uint8_t> out(65536);
    uint64_t idle = Now();
    const bool inMemory = dynamic_cast<TMemoryStream*>(&stream) != nullptr || dynamic_cast<TStringStream*>(&stream) != nullptr;
    // False (and the data connection closed) when the bytes would pass what memory may keep.
    auto fits = [&](int64_t count) {
        // Counts the whole stream, including what it held before. With the default limit of 64 MiB
        // a size of exactly 67108864 bytes still fits and one more fails. A limit of 0 or less
        // switches the check off.
        if (!inMemory || MaxMemoryBody <= 0 || stream.Size() + count <= MaxMemoryBody)
            return true;
        DebugLog("Download larger than " + std::to_string(MaxMemoryBody) + " bytes kept in memory");
        failed = true;
        if (FDataSocket)
            FDataSocket->Close();
        return false;
    };
    while (DataConnected && FDataSocket) {
        Process();
        // Measured from the start, whereas the idle time below starts anew with each piece that
        // arrives; a slow trickle would otherwise keep the loop alive without end.
        if (MaxTransferSeconds > 0 && Now() - started > uint64_t(MaxTransferSeconds) * 1000) {
            DebugLog("Download not complete within " + std::to_string(MaxTransferSeconds) + " s");
            failed = true;
            FDataSocket->Close();
            break;
        }
        AnsiString piece = FDataSocket->ReadAvailable();
        if (piece.empty()) {
            if (Now() - idle > uint64_t(DefaultTimeOut) * 1000) {
                FDataSocket->Close();
                break;
            }
            FDataSocket->WaitInput(kPollSliceMs);
            continue;
        }
        idle = Now();
        received += int64_t(piece.size());
        if (!compressed) {
            if (!fits(int64_t(piece.size())))
                break;
            stream.WriteBuffer(piece.data(), int64_t(piece.size()));
            continue;
        }
        // "Z" data is inflated as it arrives, so a small packet cannot grow without bound.
        z.next_in = reinterpret_cast<Bytef*>(piece.data());
        z.avail_in = uInt(piece.size());
        // One piece can fill the output buffer many times over, so inflate is called until the
        // input is used up.
        while (z.avail_in > 0 && !failed) {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            int rc = inflate(&z, Z_NO_FLUSH);
            int64_t produced = int64_t(out.size() - z.avail_out);
            // Z_BUF_ERROR just tells that no progress was possible and is no damage to the data.
            // The size is checked before writing, so the stream does not grow past MaxInflated.
            if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || expanded + produced > MaxInflated) {
                failed = true;
                break;
            }
            if (!fits(produced))
                break;
            stream.WriteBuffer(out.data(), produced);
            expanded += produced;
            // The compressed stream is complete; what is left of this piece is dropped.
            if (rc == Z_STREAM_END)
                break;
        }
        if (failed) {
            DebugLog("Inflation failed or exceeded " + std::to_string(MaxInflated) + " bytes");
            FDataSocket->Close();
            break;
        }
    }
    if (compressed) {
        // Flush what zlib still holds.
        while (!failed) {
            // When the last input was used up just as the buffer became full, output is still
            // waiting inside zlib. Calling inflate without input fetches it; a round that yields
            // nothing ends the loop.
            z.next_in = nullptr;
            z.avail_in = 0;
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            int rc = inflate(&z, Z_SYNC_FLUSH);
            int64_t produced = int64_t(out.size() - z.avail_out);
            if (produced == 0)
                break;
            if (expanded + produced > MaxInflated) {
                failed = true;
                break;
            }
            if (!fits(produced))
                break;
            stream.WriteBuffer(out.data(), produced);
            expanded += produced;
            if (rc != Z_OK)
                break;
        }
        // The loops above are left by break, not by return, so zlib's memory is released on
        // failure too.
        inflateEnd(&z);
    }
    DebugLog("Successful transfer of " + std::to_string(received) + " bytes in " + std::to_string(Now() - started) + "ms");
    if (compressed)
        DebugLog("Expanded to " + std::to_string(expanded) + " bytes");
    if (failed) {
        // Cuts off the partial data: a stream that stood at position 100 is given size 100 again,
        // so the caller does not mistake a fragment for the file.
        stream.SetSize(startPos);
        return false;
    }
    return true;
}

// Sends the stream through the data connection, deflated in mode 'Z'. A size above 0 limits how
// much is read; 0 or less reads to the end of the stream.
bool TSimpleFTP::SendData(TStream& stream, int64_t size)
{
    uint64_t started = Now();
    int64_t sent = 0;
    int64_t read = 0;
    bool ok = true;
    std::vector<char> block(1024);
    std::vector<uint8_t> packed(4096);
    bool compressed = TransferMode == 'Z';
    z_stream z{};
    if (compressed && deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    // Sends a block whole, going on after partial sends, and gives up when the data connection is
    // gone. The sent total counts the bytes on the wire, which in mode 'Z' are the packed ones.
    auto sendBytes = [&](const char* data, int64_t length) {
        int64_t done = 0;
        while (done < length) {
            if (!DataConnected || !FDataSocket)
                return false;
            int64_t r = SendAll(FDataSocket.get(), data + done, length - done, DefaultTimeOut);
            if (r <= 0)
                return false;
            done += r;
            sent += r;
            Process();
        }
        return true;
    };
    bool end = false;
    while (ok && !end) {
        int64_t want = int64_t(block.size());
        // For size 2500 the reads are 1024, 1024 and 452 bytes; then want is 0, nothing is read
        // and the loop ends.
        if (size > 0)
            want = std::min<int64_t>(want, size - read);
        int64_t got = want > 0 ? stream.Read(block.data(), want) : 0;
        if (got <= 0)
            end = true;
        read += std::max<int64_t>(got, 0);
        if (!compressed) {
            if (got > 0)
                ok = sendBytes(block.data(), got);
            continue;
        }
        z.next_in = reinterpret_cast<Bytef*>(block.data());
        z.avail_in = uInt(std::max<int64_t>(got, 0));
        // The final round has no input, but Z_FINISH makes deflate give out what it still holds
        // and close the compressed stream.
        int flush = end ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = packed.data();
            z.avail_out = uInt(packed.size());
            deflate(&z, flush);
            int64_t produced = int64_t(packed.size() - z.avail_out);
            if (produced > 0 && !sendBytes(reinterpret_cast<char*>(packed.data()), produced))
                ok = false;
        } while (ok && z.avail_out == 0);
    }
    if (compressed)
        deflateEnd(&z);
    if (DataConnected && FDataSocket) {
        if (FProxyKind == 4) {
            uint64_t start = Now();
            // Through a tunnel, closing is put off for half a second in which events are still
            // handled; the wait ends early if the control connection drops.
            while (Now() - start < 500 && FConnected) {
                Process();
                Sleep(kPollSliceMs);
            }
        }
        DebugLog("Successful transfer of " + std::to_string(sent) + " bytes in " + std::to_string(Now() - started) + "ms");
        // In stream mode the close itself marks the end of the file. It has to come before Store
        // waits for the closing reply, which the server sends after seeing that end.
        CloseData();
    }
    return ok;
}

bool TSimpleFTP::List(TStream& stream, const AnsiString& path)
{
    if (!SendCommand("TYPE A", DefaultTimeOut, true))
        return false;
    // Without a path the server lists its current directory.
    AnsiString command = path.empty() ? AnsiString("LIST") : "LIST " + QuoteName(path);
    if (!OpenDataConnection(command))
        return false;
    ReceiveData(stream);
    CloseData();
    return ReadReply(DefaultTimeOut, true);
}

bool TSimpleFTP::Retrieve(TStream& stream, const AnsiString& remoteName)
{
    if (!SendType())
        return false;
    if (!OpenDataConnection("RETR " + QuoteName(remoteName)))
        return false;
    bool received = ReceiveData(stream);
    // Closed before the reply is read: after an early stop the server might otherwise still be
    // trying to send data instead of answering.
    CloseData();
    // Read even when receiving failed, since an unread closing reply would be taken as the answer
    // to the next command.
    bool replied = ReadReply(DefaultTimeOut, true);
    return received && replied;
}

bool TSimpleFTP::Store(const AnsiString& remoteName, TStream& stream, int64_t size)
{
    if (!SendType())
        return false;
    // Announces the size when it is known (-1 means unknown). The answer is not checked, as a
    // server need not support ALLO for the upload to work.
    if (size != -1)
        SendCommand("ALLO " + std::to_string(size), DefaultTimeOut, true);
    if (!OpenDataConnection("STOR " + QuoteName(remoteName)))
        return false;
    bool sent = SendData(stream, size);
    bool replied = ReadReply(DefaultTimeOut, true);
    return sent && replied;
}

} // namespace kym
