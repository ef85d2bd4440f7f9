#include "platform/sys/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/rtl/strings.h"
#include "platform/sys/inifile.h"
#include "platform/sys/namefold.h"

namespace kym {

namespace {

AnsiString WithTrailingSlash(AnsiString folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

AnsiString CurrentDirectory()
{
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return AnsiString();
        buffer.resize(buffer.size() * 2);
    }
    return AnsiString(buffer.data());
}

AnsiString MakeAbsolute(const AnsiString& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    return WithTrailingSlash(CurrentDirectory()) + path;
}

std::mutex RootLock;
AnsiString OverriddenRoot;
// The data root is taken from the environment on every call, made absolute once per value
// so that later changes of the current folder do not move it.
AnsiString EnvRootSeen;
AnsiString EnvRootAbsolute;

// ---- Case-insensitive resolution ---------------------------------------------------------

// A change inside a folder within this many seconds of reading its listing may share the
// folder's time stamp with the listing (coarse file-system clocks), so such a listing is
// read again rather than trusted.
constexpr time_t kRacyListingSeconds = 2;
constexpr size_t kMaxCachedFolders = 4096;

struct TFolderListing {
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified{};
    timespec Changed{};
    time_t ReadAt = 0;
    // Folded name -> the names on disk that fold alike, byte-wise smallest first.
    std::map<std::u32string, std::vector<AnsiString>> Names;
};

std::mutex CacheLock;
std::map<AnsiString, TFolderListing> ListingCache;

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool ListingIsCurrent(const TFolderListing& listing, const struct stat& st)
{
    return listing.Device == st.st_dev && listing.Inode == st.st_ino && SameTime(listing.Modified, st.st_mtim)
        && SameTime(listing.Changed, st.st_ctim) && st.st_mtim.tv_sec + kRacyListingSeconds < listing.ReadAt
        && st.st_ctim.tv_sec + kRacyListingSeconds < listing.ReadAt;
}

std::optional<TFolderListing> ReadListing(const AnsiString& folder, const struct stat& st)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    TFolderListing listing;
    listing.Device = st.st_dev;
    listing.Inode = st.st_ino;
    listing.Modified = st.st_mtim;
    listing.Changed = st.st_ctim;
    listing.ReadAt = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        listing.Names[FoldFileName(name)].emplace_back(name);
    }
    ::closedir(dir);
    for (auto& [folded, names] : listing.Names)
        std::sort(names.begin(), names.end());
    return listing;
}

// The real spelling of `component` inside `folder` (absolute, with a trailing '/'),
// or nothing when no entry matches without regard to case. Called with CacheLock held.
std::optional<AnsiString> FindInFolder(const AnsiString& folder, const AnsiString& component)
{
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ListingCache.erase(folder);
        return std::nullopt;
    }
    auto cached = ListingCache.find(folder);
    if (cached == ListingCache.end() || !ListingIsCurrent(cached->second, st)) {
        std::optional<TFolderListing> listing = ReadListing(folder, st);
        if (!listing)
            return std::nullopt;
        if (ListingCache.size() >= kMaxCachedFolders)
            ListingCache.clear();
        cached = ListingCache.insert_or_assign(folder, std::move(*listing)).first;
    }
    auto hit = cached->second.Names.find(FoldFileName(component));
    if (hit == cached->second.Names.end())
        return std::nullopt;
    const std::vector<AnsiString>& names = hit->second;
    if (std::find(names.begin(), names.end(), component) != names.end())
        return component;
    return names.front();
}

// True when the folder holds an entry of exactly this name (a dangling link counts, as it
// does in a listing).
bool ExistsExactly(const AnsiString& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

AnsiString ProgramFileName()
{
    static const AnsiString name = [] {
        std::vector<char> buffer(4096);
        for (;;) {
            ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0)
                return AnsiString();
            if (size_t(n) < buffer.size())
                return AnsiString(buffer.data(), size_t(n));
            buffer.resize(buffer.size() * 2);
        }
    }();
    return name;
}

AnsiString ProgramDir()
{
    const AnsiString name = ProgramFileName();
    const size_t slash = name.rfind('/');
    return slash == AnsiString::npos ? AnsiString("./") : name.substr(0, slash + 1);
}

