/*
 * Works out which files a schedule reaches, then moves or deletes files below the data root that
 * are not among them. Run drives it: CollectUsedFiles follows schedules and pages recursively,
 * filling FUsed with upper-case full paths and FRewrites with schedules that lost entries. Changes
 * on disk begin only after that has succeeded. The move and delete steps share ProcessFiles and
 * ScanFolder and differ only in the action called for each selected file. Folders are walked
 * through descriptors, one component at a time and without following links.
 */
#include "display/uCleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstring>
#include <memory>

#include "display/uMain.h"
#include "foundation/dutils_paths.h"
#include "model/uBasicTextPage.h"
#include "model/uOldPageFormats.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"

namespace kym {

namespace {

constexpr const char* kProtectExtensions[] = {".scd", ".sch", ".pge", ".mvq", ".tpl", ".gif", ".pcx", ".bmp", ".jpg",
                                              ".fli", ".flc", ".qvr", ".avi", ".hcr", ".hcl", ".thn", ".bak"};
constexpr const char* kSystemExtensions[] = {".exe", ".dll", ".386", ".vxd", ".dic", ".idx", ".sys", ".fnt", ".ttf",
                                             ".scr", ".reg", ".wri", ".ini", ".grp", ".hlp", ".pif", ".bat", ".com",
                                             ".w31", ".usr", ".trm", ".swp", ".prm", ".dcs", ".dat", ".cfg", ".cpl",
                                             ".dpl", ".drv", ".fon", ".fot", ".inf", ".vbx", ".ocx"};
constexpr uint32_t kOldVersionMask = 0xFFFF;
constexpr int kCopyBufferSize = 64 * 1024;

// Owns one descriptor and closes it on every way out of a scope. Copying is forbidden because two
// owners would close the same number twice, possibly after it had been reused. A negative value
// means nothing is held.
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

AnsiString ErrorText(int error)
{
    return std::strerror(error);
}

// The lower-case extension with its dot; empty when the name has none.
AnsiString ExtensionOf(const AnsiString& name)
{
    // A dot in first place starts a hidden name, not an extension: ".profile" has none, while
    // "A.B.PGE" gives ".pge".
    const size_t dot = name.rfind('.');
    return dot == AnsiString::npos || dot == 0 ? AnsiString() : LowerCase(name.substr(dot));
}

// Versioned libraries such as "libx.so.1" have the extension ".1", so the extension lists cannot
// recognise them.
bool IsSharedObjectName(const AnsiString& name)
{
    const AnsiString lower = LowerCase(name);
    return EndsText(".so", lower) || lower.find(".so.") != AnsiString::npos;
}

// Reads a regular file into memory through a descriptor that was opened without blocking;
// false for anything else.
bool ReadRegularFile(const AnsiString& path, AnsiString& bytes)
{
    // Without O_NONBLOCK, opening a named pipe would wait for a writer. The type is checked
    // afterwards on the open descriptor, so the file that was checked is the one that is read.
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0)
        return false;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxCleanupParseSize)
        return false;
    bytes.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    // The file may have become shorter since its size was taken, so the string is cut to what
    // arrived.
    bytes.resize(done);
    return true;
}

