// The free space a unit keeps against what its sessions do together, on a real small disk: a
// tmpfs of fixed size mounted in a mount namespace of the test's own (as root; elsewhere the
// test is skipped), holding the data root of a unit that runs as a process of its own.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "remote/uPacket.h"
#include "remote/uRemoteRecords.h"
#include "remote/uRemoteTransfers.h"
#include "tests/remote/remote_peers.h"

using namespace kym;
using namespace kym::remotetest;
namespace fs = std::filesystem;

namespace {

constexpr int kDiskMB = 200;

// Runs the body on a thread of its own mount namespace, where `folder` is a tmpfs of
// `megabytes`; the programs it starts see the same. False where no namespace can be made.
bool OnSmallDisk(const fs::path& folder, int megabytes, const std::function<void()>& body)
{
    bool own = false;
    fs::create_directories(folder);
    std::thread t([&] {
        const std::string size = "size=" + std::to_string(megabytes) + "m";
        own = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) == 0;
        if (own) {
            body();
            ::umount2(folder.c_str(), MNT_DETACH);
        }
    });
    t.join();
    return own;
}

int64_t FreeBytes(const fs::path& folder)
{
    struct statvfs vfs {};
    return ::statvfs(folder.c_str(), &vfs) == 0 ? int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize) : -1;
}

