// Record reading plus writing against nlohmann::json parse plus dump of the same bodies, with
// simdjson's DOM parse of them as the floor (it only reads, into buffers its parser keeps) and its
// DOM parse plus serialisation (`simdjson::to_string` of the parsed element) as the anchor that
// does the same work as ours: read a body, write it back as compact text.
// tests/bench/record_bench.mjs runs these under both malloc settings and prints the ratios.

#include "control_plane/records.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace qvlt::control_plane;

// A realistic configuration answer: about 1.4 KB with edge candidates.
std::string device_config_body()
{
    // The body is built in three pieces: the members before the candidates, six candidate objects
    // appended by the loop, then the closing bracket and the remaining members. Adjacent raw
    // literals join into one string.
    std::string body =
        R"({"device_id":"7f3c2a9e-51d4-4c8b-9e0f-2b6a1d3c4e5f","assigned_ip":"10.64.12.34/32",)"
        R"("server_public_key":"hQ3qN0kq8hR9x1mX4b7VvL2pE6sT0yZcWdFgJkLmNoP=","endpoint":"fra-1.edge.example.net:51820",)"
        R"("endpoint_candidates":["fra-1.edge.example.net:51820","ams-2.edge.example.net:51820","par-1.edge.example.net:51820"],)"
        R"("edge_candidates":[)";
    // One region per candidate; the loop below runs exactly six times, so this array and that
    // bound must change together.
    char const* regions[] = {"eu-central", "eu-west", "eu-north", "us-east", "us-west", "ap-south"};
    for (int i = 0; i < 6; ++i) {
        // A comma goes before every element except the first, so the array never ends in a
        // trailing comma, which the reader refuses.
        if (i)
            body += ',';
        // Candidate i gets id "edge-" plus 1000 + i, the i-th region, and an endpoint and key that
        // embed i. For i = 2 that is "edge-1002", "eu-north" and "edge-2.example.net:51820", so no
        // two candidates share text.
        body += R"({"id":"edge-)" + std::to_string(1000 + i) + R"(","region":")" + regions[i] + R"(","endpoint":"edge-)" +
                std::to_string(i) + R"(.example.net:51820","public_key":"pK)" + std::to_string(i) +
                R"(Q3qN0kq8hR9x1mX4b7VvL2pE6sT0yZcWdFgJk="})";
    }
    // Closes the candidate list and adds the rest. "generated_by" is not among the members
    // DeviceConfig writes back, so the reader skips it and the written text is shorter than the
    // body.
    body += R"(],"allowed_ips":"0.0.0.0/0, ::/0","dns":"10.64.0.1, 10.64.0.2","mtu":1420,"persistent_keepalive":25,)"
            R"("config_token":"cfg_9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c","config_token_expires_at":"2026-12-16T12:00:00Z",)"
            R"("generated_by":"control-plane 2.4.1"})";
    return body;
}

// The same with members the record does not declare, nested ones, in the configuration and in
// each candidate, as a newer service may send them.
std::string device_config_nested_body()
{
    // Starts from the plain configuration, so both bodies carry the same declared values and
    // differ only in the undeclared members added here.
    std::string body = device_config_body();
    // The extra member ends in a comma. Inserted right after a candidate's opening brace, it is
    // still followed by that candidate's "id" member, so the object stays valid JSON.
    std::string const extra = R"("labels":{"tier":"pro","flags":[1,2,{"beta":true,"since":"2026-01-01"}]},)";
    // Each search starts past the brace and the text just inserted, so each candidate is extended
    // once. The inserted text holds no {"id": of its own to match.
    for (std::size_t at = body.find(R"({"id":)"); at != std::string::npos; at = body.find(R"({"id":)", at + extra.size() + 1))
        body.insert(at + 1, extra);
    // Goes before the body's final brace with a leading comma, after the last member. Its arrays
    // of arrays and objects must be skipped without being read into the record.
    body.insert(body.size() - 1,
                R"(,"policy":{"routes":[["10.0.0.0/8",{"metric":5}],["fd00::/8",{"metric":7}]],"audit":{"by":"ops"}})");
    return body;
}

