// What both packet engines share: the authorisation gate, the responses and the waits of a
// sender, the session requests and their answers on a unit, and file transfer both ways.
// An engine (TCommObject on the GUI thread, TThreadComm on its own thread) supplies the
// carrier, the framing, the packet numbers and its resend rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/types.h"
#include "remote/uInflateWorker.h"
#include "remote/uPacket.h"
#include "remote/uRemoteAdmission.h"
#include "remote/uRemoteRecords.h"
#include "remote/uRemoteTransfers.h"
#include "remote/uTraceLog.h"

namespace kym {

class TfrmProgress;

// Reply states of a sender.
enum TReplyState : int32_t {
    rsIdle = 0,
    rsWaiting,
    rsACK,
    rsSKIP,
    rsCANCEL,
    rsNAK,
    rsFailed,
};

constexpr int kResendMs = 10000;
constexpr int kReceiveTimeoutMs = 30000;
constexpr int64_t kMaxSendFile = (int64_t(1) << 32) - 1; // 4 GiB and more are not sent
// Requests are handled inside the waits of requests being handled (a hello answered while the
// hello-back of the one before waits for its ACK) at most this deep; further ones wait their
// turn in the engine's queue, and answers still pass.
constexpr int kMaxNestedRequests = 2;
// Bytes of packets an engine keeps waiting for their turn; what a peer sends beyond them
// (faster than it lets itself be answered) is dropped unanswered. Each packet counts with what
// holding it costs besides its bytes (HeldCost): a stream of small packets holds no more.
constexpr size_t kMaxHeldBytes = size_t(1) << 20;
constexpr size_t kHeldPacketCost = 64;
inline size_t HeldCost(const TPacket& packet)
{
    return packet.size() + kHeldPacketCost;
}
// What a session whose password was not accepted yet may make the unit hold: its packets
// waiting, and its answers it leaves unread (beyond them the threaded engine waits for the peer
// to take them, reading on and dropping what it cannot keep; the main-thread engine lets it
// go). Before its password a peer sends greetings, the password and keep-alives, and reads
// the answers.
constexpr size_t kMaxGuestHeldBytes = 64 * 1024;
constexpr size_t kMaxGuestUnsent = 64 * 1024;
// Gives back to the system the heap that sessions which went have freed (`freed`: one went
// now): at most once a second, and once more after the last of a stream of them.
void TrimFreedMemory(bool freed);
// NAKs of damaged packets kept waiting to be sent.
constexpr size_t kMaxHeldNAKs = 4096;

// The status line: on the GUI thread at once, from the engines' threads queued to it.
void PostStatus(const AnsiString& text);
// What the session says of a request that brought nothing, by the unit's answer (`state`):
// refused, skipped, unread or unanswered; once accepted, the wait that ran out or the link
// that went.
AnsiString RequestEndText(int32_t state, bool accepted, bool linkUp);

// What the links tell the modem lights, from any thread; unset: nothing is told. Sent and
// received bytes, a network connection up (by name) and down, and a serial or modem link
// online or offline.
struct TLinkLightHooks {
    std::function<void()> Sent;
    std::function<void()> Received;
    std::function<void(const AnsiString& name)> Connected;
    std::function<void()> Disconnected;
    std::function<void(bool online)> Online;
    // The serial port the main-thread link holds (-1: none); GUI thread.
    std::function<void(int handle)> Port;
};
TLinkLightHooks& LinkLights();

// Milliseconds of a monotonic clock; tests replace it.
using TTickSource = std::function<int64_t()>;
int64_t SteadyTicks();

// Status lines of cancelled transfers, which a peer may repeat, are bounded like the refusals.
TRateLimit& CancelLines();
// The log lines of sessions not logged in (their course and their messages), bounded together.
TRateLimit& GuestSessionLines();
struct TEngineSettings {
    uint32_t Unit = 0;      // this PC's unit number
    AnsiString Password;    // the profile's session password; empty: none
    bool Caller = false;    // the profile's Creation flag
};

class TPacketEngine {
public:
    explicit TPacketEngine(const TEngineSettings& settings);
    virtual ~TPacketEngine();
    TPacketEngine(const TPacketEngine&) = delete;
    TPacketEngine& operator=(const TPacketEngine&) = delete;

