// The connect chain, the tunnel check and the automatic reconnect in Chromium, on the fake bridge and
// the fake clock.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, reject, hold } from "./harness.js";
import {
  saved,
  provisioned,
  config,
  keys,
  device as deviceRecord,
  click,
  type,
  logTexts,
  logEntries,
  fastForward,
} from "./connect_fixtures.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const cancelled = "The operation was canceled by the user.";

// Presses Connect and waits until the chain has ended (the card shows a final result).
async function connect(app) {
  await click(app, "#connect-btn");
  await app.waitFor(async () => (await app.text("#reconnect-result")) !== "Attempting...", "the end of the chain");
}

async function card(app) {
  return {
    result: await app.text("#reconnect-result"),
    tone: await app.attr("#reconnect-result", "data-tone"),
    reason: await app.text("#reconnect-reason"),
    pill: await app.text("#status-pill"),
  };
}

// Each blocked step ends the chain with its own result, and nothing after it runs.
for (const row of [
  {
    why: "WireGuard missing",
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: { wireguard_status: { installed: false, path: null }, tunnel_status: "running" },
    result: "Blocked: WireGuard missing",
    tone: "error",
    pill: "WireGuard missing",
    log: ["Install WireGuard before connecting", "warn"],
    notCalled: ["generate_keys", "save_profile", "connect_tunnel"],
  },
  {
    why: "no control-plane address for a registration",
    storage: saved({ form: { ...keys } }),
    before: (app) => type(app, "#cp-url", "   "),
    result: "Blocked: missing control plane url",
    tone: "error",
    pill: "Missing control plane URL",
    log: ["Control plane URL is required before connecting", "warn"],
    notCalled: ["register_device", "portal_issue_enrollment_token"],
  },
  {
    why: "no enrollment token and no portal session",
    storage: saved(),
    result: "Blocked: missing enrollment token",
    tone: "error",
    pill: "Missing enrollment token",
    log: ["Enrollment token is required before connecting", "warn"],
    called: ["generate_keys"],
    notCalled: ["register_device"],
    portalLine: "Portal session: sign in to issue tokens",
  },
  {
    why: "registration refused",
    storage: saved({ form: { ...keys, enrollmentToken: "enroll-1" } }),
    scripts: { register_device: reject("register failed: 500 Internal Server Error oops") },
    result: "Blocked: device registration failed",
    tone: "error",
    pill: "Register failed",
    log: ["Register failed: register failed: 500 Internal Server Error oops", "error"],
    notCalled: ["fetch_config", "save_profile"],
  },
  {
    why: "configuration without the server key, fetched once",
    storage: provisioned({ config: { ...config, server_public_key: "" }, tunnelStatus: "running" }),
    scripts: { fetch_config: { ...config, server_public_key: "" }, tunnel_status: "running" },
    result: "Blocked: config missing",
    tone: "error",
    fetches: 1,
    notCalled: ["save_profile"],
  },
  {
    why: "profile save refused",
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: { save_profile: reject("write profile failed: disk full"), tunnel_status: "running" },
    result: "Blocked: profile not saved",
    tone: "warn",
    pill: "Save failed",
    log: ["Save profile failed: write profile failed: disk full", "error"],
    notCalled: ["connect_tunnel"],
  },
  {
    why: "a line break in a configuration value: no profile, one error",
    storage: provisioned({ config: { ...config, dns: "10.8.0.1\nPostUp = calc.exe" }, tunnelStatus: "running" }),
    scripts: { tunnel_status: "running" },
    result: "Blocked: profile not saved",
    tone: "warn",
    log: ["WireGuard profile not built: dns holds a control character", "error"],
    notCalled: ["save_profile", "connect_tunnel"],
  },
  {
    why: "tunnel service install failed",
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: { connect_tunnel: reject("wireguard exited with status exit code: 1"), tunnel_status: "running" },
    result: "Failed to connect",
    tone: "error",
    pill: "Connect failed",
    log: ["Connect failed: wireguard exited with status exit code: 1", "error"],
    tunnelStatus: "error",
  },
  {
    why: "elevation prompt declined",
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: { connect_tunnel: reject(`elevated install failed: ${cancelled}`), tunnel_status: "running" },
    result: "Failed to connect",
    tone: "error",
    pill: "Admin elevation canceled",
    tunnelStatus: "error",
  },
]) {
  test(`connect chain blocked: ${row.why}`, async () => {
    const app = await openPage(browser, { storage: row.storage, scripts: row.scripts });
    try {
      if (row.before) await row.before(app);
      const journalStart = app.journal.length;
      await connect(app);
      const shown = await card(app);
      assert.equal(shown.result, row.result);
      assert.equal(shown.tone, row.tone);
      assert.equal(shown.reason, "Manual connect");
      if (row.pill) assert.equal(shown.pill, row.pill);
      if (row.log)
        assert.ok(
          (await logEntries(app)).some((e) => e.text === row.log[0] && e.tone === row.log[1]),
          `log has ${row.log[0]}`,
        );
      const called = app.journal.slice(journalStart).map((entry) => entry.cmd);
      for (const cmd of row.notCalled ?? []) assert.ok(!called.includes(cmd), `${cmd} not called`);
      for (const cmd of row.called ?? []) assert.ok(called.includes(cmd), `${cmd} called`);
      if (row.fetches !== undefined) assert.equal(called.filter((cmd) => cmd === "fetch_config").length, row.fetches);
      if (row.portalLine) assert.equal(await app.text("#portal-session-status"), row.portalLine);
      if (row.tunnelStatus) assert.equal(JSON.parse((await app.storage())["qvlt-desktop-state"]).tunnelStatus, row.tunnelStatus);
      if (row.why.startsWith("a line break")) assert.equal((await logEntries(app)).filter((e) => e.tone === "error").length, 1);
    } finally {
      await app.close();
    }
  });
}

