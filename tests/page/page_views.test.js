// Views, the status pill and tray label, the activity log, copy and open helpers, and outside
// text shown as text.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, savedRecord, reject } from "./harness.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const shownView = (app) =>
  app.page.evaluate(() => ({
    shown: [...document.querySelectorAll("section.view")].filter((s) => !s.hidden).map((s) => s.dataset.view),
    active: [...document.querySelectorAll(".nav-btn.active")].map((b) => b.dataset.view),
    title: document.getElementById("view-title").textContent,
    subtitle: document.getElementById("view-subtitle").textContent,
  }));

for (const [storedView, storedState, want, why] of [
  [undefined, undefined, "provision", "first start opens Provision"],
  ["network", undefined, "network", "a stored view opens without a device"],
  [" logs ", undefined, "logs", "the stored text is trimmed"],
  ["bogus", undefined, "overview", "a stored name that is no view opens the overview"],
  ["   ", undefined, "provision", "a blank stored view counts as none"],
  [undefined, savedRecord({ profilePath: "C:\\p\\quorvelt.conf" }), "overview", "a known profile path opens the overview"],
])
  test(`initial view: ${why}`, async () => {
    const storage = {};
    if (storedView !== undefined) storage["qvlt-desktop-view"] = storedView;
    if (storedState !== undefined) storage["qvlt-desktop-state"] = storedState;
    const app = await openPage(browser, { storage });
    try {
      const view = await shownView(app);
      assert.deepEqual(view.shown, [want]);
      assert.deepEqual(view.active, [want]);
      assert.equal((await app.storage())["qvlt-desktop-view"], storedView, "shown without being stored again");
    } finally {
      await app.close();
    }
  });

test("views: the navigation switches, titles follow, and the choice survives a reload", async () => {
  const app = await openPage(browser);
  try {
    await app.click('.nav-btn[data-view="network"]');
    assert.deepEqual(await shownView(app), {
      shown: ["network"],
      active: ["network"],
      title: "Network",
      subtitle: "Edge fleet inventory and region health.",
    });
    assert.equal((await app.storage())["qvlt-desktop-view"], "network");
    await app.click('.nav-btn[data-view="overview"]');
    assert.equal((await shownView(app)).title, "Operations overview");
    await app.reload();
    assert.deepEqual((await shownView(app)).shown, ["overview"]);
  } finally {
    await app.close();
  }
});

test("status pill and tray: a repeated label is sent once, each change once, in order", async () => {
  const app = await openPage(browser);
  try {
    assert.equal(await app.text("#status-pill"), "Disconnected");
    const base = app.calls("set_tray_status").map((a) => a.status);
    assert.deepEqual(base, ["Disconnected"]);
    for (let i = 0; i < 5; i += 1) await app.click("#health-btn");
    assert.equal(await app.text("#status-pill"), "Health failed");
    assert.equal(await app.attr("#status-pill", "class"), "status-pill error");
    assert.deepEqual(
      app.calls("set_tray_status").map((a) => a.status),
      ["Disconnected", "Health failed"],
    );
    // The 30-second view refresh puts the derived label back.
    await app.tick(30_000);
    assert.equal(await app.text("#status-pill"), "Disconnected");
    assert.deepEqual(
      app.calls("set_tray_status").map((a) => a.status),
      ["Disconnected", "Health failed", "Disconnected"],
    );
  } finally {
    await app.close();
  }
});

test("tray: a failed set_tray_status is not retried for the same label", async () => {
  const app = await openPage(browser, { scripts: { set_tray_status: reject("tray unavailable") } });
  try {
    for (let i = 0; i < 3; i += 1) await app.click("#health-btn");
    assert.deepEqual(
      app.calls("set_tray_status").map((a) => a.status),
      ["Disconnected", "Health failed"],
    );
  } finally {
    await app.close();
  }
});

