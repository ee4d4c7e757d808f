import { test, mock } from "../../bounded_test.js";
import assert from "node:assert/strict";
import {
  parseEdgeQuery,
  selectEdges,
  sortedEdgeIndex,
  filterEdges,
  sortEdges,
  formatEdgeStatus,
  toCsvValue,
  buildEdgeCsv,
  edgeListErrorMessage,
} from "../../../src/features/edge_index.js";
import { edge } from "./edge_fixture.js";

// A small fleet in the order the control plane sent it.
const fleet = [
  edge({ id: "e1", name: "fra-1", region: "eu-central", status: "active", public_ip: "198.51.100.1", endpoint: "fra.example:51820" }),
  edge({ id: "e2", name: "fra-2", region: "eu-central", status: "down", stale: true }),
  edge({ id: "e3", name: "nyc-1", region: "us-east-1", status: " Active ", public_ip: "203.0.113.1" }),
  edge({ id: "e4", name: "nyc-2", region: "us-east-1", status: "", stale: false }),
  edge({ id: "e5", name: "ams-1", region: "EU-West", status: "unknown", stale: true }),
  edge({ id: "e6", name: "sto-1", region: "eu-north", status: "active", stale: true }),
];
const ids = (edges) => edges.map((e) => e.id).join(" ");

test("parseEdgeQuery: rules, last one wins, bare prefixes are text", () => {
  for (const [text, want, why] of [
    ["STALE Region:EU", { staleFilter: true, regionFilter: "eu" }, "keywords and prefixes in any case"],
    ["stale:yes fresh", { staleFilter: false }, "the later stale form wins"],
    ["stale:maybe", { textTokens: ["stale:maybe"] }, "an unknown stale form is text"],
    ["active status:down", { statusFilter: "down" }, "status: and the keyword share a slot"],
    ["status:down inactive", { statusFilter: "inactive" }, "and the other way round"],
    ["region:", { textTokens: ["region:"] }, "a prefix with nothing after it is text"],
    ["public_ip:203 ip:198", { ipFilter: "198" }, "both ip prefixes fill one slot"],
    ["id:e1 name:fra endpoint:51820", { idFilter: "e1", nameFilter: "fra", endpointFilter: "51820" }, "each prefix"],
    ["  fra   1 ", { textTokens: ["fra", "1"] }, "runs of blanks split tokens"],
  ]) {
    const query = parseEdgeQuery(text);
    const expected = {
      staleFilter: null,
      statusFilter: null,
      regionFilter: null,
      nameFilter: null,
      idFilter: null,
      endpointFilter: null,
      ipFilter: null,
      textTokens: [],
      ...want,
    };
    assert.deepEqual(query, expected, why);
  }
});

test("filterEdges: the filter language keeps the right edges in list order", () => {
  for (const [text, want, why] of [
    ["   ", "e1 e2 e3 e4 e5 e6", "blanks only is no filter"],
    ["STALE Region:EU", "e2 e5 e6", "stale edges whose region contains eu"],
    ["fresh", "e1 e3 e4", "fresh is not stale"],
    ["region:", "", "a bare prefix matches only its literal text"],
    ["active status:down", "e2", "the later status token wins"],
    ["inactive", "e2 e5", "inactive drops active and empty statuses"],
    ["unknown", "e5", "unknown is the status text, not an empty status"],
    ["status:active", "e1 e3 e6", "status is trimmed and lower-cased before comparing"],
    ["status:activ", "", "status compares whole texts"],
    ["status:stale", "", "status:stale tests the text, not the flag"],
    ["ip:203.0", "e3", "ip is a substring of public_ip"],
    ["fra 51820", "e1", "text tokens must all occur"],
    ["e4", "e4", "ids are searched as text"],
    ["nyc-1 e3", "e3", "tokens may hit different fields"],
  ])
    assert.equal(ids(filterEdges(fleet, text).filteredEdges), want, why);
  assert.equal(filterEdges(fleet, " Fra ").query, "fra", "the query is trimmed and lower-cased");
});

