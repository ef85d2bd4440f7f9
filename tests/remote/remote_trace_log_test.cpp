// The remote trace (the "Batch" log): with debug logging on, a session over a serial cable
// (pseudo-terminals) and one over TCP write the lines someone diagnosing the link reads; without
// it nothing is written; and a peer that floods damaged packets cannot grow the file past its
// bound.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "foundation/uBase.h"
#include "net/uSimpleSock.h"
#include "platform/sys/paths.h"
#include "remote/uCommunications.h"
#include "remote/uSimpleComm.h"
#include "remote/uThreadComm.h"
#include "remote/uTraceLog.h"
#include "tests/common/free_port.h"
#include "tests/remote/loopback_relay.h"
#include "tests/remote/null_modem.h"
#include "tests/remote/remote_peers.h"

namespace kym {
namespace {
using namespace remotetest;

// A data root with its log folder, the trace as the test sets it, and everything put back.
class TraceLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Base = fs::temp_directory_path() / ("kym_trace_" + std::to_string(getpid()) + "_" + std::to_string(Counter++));
        fs::remove_all(Base);
        fs::create_directories(Base / "Log");
        SetDataRoot(Base.string() + "/");
        SavedLogFolder = LogFolder;
        LogFolder = (Base / "Log").string() + "/";
    }
    void TearDown() override
    {
        SetTraceLevel(kFollowDebug);
        TraceLogCap = kDefaultTraceLogCap;
        LogFolder = SavedLogFolder;
        SetDataRoot("");
        fs::remove_all(Base);
    }
    std::string Trace() const { return ReadAll(TraceLogFile()); }
    fs::path Base;
    AnsiString SavedLogFolder;
    static inline int Counter = 0;
};

constexpr size_t kStampSize = 24; // "yyyy/mm/dd hh:nn:ss.zzz "

size_t LineSize(const std::string& text)
{
    return kStampSize + text.size() + 2;
}

TEST_F(TraceLogTest, AFileFullToItsCapIsMovedAsideByTheLineThatWouldPassIt)
{
    SetTraceLevel(0);
    TraceLogCap = 4096;
    const std::string text = "Transmitting Packet #7 type=11, size=1024";
    struct Case {
        int64_t over; // what the line would take the file past its cap
        bool moved;
    } cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        const fs::path file = TraceLogFile();
        const fs::path moved = TraceLogMovedFile(TraceLogFile());
        fs::remove(file);
        fs::remove(moved);
        const std::string before(size_t(TraceLogCap - int64_t(LineSize(text)) + c.over), 'x');
        WriteAll(file, before);
        TraceLog(text);
        EXPECT_EQ(fs::exists(moved), c.moved) << c.over;
        if (c.moved) {
            EXPECT_EQ(ReadAll(moved), before);
            EXPECT_EQ(fs::file_size(file), LineSize(text));
        } else {
            EXPECT_EQ(int64_t(fs::file_size(file)), TraceLogCap.load());
        }
        EXPECT_NE(ReadAll(file).find(text + "\r\n"), std::string::npos);
    }
}

// A unit of the threaded engine on 127.0.0.1 (no password).
struct TThreadedUnit {
    TThreadedUnit()
    {
        TEngineSettings settings;
        settings.Unit = 222222;
        Engine = std::make_unique<TThreadComm>(settings);
        EXPECT_TRUE(Engine->Listen(0, "127.0.0.1"));
    }
    ~TThreadedUnit() { Engine->Stop(); }
    std::unique_ptr<TThreadComm> Engine;
};

// Reads the unit's answers until the keep-alive `number` is acknowledged; the NAKs among them.
// The answers are read without a framer of this process, which would trace them too.
int64_t AwaitAlive(int fd, uint32_t number)
{
    const std::string sync("\x46\x12\x53\x97", 4);
    std::string got;
    size_t at = 0;
    int64_t naks = 0;
    bool acked = false;
    const int64_t until = NowMs() + 30000;
    while (!acked && NowMs() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
        for (size_t s = got.find(sync, at); s != std::string::npos && s + kResponseSize <= got.size();
             s = got.find(sync, at)) {
            const int32_t cls = int32_t(GetU32(got.data() + s + 4));
            naks += cls == rcNAK ? 1 : 0;
            acked = acked || (cls == rcACK && GetU32(got.data() + s + kHeaderSize) == number);
            at = s + kResponseSize;
        }
    }
    EXPECT_TRUE(acked);
    return naks;
}

