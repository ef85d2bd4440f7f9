#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "foundation/uQvStreams.h"
#include "platform/rtl/streams.h"
#include "scheduler/uZL.h"
#include "tests/scheduler/zl_helpers.h"

using namespace kym;
using namespace kymtest;

namespace {

std::string RandomText(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng() % 7 == 0 ? rng() : 'a' + rng() % 5);
    return s;
}

// Reads every entry of an archive image after its signature; extracts each into memory.
struct Walked {
    std::vector<TArchiveHeader> Headers;
    std::vector<int> Results;
    std::vector<std::string> Data;
};

Walked WalkArchive(TStream& in, const AnsiString& key = AnsiString())
{
    Walked w;
    uint32_t sig = 0;
    in.ReadBuffer(&sig, 4);
    EXPECT_EQ(sig, kArchiveSignature);
    for (;;) {
        TArchiveHeader h;
        ReadArchiveHeader(in, h, false);
        if (h.IsEnd())
            break;
        TMemoryStream out;
        w.Results.push_back(ExtractArchiveEntry(&out, in, h, key));
        w.Data.emplace_back(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size()));
        w.Headers.push_back(h);
    }
    return w;
}

} // namespace

TEST(ZLArchiveTest, ReadsArchivesBuiltWithZlib)
{
    ScratchDir dir;
    std::string path = dir / "a.zl";
    // "123456789", an empty file, fixed parts of 60 and 40, a planted CRC and a flipped byte
    // of stored (level 0) data.
    ASSERT_TRUE(MakeArchive(path, R"({"entries": [
        {"name": "check.txt", "data_hex": "313233343536373839", "mtime": 130000000000000000},
        {"name": "empty", "data_hex": ""},
        {"name": "wide", "data_hex": "414243", "fixed": 60},
        {"name": "narrow", "data_hex": "414243", "fixed": 40},
        {"name": "badcrc", "data_hex": "414243", "crc": 1},
        {"name": "flipped", "data_hex": "41424344", "level": 0, "flip": 8}]})"));
    std::string bytes = ReadAll(path);
    // The CRC of the check text is stored most significant byte first.
    EXPECT_NE(bytes.find(std::string("\xCB\xF4\x39\x26", 4)), std::string::npos);

    TFileStream in(path, fmOpenRead);
    Walked w = WalkArchive(in);
    ASSERT_EQ(w.Headers.size(), 6u);
    EXPECT_EQ(w.Headers[0].Name, "check.txt");
    EXPECT_EQ(w.Headers[0].Crc, 0x2639F4CBu);
    EXPECT_EQ(w.Headers[0].LastWriteTime, 130000000000000000ull);
    EXPECT_EQ(w.Data[0], "123456789");
    EXPECT_EQ(w.Headers[1].UncompressedSize, 0u);
    EXPECT_EQ(w.Headers[1].Crc, 0u);
    EXPECT_EQ(w.Headers[2].FixedSize, 60);
    EXPECT_EQ(w.Headers[2].Flags, 3u);
    EXPECT_EQ(w.Data[2], "ABC");
    // A 40-byte fixed part leaves the flags and the volume 0 but still names and sizes.
    EXPECT_EQ(w.Headers[3].Flags, 0u);
    EXPECT_EQ(w.Headers[3].Volume, 0u);
    EXPECT_EQ(w.Headers[3].Name, "narrow");
    EXPECT_EQ(w.Data[3], "ABC");
    EXPECT_EQ(w.Headers[0].Position, 4);
    std::vector<int> expected{0, 0, 0, 0, 254, 254};
    EXPECT_EQ(w.Results, expected);
}

TEST(ZLArchiveTest, EmptyArchiveAndIllegalSignature)
{
    TMemoryStream out;
    uint32_t sig = kArchiveSignature, end = kArchiveEndSignature;
    out.WriteBuffer(&sig, 4);
    out.WriteBuffer(&end, 4);
    std::string image(reinterpret_cast<const char*>(out.Memory()), 8);
    EXPECT_EQ(Hex(image), "5a4c1a1a5a1a4c1a");

    TStringStream bad(std::string("ZLLX1234"));
    TArchiveHeader h;
    try {
        ReadArchiveHeader(bad, h, false);
        FAIL() << "no exception";
    } catch (const EDecompressionError& e) {
        EXPECT_STREQ(e.what(), "Illegal signature in file.");
    }
    bad.SetPosition(0);
    ReadArchiveHeader(bad, h, true);
    EXPECT_TRUE(h.IsEnd());
}

