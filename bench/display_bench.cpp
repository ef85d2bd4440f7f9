// Display engine benchmarks; the topics live in display_bench_*.cpp.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
