/*
 * Shares blocks of memory at two scales. Within a process, several holders point at one counted
 * block, and Destroy and Assign give it up through one release step that tells the hooks whether
 * the memory went away or lives on elsewhere. Between processes, a named block carries its size,
 * user count and sentinel in a header, and the token table keeps a lock word and entry count at
 * the start of the data area. SetToken takes that lock before it touches the entries.
 */
#include "foundation/uSharedData.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/rtl/exceptions.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

constexpr int32_t kSizeOffset = 0;
constexpr int32_t kUsersOffset = 4;
constexpr int32_t kSentinelOffset = 8;

// atomic_ref needs a four-byte aligned address; the offsets used here are multiples of four, so
// the view itself must be aligned too.
std::atomic_ref<uint32_t> WordAt(uint8_t* p)
{
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p));
}

// Copying bytes lets the word sit at any address: with 5 data bytes the trailing sentinel starts
// at offset 17.
void PutWord(uint8_t* p, uint32_t value)
{
    std::memcpy(p, &value, sizeof value);
}

uint32_t GetWord(const uint8_t* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Signal 0 delivers nothing and only checks the target. Any failure but ESRCH, such as EPERM for
// another user's process, means it still exists.
bool ProcessIsGone(uint32_t pid)
{
    return ::kill(pid_t(pid), 0) < 0 && errno == ESRCH;
}

} // namespace

// --- TData ---------------------------------------------------------------------------------------

TData::TData(int32_t size) : FMemory(new uint8_t[size_t(size)]()), FSize(size) {}

bool TData::Release()
{
    // A sole holder takes the count from 0 to -1 and frees the block; with one extra holder 1
    // becomes 0 and the block stays.
    if (--FRefCount >= 0)
        return false;
    delete this;
    return true;
}

// --- TSharedData ---------------------------------------------------------------------------------

void TSharedDataDeleter::operator()(TSharedData* data) const
{
    if (data == nullptr)
        return;
    // Destroy clears FData, so the destructor run by delete does not release the block again.
    data->Destroy();
    delete data;
}

TSharedData::~TSharedData()
{
    if (FData != nullptr)
        FData->Release();
}

void TSharedData::Init(int32_t size)
{
    DoInit();
    if (size > 0) {
        FData = new TData(size);
        DoAllocated(size);
    }
}

void TSharedData::Destroy()
{
    DoDone();
    ReleaseData();
}

uint8_t* TSharedData::Data() const
{
    return FData != nullptr ? FData->Memory() : nullptr;
}

int32_t TSharedData::DataSize() const
{
    return FData != nullptr ? FData->Size() : 0;
}

void TSharedData::ReleaseData()
{
    if (FData == nullptr)
        return;
    // The size is read first because Release may delete the object, and FData is cleared before
    // the hooks so that they see a holder without a block.
    int32_t size = FData->Size();
    bool freed = FData->Release();
    FData = nullptr;
    if (freed)
        DoFreed(size);
    else
        DoDetached(size);
}

void TSharedData::Assign(const TSharedData& source)
{
    // Self-assignment would otherwise release the block and then copy a null pointer.
    if (&source == this)
        return;
    ReleaseData();
    FData = source.FData;
    if (FData != nullptr) {
        FData->AddRef();
        DoAttached(FData->Size());
    }
}

TSharedDataPtr<> CopySharedData(const TSharedData& source)
{
    TSharedDataPtr<> copy = TSharedData::Create(0);
    copy->Assign(source);
    return copy;
}

// --- TFileMapping --------------------------------------------------------------------------------

