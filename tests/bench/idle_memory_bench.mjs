// Idle memory of the real program against its floor, a bare web view with one QWebChannel object
// built against the same Qt (build/test/tests/shell/web_view_floor). Both start interleaved on one
// Xvfb, each with a fresh home (so a fresh web profile); 5 s after its page is ready, the PSS of
// every process of each (smaps_rollup) is summed, and again at a later moment, when what the
// page's first frames left behind has expired. Not run by ./test.sh.
//
// PSS splits the pages of a shared library among every process that maps it, other programs on
// the machine included, so its file part moves with whatever else runs. The anonymous and shared
// memory parts (anon+shm) belong to the program alone and are printed beside it.
//
// With --paired, each start of the floor runs at the same time as one of the program, so both meet
// the same machine: the ratio then holds under load, though each maps the other's libraries too.
//
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/idle_memory_bench.mjs [--paired] [starts=7] [settle_ms=5000] [later_ms=10000]
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { DevToolsSession } from "../e2e/cdp.js";
import { buildDir, freePort, sleep, startDesktop, startProgram, tempDir, waitFor, webEngineEnv } from "../e2e/harness.js";
import { descendants } from "./processes.mjs";

const paired = process.argv.includes("--paired");
const numbers = process.argv.slice(2).filter((a) => a !== "--paired");
const starts = Number(numbers[0] ?? 7);
const settle = Number(numbers[1] ?? 5000);
const later = Number(numbers[2] ?? 10000);
const floorPath = join(buildDir, "tests/shell/web_view_floor");
const clockTicks = 100; // USER_HZ on Linux

// Chromium's role for the process: browser (the program itself), zygote, renderer, gpu-process...
function role(pid) {
  // Chromium rewrites its children's argv as one string joined by spaces.
  const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split(/[\0 ]/);
  const type = argv.find((a) => a.startsWith("--type="))?.slice(7);
  if (!type) return "browser";
  if (type === "zygote" && argv.includes("--no-zygote-sandbox")) return "zygote (unsandboxed)";
  return type;
}

function sample(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const kib = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const cpu = (Number(fields[11]) + Number(fields[12])) / clockTicks; // utime + stime
    return { role: role(pid), pid, pss: kib("Pss"), anon: kib("Pss_Anon"), shmem: kib("Pss_Shmem"), file: kib("Pss_File"), cpu };
  } catch {
    return null;
  }
}

