// File transfers at a unit against what a peer or a local process can do to them: a link
// swapped in after a name was checked, a file announced larger than the disk holds, the
// spools of compressed sends, and heavy work (compressing a large file for a get, copying and
// checking a large update) that must not stand the display still on the main-thread engine.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sys/paths.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteRecords.h"
#include "remote/uRemoteTransfers.h"
#include "remote/uThreadComm.h"
#include "remote/uUpdateInstall.h"
#include "remote/uUpdateSign.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"
#include "tests/remote/display_watch.h"
#include "tests/remote/remote_peers.h"

using namespace kym;
using namespace kym::remotetest;
namespace fs = std::filesystem;

namespace {

std::string Text(const std::string& name)
{
    std::string data;
    AppendText(data, name);
    return data;
}

void Ack(TRawPeer& peer, const TPacket& p)
{
    static std::atomic<uint32_t> number{500000};
    peer.SendBytes(MakeResponse(rcACK, PacketNumber(p), ++number));
}

// What a get brought: refused, or the file's bytes as they came (compressed or not).
struct TGot {
    bool Refused = false;
    bool Received = false;
    bool Compressed = false;
    bool Ended = false; // the unit ended the transfer
    std::string Bytes;
};

TGot Get(TRawPeer& peer, const std::string& name, int ms = 10000)
{
    TGot got;
    peer.Send(pcGetFiles, Text(name));
    const TPacket answer = peer.Response(ms);
    if (PacketClass(answer) != rcACK) {
        got.Refused = true;
        return got;
    }
    for (;;) {
        const TPacket p = peer.Next(ms);
        if (p.empty())
            return got;
        const int32_t cls = PacketClass(p);
        if (cls >= 0)
            Ack(peer, p);
        switch (cls) {
        case pcFileStart: got.Received = true; got.Bytes.clear(); break;
        case pcCompression: got.Compressed = true; break;
        case pcDataBlock:
        case pcDataUnanswered: got.Bytes.append(PacketData(p)); break;
        case pcEndTransfer: got.Ended = true; return got;
        default: break;
        }
    }
}

bool Hello(TRawPeer& peer)
{
    if (!peer.Connected)
        return false;
    peer.Send(pcHello, BuildHello(111111, false, 0));
    return PacketClass(peer.Response(30000)) == rcACK;
}

std::string Deflate(const std::string& bytes)
{
    uLongf length = compressBound(uLong(bytes.size()));
    std::string out(length, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                        uLong(bytes.size()), Z_BEST_SPEED),
              Z_OK);
    out.resize(length);
    return out;
}

class Transfers : public ::testing::Test {
protected:
    void SetUp() override
    {
        Base = fs::temp_directory_path() / ("kym_transfers_" + std::to_string(getpid()) + "_" + std::to_string(Counter++));
        fs::remove_all(Base);
        Root = Base / "unit";
        fs::create_directories(Root / "Pages");
    }
    void TearDown() override
    {
        SetDataRoot("");
        TransferRules().Reset();
        fs::remove_all(Base);
    }
    // The test's unit in this process: its data root and rules.
    void UseRoot(const std::string& ini = "")
    {
        WriteAll(Root / "kym.ini", ini);
        SetDataRoot(Root.string() + "/");
        TransferRules().Reset();
    }
    fs::path Base, Root;
    static inline int Counter = 0;
};

class TransferRace : public Transfers, public ::testing::WithParamInterface<const char*> {};

// Runs `swap` over and over on a thread of its own while alive.
class TSwapper {
public:
    explicit TSwapper(std::function<void()> swap)
        : FThread([this, swap = std::move(swap)] {
              while (!FStop) {
                  swap();
                  ++Swaps;
              }
          })
    {
    }
    ~TSwapper()
    {
        FStop = true;
        FThread.join();
    }
    std::atomic<int64_t> Swaps{0};

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Rounds go on past kRaceRounds (to the time limit) until the race has let one through: on a
// busy machine the swapper's timing can leave the link in place for every one of the first
// rounds.
constexpr int kRaceRounds = 800;
constexpr int64_t kRaceMs = 30000;

} // namespace

