// The main-thread packet engine (TCommObject): polled from the heartbeat, one byte at a time
// through its framer, numbered from the program-wide counter, with the deferred packet slot,
// resends, the partial-packet NAK, keep-alives and restarts. TMainServer accepts callers with
// the class library's server socket and serves each through a stream link.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "remote/uCommLog.h"
#include "remote/uRemoteEngine.h"
#include "remote/uStreamComm.h"

class QTcpServer;
class QTcpSocket;

namespace kym {

class TSimpleSock;
class TfrmMain;

// The program-wide packet counter of the main-thread engine.
extern std::atomic<uint32_t> PacketCounter;
// Waits of main-thread engines serving the GUI thread's events right now.
extern int ServingWaits;

constexpr int kPartialPacketMs = 5000;
constexpr int kKeepAliveMs = 300000;
constexpr int kInactivityMs = 900000;
// Bytes a link has not taken yet that the main-thread engine keeps for it: a peer that reads
// none of its answers is let go at this bound (or after 30 s without taking any), and the GUI
// thread never waits for it.
constexpr size_t kMaxUnsent = 256 * 1024;

// Callbacks of the engine to the main window.
struct TCommEvents {
    std::function<void(const AnsiString& text)> OnStatus;
    std::function<void(const AnsiString& text, uint32_t flags)> OnCommand;
    std::function<void()> OnRestart;
};
TCommEvents& CommEvents();

class TCommObject : public TPacketEngine {
public:
    explicit TCommObject(const TEngineSettings& settings);
    ~TCommObject() override;

    // Binds a stream link (not owned) or an owned one.
    void SetStream(TStreamComm* link);
    void AdoptStream(std::unique_ptr<TStreamComm> link);
    // TCP profile: connects its own client socket, greets and logs in.
    bool ConnectTo(const AnsiString& address, int32_t port, uint32_t flags = 0);
    bool Handshake();
    void TouchActivity() { Touch(); }
    // Off: the handshake leaves the password to the caller (the operator's login loop).
    bool SendPasswordOnHandshake = true;
    // Up to 5 disconnect codes (the reboot code when asked), then the link closes.
    void SendDisconnectCodes(bool reboot);
    // /FAKECOMM: the handshake goes online without an answer and every request counts as
    // acknowledged.
    bool Simulate = false;
    // A tunnel through the HTTP proxy the link is connected to: CONNECT host:port; true on a
    // 1xx or 2xx answer within 10 s. The answer is read up to its blank line (at most 64 KiB).
    bool ProxyConnect(const AnsiString& host, int32_t port);
    bool SendHTMLCommand(const AnsiString& text);
    // One heartbeat round.
    void PollComm();
    // 2 when the link is online.
    int32_t LinkState() const { return FLinkState; }
    void SetPacketLimit(int limit);
    // Received packets are appended to this file (/DEBUG: ".\Comm.Dat"); the data of
    // packets that carry secrets (HideSecrets) is written as zeros.
    void SetCapture(const AnsiString& fileName);

    bool LinkUp() override;
    void CloseLink() override;
    void Pump(int ms) override;
    int32_t Transmit(TPacket packet) override;
    int UnansweredEvery() const override { return FClient ? 4 : 1; }
    int PacketLimit() const override { return FLimit; }
    int ListingBound() const override { return 1000; }
    // Received packets parsed so far (tests, the benchmark).
    void ReceivePacketBytes(const char* bytes, size_t count);
    // A unit's engine on the GUI thread: its waits serve the thread's events (user input
    // aside), so the display goes on while a peer keeps it waiting.
    bool ServeEvents = false;
    // In a wait that serves events: the heartbeat leaves the engine alone.
    bool Serving() const { return FServing > 0; }
    // Bytes this engine holds for its peer: packets waiting and answers unsent.
    size_t HeldBytes() const { return FQueuedBytes + FUnsent.capacity(); }
    // The most answers this engine held not yet handed to the system (its own buffer and its
    // link's), as counted at each answer.
    int64_t MostUnsentBytes() const { return FMostUnsent; }
    // Called in every slice of the engine's waits (the server that owns it looks for callers).
    std::function<void()> OnWaiting;

protected:
    void SendResponse(int32_t code, uint32_t number) override;
    bool Defer(const TPacket& packet) override;

