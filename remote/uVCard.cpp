/*
 * Turns the text of vCard files into phone book entries. ReadVCardFile checks and loads a file,
 * and ParseVCards joins its physical lines into logical ones, splits each into a TProperty and
 * follows BEGIN and END to know which card it belongs to. A TCard collects the properties of one
 * outer card and makes the entry when that card ends. Values stay raw until they are used: they
 * are first split and unescaped, then decoded from quoted-printable, then converted from UTF-8,
 * and this order matters.
 */
#include "remote/uVCard.h"

#include <algorithm>

#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

constexpr size_t kMaxFieldBytes = 255;
constexpr size_t kMaxNotesBytes = 4096;

// Changes ASCII letters only, independent of the locale, so the bytes of UTF-8 characters pass
// through unharmed.
AnsiString Upper(std::string_view text)
{
    AnsiString out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

AnsiString TrimBlanks(std::string_view text)
{
    size_t first = 0, last = text.size();
    while (first < last && (text[first] == ' ' || text[first] == '\t'))
        ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t'))
        --last;
    return AnsiString(text.substr(first, last - first));
}

// One content line: "[group.]NAME;PARAM=...:value".
struct TProperty {
    // Upper case and without its group: "item1.tel" is kept as "TEL".
    AnsiString Name;
    std::vector<AnsiString> Types; // upper case, from TYPE= lists and 2.1's bare parameters
    bool Preferred = false;
    bool QuotedPrintable = false;
    // Holds unless a CHARSET parameter names something else; such text is then passed on
    // unconverted.
    bool Utf8 = true;
    AnsiString Value; // raw, still escaped
};

// Whether a logical line's parameters (what stands before its first colon, or the whole line
// while it has none) ask for quoted-printable. The line only grows at its end (a soft break's
// '=' taken off first): each byte is looked at once, however many physical lines it is joined
// from. It is asked only of a line that ends in '=', so what was looked at before ends in '=',
// which the name does not hold: no name is cut by the end of the bytes already looked at.
class TQuotedPrintableWatch {
public:
    void Start()
    {
        FScanned = 0;
        FColonFound = false;
        FFound = false;
    }
    bool Of(const AnsiString& line)
    {
        // Once the colon is found the parameters are complete, and whatever is joined to the line
        // later belongs to the value.
        if (FColonFound)
            return FFound;
        // After a soft break the line has lost its '=' and may have gained nothing, so it can be
        // shorter than what was scanned before.
        const size_t from = std::min(FScanned, line.size());
        const size_t colon = line.find(':', from);
        const size_t end = colon == AnsiString::npos ? line.size() : colon;
        // Matches the name wherever it stands before the colon, which covers both
        // "ENCODING=QUOTED-PRINTABLE" and the bare 2.1 form. Once true, FFound stays true for the
        // rest of this line.
        for (size_t i = from; !FFound && i + kName.size() <= end; ++i)
            FFound = SameUpper(std::string_view(line).substr(i, kName.size()));
        FScanned = end;
        FColonFound = colon != AnsiString::npos;
        return FFound;
    }

private:
    static constexpr std::string_view kName = "QUOTED-PRINTABLE";
    static bool SameUpper(std::string_view text)
    {
        for (size_t i = 0; i < kName.size(); ++i) {
            const char c = text[i] >= 'a' && text[i] <= 'z' ? char(text[i] - 'a' + 'A') : text[i];
            if (c != kName[i])
                return false;
        }
        return true;
    }
    size_t FScanned = 0;
    bool FColonFound = false;
    bool FFound = false;
};

// The logical lines: folded lines joined (a line that starts with a blank or a tab continues
// the one before; a quoted-printable line that ends in '=' continues on the next), each cut
// at the line bound.
std::vector<AnsiString> LogicalLines(std::string_view text)
{
    std::vector<AnsiString> lines;
    TQuotedPrintableWatch quotedPrintable;
    bool softBreak = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The very first line can't continue anything, so it starts a logical line even with a
        // leading blank.
        const bool folded = !lines.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t');
        // Tested before folding: after a soft break a leading blank is part of the text and is
        // kept, while a fold's blank is dropped.
        if (softBreak && !lines.empty()) {
            AnsiString& last = lines.back();
            last.pop_back(); // the '=' of the soft break
            // The inner min keeps the subtraction from going below zero. A line already at the
            // bound gets 0 further bytes, and the rest of its continuation is dropped.
            last.append(line.substr(0, kVCardMaxLineBytes - std::min(kVCardMaxLineBytes, last.size())));
        } else if (folded) {
            AnsiString& last = lines.back();
            line.remove_prefix(1);
            last.append(line.substr(0, kVCardMaxLineBytes - std::min(kVCardMaxLineBytes, last.size())));
        } else {
            lines.emplace_back(line.substr(0, kVCardMaxLineBytes));
            quotedPrintable.Start();
        }
        const AnsiString& last = lines.back();
        // A final '=' alone is no soft break, since base64 data may end in one too; the parameters
        // have to ask for quoted-printable.
        softBreak = !last.empty() && last.back() == '=' && quotedPrintable.Of(last);
    }
    return lines;
}

