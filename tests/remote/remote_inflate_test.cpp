// A compressed file arriving at a unit: inflated as its blocks come, so that the main-thread
// engine never holds the display for the length of a whole file; a damaged or mis-sized
// stream fails the file and leaves the unit's old one in place.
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
#include "remote/uStreamComm.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"
#include "tests/remote/display_watch.h"
#include "tests/remote/remote_peers.h"

using namespace kym;
using namespace kym::remotetest;
namespace fs = std::filesystem;

namespace {

// Text of words drawn at random: it shrinks to about a third, and inflates no faster than
// real pages do.
std::string PageText(size_t size)
{
    static const char* const kWords[] = {"departure", "platform", "on time", "delayed", "gate", "arrival",
                                         "cancelled", "boarding", "track", "minutes", "express", "local",
                                         "north", "south", "terminal", "bus", "train", "ferry", "now", "later"};
    std::mt19937 gen(7);
    std::string s;
    s.reserve(size + 100);
    while (s.size() < size) {
        s += kWords[gen() % 20];
        s += gen() % 8 == 0 ? '\n' : ' ';
        if (gen() % 4 == 0)
            s += std::to_string(gen() % 10000);
    }
    s.resize(size);
    return s;
}

std::string Deflate(const std::string& bytes, int level = Z_BEST_SPEED)
{
    uLongf length = compressBound(uLong(bytes.size()));
    std::string out(length, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                        uLong(bytes.size()), level),
              Z_OK);
    out.resize(length);
    out.shrink_to_fit();
    return out;
}

// Inflating a whole stream at once from a file into another, as a unit that waits for the
// file's end would: the time it takes, in ms.
int64_t OnePassMs(const fs::path& folder, const std::string& compressed)
{
    WriteAll(folder / "pass.z", compressed);
    const int64_t start = NowMs();
    FILE* in = fopen((folder / "pass.z").c_str(), "rb");
    FILE* out = fopen((folder / "pass.out").c_str(), "wb");
    z_stream z{};
    inflateInit(&z);
    std::vector<unsigned char> ib(65536), ob(65536);
    int rc = Z_OK;
    while (rc == Z_OK && (z.avail_in = uInt(fread(ib.data(), 1, ib.size(), in))) > 0) {
        z.next_in = ib.data();
        do {
            z.next_out = ob.data();
            z.avail_out = uInt(ob.size());
            rc = inflate(&z, Z_NO_FLUSH);
            fwrite(ob.data(), 1, ob.size() - z.avail_out, out);
        } while (rc == Z_OK && z.avail_out == 0);
    }
    inflateEnd(&z);
    fclose(out);
    fclose(in);
    const int64_t took = NowMs() - start;
    EXPECT_EQ(rc, Z_STREAM_END);
    fs::remove(folder / "pass.z");
    fs::remove(folder / "pass.out");
    return took;
}

// How a peer's engine sends a compressed file, and what a hostile one does instead.
struct TSendWay {
    int32_t Class = pcFileStart;
    bool Notice = true;        // the compression notice ahead of the blocks
    size_t StopAfter = SIZE_MAX; // blocks sent before the file's end
    bool SecondNotice = false;   // another notice after the whole stream
};

// Sends a file as a peer's engine sends a compressed one: the file start with its size, the
// notice with the compressed size, the data blocks (all but every 16th unanswered) and the
// end. The answer to the file's end (0 when an earlier answer was not ACK).
int32_t SendFileAs(TRawPeer& peer, const std::string& name, uint32_t size, const std::string& stream,
                   const TSendWay& way = {})
{
    peer.Send(way.Class, BuildFileStart(size, 0, name));
    if (PacketClass(peer.Response(30000)) != rcACK)
        return 0;
    std::string notice;
    AppendU32(notice, uint32_t(stream.size()));
    // The notice is answered too: a reply left unread here would be taken for the next one's,
    // and the file end's ACK would then be the last block's, come before the file is in place.
    if (way.Notice) {
        peer.Send(pcCompression, notice);
        if (PacketClass(peer.Response(30000)) != rcACK)
            return 0;
    }
    size_t n = 0;
    for (size_t at = 0; at < stream.size() && n < way.StopAfter; at += kMaxData, ++n) {
        const bool answered = n % 16 == 15;
        peer.Send(answered ? int32_t(pcDataBlock) : int32_t(pcDataUnanswered), std::string_view(stream).substr(at, kMaxData));
        if (answered && PacketClass(peer.Response(30000)) != rcACK)
            return 0;
    }
    if (way.SecondNotice) {
        peer.Send(pcCompression, notice);
        if (PacketClass(peer.Response(30000)) != rcACK)
            return 0;
    }
    std::string last;
    AppendU32(last, 0);
    peer.Send(pcFileEnd, last);
    return PacketClass(peer.Response(60000));
}

