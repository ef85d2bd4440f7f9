#include "foundation/crc_32.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// The reflected register (not inverted) over length bytes, length a multiple of 16 and
// at least 64, by carry-less multiplication: four 128-bit lanes are folded forward 64 bytes at
// a time, then into one, then reduced to 32 bits (Barrett). The constants are x^k mod P in the
// reflected bit order: k1 = x^(4*128+32), k2 = x^(4*128-32), k3 = x^(128+32), k4 = x^(128-32),
// k5 = x^64, and P with mu = x^64 / P for the reduction.
#define KYM_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

KYM_FOLD_TARGET inline __m128i Load128(const uint8_t* q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// a times k (low halves and high halves) plus b: the step of every fold.
KYM_FOLD_TARGET inline __m128i Fold128(__m128i a, __m128i k, __m128i b)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

KYM_FOLD_TARGET uint32_t FoldCrc32(uint32_t reg, const uint8_t* p, size_t length)
{
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(int(reg)));
    __m128i x2 = Load128(p + 16), x3 = Load128(p + 32), x4 = Load128(p + 48);
    p += 64;
    length -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    for (; length >= 64; p += 64, length -= 64) {
        x1 = Fold128(x1, k, Load128(p));
        x2 = Fold128(x2, k, Load128(p + 16));
        x3 = Fold128(x3, k, Load128(p + 32));
        x4 = Fold128(x4, k, Load128(p + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = Fold128(x1, k, x2);
    x1 = Fold128(x1, k, x3);
    x1 = Fold128(x1, k, x4);
    for (; length >= 16; p += 16, length -= 16)
        x1 = Fold128(x1, k, Load128(p));

    // 128 bits to 64, then 64 to 32 by Barrett reduction.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return uint32_t(_mm_extract_epi32(x1, 1));
}
#undef KYM_FOLD_TARGET

bool CanFold()
{
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}
#endif

// The reflected register over the bulk of a block, where the processor multiplies without
// carries (about eight times faster than the tables); the rest is left to the tables.
inline uint32_t FoldBulk(uint32_t reg, const uint8_t*& p, size_t& length)
{
#if defined(__x86_64__)
    if (length >= 64 && CanFold()) {
        const size_t bulk = length & ~size_t(15);
        reg = FoldCrc32(reg, p, bulk);
        p += bulk;
        length -= bulk;
    }
#endif
    return reg;
}

// The reflected register over the block by the tables, swapped back to the byte-reversed form.
uint32_t TableCrc32(uint32_t reg, const uint8_t* p, size_t length)
{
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

} // namespace

uint32_t BlockCrc32(uint32_t start, size_t length, const void* bytes)
{
    // The byte-reversed register is the reflected register with its bytes swapped, and the
    // byte-reversed step is the reflected step seen through that swap; so the block is worked
    // in the reflected form and swapped back at the end.
    auto p = static_cast<const uint8_t*>(bytes);
    const uint32_t reg = FoldBulk(ByteSwap(start), p, length);
    return TableCrc32(reg, p, length);
}

uint32_t BlockCrc32ByTables(uint32_t start, size_t length, const void* bytes)
{
    return TableCrc32(ByteSwap(start), static_cast<const uint8_t*>(bytes), length);
}

bool Crc32Folds()
{
#if defined(__x86_64__)
    return CanFold();
#else
    return false;
#endif
}

uint32_t StandardCrc32(uint32_t crc, const void* bytes, size_t length)
{
    // BlockCrc32's register is the reflected one with its bytes swapped.
    return ~ByteSwap(BlockCrc32(ByteSwap(~crc), length, bytes));
}

uint32_t UpdateCrc32(uint32_t reg, uint8_t byte)
{
    return (reg >> 8) ^ kReflectedTable[(reg ^ byte) & 0xFF];
}

} // namespace kym