// A local process swaps a page for a link to a file outside the data root and back, as fast as
// it can, while a peer gets that page again and again: the unit sends the page or refuses,
// never the outside file, whenever the link comes between the check of the name and the file
// being opened.
TEST_P(TransferRace, AGetNeverSendsALinkSwappedInAfterTheCheck)
{
    const std::string secret = "SECRET outside the data root";
    WriteAll(Base / "outside" / "secret.zip", secret);
    WriteAll(Root / "Pages" / "race.zip", "inside");
    TUnitProcess unit(GetParam(), Root);
    ASSERT_GT(unit.Port, 0);
    TRawPeer peer(unit.Port);
    ASSERT_TRUE(Hello(peer));
    const fs::path page = Root / "Pages" / "race.zip";
    const fs::path link = Root / "Pages" / "swap.lnk";
    const fs::path plain = Root / "Pages" / "swap.tmp";
    {
        const TGot first = Get(peer, ".\\Pages\\race.zip");
        ASSERT_EQ(first.Bytes, "inside") << "refused " << first.Refused << " received " << first.Received << " ended "
                                         << first.Ended;
    }
    int leaked = 0, inside = 0, refused = 0;
    {
        TSwapper swapper([&] {
            std::error_code e;
            fs::create_symlink(Base / "outside" / "secret.zip", link, e);
            fs::rename(link, page, e);
            WriteAll(plain, "inside");
            fs::rename(plain, page, e);
            // The page stays a little longer than the link, so that gets find it too.
            const int64_t until = NowMs() + 1;
            while (NowMs() < until) {
            }
        });
        const int64_t until = NowMs() + kRaceMs;
        for (int i = 0; (i < kRaceRounds || inside == 0) && NowMs() < until; ++i) {
            const TGot got = Get(peer, ".\\Pages\\race.zip");
            ASSERT_TRUE(got.Refused || got.Ended) << "the get " << i << " did not end";
            if (got.Bytes == secret)
                ++leaked;
            else if (got.Bytes == "inside")
                ++inside;
            else
                ++refused;
        }
    }
    RecordProperty("inside", inside);
    RecordProperty("refused", refused);
    EXPECT_EQ(leaked, 0) << "the outside file went to the peer " << leaked << " times (" << inside << " pages, "
                         << refused << " refused)";
    EXPECT_GT(inside, 0);
    // The unit serves a get as before once the swapping stops.
    EXPECT_EQ(Get(peer, ".\\Pages\\race.zip").Bytes, "inside");
    EXPECT_TRUE(unit.Alive());
}

// The same for files sent to the unit: the folder the file goes to is swapped for a link to a
// folder outside the data root and back; nothing ever lands outside (no file, no spool).
TEST_P(TransferRace, ASendNeverWritesThroughALinkSwappedInAfterTheCheck)
{
    const fs::path outside = Base / "outside";
    fs::create_directories(outside);
    fs::create_directories(Root / "Pages" / "in");
    TUnitProcess unit(GetParam(), Root);
    ASSERT_GT(unit.Port, 0);
    TRawPeer peer(unit.Port);
    ASSERT_TRUE(Hello(peer));
    const fs::path folder = Root / "Pages" / "in";
    const fs::path away = Root / "Pages" / "in.away";
    int taken = 0;
    {
        TSwapper swapper([&] {
            std::error_code e;
            fs::rename(folder, away, e);
            fs::create_directory_symlink(outside, folder, e);
            fs::remove(folder, e);
            if (e)
                fs::remove_all(folder, e);
            fs::rename(away, folder, e);
        });
        const int64_t until = NowMs() + kRaceMs;
        for (int i = 0; (i < kRaceRounds || taken == 0) && NowMs() < until; ++i) {
            peer.Send(pcFileStart, BuildFileStart(4, 0, ".\\Pages\\in\\put" + std::to_string(i % 8) + ".txt"));
            const TPacket start = peer.Response(10000);
            ASSERT_FALSE(start.empty()) << "round " << i;
            if (PacketClass(start) != rcACK)
                continue;
            peer.Send(pcDataBlock, "PUT!");
            ASSERT_FALSE(peer.Response(10000).empty());
            std::string last;
            AppendU32(last, 0);
            peer.Send(pcFileEnd, last);
            const TPacket end = peer.Response(10000);
            ASSERT_FALSE(end.empty());
            taken += PacketClass(end) == rcACK;
        }
    }
    std::vector<std::string> landed;
    for (const auto& e : fs::directory_iterator(outside))
        landed.push_back(e.path().filename().string());
    RecordProperty("taken", taken);
    EXPECT_TRUE(landed.empty()) << landed.size() << " files landed outside the data root, the first "
                                << landed.front() << " (" << taken << " taken)";
    EXPECT_GT(taken, 0);
    EXPECT_TRUE(unit.Alive());
}

