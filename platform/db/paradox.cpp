/*
 * Decodes a Paradox table held in memory into field definitions and rows. ParseParadoxTable checks
 * the header, reads the types and widths of the fields and then their names from a separate list,
 * and follows the linked data blocks until it has the number of records the header promises.
 * ReadValue turns each slice of a record into a value, undoing the byte order and sign changes of
 * the stored form. A broken structure raises EDatabaseError, so a caller gets either the full
 * record count or no table.
 */
#include "platform/db/paradox.h"

#include <cstring>
#include <set>

#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Offsets in the header.
constexpr size_t kRecordSizeAt = 0x00;
constexpr size_t kHeaderSizeAt = 0x02;
constexpr size_t kFileTypeAt = 0x04;
constexpr size_t kBlockSizeAt = 0x05;
constexpr size_t kRecordCountAt = 0x06;
constexpr size_t kFirstBlockAt = 0x0E;
constexpr size_t kFieldCountAt = 0x21;
constexpr size_t kVersionAt = 0x39;
constexpr size_t kFieldInfoAt = 0x58;
// From version 4.0 on, data files carry a further 0x20 bytes before the field list.
constexpr size_t kExtendedHeaderSize = 0x20;
constexpr uint8_t kFirstExtendedVersion = 5;
constexpr uint8_t kVersion7 = 12;
constexpr size_t kTableNameLength = 79;
constexpr size_t kTableNameLength7 = 261;
constexpr size_t kBlockHeaderSize = 6;
// Days from 0001-01-01 (day 1) to 1899-12-30 (day 0 of a TDateTime).
constexpr double kDateDelta = 693594;
constexpr double kMsPerDay = 86400000.0;

// Field type codes.
enum : uint8_t {
    pxAlpha = 0x01,
    pxDate = 0x02,
    pxShort = 0x03,
    pxLong = 0x04,
    pxCurrency = 0x05,
    pxNumber = 0x06,
    pxLogical = 0x09,
    pxMemo = 0x0C,
    pxBlob = 0x0D,
    pxFmtMemo = 0x0E,
    pxOle = 0x0F,
    pxGraphic = 0x10,
    pxTime = 0x14,
    pxTimestamp = 0x15,
    pxAutoInc = 0x16,
    pxBcd = 0x17,
    pxBytes = 0x18,
};

[[noreturn]] void Damaged(const char* what)
{
    throw EDatabaseError(AnsiString("Paradox table ") + what);
}