test("log: newest first with tone and time, capped at 2,000, cleared by Clear and by a reload", async () => {
  let n = 0;
  const app = await openPage(browser, { scripts: { check_health: () => reject(`request failed: attempt ${++n}`) } });
  try {
    for (let i = 0; i < 30; i += 1) await app.click("#health-btn");
    const entries = await app.log();
    const attempts = entries.filter((e) => e.text.includes("attempt")).map((e) => Number(/attempt (\d+)/.exec(e.text)[1]));
    const fromClicks = attempts.filter((a) => a > 3);
    assert.deepEqual(
      fromClicks,
      [...fromClicks].sort((a, b) => b - a),
      "newest first",
    );
    assert.match(entries[0].text, /^\[\d{1,2}:\d{2}:\d{2}\s?[AP]M\] Health check failed: request failed: attempt 33$/);
    assert.equal(entries[0].tone, "error");

    // The page's own module instance (same address, so the same module).
    await app.page.evaluate(async () => {
      const page = await import("/page/log.js");
      for (let i = 1; i <= 2_100; i += 1) page.writeLog(`entry ${i}`, i % 2 ? "warn" : "ok");
    });
    const capped = await app.log();
    assert.equal(capped.length, 2_000);
    assert.match(capped[0].text, /\] entry 2100$/);
    assert.match(capped.at(-1).text, /\] entry 101$/, "the oldest entries go first");
    assert.deepEqual([capped[0].tone, capped[1].tone], ["ok", "warn"]);

    await app.click("#clear-log-btn");
    assert.deepEqual(await app.log(), []);
    await app.click("#health-btn");
    assert.equal((await app.log()).length, 1);
    await app.reload();
    assert.equal(
      (await app.log()).some((e) => e.text.includes("attempt")),
      false,
      "the log is not saved",
    );
  } finally {
    await app.close();
  }
});

// The log is at most 200 px high and scrolls: the keyboard reaches it (one Tab stop after Clear),
// a screen reader names it, and PageDown scrolls it.
test("log: a labelled scrolling region that Tab reaches and PageDown scrolls", async () => {
  const app = await openPage(browser, { storage: { "qvlt-desktop-view": "logs" } });
  try {
    await app.page.evaluate(async () => {
      const page = await import("/page/log.js");
      for (let i = 1; i <= 60; i += 1) page.writeLog(`entry ${i}`);
    });
    const region = app.page.getByRole("region", { name: "Activity log" });
    assert.equal(await region.count(), 1, "one region named by the card's heading");
    await app.page.focus("#clear-log-btn");
    await app.page.keyboard.press("Tab");
    assert.equal(await region.evaluate((element) => element === document.activeElement), true, "the next Tab stop after Clear");
    await app.page.keyboard.press("PageDown");
    await app.waitFor(() => region.evaluate((element) => element.scrollTop > 0), "the log scrolled by PageDown");
    assert.equal(await app.page.evaluate(() => window.scrollY), 0, "the log scrolls, not the page");
  } finally {
    await app.close();
  }
});

test("copy: a value is copied whole, an empty one warns, a refused clipboard is an error", async () => {
  const device = { device_id: "dev12345-6789", assigned_ip: "10.8.0.2/32", access_token: "tok", expires_at: "2030-01-01T00:00:00Z" };
  const app = await openPage(browser, { storage: { "qvlt-desktop-state": savedRecord({ device }) } });
  try {
    await app.click("#copy-device-id-btn");
    assert.equal(await app.page.evaluate(() => navigator.clipboard.readText()), "dev12345-6789");
    assert.match((await app.log())[0].text, /Device ID copied$/);
    await app.click("#copy-update-sha-btn");
    assert.match((await app.log())[0].text, /No Download SHA to copy$/);
    await app.page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error("denied"));
    });
    await app.click("#copy-device-id-btn");
    assert.deepEqual((await app.log())[0].tone, "error");
    assert.match((await app.log())[0].text, /Copy failed$/);
  } finally {
    await app.close();
  }
});

