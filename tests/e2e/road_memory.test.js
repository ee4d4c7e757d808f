// The real program when memory runs out on a page call's way in: the call still ends, with "command
// failed: out of memory", and the page goes on. The fault points (base/fault_points.h) make the
// allocations fail on demand, through QVLT_FAULTS.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { startDesktop, startProgram, waitFor } from "./harness.js";
import { ownControlPlane } from "./fixtures.js";

let desktop;
let program;
let controlPlane;

before(async () => {
  controlPlane = await ownControlPlane();
  desktop = await startDesktop();
  // The page's first call (start-up's get_app_version) finds no room for its Reply, and its
  // out-of-memory answer cannot be sent at once either.
  program = await startProgram(desktop, { env: { ...controlPlane.env, QVLT_FAULTS: "CallReply:1,SinkDelivery:1" } });
});

after(async () => {
  if (program) await program.stop();
  if (desktop) await desktop.stop();
  if (controlPlane) await controlPlane.stop();
});

test("a call that finds no room for its Reply, nor for its answer at once, is answered out of memory later", async () => {
  // A loaded machine takes its time over the program's start.
  await waitFor(async () => (await program.targets().catch(() => [])).length > 0, { timeout: 60_000, what: "the DevTools port" });
  // Start-up waits for each of its calls: it ends only when that first one has ended too.
  await waitFor(() => program.evaluate("document.body.dataset.ready === 'true'").catch(() => false), {
    timeout: 60_000,
    what: "the end of start-up",
  });
  assert.equal(await program.evaluate(`document.getElementById("app-version").textContent`), "--", "the version call failed");
  assert.deepEqual(await program.invoke("get_app_version"), { ok: "0.1.12" }, "the next call is answered");
  assert.doesNotMatch(program.stderr(), /names no fault point/);
});