// A field filter looks in its own field only, wherever else its value occurs; the fields are
// found again after letters whose lower case is longer than themselves (İ becomes i and a dot).
const spread = [
  edge({ id: "x1", name: "İİİzmir-eu", region: "tr", endpoint: "10.0.0.1:51820", public_ip: "10.0.0.1" }),
  edge({ id: "eu-2", name: "plain", region: "eu-west", status: "Down", endpoint: "host:443", public_ip: "192.0.2.7" }),
  edge({ id: "x3", name: "last", status: "" }),
];
test("filterEdges: each field filter finds its value in that field only", () => {
  for (const [text, want, why] of [
    ["name:eu", "x1", "not the id or region of eu-2"],
    ["id:eu", "eu-2", "not the name of x1"],
    ["region:eu", "eu-2", "the region alone"],
    ["ip:51820", "", "the port is in the endpoint, not the ip"],
    ["endpoint:51820", "x1", "the endpoint itself"],
    ["ip:192.0.2.7", "eu-2", "a whole ip"],
    ["id:x3", "x3", "the last field of the last edge"],
    ["last", "x3", "a text token in the last edge"],
    ["zmir", "x1", "the rest of a name after İ"],
    ["i\u0307zmir", "x1", "İ lower-cased"],
    ["id:x1", "x1", "the id of an edge named with İ"],
    ["plain", "eu-2", "the name of the edge after it"],
    ["down", "eu-2", "a text token in the status"],
    ["name:plain id:eu-2", "eu-2", "two field filters of one edge"],
    ["name:plain id:x1", "", "two field filters of different edges"],
  ])
    assert.equal(ids(filterEdges(spread, text).filteredEdges), want, why);
});

test("sortEdges: fresh before stale, active before others, latest first, then region and name", () => {
  const sorted = sortEdges([
    edge({ id: "stale-active", stale: true, status: "active", last_seen: "2026-01-02T00:00:00Z" }),
    edge({ id: "down-new", status: "down", last_seen: "2026-01-03T00:00:00Z" }),
    edge({ id: "active-old", last_seen: "2026-01-01T00:00:00Z" }),
    edge({ id: "active-new", last_seen: "2026-01-02T00:00:00+01:00" }),
    edge({ id: "active-unreadable-beta", region: "Beta", last_seen: "12" }),
    edge({ id: "active-missing-alpha", region: "alpha" }),
    edge({ id: "padded", status: " active", last_seen: "2026-01-04T00:00:00Z" }),
  ]);
  assert.equal(ids(sorted), "active-new active-old active-missing-alpha active-unreadable-beta padded down-new stale-active");
});

test("sortEdges: names decide within a region, ties keep their order, the argument is kept", () => {
  const input = [
    edge({ id: "b", region: "r", name: "beta" }),
    edge({ id: "a", region: "r", name: "Alpha" }),
    edge({ id: "twin-1", region: "r", name: "same" }),
    edge({ id: "twin-2", region: "r", name: "same" }),
  ];
  assert.equal(ids(sortEdges(input)), "a b twin-1 twin-2");
  assert.equal(ids(input), "b a twin-1 twin-2", "the argument is left unchanged");
  assert.deepEqual(sortEdges(null), []);
  assert.deepEqual(sortEdges({ edges: [] }), []);
});

test("sortEdges: regions that collate equal make edges equal, whatever their names", () => {
  // U+00E9 and e with a combining acute accent are different texts that collate equal.
  const input = [
    edge({ id: "composed-b", region: "\u00e9", name: "b" }),
    edge({ id: "decomposed-a", region: "e\u0301", name: "a" }),
    edge({ id: "composed-a", region: "\u00e9", name: "a" }),
  ];
  assert.equal(ids(sortEdges(input.slice(0, 2))), "composed-b decomposed-a", "the order they came in, not the names'");
  assert.equal(ids(sortEdges([input[0], input[2]])), "composed-a composed-b", "the names decide within one region text");
});

