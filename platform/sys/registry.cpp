#include "platform/sys/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace kym {

namespace {

constexpr std::string_view kFileHeader = "Windows Registry Editor Version 5.00";

// Value types as the .reg format numbers them.
enum : uint32_t { kRegNone = 0, kRegString = 1, kRegExpandString = 2, kRegBinary = 3, kRegDword = 4 };

struct TRegValue {
    AnsiString Name; // "" is the key's default value
    uint32_t Type = kRegNone;
    // Strings hold their Windows-1252 text, a DWORD its 4 bytes little-endian, all other
    // types their raw bytes.
    std::string Data;
};

struct TRegKeyNode {
    AnsiString Path; // below the root, components joined by '\'; "" is the root itself
    std::vector<TRegValue> Values;
};

struct THive {
    std::vector<TRegKeyNode> Keys;                   // file order; Keys[0] is the root
    std::unordered_map<AnsiString, size_t> Index;    // upper-case path -> position in Keys
    // The file the keys came from, held open so that its inode cannot be reused by a later
    // version while we compare against it.
    int HeldFd = -1;
    struct stat Loaded{};
    bool Valid = false;
};

std::mutex RegistryLock;
std::map<AnsiString, THive> Hives; // by file name

// ---- Names and paths -------------------------------------------------------------------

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

// Empty components ("A\\B", a trailing "\") are dropped as the original's key functions did.
AnsiString NormalizeKeyPath(std::string_view path)
{
    AnsiString result;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start) {
            if (!result.empty())
                result += '\\';
            result += path.substr(start, end - start);
        }
        start = end + 1;
    }
    return result;
}

AnsiString ParentPath(const AnsiString& path)
{
    size_t slash = path.rfind('\\');
    return slash == AnsiString::npos ? AnsiString() : path.substr(0, slash);
}

bool IsBelow(const AnsiString& path, const AnsiString& ancestor)
{
    if (ancestor.empty())
        return !path.empty();
    return path.size() > ancestor.size() && path[ancestor.size()] == '\\' && StartsText(ancestor, path);
}