test("connect from nothing: keys, registration with filled-in fields, sync, heartbeat, save, install, status", async () => {
  const app = await openPage(browser, {
    storage: saved({ form: { enrollmentToken: "enroll-1", email: " ", deviceName: "", platform: "" } }),
    scripts: {
      register_device: {
        device_id: "ab12cd34ef56",
        assigned_ip: "10.8.0.9/32",
        access_token: "device-token-new",
        expires_at: "2026-03-11T12:00:00Z",
      },
      fetch_config: { ...config, device_id: "ab12cd34ef56" },
      heartbeat_device: null,
      tunnel_status: "running",
      wireguard_dump: "peer: x\n  latest handshake: 3 seconds ago\n  transfer: 1.5 KiB received, 2 KiB sent",
    },
  });
  try {
    await type(app, "#platform", "");
    await type(app, "#device-name", " ");
    await connect(app);
    const order = app.journal
      .map((entry) => entry.cmd)
      .filter((cmd) =>
        [
          "generate_keys",
          "register_device",
          "fetch_config",
          "heartbeat_device",
          "save_profile",
          "connect_tunnel",
          "tunnel_status",
        ].includes(cmd),
      );
    assert.deepEqual(order, [
      "generate_keys",
      "register_device",
      "fetch_config",
      "heartbeat_device",
      "save_profile",
      "connect_tunnel",
      "tunnel_status",
    ]);
    const [registration] = app.calls("register_device");
    assert.match(registration.email, /^desktop\+[0-9a-f]{32}@desktop\.quorvelt\.local$/);
    assert.equal(registration.name, "Quorvelt Desktop");
    assert.equal(registration.platform, "windows");
    assert.equal(registration.public_key, "cHVibGljLWtleS1vZi10aGUtdGVzdC1kZXZpY2UxMjM=");
    const [save] = app.calls("save_profile");
    assert.equal(save.profile_name, "quorvelt-ab12cd34");
    assert.ok(save.profile.includes("PrivateKey = cHJpdmF0ZS1rZXktb2YtdGhlLXRlc3QtZGV2aWNlMTI="));
    assert.deepEqual(app.calls("connect_tunnel"), [{ profile_name: "quorvelt-ab12cd34" }]);
    assert.equal((await card(app)).result, "Connected");
    assert.equal(await app.text("#status-pill"), "Tunnel active");
    assert.equal(await app.text("#active-handshake"), "3 seconds ago");
    assert.equal(await app.text("#active-transfer"), "1.5 KiB received, 2 KiB sent");
    const view = await app.value("#wg-config");
    assert.ok(!view.includes("cHJpdmF0ZS1rZXktb2YtdGhlLXRlc3QtZGV2aWNlMTI="));
    assert.ok(view.includes(`PrivateKey = ${"\u2022".repeat(8)}`));
    const log = (await logTexts(app)).join("\n");
    for (const secret of ["device-token-new", "enroll-1", "cHJpdmF0ZS1rZXktb2YtdGhlLXRlc3QtZGV2aWNlMTI=", "config-token-one"])
      assert.ok(!log.includes(secret), "no secret in the log");
  } finally {
    await app.close();
  }
});