    void Idle(int ms) override;

private:
    void SendRaw(const std::string& bytes);
    // Writes what the link takes now of the bytes not sent yet; never waits. `held`: bytes
    // kept from before are being written.
    void FlushUnsent(bool held = true);
    // The comm log's name of the carrier: "[TCPC]" the engine's own client socket, "[Comm]" a
    // serial port or modem call, "[CStr]" a stream link of the main window's sockets.
    const char* CarrierTag() const;
    void LogWritten(const char* bytes, int64_t written, int64_t count);
    void LogReceived(const char* bytes, int64_t count);
    void ProcessQueue();
    void Keep(TPacket&& packet);
    void ServeWaitingEvents();

    AnsiString FCapture;
    std::unique_ptr<TSimpleSock> FClient;
    std::unique_ptr<TStreamComm> FOwnedLink;
    TStreamComm* FLink = nullptr;
    int64_t FMostUnsent = 0;
    TByteFramer FFramer;
    std::deque<TPacket> FQueue;
    size_t FQueuedBytes = 0;
    int FServing = 0;
    std::vector<uint32_t> FNAKs;
    std::optional<TPacket> FDeferred;
    std::string FUnsent;
    // The comm log's view of each direction, password data hidden.
    TSecretMask FSentMask, FReadMask;
    int64_t FLastWritten = 0; // tick of the last bytes the link took
    int FLimit = kMaxPacket;
    int32_t FLinkState = 0;
    int64_t FLastBytes = 0;
    int64_t FLastSend = 0;
    bool FResendNow = false;
};

// The main-thread engine's connection-event processor: connects the caller's engine (keeping
// a connection to the same address) and binds stream links of the main window's sockets.
class TCommProcessor {
public:
    explicit TCommProcessor(const TEngineSettings& settings) : FSettings(settings) {}
    // True at once while a connection to the same (or an empty) address is up.
    bool ConnectTo(const AnsiString& address, int32_t port, uint32_t flags = 0);
    void Disconnect();
    TCommObject* Engine() const { return FEngine.get(); }
    bool RebootAfterClose() const { return FEngine && FEngine->RebootAfterClose(); }

private:
    TEngineSettings FSettings;
    std::unique_ptr<TCommObject> FEngine;
    AnsiString FAddress;
    bool FConnectedTo = false;
};

// Unit side of the main-thread engine for TCP: accepts callers on 127.0.0.1 (or every
// interface) and serves one at a time, each through a fresh engine. While the one served has
// not logged in, new callers wait in line for the place (first come, first served) instead of
// racing each new connection for it; while it is logged in they are refused.
class TMainServer {
public:
    explicit TMainServer(const TEngineSettings& settings);
    ~TMainServer();
    bool Listen(int32_t port, const AnsiString& bindAddress = AnsiString());
    int32_t Port() const;
    // Waits up to ms for a caller or bytes, then polls the engine.
    void Poll(int ms);
    // The caller's link and the listener closed (the object stays until freed).
    void Close();
    // A caller is being served: its link is up.
    bool HasCaller() const;
    // Callers waiting in line (any thread may ask).
    int WaitingCallers() const { return FWaitingCount; }
    // Bytes held for the callers: what their sockets have read and not written yet (those waiting
    // to be taken in, waiting in line and served) and what the engine holds for the one served.
    int64_t HeldBytes() const;
    // The most answers any caller served so far had waiting, not yet handed to the system.
    int64_t MostUnsentBytes() const { return std::max(FMostUnsent, FEngine ? FEngine->MostUnsentBytes() : 0); }
    std::function<void(const AnsiString& text, uint32_t flags)> OnCommand;
    // The clock of the sessions served; tests replace it.
    TTickSource Ticks = &SteadyTicks;

private:
    TEngineSettings FSettings;
    std::unique_ptr<QTcpServer> FServer;
    std::unique_ptr<TCommObject> FEngine;
    std::unique_ptr<TStreamComm> FLink;
    void* FSocket = nullptr;
    int64_t FAcceptedAt = 0;
    int64_t FMostUnsent = 0; // of the callers served and gone
    AnsiString FGroup; // the address group of the caller served
    // Callers waiting for the place; what each sends ahead is kept only up to a small bound.
    struct TWaitingCaller {
        std::unique_ptr<QTcpSocket> Socket;
        AnsiString Address, Group;
        int64_t Came = 0;
    };
    std::deque<TWaitingCaller> FWaiting;
    std::atomic<int> FWaitingCount{0};
    // Whose turn the place is: shared by address group.
    TGroupTurns FTurns;
    void Drop();
    void Take(TWaitingCaller caller);
    // The next caller waiting (of the best ranked networks, the first of the group served
    // least recently) gets the place once the one served gives way.
    bool TakeNext();
    size_t NextWaiting() const;
    // A caller waits while the one served has not logged in after its grace, or while the
    // one served, its password not checked yet, ranks below the waiting caller's network or
    // its group holds kShareMargin places more than the waiting caller's: that one goes.
    bool GiveWay();
    // New connections join the line, or are refused when the one served is logged in or the
    // admission's rules find them no place in the line (TAdmission::Admit); callers that hung
    // up or waited too long leave it.
    void Admit();
    // Callers that waited longer than the admission's limit leave the line.
    void DropLongWaiting();
    void RefuseWaiting();
};

class TLineDevice;
class TTAPICall;
class TTAPILine;
class TSimpleComm;
class TRemoteConfig;

// The main-thread engine's session for the current profile: a COM port or a modem line.
// True when a COM port was opened (an existing engine: nothing more is done).
bool OpenRemoteSession();
// Opens the profile's modem line: its stored device configuration, the line for data-modem
// calls, its events, and the rings to answer (0 for a calling profile).
void OpenTAPISession(TLineDevice& device, const TRemoteConfig& profile);
void CloseRemoteSession();
// The main-thread engine, or none; its modem line, or none.
TCommObject* MainEngine();
TTAPILine* MainLine();
// A call of the line connected: the engine takes the call's port. A call dropped: the engine
// lets go of it and, on an answering unit, the link restarts at the next heartbeat.
void CallConnected(TTAPICall* call);
void CallDisconnected(TTAPICall* call);
// Calls out over the session's line: up to the profile's dial attempts (a number dialled, or a
// direct line connected), each waited for up to 60 s, then the handshake. An empty address
// keeps a connection that is up.
// With `timeOutEndsAll` (batches) a call that never connects ends every attempt; without it
// (the operator's connect) the next attempt follows.
bool ConnectModem(const AnsiString& address, bool timeOutEndsAll = true);
// A batch's connection over the modem line (done on the GUI thread, where the line's
// messages arrive): the session opened when needed, the number dialled; the engine or none.
// While the batch holds it, a dropped call only closes the engine's port; the batch's end
// (EndModemBatch) sends the disconnect codes, drops the call and lets go of the port.
TPacketEngine* ConnectModemForBatch(const AnsiString& address);
void EndModemBatch();
// A batch's profile switch (on the GUI thread): the session closed, the profile made current
// and, for a serial or modem profile, its session opened; the profile current before.
TRemoteConfig* UseSessionProfile(TRemoteConfig* profile);
// The session closed, the profile current again and, unless it calls out, its session or its
// listener open again.
void RestoreSessionProfile(TRemoteConfig* profile);
// Restart and closed-on-purpose flags of the main-thread link.
bool RemoteRestartPending();

// The port of the main window's server socket (0: none; tests move it).
extern int32_t MainServerPort;

// Installs the shell's communications hooks.
void InstallRemoteHooks();

} // namespace kym
