/*
 * Converts .reg text to an in-memory set of registry keys and back. Parse reads line by line:
 * ParseSection picks the key for the values that follow, ParseValueLine decodes each of them and
 * SetValue stores it; Serialize walks the keys in stored order and writes them through
 * AppendKeyText and AppendValue. The file is UTF-8 while names and strings in memory are
 * single-byte ANSI, so both directions convert at that border. Keys lie in one flat vector,
 * parents before their descendants, with an index from upper-case path to position that must
 * follow every shift. Key pointers and references point into that vector and last only until keys
 * are added or erased.
 */
#include "platform/sys/regfile.h"

#include <algorithm>

#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Serialize writes this as the first line; Parse does not check it and drops it like other text
// before the first section.
constexpr std::string_view kFileHeader = "Windows Registry Editor Version 5.00";

// "A\B\C" gives "A\B", while "A" gives "", the root. AppendKey and CreateKey climb by this until
// they meet a key that exists, at the latest the root.
AnsiString ParentPath(const AnsiString& path)
{
    size_t slash = path.rfind('\\');
    return slash == AnsiString::npos ? AnsiString() : path.substr(0, slash);
}

// The character after the ancestor must be a separator: "Soft\App" is below "Soft", but "Software"
// is not. A path is not below itself.
bool IsBelow(const AnsiString& path, const AnsiString& ancestor)
{
    // Paths under the root carry no leading separator, so the test below would miss them.
    if (ancestor.empty())
        return !path.empty();
    return path.size() > ancestor.size() && path[ancestor.size()] == '\\' && StartsText(ancestor, path);
}

// Registry strings are UTF-16LE with a terminating zero.
std::string AnsiToUtf16Bytes(std::string_view ansi)
{
    // Low byte first: "A" becomes 41 00, then 00 00 for the terminating zero.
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

// A string value holds its text up to the first zero, as the original's string readers
// stopped there and as values are stored (TRegistry::WriteString); read from either form of
// the file, quoted or UTF-16, the same text.
AnsiString UpToFirstZero(AnsiString text)
{
    // Without a zero, find gives npos, the largest size_t, so min keeps the whole length.
    text.resize(std::min(text.size(), text.find('\0')));
    return text;
}

// Up to the first zero, as the original's string readers stopped there.
AnsiString Utf16BytesToAnsi(std::string_view bytes)
{
    AnsiString utf8;
    // An odd last byte is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t unit = uint8_t(bytes[i]) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            uint32_t low = uint8_t(bytes[i + 2]) | (uint32_t(uint8_t(bytes[i + 3])) << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10)
                // + 0x200 = 0x1F600. A half without its partner goes on unchanged.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(utf8, unit);
    }
    return Utf8ToAnsi(utf8);
}

// Escaping runs byte by byte after the conversion; this is sound because multi-byte UTF-8
// sequences contain no byte below 0x80, so none can look like a quote or backslash. C:\a is
// written as "C:\\a".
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

// Length at which a hex line is broken. A continuation line starts with 2 blanks and each byte
// takes 3 characters, so it is full after 25 bytes (2 + 75 = 77), before the backslash is added.
constexpr size_t kHexLineWidth = 77;

// Finished lines go to out; the last one stays in line, and the caller must add it with its line
// end. The text already in line counts towards the width.
void AppendHexList(AnsiString& line, AnsiString& out, std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        line += digits[b >> 4];
        line += digits[b & 15];
        // A break comes only when more bytes follow, so a trailing backslash is never left without
        // a continuation.
        if (i + 1 < bytes.size()) {
            line += ',';
            if (line.size() >= kHexLineWidth) {
                out += line + "\\\n";
                line = "  ";
            }
        }
    }
}

