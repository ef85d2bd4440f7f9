/*
 * Provides file tests, folder making, file times, copying, whole-file reading and writing, and
 * sorted listings by mask on top of POSIX calls. Failures come back in the result, except that
 * CopyFileWithTimes throws. FindFiles opens a folder by path and FindFilesAt by descriptor; both
 * pass it to ListFolder with their own way of taking an entry's status, and ListFolder filters
 * with MatchesMask and EntryAttributes. TFd closes descriptors on early exits, and WriteAll
 * carries partial writes to the end.
 */
#include "platform/sys/files.h"
#include "platform/sys/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/namefold.h"

namespace kym {

namespace {

constexpr mode_t kOwnerOnlyFile = 0600;
constexpr mode_t kSharedFile = 0644;

// stat follows links, so a link whose target is gone counts as missing for the callers.
bool StatPath(const AnsiString& path, struct stat& st)
{
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

TDateTime TimespecToDateTime(const timespec& ts)
{
    // A TDateTime counts days, so the fraction of a second is divided by 86400.
    return UnixToDateTimeLocal(ts.tv_sec) + double(ts.tv_nsec) / 1e9 / 86400.0;
}

// Closes the descriptor on every path out of the copy.
class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Hands the descriptor over, so that a caller can close it and check the result without the
    // destructor closing it again.
    int Release()
    {
        int fd = FFd;
        FFd = -1;
        return fd;
    }

private:
    int FFd;
};

// write may take fewer bytes than asked, so pointer and count move on until nothing is left. No
// bytes at all counts as success.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

AnsiString OSErrorText(int code)
{
    return std::strerror(code);
}

// Matches without recursion by remembering the last "*" and where its text began. For "aab"
// against "*ab" the star first takes nothing, "a" matches and "b" fails on the second "a"; the
// star then takes one character, and "ab" matches the rest.
bool WildMatch(const std::u32string& name, const std::u32string& mask)
{
    size_t n = 0;
    size_t m = 0;
    size_t star = std::u32string::npos;
    size_t resume = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == U'*') {
            star = m++;
            resume = n;
        } else if (star != std::u32string::npos) {
            // Lets the last star take one character more and tries the mask after it again. Going
            // back to an earlier star is not needed, since the last one can take up whatever text
            // lies between.
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing, so "ab" fits "ab*".
    while (m < mask.size() && mask[m] == U'*')
        ++m;
    return m == mask.size();
}

// Hidden means a leading dot, and read-only means that the owner's write bit is missing, whoever
// is asking.
int EntryAttributes(std::string_view name, const struct stat& st)
{
    int attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else
        attr |= faArchive;
    if (!name.empty() && name[0] == '.')
        attr |= faHidden;
    if ((st.st_mode & S_IWUSR) == 0)
        attr |= faReadOnly;
    return attr;
}

} // namespace

bool WriteWholeFd(int fd, std::string_view bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

bool FileExists(const AnsiString& path)
{
    struct stat st{};
    return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const AnsiString& path)
{
    struct stat st{};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

// Makes each leading part in turn: for "/a/b/c" first "/a", then "/a/b", then the whole. The mode
// applies to the folders made here; those that exist keep theirs.
bool ForceDirectories(const AnsiString& path, bool ownerOnly)
{
    if (path.empty())
        return false;
    const mode_t mode = ownerOnly ? 0700 : 0777;
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const AnsiString part = path.substr(0, pos);
        // Parts ending in "/" come from doubled or trailing slashes and are skipped. If mkdir
        // fails for a reason other than EEXIST, the result is simply whether the full path is a
        // folder.
        if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return DirectoryExists(path);
        if (pos == AnsiString::npos)
            break;
    }
    // EEXIST is also what mkdir gives for a plain file of that name, so the end result is checked.
    return DirectoryExists(path);
}

bool RemoveDir(const AnsiString& path)
{
    return !path.empty() && ::rmdir(path.c_str()) == 0;
}

bool DeleteFile(const AnsiString& path)
{
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool RenameFile(const AnsiString& from, const AnsiString& to)
{
    return !from.empty() && !to.empty() && ::rename(from.c_str(), to.c_str()) == 0;
}

int64_t FileSize(const AnsiString& path)
{
    struct stat st{};
    if (!StatPath(path, st) || S_ISDIR(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

TDateTime FileDateTime(const AnsiString& path)
{
    struct stat st{};
    if (!StatPath(path, st))
        return 0;
    return TimespecToDateTime(st.st_mtim);
}

int32_t FileAge(const AnsiString& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    // Keeps the low 32 bits of the Unix time, so times from 2038 on come out negative.
    return int32_t(uint32_t(st.st_mtim.tv_sec));
}

bool SetFileDateTime(const AnsiString& path, TDateTime modified)
{
    if (path.empty())
        return false;
    time_t seconds = DateTimeToUnixLocal(modified);
    // The part of a second that the conversion to whole seconds left over. It is negative when the
    // conversion rounded up: -0.3 becomes one second less and 0.7.
    double rest = (modified - UnixToDateTimeLocal(seconds)) * 86400.0;
    if (rest < 0) {
        --seconds;
        rest += 1.0;
    }
    // Rounding to milliseconds hides the small errors of a day fraction held in a double. It can
    // reach a full second: 0.9996 gives 1000 ms, which is carried over below because utimensat
    // refuses 1000000000 nanoseconds.
    long nanoseconds = std::lround(rest * 1000.0) * 1000000L;
    if (nanoseconds >= 1000000000L) {
        ++seconds;
        nanoseconds -= 1000000000L;
    }
    if (nanoseconds < 0)
        nanoseconds = 0;
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = nanoseconds;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool CreateFileExclusive(const AnsiString& path, bool ownerOnly)
{
    if (path.empty())
        return false;
    // O_EXCL makes the test for an existing file and the creation one step, so of two callers only
    // one succeeds.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? kOwnerOnlyFile : kSharedFile);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void CopyFileWithTimes(const AnsiString& from, const AnsiString& to)
{
    TFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sourceStat{};
    // sourceStat starts zeroed, so after a failed open the S_ISDIR test is false and errno
    // supplies the text.
    if (source.Get() < 0 || ::fstat(source.Get(), &sourceStat) != 0 || S_ISDIR(sourceStat.st_mode))
        throw EFOpenError("Cannot open file \"" + from + "\". " + OSErrorText(S_ISDIR(sourceStat.st_mode) ? EISDIR : errno));

    // Opened without truncation first: copying a file onto itself must not empty it.
    TFd dest(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, sourceStat.st_mode & 07777));
    struct stat destStat{};
    if (dest.Get() < 0 || ::fstat(dest.Get(), &destStat) != 0)
        throw EFCreateError("Cannot create file \"" + to + "\". " + OSErrorText(errno));
    // Same device and inode mean the same file, also when reached through a link or a second hard
    // link. This must come before ftruncate, which would destroy the source.
    if (destStat.st_dev == sourceStat.st_dev && destStat.st_ino == sourceStat.st_ino)
        throw EFCreateError("Cannot create file \"" + to + "\". " + OSErrorText(EINVAL));
    if (::ftruncate(dest.Get(), 0) != 0)
        throw EFCreateError("Cannot create file \"" + to + "\". " + OSErrorText(errno));

    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(source.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError("Cannot read file \"" + from + "\". " + OSErrorText(errno));
        if (n == 0)
            break;
        if (!WriteAll(dest.Get(), buffer, size_t(n)))
            throw EWriteError("Cannot write file \"" + to + "\". " + OSErrorText(errno));
    }
    ::fchmod(dest.Get(), sourceStat.st_mode & 07777);
    // Set after the last write, as writing would stamp the file with the current time again.
    const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    ::futimens(dest.Get(), times);
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(dest.Release()) != 0)
        throw EWriteError("Cannot write file \"" + to + "\". " + OSErrorText(errno));
}

bool WriteFileAtomic(const AnsiString& path, const AnsiString& contents, bool ownerOnly)
{
    if (path.empty() || path.back() == '/')
        return false;
    mode_t mode = ownerOnly ? kOwnerOnlyFile : kSharedFile;
    struct stat existing{};
    // A file that is replaced keeps its permission bits, unless the caller asks for an owner-only
    // file.
    if (!ownerOnly && StatPath(path, existing))
        mode = existing.st_mode & 07777;

    // The temporary file lies beside the target because rename works only within one file system.
    // mkostemp puts the real name into `temp`, which rename and unlink then use.
    AnsiString temp = path + ".XXXXXX";
    TFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0)
        return false;
    // Flushed before the rename so that a crash leaves the old file or the new one whole.
    bool ok = ::fchmod(fd.Get(), mode) == 0 && WriteAll(fd.Get(), contents.data(), contents.size())
        && ::fsync(fd.Get()) == 0;
    // close stands first so that it also runs when an earlier step failed.
    ok = ::close(fd.Release()) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

bool ReadFileToString(const AnsiString& path, AnsiString& contents)
{
    contents.clear();
    if (path.empty())
        return false;
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // A read that fails midway leaves the text empty, not cut short.
            contents.clear();
            return false;
        }
        if (n == 0)
            return true;
        // Reads until the end instead of trusting st_size, which may be out of date or, under
        // /proc, zero.
        contents.append(buffer, size_t(n));
    }
}

AnsiString TempFolder()
{
    const char* dir = std::getenv("TMPDIR");
    AnsiString folder = (dir && *dir) ? dir : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

// Both sides are folded first, so "?" stands for one folded character and not for one byte of the
// name.
bool MatchesMask(std::string_view name, std::string_view mask)
{
    const std::u32string foldedName = FoldFileName(name);
    const std::u32string foldedMask = FoldFileName(mask);
    if (WildMatch(foldedName, foldedMask))
        return true;
    // As with the original's file search, a trailing ".*" also matches a name without an
    // extension ("*.*" is every name).
    if (foldedMask.size() >= 2 && foldedMask.ends_with(U".*"))
        return WildMatch(foldedName, foldedMask.substr(0, foldedMask.size() - 2));
    return false;
}

namespace {
// The entries of an open folder matching the mask; `status` gives an entry's status.
template <class TStatus>
std::vector<TSearchRec> ListFolder(DIR* folder, std::string_view mask, int attr, TStatus status)
{
    std::vector<TSearchRec> found;
    // Closed on every way out.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(folder, &::closedir);
    // A folder that could not be opened gives an empty list, the same as one without matches.
    if (!dir)
        return found;
    const int excludable = faHidden | faDirectory;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !MatchesMask(name, mask))
            continue;
        struct stat st{};
        // An entry removed since readdir returned it has no status any more and is left out.
        if (!status(entry->d_name, st))
            continue;
        const int entryAttr = EntryAttributes(name, st);
        // Only the hidden and folder bits can keep an entry out, when `attr` lacks them; a
        // read-only entry is listed whatever `attr` says.
        if ((entryAttr & excludable & ~attr) != 0)
            continue;
        TSearchRec rec;
        rec.Name = AnsiString(name);
        rec.Size = S_ISDIR(st.st_mode) ? 0 : int64_t(st.st_size);
        rec.Attr = entryAttr;
        try {
            rec.Time = TimespecToDateTime(st.st_mtim);
        } catch (const EConvertError&) {
            // A time no date can hold (a file a peer stamped with year 20000): the entry is
            // listed with no time rather than the whole listing failing.
            rec.Time = 0;
        }
        found.push_back(std::move(rec));
    }
    dir.reset();
    std::sort(found.begin(), found.end(), [](const TSearchRec& a, const TSearchRec& b) {
        int c = CompareText(a.Name, b.Name);
        // Names that differ only in case are ordered by exact comparison, so the order does not
        // depend on readdir.
        return c != 0 ? c < 0 : CompareStr(a.Name, b.Name) < 0;
    });
    return found;
}
} // namespace

std::vector<TSearchRec> FindFiles(const AnsiString& folder, std::string_view mask, int attr)
{
    AnsiString base = folder.empty() ? AnsiString("./") : folder;
    if (base.back() != '/')
        base += '/';
    return ListFolder(::opendir(base.c_str()), mask, attr, [&base](const char* name, struct stat& st) {
        const AnsiString full = base + name;
        // A link whose target is gone fails stat and is then listed with the link's own status.
        return ::stat(full.c_str(), &st) == 0 || ::lstat(full.c_str(), &st) == 0;
    });
}

std::vector<TSearchRec> FindFilesAt(int folderFd, std::string_view mask, int attr)
{
    // The listing reads its own copy of the descriptor, from the folder's start.
    const int own = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns `own`, and closing it in ListFolder leaves the caller's folderFd
    // open. On failure the descriptor is still ours to close.
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (dir == nullptr && own >= 0)
        ::close(own);
    return ListFolder(dir, mask, attr, [folderFd](const char* name, struct stat& st) {
        // Looking the name up from the descriptor stays in the same folder even if that folder is
        // renamed meanwhile.
        return ::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    });
}

} // namespace kym
