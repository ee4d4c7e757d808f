import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { createStateWriter } from "../../../src/page/store.js";
import { secretFields } from "../../../src/page/constants.js";

// The saved text as the writer always made it: a deep copy of the record, each secret set to its
// stored form in the copy, then JSON.stringify of the whole. `storedSecret(path, value)` gives that
// form (undefined: the field is left as it is).
function textAsBefore(record, storedSecret) {
  const copy = structuredClone(record);
  for (const path of secretFields) {
    const [outer, inner] = path;
    const member = copy[outer];
    if (member === null || typeof member !== "object" || Array.isArray(member)) continue;
    const value = member[inner];
    if (value === undefined || value === null || value === "") continue;
    member[inner] = typeof value === "string" ? storedSecret(path, value) : null;
  }
  return JSON.stringify(copy);
}

// protect_secret stand-in: "P(text)", or a refusal for a clear text that starts with "refuse".
const protect = (text) => (text.startsWith("refuse") ? Promise.reject("protect failed: no key") : Promise.resolve(`P(${text})`));
const storedSecret = (path, value) => (value.startsWith("refuse") ? "" : `P(${value})`);

const flush = () => new Promise((resolve) => setImmediate(resolve));

// A writer whose snapshot hands over the very objects of `current.value`, as the page's does.
function writerOf(current) {
  const stored = [];
  const warnings = [];
  const writer = createStateWriter({
    snapshot: () => ({ ...current.value }),
    protect,
    store: (text) => stored.push(text),
    warn: (text) => warnings.push(text),
  });
  const save = async () => {
    writer.persist();
    await flush();
    return stored.at(-1);
  };
  return { save, stored, warnings };
}

const fleet = (count) =>
  Array.from({ length: count }, (_, i) => ({ id: `edge-${i}`, region: i % 2 ? "eu-west" : "us-east", endpoint: `198.18.0.${i}:51820` }));

function page(overrides = {}) {
  return {
    form: {
      cpUrl: "http://localhost:18080",
      portalEmail: "",
      enrollmentToken: "enr-1",
      adminToken: "",
      privateKey: "priv-1",
      ...overrides.form,
    },
    ui: { edgeFilter: "", showTokens: false, ...overrides.ui },
    device: null,
    config: null,
    portal: null,
    pairing: null,
    profilePath: null,
    tunnelStatus: null,
    lastHeartbeatAt: null,
    autoReconnect: true,
    closeToTray: true,
    secretsProtected: true,
    ...overrides.members,
  };
}

