#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace kym {
namespace {

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/rtl_streams_XXXXXX";
        if (mkdtemp(pattern))
            FPath = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    AnsiString File(const char* name) const { return FPath + "/" + name; }
    const AnsiString& Path() const { return FPath; }

private:
    AnsiString FPath;
};

AnsiString ReadAll(const AnsiString& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    return raw.str();
}

// Hands out at most one byte per call, as pipes and sockets may.
class TTrickleStream : public TStringStream {
public:
    using TStringStream::TStringStream;
    int64_t Read(void* buffer, int64_t count) override { return TStringStream::Read(buffer, count > 0 ? 1 : 0); }
    int64_t Write(const void* buffer, int64_t count) override
    {
        return TStringStream::Write(buffer, count > 0 ? 1 : 0);
    }
};

TEST(RtlMemoryStream, GrowsSeeksAndClamps)
{
    TMemoryStream m;
    m.WriteValue<uint32_t>(0x11223344);
    m.WriteBuffer("xyz", 3);
    EXPECT_EQ(m.Size(), 7);
    EXPECT_EQ(m.Position(), 7);

    m.SetPosition(0);
    EXPECT_EQ(m.ReadValue<uint32_t>(), 0x11223344u);
    EXPECT_EQ(m.Remaining(), 3);

    // Seeking past the end is allowed; writing there fills the gap with zeros.
    EXPECT_EQ(m.Seek(2, soEnd), 9);
    char buf[4];
    EXPECT_EQ(m.Read(buf, 4), 0);
    m.WriteBuffer("!", 1);
    EXPECT_EQ(m.Size(), 10);
    EXPECT_EQ(m.Memory()[7], 0);
    EXPECT_EQ(m.Memory()[9], '!');

    EXPECT_EQ(m.Seek(-3, soCurrent), 7);
    EXPECT_THROW(m.Seek(-1, soBeginning), EStreamError);
    EXPECT_EQ(m.Position(), 7);

    // A write whose end lies beyond any position fails as a write error, not a crash.
    m.Seek(INT64_MAX - 2, soBeginning);
    EXPECT_THROW(m.WriteBuffer("abcd", 4), EWriteError);
    EXPECT_EQ(m.Size(), 10);
    m.SetPosition(7);

    m.SetSize(5);
    EXPECT_EQ(m.Position(), 5);
    EXPECT_EQ(m.Size(), 5);
    m.Clear();
    EXPECT_EQ(m.Size(), 0);
    EXPECT_EQ(m.Position(), 0);
}

// Reserved room takes writes without moving the block; the contents, size and position stay
// as they were; each growth at least doubles the room; a reservation that cannot be had
// changes nothing.
TEST(RtlMemoryStream, ReservedRoomTakesWritesInPlace)
{
    TMemoryStream m;
    m.WriteBuffer("abc", 3);
    m.SetPosition(1);
    ASSERT_TRUE(m.Reserve(1000));
    EXPECT_EQ(m.Size(), 3);
    EXPECT_EQ(m.Position(), 1);
    EXPECT_EQ(std::memcmp(m.Memory(), "abc", 3), 0);

    const uint8_t* block = m.Memory();
    const std::string fill(997, 'x');
    m.SetPosition(3);
    m.WriteBuffer(fill.data(), int64_t(fill.size()));
    EXPECT_EQ(m.Size(), 1000);
    EXPECT_EQ(m.Memory(), block);

    // One byte more than the room asks for a doubling, not for one byte.
    ASSERT_TRUE(m.Reserve(1001));
    block = m.Memory();
    m.WriteBuffer(fill.data(), int64_t(fill.size()));
    m.WriteBuffer("yyy", 3);
    EXPECT_EQ(m.Size(), 2000);
    EXPECT_EQ(m.Memory(), block);
    EXPECT_TRUE(m.Reserve(5)); // less than it holds: nothing to do

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stops the program on an impossible size";
#endif
    EXPECT_FALSE(m.Reserve(INT64_MAX));
    EXPECT_EQ(m.Size(), 2000);
    EXPECT_EQ(m.Memory(), block);
    EXPECT_EQ(std::memcmp(m.Memory(), "abcx", 4), 0);
}

