// Packets, framers and records against bytes worked out with python3's struct and zlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/crc_32.h"
#include "platform/sys/paths.h"
#include "remote/uBatch.h"
#include "remote/uPacket.h"
#include "remote/uRemotePaths.h"
#include "remote/uRemoteRecords.h"

using namespace kym;

namespace {
// Works on raw bytes, so embedded zeros come through. The loop variable is an unsigned char
// because a signed one would make bytes such as 0x97 negative and index before the digit table.
std::string Hex(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Inverse of Hex. A trailing odd digit is dropped, since the loop needs two characters per byte,
// and std::stoi throws if a pair does not start with a hex digit.
std::string Unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// The packet is filled first and sealed last, because the seal has to cover the finished contents.
// Tests that need a malformed packet either change a sealed one or alter the header between these
// two steps.
TPacket Sealed(int32_t cls, std::string_view data, uint32_t number)
{
    TPacket p = MakePacket(cls, data);
    SealPacket(p, number);
    return p;
}

// Records what a framer reports, in order of arrival. The callbacks capture this, so the object
// must stay in place and outlive every TFramerEvents taken from it.
struct TCollect {
    std::vector<TPacket> Packets;
    std::vector<uint32_t> NAKs;
    TFramerEvents Events()
    {
        TFramerEvents e;
        e.OnPacket = [this](TPacket&& p) { Packets.push_back(std::move(p)); };
        e.OnNAK = [this](uint32_t n) { NAKs.push_back(n); };
        return e;
    }
};
} // namespace

TEST(RemotePacket, GoldenBytes)
{
    // The usual CRC-32 check value for "123456789" is CBF43926. Here the final inversion is
    // absent, giving 340BC6D9, and the bytes come out reversed, giving D9C60B34. A stock CRC-32
    // routine therefore cannot simply be swapped in.
    EXPECT_EQ(BlockCrc32(0xFFFFFFFF, 9, "123456789"), 0xD9C60B34u);
    // Integers are little-endian: sync word, class at offset 4, number at 8, total length at 12,
    // the negated length at 14, data CRC at 16 and header CRC at 20. For 13 data bytes the length
    // is 24 + 13 = 37, or 2500, and its negation is dbff. Empty data leaves the CRC at its seed,
    // ffffffff.
    struct {
        int32_t cls;
        std::string data;
        uint32_t number;
        const char* hex;
    } cases[] = {
        {4, "", 1, "4612539704000000010000001800e8ffffffffffdbe2ef78"},
        {-1, std::string("\x03\0\0\0", 4), 7, "46125397ffffffff070000001c00e4ffcc0e8f0d2a36d85a03000000"},
        {32, std::string("\0\0\x02\0\x05\0\0\0a.scd", 13), 2,
         "4612539720000000020000002500dbff5477882f60b5d0040000020005000000612e736364"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(Sealed(c.cls, c.data, c.number)), c.hex) << c.cls;
    // A response comes back already sealed: the 3 travels as a four-byte payload and 7 is the
    // packet's own number, so the result equals the second case byte for byte.
    EXPECT_EQ(Hex(MakeResponse(rcACK, 3, 7)), cases[1].hex);
}

TEST(RemoteFramer, BothFramersWholeAndByteByByte)
{
    const TPacket a = Sealed(13, "abc", 5);
    const TPacket b = Sealed(4, "", 6);
    const TPacket big = Sealed(11, std::string(kMaxData, 'x'), 7);
    // Only the last data byte is flipped after sealing. The header still checks out, so its number
    // can be believed and the NAK names packet 8.
    TPacket badData = Sealed(11, "data", 8);
    badData.back() ^= 1;
    TPacket badHeader = Sealed(11, "data", 9);
    // Byte 9 lies inside the number field. With the header CRC broken the number cannot be relied
    // on, so the expected NAK carries 0 instead of 9.
    badHeader[9] ^= 1;
    TPacket tooShort = MakePacket(11, "");
    // Offset 12 is the length field. It is changed before sealing so that the seal is computed
    // over the bad length; sealing first would only repeat the header CRC case. The same order is
    // used for 32001 below.
    PutU16(tooShort, 12, 20);
    SealPacket(tooShort, 10);
    TPacket tooLong = MakePacket(11, "");
    PutU16(tooLong, 12, 32001);
    SealPacket(tooLong, 11);
    const std::string zeros(4, '\0');

    struct {
        const char* name;
        std::string stream;
        std::vector<uint32_t> packets; // numbers
        std::vector<uint32_t> naks;
        // The threaded engine's framer empties its buffer on a bad header: what came with it
        // in the same read is gone too (the sender resends on the NAK).
        bool bufferLosesRest = false;
    } cases[] = {
        {"garbage and zeros between", "xx\x46\x12zz" + a + zeros + "\x97" + b + zeros, {5, 6}, {}},
        {"largest packet", big + a, {7, 5}, {}},
        {"bad data CRC", badData + a, {5}, {8}},
        {"bad header CRC", badHeader + a, {5}, {0}, true},
        {"length below 24", tooShort + a, {5}, {0}, true},
        {"length above 32000", tooLong + a, {5}, {0}, true},
        {"partial", a.substr(0, a.size() - 1), {}, {}},
        {"24-byte packet", b, {6}, {}},
    };
    for (const auto& c : cases) {
        // One pass delivers the whole stream in a single slice, the other one byte at a time, so
        // every field boundary also falls between two reads.
        for (bool bytewise : {false, true}) {
            // The buffer framer both fed and reading in place (as from a socket), in the same
            // slices.
            TCollect byteF, bufF, inPlaceF;
            TByteFramer byteFramer;
            TBufferFramer bufferFramer, inPlaceFramer;
            auto e1 = byteF.Events();
            auto e2 = bufF.Events();
            auto e3 = inPlaceF.Events();
            const size_t slice = bytewise ? 1 : c.stream.size();
            for (size_t at = 0; at < c.stream.size(); at += slice) {
                const size_t n = std::min(slice, c.stream.size() - at);
                byteFramer.Feed(c.stream.data() + at, n, e1);
                bufferFramer.Feed(c.stream.data() + at, n, e2);
                // FeedFrom hands the reader a place in the framer's own buffer and returns the
                // reader's count. The room offered must be exactly the n requested, which the
                // callback checks before copying.
                const int64_t read = inPlaceFramer.FeedFrom(
                    [&](char* into, size_t room) {
                        EXPECT_EQ(room, n);
                        std::memcpy(into, c.stream.data() + at, n);
                        return int64_t(n);
                    },
                    n, e3);
                EXPECT_EQ(read, int64_t(n));
            }
            for (TCollect* got : {&byteF, &bufF, &inPlaceF}) {
                std::vector<uint32_t> numbers;
                for (auto& p : got->Packets)
                    numbers.push_back(PacketNumber(p));
                auto expected = c.packets;
                // The loss shows only when the good packet shares a read with the bad header.
                // Bytewise, the buffer is emptied as soon as the header is complete, before any
                // byte of packet 5 has come, so packet 5 still gets through.
                if (got != &byteF && !bytewise && c.bufferLosesRest)
                    expected.clear();
                EXPECT_EQ(numbers, expected) << c.name << (bytewise ? " bytewise" : " whole");
                EXPECT_EQ(got->NAKs, c.naks) << c.name << (bytewise ? " bytewise" : " whole");
            }
        }
    }
}

TEST(RemoteFramer, ByteFramerDoesNotResyncOnSecondSyncByte)
{
    // "46 46 12 53 97": the second 46 breaks the word and is not looked at again.
    TPacket a = Sealed(4, "", 3);
    std::string stream = "\x46" + a;
    TCollect got;
    TByteFramer framer;
    framer.Feed(stream.data(), stream.size(), got.Events());
    EXPECT_TRUE(got.Packets.empty());
    // The buffer framer looks for the word anywhere.
    TCollect got2;
    TBufferFramer buffer;
    buffer.Feed(stream.data(), stream.size(), got2.Events());
    // The stray 46 is skipped and the full sync word is found at offset 1, so the same stream that
    // gives the byte framer nothing yields one packet here.
    EXPECT_EQ(got2.Packets.size(), 1u);
}

TEST(RemoteFramer, PartialPacketAbandonNumbers)
{
    TPacket a = Sealed(13, "abcdef", 42);
    TByteFramer framer;
    TCollect got;
    framer.Feed(a.data(), 10, got.Events());
    EXPECT_TRUE(framer.Partial());
    // Ten bytes reach only halfway into the number at offsets 8 to 11, so there is no number to
    // report and 0 is returned.
    EXPECT_EQ(framer.Abandon(), 0u); // header incomplete
    // Feeding restarts from the packet's first byte, which works only if Abandon cleared the
    // earlier ten. The 26 bytes are the 24-byte header and two of the six data bytes, enough to
    // know the number 42.
    framer.Feed(a.data(), 26, got.Events());
    EXPECT_EQ(framer.Abandon(), 42u);
    EXPECT_FALSE(framer.Partial());
}

// A data block read into a packet made to its size, its CRC taken ahead and sealed with it,
// is the packet made of the bytes and sealed at once; a read that gives nothing leaves the
// framer as it was.
TEST(RemoteFramer, PacketsMadeInPlaceMatchAndEmptyReadsChangeNothing)
{
    // Covers no data, a single byte and the largest block. The fill pattern steps by 131, which is
    // odd, so it runs through all 256 byte values before repeating and a shifted copy would show.
    for (size_t size : {size_t(0), size_t(1), size_t(kMaxData)}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = char(i * 131 + 7);
        TPacket whole = MakePacket(pcDataUnanswered, data);
        SealPacket(whole, 77);
        TPacket inPlace = MakePacketOfSize(pcDataUnanswered, size);
        std::memcpy(inPlace.data() + kHeaderSize, data.data(), size);
        // The CRC must be taken after the data is copied in, since the seal below uses the value
        // it is handed. Changing the data between the two calls would leave a stale CRC in the
        // packet.
        const uint32_t crc = PacketDataCrc(inPlace);
        SealPacket(inPlace, 77, crc);
        EXPECT_EQ(Hex(inPlace), Hex(whole)) << size;
    }
    const TPacket a = Sealed(4, "abc", 3);
    TBufferFramer framer;
    TCollect got;
    framer.Feed(a.data(), 10, got.Events());
    // Whatever the reader returns, 0 or -1, is passed back unchanged. The 4096 bytes of room
    // offered must not count as held, so the first ten bytes stay joined to the rest fed
    // afterwards.
    for (int64_t nothing : {int64_t(0), int64_t(-1)})
        EXPECT_EQ(framer.FeedFrom([&](char*, size_t) { return nothing; }, 4096, got.Events()), nothing);
    EXPECT_EQ(framer.Held(), 10u);
    framer.Feed(a.data() + 10, a.size() - 10, got.Events());
    ASSERT_EQ(got.Packets.size(), 1u);
    EXPECT_EQ(got.Packets[0], a);
}

TEST(RemoteFramer, BufferFramerKeepsOnlySyncPrefix)
{
    TBufferFramer framer;
    TCollect got;
    std::string junk(100000, 'z');
    // These two bytes could begin a sync word that the next read completes, so they must be kept.
    // The 100000 bytes before them cannot, and dropping them stops noise from growing the buffer.
    junk += "\x46\x12";
    framer.Feed(junk.data(), junk.size(), got.Events());
    EXPECT_EQ(framer.Held(), 2u);
}

TEST(RemoteRecords, GoldenAndBounds)
{
    // Directory entry and file start records round trip; a short record fails.
    std::string data;
    AppendDirectoryEntry(data, {"a.mvq", 11, 0x01D0000000000000ULL});
    AppendDirectoryEntry(data, {"Pages", -1, 0x01D0000000000000ULL});
    // Each entry takes 20 bytes besides its name, and both names have five characters, giving 25
    // each.
    EXPECT_EQ(data.size(), 25u + 25u);
    std::vector<TDirectoryEntry> entries;
    EXPECT_TRUE(ParseDirectoryEntries(data, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].Size, -1);
    entries.clear();
    // Losing one byte cuts into the last entry, and the parse as a whole reports failure even
    // though the first entry is complete.
    EXPECT_FALSE(ParseDirectoryEntries(data.substr(0, data.size() - 1), entries));

    TFileStart fs;
    std::string start = BuildFileStart(5, 7, ".\\a.txt");
    // The layout is 5 in four bytes, 7 in eight, the name length in four, then the name without a
    // terminator. The second 7 is the length of the name, not a repeat of the argument.
    EXPECT_EQ(Hex(start), "05000000070000000000000007000000" + Hex(".\\a.txt"));
    EXPECT_TRUE(ParseFileStart(start, fs));
    EXPECT_EQ(fs.Name, ".\\a.txt");
    std::string lying = start;
    // Offset 12 holds the name length. Claiming 1000 when seven bytes follow must be refused, not
    // read past the end.
    PutU32(lying, 12, 1000);
    EXPECT_FALSE(ParseFileStart(lying, fs));

    TTrackingRecord t{2, 1, 2, 0};
    // The leading 14 hex is 20, the size of the whole record with the size field itself included:
    // five four-byte integers.
    EXPECT_EQ(Hex(BuildTracking(t)), "1400000002000000010000000200000000000000");

    TRegistryRecord r{0x80000002, "Software\\K", {{1, "Flag", 3, std::string("\x01\0\0\0", 4)}}};
    std::string reg = BuildRegistryRecord(r);
    TRegistryRecord back;
    EXPECT_TRUE(ParseRegistryRecord(reg, back));
    ASSERT_EQ(back.Items.size(), 1u);
    EXPECT_EQ(back.Items[0].Name, "Flag");
    TRegistryRecord cut;
    EXPECT_FALSE(ParseRegistryRecord(reg.substr(0, reg.size() - 8), cut));

    THelloRecord hello;
    std::string h = BuildHello(123456, true, 0);
    EXPECT_EQ(h.size(), size_t(kHelloSize));
    // The unit number lies within the first 40 bytes, while the flags are not fully covered and
    // keep their initial 0.
    StoreHello(hello, h.substr(0, 40)); // a short record goes as far as it goes
    EXPECT_EQ(hello.Unit, 123456u);
    EXPECT_EQ(hello.Flags, 0u);
    StoreHello(hello, h);
    EXPECT_EQ(hello.Flags & (hfPassword | hfAlways | hfUnanswered), hfPassword | hfAlways | hfUnanswered);
}

TEST(RemoteRecords, DirectoryLines)
{
    TDirectoryEntry folder{"Pages", -1, 0};
    // The space in the name is deliberate input: taking the last word of the line as the name
    // would return "b.mvq".
    TDirectoryEntry file{"a b.mvq", 1234, 0};
    AnsiString f = FormatDirectoryLine(folder);
    AnsiString g = FormatDirectoryLine(file);
    EXPECT_TRUE(IsDirectoryLine(f));
    EXPECT_FALSE(IsDirectoryLine(g));
    EXPECT_EQ(DirectoryLineName(f), "Pages");
    EXPECT_EQ(DirectoryLineName(g), "a b.mvq");
    // An entry with an empty name is shown as the free space line, with its size as the amount.
    EXPECT_EQ(FormatDirectoryLine({"", 5000, 0}), "      Free Space          5000");
}

TEST(RemoteRecords, SameMinuteAndSecondIgnoresHours)
{
    time_t t = 1700000000;
    EXPECT_TRUE(SameMinuteAndSecond(t, t + 3600));
    // Seconds are compared in pairs starting on an even one. This t is even and ends in second 20,
    // so the expression gives t + 1, second 21 of the same pair; for an odd t it would give t
    // itself.
    EXPECT_TRUE(SameMinuteAndSecond(t, t + 1 - (t % 2)));
    EXPECT_FALSE(SameMinuteAndSecond(t, t + 60));
    EXPECT_EQ(FileTimeLocalToUnix(FileTimeLocal(t)), t);
}

TEST(RemoteBatch, CurrentAndOldFiles)
{
    // Command 7 read from a file becomes 1 with dependants.
    auto recs = LoadBatchRecords(Unhex("60501a4200020000210000000700000000000000040000007369746505000000612e6d76710000000000000000"));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].Command, 1u);
    EXPECT_EQ(recs[0].Flags, 1u);
    EXPECT_EQ(recs[0].Phone, "site");
    EXPECT_EQ(recs[0].Source, "a.mvq");

