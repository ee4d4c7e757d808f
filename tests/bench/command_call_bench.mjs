// One control-plane command against curl (not run by ./test.sh): sequential `fetch_edge_summary`
// calls through `qvlt-invoke --stdin` (one line written, its answer read, then the next line)
// against `curl` in one process with a URL list and `Connection: close`, both reading
// /v1/edges/summary from the local control plane, interleaved round by round. Wall time is the
// whole run of each process (its start included), CPU time its user plus system time from GNU
// time (every thread of the process). Also printed, for where the time goes: the client alone
// (tests/http/http_bench_driver, sequential reads in one process) and the pipe road alone
// (get_app_version, a synchronous command, driven the same way as the command).
// With QVLT_BASELINE_BUILD_DIR set, that build's qvlt-invoke runs the command too, in the same
// rounds, as a third contender (an earlier version, for a before-and-after figure).
// Also per call: the local control plane's CPU time (user plus system, from /proc) while it served
// each contender, since on a few cores the server's work is the calls' wall time too.
// Per call, for the command (and the baseline): the involuntary and voluntary context switches
// (GNU time), and the system calls of one more run of each under `perf stat`
// (raw_syscalls:sys_enter, every thread; a run of its own, since counting slows each call).
// The load is the machine's; to see the pool on few cores, pin the whole benchmark:
// `taskset -c 6,7 node tests/bench/command_call_bench.mjs`.
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/command_call_bench.mjs [calls=5000] [rounds=5]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir, startControlPlane } from "../e2e/harness.js";

const calls = Number(process.argv[2] ?? 5000);
const rounds = Number(process.argv[3] ?? 5);
const tool = join(buildDir, "src/shell/qvlt-invoke");
const driver = join(buildDir, "tests/http/http_bench_driver");
const baseline = process.env.QVLT_BASELINE_BUILD_DIR && join(process.env.QVLT_BASELINE_BUILD_DIR, "src/shell/qvlt-invoke");
const scratch = mkdtempSync(join(tmpdir(), "qvlt-command-bench-"));

// Runs `argv` under GNU time; `drive(child)` feeds it and resolves when it has what it wanted.
// Gives the wall time of the whole run and the CPU time of the process, in ms.
async function timed(argv, drive = async () => {}, { syscalls = false } = {}) {
  const report = join(scratch, "time.txt");
  const counted = join(scratch, "perf.csv");
  const start = process.hrtime.bigint();
  const timeArgv = ["/usr/bin/time", "-f", "%U %S %c %w", "-o", report, ...argv];
  const child = syscalls
    ? spawn("perf", ["stat", "-x,", "-e", "raw_syscalls:sys_enter", "-o", counted, "--", ...timeArgv], {
        stdio: ["pipe", "pipe", "inherit"],
      })
    : spawn(timeArgv[0], timeArgv.slice(1), { stdio: ["pipe", "pipe", "inherit"] });
  const closed = new Promise((resolve) => child.on("close", resolve));
  const driven = await drive(child);
  const code = await closed;
  const wall = Number(process.hrtime.bigint() - start) / 1e6;
  if (code !== 0) throw new Error(`${argv[0]} ended with ${code}`);
  const [user, system, involuntary, voluntary] = readFileSync(report, "utf8").trim().split("\n").pop().split(" ").map(Number);
  const calls = syscalls
    ? Number(
        readFileSync(counted, "utf8")
          .split("\n")
          .find((row) => row.includes("raw_syscalls:sys_enter"))
          .split(",")[0],
      )
    : NaN;
  return { wall, cpu: (user + system) * 1000, involuntary, voluntary, syscalls: calls, driven };
}

// One request line at a time: the next is written when the answer to the last has arrived.
function sequentialLines(line, count, check) {
  return (child) =>
    new Promise((resolve, reject) => {
      let sent = 0;
      let answered = 0;
      let pending = "";
      const next = () => child.stdin.write(line(sent++));
      child.stdout.setEncoding("utf8");
      child.stdout.on("data", (chunk) => {
        pending += chunk;
        for (let end = pending.indexOf("\n"); end >= 0; end = pending.indexOf("\n")) {
          const answer = pending.slice(0, end);
          pending = pending.slice(end + 1);
          if (!check(answer)) {
            child.stdin.end();
            reject(new Error(`unexpected answer: ${answer.slice(0, 200)}`));
            return;
          }
          if (++answered === count) {
            child.stdin.end();
            resolve(answered);
          } else next();
        }
      });
      next();
    });
}

const { child: controlPlane, api: served } = await startControlPlane();
const api = process.env.QVLT_BENCH_HOST ? served.replace("127.0.0.1", process.env.QVLT_BENCH_HOST) : served;
const summaryUrl = `${api}/v1/edges/summary`;
const command = (id) => `{"id":${id},"cmd":"fetch_edge_summary","args":{"base_url":"${api}"}}\n`;
const version = (id) => `{"id":${id},"cmd":"get_app_version","args":{}}\n`;
const curlConfig = join(scratch, "urls.cfg");
writeFileSync(curlConfig, `url = "${summaryUrl}"\noutput = "/dev/null"\n`.repeat(calls));