bool SendCompressed(TRawPeer& peer, const std::string& name, uint32_t size, const std::string& compressed)
{
    return SendFileAs(peer, name, size, compressed) == rcACK;
}

// The file holds exactly these bytes (read a slice at a time).
bool SameBytes(const fs::path& file, const std::string& bytes)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buf(1 << 20);
    size_t at = 0;
    while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) {
        const size_t n = size_t(in.gcount());
        if (at + n > bytes.size() || memcmp(buf.data(), bytes.data() + at, n) != 0)
            return false;
        at += n;
    }
    return at == bytes.size();
}

bool Hello(TRawPeer& peer)
{
    if (!peer.Connected)
        return false;
    peer.Send(pcHello, BuildHello(111111, false, 0));
    return PacketClass(peer.Response(30000)) == rcACK;
}

std::vector<std::string> Spools(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("~rx", 0) == 0)
            found.push_back(e.path().filename().string());
    return found;
}

class CompressedFiles : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        Base = fs::temp_directory_path() / ("kym_inflate_" + std::to_string(getpid()) + "_" + std::to_string(Counter++));
        fs::remove_all(Base);
        Root = Base / "unit";
        fs::create_directories(Root / "Pages");
    }
    void TearDown() override
    {
        SetDataRoot("");
        fs::remove_all(Base);
    }
    fs::path Base, Root;
    static inline int Counter = 0;
};

} // namespace

// A unit on the GUI thread receives a compressed file of 128 MiB: the display's timer keeps
// ticking all along, where inflating the whole file at its end stood the display still for
// as long as that takes (measured here on the same stream).
TEST_F(CompressedFiles, ALargeFileDoesNotHoldTheDisplay)
{
    TestApplication();
    const std::string text = PageText(size_t(128) << 20);
    const std::string compressed = Deflate(text);
    const int64_t onePass = OnePassMs(Base, compressed);

    SetDataRoot(Root.string() + "/");
    TEngineSettings settings;
    settings.Unit = 222222;
    TMainServer server(settings);
    ASSERT_TRUE(server.Listen(0, "127.0.0.1"));
    const int port = server.Port();
    std::atomic<int> outcome{0};
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        TRawPeer raw(port);
        outcome = Hello(raw) && SendCompressed(raw, ".\\Pages\\big.txt", uint32_t(text.size()), compressed) ? 1 : -1;
        // The session stays until the display is no longer watched.
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    TDisplayWatch watch(server, 1);
    QEventLoop loop;
    QTimer done;
    done.setInterval(20);
    const int64_t until = NowMs() + 120000;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (outcome != 0 || NowMs() > until)
            loop.quit();
    });
    watch.Start();
    done.start();
    loop.exec();
    watch.Stop();
    const int64_t worst = watch.Worst();
    stop = true;
    peer.join();
    server.Close();
    RecordProperty("one_pass_ms", std::to_string(onePass));
    RecordProperty("worst_gap_ms", std::to_string(worst));
    ASSERT_EQ(outcome.load(), 1) << "the file was not taken";
    EXPECT_TRUE(SameBytes(Root / "Pages" / "big.txt", text)) << "the file arrived changed";
    EXPECT_TRUE(Spools(Root / "Pages").empty());
    // Inflating at the end stands the display still for a whole pass; three quarters of one
    // leaves room for a busy machine's own pauses.
    EXPECT_LT(worst, std::max<int64_t>(onePass * 3 / 4, 1)) << "the display stood still for " << worst
                                                        << " ms; one pass over the file takes " << onePass << " ms";
}

