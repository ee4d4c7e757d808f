import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { createStateWriter, decodeStoredState } from "../../../src/page/store.js";

// protect_secret stand-in: a different protected text on every call, answered when the test says.
function fakeProtect() {
  let count = 0;
  const pending = [];
  const calls = [];
  return {
    calls,
    pending,
    protect(text) {
      calls.push(text);
      count += 1;
      const result = `p${count}:${text}`;
      return new Promise((resolve, reject) => pending.push({ resolve: () => resolve(result), reject }));
    },
    async answerAll() {
      while (pending.length) pending.shift().resolve();
      await flush();
    },
  };
}

const flush = () => new Promise((resolve) => setImmediate(resolve));

function record(overrides = {}) {
  return {
    form: { cpUrl: "http://localhost:18080", enrollmentToken: "", adminToken: "", deviceName: "Desk", privateKey: "", ...overrides.form },
    device: overrides.device ?? null,
    config: overrides.config ?? null,
    portal: overrides.portal ?? null,
    pairing: overrides.pairing ?? null,
    secretsProtected: true,
  };
}

function harness(current) {
  const protect = fakeProtect();
  const stored = [];
  const warnings = [];
  const writer = createStateWriter({
    snapshot: () => structuredClone(current.value),
    protect: (text) => protect.protect(text),
    store: (text) => stored.push(JSON.parse(text)),
    warn: (text) => warnings.push(text),
  });
  return { protect, stored, warnings, writer };
}

test("writer: calls during a write merge into one more write with the latest state", async () => {
  const current = { value: record({ form: { adminToken: "adm-1" } }) };
  const { protect, stored, writer } = harness(current);
  writer.persist();
  for (let i = 0; i < 5; i += 1) {
    current.value.form.deviceName = `Desk-${i}`;
    writer.persist();
  }
  await protect.answerAll();
  await protect.answerAll();
  assert.equal(stored.length, 2, "one write under way plus one due, however many calls");
  assert.equal(stored[1].form.deviceName, "Desk-4");
  assert.equal(writer.busy, false);
});

test("writer: an unchanged secret reuses its protected text, a changed one is protected anew", async () => {
  const current = { value: record({ form: { adminToken: "adm-1" }, device: { device_id: "d1", access_token: "tok-1" } }) };
  const { protect, stored, writer } = harness(current);
  writer.persist();
  await protect.answerAll();
  current.value.form.deviceName = "Other";
  writer.persist();
  await flush();
  assert.deepEqual(protect.calls, ["adm-1", "tok-1"], "typing elsewhere costs no protect call");
  assert.deepEqual(stored[1].form.adminToken, stored[0].form.adminToken);
  current.value.device.access_token = "tok-2";
  writer.persist();
  await protect.answerAll();
  assert.deepEqual(protect.calls, ["adm-1", "tok-1", "tok-2"]);
  assert.notEqual(stored[2].device.access_token, stored[1].device.access_token);
  for (const saved of stored) assert.ok(!JSON.stringify(saved).includes('"tok-'), "no clear token stored");
});

test("writer: secrets are decided on the clear value the decoder remembered", async () => {
  const current = { value: record({ form: { adminToken: "adm-1" } }) };
  const { protect, stored, writer } = harness(current);
  writer.remember(new Map([["form.adminToken", { clear: "adm-1", protectedText: "old-protected" }]]));
  writer.persist();
  await flush();
  assert.deepEqual(protect.calls, []);
  assert.equal(stored[0].form.adminToken, "old-protected");
});

test("writer: empty and null secrets are kept without a back-end call", async () => {
  const current = { value: record({ config: { endpoint: "e", config_token: null } }) };
  const { protect, stored, writer } = harness(current);
  writer.persist();
  await flush();
  assert.deepEqual(protect.calls, []);
  assert.equal(stored[0].form.enrollmentToken, "");
  assert.equal(stored[0].config.config_token, null);
});

test("writer: a secret that cannot be protected is stored empty, with one warning, the rest written", async () => {
  const current = { value: record({ form: { adminToken: "adm-1", enrollmentToken: "enr-1" } }) };
  const { protect, stored, warnings, writer } = harness(current);
  writer.persist();
  await flush();
  protect.pending.shift().reject("protect failed: no key");
  protect.pending.shift().resolve();
  await flush();
  assert.equal(stored.length, 1);
  assert.equal(stored[0].form.enrollmentToken, "", "the failed field");
  assert.ok(stored[0].form.adminToken.startsWith("p"), "the other secret protected");
  assert.equal(warnings.length, 1);
  assert.match(warnings[0], /protect failed: no key/);
  assert.ok(!JSON.stringify(stored).includes("enr-1") && !warnings[0].includes("enr-1"));
  writer.persist();
  await flush();
  assert.equal(protect.calls.filter((t) => t === "enr-1").length, 2, "protected again at the next write");
});

