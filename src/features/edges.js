// The Network view's edge list with its filter, sort, CSV copy and detail drawer, the region
// suggestions of the Provision view, and their refreshes: timers, and edits of the address and the
// admin token. The filter text is saved with the state (edgeFilterText, setEdgeFilterText).

import { edgeSummaryRefreshIntervalMs, edgeListRefreshIntervalMs, adminTokenTypingPauseMs } from "../page/constants.js";
import { isPlainObject, errorText, parseTime, formatRelativeAge, formatTimestamp, hyphenatedPieces } from "../page/format.js";
import { hasDocument, elements } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke } from "../page/bridge.js";
import { persist, edgeFilterText, setEdgeFilterText } from "../page/store.js";
import { setActiveView, copyText, copyValueFromElement, setBreakableText, setTextParts, on } from "../page/ui.js";
import { every, after, isPending, oneAtATime } from "../page/schedule.js";
import { address, onAddressChange, isAddressBeingTyped } from "./address.js";
import { refreshConfigView } from "./connect.js";

const edgesState = {
  // The list as the last refresh left it.
  list: [],
  meta: null, // the last answer of fetch_edges
  message: null, // shown instead of the list: no address, no token, or why the fetch failed
  lastRefreshAt: null,
  selected: null, // the edge in the drawer; not null exactly while the drawer is open
  // The region suggestions' source.
  summary: null,
  // The table's rendering (see "The table body holds rows only ..." below).
  tableRows: [],
  rowHeights: new Float64Array(0), // 0: not measured yet
  rowTops: new Float64Array(1), // rowTops[i]: the top of row i; [n]: the whole height
  rowEstimate: 34,
  rowNodes: new Map(), // row index → its element, for the rows rendered now
  spacerTop: null,
  spacerBottom: null,
  tableWidth: 0,
  tableDeferred: false, // a rendering skipped while the view was hidden
  tableWatched: false,
};
const refreshEdgesLabel = (hasDocument && elements.refreshEdgesBtn?.textContent) || "Refresh";

function edgeText(edge, key) {
  const value = isPlainObject(edge) ? edge[key] : null;
  return value === null || value === undefined ? "" : String(value);
}

function isStaleEdge(edge) {
  return isPlainObject(edge) && edge.stale === true;
}

// "<time> (<age>)", or the time alone when it has no age; "--" for a missing or unreadable time.
function formatEdgeSeen(value) {
  const age = formatRelativeAge(value);
  return age === "" ? formatTimestamp(value) : `${formatTimestamp(value)} (${age})`;
}

const edgePrefixRules = [
  ["status:", "statusFilter"],
  ["region:", "regionFilter"],
  ["name:", "nameFilter"],
  ["id:", "idFilter"],
  ["endpoint:", "endpointFilter"],
  ["ip:", "ipFilter"],
  ["public_ip:", "ipFilter"],
];

export function parseEdgeQuery(text) {
  const query = {
    staleFilter: null,
    statusFilter: null,
    regionFilter: null,
    nameFilter: null,
    idFilter: null,
    endpointFilter: null,
    ipFilter: null,
    textTokens: [],
  };
  const tokens = String(text ?? "")
    .trim()
    .toLowerCase()
    .split(/\s+/)
    .filter((token) => token !== "");
  for (const token of tokens) {
    if (token === "stale" || token === "stale:true" || token === "stale:yes") {
      query.staleFilter = true;
      continue;
    }
    if (token === "fresh" || token === "stale:false" || token === "stale:no") {
      query.staleFilter = false;
      continue;
    }
    const prefix = edgePrefixRules.find(([name]) => token.startsWith(name) && token.length > name.length);
    if (prefix) {
      query[prefix[1]] = token.slice(prefix[0].length);
      continue;
    }
    if (token === "active" || token === "inactive" || token === "unknown") {
      query.statusFilter = token;
      continue;
    }
    query.textTokens.push(token);
  }
  return query;
}

const edgeSubstringFilters = [
  ["regionFilter", "region"],
  ["nameFilter", "name"],
  ["idFilter", "id"],
  ["endpointFilter", "endpoint"],
  ["ipFilter", "public_ip"],
];

// What the filter and the sort read of an edge, worked out once per edge object: the list is
// filtered on every keystroke and a fetch may bring 10,000 edges, so neither lower-cases texts nor
// parses times per comparison. Edges are never changed after they arrive.
const edgeFactsCache = new WeakMap();