    // --- carrier, supplied by the engine
    virtual bool LinkUp() = 0;
    virtual void CloseLink() = 0;
    // Waits up to ms for bytes, frames them and handles the complete packets.
    virtual void Pump(int ms) = 0;
    // Seals and sends; a class >= 0 waits for its answer. Gives the final reply state.
    virtual int32_t Transmit(TPacket packet) = 0;
    // Transmit for a packet whose data CRC is taken already (PacketDataCrc), running `meanwhile`
    // once the packet is sent (for a class >= 0 before its answer is awaited), so that work
    // which needs no answer (reading the next blocks of a file) goes on while the peer takes it.
    virtual int32_t TransmitPrepared(TPacket packet, uint32_t dataCrc, const std::function<void()>& meanwhile);
    // How many data blocks go per answered one when the peer takes unanswered blocks.
    virtual int UnansweredEvery() const = 0;
    virtual int PacketLimit() const { return kMaxPacket; }
    // Entries bound of one directory or font packet.
    virtual int ListingBound() const { return kMaxData; }

    // --- caller requests
    bool SendHello();
    // Polls until the hello-back came, up to ms.
    bool WaitForHelloBack(int ms = kReceiveTimeoutMs);
    bool RequestHello();
    int32_t SendPassword(const AnsiString& password);
    bool SetRemoteClock();
    int32_t ClearRemoteStatus();
    AnsiString RequestStatus();
    AnsiString RequestProfile();
    bool RequestDirectory(const AnsiString& pattern, std::function<void(const TDirectoryEntry&)> onEntry);
    bool RequestFonts(std::vector<AnsiString>& names);
    // Sends the fonts of the user fonts folder that the unit does not list; false when a font
    // could not be sent.
    bool SyncFonts();
    bool SendCommandText(const AnsiString& text, uint32_t flags);
    bool SendTracking(const TTrackingRecord& record);
    bool SendRegistryRecord(const TRegistryRecord& record);
    // The local key (root 0x80000000 classes, 0x80000001 user, 0x80000002 machine) with its
    // values, recreated on the unit; with `recursive` its subkeys too. True when every
    // record was acknowledged.
    bool SendRegistryKey(uint32_t root, const AnsiString& key, bool recursive);
    // Writes the integer 1 to the named value of the unit's key (made when missing).
    bool SetRemoteRegistryFlag(uint32_t root, const AnsiString& key, const AnsiString& name);
    void SendDisconnect();
    void SendReboot();
    bool SendKeepAlive();

    // --- file transfer (both sides)
    // `shownAs`, when given, names the source in the session window and the progress window (a
    // file made only for the sending, whose temporary name says nothing).
    bool SendFile(const AnsiString& source, const AnsiString& destination = AnsiString(), int32_t cls = pcFileStart,
                  const AnsiString& shownAs = AnsiString());
    bool SendFileWithDependants(const AnsiString& source, const AnsiString& destination, int* counter = nullptr,
                                int depth = 0);
    bool RequestFiles(const AnsiString& source, const AnsiString& destination, bool withDependants);
    // The reply state of the delete request.
    int32_t DeleteFiles(const AnsiString& name, bool withDependants);
    void ResetSentList() { FSentList.clear(); }
    bool EndTransfer();

