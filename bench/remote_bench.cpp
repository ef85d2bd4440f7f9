// The remote protocol's throughput: a 64 MiB file from a threaded caller to a threaded unit
// over loopback against a plain socket copy of the same file (goal: half its rate, on cores
// shared with busy processes), and sealing and receiving full packets against zlib's CRC-32
// over the same bytes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "bench/bench_common.h"
#include "net/uSimpleSock.h"
#include "platform/sys/paths.h"
#include "platform/sys/system.h"
#include "remote/uCommunications.h"
#include "remote/uThreadComm.h"

using namespace kym;
namespace fs = std::filesystem;

namespace {

// That is 67,108,864 bytes, a multiple of 8, so the fill loop in TBenchRoot covers the whole
// buffer. The transfer benchmarks also take this exact size as the sign that the file has arrived.
constexpr size_t kFileSize = 64u << 20;
// An upper limit: PacketStream adds a packet only while kMaxPacket more bytes still fit, so the
// stream may end a little short of it.
constexpr size_t kStreamSize = 32u << 20;

// A scratch directory that lives as long as the object. The process id in its name keeps
// concurrent runs apart, and the destructor deletes everything below it, the received copies
// included.
struct TBenchRoot {
    TBenchRoot()
    {
        Path = fs::temp_directory_path() / ("kym_remote_bench_" + std::to_string(getpid()));
        fs::create_directories(Path / "src");
        // The temporary stream is closed at the end of this statement, so the settings are on disk
        // before SetSystemSettingsFile names the file.
        std::ofstream(Path / "kym.ini") << "[System]\nRebootCommand=true\nSetClockCommand=true\n";
        SetDataRoot(Path.string() + "/");
        SetSystemSettingsFile((Path / "kym.ini").string());
        // The fixed seed gives the same file contents in every run, which keeps results
        // comparable.
        std::mt19937_64 gen(42);
        std::string bytes(kFileSize, '\0');
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            uint64_t v = gen();
            memcpy(bytes.data() + i, &v, 8);
        }
        std::ofstream(Path / "src" / "big.zip", std::ios::binary) << bytes;
    }
    ~TBenchRoot() { fs::remove_all(Path); }
    fs::path Path;
};

TBenchRoot& Root()
{
    // Built on the first call and removed at normal exit, so a run that selects only benchmarks
    // without files never writes the 64 MiB source.
    static TBenchRoot root;
    return root;
}

// Full packets of data blocks that need no answer.
const std::string& PacketStream()
{
    // Built once and then shared, so the two receive benchmarks and the CRC benchmark work through
    // identical bytes.
    static std::string stream = [] {
        std::string s;
        std::string data(kMaxData, 'd');
        uint32_t n = 0;
        while (s.size() + kMaxPacket <= kStreamSize) {
            TPacket p = MakePacket(pcDataUnanswered, data);
            // The counter is raised before use, so the packets carry 1, 2, 3 and so on without a
            // gap.
            SealPacket(p, ++n);
            s += p;
        }
        return s;
    }();
    return stream;
}

