// Registration, configuration fetch, token refresh, sync and heartbeat in Chromium, on the fake
// bridge and the fake clock.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, reject, hold } from "./harness.js";
import { saved, provisioned, device, config, keys, at, click, type, logEntries, logTexts, fastForward } from "./connect_fixtures.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const body402 = '{"error":{"code":"payment_required","message":"Plan limit reached"}}';

// Which refusals show the billing banner, and what the page says.
for (const row of [
  {
    why: "registration 402 without a JSON body",
    button: "#register-btn",
    storage: saved({ form: { ...keys, enrollmentToken: "enroll-1" } }),
    scripts: { register_device: reject("register failed: 402 Payment Required ") },
    banner: "Subscription required",
    log: ["Register blocked: subscription required", "warn"],
    pill: "Subscription required",
  },
  {
    why: "registration refused for the device limit with a status other than 402",
    button: "#register-btn",
    storage: saved({ form: { ...keys, enrollmentToken: "enroll-1" } }),
    scripts: {
      register_device: reject('register failed: 403 Forbidden {"error":{"code":"device_limit_reached","message":"Too many devices"}}'),
    },
    banner: "Too many devices (device_limit_reached)",
    log: ["Register blocked: Too many devices", "warn"],
    pill: "Subscription required",
  },
  {
    why: "registration refused otherwise",
    button: "#register-btn",
    storage: saved({ form: { ...keys, enrollmentToken: "enroll-1" } }),
    scripts: { register_device: reject("register failed: 401 Unauthorized bad token") },
    banner: null,
    log: ["Register failed: register failed: 401 Unauthorized bad token", "error"],
    pill: "Register failed",
  },
  {
    why: "configuration fetch 402 with the service's message",
    button: "#fetch-config-btn",
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: { tunnel_status: "running", fetch_config: reject(`config failed: 402 Payment Required ${body402}`) },
    banner: "Plan limit reached (payment_required)",
    log: ["Config blocked: Plan limit reached", "warn"],
    pill: "Subscription required",
  },
  {
    why: "configuration fetch refused for the device limit: no banner",
    button: "#fetch-config-btn",
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: {
      tunnel_status: "running",
      fetch_config: reject('config failed: 403 Forbidden {"error":{"code":"device_limit_reached","message":"x"}}'),
    },
    banner: null,
    log: ['Config fetch failed: config failed: 403 Forbidden {"error":{"code":"device_limit_reached","message":"x"}}', "error"],
    pill: "Config failed",
  },
]) {
  test(`refusal: ${row.why}`, async () => {
    const app = await openPage(browser, { storage: row.storage, scripts: row.scripts });
    try {
      await click(app, row.button);
      assert.equal(await app.attr("#paywall-banner", "hidden"), row.banner !== null ? null : "");
      if (row.banner !== null) {
        assert.equal(await app.text("#paywall-title"), row.banner);
        assert.equal(await app.text("#paywall-message"), "Start a plan (or upgrade) to provision device configs and connect securely.");
      }
      const entries = await logEntries(app);
      assert.ok(
        entries.some((e) => e.text === row.log[0] && e.tone === row.log[1]),
        `log ${row.log[0]}`,
      );
      assert.equal(await app.text("#status-pill"), row.pill);
      await click(app, "#dismiss-paywall-btn");
      assert.equal(await app.attr("#paywall-banner", "hidden"), "");
    } finally {
      await app.close();
    }
  });
}

