// Start-up order, read from the fake bridge's journal.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, savedRecord, hold } from "./harness.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const far = "2030-01-01T00:00:00Z";
const device = { device_id: "dev12345-6789", assigned_ip: "10.8.0.2/32", access_token: "device-secret-token", expires_at: far };

// The position of the first call of each command, in journal order.
function firstSeq(app, cmd) {
  const entry = app.journal.find((e) => e.cmd === cmd);
  return entry ? entry.seq : null;
}

function assertInOrder(app, commands) {
  const seqs = commands.map((cmd) => [cmd, firstSeq(app, cmd)]);
  for (const [cmd, seq] of seqs) assert.notEqual(seq, null, `${cmd} was called`);
  for (let i = 1; i < seqs.length; i += 1)
    assert.ok(seqs[i - 1][1] < seqs[i][1], `${seqs[i - 1][0]} comes before ${seqs[i][0]}: ${app.journal.map((e) => e.cmd).join(", ")}`);
}

test("first start: steps 1 to 21 in order, no step 22, the Provision view, nothing stored", async () => {
  const app = await openPage(browser);
  try {
    assertInOrder(app, [
      "get_app_version", // 6 app info
      "get_control_plane_url", // the first run's address, before anything asks the control plane
      "get_admin_token", // 8
      "get_enrollment_token", // 9
      "check_health", // 10 detection
      "fetch_announcements", // 11
      "fetch_update_integrity", // 12
      "fetch_edge_summary", // 13
      "set_tray_status", // 15 config view: pill and tray label
      "wireguard_status", // 17
      "check_update", // 19 due at every start
      "set_close_to_tray", // 21
    ]);
    const listened = app.listenLog.map((e) => e.event);
    assert.deepEqual([...listened].sort(), ["update-progress", "update-state"]);
    for (const { seq } of app.listenLog) assert.ok(seq < firstSeq(app, "get_admin_token"), "listeners attach at step 7");
    for (const cmd of ["tunnel_status", "fetch_config", "heartbeat_device", "refresh_token", "pairing_poll", "fetch_edges"])
      assert.deepEqual(app.calls(cmd), [], `${cmd} is not called at a first start`);
    assert.deepEqual(app.calls("set_close_to_tray"), [{ enabled: true }]);
    assert.equal(await app.text("#view-title"), "Provision and connect");
    assert.equal(await app.value("#cp-url"), "http://localhost:18080");
    const stored = await app.storage();
    assert.equal(stored["qvlt-desktop-state"], undefined, "start-up writes nothing on its own");
    assert.equal(stored["qvlt-desktop-view"], undefined, "the initial view is not stored");

    // The first tunnel status read comes with the 30-second tunnel check.
    await app.tick(29_000);
    assert.deepEqual(app.calls("tunnel_status"), []);
    await app.tick(1_000);
    assert.equal(app.calls("tunnel_status").length, 1);
    assert.notEqual((await app.storage())["qvlt-desktop-state"], undefined, "the tunnel check writes the record");
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});

// The environment's address (QUORVELT_CONTROL_PLANE_URL) is the first run's, and every call that
// needs the control plane goes there from the start; a saved address is never replaced.
const ownAddress = "http://127.0.0.1:41234";
for (const row of [
  { why: "no saved state", storage: undefined, asked: true, want: ownAddress },
  { why: "an unreadable saved state", storage: { "qvlt-desktop-state": "{broken" }, asked: true, want: ownAddress },
  {
    why: "a saved address",
    storage: { "qvlt-desktop-state": savedRecord({ form: { cpUrl: "http://127.0.0.1:18081" } }) },
    asked: false,
    want: "http://127.0.0.1:18081",
  },
  {
    why: "a saved empty address (the local development address)",
    storage: { "qvlt-desktop-state": savedRecord({ form: { cpUrl: "" } }) },
    asked: false,
    want: "http://localhost:18080",
  },
]) {
  test(`the environment's first-run address, ${row.why}: ${row.want}`, async () => {
    const app = await openPage(browser, { storage: row.storage, scripts: { get_control_plane_url: ownAddress } });
    try {
      assert.equal(app.calls("get_control_plane_url").length, row.asked ? 1 : 0);
      assert.equal(await app.value("#cp-url"), row.want);
      assert.equal(app.calls("check_health")[0].base_url, row.want, "detection asks the field's address first");
      assert.equal(app.calls("fetch_announcements")[0].base_url, row.want);
    } finally {
      await app.close();
    }
  });
}

test("a registered device: step 22 reads the tunnel, syncs, beats and checks the reconnect, after step 21", async () => {
  const app = await openPage(browser, {
    storage: { "qvlt-desktop-state": savedRecord({ device }) },
    scripts: {
      fetch_config: {
        device_id: device.device_id,
        assigned_ip: "10.8.0.2/32",
        server_public_key: "c2VydmVy",
        endpoint: "203.0.113.1:51820",
        allowed_ips: "0.0.0.0/0",
        dns: "1.1.1.1",
      },
      heartbeat_device: null,
      tunnel_status: "running",
    },
  });
  try {
    assertInOrder(app, ["set_close_to_tray", "tunnel_status", "fetch_config", "heartbeat_device"]);
    assert.equal(await app.text("#view-title"), "Operations overview", "a known device opens the overview");
    assert.deepEqual(app.calls("fetch_config")[0].access_token, device.access_token, "the token came back clear from unprotect_secret");
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});

test("a stored pairing with a device code is polled 1.2 seconds after start-up began", async () => {
  const pairing = { deviceCode: "device-code-secret", userCode: "ABCD-1234", expiresAt: far, interval: 5, status: "pending" };
  const app = await openPage(browser, {
    storage: { "qvlt-desktop-state": savedRecord({ pairing }) },
    scripts: { pairing_poll: { status: "pending" } },
  });
  try {
    assert.equal(await app.value("#pairing-code"), "ABCD-1234");
    assert.deepEqual(app.calls("pairing_poll"), []);
    await app.tick(1_200);
    assert.equal(app.calls("pairing_poll").length, 1);
    assert.equal(app.calls("pairing_poll")[0].device_code, "device-code-secret");
  } finally {
    await app.close();
  }
});

test("an expired stored pairing is cleared and never polled", async () => {
  const pairing = { deviceCode: "old-code", userCode: "OLD-1", expiresAt: "2020-01-01T00:00:00Z", interval: 5, status: "pending" };
  const app = await openPage(browser, { storage: { "qvlt-desktop-state": savedRecord({ pairing }) } });
  try {
    await app.tick(5_000);
    assert.deepEqual(app.calls("pairing_poll"), []);
    assert.equal(await app.value("#pairing-code"), "");
  } finally {
    await app.close();
  }
});

test("a press on Connect during detection runs at once, and start-up still finishes", async () => {
  const app = await openPage(browser, { wait: false, scripts: { check_health: hold() } });
  try {
    await app.waitFor(() => app.held("check_health").length === 3, "the three detection probes");
    const before = app.journal.length;
    await app.click("#connect-btn");
    await app.waitFor(() => app.journal.slice(before).some((e) => e.cmd === "wireguard_status"), "the connect chain's first call");
    assert.equal(app.held("check_health").length, 3, "detection is still waiting");
    for (let i = 0; i < 3; i += 1) await app.release("check_health", { health: "ok", ready: "ok", checks: null });
    await app.started();
    assert.equal(app.calls("set_close_to_tray").length, 1);
  } finally {
    await app.close();
  }
});

test("a hung control plane holds start-up for at most 5 seconds per step, and the late answer still lands", async () => {
  const app = await openPage(browser, { wait: false, scripts: { fetch_announcements: hold() } });
  try {
    await app.waitForCall("fetch_announcements");
    assert.equal(firstSeq(app, "fetch_update_integrity"), null, "step 12 waits for step 11");
    await app.tick(4_000);
    assert.equal(firstSeq(app, "fetch_update_integrity"), null);
    await app.tick(1_000);
    await app.waitForCall("fetch_update_integrity");
    await app.started();
    await app.release("fetch_announcements", [{ id: "a1", title: "Maintenance", message: "Tonight", level: "info" }]);
    await app.waitFor(() => app.page.evaluate(() => !document.getElementById("announcement-panel").hidden), "the late announcement shown");
  } finally {
    await app.close();
  }
});