// One unit listens for the whole run while each iteration brings a new caller. Connecting and
// SendDisconnect fall in the paused stretches; the clock covers the sending and the wait for the
// finished file.
void BM_RemoteFileTransfer(benchmark::State& state)
{
    TBenchRoot& root = Root();
    TEngineSettings unitSettings;
    unitSettings.Unit = 2;
    TThreadComm unit(unitSettings);
    if (!unit.Listen(0, "127.0.0.1")) {
        state.SkipWithError("listen failed");
        return;
    }
    TEngineSettings callerSettings;
    callerSettings.Unit = 1;
    callerSettings.Caller = true;
    const fs::path target = root.Path / "dst" / "big.zip";
    for (auto _ : state) {
        state.PauseTiming();
        // Without this the wait below would find the previous iteration's file, already of full
        // size, and end at once.
        fs::remove(target);
        TThreadComm caller(callerSettings);
        if (!caller.ConnectTo("127.0.0.1", unit.Port())) {
            state.SkipWithError("connect failed");
            return;
        }
        state.ResumeTiming();
        caller.ResetSentList();
        // The destination is relative and written with backslashes; the wait below expects it as
        // dst/big.zip under the data root. TBenchRoot creates only src, not dst.
        caller.SendFile((root.Path / "src" / "big.zip").string(), ".\\dst\\big.zip");
        caller.EndTransfer();
        // Written: the unit renames the file into place after its last answer.
        while (!fs::exists(target) || fs::file_size(target) != kFileSize)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        caller.SendDisconnect();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
// Wall time is used because much of the work happens on other threads, whose processor time the
// benchmark thread's own clock would miss.
BENCHMARK(BM_RemoteFileTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

double PlainCopyOnce(int listener, const sockaddr_in& a, const fs::path& target);

void BM_PlainSocketCopy(benchmark::State& state)
{
    TBenchRoot& root = Root();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the system picks a free one. getsockname then writes
    // it back into the address, which PlainCopyOnce needs for connecting.
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const fs::path target = root.Path / "plain.zip";
    for (auto _ : state)
        PlainCopyOnce(listener, a, target);
    close(listener);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_PlainSocketCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One transfer of the file by a new caller; its milliseconds.
double TransferOnce(const TThreadComm& unit, const fs::path& target)
{
    TEngineSettings settings;
    settings.Unit = 1;
    settings.Caller = true;
    fs::remove(target);
    TThreadComm caller(settings);
    // The negative value lets the calling benchmark tell a failed connection from a measured time.
    if (!caller.ConnectTo("127.0.0.1", unit.Port()))
        return -1;
    // The clock starts with the connection already up, whereas PlainCopyOnce counts connecting and
    // starting its receiver thread as part of its time.
    const auto start = std::chrono::steady_clock::now();
    caller.ResetSentList();
    caller.SendFile((Root().Path / "src" / "big.zip").string(), ".\\dst\\big.zip");
    caller.EndTransfer();
    while (!fs::exists(target) || fs::file_size(target) != kFileSize)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double ms = MillisecondsSince(start);
    caller.SendDisconnect();
    return ms;
}

// One plain copy of the file over a new connection to `listener`; its milliseconds.
double PlainCopyOnce(int listener, const sockaddr_in& a, const fs::path& target)
{
    fs::remove(target);
    const auto start = std::chrono::steady_clock::now();
    // The lambda holds references to this call's variables, so the thread has to be joined before
    // the function returns.
    std::thread receiver([&] {
        int s = accept(listener, nullptr, nullptr);
        FILE* out = fopen(target.c_str(), "wb");
        std::vector<char> buf(256 * 1024);
        ssize_t n;
        // No length is sent ahead: read returns 0 once the sender has closed its end, and that
        // marks the end of the file.
        while ((n = read(s, buf.data(), buf.size())) > 0)
            fwrite(buf.data(), 1, size_t(n), out);
        fclose(out);
        close(s);
    });
    int c = socket(AF_INET, SOCK_STREAM, 0);
    connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    FILE* in = fopen((Root().Path / "src" / "big.zip").c_str(), "rb");
    // Reading in pieces of kMaxData gives the plain copy the same payload size per write as a full
    // data packet.
    std::vector<char> buf(kMaxData);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), in)) > 0) {
        size_t done = 0;
        // A write may take only part of the buffer. With n = 1000 and a first write of 600, the
        // second starts at offset 600 with 400 bytes left.
        while (done < n) {
            ssize_t w = write(c, buf.data() + done, n - done);
            if (w <= 0)
                break;
            done += size_t(w);
        }
    }
    fclose(in);
    // This has to come before the join: the receiver's loop ends only when the connection closes,
    // so the join would otherwise wait forever.
    close(c);
    receiver.join();
    return MillisecondsSince(start);
}

using kymbench::Median;

