// The real program when the renderer of its page ends (killed here by its process id, as the
// system's out-of-memory killer or a crash would end it): one line on the error stream, the page
// loaded again with its saved state and its timers, the large answers held for the dead page let go
// at once and those still under way dropped as they arrive; after 3 ends within a minute the window
// shows its message with "Try again" instead, a button that holds the focus and takes Return.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { startDesktop, startProgram, postJson, waitFor, windowTitle, engineProcesses } from "./harness.js";
import { ownControlPlane } from "./fixtures.js";

// 50,000 edges: an answer of about 12 MB, as a large fleet's list.
const largeFleet = 50_000;
const killedLine = "quorvelt: the page's renderer was killed or ran out of memory (exit code 9); loading the page again";
const loopLine =
  "quorvelt: the page's renderer was killed or ran out of memory (exit code 9); it ended 3 times within 60 s, so the page is not loaded again until Try again is pressed";

let desktop;
let program;
let controlPlane; // the file's own, whose address is the program's first-run address
let api;
let dev;

before(async () => {
  controlPlane = await ownControlPlane();
  ({ api, dev } = controlPlane);
  desktop = await startDesktop();
  program = await startProgram(desktop, { env: controlPlane.env });
  await pageReady();
});

after(async () => {
  if (program) await program.stop();
  if (desktop) await desktop.stop();
  if (controlPlane) await controlPlane.stop();
});

// Waits until the page has loaded and ended its start-up; the DevTools session of a dead page is
// opened again.
async function pageReady(what = "the page's start-up") {
  await waitFor(
    async () => {
      try {
        return await program.evaluate("typeof window.qvltBridge === 'object' && document.body.dataset.ready === 'true'");
      } catch (error) {
        (await program.page()).close();
        throw error;
      }
    },
    { timeout: 60_000, interval: 200, what },
  ).catch(async (error) => {
    const targets = await program.targets().catch((e) => e.message);
    const page = await program
      .evaluate(
        `({ ready: document.body.dataset.ready, bridge: typeof window.qvltBridge, qt: typeof qt, transport: typeof (window.qt && qt.webChannelTransport), log: document.getElementById("activity-log")?.innerText.slice(0, 1500) })`,
      )
      .catch((e) => e.message);
    console.log("page at the failure", JSON.stringify(page));
    throw new Error(`${error.message}; DevTools targets ${JSON.stringify(targets)}; program's lines ${JSON.stringify(ownLines())}`);
  });
}

// The page's renderer: the oldest of the program's (a spare one for the next page may stand beside it).
function rendererPid() {
  const { all, renderers } = engineProcesses(program.child.pid);
  assert.ok(renderers.length >= 1, `renderers: ${JSON.stringify(all)}`);
  return renderers[0].pid;
}

// The program's own resident memory in bytes (its main process, where held answers live).
function residentBytes() {
  const line = readFileSync(`/proc/${program.child.pid}/status`, "utf8")
    .split("\n")
    .find((l) => l.startsWith("VmRSS:"));
  return Number(/(\d+)/.exec(line)[1]) * 1024;
}

const ownLines = () =>
  program
    .stderr()
    .split("\n")
    .filter((line) => line.startsWith("quorvelt: the page's renderer"));

async function killRenderer() {
  const pid = rendererPid();
  const before = ownLines().length;
  process.kill(pid, "SIGKILL");
  return waitFor(() => ownLines().length > before && ownLines().slice(before), { what: "the program's line about the end" });
}

const pageTargets = async () => (await program.targets()).filter((t) => t.url.startsWith("quorvelt://localhost/"));

// Starts `count` fetch_edges calls from the page whose large answers the page does not read yet:
// they stay held in the program. Resolves with the paths they are held under.
async function holdAnswers(count) {
  return program.evaluate(`(async () => {
    window.__heldReads = [];
    const open = XMLHttpRequest.prototype.open;
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      this.__held = String(url).startsWith("/.answers/");
      if (this.__held) window.__heldReads.push(String(url));
      return open.call(this, method, url, ...rest);
    };
    XMLHttpRequest.prototype.send = function (...args) {
      if (!this.__held) return send.apply(this, args);
    };
    for (let i = 0; i < ${count}; i++)
      qvltBridge.core.invoke("fetch_edges", { base_url: ${JSON.stringify(api)}, admin_token: "dev-admin-token" }).catch(() => {});
    while (window.__heldReads.length < ${count}) await new Promise((resolve) => setTimeout(resolve, 50));
    return window.__heldReads;
  })()`);
}

// The statuses of reads of these paths from the page: "failed" for an answer not (or no longer) held.
const readStatuses = (paths) =>
  program.evaluate(`Promise.all(${JSON.stringify(paths)}.map((path) =>
    new Promise((resolve) => {
      const request = new XMLHttpRequest();
      request.open("GET", path);
      request.onload = () => resolve(request.status);
      request.onerror = () => resolve("failed");
      request.send();
    })))`);

// The answer's size and the program's memory with `count` of them read once by the page, as a
// fleet's refresh does: what it keeps after reads that went well.
async function settledMemory(count) {
  const sizes = await program.evaluate(`Promise.all(Array.from({ length: ${count} }, () =>
    qvltBridge.core.invoke("fetch_edges", { base_url: ${JSON.stringify(api)}, admin_token: "dev-admin-token" })
      .then((value) => JSON.stringify(value).length)))`);
  return { size: sizes[0], resident: residentBytes() };
}

