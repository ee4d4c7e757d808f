// The edge list's pure half: the filter language, the index that the filter, the counts, the region
// line and the sort read of a list, the sort, and the texts made of one edge (its status badge, its
// "Last seen", its CSV line). Values in, values out: no DOM, storage or bridge. The Network view's
// table, drawer and refreshes are features/edges.js.

import { isPlainObject, errorText, parseTime, formatRelativeAge, formatTimestamp } from "../page/format.js";

export function edgeText(edge, key) {
  const value = isPlainObject(edge) ? edge[key] : null;
  return value === null || value === undefined ? "" : String(value);
}

export function isStaleEdge(edge) {
  return isPlainObject(edge) && edge.stale === true;
}

// "<time> (<age>)", or the time alone when it has no age; "--" for a missing or unreadable time.
export function formatEdgeSeen(value) {
  const age = formatRelativeAge(value);
  return age === "" ? formatTimestamp(value) : `${formatTimestamp(value)} (${age})`;
}

// The filter, the region key and the status are trimmed and split at characters of Unicode's
// White_Space property, as the back end trims every text it reads; JavaScript's own rule (`trim`,
// `\s`), which the page's other trims keep, also takes U+FEFF, which is not white space, and
// leaves U+0085, which is.
const whiteSpaceEnds = /^\p{White_Space}+|\p{White_Space}+$/gu;
const whiteSpaceRun = /\p{White_Space}+/u;

export function trimEdgeText(text) {
  return text.replace(whiteSpaceEnds, "");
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
  const tokens = trimEdgeText(String(text ?? ""))
    .toLowerCase()
    .split(whiteSpaceRun)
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
// edges are lower-cased together, as a text of fields separated by blanks: a filter value holds no
// blank, so a match lies inside one field, and `fieldStarts` tells which. That text is kept in
// pieces of a few hundred edges (`search`), each lower-cased as it is joined: one text of every
// edge, joined and lower-cased whole, took a third of a large fleet's index. `fieldStarts` counts
// places as if the pieces were joined by blanks.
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
//
// One pass over the records fills the typed arrays and the search text: each piece of the text is
// joined from one short array used again, so that no array of every edge's strings is made beside
// the records, and the field starts are counted from the lengths as the fields go by.
const edgesPerPiece = 256;
const fieldsPerPiece = edgesPerPiece * fieldsPerEdge;

export function indexEdges(edges) {
  const list = Array.isArray(edges) ? edges : [];
  const count = list.length;
  const stale = new Uint8Array(count);
  const timeOf = new Int32Array(count);
  const regionOf = new Int32Array(count);
  const statusOf = new Int32Array(count);
  const names = new Array(count);
  const fieldStarts = new Int32Array(count * fieldsPerEdge + 1);
  const times = new TextNumbers();
  const regions = new TextNumbers();
  const statuses = new TextNumbers();
  const piece = new Array(Math.min(count, edgesPerPiece) * fieldsPerEdge);
  const search = [];
  let start = 0;
  let filled = 0;
  for (let i = 0; i < count; i++) {
    const edge = isPlainObject(list[i]) ? list[i] : noFields;
    const name = textOf(edge.name);
    const endpoint = textOf(edge.endpoint);
    const publicIp = textOf(edge.public_ip);
    const id = textOf(edge.id);
    stale[i] = edge.stale === true ? 1 : 0;
    timeOf[i] = times.number(textOf(edge.last_seen));
    regionOf[i] = regions.number(textOf(edge.region));
    statusOf[i] = statuses.number(textOf(edge.status));
    names[i] = name;
    const at = i * fieldsPerEdge;
    fieldStarts[at + 1] = start += name.length + 1;
    fieldStarts[at + 2] = start += endpoint.length + 1;
    fieldStarts[at + 3] = start += publicIp.length + 1;
    fieldStarts[at + 4] = start += id.length + 1;
    piece[filled] = name;
    piece[filled + 1] = endpoint;
    piece[filled + 2] = publicIp;
    piece[filled + 3] = id;
    filled += fieldsPerEdge;
    if (filled === piece.length || i === count - 1) {
      start = addSearchPiece(search, filled === piece.length ? piece : piece.slice(0, filled), fieldStarts, start);
      filled = 0;
    }
  }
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
    keyOfRegion: Int32Array.from(regions.texts, (region) => regionKeys.number(trimEdgeText(region) || "unknown")),
    regionKeys: regionKeys.texts,
    // The count line's "active" is the status lower-cased only; the status filter's is trimmed
    // as well; text tokens search it lower-cased only.
    statusActive: Uint8Array.from(lowStatuses, (status) => (status === "active" ? 1 : 0)),
    statusTexts: lowStatuses.map(trimEdgeText),
    lowStatuses,
    search,
    fieldStarts,
    // The filter's count of conditions met per edge (see edgesPassing), used again by every
    // selection.
    met: new Int32Array(count),
    // Per field of textFields, the edges whose field holds a value, with where it first does
    // (see fieldMatchesOf); made at the first field filter of each field.
    fieldMatches: textFields.map(() => null),
    // What the count line and the region line read of each edge, by its place in the list shown
    // (see placeFacts); made at the first selection.
    facts: null,
    selection: null,
  };
}

