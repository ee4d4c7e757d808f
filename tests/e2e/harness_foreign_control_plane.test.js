// The real-program tests own the control plane they talk to: the announcement, pairing and fleet
// files pass while a foreign control plane answers at the page's built-in first-run address
// (http://localhost:18080, where ./run.sh serves one), with announcements, edges and an update
// feed of its own. This file alone binds that fixed port, and only when it is free; when it is
// taken, something already answers there and the files run beside that.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { buildDir, runTestFile } from "./harness.js";
import { devControls } from "./fixtures.js";

const here = dirname(fileURLToPath(import.meta.url));
const firstRunPort = 18080;
const files = [
  "fleet_announcements.test.js",
  "fleet_edges_filter.test.js",
  "fleet_edges_layout.test.js",
  "fleet_update_install.test.js",
  "road_connect.test.js",
];

// The foreign control plane when this file started it, else null (the port was taken). What it is
// asked is not checked: any program on this machine that starts without an address of its own
// asks it too.
let foreign = null;

// Starts a local control plane on the first-run port; resolves with null when it cannot listen
// there (the port is taken), which it tells by ending before its first line.
function startForeign() {
  const child = spawn(join(buildDir, "dev_control_plane/dev_control_plane"), ["--port", String(firstRunPort), "--portal-port", "0"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  return new Promise((resolve) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) resolve({ child, ...JSON.parse(text.slice(0, end)) });
    });
    child.once("exit", () => resolve(null));
  });
}

before(async () => {
  foreign = await startForeign();
  if (!foreign) return;
  const dev = devControls(foreign.api);
  await dev("PUT", "/dev/announcements", {
    announcements: [
      { id: "foreign-1", title: "Foreign control plane", message: "Not the test's own", level: "critical" },
      { id: "foreign-2", title: "Foreign maintenance", message: "Not the test's own either", level: "info" },
    ],
  });
  await dev("POST", "/dev/edges/seed", { count: 7 });
  await dev("PUT", "/dev/update-feed", {
    version: "9.9.9",
    notes: "A foreign release",
    pub_date: "2026-03-01T12:00:00Z",
    platforms: { "windows-x86_64": { signature: "", url: "http://127.0.0.1:9/foreign.exe" } },
  });
});

after(async () => {
  if (foreign && foreign.child.exitCode === null) {
    await new Promise((resolve) => {
      foreign.child.once("exit", resolve);
      foreign.child.kill("SIGTERM");
    });
  }
});

// Runs one test file of this folder as the suite does and resolves with its exit status and output.
function runFile(name) {
  return runTestFile(join(here, name), 1_500_000);
}

for (const name of files) {
  test(`${name} passes while a foreign control plane answers at http://localhost:${firstRunPort}`, { timeout: 1_500_000 }, async () => {
    const { status, out } = await runFile(name);
    assert.equal(
      status,
      0,
      out
        .split("\n")
        .filter((line) => /^\s*(not ok|#|error|Error|\+|-)/.test(line))
        .slice(0, 80)
        .join("\n"),
    );
  });
}
