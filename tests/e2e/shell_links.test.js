// Addresses leaving the program: open_external and its refused schemes, link interception, the
// navigation lock of window main and the plain windows the page may open. xdg-open is a fake that
// records its arguments; the only server is on 127.0.0.1.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { startDesktop, startProgram, fakeOpener, waitFor, sleep } from "./harness.js";
import { ownControlPlane } from "./fixtures.js";

let controlPlane;
let desktop;
let program;
let opener;
let server;
let serverUrl;

before(async () => {
  server = createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end("<!doctype html><title>plain window</title><p>plain</p>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  serverUrl = `http://127.0.0.1:${server.address().port}`;
  controlPlane = await ownControlPlane();
  desktop = await startDesktop();
  opener = fakeOpener();
  program = await startProgram(desktop, { path: [opener.bin], env: controlPlane.env });
  await program.ready();
});

after(async () => {
  if (program) await program.stop();
  if (desktop) await desktop.stop();
  if (server) server.close();
  await controlPlane?.stop();
});

// Waits until xdg-open has been called `count` times, then a little longer to catch extra calls.
// Each xdg-open runs detached, so calls after `start` are compared in sorted order.
async function openedUrls(start, count) {
  await waitFor(() => opener.calls().length >= start + count, { what: `${count} xdg-open calls` });
  await sleep(300);
  return opener
    .calls()
    .slice(start)
    .map((argv) => JSON.stringify(argv))
    .sort();
}
const sorted = (calls) => calls.map((argv) => JSON.stringify(argv)).sort();

test("open_external hands web, mail and phone addresses to xdg-open as one trimmed argument and refuses other schemes", async () => {
  const start = opener.calls().length;
  const accepted = [];
  for (const [url, want, why] of [
    [" https://example.test/a?b=1&c=%20^\"' ", { ok: null }, "trimmed, quotes and shell characters passed unchanged"],
    ["MAILTO:ops@example.test", { ok: null }, "scheme case does not matter"],
    ["tel:+41000000", { ok: null }, "telephone"],
    ["ftp://example.test/file", { err: 'open url failed: the scheme "ftp" is not allowed' }, "not a web, mail or phone address"],
    ["file:///etc/passwd", { err: 'open url failed: the scheme "file" is not allowed' }, "local files could start programs"],
    ["javascript:alert(1)", { err: 'open url failed: the scheme "javascript" is not allowed' }, "script"],
    ["example.test/no-scheme", { err: "open url failed: the url has no scheme" }, "no scheme"],
    ["\u3000 ", { err: "url is required" }, "blank by Unicode rules"],
    [
      "https://example.test/a\u0000b",
      { err: "open url failed: the text holds a NUL character, which a program argument cannot carry" },
      "the opener would get the address cut at the NUL",
    ],
  ]) {
    assert.deepEqual(await program.invoke("open_external", { url }), want, why);
    if (want.ok === null) accepted.push([url.trim()]);
  }
  assert.deepEqual(await openedUrls(start, accepted.length), sorted(accepted));
});

// Puts one link at the page's top-left corner and clicks it with a real mouse event.
async function clickLink({ href, target, modifiers = 0, cancelled = false, inner = false }) {
  await program.evaluate(`(() => {
    document.getElementById("qvlt-e2e-link")?.remove();
    const link = document.createElement("a");
    link.id = "qvlt-e2e-link";
    link.href = ${JSON.stringify(href)};
    ${target ? `link.target = ${JSON.stringify(target)};` : ""}
    link.style.cssText = "position:fixed;left:0;top:0;width:300px;height:60px;z-index:2147483647;display:block;background:#fff";
    const label = document.createElement("span");
    label.textContent = "link";
    label.style.cssText = "display:block;width:300px;height:60px";
    link.append(label);
    ${cancelled ? `link.addEventListener("click", (event) => event.preventDefault());` : ""}
    document.body.append(link);
    return true;
  })()`);
  const page = await program.page();
  const x = inner ? 150 : 290;
  for (const type of ["mousePressed", "mouseReleased"])
    await page.send("Input.dispatchMouseEvent", { type, x, y: 30, button: "left", buttons: 1, clickCount: 1, modifiers });
  await sleep(150);
}

test("link interception opens new-window links of web, mail and phone schemes with the system and leaves other clicks alone", async () => {
  const alt = 1,
    ctrl = 2,
    shift = 8;
  const start = opener.calls().length;
  const opened = [];
  for (const [link, intercepted, why] of [
    [{ href: "https://example.test/blank", target: "_blank" }, true, "target _blank"],
    [{ href: "https://example.test/inner", target: "_blank", inner: true }, true, "a click on an element inside the link"],
    [{ href: "https://example.test/ctrl", modifiers: ctrl }, true, "Ctrl held"],
    [{ href: "https://example.test/shift", modifiers: shift }, true, "Shift held"],
    [{ href: "mailto:ops@example.test", target: "_blank" }, true, "mail"],
    [{ href: "tel:+41000000", target: "_blank" }, true, "telephone"],
    [{ href: "https://example.test/cancelled", target: "_blank", cancelled: true }, false, "the page cancelled the click itself"],
    [{ href: "https://example.test/alt", target: "_blank", modifiers: alt }, false, "Alt held"],
    [{ href: "https://example.test/plain" }, false, "a plain link: main's navigation lock keeps the page"],
    [{ href: "ftp://example.test/file", target: "_blank" }, false, "another scheme; the plain window refuses it too"],
  ]) {
    await clickLink(link);
    if (intercepted) opened.push([new URL(link.href).href]);
    assert.equal(await program.evaluate("location.href"), "quorvelt://localhost/index.html", why);
  }
  await program.evaluate(`document.getElementById("qvlt-e2e-link")?.remove()`);
  assert.deepEqual(await openedUrls(start, opened.length), sorted(opened));
  // A window opened for the refused ftp link closes as soon as its load ends.
  await waitFor(async () => !(await program.targets()).some((t) => t.url.includes("example.test")), {
    what: "no window for an intercepted or refused link",
  });
});

test("window main never navigates away from quorvelt://localhost", async () => {
  for (const [url, why] of [
    ["https://example.test/away", "a web address"],
    [`${serverUrl}/away`, "a loopback server"],
    ["file:///etc/hostname", "a local file"],
    ["data:text/html,<p>x</p>", "a data URL"],
  ]) {
    await program.evaluate(`location.href = ${JSON.stringify(url)}; true`);
    await sleep(300);
    assert.equal(await program.evaluate("location.href"), "quorvelt://localhost/index.html", why);
    assert.equal(await program.evaluate("typeof window.qvltBridge"), "object", why);
  }
});

test("the page may open http and https addresses in a plain window without the bridge, nothing else", async () => {
  await program.evaluate(`window.open(${JSON.stringify(`${serverUrl}/plain`)}, "_blank", "noopener"); true`);
  await program.evaluate(`window.open("file:///etc/hostname", "_blank", "noopener"); true`);
  const popup = await waitFor(async () => (await program.targets()).find((t) => t.url === `${serverUrl}/plain`), {
    what: "the plain window",
  });
  const { DevToolsSession } = await import("./cdp.js");
  const session = await DevToolsSession.open(popup.webSocketDebuggerUrl);
  try {
    // The target may show the address while its first, empty document is still the one loaded.
    const loaded = `location.href === ${JSON.stringify(`${serverUrl}/plain`)} && document.readyState === "complete"`;
    await waitFor(() => session.evaluate(loaded), { what: "the plain page" });
    assert.deepEqual(await session.evaluate("[typeof window.qvltBridge, typeof window.qt, document.title]"), [
      "undefined",
      "undefined",
      "plain window",
    ]);
  } finally {
    session.close();
  }
  await waitFor(async () => !(await program.targets()).some((t) => t.url.startsWith("file:")), { what: "no window showing a local file" });
});