// Adds the next piece of the search text, made of `fields` (the piece's fields as they came), whose
// starts are counted in `fieldStarts` up to `end`, the start of the piece after it; returns that
// start. Lower-casing the joined piece gives each field as lower-casing it alone would (a blank ends
// the context of a final sigma). Where that changes the piece's length (İ), its fields are
// lower-cased one by one to know where each begins, and the pieces after it start later.
function addSearchPiece(search, fields, fieldStarts, end) {
  const joined = fields.join(" ");
  const lowered = joined.toLowerCase();
  const first = search.length * fieldsPerPiece;
  if (lowered.length === joined.length) {
    search.push(lowered);
    return end;
  }
  let start = fieldStarts[first];
  for (let j = 0; j < fields.length; j++) {
    fields[j] = fields[j].toLowerCase();
    fieldStarts[first + j + 1] = start += fields[j].length + 1;
  }
  search.push(fields.join(" "));
  return start;
}

// The place in the search text (counted as `fieldStarts` counts) of the first match of `value` from
// the start of the field numbered `part` on, or -1. A match never spans two pieces: the blank that
// would join them could not be part of it.
function findFrom(index, value, part) {
  const { search, fieldStarts } = index;
  let piece = Math.floor(part / fieldsPerPiece);
  let from = fieldStarts[part] - fieldStarts[piece * fieldsPerPiece];
  for (; piece < search.length; piece++, from = 0) {
    const at = search[piece].indexOf(value, from);
    if (at >= 0) return fieldStarts[piece * fieldsPerPiece] + at;
  }
  return -1;
}

// Every edge whose field (a number into textFields) holds `value`, in rising order, with the place
// of the first match inside that field (counted as `fieldStarts` counts), as the last full pass of
// a field filter over the field found them. A filter typed on, whose value begins with that value,
// can only match these edges, and inside each no earlier than there: most keys of a field filter
// then look at one place per edge instead of searching the text again (meetHoldingTypedOn).
function fieldMatchesOf(index, field) {
  const count = index.met.length;
  index.fieldMatches[field] ??= { value: null, edges: new Int32Array(count), at: new Int32Array(count), length: 0 };
  return index.fieldMatches[field];
}

// Moves on, past condition `condition`, the edges that hold `value` inside the given field (a
// number into textFields), or inside any of them, and met every condition before it (see
// edgesPassing). Each match found moves the search on to where a match could next count: the same
// edge's field, or the next edge. A field's matches are kept for the keys typed on (fieldMatchesOf).
function meetHolding(index, value, field, met, condition) {
  const { fieldStarts } = index;
  const lastPart = fieldStarts.length - 1;
  const matches = field === anyField ? null : fieldMatchesOf(index, field);
  let found = 0;
  let part = 0;
  let at = findFrom(index, value, 0);
  while (at >= 0) {
    while (fieldStarts[part + 1] <= at) part += 1;
    const edge = Math.floor(part / fieldsPerEdge);
    const offset = part - edge * fieldsPerEdge;
    let next;
    if (field === anyField || offset === field) {
      if (met[edge] === condition) met[edge] = condition + 1;
      if (matches) {
        matches.edges[found] = edge;
        matches.at[found++] = at;
      }
      next = (edge + 1) * fieldsPerEdge + (field === anyField ? 0 : field);
    } else {
      next = offset < field ? edge * fieldsPerEdge + field : (edge + 1) * fieldsPerEdge + field;
    }
    if (next >= lastPart) break;
    part = next;
    at = findFrom(index, value, next);
  }
  if (matches) {
    matches.value = value;
    matches.length = found;
  }
}