// The 15-minute sync refreshes the token only when it runs out within 30 minutes.
for (const [expiresIn, refreshes, tone, why] of [
  [30 * 60_000, false, "warn", "exactly 30 minutes ahead: no refresh, but already a warning"],
  [29 * 60_000, true, "warn", "29 minutes ahead: refresh first"],
  [31 * 60_000, false, null, "31 minutes ahead: no refresh, no tone"],
  [-60_000, true, "error", "in the past"],
]) {
  test(`sync and token expiry: ${why}`, async () => {
    // The sync timer fires 15 minutes after start-up; the expiry is measured from then.
    const expires = at(15 * 60_000 + expiresIn);
    const app = await openPage(browser, {
      storage: saved({ form: keys, profilePath: null, device: { ...device, expires_at: expires } }),
      scripts: {
        fetch_config: config,
        heartbeat_device: null,
        tunnel_status: "running",
        refresh_token: { access_token: "device-token-two", expires_at: expires },
      },
    });
    try {
      // Start-up ran a sync at time 0 already; look only at the timed one.
      const before = app.calls("refresh_token").length;
      const fetchesBefore = app.calls("fetch_config").length;
      // No refresh yet: the token expiry card shows the stored expiry's tone at 15 minutes.
      await fastForward(app, 15 * 60_000);
      assert.equal(app.calls("fetch_config").length, fetchesBefore + 1);
      assert.equal(app.calls("refresh_token").length - before, refreshes ? 1 : 0);
      if (refreshes) {
        const last = app.calls("fetch_config").at(-1);
        assert.equal(last.access_token, "device-token-two", "the fetch uses the new token");
      } else {
        assert.equal(await app.attr("#token-expiry", "data-tone"), tone);
      }
    } finally {
      await app.close();
    }
  });
}

test("sync: a failed refresh skips the fetch; a refreshed token survives a failed fetch", async () => {
  const app = await openPage(browser, {
    storage: saved({ form: keys, device: { ...device, expires_at: "not a time" } }),
    scripts: {
      tunnel_status: "running",
      heartbeat_device: null,
      refresh_token: reject("refresh failed: 500 Internal Server Error x"),
      fetch_config: config,
    },
  });
  try {
    assert.equal(app.calls("fetch_config").length, 0, "the start-up sync stopped at the refresh");
    assert.ok(
      (await logEntries(app)).some((e) => e.text === "Auto-sync failed: refresh failed: 500 Internal Server Error x" && e.tone === "warn"),
    );
    assert.equal(await app.text("#token-expiry"), "--");
    assert.equal(await app.attr("#token-expiry", "data-tone"), null);
    app.script("refresh_token", { access_token: "device-token-two", expires_at: "also not a time" });
    app.script("fetch_config", reject("config failed: 500 Internal Server Error y"));
    await fastForward(app, 15 * 60_000);
    await app.tick(60_000);
    assert.equal(app.calls("heartbeat_device").at(-1).access_token, "device-token-two", "the new token is kept");
    assert.equal(await app.text("#status-pill"), "Tunnel active", "a sync sets no pill of its own");
  } finally {
    await app.close();
  }
});

test("heartbeat: tone warn only when the last one is more than 120,000 ms old", async () => {
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: { tunnel_status: "running", fetch_config: config, heartbeat_device: null },
  });
  try {
    assert.equal(await app.attr("#last-heartbeat", "data-tone"), null);
    assert.ok((await app.text("#last-heartbeat")).endsWith("(0s ago)"));
    // Every later heartbeat fails, so the one at start-up ages.
    app.script("heartbeat_device", reject("heartbeat failed: 503 Service Unavailable down"));
    await app.tick(120_000);
    await type(app, "#region", "eu-west-1");
    assert.equal(await app.attr("#last-heartbeat", "data-tone"), null, "exactly 120,000 ms");
    await app.tick(1);
    await type(app, "#region", "eu-west-2");
    assert.equal(await app.attr("#last-heartbeat", "data-tone"), "warn");
    assert.ok(
      (await logEntries(app)).some(
        (e) => e.text === "Heartbeat failed: heartbeat failed: 503 Service Unavailable down" && e.tone === "warn",
      ),
    );
    assert.equal(app.calls("heartbeat_device").length, 3, "start-up, 60 s, 120 s");
  } finally {
    await app.close();
  }
});