for (const [record, why] of [
  [page(), "a first run: no records, two secrets in the form"],
  [page({ form: { enrollmentToken: "", privateKey: "" } }), "no secret at all"],
  [
    page({
      members: {
        device: {
          device_id: "d1",
          assigned_ip: "10.64.0.4/32",
          access_token: "tok-1",
          expires_at: "2026-12-17T16:25:50Z",
          public_key: "k=",
        },
        config: {
          device_id: "d1",
          endpoint: "198.18.0.0:51820",
          endpoint_candidates: ["198.18.0.0:51820", "198.18.0.1:51820"],
          edge_candidates: fleet(3),
          mtu: 1420,
          config_token: "ct-1",
        },
        portal: { accessToken: "ptok", expiresAt: "", email: "dev@quorvelt.test" },
        pairing: { deviceCode: "code", userCode: "ABCD-1234", expiresAt: "", interval: 2, status: "pending" },
        profilePath: "/home/u/.local/share/com.quorvelt.desktop/wireguard/quorvelt-d1.conf",
        tunnelStatus: "running",
        lastHeartbeatAt: "2026-12-17T15:00:00.000Z",
        autoReconnect: false,
      },
    }),
    "every record, every secret",
  ],
  [
    page({ members: { config: { endpoint: "e", config_token: null }, device: { device_id: "d", access_token: "" } } }),
    "null and empty secrets kept",
  ],
  [
    page({ members: { config: { endpoint: "e", config_token: { nested: true } }, pairing: { deviceCode: 42 } } }),
    "secrets that are not text",
  ],
  [page({ form: { enrollmentToken: "refuse-1" }, members: { portal: { accessToken: "refuse-2" } } }), "secrets that cannot be protected"],
  [
    page({
      members: {
        device: JSON.parse('{"__proto__":{"x":1},"device_id":"d","access_token":"t","\\u2028":"\\ud83d\\ude00 \\u00e9 \\"q\\" \\\\"}'),
      },
    }),
    "a record read back from JSON: an own __proto__, line separators, escapes, non-ASCII",
  ],
  [
    page({
      members: {
        config: { n: [-0, 1e21, 0.1, -5e-324, 123456789012345680000], nested: { deep: [{ config_token: "not a secret" }], empty: {} } },
      },
    }),
    "numbers, and a secret's name deeper down that is no secret",
  ],
  [
    page({ ui: { edgeFilter: "region:eu <b>\u00e9\u0000" }, members: { tunnelStatus: undefined, extra: [1, null, "x"] } }),
    "a member without a value, an array member",
  ],
])
  test(`writer text: byte for byte as before: ${why}`, async () => {
    const current = { value: record };
    const { save, warnings } = writerOf(current);
    const want = textAsBefore(record, storedSecret);
    assert.equal(await save(), want, "the first save");
    const refused = JSON.stringify(record).match(/"refuse-/g)?.length ?? 0;
    assert.equal(warnings.length, refused, "one warning for each secret refused");
    assert.equal(await save(), want, "again, from the texts kept");
  });

test("writer text: a replaced record is written anew, an unchanged one as kept", async () => {
  const device = { device_id: "d1", access_token: "tok-1" };
  const config = { endpoint: "e1", edge_candidates: fleet(2), config_token: "ct-1" };
  const current = { value: page({ members: { device, config } }) };
  const { save } = writerOf(current);
  await save();
  for (const [next, why] of [
    [page({ ui: { edgeFilter: "r" }, members: { device, config } }), "a filter key"],
    [page({ members: { device, config: { ...config, endpoint: "e2", edge_candidates: fleet(3) } } }), "a new configuration, same token"],
    [page({ members: { device: { ...device, access_token: "tok-2" } } }), "a refreshed token, the configuration dropped"],
    [page({ form: { enrollmentToken: "refuse-3" }, members: { device } }), "a secret that cannot be protected now"],
  ]) {
    current.value = next;
    assert.equal(await save(), textAsBefore(next, storedSecret), why);
  }
});

test("writer text: the same record with a secret protected on a later save", async () => {
  let refuse = true;
  const stored = [];
  const config = { endpoint: "e", config_token: "ct-1" };
  const writer = createStateWriter({
    snapshot: () => ({ config }),
    protect: (text) => (refuse ? Promise.reject("protect failed: busy") : Promise.resolve(`P(${text})`)),
    store: (text) => stored.push(text),
    warn: () => {},
  });
  writer.persist();
  await flush();
  refuse = false;
  writer.persist();
  await flush();
  assert.deepEqual(stored, ['{"config":{"endpoint":"e","config_token":""}}', '{"config":{"endpoint":"e","config_token":"P(ct-1)"}}']);
});

test("writer text: the snapshot's objects are neither changed nor read again while they stay", async () => {
  let reads = 0;
  const config = { endpoint: "e", config_token: "ct-1" };
  Object.defineProperty(config, "edge_candidates", {
    enumerable: true,
    get: () => {
      reads += 1;
      return fleet(2);
    },
  });
  const device = { device_id: "d1", access_token: "tok-1" };
  const current = { value: page({ members: { device, config } }) };
  const { save } = writerOf(current);
  for (const key of ["r", "re", "reg"]) {
    current.value = { ...current.value, ui: { edgeFilter: key, showTokens: false } };
    await save();
  }
  assert.equal(reads, 1, "the configuration is written out once");
  assert.equal(device.access_token, "tok-1");
  assert.equal(config.config_token, "ct-1");
});

// Local storage that takes texts of at most `limit` characters, as the web engine refuses a record
// above its quota; every call is counted.
function writerWithLimit(current, limit) {
  const stored = [];
  const tried = [];
  const writer = createStateWriter({
    snapshot: () => ({ ...current.value }),
    protect,
    store: (text) => {
      tried.push(text.length);
      if (text.length > limit) throw new Error("QuotaExceededError");
      stored.push(text);
    },
    warn: () => {},
  });
  const save = async () => {
    writer.persist();
    await flush();
    return stored.at(-1);
  };
  return { save, stored, tried };
}

test("writer text: a configuration too large for the storage is saved without its candidates", async () => {
  const device = { device_id: "d1", access_token: "tok-1" };
  const config = { device_id: "d1", endpoint: "e1", edge_candidates: fleet(2000), endpoint_candidates: ["e1"], config_token: "ct-1" };
  const current = { value: page({ members: { device, config } }) };
  const { save, stored, tried } = writerWithLimit(current, 20_000);
  const short = (record) => ({ ...record, config: { ...record.config, edge_candidates: null } });

  assert.equal(await save(), textAsBefore(short(current.value), storedSecret), "the record, its configuration without candidates");
  assert.equal(tried.length, 2, "the whole record first");
  assert.equal(config.edge_candidates.length, 2000, "the configuration in memory keeps its candidates");

  current.value = { ...current.value, ui: { edgeFilter: "region:eu", showTokens: false }, device: { ...device, access_token: "tok-2" } };
  assert.equal(await save(), textAsBefore(short(current.value), storedSecret), "a filter key and a refreshed token");
  assert.equal(tried.length, 3, "the refused configuration is not tried whole again");

  const fits = { ...config, edge_candidates: fleet(3) };
  current.value = { ...current.value, config: fits };
  assert.equal(await save(), textAsBefore(current.value, storedSecret), "a new configuration that fits is stored whole");
  assert.equal(stored.length, 3);
});

test("writer text: a record refused without candidates to leave out keeps the previous text", async () => {
  const current = {
    value: page({ members: { config: { endpoint: "e", edge_candidates: [], config_token: "ct-1" } }, form: { cpUrl: "x" } }),
  };
  const { save, stored, tried } = writerWithLimit(current, 1_000);
  const first = await save();
  current.value = page({ form: { cpUrl: "x".repeat(2_000) } });
  assert.equal(await save(), first, "the previous text stays");
  assert.equal(tried.length, 2, "tried once, nothing to leave out");
  current.value = page({ form: { cpUrl: "y" } });
  assert.equal(await save(), textAsBefore(current.value, storedSecret), "the writer goes on saving");
  assert.equal(stored.length, 2);
});
