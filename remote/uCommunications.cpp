#include "remote/uCommunications.h"
#include "remote/uBatchSchedule.h"
#include "remote/uEmailSchedule.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QCoreApplication>
#include <QThread>

#include "display/fMain.h"
#include "display/uShellHooks.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "net/uSimpleSock.h"
#include "platform/net/net.h"
#include "platform/sys/system.h"
#include "remote/uThreadComm.h"
#include "remote/uRemoteAddress.h"
#include "remote/uTraceLog.h"
#include "remote/uUpdateInstall.h"
#include "remote/uRemotePaths.h"
#include "remote/uSimpleComm.h"
#include "remote/uTAPI.h"
#include "remote/uMainLink.h"
#include "display/uSystemMessage.h"
#include "remote/fOnline.h"
#include "remote/uBatch.h"
#include "platform/sys/serial.h"
#include "platform/sys/clock.h"
#include "foundation/dutils_serial.h"

#include <cstring>
#include <algorithm>
#include <utility>
#include <thread>

namespace kym {

std::atomic<uint32_t> PacketCounter{0};
int32_t MainServerPort = 8110;
int ServingWaits = 0;

TCommEvents& CommEvents()
{
    static TCommEvents events;
    return events;
}

namespace {
constexpr int kSlice = 20;
constexpr int kSends = 3;
} // namespace

TCommObject::TCommObject(const TEngineSettings& settings) : TPacketEngine(settings)
{
    FLastBytes = Ticks();
    Simulate = HasSwitch("FAKECOMM");
    // Commands go to the main window's queue through the communications events.
    OnCommand = [](const AnsiString& text, uint32_t flags) {
        if (CommEvents().OnCommand)
            CommEvents().OnCommand(text, flags);
    };
    if (HasSwitch("DEBUG"))
        SetCapture(ExpandDataPath(".\\Comm.Dat"));
}

void TCommObject::SetCapture(const AnsiString& fileName)
{
    FCapture = fileName;
}

TCommObject::~TCommObject()
{
    FOwnedLink.reset();
    if (FClient)
        FClient->Close();
}

void TCommObject::SetStream(TStreamComm* link)
{
    FLink = link;
    FLastNumber = 0;
    FSentMask.Reset();
    FReadMask.Reset();
    FFramer.Reset();
    FClosed = false;
    FRebootAnswer = 0; // a new carrier's session may ask for its reboot
    Touch();
}

void TCommObject::AdoptStream(std::unique_ptr<TStreamComm> link)
{
    FOwnedLink = std::move(link);
    SetStream(FOwnedLink.get());
}

void TCommObject::SetPacketLimit(int limit)
{
    FLimit = limit;
    FFramer.SetLimit(limit);
}

bool TCommObject::LinkUp()
{
    if (FLink == nullptr || !FLink->Connected() || FClosed)
        return false;
    return !CloseIfLoginExpired();
}

void TCommObject::CloseLink()
{
    if (LinkLights().Online)
        LinkLights().Online(false);
    if (FLink != nullptr)
        FLink->Disconnect();
    FLinkState = 0;
    DropReceive();
}

const char* TCommObject::CarrierTag() const
{
    if (FClient)
        return "[TCPC]";
    return dynamic_cast<const TSimpleComm*>(FLink) != nullptr ? "[Comm]" : "[CStr]";
}

void TCommObject::LogWritten(const char* bytes, int64_t written, int64_t count)
{
    if (!CommLogging(1))
        return;
    CommLog(1, CarrierTag() + AnsiString("Xmit: ") + std::to_string(written) + " of " + std::to_string(count) +
                   " bytes");
    if (written > 0 && CommLogging(2))
        CommLog(2, CarrierTag() + AnsiString("XmitData: ") +
                       DumpHex(FSentMask.Apply(std::string_view(bytes, size_t(written)))));
}

void TCommObject::LogReceived(const char* bytes, int64_t count)
{
    if (!CommLogging(1))
        return;
    CommLog(1, CarrierTag() + AnsiString("Recv: ") + std::to_string(count) + " bytes");
    if (CommLogging(2))
        CommLog(2, CarrierTag() + AnsiString("RecvData: ") +
                       DumpHex(FReadMask.Apply(std::string_view(bytes, size_t(count)))));
}

void TCommObject::SendRaw(const std::string& bytes)
{
    Touch();
    if (!LinkUp())
        return;
    if (FUnsent.empty())
        FLastWritten = Ticks();
    FUnsent += bytes;
    FlushUnsent(false);
    if (!FUnsent.empty() && CommLogging(1))
        CommLog(1, "Adding " + std::to_string(std::min(bytes.size(), FUnsent.size())) + " into unsent data (now " +
                       std::to_string(FUnsent.size()) + ")");
    // A caller before its password may leave no more of its answers unsent than the bound of
    // such callers, the link's own buffer counted: the link takes far more for a session that
    // sends files.
    const size_t linkHeld = FLink != nullptr ? size_t(FLink->Unwritten()) : 0;
    FMostUnsent = std::max(FMostUnsent, int64_t(FUnsent.size() + linkHeld));
    const size_t unsent = FUnsent.size() + (Guest() ? linkHeld : 0);
    if (unsent > (Guest() ? kMaxGuestUnsent : kMaxUnsent) && LinkUp()) {
        LogRefusal("Remote: the peer takes no data, connection closed");
        FUnsent.clear();
        CloseLink();
    }
}

void TCommObject::FlushUnsent(bool held)
{
    if (held && !FUnsent.empty() && CommLogging(1))
        CommLog(1, "Attempting to clear unsent data (" + std::to_string(FUnsent.size()) + " bytes)");
    while (!FUnsent.empty() && LinkUp()) {
        const int64_t n = FLink->Write(FUnsent.data(), int64_t(FUnsent.size()));
        LogWritten(FUnsent.data(), n, int64_t(FUnsent.size()));
        if (n < 0) {
            FUnsent.clear();
            CloseLink();
            return;
        }
        if (n == 0)
            break;
        FUnsent.erase(0, size_t(n));
        FLastWritten = Ticks();
        if (LinkLights().Sent)
            LinkLights().Sent();
    }
    if (!FUnsent.empty() && Ticks() - FLastWritten > kReceiveTimeoutMs && LinkUp()) {
        LogRefusal("Remote: the peer takes no data, connection closed");
        FUnsent.clear();
        CloseLink();
    }
}

void TCommObject::Idle(int ms)
{
    FlushUnsent();
    if (ServeEvents)
        ServeWaitingEvents();
    if (OnWaiting)
        OnWaiting();
    if (LinkUp())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
}

void TCommObject::SendResponse(int32_t code, uint32_t number)
{
    FLastResponse = MakeResponse(code, number, ++PacketCounter, std::exchange(FAnswerNote, 0));
    FLastResponseFor = number;
    if (Tracing())
        TraceLog("Sending Response Packet #" + std::to_string(PacketNumber(FLastResponse)) + ", " +
                 std::to_string(code) + " about #" + std::to_string(number));
    SendRaw(FLastResponse);
}

void TCommObject::Keep(TPacket&& packet)
{
    // Bounded as the logs are: callers that never log in send as many packets as they like.
    if (!FCapture.empty())
        AppendBoundedBytes(FCapture, HideSecrets(packet));
    if (!KeepPacket(FQueuedBytes, HeldCost(packet)))
        return;
    FQueuedBytes += HeldCost(packet);
    FQueue.push_back(std::move(packet));
}

void TCommObject::ReceivePacketBytes(const char* bytes, size_t count)
{
    TFramerEvents events;
    events.OnPacket = [this](TPacket&& p) { Keep(std::move(p)); };
    events.OnNAK = [this](uint32_t n) {
        if (FNAKs.size() < kMaxHeldNAKs)
            FNAKs.push_back(n);
    };
    FFramer.Feed(bytes, count, events);
    FLastBytes = Ticks();
    Touch();
    ProcessQueue();
}

void TCommObject::ProcessQueue()
{
    std::vector<uint32_t> naks;
    naks.swap(FNAKs);
    for (uint32_t n : naks)
        SendResponse(rcNAK, n);
    // Requests beyond the nesting bound stay queued for the waits below to finish.
    TPacket next;
    while (TakeNext(FQueue, next)) {
        FQueuedBytes -= std::min(FQueuedBytes, HeldCost(next));
        try {
            HandleIncoming(std::move(next));
        } catch (...) {
        }
    }
}

void TCommObject::ServeWaitingEvents()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread())
        return;
    ++FServing;
    ++ServingWaits;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    --ServingWaits;
    --FServing;
}

