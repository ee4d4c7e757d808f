// generate_keys in process: random draw, X25519 derivation, two base64 texts.

#include "platform/system.h"
#include "wireguard/key_pair.h"

#include <benchmark/benchmark.h>

static void generate_keys(benchmark::State& state)
{
    auto& os = qvlt::platform::real_system();
    for (auto _ : state) {
        auto pair = qvlt::wireguard::generate_key_pair(os);
        benchmark::DoNotOptimize(pair);
    }
}
BENCHMARK(generate_keys)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
