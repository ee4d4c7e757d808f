// The edge fleet view of the real program at 1,000, 10,000 and 50,000 edges, under Xvfb over
// DevTools, with the local control plane serving the fleet (not run by ./test.sh). Each figure is a
// median and is printed beside its target and the ratio:
//   - a refresh: from the Refresh click to the next frame (a requestAnimationFrame after the
//     table changed, and a task posted from it, so that the frame's own work counts), next to
//     `curl` of the same answer from the same server, the two taking turns; with where the time
//     goes (the answer's arrival at the page's channel transport, the bridge's reading of it, the
//     page's own work, the frame) and the CPU time of the program's processes
//   - a filter keystroke: from the input event to the next frame, measured the same way, with the
//     renderer's main-thread CPU time; and the input handler plus the style and layout of the next
//     frame forced at the end of the handler's task, next to an empty task measured the same way
//   - at 10,000 edges, the fetch_edges answer's arrival to the table laid out, and the renderer's
//     CPU time for a whole refresh
//   - switching to the Network view after the list changed while the view was hidden, and the
//     rows built by a refresh while it is hidden (none)
//   - renderer PSS at 10,000 edges after 5 refreshes, 20 keystrokes and a garbage collection,
//     beside the same process with the 4 seeded edges measured first
// CPU time comes from each thread's schedstat (nanoseconds on a CPU): on a loaded machine wall
// time also counts the time spent waiting for a core. curl's comes from `perf stat`.
// Each refresh is also set against the curl of its own round (min, median and max over the rounds),
// with the page's own part (the answer's arrival to the frame) and, for an edge count given with
// its half, the ratio of the two parts.
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/edge_fleet_bench.mjs [edge counts, 1000 10000 50000]
//   QVLT_BENCH_ROUNDS (5): rounds of each; QVLT_BENCH_REFRESH_ONLY=1: the refreshes alone
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startDesktop, startProgram, waitFor, sleep, startControlPlane, postJson } from "../e2e/harness.js";
import { descendants } from "./processes.mjs";

const runs = Number(process.env.QVLT_BENCH_ROUNDS ?? 5);
// QVLT_BENCH_REFRESH_ONLY=1: the refreshes and nothing else.
const refreshOnly = process.env.QVLT_BENCH_REFRESH_ONLY === "1";
const counts = process.argv.length > 2 ? process.argv.slice(2).map(Number) : [1000, 10000, 50000];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => `min ${ms(Math.min(...values))}, median ${ms(median(values))}, max ${ms(Math.max(...values))}`;
// The page's own part of each refresh (the answer's arrival at the page to the next frame done), by
// edge count, for the ratio between sizes.
const pageParts = new Map();
const ms = (value) => `${value.toFixed(1)} ms`;

function line(what, figure, target, unit = ms, extra = "") {
  const verdict = figure <= target ? "within" : "OVER";
  console.log(`${what}: ${unit(figure)} (target ${unit(target)}, ratio ${(figure / target).toFixed(2)}, ${verdict})${extra}`);
}

// The program's processes: the main one and everything it started.
const programPids = descendants;

function isRenderer(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer");
  } catch {
    return false;
  }
}

const rendererPids = (root) => programPids(root).filter(isRenderer);

function pssMiB(pids) {
  let kib = 0;
  for (const pid of pids) {
    try {
      kib += Number(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m)[1]);
    } catch {
      // gone
    }
  }
  return kib / 1024;
}

// CPU time in ms of the given processes' main threads, or of all their threads.
function cpuMs(pids, { allThreads = false } = {}) {
  let ns = 0;
  for (const pid of pids) {
    try {
      const tasks = allThreads ? readdirSync(`/proc/${pid}/task`) : [String(pid)];
      for (const task of tasks) ns += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]);
    } catch {
      // gone
    }
  }
  return ns / 1e6;
}

