// The real program on a screen smaller than its window (981 x 720, no window manager): the window
// opens at the largest size that fits, wholly on the screen, and the page takes that width without
// a sideways scroll.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { startDesktop, startProgram, waitFor } from "./harness.js";
import { ownControlPlane } from "./fixtures.js";

let desktop;
let program;
let controlPlane;

before(async () => {
  controlPlane = await ownControlPlane();
  desktop = await startDesktop({ screen: "981x720x24" });
  program = await startProgram(desktop, { env: controlPlane.env });
  await program.ready();
});

after(async () => {
  if (program) await program.stop();
  if (desktop) await desktop.stop();
  if (controlPlane) await controlPlane.stop();
});

test("on a 981 x 720 screen the window opens at 981 x 720, wholly on it", async () => {
  await waitFor(async () => (await desktop.window())?.mapped, { what: "the main window mapped" });
  assert.deepEqual(await desktop.geometry(), { x: 0, y: 0, width: 981, height: 720 });
  assert.deepEqual(await program.invoke("plugin:window|inner_size"), { ok: { width: 981, height: 720 } });
  const page = await program.evaluate(
    "[innerWidth, innerHeight, document.documentElement.scrollWidth <= document.documentElement.clientWidth]",
  );
  assert.deepEqual(page, [981, 720, true], "the page fits the window's width");
});
