import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { regionSuggestions, edgeDrawerView } from "../../../src/features/edges.js";
import { edge } from "./edge_fixture.js";

test("regionSuggestions: trimmed, unique, code-unit order", () => {
  assert.deepEqual(
    regionSuggestions({
      regions: [
        { region: "alpha" },
        { region: " Beta " },
        { region: "Beta" },
        { region: "" },
        { region: "   " },
        { region: null },
        null,
        { region: "beta" },
        { region: "Zeta" },
      ],
    }),
    ["Beta", "Zeta", "alpha", "beta"],
  );
  assert.deepEqual(regionSuggestions(null), []);
  assert.deepEqual(regionSuggestions({ regions: null }), []);
});

test("edgeDrawerView: an edge without endpoint copies its public IP", () => {
  const view = edgeDrawerView(edge({ id: "e9", name: "", region: "eu", public_ip: "203.0.113.9", status: "down" }));
  assert.equal(view.title, "Edge detail");
  assert.equal(view.subtitle, "eu | 203.0.113.9 | Status: down");
  assert.equal(view.endpoint, "--");
  assert.equal(view.copyEndpoint, "203.0.113.9");
  assert.equal(view.stale, "no");
  assert.equal(view.lastSeen, "--");
  assert.equal(edgeDrawerView(edge({ stale: true })).subtitle, "Status: stale");
  assert.equal(edgeDrawerView(null).copyId, "");
});

// The subtitle's pieces: each "|" stays with the part after it, so that no line ends with one, and
// the address is one piece.
for (const [fields, want, why] of [
  [
    { region: "ap-southeast-1", endpoint: "198.18.200.254:51820" },
    ["ap-southeast-1", " ", { keep: "| 198.18.200.254:51820" }, " ", { keep: "| Status: active" }],
    "region, endpoint and status",
  ],
  [{ public_ip: "203.0.113.9" }, [{ keep: "203.0.113.9" }, " ", { keep: "| Status: active" }], "no region: the address first"],
  [{ region: "eu" }, ["eu", " ", { keep: "| Status: active" }], "no address"],
  [{}, ["Status: active"], "the status alone"],
])
  test(`edgeDrawerView: subtitle pieces, ${why}`, () => {
    const view = edgeDrawerView(edge(fields));
    assert.deepEqual(view.subtitleParts, want);
    assert.equal(view.subtitle, want.map((part) => (typeof part === "string" ? part : part.keep)).join(""));
  });