// One `curl` of the edge list as the page asks for it, under `perf stat`: wall and CPU time in ms
// (perf takes user and system time from the child's rusage), and the bytes.
const perfOut = join(mkdtempSync(join(tmpdir(), "qvlt-edge-bench-")), "perf.csv");
function curlOnce(api) {
  return new Promise((resolve, reject) => {
    execFile(
      "perf",
      [
        "stat",
        "-x,",
        "-e",
        "duration_time,user_time,system_time",
        "-o",
        perfOut,
        "--",
        "curl",
        "-s",
        "-o",
        "/dev/null",
        "-w",
        "%{size_download}",
        "-H",
        "X-Admin-Token: dev-admin-token",
        `${api}/v1/edges`,
      ],
      (error, stdout) => {
        if (error) {
          reject(error);
          return;
        }
        const figures = {};
        for (const row of readFileSync(perfOut, "utf8").split("\n")) {
          const [value, unit, event] = row.split(",");
          if (["duration_time", "user_time", "system_time"].includes(event))
            // perf writes "<not counted>" for a time too short to be seen
            figures[event] = (Number(value) || 0) * ({ ns: 1e-6, us: 1e-3, ms: 1 }[unit] ?? 1e-6);
        }
        resolve({ wall: figures.duration_time, cpu: figures.user_time + figures.system_time, bytes: Number(stdout) });
      },
    );
  });
}

