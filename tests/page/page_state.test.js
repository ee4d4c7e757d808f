// Saved state in local storage: what each change writes, secrets only in protected form, the
// record of an earlier build, unreadable records and secrets, resets, and preferences.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, savedRecord, hold, reject, isProtectedForm, unprotectedForm, protectedForm } from "./harness.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const device = {
  device_id: "dev12345-6789",
  assigned_ip: "10.8.0.2/32",
  access_token: "device-secret-token",
  expires_at: "2030-01-01T00:00:00Z",
};
const secrets = [
  "enroll-secret-1",
  "admin-secret-1",
  "private-key-secret",
  "device-secret-token",
  "config-secret-token",
  "portal-secret-token",
  "device-code-secret",
];

const savedState = async (app) => {
  const text = (await app.storage())["qvlt-desktop-state"];
  return text === undefined ? undefined : JSON.parse(text);
};

// No clear secret under any storage key or in the log.
async function assertNoClearSecret(app) {
  const stored = JSON.stringify(await app.storage());
  const log = JSON.stringify(await app.log());
  for (const secret of secrets) {
    assert.ok(!stored.includes(secret), `${secret} is not stored in clear`);
    assert.ok(!log.includes(secret), `${secret} is not logged`);
  }
}

async function waitForSaved(app, predicate, what) {
  await app.waitFor(async () => {
    const record = await savedState(app);
    return record !== undefined && predicate(record);
  }, what);
  return savedState(app);
}

test("saving: form edits write the record in order, secrets protected, unchanged ones reused", async () => {
  const app = await openPage(browser);
  try {
    await app.type("#enrollment-token", "enroll-secret-1");
    await app.type("#admin-token", "admin-secret-1");
    await app.type("#private-key", "private-key-secret");
    const first = await waitForSaved(app, (r) => r.form.privateKey !== "", "the private key saved");
    assert.deepEqual(Object.keys(first), [
      "form",
      "ui",
      "device",
      "config",
      "portal",
      "pairing",
      "profilePath",
      "tunnelStatus",
      "lastHeartbeatAt",
      "autoReconnect",
      "closeToTray",
      "secretsProtected",
    ]);
    assert.deepEqual(Object.keys(first.form), [
      "cpUrl",
      "portalEmail",
      "enrollmentToken",
      "adminToken",
      "email",
      "deviceName",
      "platform",
      "region",
      "publicKey",
      "privateKey",
    ]);
    for (const key of ["enrollmentToken", "adminToken", "privateKey"]) assert.ok(isProtectedForm(first.form[key]), key);
    assert.equal(unprotectedForm(first.form.adminToken), "admin-secret-1");
    assert.equal(first.secretsProtected, true);

    const protects = app.calls("protect_secret").length;
    await app.type("#device-name", "Desk-7");
    const second = await waitForSaved(app, (r) => r.form.deviceName === "Desk-7", "the device name saved");
    assert.equal(app.calls("protect_secret").length, protects, "no protect call for unchanged secrets");
    for (const key of ["enrollmentToken", "adminToken", "privateKey"]) assert.equal(second.form[key], first.form[key], key);
    await app.type("#device-name", "  Desk 8 ");
    assert.equal((await waitForSaved(app, (r) => r.form.deviceName !== "Desk-7", "untrimmed")).form.deviceName, "  Desk 8 ");
    await assertNoClearSecret(app);
  } finally {
    await app.close();
  }
});

test("saving: a secret that cannot be protected is stored empty with one warning, the rest is written", async () => {
  const app = await openPage(browser, {
    scripts: { protect_secret: ({ text }) => (text === "admin-secret-1" ? reject("protect failed: no key") : protectedForm(text)) },
  });
  try {
    await app.type("#admin-token", "admin-secret-1");
    const record = await waitForSaved(app, () => true, "a save");
    assert.equal(record.form.adminToken, "");
    const warnings = (await app.log()).filter((e) => e.tone === "warn" && e.text.includes("protect failed: no key"));
    assert.equal(warnings.length, 1);
    assert.equal(await app.value("#admin-token"), "admin-secret-1", "the clear value stays in the page");
    await assertNoClearSecret(app);
  } finally {
    await app.close();
  }
});

