// Runs the real program for end-to-end tests: a private X server (Xvfb), a private D-Bus session
// with stand-ins for the tray host and the notification server, the program with its DevTools port
// on loopback, and helpers to call the page's bridge, read the tray, close the window and wait for
// the exit code. Every process started here is ended by its own id.
//
//   const desktop = await startDesktop();
//   const program = await startProgram(desktop);
//   await program.invoke("get_app_version");           // { ok: "0.1.12" } or { err: "..." }
//   await program.closeWindow();  const { code } = await program.exited;
//   await desktop.stop();
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync, chmodSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { request as httpRequest } from "node:http";
import { tmpdir } from "node:os";
import { join, dirname, basename } from "node:path";
import { fileURLToPath } from "node:url";
import { DevToolsSession } from "./cdp.js";

const here = dirname(fileURLToPath(import.meta.url));
export const buildDir = process.env.QVLT_BUILD_DIR ?? join(here, "../../build/test");
export const programPath = join(buildDir, "src/shell/qt/quorvelt");
export const windowTitle = "Quorvelt Control Center";
// Debian's interpreter: it has the D-Bus and X bindings, whatever python3 comes first on PATH.
const python = "/usr/bin/python3";
const fakeDesktop = join(here, "fake_desktop.py");

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns something other than undefined, false or null, or fails after
// `timeout`.
export async function waitFor(probe, { timeout = 15000, interval = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false && value !== null) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await sleep(interval);
  }
}

// The program's exit ({code, signal}), or "still running" after `ms`.
export function exitWithin(program, ms) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve("still running"), ms);
  });
  return Promise.race([program.exited, late]).finally(() => clearTimeout(timer));
}

// POSTs a JSON value and resolves with { status, text }. It asks "Expect: 100-continue" and sends
// the body once the server agrees: the local control plane drops a connection whose body of tens
// of megabytes arrives unannounced.
export function postJson(url, value) {
  const body = Buffer.from(JSON.stringify(value));
  return new Promise((resolve, reject) => {
    const request = httpRequest(
      url,
      {
        method: "POST",
        agent: false,
        headers: { "content-type": "application/json", "content-length": body.length, expect: "100-continue" },
      },
      (response) => {
        let text = "";
        response.setEncoding("utf8");
        response.on("data", (chunk) => {
          text += chunk;
        });
        response.on("end", () => resolve({ status: response.statusCode, text }));
      },
    );
    request.on("error", reject);
    request.on("continue", () => request.end(body));
  });
}

// The local development control plane on free loopback ports, its API and its portal; the first
// line it prints names both addresses. `args` adds options, such as ["--pairing-interval", "1"].
export function startControlPlane(args = []) {
  const binary = join(buildDir, "dev_control_plane/dev_control_plane");
  const child = spawn(binary, ["--port", "0", "--portal-port", "0", "--host", "127.0.0.1", ...args], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) resolve({ child, ...JSON.parse(text.slice(0, end)) });
    });
    child.once("exit", (code) => reject(new Error(`dev_control_plane ended with ${code}`)));
  });
}

// A process's parent, the CPU its threads used (user plus system, in clock ticks) and the time it
// started (in clock ticks since boot), from its stat line.
export function processStat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
  // Fields 4, 14, 15 and 22 of proc(5), counted from the state (field 3).
  return { parent: Number(fields[1]), cpuTicks: Number(fields[11]) + Number(fields[12]), started: Number(fields[19]) };
}

