#include "remote/uRemoteEngine.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <arpa/inet.h>
#include <sys/statvfs.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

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
#include "remote/uRemotePaths.h"
#include "remote/uUpdateSign.h"

namespace kym {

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

int64_t SteadyTicks()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void RemoveStaleSpools()
{
    // Once per process: spools of transfers cut off by the end of an earlier run.
    static std::atomic<bool> done{false};
    if (done.exchange(true) || DataRoot().empty())
        return;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(DataRoot(), fs::directory_options::skip_permission_denied, error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 7 && name.compare(0, 3, "~rx") == 0 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
            it->is_regular_file(error) && !it->is_symlink(error)) {
            std::error_code ignored;
            if (fs::remove(it->path(), ignored))
                LogSystemLine("Remote: removed the spool of a cut transfer: " + it->path().string());
        }
    }
}

namespace {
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
    AnsiString log = SystemLogOutputFile();
    if (log.empty())
        log = StatusLogFile();
    return log.empty() ? DataRoot() + "Status.Log" : log;
}

// The screen's depth and pixel layout, asked in the user-interface thread (sessions of the
// threaded engine run on threads of their own); none without a GUI application.
TScreenFacts ScreenFactsForProfile()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr)
        return TScreenFacts{};
    if (QThread::currentThread() == app->thread())
        return CurrentScreenFacts();
    TScreenFacts facts;
    QMetaObject::invokeMethod(app, [&facts] { facts = CurrentScreenFacts(); }, Qt::BlockingQueuedConnection);
    return facts;
}

AnsiString Folder(const AnsiString& path)
{
    size_t slash = path.find_last_of('/');
    return slash == AnsiString::npos ? AnsiString() : path.substr(0, slash + 1);
}

AnsiString BaseName(const AnsiString& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == AnsiString::npos ? path : path.substr(slash + 1);
}

AnsiString LowerExt(const AnsiString& name)
{
    AnsiString base = BaseName(name);
    size_t dot = base.find_last_of('.');
    AnsiString ext = dot == AnsiString::npos ? AnsiString() : base.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return ext;
}

bool NeverCompressed(const AnsiString& pattern)
{
    static const char* const kExts[] = {".mpg", ".zip", ".zl", ".rar", ".mp3", ".wmv", ".avi"};
    AnsiString ext = LowerExt(pattern);
    for (const char* e : kExts)
        if (ext == e)
            return true;
    return false;
}

// A path every component of which a file system takes.
bool UsablePath(const AnsiString& path)
{
    if (path.size() >= 4096)
        return false;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        size_t end = slash == AnsiString::npos ? path.size() : slash;
        if (end - from > 255)
            return false;
        if (slash == AnsiString::npos)
            break;
        from = slash + 1;
    }
    return true;
}

// The deepest folder of `folder` (ending in "/") that exists.
AnsiString ExistingAncestor(AnsiString folder)
{
    struct stat st {};
    while (!folder.empty() && !(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        folder.pop_back();
        size_t slash = folder.find_last_of('/');
        folder = slash == AnsiString::npos ? AnsiString() : folder.substr(0, slash + 1);
    }
    return folder;
}

// Removes the empty folders from `folder` up to (not including) `existing`.
void RemoveMadeFolders(AnsiString folder, const AnsiString& existing)
{
    while (folder.size() > existing.size() && folder.compare(0, existing.size(), existing) == 0) {
        if (rmdir(folder.c_str()) != 0)
            return;
        folder.pop_back();
        size_t slash = folder.find_last_of('/');
        folder = slash == AnsiString::npos ? AnsiString() : folder.substr(0, slash + 1);
    }
}

bool HasWildcard(const AnsiString& s)
{
    return s.find_first_of("*?") != AnsiString::npos;
}

// The stored form of a native path (".\x" under the root).
AnsiString Stored(const AnsiString& native)
{
    return CompactDataPath(native);
}

AnsiString PasswordKey(uint32_t first, uint32_t second)
{
    return Format("%6.6u%6.6u", first, second);
}

bool ReadWhole(const AnsiString& path, std::string& out, int64_t cap)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
        if (int64_t(out.size()) > cap)
            break;
    }
    fclose(f);
    return true;
}

// Deflates `size` bytes of `in` (from its start) into an unnamed temporary file, rewound, in
// slices of 64 KiB. Null when the bytes would not go shorter that way (the caller sends them as
// they are): found out once a megabyte has gone in without shrinking, or at the end; or when
// the temporary file can't be written.
FILE* CompressToTemporary(FILE* in, uint64_t size, int64_t& packedSize)
{
    constexpr uLong kTrial = 1 << 20;
    constexpr uLong kSlack = 64 << 10; // what deflate may hold back
    if (size == 0 || fseek(in, 0, SEEK_SET) != 0)
        return nullptr;
    FILE* out = tmpfile();
    if (out == nullptr)
        return nullptr;
    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) {
        fclose(out);
        return nullptr;
    }
    std::vector<unsigned char> ib(65536), ob(65536);
    uint64_t left = size;
    bool ok = true;
    int rc = Z_OK;
    while (ok && rc != Z_STREAM_END) {
        const size_t want = size_t(std::min<uint64_t>(left, ib.size()));
        z.avail_in = uInt(want == 0 ? 0 : fread(ib.data(), 1, want, in));
        if (z.avail_in != want) {
            ok = false;
            break;
        }
        left -= want;
        z.next_in = ib.data();
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = ob.data();
            z.avail_out = uInt(ob.size());
            rc = deflate(&z, flush);
            const size_t got = ob.size() - z.avail_out;
            if (rc == Z_STREAM_ERROR || fwrite(ob.data(), 1, got, out) != got)
                ok = false;
        } while (ok && z.avail_out == 0);
        if (z.total_in >= kTrial && z.total_out + kSlack > z.total_in)
            ok = false; // does not shrink
    }
    ok = ok && rc == Z_STREAM_END && z.total_out < size && fflush(out) == 0 && fseek(out, 0, SEEK_SET) == 0;
    packedSize = int64_t(z.total_out);
    deflateEnd(&z);
    if (!ok) {
        fclose(out);
        return nullptr;
    }
    return out;
}

