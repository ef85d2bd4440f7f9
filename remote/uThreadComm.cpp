#include "remote/uThreadComm.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "foundation/uBase.h"
#include "platform/net/net.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/system.h"
#include "remote/uBatch.h"
#include "remote/uRemoteAddress.h"
#include "remote/uTraceLog.h"
#include "remote/uUpdateInstall.h"

namespace kym {

std::atomic<int32_t> ServerGeneration{0};

namespace {
constexpr int kSlice = 20;
// How long a newcomer waits for one of the sessions that made room to end, when none of the
// places' worth of them has.
constexpr int kLeavingWaitMs = 1000;
constexpr size_t kUnsentHigh = 1 << 20;
// Connections the kernel keeps for the listener: callers that come while a flood is being
// refused still find room in the queue (with 5 a few attackers' reconnects kept everyone out).
constexpr int32_t kListenBacklog = 128;

// Packets are written whole, so the kernel need not hold a short one back for more bytes:
// the answered packet closing a run of unanswered ones goes out at once.
void SendAtOnce(TSocket handle)
{
    int on = 1;
    setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A line of the Remote log: "Remote:<text>" in the session log too.
void RemoteLine(const AnsiString& text)
{
    SessionLog("Remote:" + text);
    AppendRemoteLog(text);
}

// The listener's own lines and its opening and closing go to the server log.
void WireListener(TSimpleServerSocket& listener)
{
    listener.OnDebug = [](TObject*, const AnsiString& text) { ServerLog(text); };
    listener.OnOpen = [](TObject*) { ServerLog("Server Connected"); };
    listener.OnClose = [](TObject*) { ServerLog("Server Disconnected"); };
}

// A quiet one says nothing until it is wired (the retries of a restart that failed, which go
// on every round).
std::unique_ptr<TSimpleServerSocket> NewListener(bool quiet = false)
{
    auto listener = std::make_unique<TSimpleServerSocket>();
    if (!quiet)
        WireListener(*listener);
    return listener;
}
} // namespace

TThreadComm::TThreadComm(const TEngineSettings& settings) : TPacketEngine(settings) {}

TThreadComm::~TThreadComm()
{
    Stop();
}

void TThreadComm::Stop()
{
    // A caller's link (no thread of its own) ends here: the unit is told first.
    if (!FThread.joinable() && Settings.Caller && FSocket && FSocket->Open()) {
        SayFarewell(true);
        PostStatus("Terminating");
    }
    FStop = true;
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
    std::vector<std::unique_ptr<TThreadComm>> sessions;
    {
        std::lock_guard<std::mutex> lock(FSessionsLock);
        sessions.swap(FSessions);
        std::move(FLeaving.begin(), FLeaving.end(), std::back_inserter(sessions));
        FLeaving.clear();
    }
    sessions.clear();
    if (FListener)
        FListener->Close();
    // A caller's link (no thread of its own) goes down here.
    if (FSocket && FSocket->Open())
        CloseLink();
}

size_t TThreadComm::MostHeldBySession()
{
    std::lock_guard<std::mutex> lock(FSessionsLock);
    size_t most = 0;
    for (auto& s : FSessions)
        most = std::max<size_t>(most, s->FHeld);
    for (auto& s : FLeaving)
        most = std::max<size_t>(most, s->FHeld);
    return most;
}

int TThreadComm::SessionCount()
{
    std::lock_guard<std::mutex> lock(FSessionsLock);
    int n = 0;
    for (auto& s : FSessions)
        n += s->Running() ? 1 : 0;
    return n;
}

bool TThreadComm::LinkUp()
{
    // A stop also ends the waits of a transfer in progress (not the farewell that follows).
    if (!FSocket || !FSocket->Open() || FClosed || (FStop && !FFarewell))
        return false;
    return !CloseIfLoginExpired();
}

void TThreadComm::SayFarewell(bool loggedIn)
{
    if (!FSocket || !FSocket->Open() || FClosed)
        return;
    // A unit's caller that never logged in gets nothing more: it may only have come to fill
    // a place.
    if (!loggedIn)
        return;
    RemoteLine("Sending disconnect");
    FFarewell = true;
    SendDisconnect();
    FFarewell = false;
}

TTraceEcho TThreadComm::SessionEcho() const
{
    return &SessionTraceEcho;
}

void TThreadComm::CloseLink()
{
    TSessionLogScope sessionLog;
    if (FSocket && FSocket->Open()) {
        TraceLog("TThreadComm.SockDisconnect");
        if (Settings.Caller)
            RemoteLine("Disconnected");
    }
    if (FSocket && FSocket->Open() && LinkLights().Disconnected)
        LinkLights().Disconnected();
    if (FSocket)
        FSocket->Close();
    FCancel = true;
    DropReceive();
}

bool TThreadComm::WriteRaw(std::string_view bytes, bool trailingZeros)
{
    if (!LinkUp())
        return false;
    bool whole = FUnsent.empty();
    if (whole && !trailingZeros) {
        // Nothing waits before these bytes: they go straight to the socket, and only what it
        // does not take yet is kept.
        int64_t n = FSocket->Send(bytes.data(), int64_t(bytes.size()));
        if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
            CloseLink();
            return true;
        }
        if (n > 0 && Tracing(3)) {
            const std::string shown = HideSecrets(bytes);
            TraceLog(3, "Xmit: " + TraceHex(std::string_view(shown).substr(0, size_t(n))));
            if (size_t(n) < bytes.size())
                TraceLog(3, "Xmit partial: Unsent data is now: " + TraceHex(std::string_view(shown).substr(size_t(n))));
        }
        if (n > 0) {
            LogSent(bytes.data(), n, bytes.size());
            Touch();
            if (LinkLights().Sent)
                LinkLights().Sent();
            bytes.remove_prefix(size_t(n));
        }
        if (bytes.empty())
            return true;
    }
    FUnsent += bytes;
    if (trailingZeros && whole)
        FUnsent.append(4, '\0');
    // Past its bound the session waits for the peer to take its answers (reading on, what
    // it cannot keep dropped), and lets it go when it takes nothing.
    Flush(FUnsent.size() - FUnsentAt > (Guest() ? kMaxGuestUnsent : kUnsentHigh));
    // What the socket did not take stays for later.
    if (const size_t left = FUnsent.size() - FUnsentAt; left > 0 && CommLogged(1))
        CommLog(1, "Adding " + std::to_string(std::min(bytes.size(), left)) + " into unsent data (now " +
                       std::to_string(left) + ")");
    CountHeld();
    return true;
}

void TThreadComm::Flush(bool waitAll)
{
    int64_t progress = Ticks();
    while (!FUnsent.empty() && LinkUp()) {
        int64_t n = FSocket->Send(FUnsent.data() + FUnsentAt, int64_t(FUnsent.size() - FUnsentAt));
        if (n > 0) {
            LogSent(FUnsent.data() + FUnsentAt, n, FUnsent.size() - FUnsentAt);
            // What went is dropped from the front only once it is the larger part: the socket
            // takes a little at a time, and moving the rest each time cost more than sending.
            FUnsentAt += size_t(n);
            if (FUnsentAt == FUnsent.size()) {
                FUnsent.clear();
                FUnsentAt = 0;
            } else if (FUnsentAt >= FUnsent.size() / 2) {
                FUnsent.erase(0, FUnsentAt);
                FUnsentAt = 0;
            }
            progress = Ticks();
            Touch();
            if (LinkLights().Sent)
                LinkLights().Sent();
            continue;
        }
        if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
            CloseLink();
            return;
        }
        if (!waitAll || FUnsent.size() - FUnsentAt <= (Guest() ? kMaxGuestUnsent : kUnsentHigh) / 2)
            return;
        if (Ticks() - progress > kReceiveTimeoutMs) {
            // A peer that takes nothing more is let go.
            LogRefusal("Remote: the peer takes no data, connection closed");
            CloseLink();
            return;
        }
        // Keep reading while the peer's window is full, so neither side stalls.
        ReadAvailable();
        SocketWritable(FSocket->Handle(), kSlice);
    }
}