function edgeFacts(edge) {
  const cached = isPlainObject(edge) ? edgeFactsCache.get(edge) : undefined;
  if (cached) return cached;
  const name = edgeText(edge, "name");
  const region = edgeText(edge, "region");
  const status = edgeText(edge, "status");
  const endpoint = edgeText(edge, "endpoint");
  const publicIp = edgeText(edge, "public_ip");
  const id = edgeText(edge, "id");
  const facts = {
    name,
    region,
    stale: isStaleEdge(edge),
    active: status.toLowerCase() === "active",
    status: status.toLowerCase().trim(),
    lower: {
      region: region.toLowerCase(),
      name: name.toLowerCase(),
      id: id.toLowerCase(),
      endpoint: endpoint.toLowerCase(),
      public_ip: publicIp.toLowerCase(),
    },
    haystack: [name, region, status, endpoint, publicIp, id]
      .filter((value) => value !== "")
      .join(" ")
      .toLowerCase(),
    seen: parseTime(edgeText(edge, "last_seen")) ?? 0,
  };
  if (isPlainObject(edge)) edgeFactsCache.set(edge, facts);
  return facts;
}

function factsMatchQuery(facts, query) {
  if (query.staleFilter !== null && facts.stale !== query.staleFilter) return false;
  if (query.statusFilter !== null) {
    if (facts.status === "") return false;
    if (query.statusFilter === "inactive" ? facts.status === "active" : facts.status !== query.statusFilter) return false;
  }
  for (const [filter, field] of edgeSubstringFilters)
    if (query[filter] !== null && !facts.lower[field].includes(query[filter])) return false;
  for (const token of query.textTokens) if (!facts.haystack.includes(token)) return false;
  return true;
}

// The edges that pass the filter text, in list order; an empty filter keeps them all.
export function filterEdges(edges, text) {
  const query = String(text ?? "")
    .trim()
    .toLowerCase();
  if (query === "") return { query, filteredEdges: edges.slice() };
  const parsed = parseEdgeQuery(query);
  return { query, filteredEdges: edges.filter((edge) => factsMatchQuery(edgeFacts(edge), parsed)) };
}

const edgeCollator = new Intl.Collator();

// Regions are few: each distinct region gets its place in collation order once per sort, with
// texts that collate equal sharing a place.
function regionRanks(entries) {
  const regions = [...new Set(entries.map((entry) => entry.facts.region))].sort(edgeCollator.compare);
  const ranks = new Map();
  let rank = 0;
  regions.forEach((region, index) => {
    if (index > 0 && edgeCollator.compare(regions[index - 1], region) !== 0) rank += 1;
    ranks.set(region, rank);
  });
  return ranks;
}

export function sortEdges(list) {
  if (!Array.isArray(list)) return [];
  const entries = list.map((edge, index) => ({ edge, index, facts: edgeFacts(edge) }));
  const ranks = regionRanks(entries);
  for (const entry of entries) entry.regionRank = ranks.get(entry.facts.region);
  const compare = (a, b) => {
    const x = a.facts;
    const y = b.facts;
    if (x.stale !== y.stale) return x.stale ? 1 : -1;
    if (x.active !== y.active) return x.active ? -1 : 1;
    if (x.seen !== y.seen) return y.seen - x.seen;
    // Regions that collate equal make the edges equal: the name decides only within one region.
    if (x.region !== y.region) return a.regionRank - b.regionRank;
    return edgeCollator.compare(x.name, y.name);
  };
  return entries.sort((a, b) => compare(a, b) || a.index - b.index).map((entry) => entry.edge);
}

export function formatEdgeStatus(status, stale) {
  if (stale === true) return { label: "stale", tone: "warn" };
  const text = String(status ?? "")
    .trim()
    .toLowerCase();
  if (text === "") return { label: "unknown", tone: "warn" };
  if (text === "active") return { label: "active", tone: "ok" };
  return { label: text, tone: "error" };
}

// The count line above the table.
export function formatEdgeCounts(edges, filteredEdges, query) {
  if (edges.length === 0) return "--";
  if (filteredEdges.length === 0) return `No matches (total ${edges.length})`;
  let active = 0;
  let stale = 0;
  for (const edge of filteredEdges) {
    const facts = edgeFacts(edge);
    if (facts.active) active += 1;
    if (facts.stale) stale += 1;
  }
  const head = query === "" ? `Total ${edges.length}` : `Showing ${filteredEdges.length} of ${edges.length}`;
  return `${head} | Active ${active} | Stale ${stale}`;
}

