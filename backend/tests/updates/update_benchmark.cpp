// Updater benchmarks (built, not run by ctest):
//   Verify/*           our minisign check of a 256 MiB package, in memory and with reading the file,
//                      against `minisign -V` on the same files in the same run
//   DownloadPeakMemory qvlt-invoke install_update of a 256 MiB package from a loopback TLS server;
//                      reports the child's peak resident size and its ratio to the package size

#include "updates/minisign.h"

#include "base/json.h"
#include "platform/system.h"
#include "support/minisign.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/tls_server.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>

#include <random>

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// 256 << 20 is 268435456 bytes, that is 256 MiB, a multiple of 8 as the fill loop below needs.
constexpr std::size_t package_size = std::size_t(256) << 20;

// Holds the package in memory and on disk in folder, along with the text of both signatures and
// the base64 public key. Building it once serves every benchmark.
struct Files {
    TempFolder folder;
    std::string package; // "MZ" and pseudo-random bytes
    // prehashed and legacy hold the signature text that is also on disk as prehashed.minisig and
    // legacy.minisig, read by the minisign comparison.
    std::string prehashed;
    std::string legacy;
    std::string public_key;

    Files()
    {
        package.resize(package_size);
        // A fixed seed gives the same bytes on every run. The condition i + 8 <= size stops
        // exactly at the end because the size is a multiple of 8, so every byte is filled.
        std::mt19937_64 random(12);
        for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
            auto const value = random();
            std::memcpy(package.data() + i, &value, 8);
        }
        package[0] = 'M', package[1] = 'Z';
        write_file(folder / "package.exe", package);
        legacy = minisign_sign(test_secret_key(), folder / "package.exe", "legacy", true);
        // The legacy signature is left beside the package as package.exe.minisig; moving it to its
        // own name keeps both signature files side by side for minisign -V.
        std::filesystem::rename(folder / "package.exe.minisig", folder / "legacy.minisig");
        prehashed = minisign_sign(test_secret_key(), folder / "package.exe", "prehashed");
        write_file(folder / "prehashed.minisig", prehashed);
        // The same base64 form is passed to verify_minisign in the benchmarks below.
        public_key = base64(read_file(test_public_key()));
    }
};

// The function-local static builds the 256 MiB package and both signatures on first use. That
// first call comes before each benchmark's timed loop, so the cost is not timed.
Files& files()
{
    static Files made;
    return made;
}