// meetHolding of a field filter whose value begins with the value of the field's kept matches: the
// edges that hold it are among those, and each holds it first where the shorter value matched, or
// further on inside the same field. The kept matches become this value's. The search on stays
// inside the field: a search of the piece's text would read on to the end of the piece for each
// edge whose field holds the value no further on (most of them, for most values).
function meetHoldingTypedOn(index, value, field, met, condition, matches) {
  const { search, fieldStarts } = index;
  const { edges, at } = matches;
  const first = value.charCodeAt(0);
  // Where the shorter value matched, only what the longer adds is compared.
  const known = matches.value.length;
  let kept = 0;
  for (let k = 0; k < matches.length; k++) {
    const edge = edges[k];
    const part = edge * fieldsPerEdge + field;
    const piece = Math.floor(part / fieldsPerPiece);
    const pieceStart = fieldStarts[piece * fieldsPerPiece];
    const text = search[piece];
    let from = at[k] - pieceStart;
    let added = known;
    while (added < value.length && text.charCodeAt(from + added) === value.charCodeAt(added)) added += 1;
    if (added < value.length) {
      // The field ends one before the next field's start (the blank that joins them).
      const last = fieldStarts[part + 1] - 1 - pieceStart - value.length;
      do from += 1;
      while (from <= last && !(text.charCodeAt(from) === first && text.startsWith(value, from)));
      if (from > last) continue;
    }
    edges[kept] = edge;
    at[kept++] = pieceStart + from;
    if (met[edge] === condition) met[edge] = condition + 1;
  }
  matches.value = value;
  matches.length = kept;
}

// meetHolding for the edges numbered in `among` (places in the list as it came, rising) alone. The
// next match is looked for from an edge's first field only when the match found last lies before
// it: the text between two of these edges is read once, whatever it holds.
function meetHoldingAmong(index, value, field, met, condition, among) {
  const { fieldStarts } = index;
  const first = field === anyField ? 0 : field;
  const span = field === anyField ? fieldsPerEdge : 1;
  let at = -1; // the first match at or after the last edge's field looked from
  for (const edge of among) {
    if (met[edge] !== condition) continue;
    const part = edge * fieldsPerEdge + first;
    if (at < fieldStarts[part]) {
      at = findFrom(index, value, part);
      if (at < 0) return;
    }
    // A match lies inside one field: the value holds no blank.
    if (at < fieldStarts[part + span]) met[edge] = condition + 1;
  }
}