// Without a device nothing else saves at start-up (no sync, no heartbeat), so only the rewrite
// itself can put the protected record in storage.
const legacyForm = {
  adminToken: "admin-secret-1",
  enrollmentToken: "enroll-secret-1",
  privateKey: "private-key-secret",
  deviceName: "Old Desk",
};
const legacyPortal = { accessToken: "portal-secret-token", expiresAt: "2030-01-01T00:00:00Z", email: "ops@example.com" };
const legacyConfig = {
  device_id: device.device_id,
  assigned_ip: "10.8.0.2/32",
  server_public_key: "c2Vy",
  endpoint: "203.0.113.1:51820",
  allowed_ips: "0.0.0.0/0",
  dns: "1.1.1.1",
  config_token: "config-secret-token",
};
for (const row of [
  { why: "without a device", fields: { form: legacyForm, portal: legacyPortal } },
  { why: "with a device and its configuration", fields: { form: legacyForm, device, config: legacyConfig, portal: legacyPortal } },
])
  test(`loading: a record of an earlier build loads its clear values and is rewritten protected at once (${row.why})`, async () => {
    const legacy = savedRecord(row.fields, { protect: false });
    const app = await openPage(browser, {
      storage: { "qvlt-desktop-state": legacy },
      scripts: { fetch_config: legacyConfig, heartbeat_device: null },
    });
    try {
      assert.equal(await app.value("#admin-token"), "admin-secret-1");
      assert.equal(await app.value("#device-name"), "Old Desk");
      assert.equal(await app.value("#portal-email"), "ops@example.com", "the session's e-mail replaces the form value");
      const record = await waitForSaved(app, (r) => r.secretsProtected === true, "the rewrite");
      for (const key of ["adminToken", "enrollmentToken", "privateKey"]) assert.ok(isProtectedForm(record.form[key]), key);
      assert.ok(isProtectedForm(record.portal.accessToken));
      if (row.fields.device) {
        assert.ok(isProtectedForm(record.device.access_token));
        assert.ok(isProtectedForm(record.config.config_token));
        assert.equal(app.calls("fetch_config")[0]?.access_token, "device-secret-token");
      } else {
        assert.deepEqual([app.calls("fetch_config").length, app.calls("heartbeat_device").length], [0, 0], "nothing else ran that saves");
      }
      assert.equal(app.calls("unprotect_secret").length, 0, "clear values need no unprotect");
      await assertNoClearSecret(app);
    } finally {
      await app.close();
    }
  });

test("loading: a secret protected for another user is dropped with one warning; other fields keep their protected text", async () => {
  const text = JSON.parse(savedRecord({ form: { adminToken: "admin-secret-1" }, device }));
  text.device.access_token = "AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA"; // not ours
  const app = await openPage(browser, { storage: { "qvlt-desktop-state": JSON.stringify(text) } });
  try {
    const warnings = (await app.log()).filter((e) => e.tone === "warn");
    assert.equal(warnings.length, 1, JSON.stringify(warnings));
    assert.deepEqual(app.calls("heartbeat_device"), [], "no token, no heartbeat");
    const record = await waitForSaved(app, (r) => r.device && !("access_token" in r.device), "the rewrite without the token");
    assert.equal(record.device.device_id, device.device_id);
    assert.equal(record.form.adminToken, text.form.adminToken, "the admin token keeps its protected text");
  } finally {
    await app.close();
  }
});

for (const [stored, why] of [
  ["{broken", "text that is not JSON"],
  ["null", "JSON null"],
  ['["a"]', "JSON that is not an object"],
])
  test(`loading: ${why} resets to first-run defaults with one warning and stays until the next write`, async () => {
    const app = await openPage(browser, { storage: { "qvlt-desktop-state": stored } });
    try {
      const entries = (await app.log()).filter((e) => e.text.endsWith("Local state reset due to parse error"));
      assert.equal(entries.length, 1);
      assert.equal(entries[0].tone, "warn");
      assert.equal(await app.value("#cp-url"), "http://localhost:18080");
      assert.equal(await app.value("#device-name"), "Quorvelt-Desk-01");
      assert.equal((await app.storage())["qvlt-desktop-state"], stored);
      await app.type("#region", "eu-west-1");
      assert.equal((await waitForSaved(app, () => true, "a write")).form.region, "eu-west-1");
    } finally {
      await app.close();
    }
  });

test("loading: empty form texts take their defaults, toggles read anything but false as on", async () => {
  const record = JSON.parse(savedRecord({ form: { cpUrl: "", deviceName: "", platform: "", region: "" }, closeToTray: false }));
  record.autoReconnect = "no";
  const app = await openPage(browser, { storage: { "qvlt-desktop-state": JSON.stringify(record) } });
  try {
    assert.deepEqual(await Promise.all(["#cp-url", "#device-name", "#platform", "#region"].map((s) => app.value(s))), [
      "http://localhost:18080",
      "Quorvelt-Desk-01",
      "windows",
      "us-east-1",
    ]);
    assert.equal(await app.page.isChecked("#auto-reconnect"), true);
    assert.equal(await app.page.isChecked("#close-to-tray"), false);
    assert.deepEqual(app.calls("set_close_to_tray"), [{ enabled: false }]);
  } finally {
    await app.close();
  }
});

