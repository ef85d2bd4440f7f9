/*
 * Translates file names between the stored Windows form and native paths, and keeps the delayed
 * file replacements, log lines, version texts and switches that build on this. A stored name is
 * classed as relative, drive, other colon name, UNC or rooted, and the classes that become native
 * paths get their letter case resolved against the disk. Delayed replacements travel through a
 * text file: one run writes "target=source" lines into a [rename] section, and a later start reads
 * them back, performs them in order and deletes the list. That file is the only state the two
 * halves share, so the writer and the reader must agree on its format.
 */
#include "foundation/dutils_paths.h"
#include "foundation/dutils_restart.h"
#include "foundation/uDebug.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/paths.h"
#include "platform/sys/process.h"

namespace kym {

namespace {

constexpr char kCrLf[] = "\r\n";

bool IsDelimiter(char c)
{
    return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "X:..." with at least one character after the colon.
bool IsDrivePath(std::string_view name)
{
    return name.size() >= 3 && name[1] == ':' && IsAsciiLetter(name[0]);
}

// True for files, folders and other kinds of entry alike. stat follows links, so a link whose
// target is gone counts as missing.
bool PathExists(const AnsiString& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The folder part of a native path, without its trailing '/'; empty when it has none.
AnsiString NativeFolderOf(const AnsiString& path)
{
    size_t slash = path.rfind('/');
    return slash == AnsiString::npos ? AnsiString() : path.substr(0, slash);
}

// Expects a name that IsDrivePath accepts. "C:\data\a.txt" loses "C:" and one delimiter, and
// "data/a.txt" is appended to the folder of drive C; "C:data\a.txt" gives the same path. Looking
// up a name can change the disk: when the result is missing its folders are made, but not the file
// itself.
AnsiString ExpandDrivePath(const AnsiString& name)
{
    std::string_view rest(name);
    rest.remove_prefix(2);
    if (!rest.empty() && IsDelimiter(rest.front()))
        rest.remove_prefix(1);
    AnsiString result = ResolvePathCase(DriveFolder(name[0]) + SlashPath(rest));
    // Every drive counts as removable here, so a missing folder named in stored data is made
    // below the drive's folder on first use.
    if (!PathExists(result))
        CreateFolderPath(NativeFolderOf(result));
    return result;
}

// Sends the whole text even when the system takes it in pieces: each pass drops what was written
// and goes on with the rest.
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // A signal arrived before anything was written; the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// CR LF, a lone CR and a lone LF each end a line. "a\r\nb" gives "a" and "b", while "a\n\nb" gives
// an empty line between them. A break at the very end adds no further empty line.
std::vector<AnsiString> SplitLines(std::string_view text)
{
    std::vector<AnsiString> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        // CR LF counts as one break; without this step the LF would yield an additional empty
        // line.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

// The bracket must be the first character: a line with blanks before it is treated as an ordinary
// line.
bool IsSectionHeader(const AnsiString& line)
{
    return !line.empty() && line.front() == '[';
}

bool IsRenameHeader(const AnsiString& line)
{
    return SameText(Trim(line), "[RENAME]");
}

// The settings file rewritten with "target=source" at the end of its [rename] section. Lines
// for other files are kept; only an identical earlier line is dropped, so that asking twice
// writes the pair once.
// With `superseded` given, the lines that rename another file to the same target go too, and
// their sources are added to it.
AnsiString WithRenameEntry(const std::vector<AnsiString>& oldLines, const AnsiString& entry,
                           std::vector<AnsiString>* superseded = nullptr)
{
    AnsiString out;
    bool inRename = false;
    bool written = false;
    // The "=" stays part of the prefix, so that "/d/a=" does not match an entry for "/d/ab". The
    // source then begins right after it.
    const AnsiString target = entry.substr(0, entry.find('=') + 1);
    for (const AnsiString& line : oldLines) {
        if (line.empty())
            continue;
        if (IsSectionHeader(line)) {
            // The next header closes the [rename] section, so the new entry goes in before that
            // header. The written flag keeps a second [rename] section from receiving it again.
            if (inRename && !written) {
                out += entry + kCrLf;
                written = true;
            }
            inRename = IsRenameHeader(line);
        } else if (inRename && SameText(line, entry)) {
            // Tested before the superseded case, so an identical earlier entry is dropped without
            // its source being reported as replaced.
            continue;
        } else if (inRename && superseded != nullptr && line.compare(0, target.size(), target) == 0) {
            superseded->push_back(line.substr(target.size()));
            continue;
        }
        out += line + kCrLf;
    }
    // The [rename] section was the last one in the file, so no later header triggered the
    // insertion.
    if (inRename && !written) {
        out += entry + kCrLf;
        written = true;
    }
    // No [rename] section was met, which includes an empty file: one is added at the end with the
    // entry in it.
    if (!written)
        out += AnsiString("[rename]") + kCrLf + entry + kCrLf;
    return out;
}

// Truncates a file left under this name by an earlier attempt. Returning normally means that the
// contents were written, synced and closed without an error.
void WriteNewFile(const AnsiString& fileName, const AnsiString& contents)
{
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + fileName + "\"");
    bool ok = WriteAll(fd, contents) && ::fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        throw EWriteError("Cannot write file \"" + fileName + "\"");
}

// Writes a complete new file beside the old one and then renames it over the old. ChangeFileExt
// alters only the extension, "PENDING.INI" giving "PENDING.NEW", so both names lie in the same
// folder, and the rename does not have to cross file systems.
void RewriteRenameSection(const AnsiString& settingsFile, const AnsiString& source, const AnsiString& target,
                          std::vector<AnsiString>* superseded = nullptr)
{
    AnsiString old;
    std::vector<AnsiString> oldLines;
    if (ReadFileToString(settingsFile, old))
        oldLines = SplitLines(old);
    AnsiString newFile = ChangeFileExt(settingsFile, ".NEW");
    WriteNewFile(newFile, WithRenameEntry(oldLines, target + "=" + source, superseded));
    // The rename replaces the old file in one step, so there is never a moment without it.
    if (!RenameFile(newFile, settingsFile))
        throw EWriteError("Cannot replace file \"" + settingsFile + "\"");
}

// Names in the pending list are native paths as a rule; a stored name is expanded first.
AnsiString PendingName(const AnsiString& name)
{
    return !name.empty() && name.front() == '/' ? name : ExpandDataPath(name);
}

// The target's native name when the rename put the source in its place, else empty.
AnsiString ApplyRename(const AnsiString& target, const AnsiString& source)
{
    // The target "NUL" asks for deletion. The result is empty because no file was put in place.
    if (SameText(target, "NUL")) {
        DeleteFile(PendingName(source));
        return {};
    }
    AnsiString to = PendingName(target);
    AnsiString from = PendingName(source);
    if (!FileExists(from))
        return {};
    // rename() replaces the target in one step: the old file stays until the new one is there.
    return ::rename(from.c_str(), to.c_str()) == 0 ? to : AnsiString();
}

struct TModuleSearch {
    uintptr_t Address = 0;
    bool InMainProgram = false;
};

// Callback for dl_iterate_phdr; data points to the TModuleSearch whose address is looked up in the
// loaded segments.
int FindInMainProgram(struct dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<TModuleSearch*>(data);
    // The first object the loader lists is the main program; nothing after it matters.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        // Segment addresses are relative to where the object was loaded. With a load address of
        // 0x5000, p_vaddr 0x1000 and p_memsz 0x200, the segment covers 0x6000 up to but not
        // including 0x6200.
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (search->Address >= start && search->Address < start + ph.p_memsz)
            search->InMainProgram = true;
    }
    // A non-zero result ends dl_iterate_phdr, so later objects are not visited.
    return 1;
}

// Compares device and inode rather than names, so links and different spellings of one file match.
// False when either file cannot be examined.
bool SameFile(const AnsiString& a, const AnsiString& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

AnsiString DataRootDir()
{
    return DataRoot();
}

AnsiString ExpandDataPath(const AnsiString& name, const AnsiString& root)
{
    if (name.empty())
        return AnsiString();
    std::string_view rest(name);
    bool dotRelative = rest.size() >= 2 && rest[0] == '.' && IsDelimiter(rest[1]);
    // A colon rules out a relative name, since it marks a drive or a URL. "Pages\a.mvq" and
    // ".\Pages\a.mvq" both end up as the root followed by "Pages/a.mvq".
    bool relative = dotRelative || (!IsDelimiter(rest[0]) && rest.find(':') == std::string_view::npos);
    if (relative) {
        if (dotRelative)
            rest.remove_prefix(2);
        AnsiString base = root.empty() ? DataRoot() : root;
        return ResolvePathCase(base + SlashPath(rest));
    }
    // Must come before the general colon test, which would return drive names unchanged. A bare
    // "X:" is too short for IsDrivePath and does come back unchanged below.
    if (IsDrivePath(name))
        return ExpandDrivePath(name);
    if (name.find(':') != AnsiString::npos)
        return name; // URLs and the like
    if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\')
        return name; // UNC names mean nothing here; keep them as stored
    // A rooted name: native already, or a "\x\y" root path of the current drive.
    return ResolvePathCase(SlashPath(name));
}

namespace {

// The real path of an existing file or folder, or of the longest existing part of the path
// with the rest appended; empty when nothing of it exists.
AnsiString RealPathOf(const AnsiString& path)
{
    AnsiString probe = path;
    AnsiString tail;
    while (!probe.empty()) {
        char resolved[PATH_MAX];
        if (::realpath(probe.c_str(), resolved))
            return AnsiString(resolved) + (tail.empty() ? AnsiString() : "/" + tail);
        // Looks for the slash before the last component, skipping one trailing slash: in "/a/b/"
        // it finds the one at index 2, so "b" moves to the tail and "/a" is tried next.
        const size_t slash = probe.find_last_of('/', probe.size() > 1 ? probe.size() - 2 : 0);
        if (slash == AnsiString::npos)
            return AnsiString();
        AnsiString last = probe.substr(slash + 1);
        if (!last.empty() && last.back() == '/')
            last.pop_back();
        tail = tail.empty() ? last : last + "/" + tail;
        // Keeps the "/" itself when the removed component stood directly below the root.
        probe.erase(slash == 0 ? 1 : slash);
    }
    return AnsiString();
}

// Splits at both delimiters, as stored and native names both come here. Only a whole component
// counts: "a\..\b" is caught, "a..b" is not.
bool HasParentComponent(std::string_view name)
{
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// Checks the spelling of the name first and then, with links resolved, where it really leads. The
// path handed back is the one from ExpandDataPath, not the resolved one; on false it is empty.
bool ExpandConfinedDataPath(const AnsiString& name, AnsiString& path)
{
    path.clear();
    // The system calls end a name at a zero character, so they would see a shorter name than the
    // one checked here. These refusals come before ExpandDataPath, which may create folders for a
    // drive name.
    if (name.empty() || name.find('\0') != AnsiString::npos || HasParentComponent(name))
        return false;
    if (name.size() >= 2 && IsDelimiter(name[0]) && IsDelimiter(name[1]))
        return false;
    const bool drive = IsDrivePath(name);
    if (!drive && name.find(':') != AnsiString::npos)
        return false;
    const AnsiString top = RealPathOf(drive ? DriveFolder(name[0]) : DataRoot());
    const AnsiString native = ExpandDataPath(name);
    const AnsiString real = RealPathOf(native);
    if (top.empty() || real.empty())
        return false;
    // The "/" is part of the comparison so that a sibling with a longer name does not pass: with
    // top "/srv/kym", "/srv/kym2/a" is refused and "/srv/kym/a" accepted.
    if (real != top && real.compare(0, top.size() + 1, top + "/") != 0)
        return false;
    path = native;
    return true;
}

bool IsAddressName(std::string_view name)
{
    for (std::string_view scheme : {"http://", "https://", "ftp://"})
        if (name.size() > scheme.size() && StartsText(scheme, name))
            return true;
    return false;
}

AnsiString CompactDataPath(const AnsiString& path, const AnsiString& root)
{
    AnsiString base = root.empty() ? DataRoot() : root;
    if (base.empty() || !StartsText(base, path))
        return path;
    std::string_view rest(path);
    rest.remove_prefix(base.size());
    // Undoes the "_X_/" drive folder: with the root "/d/", "/d/_C_/x/y" leaves "_C_/x/y". Only
    // "_C_" is cut, and the delimiter that stays becomes the backslash in "C:\x\y".
    if (rest.size() >= 4 && rest[0] == '_' && IsAsciiLetter(rest[1]) && rest[2] == '_' && IsDelimiter(rest[3])) {
        AnsiString drive(1, rest[1]);
        rest.remove_prefix(3);
        return drive + ":" + StringReplace(rest, "/", "\\", rfReplaceAll);
    }
    return ".\\" + StringReplace(rest, "/", "\\", rfReplaceAll);
}

AnsiString IncludeTrailingDelimiter(const AnsiString& text, char delimiter)
{
    if (text.empty() || IsDelimiter(text.back()))
        return text;
    return text + delimiter;
}

AnsiString StripTrailingBackslash(const AnsiString& path)
{
    size_t n = path.size();
    if (n < 2 || !IsDelimiter(path[n - 1]))
        return path;
    char before = path[n - 2];
    if (before == ':' || IsDelimiter(before))
        return path;
    return path.substr(0, n - 1);
}

bool FolderExists(const AnsiString& path)
{
    if (path.empty())
        return true;
    bool driveRoot = path.size() >= 2 && path.size() <= 3 && path[1] == ':' && IsAsciiLetter(path[0]) &&
                     (path.size() == 2 || IsDelimiter(path[2]));
    if (driveRoot)
        return DirectoryExists(DriveFolder(path[0]));
    AnsiString folder = path;
    // The length test keeps "/" from becoming the empty path.
    if (folder.size() > 1 && IsDelimiter(folder.back()))
        folder.pop_back();
    return DirectoryExists(folder);
}

// Works from left to right because mkdir needs the parent to exist. For "/a/b" it tries "/a" at i
// = 2 and "/a/b" at i = 4.
void CreateFolderPath(const AnsiString& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        // The prefix ends in a slash, from a doubled or trailing one, and its folder has already
        // been handled.
        if (path[i - 1] == '/')
            continue;
        AnsiString part = path.substr(0, i);
        if (!DirectoryExists(part))
            ::mkdir(part.c_str(), 0755);
    }
}

AnsiString GetShortPath(const AnsiString& path)
{
    return path;
}

AnsiString WindowsFolder()
{
    return StripTrailingBackslash(DataRoot());
}

AnsiString SystemFolder()
{
    return "/usr/lib";
}

AnsiString CreateUniqueFile(const AnsiString& folder, const AnsiString& prefix, const AnsiString& extension,
                            bool withTicks)
{
    constexpr uint32_t kMaxTries = 65536;
    constexpr uint32_t kMaxMilliseconds = 5000;
    std::mt19937 random(std::random_device{}() ^ uint32_t(GetTickCount64()));
    // A random start makes it unlikely that two callers try the same names. The counter is cut to
    // 16 bits when printed, so FFFF is followed by 0000, and 65536 tries use each value at most
    // once.
    uint32_t counter = std::uniform_int_distribution<uint32_t>(0, 0xFFFF)(random);
    uint32_t start = GetTickCount();
    AnsiString base = IncludeTrailingDelimiter(folder, '/') + prefix;
    // The unsigned difference remains right when the tick count wraps around to zero.
    for (uint32_t tries = 0; tries < kMaxTries && GetTickCount() - start < kMaxMilliseconds; ++tries, ++counter) {
        AnsiString name = base;
        if (withTicks)
            name += IntToHex(GetTickCount() & 0xFFFF, 4);
        name += IntToHex(counter & 0xFFFF, 4) + extension;
        if (CreateFileExclusive(name))
            return name;
    }
    return AnsiString();
}

bool CopyFileKeepTimes(const AnsiString& source, const AnsiString& destination)
{
    if (!FileExists(source))
        return false;
    CopyFileWithTimes(source, destination);
    return true;
}

AnsiString PendingRenameFile()
{
    return ExpandDataPath(".\\PENDING.INI");
}

void WriteRebootRename(const AnsiString& source, const AnsiString& target, const AnsiString& settingsFile)
{
    if (source.empty())
        return;
    AnsiString file = settingsFile.empty() ? PendingRenameFile() : ExpandDataPath(settingsFile);
    RewriteRenameSection(file, source, target);
}

void ReplaceFileOnReboot(const AnsiString& source, const AnsiString& target, const AnsiString& settingsFile)
{
    // "NUL" must not be expanded, or it would turn into a file of that name below the data root
    // and the source would no longer be deleted.
    auto full = [](const AnsiString& name) {
        return name.empty() || SameText(name, "NUL") ? name : ExpandDataPath(name);
    };
    WriteRebootRename(full(source), full(target), settingsFile);
}

std::vector<AnsiString> ReplaceFileOnRebootOnly(const AnsiString& source, const AnsiString& target)
{
    std::vector<AnsiString> superseded;
    // Both names are expanded first because earlier entries are matched by the text of their
    // target.
    if (!source.empty())
        RewriteRenameSection(PendingRenameFile(), ExpandDataPath(source), ExpandDataPath(target), &superseded);
    return superseded;
}

void ApplyPendingRenames()
{
    ApplyPendingRenamesWatching(AnsiString());
}

// Tells whether one of the renames put a new file at the watched path, which the caller uses to
// decide on a restart. An empty watched name gives false, though the list is still carried out.
bool ApplyPendingRenamesWatching(const AnsiString& watched)
{
    AnsiString file = PendingRenameFile();
    AnsiString text;
    bool replaced = false;
    if (!ReadFileToString(file, text))
        return false;
    bool inRename = false;
    for (const AnsiString& line : SplitLines(text)) {
        if (IsSectionHeader(line)) {
            inRename = IsRenameHeader(line);
            continue;
        }
        // Splits at the first "=". Lines outside [rename], without "=" or with an empty target are
        // passed over.
        size_t eq = line.find('=');
        if (!inRename || eq == AnsiString::npos || eq == 0)
            continue;
        // Done in a statement of its own so that every entry is carried out even after replaced
        // has become true.
        const AnsiString to = ApplyRename(line.substr(0, eq), line.substr(eq + 1));
        struct stat a {}, b {};
        replaced = replaced || (!to.empty() && !watched.empty() && stat(to.c_str(), &a) == 0 &&
                                stat(watched.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino);
    }
    // Removed even when entries failed, so they are not tried again. It also means that a program
    // restarted after this finds no list and does not restart once more.
    DeleteFile(file);
    return replaced;
}

void ApplyPendingRenamesAndRestart(char** argv)
{
    // The program's own name is taken before its file may be replaced (the link to the
    // running image then names a deleted file).
    const AnsiString self = ProgramFileName();
    if (ApplyPendingRenamesWatching(self) && !self.empty()) {
        // execv returns only when it fails; on success the new program runs in this same process.
        execv(self.c_str(), argv);
        // Not started anew: this run goes on with the program it has.
    }
}

void AppendTextLine(const AnsiString& fileName, const AnsiString& line)
{
    // The files appended to line by line are logs (the Remote, Batch, transfer and Internet
    // logs): their owner's only, as every log is.
    int fd = OpenLogFile(fileName);
    if (fd < 0)
        return;
    WriteAll(fd, line + kCrLf);
    ::close(fd);
}

void AppendTimestampedLine(const AnsiString& fileName, const AnsiString& text, bool withMilliseconds,
                           int64_t offsetMs)
{
    try {
        const char* format = withMilliseconds ? "yyyy/mm/dd hh:nn:ss.zzz" : "yyyy/mm/dd hh:nn:ss";
        // A TDateTime counts days, so an offset of 43200000 ms adds 0.5.
        TDateTime when = Now() + double(offsetMs) / MSecsPerDay;
        AppendTextLine(fileName, FormatDateTime(format, when, FormatSettings()) + " " + text);
    } catch (...) {
    }
}

bool GetAppVersion(Word& major, Word& minor, Word& release, Word& build)
{
    major = KYM_VERSION_MAJOR;
    minor = KYM_VERSION_MINOR;
    release = KYM_VERSION_RELEASE;
    build = KYM_VERSION_BUILD;
    return true;
}

AnsiString AppVersionText()
{
    Word major, minor, release, build;
    if (!GetAppVersion(major, minor, release, build))
        return AnsiString();
    return Format("%d.%d.%d.%d", major, minor, release, build);
}

AnsiString FileVersionText(const AnsiString& fileName, bool dateFlag)
{
    // Matched by file identity, so the program is recognised through a link or another spelling of
    // its path as well.
    bool ours = SameFile(fileName, ProgramFileName()) || SameFile(fileName, CurrentModuleFileName());
    AnsiString result = ours ? AppVersionText() : AnsiString("0.0.0.0");
    if (dateFlag) {
        TDateTime date = FileDateTime(fileName);
        if (date != 0)
            result += " " + FormatDateTime("yyyy/mm/dd hh:nn:ss", date, FormatSettings());
    }
    return result;
}

// Looks up this function's own address in the main program's segments. An address not found there
// belongs to a shared library.
bool CodeRunsInLibrary()
{
    TModuleSearch search;
    search.Address = reinterpret_cast<uintptr_t>(&CodeRunsInLibrary);
    dl_iterate_phdr(FindInMainProgram, &search);
    return !search.InMainProgram;
}

// dladdr names the object that contains this function's address. If it gives no name, the
// program's file is used instead.
AnsiString CurrentModuleFileName()
{
    if (!CodeRunsInLibrary())
        return ProgramFileName();
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&CurrentModuleFileName), &info) == 0 || info.dli_fname == nullptr)
        return ProgramFileName();
    return info.dli_fname;
}

bool HasSwitch(const AnsiString& name)
{
    // The whole parameter must match, so "/LOG:x" does not count as the switch LOG here, though
    // SwitchValue finds it.
    AnsiString wanted = "/" + AnsiUpperCase(name);
    for (int i = 1; i <= ParamCount(); ++i)
        if (AnsiUpperCase(ParamStr(i)) == wanted)
            return true;
    return false;
}

AnsiString SwitchValue(const AnsiString& name)
{
    AnsiString wanted = "/" + AnsiUpperCase(name);
    for (int i = 1; i <= ParamCount(); ++i) {
        AnsiString param = ParamStr(i);
        if (param.size() < wanted.size() || AnsiUpperCase(param.substr(0, wanted.size())) != wanted)
            continue;
        // Rejects longer names that merely begin alike: looking for LOG, "/LOGS" is passed over
        // and the search goes on, while "/log=a" yields "log=a" in the letter case typed.
        if (param.size() == wanted.size() || param[wanted.size()] == ':' || param[wanted.size()] == '=')
            return param.substr(1);
    }
    return AnsiString();
}

AnsiString SwitchArgument(const AnsiString& name, const AnsiString& def)
{
    AnsiString value = SwitchValue(name);
    // Cuts at the first separator only, so "/DIR:c:\x" gives "c:\x". A bare "/DIR" gives the
    // default, "/DIR:" the empty text.
    size_t cut = value.find_first_of(":=");
    return cut == AnsiString::npos ? def : value.substr(cut + 1);
}

} // namespace kym
