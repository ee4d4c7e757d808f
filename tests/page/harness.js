// Page test harness: the Control Center page (src/) in Debian's Chromium, driven by playwright-core,
// with a fake `window.qvltBridge` and a fake clock. Nothing leaves the machine: src/ is served from
// a loopback HTTP server, and every request to any other host is aborted (the web fonts included).
//
//   import { launchBrowser, openPage } from "./harness.js";
//
//   const browser = await launchBrowser();            // once per test file (before(), after())
//   const app = await openPage(browser, {
//     storage: { "qvlt-desktop-state": "{...}" },     // local storage before the page loads
//     scripts: {                                      // answers by command name (see below)
//       get_app_version: "0.1.12",
//       check_health: ({ base_url }) => base_url.includes("8080") ? { health: "ok" } : reject("request failed: refused"),
//     },
//     time: "2026-03-10T12:00:00Z",                   // fake clock start (paused); default below
//     width: 1280, height: 800,
//     wait: true,                                     // wait for start-up to finish (default true)
//   });
//   await app.tick(30_000);                           // advance the page's clock, firing its timers
//   app.journal;                                      // every call: { seq, cmd, args, error? }
//   app.calls("set_tray_status");                     // the args of each call of one command
//   await app.close();
//
// Answers. A script entry is a value (the answer), `reject(text)` (a rejection with that plain
// string), `delay(ms, answer)` (answered after ms of the page's fake clock), `hold()` (the call
// pends until the test releases it), or a function (args, call) returning any of these or a
// promise of one. An unscripted command gets its entry from `defaultScripts`. Before a script runs,
// the arguments are checked against the real command table (`qvlt-invoke --table`, else the copy in
// command-table.json), with the shell's exact error texts; an unknown name is refused with
// "Command <name> not found".
//
// Handle (returned by openPage):
//   page, context                  playwright objects
//   journal                        array of { seq, cmd, args, error? } in call order (args parsed)
//   listens                        array of event names the page subscribed to
//   listenLog                      the same as { seq, event }, numbered with the journal's calls
//   pageErrors                     uncaught page errors (a test may assert it stays empty)
//   calls(cmd)                     args of every call of cmd
//   script(cmd, entry)             replaces one command's script from now on
//   held(cmd)                      the held calls of cmd that are still pending
//   release(cmd, answer)           answers the oldest held call of cmd (answer as a script entry)
//   emit(event, payload)           fires a back-end event at the page's listeners
//   tick(ms, { slice })            runs the page's fake clock forward by ms in slices (default
//                                  1 s), settling after each so answers land between timers
//   settle()                       waits until the bridge is quiet and the page's promises have run
//   waitFor(predicate, what)       polls a Node-side predicate (real time, 20 s), settling between
//   waitForCall(cmd, count = 1)    waits until cmd was called count times
//   started()                      waits for the end of start-up (body[data-ready])
//   storage()                      the page's local storage as an object of texts
//   log()                          activity-log entries, newest first: [{ text, tone }]
//   click(selector)                a DOM click (playwright's own waits for animation frames,
//                                  which the fake clock stops)
//   type(selector, text)           sets a field's value and fires its input event
//   choose(selector, value)        sets a select's value or a checkbox's state and fires change
//   text(selector), value(selector), attr(selector, name), visible(selector)
//   reload()                       reloads the page (same storage, same fake bridge, journal kept)
//   close()
//
// Fake secrets: protect_secret answers "dpapi:<n>:<base64 of the UTF-8 text>", a different text on
// every call; unprotect_secret reverses it and refuses anything else. `protectedForm(text)` and
// `isProtectedForm(text)` build and recognise that form; `clearSecrets(text, secrets)` lists the
// given clear values found in a text. `savedRecord(fields)` builds a stored state record.

