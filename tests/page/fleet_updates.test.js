// The Updates card and the automatic update checks in Chromium, on the fake bridge and fake clock.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, reject, hold, delay, defaultTime } from "./harness.js";
import { saved, click, type, logEntries } from "./connect_fixtures.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const hour = 3_600_000;
const start = Date.parse(defaultTime);
const found = { available: true, version: "1.2.4", date: "2026-03-09T08:00:00Z", body: "Faster connects\nand more" };
const none = { available: false, version: null, date: null, body: null };
const report = {
  download_available: null,
  download_url: "https://cdn.example.test/quorvelt-1.2.4.exe",
  download_version: "1.2.4",
  download_sha256: "ab".repeat(32),
  download_notes: "Bug fixes",
  update_target: "windows-x86_64",
  update_version: "1.2.4",
  update_pub_date: "2026-03-09T08:00:00Z",
  update_url: "https://cdn.example.test/quorvelt-1.2.4.nsis.zip",
  update_signature: "c".repeat(60),
};

async function card(app) {
  return app.page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    return {
      status: text("update-status"),
      details: text("update-details"),
      // While it installs the button keeps the focus: marked aria-disabled, not disabled.
      install: document.getElementById("install-update-btn").hidden
        ? "hidden"
        : document.getElementById("install-update-btn").disabled ||
            document.getElementById("install-update-btn").getAttribute("aria-disabled") === "true"
          ? "disabled"
          : "shown",
      progress: document.getElementById("update-progress").hidden ? "hidden" : document.getElementById("update-progress-bar").style.width,
      label: document.getElementById("update-progress-label").hidden ? "hidden" : text("update-progress-label"),
    };
  });
}

// Runs the page's clock to an exact offset from the start, firing each due timer once.
async function clockTo(app, offsetMs) {
  const now = await app.page.evaluate(() => Date.now());
  const target = start + offsetMs;
  if (target - now > 1_000) await app.page.clock.fastForward(target - now - 1_000);
  await app.tick(Math.max(0, target - (await app.page.evaluate(() => Date.now()))));
}

const checks = (app) => app.calls("check_update").length;

test("start-up checks once, silently, then the timer checks every period even when a check takes time", async () => {
  const app = await openPage(browser, { storage: saved(), wait: false, scripts: { check_update: delay(1_500, none) } });
  try {
    await app.waitForCall("check_update");
    await app.tick(1_500);
    await app.started();
    assert.equal(checks(app), 1, "one check at start-up");
    assert.equal((await card(app)).status, "Up to date");
    const texts = (await logEntries(app)).map((e) => e.text);
    assert.ok(!texts.includes("No updates available") && !texts.includes("Checking for updates..."), "a silent check logs nothing");
    // The timer started when the start-up check ended, 1.5 s after start.
    for (const [offset, want, why] of [
      [6 * hour, 1, "the timer has not ticked yet"],
      [6 * hour + 1_500, 2, "first tick: six hours after the start-up check ended"],
      [12 * hour + 1_499, 2, "before the second tick"],
      [12 * hour + 1_500, 3, "the second tick checks although the last check ended 1.5 s after the first tick"],
      [18 * hour + 1_500, 4, "and so does the third"],
    ]) {
      await clockTo(app, offset);
      assert.equal(checks(app), want, why);
      await app.tick(1_500);
    }
  } finally {
    await app.close();
  }
});

