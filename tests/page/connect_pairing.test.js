// Pairing with an activation code in Chromium, on the fake bridge and the fake clock: the poll
// intervals, expiry, approval, failures and stale answers.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, reject, hold } from "./harness.js";
import { saved, at, click, type, logEntries, logTexts, fastForward } from "./connect_fixtures.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const startAnswer = (extra = {}) => ({
  device_code: " device-code-one ",
  user_code: " QV-1234 ",
  expires_at: at(600_000),
  interval: null,
  ...extra,
});
const status = (app) => app.text("#pairing-status");
const polls = (app) => app.calls("pairing_poll").length;

async function startPairing(app) {
  await click(app, "#pairing-start-btn");
}

// The next poll comes after the interval the start answer named, held between 1 s and 1 h.
for (const [interval, gap, why] of [
  [undefined, 3_000, "no interval: 3 s"],
  [1, 1_000, "1 s"],
  [10, 10_000, "10 s"],
  [-5, 1_000, "negative: 1 s"],
  [86_400, 3_600_000, "a day is held to 1 h"],
]) {
  test(`pairing poll interval: ${why}`, async () => {
    const app = await openPage(browser, {
      storage: saved(),
      scripts: { pairing_start: startAnswer({ interval, expires_at: "" }), pairing_poll: { status: "pending" } },
    });
    try {
      await startPairing(app);
      assert.equal(polls(app), 0);
      await app.tick(1_000);
      assert.equal(polls(app), 1, "first poll 1 s after the start");
      const wait = gap > 60_000 ? (ms) => fastForward(app, ms) : (ms) => app.tick(ms);
      await wait(gap - 1);
      assert.equal(polls(app), 1, `not before ${gap} ms`);
      await app.tick(1);
      assert.equal(polls(app), 2, `at ${gap} ms`);
    } finally {
      await app.close();
    }
  });
}

test("start: codes trimmed, logged once, portal opened with the code, line and buttons", async () => {
  const app = await openPage(browser, {
    storage: saved({ form: { deviceName: "Desk A " } }),
    scripts: { pairing_start: startAnswer({ user_code: " QV 12+34 " }), pairing_poll: { status: "PENDING" } },
  });
  try {
    await type(app, "#platform", "");
    await startPairing(app);
    assert.deepEqual(app.calls("pairing_start"), [
      { base_url: "http://127.0.0.1:18080", device_name: "Desk A ", device_platform: "windows" },
    ]);
    assert.deepEqual(
      app.calls("open_external").map((a) => a.url),
      ["http://localhost:3000/pair?code=QV%2012%2B34"],
    );
    assert.equal(await app.value("#pairing-code"), "QV 12+34");
    assert.equal(await status(app), "Activation: Waiting for approval... (expires in 10m)");
    assert.equal(await app.page.locator("#pairing-copy-btn").isDisabled(), false);
    await app.tick(1_000);
    assert.deepEqual(app.calls("pairing_poll"), [{ base_url: "http://127.0.0.1:18080", device_code: "device-code-one" }]);
    assert.equal(await status(app), "Activation: Waiting for approval... (expires in 9m)", "PENDING counts as pending");
    const texts = await logTexts(app);
    assert.ok(texts.includes("Activation code generated: QV 12+34"));
    assert.ok(!texts.join("\n").includes("device-code-one"), "the device code never reaches the log");
    assert.ok(!(await app.storage())["qvlt-desktop-state"].includes("device-code-one"), "stored protected");
  } finally {
    await app.close();
  }
});

