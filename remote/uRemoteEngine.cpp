/*
 * Runs either end of a packet session between a caller and a unit, with Settings.Caller choosing
 * whose rules apply. HandleIncoming screens each packet, settles and sends its answer, and hands
 * an accepted one to ProcessPacket unless Defer takes it over. Answers to the engine's own packets
 * go to TakeResponse, which fills the FReply that a send waits on. Requests whose result comes in
 * later packets send first and then pump the link through PollUntil until ProcessPacket changes
 * FHelloBack, FListingDone or FBusy. A unit with a password must accept it before it acts on
 * anything beyond greetings, and FCancel is shared by both directions of transfer.
 */
#include "remote/uRemoteEngine.h"

#include <malloc.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <arpa/inet.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "display/uDisplay.h" // LastPageShownTime
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uDebug.h"
#include "foundation/uDiamond.h"
#include "foundation/uOEM.h"
#include "foundation/ui/fLogWindow.h"
#include "foundation/ui/uBaseWindows.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include <sys/stat.h>
#include "platform/sys/files.h"
#include "platform/sys/inifile.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "platform/sys/shell.h"
#include "platform/sys/system.h"
#include "remote/uCommLog.h"
#include "remote/uRemotePaths.h"
#include "remote/uTraceLog.h"
#include "remote/uUpdateInstall.h"
#include "remote/uUpdateSign.h"