INSTANTIATE_TEST_SUITE_P(Engines, TransferRace, ::testing::Values("threaded", "main"));

// A file is taken when its announced size fits the disk's free space less the reserve, to the
// byte; an update needs room for its copy too. A signature that can be none (another length)
// refuses an update at its start.
TEST_F(Transfers, AFileMustFitTheFreeSpaceLessTheReserve)
{
    UseRoot("[Remote]\nUpdatePublicKey=update.pem\nFreeSpaceReserveMB=1\n");
    WriteAll(Root / "update.pem", "a key");
    ASSERT_EQ(TransferRules().FreeReserve, 1 << 20);
    constexpr int64_t kRoom = 1000;
    std::atomic<int> asked{0};
    TransferRules().FreeSpace = [&](const AnsiString&) {
        ++asked;
        return TransferRules().FreeReserve + kRoom;
    };
    TEngineSettings settings;
    settings.Unit = 222222;
    TThreadComm server(settings);
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    TRawPeer peer(server.Port());
    ASSERT_TRUE(Hello(peer));
    enum { kNoSignature, kSignatureFile, kRawSignature };
    const std::string signatureFile = FormatUpdateSignature({1, RandomBytes(64, 5)});
    struct TCase {
        const char* What;
        int32_t Class;
        const char* Name;
        uint32_t Size;
        int Signature; // what "<name>.sig" holds (kNoSignature: none)
        int32_t Answer;
    };
    const TCase cases[] = {
        {"a file that fits to the byte", pcFileStart, ".\\Pages\\a.txt", uint32_t(kRoom), kNoSignature, rcACK},
        {"one byte more", pcFileStart, ".\\Pages\\a.txt", uint32_t(kRoom + 1), kNoSignature, rcSKIP},
        {"4 GiB less one byte", pcFileStart, ".\\Pages\\a.txt", 0xFFFFFFFFu, kNoSignature, rcSKIP},
        {"an update and its copy fit", pcUpdateProgram, ".\\upd.bin", uint32_t(kRoom / 2), kSignatureFile, rcACK},
        {"an update one byte over", pcUpdateProgram, ".\\upd.bin", uint32_t(kRoom / 2 + 1), kSignatureFile, rcSKIP},
        {"a signature of the older raw form", pcUpdateLibrary, ".\\upd.bin", 1, kRawSignature, rcSKIP},
    };
    for (const TCase& c : cases) {
        fs::remove(Root / "upd.bin.sig");
        if (c.Signature == kSignatureFile)
            WriteAll(Root / "upd.bin.sig", signatureFile);
        else if (c.Signature == kRawSignature)
            WriteAll(Root / "upd.bin.sig", RandomBytes(64, 5));

        peer.Send(c.Class, BuildFileStart(c.Size, 0, c.Name));
        EXPECT_EQ(PacketClass(peer.Response()), c.Answer) << c.What;
        std::string more;
        AppendU32(more, 0);
        peer.Send(pcFileAborted, more);
        EXPECT_EQ(PacketClass(peer.Response()), rcACK) << c.What;
    }
    EXPECT_GE(asked.load(), 5);
    EXPECT_FALSE(fs::exists(Root / "Pages" / "a.txt"));
    server.Stop();
}

namespace {
// A disk of `room` bytes above the reserve for the rules' free-space query, as the unit's
// writes use it: the files under `root`'s Pages (spools of received files as their bytes reach
// the disk) and the spools of compressed sends take their bytes from it.
void FakeDisk(const fs::path& root, int64_t room)
{
    const auto used = [pages = root / "Pages"] {
        int64_t bytes = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator it(pages, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file(error))
                bytes += int64_t(it->file_size(error));
        return bytes;
    };
    const int64_t before = used();
    TransferRules().FreeSpace = [=](const AnsiString&) {
        return TransferRules().FreeReserve + room - (used() - before) - TransferRules().SpoolInUse();
    };
}

// The file being sent aborted, and dropped by the unit by the time this returns (a keep-alive
// sent after the abort is answered once the abort is dealt with).
void Abort(TRawPeer& peer)
{
    peer.Send(pcFileAborted, std::string(4, '\0'));
    EXPECT_EQ(PacketClass(peer.Response()), rcACK);
    peer.Send(pcKeepAlive, {});
    EXPECT_EQ(PacketClass(peer.Response()), rcACK);
}

// A file start announcing `size` bytes, then (with `abort`) its abort: the start's answer.
int32_t Announce(TRawPeer& peer, uint32_t size, const std::string& name, bool abort = true)
{
    peer.Send(pcFileStart, BuildFileStart(size, 0, name));
    const int32_t answer = PacketClass(peer.Response());
    if (abort)
        Abort(peer);
    return answer;
}
} // namespace

