// Effects benchmarks; the topics live in effects_bench_*.cpp.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
