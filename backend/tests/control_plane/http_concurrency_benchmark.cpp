// Many control-plane calls in flight at once: 256 calls, each with its own client on its own
// thread (as the asynchronous commands run), against a loopback server that answers each after
// 500 ms. None waits for another, so the whole batch takes about one answer's time.

#include "control_plane/http_client.h"

#include "loopback_server.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace qvlt::control_plane;

void Calls256InFlight(benchmark::State& state)
{
    qvlt::testing::LoopbackServer server([](qvlt::testing::Connection& connection) {
        connection.wait(std::chrono::milliseconds(500));
        connection.send(qvlt::testing::http_response("HTTP/1.1 200 OK", R"({"status":"ok"})"));
    });
    std::string const url = server.url("/healthz");
    auto const no_environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    int const calls = int(state.range(0));
    std::atomic<int> failures{0};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        threads.reserve(std::size_t(calls));
        for (int i = 0; i < calls; ++i)
            threads.emplace_back([&] {
                auto client = make_http_client(no_environment);
                auto response = client->send(Request::get(url));
                if (!response || response->status != 200)
                    ++failures;
            });
        for (auto& thread : threads)
            thread.join();
    }
    state.counters["failures"] = failures.load();
}

BENCHMARK(Calls256InFlight)->Arg(256)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