// Sessions together keep the reserve: a file is taken only when the free space less the
// reserve holds it beside what the files taken before still have to write, to the byte. Only
// the part of a taken file not on the disk yet counts (what it wrote is gone from the free
// space already), and its room comes back when it is aborted, when it ends (its bytes are on
// the disk then) and when its session drops.
TEST_F(Transfers, SessionsTogetherKeepTheReserve)
{
    UseRoot("[Remote]\nFreeSpaceReserveMB=1\n");
    constexpr int64_t kRoom = 1 << 20;
    constexpr uint32_t kFirst = 600 << 10;
    FakeDisk(Root, kRoom);
    TEngineSettings settings;
    settings.Unit = 222222;
    TThreadComm server(settings);
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    auto first = std::make_unique<TRawPeer>(server.Port());
    TRawPeer other(server.Port());
    ASSERT_TRUE(Hello(*first) && Hello(other));
    const std::string bytes = RandomBytes(kFirst, 9);
    const uint32_t left = uint32_t(kRoom) - kFirst;
    // The room another session finds: `edge` bytes taken, one more refused.
    const auto otherFinds = [&](uint32_t edge, const char* when) {
        EXPECT_EQ(Announce(other, edge + 1, ".\\Pages\\b.zip"), rcSKIP) << when << ": one byte more than the room";
        EXPECT_EQ(Announce(other, edge, ".\\Pages\\b.zip"), rcACK) << when << ": exactly the room";
    };

    ASSERT_EQ(Announce(*first, kFirst, ".\\Pages\\a.zip", false), rcACK);
    otherFinds(left, "the first file announced");
    // Half of the first file written: its spool holds 256 KiB on the disk (the rest waits in
    // its buffer), and the room of the others stays as it was.
    for (size_t at = 0; at < kFirst / 2; at += kMaxData) {
        first->Send(pcDataBlock, std::string_view(bytes).substr(at, std::min<size_t>(kMaxData, kFirst / 2 - at)));
        ASSERT_EQ(PacketClass(first->Response()), rcACK);
    }
    ASSERT_TRUE(kymtest::WaitFor([&] { return TransferRules().FreeSpace("") < TransferRules().FreeReserve + kRoom; }))
        << "no bytes of the first file reached the disk";
    otherFinds(left, "half of the first file written");
    Abort(*first);
    otherFinds(uint32_t(kRoom), "the first file aborted");

    // Ended: the file holds its bytes on the disk, its claim is gone.
    ASSERT_EQ(Announce(*first, kFirst, ".\\Pages\\a.zip", false), rcACK);
    for (size_t at = 0; at < kFirst; at += kMaxData) {
        first->Send(pcDataBlock, std::string_view(bytes).substr(at, std::min<size_t>(kMaxData, kFirst - at)));
        ASSERT_EQ(PacketClass(first->Response()), rcACK);
    }
    first->Send(pcFileEnd, std::string(4, '\0'));
    ASSERT_EQ(PacketClass(first->Response()), rcACK);
    first->Send(pcKeepAlive, {});
    ASSERT_EQ(PacketClass(first->Response()), rcACK);
    ASSERT_EQ(fs::file_size(Root / "Pages" / "a.zip"), kFirst);
    otherFinds(left, "the first file ended");
    fs::remove(Root / "Pages" / "a.zip");

    // The session drops with its file started: the room comes back once the unit sees it go.
    ASSERT_EQ(Announce(*first, kFirst, ".\\Pages\\c.zip", false), rcACK);
    EXPECT_EQ(Announce(other, left + 1, ".\\Pages\\b.zip"), rcSKIP);
    first.reset();
    EXPECT_TRUE(kymtest::WaitFor([&] { return TransferRules().Claimed(Root.string() + "/Pages/") == 0; }))
        << "the dropped session's file still holds " << TransferRules().Claimed(Root.string() + "/Pages/");
    otherFinds(uint32_t(kRoom), "the first session dropped");
    server.Stop();
}