// A large edge list: 2,000 edges.
std::string edge_list_body()
{
    std::string body = R"({"edges":[)";
    for (int i = 0; i < 2000; ++i) {
        if (i)
            body += ',';
        std::string const n = std::to_string(i);
        body += R"({"id":"edge-)" + n + R"(","name":"Edge )" + n + R"(","region":"region-)" + std::to_string(i % 12) +
                R"(","public_ip":"203.0.)" + std::to_string(i % 250) + "." + std::to_string(i % 200) + R"(","endpoint":"edge-)" +
                n + R"(.example.net:51820","status":"active","created_at":"2026-01-01T00:00:00Z",)" +
                R"("last_seen":"2026-12-16T06:00:00Z","stale":)" + (i % 7 == 0 ? "true" : "false") + "}";
    }
    body += R"(],"generated_at":"2026-12-16T06:00:05Z","stale_after":"120s"})";
    return body;
}

// The same list with a non-ASCII name in every edge.
std::string edge_list_names_body()
{
    std::string body = edge_list_body();
    // Offset 8 skips the "name":" prefix to the word Edge, and only its four bytes are replaced,
    // so the space and number after it remain. The replacement holds no quote, so searching again
    // from at + 1 finds the next edge's name.
    for (std::size_t at = body.find(R"("name":"Edge )"); at != std::string::npos; at = body.find(R"("name":"Edge )", at + 1))
        body.replace(at + 8, 4,
                     "\xc3\x89"
                     "dge Z\xc3\xbc"
                     "rich \xe6\x9d\xb1\xe4\xba\xac");
    return body;
}

// The same list with every name ending in an escaped letter ("Edge 12 \u00e9") and ", " between
// members and elements, as a server whose writer escapes non-ASCII and spaces its separators sends it.
std::string edge_list_escaped_names_body()
{
    std::string const plain = edge_list_body();
    std::string body;
    // Only a capacity hint for the added blanks and escapes; the loop appends whatever the real
    // size turns out to be.
    body.reserve(plain.size() * 5 / 4);
    std::size_t const name_size = std::string_view(R"("name":"Edge )").size();
    for (std::size_t at = 0; at < plain.size(); ++at) {
        // No text of the list holds a comma: every comma is a separator.
        body += plain[at];
        // Each comma gets a blank after it, giving ", " between members and between elements.
        if (plain[at] == ',')
            body += ' ';
        else if (plain.compare(at, name_size, R"("name":"Edge )") == 0) {
            std::size_t const close = plain.find('"', at + name_size);
            body.append(plain, at + 1, close - at - 1);
            body += " \\u00e9";
            at = close - 1;
        }
    }
    return body;
}

