// Pixel memory of whole frames: a block of kHugePixelBytes or more is a mapping rounded up to
// huge pages, and freeing it gives every page of it back, whatever the size asked for. A frame
// a page change makes and frees must not leave the rest of its last huge page behind.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/gfx/dib.h"

namespace kym {
namespace pixel_memory_test {

constexpr size_t kHugePage = size_t(2) << 20;

// The pages of [start, start + bytes) that are mapped in this process.
size_t MappedPages(const void* start, size_t bytes)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t mapped = 0;
    unsigned char resident = 0;
    for (size_t at = 0; at < bytes; at += page) {
        void* p = const_cast<char*>(static_cast<const char*>(start) + at);
        if (mincore(p, page, &resident) == 0)
            ++mapped;
        else
            EXPECT_EQ(errno, ENOMEM);
    }
    return mapped;
}

} // namespace pixel_memory_test

// Sizes around the huge page: exactly the threshold, a 4K frame's bytes (3840 x 2160 x 4, not
// a whole number of huge pages), and a page more than a whole number of them. The block is
// usable to its last byte, starts on a huge page, and freed, nothing of its rounding remains.
TEST(PixelMemory, AFreedFrameGivesBackEveryPageOfItsRounding)
{
    using pixel_memory_test::kHugePage;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (const size_t bytes : {kHugePixelBytes, size_t(3840) * 2160 * 4, 3 * kHugePage + page, 5 * kHugePage - 4}) {
        SCOPED_TRACE(bytes);
        void* block = AllocatePixels(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHugePage, 0u);
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        std::memset(block, 0x5A, bytes);
        EXPECT_EQ(static_cast<unsigned char*>(block)[bytes - 1], 0x5A);
        EXPECT_EQ(pixel_memory_test::MappedPages(block, rounded), rounded / page);
        FreePixels(block, bytes);
        EXPECT_EQ(pixel_memory_test::MappedPages(block, rounded), 0u)
            << "pages of the freed frame's rounding are still mapped";
    }
}

} // namespace kym
