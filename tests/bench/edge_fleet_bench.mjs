// The edge fleet view of the real program at 1,000 and 10,000 edges, under Xvfb over DevTools,
// with the local control plane serving the fleet (not run by ./test.sh). Each figure is a median
// of 5 and is printed beside its target and the ratio:
//   - a filter keystroke: the input handler plus the style and layout of the next frame, forced
//     at the end of the handler's task (so nothing is left for the frame but painting), next to an
//     empty task measured the same way
//   - a refresh: from the fetch_edges answer's arrival at the page's channel transport to the
//     table laid out
//   - switching to the Network view after the list changed while the view was hidden, and the
//     rows built by a refresh while it is hidden (none)
//   - renderer PSS at 10,000 edges after 5 refreshes, 20 keystrokes and a garbage collection,
//     beside the same process with the 4 seeded edges measured first
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/edge_fleet_bench.mjs
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { buildDir, startDesktop, startProgram, waitFor, sleep, startControlPlane } from "../e2e/harness.js";

const runs = 5;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

function line(what, figure, target, unit = ms, extra = "") {
  const verdict = figure <= target ? "within" : "OVER";
  console.log(`${what}: ${unit(figure)} (target ${unit(target)}, ratio ${(figure / target).toFixed(2)}, ${verdict})${extra}`);
}

function rendererPids(root) {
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
  const all = [root];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all.filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer");
    } catch {
      return false;
    }
  });
}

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

// CPU time of the renderers' main threads in ms (schedstat's first field is nanoseconds on the
// CPU): on a loaded machine wall time also counts the time spent waiting for a core.
function cpuMs(pids) {
  let ns = 0;
  for (const pid of pids) {
    try {
      ns += Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ")[0]);
    } catch {
      // gone
    }
  }
  return ns / 1e6;
}

const { child: controlPlane, api } = await startControlPlane();
const seed = (count) => fetch(`${api}/dev/edges/seed`, { method: "POST", body: JSON.stringify({ count }) });
let desktop;
let program;
try {
  desktop = await startDesktop();
  program = await startProgram(desktop);
  await program.ready();
  await waitFor(() => program.evaluate("document.body.dataset.ready === 'true'"), { what: "the end of start-up", timeout: 60_000 });
  const session = await program.page();
  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`machine: ${readdirSync("/sys/devices/system/cpu").filter((n) => /^cpu\d+$/.test(n)).length} cores, load average ${load}`);

  // Page helpers: the arrival of an edge list at the channel transport, a refresh through the
  // Refresh button that resolves once the table is laid out, and views by their buttons.
  await program.evaluate(`(() => {
    const transport = qt.webChannelTransport;
    const deliver = transport.onmessage;
    transport.onmessage = function (message) {
      const data = message && message.data;
      if (typeof data === "string" && data.includes('generated_at') && data.includes('stale_after')) window.__edgeArrival = performance.now();
      return deliver.call(this, message);
    };
    const button = document.getElementById("refresh-edges-btn");
    const table = document.querySelector(".edge-table");
    window.__refreshEdges = () => new Promise((resolve) => {
      window.__edgeArrival = null;
      let built = 0;
      const rows = new MutationObserver((records) => { for (const r of records) built += [...r.addedNodes].filter((n) => n.classList?.contains("edge-row")).length; });
      rows.observe(document.getElementById("edge-table-body"), { childList: true });
      // A click while the timer's silent refresh runs is dropped: it is made again.
      const again = setInterval(() => button.click(), 5000);
      const done = new MutationObserver(() => {
        if (button.disabled) return;
        clearInterval(again);
        done.disconnect();
        rows.disconnect();
        table.getBoundingClientRect();
        resolve({ rendered: performance.now() - window.__edgeArrival, arrived: window.__edgeArrival !== null, built });
      });
      done.observe(button, { childList: true, attributes: true });
      button.click();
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

  const keystrokes = (texts) =>
    program.evaluate(`(() => {
    const field = document.getElementById("edge-filter");
    const table = document.querySelector(".edge-table");
    const typed = [];
    const empty = [];
    for (const text of ${JSON.stringify(texts)}) {
      let start = performance.now();
      if (text !== null) {
        field.value = text;
        field.dispatchEvent(new Event("input", { bubbles: true }));
      }
      table.getBoundingClientRect();
      typed.push(performance.now() - start);
      start = performance.now();
      table.getBoundingClientRect();
      empty.push(performance.now() - start);
    }
    return { typed, empty };
  })()`);
  // Each text narrows or widens the list, as typing and deleting do.
  const texts = ["e", "ed", "edge", "edge e", "edge eu", "eu", "u", "us", "us-", "us-e"];

  for (const count of [1000, 10000]) {
    await seed(count);
    await refresh();
    await keystrokes([""]);
    const renderers = rendererPids(program.child.pid);
    const idleBefore = cpuMs(renderers);
    await keystrokes(new Array(21).fill(null));
    const idleCpu = cpuMs(renderers) - idleBefore;
    const cpuBefore = cpuMs(renderers);
    const { typed, empty } = await keystrokes([...texts, ...texts, ""]);
    const cpu = (cpuMs(renderers) - cpuBefore) / typed.length;
    const target = count === 1000 ? 16 : 50;
    line(
      `${count} edges, filter keystroke, wall time (median of ${typed.length})`,
      median(typed),
      target,
      ms,
      `; empty task measured the same way ${ms(median(empty))}`,
    );
    line(
      `${count} edges, filter keystroke, renderer main-thread CPU (mean of ${typed.length})`,
      cpu,
      target,
      ms,
      `; the same call without typing: ${ms(idleCpu / 21)}`,
    );
  }

  const rendered = [];
  const refreshCpu = [];
  for (let i = 0; i < runs; i++) {
    const renderers = rendererPids(program.child.pid);
    const before = cpuMs(renderers);
    const result = await refresh();
    refreshCpu.push(cpuMs(renderers) - before);
    if (!result.arrived) throw new Error("the edge list's arrival was not seen at the channel transport");
    rendered.push(result.rendered);
  }
  line(`10000 edges, fetch_edges answer arrival to rendered, wall time (median of ${runs})`, median(rendered), 250);
  line(
    `10000 edges, renderer main-thread CPU for a whole refresh, the answer's 3 MB of JSON read twice included (median of ${runs})`,
    median(refreshCpu),
    250,
  );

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
} finally {
  if (program) await program.stop();
  if (desktop) await desktop.stop();
  controlPlane.kill("SIGTERM");
}
