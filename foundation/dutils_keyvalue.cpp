/*
 * Reads and edits text made of key=value items set apart by blanks or line breaks, where a value
 * is plain, quoted, or bracketed text that can hold further items. One scanner decides where items
 * start and end, and the lookups, the deletion and the numbered reader all step it over the text,
 * so they agree on what an item is. Lookups cut out the raw value first and decode it last, while
 * writing deletes the old item and appends the new one. Registry keys and string lists are turned
 * into the same text, with QuoteKeyValue guarding their strings.
 */
#include "foundation/dutils_keyvalue.h"

#include <algorithm>
#include <array>

#include "platform/rtl/format.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"
#include "platform/sys/registry.h"

namespace kym {

namespace {

// The readers run over every schedule entry and page item the program loads, so they scan
// in place: no upper-cased copies, and only the value that was asked for is ever copied.
using TFoldTable = std::array<unsigned char, 256>;

// Maps each byte to its upper-case form once, on first use, so that comparing keys without regard
// to case costs two lookups a character.
const TFoldTable& FoldTable()
{
    static const TFoldTable table = [] {
        TFoldTable t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = static_cast<unsigned char>(AnsiUpperChar(char(i)));
        return t;
    }();
    return table;
}

// An empty key stands nowhere.
bool KeyAt(std::string_view text, size_t pos, std::string_view key, const TFoldTable& fold)
{
    // pos must not lie beyond the end of the text, or the unsigned subtraction would wrap round
    // and let the loop read past it.
    if (key.empty() || text.size() - pos < key.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (fold[static_cast<unsigned char>(text[pos + i])] != fold[static_cast<unsigned char>(key[i])])
            return false;
    return true;
}

bool IsSpaceOrControl(char c)
{
    // Without the cast, characters from 128 up would be negative where char is signed and would
    // count as control characters.
    return static_cast<unsigned char>(c) <= 32;
}

// The key stands alone at pos: followed by the end, "=" or a character of code 32 or below.
bool WholeKeyAt(std::string_view text, size_t pos, std::string_view key, const TFoldTable& fold)
{
    if (!KeyAt(text, pos, key, fold))
        return false;
    size_t end = pos + key.size();
    return end == text.size() || IsSpaceOrControl(text[end]) || text[end] == '=';
}

// ItemStart is reported once for an item, at its first character, which is where the callers
// compare keys. Lead marks a control character standing before that point.
enum class TScanEvent { None, ItemStart, Separator, Lead };

// Where the text's items start and end: separators (blank, CR, LF) count only at nesting
// depth 0 outside double quotes; a quote or "(" leaves the item-start flag as it was. Control
// characters at the start of an item lead it: its key stands after them, where trimming the
// text would bare it, so every reader finds a key where DeleteKeyValues does.
struct TScanner {
    bool InQuotes = false;
    size_t Depth = 0;
    // True from the outset, since the first item has no separator before it.
    bool AtItemStart = true;

    TScanEvent Step(char c)
    {
        if (InQuotes) {
            if (c == '"')
                InQuotes = false;
            return TScanEvent::None;
        }
        // Quotes are tested before brackets, so a bracket inside quotes leaves Depth alone even
        // within a bracketed value: (A=")") ends at its last character.
        if (c == '"') {
            InQuotes = true;
            return TScanEvent::None;
        }
        if (Depth > 0) {
            if (c == '(')
                ++Depth;
            else if (c == ')')
                --Depth;
            return TScanEvent::None;
        }
        if (c == ' ' || c == '\r' || c == '\n') {
            AtItemStart = true;
            return TScanEvent::Separator;
        }
        if (c == '(') {
            Depth = 1;
            return TScanEvent::None;
        }
        if (AtItemStart) {
            if (IsSpaceOrControl(c))
                return TScanEvent::Lead;
            AtItemStart = false;
            return TScanEvent::ItemStart;
        }
        return TScanEvent::None;
    }
};

// The undecoded value of the first KEY= item.
bool FindRawValue(std::string_view text, std::string_view key, std::string_view& value)
{
    const TFoldTable& fold = FoldTable();
    TScanner scan;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        if (scan.Step(text[i]) != TScanEvent::ItemStart)
            continue;
        size_t eq = i + key.size();
        // The bounds and the "=" are checked before the key because they are cheaper and rule out
        // most items; they also keep a key A from matching an item AB=1.
        if (eq >= n || text[eq] != '=' || !KeyAt(text, i, key, fold))
            continue;
        size_t start = eq + 1;
        // The value gets a scanner of its own, so that blanks inside its quotes or brackets do not
        // end it. An unclosed quote or bracket makes the value run to the end of the text.
        TScanner rest;
        size_t end = start;
        while (end < n && rest.Step(text[end]) != TScanEvent::Separator)
            ++end;
        value = text.substr(start, end - start);
        return true;
    }
    return false;
}

void AppendDecodedQuoted(std::string_view raw, AnsiString& out)
{
    // The last character is taken as the closing quote; "#nn" digits may still run into it.
    const size_t last = raw.size() - 1;
    bool inQuotes = true;
    size_t i = 1;
    while (i < last) {
        char c = raw[i];
        if (c == '"') {
            // Inside quotes a doubled quote stands for one; a single quote closes or reopens the
            // quoted stretch, so "a"#13"b" decodes to a, character 13 and b.
            if (inQuotes && i + 1 < last && raw[i + 1] == '"') {
                out += '"';
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            ++i;
        } else if (!inQuotes && c == '#') {
            unsigned code = 0;
            ++i;
            // The bound is the whole size, not last: in "a"#13 the final 3 sits at last, and
            // stopping there would give character 1 instead of 13.
            while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') {
                code = (code * 10 + unsigned(raw[i] - '0')) % 256;
                ++i;
            }
            out += char(code);
        } else {
            out += c;
            ++i;
        }
    }
}

AnsiString DecodeValue(std::string_view raw)
{
    // Only the outer brackets go and the inside stays undecoded, so (A=1 B="x y") yields A=1 B="x
    // y", which can be handed to the readers again.
    if (raw.size() >= 2 && raw.front() == '(')
        return AnsiString(raw.substr(1, raw.size() - 2));
    if (raw.size() >= 2 && raw.front() == '"') {
        AnsiString out;
        out.reserve(raw.size());
        AppendDecodedQuoted(raw, out);
        return out;
    }
    return AnsiString(raw);
}

void TrimInPlace(AnsiString& s)
{
    // The tail is cut first, so that erasing the front moves fewer characters. A string of nothing
    // but blanks is already empty by then.
    size_t last = s.size();
    while (last > 0 && IsSpaceOrControl(s[last - 1]))
        --last;
    s.erase(last);
    size_t first = 0;
    while (first < s.size() && IsSpaceOrControl(s[first]))
        ++first;
    s.erase(0, first);
}

std::string_view TrimView(std::string_view s)
{
    while (!s.empty() && IsSpaceOrControl(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpaceOrControl(s.back()))
        s.remove_suffix(1);
    return s;
}

// "=" and "#" need no quotes: a plain value runs on to the next separator, and "#" is decoded only
// in a value that begins with a quote.
bool NeedsQuotes(std::string_view value)
{
    for (char c : value)
        if (IsSpaceOrControl(c) || c == '"' || c == '(' || c == ')')
            return true;
    return false;
}

} // namespace

AnsiString QuoteKeyValue(std::string_view value, bool trim)
{
    if (trim)
        value = TrimView(value);
    // An empty value is written as a pair of quotes, which DecodeValue turns back into an empty
    // string.
    if (value.empty())
        return "\"\"";
    if (!NeedsQuotes(value))
        return AnsiString(value);
    AnsiString out;
    out.reserve(value.size() + 8);
    out += '"';
    // Tracks whether the output stands inside an open quote. Control characters are written
    // outside quotes as # and their decimal code, so a, CR, b becomes "a"#13"b"; the reopened
    // quote also keeps a digit that follows from joining the code.
    bool inQuotes = true;
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"') {
            if (!inQuotes)
                out += '"';
            inQuotes = true;
            out += "\"\"";
        } else if (u < 32) {
            if (inQuotes)
                out += '"';
            inQuotes = false;
            out += '#';
            out += IntToStr(u);
        } else {
            if (!inQuotes)
                out += '"';
            inQuotes = true;
            out += c;
        }
    }
    // After a trailing control character the quote is already closed, and another one would open a
    // new stretch.
    if (inQuotes)
        out += '"';
    return out;
}