test("writer: a stop during a write keeps that write and every later one out of storage", async () => {
  const current = { value: record({ form: { adminToken: "adm-1" } }) };
  const { protect, stored, writer } = harness(current);
  writer.persist();
  await flush();
  writer.persist();
  writer.stop();
  await protect.answerAll();
  writer.persist();
  await protect.answerAll();
  assert.deepEqual(stored, []);
});

test("writer: the objects in memory keep their clear values", async () => {
  const value = record({ device: { device_id: "d1", access_token: "tok-1" } });
  const current = { value };
  const { protect, writer } = harness(current);
  writer.persist();
  await protect.answerAll();
  assert.equal(value.device.access_token, "tok-1");
});

// ── Decoder ──

const unprotect = (text) => (text.startsWith("P:") ? Promise.resolve(text.slice(2)) : Promise.reject("unprotect failed: bad data"));

for (const [text, status, why] of [
  [null, "none", "nothing stored"],
  ["", "none", "empty text"],
  ["{oops", "invalid", "not JSON"],
  ["null", "invalid", "JSON null"],
  ["[1]", "invalid", "an array"],
  ['"text"', "invalid", "a JSON string"],
  ["42", "invalid", "a number"],
])
  test(`decoder: ${why}`, async () => assert.equal((await decodeStoredState(text, unprotect)).status, status));

test("decoder: a record of an earlier build keeps its clear secrets and asks for a save", async () => {
  const legacy = {
    form: { adminToken: "adm", enrollmentToken: "enr", privateKey: "key" },
    device: { device_id: "d", access_token: "tok" },
  };
  const decoded = await decodeStoredState(JSON.stringify(legacy), () => assert.fail("no unprotect for clear values"));
  assert.equal(decoded.status, "ok");
  assert.equal(decoded.record.device.access_token, "tok");
  assert.equal(decoded.record.form.privateKey, "key");
  assert.equal(decoded.saveDue, true);
  assert.equal(decoded.remembered.size, 0, "nothing protected yet");
});

test("decoder: protected secrets come back clear and are remembered with their protected text", async () => {
  const saved = record({
    form: { adminToken: "P:adm" },
    portal: { accessToken: "P:ptok", email: "a@b" },
    pairing: { deviceCode: "P:code", userCode: "U" },
  });
  const decoded = await decodeStoredState(JSON.stringify(saved), unprotect);
  assert.equal(decoded.record.form.adminToken, "adm");
  assert.equal(decoded.record.portal.accessToken, "ptok");
  assert.equal(decoded.record.pairing.deviceCode, "code");
  assert.deepEqual(decoded.remembered.get("form.adminToken"), { clear: "adm", protectedText: "P:adm" });
  assert.equal(decoded.saveDue, false, "nothing to rewrite");
});

// A page the program loaded without its bridge cannot read any secret: that is no reason to clear
// them, and the page must not save over them.
test("decoder: without the bridge no secret is dropped or used, and no save is due", async () => {
  const saved = record({
    form: { adminToken: "P:adm" },
    device: { device_id: "d1", access_token: "P:tok" },
  });
  const decoded = await decodeStoredState(JSON.stringify(saved), () => Promise.reject("bridge unavailable"));
  assert.equal(decoded.status, "ok");
  assert.equal(decoded.bridgeMissing, true);
  assert.equal(decoded.dropped, 0, "nothing counted as unreadable");
  assert.equal(decoded.saveDue, false);
  assert.equal(decoded.record.form.adminToken, "", "the protected text is not taken for the secret");
  assert.deepEqual(decoded.record.device, { device_id: "d1" });
});

test("decoder: an unreadable or non-text secret is dropped, the rest kept, and a save is due", async () => {
  const saved = record({
    form: { adminToken: "not-protected", enrollmentToken: 42 },
    device: { device_id: "d1", access_token: "from-another-user", expires_at: "x" },
    config: { endpoint: "e", config_token: { nested: true } },
  });
  const decoded = await decodeStoredState(JSON.stringify(saved), unprotect);
  assert.equal(decoded.record.form.adminToken, "");
  assert.equal(decoded.record.form.enrollmentToken, "");
  assert.deepEqual(decoded.record.device, { device_id: "d1", expires_at: "x" }, "the device loads without its token");
  assert.equal("config_token" in decoded.record.config, false);
  assert.equal(decoded.dropped, 4);
  assert.equal(decoded.saveDue, true);
});

test("decoder: nested records of the wrong shape read as absent", async () => {
  const decoded = await decodeStoredState(JSON.stringify({ device: "abc", config: [1], form: "x", secretsProtected: true }), unprotect);
  assert.equal(decoded.record.device, null);
  assert.equal(decoded.record.config, null);
  assert.equal("form" in decoded.record, false);
});
