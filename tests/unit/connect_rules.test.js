import { test } from "node:test";
import assert from "node:assert/strict";
import {
  pairingIntervalSeconds, pairingPollDelayMs, clampPairingDelayMs, pairingPortalAddress,
  shouldRefreshToken, tokenExpiryTone, heartbeatTone, formatEdgeCandidates, isCancelledConnectError,
  reconnectBlocker, inferPortalUrlFromControlPlane, registrationEmail,
} from "../../src/main.js";

const now = Date.parse("2030-06-01T12:00:00.000Z");
const at = (offsetMs) => new Date(now + offsetMs).toISOString();

for (const [interval, delay, why] of [
  [undefined, 3000, "no interval in the start answer"],
  [0, 3000, "interval 0 counts as 3 s"],
  [1, 1000, "1 s"],
  [10, 10000, "10 s"],
  [-4, 1000, "a negative interval waits the floor of 1 s"],
  [0.2, 1000, "a fraction below a second waits 1 s"],
  [Number.NaN, 3000, "not a finite number"],
  ["5", 3000, "a text is no number"],
  [86400, 3_600_000, "a day is held to 1 h"],
  [2 ** 31, 3_600_000, "more than a browser timer holds (it would fire at once)"],
]) test(`pairing poll delay: ${why}`, () => assert.equal(clampPairingDelayMs(pairingPollDelayMs(interval)), delay));

for (const [input, want, why] of [
  [undefined, 3, "absent"], [null, 3, "null"], [0, 3, "zero"], [Infinity, 3, "infinite"], [7, 7, "kept"], [-2, -2, "kept as sent"],
]) test(`pairingIntervalSeconds: ${why}`, () => assert.equal(pairingIntervalSeconds(input), want));

for (const [delay, want, why] of [
  [1200, 1200, "start-up delay"], [1000, 1000, "after a start"], [0, 3000, "zero"], [-1, 3000, "negative"],
  [Number.NaN, 3000, "NaN"], [undefined, 3000, "absent"], [10, 1000, "below the floor"], [9e15, 3_600_000, "above the ceiling"],
]) test(`clampPairingDelayMs: ${why}`, () => assert.equal(clampPairingDelayMs(delay), want));

for (const [base, code, want, why] of [
  ["http://localhost:3000/", "AB-12", "http://localhost:3000/pair?code=AB-12", "trailing slash of the base removed"],
  ["https://quorvelt.com", " A B ", "https://quorvelt.com/pair?code=A%20B", "code trimmed; blank as %20"],
  ["https://quorvelt.com", "A+B&c=d", "https://quorvelt.com/pair?code=A%2BB%26c%3Dd", "plus and query characters escaped"],
  ["https://quorvelt.com", "é!~*'()", "https://quorvelt.com/pair?code=%C3%A9!~*'()", "UTF-8 bytes in upper-case hex; marks kept"],
  ["https://quorvelt.com", "  ", "https://quorvelt.com/pair", "blank code: no query"],
]) test(`pairingPortalAddress: ${why}`, () => assert.equal(pairingPortalAddress(base, code), want));

for (const [expiresAt, want, why] of [
  [at(30 * 60_000), false, "exactly 30 minutes ahead: no refresh"],
  [at(30 * 60_000 - 1), true, "one millisecond less: refresh"],
  [at(31 * 60_000), false, "31 minutes ahead"],
  [at(29 * 60_000), true, "29 minutes ahead"],
  [at(-1000), true, "in the past"],
  ["", true, "empty"], [undefined, true, "absent"], ["soon", true, "does not parse"],
]) test(`shouldRefreshToken: ${why}`, () => assert.equal(shouldRefreshToken(expiresAt, now), want));

for (const [expiresAt, want, why] of [
  [at(30 * 60_000), "warn", "exactly 30 minutes ahead is already a warning"],
  [at(30 * 60_000 + 1), "", "just over 30 minutes: no tone"],
  [at(1), "warn", "just ahead"],
  [at(0), "error", "now"],
  [at(-60_000), "error", "past"],
  ["soon", "", "does not parse"], [null, "", "missing"],
]) test(`tokenExpiryTone: ${why}`, () => assert.equal(tokenExpiryTone(expiresAt, now), want));

