// The real program: an answer from `min_scheme_answer_size` (256 KiB) on is read by the page from the
// scheme, not sent over QWebChannel. The page must receive what it would have received over the
// channel: every edge the control plane sent, in its order, with its keys in their order.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { startDesktop, startProgram, waitFor, startControlPlane, postJson } from "./harness.js";

let desktop;
let program;
let controlPlane;
let api;

before(async () => {
  ({ child: controlPlane, api } = await startControlPlane());
  desktop = await startDesktop();
  program = await startProgram(desktop);
  await program.ready();
  await waitFor(() => program.evaluate("document.body.dataset.ready === 'true'"), { what: "the end of start-up", timeout: 60_000 });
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

after(async () => {
  if (program) await program.stop();
  if (desktop) await desktop.stop();
  if (controlPlane && controlPlane.exitCode === null) controlPlane.kill("SIGTERM");
});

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
    // turns: the page's answer is compared with a list read before and after it, the same both
    // times. A turn between them only asks for another try (at most five).
    for (let attempt = 1; ; ++attempt) {
      const before = await sentNow();
      const { text, reads } = await edgesAtPage();
      const after = await sentNow();
      if (before !== after && attempt < 5) continue;
      assert.equal(reads.length, read ? 1 : 0, `reads: ${reads}`);
      assert.equal(JSON.parse(text).length, count);
      assert.equal(text, after);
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
