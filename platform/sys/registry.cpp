#include "platform/sys/registry.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/regfile.h"

namespace kym {

namespace {

struct TRootFile {
    TRegHive Hive;
    // The file the keys came from, held open so that its inode cannot be reused by a later
    // version while we compare against it.
    int HeldFd = -1;
    struct stat Loaded{};
    bool Valid = false;
    // The watch on the file's folder (-1: none), and whether the folder saw the file change
    // (or the watch was lost) since the file's status was last looked at.
    int Watch = -1;
    bool Touched = true;
};

std::mutex RegistryLock;
std::map<AnsiString, TRootFile> RootFiles; // by file name

std::string_view RootName(THKey root)
{
    switch (root) {
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    }
    return "";
}

std::string_view RootFileName(THKey root)
{
    switch (root) {
    case HKEY_CLASSES_ROOT: return "HKCR.reg";
    case HKEY_CURRENT_USER: return "HKCU.reg";
    case HKEY_LOCAL_MACHINE: return "HKLM.reg";
    }
    return "";
}

AnsiString WithSlash(AnsiString folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

AnsiString ConfigHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return WithSlash(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home)
        return WithSlash(home) + ".config/";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return WithSlash(pw->pw_dir) + ".config/";
    return "/tmp/";
}

bool SameTimespec(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void DropHeldFile(TRootFile& file)
{
    if (file.HeldFd >= 0)
        ::close(file.HeldFd);
    file.HeldFd = -1;
}

bool UpToDate(const TRootFile& file, const struct stat& now)
{
    if (!file.Valid || file.HeldFd < 0)
        return false;
    const struct stat& was = file.Loaded;
    return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_size == was.st_size
        && SameTimespec(now.st_mtim, was.st_mtim) && SameTimespec(now.st_ctim, was.st_ctim);
}

// The roots this thread is updating in memory (TRegistryUpdate), with whether they changed.
thread_local std::map<THKey, bool> PendingUpdates;

// Reads far outnumber changes, and looking at the file's status for every value read cost
// more than the reads themselves (a list of 25 values looked at it 75 times). The kernel's
// file notifications on each root file's folder say instead whether anything touched the
// file since it was last looked at: a notification is queued before the call that changed
// the file returns, so a change another process made is seen by the next read as before.
// Without notifications (none left for this user, a folder that cannot be watched) every
// read looks at the status. All of it runs with RegistryLock held.
constexpr uint32_t kWatchedEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
    IN_MOVE_SELF | IN_ONLYDIR;

int NotifyFd = -1;
bool NotifyTried = false;
// Set in a child process made by fork: the notifications it inherited are its parent's.
std::atomic<bool> Forked{false};

void ForgetWatches()
{
    for (auto& [name, file] : RootFiles) {
        file.Watch = -1;
        file.Touched = true;
    }
}

void StartNotifications()
{
    if (Forked.exchange(false)) {
        if (NotifyFd >= 0)
            ::close(NotifyFd);
        NotifyFd = -1;
        NotifyTried = false;
        ForgetWatches();
    }
    if (NotifyTried)
        return;
    NotifyTried = true;
    static const bool atFork = ::pthread_atfork(nullptr, nullptr, [] { Forked = true; }) == 0;
    if (atFork)
        NotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

// Marks the root files the queued notifications name.
void TakeNotifications()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(NotifyFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (const char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
            for (auto& [fileName, file] : RootFiles) {
                if (event->mask & IN_Q_OVERFLOW) {
                    file.Touched = true;
                    continue;
                }
                if (file.Watch != event->wd)
                    continue;
                // A folder moved away takes its watch along: the name is watched anew.
                if (event->mask & IN_MOVE_SELF)
                    ::inotify_rm_watch(NotifyFd, event->wd);
                if (event->mask & (IN_IGNORED | IN_MOVE_SELF))
                    file.Watch = -1;
                if (name.empty() || fileName.ends_with("/" + std::string(name)))
                    file.Touched = true;
            }
        }
    }
}

// Whether the file's status must be looked at: something touched it since the last look, or
// it cannot be watched. A file watched from now on is looked at once more.
bool MayHaveChanged(TRootFile& file, const AnsiString& fileName)
{
    StartNotifications();
    if (NotifyFd < 0)
        return true;
    TakeNotifications();
    if (file.Watch < 0) {
        const AnsiString folder = fileName.substr(0, fileName.rfind('/') + 1);
        file.Watch = ::inotify_add_watch(NotifyFd, folder.empty() ? "." : folder.c_str(), kWatchedEvents);
        file.Touched = true;
        if (file.Watch < 0)
            return true;
    }
    const bool touched = file.Touched;
    file.Touched = false;
    return touched;
}

// Makes the loaded keys reflect the file as it is now. Called with RegistryLock held.
void Refresh(TRootFile& file, const AnsiString& fileName, THKey root)
{
    if (auto pending = PendingUpdates.find(root); pending != PendingUpdates.end() && pending->second && file.Valid)
        return; // this thread's update in memory is the newer state
    if (!MayHaveChanged(file, fileName) && file.Valid)
        return;
    struct stat now{};
    if (::stat(fileName.c_str(), &now) != 0) {
        DropHeldFile(file);
        file.Hive.Clear();
        file.Valid = true;
        return;
    }
    if (UpToDate(file, now))
        return;
    DropHeldFile(file);
    file.Hive.Clear();
    file.Valid = false;
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat opened{};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return; // unreadable: an empty registry, read again next time
    }
    AnsiString text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return;
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
    }
    file.Hive.Parse(text, RootName(root));
    file.HeldFd = fd;
    file.Loaded = opened;
    file.Valid = true;
}

constexpr size_t kMaxRootFiles = 16;

TRootFile& RootFileFor(const AnsiString& fileName)
{
    // Tests point the registry at many folders in turn; forgetting old ones releases
    // their held files.
    if (RootFiles.size() >= kMaxRootFiles && !RootFiles.contains(fileName)) {
        for (auto& [name, old] : RootFiles) {
            DropHeldFile(old);
            if (old.Watch >= 0 && NotifyFd >= 0)
                ::inotify_rm_watch(NotifyFd, old.Watch);
        }
        RootFiles.clear();
    }
    return RootFiles[fileName];
}

enum class TChange { Unchanged, Changed, Failed };

// Holds the lock file beside the registry file for one read-modify-write.
class TFileLock {
public:
    explicit TFileLock(const AnsiString& fileName)
    {
        FFd = ::open((fileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FFd < 0)
            return;
        while (::flock(FFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(FFd);
                FFd = -1;
                return;
            }
        }
    }
    ~TFileLock()
    {
        if (FFd >= 0)
            ::close(FFd); // releases the lock
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    bool Held() const { return FFd >= 0; }

private:
    int FFd = -1;
};

// Keeps the file just written as the loaded state; under the lock nobody else has
// replaced it since.
void HoldWrittenFile(TRootFile& file, const AnsiString& fileName)
{
    DropHeldFile(file);
    file.Valid = false;
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::fstat(fd, &file.Loaded) != 0) {
        ::close(fd);
        return;
    }
    file.HeldFd = fd;
    file.Valid = true;
}

// Reads the current file, applies the change and writes the result back while holding the
// lock file, so that concurrent writers in other processes never lose each other's updates.
// A change that needs no write succeeds even where the file cannot be written.
bool Modify(THKey root, const std::function<TChange(TRegHive&)>& change)
{
    const AnsiString fileName = RegistryFileName(root);
    if (auto pending = PendingUpdates.find(root); pending != PendingUpdates.end()) {
        // This thread holds the lock file already: change the keys in memory only.
        std::lock_guard lock(RegistryLock);
        TRootFile& file = RootFileFor(fileName);
        Refresh(file, fileName, root);
        if (!file.Valid)
            return false;
        const TChange result = change(file.Hive);
        if (result == TChange::Changed)
            pending->second = true;
        return result != TChange::Failed;
    }
    ForceDirectories(fileName.substr(0, fileName.rfind('/') + 1), true);
    // The lock file first, so that a thread waiting for another's update holds nothing else.
    TFileLock fileLock(fileName);
    std::lock_guard lock(RegistryLock);
    TRootFile& file = RootFileFor(fileName);
    Refresh(file, fileName, root);
    if (!file.Valid)
        return false; // an unreadable file is never overwritten
    const TChange result = change(file.Hive);
    if (result != TChange::Changed)
        return result == TChange::Unchanged;
    if (!fileLock.Held() || !WriteFileAtomic(fileName, file.Hive.Serialize(RootName(root)), true)) {
        DropHeldFile(file); // forget the change that did not reach the file
        file.Valid = false;
        return false;
    }
    HoldWrittenFile(file, fileName);
    return true;
}

// Runs a reader against the keys as they are in the file now.
template <typename F> auto Inspect(THKey root, F&& reader)
{
    const AnsiString fileName = RegistryFileName(root);
    std::lock_guard lock(RegistryLock);
    TRootFile& file = RootFileFor(fileName);
    Refresh(file, fileName, root);
    return reader(file.Hive);
}

TRegDataType DataTypeOf(uint32_t type)
{
    switch (type) {
    case kRegString: return TRegDataType::rdString;
    case kRegExpandString: return TRegDataType::rdExpandString;
    case kRegDword: return TRegDataType::rdInteger;
    case kRegBinary: return TRegDataType::rdBinary;
    default: return TRegDataType::rdUnknown;
    }
}

int DataSizeOf(const TRegValue& value)
{
    // String sizes count the terminating zero, as the original's ANSI calls reported them.
    if (value.Type == kRegString || value.Type == kRegExpandString)
        return int(value.Data.size()) + 1;
    return int(value.Data.size());
}

[[noreturn]] void RaiseGetFailed(const AnsiString& name)
{
    throw ERegistryException("Failed to get data for '" + name + "'");
}

[[noreturn]] void RaiseSetFailed(const AnsiString& name)
{
    throw ERegistryException("Failed to set data for '" + name + "'");
}

[[noreturn]] void RaiseInvalidType(const AnsiString& name)
{
    throw ERegistryException("Invalid data type for '" + name + "'");
}

AnsiString ResolveKey(const AnsiString& key, bool open, const AnsiString& current)
{
    if (!key.empty() && key[0] == '\\')
        return NormalizeKeyPath(key);
    if (!open || current.empty())
        return NormalizeKeyPath(key);
    return NormalizeKeyPath(current + "\\" + key);
}

// A copy of the named value of the open key, or nothing.
std::optional<TRegValue> LookUp(THKey root, bool open, const AnsiString& path, const AnsiString& name)
{
    if (!open)
        return std::nullopt;
    return Inspect(root, [&](TRegHive& hive) -> std::optional<TRegValue> {
        TRegKeyNode* key = hive.FindKey(path);
        TRegValue* value = key ? FindValue(*key, name) : nullptr;
        if (!value)
            return std::nullopt;
        return *value;
    });
}

void StoreValue(THKey root, bool open, bool readOnly, const AnsiString& path, const AnsiString& name, uint32_t type,
    std::string data)
{
    if (!open || readOnly || !IsStorableName(name))
        RaiseSetFailed(name);
    const bool ok = Modify(root, [&](TRegHive& hive) {
        TRegKeyNode* key = hive.FindKey(path);
        if (!key)
            return TChange::Failed;
        TRegValue* value = FindValue(*key, name);
        if (value && value->Type == type && value->Data == data)
            return TChange::Unchanged;
        SetValue(*key, TRegValue{name, type, data});
        return TChange::Changed;
    });
    if (!ok)
        RaiseSetFailed(name);
}

// The original's ANSI calls stored a string up to its first zero.
std::string UpToZero(const AnsiString& s)
{
    return s.substr(0, s.find('\0'));
}

std::string DwordBytes(int32_t value)
{
    const auto n = uint32_t(value);
    return {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
}

} // namespace

AnsiString RegistryFileName(THKey root)
{
    const AnsiString name(RootFileName(root));
    const char* dir = std::getenv("KYM_REGISTRY_DIR");
    if (dir && *dir)
        return WithSlash(dir) + name;
    if (root == HKEY_LOCAL_MACHINE)
        return DataRoot() + name;
    return ConfigHome() + "kym/" + name;
}

TRegistryUpdate::TRegistryUpdate(THKey root) : FRoot(root)
{
    // A second lock of the same file from this process would wait for the first for ever.
    if (PendingUpdates.contains(root)) {
        FNested = true;
        return;
    }
    const AnsiString fileName = RegistryFileName(root);
    ForceDirectories(fileName.substr(0, fileName.rfind('/') + 1), true);
    FLockFd = ::open((fileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (FLockFd >= 0 && ::flock(FLockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(FLockFd);
            FLockFd = -1;
        }
    }
    {
        std::lock_guard lock(RegistryLock);
        Refresh(RootFileFor(fileName), fileName, root);
    }
    PendingUpdates[root] = false;
}

TRegistryUpdate::~TRegistryUpdate()
{
    if (FNested)
        return;
    if (!FDone) {
        // Forget what was changed in memory: the next read takes the file as it is.
        const bool changed = PendingUpdates[FRoot];
        PendingUpdates.erase(FRoot);
        if (changed) {
            std::lock_guard lock(RegistryLock);
            TRootFile& file = RootFileFor(RegistryFileName(FRoot));
            DropHeldFile(file);
            file.Valid = false;
        }
    }
    if (FLockFd >= 0)
        ::close(FLockFd);
}

bool TRegistryUpdate::Commit()
{
    if (FDone)
        return false;
    FDone = true;
    if (FNested)
        return true;
    const bool changed = PendingUpdates[FRoot];
    PendingUpdates.erase(FRoot);
    if (!changed)
        return true;
    const AnsiString fileName = RegistryFileName(FRoot);
    std::lock_guard lock(RegistryLock);
    TRootFile& file = RootFileFor(fileName);
    if (FLockFd < 0 || !file.Valid
        || !WriteFileAtomic(fileName, file.Hive.Serialize(RootName(FRoot)), true)) {
        DropHeldFile(file);
        file.Valid = false;
        return false;
    }
    HoldWrittenFile(file, fileName);
    return true;
}

TRegistry::TRegistry(THKey root) : FRoot(root) {}

TRegistry::~TRegistry()
{
    CloseKey();
}

void TRegistry::SetRootKey(THKey root)
{
    CloseKey();
    FRoot = root;
}

bool TRegistry::OpenKey(const AnsiString& key, bool canCreate)
{
    const AnsiString path = ResolveKey(key, FOpen, FCurrentPath);
    if (!IsStorableName(path))
        return false;
    bool ok;
    if (canCreate) {
        ok = Modify(FRoot, [&](TRegHive& hive) {
            if (hive.FindKey(path))
                return TChange::Unchanged;
            hive.CreateKey(path);
            return TChange::Changed;
        });
    } else {
        ok = Inspect(FRoot, [&](TRegHive& hive) { return hive.FindKey(path) != nullptr; });
    }
    if (!ok)
        return false;
    FCurrentPath = path;
    FOpen = true;
    FReadOnly = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const AnsiString& key)
{
    if (!OpenKey(key, false))
        return false;
    FReadOnly = true;
    return true;
}

void TRegistry::CloseKey()
{
    FOpen = false;
    FReadOnly = false;
    FCurrentPath.clear();
}

bool TRegistry::KeyExists(const AnsiString& key)
{
    const AnsiString path = ResolveKey(key, FOpen, FCurrentPath);
    return Inspect(FRoot, [&](TRegHive& hive) { return hive.FindKey(path) != nullptr; });
}

bool TRegistry::DeleteKey(const AnsiString& key)
{
    const AnsiString path = ResolveKey(key, FOpen, FCurrentPath);
    if (path.empty())
        return false;
    return Modify(FRoot, [&](TRegHive& hive) { return hive.EraseKey(path) ? TChange::Changed : TChange::Failed; });
}

bool TRegistry::ValueExists(const AnsiString& name)
{
    if (!FOpen)
        return false;
    return Inspect(FRoot, [&](TRegHive& hive) {
        TRegKeyNode* key = hive.FindKey(FCurrentPath);
        return key && FindValue(*key, name);
    });
}

bool TRegistry::DeleteValue(const AnsiString& name)
{
    if (!FOpen || FReadOnly)
        return false;
    return Modify(FRoot, [&](TRegHive& hive) {
        TRegKeyNode* key = hive.FindKey(FCurrentPath);
        TRegValue* value = key ? FindValue(*key, name) : nullptr;
        if (!value)
            return TChange::Failed;
        key->Values.erase(key->Values.begin() + (value - key->Values.data()));
        return TChange::Changed;
    });
}

bool TRegistry::GetDataInfo(const AnsiString& name, TRegDataInfo& info)
{
    info = TRegDataInfo{};
    if (!FOpen)
        return false;
    return Inspect(FRoot, [&](TRegHive& hive) {
        TRegKeyNode* key = hive.FindKey(FCurrentPath);
        TRegValue* value = key ? FindValue(*key, name) : nullptr;
        if (!value)
            return false;
        info.RegData = DataTypeOf(value->Type);
        info.DataSize = DataSizeOf(*value);
        return true;
    });
}

TRegDataType TRegistry::GetDataType(const AnsiString& name)
{
    TRegDataInfo info;
    GetDataInfo(name, info);
    return info.RegData;
}

int TRegistry::GetDataSize(const AnsiString& name)
{
    TRegDataInfo info;
    return GetDataInfo(name, info) ? info.DataSize : -1;
}

void TRegistry::GetValueNames(TStringList& names)
{
    names.Clear();
    if (!FOpen)
        return;
    const std::vector<AnsiString> found = Inspect(FRoot, [&](TRegHive& hive) {
        std::vector<AnsiString> list;
        if (TRegKeyNode* key = hive.FindKey(FCurrentPath))
            for (const TRegValue& value : key->Values)
                list.push_back(value.Name);
        return list;
    });
    for (const AnsiString& name : found)
        names.Add(name);
}

void TRegistry::GetKeyNames(TStringList& names)
{
    names.Clear();
    if (!FOpen)
        return;
    const std::vector<AnsiString> found = Inspect(FRoot, [&](TRegHive& hive) { return hive.SubkeyNames(FCurrentPath); });
    for (const AnsiString& name : found)
        names.Add(name);
}

AnsiString TRegistry::ReadString(const AnsiString& name)
{
    // A missing string reads as empty, as the callers written for the original expect.
    std::optional<TRegValue> value = LookUp(FRoot, FOpen, FCurrentPath, name);
    if (!value)
        return {};
    if (value->Type != kRegString && value->Type != kRegExpandString)
        RaiseInvalidType(name);
    return value->Data;
}

int32_t TRegistry::ReadInteger(const AnsiString& name)
{
    std::optional<TRegValue> value = LookUp(FRoot, FOpen, FCurrentPath, name);
    if (!value)
        RaiseGetFailed(name);
    if (value->Type != kRegDword || value->Data.size() != 4)
        RaiseInvalidType(name);
    uint32_t n = 0;
    std::memcpy(&n, value->Data.data(), 4);
    return int32_t(n);
}

bool TRegistry::ReadBool(const AnsiString& name)
{
    return ReadInteger(name) != 0;
}

double TRegistry::ReadFloat(const AnsiString& name)
{
    std::optional<TRegValue> value = LookUp(FRoot, FOpen, FCurrentPath, name);
    if (!value)
        RaiseGetFailed(name);
    if (value->Type != kRegBinary || value->Data.size() != sizeof(double))
        RaiseInvalidType(name);
    double result = 0;
    std::memcpy(&result, value->Data.data(), sizeof result);
    return result;
}

int TRegistry::ReadBinaryData(const AnsiString& name, void* buffer, int bufSize)
{
    std::optional<TRegValue> value = LookUp(FRoot, FOpen, FCurrentPath, name);
    if (!value)
        return 0;
    const TRegDataType type = DataTypeOf(value->Type);
    const int size = DataSizeOf(*value);
    if ((type != TRegDataType::rdBinary && type != TRegDataType::rdUnknown) || size > bufSize || (size > 0 && !buffer))
        RaiseInvalidType(name);
    if (size > 0)
        std::memcpy(buffer, value->Data.data(), size_t(size));
    return size;
}

void TRegistry::WriteString(const AnsiString& name, const AnsiString& value)
{
    StoreValue(FRoot, FOpen, FReadOnly, FCurrentPath, name, kRegString, UpToZero(value));
}

void TRegistry::WriteExpandString(const AnsiString& name, const AnsiString& value)
{
    StoreValue(FRoot, FOpen, FReadOnly, FCurrentPath, name, kRegExpandString, UpToZero(value));
}

void TRegistry::WriteInteger(const AnsiString& name, int32_t value)
{
    StoreValue(FRoot, FOpen, FReadOnly, FCurrentPath, name, kRegDword, DwordBytes(value));
}

void TRegistry::WriteBool(const AnsiString& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteFloat(const AnsiString& name, double value)
{
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    StoreValue(FRoot, FOpen, FReadOnly, FCurrentPath, name, kRegBinary, bytes);
}

void TRegistry::WriteBinaryData(const AnsiString& name, const void* buffer, int size)
{
    if (size < 0 || (size > 0 && !buffer))
        RaiseSetFailed(name);
    StoreValue(FRoot, FOpen, FReadOnly, FCurrentPath, name, kRegBinary,
        std::string(static_cast<const char*>(buffer), size_t(size)));
}

} // namespace kym