// One read into a buffer of the file's size, as the updater holds a package.
std::string read_whole(std::filesystem::path const& path)
{
    // The buffer is sized from file_size before reading, and resize(n) trims it if fread returns
    // fewer bytes.
    std::string bytes(std::filesystem::file_size(path), '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    auto const n = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    bytes.resize(n);
    return bytes;
}

std::span<std::uint8_t const> bytes_of(std::string const& text)
{
    // A view over the string's own bytes, with no copy, so only verification is timed.
    return {reinterpret_cast<std::uint8_t const*>(text.data()), text.size()};
}

void verify_in_memory(benchmark::State& state, bool legacy)
{
    auto& f = files();
    // Encoded once, outside the loop, so each iteration times only verify_minisign.
    auto const signature = base64(legacy ? f.legacy : f.prehashed);
    for (auto _ : state) {
        auto verified = updates::verify_minisign(f.public_key, signature, bytes_of(f.package));
        if (!verified)
            state.SkipWithError(verified.error_text().c_str());
    }
    // Bytes processed are iterations times 256 MiB, which makes the report show throughput in
    // bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_size));
}

void verify_from_file(benchmark::State& state, bool legacy)
{
    auto& f = files();
    auto const signature = base64(legacy ? f.legacy : f.prehashed);
    for (auto _ : state) {
        // Reading inside the loop makes each iteration include a full read of the file into a
        // fresh buffer.
        auto const package = read_whole(f.folder / "package.exe");
        auto verified = updates::verify_minisign(f.public_key, signature, bytes_of(package));
        if (!verified)
            state.SkipWithError(verified.error_text().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_size));
}

void verify_with_minisign(benchmark::State& state, bool legacy)
{
    auto& f = files();
    auto& system = platform::real_system();
    // If minisign is not found on the search path, /usr/bin/minisign is tried.
    auto const minisign = system.find_program("minisign").value_or("/usr/bin/minisign");
    std::vector<std::string> const argv = {minisign,
                                           "-V",
                                           "-q",
                                           "-p",
                                           test_public_key().string(),
                                           "-m",
                                           f.folder / "package.exe",
                                           "-x",
                                           f.folder / (legacy ? "legacy.minisig" : "prehashed.minisig")};
    for (auto _ : state) {
        // Each iteration starts a new minisign process, so these times include process start-up.
        auto run = system.run_captured(argv);
        if (!run || !run->status.success())
            state.SkipWithError("minisign -V failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package_size));
}

void download_peak_memory(benchmark::State& state)
{
    auto& f = files();
    // temp becomes the child's TMPDIR, tools holds the fake xdg-open placed first on PATH, and
    // records receives the fake tool's records, the child's output and the peak file.
    TempFolder temp, tools, records;
    // With tools first on PATH, xdg-open in the child resolves to the fake tool.
    std::filesystem::create_symlink(source_dir() / "tests/fakes/fake-tool", tools / "xdg-open");
    TlsServer server;
    // The manifest offers version 9.0.0, which is above the current version. It points at /p.exe
    // on the same server and carries the prehashed signature.
    server.answer("/update.json", 200,
                  Json({{"version", "9.0.0"}, {"url", server.url("/p.exe")}, {"signature", base64(f.prehashed)}}).dump());
    server.route("/p.exe", [&](httplib::Request const&, httplib::Response& response) {
        // The body is sent from f.package at most 65536 bytes per call. The library calls the
        // provider again with a later offset until the declared size has been sent.
        response.set_content_provider(f.package.size(), "application/octet-stream",
                                      [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          sink.write(f.package.data() + offset, std::min<std::size_t>(length, 1 << 16));
                                          return true;
                                      });
    });
    // env sets the child's variables: SSL_CERT_FILE makes the test CA trusted, and the endpoint
    // override points the updater at this server. The arguments are then qvlt-invoke
    // install_update with an empty JSON object.
    std::vector<std::string> const argv = {"/usr/bin/env",
                                           "SSL_CERT_FILE=" + test_certificates().ca_file.string(),
                                           "TMPDIR=" + temp.path(),
                                           "FAKE_TOOL_DIR=" + records.path(),
                                           "PATH=" + tools.path() + ":/usr/bin:/bin",
                                           "QUORVELT_UPDATER_ENDPOINTS=" + server.url("/update.json"),
                                           (build_dir() / "src/shell/qvlt-invoke").string(),
                                           "install_update",
                                           "{}"};
    // A small Python parent runs the install and reports its child's peak: a child spawned straight
    // from this process would inherit this process's own peak (the 256 MiB package it serves) at exec.
    auto const output = records / "out.jsonl";
    auto const peak_file = records / "peak.txt";
    // In the script, sys.argv[1] is the output file, sys.argv[2] is the peak file and sys.argv[3:]
    // is the command. RUSAGE_CHILDREN reports the largest resident size among the script's
    // waited-for children, and the script's exit code is the command's.
    std::vector<std::string> wrapper = {
        "/usr/bin/python3", "-c",
        "import resource, subprocess, sys\n"
        "with open(sys.argv[1], 'wb') as out:\n"
        "    code = subprocess.run(sys.argv[3:], stdin=subprocess.DEVNULL, stdout=out).returncode\n"
        "open(sys.argv[2], 'w').write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n"
        "sys.exit(code)\n",
        output, peak_file};
    // Appending argv places the command at sys.argv[3:].
    wrapper.insert(wrapper.end(), argv.begin(), argv.end());
    for (auto _ : state) {
        auto run = platform::real_system().run_captured(wrapper);
        // A run counts as failed if the wrapper fails or exits non-zero, or if the child's output
        // contains an "err" key.
        if (!run || !run->status.success() || read_file(output).find("\"err\"") != std::string::npos)
            state.SkipWithError("install_update failed");
    }
    rusage usage{};
    // Prefixing "0" lets stol return 0 rather than throw when the peak file is empty, and "012345"
    // still reads as 12345. The value is in KiB and is multiplied by 1024 below.
    usage.ru_maxrss = std::stol("0" + read_file(peak_file)); // KiB
    double const peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
    state.counters["peak_MiB"] = peak / (1 << 20);
    // For example, a peak of 300 MiB gives peak_MiB 300 and peak_per_package 300 / 256, about
    // 1.17.
    state.counters["peak_per_package"] = peak / static_cast<double>(package_size);
}

} // namespace

// Each repetition runs for at least 2 seconds of wall time, and only the aggregates over three
// repetitions are reported. The same settings hold for all six verify benchmarks.
BENCHMARK_CAPTURE(verify_in_memory, prehashed, false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(verify_from_file, prehashed, false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(verify_with_minisign, prehashed, false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
// These legacy variants repeat the three above with the legacy signature.
BENCHMARK_CAPTURE(verify_in_memory, legacy, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(verify_from_file, legacy, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(verify_with_minisign, legacy, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
// A single iteration, because each one starts a full install that downloads 256 MiB.
BENCHMARK(download_peak_memory)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