// Moves on, past condition `condition`, the edges whose number (of their stale flag, region or
// status) is one that `holds`, and that met every condition before it; only those numbered in
// `among`, when given.
function meetByNumber(met, condition, numberOf, holds, among) {
  if (!holds.includes(true)) return;
  if (among) {
    for (const i of among) if (met[i] === condition && holds[numberOf[i]]) met[i] = condition + 1;
    return;
  }
  for (let i = 0; i < met.length; i++) if (met[i] === condition && holds[numberOf[i]]) met[i] = condition + 1;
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

// The parsed query's conditions, taken one after another: `index.met` counts, per edge by its
// place in the list as it came, the conditions it met, and an edge is moved on past a condition
// only when it met every one before. Returns the number of conditions: the edges that pass are
// those whose count reached it. No array of the edges' size is made for a condition, and a text
// match touches only the edges it finds. With `among` (places in the list as it came, rising), only
// those edges are counted; the others' counts are left as they are.
function edgesPassing(index, query, among = null) {
  const { met, regionOf, statusOf } = index;
  if (among) for (const i of among) met[i] = 0;
  else met.fill(0);
  const holding = (value, field, condition) =>
    among ? meetHoldingAmong(index, value, field, met, condition, among) : meetHolding(index, value, field, met, condition);
  let conditions = 0;
  if (query.staleFilter !== null) {
    meetByNumber(met, conditions++, index.stale, query.staleFilter ? [false, true] : [true, false], among);
  }
  if (query.statusFilter !== null) {
    const passes = index.statusTexts.map((status) => statusPasses(status, query.statusFilter));
    meetByNumber(met, conditions++, statusOf, passes, among);
  }
  if (query.regionFilter !== null) {
    const holds = index.lowRegions.map((region) => region.includes(query.regionFilter));
    meetByNumber(met, conditions++, regionOf, holds, among);
  }
  for (const [filter, field] of edgeFieldFilters) {
    const value = query[filter];
    if (value === null) continue;
    const matches = index.fieldMatches[field];
    if (matches && matches.value !== null && value.startsWith(matches.value) && (!among || matches.length <= among.length))
      meetHoldingTypedOn(index, value, field, met, conditions++, matches);
    else holding(value, field, conditions++);
  }
  for (const token of query.textTokens) {
    const condition = conditions++;
    holding(token, anyField, condition);
    const inRegion = index.lowRegions.map((region) => region.includes(token));
    const inStatus = index.lowStatuses.map((status) => status.includes(token));
    if (inRegion.includes(true) || inStatus.includes(true)) {
      const count = among ? among.length : met.length;
      for (let at = 0; at < count; at++) {
        const i = among ? among[at] : at;
        if (met[i] === condition && (inRegion[regionOf[i]] || inStatus[statusOf[i]])) met[i] = condition + 1;
      }
    }
  }
  return conditions;
}

// Whether every edge that passes `query` passes `last` as well (both parsed): each condition of the
// last is implied by one of the new. A field filter or a text token holds a value that contains
// the last one's; the stale and status filters are the same (the status is compared whole).
const containedFilters = ["regionFilter", "nameFilter", "idFilter", "endpointFilter", "ipFilter"];

function narrows(query, last) {
  if (last.staleFilter !== null && query.staleFilter !== last.staleFilter) return false;
  if (last.statusFilter !== null && query.statusFilter !== last.statusFilter) return false;
  for (const filter of containedFilters)
    if (last[filter] !== null && (query[filter] === null || !query[filter].includes(last[filter]))) return false;
  return last.textTokens.every((token) => query.textTokens.some((mine) => mine.includes(token)));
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

// Per place in the list shown: the edge's region key, then whether it is active, then whether it is
// stale, in the bits of one number, so that a selection reads one array in the order it goes rather
// than three by the edges' places in the list as it came.
function placeFacts({ order, stale, regionOf, statusOf, keyOfRegion, statusActive }) {
  const facts = new Int32Array(order.length);
  for (let place = 0; place < order.length; place++) {
    const i = order[place];
    facts[place] = (keyOfRegion[regionOf[i]] << 2) | (statusActive[statusOf[i]] << 1) | stale[i];
  }
  return facts;
}

// The places in the list as it came, rising, of the edges at the given places of the list shown.
function listedInOrder(order, places) {
  const listed = new Uint8Array(order.length);
  for (const place of places) listed[order[place]] = 1;
  const among = new Int32Array(places.length);
  let next = 0;
  for (let i = 0; i < listed.length; i++) if (listed[i] === 1) among[next++] = i;
  return among;
}

// The edges of an indexed list that pass the filter text, in the list's order (all of them for an
// empty filter), with the count line and the region line worked out in the same pass. `places`
// holds the places in the list of the edges that pass; `filteredEdges`, the edges themselves, is
// made only when asked for (Copy CSV), since a keystroke in a list of 100,000 edges would
// otherwise build an array of as many for the table, which reads only the rows in view.
export function selectEdges(index, text) {
  const query = trimEdgeText(String(text ?? "")).toLowerCase();
  if (index.selection !== null && index.selection.query === query) return index.selection;
  const { edges, order, met } = index;
  index.facts ??= placeFacts(index);
  const { facts } = index;
  const parsed = query === "" ? null : parseEdgeQuery(query);
  // A text that narrows the last (another key typed at its end, mostly) is looked for among the
  // last one's edges only, when they are at most half of the list (a pass over the whole list costs
  // no more than one over most of it); the places are taken in the same rising order, so the result
  // is the same.
  const last = index.selection;
  const within =
    parsed !== null && last?.parsed && last.places.length <= order.length / 2 && narrows(parsed, last.parsed) ? last.places : null;
  const conditions = parsed === null ? 0 : edgesPassing(index, parsed, within && listedInOrder(order, within));
  if (parsed === null) met.fill(0);
  const found = new Int32Array(within ? within.length : order.length);
  const counts = new Int32Array(index.regionKeys.length);
  const regionsMet = [];
  let shown = 0;
  let active = 0;
  let staleCount = 0;
  const looked = within ? within.length : order.length;
  for (let at = 0; at < looked; at++) {
    const place = within ? within[at] : at;
    if (met[order[place]] !== conditions) continue;
    found[shown++] = place;
    const fact = facts[place];
    staleCount += fact & 1;
    active += (fact >> 1) & 1;
    const key = fact >> 2;
    if (counts[key]++ === 0) regionsMet.push(key);
  }
  const places = found.subarray(0, shown);
  let filteredEdges = null;
  const selection = {
    query,
    parsed,
    places,
    get filteredEdges() {
      filteredEdges ??= Array.from(places, (place) => edges[place]);
      return filteredEdges;
    },
    countLine: edgeCountLine(edges.length, shown, active, staleCount, query),
    regionLine: edgeRegionLine(edges.length, index.regionKeys, regionsMet, counts, query),
  };
  index.selection = selection;
  return selection;
}

// The edges that pass the filter text, in list order, with the count line and the region line.
export function filterEdges(edges, text) {
  return selectEdges(indexEdges(edges), text);
}

// The longest endpoint and public IP of a list, lower-cased, in characters.
export function longestAddresses({ fieldStarts }) {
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

function isDigitFrom(text, from) {
  for (let at = from; at < text.length; at++) {
    const code = text.charCodeAt(at);
    if (code < 0x30 || code > 0x39) return false;
  }
  return true;
}

// Two names in collation order. Names that are the same up to a tail of ASCII digits (a fleet's
// "<prefix> <number>") are ordered by the first digit that differs, or the shorter first, as every
// locale's collation orders them: each digit has a primary weight of its own, in the same order
// everywhere, and joins no contraction with an ASCII character before it. The collator, at about a
// microsecond a call, would otherwise take most of the sort of a large fleet.
function compareNames(a, b) {
  const length = Math.min(a.length, b.length);
  let same = 0;
  while (same < length && a.charCodeAt(same) === b.charCodeAt(same)) same += 1;
  if ((same === 0 || a.charCodeAt(same - 1) < 0x80) && isDigitFrom(a, same) && isDigitFrom(b, same)) {
    if (same === a.length) return same === b.length ? 0 : -1;
    if (same === b.length) return 1;
    return a.charCodeAt(same) - b.charCodeAt(same);
  }
  return edgeCollator.compare(a, b);
}

// Where a name's tail of ASCII digits begins (its length when it has none).
function digitTailStart(name) {
  let at = name.length;
  while (at > 0) {
    const code = name.charCodeAt(at - 1);
    if (code < 0x30 || code > 0x39) break;
    at -= 1;
  }
  return at;
}

// Orders `order` from `start` to `end`, a run of edges equal in every key but the name, by name as
// compareNames orders them, ties in their order in the list as it came (the order the run is in).
// A fleet's run is mostly one prefix and a number ("Edge eu-west-1 17"): when every name of the run
// is one prefix, empty or ending in an ASCII character, followed by ASCII digits, compareNames is
// the code-unit order of the digit tails ("10" before "9", a shorter tail before a longer one it
// begins). Each tail is then read as a number that orders the same way (digit d as d + 1, base 11,
// and 0 past its end), times the run's length plus the place in the run, so that a typed array's
// own numeric sort orders the run, with no comparator called. `keys` is room for the run's numbers.
function sortRunByName(order, start, end, names, keys) {
  const size = end - start;
  const first = names[order[start]];
  const prefixLength = digitTailStart(first);
  let digits = 0;
  let plain = prefixLength === 0 || first.charCodeAt(prefixLength - 1) < 0x80;
  if (plain) {
    const prefix = first.slice(0, prefixLength);
    for (let place = start; place < end && plain; place++) {
      const name = names[order[place]];
      plain = digitTailStart(name) === prefixLength && name.startsWith(prefix);
      digits = Math.max(digits, name.length - prefixLength);
    }
  }
  if (!plain || 11 ** digits * size > Number.MAX_SAFE_INTEGER) {
    order.subarray(start, end).sort((a, b) => compareNames(names[a], names[b]) || a - b);
    return;
  }
  for (let place = 0; place < size; place++) {
    const name = names[order[start + place]];
    let key = 0;
    for (let at = prefixLength; at < prefixLength + digits; at++) key = key * 11 + (at < name.length ? name.charCodeAt(at) - 0x2f : 0);
    keys[place] = key * size + place;
  }
  const sorted = keys.subarray(0, size).sort();
  const run = order.slice(start, end);
  for (let place = 0; place < size; place++) order[start + place] = run[sorted[place] % size];
}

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
export function sortedEdgeIndex(list) {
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
    const keys = new Float64Array(count);
    for (let start = 0; start < count;) {
      let end = start + 1;
      while (end < count && sameKeys(order[start], order[end])) end += 1;
      if (end - start > 1) sortRunByName(order, start, end, names, keys);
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
        (regionOf[a] !== regionOf[b] ? regionRankOf[a] - regionRankOf[b] : compareNames(names[a], names[b])) ||
        a - b,
    );
    order = Int32Array.from(order);
  }
  const edges = new Array(count);
  for (let place = 0; place < count; place++) edges[place] = index.edges[order[place]];
  return { ...index, edges, order, facts: null };
}

export function sortEdges(list) {
  if (!Array.isArray(list)) return [];
  return sortedEdgeIndex(list).edges;
}

export function formatEdgeStatus(status, stale) {
  if (stale === true) return { label: "stale", tone: "warn" };
  const text = trimEdgeText(String(status ?? "")).toLowerCase();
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