TFileMapping::TFileMapping(const AnsiString& name, int32_t size, bool openOnly)
{
    if (size < 0)
        throw EAbort("Operation aborted");
    auto initialise = [size](uint8_t* view, size_t) {
        PutWord(view + kSizeOffset, uint32_t(size));
        PutWord(view + kSentinelOffset, kSharedBlockSentinel);
        PutWord(view + kSharedBlockHeaderSize + size, kSharedBlockSentinel);
    };
    if (!FBlock.Open(name, size_t(size) + kSharedBlockOverhead, openOnly, initialise))
        throw EAbort("Operation aborted");
    if (FBlock.Created()) {
        FDataSize = size;
    } else {
        // The creator's size, but never more than what is mapped: the block may have been
        // written by another program.
        int64_t room = int64_t(FBlock.Size()) - kSharedBlockOverhead;
        // With 116 bytes mapped room is 100, so a stored 40 is kept and 500 becomes 100.
        FDataSize = int32_t(std::clamp<int64_t>(GetWord(FBlock.View() + kSizeOffset), 0, std::max<int64_t>(room, 0)));
    }
    if (FBlock.Size() >= size_t(kSharedBlockOverhead))
        WordAt(FBlock.View() + kUsersOffset).fetch_add(1);
}

TFileMapping::~TFileMapping()
{
    // FBlock is destroyed after this body, so the view is still mapped here. The size test matches
    // the constructor's, so an object that was not counted subtracts nothing.
    if (FBlock.IsOpen() && FBlock.Size() >= size_t(kSharedBlockOverhead))
        WordAt(FBlock.View() + kUsersOffset).fetch_sub(1);
}

uint8_t* TFileMapping::Memory() const
{
    if (!FBlock.IsOpen() || FBlock.Size() < size_t(kSharedBlockOverhead))
        return nullptr;
    return FBlock.View() + kSharedBlockHeaderSize;
}

uint32_t TFileMapping::Users() const
{
    return Memory() != nullptr ? WordAt(FBlock.View() + kUsersOffset).load() : 0;
}

// --- TSharedTokens -------------------------------------------------------------------------------

TSharedTokens::TSharedTokens(const AnsiString& name, int32_t size, bool openOnly) : TFileMapping(name, size, openOnly) {}

int32_t TSharedTokens::Capacity() const
{
    if (Memory() == nullptr || DataSize() < kTableHeaderSize)
        return 0;
    // 128 data bytes give (128 - 8) / 12 = 10 entries.
    return (DataSize() - kTableHeaderSize) / kEntrySize;
}

bool TSharedTokens::Lock(int32_t timeout)
{
    if (Memory() == nullptr || DataSize() < kTableHeaderSize)
        return false;
    if (timeout == 0)
        timeout = FLockTimeout;
    auto word = WordAt(Memory());
    const uint32_t self = uint32_t(::getpid());
    const uint32_t start = GetTickCount();
    for (;;) {
        // A failed exchange overwrites this with the current holder, so it starts from 0 on every
        // pass.
        uint32_t holder = 0;
        if (word.compare_exchange_strong(holder, self, std::memory_order_acquire))
            return true;
        // A holder that died can never unlock; its table is whole because SetToken counts
        // an entry only after writing it.
        if (holder != self && ProcessIsGone(holder) &&
            word.compare_exchange_strong(holder, self, std::memory_order_acquire))
            return true;
        // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32.
        if (int32_t(GetTickCount() - start) >= timeout)
            return false;
        std::this_thread::yield();
    }
}

// Call this only after Lock returned true, as the holder is not compared. The release store makes
// the table writes visible to the next Lock.
void TSharedTokens::Unlock()
{
    if (Memory() != nullptr && DataSize() >= kTableHeaderSize)
        WordAt(Memory()).store(0, std::memory_order_release);
}

void TSharedTokens::SetToken(int32_t key, int32_t value)
{
    if (!Lock(0))
        return;
    uint8_t* data = Memory();
    auto count = WordAt(data + 4);
    const int32_t capacity = Capacity();
    // The count lies in shared memory, so it is bounded before it limits the search.
    const int32_t used = std::clamp(int32_t(count.load()), 0, capacity);
    auto* entries = reinterpret_cast<TTokenEntry*>(data + kTableHeaderSize);
    const uint32_t tick = GetTickCount();
    int32_t i = 0;
    while (i < used && entries[i].Key != key)
        ++i;
    if (i < used) {
        entries[i].Value = value;
        entries[i].Tick = tick;
    } else if (used < capacity) {
        entries[used] = TTokenEntry{key, value, tick};
        count.store(uint32_t(used + 1), std::memory_order_release);
    }
    Unlock();
}

} // namespace kym