test("sortEdges: names with tails of digits in the collator's order, shortcut or not", () => {
  // Each pair the same up to a tail: digits alone (ordered by the digits), and tails where letters,
  // a non-ASCII character or a combining mark before the digits leave the order to the collator.
  const names = [
    "Edge eu 10",
    "Edge eu 9",
    "Edge eu",
    "Edge eu 9a",
    "edge eu 9",
    "Edge eu 09",
    "Edge eu ",
    "Edge \u00e9 2",
    "Edge e\u0301 1",
    "12",
    "1",
    "Edge eu 9b",
    "Edge eu 9 ",
  ];
  const input = names.map((name, i) => edge({ id: `n${i}`, region: "r", name }));
  const collator = new Intl.Collator();
  const want = input
    .map((e, i) => ({ e, i }))
    .sort((a, b) => collator.compare(a.e.name, b.e.name) || a.i - b.i)
    .map(({ e }) => e);
  assert.equal(ids(sortEdges(input)), ids(want));
});

// The edges of one run (equal in every key but the name) are ordered by their names' digit tails
// without the comparator when the whole run is one prefix followed by ASCII digits; any other run
// goes to the comparator. Either way the order is the collator's, ties in the order they came.
test("sortEdges: a run of names, one prefix and digit tails or not, in the collator's order", () => {
  const collator = new Intl.Collator();
  for (const [names, why] of [
    [["Edge eu 10", "Edge eu 9", "Edge eu 1", "Edge eu 100", "Edge eu 2", "Edge eu 19"], "tails of one to three digits"],
    [["n 09", "n 9", "n 0", "n 00", "n 90", "n 089", "n 8"], "leading zeros and zeros alone"],
    [["n 7", "n 7", "n 12", "n 7", "n 1"], "equal names keep the order they came in"],
    [["Edge eu ", "Edge eu 3", "Edge eu ", "Edge eu 21"], "a name that is the prefix alone comes first"],
    [["12", "1", "", "2", "102", "0"], "no prefix: digits alone, and an empty name"],
    [["edge 2", "Edge 1", "EDGE 3", "edge 10"], "prefixes that differ in case: the collator decides"],
    [["Edge \u00e9 2", "Edge \u00e9 10", "Edge \u00e9 1"], "a prefix ending in a non-ASCII character"],
    [["Kante \u00fc1", "Kante \u00fc10", "Kante \u00fc9"], "a non-ASCII character right before the digits"],
    [["Edge eu 10", "Edge eu 9a", "Edge eu 9", "Edge eu 1b"], "a name with letters after its digits"],
    [["Edge eu 5", "Edge us 10", "Edge eu 40", "Edge us 3"], "two prefixes in one run"],
    [["n 12345678901234567", "n 9", "n 12345678901234568", "n 1234567890123456"], "tails too long for a number"],
    [["\u0661\u0662", "\u0669", "\u0661"], "digits other than ASCII ones"],
    [["port 1:2", "port 1:10", "port 10", "port 1:", "port 9", "port 2"], "a colon, the character after the digits"],
    [["port 1/3", "port 1/", "port 13", "port 1", "port 10/"], "a slash, the character before the digits"],
  ]) {
    const input = names.map((name, i) => edge({ id: `n${i}`, region: "r", name }));
    const want = input
      .map((e, i) => ({ e, i }))
      .sort((a, b) => collator.compare(a.e.name, b.e.name) || a.i - b.i)
      .map(({ e }) => e.id);
    assert.equal(ids(sortEdges(input)), want.join(" "), why);
  }
  // A large fleet's runs: names of eight regions, each edge in a run of its own status and time.
  const fleetOfRuns = Array.from({ length: 3000 }, (_, i) =>
    edge({
      id: `e${i}`,
      name: `Edge r${i % 8} ${Math.floor(i / 8) + 1}`,
      region: `r${i % 8}`,
      last_seen: `2026-01-01T00:00:${String(i % 7).padStart(2, "0")}Z`,
    }),
  );
  const want = fleetOfRuns
    .map((e, i) => ({ e, i }))
    .sort(
      (a, b) =>
        b.e.last_seen.localeCompare(a.e.last_seen) ||
        collator.compare(a.e.region, b.e.region) ||
        collator.compare(a.e.name, b.e.name) ||
        a.i - b.i,
    )
    .map(({ e }) => e.id);
  assert.equal(ids(sortEdges(fleetOfRuns)), want.join(" "), "a fleet of many runs");
});

