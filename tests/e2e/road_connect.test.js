// The whole road in the real program, against the local control plane and the recording stand-ins
// for WireGuard's tools and the service control tool: pairing, approval, enrollment token, one
// press of Connect (keys, registration, one configuration fetch, profile file, tunnel service,
// "running"), a dropped tunnel brought back after the cool-down, and Disconnect.
//
// The page's clock: the tunnel check's own 30-second timer is not waited for. The test runs the
// check's work itself (the page module's refreshTunnelStatus, then maybeReconnect) and moves the
// page's Date.now forward past the cool-down, so the whole road takes seconds.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor, tempDir, buildDir } from "./harness.js";
import { startBeside, fakeTools } from "./fixtures.js";

let app;
let program;
let portal;
let tools;
let home;
let dev;

const scState = {
  missing: {
    stdout: "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\nThe specified service does not exist as an installed service.\n",
    exit: 1060,
  },
  running: {
    stdout:
      "SERVICE_NAME: WireGuardTunnel$x\n        TYPE               : 10  WIN32_OWN_PROCESS\n        STATE              : 4  RUNNING\n",
    exit: 0,
  },
  stopped: {
    stdout:
      "SERVICE_NAME: WireGuardTunnel$x\n        TYPE               : 10  WIN32_OWN_PROCESS\n        STATE              : 1  STOPPED\n",
    exit: 0,
  },
};
const dump = {
  stdout:
    "interface: x\n  listening port: 51820\n\npeer: y\n  latest handshake: 2 seconds ago\n  transfer: 1.21 KiB received, 3.40 KiB sent\n",
  exit: 0,
};

// sc answers `now` to every run from the next one on; the runs before keep their answers.
function scAnswers(...next) {
  const before = tools.calls("sc").length;
  return [...Array(before).fill(scState.missing), ...next];
}

const evaluate = (expression) => program.evaluate(expression);
// The page's state and the tunnel's functions, as one object `m` for the body.
const withModule = (body) =>
  evaluate(`(async () => {
  const m = { ...(await import("/page/store.js")), ...(await import("/features/tunnel.js")) };
  ${body}
})()`);
const text = (id) => evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);
const value = (id) => evaluate(`document.getElementById(${JSON.stringify(id)}).value`);
const click = (id) => evaluate(`document.getElementById(${JSON.stringify(id)}).click(), true`);
const logTexts = () =>
  evaluate(`[...document.querySelectorAll("#activity-log li")].map((li) => li.textContent.replace(/^\\[[^\\]]*\\] /, ""))`);
const allRequests = async () => (await dev("GET", "/dev/requests")).requests;
const requests = async (path) => (await allRequests()).filter((r) => r.target.split("?")[0] === path);

before(async () => {
  tools = fakeTools();
  tools.answer({ sc: [scState.missing], "wireguard.exe": [{ exit: 0 }], "wg.exe": [dump] });
  home = tempDir("qvlt-road-home-");
  app = await startBeside({
    controlPlane: ["--pairing-interval", "1"],
    program: ({ portal }) => ({ home, path: [tools.bin], env: { ...tools.env, QUORVELT_PORTAL_URL: portal } }),
  });
  ({ program, portal, dev } = app);
});

after(() => app?.stop());

let userCode;

test("pairing: the code is shown and the portal's pair page opened with it", async () => {
  await click("pairing-start-btn");
  userCode = await waitFor(async () => (await value("pairing-code")) || undefined, { what: "the activation code" });
  assert.match(await text("pairing-status"), /^Activation: Waiting for approval\.\.\./);
  const opened = await waitFor(() => tools.calls("xdg-open").at(-1), { what: "the portal opened" });
  assert.deepEqual(opened.args, [`${portal}/pair?code=${encodeURIComponent(userCode)}`]);
  const [start] = await requests("/v1/pairing/start");
  assert.deepEqual(JSON.parse(start.body), { device_name: "Quorvelt-Desk-01", device_platform: "windows" });
});

test("approval on the control plane: the portal session and an enrollment token arrive", async () => {
  await dev("POST", "/dev/pairing/approve", { user_code: userCode, email: "dev@quorvelt.test" });
  await waitFor(async () => (await text("pairing-status")) === "Activation approved. Portal session ready.", { what: "the approval" });
  await waitFor(async () => (await value("enrollment-token")) !== "", { what: "the enrollment token" });
  assert.match(await text("portal-session-status"), /^Portal session: token issued/);
  assert.equal((await requests("/v1/me/enrollment-token")).length, 1);
});

let profilePath;