// The file is still the one open as `f`: nothing was put in its place under that name.
bool StillOurs(FILE* f, const AnsiString& path)
{
    struct stat open {}, named {};
    return f != nullptr && fstat(fileno(f), &open) == 0 && lstat(path.c_str(), &named) == 0 &&
           S_ISREG(named.st_mode) && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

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

// A compressed file inflated as its blocks arrive, into the file being received: each block
// costs no more than its own bytes' worth, whatever the file's size, and memory stays the
// same. A stream that goes wrong is only marked: the file fails at its end, as any incomplete
// file does, and the blocks are still answered as before.
struct TInflater {
    z_stream Z{};
    std::vector<unsigned char> Buffer = std::vector<unsigned char>(65536);
    uint64_t Out = 0;
    bool Ended = false;
    bool Broken = false;
    TInflater() { Broken = inflateInit(&Z) != Z_OK; }
    ~TInflater() { inflateEnd(&Z); }
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Inflates one block's bytes into `out`, up to `expected` bytes in all; false only when
    // `out` can't be written. Bytes after the stream's end are ignored.
    bool Take(std::string_view data, FILE* out, uint64_t expected)
    {
        if (Broken || Ended || data.empty())
            return true;
        Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        Z.avail_in = uInt(data.size());
        for (;;) {
            Z.next_out = Buffer.data();
            Z.avail_out = uInt(Buffer.size());
            const int rc = inflate(&Z, Z_NO_FLUSH);
            const size_t got = Buffer.size() - Z.avail_out;
            if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || Out + got > expected) {
                Broken = true;
                return true;
            }
            if (got > 0 && fwrite(Buffer.data(), 1, got, out) != got)
                return false;
            Out += got;
            if (rc == Z_STREAM_END)
                Ended = true;
            if (rc != Z_OK || Z.avail_out != 0)
                return true;
        }
    }
};

std::string TPacketEngine::OwnHello() const
{
    return BuildHello(Settings.Unit, !Settings.Password.empty(), time_t(LastPageShownTime.load()));
}

TPacketEngine::TPacketEngine(const TEngineSettings& settings) : Settings(settings)
{
    FLastActivity = Ticks();
    FAuthorised = Settings.Caller || Settings.Password.empty();
}

TPacketEngine::~TPacketEngine()
{
    DropReceive();
}

void TPacketEngine::SessionMessage(const AnsiString& text)
{
    if (OnSessionMessage)
        OnSessionMessage(text);
}

bool TPacketEngine::PollUntil(const std::function<bool()>& done, int ms)
{
    FLastReceived_ = Ticks();
    while (!done()) {
        if (!LinkUp())
            return false;
        if (Ticks() - FLastReceived_ > ms)
            return false;
        Pump(kSlice);
    }
    return true;
}

// ---- incoming packets

void TPacketEngine::TakeResponse(int32_t code, uint32_t number)
{
    if (code == rcCANCEL)
        FCancel = true;
    if (FReply != rsWaiting)
        return;
    if (number != FAwaited && !(number == 0 && code == rcNAK))
        return;
    switch (code) {
    case rcACK: FReply = rsACK; break;
    case rcSKIP: FReply = rsSKIP; break;
    case rcCANCEL: FReply = rsCANCEL; break;
    case rcNAK: FReply = rsNAK; break;
    default: break; // not authorised: keeps waiting
    }
}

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

bool TPacketEngine::WaitCheckTurn()
{
    TLoginGuard& guard = LoginGuard();
    const uint64_t ticket = guard.Join(AddressGroup(PeerAddress));
    FCheckWaiting = true;
    UpdateStage();
    const bool turn = guard.WaitTurn(ticket, [this] { return LinkUp(); }, [this](int ms) { Idle(ms); });
    FCheckWaiting = false;
    UpdateStage();
    return turn;
}

bool TPacketEngine::CloseIfLoginExpired()
{
    if (LoginDeadline == 0 || LoggedIn() || Ticks() <= LoginDeadline)
        return false;
    LogRefusal("Remote: session not logged in within its time, closed");
    CloseLink();
    return true;
}

bool TPacketEngine::KeepPacket(size_t held, size_t size)
{
    if (held + size <= kMaxHeldBytes)
        return true;
    if (!FDropLogged)
        LogRefusal("Remote: the peer sends faster than it lets itself be answered, packets dropped");
    FDropLogged = true;
    return false;
}