test("Save profile in the page sends the profile text: lines left out, LF only, no final LF", async () => {
  const app = await openPage(browser, { storage: provisioned({ tunnelStatus: "running" }), scripts: { tunnel_status: "running" } });
  const head = ["[Interface]", `PrivateKey = ${keys.privateKey}`];
  try {
    for (const [why, change, privateKey, want] of [
      [
        "every field",
        {},
        keys.privateKey,
        [
          ...head,
          "Address = 10.8.0.2/32",
          "DNS = 10.8.0.1",
          "MTU = 1420",
          "",
          "[Peer]",
          `PublicKey = ${config.server_public_key}`,
          "Endpoint = 127.0.0.1:51820",
          "AllowedIPs = 0.0.0.0/0",
          "PersistentKeepalive = 25",
        ],
      ],
      [
        "mtu 0, keepalive null, empty dns, two address ranges, key with blanks",
        { mtu: 0, persistent_keepalive: null, dns: "", allowed_ips: "0.0.0.0/0, ::/0" },
        `  ${keys.privateKey}  `,
        [
          ...head,
          "Address = 10.8.0.2/32",
          "",
          "[Peer]",
          `PublicKey = ${config.server_public_key}`,
          "Endpoint = 127.0.0.1:51820",
          "AllowedIPs = 0.0.0.0/0, ::/0",
        ],
      ],
    ]) {
      await app.page.evaluate(
        async (changed) => {
          const page = await import("/page/store.js");
          page.state.config = { ...page.state.config, ...changed };
        },
        { ...config, ...change },
      );
      await type(app, "#private-key", privateKey);
      await click(app, "#save-profile-btn");
      const sent = app.calls("save_profile").at(-1).profile;
      assert.equal(sent, want.join("\n"), why);
      assert.ok(!sent.includes("\r") && !sent.endsWith("\n"), why);
      assert.equal(await app.value("#wg-config"), want.join("\n").replace(/^PrivateKey = .*$/m, `PrivateKey = ${"\u2022".repeat(8)}`));
      await click(app, "#copy-config-btn");
      assert.equal(await app.page.evaluate(() => navigator.clipboard.readText()), want.join("\n"), "Copy puts the key on the clipboard");
    }
    await type(app, "#private-key", "");
    await click(app, "#save-profile-btn");
    assert.equal(await app.value("#wg-config"), "");
    assert.ok((await logEntries(app)).some((e) => e.text === "No WireGuard profile to save" && e.tone === "warn"));
    await click(app, "#copy-config-btn");
    assert.ok((await logEntries(app)).some((e) => e.text === "No WireGuard profile to copy" && e.tone === "warn"));
  } finally {
    await app.close();
  }
});

