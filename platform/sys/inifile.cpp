/*
 * Reads and edits ini files by parsing the whole file into classified lines, without keeping a
 * parsed copy between calls. A read loads the text, finds the first section of the wanted name and
 * scans its lines for the key. A write does the same, changes the line list and saves it whole, so
 * comments, blank lines and unrecognised text survive. One process-wide mutex is held from load to
 * save. It is not recursive, so methods built on other methods here must leave the locking to
 * them.
 */
#include "platform/sys/inifile.h"

#include <mutex>
#include <optional>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

// Read-modify-write of one file by several threads must not lose an update.
std::mutex IniLock;

enum class TLineKind { Other, Section, Key };

// Saving writes Text alone; Kind, Name and Value are derived from it for lookups, so an edit must
// keep them in step.
struct TIniLine {
    AnsiString Text; // the bytes as stored, without the line break
    TLineKind Kind = TLineKind::Other;
    AnsiString Name; // section name or key name, trimmed
    AnsiString Value;
};

struct TIniText {
    std::vector<TIniLine> Lines;
    bool CrLf = true; // new files get the original's line breaks
};

// Lines left as Other (blank, comment, no "=" or an empty name) are invisible to lookups but are
// still written back.
void Classify(TIniLine& line, bool first)
{
    // Only this view skips the UTF-8 byte order mark, which would otherwise hide a "[" at the
    // start of the file; Text keeps the mark, so it is saved again.
    std::string_view text = line.Text;
    if (first && text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const AnsiString trimmed = Trim(text);
    if (trimmed.empty() || trimmed[0] == ';')
        return;
    if (trimmed[0] == '[') {
        size_t close = trimmed.find(']');
        line.Kind = TLineKind::Section;
        // For "[Main] x" the bracket is at 5, so 4 characters from index 1 give "Main". Without a
        // closing bracket the rest of the line is the name.
        line.Name = Trim(std::string_view(trimmed).substr(1, close == AnsiString::npos ? AnsiString::npos : close - 1));
        return;
    }
    // The first "=" splits the line, so "Url = a=b" gives the name "Url" and the value "a=b".
    size_t eq = trimmed.find('=');
    if (eq == AnsiString::npos)
        return;
    line.Name = Trim(std::string_view(trimmed).substr(0, eq));
    if (line.Name.empty())
        return;
    line.Kind = TLineKind::Key;
    line.Value = Trim(std::string_view(trimmed).substr(eq + 1));
}

// A file that cannot be read loads as no lines, so reads fall back to their defaults and a write
// starts from an empty list.
TIniText Load(const AnsiString& fileName)
{
    TIniText ini;
    AnsiString contents;
    if (!ReadFileToString(fileName, contents))
        return ini;
    // A single CRLF anywhere selects CRLF for the whole file on the next save; LF is kept only
    // when no CRLF occurs.
    if (contents.find("\r\n") == AnsiString::npos && contents.find('\n') != AnsiString::npos)
        ini.CrLf = false;
    size_t start = 0;
    // A last line without a break is still loaded, while a final break adds no empty line: for
    // "a\n" start becomes 2, the size, and the loop ends.
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == AnsiString::npos)
            end = contents.size();
        TIniLine line;
        line.Text = contents.substr(start, end - start);
        if (!line.Text.empty() && line.Text.back() == '\r')
            line.Text.pop_back();
        Classify(line, ini.Lines.empty());
        ini.Lines.push_back(std::move(line));
        start = end + 1;
    }
    return ini;
}

// Call with IniLock held since the matching Load. The last line gets a line break too, even if it
// had none when loaded.
void Save(const AnsiString& fileName, const TIniText& ini)
{
    AnsiString contents;
    for (const TIniLine& line : ini.Lines)
        contents += line.Text + (ini.CrLf ? "\r\n" : "\n");
    if (!WriteFileAtomic(fileName, contents))
        throw EIniFileException("Unable to write to " + fileName);
}

// Lines [first, end) of the first section with that name; nothing when it is absent.
struct TSectionRange {
    size_t Header;
    size_t End;
};