TEST(RtlStreams, ReadBufferIsAllOrNothing)
{
    TStringStream s("abc");
    char buf[8] = {};
    try {
        s.ReadBuffer(buf, 4);
        FAIL() << "no exception";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    s.SetPosition(0);
    EXPECT_THROW(s.ReadValue<uint64_t>(), EReadError);

    // Short reads and writes are retried until the count is met.
    TTrickleStream trickle("hello");
    trickle.ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    trickle.WriteBuffer("XY", 2);
    EXPECT_EQ(trickle.DataString(), "helloXY");
}

TEST(RtlStreams, WriteBufferFailsOnReadOnlyFile)
{
    TempDir dir;
    AnsiString path = dir.File("ro.bin");
    { TFileStream create(path, fmCreate); }
    TFileStream f(path, fmOpenRead);
    try {
        f.WriteBuffer("x", 1);
        FAIL() << "no exception";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
}

TEST(RtlStreams, CopyFrom)
{
    TStringStream source("0123456789");
    source.SetPosition(7);
    TMemoryStream dest;
    // A count of 0 copies the whole source from its start, whatever its position.
    EXPECT_EQ(dest.CopyFrom(source, 0), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.Memory()), 10), "0123456789");

    source.SetPosition(2);
    TStringStream part;
    EXPECT_EQ(part.CopyFrom(source, 3), 3);
    EXPECT_EQ(part.DataString(), "234");
    EXPECT_EQ(source.Position(), 5);

    EXPECT_THROW(part.CopyFrom(source, 6), EReadError);

    // Larger than one copy chunk.
    TMemoryStream big;
    big.SetSize(200000);
    for (int i = 0; i < 200000; ++i)
        big.Memory()[i] = uint8_t(i * 31);
    TMemoryStream copy;
    copy.CopyFrom(big, 0);
    ASSERT_EQ(copy.Size(), 200000);
    EXPECT_EQ(std::memcmp(copy.Memory(), big.Memory(), 200000), 0);
}

TEST(RtlFileStream, CreatesWritesReadsAndTruncates)
{
    TempDir dir;
    AnsiString path = dir.File("data.bin");
    {
        TFileStream f(path, fmCreate);
        f.WriteBuffer("hello world", 11);
        EXPECT_EQ(f.Size(), 11);
        f.SetSize(5);
        EXPECT_EQ(f.Position(), 5);
        f.Seek(0, soEnd);
        f.WriteBuffer("!", 1);
    }
    EXPECT_EQ(ReadAll(path), "hello!");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0600, 0600);

    {
        TFileStream f(path, fmOpenReadWrite | fmShareDenyNone);
        EXPECT_EQ(f.FileName(), path);
        char buf[3];
        f.Seek(1, soBeginning);
        f.ReadBuffer(buf, 3);
        EXPECT_EQ(std::string(buf, 3), "ell");
        f.WriteBuffer("O", 1);
        EXPECT_EQ(f.Read(buf, 3), 1);
        EXPECT_EQ(f.Read(buf, 3), 0);
    }
    EXPECT_EQ(ReadAll(path), "hellO!");

    // fmCreate empties an existing file.
    { TFileStream f(path, fmCreate); }
    EXPECT_EQ(ReadAll(path), "");

    TMemoryStream m;
    m.WriteBuffer("\x00\xFF\r\n", 4);
    m.SaveToFile(path);
    TMemoryStream back;
    back.LoadFromFile(path);
    ASSERT_EQ(back.Size(), 4);
    EXPECT_EQ(std::memcmp(back.Memory(), "\x00\xFF\r\n", 4), 0);
    EXPECT_EQ(back.Position(), 0);
}

TEST(RtlFileStream, OpenErrorsNameTheFileAndReason)
{
    TempDir dir;
    AnsiString missing = dir.File("missing.bin");
    try {
        TFileStream f(missing, fmOpenRead);
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". " + std::strerror(ENOENT));
    }
    AnsiString inMissingDir = dir.File("no/such/dir.bin");
    try {
        TFileStream f(inMissingDir, fmCreate);
        FAIL() << "no exception";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file \"" + inMissingDir + "\". " + std::strerror(ENOENT));
    }
    EXPECT_THROW(TMemoryStream().LoadFromFile(missing), EFOpenError);
    // A folder is not a file, though the system would open it for reading.
    try {
        TFileStream f(dir.Path(), fmOpenRead);
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + dir.Path() + "\". " + std::strerror(EISDIR));
    }
    // Both are stream errors, so callers may catch either level.
    EXPECT_THROW(TFileStream(dir.Path() + "/x/y", fmOpenWrite), EStreamError);
}

TEST(RtlStringStream, BehavesLikeMemory)
{
    TStringStream s("abcdef");
    EXPECT_EQ(s.Size(), 6);
    s.Seek(-2, soEnd);
    s.WriteBuffer("XYZ", 3);
    EXPECT_EQ(s.DataString(), "abcdXYZ");
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.DataString(), "ab");
    s.Seek(3, soBeginning);
    s.WriteBuffer("c", 1);
    EXPECT_EQ(s.DataString(), std::string("ab\0c", 4));
}

} // namespace
} // namespace kym