bool HasBadNameChar(std::string_view name)
{
    return name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// ---- Hive operations -------------------------------------------------------------------

void RebuildIndex(THive& hive)
{
    hive.Index.clear();
    for (size_t i = 0; i < hive.Keys.size(); ++i)
        hive.Index.emplace(AnsiUpperCase(hive.Keys[i].Path), i);
}

void ResetHive(THive& hive)
{
    hive.Keys.assign(1, TRegKeyNode{});
    RebuildIndex(hive);
}

TRegKeyNode* FindKey(THive& hive, const AnsiString& path)
{
    auto it = hive.Index.find(AnsiUpperCase(path));
    return it == hive.Index.end() ? nullptr : &hive.Keys[it->second];
}

// Loading keeps file order; a section whose parents were never listed gets them first.
TRegKeyNode& AppendKey(THive& hive, const AnsiString& path)
{
    if (TRegKeyNode* existing = FindKey(hive, path))
        return *existing;
    AppendKey(hive, ParentPath(path));
    hive.Keys.push_back(TRegKeyNode{path, {}});
    hive.Index.emplace(AnsiUpperCase(path), hive.Keys.size() - 1);
    return hive.Keys.back();
}

// A new key goes after its parent's last descendant, so that enumeration keeps the order
// in which subkeys were made.
TRegKeyNode& CreateKey(THive& hive, const AnsiString& path)
{
    if (TRegKeyNode* existing = FindKey(hive, path))
        return *existing;
    const AnsiString parent = ParentPath(path);
    const AnsiString parentPath = CreateKey(hive, parent).Path;
    size_t insertAt = hive.Index[AnsiUpperCase(parentPath)] + 1;
    for (size_t i = insertAt; i < hive.Keys.size(); ++i)
        if (IsBelow(hive.Keys[i].Path, parentPath))
            insertAt = i + 1;
    // The new key takes the existing spelling of its parents.
    const AnsiString name = path.substr(parent.empty() ? 0 : parent.size() + 1);
    hive.Keys.insert(hive.Keys.begin() + std::ptrdiff_t(insertAt),
        TRegKeyNode{parentPath.empty() ? name : parentPath + "\\" + name, {}});
    RebuildIndex(hive);
    return hive.Keys[insertAt];
}

bool EraseKey(THive& hive, const AnsiString& path)
{
    TRegKeyNode* key = FindKey(hive, path);
    if (!key || path.empty())
        return false;
    const AnsiString stored = key->Path;
    std::erase_if(hive.Keys, [&](const TRegKeyNode& k) { return SameText(k.Path, stored) || IsBelow(k.Path, stored); });
    RebuildIndex(hive);
    return true;
}

TRegValue* FindValue(TRegKeyNode& key, const AnsiString& name)
{
    for (TRegValue& value : key.Values)
        if (SameText(value.Name, name))
            return &value;
    return nullptr;
}

// ---- Text conversions ------------------------------------------------------------------

void AppendUtf8(AnsiString& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Registry strings are UTF-16LE with a terminating zero.
std::string AnsiToUtf16Bytes(std::string_view ansi)
{
    std::string bytes;
    bytes.reserve(ansi.size() * 2 + 2);
    for (char c : ansi) {
        const uint32_t cp = AnsiCharToUnicode(static_cast<unsigned char>(c)); // always in the BMP
        bytes += char(cp & 0xFF);
        bytes += char(cp >> 8);
    }
    bytes.append(2, '\0');
    return bytes;
}

// Up to the first zero, as the original's string readers stopped there.
AnsiString Utf16BytesToAnsi(std::string_view bytes)
{
    AnsiString utf8;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t unit = uint8_t(bytes[i]) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            uint32_t low = uint8_t(bytes[i + 2]) | (uint32_t(uint8_t(bytes[i + 3])) << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(utf8, unit);
    }
    return Utf8ToAnsi(utf8);
}

AnsiString Quote(std::string_view ansi)
{
    AnsiString out = "\"";
    for (char c : AnsiToUtf8(ansi)) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// ---- Writing the file ------------------------------------------------------------------

constexpr size_t kHexLineWidth = 77;

void AppendHexList(AnsiString& line, AnsiString& out, std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        line += digits[b >> 4];
        line += digits[b & 15];
        if (i + 1 < bytes.size()) {
            line += ',';
            if (line.size() >= kHexLineWidth) {
                out += line + "\\\n";
                line = "  ";
            }
        }
    }
}

void AppendValue(AnsiString& out, const TRegValue& value)
{
    AnsiString line = value.Name.empty() ? AnsiString("@") : Quote(value.Name);
    line += '=';
    const bool plainString = value.Type == kRegString && value.Data.find_first_of("\r\n") == std::string::npos;
    if (plainString) {
        line += Quote(value.Data);
    } else if (value.Type == kRegDword && value.Data.size() == 4) {
        uint32_t n = uint8_t(value.Data[0]) | uint32_t(uint8_t(value.Data[1])) << 8
            | uint32_t(uint8_t(value.Data[2])) << 16 | uint32_t(uint8_t(value.Data[3])) << 24;
        line += "dword:" + LowerCase(IntToHex(n, 8));
    } else {
        // Strings with line breaks cannot stand between quotes; they are kept as UTF-16
        // like expand strings.
        const bool text = value.Type == kRegString || value.Type == kRegExpandString;
        line += value.Type == kRegBinary ? AnsiString("hex:") : "hex(" + LowerCase(IntToHex(value.Type, 1)) + "):";
        AppendHexList(line, out, text ? AnsiToUtf16Bytes(value.Data) : value.Data);
    }
    out += line + "\n";
}

AnsiString Serialize(const THive& hive, THKey root)
{
    AnsiString out(kFileHeader);
    out += "\n\n";
    for (const TRegKeyNode& key : hive.Keys) {
        if (key.Path.empty() && key.Values.empty())
            continue;
        out += "[" + AnsiString(RootName(root));
        if (!key.Path.empty())
            out += "\\" + AnsiToUtf8(key.Path);
        out += "]\n";
        for (const TRegValue& value : key.Values)
            AppendValue(out, value);
        out += "\n";
    }
    return out;
}

// ---- Reading the file ------------------------------------------------------------------

// A quoted text from s[pos] (the opening quote); pos ends after the closing quote.
bool ParseQuoted(std::string_view s, size_t& pos, AnsiString& utf8)
{
    utf8.clear();
    if (pos >= s.size() || s[pos] != '"')
        return false;
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"'))
            c = s[++pos];
        utf8 += c;
    }
    return false;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ParseHexNumber(std::string_view s, size_t maxDigits, uint32_t& n)
{
    if (s.empty() || s.size() > maxDigits)
        return false;
    n = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0)
            return false;
        n = (n << 4) | uint32_t(d);
    }
    return true;
}

