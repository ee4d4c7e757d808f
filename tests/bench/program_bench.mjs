// Benchmarks of the real program under Xvfb (not run by ./test.sh):
//   - cold start: from starting the process to the first answered invoke through the page's bridge
//   - memory at idle: the sum of PSS over the program and all its processes
//   - bridge round trip of a synchronous command from the page, over 10,000 sequential calls
//   - the page's road of one control-plane command (bridge, command, HTTP to the local control
//     plane, answer), 2,000 sequential fetch_edge_summary calls timed from the page, with the CPU
//     time summed over the program's processes; against curl reading the same URL (one process, a
//     URL list, Connection: close) plus the bridge's own cost, get_app_version measured the same
//     way; the three interleaved in 3 rounds
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/program_bench.mjs [starts=5]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { startControlPlane, startDesktop, startProgram, sleep } from "../e2e/harness.js";
import { descendants } from "./processes.mjs";

const starts = Number(process.argv[2] ?? 5);

function pssKiB(pid) {
  try {
    const match = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

// User plus system time of the processes, in ms (all their threads; clock ticks of 10 ms).
function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // the process ended meanwhile
    }
  }
  return ticks * 10;
}

// curl reading `url` `count` times in one process: wall and CPU (GNU time) in ms.
function curlRun(url, count, scratch) {
  const config = join(scratch, "urls.cfg");
  const report = join(scratch, "time.txt");
  writeFileSync(config, `url = "${url}"\noutput = "/dev/null"\n`.repeat(count));
  const start = process.hrtime.bigint();
  const child = spawn("/usr/bin/time", ["-f", "%U %S", "-o", report, "curl", "-s", "-H", "Connection: close", "-K", config], {
    stdio: "ignore",
  });
  return new Promise((resolve, reject) =>
    child.on("close", (code) => {
      if (code !== 0) return reject(new Error(`curl ended with ${code}`));
      const wall = Number(process.hrtime.bigint() - start) / 1e6;
      const [user, system] = readFileSync(report, "utf8").trim().split("\n").pop().split(" ").map(Number);
      resolve({ wall, cpu: (user + system) * 1000 });
    }),
  );
}

// `count` sequential calls of one command from the page: wall time from the page, CPU time summed
// over the program's processes, in ms.
async function pageRun(program, command, args, count) {
  const pids = descendants(program.child.pid);
  const before = cpuMs(pids);
  const result = await program.evaluate(`(async () => {
    const invoke = window.qvltBridge.core.invoke;
    const start = performance.now();
    for (let i = 0; i < ${count}; i++) await invoke(${JSON.stringify(command)}, ${JSON.stringify(args)});
    return performance.now() - start;
  })()`);
  return { wall: result, cpu: cpuMs(pids) - before };
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const median = (values) =>
  percentile(
    [...values].sort((a, b) => a - b),
    50,
  );

const desktop = await startDesktop();
const { child: controlPlane, api } = await startControlPlane();
const scratch = mkdtempSync(join(tmpdir(), "qvlt-program-bench-"));
let road;
try {
  const coldStarts = [];
  const memory = [];
  for (let i = 0; i < starts; i++) {
    const program = await startProgram(desktop);
    await program.ready();
    coldStarts.push(Date.now() - program.started);
    await sleep(5000); // let the page finish starting and settle
    const pids = descendants(program.child.pid);
    memory.push({ processes: pids.length, pss: pids.reduce((sum, pid) => sum + pssKiB(pid), 0) });
    if (i === starts - 1) {
      const times = await program.evaluate(`(async () => {
        const invoke = window.qvltBridge.core.invoke;
        for (let i = 0; i < 500; i++) await invoke("get_app_version");
        const times = new Float64Array(10000);
        for (let i = 0; i < times.length; i++) {
          const start = performance.now();
          await invoke("get_app_version");
          times[i] = performance.now() - start;
        }
        return Array.from(times);
      })()`);
      const sorted = times.sort((a, b) => a - b);
      console.log(
        `bridge round trip of get_app_version over ${sorted.length} calls: ` +
          `median ${percentile(sorted, 50).toFixed(3)} ms, p99 ${percentile(sorted, 99).toFixed(3)} ms`,
      );

      const calls = 2000;
      const summary = { base_url: api };
      const answer = await program.evaluate(
        `window.qvltBridge.core.invoke("fetch_edge_summary", ${JSON.stringify(summary)}).then((v) => typeof v.total)`,
      );
      if (answer !== "number") throw new Error(`fetch_edge_summary answered ${answer}`);
      await pageRun(program, "fetch_edge_summary", summary, 200);
      road = { command: [], version: [], curl: [], calls };
      for (let round = 0; round < 3; round++) {
        road.command.push(await pageRun(program, "fetch_edge_summary", summary, calls));
        road.version.push(await pageRun(program, "get_app_version", {}, calls));
        road.curl.push(await curlRun(`${api}/v1/edges/summary`, calls, scratch));
      }
    }
    await program.stop();
  }
  console.log(
    `cold start to the first answered invoke over ${starts} starts: median ${median(coldStarts)} ms ` + `(${coldStarts.join(", ")})`,
  );
  const pss = memory.map((m) => m.pss);
  console.log(
    `memory at idle (sum of PSS over ${memory[0].processes} processes): median ${(median(pss) / 1024).toFixed(1)} MiB ` +
      `(${pss.map((k) => (k / 1024).toFixed(1)).join(", ")})`,
  );
  if (road) {
    const per = (list, key) => median(list.map((run) => run[key])) / road.calls;
    const all = (list, key) => list.map((run) => (run[key] / road.calls).toFixed(3)).join(", ");
    console.log(
      `the page's road of fetch_edge_summary, ${road.calls.toLocaleString("en")} sequential calls, median of 3 interleaved ` +
        `rounds; load average ${loadavg()
          .map((l) => l.toFixed(1))
          .join(" ")}`,
    );
    for (const [key, limit] of [
      ["wall", 1.5],
      ["cpu", 2],
    ]) {
      const ours = per(road.command, key);
      const anchor = per(road.curl, key) + per(road.version, key);
      const ratio = ours / anchor;
      console.log(
        `  ${key} per call: project ${ours.toFixed(3)} ms, anchor (curl ${per(road.curl, key).toFixed(3)} ms + ` +
          `get_app_version through the bridge ${per(road.version, key).toFixed(3)} ms) ${anchor.toFixed(3)} ms, ` +
          `ratio ${ratio.toFixed(2)} (target ${limit}, ${ratio <= limit ? "met" : "NOT met"})`,
      );
      console.log(`    project ${all(road.command, key)}; curl ${all(road.curl, key)}; get_app_version ${all(road.version, key)}`);
    }
  }
} finally {
  controlPlane.kill();
  rmSync(scratch, { recursive: true, force: true });
  await desktop.stop();
}