export function formatEdgeRegionSummary(edges, filteredEdges, query) {
  if (edges.length === 0) return "--";
  const prefix = query === "" ? "Regions:" : "Regions (filtered):";
  const counts = new Map();
  for (const edge of filteredEdges) {
    const key = edgeText(edge, "region").trim() || "unknown";
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  if (counts.size === 0) return `${prefix} --`;
  const ordered = [...counts.entries()]
    .map(([region, count], index) => ({ region, count, index }))
    .sort((a, b) => b.count - a.count || a.index - b.index);
  const shown = ordered
    .slice(0, 4)
    .map(({ region, count }) => `${region} (${count})`)
    .join(" | ");
  const tail = ordered.length > 4 ? ` | +${ordered.length - 4} more` : "";
  return `${prefix} ${shown}${tail}`;
}

export function toCsvValue(value) {
  if (value === null || value === undefined) return "";
  const text = String(value);
  if (text.includes('"')) return `"${text.replace(/"/g, '""')}"`;
  if (/[,\r\n]/.test(text)) return `"${text}"`;
  return text;
}

const edgeCsvColumns = ["id", "name", "region", "status", "public_ip", "endpoint", "last_seen", "last_seen_age", "stale"];

export function buildEdgeCsv(edges) {
  const lines = [edgeCsvColumns.join(",")];
  for (const edge of edges) {
    const cells = edgeCsvColumns.map((column) => {
      if (column === "last_seen_age") return formatRelativeAge(edge.last_seen);
      if (column === "stale") return isStaleEdge(edge) ? "yes" : "no";
      return edge[column];
    });
    lines.push(cells.map(toCsvValue).join(","));
  }
  return lines.join("\n");
}

// A refused admin token shows as its status in the error text; anything else means no list.
export function edgeListErrorMessage(error) {
  const text = errorText(error);
  return /401|403/.test(text) || text.toLowerCase().includes("unauthorized") ? "Admin token invalid" : "Edge list unavailable";
}

// Region names of the edge summary, trimmed, without blanks or repeats, in code-unit order.
export function regionSuggestions(summary) {
  const regions = isPlainObject(summary) && Array.isArray(summary.regions) ? summary.regions : [];
  const names = new Set();
  for (const entry of regions) {
    const region = isPlainObject(entry) ? entry.region : null;
    if (region === null || region === undefined) continue;
    const name = String(region).trim();
    if (name !== "") names.add(name);
  }
  return [...names].sort();
}

// What the detail drawer shows for an edge, or for none.
export function edgeDrawerView(edge) {
  if (!isPlainObject(edge)) {
    return {
      title: "--",
      subtitle: "--",
      id: "--",
      region: "--",
      status: "--",
      stale: "--",
      publicIp: "--",
      endpoint: "--",
      created: "--",
      lastSeen: "--",
      copyId: "",
      copyPublicIp: "",
      copyEndpoint: "",
    };
  }
  const shown = (value) => (value === "" ? "--" : value);
  const { label } = formatEdgeStatus(edge.status, edge.stale);
  const region = edgeText(edge, "region");
  const endpoint = edgeText(edge, "endpoint");
  const publicIp = edgeText(edge, "public_ip");
  // The subtitle's parts: each "|" stays on the line of the part after it, so that no line ends
  // with one, and the address is never broken.
  const subtitleParts = [];
  const addPart = (text, isAddress) => {
    if (subtitleParts.length === 0) subtitleParts.push(isAddress ? { keep: text } : text);
    else subtitleParts.push(" ", { keep: `| ${text}` });
  };
  if (region !== "") addPart(region, false);
  if (endpoint !== "" || publicIp !== "") addPart(endpoint !== "" ? endpoint : publicIp, true);
  addPart(`Status: ${label}`, false);
  return {
    title: edgeText(edge, "name") || "Edge detail",
    subtitle: subtitleParts.map((part) => (typeof part === "string" ? part : part.keep)).join(""),
    subtitleParts,
    id: shown(edgeText(edge, "id")),
    region: shown(region),
    status: label,
    stale: isStaleEdge(edge) ? "yes" : "no",
    publicIp: shown(publicIp),
    endpoint: shown(endpoint),
    created: formatTimestamp(edge.created_at),
    lastSeen: formatEdgeSeen(edge.last_seen),
    copyId: edgeText(edge, "id"),
    copyPublicIp: publicIp,
    copyEndpoint: endpoint !== "" ? endpoint : publicIp,
  };
}

function getFilteredEdges() {
  const { query, filteredEdges } = filterEdges(edgesState.list, edgeFilterText());
  return { edges: edgesState.list, filteredEdges, query };
}

function updateEdgeFilterState() {
  const empty = edgeFilterText().trim() === "";
  if (elements.clearEdgeFilterBtn) elements.clearEdgeFilterBtn.disabled = empty;
  if (elements.edgeFilterHint) elements.edgeFilterHint.hidden = !empty;
}

function updateEdgeRegionSummary(edges, filteredEdges, query) {
  if (elements.edgeRegionSummary) elements.edgeRegionSummary.textContent = formatEdgeRegionSummary(edges, filteredEdges, query);
}

function updateEdgeLastRefresh() {
  const line = elements.edgeLastRefresh;
  if (!line) return;
  if (edgesState.lastRefreshAt === null) {
    line.textContent = "Last refreshed --";
    return;
  }
  let text = `Last refreshed ${formatEdgeSeen(edgesState.lastRefreshAt)}`;
  const staleAfter = edgesState.meta ? edgeText(edgesState.meta, "stale_after") : "";
  if (staleAfter !== "") text += ` (stale after ${staleAfter})`;
  line.textContent = text;
}

function setEdgesLoading(isLoading, silent) {
  const button = elements.refreshEdgesBtn;
  if (silent || !button) return;
  button.disabled = Boolean(isLoading);
  button.textContent = isLoading ? "Refreshing..." : refreshEdgesLabel;
}

function edgeMessageRow(text) {
  const row = document.createElement("tr");
  const cell = document.createElement("td");
  cell.className = "edge-empty";
  cell.colSpan = 7;
  cell.textContent = text;
  row.append(cell);
  return row;
}

function edgeCell(text, className) {
  const cell = document.createElement("td");
  if (className) cell.className = className;
  cell.textContent = text === "" ? "--" : text;
  return cell;
}

// A region or a name: it gives way to the addresses, wrapping at blanks and after hyphens.
function edgeNameCell(text) {
  const cell = document.createElement("td");
  setBreakableText(cell, text === "" ? "--" : text, hyphenatedPieces);
  return cell;
}

// The table body holds rows only for the edges in and near the window's view, between two spacer
// rows that stand in for the rest, so a list of 10,000 edges costs a few dozen rows. What the body
// lists as a whole is `edgesState.tableRows`; the table's aria-rowcount and each row's aria-rowindex say
// where the rendered rows sit in it (the page tests read them). Rows are as high as their wrapped text: each row's height is
// measured once it has been laid out, and rows not laid out yet count at the average so far.
const edgeRowMargin = 240; // px of rows kept beyond each edge of the view
const edgeRowsAtLeast = 24; // rows rendered whatever the geometry says
const edgeRowEdges = new WeakMap(); // row element → its edge

function edgeSpacer() {
  const row = document.createElement("tr");
  row.className = "edge-spacer";
  row.setAttribute("aria-hidden", "true");
  const cell = document.createElement("td");
  cell.colSpan = 7;
  row.append(cell);
  return row;
}

function edgeRow(edge, index) {
  const row = document.createElement("tr");
  const facts = edgeFacts(edge);
  row.className = `edge-row${facts.stale ? " edge-row-stale" : facts.active ? "" : " edge-row-inactive"}`;
  row.tabIndex = 0;
  row.setAttribute("aria-rowindex", String(index + 2));
  const { label, tone } = formatEdgeStatus(edge.status, edge.stale);
  const statusCell = document.createElement("td");
  const badge = document.createElement("span");
  badge.className = `edge-status ${tone}`;
  badge.textContent = label;
  badge.title = label; // a long status is cut short in a narrow column
  statusCell.append(badge);
  row.append(
    edgeNameCell(facts.region),
    edgeNameCell(facts.name),
    statusCell,
    edgeCell(edgeText(edge, "endpoint"), "mono address"),
    edgeCell(edgeText(edge, "public_ip"), "mono address"),
    edgeCell(formatEdgeSeen(edge.last_seen)),
    edgeCell(facts.stale ? "yes" : "no"),
  );
  edgeRowEdges.set(row, edge);
  return row;
}

// Rows open the drawer through one pair of listeners on the body, whichever rows exist.
function watchEdgeTable() {
  if (edgesState.tableWatched) return;
  edgesState.tableWatched = true;
  const body = elements.edgeTableBody;
  const edgeOf = (event) => {
    const row = event.target instanceof Element ? event.target.closest("tr.edge-row") : null;
    return row && body.contains(row) ? edgeRowEdges.get(row) : undefined;
  };
  body.addEventListener("click", (event) => {
    const edge = edgeOf(event);
    if (edge) openEdgeDrawer(edge);
  });
  body.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    if (!(event.target instanceof Element) || !event.target.matches("tr.edge-row")) return;
    const edge = edgeOf(event);
    if (!edge) return;
    event.preventDefault();
    openEdgeDrawer(edge);
  });
  // Scrolling anywhere (the window or a box around the table) moves the rendered window.
  document.addEventListener("scroll", () => placeEdgeRows(), { capture: true, passive: true });
  window.addEventListener("resize", () => placeEdgeRows(), { passive: true });
  const section = body.closest("section.view");
  if (section) {
    new MutationObserver(() => {
      if (section.hidden) return;
      if (edgesState.tableDeferred) renderEdgeTable();
      else placeEdgeRows(); // the window may have changed size meanwhile
    }).observe(section, { attributes: true, attributeFilter: ["hidden"] });
  }
}

