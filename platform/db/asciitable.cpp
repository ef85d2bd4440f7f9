/*
 * Loads a text table in two steps: the schema text becomes a list of typed fields with offsets,
 * and each line of the data file then becomes a row of values by that list. Fixed files are cut at
 * the offsets, Varying files are split at the separator, and both hand the raw pieces to ValueOf
 * for conversion. A damaged schema raises EDatabaseError, while a data line that is too short
 * still gives a full row.
 */
#include "platform/db/asciitable.h"

#include "platform/db/dbtext.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"

namespace kym {

namespace {

// The text passed in continues the sentence, as in "has too many fields".
[[noreturn]] void Damaged(const AnsiString& what)
{
    throw EDatabaseError("Text table schema " + what);
}

TFieldType SchemaType(const AnsiString& name)
{
    const AnsiString n = UpperCase(Trim(name));
    if (n == "CHAR")
        return ftString;
    if (n == "FLOAT")
        return ftFloat;
    if (n == "NUMBER")
        return ftSmallint;
    if (n == "BOOL")
        return ftBoolean;
    if (n == "LONGINT")
        return ftInteger;
    if (n == "DATE")
        return ftDate;
    if (n == "TIME")
        return ftTime;
    if (n == "TIMESTAMP")
        return ftDateTime;
    // ParseTextSchema refuses a field of this type as damaged, so an unknown type name never
    // reaches the data.
    return ftUnknown;
}

// Splits "a,b,..." where a part in double quotes may hold commas ("" is one quote).
std::vector<AnsiString> SplitSchemaLine(std::string_view s)
{
    // The quotes themselves are dropped: Name,"A,B",20 gives Name, then A,B, then 20.
    std::vector<AnsiString> parts;
    AnsiString part;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            if (quoted && i + 1 < s.size() && s[i + 1] == '"')
                part += '"', ++i;
            else
                quoted = !quoted;
        } else if (c == ',' && !quoted) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part is added even when empty, so "a," gives two parts and an empty text gives one.
    parts.push_back(part);
    return parts;
}

char FirstCharOf(const AnsiString& value, char def)
{
    // A value that is empty after trimming selects the default, so "Separator=" still means a
    // comma.
    const AnsiString v = Trim(value);
    return v.empty() ? def : v[0];
}

TDbValue ValueOf(const TFieldDef& def, std::string_view raw)
{
    switch (def.Type) {
    case ftString: {
        // Only trailing blanks go, as padding of fixed columns; leading ones belong to the value.
        // A text of blanks alone becomes null, not an empty string.
        AnsiString text = TrimRight(raw);
        return text.empty() ? TDbValue() : TDbValue::OfText(std::move(text));
    }
    case ftFloat:
    case ftSmallint:
    case ftInteger:
        return NumberFromText(raw, def.Type);
    case ftBoolean:
        return BooleanFromText(raw);
    case ftDate:
    case ftTime:
    case ftDateTime:
        return DateTimeFromText(raw, def.Type);
    default:
        return TDbValue();
    }
}

// One record of a Varying file: values split at the separator, a value that starts with the
// delimiter runs to the closing one (a doubled delimiter is one character).
std::vector<AnsiString> SplitVarying(std::string_view line, char delimiter, char separator)
{
    // With the quote as delimiter and the comma as separator, "A ""B""",12, gives three values: A
    // "B", then 12, then an empty one after the last comma.
    std::vector<AnsiString> values;
    size_t i = 0;
    for (;;) {
        AnsiString value;
        // The delimiter counts only as the first character of a value; further in, it is plain
        // text. Without a closing one the value takes the rest of the line, separators included.
        if (i < line.size() && line[i] == delimiter) {
            ++i;
            while (i < line.size()) {
                if (line[i] == delimiter) {
                    if (i + 1 < line.size() && line[i + 1] == delimiter) {
                        value += delimiter;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += line[i++];
            }
            // Characters between the closing delimiter and the next separator are dropped.
            while (i < line.size() && line[i] != separator)
                ++i;
        } else {
            const size_t end = std::min(line.find(separator, i), line.size());
            value = AnsiString(line.substr(i, end - i));
            i = end;
        }
        values.push_back(std::move(value));
        // Reaching the field limit ends the split, and the rest of the line is ignored.
        if (i >= line.size() || values.size() >= size_t(kMaxTableFields))
            break;
        ++i;   // the separator
    }
    return values;
}

} // namespace

TTextSchema ParseTextSchema(std::string_view text)
{
    TTextSchema schema;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const AnsiString line = Trim(text.substr(start, end - start));
        start = end + 1;
        // The [NAME] line is skipped like a comment, so the table name in it is not compared with
        // anything.
        if (line.empty() || line[0] == ';' || line[0] == '[')
            continue;
        const size_t eq = line.find('=');
        if (eq == AnsiString::npos)
            continue;
        const AnsiString key = UpperCase(Trim(line.substr(0, eq)));
        const AnsiString value = line.substr(eq + 1);
        if (key == "FILETYPE") {
            // Any file type other than VARYING is read as Fixed.
            schema.Fixed = !SameText(Trim(value), "VARYING");
        } else if (key == "DELIMITER") {
            schema.Delimiter = FirstCharOf(value, '"');
        } else if (key == "SEPARATOR") {
            schema.Separator = FirstCharOf(value, ',');
        } else if (key.rfind("FIELD", 0) == 0 && key.size() > 5) {
            // The number after "Field" is not used: fields take the order of their lines in the
            // schema.
            const std::vector<AnsiString> parts = SplitSchemaLine(value);
            if (parts.size() < 3)
                Damaged("has a damaged line: " + line);
            if (schema.Fields.size() >= size_t(kMaxTableFields))
                Damaged("has too many fields");
            TTextSchema::TField f;
            f.Def.Name = Trim(parts[0]);
            f.Def.Type = SchemaType(parts[1]);
            // An unreadable length becomes -1 and fails the range check below. An unreadable or
            // absent offset also becomes -1, which there means "not given".
            f.Def.Size = StrToIntDef(Trim(parts[2]), -1);
            f.Def.Decimals = parts.size() > 3 ? StrToIntDef(Trim(parts[3]), 0) : 0;
            f.Offset = parts.size() > 4 ? StrToIntDef(Trim(parts[4]), -1) : -1;
            if (f.Def.Type == ftUnknown || f.Def.Size < 0 || f.Def.Size > 0xFFFF)
                Damaged("has a damaged line: " + line);
            schema.Fields.push_back(std::move(f));
        }
    }
    if (schema.Fields.empty())
        Damaged("names no fields");
    // Fixed records without stored offsets take the fields one after the other.
    int32_t next = 0;
    for (TTextSchema::TField& f : schema.Fields) {
        // A stored offset also moves the fields after it. Sizes 20, 8 and 4 with only the second
        // giving an offset, 30, end up at 0, 30 and 38.
        if (f.Offset < 0)
            f.Offset = next;
        next = f.Offset + f.Def.Size;
    }
    return schema;
}

TTableData ParseTextTable(const TTextSchema& schema, std::string_view data)
{
    TTableData table;
    for (const TTextSchema::TField& f : schema.Fields)
        table.Fields.push_back(f.Def);
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string_view::npos)
            end = data.size();
        std::string_view line = data.substr(start, end - start);
        start = end + 1;
        // Lines may end in CR LF; left in, the CR would become part of the last value.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only a truly empty line is passed over; a line of spaces still makes a record.
        if (line.empty())
            continue;
        if (table.Rows.size() >= size_t(kMaxTableRecords))
            throw EDatabaseError("Text table has too many records");
        std::vector<TDbValue> row;
        row.reserve(schema.Fields.size());
        if (schema.Fixed) {
            for (const TTextSchema::TField& f : schema.Fields) {
                const size_t offset = size_t(f.Offset);
                // A line may end early: a field of 8 at offset 20 gets 4 characters from a line of
                // 24, and a field that starts past the end gets an empty text.
                const std::string_view raw =
                    offset < line.size() ? line.substr(offset, size_t(f.Def.Size)) : std::string_view();
                row.push_back(ValueOf(f.Def, raw));
            }
        } else {
            const std::vector<AnsiString> values = SplitVarying(line, schema.Delimiter, schema.Separator);
            // Missing values become null and surplus ones are ignored, so each row has as many
            // values as the table has fields.
            for (size_t i = 0; i < schema.Fields.size(); ++i)
                row.push_back(i < values.size() ? ValueOf(schema.Fields[i].Def, values[i]) : TDbValue());
        }
        table.Rows.push_back(std::move(row));
    }
    return table;
}

TTableData ReadTextTable(const AnsiString& path)
{
    AnsiString schemaPath = path;
    const size_t slash = schemaPath.rfind('/');
    const size_t dot = schemaPath.rfind('.');
    // A dot counts only after the last slash: /db/PARTS.TXT gives /db/PARTS.SCH, while
    // /db.v1/PARTS keeps its folder name and gives /db.v1/PARTS.SCH.
    if (dot != AnsiString::npos && (slash == AnsiString::npos || dot > slash))
        schemaPath.erase(dot);
    schemaPath = ResolvePathCase(schemaPath + ".SCH");
    // The schema is read and checked first, so a bad one fails before the data file is loaded.
    const TTextSchema schema = ParseTextSchema(ReadTableFile(schemaPath));
    return ParseTextTable(schema, ReadTableFile(path));
}

} // namespace kym