bool TPacketEngine::TakeNext(std::deque<TPacket>& queue, TPacket& out) const
{
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        const int32_t cls = PacketClass(*it);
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

void TPacketEngine::HandleIncoming(TPacket&& packet)
{
    struct TDepth {
        TPacketEngine& E;
        const AnsiString* Peer;
        explicit TDepth(TPacketEngine& e) : E(e), Peer(SwapHandledPeer(&e.PeerAddress))
        {
            E.FDeepest = std::max(E.FDeepest, ++E.FHandling);
        }
        ~TDepth()
        {
            --E.FHandling;
            SwapHandledPeer(Peer);
        }
    } depth(*this);
    Touch();
    FLastReceived_ = Ticks();
    const int32_t cls = PacketClass(packet);
    const uint32_t number = PacketNumber(packet);
    if (cls >= rcCANCEL && cls <= rcACK) {
        TakeResponse(cls, ResponseNumber(packet));
        return;
    }
    if (cls >= 0 && number != 0 && number == FLastNumber) {
        // A resent packet whose answer went missing: answer again, do not act twice.
        if (!FLastResponse.empty() && FLastResponseFor == number)
            SendResponse(PacketClass(FLastResponse), number);
        return;
    }
    if (cls >= 0)
        FLastNumber = number;

    if (!Settings.Caller) {
        // The unit: until the password is accepted only greetings and the password pass.
        if (!FAuthorised) {
            if (cls == pcRebootCode || cls == pcDisconnectCode) {
                CloseLink();
                return;
            }
            if (cls < 0)
                return;
            if (cls != pcKeepAlive && cls != pcHello && cls != pcHelloBack && cls != pcPassword) {
                SendResponse(rcNotAuthorised, number);
                return;
            }
        }
    } else {
        // The caller acts only on answers to its own requests.
        static const std::set<int32_t> kRequests = {6, 7, 8, 9, 13, 16, 22, 26, 27, 28, 32, 37, 97, 98, 99};
        if (kRequests.count(cls) != 0) {
            SendResponse(rcNotAuthorised, number);
            return;
        }
        if (cls == pcRebootCode) {
            CloseLink();
            return;
        }
    }

    int32_t code = rcACK;
    switch (cls) {
    case pcFileStart:
    case pcUpdateProgram:
    case pcUpdateLibrary:
    case pcFontFile:
        code = FileStart(packet);
        break;
    case pcDataBlock:
    case pcDataUnanswered:
        code = DataBlock(packet);
        break;
    case pcDirEntries:
    case pcFontEntries:
        if (FCancel)
            code = rcCANCEL;
        break;
    case pcGetFiles:
    case pcGetFilesDeps: {
        // Names that may not be sent are refused before the answer.
        TDataReader reader(PacketData(packet));
        std::string source, dest;
        AnsiString path;
        if (FCancel || !reader.Text(source) || !ResolvePeerFile(source, path) ||
            (reader.Left() > 0 && (!reader.Text(dest) || !ResolvePeerFile(dest, path))))
            code = rcCANCEL;
        break;
    }
    case pcPassword: {
        if (Settings.Password.empty() || FAuthorised) {
            FAuthorised = true;
            break;
        }
        // Checks are paced for the whole unit: the password waits for its turn (its session
        // keeps its place meanwhile), then it is checked. Three wrong ones end the connection.
        FGavePassword = true;
        if (!WaitCheckTurn())
            return;
        const AnsiString who = PeerAddress.empty() ? AnsiString("the line") : PeerAddress;
        LogSystemLine("Validating password");
        TDiamond cipher;
        cipher.SetKey(PasswordKey(FPeerHello.Unit, Settings.Unit));
        AnsiString plain = cipher.DecryptString(AnsiString(PacketData(packet)));
        if (!plain.empty() && SameText(plain, Settings.Password)) {
            FAuthorised = true;
            Admission().PasswordRight(PeerAddress);
            LogSystemLine("Password validated");
        } else {
            ++FPasswordFailures;
            Admission().PasswordWrong(who, FPeerHello.Unit);
            code = FPasswordFailures >= 3 ? pcDisconnectCode : rcCANCEL;
        }
        UpdateStage();
        break;
    }
    case pcDeleteFiles:
    case pcDeleteFilesDeps:
        code = DeleteFor(packet);
        break;
    case pcFileEnd:
        // An update is checked before the answer, so that its sender learns of a refusal.
        if (FRecv.Active && (FRecv.Class == pcUpdateProgram || FRecv.Class == pcUpdateLibrary) && !FileEnd(packet))
            code = rcSKIP;
        break;
    default:
        break;
    }
    if (cls >= 0) {
        SendResponse(code, number);
        if (code == pcDisconnectCode) {
            CloseLink();
            return;
        }
    }
    if (code != rcACK && !(cls == pcFileEnd && code == rcSKIP))
        return;
    if (Defer(packet))
        return;
    ProcessPacket(packet);
}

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
        [[fallthrough]];
    case pcGetHello: {
        LogSystemLine(cls == pcHello ? "Received hello" : "Received gethello");
        if (Settings.Password.empty())
            FAuthorised = true;
        Transmit(MakePacket(pcHelloBack, OwnHello()));
        break;
    }
    case pcHelloBack:
        FPeerHello.Raw.clear();
        StoreHello(FPeerHello, data);
        FHelloBack = true;
        LogSystemLine("Received helloback");
        break;
    case pcDisconnect:
    case pcDisconnectCode:
        PostStatus("Disconnecting");
        FClosed = true;
        CloseLink();
        break;
    case pcReboot:
    case pcRebootCode:
        PostStatus("Rebooting");
        FClosed = true;
        CloseLink();
        RebootSystem();
        break;
    case pcSetClock: {
        // A clock past 2099 is no time a unit should keep.
        constexpr time_t kYear2100 = 4102444800;
        time_t utc = 0;
        if (!ParseSystemTime(data, utc))
            LogRefusal("Remote: set-clock to a date or time that does not exist refused");
        else if (utc >= kYear2100)
            LogRefusal("Remote: set-clock to a time past 2099 refused");
        else if (SetSystemClock(utc))
            SessionMessage("System Time Set");
        break;
    }
    case pcClearStatus: {
        const AnsiString log = UnitStatusLog();
        // The System Log window lets go of the file first, so that it starts a new one.
        SuspendSystemLogOutput();
        remove(log.c_str());
        ResumeSystemLogOutput();
        break;
    }
    case pcCompression: {
        uint32_t size = 0;
        if (FRecv.Active && reader.U32(size)) {
            FRecv.Compressed = size;
            if (!FRecv.Inflater)
                FRecv.Inflater = std::make_shared<TInflater>();
            if (FRecv.Held > 0)
                FRecv.Inflater->Broken = true; // plain bytes came first: no stream to inflate
            ReportTransferSize(size);
        }
        break;
    }
    case pcFileEnd:
        FileEnd(packet);
        break;
    case pcFileAborted:
        DropReceive();
        break;
    case pcEndTransfer:
        FReceivingFiles = false;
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
            if (FOnEntry)
                FOnEntry(e);
            else
                SessionMessage(FormatDirectoryLine(e));
        }
        break;
    }
    case pcFreeSpace: {
        int64_t free = 0;
        reader.I64(free);
        if (FOnEntry)
            FOnEntry(TDirectoryEntry{"", free, 0});
        else
            SessionMessage(Format("Free space is %lld byte(s).", (long long)free));
        FListingDone = true;
        break;
    }
    case pcStatusRequest: {
        const AnsiString log = UnitStatusLog();
        // The window's output is closed while the file goes, so what it holds is on disk; a
        // period that has logged nothing yet still answers, with an empty log.
        SuspendSystemLogOutput();
        if (!FileExists(log)) {
            CreateFolderPath(Folder(log));
            if (FILE* made = fopen(log.c_str(), "ab"))
                fclose(made);
        }
        ResetSentList();
        SendFile(log, Stored(log));
        ResumeSystemLogOutput();
        break;
    }
    case pcProfileRequest: {
        AnsiString name = ExpandDataPath(Format(".\\Log\\Profile%6.6u.txt", Settings.Unit));
        CreateFolderPath(Folder(name));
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
        FListingDone = true;
        break;
    case pcCommandText: {
        uint32_t flags = 0;
        std::string text;
        // The text names a schedule to play (or make the master): only one under the data
        // root or a drive folder.
        AnsiString path;
        if (reader.U32(flags) && reader.Text(text) && !text.empty() && !ResolvePeerPath(text, path))
            LogRefusal("Remote: command refused, its schedule is outside the data root");
        else if (!text.empty() && OnCommand)
            OnCommand(text, flags);
        break;
    }
    case pcTimeZoneRequest: {
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        std::string reply;
        AppendU32(reply, local.tm_isdst > 0 ? 2 : 1);
        AppendU32(reply, 172);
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

// ---- receiving files

void TPacketEngine::DropReceive()
{
    if (FRecv.File != nullptr)
        fclose(FRecv.File);
    if (!FRecv.Spool.empty())
        remove(FRecv.Spool.c_str());
    FRecv = TReceive{};
}

int32_t TPacketEngine::FileStart(const TPacket& packet)
{
    DropReceive();
    const int32_t cls = PacketClass(packet);
    if (FCancel)
        return rcCANCEL;
    TFileStart start;
    if (!ParseFileStart(PacketData(packet), start))
        return rcSKIP;
    // A caller takes files only while a request of its own is bringing them.
    if (Settings.Caller && !FReceivingFiles && !FBusy)
        return rcSKIP;
    AnsiString target;
    if (cls == pcUpdateProgram || cls == pcUpdateLibrary) {
        // Updates replace the program's own files: only with the update key named and the
        // signature (sent first as "<name>.sig") in place; the bytes are checked at the end.
        if (!ResolvePeerPath(start.Name, target) || UpdateKeyFile().empty() || !FileExists(target + ".sig")) {
            LogRefusal("Remote: update refused, no update key or signature: " + start.Name);
            SessionMessage("Skipping file: " + start.Name);
            return rcSKIP;
        }
    } else if (cls == pcFontFile) {
        AnsiString bare = BaseName(start.Name);
        AnsiString folder = UserFontsFolder();
        if (bare.empty() || bare == "." || bare == ".." || bare.find('\0') != AnsiString::npos || folder.empty())
            return rcSKIP;
        target = folder + "/" + bare;
    } else if (!FReportFolder.empty() && cls == pcFileStart) {
        // A unit's report keeps its own name, in a folder of its own: the unit may share this
        // PC's unit number, and its report must not replace this PC's log or profile.
        AnsiString bare = BaseName(start.Name);
        if (bare.empty() || bare == "." || bare == ".." || bare.find('\0') != AnsiString::npos)
            return rcSKIP;
        target = FReportFolder + bare;
    } else if (!ResolvePeerFile(start.Name, target)) {
        SessionMessage("Skipping file: " + start.Name);
        return rcSKIP;
    }
    if (FileExists(target) && FReportFolder.empty()) {
        bool skip = LowerExt(target) == ".gbp";
        if (!skip) {
            struct stat st {};
            if (stat(target.c_str(), &st) == 0 && uint64_t(st.st_size) == start.Size &&
                SameMinuteAndSecond(st.st_mtime, FileTimeLocalToUnix(start.Time)))
                skip = true;
        }
        if (skip) {
            SessionMessage("Skipping file: " + start.Name);
            return rcSKIP;
        }
    }
    // A name no file system takes is refused before any of its folders is made; folders made
    // for a file that then can't be written go again.
    if (!UsablePath(target)) {
        LogRefusal("Remote: refused name, too long for a file: " + start.Name.substr(0, 200));
        SessionMessage("Skipping file: " + start.Name.substr(0, 200));
        return rcSKIP;
    }
    const AnsiString existing = ExistingAncestor(Folder(target));
    CreateFolderPath(Folder(target));
    AnsiString spool = CreateUniqueFile(Folder(target), "~rx", ".tmp", true);
    FILE* f = spool.empty() ? nullptr : fopen(spool.c_str(), "w+b");
    if (f == nullptr) {
        if (!spool.empty())
            remove(spool.c_str());
        RemoveMadeFolders(Folder(target), existing);
        SessionMessage("Skipping file: " + start.Name);
        return rcSKIP;
    }
    FRecv.Active = true;
    FRecv.Class = cls;
    FRecv.Size = start.Size;
    FRecv.Time = start.Time;
    FRecv.Target = target;
    FRecv.Spool = spool;
    FRecv.File = f;
    SessionMessage("Receiving file: " + start.Name);
    ReportFileStart(start.Name, int64_t(start.Size));
    return rcACK;
}

int32_t TPacketEngine::DataBlock(const TPacket& packet)
{
    const bool answered = PacketClass(packet) == pcDataBlock;
    if (answered && FCancel)
        return rcCANCEL;
    if (!FRecv.Active)
        return rcACK;
    std::string_view data = PacketData(packet);
    const int64_t limit = FRecv.Compressed >= 0 ? FRecv.Compressed : int64_t(FRecv.Size);
    if (FRecv.Held + int64_t(data.size()) > limit ||
        !(FRecv.Inflater ? FRecv.Inflater->Take(data, FRecv.File, FRecv.Size)
                         : fwrite(data.data(), 1, data.size(), FRecv.File) == data.size())) {
        LogRefusal("Remote: file cancelled, more data than announced: " + FRecv.Target);
        DropReceive();
        return rcCANCEL;
    }
    FRecv.Held += int64_t(data.size());
    ReportProgress(FRecv.Held);
    return rcACK;
}

bool TPacketEngine::FileEnd(const TPacket& packet)
{
    TDataReader reader(PacketData(packet));
    uint32_t more = 0;
    reader.U32(more);
    bool result = true;
    if (FRecv.Active) {
        // What is put in place is what this session received, in the file it made and still
        // holds open; whatever another hand put at that name instead is not taken.
        FILE* finished = FRecv.File;
        AnsiString finishedName = FRecv.Spool;
        bool ok = StillOurs(finished, finishedName) && fflush(finished) == 0;
        if (FRecv.Inflater) {
            const TInflater& inflater = *FRecv.Inflater;
            ok = ok && FRecv.Held == FRecv.Compressed && inflater.Ended && !inflater.Broken &&
                 inflater.Out == FRecv.Size;
        } else {
            ok = ok && FRecv.Held == int64_t(FRecv.Size);
        }
        const bool update = FRecv.Class == pcUpdateProgram || FRecv.Class == pcUpdateLibrary;
        bool renamed = false;
        if (update) {
            if (ok)
                ok = InstallUpdate(finished);
            else
                LogRefusal("Remote: incomplete update dropped, the old file kept: " + FRecv.Target);
        } else if (ok) {
            const time_t t = FileTimeLocalToUnix(FRecv.Time);
            const struct timespec times[2] = {{t, 0}, {t, 0}};
            futimens(fileno(finished), times);
            renamed = StillOurs(finished, finishedName) && rename(finishedName.c_str(), FRecv.Target.c_str()) == 0;
            ok = renamed;
        }
        if (renamed)
            FRecv.Spool.clear(); // it is the target now
        if (ok && !update) {
            SessionMessage("End of File: " + FRecv.Target);
            FLastReceived = FRecv.Target;
            if (FRecv.Class == pcFontFile) {
                FFontsReceived = true;
                SessionMessage("Registering new font: " + FRecv.Target);
                if (!FcInit() ||
                    !FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(FRecv.Target.c_str())))
                    SessionMessage("Font registration error: not a font fontconfig can read");
            }
        } else if (!ok && !update) {
            LogRefusal("Remote: incomplete or replaced file dropped, the old one kept: " + FRecv.Target);
        }
        result = ok;
        DropReceive();
    }
    if (more == 0)
        FBusy = false;
    return result;
}

namespace {
// Copies an open file from its start into another, a slice at a time.
bool CopyOpen(FILE* in, FILE* out)
{
    if (fflush(in) != 0 || fseek(in, 0, SEEK_SET) != 0)
        return false;
    std::vector<char> buf(65536);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), in)) > 0)
        if (fwrite(buf.data(), 1, n, out) != n)
            return false;
    return ferror(in) == 0 && fflush(out) == 0;
}