    // An old 272 file with an 18-character phone.
    std::string old = Unhex("1001");
    // Builds a fixed-size field: a length byte, the text, then zero padding. The room includes the
    // length byte, so 19 holds exactly 18 characters, and longer text would be cut by resize.
    auto ss = [](std::string t, size_t room) {
        std::string s(1, char(t.size()));
        s += t;
        s.resize(room, '\0');
        return s;
    };
    old += ss("123456789012345678", 19) + std::string(1, '\x02') + ss(".\\Pages\\a.mvq", 80) + ss(".\\in\\a.mvq", 80);
    recs = LoadBatchRecords(old);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].Phone, "123456789012345678");
    EXPECT_EQ(recs[0].Command, 2u);
    EXPECT_EQ(recs[0].Dest, ".\\in\\a.mvq");

    // Round trip; Parms only when present; a record overrunning the file ends the list.
    std::vector<TBatchData> jobs(2);
    jobs[0].Command = 10;
    jobs[0].Parms = "SCHED=1";
    jobs[1].Command = 8;
    // Saving changes the caller's list as well: command 8 is 3 in memory afterwards, so code that
    // goes on using the jobs sees the normalised values.
    std::string file = SaveBatchRecords(jobs);
    EXPECT_EQ(jobs[1].Command, 3u); // normalised after writing
    recs = LoadBatchRecords(file);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].Parms, "SCHED=1");
    EXPECT_EQ(recs[1].Flags, 1u);
    // Offset 8 is the first record's size. Since that record already overruns the file, the intact
    // second one is not reached and the list is empty.
    PutU32(file, 8, 5000);
    EXPECT_TRUE(LoadBatchRecords(file).empty());
    EXPECT_TRUE(LoadBatchRecords("\x01\x02\x03").empty());
}