void TThreadComm::LogSent(const char* bytes, int64_t written, size_t count)
{
    if (!CommLogged(1))
        return;
    CommLog(1, "[TCPC]Xmit: " + std::to_string(written) + " of " + std::to_string(count) + " bytes");
    // The mask sees every byte that leaves, in order, also while the dump is off.
    const std::string shown = FSentMask.Apply(std::string_view(bytes, size_t(written)));
    if (CommLogged(2))
        CommLog(2, "[TCPC]XmitData: " + DumpHex(shown));
}

void TThreadComm::LogReceived(const char* bytes, int64_t count)
{
    const bool dump = Tracing(3) || CommLogged(2);
    if (CommLogged(1))
        CommLog(1, "[TCPC]Recv: " + std::to_string(count) + " bytes");
    if (!dump)
        return;
    // One view of the read for both logs: the mask carries what a piece leaves to the next.
    const std::string shown = FReadMask.Apply(std::string_view(bytes, size_t(count)));
    if (Tracing(3))
        TraceLog(3, "Received: " + TraceHex(shown));
    if (CommLogged(2))
        CommLog(2, "[TCPC]RecvData: " + DumpHex(shown));
}

void TThreadComm::Keep(TPacket&& packet)
{
    if (!KeepPacket(FQueuedBytes, HeldCost(packet)))
        return;
    FQueuedBytes += HeldCost(packet);
    FQueue.push_back(std::move(packet));
}