// Checks the signature of an update file for its stored name without reading the file into
// memory: the file is mapped read-only right after the page(s) that end with the name and its
// NUL, so that the signed message lies in one piece. Files of 4 GiB or more are refused.
bool VerifyMappedUpdate(int fd, const AnsiString& stored, const std::string& signature)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size >= (int64_t(1) << 32))
        return false;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t head = (stored.size() + 1 + page - 1) / page * page;
    const size_t size = size_t(st.st_size);
    char* base = static_cast<char*>(mmap(nullptr, head + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED)
        return false;
    bool ok = size == 0 || mmap(base + head, size, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    if (ok) {
        char* message = base + head - stored.size() - 1;
        memcpy(message, stored.data(), stored.size());
        base[head - 1] = '\0';
        ok = VerifyUpdateMessage(UpdateKeyFile(), reinterpret_cast<const unsigned char*>(message),
                                 stored.size() + 1 + size, signature);
    }
    munmap(base, head + size);
    return ok;
}
} // namespace

bool TPacketEngine::InstallUpdate(FILE* file)
{
    // The signature (sent ahead as "<target>.sig") covers the target's stored name and the
    // bytes. This session's own file is copied into an update file no peer may name, which
    // replaces the target at the next start; the bytes checked are that file's, mapped rather
    // than read into memory (an update may be up to 4 GiB).
    const AnsiString target = FRecv.Target;
    const AnsiString stored = Stored(target);
    const AnsiString signatureFile = target + ".sig";
    std::string signature;
    const bool haveSignature = ReadWhole(signatureFile, signature, 4096);
    remove(signatureFile.c_str());
    const AnsiString pending = haveSignature ? CreateUniqueFile(Folder(target), "UPD", ".TMP", true) : AnsiString();
    FILE* out = pending.empty() ? nullptr : fopen(pending.c_str(), "r+b");
    bool copied = out != nullptr && StillOurs(out, pending) && CopyOpen(file, out) && fsync(fileno(out)) == 0;
    const bool verified = haveSignature && (out == nullptr || !copied || VerifyMappedUpdate(fileno(out), stored, signature));
    bool ok = copied && verified;
    if (out != nullptr) {
        struct stat st {};
        if (ok && stat(target.c_str(), &st) == 0)
            fchmod(fileno(out), st.st_mode & 07777);
        ok = fclose(out) == 0 && ok;
    }
    if (!verified) {
        if (!pending.empty())
            remove(pending.c_str());
        LogRefusal("Remote: update refused, its signature did not verify: " + stored);
        SessionMessage("Update refused, its signature did not verify: " + stored);
        return false;
    }
    if (ok) {
        try {
            ReplaceFileOnReboot(pending, target, "");
            FRebootAfterClose = true;
            SessionMessage("End of File: " + pending);
            LogSystemLine("Remote: verified update waits for the next start: " + stored);
            return true;
        } catch (...) {
        }
    }
    if (!pending.empty())
        remove(pending.c_str());
    LogSystemLine("Remote: update could not be stored, the old file kept: " + stored);
    return false;
}