test("a failed WireGuard presence check does not stop the chain", async () => {
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: { wireguard_status: reject("lookup failed"), tunnel_status: "running" },
  });
  try {
    await connect(app);
    assert.equal(app.calls("connect_tunnel").length, 1);
    assert.equal(await app.text("#wireguard-status"), "Unknown");
  } finally {
    await app.close();
  }
});

test("key generation rebuilds the profile at once: Save sends the new private key", async () => {
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: { tunnel_status: "running", generate_keys: { public_key: "bmV3LXB1YmxpYw==", private_key: "bmV3LXByaXZhdGU=" } },
  });
  try {
    app.page.once("dialog", (dialog) => dialog.accept());
    await click(app, "#generate-btn");
    await click(app, "#save-profile-btn");
    const [save] = app.calls("save_profile");
    assert.ok(save.profile.includes("PrivateKey = bmV3LXByaXZhdGU="));
    assert.ok(!save.profile.includes(keys.privateKey));
  } finally {
    await app.close();
  }
});

test("reconnect cool-down: an attempt exactly 120 s after the last one, none at 119,999 ms", async () => {
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "stopped" }),
    scripts: { tunnel_status: "stopped", connect_tunnel: reject("wireguard exited with status exit code: 1") },
  });
  try {
    // Start-up's own check reconnects at once: the clock starts at 0 after every load.
    assert.equal(app.calls("connect_tunnel").length, 1);
    assert.equal((await card(app)).reason, "Auto reconnect (stopped)");
    await app.tick(90_000);
    assert.equal(app.calls("connect_tunnel").length, 1, "checks at 30, 60, 90 s are inside the cool-down");
    await app.tick(30_000);
    assert.equal(app.calls("connect_tunnel").length, 2, "the check at exactly 120 s reconnects");
    assert.equal((await card(app)).tone, "error");
    // A manual attempt 1 ms after that check moves the clock: the check 119,999 ms later waits.
    await app.tick(1);
    await connect(app);
    assert.equal(app.calls("connect_tunnel").length, 3);
    await app.tick(119_999);
    assert.equal(app.calls("connect_tunnel").length, 3, "119,999 ms after the manual attempt");
    await app.tick(30_000);
    assert.equal(app.calls("connect_tunnel").length, 4);
    const entries = await logEntries(app);
    assert.equal(entries.filter((e) => e.text === "Auto reconnect triggered" && e.tone === "warn").length, 3);
  } finally {
    await app.close();
  }
});

for (const [status, reconnects] of [
  ["unknown", false],
  ["running", false],
  ["not_installed", true],
]) {
  test(`tunnel status ${status}: ${reconnects ? "a" : "no"} reconnect`, async () => {
    const app = await openPage(browser, { storage: provisioned({ tunnelStatus: status }), scripts: { tunnel_status: status } });
    try {
      assert.equal(app.calls("connect_tunnel").length, reconnects ? 1 : 0);
      if (reconnects) assert.equal((await card(app)).reason, `Auto reconnect (${status})`);
    } finally {
      await app.close();
    }
  });
}

// What the service control tool's absence gives on Linux; on Windows a refused query ends alike.
const statusFailure = reject("sc query failed: No such file or directory (os error 2)");
const lastTrayStatus = (app) => app.calls("set_tray_status").at(-1)?.status;
const storedTunnelStatus = async (app) => JSON.parse((await app.storage())["qvlt-desktop-state"]).tunnelStatus;