void TThreadComm::ReadAvailable()
{
    // One read at a time, straight into the framer's buffer; what a peer sends beyond the
    // packets kept waiting is dropped.
    constexpr size_t kReadSize = 256 * 1024;
    if (!LinkUp())
        return;
    TFramerEvents events;
    events.OnPacket = [this](TPacket&& p) { Keep(std::move(p)); };
    events.OnNAK = [this](uint32_t n) {
        if (FNAKs.size() < kMaxHeldNAKs)
            FNAKs.push_back(n);
    };
    const int64_t n = FFramer.FeedFrom(
        [this](char* into, size_t room) {
            const int64_t got = FSocket->Receive(into, int64_t(room));
            if (got > 0) {
                FLastReceived_ = Ticks();
                FQuietSince = FLastReceived_;
                FQuietReported = false;
                Touch();
                if (LinkLights().Received)
                    LinkLights().Received();
                LogReceived(into, got);
            }
            return got;
        },
        kReadSize, events);
    if (n == 0) {
        CloseLink(); // the peer closed
        return;
    }
    if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)
        CloseLink();
    CountHeld();
}

void TThreadComm::ReceiveBytes(const char* bytes, size_t count)
{
    TFramerEvents events;
    events.OnPacket = [this](TPacket&& p) { Keep(std::move(p)); };
    events.OnNAK = [this](uint32_t n) {
        if (FNAKs.size() < kMaxHeldNAKs)
            FNAKs.push_back(n);
    };
    FFramer.Feed(bytes, count, events);
    Pump(0);
}

void TThreadComm::Pump(int ms)
{
    if (!LinkUp())
        return;
    TSessionLogScope sessionLog;
    Flush(false);
    TPacket next;
    bool have = TakeNext(FQueue, next);
    if (!have && FNAKs.empty()) {
        // Bytes still unsent go out as soon as the socket takes them: waiting for input alone
        // would hold back the very packet whose answer is awaited.
        if (!FUnsent.empty() && FSocket->PendingInput().empty()) {
            pollfd fd{FSocket->Handle(), POLLIN | POLLOUT, 0};
            if (poll(&fd, 1, ms) > 0) {
                if (fd.revents & POLLOUT)
                    Flush(false);
                if (fd.revents & (POLLIN | POLLERR | POLLHUP)) {
                    ReadAvailable();
                    have = TakeNext(FQueue, next);
                }
            }
        } else if (FSocket->WaitInput(ms)) {
            ReadAvailable();
            have = TakeNext(FQueue, next);
        }
        if (!have && FNAKs.empty())
            ReportQuiet();
    }
    while (!FNAKs.empty()) {
        uint32_t n = FNAKs.front();
        FNAKs.erase(FNAKs.begin());
        SendResponse(rcNAK, n);
    }
    while (have) {
        FQueuedBytes -= std::min(FQueuedBytes, HeldCost(next));
        const int64_t started = Tracing(1) ? Ticks() : 0;
        try {
            HandleIncoming(std::move(next));
            if (Tracing(1))
                TraceLog(1, "Packet processed in " + std::to_string(Ticks() - started) + "ms");
        } catch (const std::exception& e) {
            LogSystemLine(AnsiString("Exception: ") + e.what() + " while processing packet");
        }
        if (FReply != rsWaiting && FReply != rsIdle && FInPump)
            break; // the awaited answer came: let the waiting sender go on
        if (!LinkUp())
            break;
        have = TakeNext(FQueue, next);
    }
}

