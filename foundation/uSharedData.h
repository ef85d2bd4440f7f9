// Reference-counted memory blocks shared by copies of an object, and named blocks of memory
// shared between processes with a table of integer tokens on top.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/types.h"
#include "platform/sys/ipc.h"

namespace kym {

// One zero-initialised memory block with a count of its extra holders.
class TData {
public:
    explicit TData(int32_t size);
    TData(const TData&) = delete;
    TData& operator=(const TData&) = delete;

    void AddRef() { ++FRefCount; }
    // Drops one holder; frees this object (and the block) and returns true when it was the
    // last one. The caller must not touch the object after a true result.
    bool Release();

    uint8_t* Memory() const { return FMemory.get(); }
    int32_t Size() const { return FSize; }
    int32_t RefCount() const { return FRefCount; }

private:
    ~TData() = default;

    std::unique_ptr<uint8_t[]> FMemory;
    int32_t FSize;
    int32_t FRefCount = 0; // extra holders beyond the first
};

class TSharedData;

// Frees a TSharedData through Destroy, so that a descendant's hooks run while it is whole.
struct TSharedDataDeleter {
    void operator()(TSharedData* data) const;
};
template <class T = TSharedData> using TSharedDataPtr = std::unique_ptr<T, TSharedDataDeleter>;

// A holder of one TData, possibly shared with other holders. Its holders are used from one
// thread; the counts are plain integers.
//
// C++ runs no override from a constructor or destructor, so the hooks reach a descendant only
// when it is made by Create and freed by Destroy (the TSharedDataPtr deleter does that). A
// holder freed by its destructor alone releases its block without calling hooks.
class TSharedData {
public:
    TSharedData() = default;
    virtual ~TSharedData();
    TSharedData(const TSharedData&) = delete;
    TSharedData& operator=(const TSharedData&) = delete;

    // A new holder: DoInit, then, for size > 0, a new zeroed block and DoAllocated (size).
    template <class T = TSharedData> static TSharedDataPtr<T> Create(int32_t size)
    {
        TSharedDataPtr<T> data(new T());
        data->Init(size);
        return data;
    }
    // DoDone, then releases the block with DoFreed or DoDetached. Called by the deleter.
    void Destroy();

    // The held block's memory; nullptr when none.
    uint8_t* Data() const;
    int32_t DataSize() const;
    // Releases the held block (DoFreed or DoDetached), then shares source's block, if any,
    // and calls DoAttached.
    void Assign(const TSharedData& source);

protected:
    virtual void DoInit() {}
    virtual void DoDone() {}
    virtual void DoAllocated(int32_t /*size*/) {}
    virtual void DoFreed(int32_t /*size*/) {}
    virtual void DoAttached(int32_t /*size*/) {}
    virtual void DoDetached(int32_t /*size*/) {}

private:
    void Init(int32_t size);
    void ReleaseData();

    TData* FData = nullptr;
};

// A new base-class holder that shares source's block (picture copies call it per block).
TSharedDataPtr<> CopySharedData(const TSharedData& source);

// Layout of every named block: a 12-byte header, the data area, a trailing sentinel.
constexpr uint32_t kSharedBlockSentinel = 0x55AAAA55;
constexpr int32_t kSharedBlockHeaderSize = 12;
constexpr int32_t kSharedBlockOverhead = 16;

// A named block of shared memory between processes.
class TFileMapping {
public:
    // Opens the block that live processes use under name (its data size is then the
    // creator's), or, unless openOnly is set, creates it zeroed with size data bytes.
    // Raises EAbort when the block is absent with openOnly or cannot be made.
    TFileMapping(const AnsiString& name, int32_t size, bool openOnly);
    virtual ~TFileMapping();
    TFileMapping(const TFileMapping&) = delete;
    TFileMapping& operator=(const TFileMapping&) = delete;

    // The data area; nullptr when there is no view.
    uint8_t* Memory() const;
    int32_t DataSize() const { return FDataSize; }
    // The users word of the header: objects in any process that have the block open.
    uint32_t Users() const;
    bool Created() const { return FBlock.Created(); }

private:
    TSharedMemory FBlock;
    int32_t FDataSize = 0;
};

// A table of integer tokens in a named block, guarded by the lock word at the start of the
// data area. The lock word holds the process id of its holder (0 when free), so that a
// lock left by a process that died is taken over instead of blocking every other user.
class TSharedTokens : public TFileMapping {
public:
    static constexpr int32_t kDefaultLockTimeout = 250;
    static constexpr int32_t kTableHeaderSize = 8;
    static constexpr int32_t kEntrySize = 12;

    // Data area: lock word, entry count, then entries {key, value, tick}.
    struct TTokenEntry {
        int32_t Key;
        int32_t Value;
        uint32_t Tick;
    };
    static_assert(sizeof(TTokenEntry) == kEntrySize);

    TSharedTokens(const AnsiString& name, int32_t size, bool openOnly);

    // Takes the lock word, spinning until timeout milliseconds (0: LockTimeout) have passed.
    // The lock is not re-entrant.
    bool Lock(int32_t timeout = 0);
    void Unlock();
    // Stores value under key with the current tick; dropped silently when the lock cannot be
    // had or when the table is full and key is new.
    void SetToken(int32_t key, int32_t value);

    int32_t LockTimeout() const { return FLockTimeout; }
    void SetLockTimeout(int32_t timeout) { FLockTimeout = timeout; }
    // Entries the data area can hold.
    int32_t Capacity() const;

private:
    int32_t FLockTimeout = kDefaultLockTimeout;
};

} // namespace kym
