/*
 * Tests data blocks shared between holders in one process, between processes by name, and as
 * tables of tokens guarded by a lock. The first part records the hooks a holder runs and compares
 * their order. The named part gives each test its own block name and forks children that open the
 * same block; a child reports through its exit status, which the parent collects before it looks
 * at the block. Token tests read the table's raw bytes, so they depend on its layout: a lock word
 * at 0, the count at 4 and 12-byte entries from 8.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/uSharedData.h"
#include "platform/rtl/exceptions.h"

namespace kym {
namespace {

// --- TSharedData ---------------------------------------------------------------------------------

class TRecordingData : public TSharedData {
public:
    // Points at a list owned by the test. Destroying a holder still records calls, so the list has
    // to be declared before the holder and thus outlive it.
    std::vector<std::string>* Calls = nullptr;

protected:
    // Does nothing while Calls is null, which is the case during creation.
    void Note(const std::string& call)
    {
        if (Calls != nullptr)
            Calls->push_back(call);
    }
    void DoInit() override { Note("Init"); }
    void DoDone() override { Note("Done"); }
    void DoAllocated(int32_t size) override { Note("Allocated " + std::to_string(size)); }
    void DoFreed(int32_t size) override { Note("Freed " + std::to_string(size)); }
    void DoAttached(int32_t size) override { Note("Attached " + std::to_string(size)); }
    void DoDetached(int32_t size) override { Note("Detached " + std::to_string(size)); }
};

TSharedDataPtr<TRecordingData> MakeRecording(int32_t size, std::vector<std::string>& calls)
{
    // Calls is set once Create has returned, so only the hooks after creation are recorded.
    auto data = TSharedData::Create<TRecordingData>(size);
    data->Calls = &calls;
    return data;
}

TEST(SharedDataTest, ZeroSizeHolderHasNoBlockAndAssignsNothing)
{
    std::vector<std::string> calls;
    auto empty = TSharedData::Create(0);
    EXPECT_EQ(empty->Data(), nullptr);
    auto target = MakeRecording(0, calls);
    // Neither side has a block, so there is nothing to free and nothing to attach, and no hook
    // runs.
    target->Assign(*empty);
    EXPECT_EQ(target->Data(), nullptr);
    EXPECT_TRUE(calls.empty());
}

// Records the hooks that run while Create makes it.
struct TCreateProbe : TSharedData {
    // Static, because the test has no access to the object until Create returns, when these hooks
    // have already run.
    static inline std::vector<std::string> Log;
    void DoInit() override { Log.push_back("Init"); }
    void DoAllocated(int32_t size) override { Log.push_back("Allocated " + std::to_string(size)); }
};

TEST(SharedDataTest, CreateRunsInitThenAllocated)
{
    using TProbe = TCreateProbe;
    // The log outlives the test, so a repeated run would otherwise see the earlier entries.
    TProbe::Log.clear();
    auto data = TSharedData::Create<TProbe>(8);
    EXPECT_EQ(TProbe::Log, (std::vector<std::string>{"Init", "Allocated 8"}));
    ASSERT_NE(data->Data(), nullptr);
    // A new block is filled with zeros.
    EXPECT_EQ(std::vector<uint8_t>(data->Data(), data->Data() + 8), std::vector<uint8_t>(8, 0));
}

TEST(SharedDataTest, LastHolderFreesAndEarlierOnesDetach)
{
    std::vector<std::string> firstCalls, secondCalls;
    auto first = MakeRecording(16, firstCalls);
    auto second = MakeRecording(0, secondCalls);
    second->Assign(*first);
    EXPECT_EQ(second->Data(), first->Data());
    // The second holder was made with size 0, so no release comes before the attach.
    EXPECT_EQ(secondCalls, (std::vector<std::string>{"Attached 16"}));

    first.reset();
    // Done comes before the block is let go. The hook is Detached and not Freed because the second
    // holder still uses the block.
    EXPECT_EQ(firstCalls, (std::vector<std::string>{"Done", "Detached 16"}));
    // The block outlives its first holder.
    std::memset(second->Data(), 0x5A, 16);
    EXPECT_EQ(second->Data()[15], 0x5A);

    second.reset();
    // Now no other holder is left, so the same steps end in Freed.
    EXPECT_EQ(secondCalls, (std::vector<std::string>{"Attached 16", "Done", "Freed 16"}));
}

TEST(SharedDataTest, AssignReleasesTheOldBlockFirst)
{
    std::vector<std::string> calls;
    auto source = TSharedData::Create(4);
    auto holder = MakeRecording(32, calls);
    holder->Assign(*source);
    // The holder was the sole user of its 32 bytes, so they are freed, and only then is the 4-byte
    // block attached. The hooks report the size of the block concerned: first the old one, then
    // the new one.
    EXPECT_EQ(calls, (std::vector<std::string>{"Freed 32", "Attached 4"}));
    EXPECT_EQ(holder->Data(), source->Data());
}

TEST(SharedDataTest, CopySharesTheSourceBlock)
{
    auto source = TSharedData::Create(10);
    source->Data()[3] = 7;
    auto copy = CopySharedData(*source);
    EXPECT_EQ(copy->Data(), source->Data());
    source.reset();
    // The byte written before the copy is still readable once the source is gone, so the copy
    // counts as a holder in its own right.
    EXPECT_EQ(copy->Data()[3], 7);
    EXPECT_EQ(copy->DataSize(), 10);
}

// --- Named blocks --------------------------------------------------------------------------------

// Each test process gets its own namespace of block names.
class FileMappingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scope separates test processes that run at once. Children inherit the environment
        // through fork, so they still find the parent's blocks under the same names.
        setenv("KYM_IPC_SCOPE", ("sharedtest" + std::to_string(getpid())).c_str(), 1);
        // A new number per test keeps a block left by one test from being opened by the next.
        Name = "Block" + std::to_string(++Counter);
    }
    void TearDown() override { unsetenv("KYM_IPC_SCOPE"); }

    static inline int Counter = 0;
    AnsiString Name;
};

// Runs body in a child process; its result becomes the exit status.
pid_t RunChild(const std::function<int()>& body)
{
    // The child begins with a copy of the parent's memory, so body can use the test's variables,
    // but what it changes there stays in the child. Only the shared block and the pipes carry data
    // back.
    pid_t pid = fork();
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
            // 98 stands for an exception, apart from the small numbers that the bodies return.
            status = 98;
        }
        // _exit skips exit handlers and does not flush buffered output copied from the parent,
        // which would otherwise be printed twice. Locals of body are already destroyed by then;
        // what it made with new is not.
        _exit(status);
    }
    return pid;
}

int WaitChild(pid_t pid)
{
    int status = 0;
    // A child killed by a signal has no exit status and gives -1, which matches no expected
    // result.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The header lies directly in front of the data, so the offset counts from kSharedBlockHeaderSize
// bytes before Memory(). memcpy avoids reading the bytes through a pointer of another type.
uint32_t HeaderWord(const TFileMapping& m, int offset)
{
    uint32_t value;
    std::memcpy(&value, m.Memory() - kSharedBlockHeaderSize + offset, 4);
    return value;
}

TEST_F(FileMappingTest, NewBlockIsZeroedWithHeaderAndSentinels)
{
    TFileMapping mapping(Name, 100, false);
    ASSERT_NE(mapping.Memory(), nullptr);
    EXPECT_TRUE(mapping.Created());
    EXPECT_EQ(mapping.DataSize(), 100);
    // The header words are the data size, the number of users and a sentinel. A second sentinel
    // follows the last data byte, here at offset 100, so a write past either end changes a known
    // value.
    EXPECT_EQ(HeaderWord(mapping, 0), 100u);
    EXPECT_EQ(HeaderWord(mapping, 4), 1u);
    EXPECT_EQ(HeaderWord(mapping, 8), kSharedBlockSentinel);
    uint32_t trailing;
    std::memcpy(&trailing, mapping.Memory() + 100, 4);
    EXPECT_EQ(trailing, kSharedBlockSentinel);
    EXPECT_EQ(std::vector<uint8_t>(mapping.Memory(), mapping.Memory() + 100), std::vector<uint8_t>(100, 0));
}

TEST_F(FileMappingTest, OpenerKeepsTheCreatorsSizeAndSeesItsData)
{
    TFileMapping creator(Name, 64, false);
    creator.Memory()[10] = 42;
    TFileMapping opener(Name, 4096, false);
    EXPECT_FALSE(opener.Created());
    // The size asked for matters only when the block is made: 4096 is ignored and 64 stands. An
    // open-only caller can therefore pass 0.
    EXPECT_EQ(opener.DataSize(), 64);
    EXPECT_EQ(opener.Memory()[10], 42);
    EXPECT_EQ(creator.Users(), 2u);
    TFileMapping openOnly(Name, 0, true);
    EXPECT_EQ(openOnly.DataSize(), 64);
}

TEST_F(FileMappingTest, OpenOnlyOfAnAbsentBlockAborts)
{
    EXPECT_THROW(TFileMapping(Name, 16, true), EAbort);
    // The block disappears with its last user, as the original's mappings did.
    { TFileMapping creator(Name, 16, false); }
    // The creator's scope has ended and with it the last use, so the name is absent again.
    EXPECT_THROW(TFileMapping(Name, 16, true), EAbort);
}

TEST_F(FileMappingTest, AnotherProcessOpensAndWritesTheBlock)
{
    TFileMapping mapping(Name, 32, false);
    pid_t child = RunChild([&] {
        TFileMapping other(Name, 0, true);
        // The mapping copied by fork does not count as a user; the parent's object and this one
        // make two.
        if (other.DataSize() != 32 || other.Users() != 2)
            return 1;
        std::memcpy(other.Memory(), "from child", 10);
        return 0;
    });
    ASSERT_EQ(WaitChild(child), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mapping.Memory()), 10), "from child");
    // The child's mapping was destroyed as body returned, which took its use off the count.
    EXPECT_EQ(mapping.Users(), 1u);
}

TEST_F(FileMappingTest, BlockLeftByDeadProcessesIsMadeAfresh)
{
    pid_t child = RunChild([&] {
        auto* leaked = new TFileMapping(Name, 16, false); // dies without closing
        std::memset(leaked->Memory(), 0xEE, 16);
        return 0;
    });
    ASSERT_EQ(WaitChild(child), 0);

    // The user count in the leftover still says one, but that user is dead. Opening it must fail
    // as if the block were absent.
    EXPECT_THROW(TFileMapping(Name, 16, true), EAbort);
    // A second child leaves another block behind, so the creating path below meets a leftover
    // whatever the failed open did with the first.
    child = RunChild([&] {
        new TFileMapping(Name, 16, false);
        return 0;
    });
    ASSERT_EQ(WaitChild(child), 0);
    TFileMapping fresh(Name, 24, false);
    EXPECT_TRUE(fresh.Created());
    // 24 differs from the 16 bytes of the leftover, so a reused block would be noticed by its
    // size.
    EXPECT_EQ(fresh.DataSize(), 24);
    EXPECT_EQ(fresh.Users(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(fresh.Memory(), fresh.Memory() + 24), std::vector<uint8_t>(24, 0));
}

// --- Token tables --------------------------------------------------------------------------------

int32_t TokenCount(TSharedTokens& tokens)
{
    // Reads the count without taking the lock; where other processes may be writing, the caller
    // locks first.
    int32_t count;
    std::memcpy(&count, tokens.Memory() + 4, 4);
    return count;
}

TSharedTokens::TTokenEntry Entry(TSharedTokens& tokens, int index)
{
    TSharedTokens::TTokenEntry entry;
    std::memcpy(&entry, tokens.Memory() + 8 + 12 * index, sizeof entry);
    return entry;
}

TEST_F(FileMappingTest, TokensKeepInsertionOrderAndUpdateInPlace)
{
    TSharedTokens tokens(Name, 1024, false);
    // The 8 bytes in front of the entries are taken off first: (1024 - 8) / 12 is 84, with 8 bytes
    // unused.
    EXPECT_EQ(tokens.Capacity(), 84);
    EXPECT_EQ(tokens.LockTimeout(), 250);
    tokens.SetToken(7, 100);
    tokens.SetToken(3, 200);
    // Key 7 is already in slot 0, so its value is replaced there and the count stays at two.
    tokens.SetToken(7, 300);
    ASSERT_EQ(TokenCount(tokens), 2);
    EXPECT_EQ(Entry(tokens, 0).Key, 7);
    EXPECT_EQ(Entry(tokens, 0).Value, 300);
    EXPECT_EQ(Entry(tokens, 1).Key, 3);
    EXPECT_EQ(Entry(tokens, 1).Value, 200);
    uint32_t lockWord;
    std::memcpy(&lockWord, tokens.Memory(), 4);
    // Zero means unlocked; each SetToken has given the lock back.
    EXPECT_EQ(lockWord, 0u);
}

TEST_F(FileMappingTest, FullTableRefusesNewKeysWithoutOverrunning)
{
    // 8 + 12 * 2 is 32 bytes, room for exactly two entries. Key 3 is dropped without an error,
    // while key 2 can still be updated in the full table.
    TSharedTokens tokens(Name, 8 + 12 * 2, false);
    ASSERT_EQ(tokens.Capacity(), 2);
    tokens.SetToken(1, 10);
    tokens.SetToken(2, 20);
    tokens.SetToken(3, 30);
    tokens.SetToken(2, 21);
    EXPECT_EQ(TokenCount(tokens), 2);
    EXPECT_EQ(Entry(tokens, 1).Value, 21);
    uint32_t trailing;
    std::memcpy(&trailing, tokens.Memory() + tokens.DataSize(), 4);
    EXPECT_EQ(trailing, kSharedBlockSentinel);
}

TEST_F(FileMappingTest, DamagedCountIsBoundedByTheTable)
{
    TSharedTokens tokens(Name, 8 + 12 * 3, false);
    // Taken at its word, this count would put the next entry about 12 MB beyond a table of 44
    // bytes.
    int32_t bogus = 1000000;
    std::memcpy(tokens.Memory() + 4, &bogus, 4);
    tokens.SetToken(5, 50); // must neither scan nor write past the data area
    uint32_t trailing;
    std::memcpy(&trailing, tokens.Memory() + tokens.DataSize(), 4);
    EXPECT_EQ(trailing, kSharedBlockSentinel);
}

TEST_F(FileMappingTest, LockHeldByLiveProcessTimesOut)
{
    TSharedTokens tokens(Name, 64, false);
    // Two pipes fix the order: the child writes to the first once it holds the lock, then waits on
    // the second until the parent has finished its attempts.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = RunChild([&] {
        TSharedTokens other(Name, 0, true);
        if (!other.Lock())
            return 1;
        char c = 'x';
        if (write(ready[1], &c, 1) != 1 || read(release[0], &c, 1) != 1)
            return 2;
        other.Unlock();
        return 0;
    });
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(tokens.Lock(100));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The limit is in milliseconds. 90 allows for small timing differences around 100, and 20
    // seconds leaves room for a busy machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(90));
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    tokens.SetToken(1, 1); // dropped: the lock cannot be had
    EXPECT_EQ(TokenCount(tokens), 0);

    ASSERT_EQ(write(release[1], "x", 1), 1);
    EXPECT_EQ(WaitChild(child), 0);
    // After the child has unlocked and ended, the default timeout is enough.
    EXPECT_TRUE(tokens.Lock());
    tokens.Unlock();
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
}

TEST_F(FileMappingTest, LockOfAHolderThatDiedIsTakenOver)
{
    TSharedTokens tokens(Name, 64, false);
    tokens.SetToken(9, 90);
    pid_t child = RunChild([&] {
        TSharedTokens other(Name, 0, true);
        return other.Lock() ? 0 : 1; // exits holding the lock
    });
    // The child must be collected before the lock is tried: a process that has ended but was not
    // waited for still has its id and could pass for alive.
    ASSERT_EQ(WaitChild(child), 0);
    uint32_t lockWord;
    std::memcpy(&lockWord, tokens.Memory(), 4);
    // The lock word holds the process id of its owner, which is how a waiter can tell that the
    // owner is gone. Destroying the child's object did not clear it.
    EXPECT_EQ(lockWord, uint32_t(child));

    tokens.SetToken(9, 91);
    tokens.SetToken(4, 40);
    // Key 9 is updated in slot 0 and key 4 is appended, so both calls got the lock and the old
    // table was kept.
    EXPECT_EQ(TokenCount(tokens), 2);
    EXPECT_EQ(Entry(tokens, 0).Value, 91);
}

TEST_F(FileMappingTest, ProcessesSettingTokensTogetherLoseNothing)
{
    constexpr int kChildren = 4;
    constexpr int kRounds = 300;
    TSharedTokens tokens(Name, 1024, false);
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        children.push_back(RunChild([&, c] {
            TSharedTokens mine(Name, 0, true);
            // SetToken drops its value when the lock cannot be had in time. With four writers
            // competing, the default of 250 could lose values, so the wait is made long.
            mine.SetLockTimeout(60000);
            for (int round = 1; round <= kRounds; ++round)
                for (int key = 0; key < 5; ++key)
                    mine.SetToken(c * 100 + key, round);
            return 0;
        }));
    }
    for (pid_t child : children)
        EXPECT_EQ(WaitChild(child), 0);

    ASSERT_TRUE(tokens.Lock());
    EXPECT_EQ(TokenCount(tokens), kChildren * 5);
    std::vector<int> seen;
    for (int i = 0; i < TokenCount(tokens); ++i) {
        // Rounds run upwards, so the last value for a key is 300; a lower one would mean that an
        // update was lost.
        EXPECT_EQ(Entry(tokens, i).Value, kRounds);
        seen.push_back(Entry(tokens, i).Key);
    }
    tokens.Unlock();
    std::sort(seen.begin(), seen.end());
    // After sorting, equal keys lie side by side. A key found twice would mean that two insertions
    // were not kept apart by the lock.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

} // namespace
} // namespace kym