void TThreadComm::ReportQuiet()
{
    if (FQuietReported || !Tracing(1) || Ticks() - FQuietSince <= 2000)
        return;
    FQuietReported = true;
    TraceLog(1, "Nothing received for 2sec, avail=" + std::to_string(FSocket->PendingInput().size()) +
                    ", recvdata=" + std::to_string(FFramer.Held()));
}

void TThreadComm::Idle(int ms)
{
    Flush(false);
    if (LinkUp())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TThreadComm::SendResponse(int32_t code, uint32_t number)
{
    TSessionLogScope sessionLog;
    FLastResponse = MakeResponse(code, number, ++FCounter, std::exchange(FAnswerNote, 0));
    FLastResponseFor = number;
    if (Tracing())
        TraceLog("Sending Response Packet #" + std::to_string(FCounter) + ", " + std::to_string(code) + " about #" +
                 std::to_string(number));
    WriteRaw(FLastResponse, true);
}

int32_t TThreadComm::Transmit(TPacket packet)
{
    return Send(std::move(packet), nullptr, nullptr);
}

int32_t TThreadComm::TransmitPrepared(TPacket packet, uint32_t dataCrc, const std::function<void()>& meanwhile)
{
    return Send(std::move(packet), &dataCrc, meanwhile);
}

int32_t TThreadComm::Send(TPacket packet, const uint32_t* dataCrc, const std::function<void()>& meanwhile)
{
    if (!LinkUp())
        return rsFailed;
    TSessionLogScope sessionLog;
    const int32_t cls = PacketClass(packet);
    if (dataCrc != nullptr)
        SealPacket(packet, ++FCounter, *dataCrc);
    else
        SealPacket(packet, ++FCounter);
    if (Tracing())
        TraceLog("Transmitting Packet #" + std::to_string(FCounter) + " type=" + std::to_string(cls) +
                 ", size=" + std::to_string(packet.size()));
    if (FUnsent.empty()) {
        // The four zeros that follow a packet sent whole travel in the same send.
        packet.append(4, '\0');
        WriteRaw(packet, false);
        packet.resize(packet.size() - 4);
    } else {
        WriteRaw(packet, true);
    }
    if (cls < 0) {
        if (meanwhile)
            meanwhile();
        return rsACK;
    }
    const int32_t savedReply = FReply;
    const uint32_t savedAwaited = FAwaited;
    const bool savedInPump = FInPump;
    FAwaited = PacketNumber(packet);
    FReply = rsWaiting;
    FInPump = true;
    if (Tracing(2))
        TraceLog(2, "Waiting for packet response: us=" + std::to_string(FUnsent.size()));
    int retransmissions = 0;
    int64_t lastSend = Ticks();
    if (meanwhile) {
        // While the peer takes the packet and answers; what the socket did not take yet goes on.
        meanwhile();
        Flush(false);
    }
    for (;;) {
        Pump(kSlice);
        if (FReply != rsWaiting && FReply != rsNAK)
            break;
        if (!LinkUp())
            break;
        if (FReply == rsNAK || Ticks() - lastSend > kResendMs) {
            if (retransmissions >= 3)
                break;
            ++retransmissions;
            LogSystemLine("Retransmitting packet");
            TraceLog("Retransmitting packet");
            WriteRaw(packet, false);
            FReply = rsWaiting;
            lastSend = Ticks();
        }
    }
    int32_t state = FReply == rsWaiting ? rsFailed : FReply;
    if (Tracing(1))
        TraceLog(1, state == rsFailed ? "Packet timed out"
                    : state == rsACK  ? "Packet ACK"
                    : state == rsNAK  ? "Packet NAK"
                    : state == rsSKIP ? "Packet SKIP"
                    : state == rsCANCEL ? "Packet CANCEL"
                                        : "Unknown packet response");
    FReply = savedReply;
    FAwaited = savedAwaited;
    FInPump = savedInPump;
    return state;
}

// ---- client

bool TThreadComm::Connect(const AnsiString& address, int32_t port, uint32_t flags)
{
    TSessionLogScope sessionLog;
    FSocket = std::make_unique<TSimpleSock>();
    FSocket->UseProxy = (flags & 1) != 0;
    FFramer.Clear();
    FQueue.clear();
    FQueuedBytes = 0;
    FNAKs.clear();
    FUnsent.clear();
    FUnsentAt = 0;
    FClosed = false;
    FCancel = false;
    FHelloBack = false;
    FLastNumber = 0;
    FReadMask.Reset();
    FSentMask.Reset();
    FQuietSince = Ticks();
    FQuietReported = false;
    PostStatus("Connecting");
    LogSystemLine("Connecting to: " + address);
    TraceLog("Connecting to: " + address + " on port: " + std::to_string(port));
    RemoteLine("Connecting to: " + address);
    FConnectFailure.clear();
    if (!ConnectRemote(*FSocket, address, port, FConnectFailure)) {
        PostStatus("Connect Failed: " + FConnectFailure);
        TraceLog("Connect Failed: " + FConnectFailure);
        RemoteLine("Connect Failed: " + FConnectFailure);
        return false;
    }
    TraceLog("TThreadComm.SockConnect");
    RemoteLine("Connected");
    SendAtOnce(FSocket->Handle());
    if (LinkLights().Connected)
        LinkLights().Connected("TCP");
    return true;
}

bool TThreadComm::Greet()
{
    SessionMessage("Connecting...");
    PostStatus("Authenticating");
    if (!SendHello() || !WaitForHelloBack()) {
        CloseLink();
        return false;
    }
    if (!Settings.Password.empty() && SendPassword(Settings.Password) != rsACK) {
        // A refused password ends the connection.
        CloseLink();
        return false;
    }
    return true;
}

bool TThreadComm::ConnectTo(const AnsiString& address, int32_t port, uint32_t flags)
{
    Settings.Caller = true;
    FAuthorised = true;
    if (!Connect(address, port, flags) || !Greet())
        return false;
    PostStatus("Online");
    return true;
}

// ---- server

bool TThreadComm::Listen(int32_t port, const AnsiString& bindAddress)
{
    RemoveStaleSpools();
    FListener = NewListener();
    bool ok = false;
    if (bindAddress.empty())
        ok = FListener->Listen(port);
    else {
        TSockAddrIn address{};
        ok = ParseDottedAddress(bindAddress, address);
        if (ok) {
            address.sin_port = htons(uint16_t(port));
            ok = FListener->ListenOn(address, kListenBacklog);
        }
    }
    if (!ok) {
        LogSystemLine("Failed to start communications system");
        RemoteLine("Failed to start communications system");
        return false;
    }
    FPort = port;
    if (port == 0) {
        TSockAddrIn local{};
        if (LocalSocketAddress(FListener->Handle(), local))
            FPort = SockAddrPort(local);
    }
    LocalSocketAddress(FListener->Handle(), FListenAddress);
    FGeneration = ServerGeneration;
    ServerLog("Listening, version: " + std::to_string(FGeneration));
    FRunning = true;
    FThread = std::thread([this] { ServerLoop(); });
    return true;
}

void TThreadComm::ServerLoop()
{
    AnsiString bindAddress;
    while (!FStop) {
        AnsiString cycle = DataRoot() + "$tccycle.dat";
        if (FileExists(cycle)) {
            remove(cycle.c_str());
            ++ServerGeneration;
        }
        if (ServerGeneration != FGeneration) {
            FListener->Close();
            const bool retry = FRestartFailReported;
            FListener = NewListener(retry);
            // The address it first listened on: a listener that failed has none of its own.
            if (FListener->ListenOn(FListenAddress, kListenBacklog)) {
                if (retry) {
                    WireListener(*FListener);
                    ServerLog("Server Connected");
                }
                FRestartFailReported = false;
                FGeneration = ServerGeneration;
                ServerLog("Listening, version: " + std::to_string(FGeneration));
                WriteCommVersion(FGeneration);
            } else if (!retry) {
                FRestartFailReported = true;
                LogSystemLine("Could not re-start remote communications");
                TraceLog("Could not re-start remote communications");
            }
        }
        {
            std::lock_guard<std::mutex> lock(FSessionsLock);
            auto ended = [](const std::unique_ptr<TThreadComm>& s) { return !s->Running(); };
            const size_t before = FSessions.size() + FLeaving.size();
            FSessions.erase(std::remove_if(FSessions.begin(), FSessions.end(), ended), FSessions.end());
            FLeaving.erase(std::remove_if(FLeaving.begin(), FLeaving.end(), ended), FLeaving.end());
            TrimFreedMemory(FSessions.size() + FLeaving.size() < before);
        }
        if (!FListener->Listening) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSlice));
            continue;
        }
        if (!SocketReadable(FListener->Handle(), kSlice))
            continue;
        TSockAddrIn peer{};
        ServerLog("Accepting waiting socket");
        std::unique_ptr<TSimpleSock> accepted(AcceptConnection(FListener.get(), peer));
        if (!accepted)
            continue;
        ServerLog("Accepted waiting socket: " + std::to_string(accepted->Handle()));
        const AnsiString address = DottedAddress(peer);
        if (!TakeIn(address)) {
            accepted->Close();
            continue;
        }
        accepted->SetReceiveBufferSize(0x40000);
        accepted->SetSendBufferSize(0x40000);
        RemoteLogBounded("Accepting remote client from: " + address + ":" + std::to_string(SockAddrPort(peer)));
        auto session = std::make_unique<TThreadComm>(Settings);
        session->OnCommand = OnCommand;
        session->OnSessionMessage = OnSessionMessage;
        session->FGeneration = FGeneration;
        session->Ticks = Ticks;
        session->PeerAddress = address;
        session->FGroup = AddressGroup(address);
        if (session->AcceptClient(std::move(accepted))) {
            std::lock_guard<std::mutex> lock(FSessionsLock);
            FSessions.push_back(std::move(session));
        }
    }
    PostStatus("Terminating");
    FRunning = false;
}

