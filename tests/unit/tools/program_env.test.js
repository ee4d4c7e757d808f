// tools/program-env.sh, which run.sh and tools/try-update.sh start the program's surroundings with:
// without a session bus, with or without a display, every process it starts (Xvfb, a bus) is one
// of the caller's `pids`, so nothing outlives the script's own clean-up. A D-Bus client stands in
// for the program, whose tray and notifications would otherwise have libdbus autolaunch a bus
// through dbus-launch, which stays behind for as long as the display lasts.
import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

// The processes of one session, but for the one asking.
function sessionProcesses(sid) {
  const listed = spawnSync("ps", ["-eo", "pid=,sid=,args="], { encoding: "utf8", timeout: 10_000 });
  return listed.stdout
    .split("\n")
    .map((line) => line.trim().split(/\s+/))
    .filter(([pid, session]) => session === String(sid) && pid !== String(process.pid))
    .map(([pid, , ...args]) => ({ pid: Number(pid), args: args.join(" ") }));
}

// An X server of the test's own, which outlives the script as a user's display does.
async function startDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    xvfb.on("exit", () => reject(new Error("Xvfb ended before it took clients")));
  });
  return { display: `:${number}`, stop: () => xvfb.kill() };
}

for (const withDisplay of [false, true]) {
  test(`program_environment: what it starts for the program ends with the script (${withDisplay ? "a display" : "no display"})`, async () => {
    const x = withDisplay ? await startDisplay() : null;
    try {
      await leavesNothing(x ? { DISPLAY: x.display } : {});
    } finally {
      x?.stop();
    }
  });
}

async function leavesNothing(extraEnv) {
  const script = `set -euo pipefail
source tools/program-env.sh
pids=()
run_dir=$(mktemp -d "\${TMPDIR:-/tmp}/qvlt-program-env-test.XXXXXX")
cleanup() {
  for pid in "\${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "\${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$run_dir"
}
trap cleanup EXIT
echo "session $(ps -o sid= -p $$ | tr -d ' ')"
program_environment program-env.test "$run_dir"
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null
echo "bus answered"
`;
  const env = { PATH: process.env.PATH, HOME: process.env.HOME ?? "/tmp", TMPDIR: process.env.TMPDIR ?? "/tmp", ...extraEnv };
  // A session of its own, so that what it leaves behind can be told from everything else.
  const run = spawnSync("setsid", ["bash", "-c", script], { cwd: root, env, encoding: "utf8", timeout: 60_000 });
  const sid = /^session (\d+)$/m.exec(run.stdout)?.[1];
  assert.ok(sid, `the script ran: ${run.stdout} ${run.stderr}`);
  let left = sessionProcesses(sid);
  try {
    assert.equal(run.status, 0, run.stderr);
    assert.match(run.stdout, /^bus answered$/m);
    // A process told to end may take a moment to go.
    for (let round = 0; round < 60 && left.length > 0; round += 1) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      left = sessionProcesses(sid);
    }
    assert.deepEqual(left, [], "processes left running after the script ended");
  } finally {
    for (const { pid } of left) {
      try {
        process.kill(pid);
      } catch {
        // Already gone.
      }
    }
  }
}