// ---- unit side requests

int32_t TPacketEngine::DeleteFor(const TPacket& packet)
{
    TDataReader reader(PacketData(packet));
    std::string name;
    if (!reader.Text(name))
        return rcSKIP;
    SessionMessage("Deleting File(s): " + name);
    AnsiString path;
    if (!ResolvePeerFile(name, path))
        return rcSKIP;
    if (PacketClass(packet) == pcDeleteFilesDeps) {
        if (!FileExists(path))
            return rcSKIP;
        std::set<AnsiString> visited;
        DeleteWithDependants(path, 0, visited);
        return rcACK;
    }
    int deleted = 0;
    for (const auto& rec : FindFiles(Folder(path), BaseName(path))) {
        AnsiString full = Folder(path) + rec.Name;
        if (MatchConfined(full) && !IsProtectedFile(full) && remove(full.c_str()) == 0)
            ++deleted;
    }
    return deleted > 0 ? rcACK : rcSKIP;
}

void TPacketEngine::DeleteWithDependants(const AnsiString& path, int depth, std::set<AnsiString>& visited)
{
    if (depth > kMaxDependantDepth || !visited.insert(path).second || IsProtectedFile(path))
        return;
    std::string bytes;
    if (ReadWhole(path, bytes, 64 << 20))
        WalkReferences(bytes, [&](const AnsiString& name) {
            AnsiString ref;
            if (ResolvePeerFile(name, ref))
                DeleteWithDependants(ref, depth + 1, visited);
        });
    remove(path.c_str());
}

