// Benchmark of the real program under Xvfb (not run by ./test.sh): how long the page stops
// answering while it handles a failed "Start pairing" whose 500 answer has a huge body. A 100 ms
// timer runs in the page; the figure is the longest gap between two of its firings, from the click
// until a second after the failure is shown, minus the 100 ms period. The anchor is the same run
// with a 1 KiB body. Target: below 200 ms for the 50 MiB body.
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/page_long_text_bench.mjs [MiB=50] [runs=3]
import { join } from "node:path";
import { startDesktop, startProgram, waitFor, buildDir, postJson, startControlPlane } from "../e2e/harness.js";

const mebibytes = Number(process.argv[2] ?? 50);
const runs = Number(process.argv[3] ?? 3);

const { child: server, api } = await startControlPlane();
const desktop = await startDesktop();
const program = await startProgram(desktop);
const evaluate = (expression) => program.evaluate(expression);

async function longestGap(bodyBytes) {
  const { status } = await postJson(`${api}/dev/faults`, {
    method: "POST",
    path: "/v1/pairing/start",
    times: 1,
    status: 500,
    body: "A".repeat(bodyBytes),
    content_type: "text/plain",
  });
  if (status !== 200) throw new Error(`fault refused: ${status}`);
  await evaluate(`(() => {
    document.getElementById("pairing-status").textContent = "--";
    window.__gap = { last: performance.now(), longest: 0 };
    clearInterval(window.__gapTimer);
    window.__gapTimer = setInterval(() => {
      const now = performance.now();
      window.__gap.longest = Math.max(window.__gap.longest, now - window.__gap.last);
      window.__gap.last = now;
    }, 100);
    document.getElementById("pairing-start-btn").click();
    return true;
  })()`);
  await waitFor(() => evaluate(`document.getElementById("pairing-status").textContent.startsWith("Activation failed")`), {
    what: "the failure shown",
    timeout: 600000,
    interval: 200,
  });
  await new Promise((resolve) => setTimeout(resolve, 1000));
  return evaluate(`(() => { clearInterval(window.__gapTimer); return Math.max(0, window.__gap.longest - 100); })()`);
}

try {
  // A loaded machine may take longer than the harness's usual wait for the first page.
  await waitFor(() => evaluate("typeof window.qvltBridge === 'object'"), { what: "window.qvltBridge", timeout: 120000 });
  await program.ready();
  await waitFor(() => evaluate("document.body.dataset.ready === 'true'"), { what: "the end of start-up", timeout: 30000 });
  await evaluate(`(() => { const f = document.getElementById("cp-url"); f.value = ${JSON.stringify(api)};
    f.dispatchEvent(new Event("input", { bubbles: true })); return true; })()`);
  const figures = [];
  const anchors = [];
  for (let run = 0; run < runs; run++) {
    anchors.push(await longestGap(1024));
    figures.push(await longestGap(mebibytes * 1024 * 1024));
  }
  const worst = (list) => Math.max(...list);
  const shown = (list) => list.map((ms) => ms.toFixed(0)).join(", ");
  console.log(`longest gap of a 100 ms page timer, ${mebibytes} MiB body: worst ${worst(figures).toFixed(0)} ms (runs: ${shown(figures)})`);
  console.log(`anchor, 1 KiB body: worst ${worst(anchors).toFixed(0)} ms (runs: ${shown(anchors)})`);
  console.log(
    `ratio: ${(worst(figures) / Math.max(1, worst(anchors))).toFixed(1)}x; target below 200 ms: ${worst(figures) < 200 ? "met" : "not met"}`,
  );
  console.log(
    `load average: ${(await import("node:os"))
      .loadavg()
      .map((l) => l.toFixed(2))
      .join(" ")}`,
  );
} finally {
  await program.stop();
  await desktop.stop();
  server.kill("SIGTERM");
}
