// tools/program-env.sh, which run.sh and tools/try-update.sh start the program's surroundings with:
// without a session bus, with or without a display, every process it starts (Xvfb, a bus) is one
// of the caller's `pids`, so nothing outlives the script's own clean-up. A D-Bus client stands in
// for the program, whose tray and notifications would otherwise have libdbus autolaunch a bus
// through dbus-launch, which stays behind for as long as the display lasts.
import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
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

// What the script started (it prints its `pids` once they are all there) and what is left of it:
// Xvfb runs in a session of its own.
const startedBy = (output) => (/^started ([\d ]*)$/m.exec(output)?.[1] ?? "").split(" ").filter(Boolean).map(Number);
function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
const commandLine = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ").trim();
  } catch {
    return "(gone)";
  }
};
const leftOf = (sid, started) => [
  ...sessionProcesses(sid),
  ...started.filter((pid) => running(pid)).map((pid) => ({ pid, args: commandLine(pid) })),
];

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
echo "started \${pids[*]}"
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null
echo "bus answered"
`;
  const env = { PATH: process.env.PATH, HOME: process.env.HOME ?? "/tmp", TMPDIR: process.env.TMPDIR ?? "/tmp", ...extraEnv };
  // A session of its own, so that what it leaves behind can be told from everything else.
  const run = spawnSync("setsid", ["bash", "-c", script], { cwd: root, env, encoding: "utf8", timeout: 60_000 });
  const sid = /^session (\d+)$/m.exec(run.stdout)?.[1];
  assert.ok(sid, `the script ran: ${run.stdout} ${run.stderr}`);
  const started = startedBy(run.stdout);
  let left = leftOf(sid, started);
  try {
    assert.equal(run.status, 0, run.stderr);
    assert.match(run.stdout, /^bus answered$/m);
    // A process told to end may take a moment to go.
    for (let round = 0; round < 60 && left.length > 0; round += 1) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      left = leftOf(sid, started);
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

// run_program: a signal to the script, or Ctrl+C to its process group, ends the program and then
// what the script started, and the script exits with the program's status. The stand-in sets its
// own handlers, as the program does, records what it got and whether its display still answers
// then (the program needs it for its teardown), and ends with a status of its own. A `sleep` of
// the script's `pids` stands in for the local control plane (started with `&`, it ignores SIGINT),
// and program_environment adds Xvfb and a session bus. In the Ctrl+C row every process of the
// group gets the signal at once: Xvfb ended on it, and children that end at the moment the
// script's trap runs are where a `wait` cut short by it lost the program's status and hung.
const standIn = `
import os, signal, socket, struct, sys, time
record = open(sys.argv[1], "a", buffering=1)
# A client of the display, as the program is: the connection's set-up, then one request for each
# signal, whose answer says whether the display still serves it.
display = socket.socket(socket.AF_UNIX)
display.connect("/tmp/.X11-unix/X" + os.environ["DISPLAY"].lstrip(":").split(".")[0])
def read(count):
    data = b""
    while len(data) < count:
        chunk = display.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data
display.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
head = read(8)
assert head and head[0] == 1, head
read(struct.unpack("<H", head[6:8])[0] * 4)
def end(number, frame):
    try:
        display.sendall(struct.pack("<BxH", 43, 1))  # GetInputFocus
        answer = read(32)
    except OSError:
        answer = None
    seen = "answered" if answer and answer[0] == 1 else "gone"
    record.write(signal.Signals(number).name + " display " + seen + "\\n")
    os._exit(3)
for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(number, end)
record.write("ready\\n")
time.sleep(120)
os._exit(99)
`;

for (const [signal, to, why] of [
  ["SIGTERM", "script", "kill -TERM of the script"],
  ["SIGINT", "script", "kill -INT of the script"],
  ["SIGHUP", "script", "kill -HUP of the script (its terminal went away)"],
  ["SIGINT", "group", "Ctrl+C (SIGINT to the whole process group)"],
]) {
  test(`run_program: ${why} ends the program and what the script started`, async () => {
    const dir = mkdtempSync(join(tmpdir(), "qvlt-run-program-test-"));
    const record = join(dir, "record");
    writeFileSync(join(dir, "stand-in.py"), standIn);
    const script = `set -euo pipefail
source tools/program-env.sh
pids=()
run_dir=$(mktemp -d "\${TMPDIR:-/tmp}/qvlt-run-program-test.XXXXXX")
cleanup() {
  end_started
  rm -rf "$run_dir"
}
trap cleanup EXIT
program_environment program-env.test "$run_dir"
sleep 120 &
pids+=($!)
echo "started \${pids[*]}"
run_program python3 ${JSON.stringify(join(dir, "stand-in.py"))} ${JSON.stringify(record)}
`;
    const env = { PATH: process.env.PATH, HOME: process.env.HOME ?? "/tmp", TMPDIR: process.env.TMPDIR ?? "/tmp" };
    // Detached: a session and process group of its own, whose id is the script's pid.
    const run = spawn("bash", ["-c", script], { cwd: root, env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    run.stdout.on("data", (chunk) => (stdout += chunk));
    run.stderr.on("data", (chunk) => (stderr += chunk));
    const ended = new Promise((resolve) => run.on("exit", (code, bySignal) => resolve({ code, bySignal })));
    const readRecord = () => (existsSync(record) ? readFileSync(record, "utf8") : "");
    let left = [];
    try {
      for (let round = 0; round < 1200 && !readRecord().includes("ready") && run.exitCode === null; round += 1)
        await new Promise((resolve) => setTimeout(resolve, 50));
      assert.match(readRecord(), /^ready$/m, `the stand-in did not start: ${stderr}`);
      process.kill(to === "group" ? -run.pid : run.pid, signal);
      const bound = new Promise((resolve) => setTimeout(() => resolve("still running"), 60_000).unref());
      const outcome = await Promise.race([ended, bound]);
      assert.deepEqual(outcome, { code: 3, bySignal: null }, `the script's end, the stand-in's status expected: ${stderr}`);
      assert.match(readRecord(), new RegExp(`^${signal} display answered$`, "m"), "the display went before the program");
      const started = startedBy(stdout);
      assert.ok(started.length >= 3, `the script's pids: ${stdout}`);
      left = leftOf(run.pid, started);
      for (let round = 0; round < 60 && left.length > 0; round += 1) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        left = leftOf(run.pid, started);
      }
      assert.deepEqual(left, [], "processes left running after the script ended");
    } finally {
      for (const { pid } of leftOf(run.pid, startedBy(stdout))) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // Already gone.
        }
      }
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