void TPacketEngine::ServeFiles(const TPacket& packet)
{
    TDataReader reader(PacketData(packet));
    std::string source, dest;
    if (!reader.Text(source))
        return;
    if (reader.Left() > 0 && !reader.Text(dest))
        dest.clear();
    AnsiString src, dst;
    bool ok = ResolvePeerFile(source, src) && (dest.empty() || ResolvePeerFile(dest, dst));
    if (ok && dst.empty())
        dst = src;
    if (ok && PacketClass(packet) == pcGetFilesDeps) {
        SendFileWithDependants(src, Stored(dst), nullptr, 0);
        return;
    }
    ResetSentList();
    if (ok)
        SendFile(src, HasWildcard(source) && dest.empty() ? AnsiString() : Stored(dst));
    EndTransfer();
}

bool TPacketEngine::SendDataPacket(int32_t cls, std::string_view data)
{
    if (data.size() > size_t(kMaxData))
        return false;
    return Transmit(MakePacket(cls, data)) == rsACK;
}

void TPacketEngine::SendDirectory(const AnsiString& pattern)
{
    AnsiString path;
    std::string held;
    const size_t bound = size_t(ListingBound());
    AnsiString folder;
    if (ResolvePeerPath(pattern, path)) {
        folder = Folder(path);
        AnsiString mask = BaseName(path);
        if (mask.empty())
            mask = "*.*";
        std::vector<TDirectoryEntry> entries;
        struct stat st {};
        for (const char* dot : {".", ".."})
            if (MatchesMask(dot, mask) && stat((folder + dot).c_str(), &st) == 0)
                entries.push_back({dot, -1, FileTimeLocal(st.st_mtime)});
        for (const auto& rec : FindFiles(folder, mask, faAnyFile)) {
            if (IsTransferFile(folder + rec.Name) || !MatchConfined(folder + rec.Name))
                continue; // no peer's to see
            TDirectoryEntry e;
            e.Name = rec.Name;
            e.Size = (rec.Attr & faDirectory) != 0 ? -1 : rec.Size;
            e.Time = FileTimeLocal(DateTimeToUnixLocal(rec.Time));
            entries.push_back(std::move(e));
        }
        for (const auto& e : entries) {
            if (FCancel || !LinkUp())
                break;
            if (!held.empty() && e.Name.size() + held.size() + 20 > bound) {
                if (Transmit(MakePacket(pcDirEntries, held)) != rsACK)
                    break;
                held.clear();
            }
            AppendDirectoryEntry(held, e);
        }
        if (!held.empty() && !FCancel)
            Transmit(MakePacket(pcDirEntries, held));
    }
    int64_t free = 0;
    struct statvfs vfs {};
    if (!folder.empty() && statvfs(folder.c_str(), &vfs) == 0)
        free = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
    std::string data;
    AppendU64(data, uint64_t(free));
    if (LinkUp())
        Transmit(MakePacket(pcFreeSpace, data));
}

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
            if (FcPatternGetString(set->fonts[i], FC_FULLNAME, 0, &name) != FcResultMatch &&
                FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch)
                continue;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                continue;
            TFontEntry e{reinterpret_cast<const char*>(name), BaseName(reinterpret_cast<const char*>(file))};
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
    if (!held.empty() && !FCancel)
        Transmit(MakePacket(pcFontEntries, held));
    Transmit(MakePacket(pcFontEnd));
}

