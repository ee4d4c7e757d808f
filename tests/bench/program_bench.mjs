// Benchmarks of the real program under Xvfb (not run by ./test.sh):
//   - cold start: from starting the process to the first answered invoke through the page's bridge
//   - memory at idle: the sum of PSS over the program and all its processes
//   - bridge round trip of a synchronous command from the page, over 10,000 sequential calls
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/program_bench.mjs [starts=5]
import { readFileSync, readdirSync } from "node:fs";
import { startDesktop, startProgram, sleep } from "../e2e/harness.js";

const starts = Number(process.argv[2] ?? 5);

function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

function pssKiB(pid) {
  try {
    const match = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const median = (values) =>
  percentile(
    [...values].sort((a, b) => a - b),
    50,
  );

const desktop = await startDesktop();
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
} finally {
  await desktop.stop();
}
