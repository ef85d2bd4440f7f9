/*
 * Converts byte strings to Base64 text and back. The encoder takes three bytes at a time as one
 * 24-bit number and writes it as four six-bit digits, padding the last group with "=". The decoder
 * collects six bits per character and emits a byte as soon as eight are there. Both directions
 * rest on one alphabet table, which the decoder inverts on first use.
 */
#include "foundation/uBase64.h"

#include <array>
#include <cstdint>

namespace kym {

namespace {

// A character's position is its six-bit value, so the order matters to both directions: text
// already stored decodes only with this same order.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

AnsiString Base64Encode(std::string_view bytes)
{
    AnsiString out;
    out.reserve((bytes.size() + 2) / 3 * 4 + 1);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to uint8_t keep bytes from 0x80 up from being sign-extended over their
        // neighbours. "xyz" gives 0x78797A, digits 30, 7, 37 and 58, so "eHl6".
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // One byte left fills two digits, the second padded with four zero bits: "a" (0x61) gives 24
    // and 16, so "YQ==".
    if (rest == 1) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

AnsiString Base64Decode(std::string_view text)
{
    // Built once, with an entry for every byte value, so the lookup needs no range check; -1 marks
    // characters outside the alphabet.
    static const auto kIndex = [] {
        std::array<int8_t, 256> index{};
        index.fill(-1);
        for (int i = 0; i < 64; ++i)
            index[uint8_t(kBase64Alphabet[i])] = int8_t(i);
        return index;
    }();
    AnsiString out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        int v = kIndex[uint8_t(c)];
        if (v < 0)
            return {};
        // Only the low `bits` bits are still pending; older ones shift out of the top unnoticed.
        // For "eHk=" the bytes 0x78 and 0x79 come out, and the two bits left at "=" are dropped.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace kym
