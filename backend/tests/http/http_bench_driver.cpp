// The project's side of tests/bench/http_bench.mjs: many GETs of one URL through the real client
// and runtime, all in flight at once or one after another, with the time, the peak number of
// threads and the peak resident memory of this process.
//
//   http_bench_driver inflight URL CALLS     all calls started at once
//   http_bench_driver sequential URL CALLS   one call after another, a fresh client each
//   http_bench_driver body URL 1             one plain read of a large body (for its peak memory)
//
// Prints one JSON line: {"ms":...,"cpu_ms":...,"sampler_cpu_ms":...,"failures":...,
// "first_error":"...","peak_threads":...,"idle_rss_kib":...,"peak_rss_kib":...}. CPU time is this
// process's user and system time over the batch, less that of the thread that counts the threads
// (also given): with 2,000 calls in flight it reads /proc every 5 ms, 25 to 37 ms of CPU, 4 to 7 %
// of the batch's, which no anchor pays.

#include "http/http_load.h"

#include "control_plane/records.h"

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

double cpu_ms()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto const ms = [](timeval const& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

long status_kib(char const* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

std::string json_text(std::string const& text)
{
    std::string out = "\"";
    for (char const c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: http_bench_driver inflight|sequential URL CALLS\n");
        return 2;
    }
    std::string const mode = argv[1];
    std::string const url = argv[2];
    int const calls = std::atoi(argv[3]);
    // The runtime's start (and its raised descriptor limit) belongs to the process's start, not to
    // the batch.
    (void)qvlt::async_runtime().post([] {});
    long const idle_rss = status_kib("VmRSS:");

    std::atomic<bool> sampling{true};
    std::atomic<std::size_t> peak_threads{0};
    double sampler_cpu = 0; // read after the join
    std::thread sampler([&] {
        while (sampling.load()) {
            std::size_t const now = qvlt::testing::threads_of_this_process() - 1; // less the sampler itself
            if (now > peak_threads.load())
                peak_threads = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        timespec own{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
        sampler_cpu = double(own.tv_sec) * 1000.0 + double(own.tv_nsec) / 1e6;
    });
    auto const start = std::chrono::steady_clock::now();
    double const cpu_start = cpu_ms();
    qvlt::testing::LoadResult result;
    if (mode == "sequential")
        result = qvlt::testing::sequential_reads(url, calls);
    else if (mode == "body") {
        auto client = qvlt::http::make_http_client([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
        auto read = qvlt::block_on(qvlt::control_plane::get_json<qvlt::control_plane::HealthResponse>(*client, url));
        if (!read) {
            result.failures = 1;
            result.first_error = read.error_text();
        }
    } else
        result = qvlt::testing::calls_in_flight(url, calls);
    double const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    sampling = false;
    sampler.join();
    double const cpu = cpu_ms() - cpu_start - sampler_cpu;
    std::printf("{\"ms\":%.1f,\"cpu_ms\":%.1f,\"sampler_cpu_ms\":%.1f,\"failures\":%d,\"first_error\":%s,"
                "\"peak_threads\":%zu,\"idle_rss_kib\":%ld,\"peak_rss_kib\":%ld}\n",
                ms, cpu, sampler_cpu, result.failures, json_text(result.first_error).c_str(), peak_threads.load(), idle_rss,
                status_kib("VmHWM:"));
    std::fflush(stdout);
    std::_Exit(0); // suspended work of the process's runtime is not torn down
}
