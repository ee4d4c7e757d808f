// The pieces the page lays values out in: where a line may break inside a URL, an id or a name, and
// which parts of a text stay on one line.
import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { sizeParts, separatedPieces, hyphenatedPieces, shownParts, timeParts } from "../../../src/page/format.js";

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
  [
    "C:\\Users\\Anne\\AppData\\Roaming\\com.quorvelt.desktop\\wireguard\\quorvelt-1a2b3c4d.conf",
    [
      "C:\\",
      "Users\\",
      "Anne\\",
      "AppData\\",
      "Roaming\\",
      "com.",
      "quorvelt.",
      "desktop\\",
      "wireguard\\",
      "quorvelt-",
      "1a2b3c4d.",
      "conf",
    ],
    "a Windows path: after each backslash",
  ],
])
  test(`separatedPieces: ${why}`, () => assert.deepEqual(separatedPieces(text), want));

for (const [text, want, why] of [
  ["ap-southeast-1", ["ap-", "southeast-", "1"], "a region: after each hyphen, before a digit too"],
  ["Singapore Primary Edge 100", ["Singapore Primary Edge 100"], "blanks are the engine's own breaks"],
  ["fra--edge", ["fra--", "edge"], "two hyphens stay together"],
])
  test(`hyphenatedPieces: ${why}`, () => assert.deepEqual(hyphenatedPieces(text), want));

for (const [text, want, why] of [
  [
    "12/16/2026, 10:54:08\u202fPM (36s ago)",
    ["12/16/2026, ", { keep: "10:54:08\u202fPM" }, " (", { keep: "36s ago" }, ")"],
    "a last seen time: the day period with its narrow no-break space, the age",
  ],
  ["3/10/2026, 9:05 AM", ["3/10/2026, ", { keep: "9:05 AM" }], "a plain blank before the day period"],
  ["16.12.2026, 22:54:08 (400d ago)", ["16.12.2026, ", { keep: "22:54:08" }, " (", { keep: "400d ago" }, ")"], "a 24-hour clock"],
  ["Activation: Ready (expires in 9m)", ["Activation: Ready (expires ", { keep: "in 9m" }, ")"], "an age ahead"],
  ["Latest service updates - Cached 3m ago", ["Latest service updates - Cached ", { keep: "3m ago" }], "an age without parentheses"],
  [
    "12/16/2027, 10:54:08 PM (in the future)",
    ["12/16/2027, ", { keep: "10:54:08 PM" }, " ", { keep: "(in the future)" }],
    "an age in the future, whole with its parentheses",
  ],
  ["Last seen in the future", ["Last seen ", { keep: "in the future" }], "an age in the future without parentheses"],
  ["Peer 198.51.100.20:51820", ["Peer 198.51.100.20:51820"], "an endpoint's port is no time of day"],
  ["Version 0.1.12 - 5 AMPS", ["Version 0.1.12 - 5 AMPS"], "no time, and AM only as a whole word"],
])
  test(`timeParts: ${why}`, () => assert.deepEqual(timeParts(text), want));

test("shownParts: cut as the whole text is cut, a kept part cut inside stays kept", () => {
  const parts = ["eu ", { keep: "198.51.100.20:51820" }, " (key...)"];
  assert.equal(shownParts(parts, 100), parts, "short enough: the same pieces");
  assert.deepEqual(shownParts(parts, 10), ["eu ", { keep: "198.51." }, "\u2026"]);
  assert.deepEqual(shownParts(parts, 3), ["eu ", "\u2026"]);
});
