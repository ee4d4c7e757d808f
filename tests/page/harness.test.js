// The fake bridge behaves like the program's: same global and shape, asynchronous answers, plain
// string rejections, the shell's argument checks, holds, delays on the page's clock, events.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, reject, delay, hold, isProtectedForm } from "./harness.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const call = (app, cmd, args) =>
  app.page.evaluate(
    ([c, a]) =>
      window.qvltBridge.core.invoke(c, a).then(
        (ok) => ({ ok }),
        (err) => ({ err, type: typeof err }),
      ),
    [cmd, args],
  );

test("fake bridge: answers, refusals and secrets", async () => {
  const app = await openPage(browser, { scripts: { get_portal_url: reject("portal offline") } });
  try {
    const frozen = await app.page.evaluate(() => Object.isFrozen(window.qvltBridge) && Object.isFrozen(window.qvltBridge.core));
    assert.equal(frozen, true);
    assert.deepEqual(await call(app, "get_app_version", {}), { ok: "0.1.12" });
    assert.deepEqual(await call(app, "get_portal_url", {}), { err: "portal offline", type: "string" });
    assert.deepEqual(await call(app, "nope", {}), { err: "Command nope not found", type: "string" });
    assert.deepEqual(await call(app, "set_close_to_tray", { enabled: "yes" }), {
      err: 'invalid args `enabled` for command `set_close_to_tray`: invalid type: string "yes", expected a boolean',
      type: "string",
    });
    const first = await call(app, "protect_secret", { text: " päss " });
    const second = await call(app, "protect_secret", { text: " päss " });
    assert.notEqual(first.ok, second.ok, "each protection differs");
    assert.ok(isProtectedForm(first.ok));
    assert.deepEqual(await call(app, "unprotect_secret", { text: first.ok }), { ok: " päss " });
    assert.equal(typeof (await call(app, "unprotect_secret", { text: " päss " })).err, "string");
  } finally {
    await app.close();
  }
});

test("fake bridge: holds, delays on the fake clock, events and the journal", async () => {
  const app = await openPage(browser, { scripts: { disconnect_tunnel: hold(), open_profile_folder: delay(2_000, "C:\\profiles") } });
  try {
    await app.page.evaluate(() => {
      window.results = [];
      window.qvltBridge.core.invoke("disconnect_tunnel", {}).then((v) => window.results.push(["disconnect", v]));
      window.qvltBridge.core.invoke("open_profile_folder", {}).then((v) => window.results.push(["folder", v]));
      window.qvltBridge.event.listen("update-state", (e) => window.results.push(["event", e.event, e.payload]));
    });
    await app.settle();
    assert.deepEqual(await app.page.evaluate(() => window.results), []);
    await app.tick(1_999);
    assert.deepEqual(await app.page.evaluate(() => window.results), []);
    await app.tick(1);
    assert.deepEqual(await app.page.evaluate(() => window.results), [["folder", "C:\\profiles"]]);
    assert.equal(app.held("disconnect_tunnel").length, 1);
    await app.release("disconnect_tunnel", "removed");
    await app.emit("update-state", { state: "downloading" });
    assert.deepEqual(await app.page.evaluate(() => window.results.slice(1)), [
      ["disconnect", "removed"],
      ["event", "update-state", { state: "downloading" }],
    ]);
    assert.ok(app.listens.includes("update-state"));
    assert.deepEqual(app.calls("disconnect_tunnel"), [{}]);
  } finally {
    await app.close();
  }
});