std::optional<TSectionRange> FindSection(const TIniText& ini, const AnsiString& section, size_t from = 0)
{
    for (size_t i = from; i < ini.Lines.size(); ++i) {
        if (ini.Lines[i].Kind != TLineKind::Section || !SameText(ini.Lines[i].Name, section))
            continue;
        // End is exclusive: it is the next header of any name, or the line count for the last
        // section. Comments and blank lines in between belong to the section.
        size_t end = i + 1;
        while (end < ini.Lines.size() && ini.Lines[end].Kind != TLineKind::Section)
            ++end;
        return TSectionRange{i, end};
    }
    return std::nullopt;
}

// The first match wins, both for repeated sections and for repeated keys. Keys above the first
// header are never found, as the scan starts after a header.
const TIniLine* FindKey(const TIniText& ini, const AnsiString& section, const AnsiString& name)
{
    auto range = FindSection(ini, section);
    if (!range)
        return nullptr;
    for (size_t i = range->Header + 1; i < range->End; ++i)
        if (ini.Lines[i].Kind == TLineKind::Key && SameText(ini.Lines[i].Name, name))
            return &ini.Lines[i];
    return nullptr;
}

bool HasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// A name or value that would read back as other lines, keys or sections is refused rather
// than written.
void CheckWritable(const AnsiString& fileName, const AnsiString& section, const AnsiString& name, const AnsiString& value)
{
    // The empty test must come before the [0] tests, which need a character to look at. A "]"
    // would cut the section name short when read back, and a leading "[" or ";" would turn the key
    // into a header or a comment.
    if (HasLineBreak(section) || HasLineBreak(name) || HasLineBreak(value) || section.find(']') != AnsiString::npos
        || Trim(name).empty() || name.find('=') != AnsiString::npos || Trim(name)[0] == '[' || Trim(name)[0] == ';')
        throw EIniFileException("Unable to write to " + fileName);
}

// Text takes the value as given, but Name and Value are trimmed just as Classify would do, so
// outer spaces in a value are lost on reading.
TIniLine MakeKeyLine(const AnsiString& name, const AnsiString& value)
{
    TIniLine line;
    line.Text = name + "=" + value;
    line.Kind = TLineKind::Key;
    line.Name = Trim(name);
    line.Value = Trim(value);
    return line;
}

TIniLine MakeSectionLine(const AnsiString& section)
{
    TIniLine line;
    line.Text = "[" + section + "]";
    line.Kind = TLineKind::Section;
    line.Name = Trim(section);
    return line;
}

} // namespace

TIniFile::TIniFile(const AnsiString& fileName) : FFileName(fileName) {}

AnsiString TIniFile::ReadString(const AnsiString& section, const AnsiString& name, const AnsiString& def)
{
    std::lock_guard lock(IniLock);
    const TIniText ini = Load(FFileName);
    const TIniLine* line = FindKey(ini, section, name);
    // A key that is present with an empty value returns the empty string, not def.
    return line ? line->Value : def;
}

int32_t TIniFile::ReadInteger(const AnsiString& section, const AnsiString& name, int32_t def)
{
    int32_t value = 0;
    // The empty default makes a missing key fail the conversion, so missing and non-numeric values
    // both end in def.
    return TryStrToInt(ReadString(section, name, ""), value) ? value : def;
}

