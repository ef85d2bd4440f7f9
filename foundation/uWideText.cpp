/*
 * Moves text between UTF-16 strings and 8-bit strings. The Windows-1252 paths go through UTF-8 or
 * a per-byte lookup, other code pages through an iconv converter that lives for a single call, and
 * the marked form through a private encoder and decoder that work unit by unit. WideToMarkedAnsi
 * and MarkedAnsiToWide must keep to the same marker and encoding, because one reads what the other
 * writes. Nothing is remembered between calls.
 */
#include "foundation/uWideText.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/rtl/strings.h"

namespace kym {

namespace {

constexpr const char* kHostUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char16_t kReplacementChar = 0xFFFD;

// Units the marked form must carry: Windows-1252 maps its bytes 0x80..0x9F to other
// characters, so the C1 control units have no byte of their own.
bool NeedsMarkedForm(const WideString& text)
{
    // Plain text that happens to start with the marker would be taken for UTF-8 when read back, so
    // it has to be marked itself.
    if (!text.empty() && text.front() == char16_t(kWideTextMarker))
        return true;
    for (char16_t unit : text)
        if (unit >= 0x100 || (unit >= 0x80 && unit <= 0x9F))
            return true;
    return false;
}

// Encodes one unit without looking at its neighbours, so a surrogate gets three bytes of its own:
// 0xD83D becomes ED A0 BD. DecodeUnits accepts that form, which strict UTF-8 readers refuse.
void AppendUnitAsUtf8(AnsiString& out, char16_t unit)
{
    if (unit < 0x80) {
        out += char(unit);
    } else if (unit < 0x800) {
        out += char(0xC0 | (unit >> 6));
        out += char(0x80 | (unit & 0x3F));
    } else {
        out += char(0xE0 | (unit >> 12));
        out += char(0x80 | ((unit >> 6) & 0x3F));
        out += char(0x80 | (unit & 0x3F));
    }
}

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Decodes UTF-8 whose three-byte sequences may hold surrogates; false on anything malformed.
bool DecodeUnits(const char* p, size_t size, WideString& out)
{
    size_t i = 0;
    while (i < size) {
        const auto b0 = (unsigned char)p[i];
        size_t length;
        // The smallest value each length may carry; it is compared after decoding to refuse
        // overlong forms. C1 81 decodes to 0x41, below 0x80, and fails.
        uint32_t value, minimum;
        if (b0 < 0x80) {
            out += char16_t(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2, value = b0 & 0x1F, minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3, value = b0 & 0x0F, minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4, value = b0 & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // Compared as a remainder, so a sequence cut off at the end of the text is refused before
        // any byte past it is read.
        if (size - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto c = (unsigned char)p[i + k];
            if (!IsContinuation(c))
                return false;
            value = (value << 6) | (c & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF)
            return false;
        if (value >= 0x10000) {
            // Four-byte values become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving
            // 0xD83D and 0xDE00.
            value -= 0x10000;
            out += char16_t(0xD800 | (value >> 10));
            out += char16_t(0xDC00 | (value & 0x3FF));
        } else {
            out += char16_t(value);
        }
        i += length;
    }
    return true;
}

AnsiString WideToWindows1252(const WideString& text)
{
    AnsiString utf8;
    utf8.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A proper pair is joined into one code point before encoding, and a lone surrogate turns
        // into "?", so no encoded surrogate reaches Utf8ToAnsi. The bound on i + 1 comes before
        // the reads of the next unit.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(utf8, 0x10000 + ((uint32_t(unit - 0xD800) << 10) | uint32_t(text[i + 1] - 0xDC00)));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            utf8 += '?';
        } else {
            AppendUtf8(utf8, unit);
        }
    }
    return Utf8ToAnsi(utf8);
}

WideString Windows1252ToWide(const AnsiString& text)
{
    WideString out;
    out.reserve(text.size());
    for (char c : text)
        out += char16_t(AnsiCharToUnicode((unsigned char)c));
    return out;
}

// The C library's name of a code page number; empty for numbers it has no name for.
std::string CodePageName(int codePage)
{
    switch (codePage) {
    case 65001: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    default: break;
    }
    // Windows numbers the ISO 8859 parts from 28591, so 28605 gives ISO-8859-15.
    if (codePage >= 28591 && codePage <= 28606)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    if (codePage > 0)
        return "CP" + std::to_string(codePage);
    return {};
}

// One converter for the length of a conversion.
class TConverter {
public:
    // The target comes first and the source second, as in iconv_open. An empty name gives the same
    // invalid handle as a failed open, so callers need only test Valid.
    TConverter(const std::string& to, const std::string& from)
        : FHandle(to.empty() || from.empty() ? iconv_t(-1) : iconv_open(to.c_str(), from.c_str()))
    {
    }
    ~TConverter()
    {
        if (Valid())
            iconv_close(FHandle);
    }
    // The handle is closed in the destructor; a copy would close it twice.
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;
    bool Valid() const { return FHandle != iconv_t(-1); }

    // Converts all of the input; a piece it cannot convert is skipped (`skip` bytes) and
    // `substitute` written in its place.
    std::string Run(const char* input, size_t size, size_t skip, const std::string& substitute)
    {
        std::string out;
        char buffer[4096];
        auto* in = const_cast<char*>(input);
        size_t inLeft = size;
        while (inLeft > 0) {
            char* next = buffer;
            size_t room = sizeof buffer;
            // errno means something only when the call failed, so it is read just then. A full
            // buffer (E2BIG) is no failure here: the output is drained and the loop goes round
            // again.
            const int error = iconv(FHandle, &in, &inLeft, &next, &room) == size_t(-1) ? errno : 0;
            out.append(buffer, size_t(next - buffer));
            if (error == EILSEQ || error == EINVAL) {
                out += substitute;
                // The step must be at least 1 or the loop would stand still on a bad piece. The
                // callers pass the size of one input unit: 2 for UTF-16, 1 for bytes. The minimum
                // keeps a cut-off last unit from running past the input.
                const size_t step = std::min(skip, inLeft);
                in += step;
                inLeft -= step;
            } else if (error != 0 && error != E2BIG) {
                // On an error of another kind, what has been converted so far is still returned.
                break;
            }
        }
        // A stateful code page may end the text with a shift sequence.
        char* next = buffer;
        size_t room = sizeof buffer;
        iconv(FHandle, nullptr, nullptr, &next, &room);
        out.append(buffer, size_t(next - buffer));
        return out;
    }

private:
    iconv_t FHandle;
};

} // namespace

AnsiString WideToMarkedAnsi(const WideString& text)
{
    if (!NeedsMarkedForm(text))
        return WideToWindows1252(text);
    AnsiString out(1, kWideTextMarker);
    // A unit takes at most three bytes, so this reserve covers the marker and the longest result.
    out.reserve(1 + text.size() * 3);
    for (char16_t unit : text)
        AppendUnitAsUtf8(out, unit);
    return out;
}

WideString MarkedAnsiToWide(const AnsiString& text)
{
    if (text.empty() || text.front() != kWideTextMarker)
        return Windows1252ToWide(text);
    WideString out;
    out.reserve(text.size());
    // Units decoded before the fault are thrown away with the rest, so a caller never gets half a
    // text.
    if (!DecodeUnits(text.data() + 1, text.size() - 1, out))
        return {};
    return out;
}

AnsiString WideToCodePage(const WideString& text, int codePage)
{
    if (codePage == kDefaultCodePage || codePage == 1252)
        return WideToWindows1252(text);
    TConverter converter(CodePageName(codePage), kHostUtf16);
    if (!converter.Valid())
        return {};
    return converter.Run(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t), sizeof(char16_t),
                         "?");
}

WideString CodePageToWide(const AnsiString& text, int codePage)
{
    if (codePage == kDefaultCodePage || codePage == 1252)
        return Windows1252ToWide(text);
    TConverter converter(kHostUtf16, CodePageName(codePage));
    if (!converter.Valid())
        return {};
    const char16_t replacement = kReplacementChar;
    const std::string bytes =
        converter.Run(text.data(), text.size(), 1, std::string(reinterpret_cast<const char*>(&replacement), 2));
    // The converter's bytes are already in host order, two to a unit. They are copied rather than
    // cast because a byte string promises no alignment for char16_t.
    WideString out(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(char16_t));
    return out;
}

size_t WideStrLenZ(const char16_t* text)
{
    if (text == nullptr)
        return 0;
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

WideString WidePCharToString(const char16_t* text)
{
    return text == nullptr ? WideString() : WideString(text, WideStrLenZ(text));
}

WideString WideSetString(const char16_t* text, ptrdiff_t length)
{
    // A negative length must be caught before the cast to size_t, which would make it huge. Zeros
    // inside the buffer are kept, as length alone sets the end.
    if (text == nullptr || length < 1)
        return {};
    return WideString(text, size_t(length));
}

char16_t* WideStrLCopy(char16_t* dest, const char16_t* source, size_t maxLength)
{
    if (dest == nullptr || maxLength == 0)
        return dest;
    size_t n = 0;
    if (source != nullptr)
        while (n < maxLength && source[n] != 0) {
            dest[n] = source[n];
            ++n;
        }
    dest[n] = 0;
    return dest;
}

char16_t* WideStrPLCopy(char16_t* dest, const WideString& source, size_t maxLength)
{
    if (dest == nullptr || maxLength == 0)
        return dest;
    // The length comes from the string, not from a zero, so unlike WideStrLCopy this copies
    // embedded zeros too.
    const size_t n = std::min(maxLength, source.size());
    std::memcpy(dest, source.data(), n * sizeof(char16_t));
    dest[n] = 0;
    return dest;
}

// Tells equal from different only; the 1 says nothing about order, so it cannot serve for sorting.
// "abc" and "ABD" match for n = 2 and differ for n = 3.
int WideCompareTextN(const char16_t* a, const char16_t* b, size_t n)
{
    static const char16_t empty = 0;
    if (a == nullptr)
        a = &empty;
    if (b == nullptr)
        b = &empty;
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    for (; n > 0; --n, ++a, ++b) {
        // Ends the comparison at the first zero, so neither pointer moves past its terminator even
        // when n is larger than the text.
        if (*a == 0 || *b == 0)
            return *a == *b ? 0 : 1;
        const bool narrow = *a < 256 && *b < 256;
        if ((narrow ? fold(*a) : *a) != (narrow ? fold(*b) : *b))
            return 1;
    }
    return 0;
}

bool WideIsLeadByte(char16_t)
{
    return false;
}

} // namespace kym