function edgeViewHidden() {
  const section = elements.edgeTableBody?.closest("section.view");
  return Boolean(section?.hidden);
}

function setEdgeTableRows(list) {
  edgesState.tableRows = list;
  edgesState.rowHeights = new Float64Array(list.length);
  edgesState.rowNodes = new Map();
  layOutEdgeRows();
  elements.edgeTableBody?.closest("table")?.setAttribute("aria-rowcount", String(list.length + 1));
}

function layOutEdgeRows() {
  const count = edgesState.tableRows.length;
  edgesState.rowTops = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) edgesState.rowTops[i + 1] = edgesState.rowTops[i] + (edgesState.rowHeights[i] || edgesState.rowEstimate);
}

// The first row whose bottom lies below the given offset from the top of the body.
function edgeRowAt(offset) {
  let low = 0;
  let high = edgesState.tableRows.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (edgesState.rowTops[middle + 1] <= offset) low = middle + 1;
    else high = middle;
  }
  return low;
}

function edgeRowRange(from, to) {
  const count = edgesState.tableRows.length;
  const start = Math.min(edgeRowAt(from), Math.max(0, count - edgeRowsAtLeast));
  const end = Math.min(count, Math.max(edgeRowAt(to) + 1, start + edgeRowsAtLeast));
  return { start, end };
}

