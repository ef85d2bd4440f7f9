#include "foundation/crc_32.h"

#include <array>
#include <bit>
#include <cstring>

namespace kym {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;
// Blocks are worked in kLanes independent stretches of kLaneBytes at once, each eight bytes a
// step. Every byte still costs one table lookup, but the lookups of different lanes do not
// wait on each other, so the loop is bound by how fast the tables can be read rather than by
// one chain of dependent lookups. The lanes' registers are joined by a table-driven shift.
constexpr int kSlices = 8;
constexpr int kLanes = 4;
constexpr size_t kLaneBytes = 512;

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

// Product of two polynomials modulo the CRC polynomial, in the reflected bit order (bit 31 is
// the coefficient of x^0).
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m)
            product ^= b;
        b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// Multiplying a register by x^(8 * kLaneBytes) is what running it over kLaneBytes zero bytes
// does; being linear in the register, it is four lookups in these tables.
constexpr std::array<TCrcTable, 4> MakeLaneShiftTables(const TCrcTable& reflected)
{
    uint32_t shift = 1u << 31;
    for (size_t i = 0; i < kLaneBytes; ++i)
        shift = (shift >> 8) ^ reflected[shift & 0xFF];
    std::array<TCrcTable, 4> tables{};
    for (int k = 0; k < 4; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            tables[size_t(k)][i] = MultiplyModP(shift, i << (8 * k));
    return tables;
}

// All tables are compile-time constants, so no module's start-up code can see them unfilled.
constexpr TCrcTable kReflectedTable = MakeReflectedTable();
constexpr TCrcTable kByteReversedTable = MakeByteReversedTable(kReflectedTable);
constexpr std::array<TCrcTable, kSlices> kSliceTables = MakeSliceTables(kReflectedTable);
constexpr std::array<TCrcTable, 4> kLaneShiftTables = MakeLaneShiftTables(kReflectedTable);

static_assert(kByteReversedTable[0] == 0x00000000 && kByteReversedTable[1] == 0x96300777 &&
              kByteReversedTable[2] == 0x2C610EEE && kByteReversedTable[3] == 0xBA510999);
static_assert(std::endian::native == std::endian::little, "the block loop reads little-endian words");

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The reflected register over eight bytes.
inline uint32_t Step8(uint32_t reg, const uint8_t* p)
{
    const auto& s = kSliceTables;
    uint32_t lo = Load32(p) ^ reg;
    uint32_t hi = Load32(p + 4);
    return s[7][lo & 0xFF] ^ s[6][(lo >> 8) & 0xFF] ^ s[5][(lo >> 16) & 0xFF] ^ s[4][lo >> 24] ^
           s[3][hi & 0xFF] ^ s[2][(hi >> 8) & 0xFF] ^ s[1][(hi >> 16) & 0xFF] ^ s[0][hi >> 24];
}

inline uint32_t ShiftOverLane(uint32_t reg)
{
    const auto& t = kLaneShiftTables;
    return t[0][reg & 0xFF] ^ t[1][(reg >> 8) & 0xFF] ^ t[2][(reg >> 16) & 0xFF] ^ t[3][reg >> 24];
}

} // namespace

uint32_t BlockCrc32(uint32_t start, size_t length, const void* bytes)
{
    // The byte-reversed register is the reflected register with its bytes swapped, and the
    // byte-reversed step is the reflected step seen through that swap; so the block is worked
    // in the reflected form and swapped back at the end.
    auto p = static_cast<const uint8_t*>(bytes);
    uint32_t reg = ByteSwap(start);
    constexpr size_t kGroup = kLanes * kLaneBytes;
    static_assert(kLanes == 4 && kLaneBytes % 8 == 0);
    while (length >= kGroup) {
        // Lanes 1-3 start from 0: a register over A then B is A's register shifted over B's
        // length, plus B's register from 0.
        uint32_t r0 = reg, r1 = 0, r2 = 0, r3 = 0;
        for (size_t i = 0; i < kLaneBytes; i += 8) {
            r0 = Step8(r0, p + i);
            r1 = Step8(r1, p + kLaneBytes + i);
            r2 = Step8(r2, p + 2 * kLaneBytes + i);
            r3 = Step8(r3, p + 3 * kLaneBytes + i);
        }
        reg = ShiftOverLane(ShiftOverLane(ShiftOverLane(r0) ^ r1) ^ r2) ^ r3;
        p += kGroup;
        length -= kGroup;
    }
    for (; length >= 8; length -= 8, p += 8)
        reg = Step8(reg, p);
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
