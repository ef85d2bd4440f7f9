// A logged-in peer's large transfers against the whole program as an answering unit: its
// main-thread engine serves TCP callers on the GUI thread, so whatever heavy work a transfer
// brings (compressing a large file for a get, copying and checking a large update) shows in
// how long the program's channel takes to answer. As the hostile program tests do, each test
// runs in a network of its own (a private loopback) where the remote protocol's port is free.
#include <gtest/gtest.h>
#include <zlib.h>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "platform/sys/channel.h"
#include "remote/uCommunications.h"
#include "remote/uPacket.h"
#include "remote/uRemoteRecords.h"
#include "remote/uUpdateSign.h"
#include "tests/display/answering_unit.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"
#include "tests/remote/program_unit.h"

namespace kym {
namespace {

using namespace remotetest;

} // namespace

namespace {

// Reads packets from the unit, answering each request ACK: the class of the first packet of
// one of `classes` (a response's code for a response), or 0 when none came within ms.
int32_t Await(int fd, std::string& pending, const std::set<int32_t>& classes, int ms, uint32_t& number,
              int64_t* bytes = nullptr)
{
    const int64_t until = NowMs() + ms;
    TBufferFramer framer;
    for (;;) {
        std::vector<TPacket> got;
        TFramerEvents events;
        events.OnPacket = [&](TPacket&& p) { got.push_back(std::move(p)); };
        framer.Feed(pending.data(), pending.size(), events);
        pending.clear();
        for (const TPacket& p : got) {
            const int32_t cls = PacketClass(p);
            if (cls >= 0) {
                const TPacket ack = MakeResponse(rcACK, PacketNumber(p), ++number);
                ::send(fd, ack.data(), ack.size(), MSG_NOSIGNAL);
            }
            if (bytes != nullptr && (cls == pcDataBlock || cls == pcDataUnanswered))
                *bytes += int64_t(PacketData(p).size());
            if (classes.count(cls) != 0)
                return cls;
        }
        pollfd p{fd, POLLIN, 0};
        const int64_t left = until - NowMs();
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            return 0;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return 0;
        pending.assign(buffer, size_t(n));
    }
}

// Words drawn at random, written to a file of `size` bytes a slice at a time.
void WritePageText(const std::string& path, size_t size)
{
    static const char* const kWords[] = {"departure", "platform", "on time", "delayed", "gate", "arrival",
                                         "cancelled", "boarding", "track", "minutes", "express", "local"};
    std::mt19937 gen(13);
    std::ofstream out(path, std::ios::binary);
    std::string slice;
    for (size_t written = 0; written < size; written += slice.size()) {
        slice.clear();
        while (slice.size() < (size_t(1) << 20)) {
            slice += kWords[gen() % 12];
            slice += gen() % 8 == 0 ? '\n' : ' ';
        }
        slice.resize(std::min(slice.size(), size - written));
        out.write(slice.data(), std::streamsize(slice.size()));
    }
}

struct TTransfer {
    const char* Name;
    // Prepares the unit's data root; then acts as the logged-in peer on the connection: true
    // when the unit answered as expected.
    std::function<void(const std::string& root)> Prepare;
    std::function<bool(int fd)> Run;
};

void PrintTo(const TTransfer& transfer, std::ostream* out)
{
    *out << transfer.Name;
}

constexpr size_t kLargeGet = size_t(400) << 20;
constexpr uint32_t kLargeUpdate = uint32_t(1) << 30;

bool Hello(int fd, std::string& pending, uint32_t& number)
{
    const std::string hello = Sealed(pcHello, BuildHello(333333, false, 0), ++number);
    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    return Await(fd, pending, {rcACK}, 30000, number) == rcACK;
}

// A get of a 400 MB text file: the unit compresses it whole before its first block.
bool GetsALargeFile(int fd)
{
    std::string pending;
    uint32_t number = 0;
    if (!Hello(fd, pending, number))
        return false;
    std::string name;
    AppendText(name, ".\\Pages\\big.txt");
    const std::string get = Sealed(pcGetFiles, name, ++number);
    ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    int64_t bytes = 0;
    return Await(fd, pending, {pcEndTransfer}, 600000, number, &bytes) == pcEndTransfer && bytes > 0;
}

// A class-20 update of 1 GiB (1 MB of compressed zeros) whose signature file is well formed but
// whose signature is 64 random bytes: the unit copies and checks it at its end, then refuses it
// (SKIP).
bool SendsARefusedUpdate(int fd)
{
    std::string pending;
    uint32_t number = 0;
    if (!Hello(fd, pending, number))
        return false;
    std::string stream;
    {
        z_stream z{};
        deflateInit(&z, Z_BEST_SPEED);
        std::vector<unsigned char> zeros(size_t(1) << 20), out(size_t(1) << 20);
        for (uint32_t left = kLargeUpdate; left > 0 || z.avail_in > 0;) {
            if (z.avail_in == 0) {
                z.next_in = zeros.data();
                z.avail_in = uInt(zeros.size());
                left -= uint32_t(zeros.size());
            }
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            stream.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        }
        for (int rc = Z_OK; rc != Z_STREAM_END;) {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            rc = deflate(&z, Z_FINISH);
            stream.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        }
        deflateEnd(&z);
    }
    auto request = [&](int32_t cls, std::string_view data, int ms) {
        const std::string p = Sealed(cls, data, ++number);
        ::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
        return Await(fd, pending, {rcACK, rcSKIP, rcCANCEL, rcNAK}, ms, number);
    };
    if (request(pcUpdateProgram, BuildFileStart(kLargeUpdate, 0, ".\\upd.bin"), 30000) != rcACK)
        return false;
    std::string notice;
    AppendU32(notice, uint32_t(stream.size()));
    if (request(pcCompression, notice, 30000) != rcACK)
        return false;
    for (size_t at = 0; at < stream.size(); at += kMaxData)
        if (request(pcDataBlock, std::string_view(stream).substr(at, kMaxData), 30000) != rcACK)
            return false;
    std::string last;
    AppendU32(last, 0);
    return request(pcFileEnd, last, 600000) == rcSKIP;
}

// A file of 1 GiB of zeros at the best compression (about 1 MB, each block inflating to some
// 32 MB), its blocks sent eight at a time (one answered): eight blocks arrive together, 256 MB
// to write.
bool SendsACompressedBomb(int fd)
{
    std::string pending;
    uint32_t number = 0;
    if (!Hello(fd, pending, number))
        return false;
    std::string stream(compressBound(kLargeUpdate), '\0');
    {
        const std::string zeros(kLargeUpdate, '\0');
        uLongf length = uLongf(stream.size());
        if (compress2(reinterpret_cast<Bytef*>(stream.data()), &length, reinterpret_cast<const Bytef*>(zeros.data()),
                      kLargeUpdate, Z_BEST_COMPRESSION) != Z_OK)
            return false;
        stream.resize(length);
    }
    auto request = [&](int32_t cls, std::string_view data, int ms) {
        const std::string p = Sealed(cls, data, ++number);
        ::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
        return cls < 0 ? rcACK : Await(fd, pending, {rcACK, rcSKIP, rcCANCEL, rcNAK}, ms, number);
    };
    if (request(pcFileStart, BuildFileStart(kLargeUpdate, 0, ".\\Pages\\zeros.bin"), 30000) != rcACK)
        return false;
    std::string notice;
    AppendU32(notice, uint32_t(stream.size()));
    if (request(pcCompression, notice, 30000) != rcACK)
        return false;
    size_t n = 0;
    for (size_t at = 0; at < stream.size(); at += kMaxData, ++n) {
        const bool answered = n % 8 == 7 || at + kMaxData >= stream.size();
        if (request(answered ? int32_t(pcDataBlock) : int32_t(pcDataUnanswered),
                    std::string_view(stream).substr(at, kMaxData), 120000) != rcACK)
            return false;
    }
    std::string last;
    AppendU32(last, 0);
    return request(pcFileEnd, last, 120000) == rcACK;
}

class HostileProgramTransfers : public program_test::ProgramEnvironment,
                                 public ::testing::WithParamInterface<TTransfer> {
};

} // namespace

// A logged-in peer's large transfer on the main-thread engine: the program's channel answers
// each request at once all along (the figure is the slowest answer).
TEST_P(HostileProgramTransfers, TheDisplayAnswersDuringALargeTransfer)
{
    const std::string program = program_test::KymProgram();
    ASSERT_FALSE(program.empty()) << "the kym program of this build is missing";
    SaveSerialAnsweringProfile();
    const TTransfer& transfer = GetParam();
    transfer.Prepare(Root);
    const int port = MainServerPort;
    const AnsiString channel = ProgramChannelPath(0);
    int64_t worst = 0;
    // The slowest answer to a question asked while the transfer ran (the program's own start
    // is over by then).
    std::atomic<int64_t> transferStart{INT64_MAX}, transferEnd{INT64_MAX};
    int64_t worstDuring = 0;
    int asked = 0;
    bool answered = false;
    int64_t took = 0;
    const bool own = InOwnNetwork([&] {
        program_test::TChildren children;
        const int kym = children.Start({program, "/NOCLIP"});
        ASSERT_GT(kym, 0);
        ASSERT_TRUE(program_test::OpensItsLink(port)) << "the unit's link did not open";
        ASSERT_EQ(program_test::AskUntil(channel, "PING", "?", 60000), "?") << "the program's channel did not answer";
        std::atomic<bool> stopAsking{false};
        std::thread asker([&] {
            while (!stopAsking) {
                AnsiString reply;
                const int64_t t = NowMs();
                const bool ok = SendChannelRequest(channel, "PING", reply, 10000) && reply == "?";
                const int64_t answer = ok ? NowMs() - t : int64_t(10000);
                worst = std::max(worst, answer);
                if (t >= transferStart && t < transferEnd)
                    worstDuring = std::max(worstDuring, answer);
                ++asked;
                ::poll(nullptr, 0, 20);
            }
        });
        const int fd = Connect(port);
        const int64_t start = NowMs();
        transferStart = start;
        answered = fd >= 0 && transfer.Run(fd);
        took = NowMs() - start;
        transferEnd = NowMs();
        if (fd >= 0)
            ::close(fd);
        stopAsking = true;
        asker.join();
        EXPECT_EQ(program_test::AskUntil(channel, "CLOSE", "1", 60000), "1");
        int code = -1;
        EXPECT_TRUE(children.Wait(kym, 60000, code)) << "kym did not end when asked";
    });
    if (!own)
        GTEST_SKIP() << "no network of its own can be made here";
    RecordProperty("worst_answer_ms", std::to_string(worst));
    RecordProperty("worst_answer_during_transfer_ms", std::to_string(worstDuring));
    std::printf("%s: slowest channel answer %lld ms of %d (%lld ms while the transfer ran), the transfer took %lld "
                "ms\n",
                transfer.Name, (long long)worst, asked, (long long)worstDuring, (long long)took);
    EXPECT_TRUE(answered) << "the unit did not answer the transfer as expected";
    // Generous for a busy machine: the stalls this guards against are whole seconds.
    EXPECT_LT(worst, 2000) << "the program's channel waited " << worst << " ms for an answer";
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, HostileProgramTransfers,
    ::testing::Values(TTransfer{"GetsALargeFile",
                                [](const std::string& root) {
                                    std::filesystem::create_directories(root + "Pages");
                                    WritePageText(root + "Pages/big.txt", kLargeGet);
                                },
                                &GetsALargeFile},
                      TTransfer{"SendsARefusedUpdate",
                                [](const std::string& root) {
                                    std::ofstream(root + "kym.ini", std::ios::app)
                                        << "[Remote]\nUpdatePublicKey=update.pem\n";
                                    AnsiString error;
                                    ASSERT_TRUE(MakeUpdateKeyPair(root + "../update.key", root + "update.pem", error));
                                    std::mt19937 gen(3);
                                    // A signature file of the right form (it gets the update to its
                                    // end) whose signature is 64 random bytes.
                                    TUpdateSignature signature;
                                    signature.Release = 1;
                                    signature.Signature.resize(64);
                                    for (char& c : signature.Signature)
                                        c = char(gen());
                                    std::ofstream(root + "upd.bin.sig", std::ios::binary)
                                        << FormatUpdateSignature(signature);
                                },
                                &SendsARefusedUpdate},
                      TTransfer{"SendsACompressedBomb",
                                [](const std::string& root) { std::filesystem::create_directories(root + "Pages"); },
                                &SendsACompressedBomb}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace kym