test("filterEdges: field filters find fields on either side of where the index joins its text", () => {
  // The search text is joined a few hundred edges at a time: fields near every such join are found
  // in their own field and edge.
  const many = Array.from({ length: 700 }, (_, i) =>
    edge({ id: `id-${i}-x`, name: `name-${i}-x`, endpoint: `host-${i}-x:1`, public_ip: `ip-${i}-x`, region: "r" }),
  );
  for (const i of [0, 255, 256, 257, 511, 512, 699]) {
    for (const [prefix, field] of [
      ["name:", "name"],
      ["id:", "id"],
      ["endpoint:", "host"],
      ["ip:", "ip"],
    ])
      assert.equal(ids(filterEdges(many, `${prefix}${field}-${i}-x`).filteredEdges), `id-${i}-x`, `${prefix} of edge ${i}`);
    assert.equal(ids(filterEdges(many, `-${i}-x`).filteredEdges), `id-${i}-x`, `text of edge ${i}`);
  }
  assert.equal(ids(filterEdges(many, "x:1 ip-0-").filteredEdges), "id-0-x", "tokens across fields of one edge");
});

test("filterEdges: a field whose lower case is longer moves every field after it", () => {
  // İ lower-cases to two characters: the piece of the search text that holds it is longer than its
  // fields were, and so is each field's place after it, in that piece and in the next ones.
  const many = Array.from({ length: 700 }, (_, i) =>
    edge({
      id: `id-${i}-x`,
      name: i === 300 || i === 301 ? `${"\u0130".repeat(6)}name-${i}-x` : `name-${i}-x`,
      endpoint: `host-${i}-x:1`,
      public_ip: `ip-${i}-x`,
      region: "r",
    }),
  );
  for (const [text, want, why] of [
    ["name:i\u0307name-300", "id-300-x", "the longer field itself"],
    ["name:name-300-x", "id-300-x", "the end of the longer field"],
    ["id:id-300-x", "id-300-x", "a field after it in its edge"],
    ["name:name-301-x", "id-301-x", "the next edge's longer field"],
    ["ip:ip-301-x", "id-301-x", "a field after two longer ones"],
    ["endpoint:host-302-x", "id-302-x", "the edge after them"],
    ["id:id-511-x", "id-511-x", "the piece's last edge"],
    ["name:512-x", "id-512-x", "the end of a name in the next piece"],
    ["ip:ip-699-x", "id-699-x", "the last edge"],
    ["name:x:1", "", "a name filter finds no endpoint"],
    ["i\u0307 id-300-", "id-300-x", "text tokens in the longer field and another"],
  ])
    assert.equal(ids(filterEdges(many, text).filteredEdges), want, why);
});

test("formatEdgeStatus: label and tone", () => {
  for (const [status, stale, label, tone] of [
    ["active", true, "stale", "warn"],
    ["  ", false, "unknown", "warn"],
    [null, false, "unknown", "warn"],
    [" Active ", false, "active", "ok"],
    ["Degraded", false, "degraded", "error"],
  ])
    assert.deepEqual(formatEdgeStatus(status, stale), { label, tone }, String(status));
});