bool TThreadComm::TakeIn(const AnsiString& newcomer)
{
    // The admission's rules choose; a session that has not logged in may have to make room.
    // Logged-in sessions keep their places.
    TThreadComm* leaving = nullptr;
    TAdmit admit;
    // Sessions that made room end on their own threads (within a slice or so), which the loop
    // reaps. While as many as there are places have still not ended, a newcomer waits a
    // moment for one of them, and is refused when none ends.
    auto stillLeaving = [this] {
        std::lock_guard<std::mutex> lock(FSessionsLock);
        return std::count_if(FLeaving.begin(), FLeaving.end(),
                             [](const std::unique_ptr<TThreadComm>& s) { return s->Running(); });
    };
    for (int waited = 0; stillLeaving() >= kMaxSessions; waited += kSlice) {
        if (waited >= kLeavingWaitMs) {
            LogRefusal("Remote: too many sessions, connection refused [peer " + newcomer + "]");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSlice));
    }
    {
        std::lock_guard<std::mutex> lock(FSessionsLock);
        const int64_t now = Ticks();
        std::vector<TPlace> places;
        std::vector<size_t> sessionOf;
        for (size_t i = 0; i < FSessions.size(); ++i) {
            TThreadComm& s = *FSessions[i];
            if (!s.Running())
                continue;
            TPlace place;
            place.Group = s.FGroup;
            place.Stage = s.LoginStage();
            place.Started = s.FStarted;
            place.ByStage = GivesWay(place.Stage, now - s.FStarted, Settings.Password.empty());
            place.Quiet = place.Stage == lsNone && now - s.FStarted >= kLoginGraceMs;
            place.Unchecked = place.Stage != lsLoggedIn;
            place.Address = s.PeerAddress;
            places.push_back(place);
            sessionOf.push_back(i);
        }
        admit = Admission().Admit(newcomer, places, kMaxSessions);
        if (admit.Taken && admit.Leaving >= 0) {
            auto it = FSessions.begin() + std::ptrdiff_t(sessionOf[size_t(admit.Leaving)]);
            leaving = it->get();
            FLeaving.push_back(std::move(*it));
            FSessions.erase(it);
        }
    }
    if (!admit.Taken) {
        if (!admit.Dropped)
            LogRefusal("Remote: too many sessions, connection refused [peer " + newcomer + "]");
        return false;
    }
    if (!leaving)
        return true;
    // The session stops before its password's turn comes: its ticket leaves the line
    // unchecked and nothing is answered.
    const AnsiString who = " [peer " + leaving->PeerAddress + ", new caller " + newcomer + "]";
    switch (admit.By) {
    case TRoomBy::Penalty:
        LogRefusal("Remote: a session of a penalised network makes room for a new caller" + who);
        break;
    case TRoomBy::Trust:
        LogRefusal("Remote: a session not logged in makes room for a new caller whose address or network has logged "
                   "in" + who);
        break;
    case TRoomBy::Share:
        LogRefusal("Remote: a session whose password was not checked yet makes room for a new caller of a smaller "
                   "address group" + who);
        break;
    default:
        LogRefusal("Remote: a session not logged in makes room for a new caller" + who);
        break;
    }
    // Told to end, not waited for: whatever its thread is in the middle of, the loop goes on
    // accepting callers.
    leaving->FStop = true;
    return true;
}

