// The Network view's edge list with its filter, sort, CSV copy and detail drawer, the region
// suggestions of the Provision view, and their refreshes: timers, and edits of the address and the
// admin token. The filter text is saved with the state (edgeFilterText, setEdgeFilterText).

import { edgeSummaryRefreshIntervalMs, edgeListRefreshIntervalMs, adminTokenTypingPauseMs } from "../page/constants.js";
import { isPlainObject, errorText, parseTime, formatRelativeAge, formatTimestamp, hyphenatedPieces, timeParts } from "../page/format.js";
import { hasDocument, elements } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke } from "../page/bridge.js";
import { persist, edgeFilterText, setEdgeFilterText } from "../page/store.js";
import { setActiveView, copyText, copyValueFromElement, setBreakableText, setTextParts, setTimeText, on } from "../page/ui.js";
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
  // The list with what the filter reads of it, once there is one.
  listIndex: null,
  // Edge → its row element, of the rows rendered before the list changed.
  rowsToReuse: new Map(),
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

// What the filter, the counts, the region line and the sort read of a list of edges, worked out
// once per list: a list may hold 50,000 edges, and every keystroke in the filter field reads all of
// them. Per edge, by its place in the list as it came: its stale flag, and the numbers of its
// last_seen, region and status texts, each distinct text being read and lower-cased once (edges
// report in step and share a few regions and statuses). The other four searchable fields of all
// edges are lower-cased together, as one text of fields separated by blanks: a filter value holds
// no blank, so a match lies inside one field, and `fieldStarts` tells which.
const textFields = ["name", "endpoint", "public_ip", "id"];
const fieldsPerEdge = textFields.length;
const anyField = -1;

function textOf(value) {
  return value === null || value === undefined ? "" : String(value);
}

// Numbers texts in the order they are first met.
class TextNumbers {
  texts = [];
  #numbers = new Map();

  number(text) {
    let number = this.#numbers.get(text);
    if (number === undefined) {
      number = this.texts.length;
      this.#numbers.set(text, number);
      this.texts.push(text);
    }
    return number;
  }
}

const noFields = {};

function placesInOrder(count) {
  const order = new Int32Array(count);
  for (let i = 0; i < count; i++) order[i] = i;
  return order;
}

// A list of edges with what the filter, the counts and the sort read of them. `edges` is the list
// in the order it is shown (as it came, until sortedEdgeIndex), `order` the place in the list as it
// came of each, which the other members are indexed by. The last selection made from it is kept
// with it.
function indexEdges(edges) {
  const list = Array.isArray(edges) ? edges : [];
  const count = list.length;
  const stale = new Uint8Array(count);
  const timeOf = new Int32Array(count);
  const regionOf = new Int32Array(count);
  const statusOf = new Int32Array(count);
  const names = new Array(count);
  const parts = new Array(count * fieldsPerEdge);
  const times = new TextNumbers();
  const regions = new TextNumbers();
  const statuses = new TextNumbers();
  for (let i = 0; i < count; i++) {
    const edge = isPlainObject(list[i]) ? list[i] : noFields;
    const name = textOf(edge.name);
    stale[i] = edge.stale === true ? 1 : 0;
    timeOf[i] = times.number(textOf(edge.last_seen));
    regionOf[i] = regions.number(textOf(edge.region));
    statusOf[i] = statuses.number(textOf(edge.status));
    names[i] = name;
    const at = i * fieldsPerEdge;
    parts[at] = name;
    parts[at + 1] = textOf(edge.endpoint);
    parts[at + 2] = textOf(edge.public_ip);
    parts[at + 3] = textOf(edge.id);
  }
  // Lower-casing the whole text gives each field as lower-casing it alone would (a blank ends the
  // context of a final sigma). Where that changes a length, the fields are lower-cased one by one
  // to know where each begins.
  const whole = parts.join(" ");
  let search = whole.toLowerCase();
  if (search.length !== whole.length) {
    for (let j = 0; j < parts.length; j++) parts[j] = parts[j].toLowerCase();
    search = parts.join(" ");
  }
  const fieldStarts = new Int32Array(parts.length + 1);
  for (let j = 0; j < parts.length; j++) fieldStarts[j + 1] = fieldStarts[j] + parts[j].length + 1;
  const regionKeys = new TextNumbers();
  const lowStatuses = statuses.texts.map((status) => status.toLowerCase());
  return {
    edges: list,
    order: placesInOrder(count),
    stale,
    timeOf,
    regionOf,
    statusOf,
    names,
    times: times.texts,
    regions: regions.texts,
    lowRegions: regions.texts.map((region) => region.toLowerCase()),
    // The region line's key of each region text: trimmed, "unknown" when empty.
    keyOfRegion: Int32Array.from(regions.texts, (region) => regionKeys.number(region.trim() || "unknown")),
    regionKeys: regionKeys.texts,
    // The count line's "active" is the status lower-cased only; the status filter's is trimmed
    // as well; text tokens search it lower-cased only.
    statusActive: Uint8Array.from(lowStatuses, (status) => (status === "active" ? 1 : 0)),
    statusTexts: lowStatuses.map((status) => status.trim()),
    lowStatuses,
    search,
    fieldStarts,
    selection: null,
  };
}