test("filterEdges: the count line and the region line", () => {
  const many = ["a", "b", "b", "c", "d", "e", "f", "", "  "].map((region, i) => edge({ id: `x${i}`, region }));
  for (const [edges, text, counts, regions, why] of [
    [[], "", "--", "--", "no edges at all"],
    [
      fleet,
      "",
      "Total 6 | Active 2 | Stale 3",
      "Regions: eu-central (2) | us-east-1 (2) | EU-West (1) | eu-north (1)",
      "a padded Active is not counted as active",
    ],
    [
      fleet,
      "stale region:eu",
      "Showing 3 of 6 | Active 1 | Stale 3",
      "Regions (filtered): eu-central (1) | EU-West (1) | eu-north (1)",
      "a stale active edge counts under both",
    ],
    [fleet, "e", "Showing 6 of 6 | Active 2 | Stale 3", null, "a query that keeps everything still says Showing"],
    [fleet, "region:", "No matches (total 6)", "Regions: --", "nothing matches: no region to list, filtered or not"],
    [
      many,
      "",
      null,
      "Regions: b (2) | unknown (2) | a (1) | c (1) | +3 more",
      "equal counts keep their first occurrence; blank regions are unknown",
    ],
  ]) {
    const { countLine, regionLine } = filterEdges(edges, text);
    if (counts !== null) assert.equal(countLine, counts, why);
    if (regions !== null) assert.equal(regionLine, regions, why);
  }
});

// White space is Unicode's White_Space property: U+0085 (next line) and U+3000 are white space,
// U+FEFF (which JavaScript's trim and \s take) and U+200B are not.
test("filter, status and region key: trimmed and split at White_Space only", () => {
  const query = (text) => ({ ...parseEdgeQuery(text) });
  for (const [text, want, why] of [
    ["fra\u0085nyc", { textTokens: ["fra", "nyc"] }, "U+0085 splits"],
    ["\u3000stale\u2029", { staleFilter: true }, "ideographic space and paragraph separator trim"],
    ["\ufefffra", { textTokens: ["\ufefffra"] }, "U+FEFF is part of the token"],
    ["fra\u200bnyc", { textTokens: ["fra\u200bnyc"] }, "U+200B does not split"],
  ])
    assert.deepEqual(
      query(text),
      {
        staleFilter: null,
        statusFilter: null,
        regionFilter: null,
        nameFilter: null,
        idFilter: null,
        endpointFilter: null,
        ipFilter: null,
        textTokens: [],
        ...want,
      },
      why,
    );
  const odd = [
    edge({ id: "n1", region: "\u0085", status: "\u0085Active\u0085" }),
    edge({ id: "b1", region: "\ufeff", status: "\ufeffactive" }),
  ];
  assert.equal(ids(filterEdges(odd, "status:active").filteredEdges), "n1", "a status padded with U+0085 is active");
  assert.equal(ids(filterEdges(odd, "\u0085").filteredEdges), "n1 b1", "U+0085 alone is no filter");
  assert.equal(filterEdges(odd, "\u0085 N1\u0085").query, "n1", "the query is trimmed of U+0085");
  assert.equal(ids(filterEdges(odd, "\ufeff").filteredEdges), "b1", "U+FEFF alone is a text token");
  assert.equal(filterEdges(odd, "").regionLine, "Regions: unknown (1) | \ufeff (1)", "a region of U+0085 is unknown, one of U+FEFF is not");
  assert.deepEqual(formatEdgeStatus("\u0085active", false), { label: "active", tone: "ok" });
  assert.deepEqual(formatEdgeStatus("\ufeffactive", false), { label: "\ufeffactive", tone: "error" });
});

test("toCsvValue: quoting", () => {
  for (const [value, want, why] of [
    [null, "", "missing"],
    [undefined, "", "missing"],
    ["plain", "plain", "unchanged"],
    ["  padded", "  padded", "blanks alone never quote"],
    ["a,b", '"a,b"', "comma"],
    ['say "hi"', '"say ""hi"""', "quotes doubled"],
    ["line\nbreak", '"line\nbreak"', "line feed"],
    ["cr\rhere", '"cr\rhere"', "carriage return"],
    [false, "false", "other values as text"],
  ])
    assert.equal(toCsvValue(value), want, why);
});