// Every level and a set of odd volume sizes round trip, and an entry that crosses a volume
// keeps the number of the volume it began on.
TEST(ZLArchiveTest, LevelsAndVolumesRoundTrip)
{
    for (int level = 0; level <= 3; ++level) {
        for (int64_t volumeSize : {int64_t(0), int64_t(1), int64_t(7), int64_t(999), int64_t(20001)}) {
            // More than one 64 KiB block, but small when the volumes are tiny.
            const std::string files[] = {RandomText(volumeSize && volumeSize < 999 ? 300 : 70000, 1),
                                         std::string(), RandomText(3000, 2)};
            SCOPED_TRACE("level " + std::to_string(level) + " volume " + std::to_string(volumeSize));
            ScratchDir dir;
            std::string name = dir / "arc.zl";
            std::vector<int> asked;
            std::vector<uint32_t> volumes;
            {
                TArchiveVolumes arc(name, true, volumeSize, [&](int v) { asked.push_back(v); return true; });
                uint32_t sig = kArchiveSignature;
                arc.Stream().WriteBuffer(&sig, 4);
                for (size_t i = 0; i < std::size(files); ++i) {
                    TStringStream src(files[i]);
                    volumes.push_back(uint32_t(arc.WriteVolume()));
                    AddArchiveEntry(arc.Stream(), src, "f" + std::to_string(i), nullptr, "", 0, nullptr, level,
                                    volumes.back());
                }
                uint32_t end = kArchiveEndSignature;
                arc.Stream().WriteBuffer(&end, 4);
            }
            if (volumeSize > 0) {
                EXPECT_EQ(int64_t(ReadAll(name).size()), volumeSize);
                ASSERT_FALSE(asked.empty());
                EXPECT_TRUE(fs::exists(ArchiveVolumeName(name, asked.back())));
                EXPECT_EQ(ArchiveVolumeName(name, 2), dir / "arc_2.ZL");
            } else {
                EXPECT_TRUE(asked.empty());
            }
            TArchiveVolumes in(name, false, 0, [](int) { return true; });
            Walked w = WalkArchive(in.Stream());
            ASSERT_EQ(w.Headers.size(), std::size(files));
            for (size_t i = 0; i < std::size(files); ++i) {
                EXPECT_EQ(w.Results[i], 0);
                EXPECT_EQ(w.Data[i], files[i]);
                EXPECT_EQ(w.Headers[i].Volume, volumes[i]);
                EXPECT_EQ(w.Headers[i].Flags, uint32_t(level));
            }
        }
    }
}

// The stored CRC is the standard CRC-32 of the data (bytes reversed) at every length around
// the 16- and 64-byte steps the bulk of it is folded in, across the 64 KiB reads of adding and
// the 1 MiB blocks of extracting; extraction accepts it and refuses it changed by one bit.
TEST(ZLArchiveTest, CrcAtLengthsAroundItsFoldingSteps)
{
    auto reference = [](const std::string& s) {
        uint32_t reg = 0xFFFFFFFF;
        for (unsigned char c : s) {
            reg ^= c;
            for (int k = 0; k < 8; ++k)
                reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320 : reg >> 1;
        }
        return __builtin_bswap32(~reg);
    };
    for (size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 81, 127, 128, 129, 143, 144, 4095, 65536 + 63,
                     65536 + 64 + 15, (1 << 20) + 33}) {
        SCOPED_TRACE(n);
        const std::string data = RandomText(n, unsigned(n));
        TMemoryStream arc;
        TStringStream src(data);
        AddArchiveEntry(arc, src, "f", nullptr, "", 0, nullptr, n > 4096 ? 0 : 3);
        arc.SetPosition(0);
        TArchiveHeader h;
        ReadArchiveHeader(arc, h, false);
        EXPECT_EQ(h.Crc, reference(data));
        const int64_t dataAt = arc.Position();
        TMemoryStream out;
        EXPECT_EQ(ExtractArchiveEntry(&out, arc, h, ""), kArchiveOk);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size())), data);
        h.Crc ^= 0x00010000;
        arc.SetPosition(dataAt);
        EXPECT_EQ(ExtractArchiveEntry(nullptr, arc, h, ""), kArchiveCrcMismatch);
    }
}

