#include "remote/uRemoteTransfers.h"

#include <climits>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/beneath.h"
#include "platform/sys/files.h"
#include "platform/sys/inifile.h"
#include "platform/sys/paths.h"
#include "platform/sys/shell.h"
#include "remote/uInflateWorker.h"
#include "remote/uRemoteEngine.h"
#include "remote/uRemotePaths.h"
#include "remote/uTraceLog.h"
#include "remote/uUpdateInstall.h"

namespace kym {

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

AnsiString PeerRootOf(const AnsiString& nativePath)
{
    const AnsiString stored = CompactDataPath(nativePath);
    if (stored.empty() || stored[0] == '/')
        return AnsiString();
    return stored.size() >= 2 && stored[1] == ':' ? DriveFolder(stored[0]) : DataRoot();
}

// ---- the unit's rules

namespace {
int64_t DiskFreeSpace(const AnsiString& folder)
{
    struct statvfs vfs {};
    if (folder.empty() || statvfs(folder.c_str(), &vfs) != 0)
        return -1;
    return int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
}

// The disk (device) holding `folder`; 0 when it can't be told, which all such folders share.
uint64_t DiskOf(const AnsiString& folder)
{
    struct stat st {};
    return !folder.empty() && stat(folder.c_str(), &st) == 0 ? uint64_t(st.st_dev) : 0;
}
} // namespace

TTransferRules& TransferRules()
{
    static TTransferRules* rules = [] {
        auto* made = new TTransferRules;
        made->Reset();
        return made;
    }();
    return *rules;
}

void TTransferRules::Reset()
{
    std::lock_guard<std::mutex> lock(FLock);
    TIniFile ini(DataRoot() + "kym.ini");
    SpoolLimit = std::max<int64_t>(0, ini.ReadInteger("Remote", "SpoolLimitMB", int(kDefaultSpoolLimitMB))) << 20;
    FreeReserve = std::max<int64_t>(0, ini.ReadInteger("Remote", "FreeSpaceReserveMB", int(kDefaultReserveMB))) << 20;
    FreeSpace = &DiskFreeSpace;
    FSpoolInUse = 0;
}

int64_t TTransferRules::FreeOf(const AnsiString& folder) const
{
    return FreeSpace ? FreeSpace(folder) : DiskFreeSpace(folder);
}

int64_t TTransferRules::ClaimedOn(uint64_t disk) const
{
    int64_t held = 0;
    for (const TDiskClaim* claim : FClaims)
        if (claim->Disk() == disk)
            held += claim->Left();
    return held;
}

std::unique_ptr<TDiskClaim> TTransferRules::Claim(const AnsiString& folder, uint64_t size, int copies)
{
    const uint64_t disk = DiskOf(folder);
    const uint64_t bytes = size * uint64_t(std::max(1, copies));
    // Under the lock from the reading to the claim: two sessions never both count the same room.
    std::lock_guard<std::mutex> lock(FLock);
    const int64_t free = FreeOf(folder);
    if (free >= 0) {
        const int64_t room = free - FreeReserve - ClaimedOn(disk);
        if (room < 0 || bytes > uint64_t(room))
            return nullptr;
    }
    std::unique_ptr<TDiskClaim> claim(new TDiskClaim(disk, int64_t(bytes)));
    FClaims.push_back(claim.get());
    return claim;
}

int64_t TTransferRules::Claimed(const AnsiString& folder)
{
    const uint64_t disk = DiskOf(folder);
    std::lock_guard<std::mutex> lock(FLock);
    return ClaimedOn(disk);
}

bool TTransferRules::DiskHolds(const AnsiString& folder, int64_t bytes)
{
    const uint64_t disk = DiskOf(folder);
    std::lock_guard<std::mutex> lock(FLock);
    const int64_t free = FreeOf(folder);
    return free < 0 || free - bytes - ClaimedOn(disk) >= FreeReserve;
}

void TTransferRules::Release(const TDiskClaim* claim)
{
    std::lock_guard<std::mutex> lock(FLock);
    FClaims.erase(std::remove(FClaims.begin(), FClaims.end(), claim), FClaims.end());
}

TDiskClaim::~TDiskClaim()
{
    TransferRules().Release(this);
}

bool TTransferRules::TakeSpool(int64_t bytes)
{
    int64_t used = FSpoolInUse.load();
    do {
        if (used + bytes > SpoolLimit)
            return false;
    } while (!FSpoolInUse.compare_exchange_weak(used, used + bytes));
    return true;
}

void TTransferRules::GiveSpool(int64_t bytes)
{
    FSpoolInUse -= bytes;
}

// ---- files made beside a target

FILE* CreateUniqueAt(int folder, const char* prefix, const char* extension, std::string& leaf)
{
    constexpr int kTries = 64;
    std::mt19937 random(std::random_device{}());
    for (int i = 0; i < kTries; ++i) {
        leaf = Format("%s%8.8X%s", prefix, unsigned(random()), extension);
        const int fd = openat(folder, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            FILE* f = fdopen(fd, "w+b");
            if (f == nullptr) {
                close(fd);
                unlinkat(folder, leaf.c_str(), 0);
            }
            return f;
        }
        if (errno != EEXIST)
            break;
    }
    leaf.clear();
    return nullptr;
}

// ---- letting go of large files

void CloseAside(int fd)
{
    if (fd < 0)
        return;
    try {
        std::thread([fd] { close(fd); }).detach();
    } catch (...) {
        close(fd); // no thread to be had: the wait is the caller's
    }
}

void CloseAside(FILE* file)
{
    if (file == nullptr)
        return;
    // Buffered bytes are written here, while the file is still the caller's.
    fflush(file);
    const int fd = dup(fileno(file));
    fclose(file);
    CloseAside(fd);
}

namespace {
// The file at the name, held open so that its blocks outlive the name; -1 for anything but a
// regular file (a link is not followed: only the link itself goes).
int HoldFile(int folder, const char* leaf)
{
    const int fd = openat(folder, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}
} // namespace

int UnlinkAside(int folder, const char* leaf)
{
    const int held = HoldFile(folder, leaf);
    const int result = unlinkat(folder, leaf, 0);
    CloseAside(held);
    return result;
}

int RenameAside(int folder, const char* from, const char* to)
{
    const int held = HoldFile(folder, to);
    const int result = renameat(folder, from, folder, to);
    CloseAside(held);
    return result;
}

// ---- spools of compressed sends

AnsiString SpoolFolder()
{
    return DataRoot() + "Spool/";
}

TPackedSpool::~TPackedSpool()
{
    CloseAside(FFile); // an unnamed file: this close frees its blocks
    TransferRules().GiveSpool(FSize);
}

TPackedSpool::TGrowth TPackedSpool::Grow(int64_t bytes)
{
    if (!TransferRules().DiskHolds(SpoolFolder(), bytes))
        return grDiskReserve;
    if (!TransferRules().TakeSpool(bytes))
        return grSpoolBound;
    FSize += bytes;
    return grTaken;
}

namespace {
// An unnamed file in the spool folder (a named one, removed at once, where the file system
// makes no unnamed ones): nothing is left behind whatever ends the program.
FILE* OpenSpoolFile()
{
    const AnsiString folder = SpoolFolder();
    if (!ForceDirectories(folder, true))
        return nullptr;
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        const AnsiString name = CreateUniqueFile(folder, "~rx", ".tmp", true);
        fd = name.empty() ? -1 : open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (!name.empty())
            unlink(name.c_str());
    }
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "w+b");
    if (f == nullptr && fd >= 0)
        close(fd);
    return f;
}

// Deflate state, ended on every way out.
struct TDeflate {
    z_stream Z{};
    bool Ready = false;
    TDeflate() { Ready = deflateInit(&Z, Z_BEST_SPEED) == Z_OK; }
    ~TDeflate()
    {
        if (Ready)
            deflateEnd(&Z);
    }
};
} // namespace

