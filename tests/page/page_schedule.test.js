// The page's timers: periods, what each runs, and the guard that keeps a task from overlapping.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, savedRecord, hold } from "./harness.js";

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
const config = {
  device_id: device.device_id,
  assigned_ip: "10.8.0.2/32",
  server_public_key: "c2VydmVy",
  endpoint: "203.0.113.1:51820",
  allowed_ips: "0.0.0.0/0",
  dns: "1.1.1.1",
};
const registered = {
  "qvlt-desktop-state": savedRecord({ device, config, form: { adminToken: "admin-secret", publicKey: "cHVi", privateKey: "cHJpdg==" } }),
};
const answers = {
  fetch_config: config,
  heartbeat_device: null,
  fetch_announcements: [],
  fetch_edge_summary: { total: 1, active: 1, stale: 0, regions: [], generated_at: null, stale_after: null },
  fetch_edges: { edges: [], generated_at: "2026-03-10T12:00:00Z", stale_after: "2026-03-10T12:05:00Z" },
  tunnel_status: "stopped",
};

// Each row: the command a timer's task sends, its period, and whether a firing while the task
// still runs is dropped (guarded) or starts another (the tunnel check has no guard of its own).
const timers = [
  { why: "announcement refresh", cmd: "fetch_announcements", period: 300_000, guarded: true, slice: 10_000 },
  { why: "edge summary refresh", cmd: "fetch_edge_summary", period: 300_000, guarded: true, slice: 10_000 },
  { why: "edge list refresh", cmd: "fetch_edges", period: 60_000, guarded: true, slice: 5_000 },
  { why: "configuration sync", cmd: "fetch_config", period: 900_000, guarded: true, slice: 30_000 },
  { why: "heartbeat", cmd: "heartbeat_device", period: 60_000, guarded: true, slice: 5_000 },
  { why: "tunnel check", cmd: "tunnel_status", period: 30_000, guarded: false, slice: 5_000 },
];

for (const { why, cmd, period, guarded, slice } of timers)
  test(`timer: ${why} every ${period / 1000} s, ${guarded ? "a firing during a run is dropped" : "firings overlap"}`, async () => {
    const app = await openPage(browser, { storage: registered, scripts: answers });
    try {
      const base = app.calls(cmd).length;
      await app.tick(period - 1_000, { slice });
      assert.equal(app.calls(cmd).length, base, "not before its period");
      app.script(cmd, hold());
      await app.tick(1_000);
      assert.equal(app.calls(cmd).length, base + 1, "at its period");
      await app.tick(period, { slice });
      assert.equal(app.calls(cmd).length, guarded ? base + 1 : base + 2);
      app.script(cmd, answers[cmd]);
      while (app.held(cmd).length) await app.release(cmd, answers[cmd]);
      await app.tick(period, { slice });
      assert.equal(app.calls(cmd).length, guarded ? base + 2 : base + 3, "runs again once the earlier run ended");
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });

test("timer: the update check runs only when due, and a preference change restarts its period", async () => {
  const app = await openPage(browser);
  try {
    const base = app.calls("check_update").length;
    assert.equal(base, 1, "due at start-up");
    await app.tick(10_000);
    await app.choose("#auto-update-interval", "1");
    assert.equal(app.calls("check_update").length, base, "changing the interval alone checks nothing");
    await app.tick(3_599_000, { slice: 60_000 });
    assert.equal(app.calls("check_update").length, base);
    await app.tick(1_000);
    assert.equal(app.calls("check_update").length, base + 1, "one hour after the change");
  } finally {
    await app.close();
  }
});

test("timer: automatic update checks off means no check at start-up and no timer; turning them on checks at once", async () => {
  const app = await openPage(browser, {
    storage: { "qvlt-desktop-preferences": JSON.stringify({ autoUpdateEnabled: false, autoUpdateIntervalHours: 1 }) },
  });
  try {
    assert.deepEqual(app.calls("check_update"), []);
    await app.tick(2 * 3_600_000, { slice: 300_000 });
    assert.deepEqual(app.calls("check_update"), []);
    await app.choose("#auto-update-enabled", true);
    assert.equal(app.calls("check_update").length, 1);
  } finally {
    await app.close();
  }
});

test("debounce: five edits of the control-plane URL 400 ms apart refresh the integrity report once, 500 ms after the last", async () => {
  const app = await openPage(browser);
  try {
    const base = app.calls("fetch_update_integrity").length;
    for (let i = 0; i < 5; i += 1) {
      await app.type("#cp-url", `http://localhost:1808${i}`);
      await app.tick(400, { slice: 400 });
    }
    assert.equal(app.calls("fetch_update_integrity").length, base, "no refresh inside the burst");
    await app.tick(99, { slice: 99 });
    assert.equal(app.calls("fetch_update_integrity").length, base);
    await app.tick(1, { slice: 1 });
    assert.equal(app.calls("fetch_update_integrity").length, base + 1);
    assert.equal(app.calls("fetch_update_integrity").at(-1).base_url, "http://localhost:18084");
    await app.tick(5_000);
    assert.equal(app.calls("fetch_update_integrity").length, base + 1);
  } finally {
    await app.close();
  }
});

test("timer: the view refresh renders the session card every 30 s, whatever the tunnel check does", async () => {
  const app = await openPage(browser, {
    storage: { "qvlt-desktop-state": savedRecord({ lastHeartbeatAt: "2026-03-10T12:00:00.000Z" }) },
    scripts: { tunnel_status: hold() },
  });
  try {
    const age = async () => /\(([^)]*)\)$/.exec(await app.text("#last-heartbeat"))?.[1];
    assert.equal(await age(), "0s ago");
    await app.tick(29_000);
    assert.equal(await age(), "0s ago", "nothing renders the card before 30 s");
    await app.tick(1_000);
    assert.equal(await age(), "30s ago");
    await app.tick(30_000);
    assert.equal(await age(), "1m ago");
    assert.equal(app.held("tunnel_status").length, 2, "the tunnel checks are still waiting for their answers");
  } finally {
    await app.close();
  }
});

test("timer: an update tick while a check still runs starts no second check", async () => {
  const app = await openPage(browser);
  try {
    await app.tick(10_000);
    await app.choose("#auto-update-interval", "1");
    const base = app.calls("check_update").length;
    app.script("check_update", hold());
    await app.tick(3_600_000, { slice: 60_000 });
    assert.equal(app.calls("check_update").length, base + 1, "due one hour after the last check");
    await app.tick(3_600_000, { slice: 60_000 });
    assert.equal(app.calls("check_update").length, base + 1, "the held check keeps the next tick out");
    app.script("check_update", { available: false, version: null, date: null, body: null });
    await app.release("check_update", { available: false, version: null, date: null, body: null });
    await app.tick(2 * 3_600_000, { slice: 60_000 });
    assert.ok(app.calls("check_update").length >= base + 2, "checks resume once it ended");
  } finally {
    await app.close();
  }
});
