// Shared pieces of the picture-effect tests: small bitmaps of the four true-colour layouts
// written and read through their raw pixels, so that the tests do not lean on the code under
// test to pack or unpack channels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "effects/uLineEffects.h"
#include "model/uEffects.h"
#include "platform/gfx/graphics.h"

namespace kym::effecttest {

constexpr TPixelFormat kLayouts[] = {pf15bit, pf16bit, pf24bit, pf32bit};
// The alpha byte every 32-bit test pixel carries; effects must leave it alone.
constexpr uint32_t kAlpha = 0x5A000000u;

inline std::string LayoutName(TPixelFormat f)
{
    switch (f) {
    case pf15bit: return "15-bit";
    case pf16bit: return "16-bit";
    case pf24bit: return "24-bit";
    default: return "32-bit";
    }
}

inline uint32_t Rgb(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

// What a layout can hold of an 8-bit colour: narrow fields keep their high bits.
inline uint32_t Quantize(TPixelFormat f, uint32_t rgb)
{
    switch (f) {
    case pf15bit: return rgb & 0xF8F8F8;
    case pf16bit: return rgb & 0xF8FCF8;
    default: return rgb & 0xFFFFFF;
    }
}

inline void Put(TBitmap& b, int32_t x, int32_t y, uint32_t rgb)
{
    uint8_t* p = b.ScanLine(y);
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, bl = rgb & 0xFF;
    switch (b.PixelFormat()) {
    case pf15bit: {
        uint16_t v = uint16_t((r >> 3) << 10 | (g >> 3) << 5 | bl >> 3);
        p[2 * x] = uint8_t(v);
        p[2 * x + 1] = uint8_t(v >> 8);
        break;
    }
    case pf16bit: {
        uint16_t v = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | bl >> 3);
        p[2 * x] = uint8_t(v);
        p[2 * x + 1] = uint8_t(v >> 8);
        break;
    }
    case pf24bit:
        p[3 * x] = uint8_t(bl);
        p[3 * x + 1] = uint8_t(g);
        p[3 * x + 2] = uint8_t(r);
        break;
    default:
        p[4 * x] = uint8_t(bl);
        p[4 * x + 1] = uint8_t(g);
        p[4 * x + 2] = uint8_t(r);
        p[4 * x + 3] = uint8_t(kAlpha >> 24);
        break;
    }
}

inline uint32_t Get(TBitmap& b, int32_t x, int32_t y)
{
    const uint8_t* p = static_cast<const TBitmap&>(b).ScanLine(y);
    switch (b.PixelFormat()) {
    case pf15bit: {
        uint32_t v = uint32_t(p[2 * x]) | uint32_t(p[2 * x + 1]) << 8;
        return Rgb(int((v >> 10) & 31) << 3, int((v >> 5) & 31) << 3, int(v & 31) << 3);
    }
    case pf16bit: {
        uint32_t v = uint32_t(p[2 * x]) | uint32_t(p[2 * x + 1]) << 8;
        return Rgb(int((v >> 11) & 31) << 3, int((v >> 5) & 63) << 2, int(v & 31) << 3);
    }
    case pf24bit: return Rgb(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
    default: return Rgb(p[4 * x + 2], p[4 * x + 1], p[4 * x]);
    }
}

inline uint8_t AlphaAt(TBitmap& b, int32_t x, int32_t y)
{
    return static_cast<const TBitmap&>(b).ScanLine(y)[4 * x + 3];
}

using PixelFn = std::function<uint32_t(int32_t, int32_t)>;

inline std::unique_ptr<TBitmap> Make(TPixelFormat f, int32_t w, int32_t h, const PixelFn& pixel)
{
    auto b = std::make_unique<TBitmap>(w, h, f);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            Put(*b, x, y, pixel(x, y));
    return b;
}

// A pattern with a different colour at every pixel; all channels multiples of 8, so every
// layout holds it exactly.
inline uint32_t Pattern(int32_t x, int32_t y) { return Rgb((x * 40 + y * 8) & 0xF8, (y * 48 + 16) & 0xF8, (x * 24 + y * 56) & 0xF8); }

// An 8-bit palette bitmap of index (x + 3y) mod 16 with a grey palette.
inline std::unique_ptr<TBitmap> MakePalette(int32_t w, int32_t h)
{
    auto b = std::make_unique<TBitmap>(w, h, pf8bit);
    std::vector<TRGBQuad> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    b->SetPalette(palette);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b->ScanLine(y)[x] = uint8_t((x + 3 * y) % 16 * 16);
    return b;
}

inline std::vector<uint8_t> RawRows(const TBitmap& b)
{
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < b.Height(); ++y)
        out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + b.RowBytes());
    return out;
}

inline TEffect& Effect(const char* name)
{
    RegisterLineEffects();
    TEffect* e = FindEffect(name);
    if (!e)
        throw std::runtime_error(std::string("effect not registered: ") + name);
    return *e;
}

inline void Apply(const char* name, TBitmap& b, int32_t value = 0, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0,
                  const AnsiString& text = "")
{
    Effect(name).ApplyToBitmap(b, TRect{0, 0, b.Width(), b.Height()}, value, p1, p2, p3, text);
}

} // namespace kym::effecttest
