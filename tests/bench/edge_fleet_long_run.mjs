// Filter keystrokes in a program that has been open for a long time, beside a fresh start of the
// same build in the same run (not run by ./test.sh). The real program under Xvfb over DevTools,
// against the local control plane with a large fleet and the stand-ins of WireGuard's tools:
//   1. the long-running program walks the whole road (pairing, approval, enrollment token,
//      Connect, the Network view with the admin token, a refresh of the fleet) and then stays open
//      with its own timers running (the tunnel check, heartbeat, the edge list's refresh and the
//      others) for the given minutes; every few minutes one round of keystrokes is timed in it
//   2. then a fresh program walks the same road, and the two are timed in turns
// A round types each filter text key by key and times each key from its press to the next frame
// (a requestAnimationFrame after the input event, and a task posted from it), three ways:
//   - x: a real key event made by the X server (XTEST), reaching the page through Qt and the web
//     engine's input handling, as a user's key does
//   - devtools: the key handed to the web engine's input router over DevTools (no Qt)
//   - script: the field's value set and its input event sent from the page's script
// For the x keys the time is split into the press to the input event in the page (delivery) and
// the input event to the next frame (the page's work and the frame). With each round: the CPU time
// of the program's busiest threads (schedstat) over that round, and the load average.
// Two anchors, each on an X display of its own, typed into the same way after each of the
// program's rounds, in a bare Qt WebEngine page (build/test/tests/shell/web_view_floor):
//   - the bare page, from the start: the program's style sheet, its backdrop and one focused field;
//     the program's keys are set against its median;
//   - the rows page, once the long-running program has walked the road: the program's document
//     with what its filter showed for each text typed, put in place at each key without the
//     program's script (startRowsPage), the web engine's own part of the program's keys.
// Every key of a run is set against twice that run's median, beside the rows page's in the same
// turn, and each side's keys are split into those that put other rows in the table and the rest.
// With --before PROGRAM, a fresh start of another build's program (say the build before a change,
// its quorvelt copied aside) walks the same road after the fresh one and takes its turns beside it.
// After each round's x keys the page's saved state is read: its length and whether its filter is the
// text in the field.
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/edge_fleet_long_run.mjs [--minutes 30]
//   [--edges 50000] [--every 5] [--before PROGRAM]
import { spawn } from "node:child_process";
import { copyFileSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { DevToolsSession } from "../e2e/cdp.js";
import {
  buildDir,
  freePort,
  tempDir,
  startDesktop,
  startProgram,
  waitFor,
  sleep,
  startControlPlane,
  postJson,
  windowTitle,
  webEngineEnv,
} from "../e2e/harness.js";
import { devControls, fakeTools } from "../e2e/fixtures.js";
import { descendants } from "./processes.mjs";

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const textOption = (name) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const minutes = option("minutes", 30);
const edgeCount = option("edges", 50000);
const everyMinutes = option("every", 5);
const beforeProgram = textOption("before");
const here = dirname(fileURLToPath(import.meta.url));

// The filter texts of the report that were slow, and plain words beside them.
const fieldTexts = ["region:eu", "status:down", "stale", "ip:198.18.1"];
const plainTexts = ["edge", "west"];

const median = (values) => (values.length ? [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] : NaN);
const ms = (value) => `${value.toFixed(1)} ms`;
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const stamp = () => new Date().toISOString().slice(11, 19);
const log = (text) => console.log(`[${stamp()} load ${load()}] ${text}`);

// Every wait on the page is bounded: a page whose renderer has ended never answers.
function bounded(promise, what, ms = 60_000) {
  let timer;
  return Promise.race([
    promise,
    new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`no answer within ${ms / 1000} s: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

const scRunning = {
  stdout: "SERVICE_NAME: WireGuardTunnel$x\n        TYPE               : 10  WIN32_OWN_PROCESS\n        STATE              : 4  RUNNING\n",
  exit: 0,
};
const dump = {
  stdout:
    "interface: x\n  listening port: 51820\n\npeer: y\n  latest handshake: 2 seconds ago\n  transfer: 1.21 KiB received, 3.40 KiB sent\n",
  exit: 0,
};

// CPU time in ms of every thread of the given processes, by "process/thread name".
function threadCpu(pids) {
  const figures = new Map();
  for (const pid of pids) {
    let kind = "main";
    try {
      const type = /--type=([a-z-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, "utf8"));
      if (type) kind = type[1];
      for (const task of readdirSync(`/proc/${pid}/task`)) {
        const name = readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim();
        const ns = Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]);
        const key = `${kind}/${name}${task === String(pid) ? " (main)" : ""}`;
        figures.set(key, (figures.get(key) ?? 0) + ns / 1e6);
      }
    } catch {
      // gone
    }
  }
  return figures;
}

function busiest(before, after, count = 5) {
  return [...after]
    .map(([key, value]) => [key, value - (before.get(key) ?? 0)])
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([key, value]) => `${key} ${value.toFixed(0)}`)
    .join(", ");
}

const rssMiB = (pid) => {
  try {
    return `${(Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+)/m)[1]) / 1024).toFixed(0)} MiB`;
  } catch {
    return "gone";
  }
};

// The program's renderer processes, by pid.
const rendererOf = (program) =>
  descendants(program.child.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer");
    } catch {
      return false;
    }
  });

// The page's records of each input event in the filter field: its arrival and the next frame,
// in the page's own epoch milliseconds (see typeTexts for the typist's press times).
const keyRecorder = `(() => {
    const field = document.getElementById("edge-filter");
    const now = () => performance.timeOrigin + performance.now();
    window.__keyRecords = [];
    window.__keyWaiters = [];
    // Whether the key put other rows in the table (the bare page has none).
    let rowChanges = 0;
    const body = document.getElementById("edge-table-body");
    if (body) new MutationObserver((records) => (rowChanges += records.length)).observe(body, { childList: true });
    document.addEventListener("input", (event) => {
      if (event.target !== field) return;
      const record = { input: now(), value: field.value };
      const changesBefore = rowChanges;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          record.done = now();
          record.rowsChanged = rowChanges > changesBefore;
          window.__keyRecords.push(record);
          for (const wake of window.__keyWaiters.splice(0)) wake();
        };
        channel.port2.postMessage(null);
      });
    }, true);
    window.__keyRecord = (n) => new Promise((resolve) => {
      const check = () => (window.__keyRecords.length > n ? resolve(window.__keyRecords[n]) : window.__keyWaiters.push(check));
      check();
    });
    return true;
  })()`;

// One typist process per X display.
function startTypist(display) {
  const child = spawn("/usr/bin/python3", [join(here, "x_typist.py")], {
    env: { ...process.env, DISPLAY: display },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (text) => waiting.shift()?.(JSON.parse(text)));
  const ask = (command) =>
    new Promise((resolve, reject) => {
      waiting.push((answer) => (answer.error ? reject(new Error(`x_typist ${command}: ${answer.error}`)) : resolve(answer)));
      child.stdin.write(`${command}\n`);
    });
  return { ask, stop: () => child.kill("SIGTERM") };
}

// A program that has walked the road, with its typist.
async function walkTheRoad(label, { api, desktop, binary }) {
  const dev = devControls(api);
  const tools = fakeTools();
  tools.answer({ sc: [scRunning], "wireguard.exe": [{ exit: 0 }], "wg.exe": [dump] });
  const program = await startProgram(desktop, { path: [tools.bin], env: { ...tools.env }, ...(binary ? { binary } : {}) });
  await program.ready();
  await waitFor(() => program.evaluate("document.body.dataset.ready === 'true'"), { what: "the end of start-up", timeout: 60_000 });
  const evaluate = (expression) => bounded(program.evaluate(expression), `${label}: ${expression.slice(0, 60)}`);
  const setField = (id, value) =>
    evaluate(`(() => { const f = document.getElementById(${JSON.stringify(id)}); f.value = ${JSON.stringify(value)};
      f.dispatchEvent(new Event("input", { bubbles: true })); return true; })()`);
  const text = (id) => evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);
  const value = (id) => evaluate(`document.getElementById(${JSON.stringify(id)}).value`);
  const click = (id) => evaluate(`document.getElementById(${JSON.stringify(id)}).click(), true`);

  await setField("cp-url", api);
  await click("pairing-start-btn");
  const userCode = await waitFor(async () => (await value("pairing-code")) || undefined, { what: "the activation code", timeout: 30_000 });
  await dev("POST", "/dev/pairing/approve", { user_code: userCode, email: "dev@quorvelt.test" });
  await waitFor(async () => (await value("enrollment-token")) !== "", { what: "the enrollment token", timeout: 30_000 });
  await click("connect-btn");
  await waitFor(async () => (await text("reconnect-result")) === "Connected", { what: "the connect chain", timeout: 60_000 });
  await setField("admin-token", "dev-admin-token");
  await evaluate(`document.querySelector('.nav-btn[data-view="network"]').click(), true`);
  await sleep(500);
  await click("refresh-edges-btn");
  await waitFor(async () => (await evaluate(`document.querySelectorAll("#edge-table-body tr.edge-row").length`)) > 0, {
    what: "the edge table",
    timeout: 120_000,
  });
  await waitFor(() => evaluate(`!document.getElementById("refresh-edges-btn").disabled`), { what: "the refresh's end", timeout: 120_000 });

  await evaluate(keyRecorder);
  const typist = startTypist(desktop.display);
  await typist.ask(`focus ${windowTitle}`);
  log(`${label}: walked the road (pid ${program.child.pid}, ${edgeCount} edges shown)`);
  return { label, title: windowTitle, program, typist, tools, evaluate, renderer: rendererOf(program), saves: true };
}

const bareTitle = "Quorvelt bare page";
const rowsTitle = "Quorvelt rows page";

const bareHtml = `<!doctype html>
<html><head><meta charset="utf-8"><title>${bareTitle}</title><link rel="stylesheet" href="styles.css"></head>
<body><div class="backdrop" aria-hidden="true"><div class="orb orb-a"></div><div class="orb orb-b"></div></div>
<main style="position: relative; padding: 40px"><input id="edge-filter" class="input" type="search" autofocus></main>
<script>
new QWebChannel(qt.webChannelTransport, (channel) => {
  channel.objects.echo.echo("ready", (text) => { window.floorEcho = text; });
});
</script></body></html>
`;

// The anchors run in a bare web view (web_view_floor) with the program's style sheet, the
// environment and switches the harness gives the program, and a typist of their own:
//   - the bare page: one focused field over the program's backdrop;
//   - the rows page (startRowsPage): the program's own document as it stood, without its script.
async function startBarePage(desktop, { title = bareTitle, html = bareHtml, files = {} } = {}) {
  const home = tempDir("qvlt-bare-page-");
  copyFileSync(join(here, "../../src/styles.css"), join(home, "styles.css"));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(home, name), text);
  writeFileSync(join(home, "bare.html"), html);
  const port = await freePort();
  const child = spawn(join(buildDir, "tests/shell/web_view_floor"), ["--page", join(home, "bare.html"), "--window-name", title], {
    // The program gives itself these switches; the bare web view needs them given.
    env: webEngineEnv({
      home,
      port,
      desktop,
      chromiumFlags: [
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
      ],
    }),
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const target = await waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`${title} ended: ${stderr}`);
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      return list.find((t) => t.type === "page");
    },
    { what: `the DevTools target of ${title}`, timeout: 60_000 },
  );
  const session = await DevToolsSession.open(target.webSocketDebuggerUrl);
  const evaluate = (expression) => bounded(session.evaluate(expression), `${title}: ${expression.slice(0, 60)}`);
  await waitFor(() => evaluate("window.floorEcho === 'ready'"), { what: `the channel of ${title}`, timeout: 60_000 });
  await evaluate(keyRecorder);
  const program = {
    child,
    page: async () => session,
    stderr: () => stderr,
    stop: async () => {
      session.close();
      if (child.exitCode !== null || child.signalCode !== null) return;
      await new Promise((resolve) => {
        const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
        child.once("exit", () => {
          clearTimeout(timer);
          resolve();
        });
        child.kill("SIGTERM");
      });
    },
  };
  // The view takes the page's title as its window's; the window is mapped a moment after the page loads.
  const typist = startTypist(desktop.display);
  await waitFor(
    () =>
      typist.ask(`focus ${title}`).then(
        () => true,
        () => false,
      ),
    { what: `the window ${title}`, timeout: 60_000, interval: 250 },
  );
  log(`${title}: ready (pid ${child.pid})`);
  return { label: title, title, program, typist, evaluate, renderer: rendererOf({ child }) };
}

// The rows page: the program's document as it stands after the road, its scripts, web fonts and
// table rows taken out, and for every text that a round types, key by key, what the program's
// filter shows then (the table's rows, the count and region lines, the hint and the Clear button),
// taken from the program by setting the field's value from script. A row travels as data (each
// element's name, attributes and children, text as text) and is built again with the DOM's own
// calls, so no text of the fleet is ever read as markup. At each key the rows page puts in place
// what the program showed for the field's text, and changes nothing that the program did not
// change: a row that is what it was stays the same element (a row the program kept but numbered
// anew is made anew here). So its keys cost the web engine's style, layout, paint and raster of
// the program's own changes, without the selection, the row window or the save: the floor of the
// program's keys.
const rowsPageScript = `(() => {
  const frames = new Map(window.qvltFrames.map((frame) => [frame.value, frame]));
  const field = document.getElementById("edge-filter");
  const body = document.getElementById("edge-table-body");
  const table = body.closest("table");
  const byId = (id) => document.getElementById(id);
  // [name, [[attribute, value], ...], children] for an element, a string for text.
  const build = (node) => {
    if (typeof node === "string") return document.createTextNode(node);
    const [name, attributes, children] = node;
    const element = document.createElement(name);
    for (const [attribute, value] of attributes) element.setAttribute(attribute, value);
    element.append(...children.map(build));
    return element;
  };
  // A row's data as text → the elements shown with it (two spacers may be alike).
  let rows = new Map();
  let shown = null;
  const show = (frame) => {
    if (frame.rows !== shown?.rows) {
      const kept = new Map();
      const elements = frame.rows.map((data) => {
        const row = rows.get(data)?.shift() ?? build(JSON.parse(data));
        kept.set(data, [...(kept.get(data) ?? []), row]);
        return row;
      });
      body.replaceChildren(...elements);
      rows = kept;
      if (frame.rowcount === null) table.removeAttribute("aria-rowcount");
      else table.setAttribute("aria-rowcount", frame.rowcount);
    }
    byId("edge-summary").textContent = frame.summary;
    byId("edge-region-summary").textContent = frame.regions;
    byId("edge-filter-hint").hidden = frame.hintHidden;
    byId("clear-edge-filter-btn").disabled = frame.clearDisabled;
    shown = frame;
  };
  show(frames.get(""));
  field.addEventListener("input", () => show(frames.get(field.value) ?? frames.get("")));
})();`;

async function startRowsPage(desktop, program, texts) {
  const capture = `(() => {
    const field = document.getElementById("edge-filter");
    const body = document.getElementById("edge-table-body");
    const byId = (id) => document.getElementById(id);
    const kept = (node) => node.nodeType === Node.TEXT_NODE || node.nodeType === Node.ELEMENT_NODE;
    const data = (node) =>
      node.nodeType === Node.TEXT_NODE
        ? node.data
        : [node.localName, [...node.attributes].map((a) => [a.name, a.value]), [...node.childNodes].filter(kept).map(data)];
    return async (value) => {
      field.value = value;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      // What the program shows once the key's frame and anything after it are done.
      for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
      await new Promise((resolve) => setTimeout(resolve, 0));
      return {
        value,
        rows: [...body.children].map((row) => JSON.stringify(data(row))),
        rowcount: body.closest("table").getAttribute("aria-rowcount"),
        summary: byId("edge-summary").textContent,
        regions: byId("edge-region-summary").textContent,
        hintHidden: byId("edge-filter-hint").hidden,
        clearDisabled: byId("clear-edge-filter-btn").disabled,
      };
    };
  })()`;
  await program.evaluate(`window.__captureFrame = ${capture}; true`);
  const values = new Set([""]);
  for (const text of texts) for (let at = 1; at <= text.length; at++) values.add(text.slice(0, at));
  const frames = [];
  for (const value of values) frames.push(await program.evaluate(`window.__captureFrame(${JSON.stringify(value)})`));
  // The rows of equal frames as one array, so that the page compares them at once.
  const known = new Map();
  for (const frame of frames) {
    const key = frame.rows.join("\n");
    if (known.has(key)) frame.rows = known.get(key);
    else known.set(key, frame.rows);
  }
  await program.evaluate(`window.__captureFrame(""), true`);
  const documentHtml = await program.evaluate(`(() => {
    const copy = document.documentElement.cloneNode(true);
    for (const node of copy.querySelectorAll("script, link[href^='https:']")) node.remove();
    copy.querySelector("#edge-table-body").replaceChildren(); // the rows page builds its rows
    copy.querySelector("title").textContent = ${JSON.stringify(rowsTitle)};
    copy.querySelector("#edge-filter").setAttribute("autofocus", "");
    return "<!doctype html>\\n" + copy.outerHTML;
  })()`);
  const channel = `<script>