void TPacketEngine::ApplyTracking(std::string_view data)
{
    TTrackingRecord r;
    if (!ParseTracking(data, r) || Config == nullptr)
        return;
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
        AnsiString key = rec.Key[0] == '\\' ? rec.Key : "\\" + rec.Key;
        if (!reg.OpenKey(key, true))
            return;
        for (const auto& item : rec.Items) {
            if (item.Operation == -1) {
                reg.CloseKey();
                reg.DeleteKey(key);
                if (!reg.OpenKey(key, true))
                    return;
            }
            switch (item.Type) {
            case 1:
                if (item.Name.empty() && item.Data.empty())
                    reg.DeleteValue("");
                else
                    reg.WriteString(item.Name, item.Data);
                break;
            case 2: reg.WriteExpandString(item.Name, item.Data); break;
            case 3: {
                uint8_t b[4] = {0, 0, 0, 0};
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

bool TPacketEngine::SetRemoteClock()
{
    return Transmit(MakePacket(pcSetClock, SystemTimeUTC(time(nullptr)))) == rsACK;
}

int32_t TPacketEngine::ClearRemoteStatus()
{
    int32_t state = Transmit(MakePacket(pcClearStatus));
    SessionMessage(state == rsACK ? "Successful" : state == rsSKIP ? "Already cleared" : "Failed");
    return state;
}

AnsiString TPacketEngine::RequestStatus()
{
    SessionMessage("Requesting Status");
    std::string zero;
    AppendU32(zero, 0);
    FBusy = true;
    FLastReceived.clear();
    FReportFolder = RemoteReportFolder();
    if (Transmit(MakePacket(pcStatusRequest, zero)) != rsACK || !PollUntil([this] { return !FBusy; }, kReceiveTimeoutMs)) {
        FBusy = false;
        FReportFolder.clear();
        SessionMessage("Receive operation timed out.");
        return AnsiString();
    }
    FReportFolder.clear();
    return FLastReceived;
}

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
    FOnEntry = std::move(onEntry);
    FListingDone = false;
    bool ok = Transmit(MakePacket(pcDirRequest, data)) == rsACK &&
              PollUntil([this] { return FListingDone; }, kReceiveTimeoutMs);
    if (!ok)
        SessionMessage("Directory operation timed out.");
    FOnEntry = nullptr;
    return ok;
}

bool TPacketEngine::RequestFonts(std::vector<AnsiString>& names)
{
    SessionMessage("Requesting Fonts");
    std::string zero;
    AppendU32(zero, 0);
    FFontNames = &names;
    FListingDone = false;
    bool ok = Transmit(MakePacket(pcFontRequest, zero)) == rsACK &&
              PollUntil([this] { return FListingDone; }, kReceiveTimeoutMs);
    if (!ok)
        SessionMessage("Font operation timed out.");
    FFontNames = nullptr;
    return ok;
}

namespace {
// The name fontconfig gives the font of a file (full name, else family); empty when the file
// is no font.
AnsiString FontFileName(const AnsiString& file)
{
    int count = 0;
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

bool TPacketEngine::SyncFonts()
{
    const AnsiString folder = UserFontsFolder();
    if (folder.empty())
        return true;
    std::vector<AnsiString> remote;
    if (!RequestFonts(remote))
        return false;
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
        ok = SendFile(path, rec.Name, pcFontFile) && ok;
    }
    return ok;
}

bool TPacketEngine::SendCommandText(const AnsiString& text, uint32_t flags)
{
    std::string data;
    AppendU32(data, flags);
    AppendText(data, text);
    return Transmit(MakePacket(pcCommandText, data)) == rsACK;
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
    TRegistryRecord record{root, key, {{1, name, 3, std::string("\x01\0\0\0", 4)}}};
    return SendRegistryRecord(record);
}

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
            item.Data.resize(size_t(std::max(0, info.DataSize)));
            reg.ReadBinaryData(name, item.Data.data(), int(item.Data.size()));
            break;
        }
        default: continue;
        }
        record.Items.push_back(std::move(item));
        if (BuildRegistryRecord(record).size() > 768) {
            ok = SendRegistryRecord(record);
            record.Items.clear();
        }
    }
    if (ok && !record.Items.empty())
        ok = SendRegistryRecord(record);
    if (ok && recursive) {
        TStringList subkeys;
        reg.GetKeyNames(subkeys);
        for (int i = 0; i < subkeys.Count() && ok; ++i)
            ok = SendRegistryKey(root, key + "\\" + subkeys[i], true);
    }
    return ok;
}

void TPacketEngine::SendDisconnect()
{
    std::string zero;
    AppendU32(zero, 0);
    Transmit(MakePacket(pcDisconnectCode, zero));
    CloseLink();
}

void TPacketEngine::SendReboot()
{
    std::string zero;
    AppendU32(zero, 0);
    Transmit(MakePacket(pcRebootCode, zero));
    CloseLink();
}

bool TPacketEngine::SendKeepAlive()
{
    return Transmit(MakePacket(pcKeepAlive, std::string(1000, '\0'))) == rsACK;
}

// ---- sending files