TEST(ZLArchiveTest, CancelledVolumeEndsTheRead)
{
    ScratchDir dir;
    std::string name = dir / "arc.zl";
    ASSERT_TRUE(MakeArchive(name, R"({"volume_size": 40, "entries": [{"name": "x", "data_hex": "00112233445566778899"}]})"));
    int asked = 0;
    TArchiveVolumes in(name, false, 0, [&](int) { ++asked; return false; });
    uint32_t sig;
    in.Stream().ReadBuffer(&sig, 4);
    TArchiveHeader h;
    EXPECT_THROW(ReadArchiveHeader(in.Stream(), h, false), Exception);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(in.Cancelled());
}

TEST(ZLArchiveTest, DiamondCipherRoundTrip)
{
    std::string data = RandomText(5000, 3);
    TMemoryStream arc;
    TStringStream src(data);
    AddArchiveEntry(arc, src, "secret", nullptr, "key one", kArchiveCipherDiamond, nullptr, 3);
    EXPECT_THROW(AddArchiveEntry(arc, src, "x", nullptr, "k", 0x2000, nullptr, 3), EDecompressionError);
    for (auto [key, ok] : {std::pair{"key one", true}, std::pair{"key two", false}}) {
        arc.SetPosition(0);
        TArchiveHeader h;
        ReadArchiveHeader(arc, h, false);
        EXPECT_EQ(h.Flags, 0x1003u);
        EXPECT_EQ(h.CompressedSize % 16, 0u);
        TMemoryStream out;
        int r = ExtractArchiveEntry(&out, arc, h, key);
        EXPECT_EQ(r == 0, ok) << key;
        EXPECT_EQ(arc.Position(), arc.Size());
    }
    // An unknown scramble method fails without touching the destination.
    arc.SetPosition(0);
    TArchiveHeader h;
    ReadArchiveHeader(arc, h, false);
    h.Flags = 0x2003;
    EXPECT_EQ(ExtractArchiveEntry(nullptr, arc, h, ""), 255);
}

// Every cut of a small archive either reads cleanly or fails with an error; none is taken
// for a complete archive.
TEST(ZLArchiveTest, EveryCutPointFailsCleanly)
{
    ScratchDir dir;
    std::string name = dir / "a.zl";
    ASSERT_TRUE(MakeArchive(name, R"({"entries": [{"name": "a", "data_hex": "3132333435"},
        {"name": "bb", "data_hex": ""}]})"));
    std::string image = ReadAll(name);
    for (size_t cut = 4; cut < image.size(); ++cut) {
        TStringStream in(image.substr(0, cut));
        in.SetPosition(4);
        bool complete = false;
        try {
            for (;;) {
                TArchiveHeader h;
                ReadArchiveHeader(in, h, false);
                if (h.IsEnd()) {
                    complete = true;
                    break;
                }
                if (ExtractArchiveEntry(nullptr, in, h, "") != 0)
                    break;
            }
        } catch (const Exception&) {
        }
        EXPECT_FALSE(complete) << cut;
    }
}

// A declared size of 4 GiB over a few bytes fails at once instead of allocating or looping.
TEST(ZLArchiveTest, LyingSizesFailQuickly)
{
    ScratchDir dir;
    std::string name = dir / "a.zl";
    ASSERT_TRUE(MakeArchive(name, R"({"entries": [{"name": "a", "data_hex": "31323334", "usize": 4294967295},
        {"name": "b", "data_hex": "31323334", "usize": 3}, {"name": "c", "data_hex": "31"}]})"));
    TFileStream in(name, fmOpenRead);
    Walked w = WalkArchive(in);
    // The short entry reads only what it declared: its CRC does not match.
    std::vector<int> expected{255, 254, 0};
    EXPECT_EQ(w.Results, expected);
}