new QWebChannel(qt.webChannelTransport, (channel) => {
  channel.objects.echo.echo("ready", (text) => { window.floorEcho = text; });
});
</script><script src="frames.js"></script><script src="rows.js"></script>`;
  const html = documentHtml.replace(/<\/body>/, `${channel}</body>`);
  log(`rows page: ${frames.length} texts, ${known.size} sets of rows, a document of ${html.length} characters`);
  const page = await startBarePage(desktop, {
    title: rowsTitle,
    html,
    files: {
      "frames.js": `window.qvltFrames = ${serializeFrames(frames, known)};`,
      "rows.js": rowsPageScript,
    },
  });
  const shown = await page.evaluate(`document.querySelectorAll("#edge-table-body > tr").length`);
  const wanted = frames.find((frame) => frame.value === "").rows.length;
  if (shown !== wanted) throw new Error(`the rows page shows ${shown} rows, the program ${wanted}`);
  return page;
}

// The frames as script, each set of rows written once.
function serializeFrames(frames, known) {
  const sets = [...known.values()];
  const body = frames.map((frame) => ({ ...frame, rows: sets.indexOf(frame.rows) }));
  return `((sets) => ${JSON.stringify(body)}.map((frame) => ({ ...frame, rows: sets[frame.rows] })))(${JSON.stringify(sets)})`;
}

const clearField = (who) =>
  who.evaluate(`(() => { const f = document.getElementById("edge-filter"); f.value = "";
    f.dispatchEvent(new Event("input", { bubbles: true })); f.focus(); return true; })()`);

// Types each text key by key (x or devtools) and returns the per-key figures.
async function typeTexts(who, how, texts) {
  const session = await who.program.page();
  const keys = [];
  for (const text of texts) {
    await clearField(who);
    await sleep(300);
    if (how === "x") await who.typist.ask(`focus ${who.title}`);
    for (const char of text) {
      // The page's clock counts from its start on the monotonic clock; the typist's press times
      // and Date.now() are the wall clock, which the system may step (it stepped 10.7 s once in a
      // run). Read in the page just before the key, the gap between the two turns a press time
      // into the page's clock.
      const [n, skew] = await who.evaluate("[window.__keyRecords.length, performance.timeOrigin + performance.now() - Date.now()]");
      let sent;
      if (how === "x") sent = (await bounded(who.typist.ask(`key ${char}`), "the typist")).sent + skew;
      else if (how === "devtools") {
        sent = Date.now() + skew;
        await bounded(
          session.send("Input.dispatchKeyEvent", { type: "keyDown", text: char, key: char, unmodifiedText: char }),
          "a key down",
        );
        await bounded(session.send("Input.dispatchKeyEvent", { type: "keyUp", key: char }), "a key up");
      } else {
        sent =
          await who.evaluate(`(() => { const f = document.getElementById("edge-filter"); const t = performance.timeOrigin + performance.now();
          f.value += ${JSON.stringify(char)}; f.dispatchEvent(new Event("input", { bubbles: true })); return t; })()`);
      }
      const record = await who.evaluate(`window.__keyRecord(${n})`).catch(() => null);
      if (!record) throw new Error(`${who.label}: no input event within 60 s for ${how} key ${char} of ${text}`);
      keys.push({
        text,
        at: record.value.length,
        total: record.done - sent,
        delivery: record.input - sent,
        page: record.done - record.input,
        rowsChanged: record.rowsChanged,
      });
      // A user's pace: the next key a moment after this one's frame.
      await sleep(120);
    }
  }
  return keys;
}

// One round in one program: the field texts and the plain words, each way; with the busiest
// threads over the x keys.
async function round(who, title) {
  const renderers = rendererOf(who.program);
  if (renderers.join() !== who.renderer.join()) {
    log(`${title}: the page's renderer changed: ${who.renderer.join(",")} then ${renderers.join(",") || "none"}`);
    log(`${title}: the program's last words: ${who.program.stderr().slice(-2000)}`);
    throw new Error(`${who.label}: the page's renderer ended`);
  }
  const pids = descendants(who.program.child.pid);
  const cpuBefore = threadCpu(pids);
  const x = await typeTexts(who, "x", [...fieldTexts, ...plainTexts]);
  const cpuAfter = threadCpu(pids);
  if (who.saves) {
    const saved = await who.evaluate(`(() => {
      const text = localStorage.getItem("qvlt-desktop-state");
      const field = document.getElementById("edge-filter").value;
      return { length: text?.length ?? 0, kept: text ? JSON.parse(text).ui?.edgeFilter === field : false, field };
    })()`);
    log(`${title}: the saved state: ${saved.length} characters, its filter ${saved.kept ? "is" : "is NOT"} the field's "${saved.field}"`);
  }
  const devtools = await typeTexts(who, "devtools", fieldTexts);
  const script = await typeTexts(who, "script", fieldTexts);
  await clearField(who);
  const late = (keys) => keys.filter((k) => k.at > 3);
  const field = x.filter((k) => fieldTexts.includes(k.text));
  const plain = x.filter((k) => plainTexts.includes(k.text));
  const summary = (keys) =>
    `median ${ms(median(keys.map((k) => k.total)))}, slowest ${ms(Math.max(...keys.map((k) => k.total)))} ` +
    `(delivery ${ms(median(keys.map((k) => k.delivery)))}, page and frame ${ms(median(keys.map((k) => k.page)))}; n ${keys.length})`;
  log(`${title}: x keys of the field filters after the third: ${summary(late(field))}`);
  log(`${title}: x keys of the field filters, first three: ${summary(field.filter((k) => k.at <= 3))}`);
  log(`${title}: x keys of plain words: ${summary(plain)}`);
  log(`${title}: devtools keys of the field filters after the third: ${summary(late(devtools))}`);
  log(`${title}: script values of the field filters after the third: ${summary(late(script))}`);
  for (const text of fieldTexts)
    log(
      `${title}:   x "${text}" key by key (ms): ${x
        .filter((k) => k.text === text)
        .map((k) => k.total.toFixed(0))
        .join(" ")}`,
    );
  log(`${title}: busiest threads over the x keys (ms CPU): ${busiest(cpuBefore, cpuAfter)}`);
  log(`${title}: resident memory: the main process ${rssMiB(who.program.child.pid)}, the renderer ${renderers.map(rssMiB).join(", ")}`);
  return { field: late(field), plain, devtools: late(devtools), script: late(script) };
}