namespace kym {

// Runs LogStatus in the application's thread whichever thread calls. The text is captured by value
// because a queued call runs after the caller has gone on, when its string may no longer exist.
// With no application object, or already in its thread, the line is written at once.
void PostStatus(const AnsiString& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(app, [text] { LogStatus(text); }, Qt::QueuedConnection);
    else
        LogStatus(text);
}

TLinkLightHooks& LinkLights()
{
    static TLinkLightHooks hooks;
    return hooks;
}

// Milliseconds of a clock that setting the system time does not move, so intervals measured with
// it stay right across a set-clock request. Only differences between two values mean anything.
int64_t SteadyTicks()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Returns the limit by reference, not a copy, so that what is taken through it counts against the
// one budget held by Admission().
TRateLimit& CancelLines()
{
    return Admission().CancelLimit;
}

namespace {
// What PollUntil hands to Pump on each turn, between two looks at its condition, the link and the
// timeout.
constexpr int kSlice = 20;

// Where the status logs and profile reports of units arrive.
AnsiString RemoteReportFolder()
{
    return IncludeTrailingDelimiter(ExpandDataPath(".\\Log\\Remote"), '/');
}

// This unit's status log: the file the System Log window writes (it keeps the one it was
// given at start-up when a new log period begins), else the period's.
AnsiString UnitStatusLog()
{
    // The last fallback joins the file name straight onto DataRoot(), which therefore has to end
    // with a separator.
    AnsiString log = SystemLogOutputFile();
    if (log.empty())
        log = StatusLogFile();
    return log.empty() ? DataRoot() + "Status.Log" : log;
}

// The screen's depth and pixel layout, asked in the user-interface thread (sessions of the
// threaded engine run on threads of their own); none without a GUI application.
TScreenFacts ScreenFactsForProfile()
{
    // The cast gives null both when there is no application object and when there is one without a
    // GUI.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr)
        return TScreenFacts{};
    // A blocking queued call to the thread that makes it would wait for itself forever, so the
    // application's own thread asks directly.
    if (QThread::currentThread() == app->thread())
        return CurrentScreenFacts();
    TScreenFacts facts;
    // Because the call blocks, the lambda may fill the local variable by reference. It also means
    // the application's thread must be running its event loop and must not itself be waiting for
    // this session.
    QMetaObject::invokeMethod(app, [&facts] { facts = CurrentScreenFacts(); }, Qt::BlockingQueuedConnection);
    return facts;
}

// The stored form of a native path (".\x" under the root).
AnsiString Stored(const AnsiString& native)
{
    return CompactDataPath(native);
}

// Pads each number with zeros to at least six digits: 12 and 345 give "000012000345". The order
// matters: both ends must put the caller's number first, which is why SendPassword passes its own
// number first and the unit's check passes the peer's first.
AnsiString PasswordKey(uint32_t first, uint32_t second)
{
    return Format("%6.6u%6.6u", first, second);
}

// A set-clock request carried out: ACK when the system took the time, CANCEL (the refusal
// logged with what was wrong) for a record with any field out of its range, a date that does
// not exist, a time past 2099 (no time a unit should keep), or a time the system did not take.
int32_t SetClockFor(std::string_view data)
{
    time_t utc = 0;
    // An empty fault means the record was good and utc holds its time. Only then is the system
    // asked, and only its success reaches rcACK; both failures fall through to the CANCEL at the
    // end.
    const AnsiString fault = ClockRequestFault(data, utc);
    if (!fault.empty())
        LogRefusal("Remote: set-clock to " + fault + " refused");
    else if (!SetSystemClock(utc))
        LogRefusal("Remote: set-clock refused, the system did not take the time");
    else
        return rcACK;
    return rcCANCEL;
}

// A request that a unit may refuse: its CANCEL refuses that request only, and leaves the
// engine's cancel flag (which stops transfers) as it was.
int32_t TransmitRefusable(TPacketEngine& engine, TPacket packet)
{
    // TakeResponse raises the cancel flag for any CANCEL, so the flag is read before the send and
    // put back after a refusal. A cancel that was already in force stays in force.
    const bool cancelled = engine.Cancelled();
    const int32_t state = engine.Transmit(std::move(packet));
    if (state == rsCANCEL)
        engine.SetCancel(cancelled);
    return state;
}

// Accepts just the three root values listed. For another value ok becomes false and the returned
// root is only a filler, so callers must test ok before using it.
THKey RootOf(uint32_t root, bool& ok)
{
    ok = true;
    switch (root) {
    case 0x80000000u: return HKEY_CLASSES_ROOT;
    case 0x80000001u: return HKEY_CURRENT_USER;
    case 0x80000002u: return HKEY_LOCAL_MACHINE;
    default: ok = false; return HKEY_LOCAL_MACHINE;
    }
}
} // namespace

std::string TPacketEngine::OwnHello() const
{
    // Tells the peer whether a password is needed, never the password itself, along with the time
    // the last page was shown.
    return BuildHello(Settings.Unit, !Settings.Password.empty(), time_t(LastPageShownTime.load()));
}

TPacketEngine::TPacketEngine(const TEngineSettings& settings) : Settings(settings)
{
    FLastActivity = Ticks();
    // A caller, or a unit without a password, starts out authorised. Otherwise the flag stays
    // false until the pcPassword case in HandleIncoming sets it.
    FAuthorised = Settings.Caller || Settings.Password.empty();
}

TPacketEngine::~TPacketEngine()
{
    DropReceive();
}

// Words the end of a failed request. Once a request was accepted, its failure can only be silence
// or a lost link, so state is not looked at; before that, state says how it was turned down, and
// the default covers no answer at all.
AnsiString RequestEndText(int32_t state, bool accepted, bool linkUp)
{
    if (accepted)
        return linkUp ? "Receive operation timed out." : "The connection ended before the transfer did.";
    switch (state) {
    case rsCANCEL: return "The unit refused the request (CANCEL).";
    case rsSKIP: return "The unit skipped the request (SKIP).";
    case rsNAK: return "The unit could not read the request (NAK).";
    default: return "The unit did not answer the request.";
    }
}

// Gives freed heap memory back to the system at most about once a second for the whole process.
// Example: after a trim at 5000, a call with true at 5400 only records the debt, since 400 is
// below 1000; a call with false at 6000 then pays it. Callers should therefore keep calling with
// false, or the last debt stays unpaid.
void TrimFreedMemory(bool freed)
{
    static std::atomic<bool> owed{false};
    static std::atomic<int64_t> last{0};
    if (freed)
        owed = true;
    const int64_t now = SteadyTicks();
    if (!owed || now - last < 1000)
        return;
    owed = false;
    last = now;
    malloc_trim(0);
}

// Callers that never log in decide how often the session's log lines come: bounded for them
// as a whole.
TRateLimit& GuestSessionLines()
{
    static TRateLimit limit(20, 10000);
    return limit;
}

namespace {

// The text with the count of the lines left out before it, when some were.
AnsiString WithSkipped(const AnsiString& text, int64_t skipped)
{
    // With 7 lines skipped the text gets " (7 similar lines left out before)" behind it; with none
    // it is returned unchanged. The cast makes the argument fit %lld whatever type int64_t is on
    // the platform.
    return skipped > 0 ? text + Format(" (%lld similar lines left out before)", (long long)skipped) : text;
}
} // namespace

void TPacketEngine::TraceLog(int level, const AnsiString& text) const
{
    if (!Tracing(level))
        return;
    // The echo target is set to this session's log for one line only and then restored, so that
    // lines traced outside the session keep going where they went before.
    const TTraceEcho before = kym::TraceEcho;
    kym::TraceEcho = SessionEcho();
    kym::TraceLog(level, text);
    kym::TraceEcho = before;
}

void TPacketEngine::SessionMessage(const AnsiString& text)
{
    // Messages carry names a peer chose: a line break in one would start a line of its own.
    AnsiString shown = text;
    // "a\nb" becomes "a?b". The cast to unsigned keeps bytes of 128 and above out of the test; as
    // signed chars they would be negative, count as below 32, and every UTF-8 name would be
    // spoilt.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    const bool window = bool(OnSessionMessage);
    if (window)
        OnSessionMessage(shown);
    // The main-thread engine's messages go to the session window, or else to the status log;
    // the threaded engine's always to its session log.
    if (window && SessionEcho() == nullptr)
        return;
    LogSessionMessage(shown);
}

void TPacketEngine::LogSessionMessage(const AnsiString& text)
{
    const bool tracked = Config != nullptr && Config->TrackRemote;
    const bool sessionLog = SessionEcho() != nullptr && Tracing();
    if (!tracked && !sessionLog)
        return;
    int64_t skipped = 0;
    // Asked after the check that some log wants the line, so a message that goes nowhere uses up
    // none of the guests' budget. Callers and logged-in sessions never draw on it, because the
    // earlier conditions stop the test first. One take covers both logs below.
    if (!Settings.Caller && !LoggedIn() && !GuestSessionLines().Take(SteadyTicks(), skipped))
        return;
    const AnsiString line = WithSkipped(text, skipped);
    if (sessionLog)
        SessionLog("Online:" + line);
    if (tracked)
        PostStatus("Remote:" + line);
}

// Writes to the system log alone, under the same budget for guests as LogSessionMessage. The text
// goes out as given, without SessionMessage's replacement of control characters.
void TPacketEngine::LogSessionLine(const AnsiString& text)
{
    int64_t skipped = 0;
    if (!Debug->Enabled())
        return;
    if (Settings.Caller || LoggedIn())
        LogSystemLine(text);
    else if (GuestSessionLines().Take(SteadyTicks(), skipped))
        LogSystemLine(WithSkipped(text, skipped));
}

// Runs the reboot command once per engine. FRebootAnswer is 0 until the first request, then keeps
// rcACK or rcCANCEL, and later requests get that same answer without a second run. Both ways of
// asking for a reboot, pcReboot and pcRebootCode, come through here.
bool TPacketEngine::RebootOnce()
{
    if (FRebootAnswer != 0) {
        // Said in the security log, whose bounds hold however often a peer asks.
        LogRefusal(FRebootAnswer == rcACK ? "Remote: reboot asked again in the session, the reboot command is not run again"
                                          : "Remote: reboot asked again in the session after the system refused it, "
                                            "refused again without running the reboot command");
        return FRebootAnswer == rcACK;
    }
    PostStatus("Rebooting");
    FRebootAnswer = RebootOrSayRefused() ? rcACK : rcCANCEL;
    return FRebootAnswer == rcACK;
}

// Pumps the link until done() holds; false means the link went down or the peer fell silent. The
// limit applies to silence, not to the whole wait: HandleIncoming moves FLastReceived_ forward
// with each packet, so with ms at 30000 a listing that brings a packet every 10 seconds may run
// for an hour.
bool TPacketEngine::PollUntil(const std::function<bool()>& done, int ms)
{
    FLastReceived_ = Ticks();
    // The condition is tested before the link, so a result that arrived just before the connection
    // closed still counts as success.
    while (!done()) {
        if (!LinkUp())
            return false;
        if (Ticks() - FLastReceived_ > ms)
            return false;
        Pump(kSlice);
    }
    return true;
}

// Sends first and runs the extra work once the send has ended, whatever its outcome. The checksum
// is not used here, and an empty function is simply skipped.
int32_t TPacketEngine::TransmitPrepared(TPacket packet, uint32_t /*dataCrc*/, const std::function<void()>& meanwhile)
{
    const int32_t state = Transmit(std::move(packet));
    if (meanwhile)
        meanwhile();
    return state;
}

// ---- incoming packets

void TPacketEngine::TakeResponse(int32_t code, uint32_t number, uint32_t note)
{
    // Set before the checks below, so a CANCEL stops transfers even when nobody awaits an answer
    // or its number does not match.
    if (code == rcCANCEL)
        FCancel = true;
    // Only the first answer to a packet counts. Once FReply has left rsWaiting, a late or repeated
    // one cannot overwrite it.
    if (FReply != rsWaiting) {
        TraceLog(1, "Unexpected response packet: " + std::to_string(code));
        return;
    }
    // A peer that could not read a packet may not know its number, so a NAK numbered 0 is accepted
    // for whatever is awaited. While 41 is awaited, NAK 0 is taken, but ACK 40 and NAK 40 are
    // passed over.
    if (number != FAwaited && !(number == 0 && code == rcNAK)) {
        TraceLog(1, "Out of order response packet: " + std::to_string(code));
        return;
    }
    TraceLog(1, "Expected response packet: " + std::to_string(code));
    FReplyNote = note;
    switch (code) {
    case rcACK: FReply = rsACK; break;
    case rcSKIP: FReply = rsSKIP; break;
    case rcCANCEL: FReply = rsCANCEL; break;
    case rcNAK: FReply = rsNAK; break;
    default: break; // not authorised: keeps waiting
    }
}

// Derives the login stage from the flags, so it must be called after they change. Being logged in
// outranks the rest. After one wrong password the session shows lsNone until it is logged in, even
// while its next password waits for its turn. A unit that is authorised from the start counts as
// greeted without a hello.
void TPacketEngine::UpdateStage()
{
    int stage = lsNone;
    if (LoggedIn())
        stage = lsLoggedIn;
    else if (FPasswordFailures == 0 && FCheckWaiting)
        stage = lsChecking;
    else if (FPasswordFailures == 0 && (FHelloSeen || (FAuthorised && !Settings.Caller)))
        stage = lsHello;
    FStage = stage;
}

void TPacketEngine::Idle(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Queues this session for a password check under its peer's address, giving the guard the means to
// test the link and to idle in between. The stage is refreshed before and after, so that it shows
// the waiting only while it lasts. On false no password may be checked.
bool TPacketEngine::WaitCheckTurn()
{
    TLoginGuard& guard = LoginGuard();
    const uint64_t ticket = guard.Join(PeerAddress);
    FCheckWaiting = true;
    UpdateStage();
    const bool turn = guard.WaitTurn(ticket, [this] { return LinkUp(); }, [this](int ms) { Idle(ms); });
    FCheckWaiting = false;
    UpdateStage();
    return turn;
}

bool TPacketEngine::CloseIfLoginExpired()
{
    // A deadline of 0 means there is no limit, and the exact tick of the deadline is still in
    // time. True tells the caller that the link has just been closed.
    if (LoginDeadline == 0 || LoggedIn() || Ticks() <= LoginDeadline)
        return false;
    LogRefusal("Remote: session not logged in within its time, closed");
    CloseLink();
    return true;
}

// Decides whether a packet of size bytes may join the held bytes already waiting. Guests have a
// limit of their own, and a sum that exactly reaches the limit is still kept. The refusal is
// logged at the first drop only, because FDropLogged is not cleared here.
bool TPacketEngine::KeepPacket(size_t held, size_t size)
{
    if (held + size <= (Guest() ? kMaxGuestHeldBytes : kMaxHeldBytes))
        return true;
    if (!FDropLogged)
        LogRefusal("Remote: the peer sends faster than it lets itself be answered, packets dropped");
    FDropLogged = true;
    return false;
}

// Takes the oldest packet that may be handled now. Handling a request can itself send and wait,
// which takes in more packets and nests deeper; at kMaxNestedRequests further requests stay
// queued. With a request and then an ACK in the queue at that depth, the ACK is taken and the
// request stays first in line. Without this the inner wait could never see its answer.
bool TPacketEngine::TakeNext(std::deque<TPacket>& queue, TPacket& out) const
{
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        const int32_t cls = PacketClass(*it);
        // The range test relies on the answer codes lying together between rcCANCEL and rcACK. The
        // disconnect and reboot codes pass as well, so a session that is deep in requests can
        // still be ended.
        const bool answer = (cls >= rcCANCEL && cls <= rcACK) || cls == pcDisconnectCode || cls == pcRebootCode;
        if (answer || FHandling < kMaxNestedRequests) {
            out = std::move(*it);
            queue.erase(it);
            return true;
        }
        // Only answers may pass the requests waiting their turn.
    }
    return false;
}

// The order of the steps carries the protocol: answers first, then resent packets, then the right
// to ask, then the verdict and its answer, and last the work. Moving the duplicate test behind the
// work would run a resent request twice.
void TPacketEngine::HandleIncoming(TPacket&& packet)
{
    // Counts how deep HandleIncoming is nested, for TakeNext's limit. The destructor takes the
    // count back on each of the many returns below; FDeepest keeps the highest value reached.
    struct TDepth {
        TPacketEngine& E;
        THandling Handling;
        explicit TDepth(TPacketEngine& e) : E(e), Handling(&e.FHandled)
        {
            E.FDeepest = std::max(E.FDeepest, ++E.FHandling);
        }
        ~TDepth() { --E.FHandling; }
    } depth(*this);
    Touch();
    FLastReceived_ = Ticks();
    const int32_t cls = PacketClass(packet);
    const uint32_t number = PacketNumber(packet);
    // The main-thread engine's System log names each packet it takes (the threaded engine's
    // session log has its own line for it).
    auto logReceived = [&] {
        if (SessionEcho() == nullptr)
            LogSessionLine("Received packet #" + std::to_string(number) + ", class=" + std::to_string(cls) +
                           ", length=" + std::to_string(packet.size()));
    };
    // Answers leave before FLastNumber is touched and before the authorisation rules, so they
    // neither count as requests nor need a login.
    if (cls >= rcCANCEL && cls <= rcACK) {
        logReceived();
        TakeResponse(cls, ResponseNumber(packet), ResponseNote(packet));
        return;
    }
    // Only the latest number is remembered, and number 0 or a negative class is never taken for a
    // repeat. If packet 17 was answered ACK and 17 comes again, ACK goes out again and nothing is
    // carried out.
    if (cls >= 0 && number != 0 && number == FLastNumber) {
        // A resent packet whose answer went missing: answer again, do not act twice.
        if (!FLastResponse.empty() && FLastResponseFor == number) {
            TraceLog("Resending response packet");
            // The note of the earlier answer is carried over, so the repeat tells the peer the
            // same as the answer that got lost.
            FAnswerNote = ResponseNote(FLastResponse);
            SendResponse(PacketClass(FLastResponse), number);
        } else
            TraceLog("Duplicated packet, but no last response?");
        return;
    }
    // Recorded before any work, because that work may take in further packets; a resend arriving
    // meanwhile is then recognised as a duplicate instead of being run inside the first one.
    if (cls >= 0)
        FLastNumber = number;
    logReceived();

    if (!Settings.Caller) {
        // The unit: until the password is accepted only greetings and the password pass.
        if (!FAuthorised) {
            // Before login these two codes do no more than close the link: no reboot is run for
            // them.
            if (cls == pcRebootCode || cls == pcDisconnectCode) {
                CloseLink();
                return;
            }
            if (cls < 0)
                return;
            // Other requests are answered but not carried out. TakeResponse on the far side does
            // not count this code as a final answer, so the sender goes on waiting.
            if (cls != pcKeepAlive && cls != pcHello && cls != pcHelloBack && cls != pcPassword) {
                TraceLog(1, "Sending " + std::to_string(rcNotAuthorised));
                SendResponse(rcNotAuthorised, number);
                TraceLog(1, "Packet not processed");
                return;
            }
        }
    } else {
        // The caller acts only on answers to its own requests.
        static const std::set<int32_t> kRequests = {6, 7, 8, 9, 13, 16, 22, 26, 27, 28, 32, 37, 97, 98, 99};
        // Classes in this set are turned down without being carried out, as on a unit before
        // login; the others go on to the switch below.
        if (kRequests.count(cls) != 0) {
            TraceLog(1, "Sending " + std::to_string(rcNotAuthorised));
            SendResponse(rcNotAuthorised, number);
            TraceLog(1, "Packet not processed");
            return;
        }
        // A caller never reboots at its peer's word; it only closes its side.
        if (cls == pcRebootCode) {
            CloseLink();
            return;
        }
    }

    // Starts as acceptance, so a class without a case of its own is answered ACK. The cases below
    // only ever replace it by a refusal.
    int32_t code = rcACK;
    switch (cls) {
    case pcFileStart:
    case pcUpdateProgram:
    case pcUpdateLibrary:
    case pcFontFile:
        FRecvCut = false;
        code = FileStart(packet);
        break;
    case pcDataBlock:
    case pcDataUnanswered: {
        // Compares the receive state before and after the block to notice that this block ended
        // the file. The mark stays set through later blocks that find nothing active, so that the
        // file end still to come can be answered SKIP.
        const bool receiving = FRecv.Active;
        code = DataBlock(packet);
        FRecvCut = FRecvCut || (receiving && !FRecv.Active);
        break;
    }
    case pcDirEntries:
    case pcFontEntries:
        // With CANCEL as the answer the entries are not processed either, and a sender such as
        // SendFontList stops at any answer but ACK.
        if (FCancel)
            code = rcCANCEL;
        break;
    case pcGetFiles:
    case pcGetFilesDeps: {
        // Names that may not be sent are refused before the answer.
        TDataReader reader(PacketData(packet));
        std::string source, dest;
        AnsiString path;
        // The source name is required; a destination is read only when bytes remain after it. The
        // resolved path is not used here, as ServeFiles gets the packet itself later.
        if (FCancel || !reader.Text(source) || !ResolvePeerFile(source, path) ||
            (reader.Left() > 0 && (!reader.Text(dest) || !ResolvePeerFile(dest, path))))
            code = rcCANCEL;
        break;
    }
    case pcPassword: {
        // With no password set, or in a session already let in, there is nothing to check: the
        // packet is accepted without taking a turn or touching the failure count.
        if (Settings.Password.empty() || FAuthorised) {
            FAuthorised = true;
            break;
        }
        // Checks are paced for the whole unit: the password waits for its turn (its session
        // keeps its place meanwhile), then it is checked. Three wrong ones end the connection.
        FGavePassword = true;
        // Without a turn the packet gets no answer at all and does not count as a failure.
        if (!WaitCheckTurn())
            return;
        const AnsiString who = PeerAddress.empty() ? AnsiString("the line") : PeerAddress;
        LogSessionLine("Validating password");
        TDiamond cipher;
        // The peer's number comes from its hello, so the caller has to greet before it sends the
        // password; otherwise the two ends build different keys.
        cipher.SetKey(PasswordKey(FPeerHello.Unit, Settings.Unit));
        AnsiString plain = cipher.DecryptString(AnsiString(PacketData(packet)));
        if (!plain.empty() && SameText(plain, Settings.Password)) {
            FAuthorised = true;
            Admission().PasswordRight(PeerAddress);
            LogSystemLine("Password validated");
        } else {
            ++FPasswordFailures;
            Admission().PasswordWrong(who, FPeerHello.Unit);
            // The first and second wrong passwords answer CANCEL, the third answers with the
            // disconnect code, after which the link is closed below. The count belongs to this
            // engine, so a new connection starts from zero.
            code = FPasswordFailures >= 3 ? pcDisconnectCode : rcCANCEL;
        }
        UpdateStage();
        break;
    }
    case pcDeleteFiles:
    case pcDeleteFilesDeps:
        code = DeleteFor(packet);
        break;
    // The requests a unit may refuse are carried out (or refused) before the answer, so that
    // the caller learns a refusal as one (CANCEL).
    case pcSetClock:
        code = SetClockFor(PacketData(packet));
        break;
    case pcReboot:
        if (!RebootOnce())
            code = rcCANCEL;
        break;
    case pcCommandText: {
        // The text names a schedule to play (or make the master): only one under the data
        // root or a drive folder.
        TDataReader reader(PacketData(packet));
        uint32_t flags = 0;
        std::string text;
        AnsiString path;
        // An unreadable record or an empty text is not refused here, but ProcessPacket repeats
        // these tests and runs nothing for it.
        if (reader.U32(flags) && reader.Text(text) && !text.empty() && !ResolvePeerPath(text, path)) {
            LogRefusal("Remote: command refused, its schedule is outside the data root");
            code = rcCANCEL;
        }
        break;
    }
    case pcFileEnd: {
        // A file is put in place (an update checked) before the answer, so that its sender
        // learns whether it was taken: SKIP when it was not, a file a block cut off among them
        // (whether or not that block's CANCEL told it already).
        const bool cut = std::exchange(FRecvCut, false);
        // While a file is active, FileEnd decides; otherwise only a cut file leads to SKIP. The
        // mark was read and cleared in one step, so one cut file cannot spoil the end of the next.
        if (FRecv.Active ? !FileEnd(packet) : cut)
            code = rcSKIP;
        break;
    }
    default:
        break;
    }
    // Packets with a negative class are never answered, only acted on.
    if (cls >= 0) {
        TraceLog(1, "Sending " + std::to_string(code));
        SendResponse(code, number);
        if (code == pcDisconnectCode) {
            CloseLink();
            return;
        }
    }
    // Refused packets stop here. A file end answered SKIP is the exception: it still goes on to
    // the steps that follow a file end.
    if (code != rcACK && !(cls == pcFileEnd && code == rcSKIP))
        return;
    // True means the packet has been taken over for later, so it must not be processed here too.
    // Its answer has already gone out.
    if (Defer(packet))
        return;
    ProcessPacket(packet);
}

// Does the work that follows the answer. The peer is no longer waiting for that answer, so these
// cases may send packets of their own and wait for replies without both ends waiting on each
// other.
void TPacketEngine::ProcessPacket(const TPacket& packet)
{
    const int32_t cls = PacketClass(packet);
    const std::string_view data = PacketData(packet);
    TDataReader reader(data);
    switch (cls) {
    case pcHello:
        FPeerHello.Raw.clear();
        StoreHello(FPeerHello, data);
        FHelloSeen = true;
        // A hello is answered just like a request for one, with this side's own hello sent back.
        [[fallthrough]];
    case pcGetHello: {
        LogSessionLine(cls == pcHello ? "Received hello" : "Received gethello");
        if (Settings.Password.empty())
            FAuthorised = true;
        Transmit(MakePacket(pcHelloBack, OwnHello()));
        break;
    }
    case pcHelloBack:
        FPeerHello.Raw.clear();
        StoreHello(FPeerHello, data);
        FHelloBack = true;
        LogSessionLine("Received helloback");
        break;
    case pcDisconnect:
    case pcDisconnectCode:
        PostStatus("Disconnecting");
        FClosed = true;
        CloseLink();
        break;
    case pcReboot:
        // The system took the reboot before the answer.
        FClosed = true;
        CloseLink();
        break;
    // Here, unlike pcReboot, the answer has gone out and the link is closed before the reboot is
    // tried, so the peer does not learn of a refusal. A caller never gets this far, since
    // HandleIncoming stops it.
    case pcRebootCode:
        FClosed = true;
        CloseLink();
        RebootOnce();
        break;
    case pcSetClock:
        // Set before the answer.
        SessionMessage("System Time Set");
        break;
    case pcClearStatus: {
        const AnsiString log = UnitStatusLog();
        // The System Log window lets go of the file first, so that it starts a new one.
        SuspendSystemLogOutput();
        remove(log.c_str());
        ResumeSystemLogOutput();
        break;
    }
    case pcCompression:
        CompressionNotice(data);
        break;
    case pcFileEnd:
        FileEnd(packet);
        break;
    case pcFileAborted:
        // The sender cancelled: said on the unit's status log (a peer may repeat it: bounded).
        if (int64_t left = 0; FRecv.Active && CancelLines().Take(SteadyTicks(), left))
            PostStatus("File transfer cancelled by the sender, the file was not kept: " + Stored(FRecv.Target));
        // Dropped only after the message above, which needs the active flag and the target name.
        // The cut mark goes too, so a later file end is not answered SKIP on this file's account.
        DropReceive();
        FRecvCut = false;
        break;
    case pcEndTransfer:
        FReceivingFiles = false;
        // This ends the wait of RequestStatus or RequestProfile.
        FBusy = false;
        break;
    case pcClearCancel:
        FCancel = false;
        break;
    case pcDirRequest: {
        std::string pattern;
        if (reader.Text(pattern))
            SendDirectory(pattern);
        break;
    }
    case pcDirEntries: {
        std::vector<TDirectoryEntry> entries;
        ParseDirectoryEntries(data, entries);
        for (const auto& e : entries) {
            if (!FOnEntry)
                SessionMessage(FormatDirectoryLine(e));
            else {
                FOnEntry(e);
                // The threaded engine's session log lists the entries whoever takes them.
                if (SessionEcho() != nullptr)
                    LogSessionMessage(FormatDirectoryLine(e));
            }
        }
        break;
    }
    // The free space closes a directory listing. A handler gets it as one more entry with an empty
    // name and the byte count as its size, so it must tell that entry from a file. An unreadable
    // number counts as 0. FListingDone then releases RequestDirectory.
    case pcFreeSpace: {
        int64_t free = 0;
        reader.I64(free);
        const AnsiString freeText = Format("Free space is %lld byte(s).", (long long)free);
        if (!FOnEntry)
            SessionMessage(freeText);
        else {
            FOnEntry(TDirectoryEntry{"", free, 0});
            if (SessionEcho() != nullptr)
                LogSessionMessage(freeText);
        }
        if (SessionEcho() != nullptr)
            LogSessionLine("Ending directory transfer");
        FListingDone = true;
        break;
    }
    case pcStatusRequest: {
        const AnsiString log = UnitStatusLog();
        // The window's output is closed while the file goes, so what it holds is on disk; a
        // period that has logged nothing yet still answers, with an empty log.
        SuspendSystemLogOutput();
        if (!FileExists(log)) {
            CreateFolderPath(PathFolder(log));
            if (const int made = OpenLogFile(log); made >= 0)
                close(made);
        }
        ResetSentList();
        SendFile(log, Stored(log));
        ResumeSystemLogOutput();
        break;
    }
    case pcProfileRequest: {
        // Unit 42 gets the file name Profile000042.txt.
        AnsiString name = ExpandDataPath(Format(".\\Log\\Profile%6.6u.txt", Settings.Unit));
        CreateFolderPath(PathFolder(name));
        WriteConfigurationProfile(name, ScreenFactsForProfile());
        SendFile(name, Stored(name));
        break;
    }
    case pcGetFiles:
    case pcGetFilesDeps:
        ServeFiles(packet);
        break;
    case pcTracking:
        ApplyTracking(data);
        break;
    case pcFontRequest:
        SendFontList();
        break;
    case pcFontEntries: {
        std::vector<TFontEntry> fonts;
        ParseFontEntries(data, fonts);
        for (const auto& f : fonts) {
            SessionMessage("Font: " + f.Name + " File: " + f.File);
            if (FFontNames != nullptr)
                FFontNames->push_back(f.Name);
        }
        break;
    }
    case pcFontEnd:
        SessionMessage("End of font listing");
        if (SessionEcho() != nullptr)
            LogSessionLine("Ending font transfer");
        FListingDone = true;
        break;
    case pcCommandText: {
        // A schedule outside the data root was refused before the answer (and is never
        // played).
        uint32_t flags = 0;
        std::string text;
        AnsiString path;
        // The path only serves as a test; OnCommand receives the text as the peer sent it.
        if (reader.U32(flags) && reader.Text(text) && !text.empty() && ResolvePeerPath(text, path) && OnCommand)
            OnCommand(text, flags);
        break;
    }
    case pcTimeZoneRequest: {
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        std::string reply;
        // 2 while daylight saving is in force, otherwise 1, also when the system does not know (a
        // negative tm_isdst).
        AppendU32(reply, local.tm_isdst > 0 ? 2 : 1);
        AppendU32(reply, 172);
        // Only what follows the first 64 bytes of a hello is appended. The hello must be at least
        // that long, or substr throws.
        reply += BuildHello(Settings.Unit, false, now).substr(64);
        SendDataPacket(pcTimeZoneReply, reply);
        break;
    }
    case pcVersionRequest: {
        std::string name;
        if (reader.Skip(4) && reader.Text(name)) {
            AnsiString path;
            AnsiString version = "0.0.0.0";
            if (ResolvePeerPath(name, path) && SameText(path, ProgramFileName()))
                version = AppVersionText();
            SendDataPacket(pcVersionReply, name + "\t" + version);
        }
        break;
    }
    case pcTimeZoneReply:
    case pcVersionReply:
        FReplyText.assign(data);
        break;
    case pcRegistryWrite:
        ApplyRegistryWrite(data);
        break;
    default:
        break; // keep-alive, text, data blocks: nothing more
    }
}

// ---- unit side requests

bool TPacketEngine::SendDataPacket(int32_t cls, std::string_view data)
{
    // Data that is too long is not split but fails, looking to the caller just like a refused
    // packet. Whoever gathers data for a packet has to stay below kMaxData.
    if (data.size() > size_t(kMaxData))
        return false;
    return Transmit(MakePacket(cls, data)) == rsACK;
}

// Sends the installed fonts in packets filled up to the listing bound, then an end packet. The end
// goes out even when fontconfig fails to start or no font is found, because RequestFonts on the
// other side waits for it.
void TPacketEngine::SendFontList()
{
    std::string held;
    const size_t bound = size_t(ListingBound());
    if (FcInit()) {
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FULLNAME, FC_FAMILY, FC_FILE, nullptr);
        FcFontSet* set = FcFontList(nullptr, pattern, objects);
        for (int i = 0; set != nullptr && i < set->nfont && !FCancel && LinkUp(); ++i) {
            FcChar8* name = nullptr;
            FcChar8* file = nullptr;
            // The full name is preferred and the family name stands in for it; a font with
            // neither, or without a file, is left out. The strings belong to the font set, so the
            // entry copies them before the set is destroyed.
            if (FcPatternGetString(set->fonts[i], FC_FULLNAME, 0, &name) != FcResultMatch &&
                FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch)
                continue;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                continue;
            TFontEntry e{reinterpret_cast<const char*>(name), PathLeaf(reinterpret_cast<const char*>(file))};
            // The held entries go out before one that would pass the bound, with 12 bytes allowed
            // on top of its two names. The test for empty avoids sending an empty packet when a
            // single entry is larger than the bound.
            if (!held.empty() && e.Name.size() + e.File.size() + held.size() + 12 > bound) {
                if (Transmit(MakePacket(pcFontEntries, held)) != rsACK)
                    break;
                held.clear();
            }
            AppendFontEntry(held, e);
        }
        if (set != nullptr)
            FcFontSetDestroy(set);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
    }
    // Sends the last, partly filled packet. After a CANCEL the flag is set, so the entries just
    // refused are not offered again.
    if (!held.empty() && !FCancel)
        Transmit(MakePacket(pcFontEntries, held));
    Transmit(MakePacket(pcFontEnd));
}