    // --- state
    bool Authorised() const { return FAuthorised; }
    bool HelloBackReceived() const { return FHelloBack; }
    const THelloRecord& PeerHello() const { return FPeerHello; }
    bool Cancelled() const { return FCancel; }
    void SetCancel(bool on) { FCancel = on; }
    // The operator's "Transfer Progress" window for the requests that follow (not owned; null
    // forgets it). Its Cancel stops the transfer in progress at the next packet. The files
    // moving either way are reported to the live progress window, whoever opened it.
    void SetProgress(TfrmProgress* window);
    // After a cancelled transfer: the unit clears its cancel flag too (class 24), so that the
    // next request goes through. True when acknowledged.
    bool ClearRemoteCancel();
    const AnsiString& LastReceivedFile() const { return FLastReceived; }
    // The unit's answers to the start and the end of the last file SendFile sent (a file the
    // unit did not take, an update refused for its signature among them, has its end answered
    // SKIP).
    int32_t LastStartAnswer() const { return FLastStartAnswer; }
    // The last file start was skipped because the unit has the same file (size and time).
    bool LastStartUnchanged() const { return FLastStartUnchanged; }
    int32_t LastEndAnswer() const { return FLastEndAnswer; }
    // Files whose end the unit did not acknowledge, since the engine was made.
    int RefusedFiles() const { return FRefusedFiles; }
    const AnsiString& ReplyText() const { return FReplyText; }
    int32_t PasswordFailures() const { return FPasswordFailures; }
    int64_t LastActivity() const { return FLastActivity; }
    // The peer said hello and, where a password is asked, gave it.
    bool LoggedIn() const { return FAuthorised && FHelloSeen; }
    // A unit's session whose password has not been accepted yet (its holdings are bounded the
    // more); on a unit without a password every session is served as one logged in.
    bool Guest() const { return !Settings.Caller && !FAuthorised; }
    // A password arrived from the peer (checked or not).
    bool GavePassword() const { return FGavePassword; }
    // How far a unit's session got (other threads may ask): 0 nothing yet (or a wrong
    // password), 1 said hello (or is served by a unit without a password), 2 its password
    // waits for its check, 3 logged in.
    enum : int { lsNone, lsHello, lsChecking, lsLoggedIn };
    int LoginStage() const { return FStage; }
    void UpdateStage();
    // The answer the unit gave to this caller's password (rsIdle: none sent) and how long it
    // took.
    int32_t PasswordReply() const { return FPasswordReply; }
    int64_t PasswordWaitMs() const { return FPasswordWait; }
    // The deepest nesting of requests handled inside one another's waits so far.
    int DeepestNesting() const { return FDeepest; }
    // The unit ends a session not logged in by this tick (0: never).
    int64_t LoginDeadline = 0;
    // The peer's address (the key of the password delays), empty when unknown.
    AnsiString PeerAddress;
    // An update was installed: the program restarts the system when the session ends.
    bool RebootAfterClose() const { return FRebootAfterClose; }

    // Lines for the session: the session window's list or the log.
    std::function<void(const AnsiString& text)> OnSessionMessage;
    // A received command text (class 32) for the main window's queue.
    std::function<void(const AnsiString& text, uint32_t flags)> OnCommand;
    TTickSource Ticks = &SteadyTicks;

    TEngineSettings Settings;

protected:
    // Handles one good packet: duplicates, the gate, the pre-response handlers, the answer,
    // then the packet's handler (now, or deferred by the engine).
    void HandleIncoming(TPacket&& packet);
    // Takes the next packet of the queue that may be handled now: the first one, or while
    // kMaxNestedRequests requests are being handled the first answer (or disconnect code).
    bool TakeNext(std::deque<TPacket>& queue, TPacket& out) const;
    // Whether a received packet of `size` bytes is kept with `held` bytes waiting (a drop is
    // logged once per link).
    bool KeepPacket(size_t held, size_t size);
    // A unit's session past its login deadline is closed here, in whatever wait it is (true).
    bool CloseIfLoginExpired();
    // Waits for the turn of a received password to be checked; false when the link dropped.
    bool WaitCheckTurn();
    // One slice of a wait that handles no packets (serves what the engine must serve).
    virtual void Idle(int ms);
    // Engines that run some handlers later (the main-thread engine) keep the packet here.
    virtual bool Defer(const TPacket& /*packet*/) { return false; }
    void ProcessPacket(const TPacket& packet);
    virtual void SendResponse(int32_t code, uint32_t number) = 0;
    // A response arrived for the packet awaited (or not).
    void TakeResponse(int32_t code, uint32_t number, uint32_t note = 0);
    // A message of the session: the session window's list when one is open; the threaded
    // engine's session log ("Online:<text>", debug logging only); with Track Remote on, the
    // status line "Remote:<text>" (the main-thread engine's only without a window).
    void SessionMessage(const AnsiString& text);
    // The log lines of a session message, without the window; those of sessions not logged in
    // are rate-limited together.
    void LogSessionMessage(const AnsiString& text);
    // A System log line of the session's course (debug logging only); those of sessions not
    // logged in are rate-limited together.
    void LogSessionLine(const AnsiString& text);
    // The trace (uTraceLog) of this engine's work, the thread's echo being this engine's own
    // (SessionEcho) for the line, on whatever thread the engine's requests run: a threaded
    // engine's lines reach its session log, the main-thread engine's never do. Named as the
    // free functions, so that the engines' code reaches these unqualified.
    void TraceLog(const AnsiString& text) const { TraceLog(0, text); }
    void TraceLog(int level, const AnsiString& text) const;
    // Where this engine's trace lines go besides the trace: the threaded engine's session log.
    virtual TTraceEcho SessionEcho() const { return nullptr; }
    // A fresh hello record of this side.
    std::string OwnHello() const;
    void Touch() { FLastActivity = Ticks(); }
    // Polls until done() or ms pass without received bytes; false on time-out or drop.
    bool PollUntil(const std::function<bool()>& done, int ms);