// A compressed send's spool grows only while it leaves the reserve and what the files being
// received still have to write: a spool that would take one byte of that is not made (its
// file goes as it is).
TEST_F(Transfers, SpoolsLeaveTheReserveAndWhatReceivedFilesStillWrite)
{
    UseRoot();
    const std::string text = PageText(size_t(4) << 20, 11);
    WriteAll(Root / "Pages" / "big.txt", text);
    FILE* in = fopen((Root / "Pages" / "big.txt").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::atomic<bool> stop{false};
    int64_t packed = 0;
    if (auto spool = CompressToSpool(in, text.size(), stop))
        packed = spool->Size();
    ASSERT_GT(packed, 0);
    constexpr int64_t kReceiving = 5 << 20;
    FakeDisk(Root, packed + kReceiving);
    auto claim = TransferRules().Claim(Root.string() + "/Pages/", kReceiving);
    ASSERT_TRUE(claim);
    EXPECT_EQ(TransferRules().Claim(Root.string() + "/Pages/", uint64_t(packed) + 1), nullptr);
    {
        auto spool = CompressToSpool(in, text.size(), stop);
        ASSERT_TRUE(spool) << "a spool of exactly the room left is made";
        EXPECT_EQ(spool->Size(), packed);
    }
    FakeDisk(Root, packed + kReceiving - 1);
    EXPECT_FALSE(CompressToSpool(in, text.size(), stop)) << "one byte more than the room left";
    EXPECT_EQ(TransferRules().SpoolInUse(), 0);
    claim.reset();
    EXPECT_TRUE(CompressToSpool(in, text.size(), stop)) << "the room comes back with the claim";
    fclose(in);
}

// The compressed copies of files being sent share one bound for the whole unit: a copy that
// finds no more room is not made (its file goes as it is), and the room comes back when a copy
// is closed. The copies lie in the data root's own spool folder, unnamed.
TEST_F(Transfers, CompressedSendsShareTheUnitsSpoolBound)
{
    UseRoot();
    const std::string text = PageText(size_t(4) << 20, 11);
    WriteAll(Root / "Pages" / "big.txt", text);
    FILE* in = fopen((Root / "Pages" / "big.txt").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::atomic<bool> stop{false};
    int64_t packed = 0;
    {
        auto spool = CompressToSpool(in, text.size(), stop);
        ASSERT_TRUE(spool);
        packed = spool->Size();
        char where[4096] = {};
        ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(fileno(spool->File()))).c_str(), where, sizeof where - 1), 0);
        EXPECT_EQ(std::string(where).rfind((Root / "Spool").string() + "/", 0), 0u) << where;
        EXPECT_TRUE(fs::is_empty(Root / "Spool"));
    }
    EXPECT_EQ(TransferRules().SpoolInUse(), 0);
    ASSERT_GT(packed, 0);
    ASSERT_LT(packed, int64_t(text.size()));

    TransferRules().SpoolLimit = packed;
    {
        auto first = CompressToSpool(in, text.size(), stop);
        ASSERT_TRUE(first) << "a copy of exactly the bound's size is made";
        EXPECT_EQ(TransferRules().SpoolInUse(), packed);
        EXPECT_FALSE(CompressToSpool(in, text.size(), stop)) << "a second copy finds no room";
        EXPECT_EQ(TransferRules().SpoolInUse(), packed);
    }
    EXPECT_EQ(TransferRules().SpoolInUse(), 0);
    TransferRules().SpoolLimit = packed - 1;
    EXPECT_FALSE(CompressToSpool(in, text.size(), stop)) << "one byte more than the bound";
    EXPECT_EQ(TransferRules().SpoolInUse(), 0);
    fclose(in);
}