// Where no browser starts, the user opens the pairing page by hand: its address stays on the page,
// selectable whole with one click, while the pairing runs (after a restart too), and goes with it.
test("the pairing page's address is shown while the pairing runs, selectable whole", async () => {
  const app = await openPage(browser, {
    storage: { ...saved(), "qvlt-desktop-view": "provision" },
    scripts: { pairing_start: startAnswer({ user_code: " QV 12+34 " }), pairing_poll: { status: "pending" } },
  });
  const address = async () =>
    app.page.evaluate(() => {
      const line = document.getElementById("pairing-address");
      return line.hidden || line.getClientRects().length === 0 ? null : line.textContent;
    });
  try {
    assert.equal(await address(), null, "no pairing, no address");
    await startPairing(app);
    const shown = "Pairing page: http://localhost:3000/pair?code=QV%2012%2B34";
    assert.equal(await address(), shown);
    const box = await app.page.evaluate(() => {
      const [rect] = document.getElementById("pairing-address-url").getClientRects();
      return { x: rect.left + 2, y: rect.top + rect.height / 2 };
    });
    await app.page.mouse.click(box.x, box.y);
    assert.equal(await app.page.evaluate(() => String(window.getSelection())), "http://localhost:3000/pair?code=QV%2012%2B34");
    const texts = (await logTexts(app)).join("\n");
    assert.ok(!texts.includes("/pair?code="), "the address is not logged");
    assert.equal(texts.split("QV 12+34").length - 1, 1, "the code is logged once, when the pairing starts");
    await app.reload();
    assert.equal(await address(), shown, "a stored pairing shows it again");
    app.script("pairing_poll", { status: "expired" });
    await app.tick(1_200);
    await app.settle();
    assert.equal(await status(app), "Activation code expired. Start pairing again.");
    assert.equal(await address(), null, "the ended pairing takes its address away");
  } finally {
    await app.close();
  }
});

// Each poll draws the pairing again; the address it shows is the same, so its text, and with it
// the user's selection of it, stays as it was.
test("the pairing page's address keeps its selection through the polls", async () => {
  const app = await openPage(browser, {
    storage: { ...saved(), "qvlt-desktop-view": "provision" },
    scripts: { pairing_start: startAnswer({ user_code: " QV 12+34 " }), pairing_poll: { status: "pending" } },
  });
  try {
    await startPairing(app);
    const box = await app.page.evaluate(() => {
      const [rect] = document.getElementById("pairing-address-url").getClientRects();
      return { x: rect.left + 2, y: rect.top + rect.height / 2 };
    });
    await app.page.mouse.click(box.x, box.y);
    const selected = () => app.page.evaluate(() => String(window.getSelection()));
    const address = "http://localhost:3000/pair?code=QV%2012%2B34";
    assert.equal(await selected(), address);
    const breaks = () => app.page.evaluate(() => document.querySelectorAll("#pairing-address-url wbr").length);
    const breaksBefore = await breaks();
    assert.ok(breaksBefore > 0, "the address breaks after its separators");
    await app.tick(1_000 + 3_000 + 3_000);
    assert.equal(polls(app), 3, "three polls");
    assert.equal(await selected(), address, "still selected");
    assert.equal(await breaks(), breaksBefore, "the break opportunities stay");
  } finally {
    await app.close();
  }
});

for (const row of [
  { why: "blank address", cpUrl: " / ", line: "Activation: missing control plane url", calls: 0 },
  {
    why: "empty user code",
    answer: startAnswer({ user_code: "" }),
    line: "Activation failed: Error: Missing pairing codes",
    log: "Pairing start failed: Error: Missing pairing codes",
  },
  {
    why: "control plane refuses",
    answer: reject('pairing start failed: 500 Internal Server Error {"error":{"code":"x","message":"Pairing is down"}}'),
    line: "Activation failed: Pairing is down",
    log: "Pairing start failed: Pairing is down",
  },
]) {
  test(`pairing start fails: ${row.why}`, async () => {
    const app = await openPage(browser, { storage: saved(), scripts: { pairing_start: row.answer ?? startAnswer() } });
    try {
      if (row.cpUrl) await type(app, "#cp-url", row.cpUrl);
      await startPairing(app);
      assert.equal(await status(app), row.line);
      if (row.calls !== undefined) assert.equal(app.calls("pairing_start").length, row.calls);
      if (row.log) assert.ok((await logEntries(app)).some((e) => e.text === row.log && e.tone === "error"));
      assert.equal(await app.page.locator("#pairing-start-btn").isDisabled(), false);
      assert.equal(await app.page.locator("#pairing-open-btn").isDisabled(), true);
      await fastForward(app, 10_000);
      assert.equal(polls(app), 0);
    } finally {
      await app.close();
    }
  });
}