// The floor with the environment the harness gives the program.
async function startFloor(desktop) {
  const home = tempDir("qvlt-floor-");
  const port = await freePort();
  const started = Date.now();
  const child = spawn(floorPath, [], {
    env: webEngineEnv({ home, port, desktop }),
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  let session = null;
  return {
    child,
    started,
    async ready() {
      const target = await waitFor(
        async () => {
          if (child.exitCode !== null) throw new Error(`the floor ended: ${stderr}`);
          const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
          return list.find((t) => t.type === "page");
        },
        { what: "the floor's DevTools target" },
      );
      session = await DevToolsSession.open(target.webSocketDebuggerUrl);
      await waitFor(() => session.evaluate("window.floorEcho === 'ready'"), { what: "the floor's echo" });
    },
    async stop() {
      session?.close();
      if (child.exitCode !== null || child.signalCode !== null) return;
      await new Promise((resolve) => {
        const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
        child.once("exit", () => {
          clearTimeout(timer);
          resolve();
        });
        child.kill("SIGTERM");
      });
    },
  };
}

// Starts one, samples it, and hands back the samples and the running program: the caller stops it.
async function measure(start, desktop) {
  const run = await start(desktop);
  try {
    await run.ready();
    const readyMs = Date.now() - run.started;
    const readyAt = Date.now();
    await sleep(settle);
    const processes = descendants(run.child.pid).map(sample).filter(Boolean);
    const total = (list, key) => list.reduce((sum, p) => sum + p[key], 0);
    const result = { readyMs, processes, pss: total(processes, "pss"), own: total(processes, "anon") + total(processes, "shmem") };
    result.cpu = total(processes, "cpu");
    if (later > settle) {
      await sleep(readyAt + later - Date.now());
      const again = descendants(run.child.pid).map(sample).filter(Boolean);
      result.later = { pss: total(again, "pss"), own: total(again, "anon") + total(again, "shmem") };
    }
    return { result, run };
  } catch (error) {
    await run.stop();
    throw error;
  }
}

const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => {
  const s = sorted(values);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const mib = (kib) => (kib / 1024).toFixed(1);

const spread = (values) => Math.max(...values) - Math.min(...values);

function summary(name, runs) {
  const pss = runs.map((r) => r.pss);
  const own = runs.map((r) => r.own);
  return {
    name,
    median: median(pss),
    spread: spread(pss),
    line:
      `${name.padEnd(8)} PSS median ${mib(median(pss))} MiB, ${mib(Math.min(...pss))} to ${mib(Math.max(...pss))} ` +
      `(spread ${mib(spread(pss))}); anon+shm median ${mib(median(own))} MiB (spread ${mib(spread(own))}); ` +
      `CPU to the sample median ${median(runs.map((r) => r.cpu)).toFixed(2)} s; ready median ${median(runs.map((r) => r.readyMs))} ms`,
  };
}

function laterLine(name, runs) {
  const pss = runs.map((r) => r.later.pss);
  const own = runs.map((r) => r.later.own);
  return (
    `${name.padEnd(8)} PSS median ${mib(median(pss))} MiB (spread ${mib(spread(pss))}); ` +
    `anon+shm median ${mib(median(own))} MiB (spread ${mib(spread(own))})`
  );
}

function byRole(runs) {
  const roles = new Map();
  for (const run of runs)
    for (const p of run.processes) {
      if (!roles.has(p.role)) roles.set(p.role, { pss: [], anon: [], shmem: [], file: [] });
      for (const key of ["pss", "anon", "shmem", "file"]) roles.get(p.role)[key].push(p[key]);
    }
  return [...roles].map(
    ([name, v]) =>
      `    ${name.padEnd(22)} PSS ${mib(median(v.pss)).padStart(6)}  anon ${mib(median(v.anon)).padStart(6)}  ` +
      `shm ${mib(median(v.shmem)).padStart(5)}  file ${mib(median(v.file)).padStart(6)} MiB (medians)`,
  );
}

const desktop = await startDesktop();
try {
  const floor = [];
  const program = [];
  const report = (i, which, result) =>
    console.log(
      `start ${i + 1} ${which.padEnd(7)} PSS ${mib(result.pss)} MiB over ${result.processes.length} processes ` +
        `(${result.processes.map((p) => `${p.role} ${mib(p.pss)} cpu ${p.cpu.toFixed(2)}`).join(", ")}); anon+shm ${mib(result.own)} MiB`,
    );
  for (let i = 0; i < starts; i++) {
    if (paired) {
      // Both run until both have been sampled: neither is alone with the libraries for a moment.
      const both = await Promise.allSettled([measure(startFloor, desktop), measure(startProgram, desktop)]);
      for (const outcome of both) if (outcome.status === "fulfilled") await outcome.value.run.stop();
      for (const outcome of both) if (outcome.status === "rejected") throw outcome.reason;
      floor.push(both[0].value.result);
      program.push(both[1].value.result);
      report(i, "floor", both[0].value.result);
      report(i, "program", both[1].value.result);
      continue;
    }
    // The order alternates, so neither always starts on the heels of the other.
    const order = i % 2 === 0 ? ["floor", "program"] : ["program", "floor"];
    for (const which of order) {
      const { result, run } = await measure(which === "floor" ? startFloor : startProgram, desktop);
      await run.stop();
      (which === "floor" ? floor : program).push(result);
      report(i, which, result);
    }
  }
  const f = summary("floor", floor);
  const p = summary("program", program);
  console.log(`\nidle memory ${settle / 1000} s after ready, ${starts} ${paired ? "paired" : "interleaved"} starts each`);
  console.log(f.line);
  for (const line of byRole(floor)) console.log(line);
  console.log(p.line);
  for (const line of byRole(program)) console.log(line);
  const ratio = p.median / f.median;
  const ownRatio = median(program.map((r) => r.own)) / median(floor.map((r) => r.own));
  console.log(`ratio of medians (program / floor): PSS ${ratio.toFixed(2)}x, anon+shm ${ownRatio.toFixed(2)}x`);
  if (later > settle) {
    console.log(`\n${later / 1000} s after ready`);
    console.log(laterLine("floor", floor));
    console.log(laterLine("program", program));
    const laterRatio = median(program.map((r) => r.later.pss)) / median(floor.map((r) => r.later.pss));
    console.log(`ratio of medians (program / floor): PSS ${laterRatio.toFixed(2)}x\n`);
  }
  console.log(
    `target (median <= 1.3x the floor's, spread no wider than the floor's): ` +
      `${ratio <= 1.3 ? "met" : "not met"} for the median, ${p.spread <= f.spread ? "met" : "not met"} for the spread`,
  );
} finally {
  await desktop.stop();
}
