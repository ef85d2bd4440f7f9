/*
 * Turns the bytes of a dBASE table into field definitions and rows of values. ParseDbfTable first
 * checks the header's counts and sizes against the buffer, then ReadDescriptors lays out the
 * fields, and ReadValue converts each field's slice of a record by its type letter. The later code
 * indexes the buffer on the strength of those early checks, so they must stay ahead of it. Damage
 * to the structure raises EDatabaseError, while an unreadable number, date or boolean just becomes
 * null.
 */
#include "platform/db/dbf.h"

#include "platform/db/dbtext.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kDescriptorSize = 32;
constexpr char kDescriptorEnd = 0x0D;
constexpr char kDeletedMark = '*';

struct TDbfField {
    TFieldDef Def;
    char Code = 'C';
    size_t Offset = 0;   // inside the record, after the deletion mark
    size_t Length = 0;
};

// Does no bounds check, so the caller must know that four bytes exist from `at` on.
uint32_t Le32(std::string_view b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

uint16_t Le16(std::string_view b, size_t at)
{
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

[[noreturn]] void Damaged(const char* what)
{
    throw EDatabaseError(AnsiString("dBASE table ") + what);
}

TFieldType TypeOfField(char code, size_t length, int32_t decimals)
{
    switch (code) {
    case 'C':
        return ftString;
    case 'N':
        // Nine digits at most keep a whole number inside 32 bits, and four (9999) inside 16. A
        // wider field, or one with decimals, becomes floating point.
        if (decimals > 0 || length > 9)
            return ftFloat;
        return length <= 4 ? ftSmallint : ftInteger;
    case 'F':
        return ftFloat;
    case 'D':
        return ftDate;
    case 'L':
        return ftBoolean;
    case 'M':
        return ftMemo;
    default:
        return ftString;
    }
}

std::vector<TDbfField> ReadDescriptors(std::string_view bytes, size_t headerSize, size_t recordSize)
{
    std::vector<TDbfField> fields;
    size_t offset = 0;
    for (size_t at = kHeaderSize; at < headerSize; at += kDescriptorSize) {
        // The end mark is tested before the descriptor's size because it is a single byte. With
        // one field and a 65-byte header it stands at 64, where a full descriptor would no longer
        // fit.
        if (bytes[at] == kDescriptorEnd)
            break;
        if (at + kDescriptorSize > headerSize)
            Damaged("has a cut field descriptor");
        if (fields.size() >= size_t(kMaxTableFields))
            Damaged("has too many fields");
        TDbfField f;
        const std::string_view name = bytes.substr(at, 11);
        // A name that fills all 11 bytes has no zero; find then gives npos and the whole slice is
        // kept.
        f.Def.Name = AnsiString(name.substr(0, name.find('\0')));
        f.Code = char(AnsiUpperChar(bytes[at + 11]));
        f.Length = uint8_t(bytes[at + 16]);
        f.Def.Decimals = uint8_t(bytes[at + 17]);
        // A length byte of 44 with a decimals byte of 1 makes 300 characters.
        if (f.Code == 'C')   // character fields use the decimals byte as the length's high byte
            f.Length += size_t(uint8_t(bytes[at + 17])) << 8, f.Def.Decimals = 0;
        f.Def.Type = TypeOfField(f.Code, f.Length, f.Def.Decimals);
        f.Def.Size = f.Def.Type == ftString ? int32_t(f.Length) : 0;
        f.Offset = offset;
        offset += f.Length;
        fields.push_back(std::move(f));
    }
    // The 1 is the deletion mark. This check keeps the slices ParseDbfTable cuts inside the
    // record; spare bytes after the last field are accepted.
    if (1 + offset > recordSize)
        Damaged("has fields wider than its records");
    return fields;
}

TDbValue ReadValue(const TDbfField& field, std::string_view raw)
{
    switch (field.Code) {
    case 'M':
        return TDbValue();
    case 'D':
        return DateFromDigits(raw);
    case 'L':
        return BooleanFromLetter(raw);
    case 'N':
    case 'F':
        return NumberFromText(raw, field.Def.Type);
    default: {
        // Leading blanks belong to the text and stay; a field of nothing but blanks is null.
        AnsiString text = TrimRight(raw);
        if (text.empty())
            return TDbValue();
        return TDbValue::OfText(std::move(text));
    }
    }
}

} // namespace

TTableData ParseDbfTable(std::string_view bytes)
{
    if (bytes.size() < kHeaderSize + 1)
        Damaged("is truncated");
    const uint32_t recordCount = Le32(bytes, 4);
    const size_t headerSize = Le16(bytes, 8);
    const size_t recordSize = Le16(bytes, 10);
    if (headerSize < kHeaderSize + 1 || headerSize > bytes.size())
        Damaged("has a damaged header");
    if (recordSize < 1)
        Damaged("has a damaged record size");
    if (recordCount > uint64_t(kMaxTableRecords))
        Damaged("has too many records");
    // The product is taken in 64 bits so that it cannot wrap, and the subtraction cannot go below
    // zero because the header size was checked above.
    if (uint64_t(recordCount) * recordSize > bytes.size() - headerSize)
        Damaged("is truncated");

    TTableData table;
    std::vector<TDbfField> fields = ReadDescriptors(bytes, headerSize, recordSize);
    for (const TDbfField& f : fields)
        table.Fields.push_back(f.Def);
    table.Rows.reserve(recordCount);
    for (uint32_t r = 0; r < recordCount; ++r) {
        const std::string_view record = bytes.substr(headerSize + size_t(r) * recordSize, recordSize);
        // Deleted records are included in the header's count, so the table may end up with fewer
        // rows than recordCount.
        if (record[0] == kDeletedMark)
            continue;
        std::vector<TDbValue> row;
        row.reserve(fields.size());
        for (const TDbfField& f : fields)
            row.push_back(ReadValue(f, record.substr(1 + f.Offset, f.Length)));
        table.Rows.push_back(std::move(row));
    }
    return table;
}

TTableData ReadDbfTable(const AnsiString& path)
{
    return ParseDbfTable(ReadTableFile(path));
}

} // namespace kym