function setEdgeSpacers({ start, end }) {
  const count = edgesState.tableRows.length;
  if (edgesState.spacerTop) edgesState.spacerTop.style.height = `${edgesState.rowTops[start]}px`;
  if (edgesState.spacerBottom) edgesState.spacerBottom.style.height = `${edgesState.rowTops[count] - edgesState.rowTops[end]}px`;
}

// Makes the body hold exactly the rows of the range between the spacers it needs. Elements of
// rows that stay are neither removed nor moved, so a focused row keeps its focus.
function renderEdgeRange({ start, end }) {
  const body = elements.edgeTableBody;
  const count = edgesState.tableRows.length;
  const wanted = [];
  const nodes = new Map();
  if (start > 0) {
    edgesState.spacerTop ??= edgeSpacer();
    wanted.push(edgesState.spacerTop);
  }
  for (let i = start; i < end; i++) {
    const node = edgesState.rowNodes.get(i) ?? edgeRow(edgesState.tableRows[i], i);
    nodes.set(i, node);
    wanted.push(node);
  }
  if (end < count) {
    edgesState.spacerBottom ??= edgeSpacer();
    wanted.push(edgesState.spacerBottom);
  }
  edgesState.rowNodes = nodes;
  setEdgeSpacers({ start, end });
  const keep = new Set(wanted);
  for (const child of [...body.children]) if (!keep.has(child)) child.remove();
  let cursor = body.firstElementChild;
  for (const node of wanted) {
    if (node === cursor) cursor = cursor.nextElementSibling;
    else body.insertBefore(node, cursor);
  }
}

// Records the heights of rendered rows not measured yet; true when one differs from the estimate.
function measureEdgeRows() {
  let changed = false;
  for (const [i, node] of edgesState.rowNodes) {
    if (edgesState.rowHeights[i] !== 0) continue;
    const height = node.getBoundingClientRect().height;
    if (height <= 0) continue;
    edgesState.rowHeights[i] = height;
    if (Math.abs(height - edgesState.rowEstimate) > 0.5) changed = true;
  }
  if (!changed) return false;
  let sum = 0;
  let measured = 0;
  for (const height of edgesState.rowHeights) {
    if (height === 0) continue;
    sum += height;
    measured += 1;
  }
  if (measured > 0) edgesState.rowEstimate = sum / measured;
  layOutEdgeRows();
  return true;
}

// Puts the rows in and near view into the body and measures the new ones. The body's place on
// the screen does not depend on its rows, so it is read once; the rows are placed again only
// when their measured heights move the range in view.
function placeEdgeRows(bodyTop) {
  const body = elements.edgeTableBody;
  if (!body || edgesState.tableRows.length === 0 || edgesState.message !== null || edgeViewHidden()) return;
  const width = body.parentElement?.clientWidth ?? 0;
  if (width !== edgesState.tableWidth) {
    // Wrapping changes with the width: every height is measured again.
    edgesState.tableWidth = width;
    edgesState.rowHeights.fill(0);
    layOutEdgeRows();
  }
  const top = bodyTop ?? body.getBoundingClientRect().top;
  const from = Math.max(0, -top - edgeRowMargin);
  const to = Math.max(from, window.innerHeight - top + edgeRowMargin);
  let range = edgeRowRange(from, to);
  for (let round = 0; round < 3; round++) {
    renderEdgeRange(range);
    if (!measureEdgeRows()) return;
    const next = edgeRowRange(from, to);
    if (next.start === range.start && next.end === range.end) {
      setEdgeSpacers(range);
      return;
    }
    range = next;
  }
}