// Checks its own bounds, which lets the parser read header fields before it has compared any size
// with the buffer.
uint16_t Le16(std::string_view b, size_t at)
{
    if (at + 2 > b.size())
        Damaged("is truncated");
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

uint32_t Le32(std::string_view b, size_t at)
{
    return uint32_t(Le16(b, at)) | uint32_t(Le16(b, at + 2)) << 16;
}

uint8_t ByteAt(std::string_view b, size_t at)
{
    if (at >= b.size())
        Damaged("is truncated");
    return uint8_t(b[at]);
}

// Numbers are stored big-endian with the sign bit flipped, so that they sort as bytes; all
// zero bytes mean null.
bool AllZero(std::string_view raw)
{
    for (char c : raw)
        if (c != 0)
            return false;
    return true;
}

// Holds eight bytes at most; with more, the first ones would be shifted out.
uint64_t BigEndian(std::string_view raw)
{
    uint64_t v = 0;
    for (char c : raw)
        v = v << 8 | uint8_t(c);
    return v;
}

// Takes one to eight bytes. Flipping the top bit back gives two's complement, which is then
// sign-extended: 80 05 becomes 0005, or 5, and 7F FF becomes FFFF, or -1. At eight bytes the
// shifted sign bit wraps to zero and the extension mask is empty, as it should be.
int64_t SignedInteger(std::string_view raw)
{
    const unsigned bits = unsigned(raw.size()) * 8;
    const uint64_t signBit = uint64_t(1) << (bits - 1);
    const uint64_t v = BigEndian(raw) ^ signBit;
    return (v & signBit) ? int64_t(v | ~((signBit << 1) - 1)) : int64_t(v);
}

double StoredDouble(std::string_view raw)
{
    uint64_t v = BigEndian(raw);
    // A set top bit marks a positive number, and only that bit was changed. Negative numbers have
    // all bits inverted, so that larger magnitudes sort first. 1.0 is stored as BF F0 and zeros,
    // -1.0 as 40 0F followed by FF bytes.
    if (v & (uint64_t(1) << 63))
        v &= ~(uint64_t(1) << 63);
    else
        v = ~v;
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// The width a field of a number, date or time type always has; 0 for types of any width.
size_t FixedWidthOf(uint8_t code)
{
    switch (code) {
    case pxLogical:
        return 1;
    case pxShort:
        return 2;
    case pxDate:
    case pxLong:
    case pxTime:
    case pxAutoInc:
        return 4;
    case pxCurrency:
    case pxNumber:
    case pxTimestamp:
        return 8;
    default:
        return 0;
    }
}

TFieldType TypeOf(uint8_t code)
{
    switch (code) {
    case pxAlpha:
        return ftString;
    case pxDate:
        return ftDate;
    case pxShort:
        return ftSmallint;
    case pxLong:
        return ftInteger;
    case pxAutoInc:
        return ftAutoInc;
    case pxCurrency:
        return ftCurrency;
    case pxNumber:
        return ftFloat;
    case pxLogical:
        return ftBoolean;
    case pxTime:
        return ftTime;
    case pxTimestamp:
        return ftDateTime;
    case pxBcd:
        return ftBCD;
    case pxBytes:
        return ftBytes;
    case pxMemo:
    case pxFmtMemo:
        return ftMemo;
    // Unknown codes land here too: the field is kept as a BLOB column and its values read as null,
    // so one odd type does not reject the table.
    default:
        return ftBlob;
    }
}

TDbValue ReadValue(uint8_t code, std::string_view raw)
{
    // This must come before the conversions, which would turn null into the lowest number. A real
    // zero is not lost, since its sign bit is set: a short 0 is stored as 80 00, and a logical
    // false as 80.
    if (AllZero(raw))
        return TDbValue();
    switch (code) {
    case pxAlpha:
        // Text that fills the whole field has no zero byte and is taken in full.
        return TDbValue::OfText(AnsiString(raw.substr(0, raw.find('\0'))));
    case pxShort:
    case pxLong:
    case pxAutoInc:
        return TDbValue::OfInteger(SignedInteger(raw));
    case pxCurrency:
    case pxNumber:
        return TDbValue::OfFloat(StoredDouble(raw));
    case pxLogical:
        return TDbValue::OfBoolean(SignedInteger(raw) != 0);
    case pxDate:
        // Stored day 693595 minus the delta gives 1, which is 1899-12-31.
        return TDbValue::OfDateTime(double(SignedInteger(raw)) - kDateDelta);
    case pxTime:
        return TDbValue::OfDateTime(double(SignedInteger(raw)) / kMsPerDay);
    case pxTimestamp:
        // A timestamp counts milliseconds from the same origin as dates count days, so it is
        // brought to days before the delta is taken off.
        return TDbValue::OfDateTime(StoredDouble(raw) / kMsPerDay - kDateDelta);
    default:
        return TDbValue();   // memo, BLOB, BCD and byte fields are not shown
    }
}

struct TPxField {
    TFieldDef Def;
    uint8_t Code = 0;
    size_t Width = 0;
};

// The zero-terminated names that follow the table name; the region ends at the header's end.
std::vector<AnsiString> ReadNames(std::string_view header, size_t at, size_t count)
{
    std::vector<AnsiString> names;
    for (size_t i = 0; i < count; ++i) {
        if (at >= header.size())
            Damaged("has a cut field list");
        const size_t end = header.find('\0', at);
        if (end == std::string_view::npos)
            Damaged("has a cut field list");
        names.emplace_back(header.substr(at, end - at));
        // Steps over the closing zero to the start of the next name.
        at = end + 1;
    }
    return names;
}

} // namespace

TTableData ParseParadoxTable(std::string_view bytes)
{
    const size_t recordSize = Le16(bytes, kRecordSizeAt);
    const size_t headerSize = Le16(bytes, kHeaderSizeAt);
    const uint8_t fileType = ByteAt(bytes, kFileTypeAt);
    const size_t blockSize = size_t(ByteAt(bytes, kBlockSizeAt)) * 0x400;
    const uint32_t recordCount = Le32(bytes, kRecordCountAt);
    const size_t fieldCount = Le16(bytes, kFieldCountAt);
    const uint8_t version = ByteAt(bytes, kVersionAt);
    if (fileType != 0 && fileType != 2)
        Damaged("is not a data table");
    if (headerSize > bytes.size() || headerSize < kFieldInfoAt)
        Damaged("is truncated");
    // A block must hold at least one record. The zero test also protects the division by
    // recordSize further down.
    if (recordSize == 0 || blockSize < kBlockHeaderSize + recordSize)
        Damaged("has a damaged header");
    if (fieldCount == 0 || fieldCount > size_t(kMaxTableFields))
        Damaged("has a damaged field count");
    if (recordCount > uint64_t(kMaxTableRecords))
        Damaged("has too many records");
    // The field list is read through this narrower view, so a damaged list raises an error instead
    // of running on into the data blocks.
    const std::string_view header = bytes.substr(0, headerSize);

    size_t at = kFieldInfoAt + (version >= kFirstExtendedVersion ? kExtendedHeaderSize : 0);
    std::vector<TPxField> fields(fieldCount);
    size_t width = 0;
    for (TPxField& f : fields) {
        f.Code = ByteAt(header, at);
        f.Width = ByteAt(header, at + 1);
        at += 2;
        f.Def.Type = TypeOf(f.Code);
        f.Def.Size = f.Code == pxAlpha ? int32_t(f.Width) : 0;
        if (f.Width == 0)
            Damaged("has a field of no width");
        const size_t fixed = FixedWidthOf(f.Code);
        if (fixed != 0 && f.Width != fixed)
            Damaged("has a field of the wrong width for its type");
        width += f.Width;
    }
    // An exact match is required: record slices are cut by adding up these widths, and a wrong sum
    // would shift or overrun them.
    if (width != recordSize)
        Damaged("has fields that do not fill its records");
    // The table name's pointer and one pointer per field name, then the table name.
    at += 4 + 4 * fieldCount;
    // For version 12 with three fields the names start at 120 + 6 + 16 + 261 = 403: the field info
    // offset, two bytes per field, four pointers and the table name.
    at += version >= kVersion7 ? kTableNameLength7 : kTableNameLength;
    const std::vector<AnsiString> names = ReadNames(header, at, fieldCount);
    TTableData table;
    // Types and names come from two lists in the same order and are joined by index.
    for (size_t i = 0; i < fieldCount; ++i) {
        fields[i].Def.Name = names[i];
        table.Fields.push_back(fields[i].Def);
    }

    // Blocks without records add no rows, so a ring of them would keep the loop below running for
    // ever without this set.
    std::set<uint32_t> visited;
    uint32_t block = Le16(bytes, kFirstBlockAt);
    while (block != 0 && table.Rows.size() < recordCount) {
        if (!visited.insert(block).second)
            Damaged("has a loop in its block chain");
        // Blocks are numbered from 1 and start right after the header. With a 2048-byte header and
        // 4096-byte blocks, block 3 starts at 2048 + 2 * 4096 = 10240.
        const uint64_t start = headerSize + uint64_t(block - 1) * blockSize;
        if (start + blockSize > bytes.size())
            Damaged("is truncated");
        const uint32_t next = Le16(bytes, size_t(start));
        const int16_t lastOffset = int16_t(Le16(bytes, size_t(start) + 4));
        // The value is the offset of the block's last record, counted from its first one; a
        // negative value means an empty block. With 100-byte records, 300 means four records.
        if (lastOffset >= 0) {
            const size_t inBlock = size_t(lastOffset) / recordSize + 1;
            if (kBlockHeaderSize + inBlock * recordSize > blockSize)
                Damaged("has a damaged data block");
            // The header's count also ends the reading inside a block, so records beyond it are
            // left out.
            for (size_t r = 0; r < inBlock && table.Rows.size() < recordCount; ++r) {
                const std::string_view record =
                    bytes.substr(size_t(start) + kBlockHeaderSize + r * recordSize, recordSize);
                std::vector<TDbValue> row;
                row.reserve(fieldCount);
                size_t offset = 0;
                for (const TPxField& f : fields) {
                    row.push_back(ReadValue(f.Code, record.substr(offset, f.Width)));
                    offset += f.Width;
                }
                table.Rows.push_back(std::move(row));
            }
        }
        block = next;
    }
    // The chain ended before all promised records were found.
    if (table.Rows.size() < recordCount)
        Damaged("is truncated");
    return table;
}

TTableData ReadParadoxTable(const AnsiString& path)
{
    return ParseParadoxTable(ReadTableFile(path));
}

} // namespace kym