TEST(RemoteBatch, SiteTexts)
{
    TBatchData plain;
    plain.Phone = "10.0.0.1";
    EXPECT_EQ(plain.GetDialNumber(), "10.0.0.1");
    EXPECT_EQ(plain.GetTCPAddress(), "10.0.0.1");
    EXPECT_EQ(plain.GetSiteFlags(), 0u);
    TBatchData site;
    // A tab separates the site name, the dialling part and the KEY=value settings. The dial number
    // is what follows the last @, whereas a phone without tabs, as above, serves as both number
    // and address.
    site.Phone = "Lobby\t9@1@5551234\tTCP/IP=lobby.example\tFLAGS=3";
    EXPECT_EQ(site.GetSiteName(), "Lobby");
    EXPECT_EQ(site.GetDialNumber(), "5551234");
    EXPECT_EQ(site.GetTCPAddress(), "lobby.example");
    EXPECT_EQ(site.GetSiteFlags(), 3u);
    // A flags value that is not a number counts as 0, and a site without a TCP/IP setting gives an
    // empty address instead of falling back to the phone text.
    site.Phone = "Lobby\t1\tFLAGS=x";
    EXPECT_EQ(site.GetSiteFlags(), 0u);
    EXPECT_EQ(site.GetTCPAddress(), "");
}