bool TIniFile::ReadBool(const AnsiString& section, const AnsiString& name, bool def)
{
    // Any non-zero integer counts as true; text that is not an integer gives def.
    return ReadInteger(section, name, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const AnsiString& section, const AnsiString& name, const AnsiString& value)
{
    // Checked before loading, so a refused name or value leaves the file untouched.
    CheckWritable(FFileName, section, name, value);
    std::lock_guard lock(IniLock);
    TIniText ini = Load(FFileName);
    auto range = FindSection(ini, section);
    if (!range) {
        ini.Lines.push_back(MakeSectionLine(section));
        ini.Lines.push_back(MakeKeyLine(name, value));
        Save(FFileName, ini);
        return;
    }
    // With the header at 0, keys at 1 and 2 and a blank line at 3, insertAt ends as 3 and the new
    // key lands before the blank. An empty section gets it right after the header.
    size_t insertAt = range->Header + 1;
    for (size_t i = range->Header + 1; i < range->End; ++i) {
        TIniLine& line = ini.Lines[i];
        if (line.Kind == TLineKind::Key && SameText(line.Name, name)) {
            // Passing the stored name keeps the file's spelling of the key when the caller's
            // differs in case.
            line = MakeKeyLine(line.Name, value);
            Save(FFileName, ini);
            return;
        }
        // New keys go after the section's last non-blank line, before the blank lines
        // that separate it from the next section.
        if (!Trim(line.Text).empty())
            insertAt = i + 1;
    }
    ini.Lines.insert(ini.Lines.begin() + std::ptrdiff_t(insertAt), MakeKeyLine(name, value));
    Save(FFileName, ini);
}

void TIniFile::WriteInteger(const AnsiString& section, const AnsiString& name, int32_t value)
{
    WriteString(section, name, IntToStr(value));
}

void TIniFile::WriteBool(const AnsiString& section, const AnsiString& name, bool value)
{
    WriteString(section, name, value ? "1" : "0");
}

bool TIniFile::SectionExists(const AnsiString& section)
{
    // ReadSection takes IniLock itself, so it must not be held here. A header without any keys
    // under it counts as absent.
    TStringList names;
    ReadSection(section, names);
    return names.Count() > 0;
}

bool TIniFile::ValueExists(const AnsiString& section, const AnsiString& name)
{
    std::lock_guard lock(IniLock);
    const TIniText ini = Load(FFileName);
    return FindKey(ini, section, name) != nullptr;
}

void TIniFile::ReadSection(const AnsiString& section, TStringList& names)
{
    names.Clear();
    std::lock_guard lock(IniLock);
    const TIniText ini = Load(FFileName);
    auto range = FindSection(ini, section);
    if (!range)
        return;
    // Repeated keys are listed as often as they occur, unlike in ReadSectionValues.
    for (size_t i = range->Header + 1; i < range->End; ++i)
        if (ini.Lines[i].Kind == TLineKind::Key)
            names.Add(ini.Lines[i].Name);
}

void TIniFile::ReadSections(TStringList& sections)
{
    sections.Clear();
    std::lock_guard lock(IniLock);
    const TIniText ini = Load(FFileName);
    for (const TIniLine& line : ini.Lines)
        if (line.Kind == TLineKind::Section && sections.IndexOf(line.Name) < 0)
            sections.Add(line.Name);
}

void TIniFile::ReadSectionValues(const AnsiString& section, TStringList& lines)
{
    lines.Clear();
    std::lock_guard lock(IniLock);
    const TIniText ini = Load(FFileName);
    auto range = FindSection(ini, section);
    if (!range)
        return;
    for (size_t i = range->Header + 1; i < range->End; ++i) {
        const TIniLine& line = ini.Lines[i];
        // Skipping names already added keeps the first of repeated keys, the same one that
        // ReadString returns.
        if (line.Kind == TLineKind::Key && lines.IndexOfName(line.Name) < 0)
            lines.Add(line.Name + "=" + line.Value);
    }
}

void TIniFile::EraseSection(const AnsiString& section)
{
    std::lock_guard lock(IniLock);
    TIniText ini = Load(FFileName);
    bool changed = false;
    // Removes every section of that name, searching afresh each time because erasing shifts the
    // indexes. Each pass drops at least the header, so the loop ends.
    while (auto range = FindSection(ini, section)) {
        ini.Lines.erase(ini.Lines.begin() + std::ptrdiff_t(range->Header), ini.Lines.begin() + std::ptrdiff_t(range->End));
        changed = true;
    }
    if (changed)
        Save(FFileName, ini);
}

void TIniFile::DeleteKey(const AnsiString& section, const AnsiString& name)
{
    std::lock_guard lock(IniLock);
    TIniText ini = Load(FFileName);
    auto range = FindSection(ini, section);
    if (!range)
        return;
    bool changed = false;
    // Runs backwards so that an erase moves only lines already visited: with the header at 0 and
    // End at 4 it visits 3, 2, 1. All repeats of the key go, or a later one would show up in its
    // place.
    for (size_t i = range->End; i-- > range->Header + 1;) {
        if (ini.Lines[i].Kind == TLineKind::Key && SameText(ini.Lines[i].Name, name)) {
            ini.Lines.erase(ini.Lines.begin() + std::ptrdiff_t(i));
            changed = true;
        }
    }
    // Nothing is written when no key matched, so the file keeps its bytes and its time.
    if (changed)
        Save(FFileName, ini);
}

} // namespace kym
