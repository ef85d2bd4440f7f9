/*
 * Moves bytes between callers, blocks in memory and POSIX files behind one stream interface. The
 * derived streams supply Read, Write and Seek, and the base class builds size queries, full-length
 * transfers and copying on top of them. Read and Write may move fewer bytes than asked and report
 * a failure as 0, while ReadBuffer and WriteBuffer repeat them until the count is met or throw.
 * The memory and string streams share the block templates and so follow the same rules.
 */
#include "platform/rtl/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/rtl/exceptions.h"

namespace kym {

namespace {

constexpr int64_t kCopyChunk = 64 * 1024;

// The new position for a seek within a block of `size` bytes; negative results are refused.
int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin)
{
    int64_t base = 0;
    switch (origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = position; break;
    case soEnd: base = size; break;
    }
    // The sum is tested before it is formed, so a large offset cannot overflow it; a negative
    // offset cannot either, as base is not negative.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;
    // There is no upper limit: a position past the end reads 0 bytes, and a later write fills the
    // gap with zero bytes.
    return base + offset;
}

// Reading, writing and sizing shared by the streams over a block in memory (a byte vector or
// a string).
template <typename Block> int64_t ReadBlock(const Block& data, int64_t& position, void* buffer, int64_t count)
{
    int64_t size = int64_t(data.size());
    if (count <= 0 || position >= size)
        return 0;
    // Reads are cut at the end of the block: at position 8 of 10, a count of 5 gives 2.
    int64_t n = std::min(count, size - position);
    std::memcpy(buffer, data.data() + position, size_t(n));
    position += n;
    return n;
}

// A block that cannot grow as far as asked is a failed write (0 bytes), not a crash.
template <typename Block> bool ResizeBlock(Block& data, int64_t newSize)
{
    // Beyond max_size, resize would throw std::length_error, which the handler below does not
    // catch.
    if (newSize < 0 || uint64_t(newSize) > data.max_size())
        return false;
    try {
        data.resize(size_t(newSize));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

template <typename Block> int64_t WriteBlock(Block& data, int64_t& position, const void* buffer, int64_t count)
{
    if (count <= 0 || position > INT64_MAX - count)
        return 0;
    int64_t end = position + count;
    // The block grows only when the write passes its end. If it cannot grow, data and position
    // stay as they were.
    if (end > int64_t(data.size()) && !ResizeBlock(data, end))
        return 0;
    std::memcpy(data.data() + position, buffer, size_t(count));
    position = end;
    return count;
}

template <typename Block> int64_t SeekBlock(const Block& data, int64_t& position, int64_t offset, TSeekOrigin origin)
{
    int64_t target = SeekTarget(position, int64_t(data.size()), offset, origin);
    if (target < 0)
        throw EStreamError("Stream seek error");
    position = target;
    return position;
}

template <typename Block> void SetBlockSize(Block& data, int64_t& position, int64_t newSize)
{
    if (!ResizeBlock(data, newSize))
        throw EStreamError("Stream size error");
    // Shrinking pulls the position back to the new end; growing leaves it alone.
    position = std::min(position, newSize);
}

} // namespace

// --- TStream ---------------------------------------------------------------------------------

int64_t TStream::GetSize()
{
    // The position at the end is the size, so the stream must be able to seek; the old position is
    // put back afterwards.
    int64_t pos = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::SetSize(int64_t)
{
    throw EStreamError("Stream does not support size changes");
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count < 0)
        throw EReadError("Stream read error");
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        int64_t n = Read(p + done, count - done);
        // Bytes read before the failure stay consumed, so the stream's position may have moved
        // when this throws.
        if (n <= 0)
            throw EReadError("Stream read error");
        done += n;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count < 0)
        throw EWriteError("Stream write error");
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        int64_t n = Write(p + done, count - done);
        // What was written before the failure remains in the stream.
        if (n <= 0)
            throw EWriteError("Stream write error");
        done += n;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    // A count of 0 copies the whole source from its start; a positive count copies from the
    // source's current position.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // No larger than one chunk: 150000 bytes travel as 65536, 65536 and 18928.
    std::vector<uint8_t> buffer(size_t(std::min(count, kCopyChunk)));
    int64_t left = count;
    while (left > 0) {
        int64_t n = std::min(left, int64_t(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

// --- TMemoryStream -----------------------------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    return ReadBlock(FData, FPosition, buffer, count);
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    return WriteBlock(FData, FPosition, buffer, count);
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    return SeekBlock(FData, FPosition, offset, origin);
}

void TMemoryStream::SetSize(int64_t newSize)
{
    SetBlockSize(FData, FPosition, newSize);
}

bool TMemoryStream::Reserve(int64_t capacity)
{
    // Zero and negative requests end here too, so the casts below see a positive value.
    if (capacity <= int64_t(FData.capacity()))
        return true;
    if (uint64_t(capacity) > FData.max_size())
        return false;
    try {
        // At least doubles the capacity so that many small requests do not each reallocate: with
        // 100 in place, asking for 101 reserves 200.
        FData.reserve(std::max(size_t(capacity), std::min(FData.max_size(), 2 * FData.capacity())));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void TMemoryStream::Clear()
{
    // The vector keeps its capacity, so refilling up to it allocates nothing.
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source)
{
    // Loads the whole source, wherever its position stood.
    source.SetPosition(0);
    int64_t size = source.Size();
    // The old content is replaced from here on; a read that fails below does not bring it back.
    SetBlockSize(FData, FPosition, size);
    FPosition = 0;
    if (size > 0)
        source.ReadBuffer(FData.data(), size);
}

void TMemoryStream::LoadFromFile(const AnsiString& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& dest)
{
    // Writes the whole block; FPosition plays no part.
    if (!FData.empty())
        dest.WriteBuffer(FData.data(), int64_t(FData.size()));
}

void TMemoryStream::SaveToFile(const AnsiString& fileName)
{
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

// --- TFileStream -------------------------------------------------------------------------------

TFileStream::TFileStream(const AnsiString& fileName, uint32_t mode) : FFileName(fileName)
{
    bool create = (mode & 0xFF00) == fmCreate;
    // Closes the descriptor on exec, so a program started from this process does not inherit it.
    int flags = O_CLOEXEC;
    // Creating takes read and write access whatever the low mode bits say.
    if (create) {
        flags |= O_CREAT | O_TRUNC | O_RDWR;
    } else {
        switch (mode & 0x3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
        }
    }
    do {
        // A signal can interrupt the call before it finishes; reads, writes and size changes are
        // repeated for the same reason.
        FHandle = ::open(fileName.c_str(), flags, 0644);
    } while (FHandle < 0 && errno == EINTR);
    // Saved at once because later calls may overwrite errno.
    int error = FHandle < 0 ? errno : 0;
    // A folder opens for reading here but is no file to stream; the open fails as it would
    // for any other name that is not a file.
    struct stat st{};
    if (error == 0 && ::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FHandle);
        // The destructor does not run when a constructor throws, so the descriptor has to be
        // closed here.
        FHandle = -1;
        error = EISDIR;
    }
    if (error != 0) {
        AnsiString reason = std::strerror(error);
        if (create)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
    }
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    // A negative count would turn into a huge size_t in the call below.
    if (count <= 0)
        return 0;
    ssize_t n;
    do {
        n = ::read(FHandle, buffer, size_t(count));
    } while (n < 0 && errno == EINTR);
    // An error looks like the end of the file to the caller; ReadBuffer turns both into
    // EReadError.
    return n < 0 ? 0 : int64_t(n);
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    ssize_t n;
    do {
        n = ::write(FHandle, buffer, size_t(count));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : int64_t(n);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(FHandle, off_t(offset), whence);
    if (pos < 0)
        throw EStreamError("Stream seek error");
    return int64_t(pos);
}

void TFileStream::SetSize(int64_t newSize)
{
    int rc;
    do {
        rc = ::ftruncate(FHandle, off_t(newSize));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        throw EStreamError("Stream size error: " + AnsiString(std::strerror(errno)));
    // ftruncate does not move the file position, so after shrinking it is pulled back to the new
    // end, as SetBlockSize does for memory.
    if (Position() > newSize)
        Seek(newSize, soBeginning);
}

// --- TStringStream -----------------------------------------------------------------------------

int64_t TStringStream::Read(void* buffer, int64_t count)
{
    return ReadBlock(FData, FPosition, buffer, count);
}

int64_t TStringStream::Write(const void* buffer, int64_t count)
{
    return WriteBlock(FData, FPosition, buffer, count);
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin)
{
    return SeekBlock(FData, FPosition, offset, origin);
}

void TStringStream::SetSize(int64_t newSize)
{
    // Growing appends zero bytes to the string.
    SetBlockSize(FData, FPosition, newSize);
}

} // namespace kym