AnsiString QuoteValue(std::string_view value)
{
    return QuoteKeyValue(value, true);
}

AnsiString ReadKeyValue(std::string_view text, std::string_view key, std::string_view def)
{
    std::string_view raw;
    // The default stands in only for a missing key and is returned undecoded; a key with an empty
    // value gives an empty string.
    if (!FindRawValue(text, key, raw))
        return AnsiString(def);
    return DecodeValue(raw);
}

AnsiString GetKeyValue(std::string_view text, std::string_view key)
{
    // A missing key and an empty value look the same here; HasKey tells them apart.
    return ReadKeyValue(text, key, {});
}

int32_t ReadKeyInt(std::string_view text, std::string_view key, int32_t def)
{
    std::string_view raw;
    if (!FindRawValue(text, key, raw))
        return def;
    int32_t value = 0;
    // Plain values are parsed straight from the view, without a copy; only quoted, bracketed or
    // empty ones go through DecodeValue. Text that is no number gives the default.
    bool ok = (raw.empty() || raw.front() == '"' || raw.front() == '(') ? TryStrToInt(DecodeValue(raw), value)
                                                                        : TryStrToInt(raw, value);
    return ok ? value : def;
}

int32_t GetKeyInt(std::string_view text, std::string_view key, int32_t def)
{
    return ReadKeyInt(text, key, def);
}

