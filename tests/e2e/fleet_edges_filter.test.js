// The real program with the local control plane serving 2,000 edges: the filter, the count line,
// the region line and the order of the rows, in the program's own engine, against the rules read
// plainly here from the same list as the control plane sends it.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { waitFor, postJson } from "./harness.js";
import { startBeside } from "./fixtures.js";

const fleetSize = 2000;
let app;
let program;
let api;

before(async () => {
  const seed = async ({ api }) => assert.equal((await postJson(`${api}/dev/edges/seed`, { count: fleetSize })).status, 200);
  app = await startBeside({ seed });
  ({ program, api } = app);
});

after(() => app?.stop());

const setField = (id, value) =>
  program.evaluate(`(() => {
  const field = document.getElementById(${JSON.stringify(id)});
  field.value = ${JSON.stringify(value)};
  field.dispatchEvent(new Event("input", { bubbles: true }));
  return true;
})()`);

// The rules, one edge at a time: the filter language, the sort, the count and region lines.
const text = (value) => (value === null || value === undefined ? "" : String(value));
function passes(edge, query) {
  const tokens = query.split(/\s+/).filter(Boolean);
  const status = text(edge.status).toLowerCase().trim();
  const fields = ["name", "region", "status", "endpoint", "public_ip", "id"].map((key) => text(edge[key]).toLowerCase());
  let stale = null;
  let statusFilter = null;
  const prefixed = [];
  const words = [];
  for (const token of tokens) {
    const prefix = ["status:", "region:", "name:", "id:", "endpoint:", "ip:", "public_ip:"].find(
      (name) => token.startsWith(name) && token.length > name.length,
    );
    if (["stale", "stale:true", "stale:yes"].includes(token)) stale = true;
    else if (["fresh", "stale:false", "stale:no"].includes(token)) stale = false;
    else if (prefix === "status:") statusFilter = token.slice(prefix.length);
    else if (prefix) prefixed.push([prefix === "ip:" ? "public_ip" : prefix.slice(0, -1), token.slice(prefix.length)]);
    else if (["active", "inactive", "unknown"].includes(token)) statusFilter = token;
    else words.push(token);
  }
  if (stale !== null && (edge.stale === true) !== stale) return false;
  if (statusFilter !== null && (status === "" || (statusFilter === "inactive" ? status === "active" : status !== statusFilter)))
    return false;
  for (const [key, value] of prefixed) if (!text(edge[key]).toLowerCase().includes(value)) return false;
  return words.every((word) => fields.some((field) => field.includes(word)));
}

const collator = new Intl.Collator("en");
function sorted(edges) {
  const active = (edge) => text(edge.status).toLowerCase() === "active";
  return edges
    .map((edge, index) => ({ edge, index }))
    .sort(({ edge: x, index: i }, { edge: y, index: j }) => {
      if (x.stale !== y.stale) return x.stale ? 1 : -1;
      if (active(x) !== active(y)) return active(x) ? -1 : 1;
      const seen = Date.parse(y.last_seen) - Date.parse(x.last_seen);
      if (seen !== 0) return seen;
      if (x.region !== y.region) return collator.compare(x.region, y.region) || i - j;
      return collator.compare(x.name, y.name) || i - j;
    })
    .map(({ edge }) => edge);
}

function lines(edges, shown, query) {
  const active = shown.filter((edge) => text(edge.status).toLowerCase() === "active").length;
  const stale = shown.filter((edge) => edge.stale === true).length;
  const count =
    shown.length === 0
      ? `No matches (total ${edges.length})`
      : `${query === "" ? `Total ${edges.length}` : `Showing ${shown.length} of ${edges.length}`} | Active ${active} | Stale ${stale}`;
  const regions = new Map();
  for (const edge of shown) {
    const key = text(edge.region).trim() || "unknown";
    regions.set(key, (regions.get(key) ?? 0) + 1);
  }
  const ranked = [...regions].sort((a, b) => b[1] - a[1]);
  const head = query === "" ? "Regions:" : "Regions (filtered):";
  const list = ranked
    .slice(0, 4)
    .map(([region, n]) => `${region} (${n})`)
    .join(" | ");
  const region = ranked.length === 0 ? "Regions: --" : `${head} ${list}${ranked.length > 4 ? ` | +${ranked.length - 4} more` : ""}`;
  return { count, region };
}

test("filtering 2,000 edges in the program's engine: counts, regions and rows as the rules say", async () => {
  await setField("cp-url", api);
  await setField("admin-token", "dev-admin-token");
  await program.evaluate(`document.querySelector('.nav-btn[data-view="network"]').click()`);
  // This fleet's count line (a control plane of another fleet says another total).
  await waitFor(() => program.evaluate(`document.getElementById("edge-summary").textContent.startsWith("Total ${fleetSize} |")`), {
    what: "this fleet's list",
    timeout: 30_000,
  });
  const answer = await fetch(`${api}/v1/edges`, { headers: { "X-Admin-Token": "dev-admin-token" } });
  const edges = sorted((await answer.json()).edges);
  for (const query of [
    "",
    "stale",
    "Region:EU status:active",
    "inactive",
    "draining eu",
    "edge us-west-2 1",
    "198.18.3",
    "id:edge-0001",
    "fresh ip:.7",
    "zzz",
  ]) {
    await setField("edge-filter", query);
    const shown = await program.evaluate(`({
      count: document.getElementById("edge-summary").textContent,
      region: document.getElementById("edge-region-summary").textContent,
      rows: [...document.querySelectorAll("#edge-table-body tr.edge-row")].slice(0, 12).map((row) => [Number(row.getAttribute("aria-rowindex")), row.cells[1].textContent]),
    })`);
    const normal = query.trim().toLowerCase();
    const want = edges.filter((edge) => normal === "" || passes(edge, normal));
    assert.deepEqual(
      shown,
      {
        ...lines(edges, want, normal),
        rows: want.slice(0, 12).map((edge, i) => [i + 2, edge.name]),
      },
      JSON.stringify(query),
    );
  }
  await setField("edge-filter", "");
});