std::unique_ptr<TMemoryStream> StreamOf(const AnsiString& bytes)
{
    auto stream = std::make_unique<TMemoryStream>();
    stream->Write(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position at the end; the readers have to start at the first byte.
    stream->Seek(0, soBeginning);
    return stream;
}

// Catches what the model's readers report instead of raising, for the time of one read.
AnsiString gReadError;
// Keeps the first message of a read and drops the later ones.
void CatchPageError(const AnsiString& message)
{
    if (gReadError.empty())
        gReadError = message;
}

// Swaps the two process-wide error handlers for the life of the object and puts the earlier ones
// back at the end. All captures share gReadError, and a new one clears it, so they must not be
// nested and Error() must be used before the next one starts.
class TReadErrorCapture {
public:
    TReadErrorCapture() : FSchedule(OnScheduleReadError), FPage(ReportPageError)
    {
        gReadError.clear();
        OnScheduleReadError = [](const AnsiString& message) { CatchPageError(message); };
        ReportPageError = &CatchPageError;
    }
    ~TReadErrorCapture()
    {
        OnScheduleReadError = FSchedule;
        ReportPageError = FPage;
    }
    TReadErrorCapture(const TReadErrorCapture&) = delete;
    TReadErrorCapture& operator=(const TReadErrorCapture&) = delete;
    const AnsiString& Error() const { return gReadError; }

private:
    TScheduleReadErrorHandler FSchedule;
    TPageErrorReporter FPage;
};

// Removes the entry and, when the entry kept just before it is a wipe, that wipe too.
void RemoveWithWipe(TSchedChain& chain, TSched* entry, bool withWipe)
{
    // Read first, because the entry must not be touched once it has been removed.
    TSched* before = entry->Prev;
    RemoveSchedEntry(chain, entry);
    if (withWipe && before != nullptr && before->Mode == smWipe)
        RemoveSchedEntry(chain, before);
}

bool RemoveExpiredEntries(TSchedChain& chain)
{
    bool removed = false;
    for (TSched* entry = chain.get(); entry != nullptr;) {
        // The successor is fetched before the removal, which reaches only this entry and the one
        // before it, so the walk can go on. In page A, wipe, expired page B, page C, both B and
        // the wipe go, leaving A and C.
        TSched* next = entry->Next;
        if (entry->Expiry.IsExpired()) {
            RemoveWithWipe(chain, entry, true);
            removed = true;
        }
        entry = next;
    }
    return removed;
}

bool RemoveMissingEntries(TSchedChain& chain)
{
    bool removed = false;
    for (TSched* entry = chain.get(); entry != nullptr;) {
        TSched* next = entry->Next;
        // Relies on the order of the mode values: the kinds that name a file lie strictly between
        // smNone and smWipe.
        const bool fileKind = entry->Mode > smNone && entry->Mode < smWipe;
        // An address names no file here: it is fetched when shown, never missing.
        if (fileKind && !IsAddressName(entry->Name) && !FileExists(ExpandDataPath(entry->Name))) {
            // The wipe before it goes along only for an smFile entry; for other file kinds it
            // stays in the schedule.
            RemoveWithWipe(chain, entry, entry->Mode == smFile);
            removed = true;
        }
        entry = next;
    }
    return removed;
}

// Copies a file into a new temporary file of the target folder; its name, or empty.
AnsiString CopyToTemporary(int fromFolder, const AnsiString& name, int targetFolder, const AnsiString& targetName,
                           int& error)
{
    // O_NOFOLLOW makes the open fail if the name has become a link since the scan.
    TFd from(::openat(fromFolder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (from.Get() < 0) {
        error = errno;
        return {};
    }
    struct stat info {};
    ::fstat(from.Get(), &info);
    // The leading dot hides the copy from ScanFolder, should one be left behind. For "a.pge" and
    // process 123 the name is ".a.pge.cleanup-123".
    const AnsiString temporary = "." + targetName + ".cleanup-" + IntToStr(int64_t(::getpid()));
    // O_EXCL makes an existing file of that name an error instead of overwriting it.
    TFd to(::openat(targetFolder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    info.st_mode & 0777));
    if (to.Get() < 0) {
        error = errno;
        return {};
    }
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        const ssize_t got = ::read(from.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        // A write that takes fewer bytes than asked counts as a failure. It need not set errno,
        // hence the fallback to EIO.
        if (got < 0 || (got > 0 && ::write(to.Get(), buffer.data(), size_t(got)) != got)) {
            error = errno != 0 ? errno : EIO;
            ::unlinkat(targetFolder, temporary.c_str(), 0);
            return {};
        }
        if (got == 0)
            break;
    }
    // Set after the last write, since writing changes the modification time. The moved file keeps
    // its date, which the date ranges go by.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(to.Get(), times);
    // The data must be on disk before the caller renames the copy and removes the original.
    if (::fsync(to.Get()) != 0) {
        error = errno;
        ::unlinkat(targetFolder, temporary.c_str(), 0);
        return {};
    }
    return temporary;
}

} // namespace

bool IsProtectExtension(const AnsiString& extension)
{
    return std::any_of(std::begin(kProtectExtensions), std::end(kProtectExtensions),
                       [&](const char* e) { return SameText(e, extension); });
}

bool IsSystemExtension(const AnsiString& extension)
{
    return std::any_of(std::begin(kSystemExtensions), std::end(kSystemExtensions),
                       [&](const char* e) { return SameText(e, extension); });
}

// Purely a comparison of text, so links are not seen here. The root must end in a slash, or
// "/data" would also accept "/database". With root "/data/" the path "/data/a/./b//" gives "a/b",
// any ".." is refused, and the root itself succeeds with an empty relative path.
bool PathBelowRoot(const AnsiString& root, const AnsiString& path, AnsiString& relative)
{
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0)
        return false;
    relative.clear();
    size_t start = root.size();
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == AnsiString::npos)
            slash = path.size();
        const AnsiString part = path.substr(start, slash - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            relative += (relative.empty() ? "" : "/") + part;
        start = slash + 1;
    }
    return true;
}