void TPacketEngine::ApplyTracking(std::string_view data)
{
    TTrackingRecord r;
    if (!ParseTracking(data, r) || Config == nullptr)
        return;
    // The record counts methods from 1 and the configuration from 0, so 3 is stored as 2. In all
    // these fields a value outside the listed ones leaves the setting as it is; for the devices
    // and the remote flag 1 switches off and 2 switches on.
    if (r.Method >= 1 && r.Method <= 3)
        Config->TrackingMethod = int32_t(r.Method) - 1;
    if (r.Printer == 1)
        Config->TrackingDevices &= ~tdPrinter;
    else if (r.Printer == 2)
        Config->TrackingDevices |= tdPrinter;
    if (r.Disk == 1)
        Config->TrackingDevices &= ~tdDisk;
    else if (r.Disk == 2)
        Config->TrackingDevices |= tdDisk;
    if (r.Remote == 1)
        Config->TrackRemote = false;
    else if (r.Remote == 2)
        Config->TrackRemote = true;
    // If saving throws, the new settings still hold in memory and the session goes on.
    try {
        Config->Save(GetRegKey());
    } catch (...) {
    }
}

void TPacketEngine::ApplyRegistryWrite(std::string_view data)
{
    TRegistryRecord rec;
    ParseRegistryRecord(data, rec);
    bool known = false;
    THKey root = RootOf(rec.Root, known);
    if (!known || rec.Key.empty())
        return;
    LogSystemLine("Writing to configuration registry key: " + rec.Key);
    try {
        TRegistry reg(root);
        // The key is made absolute from the chosen root: "Software\X" and "\Software\X" open the
        // same key.
        AnsiString key = rec.Key[0] == '\\' ? rec.Key : "\\" + rec.Key;
        if (!reg.OpenKey(key, true))
            return;
        for (const auto& item : rec.Items) {
            // Operation -1 empties the key before the item is written: it is closed, deleted and
            // opened again with creation allowed. The item then goes on to the switch, so it can
            // also bring the new default value.
            if (item.Operation == -1) {
                reg.CloseKey();
                reg.DeleteKey(key);
                if (!reg.OpenKey(key, true))
                    return;
            }
            switch (item.Type) {
            case 1:
                // An item with neither name nor data removes the default value instead of storing
                // an empty string there.
                if (item.Name.empty() && item.Data.empty())
                    reg.DeleteValue("");
                else
                    reg.WriteString(item.Name, item.Data);
                break;
            case 2: reg.WriteExpandString(item.Name, item.Data); break;
            case 3: {
                uint8_t b[4] = {0, 0, 0, 0};
                // Reads up to four bytes, lowest first, with missing ones as zero: the bytes 10 27
                // (hex) give 0x2710, which is 10000. The highest byte is widened to unsigned
                // before the shift so that it does not run into the sign bit.
                std::memcpy(b, item.Data.data(), std::min<size_t>(4, item.Data.size()));
                reg.WriteInteger(item.Name, int32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24));
                break;
            }
            case 4: reg.WriteBinaryData(item.Name, item.Data.data(), int(item.Data.size())); break;
            default: break;
            }
        }
    } catch (...) {
    }
}