const { child: controlPlane, api } = await startControlPlane(["--pairing-interval", "1"]);
const desktops = [];
const started = [];
try {
  log(`${readdirSync("/sys/devices/system/cpu").filter((n) => /^cpu\d+$/.test(n)).length} cores; ${minutes} minutes, ${edgeCount} edges`);
  const seeded = await postJson(`${api}/dev/edges/seed`, { count: edgeCount });
  if (seeded.status !== 200) throw new Error(`seeding answered ${seeded.status}: ${seeded.text}`);

  desktops.push(await startDesktop());
  const bare = await startBarePage(desktops[0]);
  started.push(bare);
  desktops.push(await startDesktop());
  const long = await walkTheRoad("long-running", { api, desktop: desktops[1] });
  started.push(long);
  desktops.push(await startDesktop());
  const rowsPage = await startRowsPage(desktops[2], long, [...fieldTexts, ...plainTexts]);
  started.push(rowsPage);
  // A round in a program, then one in each anchor.
  const turn = async (program, title) => {
    const mine = await round(program, title);
    const anchor = await round(bare, `bare page beside ${title}`);
    return { mine, anchor, rows: await round(rowsPage, `rows page beside ${title}`) };
  };
  await turn(long, "long-running at 0 min");
  // The monotonic clock: a step of the wall clock moves no round.
  const opened = performance.now();
  for (let next = everyMinutes; next < minutes; next += everyMinutes) {
    await sleep(Math.max(0, opened + next * 60_000 - performance.now()));
    await turn(long, `long-running at ${next} min`);
  }
  await sleep(Math.max(0, opened + minutes * 60_000 - performance.now()));

  desktops.push(await startDesktop());
  const fresh = await walkTheRoad("fresh", { api, desktop: desktops[3] });
  started.push(fresh);
  let before = null;
  if (beforeProgram) {
    desktops.push(await startDesktop());
    before = await walkTheRoad("build before", { api, desktop: desktops[4], binary: beforeProgram });
    started.push(before);
  }
  const totals = { long: [], fresh: [], ...(before ? { before: [] } : {}) };
  for (let again = 0; again < 2; again++) {
    totals.long.push(await turn(long, `long-running at ${((performance.now() - opened) / 60_000).toFixed(0)} min, turn ${again + 1}`));
    totals.fresh.push(await turn(fresh, `fresh start, turn ${again + 1}`));
    if (before) totals.before.push(await turn(before, `build before, fresh, turn ${again + 1}`));
  }
  for (const [name, turns] of Object.entries(totals)) {
    const keys = (kind, side = "mine") => turns.flatMap((t) => t[side][kind]).map((k) => k.total);
    const f = keys("field");
    const anchor = median(keys("field", "anchor"));
    const verdict = median(f) <= 50 ? "within" : "OVER";
    log(
      `${name}: field-filter x key after the third to the next frame: median ${ms(median(f))}, slowest ${ms(Math.max(...f))} (target 50 ms, ${verdict}); ` +
        `plain words ${ms(median(keys("plain")))}; devtools ${ms(median(keys("devtools")))}; script ${ms(median(keys("script")))}`,
    );
    const ratio = median(f) / anchor;
    log(
      `${name}: against the bare page's field keys in the same turns (median ${ms(anchor)}, slowest ${ms(Math.max(...keys("field", "anchor")))}): ` +
        `ratio ${ratio.toFixed(2)} (target 1.5, ${ratio <= 1.5 ? "within" : "OVER"})`,
    );
    const floor = median(keys("field", "rows"));
    log(
      `${name}: against the rows page's field keys in the same turns (median ${ms(floor)}, slowest ${ms(Math.max(...keys("field", "rows")))}): ` +
        `ratio ${(median(f) / floor).toFixed(2)}`,
    );
    // Each turn is a run: its slowest x key against twice its median; beside it the rows page's,
    // and the keys that put other rows in the table apart from those that did not.
    const split = (keys) => {
      const changed = keys.filter((k) => k.rowsChanged).map((k) => k.total);
      const same = keys.filter((k) => !k.rowsChanged).map((k) => k.total);
      return `other rows ${ms(median(changed))} (n ${changed.length}), the same rows ${ms(median(same))} (n ${same.length})`;
    };
    for (const [at, t] of turns.entries()) {
      const keysOf = (side) => [...t[side].field, ...t[side].plain];
      const all = keysOf("mine").map((k) => k.total);
      const worst = Math.max(...all) / median(all);
      const rows = keysOf("rows").map((k) => k.total);
      log(
        `${name}, turn ${at + 1}: slowest x key ${ms(Math.max(...all))}, ${worst.toFixed(2)} times the turn's median ${ms(median(all))} ` +
          `(target 2, ${worst <= 2 ? "within" : "OVER"}; n ${all.length}); ${split(keysOf("mine"))}; ` +
          `the rows page: slowest ${ms(Math.max(...rows))}, ${(Math.max(...rows) / median(rows)).toFixed(2)} times its median ${ms(median(rows))}, ` +
          split(keysOf("rows")),
      );
    }
  }
} finally {
  for (const who of started) {
    who.typist.stop();
    await who.program.stop();
  }
  for (const desktop of desktops) await desktop.stop();
  controlPlane.kill("SIGTERM");
}