namespace {

// The folders named by a list of paths relative to the program's folder, separated by ':',
// that exist; each resolved (no "..", no links) and given once.
std::vector<AnsiString> FoldersBeside(const AnsiString& programFile, std::string_view relatives)
{
    std::vector<AnsiString> folders;
    const size_t slash = programFile.rfind('/');
    if (slash == AnsiString::npos)
        return folders;
    const AnsiString base = programFile.substr(0, slash + 1);
    while (!relatives.empty()) {
        const size_t colon = relatives.find(':');
        const std::string_view relative = relatives.substr(0, colon);
        relatives = colon == std::string_view::npos ? std::string_view() : relatives.substr(colon + 1);
        char resolved[PATH_MAX];
        struct stat st{};
        const AnsiString candidate = base + AnsiString(relative);
        if (!::realpath(candidate.c_str(), resolved) || ::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const AnsiString folder = WithTrailingSlash(resolved);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}

} // namespace

std::vector<AnsiString> PluginFoldersOfProgram(const AnsiString& programFile)
{
    return FoldersBeside(programFile, KYM_PLUGIN_DIRS_FROM_PROGRAM);
}

std::vector<AnsiString> DataFoldersOfProgram(const AnsiString& programFile)
{
    return FoldersBeside(programFile, KYM_DATA_DIRS_FROM_PROGRAM);
}

std::vector<AnsiString> ProgramPluginFolders()
{
    return PluginFoldersOfProgram(ProgramFileName());
}

std::vector<AnsiString> ProgramDataFolders()
{
    return DataFoldersOfProgram(ProgramFileName());
}

AnsiString DataRoot()
{
    std::lock_guard lock(RootLock);
    if (!OverriddenRoot.empty())
        return OverriddenRoot;
    const char* env = std::getenv("KYM_DATA_ROOT");
    if (env && *env) {
        if (EnvRootSeen != env) {
            EnvRootSeen = env;
            EnvRootAbsolute = WithTrailingSlash(MakeAbsolute(env));
        }
        return EnvRootAbsolute;
    }
    return ProgramDir();
}

void SetDataRoot(const AnsiString& folder)
{
    std::lock_guard lock(RootLock);
    OverriddenRoot = folder.empty() ? AnsiString() : WithTrailingSlash(MakeAbsolute(folder));
}

AnsiString SlashPath(std::string_view windowsPath)
{
    AnsiString result(windowsPath);
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

AnsiString ResolvePathCase(const AnsiString& nativePath)
{
    if (nativePath.empty())
        return nativePath;
    // A path that exists as spelled resolves to itself (every component is found exactly), so
    // no folder needs listing: a busy folder on the way (such as /tmp) is not read again and
    // again while its listing is too fresh to trust.
    if (struct stat exact{}; ::stat(nativePath.c_str(), &exact) == 0)
        return nativePath;
    const bool absolute = nativePath[0] == '/';
    // Listings are cached under absolute folder names: a relative path means another
    // folder after the current folder changes.
    const AnsiString cwd = absolute ? AnsiString() : CurrentDirectory();
    AnsiString folder = absolute ? AnsiString("/") : WithTrailingSlash(cwd);
    AnsiString result = absolute ? AnsiString("/") : AnsiString();
    bool resolving = absolute || !cwd.empty();

    std::lock_guard lock(CacheLock);
    size_t start = absolute ? 1 : 0;
    while (start <= nativePath.size()) {
        size_t end = nativePath.find('/', start);
        const bool last = end == AnsiString::npos;
        if (last)
            end = nativePath.size();
        AnsiString component = nativePath.substr(start, end - start);
        if (resolving && !component.empty() && component != "." && component != "..") {
            // A name spelled exactly as on disk needs no listing: reading a large folder
            // again for every file while its listing is too fresh to trust cost milliseconds.
            if (!ExistsExactly(folder + component)) {
                if (auto real = FindInFolder(folder, component))
                    component = *real;
                else
                    resolving = false; // what follows a missing component cannot exist either
            }
        }
        result += component;
        folder += component;
        if (last)
            break;
        result += '/';
        folder += '/';
        start = end + 1;
    }
    return result;
}

void InvalidatePathCache()
{
    std::lock_guard lock(CacheLock);
    ListingCache.clear();
}

AnsiString DriveFolder(char letter)
{
    if (!IsLetter(letter))
        return AnsiString();
    const char upper = char(letter & ~0x20);
    const AnsiString root = DataRoot();
    TIniFile ini(ResolvePathCase(root + "kym.ini"));
    AnsiString mapped = Trim(ini.ReadString("Drives", AnsiString(1, upper), ""));
    if (mapped.empty())
        return root + "_" + AnsiString(1, upper) + "_/";
    mapped = SlashPath(mapped);
    if (mapped[0] != '/')
        mapped = root + mapped;
    return WithTrailingSlash(mapped);
}

bool ConfineToDataRoot(std::string_view name, AnsiString& nativePath)
{
    nativePath.clear();
    if (name.empty() || name[0] == '/' || name[0] == '\\')
        return false;
    if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;

    AnsiString cleaned;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view component = name.substr(start, end - start);
        if (component == "..")
            return false;
        if (!component.empty() && component != ".") {
            if (!cleaned.empty())
                cleaned += '/';
            cleaned += component;
        }
        start = end + 1;
    }
    if (cleaned.empty())
        return false;
    const char lastChar = name.back();
    if (lastChar == '/' || lastChar == '\\')
        cleaned += '/';
    nativePath = ResolvePathCase(DataRoot() + cleaned);
    return true;
}

} // namespace kym
