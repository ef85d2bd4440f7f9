// Byte streams: the base, memory, file and string streams the readers and writers use.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

namespace kym {

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
using enum TSeekOrigin;

class TStream : public TObject {
public:
    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize);

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
    int64_t Size() { return GetSize(); }
    // What remains between the position and the end.
    int64_t Remaining() { return Size() - Position(); }

    // All or nothing: EReadError ("Stream read error") / EWriteError ("Stream write error").
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source at its position (0: the whole source from its start).
    int64_t CopyFrom(TStream& source, int64_t count);

    template <typename T> T ReadValue()
    {
        T value{};
        ReadBuffer(&value, sizeof(T));
        return value;
    }
    template <typename T> void WriteValue(const T& value) { WriteBuffer(&value, sizeof(T)); }
};

// A stream over a growable memory block.
class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return int64_t(FData.size()); }
    void SetSize(int64_t newSize) override;

    uint8_t* Memory() { return FData.data(); }
    const uint8_t* Memory() const { return FData.data(); }
    // Room for `capacity` bytes in all, so that writes up to it neither move the block nor
    // copy it; growing at least doubles the room, so calls for each of many appends stay
    // linear. Room never written costs no memory pages. False, with nothing changed, when
    // that much cannot be had.
    bool Reserve(int64_t capacity);
    void Clear();
    void LoadFromStream(TStream& source);
    void LoadFromFile(const AnsiString& fileName);   // native path; raises EFOpenError
    void SaveToStream(TStream& dest);
    void SaveToFile(const AnsiString& fileName);     // native path; raises EFCreateError

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// File open modes: one access mode, optionally OR-ed with a share mode (kept for callers;
// sharing is not enforced on this platform).
enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00, // create or truncate, read and write
};

// A stream over a file named by a native path.
class TFileStream : public TStream {
public:
    // Raises EFOpenError ("Cannot open file \"name\". <reason>") or EFCreateError.
    TFileStream(const AnsiString& fileName, uint32_t mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    const AnsiString& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }

private:
    AnsiString FFileName;
    int FHandle = -1;
};

// A memory stream whose contents are a string.
class TStringStream : public TStream {
public:
    explicit TStringStream(AnsiString data = {}) : FData(std::move(data)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return int64_t(FData.size()); }
    void SetSize(int64_t newSize) override;
    const AnsiString& DataString() const { return FData; }

private:
    AnsiString FData;
    int64_t FPosition = 0;
};

} // namespace kym
