import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { pairingIntervalSeconds, pairingPollDelayMs, clampPairingDelayMs, pairingPortalAddress } from "../../../src/features/pairing.js";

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
])
  test(`pairing poll delay: ${why}`, () => assert.equal(clampPairingDelayMs(pairingPollDelayMs(interval)), delay));

for (const [input, want, why] of [
  [undefined, 3, "absent"],
  [null, 3, "null"],
  [0, 3, "zero"],
  [Infinity, 3, "infinite"],
  [7, 7, "kept"],
  [-2, -2, "kept as sent"],
])
  test(`pairingIntervalSeconds: ${why}`, () => assert.equal(pairingIntervalSeconds(input), want));

for (const [delay, want, why] of [
  [1200, 1200, "start-up delay"],
  [1000, 1000, "after a start"],
  [0, 3000, "zero"],
  [-1, 3000, "negative"],
  [Number.NaN, 3000, "NaN"],
  [undefined, 3000, "absent"],
  [10, 1000, "below the floor"],
  [9e15, 3_600_000, "above the ceiling"],
])
  test(`clampPairingDelayMs: ${why}`, () => assert.equal(clampPairingDelayMs(delay), want));

for (const [base, code, want, why] of [
  ["http://localhost:3000/", "AB-12", "http://localhost:3000/pair?code=AB-12", "trailing slash of the base removed"],
  ["https://quorvelt.com", " A B ", "https://quorvelt.com/pair?code=A%20B", "code trimmed; blank as %20"],
  ["https://quorvelt.com", "A+B&c=d", "https://quorvelt.com/pair?code=A%2BB%26c%3Dd", "plus and query characters escaped"],
  ["https://quorvelt.com", "é!~*'()", "https://quorvelt.com/pair?code=%C3%A9!~*'()", "UTF-8 bytes in upper-case hex; marks kept"],
  ["https://quorvelt.com", "  ", "https://quorvelt.com/pair", "blank code: no query"],
])
  test(`pairingPortalAddress: ${why}`, () => assert.equal(pairingPortalAddress(base, code), want));
