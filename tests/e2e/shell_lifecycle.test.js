// Start-up and exit paths of the real program: no display, no tray host, and the page's local
// storage across a restart.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { startDesktop, startProgram, exitWithin, tempDir } from "./harness.js";
import { ownControlPlane } from "./fixtures.js";

// Every program here starts with this control plane's address as its first-run address.
let controlPlane;
before(async () => {
  controlPlane = await ownControlPlane();
});
after(() => controlPlane?.stop());

// The command lines of the Chromium renderers among a process's descendants. Chromium rewrites a
// renderer's title, so each is one text rather than a list of arguments.
// Whether process `pid` ignores signal number `signal`, as its /proc status's SigIgn mask says.
function ignores(pid, signal) {
  const mask = /^SigIgn:\s*([0-9a-f]+)$/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1];
  return ((BigInt(`0x${mask}`) >> BigInt(signal - 1)) & 1n) === 1n;
}

function renderersOf(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  const pids = [root];
  for (let i = 0; i < pids.length; i++) pids.push(...(children.get(pids[i]) ?? []));
  return pids
    .map((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ");
      } catch {
        return "";
      }
    })
    .filter((line) => line.includes("--type=renderer"));
}

test("without a display the program stops with exit code 101 and one line on the error stream", async () => {
  const program = await startProgram(null, { display: false, env: controlPlane.env });
  try {
    assert.deepEqual(await exitWithin(program, 20000), { code: 101, signal: null });
    const own = program
      .stderr()
      .split("\n")
      .filter((line) => line.startsWith("quorvelt: "));
    assert.equal(own.length, 1, program.stderr());
    assert.match(own[0], /display|platform plugin/);
  } finally {
    await program.stop();
  }
});

test("without a tray host a close request closes the window even with close-to-tray set; local storage survives restarts; SIGXFSZ is ignored", async () => {
  const desktop = await startDesktop({ tray: false, notifications: false });
  const home = tempDir("qvlt-home-");
  const value = `kept ${Date.now()}`;
  try {
    const first = await startProgram(desktop, { home, env: controlPlane.env });
    await first.ready();
    await first.holdPageCommands(["set_close_to_tray"]);
    await first.evaluate(`localStorage.setItem("qvlt-e2e-probe", ${JSON.stringify(value)})`);
    assert.deepEqual(await first.invoke("set_close_to_tray", { enabled: true }), { ok: null });
    assert.deepEqual(await first.invoke("set_tray_status", { status: "Connected" }), { ok: null }, "no tray: still null");
    const unshown = await first.invoke("notify_announcement", { title: "t", body: "b" });
    assert.match(unshown.err, /org\.freedesktop\.Notifications/, "no notification server: the bus's own text");
    await first.closeWindow();
    assert.deepEqual(await exitWithin(first, 15000), { code: 0, signal: null });

    // The system's request to end (SIGTERM, as at the end of a session) tears the page down in
    // order too, so what the page wrote just before is kept.
    const second = await startProgram(desktop, { home, env: controlPlane.env });
    try {
      await second.ready();
      // A save past the file-size limit then fails with "File too large" instead of killing the
      // program halfway through the file. Node ignores SIGXFSZ itself, but its children start
      // with every signal at its default, so the program's own setting is what shows here.
      assert.equal(ignores(second.child.pid, 25), true, "SIGXFSZ (25) is in SigIgn");
      assert.equal(await second.evaluate(`localStorage.getItem("qvlt-e2e-probe")`), value);
      await second.evaluate(`localStorage.setItem("qvlt-e2e-probe-2", "written before SIGTERM")`);
      second.child.kill("SIGTERM");
      assert.deepEqual(await exitWithin(second, 15000), { code: 0, signal: null });
    } finally {
      await second.stop();
    }

    // Qt takes Chromium's flags from QTWEBENGINE_CHROMIUM_FLAGS alone when it is set; the
    // program's own switches must still reach Chromium (the renderer shows the one it gets).
    const third = await startProgram(desktop, { home, env: { ...controlPlane.env, QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu" } });
    try {
      await third.ready();
      const renderers = renderersOf(third.child.pid);
      assert.ok(renderers.length > 0);
      for (const line of renderers) assert.match(line, /--disable-background-timer-throttling/);
      assert.deepEqual(await third.evaluate(`[localStorage.getItem("qvlt-e2e-probe"), localStorage.getItem("qvlt-e2e-probe-2")]`), [
        value,
        "written before SIGTERM",
      ]);
    } finally {
      await third.stop();
    }
  } finally {
    await desktop.stop();
  }
});