// ---- caller requests

bool TPacketEngine::SendHello()
{
    // Cleared before the send, because the hello back may arrive while Transmit is still waiting
    // for its ACK; clearing it afterwards could lose it.
    FHelloBack = false;
    return Transmit(MakePacket(pcHello, OwnHello())) ==
           rsACK;
}

bool TPacketEngine::WaitForHelloBack(int ms)
{
    return PollUntil([this] { return FHelloBack; }, ms);
}

bool TPacketEngine::RequestHello()
{
    FHelloBack = false;
    std::string zero;
    AppendU32(zero, 0);
    return Transmit(MakePacket(pcGetHello, zero)) == rsACK && WaitForHelloBack();
}

// Needs the peer's hello first, since its unit number is part of the key. The time until the
// answer is kept in FPasswordWait; it includes the time the password spent waiting for its turn at
// the unit.
int32_t TPacketEngine::SendPassword(const AnsiString& password)
{
    LogSystemLine("Sending remote authentication password");
    TDiamond cipher;
    cipher.SetKey(PasswordKey(Settings.Unit, FPeerHello.Unit));
    const int64_t sent = Ticks();
    FPasswordReply = Transmit(MakePacket(pcPassword, cipher.EncryptString(password)));
    FPasswordWait = Ticks() - sent;
    return FPasswordReply;
}