TEST(ZLArchiveTest, HostileNamesAndLinksWriteNothingOutside)
{
    ScratchDir dir;
    std::string out = dir / "out";
    fs::create_directory(out);
    std::string outside = dir / "outside.txt";
    WriteAll(outside, "keep");
    ASSERT_EQ(symlink(outside.c_str(), (out + "/link").c_str()), 0);
    const std::pair<std::string, int> cases[] = {
        {"", -1}, {".", -1}, {"..", -1}, {"../outside.txt", -1}, {"a/b", -1}, {"..\\x", -1},
        {"c:d", -1}, {"tab\tname", -1}, {std::string(256, 'n'), -1}, {std::string(255, 'n'), 0},
        {"link", -1}, {"good.txt", 0}};
    std::string spec = R"({"entries": [)";
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string jsonName;
        for (char c : cases[i].first)
            jsonName += c == '\\' ? std::string("\\\\") : c == '\t' ? std::string("\\t") : std::string(1, c);
        spec += (i ? "," : "") + std::string(R"({"name": ")") + jsonName + R"(", "data_hex": "6869"})";
    }
    spec += "]}";
    std::string name = dir / "a.zl";
    ASSERT_TRUE(MakeArchive(name, spec));
    TFileStream in(name, fmOpenRead);
    in.SetPosition(4);
    for (const auto& [entryName, expected] : cases) {
        TArchiveHeader h;
        ReadArchiveHeader(in, h, false);
        ASSERT_EQ(h.Name, entryName);
        EXPECT_EQ(ExtractArchiveEntryToFolder(out, in, h, ""), expected) << entryName;
    }
    EXPECT_EQ(ReadAll(outside), "keep");
    EXPECT_EQ(ReadAll(out + "/good.txt"), "hi");
    size_t count = 0;
    for (const auto& e : fs::directory_iterator(out))
        count += e.is_regular_file() && !e.is_symlink();
    EXPECT_EQ(count, 2u);  // good.txt and the 255-character name; no temporary files left
}

TEST(ZLArchiveTest, BadEntryLeavesTargetUntouchedAndTimesAreSet)
{
    ScratchDir dir;
    std::string name = dir / "a.zl";
    // 130000000000000000 is 2012-12-14 23:06:40 UTC.
    ASSERT_TRUE(MakeArchive(name, R"({"entries": [{"name": "t.txt", "data_hex": "4142", "crc": 7},
        {"name": "u.txt", "data_hex": "4142", "mtime": 130000000000000000}]})"));
    WriteAll(dir / "t.txt", "old");
    TFileStream in(name, fmOpenRead);
    in.SetPosition(4);
    TArchiveHeader h;
    ReadArchiveHeader(in, h, false);
    EXPECT_EQ(ExtractArchiveEntryToFolder(dir.Path.string(), in, h, ""), 254);
    EXPECT_EQ(ReadAll(dir / "t.txt"), "old");
    ReadArchiveHeader(in, h, false);
    EXPECT_EQ(ExtractArchiveEntryToFolder(dir.Path.string(), in, h, ""), 0);
    struct stat st{};
    ASSERT_EQ(stat((dir / "u.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1355526400);
    size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path))
        ++count;
    EXPECT_EQ(count, 3u);
}