// Adds to p.Types without clearing them, so p must be fresh for each line. False for a line
// without a usable colon, which includes blank lines.
bool ParseProperty(const AnsiString& line, TProperty& p)
{
    // The value starts after the first colon outside a quoted parameter value.
    bool quoted = false;
    size_t colon = AnsiString::npos;
    // In TEL;TYPE="a:b":123 the colon inside the quotes is passed over and the value is 123.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == AnsiString::npos)
        return false;
    p.Value = line.substr(colon + 1);
    std::vector<AnsiString> parts;
    size_t start = 0;
    quoted = false;
    // Runs up to and including the colon, which closes the last part. At least the name is
    // therefore pushed, and parts.front() exists.
    for (size_t i = 0; i <= colon; ++i) {
        if (i < colon && line[i] == '"')
            quoted = !quoted;
        if (i == colon || (line[i] == ';' && !quoted)) {
            parts.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    AnsiString name = Upper(parts.front());
    if (const size_t dot = name.rfind('.'); dot != AnsiString::npos)
        name.erase(0, dot + 1);
    p.Name = name;
    for (size_t i = 1; i < parts.size() && p.Types.size() < kVCardMaxValuesPerCard; ++i) {
        const AnsiString param = Upper(parts[i]);
        const size_t eq = param.find('=');
        const AnsiString key = eq == AnsiString::npos ? AnsiString() : param.substr(0, eq);
        // A parameter without '=' is a bare 2.1 one, as in TEL;HOME:123; its empty key sends it
        // the same way as TYPE.
        AnsiString value = eq == AnsiString::npos ? param : param.substr(eq + 1);
        std::erase(value, '"');
        if (key == "ENCODING") {
            p.QuotedPrintable = value == "QUOTED-PRINTABLE";
        } else if (key == "CHARSET") {
            p.Utf8 = value == "UTF-8";
        } else if (key == "PREF") {
            // The presence of PREF= is enough; the number it carries is not compared.
            p.Preferred = true;
        } else if (key.empty() || key == "TYPE") {
            size_t s = 0;
            // With <= an empty value still takes one turn, and the last item ends the loop by
            // setting s to size + 1. "HOME,PREF" gives the type HOME and sets Preferred.
            while (s <= value.size() && p.Types.size() < kVCardMaxValuesPerCard) {
                size_t comma = value.find(',', s);
                if (comma == AnsiString::npos)
                    comma = value.size();
                const AnsiString type = value.substr(s, comma - s);
                if (type == "PREF")
                    p.Preferred = true;
                else if (type == "QUOTED-PRINTABLE")
                    p.QuotedPrintable = true;
                else if (!type.empty())
                    p.Types.push_back(type);
                s = comma + 1;
            }
        }
    }
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Soft breaks are gone by now, as LogicalLines removed them. "=C3=A9" becomes the two bytes C3 A9;
// a '=' without two hex digits after it is kept as it stands.
AnsiString DecodeQuotedPrintable(std::string_view text)
{
    AnsiString out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size()) {
            const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The components of a structured value, split at ';' that is not escaped, each unescaped.
std::vector<AnsiString> Components(const AnsiString& value, bool structured)
{
    // Starts with one empty part, so callers may use front() or [0] even for an empty value.
    std::vector<AnsiString> parts(1);
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // "A\;B;C" gives "A;B" and "C" when structured. A backslash at the very end has nothing to
        // escape and is kept.
        if (c == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            // Once the number of parts is at its limit, further semicolons stay in the last part
            // as plain characters.
            parts.back() += (next == 'n' || next == 'N') ? '\n' : next;
        } else if (c == ';' && structured && parts.size() < kVCardMaxValuesPerCard) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

AnsiString Text(const TProperty& p, const AnsiString& raw)
{
    // Quoted-printable yields the bytes of the original charset, so it has to be undone before the
    // UTF-8 conversion. Splitting came earlier, so an encoded "=3B" is text and no separator.
    const AnsiString decoded = p.QuotedPrintable ? DecodeQuotedPrintable(raw) : raw;
    return p.Utf8 ? Utf8ToAnsi(decoded) : decoded;
}

// Makes a single line of the text: line breaks and tabs become blanks. The limit applies before
// trimming, so leading blanks count towards it.
AnsiString Field(const AnsiString& text, size_t limit)
{
    AnsiString out;
    for (char c : text) {
        if (out.size() >= limit)
            break;
        out += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    }
    return TrimBlanks(out);
}

AnsiString TypeLabel(const TProperty& p)
{
    // The first known type in the card's own order decides: VOICE followed by WORK gives "
    // (work)".
    for (const AnsiString& type : p.Types)
        if (type == "HOME" || type == "WORK" || type == "CELL" || type == "FAX" || type == "PAGER")
            return " (" + LowerCase(type) + ")";
    return AnsiString();
}

bool HasType(const TProperty& p, const char* type)
{
    return std::find(p.Types.begin(), p.Types.end(), type) != p.Types.end();
}

struct TCard {
    AnsiString FormattedName, Given, Family, Organisation, Note;
    std::vector<TProperty> Phones, Emails, Addresses;

    // A repeated FN, N, ORG or NOTE replaces the earlier one, while phones, e-mails and addresses
    // add up until their limit, after which further ones are ignored.
    void Take(const TProperty& p)
    {
        if (p.Name == "FN") {
            FormattedName = Field(Text(p, Components(p.Value, false).front()), kMaxFieldBytes);
        } else if (p.Name == "N") {
            const std::vector<AnsiString> parts = Components(p.Value, true);
            // N lists the family name first, then the given name; Entry puts them together the
            // other way round.
            Family = Field(Text(p, parts[0]), kMaxFieldBytes);
            Given = parts.size() > 1 ? Field(Text(p, parts[1]), kMaxFieldBytes) : AnsiString();
        } else if (p.Name == "ORG") {
            Organisation = Field(Text(p, Components(p.Value, true).front()), kMaxFieldBytes);
        } else if (p.Name == "NOTE") {
            // Not passed through Field, so a note keeps its line breaks.
            Note = Text(p, Components(p.Value, false).front()).substr(0, kMaxNotesBytes);
        } else if (p.Name == "TEL" && Phones.size() < kVCardMaxValuesPerCard) {
            Phones.push_back(p);
        } else if (p.Name == "EMAIL" && Emails.size() < kVCardMaxValuesPerCard) {
            Emails.push_back(p);
        } else if (p.Name == "ADR" && Addresses.size() < kVCardMaxValuesPerCard) {
            Addresses.push_back(p);
        }
    }

    // Reduces a "tel:" URI to its number: "tel:+123" becomes "+123". An empty result makes Entry
    // pass over the phone.
    static AnsiString Number(const TProperty& p)
    {
        AnsiString number = Field(Text(p, Components(p.Value, false).front()), kMaxFieldBytes);
        if (StartsText("tel:", number))
            number.erase(0, 4);
        return number;
    }

    bool Entry(TPhoneEntry& entry) const
    {
        AnsiString name = FormattedName;
        // The name falls back step by step: formatted name, given and family name, organisation,
        // first e-mail, and further down the chosen number itself.
        if (name.empty())
            name = Field(TrimBlanks(Given + " " + Family), kMaxFieldBytes);
        if (name.empty())
            name = Organisation;
        if (name.empty() && !Emails.empty())
            name = Field(Text(Emails.front(), Emails.front().Value), kMaxFieldBytes);
        // The number: the preferred one, else a voice or untyped one, else the first.
        const TProperty* phone = nullptr;
        for (const TProperty& p : Phones)
            if (p.Preferred && !Number(p).empty()) {
                phone = &p;
                break;
            }
        // No break is needed here: once phone is set, its test for null keeps the first match.
        // With a WORK number followed by an untyped one, the untyped one is chosen.
        for (const TProperty& p : Phones)
            if (phone == nullptr && !Number(p).empty() && (p.Types.empty() || HasType(p, "VOICE")))
                phone = &p;
        for (const TProperty& p : Phones)
            if (phone == nullptr && !Number(p).empty())
                phone = &p;
        entry = TPhoneEntry{};
        entry.DisplayName = name.empty() && phone != nullptr ? Number(*phone) : name;
        if (phone != nullptr)
            entry.PhoneNumber = Number(*phone);
        // No name and no number from any source means that the card gives no entry.
        if (entry.DisplayName.empty())
            return false;
        AnsiString notes;
        auto line = [&notes](const AnsiString& text) {
            // A line that does not fit is left out whole, never cut, and a shorter one after it
            // may still go in. The 1 stands for the line break.
            if (notes.size() + text.size() + 1 <= kMaxNotesBytes)
                notes += (notes.empty() ? "" : "\n") + text;
        };
        for (const TProperty& p : Phones)
            if (&p != phone && !Number(p).empty())
                line("Phone" + TypeLabel(p) + ": " + Number(p));
        for (const TProperty& p : Emails)
            line("E-mail: " + Field(Text(p, Components(p.Value, false).front()), kMaxFieldBytes));
        for (const TProperty& p : Addresses) {
            // post office box, extended, street, locality, region, postal code, country
            AnsiString address;
            for (const AnsiString& part : Components(p.Value, true)) {
                const AnsiString text = Field(Text(p, part), kMaxFieldBytes);
                if (!text.empty())
                    address += (address.empty() ? "" : ", ") + text;
            }
            if (!address.empty())
                line("Address" + TypeLabel(p) + ": " + address);
        }
        // Comes last, so a long note can't take the room of the phones, e-mails and addresses.
        if (!Note.empty())
            line(Note);
        entry.Notes = notes;
        return true;
    }
};

} // namespace

std::vector<TPhoneEntry> ParseVCards(std::string_view text)
{
    std::vector<TPhoneEntry> entries;
    // Applied here as well as in ReadVCardFile, because callers may hand over text that never was
    // a file of known size.
    if (text.size() > kVCardMaxFileBytes)
        text = text.substr(0, kVCardMaxFileBytes);
    // A byte-order mark of a UTF-8 export.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    int depth = 0;
    TCard card;
    for (const AnsiString& line : LogicalLines(text)) {
        TProperty p;
        if (!ParseProperty(line, p))
            continue;
        const AnsiString value = Upper(TrimBlanks(p.Value));
        // Depth counts open cards. Only the step from 0 to 1 starts a fresh TCard; a BEGIN inside
        // a card just goes one deeper.
        if (p.Name == "BEGIN" && value == "VCARD") {
            // A card inside a card (2.1's AGENT) gives nothing of its own to the outer one.
            if (depth++ == 0)
                card = TCard{};
            continue;
        }
        // Without the test for depth, a stray END would take the count below zero and the next
        // card would not start at 0. A card still open when the text ends gives no entry.
        if (p.Name == "END" && value == "VCARD" && depth > 0) {
            if (--depth == 0) {
                TPhoneEntry entry;
                if (card.Entry(entry))
                    entries.push_back(std::move(entry));
                if (entries.size() >= kVCardMaxCards)
                    break;
            }
            continue;
        }
        // Leaves out lines outside of cards (0) and those of inner cards (2 and more).
        if (depth == 1)
            card.Take(p);
    }
    return entries;
}

bool ReadVCardFile(const AnsiString& path, std::vector<TPhoneEntry>& entries, AnsiString& error)
{
    // Emptied first, so a failed read leaves no entries of an earlier file behind.
    entries.clear();
    const int64_t size = FileSize(path);
    // Tested before the cast below, which would turn a negative size into a huge one and report
    // the file as too large.
    if (size < 0) {
        error = "The file " + path + " cannot be read.";
        return false;
    }
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (uint64_t(size) > kVCardMaxFileBytes) {
        error = "The file " + path + " is too large for an address book (" + IntToStr(size) + " bytes).";
        return false;
    }
    AnsiString bytes;
    if (!ReadFileToString(path, bytes)) {
        error = "The file " + path + " cannot be read.";
        return false;
    }
    // Success says only that the file was read; without a usable card in it, entries is empty and
    // the result still true.
    entries = ParseVCards(bytes);
    return true;
}

} // namespace kym