// Collects prefix1= to prefix<count>= in one pass over the text instead of one search for each
// number. The result has count entries, empty where an item is missing, and `present` tells those
// from items with an empty value.
std::vector<AnsiString> ReadNumberedKeyValues(std::string_view text, std::string_view prefix, int count,
                                              std::vector<bool>* present)
{
    // Number digits as IntToStr writes them: no sign, no leading zero, at most ten.
    constexpr size_t kMaxDigits = 10;
    std::vector<std::string_view> raw(size_t(count > 0 ? count : 0));
    std::vector<bool> found(raw.size());
    const TFoldTable& fold = FoldTable();
    TScanner scan;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        if (scan.Step(text[i]) != TScanEvent::ItemStart || !KeyAt(text, i, prefix, fold))
            continue;
        size_t d = i + prefix.size();
        // The first digit is 1 to 9, so k is at least 1 and k - 1 is a valid index once k is known
        // not to exceed the count.
        if (d >= n || text[d] < '1' || text[d] > '9')
            continue;
        int64_t k = 0;
        size_t eq = d;
        while (eq < n && eq - d < kMaxDigits && text[eq] >= '0' && text[eq] <= '9')
            k = k * 10 + (text[eq++] - '0');
        // An eleventh digit stops the loop short of "=", so the item is skipped before k could
        // overflow. The range test must come before found is indexed, and found keeps the first of
        // several items with the same number, as FindRawValue does.
        if (eq >= n || text[eq] != '=' || k > int64_t(raw.size()) || found[size_t(k - 1)])
            continue;
        TScanner rest;
        size_t end = eq + 1;
        while (end < n && rest.Step(text[end]) != TScanEvent::Separator)
            ++end;
        raw[size_t(k - 1)] = text.substr(eq + 1, end - eq - 1);
        found[size_t(k - 1)] = true;
    }
    std::vector<AnsiString> values;
    values.reserve(raw.size());
    for (std::string_view r : raw)
        values.push_back(DecodeValue(r));
    if (present)
        *present = std::move(found);
    return values;
}

bool HasKey(std::string_view text, std::string_view key)
{
    const TFoldTable& fold = FoldTable();
    TScanner scan;
    // A bare key without "=" counts too, so this can be true where ReadKeyValue returns its
    // default.
    for (size_t i = 0; i < text.size(); ++i)
        if (scan.Step(text[i]) == TScanEvent::ItemStart && WholeKeyAt(text, i, key, fold))
            return true;
    return false;
}

// Drops each item with one of the keys, duplicates included, together with the separator after it.
// From "A=1 B=2 C=3" without B, "A=1 " is copied at the second blank, kept moves to C, and the end
// adds "C=3".
AnsiString DeleteKeyValues(std::string_view text, std::span<const std::string_view> keys)
{
    const TFoldTable& fold = FoldTable();
    AnsiString out;
    out.reserve(text.size());
    TScanner scan;
    size_t kept = 0;                           // text before this is decided
    size_t lead = std::string_view::npos;      // the first control character leading an item
    size_t itemStart = std::string_view::npos; // the start of an item being deleted
    for (size_t i = 0; i < text.size(); ++i) {
        TScanEvent event = scan.Step(text[i]);
        if (event == TScanEvent::Lead) {
            if (lead == std::string_view::npos)
                lead = i;
        } else if (event == TScanEvent::Separator) {
            // Control characters followed by a separator lead no item, so they stay in the text.
            lead = std::string_view::npos;
            if (itemStart != std::string_view::npos) {
                out.append(text.substr(kept, itemStart - kept));
                kept = i + 1;
                itemStart = std::string_view::npos;
            }
        } else if (event == TScanEvent::ItemStart) {
            for (std::string_view key : keys)
                if (WholeKeyAt(text, i, key, fold)) {
                    // The control characters leading the item go with it, or they would be left in
                    // front of the next one.
                    itemStart = lead == std::string_view::npos ? i : lead;
                    break;
                }
            lead = std::string_view::npos;
        }
    }
    // An item being deleted at the end of the text has no separator to close it, so the copy stops
    // at its start.
    out.append(text.substr(kept, (itemStart == std::string_view::npos ? text.size() : itemStart) - kept));
    return AnsiString(TrimView(out));
}