// Which edges hold `value` inside the given field (a number into textFields), or inside any of
// them. Each match found moves the search on to where a match could next count: the same edge's
// field, or the next edge.
function edgesHolding(index, value, field) {
  const { search, fieldStarts } = index;
  const lastPart = fieldStarts.length - 1;
  const found = new Uint8Array(index.edges.length);
  let part = 0;
  let at = search.indexOf(value);
  while (at >= 0) {
    while (fieldStarts[part + 1] <= at) part += 1;
    const edge = Math.floor(part / fieldsPerEdge);
    const offset = part - edge * fieldsPerEdge;
    let next;
    if (field === anyField || offset === field) {
      found[edge] = 1;
      next = (edge + 1) * fieldsPerEdge + (field === anyField ? 0 : field);
    } else {
      next = offset < field ? edge * fieldsPerEdge + field : (edge + 1) * fieldsPerEdge + field;
    }
    if (next >= lastPart) break;
    part = next;
    at = search.indexOf(value, fieldStarts[next]);
  }
  return found;
}

const edgeFieldFilters = [
  ["nameFilter", textFields.indexOf("name")],
  ["idFilter", textFields.indexOf("id")],
  ["endpointFilter", textFields.indexOf("endpoint")],
  ["ipFilter", textFields.indexOf("public_ip")],
];

function statusPasses(status, filter) {
  if (status === "") return false;
  return filter === "inactive" ? status !== "active" : status === filter;
}

// Which edges, by their place in the list as it came, pass the parsed query.
function edgesPassing(index, query) {
  const { regionOf, statusOf } = index;
  const count = index.edges.length;
  const keep = new Uint8Array(count).fill(1);
  if (query.staleFilter !== null) {
    const stale = query.staleFilter ? 1 : 0;
    for (let i = 0; i < count; i++) if (index.stale[i] !== stale) keep[i] = 0;
  }
  if (query.statusFilter !== null) {
    const passes = index.statusTexts.map((status) => statusPasses(status, query.statusFilter));
    for (let i = 0; i < count; i++) if (!passes[statusOf[i]]) keep[i] = 0;
  }
  if (query.regionFilter !== null) {
    const holds = index.lowRegions.map((region) => region.includes(query.regionFilter));
    for (let i = 0; i < count; i++) if (!holds[regionOf[i]]) keep[i] = 0;
  }
  for (const [filter, field] of edgeFieldFilters) {
    if (query[filter] === null) continue;
    const found = edgesHolding(index, query[filter], field);
    for (let i = 0; i < count; i++) keep[i] &= found[i];
  }
  for (const token of query.textTokens) {
    const found = edgesHolding(index, token, anyField);
    const inRegion = index.lowRegions.map((region) => region.includes(token));
    const inStatus = index.lowStatuses.map((status) => status.includes(token));
    for (let i = 0; i < count; i++) if (!found[i] && !inRegion[regionOf[i]] && !inStatus[statusOf[i]]) keep[i] = 0;
  }
  return keep;
}

