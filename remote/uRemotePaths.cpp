#include "remote/uRemotePaths.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uDebug.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"
#include "platform/sys/inifile.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "platform/sys/system.h"
#include "remote/uPacket.h"
#include "remote/uRemoteEngine.h"
#include "remote/uUpdateSign.h"

namespace kym {

AnsiString PrintableName(std::string_view name)
{
    AnsiString shown;
    for (char c : name.substr(0, 200))
        shown += (c >= 32 && c < 127) ? c : '?';
    return shown;
}

namespace {
bool Refuse(std::string_view name, const char* why)
{
    LogRefusal("Remote: refused name \"" + PrintableName(name) + "\": " + why);
    return false;
}

bool HasControlCharacter(std::string_view name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

// The parts of a name between its delimiters, "." steps not counted.
int NameDepth(std::string_view name)
{
    int depth = 0;
    size_t from = 0;
    while (from <= name.size()) {
        const size_t end = std::min(name.find_first_of("\\/", from), name.size());
        const std::string_view part = name.substr(from, end - from);
        depth += !part.empty() && part != ".";
        from = end + 1;
    }
    return depth;
}

AnsiString Lower(AnsiString s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return s;
}

bool SameFile(const AnsiString& a, const AnsiString& b)
{
    return !a.empty() && !b.empty() && Lower(a) == Lower(b);
}

// The same file under two names (links and "." steps resolved, the file may not exist yet).
bool SameTarget(const AnsiString& a, const AnsiString& b)
{
    if (SameFile(a, b))
        return true;
    std::error_code e1, e2;
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::path(a), e1);
    const auto cb = std::filesystem::weakly_canonical(std::filesystem::path(b), e2);
    return !e1 && !e2 && SameFile(ca.string(), cb.string());
}

bool IsHex(std::string_view s)
{
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Whether the path, its links followed, lies inside the folder (its links followed too).
bool ResolvesInside(const AnsiString& path, const AnsiString& folder)
{
    namespace fs = std::filesystem;
    std::error_code e1, e2;
    const fs::path inside = fs::weakly_canonical(fs::path(folder), e1);
    const fs::path real = fs::weakly_canonical(fs::path(path), e2);
    if (e1 || e2)
        return false;
    const std::string root = inside.string() + (inside.string().ends_with("/") ? "" : "/");
    const std::string full = real.string() + "/";
    return full.compare(0, root.size(), root) == 0;
}

// The name confined by its spelling must stay inside `folder` when its links are followed: a
// link to elsewhere already in the data root does not open the rest of the disk.
bool Confined(std::string_view name, AnsiString& nativePath, const AnsiString& folder)
{
    if (ResolvesInside(nativePath, folder))
        return true;
    nativePath.clear();
    return Refuse(name, "leads outside its folder through a link");
}
} // namespace

bool IsTransferFile(const AnsiString& path)
{
    const AnsiString lower = Lower(path);
    const size_t slash = lower.find_last_of('/');
    const std::string_view base =
        slash == AnsiString::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
    // A file on its way in ("~rx....tmp"), and an update waiting for the next start
    // ("upd" and 8 hex digits ".tmp").
    if (base.size() > 7 && base.starts_with("~rx") && base.ends_with(".tmp"))
        return true;
    return base.size() == 15 && base.starts_with("upd") && base.ends_with(".tmp") && IsHex(base.substr(3, 8));
}

AnsiString RemoteBindAddress()
{
    TIniFile ini(DataRoot() + "kym.ini");
    return ini.ReadString("Remote", "BindAddress", "");
}

namespace {
// A key file as the ini names it: under the data root, or absolute; its case matched as the
// data root matches names.
AnsiString KeyFileNamed(const AnsiString& name)
{
    if (name.empty())
        return name;
    return name[0] == '/' ? ResolvePathCase(name) : ExpandDataPath(name);
}

AnsiString ConfiguredKeyFile(const char* setting)
{
    TIniFile ini(DataRoot() + "kym.ini");
    return KeyFileNamed(ini.ReadString("Remote", setting, ""));
}

// The same file as the key: by name (case folded), by the name with its links followed, or as
// another link to the same file (a hard link by another name too).
bool SameFileAs(const AnsiString& path, const AnsiString& key)
{
    if (key.empty())
        return false;
    if (SameTarget(path, key))
        return true;
    struct stat a {}, b {};
    return stat(path.c_str(), &a) == 0 && stat(key.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

AnsiString UpdateKeyFile()
{
    return ConfiguredKeyFile("UpdatePublicKey");
}

AnsiString UpdatePrivateKeyFile()
{
    return ConfiguredKeyFile("UpdatePrivateKey");
}

namespace {
// Both key files from one reading of the ini: a listing asks about every file it shows.
struct TKeyFiles {
    AnsiString Public, Private;
};

TKeyFiles ConfiguredKeyFiles()
{
    TIniFile ini(DataRoot() + "kym.ini");
    TStringList remote;
    ini.ReadSectionValues("Remote", remote);
    return {KeyFileNamed(Trim(remote.Values("UpdatePublicKey"))),
            KeyFileNamed(Trim(remote.Values("UpdatePrivateKey")))};
}

bool IsKeyFile(const AnsiString& path, const TKeyFiles& keys)
{
    return SameFileAs(path, keys.Public) || SameFileAs(path, keys.Private);
}
} // namespace

bool IsUpdateKeyFile(const AnsiString& path)
{
    return IsKeyFile(path, ConfiguredKeyFiles());
}

void WarnPrivateKeyUnderDataRoot()
{
    const AnsiString key = UpdatePrivateKeyFile();
    if (key.empty() || !ResolvesInside(key, DataRoot()))
        return;
    // Written in a normal run too, as the unit's refusals are.
    Debug->LogTo(SystemLogTarget(),
                 "Remote: warning: the private update key lies under the data root (" + CompactDataPath(key) +
                     "); no peer may get, list, overwrite or delete it, but keep it off the units: move it out of "
                     "the data folder and name it in kym.ini by its full path",
                 true);
}

bool ResolvePeerPath(std::string_view name, AnsiString& nativePath)
{
    nativePath.clear();
    if (name.empty())
        return Refuse(name, "empty");
    if (name.find('\0') != std::string_view::npos)
        return Refuse(name, "NUL in name");
    if (HasControlCharacter(name))
        return Refuse(name, "a control character in the name");
    if (NameDepth(name) > kMaxPeerNameDepth)
        return Refuse(name, "too many folders deep");
    if (name.size() >= 2 && name[0] == '%') {
        char c = char(name[1] & ~0x20);
        if (c != 'W')
            return Refuse(name, "system folder");
        std::string_view rest = name.substr(2);
        while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/'))
            rest.remove_prefix(1);
        if (rest.empty() || !ConfineToDataRoot(rest, nativePath))
            return Refuse(name, "outside the data root");
        return Confined(name, nativePath, DataRoot());
    }
    if (name.size() >= 3 && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':' &&
        (name[2] == '\\' || name[2] == '/')) {
        std::string_view rest = name.substr(3);
        AnsiString under;
        if (rest.empty() || !ConfineToDataRoot(rest, under))
            return Refuse(name, "outside the drive folder");
        AnsiString root = DataRoot();
        if (under.compare(0, root.size(), root) != 0)
            return Refuse(name, "outside the drive folder");
        nativePath = ResolvePathCase(DriveFolder(name[0]) + under.substr(root.size()));
        return Confined(name, nativePath, DriveFolder(name[0]));
    }
    if (name[0] == '/' || name[0] == '\\')
        return Refuse(name, "absolute or UNC name");
    if (!ConfineToDataRoot(name, nativePath))
        return Refuse(name, "absolute, URL or \"..\"");
    return Confined(name, nativePath, DataRoot());
}

namespace {
bool ProtectedName(const AnsiString& path, const TKeyFiles& keys)
{
    AnsiString lower = Lower(path);
    size_t slash = lower.find_last_of('/');
    AnsiString base = slash == AnsiString::npos ? lower : lower.substr(slash + 1);
    if (SameFile(path, ProgramFileName()))
        return true;
    // Code the program or a plug-in host could load, wherever it lies ("x.so", "x.so.1.2"); the
    // signature an update of a library brings ("x.so.sig") is no code.
    if (base.ends_with(".so") || (base.find(".so.") != AnsiString::npos && !base.ends_with(".sig")))
        return true;
    if (IsTransferFile(path))
        return true;
    // The keys that decide which updates install and sign them, and the record of the releases
    // taken (with the temporary files it is rewritten through).
    if (IsKeyFile(path, keys) || base.starts_with(Lower(kUpdateReleasesFile)))
        return true;
    // Every "pending.ini" is protected, the pending renames among them (so that file, whose
    // name's case is looked up in the data root's folder, is not looked up here on each check),
    // and "pending.new", which they are rewritten through.
    if (base == "kym.ini" || base == "pending.ini" || base == "pending.new")
        return true;
    if (SameFile(path, SystemSettingsFile()))
        return true;
    for (THKey root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        if (SameFile(path, RegistryFileName(root)) || SameFile(path, RegistryFileName(root) + ".lock"))
            return true;
    if (base.ends_with(".reg") && (base.starts_with("hklm") || base.starts_with("hkcu") || base.starts_with("hkcr")))
        return true;
    return false;
}

// The path and every folder on its way below the data root: a protected name made a folder
// ("PENDING.INI\x.txt") would stand where the file must go and keep it out for good.
bool ProtectedOnTheWay(const AnsiString& path, const TKeyFiles& keys)
{
    if (ProtectedName(path, keys))
        return true;
    const AnsiString root = DataRoot();
    if (root.empty() || path.compare(0, root.size(), root) != 0)
        return false;
    for (size_t slash = path.find('/', root.size()); slash != AnsiString::npos; slash = path.find('/', slash + 1))
        if (slash > root.size() && ProtectedName(path.substr(0, slash), keys))
            return true;
    return false;
}
} // namespace

bool IsProtectedFile(const AnsiString& path)
{
    const TKeyFiles keys = ConfiguredKeyFiles();
    if (ProtectedOnTheWay(path, keys))
        return true;
    // A link by another name to a protected file is protected too.
    std::error_code error;
    const AnsiString real = std::filesystem::weakly_canonical(std::filesystem::path(path), error).string();
    return !error && real != path && ProtectedOnTheWay(real, keys);
}

bool MatchConfined(const AnsiString& path)
{
    const AnsiString stored = CompactDataPath(path);
    if (stored.empty() || stored[0] == '/')
        return Refuse(path, "outside the data root");
    const AnsiString folder = stored.size() >= 2 && stored[1] == ':' ? DriveFolder(stored[0]) : DataRoot();
    if (!ResolvesInside(path, folder))
        return Refuse(stored, "leads outside its folder through a link");
    return !IsUpdateKeyFile(path) || Refuse(stored, "an update key");
}

bool ResolvePeerFile(std::string_view name, AnsiString& nativePath)
{
    if (!ResolvePeerPath(name, nativePath))
        return false;
    // A name ending in a delimiter names a folder, not a file.
    if (name.back() == '/' || name.back() == '\\') {
        Refuse(name, "a folder, not a file");
        nativePath.clear();
        return false;
    }
    if (IsProtectedFile(nativePath)) {
        Refuse(name, "protected file");
        nativePath.clear();
        return false;
    }
    return true;
}

void WalkReferences(std::string_view bytes, const std::function<void(const AnsiString& name)>& onName)
{
    if (bytes.size() < 4)
        return;
    uint32_t signature = GetU32(bytes.data());
    if (signature != kPageSignature && signature != kScheduleSignature)
        return;
    size_t pos = 4;
    while (pos + 8 <= bytes.size()) {
        int32_t kind = int32_t(GetU32(bytes.data() + pos));
        int32_t size = int32_t(GetU32(bytes.data() + pos + 4));
        if (kind == 0)
            return;
        if (size < 4 || size_t(size) - 4 > bytes.size() - pos - 8)
            return;
        if (kind == 5) {
            AnsiString name(bytes.data() + pos + 8, size_t(size) - 4);
            while (!name.empty() && name.back() == '\0')
                name.pop_back();
            if (!name.empty())
                onName(name);
        }
        pos += 8 + size_t(size) - 4;
    }
}

AnsiString PathFolder(const AnsiString& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == AnsiString::npos ? AnsiString() : path.substr(0, slash + 1);
}

AnsiString PathLeaf(const AnsiString& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == AnsiString::npos ? path : path.substr(slash + 1);
}

} // namespace kym