TEST(RemotePaths, RefusedAndAccepted)
{
    namespace fs = std::filesystem;
    // The process id in the folder name keeps test runs going on at the same time from removing
    // each other's directory.
    fs::path root = fs::temp_directory_path() / ("remote_paths_" + std::to_string(getpid()));
    fs::create_directories(root);
    SetDataRoot(root.string() + "/");
    struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"..\\x", false}, {"/etc/x", false}, {"%S\\x", false}, {"C:\\..\\x", false}, {"HKLM.reg", false},
        {"kym.ini", false}, {"PENDING.INI", false}, {"Pages\\Pending.Ini", false}, {"\\\\server\\share\\x", false},
        {"http://h/x", false}, {"a\\..\\..\\x", false},
        {".\\Pages\\a.mvq", true}, {"%W\\a.txt", true}, {"C:\\Data\\a.txt", true}, {"Pages/b.scd", true},
    };
    for (const auto& c : cases) {
        AnsiString path;
        EXPECT_EQ(ResolvePeerFile(c.name, path), c.ok) << c.name;
        if (c.ok) {
            // Accepted names must land under the data root, including drive paths such as
            // C:\Data\a.txt and the %W form. The files themselves need not exist, as only the root
            // was created.
            EXPECT_EQ(path.compare(0, root.string().size(), root.string()), 0) << c.name << " " << path;
        }
    }
    AnsiString nul;
    // The length is given explicitly because a plain literal would end at the zero byte and arrive
    // as just "a".
    EXPECT_FALSE(ResolvePeerFile(std::string_view("a\0b", 3), nul));
    // The data root outlives this test, so it is reset before the folder goes; later tests in the
    // process would otherwise resolve against a removed directory.
    SetDataRoot("");
    fs::remove_all(root);
}