// The address columns are as wide as the longest address of the whole list (not only of the rows
// rendered now, so that the columns stay put while the table scrolls or is filtered), counted in
// characters of the cells' monospace font; an address of more than 47 characters (a long IPv6
// endpoint) would squeeze the other columns to nothing.
const edgeAddressChars = { least: 9, most: 47 }; // at least the header "ENDPOINT"

function setEdgeAddressWidths(edges) {
  const table = elements.edgeTableBody?.closest("table");
  if (!table) return;
  let endpoint = edgeAddressChars.least;
  let publicIp = edgeAddressChars.least;
  for (const edge of edges) {
    const { lower } = edgeFacts(edge);
    endpoint = Math.max(endpoint, lower.endpoint.length);
    publicIp = Math.max(publicIp, lower.public_ip.length);
  }
  table.style.setProperty("--edge-endpoint-chars", String(Math.min(endpoint, edgeAddressChars.most)));
  table.style.setProperty("--edge-ip-chars", String(Math.min(publicIp, edgeAddressChars.most)));
}

function showEdgeBodyMessage(text) {
  setEdgeTableRows([]);
  elements.edgeTableBody.replaceChildren(edgeMessageRow(text));
}

function renderEdgeTable() {
  const body = elements.edgeTableBody;
  const summary = elements.edgeSummary;
  if (!body) return;
  watchEdgeTable();
  if (edgesState.message !== null) {
    edgesState.tableDeferred = false;
    showEdgeBodyMessage(edgesState.message);
    if (summary) summary.textContent = edgesState.message;
    if (elements.edgeRegionSummary) elements.edgeRegionSummary.textContent = "--";
    return;
  }
  // Nobody sees the table of a hidden view: the work waits until the view is shown.
  if (edgeViewHidden()) {
    edgesState.tableDeferred = true;
    return;
  }
  edgesState.tableDeferred = false;
  // Read before the lines above the table change, so that finding the rows in view costs no
  // layout of its own; the margin around the view covers the lines' change of height.
  const bodyTop = body.getBoundingClientRect().top;
  const { edges, filteredEdges, query } = getFilteredEdges();
  updateEdgeFilterState();
  updateEdgeRegionSummary(edges, filteredEdges, query);
  if (summary) summary.textContent = formatEdgeCounts(edges, filteredEdges, query);
  if (edges.length === 0) showEdgeBodyMessage("No edges registered");
  else if (filteredEdges.length === 0) showEdgeBodyMessage("No edges match this filter");
  else {
    setEdgeTableRows(filteredEdges);
    placeEdgeRows(bodyTop);
  }
}

function showEdgeMessage(message) {
  edgesState.list = [];
  edgesState.meta = null;
  edgesState.message = message;
  edgesState.lastRefreshAt = null;
  updateEdgeLastRefresh();
  renderEdgeTable();
}

// A refresh while one runs is dropped; an edit of the address or the admin token asks with
// runOrFollow, so that the list follows the final text. An answer for an address that is no
// longer in the field leaves the list as it is.
const edgeListRun = oneAtATime(fetchEdgeList, { staleWhen: address.normalized });

async function fetchEdgeList(run, { silent = false } = {}) {
  const baseUrl = address.trimmed();
  if (!baseUrl) {
    showEdgeMessage("Set control plane URL");
    return;
  }
  const token = (elements.adminToken?.value ?? "").trim();
  if (!token) {
    showEdgeMessage("Admin token required");
    return;
  }
  setEdgesLoading(true, silent);
  // The drawer closes once the table shows the new list, so that the focus goes to what is shown.
  let dropsShownEdge = false;
  try {
    const result = await invoke("fetch_edges", { base_url: baseUrl, admin_token: token });
    if (run.isStale()) return;
    edgesState.meta = isPlainObject(result) ? result : null;
    edgesState.list = sortEdges(edgesState.meta?.edges);
    setEdgeAddressWidths(edgesState.list);
    edgesState.message = null;
    edgesState.lastRefreshAt = edgeText(edgesState.meta, "generated_at") || new Date().toISOString();
    updateEdgeLastRefresh();
    if (edgesState.selected) {
      const id = edgeText(edgesState.selected, "id");
      const again = edgesState.list.find((edge) => edgeText(edge, "id") === id);
      if (again) {
        edgesState.selected = again;
        renderEdgeDrawer();
      } else {
        dropsShownEdge = true;
      }
    }
  } catch (error) {
    if (run.isStale()) return;
    edgesState.list = [];
    edgesState.meta = null;
    edgesState.message = edgeListErrorMessage(error);
    if (!silent) writeLog(`Edge list refresh failed: ${errorText(error)}`, "warn");
  } finally {
    setEdgesLoading(false, silent);
    updateEdgeLastRefresh();
    renderEdgeTable();
    if (dropsShownEdge) closeEdgeDrawer();
  }
}

