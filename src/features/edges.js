// The Network view's edge list with its table, CSV copy and detail drawer, the region suggestions
// of the Provision view, and their refreshes: timers, and edits of the address and the admin token.
// The filter language, the index and the sort are features/edge_index.js, the table's window of
// rows page/row_window.js. The filter text is saved with the state (edgeFilterText,
// setEdgeFilterText).

import { edgeSummaryRefreshIntervalMs, edgeListRefreshIntervalMs, adminTokenTypingPauseMs } from "../page/constants.js";
import { isPlainObject, errorText, formatTimestamp, hyphenatedPieces, timeParts } from "../page/format.js";
import { hasDocument, elements } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke } from "../page/bridge.js";
import { persist, persistAfterFrame, configurationChanged, edgeFilterText, setEdgeFilterText } from "../page/store.js";
import {
  setActiveView,
  copyText,
  copyValueFromElement,
  setBreakableText,
  setTextParts,
  setTimeText,
  setBusyPassingFocus,
  on,
} from "../page/ui.js";
import { every, after, isPending, oneAtATime } from "../page/schedule.js";
import { createRowWindow } from "../page/row_window.js";
import { address, onAddressChange, isAddressBeingTyped } from "./address.js";
import {
  edgeText,
  isStaleEdge,
  formatEdgeSeen,
  indexEdges,
  selectEdges,
  sortedEdgeIndex,
  longestAddresses,
  formatEdgeStatus,
  buildEdgeCsv,
  edgeListErrorMessage,
  trimEdgeText,
} from "./edge_index.js";

const edgesState = {
  // The list as the last refresh left it.
  list: [],
  meta: null, // the last answer of fetch_edges
  message: null, // shown instead of the list: no address, no token, or why the fetch failed
  lastRefreshAt: null,
  selected: null, // the edge in the drawer; not null exactly while the drawer is open
  // The region suggestions' source.
  summary: null,
  tableDeferred: false, // a rendering skipped while the view was hidden
  tableWatched: false,
  // The list with what the filter reads of it, once there is one.
  listIndex: null,
};
const refreshEdgesLabel = (hasDocument && elements.refreshEdgesBtn?.textContent) || "Refresh";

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

// The filter's selection of the list, with its count and region lines: worked out again only when
// the list or the filter changed since the last time.
function edgeSelection() {
  edgesState.listIndex ??= indexEdges(edgesState.list);
  return selectEdges(edgesState.listIndex, edgeFilterText());
}

function updateEdgeFilterState() {
  const empty = trimEdgeText(edgeFilterText()) === "";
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
  // The filter field holds the focus while the list loads: it works on the list shown meanwhile.
  setBusyPassingFocus(button, Boolean(isLoading), elements.edgeFilter);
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

function edgeRow(edge) {
  const row = document.createElement("tr");
  const stale = isStaleEdge(edge);
  const active = edgeText(edge, "status").toLowerCase() === "active";
  row.className = `edge-row${stale ? " edge-row-stale" : active ? "" : " edge-row-inactive"}`;
  row.tabIndex = 0;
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
  return row;
}

const edgeSeenColumn = 5;

// A row of the list shown before, kept for the same edge: the same as edgeRow would build, once
// the age in its "Last seen" cell is brought up to date. True when the age changed.
function refreshEdgeRow(row, edge) {
  const seen = formatEdgeSeen(edge.last_seen) || "--";
  const cell = row.cells[edgeSeenColumn];
  if (cell.textContent === seen) return false;
  setTimeText(cell, seen);
  return true;
}

// The table's body holds rows only for the edges in and near the window's view (page/row_window.js).
const edgeTable = createRowWindow({
  body: elements.edgeTableBody,
  columns: 7,
  spacerClass: "edge-spacer",
  rowEstimate: 34,
  makeRow: edgeRow,
  refreshRow: refreshEdgeRow,
});

// Rows open the drawer through one pair of listeners on the body, whichever rows exist.
function watchEdgeTable() {
  if (edgesState.tableWatched) return;
  edgesState.tableWatched = true;
  const body = elements.edgeTableBody;
  const edgeOf = (event) => {
    const row = event.target instanceof Element ? event.target.closest("tr.edge-row") : null;
    return row && body.contains(row) ? edgeTable.itemOf(row) : undefined;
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

// Puts the rows in and near view into the body, unless a message stands in for the list or the
// view is hidden.
function placeEdgeRows(geometry) {
  if (edgesState.message !== null || edgeViewHidden()) return;
  edgeTable.place(geometry);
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
  edgeTable.show(0, () => undefined);
  const body = elements.edgeTableBody;
  // Each key of a filter that matches nothing shows the same message: its row stays, since a new
  // one would be styled and laid out anew.
  const shown = body.children.length === 1 ? body.firstElementChild : null;
  if (shown?.cells.length === 1 && shown.cells[0].className === "edge-empty" && shown.textContent === text) return;
  body.replaceChildren(edgeMessageRow(text));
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
  const geometry = edgeTable.geometry();
  const { places, countLine, regionLine } = edgeSelection();
  const edges = edgesState.list;
  updateEdgeFilterState();
  if (elements.edgeRegionSummary) elements.edgeRegionSummary.textContent = regionLine;
  if (summary) summary.textContent = countLine;
  if (edges.length === 0) showEdgeBodyMessage("No edges registered");
  else if (places.length === 0) showEdgeBodyMessage("No edges match this filter");
  else {
    edgeTable.show(places.length, (row) => edges[places[row]]);
    placeEdgeRows(geometry);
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
  const { filteredEdges } = edgeSelection();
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
  for (const row of edgeTable.renderedRows()) {
    const shown = edgeTable.itemOf(row);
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
  persistAfterFrame();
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
  configurationChanged();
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

export function bindEdges() {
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
