// A restart that can no longer read the tunnel's status, in the real program: connected with the
// stand-ins of WireGuard's tools and the service control tool ("running" saved), ended with Ctrl+C
// (SIGINT), and started again without them, as a plain start finds the machine. The saved "running"
// must not show an active tunnel: the status becomes "unknown", the pill and the tray's tooltip
// fall to "Config ready", and the failure is logged.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { startDesktop, startProgram, waitFor, exitWithin, tempDir } from "./harness.js";
import { ownControlPlane, fakeTools, scRunning } from "./fixtures.js";

let controlPlane;
let desktop;

before(async () => {
  controlPlane = await ownControlPlane();
  desktop = await startDesktop();
});

after(async () => {
  try {
    await desktop?.stop();
  } finally {
    await controlPlane?.stop();
  }
});

const started = async (program) => {
  await program.ready();
  await waitFor(() => program.evaluate("document.body.dataset.ready === 'true'"), { what: "the end of start-up", timeout: 60_000 });
  return program;
};
const text = (program, id) => program.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);
const logTexts = (program) =>
  program.evaluate(`[...document.querySelectorAll("#activity-log li")].map((li) => li.textContent.replace(/^\\[[^\\]]*\\] /, ""))`);

test("a saved running tunnel whose status cannot be read after a restart shows unknown, not active", async () => {
  const home = tempDir("qvlt-restart-home-");
  const tools = fakeTools({ sc: [{ stdout: scRunning, exit: 0 }], "wireguard.exe": [{ exit: 0 }], "wg.exe": [{ exit: 0 }] });
  const first = await started(await startProgram(desktop, { home, path: [tools.bin], env: { ...tools.env, ...controlPlane.env } }));
  try {
    await first.evaluate(`(() => { const f = document.getElementById("enrollment-token"); f.value = "dev-enrollment-token";
      f.dispatchEvent(new Event("input", { bubbles: true })); document.getElementById("connect-btn").click(); return true; })()`);
    await waitFor(async () => (await text(first, "reconnect-result")) === "Connected", { what: "the connect", timeout: 60_000 });
    assert.equal(await text(first, "status-pill"), "Tunnel active");
    await waitFor(
      async () => JSON.parse((await first.evaluate(`localStorage.getItem("qvlt-desktop-state")`)) ?? "{}").tunnelStatus === "running",
      { what: "running saved" },
    );
    first.child.kill("SIGINT");
    assert.deepEqual(await exitWithin(first, 15_000), { code: 0, signal: null });
  } finally {
    await first.stop();
  }

  // No stand-ins now: no service control tool and no WireGuard on the program's way.
  const second = await started(await startProgram(desktop, { home, env: controlPlane.env }));
  try {
    const failure = await waitFor(async () => (await logTexts(second)).find((line) => line.startsWith("Tunnel status failed: ")), {
      what: "the failed status read",
    });
    assert.equal(failure, "Tunnel status failed: sc query failed: No such file or directory (os error 2)");
    await waitFor(
      async () => JSON.parse((await second.evaluate(`localStorage.getItem("qvlt-desktop-state")`)) ?? "{}").tunnelStatus === "unknown",
      { what: "unknown saved" },
    );
    const shown = await second.evaluate(`(() => {
      const text = (id) => document.getElementById(id).textContent;
      return {
        pill: text("status-pill"),
        tunnel: text("tunnel-status"),
        wireguard: text("wireguard-status"),
        handshake: text("active-handshake"),
        transfer: text("active-transfer"),
      };
    })()`);
    assert.deepEqual(shown, {
      pill: "Config ready",
      tunnel: "unknown",
      wireguard: "Not installed",
      handshake: "--",
      transfer: "--",
    });
    const tray = await waitFor(
      async () => {
        const item = await desktop.tray();
        return item?.tooltip_title === "Quorvelt - Config ready" && item;
      },
      { what: "the tray's tooltip" },
    ).catch(async () => desktop.tray());
    assert.equal(tray?.tooltip_title, "Quorvelt - Config ready");
  } finally {
    await second.stop();
  }
});
