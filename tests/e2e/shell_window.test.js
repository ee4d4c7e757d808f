// The real program with a tray host and a notification server: the window, the bridge, the shell's
// own commands and their permission list, the tray, close-to-tray and notifications. One program
// start serves these checks; each leaves the program as it found it.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { startDesktop, startProgram, waitFor, exitWithin, windowTitle } from "./harness.js";
import { ownControlPlane } from "./fixtures.js";

let controlPlane;
let desktop;
let program;

before(async () => {
  controlPlane = await ownControlPlane();
  desktop = await startDesktop({ markup: true });
  program = await startProgram(desktop, { env: controlPlane.env });
  await program.ready();
  // The page sets these itself as it starts; the checks below set them explicitly.
  await program.holdPageCommands(["set_close_to_tray", "set_tray_status"]);
  await program.invoke("set_close_to_tray", { enabled: false });
});

after(async () => {
  if (program) await program.stop();
  if (desktop) await desktop.stop();
  await controlPlane?.stop();
});

test("window main opens titled and sized as configured, showing the served page", async () => {
  const window = await waitFor(() => desktop.window(windowTitle), { what: "the main window" });
  assert.deepEqual(window, { width: 1120, height: 720, mapped: true });
  assert.deepEqual(await program.evaluate("[innerWidth, innerHeight, location.origin]"), [1120, 720, "quorvelt://localhost"]);
  assert.deepEqual(await program.invoke("plugin:window|title"), { ok: "Quorvelt Control Center" });
  assert.deepEqual(await program.invoke("plugin:window|inner_size"), { ok: { width: 1120, height: 720 } });
});

test("the bridge answers program commands with their JSON value or their error text", async () => {
  for (const [cmd, args, want, why] of [
    ["get_app_version", {}, { ok: "0.1.12" }, "a synchronous command's value"],
    ["get_app_version", undefined, { ok: "0.1.12" }, "arguments left out are an empty object"],
    [
      "open_external",
      { url: 5 },
      {
        err: "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a string",
      },
      "the shell's argument reader",
    ],
    ["Get_App_Version", {}, { err: "Command Get_App_Version not found" }, "names are matched byte for byte"],
    [
      "open_external",
      new Uint8Array([1, 2]),
      {
        err: "invalid args `url` for command `open_external`: command open_external expected a value for key url but the IPC call used a bytes payload",
      },
      "a Uint8Array travels as a raw-bytes payload",
    ],
  ]) {
    const call =
      args instanceof Uint8Array
        ? `qvltBridge.core.invoke(${JSON.stringify(cmd)}, new Uint8Array(${JSON.stringify([...args])}))`
        : `qvltBridge.core.invoke(${JSON.stringify(cmd)}${args === undefined ? "" : `, ${JSON.stringify(args)}`})`;
    const got = await program.evaluate(`${call}.then((ok) => ({ ok }), (err) => ({ err, type: typeof err }))`);
    if (got.err !== undefined) assert.equal(got.type, "string", why);
    delete got.type;
    assert.deepEqual(got, want, why);
  }
});

test("shell commands: the granted ones work, granted but unused ones are not found, the rest are refused", async () => {
  for (const [cmd, args, want, why] of [
    ["plugin:app|name", {}, { ok: "Quorvelt" }, "identity from the configuration"],
    ["plugin:app|version", {}, { ok: "0.1.12" }, "the same version as get_app_version"],
    ["plugin:app|identifier", {}, { ok: "com.quorvelt.desktop" }, "identifier"],
    ["plugin:window|is_visible", {}, { ok: true }, "a window query"],
    ["plugin:window|is_fullscreen", {}, { ok: false }, "a window query"],
    ["plugin:window|scale_factor", {}, { ok: 1 }, "Xvfb has no scaling"],
    ["plugin:window|title", { label: "settings" }, { err: "window not found: settings" }, "only main exists"],
    [
      "plugin:notification|notify",
      { options: { title: "x" } },
      { err: "Command plugin:notification|notify not allowed by ACL" },
      "notifications go through notify_announcement only",
    ],
    [
      "plugin:notification|is_permission_granted",
      {},
      { err: "Command plugin:notification|is_permission_granted not allowed by ACL" },
      "no notification permission is granted",
    ],
    ["plugin:updater|check", {}, { err: "Command plugin:updater|check not allowed by ACL" }, "updates go through check_update only"],
    [
      "plugin:window|set_size",
      { value: { width: 10, height: 10 } },
      { err: "Command plugin:window|set_size not allowed by ACL" },
      "no window change but maximize is granted",
    ],
    ["plugin:window|close", {}, { err: "Command plugin:window|close not allowed by ACL" }, "closing is not granted"],
    [
      "plugin:opener|open_path",
      { path: "/etc/passwd" },
      { err: "Command plugin:opener|open_path not allowed by ACL" },
      "opening a local path is not granted",
    ],
    [
      "plugin:opener|open_url",
      { url: "file:///etc/passwd" },
      { err: "not allowed to open url file:///etc/passwd" },
      "outside the opener's URL scope",
    ],
    ["plugin:menu|new", {}, { err: "Command plugin:menu|new not found" }, "granted, but nothing in the program uses menus"],
    ["plugin:tray|set_tooltip", {}, { err: "Command plugin:tray|set_tooltip not found" }, "granted, but the tray belongs to the shell"],
    ["plugin:window", {}, { err: "Command plugin:window not allowed by ACL" }, "no command part"],
    ["plugin:Window|title", {}, { err: "Command plugin:Window|title not allowed by ACL" }, "keys are matched byte for byte"],
  ])
    assert.deepEqual(await program.invoke(cmd, args), want, `${cmd}: ${why}`);
});