void TCommObject::Pump(int ms)
{
    if (!LinkUp())
        return;
    FlushUnsent();
    if (!FQueue.empty() || !FNAKs.empty())
        ProcessQueue();
    // A wait (not the heartbeat's look) keeps the display going.
    if (ServeEvents && ms > 0)
        ServeWaitingEvents();
    if (ms > 0 && OnWaiting)
        OnWaiting();
    // One read at a time; what a peer sends beyond the packets kept waiting is dropped.
    if (!LinkUp() || !FLink->WaitInput(ms))
        return;
    static thread_local std::string buffer(256 * 1024, '\0');
    int64_t n = FLink->Read(buffer.data(), int64_t(buffer.size()));
    if (n > 0 && LinkLights().Received)
        LinkLights().Received();
    if (n > 0) {
        LogReceived(buffer.data(), n);
        ReceivePacketBytes(buffer.data(), size_t(n));
    }
}

bool TCommObject::Defer(const TPacket& packet)
{
    switch (PacketClass(packet)) {
    case 4: case 13: case 16: case 18: case 22: case 25: case 26: case 27: case 28: case 32: case 33: case 35:
    case 97: case 6: case 7: case -10: case -11:
        FDeferred = packet; // a single slot: only the last one is handled
        return true;
    default:
        return false;
    }
}

int32_t TCommObject::Transmit(TPacket packet)
{
    if (!LinkUp())
        return rsFailed;
    const int32_t cls = PacketClass(packet);
    SealPacket(packet, ++PacketCounter);
    const bool block = cls == pcDataBlock || cls == pcDataUnanswered;
    if (Tracing()) {
        TraceLog("Transmitting Packet #" + std::to_string(PacketNumber(packet)) + " type=" + std::to_string(cls) +
                 ", size=" + std::to_string(packet.size()));
        if (block)
            TraceLog("Packet " + TraceHeaderFields(packet.data()));
    }
    const int64_t sendStart = Ticks();
    SendRaw(packet);
    if (block && Tracing()) {
        TraceLog("Special Debug");
        TraceLog("Packet transmitted in " + std::to_string(Ticks() - sendStart) + "ms");
    }
    if (cls < 0 || Simulate)
        return rsACK;
    if (block)
        TraceLog("Waiting for packet reply");
    const int32_t savedReply = FReply;
    const uint32_t savedAwaited = FAwaited;
    FAwaited = PacketNumber(packet);
    FReply = rsWaiting;
    int sendsLeft = kSends;
    const int64_t started = Ticks();
    int64_t lastSend = started;
    while (LinkUp()) {
        Pump(kSlice);
        if (FReply == rsNAK) {
            // A NAK brings the next resend forward.
            FReply = rsWaiting;
            lastSend = Ticks() - kResendMs - 1;
        }
        if (FReply != rsWaiting)
            break;
        if (Ticks() - lastSend > kResendMs) {
            if (--sendsLeft > 0) {
                SessionMessage("Resending Packet.");
                TraceLog("Resending packet #" + std::to_string(PacketNumber(packet)));
                SendRaw(packet);
                lastSend = Ticks();
            } else {
                SessionMessage("Resend Failed.");
                TraceLog("Packet Time-Out");
                break;
            }
        }
        if (Ticks() - started > kReceiveTimeoutMs) {
            SessionMessage("Packet Timed-Out Waiting for Reply");
            TraceLog("Packet Time-Out");
            break;
        }
    }
    int32_t state = FReply == rsWaiting ? rsFailed : FReply;
    FReply = savedReply;
    FAwaited = savedAwaited;
    return state;
}

