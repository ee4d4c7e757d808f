// The bridge across reloads in the real program: while the page's timers and its slow calls run,
// "Reset state" and reloads bring each new document only the answers and signals meant for it,
// and none before its channel is ready.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { startDesktop, startProgram, waitFor } from "./harness.js";
import { ownControlPlane, programWindows, answerQuestionBox } from "./fixtures.js";

let desktop;
let program;
let server;
let api;
let dev;

// The document's start-up has ended; a page between documents answers nothing.
const started = () => program.evaluate("document.body.dataset.ready === 'true' && window.__busy === undefined").catch(() => false);

before(async () => {
  server = await ownControlPlane();
  ({ api, dev } = server);
  desktop = await startDesktop();
  program = await startProgram(desktop, { env: server.env });
  // A loaded machine takes its time over the program's start.
  await waitFor(async () => (await program.targets().catch(() => [])).length > 0, { timeout: 60_000, what: "the DevTools port" });
  await program.ready();
  await waitFor(started, { what: "the end of start-up", timeout: 60_000 });
});

after(async () => {
  if (program) await program.stop();
  if (desktop) await desktop.stop();
  if (server) await server.stop();
});

// Keeps the bridge busy until the document goes: quick calls back to back, and health checks that
// the control plane answers late, so that answers are on their way whenever the page reloads.
const keepBusy = () =>
  program.evaluate(`(() => {
    window.__busy = setInterval(() => {
      for (let n = 0; n < 5; n++) qvltBridge.core.invoke("get_app_version");
      qvltBridge.core.invoke("check_health", { base_url: ${JSON.stringify(api)} }).catch(() => {});
    }, 5);
    return true;
  })()`);

// What Qt's channel client writes when a message reaches a document that cannot take it: an
// answer to a call it never made, or a signal before it knows the program's objects.
const strayLines = () =>
  program
    .stderr()
    .split("\n")
    .filter((line) => /execCallbacks|Unhandled signal|Unhandled property update|invalid message received/.test(line));

test("Reset state and reloads while calls run: no document gets a message it cannot take", async () => {
  await dev("POST", "/dev/faults", { path: "*", times: -1, delay_ms: 150 });
  try {
    const known = await programWindows(desktop);
    for (let round = 0; round < 6; round++) {
      await dev("DELETE", "/dev/requests");
      await keepBusy();
      await waitFor(async () => (await dev("GET", "/dev/requests")).requests.length >= 10, { what: "health checks on their way" });
      if (round % 2 === 0) {
        // confirm() holds the page until the box is answered; the reload then ends the evaluation.
        const asked = program.evaluate(`(document.getElementById("reset-state-btn").click(), true)`).catch(() => true);
        known.add(await answerQuestionBox(desktop, known, "OK"));
        await asked;
      } else {
        await program.evaluate("(location.reload(), true)");
      }
      await waitFor(started, { what: `the document after reload ${round + 1}`, timeout: 60_000 });
      await program.ready();
    }
  } finally {
    await dev("DELETE", "/dev/faults");
  }
  assert.deepEqual(await program.invoke("get_app_version"), { ok: "0.1.12" });
  assert.deepEqual(strayLines(), []);
});