test("a killed renderer is noticed: one line, the page back with its saved state and timers, its held answers let go", async () => {
  // The page's own save: the control-plane address and the admin token, typed as a user would.
  await program.evaluate(`(() => {
    for (const [id, text] of [["cp-url", ${JSON.stringify(api)}], ["admin-token", "dev-admin-token"]]) {
      const field = document.getElementById(id);
      field.value = text;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    }
    return true;
  })()`);
  await waitFor(() => program.evaluate(`(localStorage.getItem("qvlt-desktop-state") ?? "").includes(${JSON.stringify(api)})`), {
    what: "the saved address",
  });
  const savedAt = Date.now();

  assert.equal((await postJson(`${api}/dev/edges/seed`, { count: largeFleet })).status, 200);
  const count = 4;
  const { size, resident: settled } = await settledMemory(count);
  assert.ok(size > 10_000_000, `answer size ${size}`);
  const held = await holdAnswers(count);
  // The page's own refresh after the reload gets a small list: only the held answers are large.
  assert.equal((await postJson(`${api}/dev/edges/seed`, { count: 4 })).status, 200);
  const holding = residentBytes();
  assert.ok(holding - settled > (count * size) / 2, `held ${count} x ${size} B: ${settled} -> ${holding} B resident`);

  // The saved value was written at least a second before the end.
  await waitFor(() => Date.now() - savedAt >= 1000, { what: "a second after the save" });
  assert.deepEqual(await killRenderer(), [killedLine]);
  await pageReady("the page loaded again");
  assert.equal(await program.evaluate(`document.getElementById("cp-url").value`), api);
  assert.deepEqual(
    await readStatuses(held),
    held.map(() => "failed"),
  );
  await waitFor(() => residentBytes() - settled < (count * size) / 2, {
    what: `the held answers' memory given back (${settled} B resident before, ${holding} B holding)`,
  });
  assert.deepEqual(ownLines(), [killedLine], "one line, and no end at the reload");
});

test("the page loaded again runs its timers: the edge list's 60-second refresh reaches the control plane", async () => {
  await dev("DELETE", "/dev/requests");
  await waitFor(async () => (await dev("GET", "/dev/requests")).requests.some((r) => r.target === "/v1/edges" && r.method === "GET"), {
    timeout: 90_000,
    interval: 500,
    what: "the edge list's refresh after the reload",
  });
});

test("3 ends within a minute: the window shows its message instead of loading the page, drops what arrives, and Try again brings it back", async () => {
  assert.deepEqual(await killRenderer(), [killedLine]);
  await pageReady("the page loaded after the first end");
  assert.deepEqual(await killRenderer(), [killedLine]);
  await pageReady("the page loaded after the second end");

  // Before the third end: answers held for the page, and calls still under way at the control
  // plane, whose answers come after the end.
  assert.equal((await postJson(`${api}/dev/edges/seed`, { count: largeFleet })).status, 200);
  const count = 4;
  const { size, resident: settled } = await settledMemory(count);
  await dev("POST", "/dev/faults", { method: "GET", path: "/v1/edges", times: count, hang: true });
  await dev("DELETE", "/dev/requests");
  await program.evaluate(`(() => {
    for (let i = 0; i < ${count}; i++)
      qvltBridge.core.invoke("fetch_edges", { base_url: ${JSON.stringify(api)}, admin_token: "dev-admin-token" }).catch(() => {});
    return true;
  })()`);
  await waitFor(async () => (await dev("GET", "/dev/requests")).requests.filter((r) => r.target === "/v1/edges").length === count, {
    what: "the calls under way",
  });
  await holdAnswers(count);

  assert.deepEqual(await killRenderer(), [loopLine]);
  await waitFor(async () => (await pageTargets()).length === 0, { what: "the dead page gone from DevTools" });
  await waitFor(() => residentBytes() - settled < (count * size) / 2, {
    what: `the held answers' memory given back (${settled} B resident before)`,
  });
  // The calls under way end now: their answers find no current document (the page document's
  // unit test shows the rule), and their work runs to its end.
  await dev("DELETE", "/dev/faults");
  assert.equal((await pageTargets()).length, 0, "no page is loaded while the message shows");
  assert.deepEqual(ownLines().slice(-1), [loopLine]);

  // Try again, the focused button, pressed with Return as soon as the window takes keys.
  const main = (await desktop.windows()).find((w) => w.name === windowTitle && w.width >= 1000);
  assert.ok(main, "the program's window");
  assert.equal((await postJson(`${api}/dev/edges/seed`, { count: 4 })).status, 200);
  await waitFor(
    async () => {
      if ((await pageTargets()).length > 0) return true;
      const state = await desktop.box(main.id);
      if (state.viewable && state.focused) await desktop.pressKey(main.id, "Return");
      return false;
    },
    { timeout: 30_000, interval: 500, what: "the page loaded after Try again" },
  );
  await pageReady("the page's start-up after Try again");
  assert.equal(await program.evaluate(`document.getElementById("cp-url").value`), api);
});
