// The schedule entry pool's room for the texts of freed entries: freeing never allocates, even
// when more entries are freed than there is room reserved for their texts, and only texts up
// to 256 bytes are kept (longer ones go back to the heap).
#include <gtest/gtest.h>

#include <vector>

#include "model/uSched.h"
#include "tests/common/watched_new.h"

namespace kym {
namespace {

// Entries whose name and settings need room of their own, made as an editor makes them (not
// read from a file, so nothing takes kept texts back).
std::vector<TSched*> MakeEntries(size_t count, size_t nameBytes, size_t configBytes)
{
    std::vector<TSched*> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto* entry = new TSched();
        entry->Name.assign(nameBytes, 'n');
        entry->Config.assign(configBytes, 'c');
        entries.push_back(entry);
    }
    return entries;
}

// Frees the entries; the allocations freeing them made.
size_t FreeCounted(std::vector<TSched*>& entries)
{
    watched_new::StartCounting();
    for (TSched* entry : entries)
        delete entry;
    const size_t allocations = watched_new::Counted();
    watched_new::StopCounting();
    entries.clear();
    return allocations;
}

class SchedPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An entry made cuts the first block of entries, and with it reserves the room.
        delete new TSched();
        ReleaseKeptSchedTexts();
        if (SchedKeptTexts().NameRoom == 0)
            GTEST_SKIP() << "entries are not pooled in this build";
    }
    void TearDown() override { ReleaseKeptSchedTexts(); }
};

TEST_F(SchedPoolTest, FreeingEntriesNeverAllocatesPastTheRoomForTheirTexts)
{
    constexpr size_t kRound = 1000;
    const TSchedKeptTexts room = SchedKeptTexts();
    // Rounds enough to fill the room reserved for kept texts and go a round past it.
    const size_t rounds = room.NameRoom / kRound + 2;
    for (size_t round = 0; round < rounds; ++round) {
        std::vector<TSched*> entries = MakeEntries(kRound, 40, 60);
        ASSERT_EQ(FreeCounted(entries), 0u) << "round " << round;
        const TSchedKeptTexts kept = SchedKeptTexts();
        ASSERT_LE(kept.Names, kept.NameRoom) << "round " << round;
        ASSERT_LE(kept.Configs, kept.ConfigRoom) << "round " << round;
    }
    const TSchedKeptTexts kept = SchedKeptTexts();
    EXPECT_EQ(kept.Names, kept.NameRoom) << "the room is full";
    EXPECT_EQ(kept.NameRoom, room.NameRoom) << "the room did not grow";
}

TEST_F(SchedPoolTest, TextsUpTo256BytesAreKeptLongerOnesGoBackToTheHeap)
{
    struct TCase {
        size_t Bytes;
        size_t Kept;
    };
    for (const TCase c : {TCase{256, 1}, TCase{257, 0}}) {
        SCOPED_TRACE(c.Bytes);
        ReleaseKeptSchedTexts();
        std::vector<TSched*> entries = MakeEntries(1, c.Bytes, c.Bytes);
        ASSERT_EQ(entries[0]->Name.capacity(), c.Bytes);
        ASSERT_EQ(entries[0]->Config.capacity(), c.Bytes);
        EXPECT_EQ(FreeCounted(entries), 0u);
        const TSchedKeptTexts kept = SchedKeptTexts();
        EXPECT_EQ(kept.Names, c.Kept);
        EXPECT_EQ(kept.Configs, c.Kept);
    }
}

} // namespace
} // namespace kym
