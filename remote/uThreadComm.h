// The threaded TCP engine: one class for the listening server, the sessions it accepts (each
// on a thread of its own), the operator's client and the batch client. Requests of an
// operator client run on the calling thread.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "net/uSimpleSock.h"
#include "remote/uCommLog.h"
#include "remote/uRemoteEngine.h"

namespace kym {

struct TBatchData;

constexpr int kMaxSessions = 8;
constexpr int kUnauthorisedLimitMs = 60000;
constexpr int kSilenceLimitMs = 15 * 60000;


// Server generation: bumped by "$tccycle.dat", which drops every session and reopens the
// listener.
extern std::atomic<int32_t> ServerGeneration;

class TThreadComm : public TPacketEngine {
public:
    explicit TThreadComm(const TEngineSettings& settings);
    ~TThreadComm() override;

    // Operator client: connects, greets and logs in (the profile's password). Through the
    // proxy of the proxy settings when flags bit 0 is set.
    bool ConnectTo(const AnsiString& address, int32_t port, uint32_t flags = 0);
    // Listening server on the port (bound to `bindAddress`, empty: every interface).
    bool Listen(int32_t port, const AnsiString& bindAddress = AnsiString());
    // Server-side session: takes the accepted connection and answers it on its own thread.
    bool AcceptClient(std::unique_ptr<TSimpleSock> socket);
    // The same session without a thread: the caller answers it by pumping (Pump) until the
    // link is down.
    bool TakeClient(std::unique_ptr<TSimpleSock> socket);
    // Takes a connected socket without starting a thread (the caller pumps).
    void AttachSocket(std::unique_ptr<TSimpleSock> socket);
    // Batch client: runs the jobs, connecting to each job's unit on the port, on its own thread.
    bool StartBatch(std::vector<TBatchData> jobs, int32_t port);
    // Carries out one job on the open connection; false for an unknown command.
    bool ProcessBatch(const TBatchData& job);
    // Stops the thread (and the sessions of a server) and waits for it.
    void Stop();
    bool Running() const { return FRunning; }
    // Jobs of the batch that were not carried out (no connection, stopped, failed).
    int UnfinishedJobs() const { return FUnfinished; }
    int SessionCount();
    // The most bytes one of the server's sessions holds for its peer (packets waiting, answers
    // unsent, the read buffer), as each last counted them.
    size_t MostHeldBySession();
    int32_t Port() const { return FPort; }

    bool LinkUp() override;
    void CloseLink() override;
    void Pump(int ms) override;
    int32_t Transmit(TPacket packet) override;
    int32_t TransmitPrepared(TPacket packet, uint32_t dataCrc, const std::function<void()>& meanwhile) override;
    int UnansweredEvery() const override { return 16; }

    // Frames received bytes and handles the complete packets (what Pump does with a read).
    void ReceiveBytes(const char* bytes, size_t count);
    // Sends raw bytes (the proxy tunnel's request); false when not connected.
    bool SendRawBytes(const std::string& bytes) { return WriteRaw(bytes, false); }
    TSimpleSock* Socket() const { return FSocket.get(); }
    // Why the last connection could not be made (the address tried and the reason); empty
    // after a connection was made.
    const AnsiString& ConnectFailure() const { return FConnectFailure; }

protected:
    void SendResponse(int32_t code, uint32_t number) override;
    void Idle(int ms) override;
    TTraceEcho SessionEcho() const override;

private:
    bool WriteRaw(std::string_view bytes, bool trailingZeros);
    // The comm log (/COMMDEBUG) of the engine's own client socket (an operator's or a batch's
    // connection), as the main-thread engine writes it for its client socket: "[TCPC]Xmit:"
    // and "[TCPC]Recv:" with the counts, at level 2 the bytes.
    bool CommLogged(int level) const { return Settings.Caller && CommLogging(level); }
    void LogSent(const char* bytes, int64_t written, size_t count);
    void LogReceived(const char* bytes, int64_t count);
    // At the end of the engine's work, while the link is up: "Sending disconnect" and the
    // disconnect code, to a peer that logged in.
    void SayFarewell(bool loggedIn);
    int32_t Send(TPacket packet, const uint32_t* dataCrc, const std::function<void()>& meanwhile);
    void Flush(bool waitAll);
    void ReadAvailable();
    // The level-1 line of a link on which nothing came for 2 s (once until bytes come).
    void ReportQuiet();
    void Keep(TPacket&& packet);
    // Whether the new caller from `newcomer` gets a place (a session may give its place to it).
    bool TakeIn(const AnsiString& newcomer);
    void ServerLoop();
    void SessionLoop();
    bool Greet();
    bool Connect(const AnsiString& address, int32_t port, uint32_t flags);

    std::unique_ptr<TSimpleSock> FSocket;
    std::unique_ptr<TSimpleServerSocket> FListener;
    TBufferFramer FFramer;
    std::deque<TPacket> FQueue;
    size_t FQueuedBytes = 0;
    int64_t FStarted = 0;
    AnsiString FGroup; // the peer's address group
    bool FWasLoggedIn = false;
    std::vector<uint32_t> FNAKs;
    std::string FUnsent;
    size_t FUnsentAt = 0; // bytes of FUnsent already sent
    // The logs' view of each direction, secrets hidden.
    TSecretMask FReadMask, FSentMask;
    uint32_t FCounter = 0;
    int32_t FGeneration = 0;
    int32_t FPort = 0;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FRunning{false};
    std::atomic<int> FUnfinished{0};
    std::atomic<size_t> FHeld{0}; // this session's held bytes as last counted (CountHeld)
    void CountHeld() { FHeld = FQueuedBytes + FUnsent.capacity() + FFramer.Capacity(); }
    std::mutex FSessionsLock;
    std::vector<std::unique_ptr<TThreadComm>> FSessions;
    // Sessions told to make room for a newcomer, reaped once their threads have ended.
    std::vector<std::unique_ptr<TThreadComm>> FLeaving;
    std::vector<TBatchData>* FJobs = nullptr;
    bool FInPump = false;
    int64_t FQuietSince = 0;
    bool FQuietReported = false;
    bool FFarewell = false;
    TSockAddrIn FListenAddress{}; // where the listener listens, also after a restart
    bool FRestartFailReported = false; // the disconnect code goes out although the engine stops
    AnsiString FConnectFailure;
};

} // namespace kym