TEST(RemotePaths, WalkReferences)
{
    std::string page;
    AppendU32(page, kPageSignature);
    // Writes kind, size and payload, with the size four more than the payload: "xxxx" is stored
    // with size 8.
    auto chunk = [&](int32_t kind, std::string payload) {
        AppendU32(page, uint32_t(kind));
        AppendU32(page, uint32_t(payload.size() + 4));
        page += payload;
    };
    chunk(3, "xxxx");
    // The 17 bytes are 16 characters and a terminating zero, while the next chunk has no zero.
    // Both names must come out clean of it, and the kind 3 chunk contributes none.
    chunk(5, std::string(".\\Graphics\\a.jpg\0", 17));
    chunk(5, ".\\Graphics\\b.jpg");
    std::vector<AnsiString> names;
    WalkReferences(page, [&](const AnsiString& n) { names.push_back(n); });
    EXPECT_EQ(names, (std::vector<AnsiString>{".\\Graphics\\a.jpg", ".\\Graphics\\b.jpg"}));
    // A chunk that claims more than is left stops the walk.
    std::string cut = page;
    // Offset 8 is the size of the first chunk, after the signature and the kind. The walk ends
    // there, so neither of the later names is reported.
    PutU32(cut, 8, 1 << 30);
    names.clear();
    WalkReferences(cut, [&](const AnsiString& n) { names.push_back(n); });
    EXPECT_TRUE(names.empty());
}