void TThreadComm::AttachSocket(std::unique_ptr<TSimpleSock> socket)
{
    FSocket = std::move(socket);
    FFramer.Clear();
    FReadMask.Reset();
    FSentMask.Reset();
    FQuietSince = Ticks();
    FQuietReported = false;
    FClosed = false;
    FLastNumber = 0;
}

bool TThreadComm::AcceptClient(std::unique_ptr<TSimpleSock> socket)
{
    if (!TakeClient(std::move(socket)))
        return false;
    FRunning = true;
    FThread = std::thread([this] { SessionLoop(); });
    return true;
}

bool TThreadComm::TakeClient(std::unique_ptr<TSimpleSock> socket)
{
    AttachSocket(std::move(socket));
    Settings.Caller = false;
    if (FSocket && FSocket->Open())
        SendAtOnce(FSocket->Handle());
    FAuthorised = Settings.Password.empty();
    FHelloBack = false;
    if (!FSocket || !FSocket->Open())
        return false;
    Touch();
    FStarted = Ticks();
    LoginDeadline = FStarted + kUnauthorisedLimitMs;
    UpdateStage(); // before the server can weigh the session against a new caller
    PostPeerStatus("Incoming Client");
    if (LinkLights().Connected)
        LinkLights().Connected("TCP");
    return true;
}

