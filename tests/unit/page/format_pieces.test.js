// The pieces the page lays values out in: where a line may break inside a URL, an id or a name, and
// which parts of a text stay on one line.
import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { sizeParts, separatedPieces, hyphenatedPieces, shownParts } from "../../../src/page/format.js";

for (const [text, want, why] of [
  ["1.21 KiB received, 3.40 KiB sent", [{ keep: "1.21 KiB" }, " received, ", { keep: "3.40 KiB" }, " sent"], "wg's transfer line"],
  ["5 B received", [{ keep: "5 B" }, " received"], "bytes without a prefix"],
  ["Downloaded 1.5 MB of 20.0 MB (8%)", ["Downloaded ", { keep: "1.5 MB" }, " of ", { keep: "20.0 MB" }, " (8%)"], "the update progress"],
  ["12 GiB", [{ keep: "12 GiB" }], "nothing around it"],
  ["1 minute, 12 seconds ago", ["1 minute, 12 seconds ago"], "a number with a word that is no unit"],
  ["3 Bytes", ["3 Bytes"], "a unit must end where the word ends"],
  ["", [], "empty"],
])
  test(`sizeParts: ${why}`, () => assert.deepEqual(sizeParts(text), want));

for (const [text, want, why] of [
  [
    "http://127.0.0.1:18080/downloads/Quorvelt_0.1.12-setup.exe",
    ["http://", "127.", "0.", "0.", "1:", "18080/", "downloads/", "Quorvelt_0.", "1.", "12-", "setup.", "exe"],
    "a URL: a run of separators (://) ends one piece",
  ],
  ["d1e2v3i4-c5e6-7f80", ["d1e2v3i4-", "c5e6-", "7f80"], "a UUID-like id"],
  ["edge--use1", ["edge--", "use1"], "two hyphens stay together"],
  ["abc", ["abc"], "no separator"],
  ["/a/", ["/", "a/"], "separators at both ends"],
])
  test(`separatedPieces: ${why}`, () => assert.deepEqual(separatedPieces(text), want));

for (const [text, want, why] of [
  ["ap-southeast-1", ["ap-", "southeast-", "1"], "a region: after each hyphen, before a digit too"],
  ["Singapore Primary Edge 100", ["Singapore Primary Edge 100"], "blanks are the engine's own breaks"],
  ["fra--edge", ["fra--", "edge"], "two hyphens stay together"],
])
  test(`hyphenatedPieces: ${why}`, () => assert.deepEqual(hyphenatedPieces(text), want));

test("shownParts: cut as the whole text is cut, a kept part cut inside stays kept", () => {
  const parts = ["eu ", { keep: "198.51.100.20:51820" }, " (key...)"];
  assert.equal(shownParts(parts, 100), parts, "short enough: the same pieces");
  assert.deepEqual(shownParts(parts, 10), ["eu ", { keep: "198.51." }, "\u2026"]);
  assert.deepEqual(shownParts(parts, 3), ["eu ", "\u2026"]);
});
