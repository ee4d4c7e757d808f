// Many control-plane calls in flight at once, each a coroutine on the worker pool with a client of
// its own (as the asynchronous commands run), against a loopback server that answers each after
// 500 ms. None waits for another, so the whole batch takes about one answer's time. The anchors
// (a Node client, curl --parallel, curl with a URL list) run in tests/bench/http_bench.mjs.

#include "http/http_load.h"
#include "support/loopback_server.h"

#include <benchmark/benchmark.h>

namespace {

void CallsInFlight(benchmark::State& state)
{
    qvlt::testing::LoopbackServer server([](qvlt::testing::Connection& connection) {
        connection.wait(std::chrono::milliseconds(500));
        connection.send(qvlt::testing::http_response("HTTP/1.1 200 OK", R"({"status":"ok"})"));
    });
    std::string const url = server.url("/healthz");
    int failures = 0;
    for (auto _ : state)
        failures += qvlt::testing::calls_in_flight(url, int(state.range(0))).failures;
    state.counters["failures"] = failures;
}

BENCHMARK(CallsInFlight)->Arg(256)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void SequentialSmallReads(benchmark::State& state)
{
    qvlt::testing::LoopbackServer server([](qvlt::testing::Connection& connection) {
        connection.send(qvlt::testing::http_response("HTTP/1.1 200 OK", R"({"status":"ok"})", "Connection: close\r\n"));
    });
    std::string const url = server.url("/healthz");
    int failures = 0;
    for (auto _ : state)
        failures += qvlt::testing::sequential_reads(url, 1).failures;
    state.counters["failures"] = failures;
}

BENCHMARK(SequentialSmallReads)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
