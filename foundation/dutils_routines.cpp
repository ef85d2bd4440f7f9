/*
 * Turns numbers, bytes and sizes into text, cuts tokens off strings, reads and writes
 * length-prefixed stream data, and empties lists together with their objects. The routines keep no
 * changing state of their own; what they alter is passed in by reference or pointer. The token
 * routines consume their input: a call hands out one piece and shortens the text, so a caller can
 * repeat it until the text is empty. The stream routines move the stream position, so reads must
 * follow the order of the writes. The list routines pass their objects through GiveUpObject, which
 * chooses between a release and a delete.
 */
#include "foundation/dutils_routines.h"

#include <malloc.h>

#include <climits>
#include <iterator>
#include <utility>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/interfaced.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// An empty delimiter set matches no character, so SplitToken then takes the whole text as one
// token.
bool IsDelimiter(const AnsiString& delimiters, char c)
{
    return delimiters.find(c) != AnsiString::npos;
}

void TrimBlanksAndTabs(AnsiString& text)
{
    size_t n = 0;
    while (n < text.size() && (text[n] == ' ' || text[n] == '\t'))
        ++n;
    text.erase(0, n);
}

// Counts the run first and erases it once, so the rest of the text is moved a single time.
void SkipDelimiters(AnsiString& text, const AnsiString& delimiters)
{
    size_t n = 0;
    while (n < text.size() && IsDelimiter(delimiters, text[n]))
        ++n;
    text.erase(0, n);
}

// Gives up one object of a list: release a reference-counted object that holds a reference,
// delete anything else.
void GiveUpObject(TObject* object)
{
    if (!object)
        return;
    // A counted object whose count is still zero has no reference to give back, so it is deleted
    // like a plain object.
    if (auto* counted = dynamic_cast<TInterfacedObject*>(object); counted && counted->RefCount() > 0)
        counted->_Release();
    else
        delete object;
}

} // namespace

// --- Hexadecimal and size texts

