import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import {
  formatRelativeAge,
  formatRelativeTime,
  formatBytes,
  formatTimestamp,
  shortenSignature,
  parseTime,
  normalizeUrl,
  parseApiError,
  errorText,
  isOpenableUrl,
} from "../../../src/page/format.js";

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
  [
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM",
    "0123456789abcdefghijklmn...BCDEFGHIJKLM",
    "49 characters shortened to 24 + ... + 12",
  ],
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

for (const [input, want, why] of [
  ["  http://127.0.0.1:18080///  ", "http://127.0.0.1:18080", "blanks and three trailing slashes"],
  [" / ", "", "one slash between blanks"],
  [undefined, "", "absent"],
  [null, "", "null"],
  ["", "", "empty"],
  ["http://x/ /", "http://x/ ", "no second trim after the slashes go"],
  ["https://cp.example.com/base", "https://cp.example.com/base", "a path stays"],
])
  test(`normalizeUrl: ${why}`, () => assert.equal(normalizeUrl(input), want));

const body = JSON.stringify({ error: { code: "invalid_token", message: "token expired" } });
for (const [error, want, why] of [
  [
    `portal login failed: 401 Unauthorized ${body}`,
    { status: 401, code: "invalid_token", message: "token expired" },
    "status and JSON error body",
  ],
  ["portal login failed: 401 Unauthorized not json", { status: 401, code: null, message: null }, "plain-text body"],
  ["portal login failed: 401 Unauthorized ", { status: 401, code: null, message: null }, "empty body"],
  ["request failed: connection refused", { status: null, code: null, message: null }, "no status, no brace"],
  [
    `x FAILED:402 Payment Required ${body}`,
    { status: 402, code: "invalid_token", message: "token expired" },
    "marker in capitals, no blank before the digits",
  ],
  ["x failed: 4021 weird", { status: null, code: null, message: null }, "four digits give no status"],
  ["x failed: 403_x", { status: null, code: null, message: null }, "digits followed by an underscore are no word boundary"],
  ["x failed: 403-y", { status: 403, code: null, message: null }, "a hyphen ends the number"],
  [`x failed: 500 Internal ${body} trailing`, { status: 500, code: null, message: null }, "text after the JSON value"],
  ['x failed: 400 Bad {"message":"top level"}', { status: 400, code: null, message: null }, "top-level message is not read"],
  ['x failed: 400 Bad {"error":"just text"}', { status: 400, code: null, message: null }, "error as a string"],
  [
    'x failed: 400 Bad {"error":{"code":42,"message":""}}',
    { status: 400, code: "42", message: null },
    "numeric code as text, empty message absent",
  ],
  ['x failed: 400 Bad {"error":{"code":0,"message":false}}', { status: 400, code: null, message: null }, "zero and false count as absent"],
  ['x failed: 400 Bad {"error":null}', { status: 400, code: null, message: null }, "null error object"],
  ["x failed: 400 Bad [1,2]", { status: 400, code: null, message: null }, "not an object"],
  [undefined, { status: null, code: null, message: null }, "no error value"],
  [new Error("answer lacked its token"), { status: null, code: null, message: null }, "the page's own failure"],
])
  test(`parseApiError: ${why}`, () => {
    const parsed = parseApiError(error);
    assert.deepEqual({ status: parsed.status, code: parsed.code, message: parsed.message }, want);
    assert.equal(parsed.text, errorText(error));
  });

test("parseApiError: the page's own failures read as Error: followed by the message", () => {
  assert.equal(parseApiError(new Error("no token")).text, "Error: no token");
  assert.equal(parseApiError(undefined).text, "");
});

for (const [text, want, why] of [
  ["https://billing.example.com/session/1", true, "https"],
  ["http://localhost:3000/pair?code=AB", true, "http"],
  ["javascript:alert(1)", false, "script address"],
  ["file:///etc/passwd", false, "local file"],
  ["data:text/html,<b>x</b>", false, "data address"],
  ["//example.com/x", false, "no scheme"],
  ["", false, "empty"],
])
  test(`isOpenableUrl: ${why}`, () => assert.equal(isOpenableUrl(text), want));
