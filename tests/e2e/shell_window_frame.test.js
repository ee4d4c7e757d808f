// The real program under a window manager that draws title bars and borders (openbox): once the
// window shows, its frame lies wholly on the screen, on a screen narrower than the window and on
// one only a little lower than it, and the page takes the window's inner size.
import { test, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { startDesktop, startProgram, waitFor } from "./harness.js";
import { ownControlPlane } from "./fixtures.js";

let controlPlane;
after(() => controlPlane?.stop());

// Whether a window manager has taken the display: it names its check window on the root.
function windowManagerRuns(display) {
  return new Promise((resolve) => {
    execFile("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: { PATH: process.env.PATH, DISPLAY: display } }, (error, out) =>
      resolve(!error && /window id # 0x/.test(out)),
    );
  });
}

const onScreen = (frame, width, height) =>
  frame && frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= width && frame.y + frame.height <= height;

for (const row of [
  // 1120 x 720 is too wide: the window opens at the screen's size, and its frame would reach past
  // the bottom by the title bar and past the right edge by the borders.
  { width: 981, height: 720, why: "narrower and lower than the window: the frame is the screen" },
  // The window fits, but not with its title bar: only its height gives way.
  { width: 1366, height: 728, why: "a little lower than the window with its title bar: shorter, as wide as configured" },
]) {
  test(`under openbox on a ${row.width} x ${row.height} screen, ${row.why}`, async () => {
    controlPlane ??= await ownControlPlane();
    const desktop = await startDesktop({ screen: `${row.width}x${row.height}x24` });
    const openbox = spawn("openbox", ["--sm-disable"], {
      env: { PATH: process.env.PATH, DISPLAY: desktop.display, HOME: desktop.dir },
      stdio: "ignore",
    });
    let program;
    try {
      await waitFor(() => windowManagerRuns(desktop.display), { what: "openbox on the display" });
      program = await startProgram(desktop, { env: controlPlane.env });
      await program.ready();
      await waitFor(async () => (await desktop.window())?.mapped, { what: "the main window mapped" });
      let last;
      const frame = await waitFor(
        async () => {
          last = await desktop.frame();
          return onScreen(last, row.width, row.height) && last;
        },
        { what: "the window's frame on the screen" },
      ).catch((error) => {
        throw new Error(`${error.message}; the frame: ${JSON.stringify(last)}`);
      });
      const inner = await desktop.geometry();
      assert.notDeepEqual(frame, inner, "openbox framed the window");
      assert.equal(frame.height, row.height, "the frame is as high as the screen");
      if (row.width < 1120) assert.deepEqual(frame, { x: 0, y: 0, width: row.width, height: row.height });
      else assert.equal(inner.width, 1120, "the width stays as configured");
      assert.deepEqual(await program.invoke("plugin:window|inner_size"), { ok: { width: inner.width, height: inner.height } });
      const page = await program.evaluate(
        "[innerWidth, innerHeight, document.documentElement.scrollWidth <= document.documentElement.clientWidth]",
      );
      assert.deepEqual(page, [inner.width, inner.height, true], "the page takes the window's inner size without a sideways scroll");
    } finally {
      if (program) await program.stop();
      if (openbox.exitCode === null && openbox.signalCode === null) {
        const ended = new Promise((resolve) => openbox.once("exit", resolve));
        openbox.kill("SIGTERM");
        await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 5000))]);
      }
      await desktop.stop();
    }
  });
}