const { child: controlPlane, api } = await startControlPlane();
const seed = async (count) => {
  const seeded = await postJson(`${api}/dev/edges/seed`, { count });
  if (seeded.status !== 200) throw new Error(`seeding ${count} edges answered ${seeded.status}: ${seeded.text}`);
};
let desktop;
let program;
try {
  desktop = await startDesktop();
  program = await startProgram(desktop);
  await program.ready();
  await waitFor(() => program.evaluate("document.body.dataset.ready === 'true'"), { what: "the end of start-up", timeout: 60_000 });
  const session = await program.page();
  const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`machine: ${readdirSync("/sys/devices/system/cpu").filter((n) => /^cpu\d+$/.test(n)).length} cores, load average ${load()}`);

  // Page helpers: the arrival of an edge list at the channel transport and the end of the
  // bridge's handling of it, the next frame after a change, a refresh through the Refresh button
  // that resolves once the next frame is done, and views by their buttons.
  await program.evaluate(`(() => {
    const transport = qt.webChannelTransport;
    const deliver = transport.onmessage;
    transport.onmessage = function (message) {
      const data = message && message.data;
      const edges = typeof data === "string" && data.includes('generated_at') && data.includes('stale_after');
      if (edges) window.__edgeArrival = performance.now();
      try {
        return deliver.call(this, message);
      } finally {
        if (edges) window.__edgeRead = performance.now();
      }
    };
    // A large answer is read from the scheme instead: its arrival is the request's load, and the
    // bridge's reading of it its load handler.
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function (...args) {
      const load = this.onload;
      this.onload = function (...event) {
        window.__edgeArrival = performance.now();
        try {
          return load.apply(this, event);
        } finally {
          window.__edgeRead = performance.now();
        }
      };
      return send.apply(this, args);
    };
    // A requestAnimationFrame callback starts the next frame; a task posted from it runs once the
    // frame's style, layout and paint are done.
    window.__nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => {
      const started = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve({ started, done: performance.now() });
      channel.port2.postMessage(null);
    }));
    const button = document.getElementById("refresh-edges-btn");
    const table = document.querySelector(".edge-table");
    window.__refreshEdges = () => new Promise((resolve) => {
      window.__edgeArrival = null;
      window.__edgeRead = null;
      let built = 0;
      const rows = new MutationObserver((records) => { for (const r of records) built += [...r.addedNodes].filter((n) => n.classList?.contains("edge-row")).length; });
      rows.observe(document.getElementById("edge-table-body"), { childList: true });
      let clicked;
      const click = () => {
        clicked = performance.now();
        button.click();
      };
      // A click while the timer's silent refresh runs is dropped: it is made again.
      const again = setInterval(click, 5000);
      const done = new MutationObserver(async () => {
        if (button.disabled) return;
        clearInterval(again);
        done.disconnect();
        rows.disconnect();
        table.getBoundingClientRect();
        const rendered = performance.now();
        const frame = await window.__nextFrame();
        const arrival = window.__edgeArrival;
        resolve({
          arrived: arrival !== null,
          built,
          total: frame.done - clicked,
          toArrival: arrival - clicked,
          reading: window.__edgeRead - arrival,
          page: rendered - window.__edgeRead,
          frame: frame.done - rendered,
          rendered: rendered - arrival,
        });
      });
      done.observe(button, { childList: true, attributes: true });
      click();
    });
    window.__showView = async (name) => {
      const start = performance.now();
      document.querySelector('.nav-btn[data-view="' + name + '"]').click();
      await null;
      table.getBoundingClientRect();
      return performance.now() - start;
    };
    return true;
  })()`);
  const refresh = () => program.evaluate("window.__refreshEdges()");
  const showView = (name) => program.evaluate(`window.__showView(${JSON.stringify(name)})`);

  // The anchor for memory: the renderer with the four seeded edges in the Network view.
  await program.evaluate(`(() => {
    for (const [id, value] of [["cp-url", ${JSON.stringify(api)}], ["admin-token", "dev-admin-token"]]) {
      const field = document.getElementById(id);
      field.value = value;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    }
    return true;
  })()`);
  await sleep(1500);
  await showView("network");
  await refresh();
  await session.send("HeapProfiler.collectGarbage");
  await sleep(500);
  const baselinePss = pssMiB(rendererPids(program.child.pid));

  // Typing: each text is set and its input event sent, the time taken to the end of the
  // handler's forced layout and to the next frame.
  const keystrokes = (texts) =>
    program.evaluate(`(async () => {
    const field = document.getElementById("edge-filter");
    const table = document.querySelector(".edge-table");
    const typed = [];
    const empty = [];
    const framed = [];
    for (const text of ${JSON.stringify(texts)}) {
      let start = performance.now();
      if (text !== null) {
        field.value = text;
        field.dispatchEvent(new Event("input", { bubbles: true }));
      }
      table.getBoundingClientRect();
      typed.push(performance.now() - start);
      const frame = await window.__nextFrame();
      framed.push(frame.done - start);
      start = performance.now();
      table.getBoundingClientRect();
      empty.push(performance.now() - start);
    }
    return { typed, empty, framed };
  })()`);
  // Each text narrows or widens the list, as typing and deleting do.
  const texts = ["e", "ed", "edge", "edge e", "edge eu", "eu", "u", "us", "us-", "us-e"];

  for (const count of counts) {
    await seed(count);
    await keystrokes([""]);
    await refresh();

    // The refresh, taking turns with curl of the same answer from the same server.
    const curls = [];
    const refreshes = [];
    const programCpu = [];
    const mainCpu = [];
    const rendererCpu = [];
    for (let i = 0; i < runs; i++) {
      curls.push(await curlOnce(api));
      const pids = programPids(program.child.pid);
      const renderers = pids.filter(isRenderer);
      const before = [
        cpuMs(pids, { allThreads: true }),
        cpuMs([program.child.pid], { allThreads: true }),
        cpuMs(renderers, { allThreads: true }),
      ];
      const result = await refresh();
      programCpu.push(cpuMs(pids, { allThreads: true }) - before[0]);
      mainCpu.push(cpuMs([program.child.pid], { allThreads: true }) - before[1]);
      rendererCpu.push(cpuMs(renderers, { allThreads: true }) - before[2]);
      if (!result.arrived) throw new Error("the edge list's arrival was not seen at the page");
      refreshes.push(result);
    }
    const curlWall = median(curls.map((c) => c.wall));
    const of = (key) => median(refreshes.map((r) => r[key]));
    console.log(
      `${count} edges, curl of the same answer (${(curls[0].bytes / 1e6).toFixed(2)} MB): wall ${ms(curlWall)}, CPU ${ms(median(curls.map((c) => c.cpu)))} (median of ${runs})`,
    );
    line(
      `${count} edges, Refresh click to the next frame, wall time (median of ${runs})`,
      of("total"),
      curlWall + 500,
      ms,
      `; over curl ${ms(of("total") - curlWall)}; CPU of the program's processes ${ms(median(programCpu))} ` +
        `(the main one ${ms(median(mainCpu))}, with the back end, the bridge and the window's compositing; the renderer ${ms(median(rendererCpu))})`,
    );
    // Each refresh against the curl of its own round: the anchor swings with the load.
    const overCurl = refreshes.map((r, i) => r.total - curls[i].wall);
    const pagePart = refreshes.map((r) => r.total - r.toArrival);
    pageParts.set(count, median(pagePart));
    console.log(`  over curl of the same round: ${spread(overCurl)}; the page's own part (arrival to the frame): ${spread(pagePart)}`);
    console.log(
      `  where it goes (medians): click to the answer at the page ${ms(of("toArrival"))} (curl ${ms(curlWall)}), ` +
        `the bridge reading it ${ms(of("reading"))}, the page's sort, lines and rows ${ms(of("page"))}, the next frame ${ms(of("frame"))}`,
    );
    if (count === 10000) {
      line(`10000 edges, fetch_edges answer arrival to rendered, wall time (median of ${runs})`, of("rendered"), 250);
      line(
        `10000 edges, renderer CPU for a whole refresh, the answer's 3 MB of JSON read twice included (median of ${runs})`,
        median(rendererCpu),
        250,
      );
    }

    if (refreshOnly) continue;
    await keystrokes([""]);
    const renderers = rendererPids(program.child.pid);
    const idleBefore = cpuMs(renderers);
    await keystrokes(new Array(21).fill(null));
    const idleCpu = cpuMs(renderers) - idleBefore;
    const cpuBefore = cpuMs(renderers);
    const { typed, empty, framed } = await keystrokes([...texts, ...texts, ""]);
    const cpu = (cpuMs(renderers) - cpuBefore) / typed.length;
    line(
      `${count} edges, filter keystroke to the next frame, wall time (median of ${framed.length})`,
      median(framed),
      50,
      ms,
      `; slowest ${ms(Math.max(...framed))}`,
    );
    line(
      `${count} edges, filter keystroke, renderer main-thread CPU (mean of ${typed.length})`,
      cpu,
      count === 1000 ? 16 : 50,
      ms,
      `; the same calls without typing: ${ms(idleCpu / 21)}`,
    );
    line(
      `${count} edges, filter keystroke to the end of its forced layout, wall time (median of ${typed.length})`,
      median(typed),
      count === 1000 ? 16 : 50,
      ms,
      `; empty task measured the same way ${ms(median(empty))}`,
    );
  }

  for (const count of counts) {
    const half = pageParts.get(count / 2);
    if (half !== undefined)
      line(`the page's own part at ${count} edges against ${count / 2} (medians)`, pageParts.get(count) / half, 2.2, (value) =>
        value.toFixed(2),
      );
  }
  if (refreshOnly) {
    console.log(`load average after the runs: ${load()}`);
  } else {
    await seed(10000);
    await refresh();
    const switches = [];
    const hiddenBuilt = [];
    for (let i = 0; i < runs; i++) {
      await showView("overview");
      hiddenBuilt.push((await refresh()).built);
      switches.push(await showView("network"));
    }
    line(`10000 edges, switching to the Network view after a hidden refresh (median of ${runs})`, median(switches), 250);
    console.log(`10000 edges, rows built by a refresh while the view is hidden: ${hiddenBuilt.join(", ")} (target 0)`);

    for (let i = 0; i < 5; i++) await refresh();
    await keystrokes([...texts, ...texts]);
    await keystrokes([""]);
    await session.send("HeapProfiler.collectGarbage");
    await sleep(1000);
    const pss = pssMiB(rendererPids(program.child.pid));
    line(
      "10000 edges, renderer PSS after 5 refreshes, 20 keystrokes and a garbage collection",
      pss,
      300,
      (value) => `${value.toFixed(1)} MiB`,
      `; with the 4 seeded edges ${baselinePss.toFixed(1)} MiB`,
    );
    console.log(`load average after the runs: ${load()}`);
  }
} finally {
  if (program) await program.stop();
  if (desktop) await desktop.stop();
  controlPlane.kill("SIGTERM");
  rmSync(dirname(perfOut), { recursive: true, force: true });
}