// Picks the written form from type and content, so that ParseValueLine gets the same type and data
// back. A DWORD whose data is not 4 bytes long falls through to the hex form, which keeps its
// bytes as they are.
void AppendValue(AnsiString& out, const TRegValue& value)
{
    AnsiString line = value.Name.empty() ? AnsiString("@") : Quote(value.Name);
    line += '=';
    const bool plainString = value.Type == kRegString && value.Data.find_first_of("\r\n") == std::string::npos;
    if (plainString) {
        line += Quote(value.Data);
    } else if (value.Type == kRegDword && value.Data.size() == 4) {
        // Assembled from little-endian bytes: 10 00 00 00 is 16, written as dword:00000010.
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

void AppendKeyText(AnsiString& out, const TRegKeyNode& key, std::string_view rootName)
{
    out += "[" + AnsiString(rootName);
    if (!key.Path.empty())
        out += "\\" + AnsiToUtf8(key.Path);
    out += "]\n";
    for (const TRegValue& value : key.Values)
        AppendValue(out, value);
    out += "\n";
}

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
        // Undoes Quote. A backslash before any other character is kept as text, so \n stays two
        // characters.
        if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"'))
            c = s[++pos];
        utf8 += c;
    }
    // The closing quote is missing.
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

// Too many digits are refused, not cut off; with the limits of 2 and 8 that the callers pass, n
// cannot overflow. On failure n may hold a partial result.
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
    // The bound includes all.size(), so that the empty item after a trailing comma is reached:
    // "01,02," ends there with two bytes. An empty item in the middle, as in "01,,02", makes the
    // list unreadable.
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
    // The line must not be empty, which Parse ensures. On failure value may be partly filled and
    // must be discarded.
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
        value.Data = UpToFirstZero(Utf8ToAnsi(utf8));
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
        // For "hex(2):" close is 5, so the type is the one digit at position 4 and the list starts
        // at 7.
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
    // Both string types become ANSI text, which also brings back strings that AppendValue wrote as
    // hex because of line breaks.
    value.Data = (type == kRegString || type == kRegExpandString) ? Utf16BytesToAnsi(bytes) : bytes;
    return true;
}

// The key path of a section header of this root; false for other roots, deletions and
// damaged headers.
bool ParseSection(std::string_view line, std::string_view rootName, AnsiString& path)
{
    // The last bracket counts, so a key name may itself contain ']'.
    size_t close = line.rfind(']');
    if (close == std::string_view::npos || close < 1)
        return false;
    const std::string_view inner = line.substr(1, close - 1);
    // A deletion, "[-HKEY_...", fails here because of its minus sign.
    if (!StartsText(rootName, inner))
        return false;
    const std::string_view rest = inner.substr(rootName.size());
    // Refuses a longer name that merely begins with the root's name.
    if (!rest.empty() && rest[0] != '\\')
        return false;
    path = NormalizeKeyPath(Utf8ToAnsi(rest));
    return IsStorableName(path);
}

} // namespace

AnsiString NormalizeKeyPath(std::string_view path)
{
    AnsiString result;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        // Empty components are skipped, leading ones too: "\A\\B\" gives "A\B", and separators
        // alone give "", the root.
        if (end > start) {
            if (!result.empty())
                result += '\\';
            result += path.substr(start, end - start);
        }
        start = end + 1;
    }
    return result;
}