// A failed read after a kept "running" (the start-up read of a restart) shows the tunnel as
// unknown: the pill falls to the first of its other rows that holds, and the tray follows.
for (const row of [
  { why: "a configuration with an endpoint", storage: provisioned({ tunnelStatus: "running" }), pill: "Config ready" },
  { why: "a device without a configuration", storage: provisioned({ config: null, tunnelStatus: "running" }), pill: "Provisioned" },
  {
    why: "a profile path alone",
    storage: saved({ profilePath: "C:\\Users\\user\\quorvelt.conf", tunnelStatus: "running" }),
    pill: "Disconnected",
  },
]) {
  test(`a failed status read at start-up after "running", ${row.why}: "unknown", pill ${row.pill}`, async () => {
    const app = await openPage(browser, { storage: row.storage, scripts: { tunnel_status: statusFailure } });
    try {
      assert.ok((await logTexts(app)).includes("Tunnel status failed: sc query failed: No such file or directory (os error 2)"));
      assert.equal(await app.text("#status-pill"), row.pill);
      assert.equal(lastTrayStatus(app), row.pill);
      assert.equal(await app.text("#tunnel-status"), "unknown");
      assert.equal(await storedTunnelStatus(app), "unknown");
      assert.equal(app.calls("connect_tunnel").length, 0, "unknown starts no reconnect");
    } finally {
      await app.close();
    }
  });
}

test("a failed status read while running: unknown, live figures gone, no reconnect, the failure logged at every check", async () => {
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: { tunnel_status: "running", wireguard_dump: "latest handshake: 1 minute ago\ntransfer: 5 B received" },
  });
  try {
    assert.equal(await app.text("#status-pill"), "Tunnel active");
    assert.equal(await app.text("#active-handshake"), "1 minute ago");
    app.script("tunnel_status", statusFailure);
    await app.tick(30_000);
    assert.equal(await app.text("#status-pill"), "Config ready");
    assert.equal(lastTrayStatus(app), "Config ready");
    assert.equal(await app.text("#tunnel-status"), "unknown");
    assert.equal(await app.text("#active-handshake"), "--");
    assert.equal(await app.text("#active-transfer"), "--");
    assert.equal(await storedTunnelStatus(app), "unknown");
    await fastForward(app, 150_000);
    assert.equal(app.calls("connect_tunnel").length, 0);
    const failures = (await logTexts(app)).filter((text) => text.startsWith("Tunnel status failed: "));
    assert.ok(failures.length >= 6, `a failure line at every check (${failures.length})`);
  } finally {
    await app.close();
  }
});

// Only "running" gives way: every other kept value stays through a failed read.
for (const kept of ["stopped", "not_installed", "error", "unknown"]) {
  test(`a failed status read keeps ${kept}`, async () => {
    const app = await openPage(browser, {
      storage: provisioned({ tunnelStatus: kept, autoReconnect: false }),
      scripts: { tunnel_status: statusFailure },
    });
    try {
      assert.ok((await logTexts(app)).some((text) => text.startsWith("Tunnel status failed: ")));
      assert.equal(await app.text("#tunnel-status"), kept);
      assert.equal(await storedTunnelStatus(app), kept);
    } finally {
      await app.close();
    }
  });
}

test("a declined elevation prompt pauses the reconnect until the next manual Connect", async () => {
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "stopped" }),
    scripts: { tunnel_status: "stopped", connect_tunnel: reject(`Start-Process : ${cancelled}`) },
  });
  try {
    assert.equal(app.calls("connect_tunnel").length, 1);
    assert.equal(await app.text("#status-pill"), "Admin elevation canceled");
    assert.ok((await logTexts(app)).includes("Auto reconnect paused until the next manual Connect"));
    await fastForward(app, 600_000);
    assert.equal(app.calls("connect_tunnel").length, 1, "no prompt every two minutes");
    app.script("connect_tunnel", "tunnel service installed: quorvelt-d1e2v3i4");
    await connect(app);
    assert.equal(app.calls("connect_tunnel").length, 2);
    // The manual Connect ended the pause: the next drop is reconnected again.
    await app.tick(150_000);
    assert.equal(app.calls("connect_tunnel").length, 3);
  } finally {
    await app.close();
  }
});

