// Display engine benchmarks; the topics live in display_bench_*.cpp.
#include "bench/display_bench.h"

#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

namespace kym::displaybench {
namespace {

std::vector<std::function<void()>>& EndActions()
{
    static std::vector<std::function<void()>> actions;
    return actions;
}

} // namespace

void AtEnd(std::function<void()> f) { EndActions().push_back(std::move(f)); }

} // namespace kym::displaybench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& actions = kym::displaybench::EndActions();
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        (*it)();
    actions.clear();
    return 0;
}