import { chromium } from "playwright-core";
import { createServer } from "node:http";
import { readFileSync, existsSync, statSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join, dirname, extname, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const rootDir = join(here, "..", "..");
export const srcDir = join(rootDir, "src");
export const defaultTime = "2026-03-10T12:00:00Z";

export const chromiumPath = "/usr/bin/chromium";
export const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// ── Answers ──

const kind = Symbol("answer");
export const reject = (text) => ({ [kind]: "reject", text: String(text) });
export const delay = (ms, answer) => ({ [kind]: "delay", ms, answer });
export const hold = () => ({ [kind]: "hold" });

// ── Command table ──

function invokeBinary() {
  const dirs = [];
  if (process.env.QVLT_BUILD_DIR) dirs.push(process.env.QVLT_BUILD_DIR);
  for (const name of ["test", "main", "page"]) dirs.push(join(rootDir, "build", name));
  for (const dir of dirs) {
    const path = join(dir, "src", "shell", "qvlt-invoke");
    if (existsSync(path)) return path;
  }
  return null;
}

// The real table when a build is at hand, else the checked-in copy (kept equal by a unit test).
export function loadCommandTable() {
  const binary = invokeBinary();
  if (binary) {
    try {
      return JSON.parse(execFileSync(binary, ["--table"], { encoding: "utf8", timeout: 10_000 }));
    } catch {
      // fall back to the copy
    }
  }
  return JSON.parse(readFileSync(join(here, "command-table.json"), "utf8"));
}

// Rust's Debug form of a string, as the shell writes it in its error texts.
function debugQuotedText(text) {
  let out = '"';
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (ch === '"') out += '\\"';
    else if (ch === "\\") out += "\\\\";
    else if (ch === "\n") out += "\\n";
    else if (ch === "\r") out += "\\r";
    else if (ch === "\t") out += "\\t";
    else if (code === 0) out += "\\0";
    else if (code < 0x20 || code === 0x7f) out += `\\u{${code.toString(16)}}`;
    else out += ch;
  }
  return `${out}"`;
}

// The shell writes a double in its shortest round-trip form, fixed or scientific, whichever is
// shorter (fixed on a tie), with an exponent of at least two digits and ".0" after a whole number.
function floatText(value) {
  if (Number.isNaN(value)) return "NaN";
  if (!Number.isFinite(value)) return value < 0 ? "-inf" : "inf";
  const [mantissa, exponent] = value.toExponential().split("e");
  const sign = exponent.startsWith("-") ? "-" : "+";
  const digits = exponent.replace(/^[+-]/, "").padStart(2, "0");
  const scientific = `${mantissa}e${sign}${digits}`;
  const plain = String(value);
  let text = plain.includes("e") || scientific.length < plain.length ? scientific : plain;
  if (!/[.eE]/.test(text)) text += ".0";
  return text;
}

// The shell's description of a JSON value of the wrong type.
export function describeUnexpected(value) {
  if (value === null) return "null";
  if (typeof value === "boolean") return `boolean \`${value}\``;
  if (typeof value === "number") {
    // The bridge sends JSON text; the shell reads digits alone as an integer when it fits 64 bits.
    const text = JSON.stringify(value);
    if (/^-?\d+$/.test(text) && BigInt(text) >= -(2n ** 63n) && BigInt(text) < 2n ** 64n) return `integer \`${text}\``;
    return `floating point \`${floatText(value)}\``;
  }
  if (typeof value === "string") return `string ${debugQuotedText(value)}`;
  if (Array.isArray(value)) return "sequence";
  return "map";
}

// The shell's argument check: null when the arguments pass, else its exact error text.
export function checkArgs(table, cmd, args) {
  const row = table.find((entry) => entry.name === cmd);
  if (!row) return `Command ${cmd} not found`;
  const object = args !== null && typeof args === "object" && !Array.isArray(args) ? args : {};
  for (const { key, kind: argKind } of row.args) {
    const has = Object.prototype.hasOwnProperty.call(object, key);
    const value = object[key];
    const prefix = `invalid args \`${key}\` for command \`${cmd}\`: `;
    const missing = `${prefix}command ${cmd} missing required key ${key}`;
    if (argKind === "text") {
      if (!has) return missing;
      if (typeof value !== "string") return `${prefix}invalid type: ${describeUnexpected(value)}, expected a string`;
    } else if (argKind === "opt_text") {
      if (has && value !== null && typeof value !== "string")
        return `${prefix}invalid type: ${describeUnexpected(value)}, expected a string`;
    } else if (argKind === "boolean") {
      if (!has) return missing;
      if (typeof value !== "boolean") return `${prefix}invalid type: ${describeUnexpected(value)}, expected a boolean`;
    }
  }
  return null;
}

// ── Fake secrets ──

let protectCounter = 0;
export function protectedForm(text) {
  protectCounter += 1;
  return `dpapi:${protectCounter}:${Buffer.from(text, "utf8").toString("base64")}`;
}

export function isProtectedForm(text) {
  return typeof text === "string" && /^dpapi:\d+:[A-Za-z0-9+/]*={0,2}$/.test(text);
}

export function unprotectedForm(text) {
  if (!isProtectedForm(text)) return null;
  return Buffer.from(text.split(":")[2], "base64").toString("utf8");
}

// ── Default answers ──

