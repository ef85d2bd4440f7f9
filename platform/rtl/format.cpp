/*
 * Turns printf-style arguments and floating-point numbers into AnsiString text. Format only wraps
 * its arguments in a va_list for FormatV, which measures the result and runs a second pass when it
 * is long. FormatNumber rounds through to_chars and then adds the separators from FormatSettings()
 * itself; a failed conversion gives an empty string.
 */
#include "platform/rtl/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/rtl/datetime.h"

namespace kym {

namespace {

constexpr int kMaxNumberDecimals = 18;

} // namespace

AnsiString Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    AnsiString out = FormatV(fmt, args);
    va_end(args);
    return out;
}

AnsiString FormatV(const char* fmt, va_list args)
{
    char small[256];
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs this copy.
    va_copy(again, args);
    int needed = std::vsnprintf(small, sizeof small, fmt, args);
    if (needed < 0) {
        va_end(again);
        return {};
    }
    if (size_t(needed) < sizeof small) {
        va_end(again);
        return AnsiString(small, size_t(needed));
    }
    AnsiString out(size_t(needed), '\0');
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

AnsiString FormatNumber(double value, int decimals)
{
    decimals = decimals < 0 ? 0 : decimals > kMaxNumberDecimals ? kMaxNumberDecimals : decimals;
    // The largest double has 309 whole digits; with sign, point and 18 decimals that is 329
    // characters.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return {};
    std::string_view plain(buf, size_t(end - buf));
    if (!std::isfinite(value))
        return AnsiString(plain);

    const TFormatSettings& fs = FormatSettings();
    AnsiString out;
    out.reserve(plain.size() + plain.size() / 3);
    if (!plain.empty() && plain[0] == '-') {
        plain.remove_prefix(1);
        // A value that rounds to zero shows no sign.
        if (plain.find_first_not_of("0.") != std::string_view::npos)
            out += '-';
    }
    size_t point = plain.find('.');
    std::string_view whole = plain.substr(0, point);
    for (size_t i = 0; i < whole.size(); ++i) {
        // Splits where a multiple of three digits remains: 1234567 breaks before i = 1 and i = 4.
        if (i > 0 && (whole.size() - i) % 3 == 0)
            out += fs.ThousandSeparator;
        out += whole[i];
    }
    if (point != std::string_view::npos) {
        out += fs.DecimalSeparator;
        out.append(plain.substr(point + 1));
    }
    return out;
}

} // namespace kym
