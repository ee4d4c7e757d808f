import { test } from "node:test";
import assert from "node:assert/strict";
import { formatRelativeAge, formatRelativeTime, formatBytes, formatTimestamp, shortenSignature, parseTime } from "../../src/main.js";

const now = Date.parse("2026-03-10T12:00:00Z");
const ago = (ms) => new Date(now - ms).toISOString();
const ahead = (ms) => new Date(now + ms).toISOString();
const day = 86_400_000;

for (const [value, want, why] of [
  [ago(59_999), "59s ago", "just under a minute stays in seconds"],
  [ago(60_000), "1m ago", "a whole minute"],
  [ago(3_599_999), "59m ago", "just under an hour"],
  [ago(3_600_000), "1h ago", "a whole hour"],
  [ago(25 * 3_600_000), "1d ago", "25 hours are one day"],
  [ago(400 * day), "400d ago", "no unit above days"],
  [ago(0), "0s ago", "now"],
  [ahead(1), "in the future", "a time after now"],
  ["", "", "empty text"],
  [null, "", "absent"],
  ["12", "", "a bare number text is no date (the browser would read it as 2001)"],
  ["yesterday", "", "unparsable text"],
])
  test(`formatRelativeAge: ${why}`, () => assert.equal(formatRelativeAge(value, now), want));

for (const [value, want, why] of [
  [ahead(90_000), "in 1m", "90 seconds ahead rounds down"],
  [ago(2 * day + 3 * 3_600_000), "2d ago", "2 days and 3 hours ago"],
  [ahead(0), "in 0s", "exactly now reads as ahead"],
  [ago(500), "0s ago", "half a second ago"],
  [ahead(59_999), "in 59s", "seconds threshold"],
  [ahead(24 * 3_600_000), "in 1d", "a day ahead"],
  [ahead(23 * 3_600_000 + 3_599_999), "in 23h", "just under a day"],
  [undefined, "", "absent"],
  ["not a date", "", "unparsable"],
])
  test(`formatRelativeTime: ${why}`, () => assert.equal(formatRelativeTime(value, now), want));

for (const [value, want, why] of [
  [0, "0 B", "zero"],
  [1023, "1023 B", "largest byte count"],
  [1024, "1.0 KB", "one kilobyte shows a decimal"],
  [1536, "1.5 KB", "half"],
  [5 * 1024 ** 3, "5.0 GB", "gigabytes"],
  [2 * 1024 ** 4, "2048.0 GB", "no unit above GB"],
  [-5000, "-5000 B", "a negative value stays in bytes"],
  [1_048_575, "1024.0 KB", "division stops before rounding"],
  [NaN, "0 B", "NaN"],
  ["1024", "0 B", "a text is not a number"],
  [null, "0 B", "absent"],
  [12.6, "13 B", "bytes have no decimals"],
])
  test(`formatBytes: ${why}`, () => assert.equal(formatBytes(value), want));

for (const [value, want, why] of [
  ["a".repeat(48), "a".repeat(48), "48 characters shown whole"],
  ["0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM", "0123456789abcdefghijklmn...BCDEFGHIJKLM", "49 characters shortened to 24 + ... + 12"],
  ["  abc  ", "abc", "trimmed"],
  [42, "", "not text"],
])
  test(`shortenSignature: ${why}`, () => assert.equal(shortenSignature(value), want));

for (const [value, want, why] of [
  ["2024-01-01T00:00:00Z", Date.UTC(2024, 0, 1), "ISO with zone"],
  ["2024-01-01T00:00:00.123456789Z", Date.UTC(2024, 0, 1) + 123, "nanosecond fraction from a Go server"],
  ["2024-01-01T02:00:00+02:00", Date.UTC(2024, 0, 1), "offset"],
  [1_700_000_000_000, 1_700_000_000_000, "epoch milliseconds"],
  ["12", null, "bare number text"],
  ["Mon, 01 Jan 2024 00:00:00 GMT", null, "not ISO 8601"],
  [Infinity, null, "not finite"],
  [{}, null, "object"],
])
  test(`parseTime: ${why}`, () => assert.equal(parseTime(value), want));

test("formatTimestamp: unparsable and empty values show --", () => {
  for (const value of [null, "", "soon", "12"]) assert.equal(formatTimestamp(value), "--");
  assert.notEqual(formatTimestamp("2024-01-01T00:00:00Z"), "--");
});