function edgeCountLine(total, shown, active, stale, query) {
  if (total === 0) return "--";
  if (shown === 0) return `No matches (total ${total})`;
  const head = query === "" ? `Total ${total}` : `Showing ${shown} of ${total}`;
  return `${head} | Active ${active} | Stale ${stale}`;
}

// `met`: the numbers of the region keys met, in the order of their first edge; `counts` by number.
function edgeRegionLine(total, regionKeys, met, counts, query) {
  if (total === 0) return "--";
  // When no edge passes the filter, the line reads "Regions: --", without the filtered prefix.
  if (met.length === 0) return "Regions: --";
  const prefix = query === "" ? "Regions:" : "Regions (filtered):";
  // A stable sort: regions with equal counts keep the order of their first edge.
  const ranked = met.slice().sort((a, b) => counts[b] - counts[a]);
  const shown = ranked
    .slice(0, 4)
    .map((number) => `${regionKeys[number]} (${counts[number]})`)
    .join(" | ");
  const tail = ranked.length > 4 ? ` | +${ranked.length - 4} more` : "";
  return `${prefix} ${shown}${tail}`;
}

// The edges of an indexed list that pass the filter text, in the list's order (all of them for an
// empty filter), with the count line and the region line worked out in the same pass.
function selectEdges(index, text) {
  const query = String(text ?? "")
    .trim()
    .toLowerCase();
  if (index.selection !== null && index.selection.query === query) return index.selection;
  const { edges, order, stale, regionOf, statusOf, keyOfRegion, statusActive } = index;
  const keep = query === "" ? null : edgesPassing(index, parseEdgeQuery(query));
  const filteredEdges = [];
  const counts = new Int32Array(index.regionKeys.length);
  const met = [];
  let active = 0;
  let staleCount = 0;
  for (let place = 0; place < order.length; place++) {
    const i = order[place];
    if (keep !== null && keep[i] === 0) continue;
    filteredEdges.push(edges[place]);
    active += statusActive[statusOf[i]];
    staleCount += stale[i];
    const key = keyOfRegion[regionOf[i]];
    if (counts[key]++ === 0) met.push(key);
  }
  const selection = {
    query,
    filteredEdges,
    countLine: edgeCountLine(edges.length, filteredEdges.length, active, staleCount, query),
    regionLine: edgeRegionLine(edges.length, index.regionKeys, met, counts, query),
  };
  index.selection = selection;
  return selection;
}

// The edges that pass the filter text, in list order, with the count line and the region line.
export function filterEdges(edges, text) {
  return selectEdges(indexEdges(edges), text);
}

// The longest endpoint and public IP of a list, lower-cased, in characters.
function longestAddresses({ fieldStarts }) {
  const endpointField = textFields.indexOf("endpoint");
  const ipField = textFields.indexOf("public_ip");
  let endpoint = 0;
  let publicIp = 0;
  for (let at = 0; at + fieldsPerEdge < fieldStarts.length; at += fieldsPerEdge) {
    endpoint = Math.max(endpoint, fieldStarts[at + endpointField + 1] - fieldStarts[at + endpointField] - 1);
    publicIp = Math.max(publicIp, fieldStarts[at + ipField + 1] - fieldStarts[at + ipField] - 1);
  }
  return { endpoint, publicIp };
}

const edgeCollator = new Intl.Collator();

// A stable counting sort of `order` by a small number per edge: ties keep their order.
function sortByNumber(order, numberOf, size) {
  const starts = new Int32Array(size + 1);
  for (let place = 0; place < order.length; place++) starts[numberOf[order[place]] + 1] += 1;
  for (let number = 0; number < size; number++) starts[number + 1] += starts[number];
  const sorted = new Int32Array(order.length);
  for (let place = 0; place < order.length; place++) sorted[starts[numberOf[order[place]]]++] = order[place];
  return sorted;
}