test("one chain at a time: a second press and a reconnect tick during a chain return at once", async () => {
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: { tunnel_status: "running", connect_tunnel: hold() },
  });
  try {
    await click(app, "#connect-btn");
    assert.equal(app.held("connect_tunnel").length, 1);
    const attempt = await app.text("#reconnect-attempt");
    app.script("tunnel_status", "stopped");
    await app.tick(180_000);
    await click(app, "#connect-btn");
    assert.equal(app.calls("connect_tunnel").length, 1, "no second install");
    assert.equal(app.calls("save_profile").length, 1);
    const shown = await card(app);
    assert.equal(shown.result, "Attempting...");
    assert.equal(shown.reason, "Manual connect", "the reconnect recorded no attempt");
    assert.ok(!(await logTexts(app)).includes("Auto reconnect triggered"));
    assert.equal((await app.text("#reconnect-attempt")).split(" (")[0], attempt.split(" (")[0], "attempt time unchanged");
    await app.release("connect_tunnel", "tunnel service installed: quorvelt-d1e2v3i4");
    assert.equal((await card(app)).result, "Connected");
  } finally {
    await app.close();
  }
});

test("live figures: shown up to 120,000 ms old, hidden 1 ms later", async () => {
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "running" }),
    scripts: { tunnel_status: "running", wireguard_dump: "latest handshake: 1 minute ago\ntransfer: 5 B received" },
  });
  try {
    assert.equal(await app.text("#active-handshake"), "1 minute ago");
    // Later dumps never answer, so the first one ages.
    app.script("wireguard_dump", hold());
    await app.tick(120_000);
    await type(app, "#device-name", "Desk 2");
    assert.equal(await app.text("#active-transfer"), "5 B received");
    await app.tick(1);
    await type(app, "#device-name", "Desk 3");
    assert.equal(await app.text("#active-handshake"), "--");
    assert.equal(await app.text("#active-transfer"), "--");
  } finally {
    await app.close();
  }
});

test("disconnect removes the service and the next check reads not_installed", async () => {
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "running", autoReconnect: false }),
    scripts: { tunnel_status: "running" },
  });
  try {
    app.script("tunnel_status", "not_installed");
    await click(app, "#disconnect-btn");
    assert.deepEqual(app.calls("disconnect_tunnel"), [{ profile_name: "quorvelt-d1e2v3i4" }]);
    assert.ok((await logTexts(app)).includes("tunnel service removed"));
    assert.equal(await app.text("#tunnel-status"), "not_installed");
    assert.equal(await app.text("#reconnect-result"), "--", "the card is untouched");
    app.script("disconnect_tunnel", reject("wireguard.exe not found; install WireGuard or set WIREGUARD_EXE"));
    await click(app, "#disconnect-btn");
    assert.equal(await app.text("#status-pill"), "Disconnect failed");
  } finally {
    await app.close();
  }
});

test("open folder keeps a known path, adopts the folder when none is known", async () => {
  const app = await openPage(browser, { storage: saved() });
  try {
    await click(app, "#open-folder-btn");
    assert.equal(await app.text("#profile-path"), "C:\\Users\\user\\AppData\\Roaming\\com.quorvelt.desktop\\wireguard");
    assert.equal(
      JSON.parse((await app.storage())["qvlt-desktop-state"]).profilePath,
      "C:\\Users\\user\\AppData\\Roaming\\com.quorvelt.desktop\\wireguard",
    );
  } finally {
    await app.close();
  }
});