namespace {
// A link that keeps what the engine writes (its answers) and brings nothing.
class TKeepingLink : public TStreamComm {
public:
    TKeepingLink() { DoConnected(); }
    void Close() override {}
    int64_t Write(const void* buffer, int64_t count) override
    {
        Sent.append(static_cast<const char*>(buffer), size_t(count));
        return count;
    }
    int64_t ReceiveLength() override { return 0; }
    int64_t Read(void*, int64_t) override { return 0; }
    bool WaitInput(int) override { return false; }
    void Poll() override {}
    std::string Sent;
};

// The packets that send a compressed file of `size` bytes as .\Pages\zeros.bin at once: its
// start, the compression notice, the stream in unanswered blocks (the last one answered when
// asked) and its end. The numbers of the packets to be answered go to `answered` when given.
std::string ZerosFilePackets(uint32_t size, const std::string& compressed, bool lastAnswered,
                             std::vector<uint32_t>* answered = nullptr)
{
    std::string packets;
    uint32_t number = 0;
    const auto add = [&](int32_t cls, std::string_view data) {
        TPacket p = MakePacket(cls, data);
        SealPacket(p, ++number);
        packets += p;
        if (answered && cls >= 0)
            answered->push_back(number);
    };
    add(pcFileStart, BuildFileStart(size, 0, ".\\Pages\\zeros.bin"));
    std::string notice;
    AppendU32(notice, uint32_t(compressed.size()));
    add(pcCompression, notice);
    for (size_t at = 0; at < compressed.size(); at += kMaxData)
        add(lastAnswered && at + kMaxData >= compressed.size() ? int32_t(pcDataBlock) : int32_t(pcDataUnanswered),
            std::string_view(compressed).substr(at, kMaxData));
    add(pcFileEnd, std::string(4, '\0'));
    return packets;
}
} // namespace

// A compressed file of zeros whose every block inflates to 32 MB, all its packets arriving at
// once (one read of the link): the main-thread engine writes the blocks while the display's
// timer keeps ticking, where writing them one after another on the GUI thread stood it still
// for about as long as inflating the whole file takes (measured here on the same stream). The
// answers are the ones the protocol gives, in the order of their packets, each block's once it
// is written.
TEST_F(CompressedFiles, BlocksArrivingAtOnceDoNotHoldTheDisplay)
{
    TestApplication();
    constexpr uint32_t kSize = 256u << 20;
    // At the best compression each block of zeros inflates about a thousand times over.
    const std::string compressed = Deflate(std::string(kSize, '\0'), Z_BEST_COMPRESSION);
    ASSERT_GT(compressed.size(), size_t(kMaxData) * 4) << "too few blocks to tell";
    ASSERT_LT(compressed.size(), kMaxHeldBytes) << "more than the engine keeps of what arrives at once";
    const int64_t onePass = OnePassMs(Base, compressed);

    SetDataRoot(Root.string() + "/");
    TEngineSettings settings;
    settings.Unit = 222222;
    TCommObject unit(settings);
    unit.ServeEvents = true;
    TKeepingLink link;
    unit.SetStream(&link);
    std::vector<uint32_t> answered;
    const std::string packets = ZerosFilePackets(kSize, compressed, true, &answered);

    QEventLoop loop;
    QTimer display;
    display.setInterval(10);
    int64_t last = 0, worst = 0;
    QObject::connect(&display, &QTimer::timeout, [&] {
        const int64_t now = NowMs();
        worst = std::max(worst, now - last);
        last = now;
    });
    QTimer::singleShot(0, [&] {
        last = NowMs();
        display.start();
        unit.ReceivePacketBytes(packets.data(), packets.size());
        worst = std::max(worst, NowMs() - last);
        display.stop();
        loop.quit();
    });
    loop.exec();
    RecordProperty("one_pass_ms", std::to_string(onePass));
    RecordProperty("worst_gap_ms", std::to_string(worst));

    std::vector<uint32_t> acked;
    TBufferFramer framer;
    TFramerEvents events;
    events.OnPacket = [&](TPacket&& p) {
        EXPECT_EQ(PacketClass(p), rcACK) << "the answer to packet " << ResponseNumber(p);
        acked.push_back(ResponseNumber(p));
    };
    framer.Feed(link.Sent.data(), link.Sent.size(), events);
    EXPECT_EQ(acked, answered);
    std::error_code error;
    EXPECT_EQ(fs::file_size(Root / "Pages" / "zeros.bin", error), kSize);
    EXPECT_TRUE(Spools(Root / "Pages").empty());
    EXPECT_LT(worst, std::max<int64_t>(onePass / 2, 1))
        << "the display stood still for " << worst << " ms; one pass over the file takes " << onePass << " ms";
}

