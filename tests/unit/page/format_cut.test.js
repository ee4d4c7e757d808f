import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { shownTextLimit } from "../../../src/page/constants.js";
import { shownText, parseApiError } from "../../../src/page/format.js";

const ellipsis = "\u2026";
const emoji = "\u{1F600}"; // two UTF-16 units

for (const [value, limit, want, why] of [
  ["short", 10, "short", "a short text is shown whole"],
  ["0123456789", 10, "0123456789", "exactly the limit is shown whole"],
  ["0123456789A", 10, `0123456789${ellipsis}`, "one over the limit is cut there, with an ellipsis"],
  [`012345678${emoji}`, 10, `012345678${ellipsis}`, "a surrogate pair across the cut is left out whole, not halved"],
  [`01234567${emoji}B`, 10, `01234567${emoji}${ellipsis}`, "a pair just inside the limit is kept"],
  [null, 10, "", "nothing shows as nothing"],
  [404, 10, "404", "a number as its text"],
])
  test(`shownText: ${why}`, () => assert.equal(shownText(value, limit), want));

test("shownText: the page's own limit is at least 1,000 characters", () => {
  assert.ok(shownTextLimit >= 1_000);
  assert.equal(shownText("x".repeat(shownTextLimit)).length, shownTextLimit);
  assert.equal(shownText("x".repeat(shownTextLimit + 1)), `${"x".repeat(shownTextLimit)}${ellipsis}`);
});

test("parseApiError reads the status and the error object of a text far over the shown length", () => {
  const body = JSON.stringify({ error: { code: "boom", message: "kept" }, padding: "p".repeat(5 * shownTextLimit) });
  const parsed = parseApiError(`pairing start failed: 500 Internal Server Error ${body}`);
  assert.deepEqual([parsed.status, parsed.code, parsed.message], [500, "boom", "kept"]);
  assert.ok(parsed.text.length > 5 * shownTextLimit, "the whole text stays in the parsed error");
});
