/*
 * Converts, compares, parses and cuts text whose characters are single Windows-1252 bytes. One
 * constant table gives the code points of bytes 0x80 to 0x9F and is searched in reverse when
 * decoding; another folds case byte for byte. Case-insensitive equality, search, prefix and suffix
 * tests come down to CompareText, and the integer readers share one template parser. The functions
 * here keep no state of their own, but the floating-point ones ask FormatSettings for the decimal
 * separator on each call.
 */
#include "platform/rtl/strings.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

namespace kym {

namespace {

// Code points of 0x80..0x9F; the five bytes Windows-1252 leaves undefined stand for the C1
// control of the same number so that every byte survives a trip through UTF-8.
constexpr std::array<uint16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// One entry for each byte value, so a lookup by unsigned char needs no bounds check.
struct FoldTables {
    std::array<unsigned char, 256> Upper{};
    std::array<unsigned char, 256> Lower{};
};

// Starts with every byte folding to itself, then links the letter pairs in both directions. Bytes
// that get no pair, such as digits or 0xDF, therefore pass through unchanged.
constexpr FoldTables MakeFoldTables()
{
    FoldTables t;
    for (int c = 0; c < 256; ++c) {
        t.Upper[size_t(c)] = (unsigned char)c;
        t.Lower[size_t(c)] = (unsigned char)c;
    }
    auto pair = [&t](int upper, int lower) {
        t.Upper[size_t(lower)] = (unsigned char)upper;
        t.Lower[size_t(upper)] = (unsigned char)lower;
    };
    for (int c = 'A'; c <= 'Z'; ++c)
        pair(c, c + 32);
    pair(0x8A, 0x9A); // S caron
    pair(0x8C, 0x9C); // OE
    pair(0x8E, 0x9E); // Z caron
    pair(0x9F, 0xFF); // Y diaeresis
    // In this range the lower-case letter lies 32 above the upper-case one: 0xC4 pairs with 0xE4.
    // Leaving out 0xD7 also keeps 0xF7, the division sign, from folding. The loop stops at 0xDE
    // because 0xFF already belongs to 0x9F.
    for (int c = 0xC0; c <= 0xDE; ++c)
        if (c != 0xD7) // multiplication sign
            pair(c, c + 32);
    return t;
}

// Built at compile time, so it is ready even for code that runs during static initialisation.
constexpr FoldTables kFold = MakeFoldTables();

inline unsigned char FoldUp(char c)
{
    // The cast matters where char is signed: byte 0xE4 would otherwise become a negative index.
    return kFold.Upper[(unsigned char)c];
}

// Reverse of AnsiCharToUnicode. U+20AC matches entry 0 and gives byte 0x80; U+0081 matches entry 1
// and survives, while U+0080 is in no entry and becomes '?'.
char UnicodeToAnsiChar(uint32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return char(cp);
    for (size_t i = 0; i < kHighControls.size(); ++i)
        if (kHighControls[i] == cp)
            return char(0x80 + i);
    return '?';
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes are not
// well-formed (overlong forms, surrogates and truncated sequences included).
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp)
{
    // The caller guarantees i < s.size(). After a return of 0, cp may hold a partial value and
    // must not be used.
    auto b0 = (unsigned char)s[i];
    size_t len;
    // Smallest code point that needs this length; a smaller result means an overlong form. The
    // bytes C0 80 decode to 0, below 0x80, and are refused.
    uint32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) cannot start a sequence, nor can 0xF8 and above.
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        auto b = (unsigned char)s[i + k];
        if ((b & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

inline bool IsBlank(char c)
{
    // Compared as unsigned, since with a signed char the bytes from 0x80 up would be negative and
    // count as blanks.
    return (unsigned char)c <= ' ';
}

// Returns a view into the caller's text, valid only as long as that text. When all is blank, b
// reaches e and the result is empty.
std::string_view TrimView(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Integer text: blanks around, a sign, decimal digits or "$"/"0x" hexadecimal. Hexadecimal
// covers the unsigned range of the type and wraps, as the original's conversions did.
template <typename T> bool ParseInteger(std::string_view s, T& value)
{
    using U = std::make_unsigned_t<T>;
    s = TrimView(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // A bare sign, "$" or "0x" ends here, as does text of blanks alone.
    if (s.empty())
        return false;
    U magnitude = 0;
    // Parsing into the unsigned type makes from_chars refuse a second sign, as in "--5" or "$-5",
    // and report a magnitude too large for the type. The end check refuses trailing characters.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size())
        return false;
    // For 32 bits "$FFFFFFFF" gives -1, and so does "-$1", by unsigned negation.
    if (base == 16) {
        value = T(negative ? U(0) - magnitude : magnitude);
        return true;
    }
    constexpr U maxPositive = U(std::numeric_limits<T>::max());
    if (negative) {
        // The negative range reaches one further than the positive: for 32 bits "-2147483648"
        // passes and "2147483648" does not. Negating in the unsigned type avoids signed overflow
        // at that limit.
        if (magnitude > maxPositive + 1)
            return false;
        value = T(U(0) - magnitude);
    } else {
        if (magnitude > maxPositive)
            return false;
        value = T(magnitude);
    }
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsPathDelimiter(char c)
{
    return c == '\\' || c == '/';
}

// Position of the last character of `set` in `name`, or npos.
size_t LastDelimiter(std::string_view set, std::string_view name)
{
    return name.find_last_of(set);
}

} // namespace

// --- Code page ---------------------------------------------------------------------------------

uint32_t AnsiCharToUnicode(unsigned char c)
{
    if (c >= 0x80 && c <= 0x9F)
        return kHighControls[c - 0x80];
    return c;
}

AnsiString AnsiToUtf8(std::string_view ansi)
{
    AnsiString out;
    // Only a first guess: each byte from 0x80 up takes two or three bytes in UTF-8, and the string
    // grows if there are many.
    out.reserve(ansi.size() + ansi.size() / 8);
    for (char c : ansi)
        AppendUtf8(out, AnsiCharToUnicode((unsigned char)c));
    return out;
}

AnsiString Utf8ToAnsi(std::string_view utf8)
{
    AnsiString out;
    // Enough for any input, because each step consumes at least one byte and writes exactly one.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        uint32_t cp = 0;
        size_t len = DecodeUtf8(utf8, i, cp);
        if (len == 0) {
            out += '?';
            ++i;
            continue;
        }
        out += UnicodeToAnsiChar(cp);
        i += len;
    }
    return out;
}

// --- Case --------------------------------------------------------------------------------------

char AnsiUpperChar(char c)
{
    return char(kFold.Upper[(unsigned char)c]);
}

char AnsiLowerChar(char c)
{
    return char(kFold.Lower[(unsigned char)c]);
}

AnsiString AnsiUpperCase(std::string_view s)
{
    AnsiString out(s);
    for (char& c : out)
        c = AnsiUpperChar(c);
    return out;
}

AnsiString AnsiLowerCase(std::string_view s)
{
    AnsiString out(s);
    for (char& c : out)
        c = AnsiLowerChar(c);
    return out;
}

AnsiString UpperCase(std::string_view s)
{
    AnsiString out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return out;
}

AnsiString LowerCase(std::string_view s)
{
    AnsiString out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return out;
}

// Orders by the folded byte value, not by a language's alphabet. Since folding goes to upper case,
// '_' (0x5F) sorts after the letters A to Z in either case. With equal beginnings the shorter text
// comes first.
int CompareText(std::string_view a, std::string_view b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int d = int(FoldUp(a[i])) - int(FoldUp(b[i]));
        if (d != 0)
            return d;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool SameText(std::string_view a, std::string_view b)
{
    // Folding keeps the length, so texts of different sizes can be ruled out without comparing.
    return a.size() == b.size() && CompareText(a, b) == 0;
}

int CompareStr(std::string_view a, std::string_view b)
{
    int r = a.compare(b);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool StartsText(std::string_view prefix, std::string_view s)
{
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view suffix, std::string_view s)
{
    // The size test must come first, or the subtraction would wrap around.
    return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

// Tries each start position in turn, so the cost can grow with the product of both lengths. An
// empty `what` is found at `from` itself, even at the end of the text.
size_t FindText(std::string_view s, std::string_view what, size_t from)
{
    // Testing `from` first keeps s.size() - from from wrapping.
    if (from > s.size() || what.size() > s.size() - from)
        return std::string_view::npos;
    for (size_t i = from; i + what.size() <= s.size(); ++i)
        if (SameText(s.substr(i, what.size()), what))
            return i;
    return std::string_view::npos;
}

// --- Trimming ----------------------------------------------------------------------------------

AnsiString Trim(std::string_view s)
{
    return AnsiString(TrimView(s));
}

AnsiString TrimLeft(std::string_view s)
{
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b]))
        ++b;
    return AnsiString(s.substr(b));
}

AnsiString TrimRight(std::string_view s)
{
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1]))
        --e;
    return AnsiString(s.substr(0, e));
}

// --- Numbers -----------------------------------------------------------------------------------

AnsiString IntToStr(int64_t value)
{
    // The longest result, "-9223372036854775808", has 20 characters, so to_chars cannot run out of
    // room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return AnsiString(buf, end);
}

AnsiString IntToHex(uint64_t value, int digits)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    char buf[16];
    int n = 0;
    // Collects digits lowest first and runs at least once, so 0 gives "0". For 0x1F with 4 digits
    // buf holds 'F', '1'; two zeros go in front and the digits are read back in reverse, giving
    // "001F". Sixteen places are enough for 64 bits, and a long value is not cut to `digits`.
    do {
        buf[n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    AnsiString out;
    if (digits > n)
        out.assign(size_t(digits - n), '0');
    while (n > 0)
        out += buf[--n];
    return out;
}

bool TryStrToInt(std::string_view s, int32_t& value)
{
    // On failure `value` keeps what it held before.
    return ParseInteger(s, value);
}

bool TryStrToInt64(std::string_view s, int64_t& value)
{
    return ParseInteger(s, value);
}

int32_t StrToInt(std::string_view s)
{
    int32_t value = 0;
    if (!ParseInteger(s, value))
        throw EConvertError("'" + AnsiString(s) + "' is not a valid integer value");
    return value;
}

int32_t StrToIntDef(std::string_view s, int32_t def)
{
    int32_t value = 0;
    return ParseInteger(s, value) ? value : def;
}

int64_t StrToInt64Def(std::string_view s, int64_t def)
{
    int64_t value = 0;
    return ParseInteger(s, value) ? value : def;
}

// Checks the syntax while copying, then leaves the conversion to from_chars, which knows only '.'
// as the decimal point. With ',' as separator "1,5" is copied as "1.5". Grouping separators are
// refused, and `value` is written only on success.
bool TryStrToFloat(std::string_view s, double& value)
{
    s = TrimView(s);
    const char separator = FormatSettings().DecimalSeparator;
    // Copied into plain C-locale form: sign, digits, '.', digits, exponent.
    char buf[128];
    size_t n = 0;
    size_t i = 0;
    // Each character read adds at most one to buf, so this one test covers the writes below.
    if (s.size() >= sizeof buf)
        return false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-')
            buf[n++] = '-';
        // A leading '+' is dropped because from_chars does not accept one; in the exponent it is
        // allowed and gets copied.
        ++i;
    }
    size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) {
        buf[n++] = s[i++];
        ++digits;
    }
    if (i < s.size() && (s[i] == separator || s[i] == '.')) {
        buf[n++] = '.';
        ++i;
        while (i < s.size() && IsDigit(s[i])) {
            buf[n++] = s[i++];
            ++digits;
        }
    }
    // Counts digits on both sides of the separator, so "5." and ".5" pass while "." does not.
    // Words such as "inf" and "nan" also stop here.
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        buf[n++] = 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            buf[n++] = s[i++];
        size_t expDigits = 0;
        while (i < s.size() && IsDigit(s[i])) {
            buf[n++] = s[i++];
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (i != s.size())
        return false;
    double parsed = 0;
    auto [end, ec] = std::from_chars(buf, buf + n, parsed);
    // Values outside the range of double, such as "1e999", fail here.
    if (ec != std::errc() || end != buf + n)
        return false;
    value = parsed;
    return true;
}

double StrToFloat(std::string_view s)
{
    double value = 0;
    if (!TryStrToFloat(s, value))
        throw EConvertError("'" + AnsiString(s) + "' is not a valid floating point value");
    return value;
}

double StrToFloatDef(std::string_view s, double def)
{
    double value = 0;
    return TryStrToFloat(s, value) ? value : def;
}

AnsiString FloatToStr(double value)
{
    char buf[64];
    // Fifteen digits hide binary rounding noise: 0.1 + 0.2 gives "0.3". From 1e15 upwards the
    // exponent form is used, as in "1e+15".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    if (ec != std::errc())
        return "0";
    AnsiString out(buf, end);
    const char separator = FormatSettings().DecimalSeparator;
    if (separator != '.')
        for (char& c : out)
            if (c == '.')
                c = separator;
    return out;
}

// --- Replacing and quoting ---------------------------------------------------------------------

AnsiString StringReplace(std::string_view s, std::string_view from, std::string_view to, unsigned flags)
{
    // An empty `from` would match without moving pos forward, and replacing all would not end.
    if (from.empty())
        return AnsiString(s);
    const bool ignoreCase = flags & rfIgnoreCase;
    AnsiString out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t hit = ignoreCase ? FindText(s, from, pos) : s.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        // Continues behind the match in the source, so inserted text is not searched again and
        // matches do not overlap: replacing "aa" by "b" in "aaa" gives "ba".
        pos = hit + from.size();
        if (!(flags & rfReplaceAll))
            break;
    }
    // pos is at most s.size() here, so substr is valid and may add nothing.
    out.append(s.substr(pos));
    return out;
}

AnsiString QuotedStr(std::string_view s, char quote)
{
    AnsiString out;
    out.reserve(s.size() + 2);
    out += quote;
    for (char c : s) {
        out += c;
        if (c == quote)
            out += quote;
    }
    out += quote;
    return out;
}

// --- File names --------------------------------------------------------------------------------

AnsiString ExtractFilePath(std::string_view name)
{
    // The colon counts too, so "C:x" gives "C:".
    size_t i = LastDelimiter("\\/:", name);
    return i == std::string_view::npos ? AnsiString() : AnsiString(name.substr(0, i + 1));
}

AnsiString ExtractFileDir(std::string_view name)
{
    size_t i = LastDelimiter("\\/:", name);
    if (i == std::string_view::npos)
        return AnsiString();
    // "C:\x" keeps the root "C:\", "\x" keeps "\"; otherwise the delimiter goes.
    if (i > 0 && IsPathDelimiter(name[i]) && !IsPathDelimiter(name[i - 1]) && name[i - 1] != ':')
        return AnsiString(name.substr(0, i));
    return AnsiString(name.substr(0, i + 1));
}

AnsiString ExtractFileName(std::string_view name)
{
    size_t i = LastDelimiter("\\/:", name);
    return AnsiString(i == std::string_view::npos ? name : name.substr(i + 1));
}

AnsiString ExtractFileExt(std::string_view name)
{
    // Searching for delimiters along with the dot keeps a dot in a folder name from counting: in
    // "a.b\c" the last hit is '\', so there is no extension. A name like ".abc" is all extension.
    size_t i = LastDelimiter(".\\/:", name);
    if (i == std::string_view::npos || name[i] != '.')
        return AnsiString();
    return AnsiString(name.substr(i));
}

// `ext` brings its own dot: "a.txt" with ".bak" gives "a.bak". An empty `ext` removes the
// extension, and a name without one gets `ext` appended.
AnsiString ChangeFileExt(std::string_view name, std::string_view ext)
{
    size_t i = LastDelimiter(".\\/:", name);
    if (i == std::string_view::npos || name[i] != '.')
        i = name.size();
    AnsiString out(name.substr(0, i));
    out.append(ext);
    return out;
}

AnsiString IncludeTrailingBackslash(std::string_view s)
{
    AnsiString out(s);
    // Empty text becomes "\". A trailing "/" is accepted as it is.
    if (out.empty() || !IsPathDelimiter(out.back()))
        out += '\\';
    return out;
}

AnsiString ExcludeTrailingBackslash(std::string_view s)
{
    // Removes one delimiter at most and makes no exception for a root: "C:\" becomes "C:".
    if (!s.empty() && IsPathDelimiter(s.back()))
        s.remove_suffix(1);
    return AnsiString(s);
}

// Counterpart of DecodeUtf8: the first byte carries the length mark and the top bits, the others
// six bits each. U+20AC gives E2 82 AC. Surrogates are not filtered out here.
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

} // namespace kym