// The web engine's processes below the program `rootPid`: the program file they run is
// QtWebEngineProcess (their command line and name are the engine's to rewrite). A renderer is one
// whose parent is another of them, the zygote that forked it; the zygotes are the program's
// children. The engine may keep a spare renderer for the next page beside the page's, started
// later, so the renderers come oldest first.
export function engineProcesses(rootPid) {
  const processes = [];
  for (const entry of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const file = basename(readlinkSync(`/proc/${entry}/exe`));
      const commandLine = readFileSync(`/proc/${entry}/cmdline`, "utf8").replaceAll("\0", " ");
      processes.push({ pid: Number(entry), file, commandLine, ...processStat(entry) });
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  const own = new Set([rootPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of processes)
      if (own.has(p.parent) && !own.has(p.pid)) {
        own.add(p.pid);
        grew = true;
      }
  }
  const engine = processes.filter((p) => own.has(p.pid) && p.file === "QtWebEngineProcess");
  const isRenderer = (p) => engine.some((q) => q.pid === p.parent);
  return {
    all: engine,
    zygotes: engine.filter((p) => !isRenderer(p) && / --type=zygote( |$)/.test(p.commandLine)),
    renderers: engine.filter(isRenderer).sort((a, b) => a.started - b.started || a.pid - b.pid),
  };
}

export function tempDir(prefix = "qvlt-e2e-") {
  return mkdtempSync(join(tmpdir(), prefix));
}

// A free TCP port on 127.0.0.1.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function run(argv, env) {
  return new Promise((resolve) => {
    const child = spawn(argv[0], argv.slice(1), { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
    });
    child.stderr.on("data", (chunk) => {
      err += chunk;
    });
    child.on("close", (code) => resolve({ code, out, err }));
  });
}

function stopChild(child, signal = "SIGTERM") {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill(signal);
  });
}

// Reads one line that a child writes on the given stream.
function firstLine(stream, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const onData = (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) {
        stream.off("data", onData);
        resolve(text.slice(0, end).trim());
      }
    };
    stream.on("data", onData);
    stream.once("end", () => reject(new Error(`${what} ended before printing its address`)));
  });
}

