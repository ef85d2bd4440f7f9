// Basic types shared by all of the program's code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kym {

// Stored and wire text: 8-bit Windows-1252 bytes, held unchanged.
using AnsiString = std::string;

using Byte = uint8_t;
using Word = uint16_t;
using DWORD = uint32_t;

// Colours are 0x00BBGGRR; clNone marks "no colour" in every colour field of the page model.
using TColor = uint32_t;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return TRect{l, t, r, b}; }
inline TPoint Point(int32_t x, int32_t y) { return TPoint{x, y}; }

} // namespace kym