// Returns a new descriptor that the caller has to close, or a negative value when a component is
// missing, is a link or is no folder.
int OpenBelowRoot(int rootFd, const AnsiString& relative)
{
    // A duplicate, so the loop can close each level as it goes down without closing the caller's
    // root. An empty relative path returns this duplicate.
    int current = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    size_t start = 0;
    while (current >= 0 && start < relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == AnsiString::npos)
            slash = relative.size();
        const AnsiString part = relative.substr(start, slash - start);
        start = slash + 1;
        if (part.empty())
            continue;
        // Opening component by component applies O_NOFOLLOW to each level; a single open of the
        // whole path would apply it to the last one only.
        const int next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(current);
        current = next;
    }
    return current;
}

TCleanup::TCleanup(const TCleanupOptions& options, TLog log)
    : FOptions(options), FLog(std::move(log)), FRoot(DataRoot())
{
}

TCleanup::~TCleanup()
{
    if (FTargetFd >= 0)
        ::close(FTargetFd);
}

void TCleanup::Log(const AnsiString& line) const
{
    if (FLog)
        FLog(line);
}

// True means the run went through, not that each file could be moved or deleted; single failures
// are only logged.
bool TCleanup::Run(const std::function<bool()>& confirmNoFiles)
{
    // Completed before anything is changed, because one unreadable schedule or page would leave
    // the files it names looking unused.
    if (!CollectUsedFiles()) {
        Log("Cleanup stopped: nothing was moved, deleted or rewritten.");
        return false;
    }
    Log("Found " + IntToStr(int64_t(FUsed.size())) + " used files.");
    // With no used files each selected file would count as unused, so the caller has to agree. A
    // missing callback counts as a refusal.
    if (FUsed.empty() && (!confirmNoFiles || !confirmNoFiles()))
        return false;
    CommitRewrites();
    if (FOptions.Move.Enabled) {
        // Prepared before the scan so that SkipFolder knows the target. The delete step that
        // follows then leaves the target alone as well.
        if (!PrepareTarget())
            return false;
        ProcessFiles(FOptions.Move, [this](int folder, const AnsiString& name, const AnsiString& path) {
            MoveFile(folder, name, path);
        });
    }
    if (FOptions.Delete.Enabled)
        ProcessFiles(FOptions.Delete, [this](int folder, const AnsiString& name, const AnsiString& path) {
            DeleteFile(folder, name, path);
        });
    return true;
}

bool TCleanup::CollectUsedFiles()
{
    // A blank schedule name is no error: the set stays empty, and Run asks for confirmation.
    if (Trim(FOptions.Schedule).empty())
        return true;
    const AnsiString full = ExpandDataPath(FOptions.Schedule);
    if (!FileExists(full)) {
        Log("Schedule not found: " + full);
        return false;
    }
    return CollectUsedFiles(FOptions.Schedule, 0);
}

bool TCleanup::CollectUsedFiles(const AnsiString& file, int depth)
{
    const AnsiString full = ExpandDataPath(file);
    // Upper case makes names that differ only in case the same file; ScanFolder looks paths up in
    // the same form.
    const AnsiString key = UpperCase(full);
    if (FUsed.count(key) != 0)
        return true;
    if (depth > kMaxCleanupDepth) {
        Log("Not followed, nested too deeply: " + full);
        return true;
    }
    Log("Processing: " + full);
    // Entered before the contents are read, so schedules that name each other end at the check
    // above instead of recursing.
    FUsed.insert(key);

    // Only files of the data root are read; others, and anything but a regular file, count
    // as used and nothing more.
    AnsiString relative;
    char resolved[PATH_MAX];
    if (::realpath(full.c_str(), resolved) == nullptr)
        return true;
    char root[PATH_MAX];
    // Both paths are resolved before they are compared, so a link that leads out of the data root
    // is noticed and its target is not read.
    if (::realpath(FRoot.c_str(), root) == nullptr ||
        !PathBelowRoot(IncludeTrailingDelimiter(root, '/'), resolved, relative) || relative.empty())
        return true;
    AnsiString bytes;
    if (!ReadRegularFile(resolved, bytes))
        return true;
    FRead.push_back(resolved);
    // Too short to hold the four-byte signature.
    if (bytes.size() < 4)
        return true;
    uint32_t signature = 0;
    std::memcpy(&signature, bytes.data(), 4);
    // Older formats are recognised by the low 16 bits of the first four bytes. The schedule given
    // in the options is always followed; one found inside another file only when SubSchedules is
    // set, and otherwise it just counts as used.
    if (signature == kScheduleSignature || IsOldScheduleVersion(int32_t(signature & kOldVersionMask)))
        return depth > 0 && !FOptions.SubSchedules ? true : CollectSchedule(full, bytes, depth);
    if (signature == kPageSignature || IsOldPageVersion(int32_t(signature & kOldVersionMask)))
        return CollectPage(full, bytes, depth);
    // Files of other kinds name no further files here; they only count as used.
    return true;
}