// The X server, the session bus and the fake desktop services.
// Options: tray (the fake StatusNotifierWatcher, default true), notifications (the fake
// notification server, default true), markup (that server announces "body-markup"), screen (the
// X screen's size, default "1400x900x24").
export async function startDesktop({ tray = true, notifications = true, markup = false, screen = "1400x900x24" } = {}) {
  const dir = tempDir("qvlt-desktop-");
  const children = [];

  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  children.push(xvfb);
  const display = `:${await firstLine(xvfb.stdio[3], "Xvfb")}`;

  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], { stdio: ["ignore", "pipe", "pipe"] });
  children.push(bus);
  const busAddress = await firstLine(bus.stdout, "dbus-daemon");

  const log = join(dir, "desktop.jsonl");
  writeFileSync(log, "");
  const baseEnv = { PATH: process.env.PATH, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: busAddress, HOME: dir };
  const services = spawn(python, [fakeDesktop, "serve", log], {
    env: {
      ...baseEnv,
      FAKE_NOTIFY_MARKUP: markup ? "1" : "0",
      FAKE_NO_WATCHER: tray ? "0" : "1",
      FAKE_NO_NOTIFY: notifications ? "0" : "1",
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  children.push(services);
  let servicesErr = "";
  services.stderr.on("data", (chunk) => {
    servicesErr += chunk;
  });

  const events = () =>
    readFileSync(log, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  await waitFor(() => events().some((e) => e.kind === "ready"), { what: `the fake desktop services ${servicesErr}` });

  const tool = async (...args) => {
    const result = await run([python, fakeDesktop, ...args], baseEnv);
    if (result.code !== 0) throw new Error(`fake_desktop ${args.join(" ")}: ${result.err.trim()}`);
    return result.out.trim() ? JSON.parse(result.out) : null;
  };

  return {
    display,
    busAddress,
    dir,
    events,
    notifications: () => events().filter((e) => e.kind === "notification"),
    // How often the notification server was asked for its capabilities.
    capabilityQueries: () => events().filter((e) => e.kind === "capabilities").length,
    // The tray item's properties ({title, tooltip_title, ...}), or null when none is registered.
    tray: () => tool("tray"),
    clickTray: (button = "left") => tool("activate", button),
    // The X window with that title ({width, height, mapped}), or null.
    window: (title = windowTitle) => tool("window", title),
    // Its place and size on the screen ({x, y, width, height}), or null.
    geometry: (title = windowTitle) => tool("geometry", title),
    // Its frame (the window manager's window around it, or the window itself without one), its
    // place and size on the screen ({x, y, width, height}), or null.
    frame: (title = windowTitle) => tool("frame", title),
    closeWindow: (title = windowTitle) => tool("close", title),
    // By X window id ("0x..."), for windows that share a title: WM_DELETE_WINDOW, or one key.
    closeWindowId: (id) => tool("close-id", id),
    pressKey: (id, keysym, modifier) => (modifier ? tool("key", id, keysym, modifier) : tool("key", id, keysym)),
    // By X window id: { exists, viewable, focused } (the focus on it or on a window inside it).
    box: (id) => tool("box", id),
    // Every window of the X tree as `xwininfo -root -tree` lists it: [{ id, name, width, height }].
    async windows() {
      const { code, out, err } = await run(["xwininfo", "-root", "-tree"], baseEnv);
      if (code !== 0) throw new Error(`xwininfo: ${err.trim()}`);
      const found = [];
      for (const line of out.split("\n")) {
        const match = /^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)/.exec(line);
        if (match) found.push({ id: match[1], name: match[2], width: Number(match[3]), height: Number(match[4]) });
      }
      return found;
    },
    async stop() {
      for (const child of children.reverse()) await stopChild(child);
    },
  };
}

// A folder with a fake `xdg-open` that records each call's arguments as one JSON line.
export function fakeOpener(dir = tempDir("qvlt-opener-")) {
  const bin = join(dir, "bin");
  mkdirSync(bin, { recursive: true });
  const record = join(dir, "xdg-open.jsonl");
  const script = join(bin, "xdg-open");
  writeFileSync(
    script,
    `#!${python}\nimport json, sys\nwith open(${JSON.stringify(record)}, "a") as f:\n` + '    f.write(json.dumps(sys.argv[1:]) + "\\n")\n',
  );
  chmodSync(script, 0o755);
  return {
    bin,
    calls: () =>
      existsSync(record)
        ? readFileSync(record, "utf8")
            .split("\n")
            .filter(Boolean)
            .map((l) => JSON.parse(l))
        : [],
  };
}

// The environment of a web-engine program under test, the program or a benchmark's bare web view:
// `home` as its home, with its runtime folder (made here) inside, its DevTools port, the desktop's
// display and session bus when `desktop` is given, `path` before PATH, and `chromiumFlags` after
// the proxy switch. Every such program is started with it, so that no copy drifts from the proxy
// rule.
export function webEngineEnv({ home, port, desktop = null, path = [], chromiumFlags = [] }) {
  const runtime = join(home, ".run");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return {
    PATH: [...path, process.env.PATH].join(":"),
    HOME: home,
    LANG: "C.UTF-8",
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_RUNTIME_DIR: runtime,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    // Everything off this machine (the page's web fonts, for one) goes to a proxy on a closed
    // loopback port, so a test never reaches out or looks a host up; loopback addresses bypass
    // proxies. The program adds its own switches to these. Xvfb needs no --disable-gpu.
    QTWEBENGINE_CHROMIUM_FLAGS: ["--proxy-server=http://127.0.0.1:9", ...chromiumFlags].join(" "),
    ...(desktop ? { DISPLAY: desktop.display, DBUS_SESSION_BUS_ADDRESS: desktop.busAddress } : {}),
  };
}

// Starts the program on the desktop. Options:
//   home     the user's home folder (a new one by default); the program keeps its data under it
//   display  false to start it without any display
//   path     folders put before PATH (for fake programs such as xdg-open)
//   env      further environment variables
//   binary   the program to start (a benchmark sets another build's beside this one)
export async function startProgram(
  desktop,
  { home = tempDir("qvlt-home-"), display = true, path = [], env = {}, binary = programPath } = {},
) {
  const port = await freePort();
  const programEnv = { ...webEngineEnv({ home, port, desktop: display ? desktop : null, path }), ...env };
  const started = Date.now();
  const child = spawn(binary, [], { env: programEnv, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stdout.on("data", () => {});
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  let session = null;

  const program = {
    child,
    port,
    home,
    started,
    exited,
    stderr: () => stderr,
    running: () => child.exitCode === null && child.signalCode === null,

    // The DevTools targets whose URL is the program's page.
    async targets() {
      const response = await fetch(`http://127.0.0.1:${port}/json/list`);
      return (await response.json()).filter((t) => t.type === "page");
    },

    // The DevTools session of window main's page, opened on first use.
    async page() {
      if (session && !session.closed) return session;
      const target = await waitFor(
        async () => {
          if (!program.running()) throw new Error(`the program ended: ${stderr}`);
          return (await program.targets()).find((t) => t.url.startsWith("quorvelt://localhost/"));
        },
        // A start on a loaded machine of two cores takes tens of seconds.
        { what: "the page's DevTools target", timeout: 60_000 },
      );
      session = await DevToolsSession.open(target.webSocketDebuggerUrl);
      return session;
    },

    async evaluate(expression) {
      return (await program.page()).evaluate(expression);
    },

    // Waits until the page's bridge answers a call.
    async ready() {
      await waitFor(() => program.evaluate("typeof window.qvltBridge === 'object'"), { what: "window.qvltBridge", timeout: 60_000 });
      await program.invoke("get_app_version");
      return program;
    },

    // Calls a command through the page's bridge: { ok: value } or { err: text }.
    async invoke(cmd, args) {
      const call = args === undefined ? `${JSON.stringify(cmd)}` : `${JSON.stringify(cmd)}, ${JSON.stringify(args)}`;
      return program.evaluate(`(() => {
        window.__qvltHarnessCall = true;
        try {
          return window.qvltBridge.core.invoke(${call}).then((ok) => ({ ok }), (err) => ({ err }));
        } finally {
          window.__qvltHarnessCall = false;
        }
      })()`);
    },

    // From now on the page's own calls of these commands are turned into get_app_version, so
    // that a test's own settings (close-to-tray, the tray text) stay as it set them. The harness's
    // calls go through unchanged.
    async holdPageCommands(names) {
      await program.evaluate(`(() => {
        const held = new Set(${JSON.stringify(names)});
        const transport = qt.webChannelTransport;
        const send = transport.__qvltOriginalSend || transport.send.bind(transport);
        transport.__qvltOriginalSend = send;
        transport.send = (data) => {
          if (!window.__qvltHarnessCall) {
            const message = typeof data === "string" ? JSON.parse(data) : data;
            if (Array.isArray(message.args) && held.has(message.args[2])) {
              message.args[2] = "get_app_version";
              message.args[3] = "{}";
              data = JSON.stringify(message);
            }
          }
          return send(data);
        };
        return true;
      })()`);
    },

    // Sends WM_DELETE_WINDOW, as the window manager does for the close button, and waits until
    // the window is hidden or closed. On a heavily loaded machine without a window manager Qt now
    // and then drops the message before it becomes a close event; it is then sent again, as a
    // user would click again.
    async closeWindow() {
      for (let attempt = 0; attempt < 4; attempt++) {
        await desktop.closeWindow();
        const done = await waitFor(async () => !program.running() || !(await desktop.window())?.mapped, {
          timeout: 3000,
          what: "the close",
        }).catch(() => false);
        if (done) return;
      }
    },
    window: () => desktop.window(),

    async stop() {
      if (session) session.close();
      await stopChild(child);
    },
  };
  return program;
}

// Runs one test file through the suite's runner (`timeoutMs` bounds the file), and resolves with
// its exit status and all it printed.
export function runTestFile(file, timeoutMs) {
  // Without NODE_TEST_CONTEXT: it would make the inner run report to this one instead of printing.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const runner = join(here, "..", "run-node-tests.mjs");
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [runner, file, `--test-timeout=${timeoutMs}`], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
    });
    child.stderr.on("data", (chunk) => {
      out += chunk;
    });
    child.on("close", (status) => resolve({ status, out }));
  });
}