// The link goes while a block of such a file is being written (the display's events, served
// meanwhile, close it): the block's writing ends before the file is let go, the file is not
// taken and no spool is left.
TEST_F(CompressedFiles, TheLinkGoingWhileABlockIsWrittenDropsTheFile)
{
    TestApplication();
    constexpr uint32_t kSize = 64u << 20;
    const std::string compressed = Deflate(std::string(kSize, '\0'), Z_BEST_COMPRESSION);
    SetDataRoot(Root.string() + "/");
    TEngineSettings settings;
    settings.Unit = 222222;
    TCommObject unit(settings);
    unit.ServeEvents = true;
    TKeepingLink link;
    unit.SetStream(&link);
    const std::string packets = ZerosFilePackets(kSize, compressed, false);

    bool closed = false;
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        // Served by the wait for the first block: the link goes then.
        QTimer::singleShot(0, [&] {
            closed = true;
            unit.CloseLink();
        });
        unit.ReceivePacketBytes(packets.data(), packets.size());
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(closed) << "no event was served while the blocks were written";
    EXPECT_FALSE(unit.LinkUp());
    EXPECT_FALSE(fs::exists(Root / "Pages" / "zeros.bin"));
    EXPECT_TRUE(Spools(Root / "Pages").empty());
}

// Files that don't arrive as announced: a stream damaged in the middle, inflating to one byte
// more than announced, ending one byte short, bytes that are no stream at all, a second notice
// after the whole stream, and a plain file stopped after one of its four blocks. Each fails
// the file, and its end is answered SKIP (the sender learns it was not taken): the unit's old
// file stays, no spool is left, and the session goes on.
TEST_P(CompressedFiles, ADamagedStreamLeavesTheOldFile)
{
    const std::string text = PageText(size_t(1) << 20);
    std::string damaged = Deflate(text);
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i)
        damaged[i] = char(~damaged[i]);
    const std::string plain = PageText(size_t(kMaxData) * 4);
    struct TCase {
        const char* What;
        uint32_t Announced;
        std::string Stream;
        TSendWay Way;
    };
    const TCase cases[] = {
        {"damaged", uint32_t(text.size()), damaged, {}},
        {"one byte more than announced", uint32_t(text.size() - 1), Deflate(text), {}},
        {"one byte short", uint32_t(text.size() + 1), Deflate(text), {}},
        {"no zlib stream", uint32_t(text.size()), text.substr(0, 200000), {}},
        {"a second notice after the whole stream", uint32_t(text.size()), Deflate(text), {pcFileStart, true, SIZE_MAX, true}},
        {"stopped after one of four blocks", uint32_t(plain.size()), plain, {pcFileStart, false, 1, false}},
    };
    TUnitProcess unit(GetParam(), Root);
    ASSERT_GT(unit.Port, 0);
    WriteAll(Root / "Pages" / "old.txt", "the old page");
    TRawPeer peer(unit.Port);
    ASSERT_TRUE(Hello(peer));
    for (const TCase& c : cases) {
        EXPECT_EQ(SendFileAs(peer, ".\\Pages\\old.txt", c.Announced, c.Stream, c.Way), rcSKIP) << c.What;
        peer.Send(pcKeepAlive, {});
        EXPECT_EQ(PacketClass(peer.Response()), rcACK) << c.What;
        EXPECT_TRUE(kymtest::WaitFor([&] { return Spools(Root / "Pages").empty(); })) << c.What;
        EXPECT_TRUE(ReadAll(Root / "Pages" / "old.txt") == "the old page") << c.What << ": the old file was replaced";
    }
    // The same stream, announced right, is taken.
    EXPECT_TRUE(SendCompressed(peer, ".\\Pages\\old.txt", uint32_t(text.size()), Deflate(text)));
    EXPECT_TRUE(kymtest::WaitFor([&] { return ReadAll(Root / "Pages" / "old.txt") == text; }));
    EXPECT_TRUE(Spools(Root / "Pages").empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, CompressedFiles, ::testing::Values("threaded", "main"));
