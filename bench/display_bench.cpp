// Display engine benchmarks; the topics live in display_bench_*.cpp.
#include "bench/display_bench.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <utility>
#include <vector>

namespace kym::displaybench {
namespace {

// Built on first use, so AtEnd also works when called from another file's static initialiser.
std::vector<std::function<void()>>& EndActions()
{
    static std::vector<std::function<void()>> actions;
    return actions;
}

} // namespace

void AtEnd(std::function<void()> f) { EndActions().push_back(std::move(f)); }

void CopyLoop(int cpu)
{
    // The loop below has no exit, so the kernel must kill this process when the thread that
    // started it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    // Ordinary work, whatever the thread that started it was running at.
    sched_param ordinary{};
    sched_setscheduler(0, SCHED_OTHER, &ordinary);
    constexpr size_t kBlock = 64u << 20;
    // Filling both blocks touches their memory now, before the copying starts.
    std::vector<uint8_t> from(kBlock, 1), to(kBlock, 0);
    for (;;) {
        std::memcpy(to.data(), from.data(), kBlock);
        benchmark::DoNotOptimize(to.data());
    }
}

} // namespace kym::displaybench

int main(int argc, char** argv)
{
    const size_t prefix = std::strlen(kym::displaybench::kCopyLoopArg);
    // Checked before the benchmark library sees the arguments, which would reject this one;
    // "--copy-loop=3" copies on processor 3 and never returns.
    if (argc == 2 && std::strncmp(argv[1], kym::displaybench::kCopyLoopArg, prefix) == 0)
        kym::displaybench::CopyLoop(std::atoi(argv[1] + prefix));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& actions = kym::displaybench::EndActions();
    // Last registered runs first, as destructors do. An action must not call AtEnd: growing the
    // vector could invalidate the iterator.
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        (*it)();
    actions.clear();
    return 0;
}
