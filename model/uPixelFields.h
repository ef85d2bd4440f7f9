// Raw pixels of 16-, 24- and 32-bit scan lines (little-endian words of 2 to 4 bytes) and the
// colour fields inside them, as masks with a shift to or from 8 bits.
#pragma once

#include <cstdint>
#include <cstring>

namespace kym::pixelfields {

inline uint32_t LoadPixel(const uint8_t* p, int bytes)
{
    switch (bytes) {
    case 2: return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    case 3: return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

inline void StorePixel(uint8_t* p, int bytes, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    if (bytes > 2)
        p[2] = uint8_t(v >> 16);
    if (bytes > 3)
        p[3] = uint8_t(v >> 24);
}

// A channel as an 8-bit value, and an 8-bit value put into its field.
inline int Channel(uint32_t pixel, int32_t mask, int32_t shift)
{
    uint32_t m = pixel & uint32_t(mask);
    return int(shift >= 0 ? m >> shift : m << -shift);
}

inline uint32_t Place(int value, int32_t mask, int32_t shift)
{
    uint32_t v = uint32_t(value);
    return (shift >= 0 ? v << shift : v >> -shift) & uint32_t(mask);
}

} // namespace kym::pixelfields