// The unit sets its clock before it answers, so true means the time was really taken. A refusal
// does not stop later transfers.
bool TPacketEngine::SetRemoteClock()
{
    const int32_t state = TransmitRefusable(*this, MakePacket(pcSetClock, SystemTimeUTC(time(nullptr))));
    if (state == rsCANCEL)
        SessionMessage("The unit refused to set its clock (CANCEL)");
    return state == rsACK;
}

int32_t TPacketEngine::ClearRemoteStatus()
{
    SessionMessage("Clearing Remote Status");
    int32_t state = Transmit(MakePacket(pcClearStatus));
    // A unit answers this request before it removes its log, so the ACK shows that the request was
    // accepted, not that the file is already gone.
    SessionMessage(state == rsACK ? "Successful" : state == rsSKIP ? "Already cleared" : "Failed");
    return state;
}

AnsiString TPacketEngine::RequestStatus()
{
    SessionMessage("Requesting Status");
    std::string zero;
    AppendU32(zero, 0);
    // FBusy and the report folder are set before the send, since the file may start arriving
    // before Transmit returns. FLastReceived is emptied so that the path of an earlier file is not
    // returned when this request brings none.
    FBusy = true;
    FLastReceived.clear();
    FReportFolder = RemoteReportFolder();
    const int32_t state = Transmit(MakePacket(pcStatusRequest, zero));
    // After a refusal the wait is skipped altogether. Both ways out clear the report folder, so
    // that files received later are not taken for reports.
    if (state != rsACK || !PollUntil([this] { return !FBusy; }, kReceiveTimeoutMs)) {
        FBusy = false;
        FReportFolder.clear();
        SessionMessage(RequestEndText(state, state == rsACK, LinkUp()));
        return AnsiString();
    }
    FReportFolder.clear();
    return FLastReceived;
}

