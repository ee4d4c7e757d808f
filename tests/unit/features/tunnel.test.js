import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { buildWireguardConfig, wireguardProfileRefusal, maskProfilePrivateKey, parseWireguardDump } from "../../../src/features/tunnel.js";

const key = "cGFnZS10ZXN0LXByaXZhdGUta2V5LTMyLWJ5dGVzIT0=";
const full = {
  device_id: "dev-1",
  assigned_ip: "10.8.0.2/32",
  server_public_key: "c2VydmVyLXB1YmxpYy1rZXk=",
  endpoint: "127.0.0.1:51820",
  endpoint_candidates: ["127.0.0.2:51820"],
  edge_candidates: [{ id: "e1", region: "us-east-1", endpoint: "127.0.0.3:51820", public_key: null }],
  allowed_ips: "0.0.0.0/0, ::/0",
  dns: "10.8.0.1",
  mtu: 1420,
  persistent_keepalive: 25,
  config_token: "config-secret",
  config_token_expires_at: "2030-01-01T00:00:00Z",
};
const lines = (...rows) => rows.join("\n");

for (const [why, config, privateKey, want] of [
  ["no configuration gives no profile", null, key, ""],
  ["an empty private key gives no profile", full, "", ""],
  [
    "every field set: eleven lines, the sixth empty, candidates and tokens left out",
    full,
    key,
    lines(
      "[Interface]",
      `PrivateKey = ${key}`,
      "Address = 10.8.0.2/32",
      "DNS = 10.8.0.1",
      "MTU = 1420",
      "",
      "[Peer]",
      "PublicKey = c2VydmVyLXB1YmxpYy1rZXk=",
      "Endpoint = 127.0.0.1:51820",
      "AllowedIPs = 0.0.0.0/0, ::/0",
      "PersistentKeepalive = 25",
    ),
  ],
  [
    "mtu 0 and keepalive null leave their lines out",
    { ...full, mtu: 0, persistent_keepalive: null },
    key,
    lines(
      "[Interface]",
      `PrivateKey = ${key}`,
      "Address = 10.8.0.2/32",
      "DNS = 10.8.0.1",
      "",
      "[Peer]",
      "PublicKey = c2VydmVyLXB1YmxpYy1rZXk=",
      "Endpoint = 127.0.0.1:51820",
      "AllowedIPs = 0.0.0.0/0, ::/0",
    ),
  ],
  [
    "empty texts and absent numbers leave their lines out; the section lines stay",
    { assigned_ip: "", dns: "", server_public_key: "", endpoint: "", allowed_ips: "" },
    key,
    lines("[Interface]", `PrivateKey = ${key}`, "", "[Peer]"),
  ],
  [
    "two DNS servers stay on one line; a negative MTU keeps its sign",
    { ...full, dns: "1.1.1.1, 9.9.9.9", mtu: -5 },
    key,
    lines(
      "[Interface]",
      `PrivateKey = ${key}`,
      "Address = 10.8.0.2/32",
      "DNS = 1.1.1.1, 9.9.9.9",
      "MTU = -5",
      "",
      "[Peer]",
      "PublicKey = c2VydmVyLXB1YmxpYy1rZXk=",
      "Endpoint = 127.0.0.1:51820",
      "AllowedIPs = 0.0.0.0/0, ::/0",
      "PersistentKeepalive = 25",
    ),
  ],
  [
    "only the private key is trimmed; a value of blanks is written as it is",
    { ...full, dns: "  ", mtu: null, persistent_keepalive: undefined },
    `  ${key}\n`,
    lines(
      "[Interface]",
      `PrivateKey = ${key}`,
      "Address = 10.8.0.2/32",
      "DNS =   ",
      "",
      "[Peer]",
      "PublicKey = c2VydmVyLXB1YmxpYy1rZXk=",
      "Endpoint = 127.0.0.1:51820",
      "AllowedIPs = 0.0.0.0/0, ::/0",
    ),
  ],
  [
    "a number held as text is not a number and stays out",
    { ...full, mtu: "1420", persistent_keepalive: "25" },
    key,
    lines(
      "[Interface]",
      `PrivateKey = ${key}`,
      "Address = 10.8.0.2/32",
      "DNS = 10.8.0.1",
      "",
      "[Peer]",
      "PublicKey = c2VydmVyLXB1YmxpYy1rZXk=",
      "Endpoint = 127.0.0.1:51820",
      "AllowedIPs = 0.0.0.0/0, ::/0",
    ),
  ],
]) {
  test(`buildWireguardConfig: ${why}`, () => {
    const text = buildWireguardConfig(config, privateKey);
    assert.equal(text, want);
    assert.ok(!text.includes("\r") && !text.endsWith("\n"), "LF only, no final line feed");
  });
}