export function refreshEdges({ silent = false } = {}) {
  return edgeListRun.run({ silent });
}

// The list follows edits of the address and of the admin token once typing in both has paused:
// each pause, when it ends, leaves the refresh to the other one if that one is still running.
function onAdminTokenInput() {
  after("adminTokenTyping", adminTokenTypingPauseMs, () => {
    if (!isAddressBeingTyped()) void edgeListRun.runOrFollow({ silent: true });
  });
}

function onAddressChanged() {
  if (!isPending("adminTokenTyping")) void edgeListRun.runOrFollow({ silent: true });
  void edgeSummaryRun.runOrFollow();
}

function renderRegionDatalist() {
  const list = elements.regionList;
  if (!list) return;
  list.replaceChildren(
    ...regionSuggestions(edgesState.summary).map((region) => {
      const option = document.createElement("option");
      option.value = region;
      return option;
    }),
  );
}

// A refresh while one runs is dropped; an edit of the address asks with runOrFollow. An answer for
// an address no longer in the field leaves the suggestions as they are.
const edgeSummaryRun = oneAtATime(fetchEdgeSummary, { staleWhen: address.normalized });

async function fetchEdgeSummary(run) {
  const baseUrl = address.trimmed();
  if (!baseUrl) {
    edgesState.summary = null;
    renderRegionDatalist();
    return;
  }
  try {
    const result = await invoke("fetch_edge_summary", { base_url: baseUrl });
    if (!run.isStale()) edgesState.summary = isPlainObject(result) ? result : null;
  } catch {
    // Every trigger of this refresh is silent: the suggestions simply go away.
    if (!run.isStale()) edgesState.summary = null;
  } finally {
    renderRegionDatalist();
  }
}

export function refreshEdgeSummary() {
  return edgeSummaryRun.run();
}

async function copyEdgesToClipboard() {
  const { filteredEdges } = getFilteredEdges();
  if (filteredEdges.length === 0) {
    writeLog("No edges to copy", "warn");
    return;
  }
  try {
    await copyText(buildEdgeCsv(filteredEdges));
    writeLog(`Copied ${filteredEdges.length} edges as CSV`, "info");
  } catch {
    writeLog("Copy failed", "error");
  }
}

function setDrawerField(element, text, copyValue, { breakable = false } = {}) {
  if (!element) return;
  if (breakable) setBreakableText(element, text);
  else element.textContent = text;
  if (copyValue !== undefined) {
    element.dataset.fullValue = copyValue;
    element.title = copyValue;
  }
}

function renderEdgeDrawer() {
  const view = edgeDrawerView(edgesState.selected);
  setDrawerField(elements.edgeDrawerTitle, view.title);
  if (view.subtitleParts) setTextParts(elements.edgeDrawerSubtitle, view.subtitleParts);
  else setDrawerField(elements.edgeDrawerSubtitle, view.subtitle);
  setDrawerField(elements.edgeDetailId, view.id, view.copyId, { breakable: true });
  setDrawerField(elements.edgeDetailRegion, view.region);
  setDrawerField(elements.edgeDetailStatus, view.status);
  setDrawerField(elements.edgeDetailStale, view.stale);
  setDrawerField(elements.edgeDetailPublicIp, view.publicIp, view.copyPublicIp);
  setDrawerField(elements.edgeDetailEndpoint, view.endpoint, view.copyEndpoint);
  setDrawerField(elements.edgeDetailCreated, view.created);
  setDrawerField(elements.edgeDetailLastSeen, view.lastSeen);
}

// The drawer is a modal dialog: while it is open the page behind it is inert (neither the keyboard
// nor a pointer reaches it) and Tab cycles through the drawer's own controls.
function setPageInert(inert) {
  const drawer = elements.edgeDrawer;
  for (const child of document.body.children) if (child !== drawer && child.inert !== inert) child.inert = inert;
}

function drawerIsOpen() {
  return Boolean(elements.edgeDrawer?.classList.contains("is-open"));
}

function openEdgeDrawer(edge) {
  edgesState.selected = edge;
  renderEdgeDrawer();
  const drawer = elements.edgeDrawer;
  if (!drawer) return;
  drawer.classList.add("is-open");
  drawer.setAttribute("aria-hidden", "false");
  setPageInert(true);
  elements.edgeDrawerClose?.focus();
}