for (const row of [
  { why: "expired", answer: { status: "expired" }, line: "Activation code expired. Start pairing again." },
  { why: "consumed", answer: { status: "Consumed" }, line: "Activation already used. Start pairing again if needed." },
]) {
  test(`pairing ends: ${row.why}`, async () => {
    const app = await openPage(browser, { storage: saved(), scripts: { pairing_start: startAnswer(), pairing_poll: row.answer } });
    try {
      await startPairing(app);
      await app.tick(1_000);
      assert.equal(await status(app), row.line);
      assert.equal(await app.value("#pairing-code"), "");
      assert.equal(JSON.parse((await app.storage())["qvlt-desktop-state"]).pairing, null);
      await fastForward(app, 30_000);
      assert.equal(polls(app), 1, "no further poll");
    } finally {
      await app.close();
    }
  });
}

test("another status is shown as the hint and polled at the interval; a failed poll retries after 3 s", async () => {
  const app = await openPage(browser, {
    storage: saved(),
    scripts: { pairing_start: startAnswer({ interval: 5 }), pairing_poll: { status: "Awaiting_Admin" } },
  });
  try {
    await startPairing(app);
    await app.tick(1_000);
    assert.equal(await status(app), "Activation: awaiting_admin (expires in 9m)");
    app.script("pairing_poll", reject("pairing poll failed: 500 Internal Server Error boom"));
    await app.tick(5_000);
    assert.equal(polls(app), 2);
    assert.equal(await status(app), "Activation: pairing poll failed: 500 Internal Server Error boom");
    assert.ok(
      (await logEntries(app)).some(
        (e) => e.text === "Activation poll failed: pairing poll failed: 500 Internal Server Error boom" && e.tone === "warn",
      ),
    );
    assert.equal(await app.value("#pairing-code"), "QV-1234", "the pairing stays");
    await app.tick(2_999);
    assert.equal(polls(app), 2);
    await app.tick(1);
    assert.equal(polls(app), 3, "retry after exactly 3 s");
  } finally {
    await app.close();
  }
});

test("local expiry: the next timer clears the pairing without a poll", async () => {
  const app = await openPage(browser, {
    storage: saved(),
    scripts: { pairing_start: startAnswer({ expires_at: at(3_500), interval: 3 }), pairing_poll: { status: "pending" } },
  });
  try {
    await startPairing(app);
    await app.tick(3_000);
    assert.equal(polls(app), 1);
    await app.tick(1_000);
    assert.equal(polls(app), 1);
    assert.equal(await status(app), "Activation code expired. Start pairing again.");
  } finally {
    await app.close();
  }
});

test("approval: portal session from the answer, fresh enrollment token replaces the old one", async () => {
  const app = await openPage(browser, {
    storage: saved({ form: { enrollmentToken: "old-token" } }),
    scripts: {
      pairing_start: startAnswer(),
      pairing_poll: { status: "approved", token_type: "bearer", access_token: null, expires_at: null, user: null },
      portal_issue_enrollment_token: { token: "fresh-token", expires_at: at(3_600_000) },
    },
  });
  try {
    await startPairing(app);
    await app.tick(1_000);
    // An approval without a token counts as a failed poll.
    assert.equal(await status(app), "Activation: Error: Missing portal access token");
    app.script("pairing_poll", {
      status: "approved",
      token_type: "bearer",
      access_token: " portal-token-p ",
      expires_at: at(7_200_000),
      user: null,
    });
    await app.tick(3_000);
    assert.equal(await status(app), "Activation approved. Portal session ready.");
    assert.match(await app.text("#portal-session-status"), /^Portal session: token issued \(expires in 59m\)$/);
    assert.deepEqual(app.calls("portal_issue_enrollment_token"), [{ base_url: "http://127.0.0.1:18080", user_token: "portal-token-p" }]);
    assert.equal(await app.value("#enrollment-token"), "fresh-token");
    assert.ok((await logTexts(app)).includes("Device activation approved; portal session established."));
    await fastForward(app, 30_000);
    assert.equal(polls(app), 2, "the pairing ended");
  } finally {
    await app.close();
  }
});