void TCommObject::PollComm()
{
    // Reached from the events a wait of this engine serves: the wait goes on first.
    if (Serving() || !LinkUp())
        return;
    Pump(0);
    if (FDeferred) {
        TPacket p = std::move(*FDeferred);
        FDeferred.reset();
        const THandling handling(&FHandled);
        ProcessPacket(p);
    }
    const int64_t now = Ticks();
    if (FFramer.Partial() && now - FLastBytes >= kPartialPacketMs)
        SendResponse(rcNAK, FFramer.Abandon());
    const int64_t idle = now - FLastActivity;
    if (idle < kInactivityMs) {
        if (Settings.Caller && idle > kKeepAliveMs - 1)
            SendKeepAlive();
    } else {
        TraceLog("Inactivity timer met, setting deferred restart");
        Touch();
        if (CommEvents().OnRestart)
            CommEvents().OnRestart();
    }
}

bool TCommObject::ConnectTo(const AnsiString& address, int32_t port, uint32_t flags)
{
    Settings.Caller = true;
    FAuthorised = true;
    FClient = std::make_unique<TSimpleSock>();
    FClient->UseProxy = (flags & 1) != 0;
    AnsiString failure;
    if (!ConnectRemote(*FClient, address, port, failure)) {
        PostStatus("Connect Failed: " + failure);
        SessionMessage("Connect Failed: " + failure);
        TraceLog("TCP Connection Failed: " + failure);
        return false;
    }
    AdoptStream(std::make_unique<TSimpleSockStreamComm>(FClient.get()));
    TraceLog("Sending Initial Hello");
    const bool online = Handshake();
    TraceLog(online ? "Connected" : "Connect Failed");
    return online;
}

void TCommObject::SendDisconnectCodes(bool reboot)
{
    TraceLog("TCommObject.Disconnect");
    std::string zero;
    AppendU32(zero, 0);
    for (int i = 0; i < 5 && LinkUp(); ++i) {
        PostStatus("Disconnecting");
        Transmit(MakePacket(reboot ? pcRebootCode : pcDisconnectCode, zero));
        Pump(0);
    }
    CloseLink();
    TraceLog("TCommObject.Disconnect Finished");
}

bool TCommObject::Handshake()
{
    if (Simulate) {
        SendHello();
        FLinkState = 2;
        return true;
    }
    SessionMessage("Connecting...");
    if (LinkLights().Online)
        LinkLights().Online(true);
    FLinkState = 1;
    for (int attempt = 0; attempt < 3 && FLinkState == 1 && LinkUp(); ++attempt) {
        if (SendHello() && WaitForHelloBack(10000))
            FLinkState = 2;
    }
    if (FLinkState != 2) {
        FLinkState = 0;
        if (LinkLights().Online)
            LinkLights().Online(false);
        return false;
    }
    SessionMessage("Connected");
    if (SendPasswordOnHandshake && (FPeerHello.Flags & hfPassword) != 0 && SendPassword(Settings.Password) != rsACK) {
        CloseLink();
        return false;
    }
    return true;
}

bool TCommObject::ProxyConnect(const AnsiString& host, int32_t port)
{
    return SendHTMLCommand("CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.0\r\n\r\n");
}

bool TCommObject::SendHTMLCommand(const AnsiString& text)
{
    if (!LinkUp())
        return false;
    LogSystemLine("HTML Command <" + text + ">");
    SendRaw(text);
    std::string reply;
    const int64_t started = Ticks();
    size_t blank = std::string::npos;
    char buffer[4096];
    while (LinkUp() && Ticks() - started <= 9999 && reply.size() < size_t(kMaxProtocolLine)) {
        if (!FLink->WaitInput(kSlice))
            continue;
        // What comes after the blank line already belongs to the tunnel (see below).
        int64_t n = FLink->Read(buffer, int64_t(std::min<size_t>(sizeof buffer, kMaxProtocolLine - reply.size())));
        if (n <= 0)
            continue;
        LogReceived(buffer, n);
        reply.append(buffer, size_t(n));
        blank = reply.find("\r\n\r\n");
        if (blank != std::string::npos)
            break;
    }
    LogSystemLine("Response " + reply.substr(0, 200));
    if (blank == std::string::npos) {
        SessionMessage("Failure Result " + reply.substr(0, 200));
        PostStatus("Offline");
        return false;
    }
    // Bytes after the answer already belong to the tunnel.
    std::string rest = reply.substr(blank + 4);
    std::string status = reply.substr(0, blank);
    size_t space = status.find(' ');
    status = space == std::string::npos ? std::string() : status.substr(space + 1);
    if (status.empty() || (status[0] != '1' && status[0] != '2')) {
        SessionMessage("Failure Result " + reply.substr(0, 200));
        PostStatus("Offline");
        return false;
    }
    PostStatus("Success " + reply.substr(0, blank));
    if (!rest.empty())
        ReceivePacketBytes(rest.data(), rest.size());
    return true;
}

// ---- TCommProcessor

bool TCommProcessor::ConnectTo(const AnsiString& address, int32_t port, uint32_t flags)
{
    if (FConnectedTo && FEngine && FEngine->LinkUp()) {
        if (address.empty() || address == FAddress)
            return true;
        Disconnect();
    }
    if (address.empty())
        return false;
    FEngine = std::make_unique<TCommObject>(FSettings);
    FAddress = address;
    FConnectedTo = FEngine->ConnectTo(address, port, flags);
    return FConnectedTo;
}

void TCommProcessor::Disconnect()
{
    if (FEngine && FEngine->LinkUp())
        FEngine->SendDisconnectCodes(false);
    FEngine.reset();
    FConnectedTo = false;
}

// ---- TMainServer