bool IsStorableName(std::string_view name)
{
    // The length is given explicitly because the set contains a zero, at which a plain literal
    // would end.
    return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

TRegValue* FindValue(TRegKeyNode& key, const AnsiString& name)
{
    for (TRegValue& value : key.Values)
        if (SameText(value.Name, name))
            return &value;
    return nullptr;
}

void SetValue(TRegKeyNode& key, TRegValue value)
{
    // An existing value keeps its place and the spelling of its name; only type and data change.
    if (TRegValue* existing = FindValue(key, value.Name)) {
        existing->Type = value.Type;
        existing->Data = std::move(value.Data);
    } else {
        key.Values.push_back(std::move(value));
    }
}

void TRegHive::Clear()
{
    FKeys.assign(1, TRegKeyNode{});
    RebuildIndex();
}

// Needed whenever positions shift, after an insertion in the middle or an erase; otherwise FindKey
// would return the wrong node.
void TRegHive::RebuildIndex()
{
    FIndex.clear();
    for (size_t i = 0; i < FKeys.size(); ++i)
        FIndex.emplace(AnsiUpperCase(FKeys[i].Path), i);
}

// The path must be in normalized form; "" finds the root. Null if there is no such key.
TRegKeyNode* TRegHive::FindKey(const AnsiString& path)
{
    auto it = FIndex.find(AnsiUpperCase(path));
    return it == FIndex.end() ? nullptr : &FKeys[it->second];
}

// Loading keeps file order; a section whose parents were never listed gets them first.
TRegKeyNode& TRegHive::AppendKey(const AnsiString& path)
{
    if (TRegKeyNode* existing = FindKey(path))
        return *existing;
    // Recursion ends at the root, which Clear always creates. For a lone "A\B\C" this adds "A",
    // then "A\B", before the key itself.
    AppendKey(ParentPath(path));
    FKeys.push_back(TRegKeyNode{path, {}});
    // Appending moves no other position, so one new entry is enough.
    FIndex.emplace(AnsiUpperCase(path), FKeys.size() - 1);
    return FKeys.back();
}

TRegKeyNode& TRegHive::CreateKey(const AnsiString& path)
{
    if (TRegKeyNode* existing = FindKey(path))
        return *existing;
    const AnsiString parent = ParentPath(path);
    // The new key takes the stored spelling of its parents.
    const AnsiString parentPath = CreateKey(parent).Path;
    // Starts right after the parent and moves past each descendant found. With the keys root, A,
    // A\X, B, a new A\Y starts at 2, passes A\X and is inserted at 3, before B.
    size_t insertAt = FIndex[AnsiUpperCase(parentPath)] + 1;
    for (size_t i = insertAt; i < FKeys.size(); ++i)
        if (IsBelow(FKeys[i].Path, parentPath))
            insertAt = i + 1;
    // Cut by the length of the parent as requested: "a\New" under a stored "A" becomes "A\New".
    const AnsiString name = path.substr(parent.empty() ? 0 : parent.size() + 1);
    FKeys.insert(FKeys.begin() + std::ptrdiff_t(insertAt), TRegKeyNode{parentPath.empty() ? name : parentPath + "\\" + name, {}});
    RebuildIndex();
    return FKeys[insertAt];
}

bool TRegHive::EraseKey(const AnsiString& path)
{
    TRegKeyNode* key = FindKey(path);
    if (!key || key->Path.empty())
        return false;
    // A copy, because erase_if moves the nodes while the comparison still needs the path.
    const AnsiString stored = key->Path;
    std::erase_if(FKeys, [&](const TRegKeyNode& k) { return SameText(k.Path, stored) || IsBelow(k.Path, stored); });
    RebuildIndex();
    return true;
}

std::vector<AnsiString> TRegHive::SubkeyNames(const AnsiString& path)
{
    std::vector<AnsiString> names;
    const TRegKeyNode* parent = FindKey(path);
    if (!parent)
        return names;
    const AnsiString parentPath = parent->Path;
    // For "A" this skips 2 characters: "A\X" leaves "X", a direct subkey, while "A\X\Y" leaves
    // "X\Y", which is passed over.
    const size_t skip = parentPath.empty() ? 0 : parentPath.size() + 1;
    for (const TRegKeyNode& key : FKeys) {
        if (!IsBelow(key.Path, parentPath))
            continue;
        const std::string_view rest = std::string_view(key.Path).substr(skip);
        if (rest.find('\\') == std::string_view::npos)
            names.emplace_back(rest);
    }
    return names;
}

AnsiString TRegHive::Serialize(std::string_view rootName) const
{
    AnsiString out(kFileHeader);
    out += "\n\n";
    for (const TRegKeyNode& key : FKeys)
        if (!key.Path.empty() || !key.Values.empty())
            AppendKeyText(out, key, rootName);
    return out;
}

void TRegHive::Parse(std::string_view text, std::string_view rootName)
{
    Clear();
    // Drops a UTF-8 byte order mark.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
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
    TRegKeyNode* current = nullptr; // values outside a readable section are dropped
    AnsiString line;
    while (nextLine(line)) {
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            AnsiString path;
            // The pointer stays valid while values are read, since keys are added only here, where
            // it is replaced. A refused section sets it to null, so its values are dropped.
            current = ParseSection(line, rootName, path) ? &AppendKey(path) : nullptr;
            continue;
        }
        if (!current)
            continue;
        // Long hex lists continue on the next lines after a trailing backslash.
        AnsiString more;
        // nextLine stands last so that a further line is consumed only for a hex list that
        // continues. If the text ends after a backslash, the backslash stays and ParseValueLine
        // refuses the line.
        while (line.back() == '\\' && line.find("=hex") != AnsiString::npos && nextLine(more)) {
            line.pop_back();
            line += more;
        }
        TRegValue value;
        // If a name occurs twice in a key, the later data wins in the earlier place.
        if (ParseValueLine(line, value))
            SetValue(*current, std::move(value));
    }
}

} // namespace kym