// The rendered row of an edge in the shown Network view, found by id, since a refresh renders new
// rows for new records of the same edges.
function renderedEdgeRow(edge) {
  if (!edge || edgeViewHidden()) return null;
  const id = edgeText(edge, "id");
  for (const row of edgesState.rowNodes.values()) {
    const shown = edgeRowEdges.get(row);
    if (row.isConnected && (shown === edge || (id !== "" && edgeText(shown, "id") === id))) return row;
  }
  return null;
}

// `returnFocus` false: the caller puts the focus where it belongs itself.
function closeEdgeDrawer({ returnFocus = true } = {}) {
  const edge = edgesState.selected;
  edgesState.selected = null;
  renderEdgeDrawer();
  const drawer = elements.edgeDrawer;
  if (!drawer) return;
  const wasOpen = drawer.classList.contains("is-open");
  drawer.classList.remove("is-open");
  drawer.setAttribute("aria-hidden", "true");
  if (!wasOpen) return;
  setPageInert(false);
  if (returnFocus) (renderedEdgeRow(edge) ?? elements.edgeFilter)?.focus();
}

function drawerControls() {
  const panel = elements.edgeDrawer?.querySelector(".drawer-panel");
  if (!panel) return [];
  return [...panel.querySelectorAll("button, input, select, textarea, a[href], [tabindex]")].filter(
    (control) => control.tabIndex >= 0 && !control.disabled && control.getClientRects().length > 0,
  );
}

// The document's keys while the drawer is open: Escape closes it; Tab and Shift+Tab go round its
// controls instead of leaving it.
function onEdgeDrawerKeydown(event) {
  if (!drawerIsOpen()) return;
  if (event.key === "Escape") {
    closeEdgeDrawer();
    return;
  }
  if (event.key !== "Tab") return;
  const controls = drawerControls();
  const active = document.activeElement;
  const first = controls[0];
  const last = controls[controls.length - 1];
  // Outside the drawer's controls (the page behind, the panel itself) or at the end of the round:
  // on to the control at the other end.
  if (controls.indexOf(active) < 0 || active === (event.shiftKey ? first : last)) {
    event.preventDefault();
    (event.shiftKey ? last : first)?.focus();
  }
}

function onClearEdgeFilter() {
  setEdgeFilterText("");
  if (elements.edgeFilter) elements.edgeFilter.value = "";
  persist();
  renderEdgeTable();
  elements.edgeFilter?.focus();
}

function onEdgeFilterInput() {
  setEdgeFilterText(elements.edgeFilter.value);
  persist();
  renderEdgeTable();
}

// The filter as the saved state left it (empty on a first run): the text, the field, and the
// "Clear" button and hint that follow it. Once, at start-up.
export function restoreEdgeFilter(text) {
  setEdgeFilterText(text);
  if (elements.edgeFilter) elements.edgeFilter.value = edgeFilterText();
  updateEdgeFilterState();
}

function onUseEdgeRegion() {
  const region = edgeText(edgesState.selected, "region").trim();
  if (!region) return;
  if (elements.region) elements.region.value = region;
  persist();
  refreshConfigView();
  writeLog(`Preferred region set to ${region}`, "info");
  closeEdgeDrawer({ returnFocus: false });
  setActiveView("provision");
  elements.region?.focus();
}

// ── Timers ──

export function scheduleEdgeSummaryRefresh() {
  every("edgeSummary", edgeSummaryRefreshIntervalMs, () => refreshEdgeSummary({ silent: true }));
}

export function scheduleEdgeRefresh() {
  every("edgeList", edgeListRefreshIntervalMs, () => refreshEdges({ silent: true }));
}

// ── Controls ──

export function bindEdges(elements) {
  const clicks = [
    ["refreshEdgesBtn", () => refreshEdges({ silent: false })],
    ["copyEdgesBtn", () => copyEdgesToClipboard()],
    ["clearEdgeFilterBtn", () => onClearEdgeFilter()],
    ["edgeDrawerClose", () => closeEdgeDrawer()],
    ["edgeDrawerBackdrop", () => closeEdgeDrawer()],
    ["useEdgeRegionBtn", () => onUseEdgeRegion()],
  ];
  for (const [id, handler] of clicks) on(elements[id], "click", handler);
  const copies = [
    ["copyEdgeIdBtn", "edgeDetailId", "Edge ID"],
    ["copyEdgePublicIpBtn", "edgeDetailPublicIp", "Public IP"],
    ["copyEdgeEndpointBtn", "edgeDetailEndpoint", "Endpoint"],
  ];
  for (const [button, target, label] of copies) on(elements[button], "click", () => copyValueFromElement(elements[target], label));
  on(elements.edgeFilter, "input", onEdgeFilterInput);
  on(elements.adminToken, "input", onAdminTokenInput);
  onAddressChange(onAddressChanged);
  on(document, "keydown", (event) => onEdgeDrawerKeydown(event));
}
