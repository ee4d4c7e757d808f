// protect_secret then unprotect_secret of a 1 KB text, through the command bodies with the real key
// file (each call reads it, as the commands do).

#include "support/invoke.h"
#include "support/temp_folder.h"

#include <benchmark/benchmark.h>

using namespace qvlt;

static void protect_then_unprotect_1kb(benchmark::State& state)
{
    qvlt::testing::TempFolder home;
    auto os = platform::make_system({{"HOME", home.path()}});
    qvlt::testing::BodyContext body(*os);
    auto const args = to_text(Json{{"text", std::string(1024, 's')}});
    for (auto _ : state) {
        auto sealed = qvlt::testing::call(body.ctx, "protect_secret", args);
        auto opened = qvlt::testing::call(body.ctx, "unprotect_secret", to_text(Json{{"text", *sealed}}));
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(protect_then_unprotect_1kb)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