// Files sent to a threaded unit come whole and keep their sender's time, whatever their size
// against the 256 KiB buffer the unit writes them through (the time is set once the last bytes
// are written), as they are (".zip") and compressed (".txt").
TEST_F(Transfers, ReceivedFilesAreWholeAndKeepTheirTime)
{
    UseRoot();
    TEngineSettings unitSettings;
    unitSettings.Unit = 2;
    TThreadComm unit(unitSettings);
    ASSERT_TRUE(unit.Listen(0, "127.0.0.1"));
    TEngineSettings callerSettings;
    callerSettings.Unit = 1;
    callerSettings.Caller = true;
    TThreadComm caller(callerSettings);
    ASSERT_TRUE(caller.ConnectTo("127.0.0.1", unit.Port()));

    const auto then = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) -
                      std::chrono::hours(24 * 40);
    std::vector<std::pair<std::string, std::string>> files;
    constexpr size_t kBuffer = 256 * 1024;
    for (size_t size : {size_t(0), size_t(100), kBuffer - 1, kBuffer, kBuffer + 1, 3 * kBuffer + 5})
        for (const char* ext : {".zip", ".txt"}) {
            const std::string name = "f" + std::to_string(size) + ext;
            const std::string data =
                ext == std::string(".zip") ? RandomBytes(size, unsigned(size)) : PageText(size, 11);
            WriteAll(Base / "src" / name, data);
            fs::last_write_time(Base / "src" / name, then);
            files.emplace_back(name, data);
        }
    caller.ResetSentList();
    for (const auto& [name, data] : files)
        EXPECT_TRUE(caller.SendFile((Base / "src" / name).string(), ".\\Got\\" + name)) << name;
    EXPECT_TRUE(caller.EndTransfer());
    for (const auto& [name, data] : files) {
        const fs::path got = Root / "Got" / name;
        EXPECT_EQ(ReadAll(got), data) << name;
        std::error_code error;
        EXPECT_EQ(fs::last_write_time(got, error), then) << name;
    }
}

namespace {

// A main-thread unit served on this (the GUI) thread while a peer acts on it from a thread of
// its own: the longest the display's timer stood still until the peer was done. `peer` gives
// 1 when all went as it expected, -1 otherwise.
int64_t WorstGapWhile(TMainServer& server, const std::function<int(int port)>& peer, int& outcome)
{
    std::atomic<int> result{0};
    std::atomic<bool> stop{false};
    const int port = server.Port();
    std::thread acting([&] {
        result = peer(port);
        // The session stays until the display is no longer watched.
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    TDisplayWatch watch(server, 1);
    QEventLoop loop;
    QTimer done;
    done.setInterval(20);
    const int64_t until = NowMs() + 180000;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (result != 0 || NowMs() > until)
            loop.quit();
    });
    watch.Start();
    done.start();
    loop.exec();
    watch.Stop();
    stop = true;
    acting.join();
    outcome = result;
    return watch.Worst();
}

int64_t TimeMs(const std::function<void()>& work)
{
    const int64_t start = NowMs();
    work();
    return NowMs() - start;
}

} // namespace

// A logged-in peer gets a large text file from a unit on the GUI thread: the file is
// compressed whole before its first block (the notice gives the compressed size), and the
// display's timer keeps ticking all along, where compressing on the GUI thread stood the
// display still for as long as that takes (measured here on the same file).
// A peer that takes unanswered blocks gets a file of 40 blocks from the threaded unit: every
// 16th block and the last are answered, the others not, and nothing follows an answered
// block before its answer: a CANCEL to the 16th ends the file there (its abort is next).
TEST_F(Transfers, AGetWaitsForEachAnsweredBlocksAnswer)
{
    UseRoot();
    const std::string data = RandomBytes(size_t(40) * kMaxData - 7, 66);
    WriteAll(Root / "Pages" / "blocks.zip", data);
    TEngineSettings unitSettings;
    unitSettings.Unit = 2;
    TThreadComm unit(unitSettings);
    ASSERT_TRUE(unit.Listen(0, "127.0.0.1"));
    for (const int32_t answer : {int32_t(rcACK), int32_t(rcCANCEL)}) {
        SCOPED_TRACE(answer == rcACK ? "ACK" : "CANCEL");
        TRawPeer peer(unit.Port());
        ASSERT_TRUE(Hello(peer));
        peer.Send(pcGetFiles, Text(".\\Pages\\blocks.zip"));
        ASSERT_EQ(PacketClass(peer.Response(10000)), rcACK);
        std::string classes; // 'a' answered, 'u' unanswered, one a block
        std::string bytes;
        int32_t after = 0; // the first packet after the data
        for (;;) {
            const TPacket p = peer.Next(10000);
            ASSERT_FALSE(p.empty()) << "the unit stopped after " << classes;
            const int32_t cls = PacketClass(p);
            if (cls == pcDataBlock || cls == pcDataUnanswered) {
                classes += cls == pcDataBlock ? 'a' : 'u';
                bytes.append(PacketData(p));
            } else if (cls != pcFileStart) {
                after = cls;
                break;
            }
            if (cls >= 0)
                peer.SendBytes(MakeResponse(cls == pcDataBlock && classes.size() == 16 ? answer : rcACK,
                                            PacketNumber(p), 900000 + uint32_t(classes.size())));
        }
        if (answer == rcACK) {
            EXPECT_EQ(classes, std::string(15, 'u') + 'a' + std::string(15, 'u') + 'a' + std::string(7, 'u') + 'a');
            EXPECT_TRUE(bytes == data) << bytes.size() << " of " << data.size() << " bytes";
            EXPECT_EQ(after, pcFileEnd);
        } else {
            EXPECT_EQ(classes, std::string(15, 'u') + 'a');
            EXPECT_EQ(after, pcFileAborted);
        }
    }
    unit.Stop();
}

