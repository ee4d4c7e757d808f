// The page's guards in the real program against the local control plane: "Generate keys" asks in
// the program's own box before it replaces registered keys, a key pair made after the
// registration never reaches a profile when the re-registration is refused, and a 50 MiB
// answer to "Start pairing" is shown cut while the page keeps answering.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { waitFor, postJson } from "./harness.js";
import { startBeside, fakeTools, scRunning, programWindows, answerQuestionBox } from "./fixtures.js";

let app;
let desktop;
let program;
let api;
let tools;
let dev;

const evaluate = (expression) => program.evaluate(expression);
const text = (id) => evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);
const value = (id) => evaluate(`document.getElementById(${JSON.stringify(id)}).value`);
const click = (id) => evaluate(`(document.getElementById(${JSON.stringify(id)}).click(), true)`);
const typeInto = (id, text) =>
  evaluate(`(() => { const f = document.getElementById(${JSON.stringify(id)}); f.value = ${JSON.stringify(text)};
  f.dispatchEvent(new Event("input", { bubbles: true })); return true; })()`);
const logTexts = () =>
  evaluate(`[...document.querySelectorAll("#activity-log li")].map((li) => li.textContent.replace(/^\\[[^\\]]*\\] /, ""))`);
const savedDevice = () => evaluate(`JSON.parse(localStorage.getItem("qvlt-desktop-state")).device`);

before(async () => {
  tools = fakeTools({ sc: [{ stdout: scRunning, exit: 0 }], "wireguard.exe": [{ exit: 0 }], "wg.exe": [{ exit: 0 }] });
  app = await startBeside({ program: { path: [tools.bin], env: tools.env } });
  ({ desktop, program, api, dev } = app);
  await typeInto("enrollment-token", "dev-enrollment-token");
});

after(() => app?.stop());

test("new keys that the control plane refused to register never reach a profile: Connect is blocked", async () => {
  await dev("POST", "/dev/accounts", { email: "dev@quorvelt.test", device_limit: 1 });
  await click("connect-btn");
  await waitFor(async () => (await text("reconnect-result")) === "Connected", { what: "the first connect", timeout: 30000 });
  const firstKey = await value("public-key");
  const device = await savedDevice();
  assert.equal(Object.keys(device).at(-1), "public_key", "the registered key is the device record's last member");
  assert.equal(device.public_key, firstKey);
  const profilePath = await evaluate(`(async () => (await import("/page/store.js")).state.profilePath)()`);
  const profile = readFileSync(profilePath, "utf8");
  const installs = tools.calls("wireguard.exe").length;

  // The keys are the registered ones: the button asks in the program's own box first. Closing the
  // box declines and keeps the keys; its OK button accepts.
  const known = await programWindows(desktop);
  const generated = async () => (await logTexts()).filter((t) => t === "WireGuard keypair generated").length;
  const generatedBefore = await generated();
  const declined = click("generate-btn");
  known.add(await answerQuestionBox(desktop, known, "close"));
  await declined;
  assert.equal(await value("public-key"), firstKey, "declined: the registered keys stay");
  assert.equal(await generated(), generatedBefore, "declined: no keys made");
  const accepted = click("generate-btn");
  await answerQuestionBox(desktop, known, "OK");
  await accepted;
  await waitFor(async () => (await value("public-key")) !== firstKey, { what: "the new keys" });
  await click("register-btn");
  await waitFor(async () => (await logTexts()).some((t) => t.startsWith("Register blocked")), { what: "the refused re-registration" });
  const [refused] = (await dev("GET", "/dev/requests")).requests.filter((r) => r.target === "/v1/devices/register").slice(-1);
  assert.equal(JSON.parse(refused.body).public_key, await value("public-key"), "the control plane saw the new key and refused it");

  await click("connect-btn");
  await waitFor(async () => (await text("reconnect-result")) === "Blocked: keys not registered", { what: "the blocked connect" });
  assert.equal(await text("status-pill"), "Blocked: keys not registered");
  assert.ok((await logTexts()).includes("Connect blocked: the new keys are not registered; register the device again"));
  assert.equal(readFileSync(profilePath, "utf8"), profile, "the profile file is untouched");
  assert.equal(tools.calls("wireguard.exe").length, installs, "no tunnel install");
  assert.equal((await savedDevice()).public_key, firstKey);
});

test("a 50 MiB answer to Start pairing is shown cut and the page keeps answering", async () => {
  const body = "A".repeat(50 * 1024 * 1024);
  const fault = await postJson(`${api}/dev/faults`, {
    method: "POST",
    path: "/v1/pairing/start",
    times: 1,
    status: 500,
    body,
    content_type: "text/plain",
  });
  assert.equal(fault.status, 200, fault.text);
  const limit = await evaluate(`(async () => (await import("/page/constants.js")).shownTextLimit)()`);
  await click("pairing-start-btn");
  await waitFor(async () => (await text("pairing-status")).startsWith("Activation failed"), {
    what: "the failure shown",
    timeout: 120000,
    interval: 200,
  });
  const status = await text("pairing-status");
  assert.ok(status.startsWith("Activation failed: pairing start failed: 500 Internal Server Error AAAA"), status.slice(0, 120));
  assert.ok(status.length <= limit + 1 && status.endsWith("\u2026"), `cut to ${status.length} characters`);
  const entry = (await logTexts()).find((t) => t.startsWith("Pairing start failed: "));
  assert.ok(entry && entry.length <= limit + 1 && entry.endsWith("\u2026"), "the log line is cut");
  // Still answering: a command round trip and a control that works.
  assert.deepEqual(await program.invoke("get_app_version"), { ok: await evaluate(`document.getElementById("app-version").textContent`) });
  await click("health-btn");
  await waitFor(async () => (await logTexts()).some((t) => t.startsWith("Health: ")), { what: "the health check answered" });
});