std::unique_ptr<TPackedSpool> CompressToSpool(FILE* in, uint64_t size, const std::atomic<bool>& stop)
{
    constexpr uLong kTrial = 1 << 20;
    constexpr uLong kSlack = 64 << 10; // what deflate may hold back
    if (size == 0 || fseek(in, 0, SEEK_SET) != 0)
        return nullptr;
    TDeflate d;
    FILE* out = d.Ready ? OpenSpoolFile() : nullptr;
    if (out == nullptr)
        return nullptr;
    // The spool's bytes are counted as they are written; the spool gives them back when it is
    // closed.
    auto spool = std::make_unique<TPackedSpool>(out, 0);
    z_stream& z = d.Z;
    std::vector<unsigned char> ib(65536), ob(65536);
    uint64_t left = size;
    bool ok = true;
    TPackedSpool::TGrowth full = TPackedSpool::grTaken;
    int rc = Z_OK;
    while (ok && rc != Z_STREAM_END && !stop) {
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
            if (got > 0 && (full = spool->Grow(int64_t(got))) != TPackedSpool::grTaken) {
                ok = false;
            } else if (rc == Z_STREAM_ERROR || fwrite(ob.data(), 1, got, out) != got) {
                ok = false;
            }
        } while (ok && z.avail_out == 0);
        if (z.total_in >= kTrial && z.total_out + kSlack > z.total_in)
            ok = false; // does not shrink
    }
    if (full == TPackedSpool::grSpoolBound)
        LogRefusal(Format("Remote: the spools of compressed sends hold %lld MB, the unit's bound; a file goes "
                          "uncompressed",
                          (long long)(TransferRules().SpoolInUse() >> 20)));
    else if (full == TPackedSpool::grDiskReserve)
        LogRefusal(Format("Remote: a compressed send's spool would leave less free than the disk's reserve and the "
                          "%lld MB received files still have to write; a file goes uncompressed",
                          (long long)(TransferRules().Claimed(SpoolFolder()) >> 20)));
    ok = ok && !stop && rc == Z_STREAM_END && z.total_out < size && fflush(out) == 0 && fseek(out, 0, SEEK_SET) == 0;
    if (!ok)
        return nullptr;
    return spool;
}