AnsiString DeleteKeyValues(std::string_view text, std::initializer_list<std::string_view> keys)
{
    return DeleteKeyValues(text, std::span<const std::string_view>(keys.begin(), keys.size()));
}

AnsiString DeleteKeyValue(std::string_view text, std::string_view key)
{
    return DeleteKeyValues(text, std::span<const std::string_view>(&key, 1));
}

AnsiString RemoveKeyValue(std::string_view text, std::string_view key)
{
    return DeleteKeyValue(text, key);
}

// The item moves to the end: setting A to 3 in "A=1 B=2" gives "B=2 A=3". The value goes in as
// given, so one with blanks must already be quoted or bracketed, or readers would stop at the
// first blank.
AnsiString WriteKeyValue(std::string_view text, std::string_view key, std::string_view value)
{
    AnsiString out = DeleteKeyValue(text, key);
    out += ' ';
    out.append(key);
    out += '=';
    out.append(value);
    TrimInPlace(out);
    return out;
}

AnsiString SetKeyValue(std::string_view text, std::string_view key, std::string_view value)
{
    return WriteKeyValue(text, key, value);
}

namespace {

void AppendRegistryValues(TRegistry& reg, AnsiString& out)
{
    TStringList names;
    reg.GetValueNames(names);
    for (int i = 0; i < names.Count(); ++i) {
        const AnsiString& name = names[i];
        TRegDataInfo info;
        if (!reg.GetDataInfo(name, info))
            continue;
        switch (info.RegData) {
        case TRegDataType::rdString:
        case TRegDataType::rdExpandString:
            out += name + '=' + QuoteKeyValue(reg.ReadString(name), true) + ' ';
            break;
        case TRegDataType::rdInteger:
            out += name + '=' + IntToStr(reg.ReadInteger(name)) + ' ';
            break;
        case TRegDataType::rdBinary:
            // Binary data is taken for a number only when it has the size of a double; other sizes
            // are left out. %g keeps six significant digits, and its format brings the blank that
            // ends the item.
            if (info.DataSize == int(sizeof(double)))
                out += name + '=' + Format("%g ", reg.ReadFloat(name));
            break;
        default:
            break;
        }
    }
}

} // namespace

AnsiString RegistryToKeyText(TRegistry& reg)
{
    AnsiString out;
    AppendRegistryValues(reg, out);
    // The path is noted before any subkey is opened, because the recursion shares reg and moves
    // it. Reopening this path after each subkey lets the next name be found from the right key.
    const AnsiString startKey = "\\" + reg.CurrentPath();
    TStringList subkeys;
    reg.GetKeyNames(subkeys);
    for (int i = 0; i < subkeys.Count(); ++i) {
        const AnsiString& name = subkeys[i];
        if (reg.OpenKeyReadOnly(name))
            out += name + "=(" + RegistryToKeyText(reg) + ") ";
        reg.OpenKeyReadOnly(startKey);
    }
    // Each item was written with a blank after it; the last one is dropped here, which also keeps
    // it out of the brackets around a nested key.
    if (!out.empty())
        out.pop_back();
    return out;
}

AnsiString StringsToKeyText(const TStringList& lines)
{
    AnsiString out;
    for (int i = 0; i < lines.Count(); ++i) {
        const AnsiString& line = lines[i];
        if (line.empty())
            continue;
        if (!out.empty())
            out += ' ';
        size_t eq = line.find('=');
        if (eq == AnsiString::npos) {
            out += line;
            continue;
        }
        std::string_view value = std::string_view(line).substr(eq + 1);
        // Declared outside the if because value may point into it until the line has been
        // appended.
        AnsiString unquoted;
        // A value already in quotes is unquoted first, or QuoteKeyValue would quote it a second
        // time and double its inner quotes again.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            unquoted = StringReplace(value.substr(1, value.size() - 2), "\"\"", "\"", rfReplaceAll);
            value = unquoted;
        }
        out.append(line, 0, eq + 1);
        out += QuoteKeyValue(value, true);
    }
    return out;
}

} // namespace kym
