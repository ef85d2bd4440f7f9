/*
 * Tests the stream classes by comparing what they return with what the underlying data holds. The
 * wrappers sit on a probe stream that records read sizes, limits reads or refuses writes, so the
 * tests can see how a wrapper uses its inner stream as well as its results. Much of the behaviour
 * shows only on destruction: replacing a target file, flushing, handing back read-ahead and
 * freeing owned streams. Streams are therefore put in inner scopes and checked after the scope
 * ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/uQvStreams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"

namespace kym {
namespace {

// Produces the same bytes for the same arguments. As 31 is odd, the pattern passes through all 256
// values before it repeats, and the seed shifts it: seed 1 starts 7, 38, 69 and seed 2 starts 14,
// 45, 76.
AnsiString Bytes(int count, int seed = 1)
{
    AnsiString s;
    for (int i = 0; i < count; ++i)
        s.push_back(char((i * 31 + seed * 7) & 0xFF));
    return s;
}

// Reads from the current position until a read returns nothing, so callers rewind first if they
// want the whole stream.
AnsiString ReadAll(TStream& stream)
{
    AnsiString all;
    char buf[1000];
    for (int64_t n; (n = stream.Read(buf, sizeof buf)) > 0;)
        all.append(buf, size_t(n));
    return all;
}

// A memory stream that remembers the sizes asked of it and can refuse writes or trickle reads.
class TProbeStream : public TMemoryStream {
public:
    explicit TProbeStream(const AnsiString& data = {}, bool* destroyed = nullptr) : FDestroyed(destroyed)
    {
        if (!data.empty())
            WriteBuffer(data.data(), int64_t(data.size()));
        // Writing the data left the position at its end; readers must start at the beginning.
        SetPosition(0);
    }
    ~TProbeStream() override
    {
        if (FDestroyed != nullptr)
            *FDestroyed = true;
    }
    int64_t Read(void* buffer, int64_t count) override
    {
        // Records the size asked for, before MaxRead reduces it, so the list shows what the
        // wrapper requested and not what it received.
        ReadSizes.push_back(count);
        // MaxRead of 0 means no limit.
        return TMemoryStream::Read(buffer, MaxRead > 0 ? std::min(count, MaxRead) : count);
    }
    int64_t Write(const void* buffer, int64_t count) override
    {
        // Reports zero bytes written instead of raising; turning that into an error is up to the
        // caller.
        return RefuseWrites ? 0 : TMemoryStream::Write(buffer, count);
    }

    std::vector<int64_t> ReadSizes;
    int64_t MaxRead = 0;
    bool RefuseWrites = false;

private:
    // Not owned, and may be null. The flag has to outlive the stream, whose destructor writes to
    // it.
    bool* FDestroyed;
};

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AnsiString pattern = TempFolder() + "kymstreams-XXXXXX";
        // mkdtemp replaces the six X characters in the buffer itself, so it needs writable data,
        // and pattern holds the real name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // File names are appended directly, so the slash has to be part of Folder.
        Folder = pattern + "/";
    }
    // Clears one level. RemoveDir needs an empty folder, so a test that puts files into a
    // subfolder deletes them itself.
    void TearDown() override
    {
        for (const TSearchRec& rec : FindFiles(Folder, "*", faAnyFile))
            if (rec.Attr & faDirectory)
                RemoveDir(Folder + rec.Name);
            else
                DeleteFile(Folder + rec.Name);
        RemoveDir(Folder);
    }
    std::vector<AnsiString> Names()
    {
        std::vector<AnsiString> names;
        for (const TSearchRec& rec : FindFiles(Folder, "*", faAnyFile))
            names.push_back(rec.Name);
        return names;
    }
    AnsiString Contents(const AnsiString& name)
    {
        AnsiString s;
        ReadFileToString(Folder + name, s);
        return s;
    }

    AnsiString Folder;
};

// --- TTempFileStream -----------------------------------------------------------------------------

using TempFileStreamTest = TempFolderTest;

TEST_F(TempFileStreamTest, ReplacesTheTargetOnlyWhenFreed)
{
    ASSERT_TRUE(WriteFileAtomic(Folder + "target.txt", "old contents"));
    {
        TTempFileStream stream(Folder + "target.txt");
        stream.WriteBuffer("new", 3);
        // What is written goes to a second file beside the target, hence two names in the folder.
        // Until the stream is freed, a reader of the target sees the old contents in full.
        EXPECT_EQ(Contents("target.txt"), "old contents");
        EXPECT_EQ(ExtractFilePath(stream.TempFileName()), Folder);
        EXPECT_EQ(Names().size(), 2u);
    }
    EXPECT_EQ(Contents("target.txt"), "new");
    EXPECT_EQ(Names(), std::vector<AnsiString>{"target.txt"});
}

TEST_F(TempFileStreamTest, CreatesAMissingTarget)
{
    {
        TTempFileStream stream(Folder + "fresh.bin");
        stream.WriteBuffer("abc", 3);
    }
    EXPECT_EQ(Contents("fresh.bin"), "abc");
}

TEST_F(TempFileStreamTest, DiscardLeavesTheTargetAndNoTemporaryFile)
{
    ASSERT_TRUE(WriteFileAtomic(Folder + "target.txt", "keep me"));
    {
        TTempFileStream stream(Folder + "target.txt");
        stream.WriteBuffer("lost", 4);
        // Freeing the stream would otherwise replace the target; after Discard it just removes the
        // temporary file.
        stream.Discard();
    }
    EXPECT_EQ(Contents("target.txt"), "keep me");
    EXPECT_EQ(Names(), std::vector<AnsiString>{"target.txt"});
}

TEST_F(TempFileStreamTest, MissingFolderRaisesTheSystemError)
{
    // The temporary file is made in the target's folder during construction, so a missing folder
    // is reported before any data has been written.
    EXPECT_THROW(TTempFileStream(Folder + "no/such/folder/file.txt"), EOSError);
}

TEST_F(TempFileStreamTest, FailedReplacementKeepsTheNewDataAndTheOldTarget)
{
    // A non-empty folder in the target's place cannot be replaced by a file.
    ASSERT_TRUE(ForceDirectories(Folder + "target"));
    ASSERT_TRUE(WriteFileAtomic(Folder + "target/inside.txt", "x"));
    SetDataRoot(Folder); // where the failure is logged
    // The retries are timed by this clock, so the test can pass through the whole waiting period
    // without really waiting.
    TFakeClock clock;
    SetClock(&clock);
    AnsiString tempName;
    {
        TTempFileStream stream(Folder + "target");
        stream.WriteBuffer("precious", 8);
        // The name is taken now because the stream is gone by the time the file is looked for.
        tempName = stream.TempFileName();
    }
    // The clock is a local variable, so it must be taken out of use before this test ends.
    SetClock(nullptr);
    SetDataRoot("");
    // The destructor cannot replace the folder and gives up only after its retry period. It then
    // leaves the temporary file in place, so that the data is not lost along with the stream.
    EXPECT_GE(clock.NowMilliseconds(), 1000u + 10000u); // it kept trying for the whole period
    EXPECT_TRUE(DirectoryExists(Folder + "target"));
    AnsiString kept;
    ASSERT_TRUE(ReadFileToString(tempName, kept));
    EXPECT_EQ(kept, "precious");
    // TearDown can remove the folder "target" only when it is empty.
    DeleteFile(Folder + "target/inside.txt");
}

TEST(CreateTempFileStreamTest, MakesAPrivateNewFileInTheTempFolder)
{
    AnsiString name;
    auto stream = CreateTempFileStream("KYMX", name);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ExtractFilePath(name), TempFolder());
    // Only the first three letters of the prefix are expected in the name.
    EXPECT_EQ(ExtractFileName(name).substr(0, 3), "KYM");
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    // The mask drops the file type bits; 0600 lets nobody but the owner read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    stream->WriteBuffer("x", 1);
    // Freeing the stream closes the file but leaves it on disk, unlike TTempStream below. Whoever
    // asked for it has to delete it by name.
    stream.reset();
    EXPECT_EQ(FileSize(name), 1);
    DeleteFile(name);
}

// --- TDuplicateStream ----------------------------------------------------------------------------

TEST(DuplicateStreamTest, ForwardsAndLeavesTheOtherStreamAlone)
{
    bool destroyed = false;
    TProbeStream inner("hello world", &destroyed);
    {
        // dup refers to inner without owning it, so inner must live longer. Both share one
        // position: reading 5 bytes through dup moves inner to 5.
        TDuplicateStream dup(inner);
        char buf[5];
        EXPECT_EQ(dup.Read(buf, 5), 5);
        EXPECT_EQ(inner.Position(), 5);
        dup.Seek(0, soEnd);
        dup.WriteBuffer("!", 1);
        EXPECT_EQ(dup.Size(), 12);
    }
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(AnsiString(reinterpret_cast<char*>(inner.Memory()), 12), "hello world!");
}

// --- TSpanningStream -----------------------------------------------------------------------------

TEST(SpanningStreamTest, LimitCutsReads)
{
    TSpanningStream span(new TProbeStream(Bytes(100)));
    // The limit covers all reads together: the first takes the 10 bytes, and the second gets none
    // although 90 remain in the volume.
    span.SetLimit(10);
    char buf[100];
    EXPECT_EQ(span.Read(buf, 100), 10);
    EXPECT_EQ(AnsiString(buf, 10), Bytes(100).substr(0, 10));
    EXPECT_EQ(span.Read(buf, 100), 0);
}

TEST(SpanningStreamTest, ReadContinuesOnTheNextVolume)
{
    bool firstDestroyed = false;
    TSpanningStream span(new TProbeStream(Bytes(100, 1), &firstDestroyed));
    int calls = 0;
    // Called when the current volume has no more data. It puts the next stream into the reference
    // and returns true, or returns false when there is none. The new stream then belongs to the
    // spanning stream.
    span.OnNextStream = [&](TStream*& volume) {
        ++calls;
        if (calls > 1)
            return false;
        volume = new TProbeStream(Bytes(50, 2));
        return true;
    };
    std::vector<char> buf(120);
    // A single read crosses the boundary: 100 bytes from the first volume, then 20 from the
    // second.
    EXPECT_EQ(span.Read(buf.data(), 120), 120);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(firstDestroyed); // owned volumes are freed when replaced
    EXPECT_EQ(AnsiString(buf.data(), 120), Bytes(100, 1) + Bytes(50, 2).substr(0, 20));
    EXPECT_EQ(span.Position(), 120);
    // Positions count over all volumes, so 110 is byte 10 of the second one. From there 40 bytes
    // remain, which ends the next read at 150.
    EXPECT_EQ(span.Seek(110, soBeginning), 110);

    // The end of the last volume asks once more and stops.
    EXPECT_EQ(span.Read(buf.data(), 100), 40);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(span.Position(), 150);
}

TEST(SpanningStreamTest, WritesGoToTheCurrentVolume)
{
    // The spanning stream owns the volume; this pointer is for looking at its memory and must not
    // be deleted.
    auto* volume = new TProbeStream();
    TSpanningStream span(volume);
    span.WriteBuffer("abc", 3);
    EXPECT_EQ(span.Position(), 3);
    EXPECT_EQ(AnsiString(reinterpret_cast<char*>(volume->Memory()), 3), "abc");
}

TEST(SpanningStreamTest, WithoutVolumeNothingMoves)
{
    TSpanningStream span(nullptr);
    char c;
    EXPECT_EQ(span.Read(&c, 1), 0);
    EXPECT_EQ(span.Write(&c, 1), 0);
    // With no volume to move in, the result is 0 and not the requested 5.
    EXPECT_EQ(span.Seek(5, soBeginning), 0);
}

// --- TBufferedStream -----------------------------------------------------------------------------

TEST(BufferedStreamTest, SingleByteReadsMatchTheInnerStream)
{
    const AnsiString data = Bytes(10000);
    TProbeStream inner(data);
    AnsiString got;
    {
        TBufferedStream buffered(&inner, false);
        char c;
        while (buffered.Read(&c, 1) == 1)
            got.push_back(c);
    }
    // 10000 bytes read one at a time become requests of 4096, which deliver 4096, 4096, 1808 and 0
    // bytes.
    EXPECT_EQ(got, data);
    // Two full buffers, a partial one and the read that found the end.
    EXPECT_EQ(inner.ReadSizes, (std::vector<int64_t>{4096, 4096, 4096, 4096}));
}

TEST(BufferedStreamTest, FreeingHandsBackTheReadAhead)
{
    TProbeStream inner(Bytes(1000));
    inner.SetPosition(5);
    {
        TBufferedStream buffered(&inner, false);
        char buf[10];
        buffered.ReadBuffer(buf, 10);
        EXPECT_EQ(AnsiString(buf, 10), Bytes(1000).substr(5, 10));
        // The buffer has already pulled in the 995 bytes after position 5, but the position
        // reported is that of the bytes handed out: 5 + 10.
        EXPECT_EQ(buffered.Position(), 15);
    }
    // On destruction the inner stream is moved back over the unused read-ahead, so its next reader
    // goes on at the right byte.
    EXPECT_EQ(inner.Position(), 15);
}

TEST(BufferedStreamTest, LongReadsBypassTheBuffer)
{
    TProbeStream inner(Bytes(20000));
    TBufferedStream buffered(&inner, false);
    std::vector<char> buf(10000);
    buffered.ReadBuffer(buf.data(), 3);
    buffered.ReadBuffer(buf.data(), 10000);
    EXPECT_EQ(AnsiString(buf.data(), 10000), Bytes(20000).substr(3, 10000));
    // The 3-byte read fills the buffer with 4096 bytes, leaving 4093. The long read takes those
    // first and fetches the other 5907 straight into the caller's memory in one request.
    EXPECT_EQ(inner.ReadSizes, (std::vector<int64_t>{4096, 10000 - 4093}));
}

TEST(BufferedStreamTest, ShortWriteOfTheBufferRaises)
{
    TProbeStream inner;
    inner.RefuseWrites = true;
    TBufferedStream buffered(&inner, false);
    // Three bytes fit in the buffer, so the call succeeds; the refusal comes to light when Flush
    // passes them on.
    buffered.WriteBuffer("abc", 3);
    try {
        buffered.Flush();
        FAIL() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Buffered Stream Write Error");
    }
}

TEST(BufferedStreamTest, OwnedInnerStreamIsFreed)
{
    bool destroyed = false;
    {
        TBufferedStream buffered(new TProbeStream("x", &destroyed), true);
    }
    EXPECT_TRUE(destroyed);
}

// Random reads, writes and seeks on a buffered stream and on a plain memory stream must
// agree in every result, in the bytes read and, at the end, in the inner stream's contents.
TEST(BufferedStreamTest, BehavesLikeTheStreamItBuffers)
{
    // Fixed seeds make a failure repeatable, and the traces name the seed and the step at which
    // the two streams parted.
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

        const AnsiString initial = Bytes(pick(0, 9000), int(seed));
        TMemoryStream model;
        model.WriteBuffer(initial.data(), int64_t(initial.size()));
        model.SetPosition(0);
        auto* inner = new TMemoryStream;
        inner->WriteBuffer(initial.data(), int64_t(initial.size()));
        inner->SetPosition(0);
        {
            // The buffered stream does not own inner, because inner is examined after the buffer
            // has been freed.
            TBufferedStream buffered(inner, false);
            std::vector<char> a(12000), b(12000);
            for (int op = 0; op < 3000; ++op) {
                SCOPED_TRACE(op);
                // Mostly small transfers, sometimes ones around and beyond the buffer size.
                int size = pick(0, 9) < 8 ? pick(0, 40) : pick(4000, 10000);
                // Reads and writes have two of the seven numbers each, so they come up twice as
                // often as the other operations.
                switch (pick(0, 6)) {
                case 0:
                case 1: {
                    int64_t n = buffered.Read(a.data(), size);
                    ASSERT_EQ(n, model.Read(b.data(), size));
                    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), size_t(n)));
                    break;
                }
                case 2:
                case 3: {
                    AnsiString data = Bytes(size, op);
                    ASSERT_EQ(buffered.Write(data.data(), size), model.Write(data.data(), size));
                    break;
                }
                case 4: {
                    // May lie up to 20 bytes past the end, so seeking beyond the data must agree
                    // too.
                    int64_t target = pick(0, int(model.Size()) + 20);
                    auto origin = TSeekOrigin(pick(0, 2));
                    // Turns the absolute target into an offset for the chosen origin. With a size
                    // of 100, target 90 becomes -10 from the end, and from position 40 it becomes
                    // 50.
                    int64_t offset = origin == soBeginning ? target
                                     : origin == soCurrent ? target - model.Position()
                                                           : target - model.Size();
                    ASSERT_EQ(buffered.Seek(offset, origin), model.Seek(offset, origin));
                    break;
                }
                case 5:
                    ASSERT_EQ(buffered.Position(), model.Position());
                    break;
                case 6:
                    ASSERT_EQ(buffered.Size(), model.Size());
                    // Asking for the size must take unwritten data into account and leave the
                    // position where it was.
                    ASSERT_EQ(buffered.Position(), model.Position());
                    break;
                }
            }
        }
        // The buffered stream is gone by now, so its last writes must have reached inner and the
        // position must match as well.
        ASSERT_EQ(inner->Size(), model.Size());
        EXPECT_EQ(0, std::memcmp(inner->Memory(), model.Memory(), size_t(model.Size())));
        EXPECT_EQ(inner->Position(), model.Position());
        delete inner;
    }
}

// --- TTempStream ---------------------------------------------------------------------------------

TEST(TempStreamTest, MovesToAFileWhenPastTheThreshold)
{
    AnsiString fileName;
    {
        TTempStream stream(100);
        const AnsiString first = Bytes(60, 1), second = Bytes(60, 2);
        stream.WriteBuffer(first.data(), 60);
        EXPECT_EQ(stream.State(), TTempStream::tsMemory);
        stream.WriteBuffer(second.data(), 60);
        // 60 bytes stay under the threshold of 100; 120 do not, so the data held in memory moves
        // to a file together with the new part.
        ASSERT_EQ(stream.State(), TTempStream::tsFile);
        fileName = stream.TempFileName();
        // Measured while the stream is still open, so all 120 bytes have already been handed to
        // the system.
        EXPECT_EQ(FileSize(fileName), 120);
        stream.SetPosition(0);
        EXPECT_EQ(ReadAll(stream), first + second);
    }
    EXPECT_FALSE(FileExists(fileName));
}

TEST(TempStreamTest, StaysInMemoryWhenNoFileCanBeMade)
{
    const char* old = getenv("TMPDIR");
    // Kept as a string because the setenv below may invalidate the pointer that getenv returned.
    AnsiString saved = old != nullptr ? old : "";
    setenv("TMPDIR", "/nonexistent-kym-folder", 1);
    {
        TTempStream stream(10);
        stream.WriteBuffer("0123456789", 10);
        stream.Seek(4, soBeginning);
        // Writing 8 bytes at position 4 would end at 12, past the threshold of 10, so a move is
        // tried. No file can be made in the missing folder; the write must still succeed in memory
        // and the position must reach 12.
        stream.WriteBuffer("abcdefgh", 8);
        EXPECT_EQ(stream.State(), TTempStream::tsMoveFailed);
        EXPECT_EQ(stream.Position(), 12);
        stream.SetPosition(0);
        EXPECT_EQ(ReadAll(stream), "0123abcdefgh");
    }
    if (old != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(TempStreamTest, MoveKeepsThePosition)
{
    TTempStream stream(10);
    stream.WriteBuffer("0123456789", 10);
    // The overflowing write starts inside the data. If the move lost the position, the letters
    // would land at the start or after the digits and not at 2.
    stream.Seek(2, soBeginning);
    stream.WriteBuffer("ABCDEFGHIJ", 10);
    ASSERT_EQ(stream.State(), TTempStream::tsFile);
    stream.SetPosition(0);
    EXPECT_EQ(ReadAll(stream), "01ABCDEFGHIJ");
}

// --- TTextStream ---------------------------------------------------------------------------------

std::vector<AnsiString> AllLines(TTextStream& text)
{
    std::vector<AnsiString> lines;
    // The guard turns an Eof that fails to come true into a failed comparison instead of an
    // endless loop.
    for (int guard = 0; !text.Eof() && guard < 100000; ++guard)
        lines.push_back(text.ReadLine());
    return lines;
}

std::vector<std::u16string> AllWideLines(TTextStream& text)
{
    std::vector<std::u16string> lines;
    for (int guard = 0; !text.Eof() && guard < 100000; ++guard)
        lines.push_back(text.ReadLineW());
    return lines;
}

// Writes the low byte first, as UTF-16LE does; the mark FF FE is the byte order mark in that
// order.
AnsiString Utf16(const std::u16string& s, bool mark)
{
    AnsiString bytes = mark ? AnsiString("\xFF\xFE") : AnsiString();
    for (char16_t c : s) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
    }
    return bytes;
}

TEST(TextStreamTest, FindsTheLineEndFromTheText)
{
    struct Case {
        AnsiString input;
        std::vector<AnsiString> lines;
        AnsiString lineEnd;
    };
    // A line end chosen from the first chunk stays: a later LF is text.
    const AnsiString crFirst = "x\r" + AnsiString(TTextStream::kChunkSize - 2, 'y');
    // A line end at the close of the text normally leaves one empty last line, but "a\r" yields
    // just "a". Empty input still gives one empty line, and text without a line end reports CR LF.
    const Case cases[] = {
        {"a\nb", {"a", "b"}, "\n"},
        {"a\rb\r", {"a", "b", ""}, "\r"},
        {"one\r\ntwo\r\n", {"one", "two", ""}, "\r\n"},
        {"a\r", {"a"}, "\r"},
        {"", {""}, "\r\n"},
        {"no end", {"no end"}, "\r\n"},
        {crFirst + "\nz", {"x", crFirst.substr(2) + "\nz"}, "\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TStringStream source(c.input);
        TTextStream text(source);
        EXPECT_EQ(AllLines(text), c.lines);
        EXPECT_EQ(text.LineEnd(), c.lineEnd);
        // Reading on past the end gives empty lines and does not raise.
        EXPECT_EQ(text.ReadLine(), "");
        EXPECT_TRUE(text.Eof());
    }
}

TEST(TextStreamTest, CarriageReturnAtTheEndOfTheFirstChunkWaitsForMore)
{
    // One byte short of a chunk, so the CR is the last byte of the first chunk and the LF the
    // first of the second. Deciding on CR at once would leave the LF at the start of "next".
    const AnsiString first(TTextStream::kChunkSize - 1, 'x');
    TStringStream source(first + "\r\nnext\r\nlast");
    TTextStream text(source);
    EXPECT_EQ(text.ReadLine(), first);
    EXPECT_EQ(text.LineEnd(), "\r\n");
    EXPECT_EQ(text.ReadLine(), "next");
    // The first line and its two end bytes, plus 6 for "next" with its own.
    EXPECT_EQ(text.Consumed(), int64_t(first.size()) + 2 + 6);
    EXPECT_EQ(text.ReadLine(), "last");
    EXPECT_TRUE(text.Eof());
}

TEST(TextStreamTest, ReadsUtf16WithAndWithoutMark)
{
    const std::u16string body = u"caf\u00e9 \u20ac1\r\nzweite \u0416\r\n";
    for (bool mark : {true, false}) {
        SCOPED_TRACE(mark);
        TStringStream source(Utf16(body, mark));
        TTextStream text(source);
        EXPECT_EQ(AllWideLines(text), (std::vector<std::u16string>{u"caf\u00e9 \u20ac1", u"zweite \u0416", u""}));
        EXPECT_TRUE(text.Wide());
        // Consumed counts bytes, not characters: two per UTF-16 unit, plus two for the mark when
        // there is one.
        EXPECT_EQ(text.Consumed(), int64_t(body.size() * 2 + (mark ? 2 : 0)));
    }
}

TEST(TextStreamTest, OddByteOfUtf16WaitsForTheNextRead)
{
    // A source that delivers 3 bytes at a time splits characters between reads.
    TProbeStream source(Utf16(u"\u0416a\nbc\n\u20ac", true));
    // The first read brings FF FE and 16, the low half of U+0416; its high half 04 comes with the
    // next. The odd byte must be kept, or all later pairs would be out of step.
    source.MaxRead = 3;
    TTextStream text(source);
    EXPECT_EQ(AllWideLines(text), (std::vector<std::u16string>{u"\u0416a", u"bc", u"\u20ac"}));
}

TEST(TextStreamTest, EightBitTextIsWidenedFromWindows1252)
{
    // 0x80 tells the code pages apart: Windows-1252 has the euro sign there, Latin-1 a control
    // code. The space also keeps the 5 from being read as part of the hex escape.
    TStringStream source("caf\xE9\n\x80 5");
    TTextStream text(source);
    EXPECT_EQ(AllWideLines(text), (std::vector<std::u16string>{u"caf\u00e9", u"\u20ac 5"}));
    EXPECT_FALSE(text.Wide());
}

TEST(TextStreamTest, RestartReadsOnFromAPosition)
{
    TStringStream source("first\nsecond\nthird");
    TTextStream text(source);
    EXPECT_EQ(text.ReadLine(), "first");
    // Counts what ReadLine has handed out, 5 letters and the LF, and not how far the source has
    // been read ahead. That makes it usable as a position to return to.
    const int64_t second = text.Consumed();
    EXPECT_EQ(second, 6);
    EXPECT_EQ(AllLines(text), (std::vector<AnsiString>{"second", "third"}));
    EXPECT_TRUE(text.Eof());

    // Reading had reached the end, so Restart has to clear that state as well as move the source.
    text.Restart(second);
    EXPECT_FALSE(text.Eof());
    EXPECT_EQ(text.ReadLine(), "second");
    // Positions stay absolute after a restart: 6 plus the 7 bytes of "second" and its LF.
    EXPECT_EQ(text.Consumed(), 13);
    EXPECT_EQ(text.LineEnd(), "\n");
}

} // namespace
} // namespace kym