test("reset state: declined changes nothing; accepted removes only the state, even with a write under way", async () => {
  const app = await openPage(browser, {
    storage: {
      "qvlt-desktop-state": savedRecord({ form: { deviceName: "Kept Desk" } }),
      "qvlt-desktop-view": "logs",
      "qvlt-desktop-preferences": JSON.stringify({ autoUpdateIntervalHours: 12 }),
    },
  });
  try {
    let answer = false;
    app.page.on("dialog", (dialog) => (answer ? dialog.accept() : dialog.dismiss()));
    await app.click("#reset-state-btn");
    assert.notEqual((await app.storage())["qvlt-desktop-state"], undefined);

    app.script("protect_secret", hold());
    await app.type("#admin-token", "admin-secret-1");
    await app.waitForCall("protect_secret");
    // In the program the held answer comes back before the reload is done: it is handed to the
    // page while the confirmation is still open, so the old document gets it right after the
    // click, and the write under way must then store nothing.
    app.page.removeAllListeners("dialog");
    let released = null;
    app.page.on("dialog", async (dialog) => {
      app.script("protect_secret", ({ text }) => protectedForm(text));
      released = app.release("protect_secret", protectedForm("admin-secret-1")).catch(() => {});
      // Lets the answer go out to the page before the confirmation closes.
      await new Promise((resolve) => setImmediate(resolve));
      await dialog.accept();
    });
    const navigated = app.page.waitForEvent("framenavigated");
    await app.click("#reset-state-btn");
    await navigated;
    await released;
    await app.started();
    await app.tick(1_000);
    const stored = await app.storage();
    assert.equal(stored["qvlt-desktop-state"], undefined);
    assert.equal(stored["qvlt-desktop-view"], "logs");
    assert.equal(stored["qvlt-desktop-preferences"], JSON.stringify({ autoUpdateIntervalHours: 12 }));
    assert.equal(await app.value("#device-name"), "Quorvelt-Desk-01");
  } finally {
    await app.close();
  }
});

test("preferences: a change is saved and applied, a stored 7:30 shows as 07:30, Reset restores the defaults", async () => {
  const app = await openPage(browser, {
    storage: { "qvlt-desktop-preferences": JSON.stringify({ announcementQuietStart: "7:30", announcementAckHours: 5, extra: true }) },
  });
  try {
    assert.equal(await app.value("#announcement-quiet-start"), "07:30");
    assert.equal(await app.value("#announcement-ack-ttl"), "24", "5 hours is no option");
    assert.equal(
      (await app.storage())["qvlt-desktop-preferences"],
      JSON.stringify({ announcementQuietStart: "7:30", announcementAckHours: 5, extra: true }),
      "loading writes nothing",
    );
    await app.choose("#announcement-ack-ttl", "72");
    const saved = JSON.parse((await app.storage())["qvlt-desktop-preferences"]);
    assert.deepEqual(saved, {
      announcementAckHours: 72,
      announcementNotifications: true,
      announcementQuietStart: "7:30",
      announcementQuietEnd: "08:00",
      autoUpdateEnabled: true,
      autoUpdateIntervalHours: 6,
    });
    await app.choose("#announcement-quiet-end", "");
    assert.equal(
      JSON.parse((await app.storage())["qvlt-desktop-preferences"]).announcementQuietEnd,
      "08:00",
      "an emptied time input takes its default",
    );

    let accept = false;
    app.page.on("dialog", (dialog) => (accept ? dialog.accept() : dialog.dismiss()));
    await app.click("#reset-preferences-btn");
    assert.equal(JSON.parse((await app.storage())["qvlt-desktop-preferences"]).announcementAckHours, 72, "declined");
    accept = true;
    await app.click("#reset-preferences-btn");
    assert.deepEqual(JSON.parse((await app.storage())["qvlt-desktop-preferences"]), {
      announcementAckHours: 24,
      announcementNotifications: true,
      announcementQuietStart: "22:00",
      announcementQuietEnd: "08:00",
      autoUpdateEnabled: true,
      autoUpdateIntervalHours: 6,
    });
    assert.equal(await app.value("#announcement-quiet-start"), "22:00");
  } finally {
    await app.close();
  }
});