test("a poll answer for a replaced pairing is dropped, and the new pairing is polled", async () => {
  const app = await openPage(browser, {
    storage: saved(),
    scripts: { pairing_start: startAnswer(), pairing_poll: hold() },
  });
  try {
    await startPairing(app);
    await app.tick(1_000);
    assert.equal(app.held("pairing_poll").length, 1, "the first pairing's poll is in flight");
    app.script("pairing_start", startAnswer({ device_code: "device-code-two", user_code: "QV-9999" }));
    await startPairing(app);
    await app.tick(1_000);
    assert.deepEqual(
      app.held("pairing_poll").map((a) => a.device_code),
      ["device-code-one", "device-code-two"],
    );
    // The old pairing's approval must not end the new one or become the session.
    await app.release("pairing_poll", { status: "approved", access_token: "portal-token-old", expires_at: null, user: null });
    assert.equal(await app.value("#pairing-code"), "QV-9999");
    assert.equal(await app.text("#portal-session-status"), "Portal session: signed out");
    await app.release("pairing_poll", { status: "pending" });
    app.script("pairing_poll", { status: "pending" });
    await app.tick(3_000);
    assert.equal(app.calls("pairing_poll").at(-1).device_code, "device-code-two");
    assert.equal(polls(app), 3);
  } finally {
    await app.close();
  }
});

test("a stored pairing is polled 1.2 s after start-up; blanking the address stops the polls", async () => {
  const pairing = { deviceCode: "device-code-s", userCode: "QV-5555", expiresAt: "", interval: 3, status: "pending" };
  const app = await openPage(browser, { storage: saved({ pairing }), scripts: { pairing_poll: { status: "pending" } } });
  try {
    assert.equal(await status(app), "Activation: Waiting for approval...");
    await app.tick(1_199);
    assert.equal(polls(app), 0);
    await app.tick(1);
    assert.equal(polls(app), 1);
    await type(app, "#cp-url", "");
    await fastForward(app, 20_000);
    assert.equal(polls(app), 1, "no poll without an address");
    assert.equal(await status(app), "Activation: Waiting for approval...", "and no message");
  } finally {
    await app.close();
  }
});

test("a stored pairing that has expired is cleared at start-up and never polled", async () => {
  const pairing = { deviceCode: "device-code-s", userCode: "QV-5555", expiresAt: at(-1), interval: 3, status: "pending" };
  const app = await openPage(browser, { storage: saved({ pairing }), scripts: { pairing_poll: { status: "pending" } } });
  try {
    assert.equal(await status(app), "Activation code expired. Start pairing again.");
    await fastForward(app, 5_000);
    assert.equal(polls(app), 0);
  } finally {
    await app.close();
  }
});

test("copy and open: no code, then the code", async () => {
  const app = await openPage(browser, { storage: saved(), scripts: { pairing_start: startAnswer(), pairing_poll: { status: "pending" } } });
  try {
    assert.equal(await app.page.locator("#pairing-copy-btn").isDisabled(), true, "nothing to copy yet");
    await startPairing(app);
    await click(app, "#pairing-copy-btn");
    assert.equal(await app.page.evaluate(() => navigator.clipboard.readText()), "QV-1234");
    assert.ok((await logTexts(app)).includes("Activation code copied"));
    await click(app, "#pairing-open-btn");
    assert.equal(app.calls("open_external").at(-1).url, "http://localhost:3000/pair?code=QV-1234");
  } finally {
    await app.close();
  }
});