// Works in the same way as RequestStatus, but gives no message on failure: the empty result is the
// only sign.
AnsiString TPacketEngine::RequestProfile()
{
    SessionMessage("Requesting Profile");
    std::string zero;
    AppendU32(zero, 0);
    FBusy = true;
    FLastReceived.clear();
    FReportFolder = RemoteReportFolder();
    if (Transmit(MakePacket(pcProfileRequest, zero)) != rsACK ||
        !PollUntil([this] { return !FBusy; }, kReceiveTimeoutMs)) {
        FBusy = false;
        FReportFolder.clear();
        return AnsiString();
    }
    FReportFolder.clear();
    return FLastReceived;
}

bool TPacketEngine::RequestDirectory(const AnsiString& pattern, std::function<void(const TDirectoryEntry&)> onEntry)
{
    SessionMessage("Requesting Directory: " + pattern);
    std::string data;
    AppendText(data, pattern);
    // Set before the send, as entries may come in during it, and cleared before the method
    // returns, so what the handler captured only has to live as long as this call. Its last call
    // brings the free space, under an empty name.
    FOnEntry = std::move(onEntry);
    FListingDone = false;
    const int32_t state = Transmit(MakePacket(pcDirRequest, data));
    bool ok = state == rsACK;
    if (ok)
        LogSystemLine("Starting Directory Transfer");
    ok = ok && PollUntil([this] { return FListingDone; }, kReceiveTimeoutMs);
    if (!ok)
        SessionMessage(state == rsACK && LinkUp() ? AnsiString("Directory operation timed out.")
                                                  : RequestEndText(state, state == rsACK, LinkUp()));
    FOnEntry = nullptr;
    return ok;
}