namespace {
// The peer's address as the threaded engine writes it: an IPv4 address in dotted form, also
// when the socket gives it mapped into IPv6.
AnsiString PeerAddressText(const QHostAddress& address)
{
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    return (v4 ? QHostAddress(ip) : address).toString().toStdString();
}

// Callers that may wait for the place at once, and what each may send ahead meanwhile.
constexpr size_t kMaxWaitingCallers = 8;
constexpr int64_t kWaitingReadBuffer = 4096;

// A listener whose callers' sockets read no more than a waiting caller may send ahead from
// the start: the event loop that the engine's waits serve reads a connection not yet taken in
// as fast as its caller sends, and what it read would stay with the socket.
class TBoundedServer : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setReadBufferSize(kWaitingReadBuffer);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        addPendingConnection(socket);
    }
};
} // namespace

TMainServer::TMainServer(const TEngineSettings& settings) : FSettings(settings) {}

TMainServer::~TMainServer()
{
    FEngine.reset();
    FLink.reset();
    FWaiting.clear();
}

bool TMainServer::Listen(int32_t port, const AnsiString& bindAddress)
{
    RemoveStaleSpools();
    FServer = std::make_unique<TBoundedServer>();
    QHostAddress address = bindAddress.empty() ? QHostAddress(QHostAddress::Any)
                                               : QHostAddress(QString::fromStdString(bindAddress));
    return FServer->listen(address, quint16(port));
}

int32_t TMainServer::Port() const
{
    return FServer ? int32_t(FServer->serverPort()) : 0;
}

void TMainServer::Close()
{
    if (FEngine)
        FEngine->CloseLink();
    FWaiting.clear();
    FWaitingCount = 0;
    if (FServer)
        FServer->close();
}

int64_t TMainServer::HeldBytes() const
{
    int64_t held = FEngine ? int64_t(FEngine->HeldBytes()) : 0;
    if (FServer)
        for (const QTcpSocket* socket : FServer->findChildren<QTcpSocket*>())
            held += socket->bytesAvailable() + socket->bytesToWrite();
    return held;
}

bool TMainServer::HasCaller() const
{
    return FEngine && FEngine->LinkUp();
}

void TMainServer::Drop()
{
    // The call ended: a fresh engine for the next caller; an installed update takes effect at
    // the next start.
    if (FEngine && FEngine->RebootAfterClose())
        RebootToInstallUpdate();
    if (FEngine) {
        Admission().SessionEnded(FEngine->PeerAddress, FEngine->LoggedIn(), FEngine->GavePassword());
        FMostUnsent = std::max(FMostUnsent, FEngine->MostUnsentBytes());
    }
    FEngine.reset();
    FLink.reset();
    if (FSocket != nullptr)
        delete static_cast<QTcpSocket*>(FSocket);
    FSocket = nullptr;
    TrimFreedMemory(true);
}

void TMainServer::Take(TWaitingCaller caller)
{
    QTcpSocket* socket = caller.Socket.release();
    // What the caller sends ahead is kept no further than the engine reads.
    socket->setReadBufferSize(256 * 1024);
    FSocket = socket;
    FGroup = caller.Group;
    FTurns.Took(caller.Group);
    FLink = std::make_unique<TWinSocketStreamComm>(socket);
    FEngine = std::make_unique<TCommObject>(FSettings);
    FEngine->Ticks = Ticks;
    FEngine->OnCommand = OnCommand;
    FEngine->ServeEvents = true;
    // Even inside a wait of the engine a caller may find the place of a session that never
    // logged in (the session's wait then ends).
    FEngine->OnWaiting = [this] { GiveWay(); };
    FEngine->PeerAddress = caller.Address;
    FAcceptedAt = FEngine->Ticks();
    FEngine->LoginDeadline = FAcceptedAt + kUnauthorisedLimitMs;
    FEngine->UpdateStage();
    FEngine->SetStream(FLink.get());
}

size_t TMainServer::NextWaiting() const
{
    // The line is in the order the callers came: the first of the best ranked addresses of
    // the group served least recently goes next.
    auto order = [this](const TWaitingCaller& c) {
        return std::make_pair(Admission().Rank(c.Address), FTurns.LastTurn(c.Group));
    };
    size_t next = 0;
    for (size_t i = 1; i < FWaiting.size(); ++i)
        if (order(FWaiting[i]) < order(FWaiting[next]))
            next = i;
    return next;
}

bool TMainServer::TakeNext()
{
    Admit();
    if (FWaiting.empty())
        return false;
    const size_t next = NextWaiting();
    TWaitingCaller caller = std::move(FWaiting[next]);
    FWaiting.erase(FWaiting.begin() + std::ptrdiff_t(next));
    FWaitingCount = int(FWaiting.size());
    Take(std::move(caller));
    return true;
}