for (const [beat, want, why] of [
  [at(-120_000), "", "exactly 120 s ago"], [at(-120_001), "warn", "one millisecond older"],
  [at(-5000), "", "fresh"], [null, "", "no heartbeat yet"], ["garbage", "", "does not parse"],
]) test(`heartbeatTone: ${why}`, () => assert.equal(heartbeatTone(beat, now), want));

for (const [config, want, why] of [
  [{ edge_candidates: [{ id: "a", region: "eu-west-1", endpoint: "127.0.0.1:1", public_key: "ABCDEFGHIJKLMNOP" },
    { id: "b", region: null, endpoint: "127.0.0.2:2", public_key: null }] },
  "eu-west-1 127.0.0.1:1 (ABCDEFGHIJ...), unknown 127.0.0.2:2 (no-key)", "edge candidates in order"],
  [{ edge_candidates: [], endpoint_candidates: ["127.0.0.1:1", "127.0.0.2:2"] }, "127.0.0.1:1, 127.0.0.2:2",
    "empty edge list falls back to endpoint candidates"],
  [{ edge_candidates: null, endpoint_candidates: [] }, "--", "nothing listed"],
  [null, "--", "no configuration"],
]) test(`formatEdgeCandidates: ${why}`, () => assert.equal(formatEdgeCandidates(config), want));

for (const [text, want, why] of [
  ["elevated install failed: The operation was canceled by the user.", true, "English, one l"],
  ["CANCELLED", true, "British spelling in capitals"],
  ["操作已取消", true, "Chinese"],
  ["wireguard.exe not found", false, "another failure"],
]) test(`isCancelledConnectError: ${why}`, () => assert.equal(isCancelledConnectError(text), want));

const due = { autoReconnect: true, deviceToken: "t", endpoint: "127.0.0.1:51820", tunnelStatus: "stopped",
  now: 1_000_000, lastAttempt: 1_000_000 - 120_000, paused: false };
for (const [change, want, why] of [
  [{}, null, "cool-down exactly over"],
  [{ tunnelStatus: "not_installed" }, null, "service removed"],
  [{ lastAttempt: 1_000_000 - 119_999 }, "cool-down", "one millisecond short"],
  [{ lastAttempt: 0, now: Date.parse("2030-01-01T00:00:00Z") }, null, "the clock starts at 0 after a load"],
  [{ tunnelStatus: "running" }, "tunnel not down", "running"],
  [{ tunnelStatus: "unknown" }, "tunnel not down", "unknown"],
  [{ tunnelStatus: "error" }, "tunnel not down", "error after a failed connect"],
  [{ tunnelStatus: null }, "tunnel not down", "never read"],
  [{ autoReconnect: false }, "auto reconnect off", "switch off"],
  [{ deviceToken: "" }, "device not registered", "no device token"],
  [{ endpoint: "" }, "no configuration endpoint", "no endpoint"],
  [{ paused: true }, "paused after a declined elevation prompt", "elevation declined"],
]) test(`reconnectBlocker: ${why}`, () => assert.equal(reconnectBlocker({ ...due, ...change }), want));

for (const [input, want, why] of [
  ["https://api.quorvelt.com:8443/v1/", "https://quorvelt.com", "api. prefix; port and path dropped"],
  ["https://cp.quorvelt.com", "https://quorvelt.com", "cp. prefix"],
  ["http://127.0.0.1:9999", "http://localhost:3000", "IPv4 loopback at any port"],
  ["http://localhost:18080/", "http://localhost:3000", "local host name"],
  ["https://user:pw@vpn.example.org/x?y#z", "https://vpn.example.org", "user information, query, fragment dropped"],
  ["not a url", "", "does not parse"],
  ["   ", "", "blank"],
]) test(`inferPortalUrlFromControlPlane: ${why}`, () => assert.equal(inferPortalUrlFromControlPlane(input), want));

test("registrationEmail uses a pseudo-domain under a top-level domain for local use", () => {
  assert.match(registrationEmail("0123456789abcdef0123456789abcdef"), /^desktop\+0123456789abcdef0123456789abcdef@[a-z.]+\.local$/);
});
