// CRC-32 over long blocks, each way of computing it on its own: the carry-less multiplication
// that a processor having it takes for every block of 64 bytes or more, and the tables' lanes
// that any other processor takes. Both ends of a link share this code, so only values computed
// elsewhere (zlib's crc32) tell a wrong register.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <vector>

#include "foundation/crc_32.h"

namespace kym {
namespace crc_paths_test {

// The tables work a block in four lanes of 512 bytes (a group of 2048); the multiplication
// folds 64 bytes a step and 16 at its end.
constexpr size_t kLaneBytes = 512;
constexpr size_t kGroupBytes = 4 * kLaneBytes;

using TBlockCrc = std::function<uint32_t(uint32_t start, size_t length, const void* bytes)>;

struct TPath {
    const char* Name;
    TBlockCrc Crc;
    bool Available;
};

std::vector<TPath> Paths()
{
    return {{"carry-less multiplication", BlockCrc32, Crc32Folds()}, {"tables", BlockCrc32ByTables, true}};
}

// zlib's register for the same start, in the byte-reversed form the block routine keeps.
uint32_t ZlibBlockCrc(uint32_t start, size_t length, const uint8_t* bytes)
{
    const uint32_t zlib = uint32_t(crc32(~__builtin_bswap32(start), bytes, uInt(length)));
    return __builtin_bswap32(~zlib);
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

// Every length from none to two groups and a fold step more, from varying starts and
// alignments: each length around a lane's, a group's and a fold's size, on each path.
TEST(Crc32Paths, EveryLengthAroundTheLanesAndGroupsAgreesWithZlib)
{
    const std::vector<uint8_t> bytes = RandomBytes(2 * kGroupBytes + 128, 78);
    std::mt19937 rng(7);
    for (const TPath& path : Paths()) {
        SCOPED_TRACE(path.Name);
        if (!path.Available) {
            RecordProperty("skipped", std::string(path.Name) + ": not on this processor");
            continue;
        }
        for (size_t length = 0; length <= 2 * kGroupBytes + 64; ++length) {
            const size_t offset = length % 16;
            const uint32_t start = length % 3 == 0 ? 0xFFFFFFFF : uint32_t(rng());
            ASSERT_EQ(path.Crc(start, length, bytes.data() + offset), ZlibBlockCrc(start, length, bytes.data() + offset))
                << "length " << length << ", offset " << offset;
        }
    }
}

// A few megabytes in one block, and one byte less and more, as a large file's block is worked.
TEST(Crc32Paths, MegabytesInOneBlockAgreeWithZlib)
{
    constexpr size_t kSize = 3 << 20;
    const std::vector<uint8_t> bytes = RandomBytes(kSize + 16, 1978);
    for (const TPath& path : Paths()) {
        SCOPED_TRACE(path.Name);
        if (!path.Available)
            continue;
        for (const size_t length : {kSize - 1, kSize, kSize + 1, kSize - kLaneBytes - 8})
            for (const size_t offset : {size_t(0), size_t(3)})
                ASSERT_EQ(path.Crc(0xFFFFFFFF, length, bytes.data() + offset),
                          ZlibBlockCrc(0xFFFFFFFF, length, bytes.data() + offset))
                    << "length " << length << ", offset " << offset;
    }
}

} // namespace crc_paths_test
} // namespace kym
