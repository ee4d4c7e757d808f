import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { detectionCandidates, isLocalAddress } from "../../../src/features/address.js";

for (const [current, want, why] of [
  ["http://127.0.0.1:18080", ["http://127.0.0.1:18080", "http://localhost:8080", "http://localhost:18080"], "current equals candidate 3"],
  [
    "http://localhost:18080/",
    ["http://localhost:18080/", "http://localhost:8080", "http://localhost:18080", "http://127.0.0.1:18080"],
    "a trailing slash is a different text",
  ],
  [
    "http://LOCALHOST:9000",
    ["http://LOCALHOST:9000", "http://localhost:8080", "http://localhost:18080", "http://127.0.0.1:18080"],
    "letter case differs",
  ],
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