bool ParseHexList(std::string_view s, std::string& bytes)
{
    bytes.clear();
    const AnsiString all = Trim(s);
    if (all.empty())
        return true;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == AnsiString::npos)
            end = all.size();
        const AnsiString item = Trim(std::string_view(all).substr(start, end - start));
        uint32_t b = 0;
        if (item.empty() && end == all.size() && start > 0)
            break; // a trailing comma
        if (!ParseHexNumber(item, 2, b))
            return false;
        bytes += char(b);
        start = end + 1;
    }
    return true;
}

// One "name"=data line (continuations already joined); false for anything unreadable.
bool ParseValueLine(std::string_view line, TRegValue& value)
{
    size_t pos = 0;
    AnsiString utf8;
    if (line[0] == '@') {
        value.Name.clear();
        pos = 1;
    } else if (ParseQuoted(line, pos, utf8)) {
        value.Name = Utf8ToAnsi(utf8);
    } else {
        return false;
    }
    const AnsiString rest = Trim(line.substr(pos));
    if (rest.empty() || rest[0] != '=')
        return false;
    const AnsiString data = Trim(std::string_view(rest).substr(1));
    if (data.starts_with('"')) {
        size_t p = 0;
        if (!ParseQuoted(data, p, utf8) || !Trim(std::string_view(data).substr(p)).empty())
            return false;
        value.Type = kRegString;
        value.Data = Utf8ToAnsi(utf8);
        return true;
    }
    if (StartsText("dword:", data)) {
        uint32_t n = 0;
        if (!ParseHexNumber(std::string_view(data).substr(6), 8, n))
            return false;
        value.Type = kRegDword;
        value.Data = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
        return true;
    }
    uint32_t type = kRegBinary;
    size_t listStart;
    if (StartsText("hex:", data)) {
        listStart = 4;
    } else if (StartsText("hex(", data)) {
        size_t close = data.find("):");
        if (close == AnsiString::npos || !ParseHexNumber(std::string_view(data).substr(4, close - 4), 8, type))
            return false;
        listStart = close + 2;
    } else {
        return false;
    }
    std::string bytes;
    if (!ParseHexList(std::string_view(data).substr(listStart), bytes))
        return false;
    value.Type = type;
    value.Data = (type == kRegString || type == kRegExpandString) ? Utf16BytesToAnsi(bytes) : bytes;
    return true;
}

// The key path of a section header of this root; false for other roots, deletions and
// damaged headers.
bool ParseSection(std::string_view line, THKey root, AnsiString& path)
{
    size_t close = line.rfind(']');
    if (close == std::string_view::npos || close < 1)
        return false;
    const std::string_view inner = line.substr(1, close - 1);
    const std::string_view rootName = RootName(root);
    if (!StartsText(rootName, inner))
        return false;
    const std::string_view rest = inner.substr(rootName.size());
    if (!rest.empty() && rest[0] != '\\')
        return false;
    path = NormalizeKeyPath(Utf8ToAnsi(rest));
    return !HasBadNameChar(path);
}

void SetValue(TRegKeyNode& key, TRegValue value)
{
    if (TRegValue* existing = FindValue(key, value.Name)) {
        existing->Type = value.Type;
        existing->Data = std::move(value.Data);
    } else {
        key.Values.push_back(std::move(value));
    }
}

