// The UTF-8 check of a response body (is_valid_utf8, which decode_body runs over every body)
// against two anchors in the same run: a plain byte-at-a-time check of the same rules (the check
// as it was before it read ASCII by words) and simdjson's own validation (SIMD, the floor). Bodies
// of 12 MB: the 50,000-edge answer's shape (all ASCII), and the same with a two-byte letter in every
// name (the byte loop then runs for each sequence), and text that is all non-ASCII (Cyrillic).
// Usage: build/test/tests/base/base_benchmarks [--benchmark_repetitions=5]

#include "base/text.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <string>

namespace {

std::string edges_body(char const* name_letter)
{
    std::string body = R"({"edges":[)";
    for (int i = 1; body.size() < 12'000'000; ++i) {
        char record[320];
        std::snprintf(record, sizeof record,
                      R"(%s{"id":"edge-%06d","name":"Edge us-east-1 %d%s","region":"us-east-1","public_ip":"198.51.100.%d",)"
                      R"("wg_public_key":"hQ3qN0kq8hR9x1mX4b7VvL2pE6sT0yZcWdFgJkLmNoP=","wg_port":51820,"status":"active",)"
                      R"("last_seen_at":"2024-05-01T12:00:00Z","load":0.25})",
                      i == 1 ? "" : ",", i, i, name_letter, i % 250);
        body += record;
    }
    return body + "]}";
}

std::string cyrillic_body()
{
    std::string body;
    while (body.size() < 12'000'000)
        body += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "; // "Привет "
    return body;
}

// The same rules as is_valid_utf8, one byte at a time: the anchor that the word-wise ASCII run
// must beat.
bool byte_loop_utf8(std::string_view s)
{
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto const b0 = static_cast<unsigned char>(s[pos]);
        if (b0 < 0x80) {
            ++pos;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF)
            need = 1;
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            lo = b0 == 0xE0 ? 0xA0 : 0x80;
            hi = b0 == 0xED ? 0x9F : 0xBF;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            lo = b0 == 0xF0 ? 0x90 : 0x80;
            hi = b0 == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        for (std::size_t i = 1; i <= need; ++i) {
            if (pos + i >= s.size())
                return false;
            auto const b = static_cast<unsigned char>(s[pos + i]);
            if (b < lo || b > hi)
                return false;
            lo = 0x80;
            hi = 0xBF;
        }
        pos += need + 1;
    }
    return true;
}

std::string const& body(int which)
{
    static std::string const bodies[] = {edges_body(""), edges_body("\xC3\xA9"), cyrillic_body()};
    return bodies[which];
}

char const* const labels[] = {"edges, ASCII", "edges, one 2-byte letter each", "Cyrillic"};

template <class Check>
void run(benchmark::State& state, Check check)
{
    std::string const& text = body(int(state.range(0)));
    for (auto _ : state) {
        bool const valid = check(text);
        if (!valid)
            state.SkipWithError("the body is valid UTF-8");
        benchmark::DoNotOptimize(valid);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
    state.SetLabel(labels[state.range(0)]);
}

void IsValidUtf8(benchmark::State& state)
{
    run(state, [](std::string const& t) { return qvlt::is_valid_utf8(t); });
}
void ByteLoopAnchor(benchmark::State& state)
{
    run(state, [](std::string const& t) { return byte_loop_utf8(t); });
}
void SimdjsonFloor(benchmark::State& state)
{
    run(state, [](std::string const& t) { return simdjson::validate_utf8(t.data(), t.size()); });
}

BENCHMARK(IsValidUtf8)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(ByteLoopAnchor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(SimdjsonFloor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