export const defaultScripts = {
  get_app_version: "0.1.12",
  set_tray_status: null,
  set_close_to_tray: null,
  open_external: null,
  notify_announcement: null,
  get_portal_url: null,
  get_control_plane_url: null,
  get_admin_token: null,
  get_enrollment_token: null,
  get_update_endpoints: ["https://updates.example.invalid/desktop/update.json"],
  protect_secret: ({ text }) => protectedForm(text),
  unprotect_secret: ({ text }) => {
    const clear = unprotectedForm(text);
    return clear === null ? reject("unprotect failed: the data is invalid") : clear;
  },
  wireguard_status: { installed: true, path: "C:\\Program Files\\WireGuard\\wireguard.exe" },
  tunnel_status: "not_installed",
  wireguard_dump: reject("dump failed: tunnel not running"),
  open_profile_folder: "C:\\Users\\user\\AppData\\Roaming\\com.quorvelt.desktop\\wireguard",
  save_profile: ({ profile_name }) =>
    `C:\\Users\\user\\AppData\\Roaming\\com.quorvelt.desktop\\wireguard\\${profile_name ?? "quorvelt"}.conf`,
  connect_tunnel: "tunnel service installed",
  disconnect_tunnel: "tunnel service removed",
  check_update: { available: false, version: null, date: null, body: null },
  install_update: null,
  fetch_update_integrity: reject("request failed: connection refused"),
  check_health: reject("request failed: connection refused"),
  fetch_announcements: reject("request failed: connection refused"),
  fetch_edges: reject("request failed: connection refused"),
  fetch_edge_summary: reject("request failed: connection refused"),
  generate_keys: {
    public_key: "cHVibGljLWtleS1vZi10aGUtdGVzdC1kZXZpY2UxMjM=",
    private_key: "cHJpdmF0ZS1rZXktb2YtdGhlLXRlc3QtZGV2aWNlMTI=",
  },
};

// ── Browser ──

// playwright-core starts the browser with a new empty profile folder of its own each time (it
// refuses a --user-data-dir switch) and downloads nothing: Debian's chromium is used as it is.
export async function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
}

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

let server = null;
let serverUrl = null;

// One loopback server per test process, serving every file under src/ (the entry module imports
// the others from its sub-folders) read fresh on every request.
async function pageServer() {
  if (serverUrl) return serverUrl;
  server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname)).replace(/^(\.\.[/\\])+/, "");
    const file = join(srcDir, path === "/" ? "index.html" : path);
    if (!file.startsWith(srcDir) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": contentTypes[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  server.unref();
  serverUrl = `http://127.0.0.1:${server.address().port}`;
  return serverUrl;
}