void Parse(std::string_view text, THKey root, THive& hive)
{
    ResetHive(hive);
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    TRegKeyNode* current = nullptr;
    size_t pos = 0;
    auto nextLine = [&](AnsiString& line) {
        if (pos >= text.size())
            return false;
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        return true;
    };
    AnsiString line;
    while (nextLine(line)) {
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            AnsiString path;
            current = ParseSection(line, root, path) ? &AppendKey(hive, path) : nullptr;
            continue;
        }
        if (!current)
            continue;
        // Long hex lists continue on the next lines after a trailing backslash.
        AnsiString more;
        while (line.back() == '\\' && line.find("=hex") != AnsiString::npos && nextLine(more)) {
            line.pop_back();
            line += more;
        }
        TRegValue value;
        if (ParseValueLine(line, value))
            SetValue(*current, std::move(value));
    }
}

// ---- Sharing the file between processes --------------------------------------------------

bool SameTimespec(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void DropHeldFile(THive& hive)
{
    if (hive.HeldFd >= 0)
        ::close(hive.HeldFd);
    hive.HeldFd = -1;
}

bool UpToDate(const THive& hive, const struct stat& now)
{
    if (!hive.Valid || hive.HeldFd < 0)
        return false;
    const struct stat& was = hive.Loaded;
    return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_size == was.st_size
        && SameTimespec(now.st_mtim, was.st_mtim) && SameTimespec(now.st_ctim, was.st_ctim);
}

// Makes the hive reflect the file as it is now. Called with RegistryLock held.
void Refresh(THive& hive, const AnsiString& fileName, THKey root)
{
    struct stat now{};
    if (::stat(fileName.c_str(), &now) != 0) {
        DropHeldFile(hive);
        ResetHive(hive);
        hive.Valid = true;
        return;
    }
    if (UpToDate(hive, now))
        return;
    DropHeldFile(hive);
    ResetHive(hive);
    hive.Valid = false;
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
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    Parse(text, root, hive);
    hive.HeldFd = fd;
    hive.Loaded = opened;
    hive.Valid = true;
}

constexpr size_t kMaxHives = 16;

THive& HiveFor(const AnsiString& fileName)
{
    // Tests point the registry at many folders in turn; forgetting old ones releases
    // their held files.
    if (Hives.size() >= kMaxHives && !Hives.contains(fileName)) {
        for (auto& [name, old] : Hives)
            DropHeldFile(old);
        Hives.clear();
    }
    THive& hive = Hives[fileName];
    if (hive.Keys.empty())
        ResetHive(hive);
    return hive;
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
void HoldWrittenFile(THive& hive, const AnsiString& fileName)
{
    DropHeldFile(hive);
    hive.Valid = false;
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::fstat(fd, &hive.Loaded) != 0) {
        ::close(fd);
        return;
    }
    hive.HeldFd = fd;
    hive.Valid = true;
}

// Reads the current file, applies the change and writes the result back while holding the
// lock file, so that concurrent writers in other processes never lose each other's updates.
// A change that needs no write succeeds even where the file cannot be written.
bool Modify(THKey root, const std::function<TChange(THive&)>& change)
{
    const AnsiString fileName = RegistryFileName(root);
    std::lock_guard lock(RegistryLock);
    THive& hive = HiveFor(fileName);
    ForceDirectories(fileName.substr(0, fileName.rfind('/') + 1), true);
    TFileLock fileLock(fileName);
    Refresh(hive, fileName, root);
    if (!hive.Valid)
        return false; // an unreadable file is never overwritten
    const TChange result = change(hive);
    if (result != TChange::Changed)
        return result == TChange::Unchanged;
    if (!fileLock.Held() || !WriteFileAtomic(fileName, Serialize(hive, root), true)) {
        DropHeldFile(hive); // forget the change that did not reach the file
        hive.Valid = false;
        return false;
    }
    HoldWrittenFile(hive, fileName);
    return true;
}

// Runs a reader against the hive as it is in the file now.
template <typename F> auto Inspect(THKey root, F&& reader)
{
    const AnsiString fileName = RegistryFileName(root);
    std::lock_guard lock(RegistryLock);
    THive& hive = HiveFor(fileName);
    Refresh(hive, fileName, root);
    return reader(hive);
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

namespace {

AnsiString ResolveKey(const AnsiString& key, bool open, const AnsiString& current)
{
    if (!key.empty() && key[0] == '\\')
        return NormalizeKeyPath(key);
    if (!open || current.empty())
        return NormalizeKeyPath(key);
    return NormalizeKeyPath(current + "\\" + key);
}

} // namespace

bool TRegistry::OpenKey(const AnsiString& key, bool canCreate)
{
    const AnsiString path = ResolveKey(key, FOpen, FCurrentPath);
    if (HasBadNameChar(path))
        return false;
    bool ok;
    if (canCreate) {
        ok = Modify(FRoot, [&](THive& hive) {
            if (FindKey(hive, path))
                return TChange::Unchanged;
            CreateKey(hive, path);
            return TChange::Changed;
        });
    } else {
        ok = Inspect(FRoot, [&](THive& hive) { return FindKey(hive, path) != nullptr; });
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
    return Inspect(FRoot, [&](THive& hive) { return FindKey(hive, path) != nullptr; });
}

bool TRegistry::DeleteKey(const AnsiString& key)
{
    const AnsiString path = ResolveKey(key, FOpen, FCurrentPath);
    if (path.empty())
        return false;
    return Modify(FRoot, [&](THive& hive) { return EraseKey(hive, path) ? TChange::Changed : TChange::Failed; });
}

bool TRegistry::ValueExists(const AnsiString& name)
{
    if (!FOpen)
        return false;
    return Inspect(FRoot, [&](THive& hive) {
        TRegKeyNode* key = FindKey(hive, FCurrentPath);
        return key && FindValue(*key, name);
    });
}

bool TRegistry::DeleteValue(const AnsiString& name)
{
    if (!FOpen || FReadOnly)
        return false;
    return Modify(FRoot, [&](THive& hive) {
        TRegKeyNode* key = FindKey(hive, FCurrentPath);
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
    return Inspect(FRoot, [&](THive& hive) {
        TRegKeyNode* key = FindKey(hive, FCurrentPath);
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
    const std::vector<AnsiString> found = Inspect(FRoot, [&](THive& hive) {
        std::vector<AnsiString> list;
        if (TRegKeyNode* key = FindKey(hive, FCurrentPath))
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
    const std::vector<AnsiString> found = Inspect(FRoot, [&](THive& hive) {
        std::vector<AnsiString> list;
        const TRegKeyNode* parent = FindKey(hive, FCurrentPath);
        if (!parent)
            return list;
        const AnsiString parentPath = parent->Path;
        for (const TRegKeyNode& key : hive.Keys)
            if (IsBelow(key.Path, parentPath)) {
                const std::string_view rest = std::string_view(key.Path).substr(parentPath.empty() ? 0 : parentPath.size() + 1);
                if (rest.find('\\') == std::string_view::npos)
                    list.emplace_back(rest);
            }
        return list;
    });
    for (const AnsiString& name : found)
        names.Add(name);
}

namespace {

// A copy of the named value of the open key, or nothing.
std::optional<TRegValue> LookUp(THKey root, bool open, const AnsiString& path, const AnsiString& name)
{
    if (!open)
        return std::nullopt;
    return Inspect(root, [&](THive& hive) -> std::optional<TRegValue> {
        TRegKeyNode* key = FindKey(hive, path);
        TRegValue* value = key ? FindValue(*key, name) : nullptr;
        if (!value)
            return std::nullopt;
        return *value;
    });
}

} // namespace

AnsiString TRegistry::ReadString(const AnsiString& name)
{
    std::optional<TRegValue> value = LookUp(FRoot, FOpen, FCurrentPath, name);
    if (!value)
        RaiseGetFailed(name);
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
        RaiseGetFailed(name);
    const TRegDataType type = DataTypeOf(value->Type);
    const int size = DataSizeOf(*value);
    if ((type != TRegDataType::rdBinary && type != TRegDataType::rdUnknown) || size > bufSize || (size > 0 && !buffer))
        RaiseInvalidType(name);
    if (size > 0)
        std::memcpy(buffer, value->Data.data(), size_t(size));
    return size;
}

namespace {

void StoreValue(THKey root, bool open, bool readOnly, const AnsiString& path, const AnsiString& name, uint32_t type,
    std::string data)
{
    if (!open || readOnly || HasBadNameChar(name))
        RaiseSetFailed(name);
    const bool ok = Modify(root, [&](THive& hive) {
        TRegKeyNode* key = FindKey(hive, path);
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
