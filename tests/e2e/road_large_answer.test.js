// The real program: an answer from `min_scheme_answer_size` (256 KiB) on is read by the page from the
// scheme, not sent over QWebChannel. The page must receive what it would have received over the
// channel: every edge the control plane sent, in its order, with its keys in their order.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { postJson, waitFor } from "./harness.js";
import { startBeside } from "./fixtures.js";

let app;
let program;
let api;

before(async () => {
  app = await startBeside();
  ({ program, api } = app);
  // Counts the page's reads of held answers.
  await program.evaluate(`(() => {
    window.__answerReads = [];
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      if (String(url).startsWith("/.answers/")) window.__answerReads.push(String(url));
      return open.call(this, method, url, ...rest);
    };
    return true;
  })()`);
});

after(() => app?.stop());

const edgesAtPage = () =>
  program.evaluate(`(async () => {
    const before = window.__answerReads.length;
    const value = await qvltBridge.core.invoke("fetch_edges", { base_url: ${JSON.stringify(api)}, admin_token: "dev-admin-token" });
    return { text: JSON.stringify(value.edges), reads: window.__answerReads.slice(before) };
  })()`);

const cases = [
  // 4 edges: a few hundred bytes, over the channel as before
  { count: 4, read: false },
  // 2,000 edges: about 480 KB, read from the scheme
  { count: 2000, read: true },
];

for (const { count, read } of cases) {
  test(`${count} edges reach the page as the control plane sent them (${read ? "from the scheme" : "over the channel"})`, async () => {
    assert.equal((await postJson(`${api}/dev/edges/seed`, { count })).status, 200);
    const sentNow = async () => {
      const body = await fetch(`${api}/v1/edges`, { headers: { "X-Admin-Token": "dev-admin-token" } });
      return JSON.stringify((await body.json()).edges);
    };
    // The control plane's "last seen" times follow its clock, so its list changes when a second
    // turns: the page's answer is compared with the lists read just before and just after it. On
    // a loaded machine a second often turns between them; the page's list is then one of the two
    // when only one turn fell in its read, and a try with more turns asks for another (five in all).
    for (let attempt = 1; ; ++attempt) {
      const before = await sentNow();
      const { text, reads } = await edgesAtPage();
      const after = await sentNow();
      if (text !== before && text !== after && attempt < 5) continue;
      assert.equal(reads.length, read ? 1 : 0, `reads: ${reads}`);
      assert.equal(JSON.parse(text).length, count);
      assert.ok(text === before || text === after, "the page's list is the control plane's of the same second");
      break;
    }
  });
}

test("a held answer is handed over once, and no other path answers", async () => {
  assert.equal((await postJson(`${api}/dev/edges/seed`, { count: 2000 })).status, 200);
  const { reads } = await edgesAtPage();
  assert.equal(reads.length, 1);
  const statuses = await program.evaluate(`Promise.all(${JSON.stringify([reads[0], "/.answers/0-1", "/.answers/"])}.map((path) =>
    new Promise((resolve) => {
      const request = new XMLHttpRequest();
      request.open("GET", path);
      request.onload = () => resolve(request.status);
      request.onerror = () => resolve("failed");
      request.send();
    })))`);
  assert.deepEqual(statuses, ["failed", "failed", "failed"]);
});

// The program's own resident memory in bytes (its main process, where held answers live).
function residentBytes() {
  const line = readFileSync(`/proc/${program.child.pid}/status`, "utf8")
    .split("\n")
    .find((l) => l.startsWith("VmRSS:"));
  return Number(/(\d+)/.exec(line)[1]) * 1024;
}

const fetchEdges = () => `qvltBridge.core.invoke("fetch_edges", { base_url: ${JSON.stringify(api)}, admin_token: "dev-admin-token" })`;

test("a read of a held answer that fails rejects the call with its text and lets the answer go", async () => {
  // 50,000 edges: about 12 MB, as a large fleet's list.
  assert.equal((await postJson(`${api}/dev/edges/seed`, { count: 50_000 })).status, 200);
  const count = 4;
  // What the program keeps after reads that went well, with the answers' size.
  const sizes = await program.evaluate(`Promise.all(Array.from({ length: ${count} }, () =>
    ${fetchEdges()}.then((value) => JSON.stringify(value).length)))`);
  const settled = residentBytes();
  // Each read of a held answer asks for a path that nothing holds, as a read lost on its way does.
  const outcomes = await program.evaluate(`(async () => {
    const open = XMLHttpRequest.prototype.open;
    window.__lostReads = [];
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      if (!String(url).startsWith("/.answers/")) return open.call(this, method, url, ...rest);
      window.__lostReads.push(String(url));
      return open.call(this, method, "/.answers/lost", ...rest);
    };
    try {
      return await Promise.all(Array.from({ length: ${count} }, () =>
        ${fetchEdges()}.then(() => "answered", (error) => error)));
    } finally {
      XMLHttpRequest.prototype.open = open;
    }
  })()`);
  assert.deepEqual(outcomes, Array(count).fill("command failed: the answer was lost on its way to the page"));
  const lost = await program.evaluate("window.__lostReads");
  assert.equal(lost.length, count);
  const statuses = await program.evaluate(`Promise.all(${JSON.stringify(lost)}.map((path) =>
    new Promise((resolve) => {
      const request = new XMLHttpRequest();
      request.open("GET", path);
      request.onload = () => resolve(request.status);
      request.onerror = () => resolve("failed");
      request.send();
    })))`);
  assert.deepEqual(statuses, Array(count).fill("failed"), "no longer held");
  await waitFor(() => residentBytes() - settled < (count * sizes[0]) / 2, {
    what: `the lost answers' memory given back (${settled} B resident after reads that went well)`,
  });
});

test("a frame of another origin gets no held answer, and the page still reads it", async () => {
  assert.equal((await postJson(`${api}/dev/edges/seed`, { count: 2000 })).status, 200);
  const outcome = await program.evaluate(`(async () => {
    // The page's read waits until the frame has asked for the same answer.
    const open = XMLHttpRequest.prototype.open;
    const send = XMLHttpRequest.prototype.send;
    let held = null;
    let release;
    const released = new Promise((resolve) => (release = resolve));
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      if (String(url).startsWith("/.answers/")) {
        held = String(url);
        this.__waits = true;
      }
      return open.call(this, method, url, ...rest);
    };
    XMLHttpRequest.prototype.send = function (...args) {
      if (!this.__waits) return send.apply(this, args);
      released.then(() => send.apply(this, args));
    };
    const call = ${fetchEdges()}.then((value) => value.edges.length, (error) => error);
    while (!held) await new Promise((resolve) => setTimeout(resolve, 20));
    XMLHttpRequest.prototype.open = open;
    XMLHttpRequest.prototype.send = send;
    // A sandboxed frame has an origin of its own; its image request reaches the scheme (and ends
    // in an error either way: the answer is no image).
    const frame = document.createElement("iframe");
    frame.sandbox = "allow-scripts";
    frame.srcdoc = '<img src="quorvelt://localhost' + held + '" onload="parent.postMessage(1, \\'*\\')" onerror="parent.postMessage(1, \\'*\\')">';
    const frameDone = new Promise((resolve) => window.addEventListener("message", resolve, { once: true }));
    document.body.append(frame);
    await frameDone;
    frame.remove();
    release();
    return await call;
  })()`);
  assert.equal(outcome, 2000);
});