void TMainServer::Admit()
{
    FServer->waitForNewConnection(0);
    std::erase_if(FWaiting, [](const TWaitingCaller& c) { return c.Socket->state() != QAbstractSocket::ConnectedState; });
    DropLongWaiting();
    bool loggedIn = false;
    bool served = false;
    if (FEngine && FEngine->LinkUp()) {
        FEngine->UpdateStage();
        served = true;
        loggedIn = FEngine->LoginStage() == TPacketEngine::lsLoggedIn;
    }
    if (loggedIn)
        RefuseWaiting();
    // The lines name the caller served too (this may run inside its wait, whose peer the log
    // would add on its own).
    const AnsiString holder = served ? ", served " + FEngine->PeerAddress + "]" : AnsiString("]");
    while (FServer->hasPendingConnections()) {
        std::unique_ptr<QTcpSocket> socket(FServer->nextPendingConnection());
        const AnsiString address = PeerAddressText(socket->peerAddress());
        if (loggedIn) {
            LogCallerRefusal("Remote: a caller refused, the place is taken by a logged-in session [peer " + address + holder);
            continue;
        }
        // The one served counts for its group but keeps its place here (it gives way in
        // GiveWay); the callers waiting may make room for the newcomer.
        std::vector<TPlace> places;
        if (served)
            places.push_back(
                {FGroup, FEngine->LoginStage(), FAcceptedAt, false, false, rkUnknown, true, false, FEngine->PeerAddress});
        for (const TWaitingCaller& c : FWaiting)
            places.push_back({c.Group, TPacketEngine::lsNone, c.Came, false, true, rkUnknown, false, false, c.Address});
        const TAdmit admit = Admission().Admit(address, places, int(kMaxWaitingCallers) + (served ? 1 : 0));
        if (!admit.Taken) {
            if (!admit.Dropped)
                LogCallerRefusal("Remote: a caller refused, every place in the line is taken [peer " + address + holder);
            continue;
        }
        if (admit.Leaving >= 0) {
            const size_t leaving = size_t(admit.Leaving) - (served ? 1 : 0);
            const AnsiString who = " [peer " + FWaiting[leaving].Address + ", new caller " + address + holder;
            if (admit.By == TRoomBy::Penalty)
                LogCallerRefusal("Remote: a caller waiting of a penalised network makes room for a new caller" + who);
            else if (admit.By == TRoomBy::Trust)
                LogCallerRefusal("Remote: a caller waiting makes room for a new caller whose address or network has logged "
                           "in" + who);
            else
                LogCallerRefusal("Remote: a caller waiting makes room for a new caller of a smaller address group" + who);
            FWaiting.erase(FWaiting.begin() + std::ptrdiff_t(leaving));
        }
        // Bytes sent ahead stay with the peer: a waiting caller costs no more than its socket's
        // read buffer (TBoundedServer).
        FWaiting.push_back({std::move(socket), address, AddressGroup(address), Ticks()});
    }
    FWaitingCount = int(FWaiting.size());
}

void TMainServer::DropLongWaiting()
{
    const int64_t now = Ticks();
    const int64_t limit = Admission().Settings.WaitingLimitMs;
    std::erase_if(FWaiting, [&](const TWaitingCaller& c) {
        if (now - c.Came <= limit)
            return false;
        LogCallerRefusal("Remote: a caller waited too long for the place, connection closed [peer " + c.Address + "]");
        return true;
    });
}

void TMainServer::RefuseWaiting()
{
    for (const TWaitingCaller& c : FWaiting)
        LogCallerRefusal("Remote: a caller refused, the place is taken by a logged-in session [peer " + c.Address +
                   ", served " + FEngine->PeerAddress + "]");
    FWaiting.clear();
}

bool TMainServer::GiveWay()
{
    Admit();
    if (!FEngine || FWaiting.empty())
        return false;
    FEngine->UpdateStage();
    if (FEngine->LoginStage() == TPacketEngine::lsLoggedIn)
        return false;
    // The rules of the threaded engine, with the one served the only place that may go: the
    // line and the one served counted by group. A session that has not logged in keeps the
    // place for the grace from its start (time for a caller to greet, however fast others
    // connect), then it gives way by its stage to a caller waiting whose address ranks as its
    // own or better, unless it has said nothing for the grace: an operator typing the password
    // keeps the place against callers of networks nobody logged in from, however long the
    // typing takes. Its password waiting for its check goes unchecked only for a caller whose
    // network ranks above the served one's (not penalised against penalised, logged in before
    // against never), or whose group holds kShareMargin places fewer than the served one's.
    TAdmission& admission = Admission();
    const int64_t age = FEngine->Ticks() - FAcceptedAt;
    const int stage = std::max(FEngine->LoginStage(), int(TPacketEngine::lsHello));
    TPlace served{FGroup, FEngine->LoginStage(), FAcceptedAt, GivesWay(stage, age, FSettings.Password.empty()), true,
                  admission.Rank(FEngine->PeerAddress), false};
    served.Quiet = FEngine->LoginStage() == TPacketEngine::lsNone && age >= kLoginGraceMs;
    std::vector<TPlace> places{served};
    for (const TWaitingCaller& c : FWaiting)
        places.push_back({c.Group, TPacketEngine::lsNone, c.Came, false, false, admission.Rank(c.Address), true});
    TRoomBy by = TRoomBy::None;
    const bool byRule = std::any_of(FWaiting.begin(), FWaiting.end(), [&](const TWaitingCaller& c) {
        return ChooseLeaving(places, c.Group, by, admission.Rank(c.Address)) == 0;
    });
    if (!byRule)
        return false;
    if (FEngine->LinkUp()) {
        const TWaitingCaller& next = FWaiting[NextWaiting()];
        if (by == TRoomBy::Penalty)
            LogCallerRefusal("Remote: a session of a penalised network makes room for a caller waiting [peer " +
                       FEngine->PeerAddress + ", next caller " + next.Address + "]");
        else if (by == TRoomBy::Trust)
            LogCallerRefusal("Remote: a session not logged in makes room for a caller waiting whose address or network has "
                       "logged in [peer " + FEngine->PeerAddress + ", next caller " + next.Address + "]");
        else if (by == TRoomBy::Share)
            LogCallerRefusal("Remote: a session whose password was not checked yet makes room for a caller waiting of a "
                       "smaller address group [peer " + FEngine->PeerAddress + ", next caller " + next.Address + "]");
        else
            LogCallerRefusal("Remote: a session not logged in makes room for a waiting caller [peer " + FEngine->PeerAddress +
                       ", next caller " + next.Address + "]");
        FEngine->CloseLink();
    }
    return true;
}

void TMainServer::Poll(int ms)
{
    TrimFreedMemory(false);
    // Reached from the events the engine's own wait serves: that wait goes on first.
    if (FEngine && FEngine->Serving())
        return;
    if (FEngine && !FEngine->LinkUp())
        Drop();
    if (!FEngine) {
        if (TakeNext())
            return;
        // The event loop may have taken the caller in already.
        if (!FServer->hasPendingConnections() && !FServer->waitForNewConnection(ms))
            return;
        TakeNext();
        return;
    }
    // Further callers wait in line while the one served has not logged in; once its grace is
    // over the first of them takes its place.
    if (GiveWay()) {
        Drop();
        TakeNext();
    }
    if (FEngine) {
        FLink->WaitInput(ms);
        FEngine->PollComm();
    }
}

