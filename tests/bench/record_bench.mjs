// Benchmark of the record reader and writer (not run by ./test.sh): read plus write of a
// DeviceConfig and of a 2,000-edge EdgeListResponse against nlohmann's parse plus dump of the same
// bodies and against simdjson's DOM parse plus serialisation (`simdjson::to_string`), the anchor
// that does the same work, with simdjson's DOM parse alone as the floor, all in one run of
// control_plane_benchmarks. The run is made twice: with glibc's malloc as it comes, whose heap is
// trimmed and grown again around large blocks, and with its mmap and trim thresholds raised, so
// that a figure that hangs on the allocator shows. Then each contender runs alone in a fresh
// process with the default malloc, the three interleaved, one process each a round: the target is
// ours at most 1.25 times the anchor there in the median, and no round above 1.5. Prints the
// medians and the ratios.
// Usage: [taskset -c 0,1] QVLT_BUILD_DIR=build/test node tests/bench/record_bench.mjs [repetitions=7]
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { buildDir } from "../e2e/harness.js";

const repetitions = Number(process.argv[2] ?? 7);
const program = join(buildDir, "tests/control_plane/control_plane_benchmarks");
const settings = [
  ["glibc malloc default", ""],
  ["thresholds raised", "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=268435456"],
];
// DeviceConfigNested: undeclared members, nested ones, in the configuration and each candidate;
// EdgeList2000Names: a non-ASCII name in every edge; EdgeList2000EscapedNames: every name ending in
// an escaped letter ("Edge 12 \u00e9"), with ", " between members and elements.
const bodies = ["DeviceConfig", "EdgeList2000", "DeviceConfigNested", "EdgeList2000Names", "EdgeList2000EscapedNames"];
const kinds = ["ReadWrite", "NlohmannParseDump", "SimdjsonDomParseWrite", "SimdjsonDomParse"];

function run(tunables, filter = `^(${bodies.join("|")})_`, reps = repetitions) {
  const env = { ...process.env };
  if (tunables) env.GLIBC_TUNABLES = tunables;
  else delete env.GLIBC_TUNABLES;
  const out = execFileSync(
    program,
    [
      `--benchmark_filter=${filter}`,
      `--benchmark_repetitions=${reps}`,
      "--benchmark_enable_random_interleaving=true",
      "--benchmark_report_aggregates_only=true",
      "--benchmark_format=json",
    ],
    { env, encoding: "utf8", stdio: ["ignore", "pipe", "inherit"], maxBuffer: 1 << 24 },
  );
  const medians = new Map();
  // One repetition reports no aggregates: its one figure is the median.
  for (const b of JSON.parse(out).benchmarks)
    if (b.aggregate_name === "median" || reps === 1) medians.set(b.run_name, b.cpu_time * { ns: 1e-6, us: 1e-3, ms: 1 }[b.time_unit]);
  return medians;
}

const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
console.log(`load average before the runs: ${load} (${(await import("node:os")).cpus().length} cores)`);
const ms = (v) => (v < 0.1 ? `${(v * 1000).toFixed(2)} us` : `${v.toFixed(3)} ms`);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
for (const [name, tunables] of settings) {
  const medians = run(tunables);
  console.log(`\n${name}${tunables ? ` (GLIBC_TUNABLES=${tunables})` : ""}, median CPU time of ${repetitions}:`);
  for (const body of bodies) {
    const [ours, nlohmann, anchor, floor] = kinds.map((kind) => medians.get(`${body}_${kind}`));
    console.log(
      `  ${body}: read+write ${ms(ours)}, nlohmann parse+dump ${ms(nlohmann)} ` +
        `(ours ${(nlohmann / ours).toFixed(2)} times faster), simdjson DOM parse+to_string ${ms(anchor)} ` +
        `(ours ${(ours / anchor).toFixed(2)} times the anchor), simdjson DOM parse ${ms(floor)} ` +
        `(ours ${(ours / floor).toFixed(1)} times the floor)`,
    );
  }
}
// Each one alone in a fresh process, with the default malloc: then no other benchmark's large
// blocks have raised glibc's dynamic mmap and trim thresholds first. The contenders take turns,
// one process each per round.
const alone = ["ReadWrite", "NlohmannParseDump", "SimdjsonDomParseWrite"];
console.log(`\nglibc malloc default, each alone in a fresh process, interleaved, median CPU time of ${repetitions} processes:`);
for (const body of bodies) {
  const figures = new Map(alone.map((kind) => [kind, []]));
  for (let round = 0; round < repetitions; round++)
    for (const kind of alone) figures.get(kind).push(run("", `^${body}_${kind}$`, 1).get(`${body}_${kind}`));
  const [ours, nlohmann, anchor] = alone.map((kind) => median(figures.get(kind)));
  const ratio = ours / anchor;
  // Round by round, each process of ours against the anchor's of the same round.
  const rounds = figures.get("ReadWrite").map((v, i) => v / figures.get("SimdjsonDomParseWrite")[i]);
  const worst = Math.max(...rounds);
  // Each contender's own spread, its slowest round over its fastest: a round's ratio can only be
  // as steady as the two figures in it.
  const spread = (kind) => (Math.max(...figures.get(kind)) / Math.min(...figures.get(kind))).toFixed(2);
  console.log(
    `  ${body}: read+write ${ms(ours)}, nlohmann parse+dump ${ms(nlohmann)} (ours ${(nlohmann / ours).toFixed(2)} times faster), ` +
      `simdjson DOM parse+to_string ${ms(anchor)}: ours ${ratio.toFixed(2)} times the anchor ` +
      `(target 1.25, ${ratio <= 1.25 ? "within" : "OVER"}); rounds ${Math.min(...rounds).toFixed(2)} to ${worst.toFixed(2)} ` +
      `(never above 1.5: ${worst <= 1.5 ? "within" : "OVER"}); slowest over fastest round: ours ${spread("ReadWrite")}, ` +
      `simdjson ${spread("SimdjsonDomParseWrite")}`,
  );
}
console.log(`\nload average after the runs: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