// A line break in any written value would smuggle lines into a file that a privileged service reads.
for (const [why, config, privateKey, field] of [
  ["a line feed in dns adds a PostUp hook", { ...full, dns: "10.8.0.1\nPostUp = calc.exe" }, key, "dns"],
  ["a carriage return in the endpoint", { ...full, endpoint: "127.0.0.1:51820\r" }, key, "endpoint"],
  ["a second peer through allowed_ips", { ...full, allowed_ips: "0.0.0.0/0\n[Peer]\nPublicKey = x" }, key, "allowed_ips"],
  ["a NUL in the assigned address", { ...full, assigned_ip: "10.8.0.2\u0000" }, key, "assigned_ip"],
  ["a tab in the server key", { ...full, server_public_key: "a\tb" }, key, "server_public_key"],
  ["a C1 next-line character", { ...full, server_public_key: "a\u0085b" }, key, "server_public_key"],
  ["DEL", { ...full, endpoint: "a\u007f" }, key, "endpoint"],
  ["a line break inside the private key", full, `${key.slice(0, 8)}\nPostDown = x`, "private key"],
]) {
  test(`buildWireguardConfig refuses: ${why}`, () => {
    assert.equal(buildWireguardConfig(config, privateKey), "");
    assert.equal(wireguardProfileRefusal(config, privateKey), field);
  });
}

for (const [why, config, privateKey] of [
  ["line breaks around the private key are trimmed away", full, `\n${key}\r\n`],
  [
    "a control character in a value that is never written",
    { ...full, config_token: "a\nb", device_id: "x\ny", endpoint_candidates: ["a\nb"] },
    key,
  ],
  ["a control character in a field left out as empty", { ...full, dns: "" }, key],
]) {
  test(`buildWireguardConfig builds: ${why}`, () => {
    assert.equal(wireguardProfileRefusal(config, privateKey), null);
    assert.notEqual(buildWireguardConfig(config, privateKey), "");
  });
}

test("maskProfilePrivateKey hides the key and keeps every other line", () => {
  const text = buildWireguardConfig(full, key);
  const masked = maskProfilePrivateKey(text);
  assert.ok(!masked.includes(key));
  assert.deepEqual(
    masked.split("\n"),
    text.split("\n").map((line) => (line.startsWith("PrivateKey = ") ? `PrivateKey = ${"\u2022".repeat(8)}` : line)),
  );
  assert.equal(maskProfilePrivateKey(""), "");
});

for (const [why, dump, want] of [
  ["no text", "", null],
  ["missing", undefined, null],
  [
    "one peer",
    "peer: abc\n  endpoint: 127.0.0.1:51820\n  latest handshake: 5 seconds ago\n  transfer: 1.2 KiB received, 3.4 KiB sent\n",
    { handshake: "5 seconds ago", transfer: "1.2 KiB received, 3.4 KiB sent" },
  ],
  [
    "two peers: the last one wins; CRLF line ends",
    "latest handshake: 1 minute ago\r\ntransfer: 1 B received\r\npeer: b\r\nlatest handshake: 2 seconds ago\r\ntransfer: 9 B received\r\n",
    { handshake: "2 seconds ago", transfer: "9 B received" },
  ],
  ["capitals are recognised; no transfer line", "LATEST HANDSHAKE:   now  \n", { handshake: "now", transfer: null }],
  ["a marker with nothing after it sets nothing", "latest handshake:   \ntransfer:", { handshake: null, transfer: null }],
  ["other lines only", "interface: quorvelt\n  listening port: 51820", { handshake: null, transfer: null }],
])
  test(`parseWireguardDump: ${why}`, () => assert.deepEqual(parseWireguardDump(dump), want));