// The list indexed and sorted: fresh before stale, then active before every other status, then
// the latest last_seen first (a missing or unreadable one counting as the epoch), then region and
// name in collation order; edges equal in every key keep the order they came in.
function sortedEdgeIndex(list) {
  const index = indexEdges(list);
  const count = index.edges.length;
  // Times and regions are few: each distinct one gets its rank once. Regions that collate equal
  // share a rank.
  const timeValues = index.times.map((text) => parseTime(text) ?? 0);
  const latestFirst = [...new Set(timeValues)].sort((a, b) => b - a);
  const timeRank = new Map(latestFirst.map((value, rank) => [value, rank]));
  const rankOfTime = Int32Array.from(timeValues, (value) => timeRank.get(value));
  const regionsInOrder = index.regions
    .map((region, number) => ({ region, number }))
    .sort((a, b) => edgeCollator.compare(a.region, b.region));
  const rankOfRegion = new Int32Array(index.regions.length);
  let regionRanks = 0;
  regionsInOrder.forEach(({ region, number }, place) => {
    if (place > 0 && edgeCollator.compare(regionsInOrder[place - 1].region, region) !== 0) regionRanks += 1;
    rankOfRegion[number] = regionRanks;
  });
  regionRanks += 1;
  const group = new Uint8Array(count); // 0: fresh and active, 1: fresh, 2: stale and active, 3: stale
  const timeRankOf = new Int32Array(count);
  const regionRankOf = new Int32Array(count);
  for (let i = 0; i < count; i++) {
    group[i] = index.stale[i] * 2 + (index.statusActive[index.statusOf[i]] === 1 ? 0 : 1);
    timeRankOf[i] = rankOfTime[index.timeOf[i]];
    regionRankOf[i] = rankOfRegion[index.regionOf[i]];
  }
  const { names, regionOf } = index;
  const sameKeys = (a, b) => group[a] === group[b] && timeRankOf[a] === timeRankOf[b] && regionRankOf[a] === regionRankOf[b];
  let order;
  if (regionRanks === index.regions.length) {
    // Every region has a rank of its own, so the keys order the edges totally: counting sorts by
    // the least significant key first, then names within each run of equal keys.
    order = sortByNumber(index.order, regionRankOf, regionRanks);
    order = sortByNumber(order, timeRankOf, latestFirst.length);
    order = sortByNumber(order, group, 4);
    for (let start = 0; start < count;) {
      let end = start + 1;
      while (end < count && sameKeys(order[start], order[end])) end += 1;
      if (end - start > 1) {
        const run = Array.from(order.subarray(start, end));
        run.sort((a, b) => edgeCollator.compare(names[a], names[b]) || a - b);
        order.set(run, start);
      }
      start = end;
    }
  } else {
    // Two edges of different regions that collate equal are equal (the name decides only within
    // one region), which no key can say: the edges are compared pairwise.
    order = Array.from(index.order);
    order.sort(
      (a, b) =>
        group[a] - group[b] ||
        timeRankOf[a] - timeRankOf[b] ||
        (regionOf[a] !== regionOf[b] ? regionRankOf[a] - regionRankOf[b] : edgeCollator.compare(names[a], names[b])) ||
        a - b,
    );
    order = Int32Array.from(order);
  }
  const edges = new Array(count);
  for (let place = 0; place < count; place++) edges[place] = index.edges[order[place]];
  return { ...index, edges, order };
}