// The key the control plane registered for the device, against the key in the form at Connect.
const registeredKey = "cmVnaXN0ZXJlZC1rZXktb2YtdGhlLWRldmljZTEyMzQ=";
for (const row of [
  { why: "a device saved by an earlier build carries no key: the form's key counts as registered", device: {}, connects: true },
  {
    why: "the form holds the registered key (blanks around it aside)",
    device: { public_key: keys.publicKey },
    formKey: ` ${keys.publicKey} `,
    connects: true,
  },
  { why: "the form holds keys made after the registration", device: { public_key: registeredKey }, connects: false },
]) {
  test(`registered keys at Connect: ${row.why}`, async () => {
    const app = await openPage(browser, {
      storage: provisioned({
        device: { ...deviceRecord, ...row.device },
        form: { publicKey: row.formKey ?? keys.publicKey },
        tunnelStatus: "running",
      }),
      scripts: { tunnel_status: "running", heartbeat_device: null, fetch_config: config },
    });
    try {
      await connect(app);
      if (row.connects) {
        assert.equal(app.calls("save_profile").length, 1);
        assert.equal(app.calls("connect_tunnel").length, 1);
        return;
      }
      assert.deepEqual([app.calls("save_profile").length, app.calls("connect_tunnel").length], [0, 0], "no profile, no tunnel");
      assert.deepEqual(await card(app), {
        result: "Blocked: keys not registered",
        tone: "error",
        reason: "Manual connect",
        pill: "Blocked: keys not registered",
      });
      assert.ok(
        (await logEntries(app)).some(
          (e) => e.tone === "warn" && e.text === "Connect blocked: the new keys are not registered; register the device again",
        ),
      );
    } finally {
      await app.close();
    }
  });
}

// "Generate keys" on a registered device replaces the only copy of its private key: the button
// asks first in the page's confirmation box, and a declined question changes nothing.
const replaceQuestion =
  "Replace the registered keys? The current private key is discarded and cannot be restored; Connect then needs the device registered again, which a plan's device limit may refuse.";
const newKeys = { public_key: "bmV3LXB1YmxpYy1rZXktZnJvbS10aGUtYnV0dG9uMTI=", private_key: "bmV3LXByaXZhdGUta2V5LWZyb20tdGhlLWJ1dHRvbjE=" };
for (const row of [
  { why: "no device registered", storage: saved({ form: keys }), asks: false },
  {
    why: "the form holds the registered key",
    storage: provisioned({ device: { ...deviceRecord, public_key: keys.publicKey } }),
    asks: true,
  },
  { why: "a device saved by an earlier build names no key: the form's key counts", storage: provisioned(), asks: true },
  {
    why: "the form holds keys the control plane never registered",
    storage: provisioned({ device: { ...deviceRecord, public_key: registeredKey } }),
    asks: false,
  },
  { why: "a device without a saved key and blank key fields", storage: saved({ device: deviceRecord, config }), asks: false },
]) {
  for (const accept of row.asks ? [false, true] : [true]) {
    test(`Generate keys: ${row.why}${row.asks ? (accept ? ", accepted" : ", declined") : ""}`, async () => {
      const app = await openPage(browser, {
        storage: row.storage,
        scripts: { tunnel_status: "running", heartbeat_device: null, fetch_config: config, generate_keys: newKeys },
      });
      const asked = [];
      app.page.on("dialog", (dialog) => {
        asked.push([dialog.type(), dialog.message()]);
        return accept ? dialog.accept() : dialog.dismiss();
      });
      try {
        const before = { publicKey: await app.value("#public-key"), privateKey: await app.value("#private-key") };
        const stored = (await app.storage())["qvlt-desktop-state"];
        await click(app, "#generate-btn");
        assert.deepEqual(asked, row.asks ? [["confirm", replaceQuestion]] : [], "the question");
        if (row.asks && !accept) {
          assert.equal(app.calls("generate_keys").length, 0, "declined: no keys made");
          assert.deepEqual({ publicKey: await app.value("#public-key"), privateKey: await app.value("#private-key") }, before);
          assert.equal((await app.storage())["qvlt-desktop-state"], stored, "declined: nothing saved");
          assert.ok(!(await logTexts(app)).includes("WireGuard keypair generated"));
          return;
        }
        assert.equal(app.calls("generate_keys").length, 1);
        assert.equal(await app.value("#public-key"), newKeys.public_key);
        assert.equal(await app.value("#private-key"), newKeys.private_key);
      } finally {
        await app.close();
      }
    });
  }
}