test("buildEdgeCsv: the exact text for a small fleet", () => {
  mock.timers.enable({ apis: ["Date"], now: Date.parse("2026-03-01T12:00:00Z") });
  try {
    const csv = buildEdgeCsv([
      edge({
        id: "e1",
        name: "Frankfurt, DE",
        region: "eu-central",
        status: " Active ",
        public_ip: "198.51.100.1",
        endpoint: "fra.example:51820",
        last_seen: "2026-03-01T11:58:30Z",
      }),
      edge({ id: "e2", name: 'the "big" one', region: "us\neast", status: "down", last_seen: "yesterday", stale: true }),
      edge({ id: "e3", name: "  spaced", region: "", status: "", public_ip: null, endpoint: null, last_seen: null }),
    ]);
    assert.equal(
      csv,
      [
        "id,name,region,status,public_ip,endpoint,last_seen,last_seen_age,stale",
        'e1,"Frankfurt, DE",eu-central, Active ,198.51.100.1,fra.example:51820,2026-03-01T11:58:30Z,1m ago,no',
        'e2,"the ""big"" one","us\neast",down,,,yesterday,,yes',
        "e3,  spaced,,,,,,,no",
      ].join("\n"),
    );
  } finally {
    mock.timers.reset();
  }
});

test("edgeListErrorMessage: a plain substring test", () => {
  for (const [error, want] of [
    ["edge list failed: 401 Unauthorized {}", "Admin token invalid"],
    ["edge list failed: 403 Forbidden ", "Admin token invalid"],
    ["request failed: error sending request for url (http://127.0.0.1:4010/v1/edges)", "Admin token invalid"],
    ["something UNAUTHORIZED happened", "Admin token invalid"],
    ["edge list failed: 500 Internal Server Error oops", "Edge list unavailable"],
    ["control plane url is required", "Edge list unavailable"],
  ])
    assert.equal(edgeListErrorMessage(error), want, error);
});

test("sortEdges: each edge's last_seen is read once per sort, not once per comparison", () => {
  // Many edges share a time, so the later keys decide often.
  const many = Array.from({ length: 1000 }, (_, i) =>
    edge({
      id: `e${i}`,
      name: `n${i % 7}`,
      region: ["b", "a", "c"][i % 3],
      status: i % 5 ? "active" : "down",
      stale: i % 11 === 0,
      last_seen: `2026-01-01T00:${String(i % 60).padStart(2, "0")}:00Z`,
    }),
  );
  const parse = mock.method(Date, "parse");
  try {
    const sorted = sortEdges(many);
    assert.equal(sorted.length, many.length);
    assert.ok(parse.mock.callCount() <= many.length, `Date.parse ran ${parse.mock.callCount()} times for ${many.length} edges`);
  } finally {
    parse.mock.restore();
  }
});