    // Receiving files (uRemoteTransfers.cpp).
    int32_t FileStart(const TPacket& packet);
    void CompressionNotice(std::string_view data);
    int32_t DataBlock(const TPacket& packet);
    // Writes a block's bytes to the file being received (inflated when it came compressed);
    // false when they could not be written.
    bool WriteReceived(std::string_view data);
    // Runs the writing of received bytes: on the GUI thread handed to the receive worker, the
    // thread's events served meanwhile; elsewhere at once.
    void RunReceiveWork(const std::function<void()>& work);
    // False when a file was being received and was not put in place.
    bool FileEnd(const TPacket& packet);
    // The file being received came whole and is still the spool this session made.
    bool ReceivedWhole();
    bool PutReceivedInPlace();
    // Checks the received update against its signature and arranges its install
    // (uUpdateInstall.cpp).
    bool InstallUpdate(FILE* file);
    // As an update named `name` (at `place`) starts: reads its signature file and refuses it
    // when it is none of ours or its release is not newer than the one taken there, before any
    // of its bytes come (uUpdateInstall.cpp).
    bool StartUpdate(const AnsiString& name, const AnsiString& place, std::string& signature);
    void DropReceive();
    // Runs heavy work (compressing, copying and checking an update) on a thread of its own,
    // this engine's waits going on meanwhile (the main-thread engine keeps the display going);
    // returns when the work is done.
    void RunAside(const std::function<void()>& work);
    std::unique_ptr<TPackedSpool> Compress(FILE* file, uint64_t size);
    // Ends a file sent (`more`: another follows) and tells the session when the unit did not
    // take it.
    void EndSentFile(uint32_t more, const AnsiString& name);
    int32_t DeleteFor(const TPacket& packet);
    void ServeFiles(const TPacket& packet);
    void SendDirectory(const AnsiString& pattern);
    void SendFontList();
    void ApplyRegistryWrite(std::string_view data);
    void ApplyTracking(std::string_view data);
    bool SendDataPacket(int32_t cls, std::string_view data);
    // Progress of the file moving either way, for the progress window.
    void ReportFileStart(const AnsiString& name, int64_t size);
    void ReportTransferSize(int64_t count);
    void ReportProgress(int64_t bytes);
    void DeleteWithDependants(const AnsiString& path, int depth, std::set<AnsiString>& visited);

    // Sender state.
    int32_t FReply = rsIdle;
    uint32_t FAwaited = 0;
    uint32_t FReplyNote = 0;  // the note of the answer that ended the last wait
    uint32_t FAnswerNote = 0; // the note the next response carries (a handler sets it)
    int64_t FLastReceived_ = 0; // tick of the last received bytes
    int64_t FLastActivity = 0;
    // Duplicates: the last packet number processed and the response that answered it.
    uint32_t FLastNumber = 0;
    TPacket FLastResponse;
    uint32_t FLastResponseFor = 0;

