// GBP picture packs written byte by byte for the picture dialogs' tests and benchmark: raw
// 8-bit entries of 2 x 2 pixels with a grey palette.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "model/uExtGraphic.h"
#include "model/uGBP.h"

namespace kym::gbpfixture {

inline void PutLE(std::string& b, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

inline std::string Entry(const std::string& name)
{
    std::string palette;
    for (int i = 0; i < 256; ++i)
        palette += {char(i), char(i), char(i), 0};
    const std::string pixels(8, '\x40');   // two rows of 4 bytes
    std::string h(114, '\0');
    PutLE(h, 0, uint32_t(h.size() + palette.size() + pixels.size()), 4);
    PutLE(h, 4, 114, 4);
    PutLE(h, 12, uint32_t(palette.size()), 4);
    PutLE(h, 20, 2, 2);
    PutLE(h, 22, 2, 2);
    PutLE(h, 24, 8 | (gcRaw << 8), 2);
    PutLE(h, 26, 1, 2);
    PutLE(h, 28, 256, 2);
    std::memcpy(h.data() + 30, name.data(), std::min<size_t>(name.size(), 83));
    return h + palette + pixels;
}

inline std::string Pack(const std::vector<std::string>& names)
{
    std::string pack(kGbpPackHeaderSize, '\0');
    std::memcpy(pack.data(), "BKGP", 4);
    pack[10] = 0x5A;
    for (const std::string& name : names)
        pack += Entry(name);
    return pack;
}

inline void WritePack(const std::string& path, const std::vector<std::string>& names)
{
    std::ofstream(path, std::ios::binary) << Pack(names);
}

// Makes sure the pack format is registered where the linker left its start-up object out.
inline void RegisterPackFormat()
{
    if (!FindGraphicClassByExtension("gbp"))
        RegisterGraphicFormat("gbp", "Graphic Package", GraphicClassOf<TGBP>(), true, gsoGBP);
}

} // namespace kym::gbpfixture