bool TPacketEngine::RequestFonts(std::vector<AnsiString>& names)
{
    SessionMessage("Requesting Fonts");
    std::string zero;
    AppendU32(zero, 0);
    // Points at the caller's vector only while this method runs; left set, a late packet of fonts
    // would write to a vector that may be gone. Names are added behind what the vector already
    // holds.
    FFontNames = &names;
    FListingDone = false;
    const int32_t state = Transmit(MakePacket(pcFontRequest, zero));
    bool ok = state == rsACK;
    if (ok)
        LogSystemLine("Starting font transfer");
    ok = ok && PollUntil([this] { return FListingDone; }, kReceiveTimeoutMs);
    if (!ok)
        SessionMessage(state == rsACK && LinkUp() ? AnsiString("Font operation timed out.")
                                                  : RequestEndText(state, state == rsACK, LinkUp()));
    FFontNames = nullptr;
    return ok;
}

namespace {
// The name fontconfig gives the font of a file (full name, else family); empty when the file
// is no font.
AnsiString FontFileName(const AnsiString& file)
{
    int count = 0;
    // Looks at the first font of the file only. The name points into the pattern, so it is copied
    // before the pattern is destroyed.
    FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
    if (pattern == nullptr)
        return AnsiString();
    FcChar8* name = nullptr;
    AnsiString result;
    if (FcPatternGetString(pattern, FC_FULLNAME, 0, &name) == FcResultMatch ||
        FcPatternGetString(pattern, FC_FAMILY, 0, &name) == FcResultMatch)
        result = reinterpret_cast<const char*>(name);
    FcPatternDestroy(pattern);
    return result;
}
} // namespace