const integrity = (url) => ({
  download_available: true,
  download_url: url,
  download_version: "0.1.13",
  download_sha256: null,
  download_notes: null,
  update_target: "windows-x86_64",
  update_version: "0.1.13",
  update_pub_date: null,
  update_url: url,
  update_signature: null,
});

test("open: http and https go to open_external, falling back to a new window; other schemes are refused", async () => {
  const app = await openPage(browser, { scripts: { fetch_update_integrity: integrity("https://dl.example.com/q.msi") } });
  try {
    await app.page.evaluate(() => {
      window.opened = [];
      window.open = (...args) => window.opened.push(args);
    });
    await app.click("#open-update-url-btn");
    assert.deepEqual(app.calls("open_external").at(-1), { url: "https://dl.example.com/q.msi" });
    app.script("open_external", reject("no browser"));
    await app.click("#open-download-url-btn");
    assert.deepEqual(await app.page.evaluate(() => window.opened), [["https://dl.example.com/q.msi", "_blank", "noopener"]]);

    for (const bad of ["javascript:alert(1)", "file:///etc/passwd"]) {
      app.script("fetch_update_integrity", integrity(bad));
      await app.type("#cp-url", "http://localhost:18080");
      await app.tick(500);
      const before = app.calls("open_external").length;
      await app.click("#open-update-url-btn");
      assert.equal(app.calls("open_external").length, before, `${bad} is not opened`);
      assert.match((await app.log())[0].text, /Update URL unavailable/);
      assert.equal((await app.log())[0].tone, "warn");
    }
    assert.equal((await app.page.evaluate(() => window.opened)).length, 1);
  } finally {
    await app.close();
  }
});

test("markup from the server, the environment and errors is shown as text", async () => {
  const markup = '<img src=x onerror="window.__pwned=1"><b id="injected">bold</b>';
  const app = await openPage(browser, {
    scripts: {
      get_admin_token: markup,
      check_health: { health: markup, ready: "ok", checks: { [markup]: markup } },
      fetch_announcements: [{ id: "a1", title: markup, message: markup, level: "critical" }],
      fetch_update_integrity: integrity(markup),
    },
  });
  try {
    await app.click("#health-btn");
    app.script("check_health", reject(`request failed: ${markup}`));
    await app.click("#health-btn");
    const texts = (await app.log()).map((e) => e.text);
    assert.ok(texts.some((t) => t.endsWith(`Health: ${markup}, Ready: ok`)));
    assert.ok(texts.some((t) => t.endsWith(`Health check failed: request failed: ${markup}`)));
    assert.equal(await app.value("#admin-token"), markup);
    const found = await app.page.evaluate(() => ({
      injected: document.querySelectorAll("#injected, img[src='x']").length,
      pwned: window.__pwned ?? null,
      title: document.querySelector("#announcement-list")?.textContent ?? "",
    }));
    assert.deepEqual({ injected: found.injected, pwned: found.pwned }, { injected: 0, pwned: null });
    assert.ok(found.title.includes(markup), "the announcement title is text");
  } finally {
    await app.close();
  }
});

test("token visibility: Show tokens unmasks the two tokens, never the private key, and is saved", async () => {
  const app = await openPage(browser);
  try {
    const types = () =>
      app.page.evaluate(() => ["enrollment-token", "admin-token", "private-key"].map((id) => document.getElementById(id).type));
    assert.deepEqual(await types(), ["password", "password", "password"]);
    await app.choose("#show-tokens", true);
    assert.deepEqual(await types(), ["text", "text", "password"]);
    await app.waitFor(async () => (await app.storage())["qvlt-desktop-state"] !== undefined, "the save");
    assert.equal(JSON.parse((await app.storage())["qvlt-desktop-state"]).ui.showTokens, true);
    await app.reload();
    assert.deepEqual(await types(), ["text", "text", "password"]);
  } finally {
    await app.close();
  }
});