template <class T>
void ours(benchmark::State& state, std::string const& body)
{
    for (auto _ : state) {
        // Each pass reads the body into a record and writes it back. A failed read aborts, so a
        // body the reader refuses can never show up as a fast time.
        auto record = parse_record<T>(body);
        if (!record)
            std::abort();
        std::string text = write_record(*record);
        benchmark::DoNotOptimize(text);
    }
    // Bytes are counted from the input body in every variant. The throughputs for one body can
    // then be divided into ratios, although the written texts differ in length.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}

void theirs(benchmark::State& state, std::string const& body)
{
    for (auto _ : state) {
        // Parses into a full JSON value and dumps it compact. It keeps the undeclared members the
        // record drops, so it writes more text than ours on the nested body.
        auto value = nlohmann::json::parse(body);
        std::string text = value.dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}

void dom_parse(benchmark::State& state, std::string const& body)
{
    // The parser and the padded copy are made once, before the timed loop. The copy into padded
    // memory is not measured, and the parser's buffers are reused from pass to pass.
    simdjson::dom::parser parser;
    simdjson::padded_string const padded(body);
    for (auto _ : state) {
        simdjson::dom::element root;
        // A parse error aborts, as in ours, so every variant times only successful reads.
        if (parser.parse(padded).get(root) != simdjson::SUCCESS)
            std::abort();
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}

void dom_parse_write(benchmark::State& state, std::string const& body)
{
    simdjson::dom::parser parser;
    simdjson::padded_string const padded(body);
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS)
            std::abort();
        // to_string writes the parsed element back as compact text, the same work as write_record
        // but over all members rather than only the declared ones.
        std::string text = simdjson::to_string(root);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}

// Each body is built when its benchmark function is entered, before the timed loop, so building
// the text is never measured.
void DeviceConfig_ReadWrite(benchmark::State& state) { ours<DeviceConfig>(state, device_config_body()); }
void DeviceConfig_NlohmannParseDump(benchmark::State& state) { theirs(state, device_config_body()); }
void DeviceConfig_SimdjsonDomParse(benchmark::State& state) { dom_parse(state, device_config_body()); }
void DeviceConfig_SimdjsonDomParseWrite(benchmark::State& state) { dom_parse_write(state, device_config_body()); }
void EdgeList2000_ReadWrite(benchmark::State& state) { ours<EdgeListResponse>(state, edge_list_body()); }
void EdgeList2000_NlohmannParseDump(benchmark::State& state) { theirs(state, edge_list_body()); }
void EdgeList2000_SimdjsonDomParse(benchmark::State& state) { dom_parse(state, edge_list_body()); }
void EdgeList2000_SimdjsonDomParseWrite(benchmark::State& state) { dom_parse_write(state, edge_list_body()); }

void EdgeList2000EscapedNames_ReadWrite(benchmark::State& state)
{
    ours<EdgeListResponse>(state, edge_list_escaped_names_body());
}
void EdgeList2000EscapedNames_NlohmannParseDump(benchmark::State& state) { theirs(state, edge_list_escaped_names_body()); }
void EdgeList2000EscapedNames_SimdjsonDomParse(benchmark::State& state) { dom_parse(state, edge_list_escaped_names_body()); }
void EdgeList2000EscapedNames_SimdjsonDomParseWrite(benchmark::State& state)
{
    dom_parse_write(state, edge_list_escaped_names_body());
}

void DeviceConfigNested_ReadWrite(benchmark::State& state) { ours<DeviceConfig>(state, device_config_nested_body()); }
void DeviceConfigNested_NlohmannParseDump(benchmark::State& state) { theirs(state, device_config_nested_body()); }
void DeviceConfigNested_SimdjsonDomParse(benchmark::State& state) { dom_parse(state, device_config_nested_body()); }
void DeviceConfigNested_SimdjsonDomParseWrite(benchmark::State& state) { dom_parse_write(state, device_config_nested_body()); }
void EdgeList2000Names_ReadWrite(benchmark::State& state) { ours<EdgeListResponse>(state, edge_list_names_body()); }
void EdgeList2000Names_NlohmannParseDump(benchmark::State& state) { theirs(state, edge_list_names_body()); }
void EdgeList2000Names_SimdjsonDomParse(benchmark::State& state) { dom_parse(state, edge_list_names_body()); }
void EdgeList2000Names_SimdjsonDomParseWrite(benchmark::State& state) { dom_parse_write(state, edge_list_names_body()); }

// Registration order, not definition order, sets the order of the report: the four variants of
// each body appear together.
BENCHMARK(DeviceConfig_ReadWrite);
BENCHMARK(DeviceConfig_NlohmannParseDump);
BENCHMARK(DeviceConfig_SimdjsonDomParse);
BENCHMARK(DeviceConfig_SimdjsonDomParseWrite);
BENCHMARK(EdgeList2000_ReadWrite);
BENCHMARK(EdgeList2000_NlohmannParseDump);
BENCHMARK(EdgeList2000_SimdjsonDomParse);
BENCHMARK(EdgeList2000_SimdjsonDomParseWrite);
BENCHMARK(DeviceConfigNested_ReadWrite);
BENCHMARK(DeviceConfigNested_NlohmannParseDump);
BENCHMARK(DeviceConfigNested_SimdjsonDomParse);
BENCHMARK(DeviceConfigNested_SimdjsonDomParseWrite);
BENCHMARK(EdgeList2000Names_ReadWrite);
BENCHMARK(EdgeList2000Names_NlohmannParseDump);
BENCHMARK(EdgeList2000Names_SimdjsonDomParse);
BENCHMARK(EdgeList2000Names_SimdjsonDomParseWrite);
BENCHMARK(EdgeList2000EscapedNames_ReadWrite);
BENCHMARK(EdgeList2000EscapedNames_NlohmannParseDump);
BENCHMARK(EdgeList2000EscapedNames_SimdjsonDomParse);
BENCHMARK(EdgeList2000EscapedNames_SimdjsonDomParseWrite);

} // namespace