bool TCleanup::CollectSchedule(const AnsiString& full, const AnsiString& bytes, int depth)
{
    TSchedChain chain;
    {
        // This block ends before the recursion below, which makes captures of its own.
        TReadErrorCapture capture;
        std::unique_ptr<TMemoryStream> stream = StreamOf(bytes);
        chain = ReadSchedule(*stream, false, nullptr);
        if (!capture.Error().empty()) {
            Log("Could not parse file: " + full + "\r\nException=" + capture.Error());
            return false;
        }
    }
    bool removed = false;
    if (FOptions.MoveDelExpired || FOptions.RemoveExpired)
        removed = RemoveExpiredEntries(chain) || removed;
    if (FOptions.RemoveMissing)
        removed = RemoveMissingEntries(chain) || removed;
    // With neither RemoveExpired nor RemoveMissing set, MoveDelExpired drops expired entries from
    // the chain in memory only: their files are no longer collected through this schedule, but the
    // schedule on disk stays unchanged.
    const bool rewrite = removed && (FOptions.RemoveExpired || FOptions.RemoveMissing);
    struct stat info {};
    // lstat looks at the name itself, so a schedule reached through a link is not rewritten.
    if (rewrite && (::lstat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode))) {
        Log("Not rewritten, not a plain file: " + full);
    } else if (rewrite) {
        // Only queued here. A later file that cannot be parsed stops the run, and by then nothing
        // may have been written.
        TMemoryStream out;
        WriteSchedule(out, chain.get());
        FRewrites.push_back(TRewrite{full, AnsiString(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size()))});
    }
    // The removals may have emptied the schedule.
    if (!chain)
        return true;
    std::unique_ptr<TStringList> files = chain->GetFileList();
    for (int i = 0; i < files->Count(); ++i)
        if (!CollectUsedFiles(files->Strings(i), depth + 1))
            return false;
    return true;
}

bool TCleanup::CollectPage(const AnsiString& full, const AnsiString& bytes, int depth)
{
    std::unique_ptr<TTextPage> page;
    {
        TReadErrorCapture capture;
        std::unique_ptr<TMemoryStream> stream = StreamOf(bytes);
        // A loader exception goes into the same error text as a reported one, so both end in the
        // check below.
        try {
            page = LoadPageFromStream(*stream, ExtractFileExt(full), true);
        } catch (const std::exception& e) {
            CatchPageError(e.what());
        }
        if (!capture.Error().empty() || page == nullptr) {
            Log("Could not parse file: " + full + "\r\nException=" +
                (capture.Error().empty() ? AnsiString("incomplete page") : capture.Error()));
            return false;
        }
    }
    std::unique_ptr<TStringList> files = page->GetFileList();
    // The list stands on its own, so the page is freed before the recursion; otherwise each level
    // of nesting would keep one in memory.
    page.reset();
    for (int i = 0; i < files->Count(); ++i)
        if (!CollectUsedFiles(files->Strings(i), depth + 1))
            return false;
    return true;
}

void TCleanup::CommitRewrites()
{
    // A failed rewrite is logged and the remaining ones are still tried.
    for (const TRewrite& rewrite : FRewrites) {
        if (WriteFileAtomic(rewrite.Path, rewrite.Bytes))
            Log("Rewritten: " + rewrite.Path);
        else
            Log("Exception: could not rewrite " + rewrite.Path);
    }
    FRewrites.clear();
}