test("one press of Connect: keys, registration, one configuration fetch, profile, service, running", async () => {
  tools.answer({ sc: scAnswers(scState.running), "wireguard.exe": [{ exit: 0 }], "wg.exe": [dump] });
  await click("connect-btn");
  await waitFor(async () => (await text("reconnect-result")) === "Connected", { what: "the connect chain", timeout: 30000 });
  assert.equal(await text("status-pill"), "Tunnel active");
  assert.equal(await text("tunnel-status"), "running");
  await waitFor(async () => (await text("active-handshake")) === "2 seconds ago", { what: "the live figures" });

  const state = await withModule("return { device: m.state.device, config: m.state.config, profilePath: m.state.profilePath };");
  profilePath = state.profilePath;
  const name = `quorvelt-${state.device.device_id.slice(0, 8)}`;
  assert.equal(profilePath, join(home, ".local/share/com.quorvelt.desktop/wireguard", `${name}.conf`));

  // The requests the control plane received, in order, each once.
  const seen = (await allRequests())
    .map((r) => `${r.method} ${r.target.split("?")[0]}`)
    .filter((r) => /register|config|heartbeat|refresh/.test(r));
  assert.deepEqual(seen.slice(0, 3), ["POST /v1/devices/register", "GET /v1/devices/config", "POST /v1/devices/heartbeat"]);
  assert.equal(seen.filter((r) => r === "GET /v1/devices/config").length, 1, "the configuration is fetched once");
  const [registration] = await requests("/v1/devices/register");
  const registered = JSON.parse(registration.body);
  assert.match(registered.email, /^desktop\+[0-9a-f]{32}@desktop\.quorvelt\.local$/);
  assert.equal(registered.name, "Quorvelt-Desk-01");
  assert.equal(registration.headers.find(([key]) => key.toLowerCase() === "x-enrollment-token")?.[1], await value("enrollment-token"));

  // The profile file, byte for byte, and its key pair.
  const privateKey = await value("private-key");
  const c = state.config;
  const lines = ["[Interface]", `PrivateKey = ${privateKey}`];
  if (c.assigned_ip) lines.push(`Address = ${c.assigned_ip}`);
  if (c.dns) lines.push(`DNS = ${c.dns}`);
  if (c.mtu) lines.push(`MTU = ${c.mtu}`);
  lines.push("", "[Peer]", `PublicKey = ${c.server_public_key}`, `Endpoint = ${c.endpoint}`);
  if (c.allowed_ips) lines.push(`AllowedIPs = ${c.allowed_ips}`);
  if (c.persistent_keepalive) lines.push(`PersistentKeepalive = ${c.persistent_keepalive}`);
  assert.equal(readFileSync(profilePath, "utf8"), lines.join("\n"));
  const derived = execFileSync("wg", ["pubkey"], { input: `${privateKey}\n`, encoding: "utf8" }).trim();
  assert.equal(derived, registered.public_key, "the profile's private key derives the registered public key");

  const installs = tools.calls("wireguard.exe").map((call) => call.args);
  assert.deepEqual(installs, [["/installtunnelservice", profilePath]]);
  assert.ok(tools.calls("sc").every((call) => call.args[0] === "query" && call.args[1].startsWith("WireGuardTunnel$")));
  assert.equal(tools.calls("sc").at(-1).args[1], `WireGuardTunnel$${name}`);
});

test("a dropped tunnel is reconnected once the cool-down has passed", async () => {
  // The next check reads "stopped", the one after the new install "running".
  tools.answer({ sc: scAnswers(scState.stopped, scState.running), "wireguard.exe": [{ exit: 0 }], "wg.exe": [dump] });
  await withModule("await m.refreshTunnelStatus(); await m.maybeReconnect(); return true;");
  assert.equal(await text("tunnel-status"), "stopped");
  assert.equal(tools.calls("wireguard.exe").length, 1, "the manual attempt began moments ago: no reconnect yet");
  assert.equal(await text("reconnect-reason"), "Manual connect");

  // Two minutes later on the page's clock.
  await evaluate(`(() => { const real = Date.now.bind(Date); Date.now = () => real() + 120000; return true; })()`);
  await withModule("await m.maybeReconnect(); return true;");
  await waitFor(async () => (await text("reconnect-result")) === "Connected", { what: "the reconnect" });
  assert.equal(await text("reconnect-reason"), "Auto reconnect (stopped)");
  assert.equal(await text("tunnel-status"), "running");
  assert.deepEqual(
    tools.calls("wireguard.exe").map((call) => call.args),
    [
      ["/installtunnelservice", profilePath],
      ["/installtunnelservice", profilePath],
    ],
  );
  assert.ok((await logTexts()).includes("Auto reconnect triggered"));
});

test("Disconnect removes the tunnel service", async () => {
  tools.answer({ sc: scAnswers(scState.missing), "wireguard.exe": [{ exit: 0 }], "wg.exe": [dump] });
  await evaluate(`(() => { document.getElementById("auto-reconnect").click(); return true; })()`);
  await click("disconnect-btn");
  await waitFor(async () => (await text("tunnel-status")) === "not_installed", { what: "the removal" });
  const name = await withModule("return m.profileName();");
  assert.deepEqual(tools.calls("wireguard.exe").at(-1).args, ["/uninstalltunnelservice", name]);
  assert.ok((await logTexts()).includes(`tunnel service removed: ${name}`));
});

test("every child the program started got its three standard streams and no other descriptor", async () => {
  const runs = tools.descriptors();
  for (const tool of ["sc", "wireguard.exe", "wg.exe", "xdg-open"])
    assert.ok(
      runs.some((run) => run.tool === tool),
      `${tool} ran on the road`,
    );
  for (const run of runs) assert.deepEqual(run.fds, [0, 1, 2], `${run.tool}'s descriptors`);
});

test("no secret in the stored state or in the log", async () => {
  const secrets = await withModule(`return [m.state.device.access_token, m.state.portal?.accessToken, m.state.config.config_token,
    document.getElementById("private-key").value, document.getElementById("enrollment-token").value];`);
  const clear = secrets.filter((secret) => typeof secret === "string" && secret.length > 0);
  assert.ok(clear.length >= 3, "the secrets are known to the page");
  await waitFor(
    async () => {
      const stored = await evaluate(`localStorage.getItem("qvlt-desktop-state")`);
      return stored && JSON.parse(stored).tunnelStatus === "not_installed";
    },
    { what: "the saved state" },
  );
  const stored = await evaluate(`JSON.stringify(Object.fromEntries(Object.entries(localStorage)))`);
  const log = (await logTexts()).join("\n");
  for (const secret of clear) {
    assert.ok(!stored.includes(secret), "a secret in clear in local storage");
    assert.ok(!log.includes(secret), "a secret in the log");
  }
  assert.equal(JSON.parse(JSON.parse(stored)["qvlt-desktop-state"]).secretsProtected, true);
});