test("the connect chain makes keys for blank fields on a registered device without asking", async () => {
  const app = await openPage(browser, {
    storage: saved({ device: { ...deviceRecord, public_key: registeredKey }, config, tunnelStatus: "running" }),
    scripts: { tunnel_status: "running", heartbeat_device: null, fetch_config: config, generate_keys: newKeys },
  });
  const asked = [];
  app.page.on("dialog", (dialog) => {
    asked.push(dialog.message());
    return dialog.dismiss();
  });
  try {
    await connect(app);
    assert.deepEqual(asked, [], "no question");
    assert.equal(app.calls("generate_keys").length, 1);
    assert.equal(await app.value("#public-key"), newKeys.public_key);
    assert.equal(await app.text("#reconnect-result"), "Blocked: keys not registered");
  } finally {
    await app.close();
  }
});

test("new keys on a registered device and a refused re-registration: Connect writes no profile", async () => {
  const app = await openPage(browser, {
    storage: saved({ form: { enrollmentToken: "enroll-1", ...keys } }),
    scripts: {
      register_device: {
        device_id: "ab12cd34ef56",
        assigned_ip: "10.8.0.9/32",
        access_token: "device-token-new",
        expires_at: "2026-03-11T12:00:00Z",
      },
      fetch_config: { ...config, device_id: "ab12cd34ef56" },
      heartbeat_device: null,
      generate_keys: {
        public_key: "bmV3LXB1YmxpYy1rZXktYWZ0ZXItcmVnaXN0ZXIxMjM=",
        private_key: "bmV3LXByaXZhdGUta2V5LWFmdGVyLXJlZ2lzdGVyMTI=",
      },
    },
  });
  try {
    await click(app, "#register-btn");
    const record = await app.page.evaluate(() => JSON.parse(localStorage.getItem("qvlt-desktop-state")));
    assert.deepEqual(Object.keys(record.device), ["device_id", "assigned_ip", "access_token", "expires_at", "public_key"]);
    assert.equal(record.device.public_key, keys.publicKey, "the key sent with the registration, kept last");

    app.page.once("dialog", (dialog) => dialog.accept());
    await click(app, "#generate-btn");
    assert.notEqual(await app.value("#public-key"), keys.publicKey, "accepted: new keys");
    app.script(
      "register_device",
      reject('register failed: 402 Payment Required {"error":{"code":"device_limit_reached","message":"Your plan allows 1 device(s)."}}'),
    );
    await click(app, "#register-btn");
    await connect(app);
    assert.equal(app.calls("save_profile").length, 0);
    assert.equal(app.calls("connect_tunnel").length, 0);
    assert.equal(await app.text("#status-pill"), "Blocked: keys not registered");
  } finally {
    await app.close();
  }
});

test("a declined elevation prompt shows the pause in the reconnect card until the next manual Connect", async () => {
  const app = await openPage(browser, {
    storage: provisioned({ tunnelStatus: "stopped" }),
    scripts: { tunnel_status: "stopped", connect_tunnel: reject(`Start-Process : ${cancelled}`) },
  });
  const switchText = () =>
    app.page.evaluate(() => {
      const text = document.getElementById("auto-reconnect").parentElement.querySelector(".toggle-text");
      return [text.textContent, text.dataset.tone ?? null];
    });
  try {
    assert.equal(app.calls("connect_tunnel").length, 1);
    assert.deepEqual(await switchText(), ["Paused: elevation declined - press Connect to resume", "warn"]);
    assert.ok((await logTexts(app)).includes("Auto reconnect paused until the next manual Connect"));
    app.script("connect_tunnel", "tunnel service installed: quorvelt-d1e2v3i4");
    await connect(app);
    assert.deepEqual(await switchText(), ["Enabled", null]);
  } finally {
    await app.close();
  }
});