// ---- inflating

struct TInflater::TStream {
    z_stream Z{};
    bool Ready = false;
    std::vector<unsigned char> Buffer = std::vector<unsigned char>(65536);
};

TInflater::TInflater() : FStream(std::make_unique<TStream>())
{
    FStream->Ready = inflateInit(&FStream->Z) == Z_OK;
    FBroken = !FStream->Ready;
}

TInflater::~TInflater()
{
    if (FStream->Ready)
        inflateEnd(&FStream->Z);
}

bool TInflater::Take(std::string_view data, FILE* out, uint64_t expected)
{
    if (FBroken || FEnded || data.empty())
        return true;
    z_stream& z = FStream->Z;
    std::vector<unsigned char>& buffer = FStream->Buffer;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    for (;;) {
        if (FStop) {
            FBroken = true;
            return true;
        }
        z.next_out = buffer.data();
        z.avail_out = uInt(buffer.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t got = buffer.size() - z.avail_out;
        if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || FOut + got > expected) {
            FBroken = true;
            return true;
        }
        if (got > 0 && fwrite(buffer.data(), 1, got, out) != got)
            return false;
        FOut += got;
        if (rc == Z_STREAM_END)
            FEnded = true;
        if (rc != Z_OK || z.avail_out != 0)
            return true;
    }
}

// ---- helpers of the engine's transfers

namespace {
AnsiString LowerExt(const AnsiString& name)
{
    AnsiString base = PathLeaf(name);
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

// A path every component of which a file system takes, with no control character (a line
// break in a file name reaches every list and log that shows it).
bool UsablePath(const AnsiString& path)
{
    if (path.size() >= 4096)
        return false;
    if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }))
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

bool ReadWhole(FILE* f, std::string& out, int64_t cap)
{
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
        if (int64_t(out.size()) > cap)
            break;
    }
    return ferror(f) == 0;
}

