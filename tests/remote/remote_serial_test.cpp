// The serial byte link over two pseudo-terminal pairs joined by a relay, each side's slave
// opened as its port: write order, chunking, partial reads, draining,
// aborting, and the packet engines talking through it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/sys/paths.h"
#include "platform/sys/serial.h"
#include "remote/uCommunications.h"
#include "remote/uSimpleComm.h"
#include "tests/remote/null_modem.h"

using namespace kym;
namespace fs = std::filesystem;

namespace {

int64_t Now()
{
    return SteadyTicks();
}

// Polls in 50 ms waits until count bytes have come or the deadline passes. It returns whatever
// arrived, so a caller must check the size; a last read of up to 8192 bytes can also carry it past
// count.
std::string ReadAtLeast(TSimpleComm& comm, size_t count, int ms = 5000)
{
    std::string got;
    const int64_t until = Now() + ms;
    while (got.size() < count && Now() < until) {
        if (!comm.WaitInput(50))
            continue;
        char buf[8192];
        const int64_t n = comm.Read(buf, sizeof buf);
        if (n > 0)
            got.append(buf, size_t(n));
    }
    return got;
}

} // namespace

// With no port attached, reads and writes give -1, while WaitComplete is true because nothing is
// pending. Attaching the invalid handle leaves the link in that same closed state.
TEST(RemoteSerialLink, ClosedPortAndInvalidHandle)
{
    TSimpleComm comm;
    char b[4];
    EXPECT_EQ(comm.Write("x", 1), -1);
    EXPECT_EQ(comm.Read(b, 4), -1);
    EXPECT_TRUE(comm.WaitComplete(10));
    comm.AbortIO();
    comm.SetDTR(true);
    comm.AttachHandle(kInvalidSerialHandle);
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_FALSE(comm.Connected());
}

TEST(RemoteSerialLink, OrderChunksAndPartialReads)
{
    TNullModem cable;
    TSimpleComm a, b;
    a.AttachHandle(cable.Open(0));
    b.AttachHandle(cable.Open(1));
    ASSERT_TRUE(a.IsOpen());
    ASSERT_TRUE(b.IsOpen());

    // Held relay: the pty's queue fills and writes pend; the later writes leave after it, in order.
    cable.Hold = true;
    // The repeating alphabet lets the final comparison catch a lost or swapped chunk that an
    // all-equal filler would hide; index 26 is 'a' again.
    std::string big;
    for (int i = 0; i < 200000; ++i)
        big += char('a' + i % 26);
    // Write takes the whole buffer and reports its full size although the relay is holding; what
    // the pty can't take stays pending inside the link.
    EXPECT_EQ(a.Write(big.data(), int64_t(big.size())), int64_t(big.size()));
    EXPECT_GE(a.PendingWrites(), 1);
    EXPECT_EQ(a.Write("<second>", 8), 8);
    EXPECT_EQ(a.Write("<third>", 7), 7);
    EXPECT_FALSE(a.WaitComplete(100)); // still held
    const std::string want = big + "<second><third>";
    std::string got;
    // The reader must run while a drains: b stops taking bytes at its own receive limit, far below
    // the 200015 sent, and a could then not finish.
    std::thread reader([&] { got = ReadAtLeast(b, want.size(), 10000); });
    cable.Hold = false;
    EXPECT_TRUE(a.WaitComplete(10000));
    EXPECT_EQ(a.PendingWrites(), 0);
    reader.join();
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(a.BytesWritten(), int64_t(want.size()));
    EXPECT_EQ(a.BytesAccepted(), int64_t(want.size()));

    // A read asking for more than is held takes only what is held; the rest stays.
    b.Write("hello", 5);
    ASSERT_TRUE(a.WaitInput(3000));
    const int64_t until = Now() + 3000;
    // WaitInput can return as soon as the first byte is there, so the loop goes on until all five
    // are held and the counts below are exact.
    while (a.ReceiveLength() < 5 && Now() < until)
        a.WaitInput(20);
    char buf[16] = {};
    EXPECT_EQ(a.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "hel");
    EXPECT_EQ(a.ReceiveLength(), 2);
    EXPECT_EQ(a.Read(buf, 16), 2);
    EXPECT_EQ(std::string(buf, 2), "lo");
    // An open port with nothing held gives 0, unlike the -1 of a closed one.
    EXPECT_EQ(a.Read(buf, 16), 0);
}

