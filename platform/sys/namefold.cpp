/*
 * Builds a key for comparing file names without regard to case: strict UTF-8 decoding, or a
 * byte-by-byte reading when that fails, then folding of each code point on its own.
 */
#include "platform/sys/namefold.h"

#include <optional>

#include "platform/rtl/strings.h"

namespace kym {

namespace {

std::optional<std::u32string> DecodeUtf8(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            out += char32_t(lead);
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        char32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        // The last continuation byte sits at i + extra, so a sequence cut short is refused before
        // reading past the end.
        if (i + size_t(extra) >= s.size())
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((c & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The minimum refuses overlong forms: C0 AF would give 0x2F, below 0x80.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        out += cp;
        i += size_t(extra) + 1;
    }
    return out;
}

char32_t FoldCodePoint(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return c - 0x20;
    // 0xF7 is the division sign; 0x20 below it is the multiplication sign, not a capital.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 0x20;
    switch (c) {
    case 0xFF: return 0x178;  // ÿ
    case 0x161: return 0x160; // š
    case 0x153: return 0x152; // œ
    case 0x17E: return 0x17D; // ž
    default: return c;
    }
}

} // namespace

std::u32string FoldFileName(std::string_view name)
{
    std::u32string points;
    // One malformed sequence sends the whole name to the byte reading: a lone E9 and UTF-8 C3 A9
    // both end as 0xC9.
    if (auto decoded = DecodeUtf8(name)) {
        points = std::move(*decoded);
    } else {
        points.reserve(name.size());
        for (char c : name)
            points += char32_t(AnsiCharToUnicode(static_cast<unsigned char>(c)));
    }
    for (char32_t& c : points)
        c = FoldCodePoint(c);
    return points;
}

} // namespace kym