test("a manual check postpones the timed one; turning checks off removes the timer, on again checks when due", async () => {
  const app = await openPage(browser, { storage: saved() });
  try {
    assert.equal(checks(app), 1);
    await clockTo(app, 3 * hour);
    await click(app, "#check-updates-btn");
    assert.equal(checks(app), 2);
    await clockTo(app, 6 * hour);
    assert.equal(checks(app), 2, "the tick three hours after a manual check skips");
    await clockTo(app, 12 * hour);
    assert.equal(checks(app), 3, "the next tick checks");

    await app.page.evaluate(() => document.getElementById("auto-update-enabled").click());
    await app.settle();
    await clockTo(app, 36 * hour);
    assert.equal(checks(app), 3, "no timer while checks are off");
    await app.page.evaluate(() => document.getElementById("auto-update-enabled").click());
    await app.settle();
    assert.equal(checks(app), 4, "turned on with the last check a day old: a check at once");
    await clockTo(app, 37 * hour);
    await app.page.evaluate(() => {
      const select = document.getElementById("auto-update-interval");
      select.value = "1";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await app.settle();
    assert.equal(checks(app), 4, "changing the interval checks nothing at once");
    await clockTo(app, 38 * hour);
    assert.equal(checks(app), 5, "the new one-hour timer counts from the change");
  } finally {
    await app.close();
  }
});

test("automatic checks off: no check at start-up and no timer", async () => {
  const app = await openPage(browser, {
    storage: { ...saved(), "qvlt-desktop-preferences": JSON.stringify({ autoUpdateEnabled: false }) },
  });
  try {
    await clockTo(app, 25 * hour);
    assert.equal(checks(app), 0);
  } finally {
    await app.close();
  }
});

test("each check outcome: status, details, install button and log", async () => {
  const published = `Published ${new Date(found.date).toLocaleString("en-US")}`;
  for (const row of [
    {
      why: "an update with a date and notes of several lines",
      answer: found,
      card: { status: "Update available (1.2.4)", details: `${published} - Faster connects`, install: "shown" },
      log: [
        ["Faster connects\nand more", "info"],
        ["Update available: 1.2.4 | published 2026-03-09T08:00:00Z", "warn"],
        ["Checking for updates...", "info"],
      ],
    },
    {
      why: "an update without version, date or notes",
      answer: { available: true, version: "", date: null, body: null },
      card: { status: "Update available (unknown)", details: /^Last checked /, install: "shown" },
      log: [
        ["Update available: unknown", "warn"],
        ["Checking for updates...", "info"],
      ],
    },
    {
      why: "no update",
      answer: none,
      card: { status: "Up to date", details: /^Last checked /, install: "hidden" },
      log: [
        ["No updates available", "info"],
        ["Checking for updates...", "info"],
      ],
    },
    {
      why: "a failed check",
      answer: reject("update check failed: request failed: refused"),
      card: { status: "--", details: /^Last checked /, install: "hidden" },
      log: [
        ["Update check failed: update check failed: request failed: refused", "warn"],
        ["Checking for updates...", "info"],
      ],
    },
  ]) {
    const app = await openPage(browser, { storage: saved(), wait: false, scripts: { check_update: hold() } });
    try {
      await app.waitForCall("check_update");
      await app.release("check_update", none);
      await app.started();
      app.script("check_update", row.answer);
      const before = (await app.log()).length;
      await click(app, "#check-updates-btn");
      const shown = await card(app);
      assert.equal(shown.status, row.card.status, row.why);
      if (row.card.details instanceof RegExp) assert.match(shown.details, row.card.details, row.why);
      else assert.equal(shown.details, row.card.details, row.why);
      assert.equal(shown.install, row.card.install, row.why);
      const entries = (await logEntries(app)).slice(0, (await app.log()).length - before);
      assert.deepEqual(
        entries.map((e) => [e.text, e.tone]),
        row.log,
        row.why,
      );
      assert.equal(await app.text("#check-updates-btn"), "Check updates", "the button is restored");
      assert.equal(app.calls("fetch_update_integrity").length, 3, `${row.why}: start-up, its check and this check each refresh the feeds`);
    } finally {
      await app.close();
    }
  }
});

test("a check while one runs is dropped; the button shows the check", async () => {
  const app = await openPage(browser, { storage: saved() });
  try {
    app.script("check_update", hold());
    await click(app, "#check-updates-btn");
    assert.equal(await app.text("#check-updates-btn"), "Checking...");
    // Busy, the button keeps the focus: it is marked disabled for assistive technology and drawn so,
    // and refuses the press itself.
    assert.equal(await app.attr("#check-updates-btn", "aria-disabled"), "true");
    await app.page.evaluate(() => document.getElementById("check-updates-btn").click());
    await app.settle();
    assert.equal(checks(app), 2);
    await app.release("check_update", none);
    assert.equal(await app.text("#check-updates-btn"), "Check updates");
  } finally {
    await app.close();
  }
});

async function withUpdateFound(run, scripts = {}) {
  const app = await openPage(browser, { storage: saved(), scripts: { check_update: found, install_update: hold(), ...scripts } });
  try {
    assert.equal((await card(app)).install, "shown");
    await run(app);
  } finally {
    await app.close();
  }
}

test("install: progress label and bar follow the events, the final event and the answer in either order", async () => {
  for (const order of ["event first", "answer first"]) {
    await withUpdateFound(async (app) => {
      assert.deepEqual(app.listens, ["update-progress", "update-state"]);
      await click(app, "#install-update-btn");
      assert.deepEqual(await card(app), {
        status: "Downloading update",
        details: (await card(app)).details,
        install: "disabled",
        progress: "0%",
        label: "Downloaded 0 B",
      });
      await app.emit("update-state", { state: "downloading" });
      for (const [downloaded, percent, label] of [
        [400, 40, "Downloaded 400 B of 1000 B (40%)"],
        [800, 80, "Downloaded 800 B of 1000 B (80%)"],
        [1000, 100, "Downloaded 1000 B of 1000 B (100%)"],
      ]) {
        await app.emit("update-progress", { downloaded, total: 1000, percent });
        const shown = await card(app);
        assert.equal(shown.label, label, order);
        assert.equal(shown.progress, `${percent}%`, order);
      }
      if (order === "event first") {
        await app.emit("update-state", { state: "installed" });
        assert.equal((await card(app)).status, "Update installed");
        await app.release("install_update", "update installed");
      } else {
        await app.release("install_update", "update installed");
        await app.emit("update-state", { state: "installed" });
      }
      const shown = await card(app);
      assert.equal(shown.status, "Update installed", order);
      assert.equal(shown.progress, "hidden", order);
      assert.equal(shown.label, "hidden", order);
      assert.equal(shown.install, "shown", `${order}: enabled again`);
      assert.deepEqual(
        (await logEntries(app)).slice(0, 2).map((e) => e.text),
        ["update installed", "Downloading update..."],
      );
    });
  }
});

test("install failure: the same end state whichever of the event and the answer comes first", async () => {
  const error = "update install failed: The signature verification failed";
  for (const order of ["event first", "answer first"]) {
    await withUpdateFound(async (app) => {
      await click(app, "#install-update-btn");
      await app.emit("update-state", { state: "downloading" });
      await app.emit("update-progress", { downloaded: 10, total: 1000, percent: 1 });
      if (order === "event first") {
        await app.emit("update-state", { state: "failed" });
        await app.release("install_update", reject(error));
      } else {
        await app.release("install_update", reject(error));
        await app.emit("update-state", { state: "failed" });
      }
      const shown = await card(app);
      assert.equal(shown.status, "Update failed", order);
      assert.equal(shown.progress, "hidden", order);
      assert.equal(shown.install, "shown", order);
      assert.equal(await app.text("#status-pill"), "Update failed");
      assert.match(await app.attr("#status-pill", "class"), /\berror\b/);
      assert.deepEqual(app.calls("set_tray_status").at(-1), { status: "Update failed" });
      const entry = (await logEntries(app)).find((e) => e.text.startsWith("Update install failed"));
      assert.deepEqual(entry, { text: `Update install failed: ${error}`, tone: "error" }, order);
    });
  }
});

test("install edge cases: no size, no update left, nothing found, a check during the install", async () => {
  await withUpdateFound(async (app) => {
    await click(app, "#install-update-btn");
    await app.emit("update-progress", { downloaded: 1536, total: null, percent: null });
    assert.deepEqual([(await card(app)).label, (await card(app)).progress], ["Downloaded 1.5 KB", "0%"], "no size announced");
    await app.emit("update-progress", { downloaded: "x", total: "y", percent: "z" });
    assert.equal((await card(app)).label, "Downloaded 0 B", "values that are not numbers");

    // A check that ends while the install runs leaves the install's state on the card.
    app.script("check_update", none);
    await click(app, "#check-updates-btn");
    assert.equal((await card(app)).status, "Downloading update");
    assert.equal((await card(app)).label, "Downloaded 0 B", "the progress stays");

    await app.release("install_update", "no update available");
    assert.equal((await card(app)).status, "no update available", "the card does not claim an install");
    assert.equal((await card(app)).progress, "hidden");
    assert.equal((await logEntries(app))[0].text, "no update available");
  });

  const app = await openPage(browser, { storage: saved(), scripts: { check_update: reject("update check failed: x") } });
  try {
    await app.page.evaluate(() => document.getElementById("install-update-btn").click());
    await app.settle();
    assert.deepEqual((await logEntries(app))[0], { text: "No update available to install", tone: "warn" });
    assert.equal(app.calls("install_update").length, 0);
  } finally {
    await app.close();
  }
});

test("app version, endpoints and the integrity report", async () => {
  for (const row of [
    {
      why: "a full report and two endpoints",
      scripts: { fetch_update_integrity: report, get_update_endpoints: ["https://a.example.test/u.json", "https://b.example.test/u.json"] },
      want: {
        version: "0.1.12",
        endpoints: "https://a.example.test/u.json, https://b.example.test/u.json",
        sha: "ab".repeat(32),
        availability: ["Available", "ok"],
        signature: `${"c".repeat(24)}...${"c".repeat(12)}`,
        downloadUrl: report.download_url,
        platformUrl: report.update_url,
        buttons: [false, false, false, false],
        feed: ["Target windows-x86_64", "Version 1.2.4", `Published ${new Date(report.update_pub_date).toLocaleString("en-US")}`],
        download: ["Version 1.2.4", "Bug fixes"],
      },
    },
    {
      why: "a report of empty values and an unreadable date; no endpoint override",
      scripts: {
        fetch_update_integrity: {
          ...Object.fromEntries(Object.keys(report).map((k) => [k, null])),
          download_available: false,
          update_pub_date: "soon",
        },
        get_update_endpoints: [],
      },
      want: {
        version: "0.1.12",
        endpoints: "Default endpoints of the built-in configuration",
        sha: "--",
        availability: ["Unavailable", "warn"],
        signature: "--",
        downloadUrl: "--",
        platformUrl: "--",
        buttons: [true, true, true, true],
        feed: ["--", "--", "Published --"],
        download: ["--", "--"],
      },
    },
    {
      why: "no report, and failing version and endpoint commands",
      scripts: { get_app_version: reject("x"), get_update_endpoints: reject("y") },
      want: {
        version: "--",
        endpoints: "--",
        sha: "--",
        availability: ["--", null],
        signature: "--",
        downloadUrl: "--",
        platformUrl: "--",
        buttons: [true, true, true, true],
        feed: ["--", "--", "--"],
        download: ["--", "--"],
      },
    },
  ]) {
    const app = await openPage(browser, { storage: saved(), scripts: row.scripts });
    try {
      const shown = await app.page.evaluate(() => {
        const text = (id) => document.getElementById(id).textContent;
        const off = (id) => document.getElementById(id).disabled;
        return {
          version: text("app-version"),
          endpoints: text("update-endpoints"),
          sha: text("update-sha"),
          availability: [text("download-availability"), document.getElementById("download-availability").getAttribute("data-tone")],
          signature: text("update-signature"),
          downloadUrl: text("update-download-url"),
          platformUrl: text("update-platform-url"),
          buttons: ["copy-download-url-btn", "open-download-url-btn", "copy-update-url-btn", "open-update-url-btn"].map(off),
          feed: [text("update-feed-target"), text("update-feed-version"), text("update-feed-date")],
          download: [text("download-feed-version"), text("download-feed-notes")],
        };
      });
      assert.deepEqual(shown, row.want, row.why);
    } finally {
      await app.close();
    }
  }
});

test("edits of the control-plane address: one feed refresh 500 ms after the last; an empty address clears the report", async () => {
  const app = await openPage(browser, { storage: saved(), scripts: { fetch_update_integrity: report } });
  try {
    const refreshes = () => app.calls("fetch_update_integrity").length;
    const before = refreshes();
    for (const text of ["http://1", "http://12", "http://127.0.0.1", "http://127.0.0.1:1", "http://127.0.0.1:18081"]) {
      await type(app, "#cp-url", text);
      await app.tick(100);
    }
    await app.tick(399);
    assert.equal(refreshes(), before, "still typing");
    await app.tick(1);
    assert.equal(refreshes(), before + 1);
    assert.deepEqual(app.calls("fetch_update_integrity").at(-1), { base_url: "http://127.0.0.1:18081" });
    assert.equal(await app.text("#download-availability"), "Available", "a URL without the flag counts as available");

    await type(app, "#cp-url", "  ");
    await app.tick(500);
    assert.equal(refreshes(), before + 1, "no request for an empty address");
    assert.equal(await app.text("#update-sha"), "--");
    assert.equal(await app.page.evaluate(() => document.getElementById("copy-update-url-btn").disabled), true);
  } finally {
    await app.close();
  }
});

test("the feed's addresses are copied as given but opened only when they are http or https", async () => {
  const app = await openPage(browser, {
    storage: saved(),
    scripts: { fetch_update_integrity: { ...report, download_url: "javascript:alert(1)", update_url: " https://cdn.example.test/u.zip " } },
  });
  try {
    await click(app, "#open-download-url-btn");
    assert.deepEqual(app.calls("open_external"), [], "a javascript: address is not opened");
    assert.equal((await logEntries(app))[0].tone, "warn");
    await click(app, "#copy-download-url-btn");
    assert.equal(await app.page.evaluate(() => navigator.clipboard.readText()), "javascript:alert(1)");
    await click(app, "#open-update-url-btn");
    assert.deepEqual(app.calls("open_external"), [{ url: "https://cdn.example.test/u.zip" }]);
  } finally {
    await app.close();
  }
});