// Sends the unit those fonts of the user's folder whose names it did not list. Both ends take the
// full name, else the family name, which is what makes the names comparable.
bool TPacketEngine::SyncFonts()
{
    const AnsiString folder = UserFontsFolder();
    // Without a fonts folder there is nothing to send, and that counts as success.
    if (folder.empty())
        return true;
    std::vector<AnsiString> remote;
    if (!RequestFonts(remote))
        return false;
    // The binary search below works only on a sorted list.
    std::sort(remote.begin(), remote.end());
    bool ok = true;
    for (const auto& rec : FindFiles(folder + "/", "*.*")) {
        if (FCancel || !LinkUp())
            break;
        const AnsiString path = folder + "/" + rec.Name;
        const AnsiString name = FontFileName(path);
        if (name.empty())
            continue;
        SessionMessage("Testing font: " + name);
        if (std::binary_search(remote.begin(), remote.end(), name))
            continue;
        ResetSentList();
        // SendFile stands before ok in the condition, so one failed font does not keep the rest
        // from being sent, yet the result stays false.
        ok = SendFile(path, rec.Name, pcFontFile) && ok;
    }
    return ok;
}

bool TPacketEngine::SendCommandText(const AnsiString& text, uint32_t flags)
{
    std::string data;
    // Flags first, then text: the unit reads them in that order.
    AppendU32(data, flags);
    AppendText(data, text);
    const int32_t state = TransmitRefusable(*this, MakePacket(pcCommandText, data));
    if (state == rsCANCEL)
        SessionMessage("The unit refused the command (CANCEL): " + text);
    return state == rsACK;
}

bool TPacketEngine::SendTracking(const TTrackingRecord& record)
{
    return Transmit(MakePacket(pcTracking, BuildTracking(record))) == rsACK;
}

bool TPacketEngine::SendRegistryRecord(const TRegistryRecord& record)
{
    return SendDataPacket(pcRegistryWrite, BuildRegistryRecord(record));
}

bool TPacketEngine::SetRemoteRegistryFlag(uint32_t root, const AnsiString& key, const AnsiString& name)
{
    // Writes the integer 1 as four bytes, lowest first. The length is given explicitly because the
    // text would otherwise end at its first zero byte. Operation 1 leaves the other values of the
    // key alone.
    TRegistryRecord record{root, key, {{1, name, 3, std::string("\x01\0\0\0", 4)}}};
    return SendRegistryRecord(record);
}

// Sends a local key, and with recursive its subkeys, as registry records that the unit applies in
// order. The first failure stops everything, and what was sent before it remains in place at the
// unit.
bool TPacketEngine::SendRegistryKey(uint32_t root, const AnsiString& key, bool recursive)
{
    bool known = false;
    THKey localRoot = RootOf(root, known);
    if (!known)
        return false;
    TRegistry reg(localRoot);
    AnsiString path = !key.empty() && key[0] == '\\' ? key : "\\" + key;
    if (!reg.OpenKeyReadOnly(path))
        return false;
    TRegistryRecord record{root, key, {}};
    // The first item recreates the key with its default value.
    record.Items.push_back({-1, "", 1, reg.ReadString("")});
    TStringList names;
    reg.GetValueNames(names);
    bool ok = true;
    for (int i = 0; i < names.Count() && ok; ++i) {
        const AnsiString name = names[i];
        // The default value already went with the first item.
        if (name.empty())
            continue;
        TRegistryItem item{1, name, 0, {}};
        switch (reg.GetDataType(name)) {
        case TRegDataType::rdString: item.Type = 1; item.Data = reg.ReadString(name); break;
        case TRegDataType::rdExpandString: item.Type = 2; item.Data = reg.ReadString(name); break;
        case TRegDataType::rdInteger: {
            item.Type = 3;
            AppendU32(item.Data, uint32_t(reg.ReadInteger(name)));
            break;
        }
        case TRegDataType::rdBinary: {
            item.Type = 4;
            TRegDataInfo info;
            reg.GetDataInfo(name, info);
            // A negative size is taken as 0. The buffer must have its full length before the value
            // is read into it.
            item.Data.resize(size_t(std::max(0, info.DataSize)));
            reg.ReadBinaryData(name, item.Data.data(), int(item.Data.size()));
            break;
        }
        // Goes on to the next name, so values of other types are left out.
        default: continue;
        }
        record.Items.push_back(std::move(item));
        // Measured after the item was added, so a record may exceed 768 by its last item; past
        // kMaxData SendDataPacket fails and the sending ends. Clearing the items also removes the
        // one with operation -1, so later records add to the key instead of emptying it again.
        if (BuildRegistryRecord(record).size() > 768) {
            ok = SendRegistryRecord(record);
            record.Items.clear();
        }
    }
    if (ok && !record.Items.empty())
        ok = SendRegistryRecord(record);
    // Subkeys follow their parent, because the parent's first item deletes the key at the unit and
    // would otherwise undo them.
    if (ok && recursive) {
        TStringList subkeys;
        reg.GetKeyNames(subkeys);
        for (int i = 0; i < subkeys.Count() && ok; ++i)
            ok = SendRegistryKey(root, key + "\\" + subkeys[i], true);
    }
    return ok;
}

// The link is closed whether or not the peer answered.
void TPacketEngine::SendDisconnect()
{
    std::string zero;
    AppendU32(zero, 0);
    Transmit(MakePacket(pcDisconnectCode, zero));
    CloseLink();
}

// The peer closes its end before it tries to reboot, so nothing here tells whether it did.
void TPacketEngine::SendReboot()
{
    std::string zero;
    AppendU32(zero, 0);
    Transmit(MakePacket(pcRebootCode, zero));
    CloseLink();
}

bool TPacketEngine::SendKeepAlive()
{
    // The zero bytes carry nothing for the peer to act on; the ACK is the result. It also works
    // before login, as a unit lets this class through.
    return Transmit(MakePacket(pcKeepAlive, std::string(1000, '\0'))) == rsACK;
}

} // namespace kym
