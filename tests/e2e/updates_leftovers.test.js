// What downloads of ended runs leave in the temporary folder goes when the program starts, before
// any update check: a folder named after a process that no longer runs, unless its installer was
// handed over a moment ago.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startDesktop, startProgram, exitWithin, tempDir, waitFor } from "./harness.js";
import { ownControlPlane } from "./fixtures.js";

let controlPlane;
before(async () => {
  controlPlane = await ownControlPlane();
});
after(() => controlPlane?.stop());

test("at start the program removes the download folders of ended runs, and keeps a running one's and one just handed over", async () => {
  const desktop = await startDesktop({ tray: false, notifications: false });
  const home = tempDir("qvlt-home-");
  const temp = tempDir("qvlt-tmp-");
  const env = { ...controlPlane.env, TMPDIR: temp };
  const folders = [];
  const plant = (name, { marked = false, kept }) => {
    mkdirSync(join(temp, name));
    writeFileSync(join(temp, name, "Quorvelt-0.2.0.part"), "MZ half");
    if (marked) writeFileSync(join(temp, name, "handed-over"), "");
    folders.push({ name, kept });
  };
  try {
    // The first run turns the page's own update check at start off, so that only the program's
    // start can clear anything in the second.
    const first = await startProgram(desktop, { home, env });
    await first.ready();
    await first.evaluate(`localStorage.setItem("qvlt-desktop-preferences", JSON.stringify({ autoUpdateEnabled: false })), true`);
    // Its downloads, while it runs: never cleared while it does.
    plant(`Quorvelt-0.2.0-0123456789abcdef-pid${first.child.pid}`, { kept: false });
    plant(`Quorvelt-0.2.0-1111111111111111-pid${first.child.pid}`, { marked: true, kept: true });
    plant(`Quorvelt-0.2.0-2222222222222222-pid${process.pid}`, { kept: true });
    plant("Quorvelt-0.2.0-3333333333333333", { kept: true });
    first.child.kill("SIGTERM");
    assert.deepEqual(await exitWithin(first, 15000), { code: 0, signal: null });
    for (const { name } of folders) assert.ok(existsSync(join(temp, name)), `${name} outlived the run that made it`);

    const second = await startProgram(desktop, { home, env });
    try {
      await second.ready();
      assert.equal(
        await second.evaluate(`JSON.parse(localStorage.getItem("qvlt-desktop-preferences")).autoUpdateEnabled`),
        false,
        "no update check at start",
      );
      const ended = folders.find((folder) => !folder.kept).name;
      await waitFor(() => !existsSync(join(temp, ended)), { what: `${ended} to go`, timeout: 10000 });
      for (const { name, kept } of folders) assert.equal(existsSync(join(temp, name)), kept, name);
    } finally {
      await second.stop();
    }
  } finally {
    await desktop.stop();
  }
});
