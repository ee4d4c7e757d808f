import { test } from "node:test";
import assert from "node:assert/strict";
import { normalizeUrl, parseApiError, detectionCandidates, isLocalAddress, isOpenableUrl, errorText } from "../../src/main.js";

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
  [`portal login failed: 401 Unauthorized ${body}`, { status: 401, code: "invalid_token", message: "token expired" }, "status and JSON error body"],
  ["portal login failed: 401 Unauthorized not json", { status: 401, code: null, message: null }, "plain-text body"],
  ["portal login failed: 401 Unauthorized ", { status: 401, code: null, message: null }, "empty body"],
  ["request failed: connection refused", { status: null, code: null, message: null }, "no status, no brace"],
  [`x FAILED:402 Payment Required ${body}`, { status: 402, code: "invalid_token", message: "token expired" }, "marker in capitals, no blank before the digits"],
  ["x failed: 4021 weird", { status: null, code: null, message: null }, "four digits give no status"],
  ["x failed: 403_x", { status: null, code: null, message: null }, "digits followed by an underscore are no word boundary"],
  ["x failed: 403-y", { status: 403, code: null, message: null }, "a hyphen ends the number"],
  [`x failed: 500 Internal ${body} trailing`, { status: 500, code: null, message: null }, "text after the JSON value"],
  ['x failed: 400 Bad {"message":"top level"}', { status: 400, code: null, message: null }, "top-level message is not read"],
  ['x failed: 400 Bad {"error":"just text"}', { status: 400, code: null, message: null }, "error as a string"],
  ['x failed: 400 Bad {"error":{"code":42,"message":""}}', { status: 400, code: "42", message: null }, "numeric code as text, empty message absent"],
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

for (const [current, want, why] of [
  ["http://127.0.0.1:18080", ["http://127.0.0.1:18080", "http://localhost:8080", "http://localhost:18080"], "current equals candidate 3"],
  ["http://localhost:18080/", ["http://localhost:18080/", "http://localhost:8080", "http://localhost:18080", "http://127.0.0.1:18080"], "a trailing slash is a different text"],
  ["http://LOCALHOST:9000", ["http://LOCALHOST:9000", "http://localhost:8080", "http://localhost:18080", "http://127.0.0.1:18080"], "letter case differs"],
  ["http://localhost:8080", ["http://localhost:8080", "http://localhost:18080", "http://127.0.0.1:18080"], "current first, never twice"],
])
  test(`detectionCandidates: ${why}`, () => assert.deepEqual(detectionCandidates(current), want));

for (const [text, want, why] of [
  ["https://cp.example.com", false, "remote address"],
  ["http://localhost:18080", true, "host name"],
  ["http://127.0.0.1:1", true, "IPv4 loopback"],
  ["https://proxy.example.com/to/localhost", true, "a local name anywhere counts"],
  ["http://LOCALHOST:18080", false, "the test is case-sensitive"],
])
  test(`isLocalAddress: ${why}`, () => assert.equal(isLocalAddress(text), want));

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