namespace {

// A source that says it holds `size` bytes but whose reads stop after `good` of them.
class TBrokenSource : public TStream {
public:
    TBrokenSource(std::string data, int64_t good) : FData(std::move(data)), FGood(good) {}
    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t n = std::max<int64_t>(0, std::min(count, FGood - FPosition));
        std::memcpy(buffer, FData.data() + FPosition, size_t(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        FPosition = origin == soBeginning ? offset : origin == soEnd ? int64_t(FData.size()) + offset : FPosition + offset;
        return FPosition;
    }

private:
    std::string FData;
    int64_t FGood;
    int64_t FPosition = 0;
};

} // namespace

namespace {

// Reads another stream and notes where an archive in memory keeps its block at every read.
class TBlockWatchingSource : public TStringStream {
public:
    TBlockWatchingSource(std::string data, TMemoryStream& archive) : TStringStream(std::move(data)), FArchive(archive) {}
    int64_t Read(void* buffer, int64_t count) override
    {
        Blocks.push_back(FArchive.Memory());
        return TStringStream::Read(buffer, count);
    }
    std::vector<const uint8_t*> Blocks;

private:
    TMemoryStream& FArchive;
};

} // namespace

// An entry compressed into an archive in memory is written into room set aside for it at
// once: the block never moves (and so is never copied into fresh pages) while the data comes,
// even when nothing compresses, when enciphered, and behind entries already there.
TEST(ZLArchiveTest, ArchiveInMemoryKeepsItsBlockWhileAnEntryIsAdded)
{
    std::mt19937 rng(9);
    std::string noise(1 << 20, '\0');
    for (auto& c : noise)
        c = char(rng());
    struct Case {
        int Level;
        uint32_t Cipher;
        const char* Key;
    };
    for (const Case c : {Case{3, 0, ""}, Case{0, 0, ""}, Case{0, kArchiveCipherDiamond, "key"}}) {
        SCOPED_TRACE("level " + std::to_string(c.Level) + " cipher " + std::to_string(c.Cipher));
        TMemoryStream arc;
        uint32_t sig = kArchiveSignature;
        arc.WriteBuffer(&sig, 4);
        TStringStream first(RandomText(3000, 7));
        AddArchiveEntry(arc, first, "first", nullptr, c.Key, c.Cipher, nullptr, c.Level);
        TBlockWatchingSource src(noise, arc);
        AddArchiveEntry(arc, src, "noise", nullptr, c.Key, c.Cipher, nullptr, c.Level);
        ASSERT_GT(src.Blocks.size(), 2u);
        EXPECT_EQ(std::count(src.Blocks.begin(), src.Blocks.end(), src.Blocks.front()), int64_t(src.Blocks.size()));
        uint32_t end = kArchiveEndSignature;
        arc.WriteBuffer(&end, 4);
        arc.SetPosition(0);
        Walked w = WalkArchive(arc, c.Key);
        ASSERT_EQ(w.Headers.size(), 2u);
        EXPECT_EQ(w.Results, (std::vector<int>{0, 0}));
        EXPECT_EQ(w.Data[1], noise);
    }
}

// Entries are appended to archives in memory and in files (compressed in place behind their
// header) and read back; an entry whose source fails part way leaves the archive as it was,
// so the entries before it and the one after it stay readable.
TEST(ZLArchiveTest, AppendedEntriesReadBackAndAFailedOneLeavesNoTrace)
{
    const std::string first = RandomText(70000, 4), last = RandomText(3000, 5);
    const std::string broken = RandomText(200000, 6);
    ScratchDir dir;
    for (const bool inFile : {false, true}) {
        SCOPED_TRACE(inFile ? "file" : "memory");
        const std::string name = dir / (inFile ? "f.zl" : "m.zl");
        TMemoryStream memory;
        std::unique_ptr<TFileStream> file;
        if (inFile)
            file = std::make_unique<TFileStream>(name, fmCreate);
        TStream& arc = inFile ? static_cast<TStream&>(*file) : memory;
        uint32_t sig = kArchiveSignature;
        arc.WriteBuffer(&sig, 4);
        TStringStream src1(first);
        AddArchiveEntry(arc, src1, "first", nullptr, "", 0, nullptr, 3);
        const int64_t before = arc.Size();
        for (const int64_t good : {int64_t(0), int64_t(65536), int64_t(150000)}) {
            TBrokenSource bad(broken, good);
            EXPECT_THROW(AddArchiveEntry(arc, bad, "broken", nullptr, "", 0, nullptr, 3), EReadError);
            EXPECT_EQ(arc.Size(), before);
            EXPECT_EQ(arc.Position(), before);
        }
        TStringStream src2(last);
        AddArchiveEntry(arc, src2, "last", nullptr, "key", kArchiveCipherDiamond, nullptr, 2);
        uint32_t end = kArchiveEndSignature;
        arc.WriteBuffer(&end, 4);
        arc.SetPosition(0);
        Walked w = WalkArchive(arc, "key");
        ASSERT_EQ(w.Headers.size(), 2u);
        EXPECT_EQ(w.Headers[0].Name, "first");
        EXPECT_EQ(w.Headers[1].Name, "last");
        EXPECT_EQ(w.Results, (std::vector<int>{0, 0}));
        EXPECT_EQ(w.Data[0], first);
        EXPECT_EQ(w.Data[1], last);
        EXPECT_EQ(arc.Position(), arc.Size());
    }
}