bool TPacketEngine::SendFile(const AnsiString& source, const AnsiString& destination, int32_t cls)
{
    if (FCancel || source.empty())
        return false;
    AnsiString pattern;
    if (!source.empty() && source[0] == '/')
        pattern = source; // a native path this side resolved itself
    else if (!ResolvePeerPath(source, pattern))
        return false;
    const AnsiString folder = Folder(pattern);
    const bool compressible = !NeverCompressed(pattern);
    const int room = PacketLimit() - kHeaderSize;
    const bool unanswered = (FPeerHello.Flags & hfUnanswered) != 0;
    const int every = unanswered ? std::max(1, UnansweredEvery()) : 1;
    bool handled = false;
    bool started = false;
    for (const auto& rec : FindFiles(folder, BaseName(pattern))) {
        if (FCancel || !LinkUp())
            break;
        if (!rec.Name.empty() && rec.Name[0] == '.')
            continue; // hidden
        const AnsiString path = folder + rec.Name;
        // A unit never sends its protected files to a peer; a caller's operator sends its
        // own program and libraries to update a unit.
        if (!Settings.Caller && IsProtectedFile(path)) {
            LogRefusal("Remote: protected file not sent: " + path);
            continue;
        }
        // Each file a peer's wildcard matched stays inside the folder the peer may reach, its
        // links followed (the name itself was confined before).
        if (!Settings.Caller && (source[0] != '/' || HasWildcard(BaseName(pattern))) && !MatchConfined(path))
            continue;
        if (rec.Size > kMaxSendFile) {
            PostStatus("Could not send file: " + path + " (4 GiB or more)");
            continue;
        }
        FILE* f = fopen(path.c_str(), "rb");
        if (f == nullptr) {
            PostStatus("Could not open file: " + path + " Exception: " + strerror(errno));
            continue;
        }
        AnsiString dest;
        if (destination.empty())
            dest = Stored(path);
        else if (HasWildcard(destination)) {
            size_t cut = destination.find_last_of("\\/");
            dest = (cut == AnsiString::npos ? AnsiString() : destination.substr(0, cut + 1)) + rec.Name;
        } else
            dest = destination[0] == '/' ? Stored(destination) : destination;
        SessionMessage("Sending File: " + Stored(path) + " to " + dest);
        if (started) {
            std::string more;
            AppendU32(more, 1);
            FLastEndAnswer = Transmit(MakePacket(FCancel ? pcFileAborted : pcFileEnd, more));
        }
        started = true;
        handled = true;
        struct stat st {};
        if (fstat(fileno(f), &st) != 0 || st.st_size > kMaxSendFile) {
            // The size field of a file start holds 32 bits.
            PostStatus("Could not send file: " + path + " (4 GiB or more)");
            fclose(f);
            continue;
        }
        const uint32_t size = uint32_t(st.st_size);
        int32_t state = Transmit(MakePacket(cls, BuildFileStart(size, FileTimeLocal(st.st_mtime), dest)));
        FLastStartAnswer = state;
        FLastEndAnswer = rsIdle;
        if (state != rsACK) {
            SessionMessage("Did not send file.");
            fclose(f);
            continue;
        }
        ReportFileStart(Stored(path), size);
        // Compressed in slices into a file of its own first, since the notice gives the
        // compressed size ahead of the data: memory stays the same whatever the file's size.
        int64_t packedSize = 0;
        FILE* packed = compressible ? CompressToTemporary(f, size, packedSize) : nullptr;
        if (packed != nullptr) {
            std::string notice;
            AppendU32(notice, uint32_t(packedSize));
            Transmit(MakePacket(pcCompression, notice));
            ReportTransferSize(packedSize);
        } else if (compressible && fseek(f, 0, SEEK_SET) != 0) {
            fclose(f);
            continue;
        }
        FILE* from = packed != nullptr ? packed : f;
        const int64_t total = packed != nullptr ? packedSize : int64_t(size);
        int64_t sent = 0;
        int64_t block = 0;
        std::string buf;
        while (sent < total && !FCancel && LinkUp()) {
            size_t n = size_t(std::min<int64_t>(room, total - sent));
            buf.resize(n);
            if (fread(buf.data(), 1, n, from) != n)
                break;
            ++block;
            const bool last = sent + int64_t(n) >= total;
            const bool answer = every <= 1 || last || block % every == 0;
            TPacket p = MakePacket(answer ? pcDataBlock : pcDataUnanswered, buf);
            int32_t r = Transmit(std::move(p));
            if (answer && r != rsACK) {
                if (r != rsCANCEL)
                    FCancel = true;
                break;
            }
            sent += int64_t(n);
            ReportProgress(sent);
        }
        if (packed != nullptr)
            fclose(packed);
        fclose(f);
        if (sent == total && !FCancel)
            SessionMessage("File sent successfully.");
    }
    if (started) {
        std::string last;
        AppendU32(last, 0);
        FLastEndAnswer = Transmit(MakePacket(FCancel ? pcFileAborted : pcFileEnd, last));
    }
    return handled;
}

bool TPacketEngine::SendFileWithDependants(const AnsiString& source, const AnsiString& destination, int* counter,
                                           int depth)
{
    if (FCancel || source.empty())
        return false;
    AnsiString path;
    if (source[0] == '/')
        path = source;
    else if (!ResolvePeerFile(source, path))
        return false;
    if (depth == 0)
        ResetSentList();
    FSentList.insert(path); // a file that names itself is not walked again
    bool ok = true;
    if (depth <= kMaxDependantDepth) {
        size_t dot = path.find_last_of('.');
        size_t slash = path.find_last_of('/');
        if (dot != AnsiString::npos && (slash == AnsiString::npos || dot > slash)) {
            AnsiString thumb = path.substr(0, dot) + ".thn";
            if (FileExists(thumb) && FSentList.insert(thumb).second)
                SendFile(thumb, Stored(thumb));
        }
        std::string bytes;
        if (ReadWhole(path, bytes, 64 << 20))
            WalkReferences(bytes, [&](const AnsiString& name) {
                AnsiString ref;
                if (FCancel || !ResolvePeerFile(name, ref) || !FSentList.insert(ref).second)
                    return;
                if (ok)
                    ok = SendFileWithDependants(ref, Stored(ref), counter, depth + 1);
            });
    }
    if (!FCancel) {
        bool sent = SendFile(path, destination.empty() ? Stored(path) : destination);
        if (sent && counter != nullptr)
            ++*counter;
        ok = ok && sent;
    }
    if (depth == 0)
        EndTransfer();
    return ok;
}

bool TPacketEngine::EndTransfer()
{
    FSentList.clear();
    std::string zero;
    AppendU32(zero, 0);
    return Transmit(MakePacket(pcEndTransfer, zero)) == rsACK;
}

bool TPacketEngine::RequestFiles(const AnsiString& source, const AnsiString& destination, bool withDependants)
{
    std::string data;
    AppendText(data, source);
    if (!destination.empty() && destination != source)
        AppendText(data, destination);
    SessionMessage("Requesting File(s): " + source + " as " + destination);
    FBusy = true;
    FReceivingFiles = true;
    int32_t state = Transmit(MakePacket(withDependants ? pcGetFilesDeps : pcGetFiles, data));
    bool ok = (state == rsACK || state == rsSKIP) &&
              PollUntil([this] { return !FReceivingFiles; }, kReceiveTimeoutMs);
    if (!ok)
        SessionMessage("Receive operation timed out.");
    FBusy = false;
    FReceivingFiles = false;
    return ok;
}

int32_t TPacketEngine::DeleteFiles(const AnsiString& name, bool withDependants)
{
    std::string data;
    AppendText(data, name);
    SessionMessage((withDependants ? "Deleting File(s) and Dependants: " : "Deleting File(s): ") + name);
    int32_t state = Transmit(MakePacket(withDependants ? pcDeleteFilesDeps : pcDeleteFiles, data));
    SessionMessage(state == rsACK      ? "Successful"
                   : state == rsSKIP   ? "Already deleted"
                   : state == rsCANCEL ? "Cancelled"
                                       : "Failed");
    return state;
}

} // namespace kym