// The file `f` is still the one named `leaf` in the folder open as `folder`: nothing was put
// in its place under that name.
bool StillOurs(FILE* f, int folder, const std::string& leaf)
{
    struct stat open {}, named {};
    return f != nullptr && folder >= 0 && fstat(fileno(f), &open) == 0 &&
           fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// A file a peer named, opened for reading beneath its root; a file the unit names itself
// (outside every root a peer reaches) as it is.
FILE* OpenForSending(const AnsiString& path, bool peerNamed)
{
    const AnsiString root = peerNamed ? PeerRootOf(path) : AnsiString();
    if (peerNamed && root.empty()) {
        errno = EACCES;
        return nullptr;
    }
    if (root.empty())
        return fopen(path.c_str(), "rb");
    const int fd = OpenBeneath(root, path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (f == nullptr) {
        close(fd);
        errno = EISDIR;
    }
    return f;
}

constexpr int kAsideSliceMs = 20;

// Reads into `parts` in full from `offset` of the file open as `fd` (fewer bytes only at its
// end or on an error); the bytes read.
size_t ReadFullyAt(int fd, std::vector<iovec> parts, int64_t offset)
{
    size_t done = 0;
    size_t first = 0;
    while (first < parts.size()) {
        const int count = int(std::min<size_t>(parts.size() - first, IOV_MAX));
        const ssize_t r = preadv(fd, parts.data() + first, count, off_t(offset) + off_t(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += size_t(r);
        size_t left = size_t(r);
        while (first < parts.size() && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (left > 0) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return done;
}

// A file sent or received goes through a buffer of several blocks, so that each block costs
// no read or write of its own (with the library's page-sized buffer a block took two).
constexpr size_t kFileBuffer = 256 * 1024;
std::unique_ptr<char[]> BufferFile(FILE* f)
{
    std::unique_ptr<char[]> buffer(new char[kFileBuffer]);
    if (setvbuf(f, buffer.get(), _IOFBF, kFileBuffer) != 0)
        buffer.reset();
    return buffer;
}
} // namespace

// ---- work aside

void TPacketEngine::RunAside(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    // The work's refusals are the session's, as if its own thread wrote them.
    const THandledPeer* peer = HandledPeerNow();
    std::thread worker([&] {
        const THandling handling(peer);
        try {
            work();
        } catch (...) {
        }
        done = true;
    });
    while (!done) {
        Idle(kAsideSliceMs);
        if (!LinkUp())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
}

// ---- receiving files

void TPacketEngine::DropReceive()
{
    // A block being written aside ends first: the file and its inflater are still its own.
    if (FRecv.Inflater)
        FRecv.Inflater->Stop();
    if (FReceiveWorker)
        FReceiveWorker->Finish();
    // A spool dropped (a refused update of 1 GiB) loses its name while this session still
    // holds it open, and its blocks are freed aside when it is closed.
    if (FRecv.Folder >= 0 && !FRecv.SpoolLeaf.empty())
        unlinkat(FRecv.Folder, FRecv.SpoolLeaf.c_str(), 0);
    CloseAside(FRecv.File);
    if (FRecv.Folder >= 0)
        close(FRecv.Folder);
    FRecv = TReceive{};
}

int32_t TPacketEngine::FileStart(const TPacket& packet)
{
    DropReceive();
    ++FGot.Offered;
    const int32_t cls = PacketClass(packet);
    if (FCancel)
        return rcCANCEL;
    TFileStart start;
    if (!ParseFileStart(PacketData(packet), start))
        return rcSKIP;
    // A caller takes files only while a request of its own is bringing them.
    if (Settings.Caller && !FReceivingFiles && !FBusy)
        return rcSKIP;
    const bool update = cls == pcUpdateProgram || cls == pcUpdateLibrary;
    AnsiString target;
    AnsiString root;
    AnsiString place; // an update's place as the peer named it, where its signature lies
    if (update) {
        // Updates replace the program's own files: only with the update key named and the
        // signature (sent first as "<name>.sig") in place; the bytes are checked at the end.
        if (!ResolvePeerPath(start.Name, place) || UpdateKeyFile().empty() || !FileExists(UpdateSignatureFile(place))) {
            LogRefusal("Remote: update refused, no update key or signature: " + PrintableName(start.Name));
            SessionMessage("Skipping file: " + start.Name);
            return rcSKIP;
        }
        target = UpdateInstallPlace(place, cls == pcUpdateLibrary);
        root = target == place ? PeerRootOf(place) : ExtractFilePath(target);
    } else if (cls == pcFontFile) {
        AnsiString bare = PathLeaf(start.Name);
        AnsiString folder = UserFontsFolder();
        if (bare.empty() || bare == "." || bare == ".." || bare.find('\0') != AnsiString::npos || folder.empty())
            return rcSKIP;
        root = IncludeTrailingDelimiter(folder, '/');
        // The user's fonts folder is this unit's own: made when the first font comes.
        ForceDirectories(root);
        target = root + bare;
    } else if (!FReportFolder.empty() && cls == pcFileStart) {
        // A unit's report keeps its own name, in a folder of its own: the unit may share this
        // PC's unit number, and its report must not replace this PC's log or profile.
        AnsiString bare = PathLeaf(start.Name);
        if (bare.empty() || bare == "." || bare == ".." || bare.find('\0') != AnsiString::npos)
            return rcSKIP;
        target = FReportFolder + bare;
        root = PeerRootOf(target);
    } else if (!ResolvePeerFile(start.Name, target)) {
        SessionMessage("Skipping file: " + start.Name);
        return rcSKIP;
    } else {
        root = PeerRootOf(target);
    }
    if (FileExists(target) && FReportFolder.empty()) {
        bool skip = LowerExt(target) == ".gbp";
        if (!skip) {
            struct stat st {};
            if (stat(target.c_str(), &st) == 0 && uint64_t(st.st_size) == start.Size &&
                SameMinuteAndSecond(st.st_mtime, FileTimeLocalToUnix(start.Time))) {
                skip = true;
                // The sender learns that the file is there already, not refused.
                FAnswerNote = kSkipSameFile;
            }
        }
        if (skip) {
            ++FGot.Present;
            if (update)
                RemoveSignatureFile(PeerRootOf(place), UpdateSignatureFile(place));
            SessionMessage("Skipping file: " + start.Name);
            return rcSKIP;
        }
    }
    // A name no file system takes is refused before any of its folders is made; folders made
    // for a file that then can't be written go again.
    if (!UsablePath(target)) {
        LogRefusal("Remote: refused name, too long for a file or with a control character: " +
                   PrintableName(start.Name));
        SessionMessage("Skipping file: " + start.Name.substr(0, 200));
        return rcSKIP;
    }
    std::string signature;
    if (update && !StartUpdate(start.Name, place, signature))
        return rcSKIP;
    const AnsiString existing = ExistingAncestor(PathFolder(target));
    // The file is spooled beside its target and, for an update, copied once more: the disk
    // must hold that and the reserve beside what the files taken before still have to write.
    std::unique_ptr<TDiskClaim> claim = TransferRules().Claim(existing, start.Size, update ? 2 : 1);
    if (!claim) {
        LogRefusal(Format("Remote: file refused, %u bytes do not fit the free space of the disk less its reserve "
                          "and the %lld MB the files being received still have to write: ",
                          unsigned(start.Size), (long long)(TransferRules().Claimed(existing) >> 20)) +
                   start.Name.substr(0, 200));
        SessionMessage("Skipping file, no room for it on the disk: " + start.Name.substr(0, 200));
        return rcSKIP;
    }
    // The folders are made and the spool created beneath the target's root, no link followed:
    // the spool and the file put in its place stay where the name was checked.
    const int folder = root.empty() ? -1 : MakeFolderBeneath(root, PathFolder(target));
    std::string spoolLeaf;
    FILE* f = folder < 0 ? nullptr : CreateUniqueAt(folder, "~rx", ".tmp", spoolLeaf);
    // A unit's report (its status log, its profile) is a log: its owner's only, as every log is.
    if (f != nullptr && !FReportFolder.empty() && cls == pcFileStart)
        fchmod(fileno(f), 0600);
    if (f == nullptr) {
        if (folder >= 0)
            close(folder);
        else
            LogRefusal("Remote: file refused, its folder is a link or can't be made: " + start.Name.substr(0, 200));
        RemoveMadeFolders(PathFolder(target), existing);
        SessionMessage("Skipping file: " + start.Name);
        return rcSKIP;
    }
    FRecv.Active = true;
    FRecv.Class = cls;
    FRecv.Size = start.Size;
    FRecv.Time = start.Time;
    FRecv.Target = target;
    FRecv.Folder = folder;
    FRecv.Leaf = PathLeaf(target);
    FRecv.SpoolLeaf = spoolLeaf;
    FRecv.Signature = std::move(signature);
    if (update) {
        FRecv.Stored = CompactDataPath(place);
        FRecv.SignatureFile = UpdateSignatureFile(place);
        FRecv.SignatureRoot = PeerRootOf(place);
    }
    FRecv.Buffer = BufferFile(f);
    FRecv.File = f;
    FRecv.Claim = std::move(claim);
    SessionMessage("Receiving file: " + start.Name);
    ReportFileStart(start.Name, int64_t(start.Size));
    return rcACK;
}

void TPacketEngine::CompressionNotice(std::string_view data)
{
    TDataReader reader(data);
    uint32_t size = 0;
    if (!FRecv.Active || !reader.U32(size))
        return;
    // A second notice, or one after plain bytes: there is no one stream to inflate.
    const bool second = FRecv.Inflater != nullptr;
    FRecv.Compressed = size;
    if (!FRecv.Inflater)
        FRecv.Inflater = std::make_unique<TInflater>();
    if (second || FRecv.Held > 0)
        FRecv.Inflater->Break();
    ReportTransferSize(size);
}

int32_t TPacketEngine::DataBlock(const TPacket& packet)
{
    const bool answered = PacketClass(packet) == pcDataBlock;
    if (answered && FCancel)
        return rcCANCEL;
    if (!FRecv.Active) {
        // No file is open to take the bytes: a start that was skipped or refused, a file that
        // ended or was cut off (its sender learns now of a drop at a block that got no
        // answer). They are written nowhere and refused, and so is the file's end: its sender
        // never takes the file as sent.
        FRecvCut = true;
        return rcCANCEL;
    }
    std::string_view data = PacketData(packet);
    const int64_t limit = FRecv.Compressed >= 0 ? FRecv.Compressed : int64_t(FRecv.Size);
    const bool written = FRecv.Held + int64_t(data.size()) <= limit && WriteReceived(data);
    if (!FRecv.Active)
        return rcCANCEL; // the link went while the block was written
    if (!written) {
        LogRefusal("Remote: file cancelled, more data than announced: " + FRecv.Target);
        DropReceive();
        return rcCANCEL;
    }
    FRecv.Held += int64_t(data.size());
    ReportProgress(FRecv.Held);
    return rcACK;
}

bool TPacketEngine::WriteReceived(std::string_view data)
{
    FILE* file = FRecv.File;
    TInflater* inflater = FRecv.Inflater.get();
    TDiskClaim* claim = FRecv.Claim.get();
    const uint64_t size = FRecv.Size;
    bool ok = false;
    RunReceiveWork([&] {
        ok = inflater ? inflater->Take(data, file, size) : fwrite(data.data(), 1, data.size(), file) == data.size();
        // What the file's descriptor has written is on the disk; the rest waits in its buffer.
        if (const off_t at = lseek(fileno(file), 0, SEEK_CUR); claim != nullptr && at > 0)
            claim->Written(int64_t(at));
    });
    return ok;
}

void TPacketEngine::RunReceiveWork(const std::function<void()>& work)
{
    // Only the GUI thread hands its writes over: the threaded engine's sessions have threads
    // of their own.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    if (!FReceiveWorker)
        FReceiveWorker = std::make_unique<TInflateWorker>();
    FReceiveWorker->Run(work, [this] { Idle(0); });
}

bool TPacketEngine::ReceivedWhole()
{
    bool flushed = false;
    if (FRecv.File != nullptr)
        RunReceiveWork([file = FRecv.File, &flushed] { flushed = fflush(file) == 0; });
    if (!FRecv.Active || !flushed || !StillOurs(FRecv.File, FRecv.Folder, FRecv.SpoolLeaf))
        return false;
    if (FRecv.Inflater)
        return FRecv.Held == FRecv.Compressed && FRecv.Inflater->Complete(FRecv.Size);
    return FRecv.Held == int64_t(FRecv.Size);
}

bool TPacketEngine::PutReceivedInPlace()
{
    FILE* finished = FRecv.File;
    const time_t t = FileTimeLocalToUnix(FRecv.Time);
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    futimens(fileno(finished), times);
    // Renamed within the folder walked at the start: a link put at the target's name is
    // replaced, never followed.
    if (!StillOurs(finished, FRecv.Folder, FRecv.SpoolLeaf) ||
        RenameAside(FRecv.Folder, FRecv.SpoolLeaf.c_str(), FRecv.Leaf.c_str()) != 0)
        return false;
    FRecv.SpoolLeaf.clear(); // it is the target now
    return true;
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
        bool ok = ReceivedWhole();
        if (!FRecv.Active)
            return false; // the link went while its last bytes were written
        const bool update = FRecv.Class == pcUpdateProgram || FRecv.Class == pcUpdateLibrary;
        if (update) {
            if (ok)
                ok = InstallUpdate(FRecv.File);
            else
                LogRefusal("Remote: incomplete update dropped, the old file kept: " + FRecv.Target);
        } else if (ok) {
            ok = PutReceivedInPlace();
        }
        if (ok && !update) {
            ++FGot.Taken;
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
            SessionMessage("File not taken, the old one kept: " + FRecv.Target);
        }
        result = ok;
        DropReceive();
    }
    if (more == 0) {
        if (FBusy)
            TraceLog("Ending Transfer");
        FBusy = false;
    }
    return result;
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
    // Matched and removed in the folder walked from the root, no link followed.
    const int folder = OpenFolderBeneath(PeerRootOf(path), PathFolder(path));
    if (folder < 0)
        return rcSKIP;
    int deleted = 0;
    for (const auto& rec : FindFilesAt(folder, PathLeaf(path))) {
        const AnsiString full = PathFolder(path) + rec.Name;
        if (MatchConfined(full) && !IsProtectedFile(full) && UnlinkAside(folder, rec.Name.c_str()) == 0)
            ++deleted;
    }
    close(folder);
    return deleted > 0 ? rcACK : rcSKIP;
}

void TPacketEngine::DeleteWithDependants(const AnsiString& path, int depth, std::set<AnsiString>& visited)
{
    if (depth > kMaxDependantDepth || !visited.insert(path).second || IsProtectedFile(path))
        return;
    const AnsiString root = PeerRootOf(path);
    std::string leaf;
    const int folder = OpenParentBeneath(root, path, leaf);
    if (folder < 0)
        return;
    const int fd = openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (FILE* f = fd < 0 ? nullptr : fdopen(fd, "rb")) {
        std::string bytes;
        if (ReadWhole(f, bytes, 64 << 20))
            WalkReferences(bytes, [&](const AnsiString& name) {
                AnsiString ref;
                if (ResolvePeerFile(name, ref))
                    DeleteWithDependants(ref, depth + 1, visited);
            });
        fclose(f);
    } else if (fd >= 0) {
        close(fd);
    }
    UnlinkAside(folder, leaf.c_str());
    close(folder);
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
    // The files go as the peer named them: opened beneath their root.
    struct TPeerNamed {
        bool& Flag;
        explicit TPeerNamed(bool& flag) : Flag(flag) { Flag = true; }
        ~TPeerNamed() { Flag = false; }
    } named(FPeerNamed);
    if (ok && PacketClass(packet) == pcGetFilesDeps) {
        SendFileWithDependants(src, Stored(dst), nullptr, 0);
        return;
    }
    ResetSentList();
    if (ok)
        SendFile(src, HasWildcard(source) && dest.empty() ? AnsiString() : Stored(dst));
    EndTransfer();
}

void TPacketEngine::SendDirectory(const AnsiString& pattern)
{
    AnsiString path;
    std::string held;
    const size_t bound = size_t(ListingBound());
    int folder = -1;
    if (ResolvePeerPath(pattern, path))
        folder = OpenFolderBeneath(PeerRootOf(path), PathFolder(path));
    if (folder >= 0) {
        const AnsiString folderPath = PathFolder(path);
        AnsiString mask = PathLeaf(path);
        if (mask.empty())
            mask = "*.*";
        std::vector<TDirectoryEntry> entries;
        struct stat st {};
        for (const char* dot : {".", ".."})
            if (MatchesMask(dot, mask) && fstatat(folder, dot, &st, 0) == 0)
                entries.push_back({dot, -1, FileTimeLocal(st.st_mtime)});
        for (const auto& rec : FindFilesAt(folder, mask, faAnyFile)) {
            if (IsTransferFile(folderPath + rec.Name) || !MatchConfined(folderPath + rec.Name))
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
    if (folder >= 0 && fstatvfs(folder, &vfs) == 0)
        free = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
    if (folder >= 0)
        close(folder);
    std::string data;
    AppendU64(data, uint64_t(free));
    if (LinkUp())
        Transmit(MakePacket(pcFreeSpace, data));
}

// ---- sending files

std::unique_ptr<TPackedSpool> TPacketEngine::Compress(FILE* file, uint64_t size)
{
    // Compressing a large file takes seconds: on a thread of its own, while this engine's
    // waits go on serving (the display, on the main-thread engine).
    std::unique_ptr<TPackedSpool> packed;
    std::atomic<bool> stop{false};
    RunAside([&] { packed = CompressToSpool(file, size, stop); });
    return packed;
}

void TPacketEngine::EndSentFile(uint32_t more, const AnsiString& name)
{
    std::string data;
    AppendU32(data, more);
    const bool cancelled = FCancel;
    FLastEndAnswer = Transmit(MakePacket(cancelled ? pcFileAborted : pcFileEnd, data));
    // The unit answers the end of a file it did not take (incomplete, damaged, or an update
    // refused) with SKIP.
    if (!cancelled && FLastEndAnswer != rsACK) {
        ++FRefusedFiles;
        SessionMessage("The unit did not take the file: " + name);
    }
}

bool TPacketEngine::SendFile(const AnsiString& source, const AnsiString& destination, int32_t cls,
                             const AnsiString& shownAs)
{
    if (FCancel || source.empty())
        return false;
    AnsiString pattern;
    if (!source.empty() && source[0] == '/')
        pattern = source; // a native path this side resolved itself
    else if (!ResolvePeerPath(source, pattern))
        return false;
    const AnsiString folder = PathFolder(pattern);
    const bool compressible = !NeverCompressed(pattern);
    const int room = PacketLimit() - kHeaderSize;
    const bool unanswered = (FPeerHello.Flags & hfUnanswered) != 0;
    const int every = unanswered ? std::max(1, UnansweredEvery()) : 1;
    bool handled = false;
    AnsiString started;
    for (const auto& rec : FindFiles(folder, PathLeaf(pattern))) {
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
        if (!Settings.Caller && (source[0] != '/' || HasWildcard(PathLeaf(pattern))) && !MatchConfined(path))
            continue;
        if (rec.Size > kMaxSendFile) {
            PostStatus("Could not send file: " + path + " (4 GiB or more)");
            continue;
        }
        FILE* f = OpenForSending(path, !Settings.Caller && (FPeerNamed || source[0] != '/'));
        // Every way out of this turn closes f before its buffer goes.
        const std::unique_ptr<char[]> buffer = f ? BufferFile(f) : nullptr;
        if (f == nullptr) {
            if (errno == ELOOP || errno == ENOTDIR)
                LogRefusal("Remote: file not sent, a link lies on its way: " + path);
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
        TraceLog("XmitFile: " + Stored(path) + " -> " + dest);
        const AnsiString shown = shownAs.empty() ? Stored(path) : shownAs;
        SessionMessage("Sending File: " + shown + " to " + dest);
        if (!started.empty())
            EndSentFile(1, started);
        started = dest;
        handled = true;
        struct stat st {};
        if (fstat(fileno(f), &st) != 0 || st.st_size > kMaxSendFile) {
            // The size field of a file start holds 32 bits.
            PostStatus("Could not send file: " + path + " (4 GiB or more)");
            fclose(f);
            continue;
        }
        const uint32_t size = uint32_t(st.st_size);
        FReplyNote = 0;
        int32_t state = Transmit(MakePacket(cls, BuildFileStart(size, FileTimeLocal(st.st_mtime), dest)));
        FLastStartAnswer = state;
        FLastStartUnchanged = state == rsSKIP && FReplyNote == kSkipSameFile;
        FLastEndAnswer = rsIdle;
        if (state != rsACK) {
            // An update the unit has already is told by its sender, not as a failure.
            const bool update = cls == pcUpdateProgram || cls == pcUpdateLibrary;
            if (!(update && FLastStartUnchanged))
                SessionMessage("Did not send file.");
            fclose(f);
            continue;
        }
        ReportFileStart(shown, size);
        if (!compressible)
            TraceLog("Marking as not compressable, based on file extension");
        // Compressed in slices into a spool first, since the notice gives the compressed size
        // ahead of the data: memory stays the same whatever the file's size.
        std::unique_ptr<TPackedSpool> packed = compressible ? Compress(f, size) : nullptr;
        if (packed) {
            std::string notice;
            AppendU32(notice, uint32_t(packed->Size()));
            Transmit(MakePacket(pcCompression, notice));
            ReportTransferSize(packed->Size());
        } else if (compressible && fseek(f, 0, SEEK_SET) != 0) {
            fclose(f);
            continue;
        }
        FILE* from = packed ? packed->File() : f;
        const int64_t total = packed ? packed->Size() : int64_t(size);
        // Blocks are read straight into their packets, and those that follow an answered
        // block (up to the next answered one) are read with one read of the file, and their
        // CRCs taken, while its answer is awaited: the wait for the peer no longer adds the
        // reading of the next blocks to every round. What goes on the wire, and when, is as it
        // was. The reads go by offset, past the file's own buffer.
        struct TBlock {
            TPacket Packet;
            uint32_t Crc;
            bool Answer;
        };
        std::deque<TBlock> ahead;
        int64_t read = 0;
        int64_t block = 0;
        bool readFailed = false;
        const int fd = fileno(from);
        const auto readBlocks = [&](bool window) -> bool {
            if (readFailed || read >= total)
                return false;
            std::vector<TBlock> fresh;
            std::vector<iovec> parts;
            fresh.reserve(size_t(std::max(1, every)));
            for (int64_t at = read; at < total;) {
                const size_t n = size_t(std::min<int64_t>(room, total - at));
                const bool last = at + int64_t(n) >= total;
                const bool answer = every <= 1 || last || (block + int64_t(fresh.size()) + 1) % every == 0;
                fresh.push_back({MakePacketOfSize(answer ? int32_t(pcDataBlock) : int32_t(pcDataUnanswered), n), 0, answer});
                parts.push_back({fresh.back().Packet.data() + kHeaderSize, n});
                at += int64_t(n);
                if (answer || !window)
                    break;
            }
            size_t got = ReadFullyAt(fd, parts, read);
            for (TBlock& b : fresh) {
                const size_t n = b.Packet.size() - kHeaderSize;
                if (got < n) {
                    readFailed = true;
                    break;
                }
                got -= n;
                ++block;
                read += int64_t(n);
                b.Crc = PacketDataCrc(b.Packet);
                ahead.push_back(std::move(b));
            }
            return !readFailed;
        };
        const std::function<void()> readWindow = [&] { readBlocks(true); };
        int64_t sent = 0;
        while (sent < total && !FCancel && LinkUp()) {
            if (ahead.empty() && !readBlocks(false))
                break;
            TBlock next = std::move(ahead.front());
            ahead.pop_front();
            const size_t n = next.Packet.size() - kHeaderSize;
            if (Tracing())
                TraceLog("Xmit of " + std::to_string(n) + " bytes, from position " + std::to_string(sent) + ", with " +
                         std::to_string(total - sent - int64_t(n)) + " remaining");
            const int32_t r = TransmitPrepared(std::move(next.Packet), next.Crc,
                                               next.Answer ? readWindow : std::function<void()>());
            if (next.Answer && r != rsACK) {
                if (r != rsCANCEL)
                    FCancel = true;
                break;
            }
            sent += int64_t(n);
            ReportProgress(sent);
        }
        ahead.clear();
        packed.reset();
        fclose(f);
        if (sent == total && !FCancel) {
            TraceLog("Reached end of file");
            SessionMessage("File sent successfully.");
        } else if (FCancel) {
            SessionMessage("Transfer cancelled: " + Stored(path) + " was not sent whole");
            if (int64_t left = 0; !Settings.Caller && CancelLines().Take(SteadyTicks(), left))
                PostStatus("File transfer cancelled by the caller, not sent whole: " + Stored(path));
        }
    }
    if (!started.empty())
        EndSentFile(0, started);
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
        FILE* f = OpenForSending(path, !Settings.Caller && FPeerNamed);
        const bool read = f != nullptr && ReadWhole(f, bytes, 64 << 20);
        if (f != nullptr)
            fclose(f);
        if (read)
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
    FGot = TGot{};
    FBusy = true;
    FReceivingFiles = true;
    // A refused request stops only itself: the engine's cancel flag stays as it was.
    const bool cancelled = FCancel;
    const int32_t state = Transmit(MakePacket(withDependants ? pcGetFilesDeps : pcGetFiles, data));
    if (state == rsCANCEL)
        FCancel = cancelled;
    const bool accepted = state == rsACK || state == rsSKIP;
    const bool ended = accepted && PollUntil([this] { return !FReceivingFiles; }, kReceiveTimeoutMs);
    FBusy = false;
    FReceivingFiles = false;
    if (!ended) {
        SessionMessage(RequestEndText(state, accepted, LinkUp()));
        return false;
    }
    // A unit that has no such file accepts the request and ends it with none.
    if (FGot.Offered == 0) {
        SessionMessage("Not found on the unit: " + source);
        return false;
    }
    const int missing = FGot.Offered - FGot.Taken - FGot.Present;
    if (missing > 0) {
        SessionMessage(Format("%d of the %d file(s) the unit sent were not received: ", missing, FGot.Offered) +
                       source);
        return false;
    }
    return true;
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