export function sortEdges(list) {
  if (!Array.isArray(list)) return [];
  return sortedEdgeIndex(list).edges;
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

function setEdgeList(index) {
  edgesState.listIndex = index;
  edgesState.list = index.edges;
}

// The filtered edges with their count and region lines: worked out again only when the list or
// the filter changed since the last time.
function getFilteredEdges() {
  edgesState.listIndex ??= indexEdges(edgesState.list);
  return { edges: edgesState.list, ...selectEdges(edgesState.listIndex, edgeFilterText()) };
}

function updateEdgeFilterState() {
  const empty = edgeFilterText().trim() === "";
  if (elements.clearEdgeFilterBtn) elements.clearEdgeFilterBtn.disabled = empty;
  if (elements.edgeFilterHint) elements.edgeFilterHint.hidden = !empty;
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
  setTextParts(line, timeParts(text));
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

// "Last seen": the time of day and the age each stay on one line.
function edgeSeenCell(text) {
  const cell = document.createElement("td");
  setTimeText(cell, text);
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
  const stale = isStaleEdge(edge);
  const active = edgeText(edge, "status").toLowerCase() === "active";
  row.className = `edge-row${stale ? " edge-row-stale" : active ? "" : " edge-row-inactive"}`;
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
    edgeNameCell(edgeText(edge, "region")),
    edgeNameCell(edgeText(edge, "name")),
    statusCell,
    edgeCell(edgeText(edge, "endpoint"), "mono address"),
    edgeCell(edgeText(edge, "public_ip"), "mono address"),
    edgeSeenCell(formatEdgeSeen(edge.last_seen)),
    edgeCell(stale ? "yes" : "no"),
  );
  edgeRowEdges.set(row, edge);
  return row;
}

const edgeSeenColumn = 5;

// The row of edge i of the list shown, if the list shown before had one: the same as edgeRow
// would build, once its place and the age in its "Last seen" cell are brought up to date.
function reusedEdgeRow(i) {
  const edge = edgesState.tableRows[i];
  const row = edgesState.rowsToReuse.get(edge);
  if (!row) return undefined;
  edgesState.rowsToReuse.delete(edge);
  row.setAttribute("aria-rowindex", String(i + 2));
  const seen = formatEdgeSeen(edge.last_seen) || "--";
  const cell = row.cells[edgeSeenColumn];
  if (cell.textContent !== seen) setTimeText(cell, seen);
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
  // A row costs more to lay out than to keep: the edges shown until now that the new list shows
  // again keep their rows (narrowing a filter mostly keeps the edges on top).
  edgesState.rowsToReuse = new Map();
  for (const node of edgesState.rowNodes.values()) edgesState.rowsToReuse.set(edgeRowEdges.get(node), node);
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
    const node = edgesState.rowNodes.get(i) ?? reusedEdgeRow(i) ?? edgeRow(edgesState.tableRows[i], i);
    nodes.set(i, node);
    wanted.push(node);
  }
  edgesState.rowsToReuse.clear();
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

function setEdgeAddressWidths(index) {
  const table = elements.edgeTableBody?.closest("table");
  if (!table) return;
  const longest = longestAddresses(index);
  const endpoint = Math.max(edgeAddressChars.least, longest.endpoint);
  const publicIp = Math.max(edgeAddressChars.least, longest.publicIp);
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
  const { edges, filteredEdges, countLine, regionLine } = getFilteredEdges();
  updateEdgeFilterState();
  if (elements.edgeRegionSummary) elements.edgeRegionSummary.textContent = regionLine;
  if (summary) summary.textContent = countLine;
  if (edges.length === 0) showEdgeBodyMessage("No edges registered");
  else if (filteredEdges.length === 0) showEdgeBodyMessage("No edges match this filter");
  else {
    setEdgeTableRows(filteredEdges);
    placeEdgeRows(bodyTop);
  }
}

function showEdgeMessage(message) {
  setEdgeList(indexEdges([]));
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
    setEdgeList(sortedEdgeIndex(edgesState.meta?.edges));
    setEdgeAddressWidths(edgesState.listIndex);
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
    setEdgeList(indexEdges([]));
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
  setTimeText(elements.edgeDetailCreated, view.created);
  setTimeText(elements.edgeDetailLastSeen, view.lastSeen);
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

// The region suggestions follow the address too, asked for after the announcements (see bind in
// main.js).
export function bindEdgeSummary() {
  onAddressChange(() => void edgeSummaryRun.runOrFollow());
}