// ---- the shell's hooks and the main-thread session

namespace {
struct TRemoteState {
    std::unique_ptr<TCommObject> Engine;
    // Engines closed while one of their waits served the events that closed them: they go
    // once no wait is serving events any more.
    std::vector<std::unique_ptr<TCommObject>> ClosedEngines;
    std::vector<std::unique_ptr<TMainServer>> ClosedServers;
    // The main window's server socket: TCP callers of an answering unit, one at a time.
    std::unique_ptr<TMainServer> Server;
    std::unique_ptr<TSimpleComm> Port;
    bool Caller = true;
    bool StreamBound = false;
    std::atomic<bool> BatchHolds{false};
    bool LinkClosed = false;
    bool RestartPending = false;
    bool ClosedOnPurpose = false;
    AnsiString LineStatus;
};
TRemoteState& State()
{
    static TRemoteState state;
    return state;
}

TEngineSettings SettingsOf(const TRemoteConfig& profile)
{
    TEngineSettings settings;
    settings.Unit = uint32_t(UnitNumber);
    settings.Password = profile.Password;
    settings.Caller = profile.Creation;
    return settings;
}

void Status(const AnsiString& text)
{
    if (CommEvents().OnStatus)
        CommEvents().OnStatus(text);
}

// Binds the engine to a port descriptor (owned from now on); the invalid one unbinds.
void GotCommHandle(int handle)
{
    auto& s = State();
    if (!s.Engine) {
        if (handle >= 0)
            CloseSerialPort(handle);
        return;
    }
    LogSystemLine("GotCommHandle");
    s.Engine->SetStream(nullptr);
    s.Port.reset();
    s.StreamBound = false;
    if (LinkLights().Port)
        LinkLights().Port(handle);
    if (handle < 0)
        return;
    s.Port = std::make_unique<TSimpleComm>();
    s.Port->AttachHandle(handle);
    EscapeCommFunction(handle, CLRBREAK);
    s.Engine->SetStream(s.Port.get());
    s.Engine->SetPacketLimit(kSerialPacket);
    s.StreamBound = true;
}

TTAPICall* HeldCall()
{
    return static_cast<TTAPICall*>(TAPICall);
}

void OpenComPort(const TRemoteConfig& profile)
{
    const int n = -profile.RemotePort;
    LogSystemLine("Opening Remote Session on COM" + std::to_string(n));
    TraceLog("Opening Remote Session on COM" + std::to_string(n));
    Status("Opening remote session to COM" + std::to_string(n));
    const int fd = OpenSerialPort("COM" + std::to_string(n));
    if (fd < 0)
        throw Exception("Cannot open COM" + std::to_string(n) + ": " + std::strerror(errno));
    DCB dcb{};
    GetCommState(fd, dcb);
    LogSystemLine("Old Comm Settings=" + DCBToText(dcb));
    AnsiString text;
    if (!profile.ConfigData.empty())
        text = AnsiString(reinterpret_cast<const char*>(profile.ConfigData.data()),
                          strnlen(reinterpret_cast<const char*>(profile.ConfigData.data()), profile.ConfigData.size()));
    if (text.empty())
        text = "baud=19200 parity=N stop=1 data=8 flow=none";
    LogSystemLine("Setting Comm Settings=" + text);
    try {
        TextToDCB(text, dcb);
    } catch (...) {
        CloseSerialPort(fd);
        throw;
    }
    if (!SetCommState(fd, dcb)) {
        const int e = errno;
        CloseSerialPort(fd);
        throw Exception("Cannot set the settings of COM" + std::to_string(n) + ": " + std::strerror(e));
    }
    GetCommState(fd, dcb);
    LogSystemLine("New Comm Settings=" + DCBToText(dcb));
    EscapeCommFunction(fd, SETDTR);
    EscapeCommFunction(fd, SETRTS);
    GotCommHandle(fd);
    Status("Idle");
}

// Waits up to ms, delivering the line's messages and the thread's events, until done says so.
bool WaitFor(const std::function<bool()>& done, uint32_t ms)
{
    const uint32_t started = GetTickCount();
    while (!done()) {
        if (GetTickCount() - started >= ms)
            return false;
        if (auto* session = static_cast<TTAPISession*>(TAPISession))
            session->ProcessMessages();
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (State().Port)
            State().Port->WaitInput(0);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
} // namespace

TCommObject* MainEngine()
{
    return State().Engine.get();
}

TTAPILine* MainLine()
{
    return static_cast<TTAPILine*>(TAPILine);
}

bool RemoteRestartPending()
{
    return State().RestartPending;
}

void CallConnected(TTAPICall* call)
{
    auto& s = State();
    if (s.Engine)
        s.Engine->TouchActivity();
    Status("Call Connected");
    if (HeldCall() != nullptr && HeldCall() != call)
        delete HeldCall();
    TAPICall = call;
    GotCommHandle(call->GetCommHandle(kDataModemClass));
}

void CallDisconnected(TTAPICall* call)
{
    auto& s = State();
    LogSystemLine("TCommProcessor.CallDisconnected Started");
    if (HeldCall() != nullptr) {
        LogSystemLine("Disconnecting Call");
        if (s.BatchHolds) {
            // The batch thread is using the engine: its port only closes (the link is down for
            // it); the batch's end lets go of it.
            if (s.Port)
                s.Port->Disconnect();
        } else
            GotCommHandle(-1);
        LogSystemLine("Freeing CurCall");
        TTAPICall* held = HeldCall();
        TAPICall = nullptr;
        delete held;
        if (held != call && call != nullptr)
            delete call;
        if (TfrmOnline* window = SessionWindow())
            window->DidDisconnect();
    } else if (call != nullptr) {
        LogSystemLine("Freeing RemoteCall");
        delete call;
    }
    s.LinkClosed = true;
    LogSystemLine("TCommProcessor.CallDisconnected Complete");
    if (!s.Caller)
        s.RestartPending = true;
}

void OpenTAPISession(TLineDevice& device, const TRemoteConfig& profile)
{
    auto& s = State();
    Status("Opening remote session to " + device.Name + " via TAPI");
    if (!profile.ConfigData.empty())
        device.SetDevConfig(profile.ConfigData.data(), uint32_t(profile.ConfigData.size()), kDataModemClass);
    TTAPISession* session = MainTAPISession();
    TTAPILine* line = session != nullptr ? session->OpenLine(uint32_t(device.DeviceID), LINECALLPRIVILEGE_OWNER,
                                                             LINEMEDIAMODE_DATAMODEM)
                                         : nullptr;
    if (line != nullptr) {
        delete static_cast<TTAPILine*>(TAPILine);
        TAPILine = line;
        line->OnStatus = [](TTAPILine*, const AnsiString& text) {
            State().LineStatus = text;
            Status(text);
        };
        line->OnCallConnected = [](TTAPICall* call) { CallConnected(call); };
        line->OnCallDisconnected = [](TTAPICall* call) { CallDisconnected(call); };
        Status(line->Status());
        line->SetAnswerRings(profile.Creation ? 0 : profile.AnswerRings);
    }
    s.LinkClosed = false;
}

bool OpenRemoteSession()
{
    auto& s = State();
    s.RestartPending = false;
    s.ClosedOnPurpose = false;
    if (s.Engine)
        return false;
    TRemoteConfig* profile = CurrentRemoteConfig;
    // The main-thread engine carries serial and modem links; TCP has its own engines.
    if (profile == nullptr || profile->RemoteMethod != 0)
        return false;
    bool opened = false;
    try {
        s.LinkClosed = false;
        s.Caller = profile->Creation;
        if (!profile->Creation)
            RemoveStaleSpools();
        s.Engine = std::make_unique<TCommObject>(SettingsOf(*profile));
        s.Engine->ServeEvents = !profile->Creation;
        if (profile->RemoteMethod == 0 && profile->RemotePort != 0) {
            TLineDevice* device = nullptr;
            std::unique_ptr<TLineDeviceList> devices;
            if (profile->RemotePort > 0) {
                if (TTAPISession* session = MainTAPISession())
                    devices = session->GetLineDevices(0, 0);
                if (devices)
                    device = devices->FindByPermanentID(uint32_t(profile->RemotePort));
            }
            if (device != nullptr)
                OpenTAPISession(*device, *profile);
            else if (profile->RemotePort < 0) {
                OpenComPort(*profile);
                opened = true;
            }
        }
        // An answering unit also takes TCP callers on the remote protocol's port.
        if (!profile->Creation && MainServerPort > 0) {
            s.Server = std::make_unique<TMainServer>(SettingsOf(*profile));
            s.Server->OnCommand = [](const AnsiString& text, uint32_t flags) {
                if (CommEvents().OnCommand)
                    CommEvents().OnCommand(text, flags);
            };
            if (!s.Server->Listen(MainServerPort, RemoteBindAddress()))
                s.Server.reset();
        }
    } catch (const std::exception& e) {
        LogSystemLine(AnsiString("OpenRemoteSession: ") + e.what());
        Status(e.what());
        CloseRemoteSession();
        return false;
    }
    return opened;
}

void CloseRemoteSession()
{
    auto& s = State();
    const bool reboot = s.Engine && s.Engine->RebootAfterClose();
    if (reboot)
        TraceLog("Running Deferred Shutdown");
    else if (s.RestartPending && !s.ClosedOnPurpose)
        TraceLog("Running Deferred Restart");
    s.RestartPending = false;
    if (TTAPICall* call = HeldCall()) {
        TAPICall = nullptr;
        delete call;
    }
    if (s.Engine && s.Engine->LinkUp())
        Status("Closing Communications");
    if (s.Engine)
        s.Engine->SetStream(nullptr);
    s.Port.reset();
    if (LinkLights().Port)
        LinkLights().Port(-1);
    s.StreamBound = false;
    if (ServingWaits > 0) {
        // A wait below this call is still using them: closed now, freed later.
        if (s.Engine)
            s.ClosedEngines.push_back(std::move(s.Engine));
        if (s.Server) {
            s.Server->Close();
            s.ClosedServers.push_back(std::move(s.Server));
        }
    }
    s.Engine.reset();
    s.Server.reset();
    if (TAPILine != nullptr)
        Status("Closing TAPI Line");
    FreeTAPIObjects();
    s.LinkClosed = true;
    s.ClosedOnPurpose = true;
    s.RestartPending = true;
    if (reboot)
        RebootToInstallUpdate();
}

namespace {
// Runs on the GUI thread (at once when called there), the calling thread waiting.
template <typename F>
auto OnGuiThread(F work) -> decltype(work())
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread())
        return work();
    decltype(work()) result{};
    QMetaObject::invokeMethod(app, [&] { result = work(); }, Qt::BlockingQueuedConnection);
    return result;
}
} // namespace