test("an answer for a device that a registration replaced is dropped", async () => {
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "running", form: { enrollmentToken: "enroll-1" } }),
    scripts: { tunnel_status: "running", fetch_config: config, heartbeat_device: null },
  });
  try {
    app.script("fetch_config", hold());
    app.script("refresh_token", hold());
    await click(app, "#fetch-config-btn");
    await click(app, "#refresh-token-btn");
    app.script("register_device", {
      device_id: "ffff0000eeee",
      assigned_ip: "10.8.0.77/32",
      access_token: "device-token-new",
      expires_at: at(86_400_000),
    });
    app.script("fetch_config", { ...config, device_id: "ffff0000eeee", endpoint: "127.0.0.1:40000" });
    await click(app, "#register-btn");
    await app.waitFor(async () => (await app.text("#endpoint")) === "127.0.0.1:40000", "the new device's configuration");
    // Now the old device's answers arrive.
    await app.release("fetch_config", { ...config, endpoint: "127.0.0.1:1" });
    await app.release("refresh_token", { access_token: "device-token-old-refreshed", expires_at: at(86_400_000) });
    assert.equal(await app.text("#endpoint"), "127.0.0.1:40000");
    assert.equal(await app.text("#device-id"), "ffff0000eeee");
    await app.tick(60_000);
    assert.equal(app.calls("heartbeat_device").at(-1).access_token, "device-token-new");
    const texts = await logTexts(app);
    assert.ok(!texts.includes("Access token refreshed"));
  } finally {
    await app.close();
  }
});

test("a registration during a running sync still gets its own configuration", async () => {
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "running", form: { enrollmentToken: "enroll-1" } }),
    scripts: { tunnel_status: "running", fetch_config: config, heartbeat_device: null },
  });
  try {
    app.script("fetch_config", hold());
    await fastForward(app, 15 * 60_000);
    assert.equal(app.held("fetch_config").length, 1, "the timed sync waits for its answer");
    app.script("register_device", {
      device_id: "ffff0000eeee",
      assigned_ip: "10.8.0.77/32",
      access_token: "device-token-new",
      expires_at: at(86_400_000),
    });
    await click(app, "#register-btn");
    app.script("fetch_config", { ...config, device_id: "ffff0000eeee", endpoint: "127.0.0.1:40000" });
    await app.release("fetch_config", { ...config, endpoint: "127.0.0.1:1" });
    await app.waitFor(async () => (await app.text("#endpoint")) === "127.0.0.1:40000", "the second pass");
    assert.equal(app.calls("fetch_config").at(-1).access_token, "device-token-new");
  } finally {
    await app.close();
  }
});

// Every usable edge of a 50,000-edge fleet as candidates is more text than Chromium's local
// storage takes for a page (about 5 million characters).
test("a configuration too large for local storage is saved without its candidates, and saving goes on", async () => {
  const edges = Array.from({ length: 45_000 }, (_, i) => ({
    id: `edge-${String(i).padStart(6, "0")}-0123456789abcdef`,
    region: "eu-west-1",
    endpoint: `127.0.${i >> 8}.${i & 255}:51820`,
    public_key: "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVowMTIzNDU=",
  }));
  const large = { ...config, endpoint: "127.0.0.1:40000", edge_candidates: edges };
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: { tunnel_status: "running", fetch_config: large, heartbeat_device: null },
  });
  try {
    const stored = async () => JSON.parse((await app.storage())["qvlt-desktop-state"]);
    await app.waitFor(async () => (await stored()).config.endpoint === "127.0.0.1:40000", "the synced configuration saved");
    const record = await stored();
    assert.equal(record.config.edge_candidates, null, "stored without its candidates");
    assert.notEqual(record.config.config_token, config.config_token, "its token stored protected");
    assert.ok((await app.text("#endpoint-candidates")).startsWith("eu-west-1 127.0.0.0:51820 (QUJDREVGR0...), "), "shown from memory");
    await type(app, "#region", "eu-west-9");
    await app.waitFor(async () => (await stored()).form.region === "eu-west-9", "a later change saved");
  } finally {
    await app.close();
  }
});