void TThreadComm::SessionLoop()
{
    TSessionLogScope sessionLog;
    while (!FStop && LinkUp()) {
        Pump(kSlice);
        UpdateStage();
        FWasLoggedIn = FWasLoggedIn || LoggedIn();
        if (ServerGeneration != FGeneration) {
            LogSystemLine("Exiting client due to inactivity");
            RemoteLine("Exiting client due to inactivity");
            break;
        }
        if (Ticks() - FLastActivity > kSilenceLimitMs)
            break;
    }
    SayFarewell(FWasLoggedIn);
    CloseLink();
    Admission().SessionEnded(PeerAddress, FWasLoggedIn, GavePassword());
    // Sessions that never logged in come and go without bound: their lines are bounded.
    if (FWasLoggedIn) {
        PostStatus("Disconnected");
        PostStatus("Terminating");
    } else {
        PostPeerStatus("Disconnected");
        PostPeerStatus("Terminating");
    }
    if (FRebootAfterClose)
        RebootToInstallUpdate(); // an installed update takes effect at the next start
    FRunning = false;
}

// ---- batch client

bool TThreadComm::StartBatch(std::vector<TBatchData> jobs, int32_t port)
{
    if (jobs.empty())
        return false;
    Settings.Caller = true;
    FAuthorised = true;
    FPort = port;
    FRunning = true;
    FUnfinished = int(jobs.size());
    PostStatus("Starting Batch");
    FThread = std::thread([this, jobs = std::move(jobs)]() mutable {
        TSessionLogScope sessionLog;
        for (auto& job : jobs) {
            if (FStop)
                break;
            try {
                AnsiString address = job.GetTCPAddress();
                if (!address.empty() && Connect(address, FPort, job.GetSiteFlags())) {
                    RemoteLine("System [" + job.GetSiteName() + "]");
                    SessionMessage("Connected to remote system: " + job.GetSiteName() + " " + address);
                    if (Greet())
                        PostStatus("Processing");
                }
                // A job that failed is done all the same: the logs tell how it went, and the
                // batch goes on.
                if (LinkUp() && ProcessBatch(job))
                    --FUnfinished;
            } catch (const std::exception& e) {
                LogSystemLine(AnsiString("Exception during batch processing: ") + e.what());
                TraceLog(AnsiString("Exception during batch processing: ") + e.what());
            }
        }
        SayFarewell(true);
        PostStatus("Terminating");
        FRunning = false;
    });
    return true;
}

} // namespace kym