// Packets with a wrong data CRC, in rounds each closed by a keep-alive whose answer shows the
// unit has read them all. The last round's lines (its damaged packets and the answers to them)
// then always fit the trace's two files: sent at once, the whole flood may come in one read,
// and the answers alone fill both files. The NAKs that came.
int64_t Flood(int port, int count)
{
    constexpr int kRound = 250;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int64_t naks = 0;
    uint32_t number = 1000;
    for (int sent = 0; sent < count;) {
        std::string bytes;
        for (const int end = std::min(count, sent + kRound); sent < end; ++sent) {
            TPacket p = MakePacket(pcKeepAlive, std::string(40, 'd'));
            SealPacket(p, number++);
            p[30] ^= 0x55;
            bytes += p;
        }
        TPacket alive = MakePacket(pcKeepAlive, "");
        SealPacket(alive, number);
        bytes += alive;
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        naks += AwaitAlive(fd, number++);
    }
    ::close(fd);
    return naks;
}

TEST_F(TraceLogTest, AFloodOfDamagedPacketsStaysWithinTheBound)
{
    TThreadedUnit unit;
    // Without debug logging (this test program has no /DEBUG) the same flood writes nothing.
    ASSERT_EQ(TraceLevel(), -1);
    EXPECT_EQ(Flood(unit.Engine->Port(), 2000), 2000);
    EXPECT_FALSE(fs::exists(TraceLogFile()));

    SetTraceLevel(3);
    TraceLogCap = 64 * 1024;
    EXPECT_EQ(Flood(unit.Engine->Port(), 2000), 2000);
    const fs::path moved = TraceLogMovedFile(TraceLogFile());
    ASSERT_TRUE(fs::exists(moved)) << "the flood should have filled the trace more than once";
    EXPECT_LE(int64_t(fs::file_size(TraceLogFile())), TraceLogCap.load());
    EXPECT_LE(int64_t(fs::file_size(moved)), TraceLogCap.load());
    EXPECT_NE(Trace().find("Sending Response Packet #"), std::string::npos) << Trace().substr(0, 3000);
    EXPECT_NE((ReadAll(moved) + Trace()).find("Invalid data crc for packet #"), std::string::npos);
}

bool Has(const std::string& trace, const std::string& line)
{
    return trace.find(line) != std::string::npos;
}

// A main-thread caller and unit over a serial cable made of pseudo-terminals: the framing lines
// of a good and a damaged packet, the packet and file lines of a send, and the resends and the
// time-out of a request the unit never answers.
TEST_F(TraceLogTest, ASerialSessionWithDebugWritesTheTrace)
{
    SetTraceLevel(1);
    WriteAll(Base / "film.mpg", RandomBytes(3000, 5));
    TNullModem cable;
    TSimpleComm callerPort, unitPort;
    callerPort.AttachHandle(cable.Open(0));
    unitPort.AttachHandle(cable.Open(1));
    TEngineSettings us;
    us.Unit = 222222;
    TCommObject unit(us);
    unit.SetStream(&unitPort);
    unit.SetPacketLimit(kSerialPacket);
    std::atomic<bool> stop{false};
    std::thread unitThread([&] {
        while (!stop)
            unit.PollComm(), unit.Pump(10);
    });
    TEngineSettings cs;
    cs.Unit = 111111;
    cs.Caller = true;
    TCommObject caller(cs);
    caller.SetStream(&callerPort);
    caller.SetPacketLimit(kSerialPacket);
    ASSERT_TRUE(caller.Handshake());
    EXPECT_TRUE(caller.SendFile(".\\film.mpg", ".\\copy.mpg"));
    EXPECT_EQ(ReadAll(Base / "copy.mpg"), ReadAll(Base / "film.mpg"));

    // A damaged packet as a bad line delivers it.
    TPacket damaged = MakePacket(pcKeepAlive, "noise");
    SealPacket(damaged, 99);
    damaged[26] ^= 1;
    caller.ReceivePacketBytes(damaged.data(), damaged.size());

    // A unit that stops answering: resent on a clock that runs fast, then given up.
    stop = true;
    unitThread.join();
    int64_t fake = SteadyTicks();
    caller.Ticks = [&fake] { return fake += 500; };
    EXPECT_NE(caller.Transmit(MakePacket(pcKeepAlive, std::string(10, '\0'))), rsACK);

    const std::string trace = Trace();
    for (const char* line : {"Transmitting Packet #", "Sending Response Packet #",
                             "Header CRC okay, receiving 28 bytes of data in packet #", "Data CRC okay, received packet #",
                             "Data CRC error", "XmitFile: .\\film.mpg -> .\\copy.mpg",
                             "Marking as not compressable, based on file extension",
                             "Xmit of 1000 bytes, from position 0, with 2000 remaining",
                             "Xmit of 1000 bytes, from position 2000, with 0 remaining", "Reached end of file",
                             "Packet sig: 97531246, class: 0000000b", "Special Debug", "Packet transmitted in ",
                             "Waiting for packet reply", "Resending packet #", "Packet Time-Out"})
        EXPECT_TRUE(Has(trace, line)) << line;
}