test("events: a listener receives {event, id, payload}; after unlisten it receives nothing", async () => {
  const got = await program.evaluate(`(async () => {
    const seen = [];
    const unlisten = await qvltBridge.event.listen("qvlt-test/ping", (e) => seen.push(e));
    await qvltBridge.core.invoke("plugin:event|emit", { event: "qvlt-test/ping", payload: { n: 1, list: [true] } });
    await qvltBridge.core.invoke("plugin:event|emit_to", { target: "main", event: "qvlt-test/ping", payload: 2 });
    await qvltBridge.core.invoke("plugin:event|emit_to", { target: "other", event: "qvlt-test/ping", payload: 3 });
    await qvltBridge.core.invoke("plugin:event|emit", { event: "qvlt-test/other", payload: 4 });
    await new Promise((r) => setTimeout(r, 100));
    const before = seen.slice();
    await unlisten();
    await qvltBridge.core.invoke("plugin:event|emit", { event: "qvlt-test/ping", payload: 5 });
    await new Promise((r) => setTimeout(r, 100));
    const badName = await qvltBridge.event.listen("bad name!", () => {}).then(() => "listened", (e) => e);
    return { before, after: seen.length, badName };
  })()`);
  assert.equal(got.before.length, 2);
  assert.deepEqual(
    got.before.map(({ event, payload }) => ({ event, payload })),
    [
      { event: "qvlt-test/ping", payload: { n: 1, list: [true] } },
      { event: "qvlt-test/ping", payload: 2 },
    ],
  );
  assert.equal(typeof got.before[0].id, "number");
  assert.equal(got.after, 2, "nothing arrives after unlisten");
  assert.match(got.badName, /^invalid event name "bad name!"/);
});

test("calls made before the channel is ready are queued and answered", async () => {
  const page = await program.page();
  await page.send("Page.enable");
  // Holds the channel's first message back, so it cannot become ready before the calls are made.
  const { identifier } = await page.send("Page.addScriptToEvaluateOnNewDocument", {
    source: `(() => {
      const transport = qt.webChannelTransport;
      const send = transport.send.bind(transport);
      const backlog = [];
      transport.send = (data) => backlog.push(data);
      document.addEventListener("DOMContentLoaded", () => {
        window.__early = Promise.all([1, 2, 3].map((n) => qvltBridge.core.invoke("get_app_version").then((v) => n + ":" + v)));
        transport.send = send;
        for (const data of backlog.splice(0)) send(data);
      });
    })();`,
  });
  try {
    await page.send("Page.reload");
    await waitFor(() => program.evaluate("window.__early !== undefined"), { what: "the reloaded page" });
    assert.deepEqual(await program.evaluate("window.__early"), ["1:0.1.12", "2:0.1.12", "3:0.1.12"]);
  } finally {
    await page.send("Page.removeScriptToEvaluateOnNewDocument", { identifier });
    await program.ready();
    await program.holdPageCommands(["set_close_to_tray", "set_tray_status"]);
  }
});

test("the page is served from the built-in files with the type of the file served", async () => {
  const got =
    await program.evaluate(`Promise.all(${JSON.stringify(["/", "/index.html", "/styles.css", "/main.js", "/page/store.js", "/features/edges.js", "/no/such/page"])}
    .map((path) => new Promise((resolve) => {
      // fetch() of a custom scheme fails in this Qt; XMLHttpRequest works.
      const request = new XMLHttpRequest();
      request.open("GET", path);
      request.onload = () => resolve([path, request.status, request.getResponseHeader("Content-Type"),
        request.responseText.startsWith("<!doctype html>") || request.responseText.startsWith("<!DOCTYPE html>")]);
      request.onerror = () => resolve([path, "error"]);
      request.send();
    })))`);
  assert.deepEqual(
    got.map(([path, status, type, html]) => [path, status, type.split(";")[0], html]),
    [
      ["/", 200, "text/html", true],
      ["/index.html", 200, "text/html", true],
      ["/styles.css", 200, "text/css", false],
      ["/main.js", 200, "text/javascript", false],
      ["/page/store.js", 200, "text/javascript", false],
      ["/features/edges.js", 200, "text/javascript", false],
      ["/no/such/page", 200, "text/html", true],
    ],
  );
});