AnsiString ByteToHex(uint8_t value)
{
    return AnsiString{kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
}

// The mask drops the sign extension of negative values: -1 gives "FFFF", not eight digits.
AnsiString WordToHex(int32_t value)
{
    return IntToHex(uint32_t(value) & 0xFFFF, 4);
}

AnsiString IntToHex8(uint32_t value)
{
    return IntToHex(value, 8);
}

AnsiString PointerToHex(const void* pointer)
{
    return IntToHex(AddressOf(pointer), 8);
}

AnsiString BytesToHex(const AnsiString& bytes, bool blank)
{
    AnsiString result;
    result.reserve(bytes.size() * (blank ? 3 : 2));
    // The bytes are taken as unsigned, because a negative char from 0x80 up would index outside
    // the digit table.
    for (unsigned char b : bytes) {
        result += kHexDigits[b >> 4];
        result += kHexDigits[b & 0x0F];
        if (blank)
            result += ' ';
    }
    return result;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

namespace {

// A unit is used from twice its size on, so 2047 stays "2047b" and 2048 becomes "2Kb". With one
// decimal, 2560 gives q=2 and r=512, hence "2.5Kb".
AnsiString FormatByteMagnitude(uint64_t size, int decimals)
{
    if (size < 2048)
        return IntToStr(int64_t(size)) + "b";
    static const char* const kUnits[] = {"Kb", "Mb", "Gb", "Tb"};
    uint64_t q = size / 1024;
    uint64_t r = size % 1024;
    size_t unit = 0;
    // Only the last remainder is kept as the fraction. For 3145728 bytes q starts at 3072, then
    // becomes 3 with r=0, which is "3.0Mb" with one decimal. At the last unit the loop stops and q
    // may grow past 2048.
    while (q >= 2048 && unit + 1 < std::size(kUnits)) {
        r = q % 1024;
        q /= 1024;
        ++unit;
    }
    if (decimals <= 0)
        return IntToStr(int64_t(q)) + kUnits[unit];
    return Format("%.*f", decimals, double(q) + double(r) / 1024.0) + kUnits[unit];
}

} // namespace

AnsiString FormatByteSize(int64_t size, int decimals)
{
    // Negated as unsigned: the most negative size has no positive int64_t counterpart.
    if (size < 0)
        return "-" + FormatByteMagnitude(uint64_t(0) - uint64_t(size), decimals);
    return FormatByteMagnitude(uint64_t(size), decimals);
}

AnsiString MemoryUsageText()
{
    const struct mallinfo2 info = mallinfo2();
    AnsiString result = IntToStr(int64_t(info.uordblks));
    if (info.hblks != 0)
        result += " L" + IntToStr(int64_t(info.hblks));
    return result;
}

// --- Text

AnsiString RepeatText(const AnsiString& text, int count)
{
    AnsiString result;
    // The test comes before the cast to size_t, where a negative count would turn into a huge
    // reservation.
    if (count <= 0 || text.empty())
        return result;
    result.reserve(text.size() * size_t(count));
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

AnsiString ExpandTabs(const AnsiString& text, int tabWidth)
{
    // The lower bound of 1 also keeps the modulo below from dividing by zero.
    const size_t width = tabWidth < 1 ? 1 : size_t(tabWidth);
    AnsiString result;
    result.reserve(text.size());
    size_t column = 0;
    for (char c : text) {
        if (c == '\t') {
            // With width 8, a tab at column 3 gives 5 blanks; at column 8, already a tab stop, it
            // gives a full 8. A tab therefore always yields at least one blank.
            const size_t blanks = width - column % width;
            result.append(blanks, ' ');
            column += blanks;
        } else {
            result += c;
            if (c == '\r')
                column = 0;
            else if (c != '\n')
                ++column;
        }
    }
    return result;
}

// With delimiters ", " and skip set, "a, b" gives the token "a", reports ',' and leaves "b".
// Without skip the text left is " b", and two delimiters in a row produce an empty token.
void SplitToken(AnsiString& text, const AnsiString& delimiters, bool skip, AnsiString& token, char* delimiterMet)
{
    if (skip)
        SkipDelimiters(text, delimiters);
    size_t end = 0;
    while (end < text.size() && !IsDelimiter(delimiters, text[end]))
        ++end;
    token = text.substr(0, end);
    // Must be read before the erase below, which removes the delimiter from the text.
    if (delimiterMet)
        *delimiterMet = end + 1 < text.size() ? text[end] : '\0';
    text.erase(0, end < text.size() ? end + 1 : end);
    if (skip)
        SkipDelimiters(text, delimiters);
}

void SplitWord(AnsiString& text, AnsiString& token)
{
    static const AnsiString kWordDelimiters(" \t\r\n");
    SplitToken(text, kWordDelimiters, true, token);
}

// With "," as delimiter, the text "a""b"#13,c gives a"b followed by a CR and leaves c. A first
// character that is no quote turns off quote, caret and number handling for the whole token.
void SplitQuotedToken(AnsiString& text, const AnsiString& delimiters, AnsiString& token)
{
    TrimBlanksAndTabs(text);
    const char quote = (!text.empty() && (text[0] == '"' || text[0] == '\'')) ? text[0] : '\0';
    token.clear();
    bool inQuotes = false;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        // Quotes are tested before delimiters, and delimiters count only outside quotes, so a
        // quoted part can contain them. Quoting may close and open again within one token.
        if (quote != '\0' && c == quote) {
            if (inQuotes && i + 1 < n && text[i + 1] == quote) {
                token += quote;
                i += 2;
            } else {
                inQuotes = !inQuotes;
                ++i;
            }
        } else if (!inQuotes && IsDelimiter(delimiters, c)) {
            break;
        } else if (quote != '\0' && !inQuotes && c == '^' && i + 1 < n) {
            // Letters are raised to upper case first, so "^a" and "^A" both give code 65 - 64 = 1.
            char letter = text[i + 1];
            if (letter >= 'a' && letter <= 'z')
                letter = char(letter - 'a' + 'A');
            token += char(uint8_t(letter) - 64);
            i += 2;
        } else if (quote != '\0' && !inQuotes && c == '#' && i + 1 < n) {
            unsigned code = 0;
            ++i;
            while (i < n && text[i] >= '0' && text[i] <= '9') {
                // Reducing at every digit keeps the sum from overflowing however long the number
                // is; "#300" gives 44.
                code = (code * 10 + unsigned(text[i] - '0')) % 256;
                ++i;
            }
            token += char(code);
        } else {
            token += c;
            ++i;
        }
    }
    text.erase(0, i < n ? i + 1 : n);
    TrimBlanksAndTabs(text);
}

// "12,7" returns 12 and leaves "7". The part is removed even when it is no integer, so repeated
// calls stay in step with the fields.
int32_t TakeCommaInt(AnsiString& text, int32_t def)
{
    const size_t comma = text.find(',');
    const AnsiString part = text.substr(0, comma);
    text.erase(0, comma == AnsiString::npos ? text.size() : comma + 1);
    return StrToIntDef(part, def);
}

double TextToFloatDef(const AnsiString& text, double def)
{
    double value = 0;
    if (text.empty() || !TryStrToFloat(text, value))
        return def;
    return value;
}

// --- Numbers

int IntSign(int64_t value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Both comparisons are false for NaN, which is how it ends up as 0.
int FloatSign(double value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

int64_t MakeInt64(uint32_t low, uint32_t high)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Low 1 and high 2 give 8589934593.
    return int64_t((uint64_t(high) << 32) | low);
}

TDateTime UnixTimeToDateTime(int64_t seconds)
{
    constexpr double kUnixEpoch = 25569.0; // 1970-01-01 in days since 1899-12-30
    // Times of day become fractions: 129600 seconds are 1.5 days and give 25570.5.
    return double(seconds) / 86400.0 + kUnixEpoch;
}

// --- Streams

int32_t ReadSizedRecord(TStream& stream, void* buffer, int32_t storedSize, int32_t knownSize)
{
    if (storedSize < 0 || knownSize < 0)
        throw EReadError("Stream read error");
    const int32_t count = storedSize < knownSize ? storedSize : knownSize;
    stream.ReadBuffer(buffer, count);
    // Skipping the tail leaves the stream at the next record. With 12 bytes stored and 8 known, 8
    // are read and 4 passed over.
    if (storedSize > count)
        stream.Seek(storedSize - count, soCurrent);
    return count;
}

AnsiString ReadStreamString(TStream& stream)
{
    uint8_t raw[4];
    stream.ReadBuffer(raw, sizeof(raw));
    // Built byte by byte, so the result does not depend on the machine's byte order. A set top bit
    // makes the length negative, and then only these four bytes are consumed.
    const int32_t length = int32_t(uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24);
    if (length <= 0)
        return {};
    if (length > stream.Remaining())
        throw EReadError("Stream read error");
    AnsiString result(size_t(length), '\0');
    stream.ReadBuffer(result.data(), length);
    return result;
}

void WriteStreamString(TStream& stream, const AnsiString& s)
{
    // Checked before anything is written, because ReadStreamString takes the length as signed and
    // would read a larger one as an empty string.
    if (s.size() > size_t(INT32_MAX))
        throw EWriteError("Stream write error");
    const uint32_t length = uint32_t(s.size());
    const uint8_t raw[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    stream.WriteBuffer(raw, sizeof(raw));
    WriteStreamText(stream, s);
}

// Writes no length, so a reader must know from elsewhere where the text ends.
void WriteStreamText(TStream& stream, const AnsiString& s)
{
    if (!s.empty())
        stream.WriteBuffer(s.data(), int64_t(s.size()));
}

void WriteStreamLine(TStream& stream, const AnsiString& s)
{
    WriteStreamText(stream, s + "\r\n");
}

// --- Lists

void FreeListObjects(TObjectList* list)
{
    if (!list)
        return;
    // Each slot is emptied before its object goes, so an owning list never frees it again and a
    // destructor that looks at the list does not find itself there.
    for (int i = 0; i < list->Count(); ++i) {
        TObject* object = std::exchange((*list)[i], nullptr);
        GiveUpObject(object);
    }
    // By now every slot is null, so clearing only drops the slots.
    list->Clear();
}

// The strings go together with their objects, while the list itself stays usable and gets its
// ownership setting back at the end.
void ClearStringsObjects(TStringList* list)
{
    if (!list)
        return;
    // The list must not free what is given up here, whatever SetObject does for owning lists.
    const bool owns = list->OwnsObjects();
    list->SetOwnsObjects(false);
    for (int i = 0; i < list->Count(); ++i) {
        TObject* object = list->Objects(i);
        list->SetObject(i, nullptr);
        GiveUpObject(object);
    }
    list->Clear();
    list->SetOwnsObjects(owns);
}

// Does not free the list itself; that stays with the caller.
void FreeStringsObjects(TStringList* list)
{
    ClearStringsObjects(list);
}

} // namespace kym