// A block the socket takes only in part: the threaded engine says what it left unsent, sends
// it when the socket has room again, and the file arrives whole.
TEST_F(TraceLogTest, APartOfABlockTheSocketDidNotTakeIsSaidAndSentAfter)
{
    SetTraceLevel(3);
    TThreadedUnit unit;
    // The side towards the caller has a small receive buffer: with the caller's own send buffer
    // as small, a block of the caller's meets a socket that takes only a part of it at once.
    TLoopbackRelay relay(unit.Engine->Port(), {}, 4096);
    TEngineSettings cs;
    cs.Unit = 111111;
    cs.Caller = true;
    const std::string film = RandomBytes(200000, 7);
    WriteAll(Base / "film.mpg", film);
    {
        TThreadComm caller(cs);
        ASSERT_TRUE(caller.ConnectTo("127.0.0.1", relay.Port));
        const int small = 4096;
        ASSERT_EQ(::setsockopt(caller.Socket()->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        EXPECT_TRUE(caller.SendFile(".\\film.mpg", ".\\copy.mpg"));
        caller.CloseLink();
    }
    EXPECT_EQ(ReadAll(Base / "copy.mpg"), film) << "the part the socket did not take was lost";
    EXPECT_TRUE(Has(ReadAll(Base / "threadcomm.log"), "Xmit partial: Unsent data is now: "));
}

// The threaded engine over TCP: its connect, packets and responses, a damaged packet on both
// sides of the framer, and the drop; the detail levels in its session log, not in the trace.
TEST_F(TraceLogTest, ATcpSessionWithDebugWritesTheTrace)
{
    SetTraceLevel(3);
    TThreadedUnit unit;
    TEngineSettings cs;
    cs.Unit = 111111;
    cs.Caller = true;
    {
        TThreadComm caller(cs);
        ASSERT_TRUE(caller.ConnectTo("127.0.0.1", unit.Engine->Port()));
        WriteAll(Base / "page.txt", std::string(5000, 'p'));
        EXPECT_TRUE(caller.SendFile(".\\page.txt", ".\\copy.txt"));
        caller.CloseLink();
    }
    {
        TRawPeer peer(unit.Engine->Port());
        TPacket bad = MakePacket(pcKeepAlive, "x");
        SealPacket(bad, 5);
        bad[24] ^= 1;
        peer.SendBytes(bad);
        EXPECT_EQ(PacketClass(peer.Response()), rcNAK);
        TPacket header = MakePacket(pcKeepAlive, "x");
        SealPacket(header, 6);
        header[5] ^= 1;
        peer.SendBytes(header);
        EXPECT_EQ(PacketClass(peer.Response()), rcNAK);
    }
    const std::string trace = Trace();
    for (const std::string& line :
         {"Connecting to: 127.0.0.1 on port: " + std::to_string(unit.Engine->Port()), std::string("TThreadComm.SockConnect"),
          std::string("Transmitting Packet #1 type=4, size=260"), std::string("Sending Response Packet #"),
          std::string("XmitFile: .\\page.txt -> .\\copy.txt"), std::string("Reached end of file"),
          std::string("Invalid data crc for packet #5"), std::string("Invalid header crc, sig: 97531246, class: 00000100"),
          std::string("TThreadComm.SockDisconnect")})
        EXPECT_TRUE(Has(trace, line)) << line;
    EXPECT_FALSE(Has(trace, "Marking as not compressable")) << "a text file is compressed";
    const std::string session = ReadAll(Base / "threadcomm.log");
    for (const char* line : {"Waiting for packet response: us=", "Packet ACK", "Xmit: 46 12 53 97", "Received: ",
                             "with valid header crc", "RecvDataLen:", "Expected response packet: -1",
                             "Packet processed in "}) {
        EXPECT_TRUE(Has(session, line)) << line;
        EXPECT_FALSE(Has(trace, line)) << line << " in the trace";
    }
}

} // namespace
} // namespace kym