// The filter and the sort read a list through an index built once per list. Here they are held
// to the rules read plainly, one edge or one pair at a time, on a fleet of awkward texts: case,
// blanks, empty and missing fields, İ (whose lower case is longer), sigma, collation-equal regions.
test("filterEdges and sortEdges agree with the rules read edge by edge, on a random fleet", () => {
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const pick = (list) => list[Math.floor(random() * list.length)];
  const pieces = ["a", "E", "eu", "EU", "us-east", "Σ", "ς", "İ", "i", "-", "1", ":", " ", "\t", "stale", "Active", "down", "é", "e\u0301"];
  const text = () => Array.from({ length: Math.floor(random() * 4) }, () => pick(pieces)).join("");
  const value = () => (random() < 0.1 ? pick([null, undefined, 5]) : text());
  const randomEdge = () => ({
    id: value(),
    name: value(),
    region: random() < 0.5 ? pick(["eu", "EU", " us ", "", "\u00e9", "e\u0301"]) : value(),
    public_ip: value(),
    endpoint: value(),
    status: random() < 0.5 ? pick(["active", " Active ", "down", "", "unknown"]) : value(),
    last_seen: pick(["2026-03-10T11:59:00Z", "2026-03-10T11:59:00.000Z", "2026-03-10T11:58:00Z", "", "12", null]),
    stale: random() < 0.3,
  });
  const textOf = (value) => (value === null || value === undefined ? "" : String(value));
  const lower = (value) => textOf(value).toLowerCase();
  const passes = (e, q) => {
    const status = lower(e.status).trim();
    if (q.staleFilter !== null && (e.stale === true) !== q.staleFilter) return false;
    if (q.statusFilter !== null && (status === "" || (q.statusFilter === "inactive" ? status === "active" : status !== q.statusFilter)))
      return false;
    for (const [filter, field] of [
      ["regionFilter", "region"],
      ["nameFilter", "name"],
      ["idFilter", "id"],
      ["endpointFilter", "endpoint"],
      ["ipFilter", "public_ip"],
    ])
      if (q[filter] !== null && !lower(e[field]).includes(q[filter])) return false;
    const haystack = ["name", "region", "status", "endpoint", "public_ip", "id"].map((field) => lower(e[field])).join(" ");
    return q.textTokens.every((token) => haystack.includes(token));
  };
  const collator = new Intl.Collator();
  const time = (e) => (typeof e.last_seen === "string" && /^\d{4}-/.test(e.last_seen) ? Date.parse(e.last_seen) : 0);
  const compare = (a, b) => {
    const [x, y] = [a.edge, b.edge];
    const active = (e) => lower(e.status) === "active";
    const region = (e) => textOf(e.region);
    const name = (e) => textOf(e.name);
    if (x.stale !== y.stale) return x.stale ? 1 : -1;
    if (active(x) !== active(y)) return active(x) ? -1 : 1;
    if (time(x) !== time(y)) return time(y) - time(x);
    if (region(x) !== region(y)) return collator.compare(region(x), region(y)) || a.index - b.index;
    return collator.compare(name(x), name(y)) || a.index - b.index;
  };
  const queries = [
    "stale",
    "fresh",
    "status:active",
    "inactive",
    "unknown",
    "region:eu",
    "region:",
    "name:a",
    "id:1",
    "endpoint:-",
    "ip:İ",
    "e",
    "ς",
    "σ",
    "i\u0307",
    ":",
    "us-",
  ];
  for (let round = 0; round < 200; round++) {
    const fleet = Array.from({ length: Math.floor(random() * 30) }, randomEdge);
    const sorted = sortEdges(fleet);
    const expected = fleet
      .map((edge, index) => ({ edge, index }))
      .sort(compare)
      .map(({ edge }) => edge);
    assert.deepEqual(
      sorted.map((e) => fleet.indexOf(e)),
      expected.map((e) => fleet.indexOf(e)),
      `sort, round ${round}`,
    );
    for (let k = 0; k < 5; k++) {
      const query = Array.from({ length: 1 + Math.floor(random() * 3) }, () => pick(queries)).join(" ");
      const want = sorted.filter((e) => passes(e, parseEdgeQuery(query)));
      assert.deepEqual(filterEdges(sorted, query).filteredEdges, want, `filter ${JSON.stringify(query)}, round ${round}`);
    }
  }
});

