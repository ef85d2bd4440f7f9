// The serial byte link against a plain copy over the same kind of pseudo-terminal pair, and the
// cost of an idle open port.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "remote/uSimpleComm.h"

using namespace kym;

namespace {
// Pushes 1 MiB per round through a pseudo-terminal pair, once through two TSimpleComm objects and
// once with bare read and write, so the two byte rates can be compared. In both, the calling
// thread writes while a second thread drains the other end, because a terminal buffers far less
// than 1 MiB and a lone writer would stall. The third benchmark attaches a port that receives
// nothing and reports the CPU time the process still uses.
constexpr size_t kBytes = 1 << 20;

// Owns both ends and closes whichever is not -1. A benchmark that hands an end to a TSimpleComm
// must set that member to -1, or the descriptor would be closed twice.
struct TPty {
    TPty()
    {
        termios raw{};
        // Raw mode matters here: in line mode the terminal holds input back until a newline, and
        // the test data is all 'k' without one.
        cfmakeraw(&raw);
        openpty(&Master, &Slave, nullptr, &raw, nullptr);
    }
    ~TPty()
    {
        if (Master >= 0)
            ::close(Master);
        if (Slave >= 0)
            ::close(Slave);
    }
    int Master = -1, Slave = -1;
};
} // namespace

static void BM_SerialLinkTransfer(benchmark::State& state)
{
    const std::string data(kBytes, 'k');
    for (auto _ : state) {
        TPty pty;
        TSimpleComm writer, reader;
        writer.AttachHandle(pty.Master);
        reader.AttachHandle(pty.Slave);
        pty.Master = pty.Slave = -1; // owned by the links now
        size_t got = 0;
        std::thread consume([&] {
            char buf[8192];
            while (got < kBytes) {
                // A second without input ends the thread, so that the join below cannot wait
                // forever for bytes that do not come.
                if (!reader.WaitInput(1000))
                    break;
                const int64_t n = reader.Read(buf, sizeof buf);
                if (n > 0)
                    got += size_t(n);
            }
        });
        writer.Write(data.data(), int64_t(data.size()));
        writer.WaitComplete(-1);
        // The thread uses reader and got by reference, so it has to end before they go out of
        // scope. Joining inside the loop also makes the round last until the receiving side is
        // done.
        consume.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_SerialLinkTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_PlainPtyCopy(benchmark::State& state)
{
    const std::string data(kBytes, 'k');
    for (auto _ : state) {
        TPty pty;
        size_t got = 0;
        std::thread consume([&] {
            char buf[4096];
            while (got < kBytes) {
                const ssize_t n = ::read(pty.Slave, buf, sizeof buf);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
        });
        for (size_t done = 0; done < kBytes;) {
            // Offers at most 1024 bytes at a time and moves on by what was taken: if 600 of the
            // first 1024 go through, the next write starts at byte 600.
            const ssize_t n = ::write(pty.Master, data.data() + done, std::min<size_t>(1024, kBytes - done));
            if (n > 0)
                done += size_t(n);
        }
        consume.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_PlainPtyCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_SerialLinkIdle(benchmark::State& state)
{
    TPty pty;
    TSimpleComm port;
    port.AttachHandle(pty.Slave);
    // Only the slave changes hands. The master stays open in pty, which outlives port because it
    // is declared first, so the port sees a silent line and not a hang-up.
    pty.Slave = -1;
    for (auto _ : state) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        getrusage(RUSAGE_SELF, &after);
        const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        // User and system time of all the process's threads together: 0.02 s used over 2 s of real
        // time gives a share of 0.01.
        const double cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
        state.counters["cpu_share"] = cpu / real;
    }
}
BENCHMARK(BM_SerialLinkIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