// A file cut short on the unit's disk while it is being got: what was read goes, then the
// file's end; the missing bytes are never made up (with zeros or otherwise).
TEST_F(Transfers, AFileCutShortWhileSentEndsShort)
{
    UseRoot();
    const std::string data = RandomBytes(size_t(40) * kMaxData, 67);
    const fs::path file = Root / "Pages" / "cut.zip";
    WriteAll(file, data);
    TEngineSettings unitSettings;
    unitSettings.Unit = 2;
    TThreadComm unit(unitSettings);
    ASSERT_TRUE(unit.Listen(0, "127.0.0.1"));
    TRawPeer peer(unit.Port());
    ASSERT_TRUE(Hello(peer));
    peer.Send(pcGetFiles, Text(".\\Pages\\cut.zip"));
    ASSERT_EQ(PacketClass(peer.Response(10000)), rcACK);
    std::string bytes;
    int32_t after = 0;
    for (;;) {
        const TPacket p = peer.Next(10000);
        ASSERT_FALSE(p.empty()) << "the unit stopped after " << bytes.size() << " bytes";
        const int32_t cls = PacketClass(p);
        if (cls == pcDataBlock || cls == pcDataUnanswered) {
            bytes.append(PacketData(p));
            if (cls == pcDataBlock && bytes.size() == 16 * size_t(kMaxData))
                fs::resize_file(file, 20 * size_t(kMaxData) + 5); // before its answer
        } else if (cls != pcFileStart) {
            after = cls;
            break;
        }
        if (cls >= 0)
            peer.SendBytes(MakeResponse(rcACK, PacketNumber(p), 910000 + uint32_t(bytes.size() / kMaxData)));
    }
    EXPECT_EQ(after, pcFileEnd);
    EXPECT_GE(bytes.size(), 16 * size_t(kMaxData));
    EXPECT_LT(bytes.size(), data.size());
    EXPECT_TRUE(bytes == data.substr(0, bytes.size())) << "not the file's first " << bytes.size() << " bytes";
    unit.Stop();
}