// The size of the unit's compressed copy of `bytes` (deflated as its sends are, in 64 KiB
// slices at the fastest level).
int64_t PackedSize(const std::string& bytes)
{
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    std::vector<unsigned char> out(65536);
    int64_t packed = 0;
    for (size_t at = 0; at < bytes.size(); at += 65536) {
        const size_t n = std::min<size_t>(65536, bytes.size() - at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
        z.avail_in = uInt(n);
        const int flush = at + n >= bytes.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            packed += int64_t(out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return packed;
}

// A session from a network of its own (the unit bounds the sessions of one network).
std::unique_ptr<TRawPeer> LoggedIn(int port)
{
    static int network = 0;
    const std::string source = "127.0." + std::to_string(++network) + ".1";
    auto peer = std::make_unique<TRawPeer>(port, source.c_str());
    EXPECT_TRUE(peer->Connected);
    peer->Send(pcHello, BuildHello(333333, false, 0));
    EXPECT_EQ(PacketClass(peer->Response(30000)), rcACK);
    return peer;
}

void Answer(TRawPeer& peer, const TPacket& p)
{
    std::string number;
    AppendU32(number, PacketNumber(p));
    peer.Send(rcACK, number);
}

// A get of `name` held once the unit shows how it sends the file: its start answered, then no
// more. True when the file comes compressed (its spool made), false when it comes as it is.
bool HeldGet(TRawPeer& peer, const std::string& name)
{
    std::string request;
    AppendText(request, name);
    peer.Send(pcGetFiles, request);
    for (;;) {
        const TPacket p = peer.Next(60000);
        if (p.empty()) {
            ADD_FAILURE() << "the get of " << name << " stopped";
            return false;
        }
        const int32_t cls = PacketClass(p);
        if (cls == pcCompression)
            return true;
        if (cls == pcDataBlock || cls == pcDataUnanswered)
            return false;
        if (cls == pcFileStart)
            Answer(peer, p);
    }
}

} // namespace

// Six sessions, all open, announce a file that the free space less the reserve holds on its
// own, but not twice: one is taken, five refused. Three gets of a large page then find the room that file has
// still to write taken: two spools fit, the third get goes uncompressed. With all of them held
// open and the taken file written whole, the disk keeps its reserve, and the refusals are in
// the unit's System log.
TEST(DiskReserve, SessionsTogetherKeepTheReserveOfASmallDisk)
{
    const fs::path base = fs::temp_directory_path() / ("kym_disk_" + std::to_string(getpid()));
    fs::remove_all(base);
    const fs::path root = base / "unit";
    constexpr int64_t kReserve = TTransferRules::kDefaultReserveMB << 20;
    const bool own = OnSmallDisk(root, kDiskMB, [&] {
        const std::string page = PageText(size_t(24) << 20, 17);
        WriteAll(root / "Pages" / "big.txt", page);
        const int64_t packed = PackedSize(page);
        TUnitProcess unit("threaded", root);
        ASSERT_GT(unit.Port, 0);
        // Room for the file and two and a half spools beside it; more than half the room, so
        // that it fits once only.
        const int64_t room = FreeBytes(root) - kReserve;
        const int64_t announced = room - packed * 5 / 2;
        ASSERT_GT(announced, room / 2) << "the disk is too small for the test";

        std::vector<std::unique_ptr<TRawPeer>> senders;
        TRawPeer* taken = nullptr;
        std::string takenName;
        int refused = 0;
        for (int i = 0; i < 6; ++i) {
            const std::string name = "f" + std::to_string(i) + ".zip";
            senders.push_back(LoggedIn(unit.Port));
            senders.back()->Send(pcFileStart, BuildFileStart(uint32_t(announced), 0, ".\\Pages\\" + name));
            const int32_t answer = PacketClass(senders.back()->Response(30000));
            if (answer == rcACK && taken == nullptr) {
                taken = senders.back().get();
                takenName = name;
            } else
                refused += answer == rcSKIP ? 1 : 0;
        }
        ASSERT_NE(taken, nullptr) << "no file was taken";
        EXPECT_EQ(refused, 5) << "files taken beside the first: " << 5 - refused;
        // The sessions refused hold nothing: they go, and leave their places to the gets (the
        // unit serves 8 sessions at once).
        std::erase_if(senders, [&](const auto& s) { return s.get() != taken; });

        std::vector<std::unique_ptr<TRawPeer>> getters;
        int compressed = 0;
        for (int i = 0; i < 3; ++i) {
            getters.push_back(LoggedIn(unit.Port));
            compressed += HeldGet(*getters.back(), ".\\Pages\\big.txt") ? 1 : 0;
        }
        EXPECT_EQ(compressed, 2) << "of three gets held open (spools of " << packed << " bytes)";

        // The taken file written whole, every 16th block answered.
        const std::string block(kMaxData, 'x');
        int64_t lowest = FreeBytes(root);
        int n = 0;
        for (int64_t at = 0; at < announced; at += kMaxData, ++n) {
            const size_t size = size_t(std::min<int64_t>(kMaxData, announced - at));
            const bool answered = n % 16 == 15 || at + int64_t(size) >= announced;
            taken->Send(answered ? int32_t(pcDataBlock) : int32_t(pcDataUnanswered), std::string_view(block).substr(0, size));
            if (answered) {
                ASSERT_EQ(PacketClass(taken->Response(30000)), rcACK) << "at " << at;
                lowest = std::min(lowest, FreeBytes(root));
            }
        }
        taken->Send(pcFileEnd, std::string(4, '\0'));
        EXPECT_EQ(PacketClass(taken->Response(60000)), rcACK);
        lowest = std::min(lowest, FreeBytes(root));
        EXPECT_EQ(int64_t(fs::file_size(root / "Pages" / takenName)), announced);
        // The unit's own log lines take a little of the disk besides.
        EXPECT_GE(lowest, kReserve - (int64_t(1) << 20))
            << "the disk kept " << (lowest >> 10) << " KiB free against a reserve of " << (kReserve >> 10) << " KiB";
        RecordProperty("lowest_free_kib", std::to_string(lowest >> 10));
        std::printf("lowest free space %lld KiB, reserve %lld KiB, file %lld bytes, spools of %lld bytes\n",
                    (long long)(lowest >> 10), (long long)(kReserve >> 10), (long long)announced, (long long)packed);
        const std::string log = SystemLog(root);
        EXPECT_NE(log.find("do not fit the free space of the disk less its reserve and the"), std::string::npos) << log;
        EXPECT_NE(log.find("spool would leave less free than the disk's reserve"), std::string::npos) << log;
        EXPECT_TRUE(unit.Alive());
    });
    fs::remove_all(base);
    if (!own)
        GTEST_SKIP() << "no mount namespace of the test's own can be made here";
}