    bool FAuthorised = false;
    bool FHelloSeen = false;
    // This session as the security log sees it while one of its packets is handled: the
    // operator's own side and a session logged in are never left out for callers that are not,
    // nor for another session: their lines have this session's own budget.
    TRateLimit FRefusalLimit{kRefusalBurst, kRefusalEveryMs};
    const THandledPeer FHandled{&PeerAddress, [this] { return Settings.Caller || LoggedIn(); }, &FRefusalLimit};
    int FHandling = 0; // requests being handled (nested in one another's waits)
    int FDeepest = 0;
    bool FDropLogged = false;
    bool FHelloBack = false;
    // Set by the progress window's Cancel on the GUI thread while a batch may be reading it.
    std::atomic<bool> FCancel{false};
    TfrmProgress* FProgress = nullptr;
    bool FBusy = false;
    bool FReceivingFiles = false;
    bool FFontsReceived = false;
    int32_t FPasswordFailures = 0;
    bool FCheckWaiting = false;
    bool FGavePassword = false;
    std::atomic<int> FStage{lsNone};
    int32_t FPasswordReply = rsIdle;
    int64_t FPasswordWait = 0;
    THelloRecord FPeerHello;
    AnsiString FReplyText;
    AnsiString FLastReceived;
    int32_t FLastStartAnswer = rsIdle;
    bool FLastStartUnchanged = false;
    int32_t FLastEndAnswer = rsIdle;
    int FRefusedFiles = 0;
    // The files being sent were named by the peer (a get): opened beneath their root.
    bool FPeerNamed = false;
    // The files of the get under way: offered by the unit (their starts), put in place here,
    // and skipped as here already (of the same size and time, or a pack never replaced).
    struct TGot {
        int Offered = 0, Taken = 0, Present = 0;
    } FGot;
    // While a status or profile report is on its way: the folder it goes to, apart from this
    // PC's own logs and profile of the same names.
    AnsiString FReportFolder;
    std::set<AnsiString> FSentList;
    std::function<void(const TDirectoryEntry&)> FOnEntry;
    std::vector<AnsiString>* FFontNames = nullptr;
    bool FListingDone = false;

    // The file being received: spooled beside its target, in the target's folder walked from
    // its root (held open as Folder).
    struct TReceive {
        bool Active = false;
        int32_t Class = 0;
        uint32_t Size = 0;
        uint64_t Time = 0;
        int64_t Compressed = -1;
        int64_t Held = 0;
        AnsiString Target;
        int Folder = -1;
        std::string Leaf, SpoolLeaf;
        std::string Signature; // an update's, read at its start
        AnsiString Stored;     // an update's place as signed (".\\kym"), whatever folder it lands in
        AnsiString SignatureFile, SignatureRoot; // where its "<place>.sig" lies, and the root walked to it
        // File's buffer: declared first so that it outlives the file (DropReceive closes it).
        std::unique_ptr<char[]> Buffer;
        FILE* File = nullptr;
        std::unique_ptr<TInflater> Inflater; // a compressed file's, as its blocks come
        std::unique_ptr<TDiskClaim> Claim;   // its room on the disk, until it ends
    } FRecv;
    // Where the main-thread engine's received blocks are written (made on first use).
    std::unique_ptr<TInflateWorker> FReceiveWorker;
    // The file being received was dropped before its end (more bytes than announced, a write
    // that failed), or blocks came with no file open: every block after it is answered CANCEL
    // (a sender of blocks that get no answer learns at its next answered one) and the file's
    // end SKIP.
    bool FRecvCut = false;
    bool FClosed = false;
    bool FRebootAfterClose = false;
    // The answer to the session's reboot (0: none asked yet): the reboot command runs once a
    // session, a request again is answered as the first was.
    int32_t FRebootAnswer = 0;
    // Runs the reboot command for the session's first request; false when the system refused.
    bool RebootOnce();
};

} // namespace kym
