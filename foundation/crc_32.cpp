#include "foundation/crc_32.h"

#include <array>
#include <bit>
#include <cstring>

namespace kym {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;
// Bytes taken per step of the block loop; each takes one table lookup per byte, as the single
// byte step does, but the lookups of one step do not wait on each other.
constexpr int kSlices = 8;

using TCrcTable = std::array<uint32_t, 256>;

constexpr TCrcTable MakeReflectedTable()
{
    TCrcTable table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr uint32_t ByteSwap(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00) | ((v << 8) & 0x00FF0000) | (v << 24);
}

constexpr TCrcTable MakeByteReversedTable(const TCrcTable& reflected)
{
    TCrcTable table{};
    for (size_t i = 0; i < 256; ++i)
        table[i] = ByteSwap(reflected[i]);
    return table;
}

// Slice k advances the reflected register by one byte followed by k zero bytes.
constexpr std::array<TCrcTable, kSlices> MakeSliceTables(const TCrcTable& reflected)
{
    std::array<TCrcTable, kSlices> slices{};
    slices[0] = reflected;
    for (int k = 1; k < kSlices; ++k)
        for (size_t i = 0; i < 256; ++i) {
            uint32_t prev = slices[k - 1][i];
            slices[k][i] = (prev >> 8) ^ reflected[prev & 0xFF];
        }
    return slices;
}

// Both tables are compile-time constants, so no module's start-up code can see them unfilled.
constexpr TCrcTable kReflectedTable = MakeReflectedTable();
constexpr TCrcTable kByteReversedTable = MakeByteReversedTable(kReflectedTable);
constexpr std::array<TCrcTable, kSlices> kSliceTables = MakeSliceTables(kReflectedTable);

static_assert(kByteReversedTable[0] == 0x00000000 && kByteReversedTable[1] == 0x96300777 &&
              kByteReversedTable[2] == 0x2C610EEE && kByteReversedTable[3] == 0xBA510999);
static_assert(std::endian::native == std::endian::little, "the block loop reads little-endian words");

uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

uint32_t BlockCrc32(uint32_t start, size_t length, const void* bytes)
{
    // The byte-reversed register is the reflected register with its bytes swapped, and the
    // byte-reversed step is the reflected step seen through that swap; so the block is worked
    // in the reflected form, eight bytes a step, and swapped back at the end.
    auto p = static_cast<const uint8_t*>(bytes);
    uint32_t reg = ByteSwap(start);
    const auto& s = kSliceTables;
    while (length >= 8) {
        uint32_t lo = Load32(p) ^ reg;
        uint32_t hi = Load32(p + 4);
        reg = s[7][lo & 0xFF] ^ s[6][(lo >> 8) & 0xFF] ^ s[5][(lo >> 16) & 0xFF] ^ s[4][lo >> 24] ^
              s[3][hi & 0xFF] ^ s[2][(hi >> 8) & 0xFF] ^ s[1][(hi >> 16) & 0xFF] ^ s[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    reg = ByteSwap(reg);
    while (length-- > 0)
        reg = kByteReversedTable[*p++ ^ (reg >> 24)] ^ (reg << 8);
    return reg;
}

uint32_t UpdateCrc32(uint32_t reg, uint8_t byte)
{
    return (reg >> 8) ^ kReflectedTable[(reg ^ byte) & 0xFF];
}

} // namespace kym