bool TCleanup::PrepareTarget()
{
    AnsiString relative;
    const AnsiString target = IncludeTrailingDelimiter(ExpandDataPath(FOptions.Target), '/');
    // An empty relative path means the data root itself, which is refused as a target.
    if (!PathBelowRoot(FRoot, target, relative) || relative.empty()) {
        Log("The move target must be a folder inside " + FRoot + ": " + target);
        return false;
    }
    // The exception may be dropped because the open that follows decides whether the folder can be
    // used.
    try {
        CreateFolderPath(target);
    } catch (const std::exception&) {
    }
    TFd root(::open(FRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int fd = root.Get() >= 0 ? OpenBelowRoot(root.Get(), relative) : -1;
    if (fd < 0) {
        Log("Exception: the move target cannot be used: " + target);
        return false;
    }
    // The earlier descriptor is given up only once the new one is open.
    if (FTargetFd >= 0)
        ::close(FTargetFd);
    FTargetFd = fd;
    // Rebuilt from the relative path, which has lost parts such as "./", so that it compares equal
    // to the paths SkipFolder builds.
    FTargetFull = FRoot + relative + "/";
    return true;
}

void TCleanup::ProcessFiles(const TCleanupStep& step, const TAction& action)
{
    // A date of 0 means not filled in; the whole step is dropped, not just the date test.
    if (step.Dates && (step.From == 0 || step.To == 0)) {
        Log("Must fill in dates to use date ranging.");
        return;
    }
    TFd root(::open(FRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0) {
        Log("Exception: " + ErrorText(errno) + ": " + FRoot);
        return;
    }
    std::vector<AnsiString> folders;
    if (FOptions.LimitDirectory) {
        size_t start = 0;
        // "PICS; SOUND;;" gives "PICS" and "SOUND": items are trimmed and empty ones dropped.
        while (start <= FOptions.Directories.size()) {
            size_t end = FOptions.Directories.find(';', start);
            if (end == AnsiString::npos)
                end = FOptions.Directories.size();
            const AnsiString item = Trim(FOptions.Directories.substr(start, end - start));
            if (!item.empty())
                folders.push_back(item);
            start = end + 1;
        }
    } else {
        folders.push_back(FRoot);
    }
    for (const AnsiString& folder : folders) {
        AnsiString relative;
        const AnsiString full = IncludeTrailingDelimiter(ExpandDataPath(folder), '/');
        // A folder that does not qualify is passed over, and the others are still processed.
        if (!PathBelowRoot(FRoot, full, relative)) {
            Log("Skipped, not inside " + FRoot + ": " + full);
            continue;
        }
        TFd fd(OpenBelowRoot(root.Get(), relative));
        if (fd.Get() < 0) {
            Log("Skipped, not a folder: " + full);
            continue;
        }
        ScanFolder(fd.Get(), relative, 0, step, action);
    }
}

bool TCleanup::SkipFolder(const AnsiString& relative) const
{
    // The added slashes let whole components be matched: "/DOS/" fits only a folder of exactly
    // that name, "/WIN" any folder whose name begins so, such as "a/Windows".
    const AnsiString upper = "/" + UpperCase(relative) + "/";
    if (upper.find("/DOS/") != AnsiString::npos || upper.find("/WIN") != AnsiString::npos)
        return true;
    const AnsiString full = FRoot + relative + (relative.empty() ? "" : "/");
    // True for the target and all below it, so files already moved are not picked up again.
    if (!FTargetFull.empty() && StartsText(FTargetFull, full))
        return true;
    // Compares the plugin folder itself; folders inside it are left out because the scan does not
    // go down into a skipped one.
    return !PluginFolder.empty() && SameText(full, IncludeTrailingDelimiter(PluginFolder, '/'));
}

bool TCleanup::Selected(const AnsiString& name, const struct stat& info, const TCleanupStep& step) const
{
    const AnsiString extension = ExtensionOf(name);
    if (FOptions.NoSchedules && (extension == ".scd" || extension == ".sch"))
        return false;
    // Protect turns the test round: with it only extensions on the protect list are selected,
    // without it all but those on the system list. "notes.txt" is therefore taken only without
    // Protect, and "run.exe" in neither case.
    const bool listed = step.Protect ? IsProtectExtension(extension) : IsSystemExtension(extension);
    if (listed != step.Protect)
        return false;
    // Programs and libraries need not carry a telling extension here, so any execute bit or a
    // shared-object name rules a file out.
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || IsSharedObjectName(name))
        return false;
    if (step.Dates) {
        const TDateTime written = UnixToDateTimeLocal(info.st_mtim.tv_sec);
        // Whole days, both ends included: From 10.5 and To 12.2 accept times from 10.0 up to, but
        // not including, 13.0.
        if (written < std::floor(step.From) || written >= std::floor(step.To) + 1)
            return false;
    }
    return true;
}

void TCleanup::ScanFolder(int fd, const AnsiString& relative, int depth, const TCleanupStep& step,
                          const TAction& action)
{
    if (SkipFolder(relative))
        return;
    const AnsiString folder = FRoot + relative + (relative.empty() ? "" : "/");
    // The names are gathered before any action, because moving or deleting while a folder is being
    // read can upset the listing.
    std::vector<AnsiString> names;
    {
        // closedir closes the descriptor it was given, while fd is still needed below, so a
        // duplicate is used. It shares its read position with fd, hence the rewind.
        DIR* dir = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (dir == nullptr)
            return;
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    // A fixed order makes runs repeatable; it also decides which of two files of the same name in
    // different folders keeps that name when moved.
    std::sort(names.begin(), names.end());
    for (const AnsiString& name : names) {
        struct stat info {};
        // A link is reported as a link, so it is neither entered as a folder nor taken for a file.
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            if (depth >= kMaxCleanupDepth)
                continue;
            // The folder may have been replaced since it was examined; the flags make the open
            // fail if it is now a link or no folder.
            TFd child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.Get() >= 0)
                ScanFolder(child.Get(), relative.empty() ? name : relative + "/" + name, depth + 1, step, action);
            continue;
        }
        // Files directly in the data root, links and special files are never acted on.
        if (!S_ISREG(info.st_mode) || relative.empty() || !Selected(name, info, step))
            continue;
        const AnsiString path = folder + name;
        if (FUsed.count(UpperCase(path)) == 0)
            action(fd, name, path);
    }
}

// Files from many folders end up in one, so names can meet. A second "a.pge" becomes "a (2).pge"
// and a third "a (3).pge", with case ignored.
AnsiString TCleanup::DistinctTargetName(const AnsiString& name)
{
    AnsiString candidate = name;
    const size_t dot = name.rfind('.');
    const AnsiString base = dot == AnsiString::npos || dot == 0 ? name : name.substr(0, dot);
    const AnsiString extension = dot == AnsiString::npos || dot == 0 ? AnsiString() : name.substr(dot);
    for (int n = 2; FMovedNames.count(UpperCase(candidate)) != 0; ++n)
        candidate = base + " (" + IntToStr(int64_t(n)) + ")" + extension;
    FMovedNames.insert(UpperCase(candidate));
    return candidate;
}

void TCleanup::MoveFile(int folder, const AnsiString& name, const AnsiString& path)
{
    if (FTargetFd < 0 && !PrepareTarget())
        return;
    const AnsiString targetName = DistinctTargetName(name);
    const AnsiString target = FTargetFull + targetName;
    if (targetName != name)
        Log("Renamed, a file of that name was moved before: " + name + " as " + targetName);
    Log("Moving: " + path + " to " + target);
    if (::renameat(folder, name.c_str(), FTargetFd, targetName.c_str()) == 0) {
        ++FMoved;
        return;
    }
    // rename works only within one file system; EXDEV is the one failure that copying can get
    // round.
    if (errno != EXDEV) {
        Log("Exception: " + ErrorText(errno));
        return;
    }
    // Another file system: a copy takes the target's place in one step, then the original goes.
    int error = 0;
    const AnsiString temporary = CopyToTemporary(folder, name, FTargetFd, targetName, error);
    if (temporary.empty()) {
        Log("Exception: " + ErrorText(error));
        return;
    }
    // Both names lie in the target folder, so this rename stays within one file system and a
    // half-written file never bears the final name.
    if (::renameat(FTargetFd, temporary.c_str(), FTargetFd, targetName.c_str()) != 0) {
        Log("Exception: " + ErrorText(errno));
        ::unlinkat(FTargetFd, temporary.c_str(), 0);
        return;
    }
    // The copy is already in place, so the file counts as moved even when the original cannot be
    // removed.
    if (::unlinkat(folder, name.c_str(), 0) != 0)
        Log("Exception: " + ErrorText(errno));
    ++FMoved;
}

void TCleanup::DeleteFile(int folder, const AnsiString& name, const AnsiString& path)
{
    Log("Deleting: " + path);
    // Goes by the open folder and the bare name, so the file removed is in the folder that was
    // scanned even if its path has changed meanwhile.
    if (::unlinkat(folder, name.c_str(), 0) != 0) {
        Log("Exception: " + ErrorText(errno));
        return;
    }
    ++FDeleted;
}

} // namespace kym