// Installed in the page before any of its scripts: the same global and shape as the program's
// bridge. Calls go to the Node side through one binding; answers come back asynchronously.
function fakeBridgeSource() {
  const listeners = new Map();
  let nextHandler = 1;
  const call = window.__qvltFakeInvoke;
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const invoke = (cmd, args) => {
    let text = "{}";
    if (args !== undefined) {
      try {
        text = JSON.stringify(args);
      } catch (error) {
        return Promise.reject(String(error));
      }
      if (text === undefined) text = "{}";
    }
    return call(String(cmd), text).then(async (answer) => {
      if (answer.delayMs) await pause(answer.delayMs);
      if (answer.err !== undefined) throw answer.err;
      return answer.ok === undefined ? null : JSON.parse(answer.ok);
    });
  };
  const listen = (event, handler) => {
    if (typeof handler !== "function") return Promise.reject("handler must be a function");
    const id = nextHandler++;
    listeners.set(id, { event, handler });
    return window.__qvltFakeListen(String(event)).then(() => () => {
      listeners.delete(id);
      return Promise.resolve();
    });
  };
  Object.defineProperty(window, "__qvltFakeEmit", {
    value: (event, payloadText) => {
      for (const [id, entry] of listeners)
        if (entry.event === event) {
          try {
            entry.handler({ event, id, payload: JSON.parse(payloadText) });
          } catch (error) {
            console.error(error);
          }
        }
    },
  });
  Object.defineProperty(window, "qvltBridge", {
    value: Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze({ listen }) }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
}

// An evaluation cut short because the page navigated (a reload the page started itself).
const navigating = (error) => /context was destroyed|navigat/i.test(String(error));

const realSleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function openPage(browser, options = {}) {
  const table = options.table ?? loadCommandTable();
  const scripts = { ...defaultScripts, ...(options.scripts ?? {}) };
  const base = await pageServer();
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1280, height: options.height ?? 800 },
    locale: "en-US",
    timezoneId: options.timezoneId ?? "UTC",
    // No entrance animations: less work for the browser, and nothing moving under a click.
    reducedMotion: "reduce",
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === "127.0.0.1") return route.continue();
    return route.abort();
  });

  const journal = [];
  const listens = [];
  const listenLog = [];
  const heldCalls = new Map();
  let inFlight = 0;
  let seq = 0;

  async function resolveEntry(entry, args, record) {
    let value = entry;
    if (typeof value === "function") value = await value(args, record);
    if (value && value[kind] === "hold") {
      value = await new Promise((resolve) => {
        const list = heldCalls.get(record.cmd) ?? [];
        list.push({ args, record, resolve });
        heldCalls.set(record.cmd, list);
      });
      return resolveEntry(value, args, record);
    }
    if (value && value[kind] === "delay") {
      const inner = await resolveEntry(value.answer, args, record);
      return { ...inner, delayMs: value.ms };
    }
    if (value && value[kind] === "reject") {
      record.error = value.text;
      return { err: value.text };
    }
    return { ok: JSON.stringify(value === undefined ? null : value) };
  }

  await context.exposeBinding("__qvltFakeInvoke", async (_source, cmd, argsText) => {
    inFlight += 1;
    try {
      const args = JSON.parse(argsText);
      const record = { seq: ++seq, cmd, args };
      journal.push(record);
      const refused = checkArgs(table, cmd, args);
      if (refused !== null) {
        record.error = refused;
        return { err: refused };
      }
      if (!(cmd in scripts)) {
        record.error = `${cmd} is not scripted`;
        return { err: record.error };
      }
      return await resolveEntry(scripts[cmd], args, record);
    } finally {
      inFlight -= 1;
    }
  });
  await context.exposeBinding("__qvltFakeListen", async (_source, event) => {
    listens.push(event);
    listenLog.push({ seq: ++seq, event });
    return null;
  });
  await context.addInitScript(fakeBridgeSource);
  if (options.storage)
    await context.addInitScript(
      ([entries, marker]) => {
        // Seed once per context: a reload keeps what the page wrote.
        if (sessionStorage.getItem(marker)) return;
        sessionStorage.setItem(marker, "1");
        for (const [key, value] of entries) localStorage.setItem(key, value);
      },
      [Object.entries(options.storage), "__qvlt_seeded"],
    );

  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error));
  // Installed a minute early: real time passes before the pause, and the clock cannot go back.
  const startTime = new Date(options.time ?? defaultTime).getTime();
  await page.clock.install({ time: startTime - 60_000 });
  await page.clock.pauseAt(startTime);

  const heldCount = () => [...heldCalls.values()].reduce((n, list) => n + list.length, 0);

  const handle = {
    page,
    context,
    journal,
    listens,
    listenLog,
    pageErrors,
    calls: (cmd) => journal.filter((entry) => entry.cmd === cmd).map((entry) => entry.args),
    script(cmd, entry) {
      scripts[cmd] = entry;
    },
    held: (cmd) => (heldCalls.get(cmd) ?? []).map((entry) => entry.args),
    async release(cmd, answer = null) {
      const list = heldCalls.get(cmd) ?? [];
      const first = list.shift();
      if (!first) throw new Error(`no held call of ${cmd}`);
      first.resolve(answer);
      await handle.settle();
    },
    async emit(event, payload) {
      await page.evaluate(([name, text]) => window.__qvltFakeEmit(name, text), [event, JSON.stringify(payload)]);
      await handle.settle();
    },
    async settle() {
      // Quiet: two turns of the page in a row in which no call was made and none is unanswered.
      let quiet = 0;
      for (let round = 0; round < 400 && quiet < 2; round += 1) {
        const before = seq;
        try {
          // One turn of the page's task queue (a message port is not on the fake clock).
          await page.evaluate(
            () =>
              new Promise((resolve) => {
                const channel = new MessageChannel();
                channel.port1.onmessage = () => resolve();
                channel.port2.postMessage(0);
              }),
          );
        } catch (error) {
          if (!navigating(error)) throw error;
          quiet = 0;
          await realSleep(10);
          continue;
        }
        if (inFlight - heldCount() <= 0 && seq === before) quiet += 1;
        else {
          quiet = 0;
          await realSleep(2);
        }
      }
    },
    async tick(ms, { slice = 1_000 } = {}) {
      // Step in slices so that work started by one timer can answer before the next fires.
      let left = ms;
      while (left > 0) {
        const step = Math.min(left, slice);
        const before = seq;
        await page.clock.runFor(step);
        // A slice whose timers reached no command has nothing to wait for.
        if (seq !== before || inFlight - heldCount() > 0) await handle.settle();
        left -= step;
      }
      await handle.settle();
    },
    async waitFor(predicate, what = "condition") {
      // Real time, generous: a loaded two-core machine runs several browsers at once.
      const deadline = Date.now() + 20_000;
      for (;;) {
        await handle.settle();
        try {
          if (await predicate()) return;
        } catch (error) {
          if (!navigating(error)) throw error;
        }
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await realSleep(10);
      }
    },
    waitForCall: (cmd, count = 1) => handle.waitFor(() => handle.calls(cmd).length >= count, `${count} call(s) of ${cmd}`),
    started: () => handle.waitFor(() => page.evaluate(() => document.body?.dataset.ready === "true"), "start-up"),
    storage: () => page.evaluate(() => Object.fromEntries(Object.entries(localStorage))),
    log: () =>
      page.evaluate(() =>
        [...document.querySelectorAll("#activity-log li")].map((li) => ({ text: li.textContent, tone: li.dataset.tone })),
      ),
    // DOM clicks and input events: the fake clock also stops animation frames, on which
    // playwright's own click waits.
    async click(selector) {
      try {
        await page.evaluate((sel) => {
          const element = document.querySelector(sel);
          if (!element) throw new Error(`no element ${sel}`);
          element.click();
        }, selector);
      } catch (error) {
        // A click that reloads the page ends the document it ran in.
        if (!navigating(error)) throw error;
        return;
      }
      await handle.settle();
    },
    async type(selector, text) {
      await page.evaluate(
        ([sel, value]) => {
          const element = document.querySelector(sel);
          if (!element) throw new Error(`no element ${sel}`);
          element.value = value;
          element.dispatchEvent(new Event("input", { bubbles: true }));
        },
        [selector, text],
      );
      await handle.settle();
    },
    async choose(selector, value) {
      await page.evaluate(
        ([sel, v]) => {
          const element = document.querySelector(sel);
          if (!element) throw new Error(`no element ${sel}`);
          if (element.type === "checkbox") element.checked = v;
          else element.value = v;
          element.dispatchEvent(new Event("change", { bubbles: true }));
        },
        [selector, value],
      );
      await handle.settle();
    },
    text: (selector) => page.locator(selector).textContent(),
    value: (selector) => page.locator(selector).inputValue(),
    attr: (selector, name) => page.locator(selector).getAttribute(name),
    visible: (selector) => page.locator(selector).isVisible(),
    async reload() {
      await page.reload();
      if (options.wait !== false) await handle.started();
    },
    close: () => context.close(),
  };

  await page.goto(`${base}/index.html`);
  if (options.wait !== false) await handle.started();
  return handle;
}