TEST(RemoteSerialLink, ReadingPausesAtTheLimitAndAbortEmpties)
{
    TNullModem cable;
    TSimpleComm a, b;
    a.AttachHandle(cable.Open(0));
    b.AttachHandle(cable.Open(1));
    // 65536 + 20000 = 85536 bytes, so about 20000 lie beyond the point where reading pauses.
    std::string data(TSimpleComm::kReadPause + 20000, 'z');
    b.Write(data.data(), int64_t(data.size()));
    // Nobody reads on a: it stops taking bytes once 64 KiB wait, and loses none.
    const int64_t until = Now() + 5000;
    while (a.ReceiveLength() < int64_t(TSimpleComm::kReadPause) && Now() < until)
        usleep(10000);
    // Leaves time for a link that failed to pause to run past the upper bound checked next.
    usleep(200000);
    EXPECT_GE(a.ReceiveLength(), int64_t(TSimpleComm::kReadPause));
    // A read that starts just below the limit may still add one full kReadSize, hence the margin.
    EXPECT_LT(a.ReceiveLength(), int64_t(TSimpleComm::kReadPause) + TSimpleComm::kReadSize);
    EXPECT_EQ(ReadAtLeast(a, data.size()).size(), data.size());

    cable.Hold = true;
    std::string block(100000, 'q');
    a.Write(block.data(), int64_t(block.size()));
    a.Write("more", 4);
    EXPECT_GE(a.PendingWrites(), 1);
    // The cable is still held here, so the empty queue comes from the abort and not from the bytes
    // having left.
    a.AbortIO();
    EXPECT_EQ(a.PendingWrites(), 0);
    EXPECT_EQ(a.ReceiveLength(), 0);
    EXPECT_TRUE(a.WaitComplete(10));
    cable.Hold = false;
    a.Close();
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(a.Write("x", 1), -1);
}

TEST(RemoteSerialLink, EnginesTalkOverTheCable)
{
    const fs::path root = fs::temp_directory_path() / ("kym_serial_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // Caller and unit live in one process and share this root, so the copy lands beside the file
    // it was sent from.
    SetDataRoot(root.string());
    {
        std::ofstream(root / "page.txt") << std::string(5000, 'p');
    }
    TNullModem cable;
    TSimpleComm callerPort, unitPort;
    callerPort.AttachHandle(cable.Open(0));
    unitPort.AttachHandle(cable.Open(1));

    TEngineSettings us;
    us.Unit = 222222;
    us.Password = "Secret";
    TCommObject unit(us);
    unit.SetStream(&unitPort);
    // With 1024-byte packets the 5000 bytes need at least five blocks, so the transfer covers more
    // than a single packet.
    unit.SetPacketLimit(1024);
    std::atomic<bool> stop{false};
    // The caller's methods below block until they are answered, so the unit has to be polled from
    // a thread of its own.
    std::thread unitThread([&] {
        while (!stop)
            unit.PollComm(), unit.Pump(10);
    });

    TEngineSettings cs;
    cs.Unit = 111111;
    cs.Caller = true;
    cs.Password = "Secret";
    TCommObject caller(cs);
    caller.SetStream(&callerPort);
    caller.SetPacketLimit(1024);
    EXPECT_TRUE(caller.Handshake());
    EXPECT_TRUE(caller.SendFile(".\\page.txt", ".\\copy.txt"));
    bool listed = false;
    EXPECT_TRUE(caller.RequestDirectory("*.txt", [&](const TDirectoryEntry& e) {
        if (e.Name == "copy.txt")
            listed = true;
    }));
    EXPECT_TRUE(listed);
    stop = true;
    unitThread.join();
    std::ifstream in(root / "copy.txt");
    std::string copy((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(copy, std::string(5000, 'p'));
    fs::remove_all(root);
}
