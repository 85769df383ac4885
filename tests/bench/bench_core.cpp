// The search core's whole run against grid generation alone: the random draws
// are the part no implementation avoids, so the ratio shows what the wave and
// the trace add on top.
#include "search.h"

#include <benchmark/benchmark.h>

static void BM_generate_only(benchmark::State& state)
{
    SEARCH_STATE s;
    unsigned seed = 0;
    for (auto _ : state) {
        generate_grid(s, seed++);
        benchmark::DoNotOptimize(s.fr);
    }
}
BENCHMARK(BM_generate_only);

static void BM_whole_run(benchmark::State& state)
{
    SEARCH_STATE s;
    unsigned seed = 0;
    for (auto _ : state) {
        generate_grid(s, seed++);
        spread_wave(s);
        if (s.flag_1 == 1)
            trace_path(s);
        benchmark::DoNotOptimize(s.path_array[0][0]);
    }
}
BENCHMARK(BM_whole_run);

BENCHMARK_MAIN();