// The clear values of the given secrets that appear anywhere in a text (say, a stored record).
export function clearSecrets(text, secrets) {
  return secrets.filter((secret) => secret && String(text).includes(secret));
}

// A saved state record as an earlier page run would have written it: the ten form fields (with
// the first-run values unless given), the nested records, and the seven secrets in protected form
// (`protect: false` writes them in clear and leaves out the marker, as a build before protection did).
export function savedRecord(given = {}, { protect = true } = {}) {
  const fields = structuredClone(given);
  const record = {
    form: {
      cpUrl: "http://localhost:18080",
      portalEmail: "",
      enrollmentToken: "",
      adminToken: "",
      email: "",
      deviceName: "Quorvelt-Desk-01",
      platform: "windows",
      region: "us-east-1",
      publicKey: "",
      privateKey: "",
      ...(fields.form ?? {}),
    },
    ui: { edgeFilter: "", showTokens: false, ...(fields.ui ?? {}) },
    device: fields.device ?? null,
    config: fields.config ?? null,
    portal: fields.portal ?? null,
    pairing: fields.pairing ?? null,
    profilePath: fields.profilePath ?? null,
    tunnelStatus: fields.tunnelStatus ?? null,
    lastHeartbeatAt: fields.lastHeartbeatAt ?? null,
    autoReconnect: fields.autoReconnect ?? true,
    closeToTray: fields.closeToTray ?? true,
    secretsProtected: true,
  };
  const secrets = [
    ["form", "enrollmentToken"],
    ["form", "adminToken"],
    ["form", "privateKey"],
    ["device", "access_token"],
    ["config", "config_token"],
    ["portal", "accessToken"],
    ["pairing", "deviceCode"],
  ];
  if (protect) {
    for (const [outer, inner] of secrets) {
      const value = record[outer]?.[inner];
      if (typeof value === "string" && value !== "") record[outer][inner] = protectedForm(value);
    }
  } else {
    delete record.secretsProtected;
  }
  return JSON.stringify(record);
}
