import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import {
  shouldRefreshToken,
  tokenExpiryTone,
  heartbeatTone,
  formatEdgeCandidates,
  edgeCandidateParts,
} from "../../../src/features/device.js";

const now = Date.parse("2030-06-01T12:00:00.000Z");
const at = (offsetMs) => new Date(now + offsetMs).toISOString();

for (const [expiresAt, want, why] of [
  [at(30 * 60_000), false, "exactly 30 minutes ahead: no refresh"],
  [at(30 * 60_000 - 1), true, "one millisecond less: refresh"],
  [at(31 * 60_000), false, "31 minutes ahead"],
  [at(29 * 60_000), true, "29 minutes ahead"],
  [at(-1000), true, "in the past"],
  ["", true, "empty"],
  [undefined, true, "absent"],
  ["soon", true, "does not parse"],
])
  test(`shouldRefreshToken: ${why}`, () => assert.equal(shouldRefreshToken(expiresAt, now), want));

for (const [expiresAt, want, why] of [
  [at(30 * 60_000), "warn", "exactly 30 minutes ahead is already a warning"],
  [at(30 * 60_000 + 1), "", "just over 30 minutes: no tone"],
  [at(1), "warn", "just ahead"],
  [at(0), "error", "now"],
  [at(-60_000), "error", "past"],
  ["soon", "", "does not parse"],
  [null, "", "missing"],
])
  test(`tokenExpiryTone: ${why}`, () => assert.equal(tokenExpiryTone(expiresAt, now), want));

for (const [beat, want, why] of [
  [at(-120_000), "", "exactly 120 s ago"],
  [at(-120_001), "warn", "one millisecond older"],
  [at(-5000), "", "fresh"],
  [null, "", "no heartbeat yet"],
  ["garbage", "", "does not parse"],
])
  test(`heartbeatTone: ${why}`, () => assert.equal(heartbeatTone(beat, now), want));

for (const [config, want, why] of [
  [
    {
      edge_candidates: [
        { id: "a", region: "eu-west-1", endpoint: "127.0.0.1:1", public_key: "ABCDEFGHIJKLMNOP" },
        { id: "b", region: null, endpoint: "127.0.0.2:2", public_key: null },
      ],
    },
    "eu-west-1 127.0.0.1:1 (ABCDEFGHIJ...), unknown 127.0.0.2:2 (no-key)",
    "edge candidates in order",
  ],
  [
    { edge_candidates: [], endpoint_candidates: ["127.0.0.1:1", "127.0.0.2:2"] },
    "127.0.0.1:1, 127.0.0.2:2",
    "empty edge list falls back to endpoint candidates",
  ],
  [{ edge_candidates: null, endpoint_candidates: [] }, "--", "nothing listed"],
  [null, "--", "no configuration"],
])
  test(`formatEdgeCandidates: ${why}`, () => assert.equal(formatEdgeCandidates(config), want));

// Each endpoint of the candidates line is a piece of its own, which the page keeps on one line.
for (const [config, want, why] of [
  [
    {
      edge_candidates: [
        { region: "eu-west-1", endpoint: "198.51.100.20:51820", public_key: "p2tKQ7f9mQhI1qQ0" },
        { endpoint: "", public_key: null },
      ],
    },
    ["eu-west-1 ", { keep: "198.51.100.20:51820" }, " (p2tKQ7f9mQ...)", ", unknown ", "--", " (no-key)"],
    "edge candidates; a missing endpoint is no piece to keep",
  ],
  [
    { edge_candidates: [], endpoint_candidates: ["203.0.113.10:51820", "203.0.113.11:51820"] },
    [{ keep: "203.0.113.10:51820" }, ", ", { keep: "203.0.113.11:51820" }],
    "endpoint texts",
  ],
  [null, ["--"], "no configuration"],
])
  test(`edgeCandidateParts: ${why}`, () => assert.deepEqual(edgeCandidateParts(config), want));