test("selectEdges: a text typed on from the last gives what a fresh selection gives", () => {
  // Each step of a sequence is selected on one index, after the step before it (a text that
  // narrows the last is then looked for among the last one's edges), and on a fresh index.
  const regions = ["us-east-1", "us-west-2", "eu-west-1", "eu-central-1", "ap-southeast-1", "ap-northeast-1", "sa-east-1", "EU-North"];
  const statuses = ["active", "down", " Active ", "draining", "", "unknown"];
  const many = Array.from({ length: 700 }, (_, i) =>
    edge({
      id: `edge-${String(i + 1).padStart(4, "0")}`,
      name: i % 50 === 7 ? `\u0130stanbul ${i}` : `Edge ${regions[i % 8]} ${Math.floor(i / 8) + 1}`,
      region: regions[i % 8],
      public_ip: `198.18.${Math.floor(i / 256)}.${i % 256}`,
      endpoint: i % 9 === 4 ? "" : `198.18.${Math.floor(i / 256)}.${i % 256}:51820`,
      status: statuses[i % 7 === 3 ? 1 : i % 11 === 2 ? 3 : i % 19 === 5 ? 4 : i % 23 === 1 ? 5 : i % 5 === 0 ? 2 : 0],
      stale: i % 13 === 7,
    }),
  );
  const list = sortedEdgeIndex(many);
  const typed = (text) => Array.from(text, (_, at) => text.slice(0, at + 1));
  const sequences = [
    typed("region:eu-west"),
    typed("status:down"),
    typed("status:inactive"),
    typed("stale edge 1"),
    typed("fresh w"),
    typed("ip:198.18.1.1"),
    typed("public_ip:198.18.2"),
    typed("endpoint:.2.1"),
    typed("name:edge eu 7"),
    typed("id:edge-01 name:1"),
    typed("eu-w"),
    typed("drain"),
    typed("acti"),
    typed("i\u0307stan"),
    typed("stanbul 5"),
    typed("1 2 3"),
    ["w", "we", "wes", "west", "wes", "we", "w", "", "e"],
    ["edge", "edge e", "edge eu", "edge eu-", "edge eu-c", "eu-c", "eu-c 4", "eu-c 4 region:eu", "eu-c 4 region:eu-"],
    ["region:", "region:e", "region:eu", "region:eu name:1", "region:eu name:12", "region:eu name:2"],
    ["stale", "stale:", "stale:y", "stale:yes", "stale:yes x", "stale:yes 4"],
    ["stale", "fresh", "stale e", "fresh e", "stale:no e", "stale:yes e"],
    ["inactive", "inactive d", "inactive do", "status:down do", "status:down dow"],
    ["ip:1", "ip:19", "ip:198.18.0.", "ip:198.18.0.1", "ip:198.18.0.10", "ip:198.18.0.1", "ip:198.18.0.19"],
  ];
  for (const steps of sequences) {
    selectEdges(list, "");
    for (const text of steps) {
      const got = selectEdges(list, text);
      const want = selectEdges(sortedEdgeIndex(many), text);
      const why = `${JSON.stringify(text)} after ${JSON.stringify(steps.slice(0, steps.indexOf(text)))}`;
      assert.deepEqual(Array.from(got.places), Array.from(want.places), why);
      assert.equal(got.countLine, want.countLine, why);
      assert.equal(got.regionLine, want.regionLine, why);
    }
  }
});

test("selectEdges: a field filter typed on finds its longer value wherever it first lies in the field", () => {
  // Each key of a field filter looks only where the shorter value matched, and on inside the same
  // field; these fields hold the longer value further on, only in the next field, or not at all.
  const fleet = [
    edge({ id: "a", public_ip: "1.19.198", endpoint: "19" }),
    edge({ id: "198", public_ip: "19", endpoint: "198" }),
    edge({ id: "c", name: "\u0130\u0130 198", public_ip: "9.19.1980" }),
    edge({ id: "d", public_ip: "198" }),
    edge({ id: "e", public_ip: "", endpoint: "19.198:1" }),
    ...Array.from({ length: 600 }, (_, i) => edge({ id: `f${i}`, name: i % 3 ? "\u0130" : "x", public_ip: `${i % 7}.19${i % 5}.${i}` })),
  ];
  const typed = (text) => Array.from(text, (_, at) => text.slice(0, at + 1));
  for (const steps of [
    typed("ip:198"),
    typed("ip:19.198"),
    typed("endpoint:19.198:1"),
    typed("id:198"),
    typed("name:\u0130\u0130 198"),
    ["ip:19", "ip:19 region:x", "ip:198", "ip:1980", "ip:19", "ip:191"],
    ["stale ip:1", "ip:1", "ip:19", "fresh ip:19", "fresh ip:192", "ip:192.", "ip:192.1"],
  ]) {
    const list = sortedEdgeIndex(fleet);
    selectEdges(list, "");
    for (const text of steps) {
      const got = selectEdges(list, text);
      const want = selectEdges(sortedEdgeIndex(fleet), text);
      const why = `${JSON.stringify(text)} after ${JSON.stringify(steps.slice(0, steps.indexOf(text)))}`;
      assert.deepEqual(Array.from(got.places), Array.from(want.places), why);
      assert.equal(got.countLine, want.countLine, why);
    }
  }
});