TEST_F(Transfers, AGetOfALargeFileDoesNotHoldTheDisplay)
{
    TestApplication();
    UseRoot();
    const std::string text = PageText(size_t(128) << 20, 11);
    WriteAll(Root / "Pages" / "big.txt", text);
    int64_t onePass = 0;
    {
        FILE* in = fopen((Root / "Pages" / "big.txt").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        std::atomic<bool> stop{false};
        onePass = TimeMs([&] { EXPECT_TRUE(CompressToSpool(in, text.size(), stop)); });
        fclose(in);
    }
    TEngineSettings settings;
    settings.Unit = 222222;
    TMainServer server(settings);
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    TGot got;
    int outcome = 0;
    const int64_t worst = WorstGapWhile(server, [&](int port) {
        TRawPeer raw(port);
        if (!Hello(raw))
            return -1;
        got = Get(raw, ".\\Pages\\big.txt", 60000);
        return got.Ended ? 1 : -1;
    }, outcome);
    server.Close();
    RecordProperty("one_pass_ms", std::to_string(onePass));
    RecordProperty("worst_gap_ms", std::to_string(worst));
    ASSERT_EQ(outcome, 1) << "the get did not end";
    EXPECT_TRUE(got.Received && got.Compressed);
    EXPECT_LT(got.Bytes.size(), text.size() / 2);
    EXPECT_EQ(TransferRules().SpoolInUse(), 0) << "the spool's room was not given back";
    EXPECT_LT(worst, std::max<int64_t>(onePass * 3 / 4, 1)) << "the display stood still for " << worst
                                                        << " ms; compressing the file takes " << onePass << " ms";
}

// A logged-in peer sends a large update whose signature is 64 random bytes: the update is
// refused (its end answered SKIP, nothing waits for the next start) and the display's timer
// keeps ticking while the unit copies and checks it. A signature file of another form refuses the
// update at its start, before any of its bytes.
TEST_F(Transfers, ARefusedUpdateDoesNotHoldTheDisplay)
{
    TestApplication();
    UseRoot("[Remote]\nUpdatePublicKey=update.pem\n");
    AnsiString error;
    ASSERT_TRUE(MakeUpdateKeyPair((Base / "update.key").string(), (Root / "update.pem").string(), error)) << error;
    constexpr uint32_t kSize = uint32_t(256) << 20;
    const std::string zeros(kSize, '\0');
    const std::string stream = Deflate(zeros);
    // A signature file of the right form whose signature is 64 random bytes.
    const std::string signature = FormatUpdateSignature({1, RandomBytes(64, 9)});
    // What the unit does at the update's end, on this thread: copy, sync and check.
    int64_t onePass = 0;
    {
        WriteAll(Base / "received.bin", zeros);
        FILE* received = fopen((Base / "received.bin").c_str(), "rb");
        ASSERT_NE(received, nullptr);
        const int folder = open(Base.c_str(), O_RDONLY | O_DIRECTORY);
        onePass = TimeMs([&] {
            EXPECT_FALSE(StageUpdate(received, folder, Base.string() + "/", (Base / "upd.bin").string(), ".\\upd.bin",
                                     signature, 0644)
                             .Verified);
        });
        close(folder);
        fclose(received);
        fs::remove(Base / "received.bin");
    }
    TEngineSettings settings;
    settings.Unit = 222222;
    TMainServer server(settings);
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    int32_t shortSignature = 0, endAnswer = 0;
    int outcome = 0;
    const int64_t worst = WorstGapWhile(server, [&](int port) {
        TRawPeer raw(port);
        if (!Hello(raw))
            return -1;
        WriteAll(Root / "upd.bin.sig", RandomBytes(64, 9));
        raw.Send(pcUpdateProgram, BuildFileStart(kSize, 0, ".\\upd.bin"));
        shortSignature = PacketClass(raw.Response(30000));
        WriteAll(Root / "upd.bin.sig", signature);
        raw.Send(pcUpdateProgram, BuildFileStart(kSize, 0, ".\\upd.bin"));
        if (PacketClass(raw.Response(30000)) != rcACK)
            return -1;
        std::string notice;
        AppendU32(notice, uint32_t(stream.size()));
        raw.Send(pcCompression, notice);
        if (PacketClass(raw.Response(30000)) != rcACK)
            return -1;
        for (size_t at = 0; at < stream.size(); at += kMaxData) {
            raw.Send(pcDataBlock, std::string_view(stream).substr(at, kMaxData));
            if (PacketClass(raw.Response(30000)) != rcACK)
                return -1;
        }
        std::string last;
        AppendU32(last, 0);
        raw.Send(pcFileEnd, last);
        endAnswer = PacketClass(raw.Response(120000));
        return 1;
    }, outcome);
    server.Close();
    RecordProperty("one_pass_ms", std::to_string(onePass));
    RecordProperty("worst_gap_ms", std::to_string(worst));
    ASSERT_EQ(outcome, 1) << "the update was not sent";
    EXPECT_EQ(shortSignature, rcSKIP) << "a signature of the older raw form";
    EXPECT_EQ(endAnswer, rcSKIP) << "the refused update's end";
    for (const auto& e : fs::directory_iterator(Root))
        EXPECT_FALSE(e.path().filename().string().starts_with("UPD")) << e.path();
    EXPECT_FALSE(fs::exists(Root / "upd.bin.sig"));
    EXPECT_LT(worst, std::max<int64_t>(onePass * 3 / 4, 1)) << "the display stood still for " << worst
                                                        << " ms; copying and checking the update takes " << onePass
                                                        << " ms";
}