test("an answer meant for a page that has since reloaded is dropped", async (t) => {
  const held = [];
  const server = createServer((request, response) => held.push(response));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const baseUrl = `http://127.0.0.1:${server.address().port}`;
  try {
    const probe = await program.invoke("check_health", { base_url: "http://127.0.0.1:1" });
    if (typeof probe.err === "string" && probe.err.includes("not available yet")) {
      t.skip("check_health, the slow command this needs, is not built yet");
      return;
    }
    await program.evaluate(`window.__slow = qvltBridge.core.invoke("check_health", { base_url: ${JSON.stringify(baseUrl)} }); true`);
    await waitFor(() => held.length > 0, { what: "the held request" });
    // A hung asynchronous call delays no other command.
    const keys = await program.invoke("generate_keys");
    assert.equal(typeof keys.ok?.public_key, "string", JSON.stringify(keys));
    assert.deepEqual(await program.invoke("get_app_version"), { ok: "0.1.12" });
    const page = await program.page();
    await page.send("Page.reload");
    await waitFor(() => program.evaluate("window.__slow === undefined && typeof window.qvltBridge === 'object'"), {
      what: "the reloaded page",
    });
    await program.ready();
    await program.holdPageCommands(["set_close_to_tray", "set_tray_status"]);
    // Every message the new document receives from the program, by the document token it names.
    await program.evaluate(`(() => {
      const transport = qt.webChannelTransport;
      const deliver = transport.onmessage;
      window.__tokens = new Set();
      transport.onmessage = (message) => {
        const data = typeof message.data === "string" ? JSON.parse(message.data) : message.data;
        if (Array.isArray(data.args) && typeof data.args[0] === "string") window.__tokens.add(data.args[0]);
        return deliver.call(transport, message);
      };
      return true;
    })()`);
    // The health check asks two paths in turn: answer each as it arrives.
    for (let round = 0; round < 3; round++) {
      for (const response of held.splice(0)) {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end('{"status":"ok"}');
      }
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    assert.deepEqual(await program.invoke("get_app_version"), { ok: "0.1.12" }, "the new document is answered");
    assert.equal(await program.evaluate("window.__tokens.size"), 1, "only answers for the new document arrive");
  } finally {
    for (const response of held) response.destroy();
    server.close();
  }
});

test("set_tray_status sets the tray tooltip from the trimmed status", async () => {
  const tray = await waitFor(() => desktop.tray(), { what: "the tray item" });
  assert.equal(tray.title, "Quorvelt");
  assert.deepEqual(tray.icon_sizes[0], [16, 16]);
  for (const [status, tooltip, why] of [
    ["  Connected \u00a0", "Quorvelt - Connected", "Unicode blanks trimmed"],
    ["\u2003", "Quorvelt", "all blank"],
    ["Disconnected", "Quorvelt - Disconnected", "plain status"],
  ]) {
    assert.deepEqual(await program.invoke("set_tray_status", { status }), { ok: null });
    assert.equal((await desktop.tray()).tooltip_title, tooltip, why);
  }
});

test("notify_announcement reaches the notification server; markup in the body is escaped", async () => {
  const before = desktop.notifications().length;
  assert.deepEqual(
    await program.invoke("notify_announcement", { title: "Maintenance <tonight>", body: "a < b & c > d", level: " critical " }),
    { ok: null },
  );
  assert.deepEqual(await program.invoke("notify_announcement", { title: "Plain", body: " x ", level: null }), { ok: null });
  // The two sent here, whatever else the desktop was shown meanwhile.
  const sent = (n) => n.summary === "[CRITICAL] Maintenance <tonight>" || n.summary === "Plain";
  const shown = await waitFor(
    () => {
      const ours = desktop.notifications().slice(before).filter(sent);
      return ours.length >= 2 && ours;
    },
    { what: "the two notifications" },
  );
  assert.deepEqual(shown, [
    { kind: "notification", app_name: "Quorvelt", summary: "[CRITICAL] Maintenance <tonight>", body: "a &lt; b &amp; c &gt; d" },
    { kind: "notification", app_name: "Quorvelt", summary: "Plain", body: " x " },
  ]);
});

test("neither the page nor a frame in it reads a local file", async () => {
  const request = (url) => `new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.onload = () => resolve({ status: request.status, text: request.responseText.slice(0, 60) });
    request.onerror = () => resolve("failed");
    try {
      request.open("GET", ${JSON.stringify(url)});
      request.send();
    } catch (error) {
      resolve("failed");
    }
  })`;
  for (const [url, why] of [
    ["file:///etc/passwd", "a file"],
    ["file:///etc/", "a folder's listing"],
    ["file://localhost/etc/hostname", "a file with the local host named"],
  ])
    assert.equal(await program.evaluate(request(url)), "failed", why);

  // A frame that loaded the file would be listed with its address; a refused one never leaves
  // its first, empty document. Its load event (or a bound, where none comes) ends the wait.
  await program.evaluate(`new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.id = "qvlt-file-frame";
    frame.addEventListener("load", () => resolve(true), { once: true });
    setTimeout(() => resolve(false), 5000);
    frame.src = "file:///etc/passwd";
    document.body.append(frame);
  })`);
  const { frameTree } = await (await program.page()).send("Page.getFrameTree");
  const children = (frameTree.childFrames ?? []).map((child) => child.frame.url);
  assert.ok(
    children.every((url) => !url.startsWith("file:")),
    `frames: ${JSON.stringify(children)}`,
  );
  assert.equal(
    await program.evaluate(`(() => {
    const frame = document.getElementById("qvlt-file-frame");
    let text;
    try {
      text = frame.contentDocument ? frame.contentDocument.documentElement.textContent : "no document";
    } catch (error) {
      text = "other origin";
    }
    frame.remove();
    return text.includes("root:") ? "read" : "not read";
  })()`),
    "not read",
  );
});

test("the notification server's capabilities are asked once, at start-up; a notification is then one Notify call", async () => {
  await waitFor(() => desktop.capabilityQueries() >= 1, { what: "the capabilities question of the start-up" });
  const before = desktop.notifications().length;
  for (const [args, summary, body, why] of [
    [{ title: "One", body: "<b>", level: "info" }, "[INFO] One", "&lt;b&gt;", "the cached markup capability still escapes"],
    [{ title: "Two", body: "two" }, "Two", "two", "no level"],
    [{ title: "Three", body: "" }, "Three", "", "an empty body"],
  ]) {
    assert.deepEqual(await program.invoke("notify_announcement", args), { ok: null }, why);
    const shown = desktop.notifications().slice(before).at(-1);
    assert.deepEqual([shown.summary, shown.body], [summary, body], why);
  }
  assert.equal(desktop.notifications().length, before + 3, "one Notify call a notification");
  assert.equal(desktop.capabilityQueries(), 1, "the capabilities were asked once in the whole run");
});

test("close-to-tray hides main on close; a tray click with any button shows it again", async () => {
  assert.deepEqual(await program.invoke("set_close_to_tray", { enabled: true }), { ok: null });
  for (const button of ["left", "middle", "right"]) {
    await program.closeWindow();
    await waitFor(async () => (await desktop.window()).mapped === false, { what: `main hidden (${button})` });
    assert.deepEqual(await program.invoke("plugin:window|is_visible"), { ok: false });
    assert.ok(program.running(), "the program keeps running while hidden");
    if (button === "left") {
      // The page's timers keep their pace while hidden (the background-throttling switches).
      const ticks = await program.evaluate(`new Promise((resolve) => {
        let n = 0;
        const timer = setInterval(() => n++, 100);
        setTimeout(() => { clearInterval(timer); resolve(n); }, 2000);
      })`);
      assert.ok(ticks >= 8, `only ${ticks} ticks of a 100 ms timer in 2 s while hidden (throttled: about 2)`);
    }
    await desktop.clickTray(button);
    await waitFor(async () => (await desktop.window()).mapped, { what: `main shown again (${button})` });
    await waitFor(async () => (await program.invoke("plugin:window|is_focused")).ok, { what: `main focused (${button})` });
  }
});

test("closing main with close-to-tray cleared ends the program with exit code 0, a call still in flight", async () => {
  const held = [];
  const server = createServer((request, response) => held.push(response));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    await program.evaluate(`qvltBridge.core.invoke("check_health", { base_url: "http://127.0.0.1:${server.address().port}" }); true`);
    assert.deepEqual(await program.invoke("set_close_to_tray", { enabled: true }), { ok: null });
    assert.deepEqual(await program.invoke("set_close_to_tray", { enabled: false }), { ok: null });
    await program.closeWindow();
    const exit = await exitWithin(program, 15000);
    assert.deepEqual(exit, { code: 0, signal: null });
  } finally {
    for (const response of held) response.destroy();
    server.close();
  }
});