TPacketEngine* ConnectModemForBatch(const AnsiString& address)
{
    return OnGuiThread([&]() -> TPacketEngine* {
        auto& s = State();
        if (!s.Engine)
            OpenRemoteSession();
        if (!s.Engine)
            return nullptr;
        if (s.BatchHolds && s.Engine->LinkUp() && s.Engine->LinkState() == 2 && address.empty())
            return s.Engine.get();
        s.BatchHolds = true;
        if (ConnectModem(address))
            return s.Engine.get();
        return nullptr;
    });
}

void EndModemBatch()
{
    OnGuiThread([]() -> int {
        auto& s = State();
        if (!s.BatchHolds)
            return 0;
        if (s.Engine && s.Engine->LinkUp())
            s.Engine->SendDisconnectCodes(false);
        s.BatchHolds = false;
        if (TTAPICall* call = HeldCall())
            call->Disconnect(); // CallDisconnected frees it and lets go of the port
        GotCommHandle(-1);
        return 0;
    });
}

TRemoteConfig* UseSessionProfile(TRemoteConfig* profile)
{
    return OnGuiThread([profile]() -> TRemoteConfig* {
        TRemoteConfig* before = CurrentRemoteConfig;
        CloseRemoteSession();
        if (profile != nullptr)
            CurrentRemoteConfig = profile;
        if (CurrentRemoteConfig != nullptr && CurrentRemoteConfig->RemoteMethod == 0)
            OpenRemoteSession();
        return before;
    });
}