// The socket copy and the transfer one after the other in every iteration (the order turning),
// so that the machine's load, which changes from minute to minute on shared cores, weighs on
// both alike; the two benchmarks above are run minutes apart. Counter: the transfer's rate as a
// share of the copy's (the median of the iterations' shares; goal 0.5).
void BM_RemoteTransferOverSocketCopy(benchmark::State& state)
{
    TBenchRoot& root = Root();
    TEngineSettings unitSettings;
    unitSettings.Unit = 2;
    TThreadComm unit(unitSettings);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    if (!unit.Listen(0, "127.0.0.1")) {
        state.SkipWithError("listen failed");
        return;
    }
    const fs::path target = root.Path / "dst" / "big.zip";
    const fs::path plain = root.Path / "plain.zip";
    std::vector<double> shares;
    for (auto _ : state) {
        // The number of finished iterations decides the order: the copy goes first at 0, 2, 4 and
        // the transfer at 1, 3, 5.
        const bool copyFirst = shares.size() % 2 == 0;
        double copy = copyFirst ? PlainCopyOnce(listener, a, plain) : 0;
        const double transfer = TransferOnce(unit, target);
        if (!copyFirst)
            copy = PlainCopyOnce(listener, a, plain);
        // Tested before the division below, so a failed connection never enters the shares.
        if (transfer <= 0) {
            state.SkipWithError("connect failed");
            break;
        }
        // Manual time is expected in seconds, so 400 ms is passed as 0.4. Only the transfer counts
        // towards the reported time and bytes per second.
        state.SetIterationTime(transfer / 1000);
        // Both sides move the same number of bytes, so the ratio of times, copy over transfer, is
        // the ratio of rates the other way round: 50 ms against 100 ms gives 0.5.
        shares.push_back(copy / transfer);
    }
    close(listener);
    state.counters["of_copy"] = Median(shares);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_RemoteTransferOverSocketCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

void BM_SealPacket(benchmark::State& state)
{
    // The packet is built once outside the loop and sealed again and again under a new number, so
    // building it is not part of the measurement.
    TPacket p = MakePacket(pcDataBlock, std::string(kMaxData, 's'));
    uint32_t n = 0;
    for (auto _ : state) {
        SealPacket(p, ++n);
        benchmark::DoNotOptimize(p.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMaxPacket);
}
BENCHMARK(BM_SealPacket);

void BM_ReceivePacketsThreaded(benchmark::State& state)
{
    Root();
    const std::string& stream = PacketStream();
    int fds[2];
    // The pair only provides the engine with a connected handle. The benchmark's packets do not
    // travel through it; they are handed straight to ReceiveBytes.
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    auto socket = std::make_unique<TSimpleSock>();
    socket->AttachHandle(fds[0]);
    TEngineSettings settings;
    TThreadComm engine(settings);
    engine.AttachSocket(std::move(socket));
    for (auto _ : state) {
        // The stream is cut every 256 KiB without regard to packet bounds, so a packet may be
        // spread over two calls. The minimum shortens the last piece to what is left.
        for (size_t at = 0; at < stream.size(); at += 256 * 1024)
            engine.ReceiveBytes(stream.data() + at, std::min<size_t>(256 * 1024, stream.size() - at));
    }
    close(fds[1]);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_ReceivePacketsThreaded)->Unit(benchmark::kMillisecond);

// A stream that reports itself connected from construction, accepts whatever is written and never
// has input, so BM_ReceivePacketsMain runs without any socket work.
class TNullLink : public TStreamComm {
public:
    TNullLink() { DoConnected(); }
    void Close() override {}
    // Returning the full count tells the writer that nothing remains to be sent.
    int64_t Write(const void*, int64_t count) override { return count; }
    int64_t ReceiveLength() override { return 0; }
    int64_t Read(void*, int64_t) override { return 0; }
    bool WaitInput(int) override { return false; }
    void Poll() override {}
};

// Feeds the same stream in the same piece size as the threaded benchmark, but to a TCommObject, so
// the two results can be set side by side.
void BM_ReceivePacketsMain(benchmark::State& state)
{
    Root();
    const std::string& stream = PacketStream();
    TEngineSettings settings;
    TCommObject engine(settings);
    TNullLink link;
    engine.SetStream(&link);
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += 256 * 1024)
            engine.ReceivePacketBytes(stream.data() + at, std::min<size_t>(256 * 1024, stream.size() - at));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_ReceivePacketsMain)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32(benchmark::State& state)
{
    const std::string& stream = PacketStream();
    for (auto _ : state) {
        // One call covers the whole stream; its length stays within 32 MiB and so fits zlib's
        // 32-bit count.
        uLong c = crc32(0, reinterpret_cast<const Bytef*>(stream.data()), uInt(stream.size()));
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