test("session card: candidates, masked config token, copy buttons", async () => {
  const edges = [
    { id: "e1", region: "eu-west-1", endpoint: "127.0.0.3:51820", public_key: "QUJDREVGR0hJSktMTU5PUA==" },
    { id: "e2", region: null, endpoint: "127.0.0.4:51820", public_key: null },
  ];
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "running", config: { ...config, edge_candidates: edges } }),
    scripts: { tunnel_status: "running", fetch_config: { ...config, edge_candidates: edges }, heartbeat_device: null },
  });
  try {
    assert.equal(await app.text("#endpoint-candidates"), "eu-west-1 127.0.0.3:51820 (QUJDREVGR0...), unknown 127.0.0.4:51820 (no-key)");
    assert.equal(await app.text("#config-token"), "\u2022".repeat(8));
    assert.equal(await app.page.locator("#copy-token-btn").isDisabled(), false);
    assert.equal(await app.text("#device-id"), device.device_id);
    app.script("fetch_config", {
      ...config,
      config_token: null,
      endpoint: "",
      edge_candidates: [],
      endpoint_candidates: ["127.0.0.5:1", "127.0.0.6:2"],
    });
    await click(app, "#fetch-config-btn");
    assert.equal(await app.text("#endpoint-candidates"), "127.0.0.5:1, 127.0.0.6:2");
    assert.equal(await app.text("#config-token"), "--");
    assert.equal(await app.page.locator("#copy-token-btn").isDisabled(), true);
    assert.equal(await app.page.locator("#copy-endpoint-btn").isDisabled(), true);
    assert.equal(await app.text("#status-pill"), "Tunnel active", "running wins over a missing endpoint");
  } finally {
    await app.close();
  }
});

test("register by button sends the fields as typed and restarts the timers", async () => {
  const app = await openPage(browser, {
    storage: saved({ form: { ...keys, enrollmentToken: " enroll-1 " } }),
    scripts: {
      register_device: {
        device_id: "ab12cd34ef56",
        assigned_ip: "10.8.0.9/32",
        access_token: "device-token-new",
        expires_at: at(86_400_000),
      },
      fetch_config: config,
      heartbeat_device: null,
    },
  });
  try {
    await type(app, "#region", "");
    await fastForward(app, 10 * 60_000);
    await click(app, "#register-btn");
    const [args] = app.calls("register_device");
    assert.deepEqual(args, {
      base_url: "http://127.0.0.1:18080",
      enrollment_token: " enroll-1 ",
      email: "",
      name: "Quorvelt-Desk-01",
      platform: "windows",
      public_key: keys.publicKey,
    });
    assert.deepEqual(app.calls("fetch_config"), [{ base_url: "http://127.0.0.1:18080", access_token: "device-token-new", region: "" }]);
    // The sync timer counts 15 minutes from the registration, not from start-up.
    await fastForward(app, 5 * 60_000);
    assert.equal(app.calls("fetch_config").length, 1);
    await fastForward(app, 10 * 60_000);
    assert.equal(app.calls("fetch_config").length, 2);
  } finally {
    await app.close();
  }
});

// A heartbeat that answers after a registration replaced its device belongs to the old device.
for (const [answer, why] of [
  [null, "a success"],
  [reject("heartbeat failed: 401 Unauthorized"), "a failure"],
])
  test(`a heartbeat answer for a replaced device is dropped: ${why}`, async () => {
    const app = await openPage(browser, {
      storage: provisioned({ tunnelStatus: "running", form: { enrollmentToken: "enroll-1" } }),
      scripts: { tunnel_status: "running", fetch_config: config, heartbeat_device: null },
    });
    const lastBeat = () => app.page.evaluate(async () => (await import("/page/store.js")).state.lastHeartbeatAt);
    try {
      const before = await lastBeat();
      assert.ok(before, "the start-up heartbeat was applied");
      app.script("heartbeat_device", hold());
      await app.tick(60_000);
      assert.equal(app.held("heartbeat_device").length, 1, "the timed heartbeat waits for its answer");
      app.script("register_device", {
        device_id: "ffff0000eeee",
        assigned_ip: "10.8.0.77/32",
        access_token: "device-token-new",
        expires_at: at(86_400_000),
      });
      await click(app, "#register-btn");
      await app.release("heartbeat_device", answer);
      assert.equal(await lastBeat(), before);
      assert.ok(!(await logTexts(app)).some((text) => text.startsWith("Heartbeat failed")), "no failure logged for the old device");
    } finally {
      await app.close();
    }
  });