void RestoreSessionProfile(TRemoteConfig* profile)
{
    OnGuiThread([profile]() -> int {
        CloseRemoteSession();
        CurrentRemoteConfig = profile;
        if (profile != nullptr && !profile->Creation && profile->RemoteMethod == 0)
            OpenRemoteSession();
        return 0;
    });
}

namespace {
// The steps of a call: the trace, and the Remote log when it is kept.
void ConnectLog(const AnsiString& text)
{
    TraceLog(text);
    TrackRemoteLog(text);
}
} // namespace

bool ConnectModem(const AnsiString& address, bool timeOutEndsAll)
{
    auto& s = State();
    TRemoteConfig* profile = CurrentRemoteConfig;
    if (!s.Engine || profile == nullptr)
        return false;
    if (s.Engine->LinkUp() && s.Engine->LinkState() == 2 && address.empty())
        return true;
    if (profile->RemotePort < 0) {
        const bool ok = s.Engine->LinkUp() && s.Engine->Handshake();
        ConnectLog(ok ? "Direct Connected" : "Direct Connect Failed");
        return ok;
    }
    TTAPILine* line = MainLine();
    if (line == nullptr || !line->Open)
        return false;
    const LINEDEVCAPS* caps = line->GetDevCaps();
    const uint32_t bearer = caps != nullptr ? caps->dwBearerModes : 0;
    for (int attempt = 1; attempt <= std::max(1, profile->DialAttempts); ++attempt) {
        TTAPICall* call = nullptr;
        try {
            if ((bearer & LINEBEARERMODE_VOICE) != 0) {
                const AnsiString dialable = line->TranslateAddress(LINETRANSLATEOPTION_CANCELCALLWAITING, address);
                if (dialable.empty())
                    return false;
                Status("Dialing (" + std::to_string(attempt) + ") " + dialable);
                ConnectLog("Dialing Number (" + std::to_string(attempt) + ") " + dialable);
                call = line->MakeCall(dialable, LINEBEARERMODE_VOICE, LINEMEDIAMODE_DATAMODEM, LINECALLPARAMFLAGS_SECURE);
            } else if ((bearer & LINEBEARERMODE_DATA) != 0) {
                Status("Connecting (" + std::to_string(attempt) + ")");
                ConnectLog("Direct Connecting (" + std::to_string(attempt) + ")");
                call = line->MakeCall(AnsiString(), LINEBEARERMODE_DATA, LINEMEDIAMODE_DATAMODEM, LINECALLPARAMFLAGS_SECURE);
            } else
                return false;
        } catch (const std::exception& e) {
            ConnectLog(AnsiString("ConnectTo Exception=") + e.what());
            return false;
        }
        if (call == nullptr)
            return false;
        ConnectLog("Waiting for Connection");
        s.LinkClosed = false;
        const bool settled = WaitFor([&s] { return s.LinkClosed || !s.Engine || s.StreamBound; }, 60000);
        if (!s.Engine)
            return false;
        if (settled && s.StreamBound && s.Engine->LinkUp()) {
            ConnectLog("Sending Initial Hello");
            if (s.Engine->Handshake()) {
                ConnectLog("Connected");
                return true;
            }
        }
        ConnectLog("Connect Failed");
        // The call goes before the next attempt (or for good after the time-out).
        if (TTAPICall* held = HeldCall(); held != nullptr) {
            TAPICall = nullptr;
            GotCommHandle(-1);
            delete held;
        } else if (std::find(line->Calls().begin(), line->Calls().end(), call) != line->Calls().end())
            delete call;
        WaitFor([] { return false; }, 50);
        if (!settled && timeOutEndsAll)
            return false; // a time-out ends every attempt
    }
    return false;
}

void InstallRemoteHooks()
{
    auto& hooks = ShellHooks();
    hooks.ConnectCommEvents = [](TfrmMain& main) {
        WarnPrivateKeyUnderDataRoot();
        OpenCommLog();
        CommEvents().OnCommand = [&main](const AnsiString& text, uint32_t flags) {
            main.QueueRemoteCommand(text, int32_t(flags));
        };
        CommEvents().OnStatus = [](const AnsiString& text) { PostStatus(text); };
        CommEvents().OnRestart = [] { PostRecreateComm(); };
    };
    hooks.PollComm = [] {
        auto& s = State();
        if (ServingWaits == 0) {
            s.ClosedEngines.clear();
            s.ClosedServers.clear();
        }
        // A listener whose thread ended on its own leaves the unit offline.
        if (MainLink().ThreadComm() != nullptr && !MainLink().ThreadComm()->Running())
            MainLink().ThreadCommTerminated();
        if (!s.Engine)
            return false;
        // A batch or the operator's connect holds the engine: it is theirs to poll.
        if (RunningBatches.load() > 0)
            return true;
        if (s.Server)
            s.Server->Poll(0);
        // The events a wait served may have closed the session meanwhile.
        if (!s.Engine)
            return false;
        const bool wasUp = s.StreamBound && s.Engine->LinkUp();
        s.Engine->PollComm();
        if (s.Engine && wasUp && !s.Engine->LinkUp() && !s.Caller)
            s.RestartPending = true;
        return true;
    };
    hooks.OpenRemoteSession = [] { return OpenRemoteSession(); };
    hooks.CloseRemoteSession = [] { CloseRemoteSession(); };
    hooks.RestartPending = [] { return State().RestartPending; };
    hooks.ClosedOnPurpose = [] { return State().ClosedOnPurpose; };
    InstallBatchHooks();
    InstallEmailHooks();
    InstallTAPI();
    // The main window's link: opening, closing, re-creating and Connect Now.
    InstallMainLinkHooks();
}

} // namespace kym
