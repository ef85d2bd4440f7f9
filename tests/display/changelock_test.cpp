// The page-change lock: first come, first served among windows that found it taken; a window
// that stops asking loses its place; only the holder frees it.
#include <gtest/gtest.h>

#include "display/uChangeLock.h"
#include "platform/sys/clock.h"

namespace kym {
namespace {

class ChangeLockTest : public ::testing::Test {
protected:
    void SetUp() override { SetClock(&Clock); }
    void TearDown() override { SetClock(nullptr); }

    TFakeClock Clock;
    TChangeLock Lock;
    const int A = 0, B = 0, C = 0, D = 0; // four windows: their addresses are the keys
};

TEST_F(ChangeLockTest, WindowsThatFoundItTakenAreServedInTheOrderOfTheirFirstRequest)
{
    ASSERT_TRUE(Lock.TryAcquire(&A));
    EXPECT_FALSE(Lock.TryAcquire(&C));
    EXPECT_FALSE(Lock.TryAcquire(&B));
    EXPECT_FALSE(Lock.TryAcquire(&C)) << "asking again keeps the first place in line";
    EXPECT_EQ(Lock.Waiting(), (std::vector<TChangeLockKey>{&C, &B}));
    EXPECT_TRUE(Lock.Release(&A));

    // D finds the lock free but others wait: refused, and not put in line.
    EXPECT_FALSE(Lock.TryAcquire(&D));
    EXPECT_FALSE(Lock.TryAcquire(&B)) << "B asked after C";
    EXPECT_TRUE(Lock.TryAcquire(&C));
    EXPECT_EQ(Lock.Waiting(), (std::vector<TChangeLockKey>{&B}));
    EXPECT_TRUE(Lock.Release(&C));
    EXPECT_TRUE(Lock.TryAcquire(&B));
    EXPECT_TRUE(Lock.Release(&B));
    EXPECT_TRUE(Lock.TryAcquire(&D)) << "nobody waits any more";
}

TEST_F(ChangeLockTest, OnlyTheHolderReleases)
{
    ASSERT_TRUE(Lock.TryAcquire(&A));
    EXPECT_FALSE(Lock.Release(&B));
    EXPECT_TRUE(Lock.Busy());
    EXPECT_FALSE(Lock.TryAcquire(&B));
    EXPECT_TRUE(Lock.Release(&A));
    EXPECT_FALSE(Lock.Release(&A)) << "a second release has nothing to free";
    EXPECT_FALSE(Lock.Busy());
}

TEST_F(ChangeLockTest, AWindowThatStopsAskingLosesItsPlace)
{
    ASSERT_TRUE(Lock.TryAcquire(&A));
    EXPECT_FALSE(Lock.TryAcquire(&B)); // B queues, then is paused and asks no more
    EXPECT_FALSE(Lock.TryAcquire(&C));
    Clock.Advance(TChangeLock::kStaleRequestMs / 2);
    EXPECT_FALSE(Lock.TryAcquire(&C)); // C keeps asking while A holds the lock
    ASSERT_TRUE(Lock.Release(&A));

    EXPECT_FALSE(Lock.TryAcquire(&C)) << "B's turn while its request is recent";
    Clock.Advance(TChangeLock::kStaleRequestMs / 2 - 100);
    EXPECT_FALSE(Lock.TryAcquire(&C)) << "still B's turn";
    Clock.Advance(200);
    EXPECT_TRUE(Lock.TryAcquire(&C)) << "B stopped asking long ago and gave up its place";
    EXPECT_TRUE(Lock.Waiting().empty());
    ASSERT_TRUE(Lock.Release(&C));

    // B asking again later is a new request at the end of the line.
    ASSERT_TRUE(Lock.TryAcquire(&A));
    EXPECT_FALSE(Lock.TryAcquire(&D));
    EXPECT_FALSE(Lock.TryAcquire(&B));
    EXPECT_EQ(Lock.Waiting(), (std::vector<TChangeLockKey>{&D, &B}));
}

TEST_F(ChangeLockTest, WaitersThatKeepAskingKeepTheirOrderThroughALongHold)
{
    ASSERT_TRUE(Lock.TryAcquire(&A));
    EXPECT_FALSE(Lock.TryAcquire(&B));
    EXPECT_FALSE(Lock.TryAcquire(&C));
    // A builds a slow page for twice the stale time; B and C ask every half second.
    for (uint32_t held = 0; held < 2 * TChangeLock::kStaleRequestMs; held += 500) {
        Clock.Advance(500);
        EXPECT_FALSE(Lock.TryAcquire(&C));
        EXPECT_FALSE(Lock.TryAcquire(&B));
    }
    EXPECT_EQ(Lock.Waiting(), (std::vector<TChangeLockKey>{&B, &C}));
    ASSERT_TRUE(Lock.Release(&A));
    EXPECT_FALSE(Lock.TryAcquire(&C)) << "B came first and kept asking";
    EXPECT_TRUE(Lock.TryAcquire(&B));
    ASSERT_TRUE(Lock.Release(&B));
    EXPECT_TRUE(Lock.TryAcquire(&C));
}

TEST_F(ChangeLockTest, RemoveDropsAWaiterAndFreesAHolder)
{
    ASSERT_TRUE(Lock.TryAcquire(&A));
    EXPECT_FALSE(Lock.TryAcquire(&B));
    EXPECT_FALSE(Lock.TryAcquire(&C));
    Lock.Remove(&B);
    Lock.Remove(&A); // a holder being destroyed
    EXPECT_FALSE(Lock.Busy());
    EXPECT_TRUE(Lock.TryAcquire(&C));
}

} // namespace
} // namespace kym