// The control plane's user plus system time so far, in ms (/proc/PID/stat counts in clock ticks of
// 10 ms on these machines).
const serverCpu = () => {
  const fields = readFileSync(`/proc/${controlPlane.pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) * 10;
};
// `run` with the control plane's CPU over it added to its figures as `server`.
async function withServerCpu(run) {
  const before = serverCpu();
  const figures = await run();
  return { ...figures, server: serverCpu() - before };
}

const runs = { command: [], curl: [], client: [], road: [], baseline: [] };
try {
  // The answer the command gives, checked once: the benchmark must time a command that worked.
  const first = await timed(
    [tool, "--stdin"],
    sequentialLines(command, 1, (a) => a.includes('"ok":{"total":')),
  );
  if (first.driven !== 1) throw new Error("fetch_edge_summary did not answer");
  for (let round = 0; round < rounds; round++) {
    runs.command.push(
      await withServerCpu(() =>
        timed(
          [tool, "--stdin"],
          sequentialLines(command, calls, (a) => a.includes('"ok":{')),
        ),
      ),
    );
    runs.curl.push(await withServerCpu(() => timed(["curl", "-s", "--no-progress-meter", "-H", "Connection: close", "-K", curlConfig])));
    if (baseline)
      runs.baseline.push(
        await withServerCpu(() =>
          timed(
            [baseline, "--stdin"],
            sequentialLines(command, calls, (a) => a.includes('"ok":{')),
          ),
        ),
      );
    const client = await timed([driver, "sequential", summaryUrl, String(calls)], async (child) => {
      let out = "";
      child.stdout.on("data", (d) => (out += d));
      await new Promise((resolve) => child.stdout.on("end", resolve));
      return JSON.parse(out);
    });
    if (client.driven.failures) throw new Error(`client: ${client.driven.first_error}`);
    runs.client.push({ wall: client.driven.ms, cpu: client.driven.cpu_ms });
    runs.road.push(
      await timed(
        [tool, "--stdin"],
        sequentialLines(version, calls, (a) => a.includes('"ok":')),
      ),
    );
  }
  // The system calls, counted in a run of their own.
  runs.commandCounted = await timed(
    [tool, "--stdin"],
    sequentialLines(command, calls, (a) => a.includes('"ok":{')),
    { syscalls: true },
  );
  if (baseline)
    runs.baselineCounted = await timed(
      [baseline, "--stdin"],
      sequentialLines(command, calls, (a) => a.includes('"ok":{')),
      {
        syscalls: true,
      },
    );
} finally {
  controlPlane.kill();
  rmSync(scratch, { recursive: true, force: true });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const per = (list, key) => median(list.map((run) => run[key])) / calls;
const fmt = (ms) => `${ms.toFixed(3)} ms`;
const all = (list, key) => list.map((run) => (run[key] / calls).toFixed(3)).join(", ");
console.log(
  `${calls.toLocaleString("en")} sequential calls, median of ${rounds} interleaved rounds; load average ` +
    `${loadavg()
      .map((l) => l.toFixed(1))
      .join(" ")} on ${cpus().length} processors`,
);
for (const [key, limit] of [
  ["wall", 1.25],
  ["cpu", 2],
]) {
  const ours = per(runs.command, key);
  const anchor = per(runs.curl, key);
  const ratio = ours / anchor;
  console.log(
    `fetch_edge_summary through qvlt-invoke --stdin, ${key} per call: project ${fmt(ours)}, anchor (curl) ${fmt(anchor)}, ` +
      `ratio ${ratio.toFixed(2)} (target ${limit}, ${ratio <= limit ? "met" : "NOT met"})`,
  );
  console.log(`  project ${all(runs.command, key)}; curl ${all(runs.curl, key)}`);
}
if (baseline)
  console.log(
    `  the baseline build's qvlt-invoke: wall ${fmt(per(runs.baseline, "wall"))} (${all(runs.baseline, "wall")}), ` +
      `CPU ${fmt(per(runs.baseline, "cpu"))} (${all(runs.baseline, "cpu")}) per call`,
  );
console.log(
  `  the local control plane's CPU per call serving the command ${fmt(per(runs.command, "server"))} (${all(runs.command, "server")}), ` +
    `serving curl ${fmt(per(runs.curl, "server"))} (${all(runs.curl, "server")})` +
    (baseline ? `, serving the baseline ${fmt(per(runs.baseline, "server"))} (${all(runs.baseline, "server")})` : ""),
);
const switches = (list, counted) =>
  `involuntary switches ${per(list, "involuntary").toFixed(2)}, voluntary ${per(list, "voluntary").toFixed(2)}, ` +
  `system calls ${(counted.syscalls / calls).toFixed(1)} (counted run) per call`;
console.log(`  the command: ${switches(runs.command, runs.commandCounted)}`);
if (baseline) console.log(`  the baseline: ${switches(runs.baseline, runs.baselineCounted)}`);
console.log(
  `  the client alone (http_bench_driver sequential, in process): wall ${fmt(per(runs.client, "wall"))}, ` +
    `CPU ${fmt(per(runs.client, "cpu"))} per call`,
);
console.log(
  `  the pipe road alone (get_app_version, driven the same way): wall ${fmt(per(runs.road, "wall"))}, ` +
    `CPU ${fmt(per(runs.road, "cpu"))} per call`,
);
