// The Control Center page: one module, loaded by index.html. Node's test runner imports it too, so
// nothing at module level may touch the DOM, storage or the bridge unless `document` exists.
//
// Every text that comes from the server, the environment or an error is put on the page as text
// (textContent, value, title, dataset), never as markup.

// ── Constants and pure helpers ──

export const storageKey = "qvlt-desktop-state";
export const preferencesKey = "qvlt-desktop-preferences";
export const announcementCacheKey = "qvlt-announcements-cache";
export const announcementAckKey = "qvlt-announcements-ack";
export const viewKey = "qvlt-desktop-view";

export const autoSyncIntervalMs = 900_000;
export const autoReconnectIntervalMs = 30_000;
export const reconnectCooldownMs = 120_000;
export const heartbeatIntervalMs = 60_000;
export const heartbeatStaleAfterMs = 2 * heartbeatIntervalMs;
export const tokenExpiryWarningMs = 1_800_000;
export const uiRefreshIntervalMs = 30_000;
export const announcementRefreshIntervalMs = 300_000;
export const edgeSummaryRefreshIntervalMs = 300_000;
export const edgeListRefreshIntervalMs = 60_000;
export const wireguardSnapshotMaxAgeMs = 120_000;
export const wireguardDownloadUrl = "https://www.wireguard.com/install/";
export const updateIntegrityDelayMs = 500;
// Announcements and the edge summary wait this long after the last keystroke in the address.
export const addressTypingPauseMs = 500;
export const pairingPollFallbackMs = 3_000;
export const hourMs = 3_600_000;

// Start-up waits this long for one local-detection probe, and for each step that waits for the
// control plane; an answer that comes later still lands.
export const probeTimeoutMs = 3_000;
export const startupStepTimeoutMs = 5_000;
// The activity log keeps this many entries, newest first.
export const logLimit = 2_000;
// A text from outside (a server's answer, an error) is shown at most this long; laying out
// millions of characters would hold the page for minutes. The whole text stays where the page
// reads it (the status and error object of a failed call, the copied value).
export const shownTextLimit = 2_000;

export const localControlPlaneUrl = "http://localhost:18080";
export const localControlPlaneCandidates = ["http://localhost:8080", "http://localhost:18080", "http://127.0.0.1:18080"];
export const defaultDeviceName = "Quorvelt-Desk-01";
export const defaultPlatform = "windows";
export const defaultRegion = "us-east-1";

export const ackHourOptions = [1, 6, 24, 72, 168];
export const updateIntervalOptions = [1, 6, 12, 24];
export const defaultPreferences = Object.freeze({
  announcementAckHours: 24,
  announcementNotifications: true,
  announcementQuietStart: "22:00",
  announcementQuietEnd: "08:00",
  autoUpdateEnabled: true,
  autoUpdateIntervalHours: 6,
});

export const views = ["overview", "provision", "network", "logs"];
export const viewCopy = {
  overview: { title: "Operations overview", subtitle: "Announcements, notification controls, and update cadence." },
  provision: { title: "Provision and connect", subtitle: "Register a device, sync config, and manage the WireGuard tunnel." },
  network: { title: "Network", subtitle: "Edge fleet inventory and region health." },
  logs: { title: "Logs", subtitle: "Local client activity stream." },
};

// The ten form fields of the saved state: key, element id.
export const formFields = [
  ["cpUrl", "cp-url"],
  ["portalEmail", "portal-email"],
  ["enrollmentToken", "enrollment-token"],
  ["adminToken", "admin-token"],
  ["email", "email"],
  ["deviceName", "device-name"],
  ["platform", "platform"],
  ["region", "region"],
  ["publicKey", "public-key"],
  ["privateKey", "private-key"],
];

// The seven secret fields of the saved state, each a path of two keys. The stored record holds
// them only as protect_secret output.
export const secretFields = [
  ["form", "enrollmentToken"],
  ["form", "adminToken"],
  ["form", "privateKey"],
  ["device", "access_token"],
  ["config", "config_token"],
  ["portal", "accessToken"],
  ["pairing", "deviceCode"],
];

export function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function errorText(error) {
  if (error === undefined || error === null) return "";
  if (typeof error === "string") return error;
  return String(error);
}

// The text as the page shows it: whole up to `limit` characters, else cut there with an
// ellipsis, never between the two halves of a surrogate pair.
export function shownText(value, limit = shownTextLimit) {
  const text = errorText(value);
  if (text.length <= limit) return text;
  let end = limit;
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}\u2026`;
}

export function normalizeUrl(value) {
  if (value === undefined || value === null || value === "") return "";
  return String(value).trim().replace(/\/+$/, "");
}

// "<op> failed: 401 Unauthorized {json}" → status, and code and message from the body's error object.
export function parseApiError(error) {
  const text = errorText(error);
  const result = { status: null, code: null, message: null, text };
  const match = /failed:\s*(\d{3})(?![A-Za-z0-9_])/i.exec(text);
  if (match) result.status = Number(match[1]);
  const brace = text.indexOf("{");
  if (brace < 0) return result;
  let body;
  try {
    body = JSON.parse(text.slice(brace).trim());
  } catch {
    return result;
  }
  const inner = isPlainObject(body) && isPlainObject(body.error) ? body.error : null;
  if (inner) {
    result.code = inner.code ? String(inner.code) : null;
    result.message = inner.message ? String(inner.message) : null;
  }
  return result;
}

// Times from the server are ISO 8601; the browser's own parser would also take "12" (a day in 2001).
const isoTime = /^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?\s*(?:Z|[+-]\d{2}(?::?\d{2})?)?)?$/i;

// A time as epoch milliseconds, or null: a Date, a finite number, or an ISO 8601 text.
export function parseTime(value) {
  if (value instanceof Date) return Number.isFinite(value.getTime()) ? value.getTime() : null;
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string") return null;
  const text = value.trim();
  if (!isoTime.test(text)) return null;
  const ms = Date.parse(text.replace(",", "."));
  return Number.isFinite(ms) ? ms : null;
}

function countWithUnit(ms) {
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h`;
  return `${Math.floor(h / 24)}d`;
}

export function formatRelativeAge(value, now = Date.now()) {
  const time = parseTime(value);
  if (time === null) return "";
  const d = now - time;
  if (d < 0) return "in the future";
  return `${countWithUnit(d)} ago`;
}

export function formatRelativeTime(value, now = Date.now()) {
  const time = parseTime(value);
  if (time === null) return "";
  const d = time - now;
  const count = countWithUnit(Math.abs(d));
  return d >= 0 ? `in ${count}` : `${count} ago`;
}

export function formatTimestamp(value) {
  const time = parseTime(value);
  if (time === null) return "--";
  return new Date(time).toLocaleString();
}

export function formatBytes(value) {
  if (typeof value !== "number" || Number.isNaN(value)) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let amount = value;
  let unit = 0;
  while (amount >= 1024 && unit < units.length - 1) {
    amount /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${Math.round(amount)} B` : `${amount.toFixed(1)} ${units[unit]}`;
}

// The shown form of a signature: whole up to 48 characters, else the first 24, "..." and the last 12.
export function shortenSignature(signature) {
  const text = typeof signature === "string" ? signature.trim() : "";
  if (text.length > 48) return `${text.slice(0, 24)}...${text.slice(-12)}`;
  return text;
}

export function normalizeHoursOption(value, options, fallback) {
  const number = Number(value);
  return Number.isFinite(number) && options.includes(number) ? number : fallback;
}

export function parseTimeToMinutes(text) {
  if (typeof text !== "string") return null;
  const match = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return null;
  return hours * 60 + minutes;
}

// Whether minutesNow (since local midnight) falls in the quiet window from start to end.
export function isQuietAt(startText, endText, minutesNow) {
  const start = parseTimeToMinutes(startText);
  const end = parseTimeToMinutes(endText);
  if (start === null || end === null || start === end) return false;
  if (start < end) return minutesNow >= start && minutesNow < end;
  return minutesNow >= start || minutesNow < end;
}

// A valid stored time as a time input takes it ("7:30" → "07:30"); other text unchanged.
export function timeInputValue(text) {
  const minutes = parseTimeToMinutes(text);
  if (minutes === null) return typeof text === "string" ? text : "";
  const pad = (n) => String(n).padStart(2, "0");
  return `${pad(Math.floor(minutes / 60))}:${pad(minutes % 60)}`;
}

// Preferences from their stored text: each field falls back to its default on its own.
export function readPreferences(text) {
  const result = { ...defaultPreferences };
  if (typeof text !== "string" || text === "") return result;
  let stored;
  try {
    stored = JSON.parse(text);
  } catch {
    return result;
  }
  if (!isPlainObject(stored)) return result;
  result.announcementAckHours = normalizeHoursOption(stored.announcementAckHours, ackHourOptions, defaultPreferences.announcementAckHours);
  result.autoUpdateIntervalHours = normalizeHoursOption(stored.autoUpdateIntervalHours, updateIntervalOptions, defaultPreferences.autoUpdateIntervalHours);
  for (const key of ["announcementNotifications", "autoUpdateEnabled"])
    if (typeof stored[key] === "boolean") result[key] = stored[key];
  for (const key of ["announcementQuietStart", "announcementQuietEnd"])
    if (typeof stored[key] === "string" && stored[key].trim() !== "") result[key] = stored[key];
  return result;
}

export function profileNameFor(device) {
  const id = isPlainObject(device) && typeof device.device_id === "string" ? device.device_id : "";
  return id ? `quorvelt-${id.slice(0, 8)}` : "quorvelt";
}

// Resolves with the promise's value, or with `fallback` once `ms` have passed; the promise keeps
// running either way, so a late answer still lands wherever the promise puts it.
export function withTimeout(promise, ms, fallback = undefined) {
  let timer = null;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(fallback), ms);
  });
  return Promise.race([Promise.resolve(promise), late]).finally(() => clearTimeout(timer));
}

function readSecret(record, [outer, inner]) {
  return isPlainObject(record) && isPlainObject(record[outer]) ? record[outer][inner] : undefined;
}

function secretKey([outer, inner]) {
  return `${outer}.${inner}`;
}

// Reads the stored state text. Result: { status: "none" | "invalid" | "ok", record, remembered,
// dropped, saveDue }. `remembered` maps a secret field ("form.adminToken") to { clear, protectedText }
// for the writer. A record that is not a JSON object is treated as unreadable.
export async function decodeStoredState(text, unprotect) {
  const result = { status: "none", record: null, remembered: new Map(), dropped: 0, saveDue: false };
  if (typeof text !== "string" || text === "") return result;
  let record;
  try {
    record = JSON.parse(text);
  } catch {
    record = null;
  }
  if (!isPlainObject(record)) {
    result.status = "invalid";
    return result;
  }
  result.status = "ok";
  result.record = record;
  for (const key of ["form", "ui"])
    if (key in record && !isPlainObject(record[key])) delete record[key];
  for (const key of ["device", "config", "portal", "pairing"])
    if (!isPlainObject(record[key])) record[key] = null;
  const drop = ([outer, inner]) => {
    if (outer === "form") record.form[inner] = "";
    else delete record[outer][inner];
    result.dropped += 1;
  };
  const isProtected = record.secretsProtected === true;
  const jobs = [];
  for (const path of secretFields) {
    if (!isPlainObject(record[path[0]])) continue;
    const value = readSecret(record, path);
    if (value === undefined || value === null || value === "") continue;
    if (typeof value !== "string") {
      drop(path);
      continue;
    }
    if (!isProtected) continue;
    jobs.push(
      Promise.resolve()
        .then(() => unprotect(value))
        .then(
          (clear) => {
            if (typeof clear !== "string") return drop(path);
            record[path[0]][path[1]] = clear;
            result.remembered.set(secretKey(path), { clear, protectedText: value });
          },
          () => drop(path),
        ),
    );
  }
  await Promise.all(jobs);
  result.saveDue = !isProtected || result.dropped > 0;
  return result;
}

// The single coalescing writer of the saved state. `snapshot()` returns the record to save (clear
// secrets), `protect(text)` resolves with the protected form, `store(text)` writes it, `warn(text)`
// logs. At most one write runs; calls meanwhile mark one more write due. After stop() nothing is
// written again, not even by a write under way.
export function createStateWriter({ snapshot, protect, store, warn }) {
  const remembered = new Map();
  let running = false;
  let due = false;
  let stopped = false;

  async function protectFields(record) {
    await Promise.all(
      secretFields.map(async (path) => {
        const [outer, inner] = path;
        if (!isPlainObject(record[outer])) return;
        const value = record[outer][inner];
        if (value === undefined || value === null || value === "") return;
        if (typeof value !== "string") {
          record[outer][inner] = null;
          return;
        }
        const key = secretKey(path);
        const known = remembered.get(key);
        if (known && known.clear === value) {
          record[outer][inner] = known.protectedText;
          return;
        }
        try {
          const protectedText = await protect(value);
          if (typeof protectedText !== "string" || protectedText === "") throw "protect_secret gave no text";
          remembered.set(key, { clear: value, protectedText });
          record[outer][inner] = protectedText;
        } catch (error) {
          record[outer][inner] = "";
          warn(`A secret (${key}) was not protected and not saved: ${errorText(error)}`);
        }
      }),
    );
  }

  async function run() {
    try {
      do {
        due = false;
        const record = snapshot();
        await protectFields(record);
        if (stopped) return;
        try {
          store(JSON.stringify(record));
        } catch {
          // A full or refused storage keeps the previous text.
        }
      } while (due && !stopped);
    } finally {
      running = false;
      due = false;
    }
  }

  return {
    persist() {
      if (stopped) return;
      if (running) {
        due = true;
        return;
      }
      running = true;
      void run();
    },
    remember(map) {
      for (const [key, value] of map) remembered.set(key, value);
    },
    stop() {
      stopped = true;
    },
    get busy() {
      return running;
    },
  };
}

// ── Bridge adapter ──

function bridge() {
  return globalThis.qvltBridge;
}

// Calls a back-end command; resolves with its JSON value, rejects with a plain string.
export async function invoke(cmd, args = {}) {
  const core = bridge()?.core;
  if (!core || typeof core.invoke !== "function") throw "bridge unavailable";
  try {
    return await core.invoke(cmd, args);
  } catch (error) {
    throw errorText(error);
  }
}

// Subscribes to a back-end event; resolves with the unlisten function.
export async function listen(name, handler) {
  const events = bridge()?.event;
  if (!events || typeof events.listen !== "function") throw "bridge unavailable";
  try {
    return await events.listen(name, handler);
  } catch (error) {
    throw errorText(error);
  }
}

// ── State, preferences and storage ──

const hasDocument = typeof document !== "undefined";

// Every element with an id, by its id in camelCase ("cp-url" → elements.cpUrl), looked up once.
function collectElements() {
  const found = {};
  if (!hasDocument) return found;
  for (const element of document.querySelectorAll("[id]"))
    found[element.id.replace(/-([a-z0-9])/g, (_, c) => c.toUpperCase())] = element;
  found.navButtons = [...document.querySelectorAll(".nav-btn[data-view]")];
  found.viewSections = [...document.querySelectorAll("section.view[data-view]")];
  return found;
}

export const elements = collectElements();

export const state = {
  device: null,
  config: null,
  profilePath: null,
  portal: null,
  pairing: null,
  tunnelStatus: null,
  lastHeartbeatAt: null,
  autoReconnect: true,
  closeToTray: true,
};

export let preferences = { ...defaultPreferences };
export let autoUpdateIntervalMs = 6 * hourMs;
export let announcementAckTtlMs = 24 * hourMs;

function storageGet(key) {
  try {
    return globalThis.localStorage ? globalThis.localStorage.getItem(key) : null;
  } catch {
    return null;
  }
}

function storageSet(key, text) {
  try {
    globalThis.localStorage?.setItem(key, text);
  } catch {
    // A failed write keeps the previous text.
  }
}

function formElement(key) {
  const entry = formFields.find(([name]) => name === key);
  return entry && hasDocument ? document.getElementById(entry[1]) : null;
}

function readForm() {
  const form = {};
  for (const [key] of formFields) form[key] = formElement(key)?.value ?? "";
  return form;
}

function copyOrNull(value) {
  return isPlainObject(value) ? structuredClone(value) : null;
}

// The record to save, from the form fields, the ui controls and `state`, with clear secrets.
function snapshotState() {
  const filterText = elements.edgeFilter?.value;
  return {
    form: readForm(),
    ui: {
      edgeFilter: filterText || edgeFilterQueryText() || "",
      showTokens: Boolean(elements.showTokens?.checked),
    },
    device: copyOrNull(state.device),
    config: copyOrNull(state.config),
    portal: copyOrNull(state.portal),
    pairing: copyOrNull(state.pairing),
    profilePath: state.profilePath ?? null,
    tunnelStatus: state.tunnelStatus ?? null,
    lastHeartbeatAt: state.lastHeartbeatAt ?? null,
    autoReconnect: state.autoReconnect !== false,
    closeToTray: state.closeToTray !== false,
    secretsProtected: true,
  };
}

const stateWriter = createStateWriter({
  snapshot: snapshotState,
  protect: (text) => invoke("protect_secret", { text }),
  store: (text) => globalThis.localStorage.setItem(storageKey, text),
  warn: (text) => writeLog(text, "warn"),
});

// Requests a save of the current state; returns at once, the write completes later.
export function persist() {
  stateWriter.persist();
}

export function profileName() {
  return profileNameFor(state.device);
}

export function loadPreferences() {
  return readPreferences(storageGet(preferencesKey));
}

export function savePreferences() {
  storageSet(preferencesKey, JSON.stringify(preferences));
}

export function applyPreferences({ rescheduleUpdates = true } = {}) {
  announcementAckTtlMs = preferences.announcementAckHours * hourMs;
  autoUpdateIntervalMs = preferences.autoUpdateIntervalHours * hourMs;
  if (hasDocument) {
    if (elements.announcementAckTtl) elements.announcementAckTtl.value = String(preferences.announcementAckHours);
    if (elements.announcementNotify) elements.announcementNotify.checked = preferences.announcementNotifications;
    if (elements.announcementQuietStart) elements.announcementQuietStart.value = timeInputValue(preferences.announcementQuietStart);
    if (elements.announcementQuietEnd) elements.announcementQuietEnd.value = timeInputValue(preferences.announcementQuietEnd);
    if (elements.autoUpdateEnabled) elements.autoUpdateEnabled.checked = preferences.autoUpdateEnabled;
    if (elements.autoUpdateInterval) elements.autoUpdateInterval.value = String(preferences.autoUpdateIntervalHours);
  }
  if (rescheduleUpdates) scheduleUpdateChecks();
}

export function updatePreferences(changes) {
  const wasEnabled = preferences.autoUpdateEnabled;
  preferences = { ...preferences, ...changes };
  savePreferences();
  applyPreferences();
  renderAnnouncements();
  if (!wasEnabled && preferences.autoUpdateEnabled && shouldAutoCheckUpdates()) void onCheckUpdates({ silent: true });
}

export function isInQuietHours(now = new Date()) {
  return isQuietAt(preferences.announcementQuietStart, preferences.announcementQuietEnd, now.getHours() * 60 + now.getMinutes());
}

function onResetPreferences() {
  if (!window.confirm("Reset preferences to defaults?")) return;
  preferences = { ...defaultPreferences };
  savePreferences();
  applyPreferences();
  renderAnnouncements();
}

function onResetState() {
  if (!window.confirm("Reset local state? This clears stored tokens and form data.")) return;
  stateWriter.stop();
  try {
    globalThis.localStorage.removeItem(storageKey);
  } catch {
    // Nothing stored to remove.
  }
  window.location.reload();
}

function applyFirstRunDefaults() {
  setFormValue("cpUrl", localControlPlaneUrl);
  setFormValue("portalEmail", "");
  setFormValue("deviceName", defaultDeviceName);
  setFormValue("platform", defaultPlatform);
  setFormValue("region", defaultRegion);
  if (elements.pairingCode) elements.pairingCode.value = "";
  setEdgeFilterQueryText("");
  if (elements.edgeFilter) elements.edgeFilter.value = "";
  updateEdgeFilterState();
  applyTokenVisibility(false);
  state.autoReconnect = true;
  state.closeToTray = true;
  showToggles();
}

function setFormValue(key, value) {
  const element = formElement(key);
  if (element) element.value = value;
}

function showToggles() {
  if (elements.autoReconnect) elements.autoReconnect.checked = state.autoReconnect;
  if (elements.closeToTray) elements.closeToTray.checked = state.closeToTray;
}

const formDefaults = {
  cpUrl: localControlPlaneUrl,
  deviceName: defaultDeviceName,
  platform: defaultPlatform,
  region: defaultRegion,
};

function textOrNull(value) {
  return typeof value === "string" && value !== "" ? value : null;
}

// Loads acknowledgements, preferences and the saved state into the page. Once, first at start-up.
export async function hydrate() {
  loadAnnouncementAcks();
  preferences = loadPreferences();
  applyPreferences({ rescheduleUpdates: false });

  const decoded = await decodeStoredState(storageGet(storageKey), (text) => invoke("unprotect_secret", { text }));
  if (decoded.status === "none") {
    applyFirstRunDefaults();
    return;
  }
  if (decoded.status === "invalid") {
    writeLog("Local state reset due to parse error", "warn");
    applyFirstRunDefaults();
    return;
  }
  const record = decoded.record;
  stateWriter.remember(decoded.remembered);
  if (decoded.dropped > 0) writeLog("Stored secrets were unreadable and have been cleared", "warn");

  if (isPlainObject(record.form))
    for (const [key] of formFields) {
      const value = record.form[key];
      setFormValue(key, typeof value === "string" && value !== "" ? value : (formDefaults[key] ?? ""));
    }

  if (isPlainObject(record.ui)) {
    setEdgeFilterQueryText(typeof record.ui.edgeFilter === "string" ? record.ui.edgeFilter : "");
    if (typeof record.ui.showTokens === "boolean") applyTokenVisibility(record.ui.showTokens);
  } else {
    setEdgeFilterQueryText("");
  }
  if (elements.edgeFilter) elements.edgeFilter.value = edgeFilterQueryText();
  updateEdgeFilterState();

  state.device = record.device;
  state.config = record.config;
  state.portal = record.portal;
  state.pairing = record.pairing;
  if (elements.pairingCode) elements.pairingCode.value = typeof state.pairing?.userCode === "string" ? state.pairing.userCode : "";
  if (typeof state.portal?.email === "string" && state.portal.email !== "") setFormValue("portalEmail", state.portal.email);

  state.profilePath = textOrNull(record.profilePath);
  state.tunnelStatus = textOrNull(record.tunnelStatus);
  state.lastHeartbeatAt = textOrNull(record.lastHeartbeatAt);
  state.autoReconnect = record.autoReconnect !== false;
  state.closeToTray = record.closeToTray !== false;
  showToggles();

  if (decoded.saveDue) persist();
}

// ── Views, status, log and display helpers ──

export let lastTrayStatus = null;
let updateCheckLabel = "Check updates";

export function setActiveView(view, { persist: store = true } = {}) {
  const target = views.includes(view) ? view : "overview";
  for (const section of elements.viewSections ?? []) section.hidden = section.dataset.view !== target;
  for (const button of elements.navButtons ?? []) button.classList.toggle("active", button.dataset.view === target);
  if (elements.viewTitle) elements.viewTitle.textContent = viewCopy[target].title;
  if (elements.viewSubtitle) elements.viewSubtitle.textContent = viewCopy[target].subtitle;
  if (store) storageSet(viewKey, target);
}

export function writeLog(message, tone = "info") {
  const list = elements.activityLog;
  if (!list) return;
  const entry = document.createElement("li");
  entry.dataset.tone = tone || "info";
  entry.textContent = `[${new Date().toLocaleTimeString()}] ${shownText(message)}`;
  list.insertBefore(entry, list.firstChild);
  while (list.childElementCount > logLimit) list.lastElementChild.remove();
}

export function setText(element, value) {
  if (!element) return;
  element.textContent = value ? shownText(String(value)) : "--";
}

// "--" (and the "\u2014" shown before the script first fills a value) in the fallback monospace
// font reads as two loose dashes; an element showing one of them carries `data-empty`, which the
// style sheet draws in the text font, whichever code set the text.
const emptyValueTexts = new Set(["--", "\u2014"]);

function markEmptyValue(element) {
  if (!(element instanceof HTMLElement)) return;
  const empty = element.childElementCount === 0 && emptyValueTexts.has(element.textContent.trim());
  if (empty !== element.hasAttribute("data-empty")) element.toggleAttribute("data-empty", empty);
}

export function watchEmptyValues(root = document.body) {
  if (!root) return;
  for (const element of root.querySelectorAll("*")) markEmptyValue(element);
  new MutationObserver((records) => {
    for (const record of records)
      markEmptyValue(record.type === "characterData" ? record.target.parentElement : record.target);
  }).observe(root, { childList: true, characterData: true, subtree: true });
}

export function setStatus(label, tone) {
  const pill = elements.statusPill;
  if (pill) {
    pill.textContent = label;
    pill.className = tone ? `status-pill ${tone}` : "status-pill";
  }
  updateTray(label);
}

export function updateTray(label) {
  if (label === lastTrayStatus) return;
  lastTrayStatus = label;
  invoke("set_tray_status", { status: label }).catch(() => {});
}

function setFullValue(element, text) {
  element.dataset.fullValue = text;
  element.title = shownText(text);
}

export function setSignatureDisplay(element, signature) {
  if (!element) return;
  const text = typeof signature === "string" ? signature.trim() : "";
  if (!text) {
    element.textContent = "--";
    setFullValue(element, "");
    return;
  }
  element.textContent = shortenSignature(text);
  setFullValue(element, text);
}

export function setUrlDisplay(element, url) {
  const text = typeof url === "string" ? url.trim() : "";
  if (!element) return Boolean(text);
  if (!text) {
    element.textContent = "--";
    setFullValue(element, "");
    return false;
  }
  element.textContent = shownText(text);
  setFullValue(element, text);
  return true;
}

export function setUpdateCheckLoading(loading, silent) {
  if (silent || !elements.checkUpdatesBtn) return;
  elements.checkUpdatesBtn.disabled = Boolean(loading);
  elements.checkUpdatesBtn.textContent = loading ? "Checking..." : updateCheckLabel;
}

export function applyTokenVisibility(show) {
  const type = show ? "text" : "password";
  if (elements.enrollmentToken) elements.enrollmentToken.type = type;
  if (elements.adminToken) elements.adminToken.type = type;
  if (elements.showTokens) elements.showTokens.checked = Boolean(show);
}

function elementValue(element) {
  if (!element) return "";
  const full = element.dataset?.fullValue;
  if (full) return full.trim();
  const isField = element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement;
  return String((isField ? element.value : element.textContent) ?? "").trim();
}

export async function copyText(text) {
  await navigator.clipboard.writeText(text);
}

export async function copyValueFromElement(element, label) {
  const value = elementValue(element);
  if (!value || value === "--" || value === "—") {
    writeLog(`No ${label} to copy`, "warn");
    return;
  }
  try {
    await copyText(value);
    writeLog(`${label} copied`, "info");
  } catch {
    writeLog("Copy failed", "error");
  }
}

// Whether a server-supplied address may be opened: http and https only.
export function isOpenableUrl(text) {
  try {
    const url = new URL(String(text));
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

// Opens an address in the user's browser, or in a new window of the web view when that fails.
// Anything but http and https is refused and logged as unavailable.
export async function openExternal(url, label = "Address") {
  const text = String(url ?? "").trim();
  if (!isOpenableUrl(text)) {
    writeLog(`${label} unavailable: ${text || "--"}`, "warn");
    return false;
  }
  try {
    await invoke("open_external", { url: text });
  } catch {
    window.open(text, "_blank", "noopener");
  }
  return true;
}

export async function openUrlFromElement(element, label) {
  const value = elementValue(element);
  if (!value || value === "--" || value === "—") {
    writeLog(`No ${label} available`, "warn");
    return;
  }
  await openExternal(value, label);
}

function on(element, event, handler) {
  if (element) element.addEventListener(event, handler);
}

function initialView() {
  const stored = (storageGet(viewKey) ?? "").trim();
  if (stored) return stored;
  return state.device?.device_id || state.profilePath ? "overview" : "provision";
}

// Wires every control of the page once, after the saved state has been loaded.
export function bind() {
  updateCheckLabel = elements.checkUpdatesBtn?.textContent || "Check updates";
  setActiveView(initialView(), { persist: false });

  for (const button of elements.navButtons ?? []) on(button, "click", () => setActiveView(button.dataset.view || "overview"));

  const clicks = [
    ["healthBtn", () => onHealth()],
    ["generateBtn", () => onGenerateKeys()],
    ["checkUpdatesBtn", () => onCheckUpdates({ silent: false })],
    ["resetStateBtn", () => onResetState()],
    ["registerBtn", () => onRegister()],
    ["refreshTokenBtn", () => onRefreshToken()],
    ["fetchConfigBtn", () => onFetchConfig()],
    ["saveProfileBtn", () => onSaveProfile()],
    ["copyConfigBtn", () => onCopyConfig()],
    ["copyTokenBtn", () => onCopyToken()],
    ["statusBtn", () => refreshTunnelStatus()],
    ["openFolderBtn", () => onOpenFolder()],
    ["wireguardDownloadBtn", () => onWireguardDownload()],
    ["connectBtn", () => onConnect({ source: "manual" })],
    ["disconnectBtn", () => onDisconnect()],
    ["installUpdateBtn", () => onInstallUpdate()],
    ["refreshAnnouncementsBtn", () => refreshAnnouncements({ silent: false })],
    ["resetPreferencesBtn", () => onResetPreferences()],
    ["openEnrollmentPortalBtn", () => openEnrollmentPortal()],
    ["portalSigninBtn", () => portalSignIn()],
    ["portalSignoutBtn", () => portalSignOut()],
    ["portalIssueEnrollmentBtn", () => portalIssueEnrollmentToken({ silent: false })],
    ["openBillingBtn", () => openBilling()],
    ["dismissPaywallBtn", () => clearPaywall()],
    ["pairingStartBtn", () => startPairing()],
    ["pairingCopyBtn", () => onPairingCopy()],
    ["pairingOpenBtn", () => openPairingPortal(state.pairing?.userCode || (elements.pairingCode?.value ?? "").trim())],
    ["refreshEdgesBtn", () => refreshEdges({ silent: false })],
    ["copyEdgesBtn", () => copyEdgesToClipboard()],
    ["clearEdgeFilterBtn", () => onClearEdgeFilter()],
    ["edgeDrawerClose", () => closeEdgeDrawer()],
    ["edgeDrawerBackdrop", () => closeEdgeDrawer()],
    ["useEdgeRegionBtn", () => onUseEdgeRegion()],
    ["clearLogBtn", () => elements.activityLog?.replaceChildren()],
  ];
  for (const [id, handler] of clicks) on(elements[id], "click", handler);

  const copies = [
    ["copyDeviceIdBtn", "deviceId", "Device ID"],
    ["copyAssignedIpBtn", "assignedIp", "Assigned IP"],
    ["copyEndpointBtn", "endpoint", "Endpoint"],
    ["copyUpdateShaBtn", "updateSha", "Download SHA"],
    ["copyUpdateSigBtn", "updateSignature", "Update signature"],
    ["copyDownloadUrlBtn", "updateDownloadUrl", "Download URL"],
    ["copyUpdateUrlBtn", "updatePlatformUrl", "Update URL"],
    ["copyEdgeIdBtn", "edgeDetailId", "Edge ID"],
    ["copyEdgePublicIpBtn", "edgeDetailPublicIp", "Public IP"],
    ["copyEdgeEndpointBtn", "edgeDetailEndpoint", "Endpoint"],
  ];
  for (const [button, target, label] of copies) on(elements[button], "click", () => copyValueFromElement(elements[target], label));
  on(elements.openDownloadUrlBtn, "click", () => openUrlFromElement(elements.updateDownloadUrl, "Download URL"));
  on(elements.openUpdateUrlBtn, "click", () => openUrlFromElement(elements.updatePlatformUrl, "Update URL"));

  on(elements.announcementAckTtl, "change", () =>
    updatePreferences({ announcementAckHours: normalizeHoursOption(elements.announcementAckTtl.value, ackHourOptions, preferences.announcementAckHours) }));
  on(elements.autoUpdateInterval, "change", () =>
    updatePreferences({ autoUpdateIntervalHours: normalizeHoursOption(elements.autoUpdateInterval.value, updateIntervalOptions, preferences.autoUpdateIntervalHours) }));
  on(elements.announcementNotify, "change", () => updatePreferences({ announcementNotifications: elements.announcementNotify.checked }));
  on(elements.autoUpdateEnabled, "change", () => updatePreferences({ autoUpdateEnabled: elements.autoUpdateEnabled.checked }));
  on(elements.announcementQuietStart, "change", () =>
    updatePreferences({ announcementQuietStart: elements.announcementQuietStart.value || defaultPreferences.announcementQuietStart }));
  on(elements.announcementQuietEnd, "change", () =>
    updatePreferences({ announcementQuietEnd: elements.announcementQuietEnd.value || defaultPreferences.announcementQuietEnd }));

  on(elements.showTokens, "change", () => {
    applyTokenVisibility(elements.showTokens.checked);
    persist();
  });
  on(elements.autoReconnect, "change", async () => {
    state.autoReconnect = elements.autoReconnect.checked;
    updateReconnectStatus();
    writeLog(`Auto reconnect ${state.autoReconnect ? "enabled" : "disabled"}`);
    persist();
    if (state.autoReconnect) await maybeReconnect();
  });
  on(elements.closeToTray, "change", async () => {
    state.closeToTray = elements.closeToTray.checked;
    persist();
    try {
      await invoke("set_close_to_tray", { enabled: state.closeToTray });
    } catch (error) {
      writeLog(`Close to tray update failed: ${errorText(error)}`, "warn");
    }
  });
  on(elements.edgeFilter, "input", () => {
    setEdgeFilterQueryText(elements.edgeFilter.value);
    persist();
    renderEdgeTable();
  });

  for (const [key, id] of formFields)
    on(document.getElementById(id), "input", () => {
      persist();
      refreshConfigView();
      if (key === "cpUrl") {
        scheduleUpdateIntegrity(updateIntegrityDelayMs);
        scheduleEdgeRefreshAfterTyping();
        scheduleAddressRefreshAfterTyping();
      }
      if (key === "adminToken") scheduleEdgeRefreshAfterTyping();
    });

  on(document, "keydown", (event) => {
    if (event.key === "Escape" && elements.edgeDrawer?.classList.contains("is-open")) closeEdgeDrawer();
  });
}

// ── Control-plane address, detection and health ──

function cpUrlText() {
  return elements.cpUrl?.value ?? "";
}

export async function probeControlPlane(url) {
  const answered = invoke("check_health", { base_url: url }).then(() => true, () => false);
  return withTimeout(answered, probeTimeoutMs, false);
}

export function detectionCandidates(current) {
  const list = [current];
  for (const candidate of localControlPlaneCandidates) if (!list.includes(candidate)) list.push(candidate);
  return list;
}

export function isLocalAddress(text) {
  return text.includes("localhost") || text.includes("127.0.0.1");
}

export async function autoDetectControlPlane() {
  const current = cpUrlText().trim();
  if (!current || !isLocalAddress(current)) return;
  const candidates = detectionCandidates(current);
  const answers = await Promise.all(candidates.map((url) => probeControlPlane(url)));
  if (answers[0]) return;
  const index = answers.indexOf(true);
  if (index < 0) return;
  elements.cpUrl.value = candidates[index];
  persist();
  writeLog(`Control plane detected at ${candidates[index]}`, "info");
}

export async function onHealth() {
  try {
    const result = await invoke("check_health", { base_url: cpUrlText() });
    const health = result?.health;
    const ready = result?.ready;
    const tone = health === "ok" && ready === "ok" ? "info" : "warn";
    writeLog(`Health: ${health}, Ready: ${ready}`, tone);
    if (isPlainObject(result?.checks)) {
      const entries = Object.entries(result.checks).map(([name, value]) => `${name}:${value}`).join(", ");
      if (entries) writeLog(`Checks: ${entries}`, tone);
    }
  } catch (error) {
    writeLog(`Health check failed: ${errorText(error)}`, "error");
    setStatus("Health failed", "error");
  }
}

async function fillFromEnvironment(element, command) {
  if (!element || element.value.trim() !== "") return;
  try {
    const value = await invoke(command, {});
    if (typeof value === "string" && value.trim() !== "") {
      element.value = value.trim();
      persist();
    }
  } catch {
    // The environment setting is optional.
  }
}

export async function hydrateAdminToken() {
  await fillFromEnvironment(elements.adminToken, "get_admin_token");
}

export async function hydrateEnrollmentToken() {
  await fillFromEnvironment(elements.enrollmentToken, "get_enrollment_token");
}

// ── Portal session, enrollment token and billing ──

// Where "Open billing" and the portal pages go when neither the environment nor the control-plane
// address names a portal.
export const portalWebsiteUrl = "https://quorvelt.com";
const localPortalUrl = "http://localhost:3000";
const paywallMessageText = "Start a plan (or upgrade) to provision device configs and connect securely.";

let portalUrl = null;
let paywallState = null;

// Only http and https addresses leave the page for the browser: a "file:" or custom-scheme address
// handed to the system's default handler could start a program.
function isWebAddress(text) {
  return typeof text === "string" && isOpenableUrl(text.trim());
}

export function inferPortalUrlFromControlPlane(text) {
  const raw = normalizeUrl(text);
  if (!raw) return "";
  let url;
  try {
    url = new URL(raw);
  } catch {
    return "";
  }
  const host = url.hostname;
  if (host === "localhost" || host === "127.0.0.1") return localPortalUrl;
  if (host.startsWith("api.")) return `${url.protocol}//${host.slice(4)}`;
  if (host.startsWith("cp.")) return `${url.protocol}//${host.slice(3)}`;
  return `${url.protocol}//${host}`;
}

// Writes text to the clipboard and logs the outcome.
async function copyWithLog(text, copiedMessage) {
  try {
    await copyText(text);
    writeLog(copiedMessage, "info");
  } catch {
    writeLog("Copy failed", "error");
  }
}

// The text after "Portal session: " or "Activation: " for a failed call.
function failureDetail(parsed, fallback = "") {
  return parsed.message || parsed.text || fallback;
}

export async function loadPortalUrl() {
  if (portalUrl) return portalUrl;
  let configured = null;
  try {
    configured = await invoke("get_portal_url");
  } catch {
    // No environment setting then.
  }
  let found = "";
  if (typeof configured === "string" && configured.trim() !== "") {
    found = normalizeUrl(configured);
    if (!isWebAddress(found)) {
      writeLog("Portal address from the environment ignored: not an http or https address", "warn");
      found = "";
    }
  }
  if (!found) {
    const inferred = inferPortalUrlFromControlPlane(elements.cpUrl.value);
    found = isWebAddress(inferred) ? inferred : portalWebsiteUrl;
  }
  // Two openings may race here; the first answer stays for the page's life.
  if (!portalUrl) portalUrl = found;
  return portalUrl;
}

async function openPortalPage(suffix) {
  const base = normalizeUrl(await loadPortalUrl());
  await openExternal(`${base}${suffix}`, "Portal page");
}

export async function openEnrollmentPortal() {
  await openPortalPage("/app#enrollment");
}

export function portalExpiryMs() {
  return parseTime(state.portal?.expiresAt);
}

function setPortalSignedIn(signedIn) {
  elements.portalSigninBtn.disabled = signedIn;
  elements.portalSignoutBtn.disabled = !signedIn;
  elements.portalIssueEnrollmentBtn.disabled = !signedIn;
}

function setPortalLine(text) {
  elements.portalSessionStatus.textContent = shownText(`Portal session: ${text}`);
}

export function renderPortalSession() {
  const session = state.portal;
  if (!session || !session.accessToken) {
    setPortalLine("signed out");
    setPortalSignedIn(false);
    return;
  }
  const expiry = portalExpiryMs();
  if (expiry !== null && expiry <= Date.now()) {
    clearPortalSession("Portal session expired; sign in again.");
    return;
  }
  const who = session.email || "signed in";
  setPortalLine(expiry === null ? who : `${who} (${formatRelativeTime(session.expiresAt)})`);
  setPortalSignedIn(true);
}

export function clearPortalSession(message) {
  state.portal = null;
  setPortalLine("signed out");
  setPortalSignedIn(false);
  persist();
  writeLog(message, "info");
}

export async function portalSignIn() {
  const base = normalizeUrl(elements.cpUrl.value);
  if (!base) {
    setPortalLine("missing control plane url");
    return;
  }
  const email = elements.portalEmail.value.trim();
  if (!email) {
    setPortalLine("enter an email address");
    return;
  }
  setPortalLine("signing in...");
  try {
    const answer = await invoke("portal_login_dev", { base_url: base, email });
    const token = typeof answer?.access_token === "string" ? answer.access_token.trim() : "";
    if (!token) throw new Error("Missing access token");
    const answeredEmail = answer.user?.email;
    state.portal = {
      accessToken: token,
      expiresAt: answer.expires_at || "",
      email: typeof answeredEmail === "string" && answeredEmail !== "" ? answeredEmail : email,
    };
    if (!elements.email.value.trim()) elements.email.value = state.portal.email;
    persist();
    renderPortalSession();
    writeLog(`Portal signed in as ${state.portal.email}`, "ok");
  } catch (error) {
    const parsed = parseApiError(error);
    state.portal = null;
    persist();
    renderPortalSession();
    setPortalLine(failureDetail(parsed, "sign in failed"));
    writeLog(`Portal sign-in failed: ${failureDetail(parsed)}`, "error");
    return;
  }
  if (!elements.enrollmentToken.value.trim()) await portalIssueEnrollmentToken({ silent: true });
}

export function portalSignOut() {
  clearPortalSession("Signed out of portal session.");
}

export async function portalIssueEnrollmentToken({ silent = false } = {}) {
  const base = normalizeUrl(elements.cpUrl.value);
  const token = state.portal?.accessToken || "";
  if (!base || !token) {
    setPortalLine("sign in to issue tokens");
    return null;
  }
  if (!silent) setPortalLine("issuing enrollment token...");
  try {
    const answer = await invoke("portal_issue_enrollment_token", { base_url: base, user_token: token });
    const issued = typeof answer?.token === "string" ? answer.token.trim() : "";
    if (!issued) throw new Error("Missing enrollment token");
    elements.enrollmentToken.value = issued;
    persist();
    const expiry = parseTime(answer.expires_at);
    setPortalLine(expiry === null ? "token issued" : `token issued (expires ${formatRelativeTime(answer.expires_at)})`);
    writeLog("Enrollment token issued from portal session", "ok");
    clearPaywall();
    return issued;
  } catch (error) {
    const parsed = parseApiError(error);
    if (parsed.status === 401 || parsed.status === 403) clearPortalSession("Portal session expired; sign in again.");
    else if (parsed.status === 402) showPaywall(parsed.message || "Subscription required", parsed.code);
    setPortalLine(failureDetail(parsed, "issue token failed"));
    writeLog(`Enrollment token failed: ${failureDetail(parsed)}`, "error");
    return null;
  }
}

// The billing banner shows paywallState; there is never more than one banner.
function renderPaywall() {
  elements.paywallBanner.hidden = paywallState === null;
  if (paywallState === null) return;
  const { message, code } = paywallState;
  elements.paywallTitle.textContent = shownText(`${message || "Subscription required"}${code ? ` (${code})` : ""}`.trim());
  elements.paywallMessage.textContent = paywallMessageText;
}

export function showPaywall(message, code) {
  paywallState = { message: message ?? null, code: code ?? null };
  renderPaywall();
}

export function clearPaywall() {
  paywallState = null;
  renderPaywall();
}

export async function openBilling() {
  const base = normalizeUrl(elements.cpUrl.value);
  const token = state.portal?.accessToken || "";
  if (base && token) {
    try {
      const answer = await invoke("portal_billing_portal", { base_url: base, user_token: token });
      const url = typeof answer === "string" ? answer.trim() : "";
      if (url && !isWebAddress(url)) {
        writeLog("Stripe portal unavailable, falling back to website billing: billing portal url is not an http or https address", "warn");
      } else if (url) {
        await invoke("open_external", { url });
        writeLog("Opened Stripe billing portal", "info");
        return;
      }
    } catch (error) {
      const parsed = parseApiError(error);
      if (parsed.status === 401 || parsed.status === 403) clearPortalSession("Portal session expired; sign in again.");
      writeLog(`Stripe portal unavailable, falling back to website billing: ${failureDetail(parsed)}`, "warn");
    }
  }
  await openPortalPage("/billing");
}

// ── Pairing ──

const pairingDelayFloorMs = 1000;
// A server interval of days (or more than a timer can hold, which browsers run at once) must not
// stall or flood the pairing.
const pairingDelayCeilingMs = 3_600_000;

// The poll interval of a pairing start answer, in seconds.
export function pairingIntervalSeconds(value) {
  return typeof value === "number" && Number.isFinite(value) && value !== 0 ? value : 3;
}

// The wait before the next poll, from the pairing's interval in seconds.
export function pairingPollDelayMs(intervalSeconds) {
  return Math.max(pairingDelayFloorMs, pairingIntervalSeconds(intervalSeconds) * 1000);
}

// Every pairing timer goes through this: a delay that is not a positive number waits 3 s, and any
// delay stays between 1 s and 1 h.
export function clampPairingDelayMs(delay) {
  if (typeof delay !== "number" || !(delay > 0)) return 3000;
  return Math.min(pairingDelayCeilingMs, Math.max(pairingDelayFloorMs, delay));
}

export function pairingPortalAddress(base, code) {
  const trimmed = typeof code === "string" ? code.trim() : "";
  const address = `${normalizeUrl(base)}/pair`;
  return trimmed ? `${address}?code=${encodeURIComponent(trimmed)}` : address;
}

// Each pairing gets a new number; a poll answer counts only while its pairing is still the one held.
let pairingGeneration = 0;
let pairingRunning = false;

export function pairingExpiryMs() {
  return parseTime(state.pairing?.expiresAt);
}

function setPairingButtons(shown) {
  elements.pairingCopyBtn.disabled = !shown;
  elements.pairingOpenBtn.disabled = !shown;
}

export function renderPairing() {
  const pairing = state.pairing;
  if (!pairing || !pairing.deviceCode || !pairing.userCode) {
    elements.pairingStatus.textContent = "--";
    setPairingButtons(false);
    return;
  }
  elements.pairingCode.value = pairing.userCode;
  const expiry = pairingExpiryMs();
  if (expiry !== null && expiry <= Date.now()) {
    clearPairing("Activation code expired. Start pairing again.");
    return;
  }
  const hint = pairing.status === "pending" ? "Waiting for approval..." : pairing.status || "Ready";
  elements.pairingStatus.textContent = shownText(expiry === null
    ? `Activation: ${hint}`
    : `Activation: ${hint} (expires ${formatRelativeTime(pairing.expiresAt)})`);
  setPairingButtons(true);
}

export function clearPairing(message) {
  cancelPairingPoll();
  pairingRunning = false;
  pairingGeneration += 1;
  state.pairing = null;
  elements.pairingCode.value = "";
  elements.pairingStatus.textContent = message ? shownText(message) : "--";
  elements.pairingStartBtn.disabled = false;
  setPairingButtons(false);
  persist();
}

export async function openPairingPortal(code) {
  const base = await loadPortalUrl();
  await openExternal(pairingPortalAddress(base, code), "Pairing page");
}

export async function startPairing() {
  const base = normalizeUrl(elements.cpUrl.value);
  if (!base) {
    elements.pairingStatus.textContent = "Activation: missing control plane url";
    return;
  }
  elements.pairingStartBtn.disabled = true;
  elements.pairingStatus.textContent = "Activation: generating code...";
  try {
    const answer = await invoke("pairing_start", {
      base_url: base,
      device_name: elements.deviceName.value,
      device_platform: elements.platform.value || "windows",
    });
    const text = (value) => (typeof value === "string" ? value : "");
    const deviceCode = text(answer?.device_code).trim();
    const userCode = text(answer?.user_code).trim();
    if (!deviceCode || !userCode) throw new Error("Missing pairing codes");
    // A poll still in flight belongs to the pairing this one replaces.
    pairingGeneration += 1;
    pairingRunning = false;
    state.pairing = {
      deviceCode,
      userCode,
      expiresAt: text(answer.expires_at),
      interval: pairingIntervalSeconds(answer.interval),
      status: "pending",
    };
    persist();
    renderPairing();
    writeLog(`Activation code generated: ${userCode}`, "ok");
    await openPairingPortal(userCode);
    schedulePairingPoll(1000);
  } catch (error) {
    const detail = failureDetail(parseApiError(error));
    clearPairing(`Activation failed: ${detail}`);
    writeLog(`Pairing start failed: ${detail}`, "error");
  } finally {
    elements.pairingStartBtn.disabled = false;
  }
}

export async function pollPairing() {
  if (pairingRunning) return;
  const pairing = state.pairing;
  if (!pairing || !pairing.deviceCode) return;
  const base = normalizeUrl(elements.cpUrl.value);
  if (!base) return;
  const expiry = pairingExpiryMs();
  if (expiry !== null && expiry <= Date.now()) {
    clearPairing("Activation code expired. Start pairing again.");
    return;
  }
  const generation = pairingGeneration;
  const current = () => generation === pairingGeneration;
  pairingRunning = true;
  try {
    const answer = await invoke("pairing_poll", { base_url: base, device_code: pairing.deviceCode });
    if (!current()) return;
    const status = typeof answer?.status === "string" ? answer.status.toLowerCase() : "";
    if (status === "expired") {
      clearPairing("Activation code expired. Start pairing again.");
    } else if (status === "consumed") {
      clearPairing("Activation already used. Start pairing again if needed.");
    } else if (status === "approved") {
      const token = typeof answer.access_token === "string" ? answer.access_token.trim() : "";
      if (!token) throw new Error("Missing portal access token");
      const email = answer.user?.email;
      state.portal = {
        accessToken: token,
        expiresAt: typeof answer.expires_at === "string" ? answer.expires_at : "",
        email: typeof email === "string" ? email : "",
      };
      persist();
      renderPortalSession();
      clearPairing("Activation approved. Portal session ready.");
      writeLog("Device activation approved; portal session established.", "ok");
      await portalIssueEnrollmentToken({ silent: true });
    } else {
      pairing.status = status || "pending";
      persist();
      renderPairing();
      schedulePairingPoll(clampPairingDelayMs(pairingPollDelayMs(pairing.interval)));
    }
  } catch (error) {
    if (!current()) return;
    const detail = failureDetail(parseApiError(error), "poll failed");
    elements.pairingStatus.textContent = shownText(`Activation: ${detail}`);
    writeLog(`Activation poll failed: ${failureDetail(parseApiError(error))}`, "warn");
    schedulePairingPoll(clampPairingDelayMs(pairingPollFallbackMs));
  } finally {
    if (current()) pairingRunning = false;
  }
}

export function onPairingCopy() {
  const code = (elements.pairingCode.value || state.pairing?.userCode || "").trim();
  if (!code) {
    writeLog("No activation code to copy", "warn");
    return;
  }
  return copyWithLog(code, "Activation code copied");
}

export function onPairingOpen() {
  return openPairingPortal((state.pairing?.userCode || elements.pairingCode.value || "").trim());
}

// ── Device registration, configuration sync and heartbeat ──

const tokenRefreshMarginMs = 1_800_000;

let autoSyncRunning = false;
let heartbeatRunning = false;

// True when the device token should be refreshed before the next configuration fetch.
export function shouldRefreshToken(expiresAt, now) {
  const expiry = parseTime(expiresAt);
  return expiry === null || expiry - now < tokenRefreshMarginMs;
}

export function tokenExpiryTone(expiresAt, now) {
  const expiry = parseTime(expiresAt);
  if (expiry === null) return "";
  if (expiry <= now) return "error";
  return expiry - now <= tokenExpiryWarningMs ? "warn" : "";
}

export function heartbeatTone(at, now) {
  const time = parseTime(at);
  return time !== null && now - time > heartbeatStaleAfterMs ? "warn" : "";
}

export function formatEdgeCandidates(config) {
  const edges = config?.edge_candidates;
  if (Array.isArray(edges) && edges.length > 0) {
    return edges.map((edge) => {
      const key = edge?.public_key ? `${edge.public_key.slice(0, 10)}...` : "no-key";
      return `${edge?.region || "unknown"} ${edge?.endpoint || "--"} (${key})`;
    }).join(", ");
  }
  const endpoints = config?.endpoint_candidates;
  if (Array.isArray(endpoints) && endpoints.length > 0) return endpoints.join(", ");
  return "--";
}

function deviceToken() {
  const token = state.device?.access_token;
  return typeof token === "string" && token !== "" ? token : "";
}

// Answers are applied only to the device they were asked for: a registration in between gives a
// new device whose token and configuration an older answer must not overwrite.
function deviceMarker() {
  return state.device?.device_id ?? null;
}

export async function onGenerateKeys() {
  try {
    const pair = await invoke("generate_keys");
    elements.publicKey.value = pair.public_key;
    elements.privateKey.value = pair.private_key;
    writeLog("WireGuard keypair generated");
    persist();
    // The held profile text must never keep the previous private key.
    refreshConfigView();
  } catch (error) {
    writeLog(`Key generation failed: ${errorText(error)}`, "error");
    setStatus("Keygen failed", "error");
  }
}

function isPaywallError(parsed, withDeviceLimit) {
  return parsed.status === 402 || parsed.code === "payment_required"
    || (withDeviceLimit && parsed.code === "device_limit_reached");
}

export async function onRegister() {
  clearPaywall();
  const publicKey = elements.publicKey.value;
  try {
    const answer = await invoke("register_device", {
      base_url: elements.cpUrl.value,
      enrollment_token: elements.enrollmentToken.value,
      email: elements.email.value,
      name: elements.deviceName.value,
      platform: elements.platform.value,
      public_key: publicKey,
    });
    // The key the control plane now knows for this device, as it trims it: Connect compares the
    // form's key with it, so that a key pair made after this registration never reaches a profile.
    state.device = { ...answer, public_key: publicKey.trim() };
    state.config = null;
    writeLog("Device registered");
    persist();
    refreshConfigView();
  } catch (error) {
    const parsed = parseApiError(error);
    if (isPaywallError(parsed, true)) {
      showPaywall(parsed.message, parsed.code);
      writeLog(`Register blocked: ${parsed.message || "subscription required"}`, "warn");
      setStatus("Subscription required", "warn");
    } else {
      writeLog(`Register failed: ${errorText(error)}`, "error");
      setStatus("Register failed", "error");
    }
    return;
  }
  scheduleAutoSync();
  await autoSync();
  scheduleHeartbeat();
  await heartbeatDevice();
}

export async function onFetchConfig() {
  const token = deviceToken();
  if (!token) {
    writeLog("Register device before fetching config", "warn");
    return;
  }
  clearPaywall();
  const marker = deviceMarker();
  try {
    const answer = await invoke("fetch_config", {
      base_url: elements.cpUrl.value,
      access_token: token,
      region: elements.region.value,
    });
    if (deviceMarker() !== marker) return;
    state.config = answer;
    writeLog("Config synced from control plane");
    persist();
    refreshConfigView();
  } catch (error) {
    if (deviceMarker() !== marker) return;
    const parsed = parseApiError(error);
    if (isPaywallError(parsed, false)) {
      showPaywall(parsed.message, parsed.code);
      writeLog(`Config blocked: ${parsed.message || "subscription required"}`, "warn");
      setStatus("Subscription required", "warn");
    } else {
      writeLog(`Config fetch failed: ${errorText(error)}`, "error");
      setStatus("Config failed", "error");
    }
  }
}

function mergeRefreshedToken(answer) {
  state.device = { ...state.device, access_token: answer.access_token, expires_at: answer.expires_at };
}

export async function onRefreshToken() {
  const token = deviceToken();
  if (!token) {
    writeLog("Register device before refreshing token", "warn");
    return;
  }
  const marker = deviceMarker();
  try {
    const answer = await invoke("refresh_token", { base_url: elements.cpUrl.value, access_token: token });
    if (deviceMarker() !== marker) return;
    mergeRefreshedToken(answer);
    writeLog("Access token refreshed");
    persist();
    refreshConfigView();
  } catch (error) {
    if (deviceMarker() !== marker) return;
    writeLog(`Token refresh failed: ${errorText(error)}`, "error");
    setStatus("Refresh failed", "error");
  }
}

// One pass of the sync for the device held when it starts; false when a registration replaced
// the device meanwhile and the answers were dropped.
async function syncDeviceOnce() {
  const marker = deviceMarker();
  let token = deviceToken();
  try {
    if (shouldRefreshToken(state.device.expires_at, Date.now())) {
      const refreshed = await invoke("refresh_token", { base_url: elements.cpUrl.value, access_token: token });
      if (deviceMarker() !== marker) return false;
      mergeRefreshedToken(refreshed);
      token = deviceToken();
    }
    const config = await invoke("fetch_config", {
      base_url: elements.cpUrl.value,
      access_token: token,
      region: elements.region.value,
    });
    if (deviceMarker() !== marker) return false;
    state.config = config;
    writeLog("Auto-sync complete");
  } catch (error) {
    if (deviceMarker() !== marker) return false;
    writeLog(`Auto-sync failed: ${errorText(error)}`, "warn");
  }
  return true;
}

export async function autoSync() {
  if (!deviceToken() || autoSyncRunning) return;
  autoSyncRunning = true;
  try {
    // A registration during the pass gets its own pass, since its own sync call found this one
    // running and returned.
    if (!(await syncDeviceOnce()) && deviceToken()) await syncDeviceOnce();
  } finally {
    autoSyncRunning = false;
    persist();
    refreshConfigView();
  }
}

export async function heartbeatDevice() {
  const token = deviceToken();
  if (!token || heartbeatRunning) return;
  heartbeatRunning = true;
  const marker = deviceMarker();
  try {
    await invoke("heartbeat_device", { base_url: elements.cpUrl.value, access_token: token });
    if (deviceMarker() !== marker) return;
    state.lastHeartbeatAt = new Date().toISOString();
  } catch (error) {
    if (deviceMarker() !== marker) return;
    writeLog(`Heartbeat failed: ${errorText(error)}`, "warn");
  } finally {
    heartbeatRunning = false;
    persist();
    updateSession();
  }
}

function setToned(element, text, tone) {
  setText(element, text);
  if (tone) element.dataset.tone = tone;
  else delete element.dataset.tone;
}

function setCopyValue(element, button, value) {
  const text = typeof value === "string" ? value : "";
  setText(element, text);
  element.dataset.fullValue = text;
  element.title = shownText(text);
  button.disabled = text.trim() === "";
}

export function updateSession() {
  const now = Date.now();
  const device = state.device;
  const config = state.config;
  const expiresAt = device?.expires_at;
  const expiry = parseTime(expiresAt);
  setToned(elements.tokenExpiry,
    expiry === null ? "" : `${formatTimestamp(expiresAt)} (${formatRelativeTime(expiresAt)})`,
    tokenExpiryTone(expiresAt, now));
  const beat = state.lastHeartbeatAt;
  setToned(elements.lastHeartbeat,
    parseTime(beat) === null ? "" : `${formatTimestamp(beat)} (${formatRelativeAge(beat)})`,
    heartbeatTone(beat, now));
  setCopyValue(elements.deviceId, elements.copyDeviceIdBtn, device?.device_id);
  setCopyValue(elements.assignedIp, elements.copyAssignedIpBtn, config?.assigned_ip || device?.assigned_ip);
  setCopyValue(elements.endpoint, elements.copyEndpointBtn, config?.endpoint);
  const hasConfigToken = typeof config?.config_token === "string" && config.config_token.trim() !== "";
  setText(elements.configToken, hasConfigToken ? "\u2022".repeat(8) : "");
  elements.copyTokenBtn.disabled = !hasConfigToken;
  setText(elements.endpointCandidates, formatEdgeCandidates(config));
  setText(elements.profilePath, state.profilePath);
  setText(elements.tunnelStatus, state.tunnelStatus);
  updateReconnectStatus();
}

export function updateStatus() {
  const config = state.config;
  if (state.tunnelStatus === "running") setStatus("Tunnel active", "active");
  else if (config?.endpoint) setStatus("Config ready", "active");
  else if (state.device?.device_id) setStatus("Provisioned", "ready");
  else setStatus("Disconnected");
  setText(elements.activeEndpoint, config?.endpoint);
  setText(elements.activeIp, config?.assigned_ip || state.device?.assigned_ip);
  applyWireguardSnapshot();
}

export function onCopyToken() {
  const token = typeof state.config?.config_token === "string" ? state.config.config_token.trim() : "";
  if (!token) {
    writeLog("No config token to copy", "warn");
    return;
  }
  return copyWithLog(token, "Config token copied");
}

// ── Profile, connect chain, tunnel status and reconnect ──

const registrationEmailDomain = "desktop.quorvelt.local";

// C0 controls, DEL and C1 controls. A line break inside a value would add lines (a second peer,
// a PostUp script) to a file that WireGuard's service reads with full rights.
// eslint-disable-next-line no-control-regex -- finding control characters is the point
const controlCharacter = /[\u0000-\u001f\u007f-\u009f]/;

function profileText(value) {
  return typeof value === "string" && value !== "" ? value : null;
}

function profileNumber(value) {
  return typeof value === "number" && Number.isFinite(value) && value !== 0 ? String(value) : null;
}

function profileLines(config, privateKey) {
  return [
    ["PrivateKey", "private key", privateKey.trim(), true],
    ["Address", "assigned_ip", profileText(config.assigned_ip)],
    ["DNS", "dns", profileText(config.dns)],
    ["MTU", "mtu", profileNumber(config.mtu)],
    ["PublicKey", "server_public_key", profileText(config.server_public_key)],
    ["Endpoint", "endpoint", profileText(config.endpoint)],
    ["AllowedIPs", "allowed_ips", profileText(config.allowed_ips)],
    ["PersistentKeepalive", "persistent_keepalive", profileNumber(config.persistent_keepalive)],
  ];
}

// The name of the first value that would go into the profile with a control character in it,
// or null when the profile can be written.
export function wireguardProfileRefusal(config, privateKey) {
  if (!config || typeof privateKey !== "string" || privateKey === "") return null;
  for (const [, name, value] of profileLines(config, privateKey)) {
    if (value !== null && controlCharacter.test(value)) return name;
  }
  return null;
}

export function buildWireguardConfig(config, privateKey) {
  if (!config || typeof privateKey !== "string" || privateKey === "") return "";
  if (wireguardProfileRefusal(config, privateKey) !== null) return "";
  const [key, address, dns, mtu, peerKey, endpoint, allowed, keepalive] = profileLines(config, privateKey)
    .map(([label, , value]) => (value === null ? null : `${label} = ${value}`));
  return ["[Interface]", key, address, dns, mtu, "", "[Peer]", peerKey, endpoint, allowed, keepalive]
    .filter((line) => line !== null)
    .join("\n");
}

// The profile as the view shows it: the private key replaced by bullets.
export function maskProfilePrivateKey(text) {
  return text.replace(/^(PrivateKey = ).*$/m, `$1${"\u2022".repeat(8)}`);
}

export function parseWireguardDump(text) {
  if (typeof text !== "string" || text === "") return null;
  const snapshot = { handshake: null, transfer: null };
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (!line) continue;
    const handshake = /^latest handshake:\s*(.+)$/i.exec(line);
    if (handshake) snapshot.handshake = handshake[1].trim();
    const transfer = /^transfer:\s*(.+)$/i.exec(line);
    if (transfer) snapshot.transfer = transfer[1].trim();
  }
  return snapshot;
}

// The connect error of a declined elevation prompt, in English or Chinese.
export function isCancelledConnectError(text) {
  const lower = String(text).toLowerCase();
  return lower.includes("canceled") || lower.includes("cancelled") || lower.includes("取消");
}

export function registrationEmail(identifier) {
  return `desktop+${identifier}@${registrationEmailDomain}`;
}

// Whether the form's public key is the one the control plane registered for the device. A device
// saved by an earlier build carries no key of its own: the form's key counts as registered then.
export function keysRegistered(device, formPublicKey) {
  const registered = isPlainObject(device) ? device.public_key : undefined;
  if (typeof registered !== "string") return true;
  return registered === String(formPublicKey ?? "").trim();
}

// The tunnel status texts after which the reconnect brings the tunnel back.
const reconnectStatuses = new Set(["stopped", "not_installed"]);

// Why no automatic reconnect starts now, or null when one is due.
export function reconnectBlocker({ autoReconnect, deviceToken, endpoint, tunnelStatus, now, lastAttempt, paused }) {
  if (autoReconnect !== true) return "auto reconnect off";
  if (paused) return "paused after a declined elevation prompt";
  if (!deviceToken) return "device not registered";
  if (!endpoint) return "no configuration endpoint";
  if (!reconnectStatuses.has(tunnelStatus)) return "tunnel not down";
  if (now - lastAttempt < reconnectCooldownMs) return "cool-down";
  return null;
}

let currentProfileText = "";
let currentProfileRefusal = null;
let lastReconnectAttempt = 0;
let lastReconnectAttemptAt = null;
let lastReconnectResult = null;
let lastReconnectReason = null;
let lastReconnectTone = "";
let lastWireguardInstalled = null;
let wireguardSnapshot = null;
let wireguardSnapshotAt = null;
// One connect chain at a time: a second press, or a reconnect tick, while one runs returns at once.
let connectRunning = false;
// Set when the user declined the elevation prompt; cleared by the next manual Connect.
let reconnectPaused = false;
export const reconnectPausedText = "Paused: elevation declined - press Connect to resume";

function randomIdentifier() {
  if (globalThis.crypto && typeof crypto.randomUUID === "function") return crypto.randomUUID().replace(/-/g, "");
  return `${Date.now()}${Math.random().toString(16).slice(2)}`;
}

export function refreshConfigView() {
  updateSession();
  updateStatus();
  currentProfileRefusal = wireguardProfileRefusal(state.config, elements.privateKey.value);
  currentProfileText = buildWireguardConfig(state.config, elements.privateKey.value);
  elements.wgConfig.value = maskProfilePrivateKey(currentProfileText);
}

export async function onSaveProfile() {
  const text = currentProfileText;
  if (!text) {
    if (currentProfileRefusal !== null) {
      writeLog(`WireGuard profile not built: ${currentProfileRefusal} holds a control character`, "error");
    } else {
      writeLog("No WireGuard profile to save", "warn");
    }
    return null;
  }
  try {
    const path = await invoke("save_profile", { profile: text, profile_name: profileName() });
    state.profilePath = path;
    writeLog(`Profile saved: ${path}`);
    persist();
    refreshConfigView();
    return path;
  } catch (error) {
    writeLog(`Save profile failed: ${errorText(error)}`, "error");
    setStatus("Save failed", "error");
    return null;
  }
}

export function onCopyConfig() {
  if (!currentProfileText) {
    writeLog("No WireGuard profile to copy", "warn");
    return;
  }
  return copyWithLog(currentProfileText, "WireGuard profile copied");
}

export async function refreshTunnelStatus() {
  try {
    state.tunnelStatus = await invoke("tunnel_status", { profile_name: profileName() });
  } catch (error) {
    writeLog(`Tunnel status failed: ${errorText(error)}`, "error");
    return;
  }
  persist();
  refreshConfigView();
  refreshWireguardSnapshot();
}

export async function refreshWireguardStatus(silent = false) {
  let answer;
  try {
    answer = await invoke("wireguard_status");
  } catch (error) {
    if (!silent) writeLog(`WireGuard status failed: ${errorText(error)}`, "warn");
    elements.wireguardStatus.textContent = "Unknown";
    elements.wireguardPath.textContent = "--";
    return null;
  }
  const installed = answer?.installed === true;
  elements.wireguardStatus.textContent = installed ? "Installed" : "Not installed";
  setText(elements.wireguardPath, answer?.path);
  elements.wireguardDownloadBtn.hidden = installed;
  if (installed !== lastWireguardInstalled) {
    lastWireguardInstalled = installed;
    if (!installed && !silent) writeLog("WireGuard not detected. Install it to enable tunnels.", "warn");
  }
  return installed;
}

export async function refreshWireguardSnapshot() {
  if (state.tunnelStatus !== "running") {
    wireguardSnapshot = null;
    wireguardSnapshotAt = null;
    applyWireguardSnapshot();
    return;
  }
  try {
    const dump = await invoke("wireguard_dump", { profile_name: profileName() });
    wireguardSnapshot = parseWireguardDump(dump);
    wireguardSnapshotAt = new Date().toISOString();
  } catch {
    wireguardSnapshot = null;
    wireguardSnapshotAt = null;
  }
  applyWireguardSnapshot();
}

export function applyWireguardSnapshot() {
  const at = parseTime(wireguardSnapshotAt);
  const fresh = wireguardSnapshot && at !== null && Date.now() - at <= wireguardSnapshotMaxAgeMs;
  setText(elements.activeHandshake, fresh ? wireguardSnapshot.handshake : "");
  setText(elements.activeTransfer, fresh ? wireguardSnapshot.transfer : "");
}

export function recordReconnectAttempt(reason, tone) {
  const now = Date.now();
  lastReconnectAttempt = now;
  lastReconnectAttemptAt = new Date(now).toISOString();
  lastReconnectReason = reason;
  lastReconnectResult = "Attempting...";
  lastReconnectTone = tone;
  updateReconnectStatus();
}

export function recordReconnectResult(result, tone) {
  lastReconnectResult = result;
  lastReconnectTone = tone;
  updateReconnectStatus();
}

export function updateReconnectStatus() {
  setText(elements.reconnectAttempt, lastReconnectAttemptAt
    ? `${formatTimestamp(lastReconnectAttemptAt)} (${formatRelativeAge(lastReconnectAttemptAt)})`
    : "");
  setText(elements.reconnectResult, lastReconnectResult);
  if (lastReconnectTone) elements.reconnectResult.dataset.tone = lastReconnectTone;
  else delete elements.reconnectResult.dataset.tone;
  setText(elements.reconnectReason, lastReconnectReason);
  // The switch's own text says why no reconnect comes while a declined prompt holds them.
  const switchText = elements.autoReconnect?.parentElement?.querySelector(".toggle-text");
  if (switchText) {
    const paused = reconnectPaused && state.autoReconnect;
    switchText.textContent = paused ? reconnectPausedText : "Enabled";
    if (paused) switchText.dataset.tone = "warn";
    else delete switchText.dataset.tone;
  }
}

function blocked(result, tone = "error") {
  recordReconnectResult(result, tone);
  return false;
}

export async function onConnect({ source = "manual" } = {}) {
  if (connectRunning) {
    if (source === "manual") writeLog("Connect already in progress");
    return false;
  }
  connectRunning = true;
  try {
    return await connectChain(source);
  } finally {
    connectRunning = false;
  }
}

async function connectChain(source) {
  clearPaywall();
  if (source === "manual") {
    reconnectPaused = false;
    recordReconnectAttempt("Manual connect", "info");
  }
  const installed = await refreshWireguardStatus(true);
  if (installed === false) {
    writeLog("Install WireGuard before connecting", "warn");
    setStatus("WireGuard missing", "error");
    return blocked("Blocked: WireGuard missing");
  }
  if (!elements.publicKey.value.trim() || !elements.privateKey.value.trim()) await onGenerateKeys();
  if (!deviceToken()) {
    if (!elements.cpUrl.value.trim()) {
      writeLog("Control plane URL is required before connecting", "warn");
      setStatus("Missing control plane URL", "error");
      return blocked("Blocked: missing control plane url");
    }
    if (!elements.enrollmentToken.value.trim()) await portalIssueEnrollmentToken({ silent: true });
    if (!elements.enrollmentToken.value.trim()) {
      writeLog("Enrollment token is required before connecting", "warn");
      setStatus("Missing enrollment token", "error");
      return blocked("Blocked: missing enrollment token");
    }
    if (!elements.email.value.trim()) elements.email.value = registrationEmail(randomIdentifier());
    if (!elements.deviceName.value.trim()) elements.deviceName.value = "Quorvelt Desktop";
    if (!elements.platform.value.trim()) elements.platform.value = "windows";
    persist();
    await onRegister();
    if (!deviceToken()) return blocked("Blocked: device registration failed");
  }
  const configComplete = () => Boolean(state.config?.server_public_key) && Boolean(state.config?.endpoint);
  if (!configComplete()) {
    await onFetchConfig();
    if (!configComplete()) return blocked("Blocked: config missing");
  }
  if (!keysRegistered(state.device, elements.publicKey.value)) {
    writeLog("Connect blocked: the new keys are not registered; register the device again or restore the previous keys", "warn");
    setStatus("Blocked: keys not registered", "error");
    return blocked("Blocked: keys not registered");
  }
  const path = await onSaveProfile();
  if (path === null) return blocked("Blocked: profile not saved", "warn");
  let message;
  try {
    message = await invoke("connect_tunnel", { profile_name: profileName() });
  } catch (error) {
    state.tunnelStatus = "error";
    writeLog(`Connect failed: ${errorText(error)}`, "error");
    if (isCancelledConnectError(error)) {
      setStatus("Admin elevation canceled", "error");
      if (!reconnectPaused) writeLog("Auto reconnect paused until the next manual Connect", "warn");
      reconnectPaused = true;
      updateReconnectStatus();
    } else {
      setStatus("Connect failed", "error");
    }
    persist();
    return blocked("Failed to connect");
  }
  writeLog(typeof message === "string" && message !== "" ? message : "Tunnel connected");
  await refreshTunnelStatus();
  await refreshWireguardSnapshot();
  recordReconnectResult("Connected", "ok");
  return true;
}

export async function onDisconnect() {
  let message;
  try {
    message = await invoke("disconnect_tunnel", { profile_name: profileName() });
  } catch (error) {
    writeLog(`Disconnect failed: ${errorText(error)}`, "error");
    setStatus("Disconnect failed", "error");
    return;
  }
  writeLog(typeof message === "string" && message !== "" ? message : "Tunnel disconnected");
  await refreshTunnelStatus();
  await refreshWireguardSnapshot();
}

export async function maybeReconnect() {
  if (connectRunning) return;
  const blocker = reconnectBlocker({
    autoReconnect: state.autoReconnect,
    deviceToken: deviceToken(),
    endpoint: state.config?.endpoint,
    tunnelStatus: state.tunnelStatus,
    now: Date.now(),
    lastAttempt: lastReconnectAttempt,
    paused: reconnectPaused,
  });
  if (blocker !== null) return;
  recordReconnectAttempt(`Auto reconnect (${state.tunnelStatus})`, "warn");
  writeLog("Auto reconnect triggered", "warn");
  await onConnect({ source: "auto" });
}

export async function onOpenFolder() {
  let path;
  try {
    path = await invoke("open_profile_folder");
  } catch (error) {
    writeLog(`Open folder failed: ${errorText(error)}`, "error");
    return;
  }
  if (typeof path !== "string" || path === "") return;
  if (!state.profilePath) state.profilePath = path;
  writeLog(`Opened profile folder: ${path}`);
  persist();
  refreshConfigView();
}

export function onWireguardDownload() {
  return openExternal(wireguardDownloadUrl, "WireGuard download page");
}

// ── Update panel and schedule ──
// The Updates card, the "Check updates" button and the listeners of the install's two events. The
// timers (scheduleUpdateChecks, scheduleUpdateIntegrity) live in Start-up and schedule.

let lastUpdateInfo = null;
let lastUpdateCheckAt = null;
let updateCheckRunning = false;
let updateInstallRunning = false;
let updateIntegrity = null;
let updateIntegrityRunning = false;

// What the progress bar and its label show for one "update-progress" payload.
export function updateProgressView(downloaded, total, percent) {
  const p = typeof percent === "number" && !Number.isNaN(percent) ? percent : 0;
  const width = Math.min(100, Math.max(0, p));
  const label = typeof total === "number" && total > 0
    ? `Downloaded ${formatBytes(downloaded)} of ${formatBytes(total)} (${Math.round(p)}%)`
    : `Downloaded ${formatBytes(downloaded)}`;
  return { width, label };
}

// The details line under the updater's verdict.
export function formatUpdateDetails(result, lastCheckAt = lastUpdateCheckAt) {
  const parts = [];
  if (result && typeof result.date === "string" && result.date !== "") {
    const published = new Date(result.date);
    if (!Number.isNaN(published.getTime())) parts.push(`Published ${published.toLocaleString()}`);
  }
  if (result && typeof result.body === "string" && result.body.trim() !== "") {
    const firstLine = result.body.split("\n", 1)[0].trim();
    if (firstLine !== "") parts.push(firstLine);
  }
  if (parts.length === 0 && lastCheckAt) parts.push(`Last checked ${formatTimestamp(lastCheckAt)}`);
  return parts.length === 0 ? "--" : parts.join(" - ");
}

// The timer ticks exactly one period apart, so a timed check that took a moment to answer would
// leave less than a whole period before the next tick, and checks would come every second tick.
// Nine tenths of a period is enough.
export function isUpdateCheckDue(enabled, lastCheckAt, now, intervalMs) {
  if (!enabled) return false;
  if (!lastCheckAt) return true;
  const last = Date.parse(lastCheckAt);
  if (Number.isNaN(last)) return true;
  return now - last >= intervalMs * 0.9;
}

// null without a report; otherwise whether the control plane offers a download.
export function downloadAvailability(report) {
  if (!isPlainObject(report)) return null;
  if (typeof report.download_available === "boolean") return report.download_available;
  return typeof report.download_url === "string" && report.download_url !== "";
}

export function formatUpdateEndpoints(value) {
  if (Array.isArray(value) && value.length > 0) return value.map((item) => String(item)).join(", ");
  return "Default endpoints of the built-in configuration";
}

function reportText(key) {
  const value = isPlainObject(updateIntegrity) ? updateIntegrity[key] : null;
  return typeof value === "string" ? value : "";
}

export function showUpdateProgress(downloaded, total, percent) {
  const { width, label } = updateProgressView(downloaded, total, percent);
  if (elements.updateProgress) elements.updateProgress.hidden = false;
  if (elements.updateProgressBar) elements.updateProgressBar.style.width = `${width}%`;
  if (elements.updateProgressLabel) {
    elements.updateProgressLabel.hidden = false;
    elements.updateProgressLabel.textContent = label;
  }
}

export function resetUpdateProgress() {
  if (elements.updateProgress) elements.updateProgress.hidden = true;
  if (elements.updateProgressBar) elements.updateProgressBar.style.width = "0%";
  if (elements.updateProgressLabel) {
    elements.updateProgressLabel.hidden = true;
    elements.updateProgressLabel.textContent = "--";
  }
}

function setUpdateStatus(text) {
  setText(elements.updateStatus, text);
}

function setButtonsEnabled(ids, enabled) {
  for (const id of ids) if (elements[id]) elements[id].disabled = !enabled;
}

export function updateUpdatePanel() {
  // The install's own state stays on the card while it runs: a check or a feed refresh that ends
  // meanwhile leaves the status and the progress alone.
  if (!updateInstallRunning) resetUpdateProgress();
  const install = elements.installUpdateBtn;
  if (!lastUpdateInfo) {
    if (!updateInstallRunning) setUpdateStatus("--");
    setText(elements.updateDetails, lastUpdateCheckAt ? `Last checked ${formatTimestamp(lastUpdateCheckAt)}` : "--");
    if (install) install.hidden = true;
  } else {
    const available = lastUpdateInfo.available === true;
    if (!updateInstallRunning)
      setUpdateStatus(available ? `Update available (${lastUpdateInfo.version || "unknown"})` : "Up to date");
    setText(elements.updateDetails, formatUpdateDetails(lastUpdateInfo));
    if (install) {
      install.hidden = !available;
      install.disabled = updateInstallRunning;
    }
  }

  const sha = reportText("download_sha256");
  if (elements.updateSha) {
    elements.updateSha.textContent = sha ? shownText(sha) : "--";
    setFullValue(elements.updateSha, sha);
  }
  const availability = downloadAvailability(updateIntegrity);
  if (elements.downloadAvailability) {
    elements.downloadAvailability.textContent = availability === null ? "--" : availability ? "Available" : "Unavailable";
    if (availability === null) delete elements.downloadAvailability.dataset.tone;
    else elements.downloadAvailability.dataset.tone = availability ? "ok" : "warn";
  }
  setSignatureDisplay(elements.updateSignature, reportText("update_signature"));
  const hasDownloadUrl = setUrlDisplay(elements.updateDownloadUrl, reportText("download_url"));
  setButtonsEnabled(["copyDownloadUrlBtn", "openDownloadUrlBtn"], hasDownloadUrl);
  const hasUpdateUrl = setUrlDisplay(elements.updatePlatformUrl, reportText("update_url"));
  setButtonsEnabled(["copyUpdateUrlBtn", "openUpdateUrlBtn"], hasUpdateUrl);

  const labelled = (label, value) => (value ? `${label} ${value}` : "--");
  setText(elements.updateFeedVersion, labelled("Version", reportText("update_version")));
  setText(elements.updateFeedTarget, labelled("Target", reportText("update_target")));
  const published = reportText("update_pub_date");
  setText(elements.updateFeedDate, published ? `Published ${formatTimestamp(published)}` : "--");
  setText(elements.downloadFeedVersion, labelled("Version", reportText("download_version")));
  const notes = reportText("download_notes");
  if (elements.downloadFeedNotes) {
    setText(elements.downloadFeedNotes, notes);
    elements.downloadFeedNotes.title = shownText(notes);
  }
}

function onUpdateProgressEvent(event) {
  const payload = isPlainObject(event?.payload) ? event.payload : {};
  const number = (value, fallback) => (typeof value === "number" ? value : fallback);
  showUpdateProgress(number(payload.downloaded, 0), number(payload.total, null), number(payload.percent, 0));
}

function onUpdateStateEvent(event) {
  const value = isPlainObject(event?.payload) ? event.payload.state : null;
  if (value === "downloading") {
    updateInstallRunning = true;
    setUpdateStatus("Downloading update");
  } else if (value === "installed" || value === "failed") {
    updateInstallRunning = false;
    resetUpdateProgress();
    setUpdateStatus(value === "installed" ? "Update installed" : "Update failed");
  }
}

export async function attachUpdateListeners() {
  if (typeof globalThis.qvltBridge?.event?.listen !== "function") return;
  await listen("update-progress", onUpdateProgressEvent);
  await listen("update-state", onUpdateStateEvent);
}

export async function updateAppInfo() {
  try {
    setText(elements.appVersion, await invoke("get_app_version"));
  } catch {
    setText(elements.appVersion, "");
  }
  try {
    setText(elements.updateEndpoints, formatUpdateEndpoints(await invoke("get_update_endpoints")));
  } catch {
    setText(elements.updateEndpoints, "");
  }
}

export async function refreshUpdateIntegrity({ silent = false } = {}) {
  if (updateIntegrityRunning) return;
  const base = cpUrlText().trim();
  if (!base) {
    updateIntegrity = null;
    updateUpdatePanel();
    return;
  }
  updateIntegrityRunning = true;
  try {
    updateIntegrity = await invoke("fetch_update_integrity", { base_url: base });
  } catch (error) {
    updateIntegrity = null;
    if (!silent) writeLog(`Update feed check failed: ${errorText(error)}`, "warn");
  } finally {
    updateIntegrityRunning = false;
    updateUpdatePanel();
  }
}

export function shouldAutoCheckUpdates() {
  return isUpdateCheckDue(preferences.autoUpdateEnabled, lastUpdateCheckAt, Date.now(), autoUpdateIntervalMs);
}

export async function onCheckUpdates({ silent = false } = {}) {
  if (updateCheckRunning) return;
  updateCheckRunning = true;
  setUpdateCheckLoading(true, silent);
  if (!silent) writeLog("Checking for updates...");
  try {
    try {
      const result = await invoke("check_update");
      lastUpdateInfo = isPlainObject(result) ? result : null;
      lastUpdateCheckAt = new Date().toISOString();
      updateUpdatePanel();
      if (lastUpdateInfo?.available === true) {
        const { version, date, body } = lastUpdateInfo;
        const published = typeof date === "string" && date !== "" ? ` | published ${date}` : "";
        writeLog(`Update available: ${version || "unknown"}${published}`, "warn");
        if (!silent && typeof body === "string" && body !== "") writeLog(body);
      } else if (!silent) {
        writeLog("No updates available");
      }
    } catch (error) {
      lastUpdateInfo = null;
      lastUpdateCheckAt = new Date().toISOString();
      updateUpdatePanel();
      if (!silent) writeLog(`Update check failed: ${errorText(error)}`, "warn");
    }
    await refreshUpdateIntegrity({ silent: true });
  } finally {
    updateCheckRunning = false;
    setUpdateCheckLoading(false, silent);
  }
}

export async function onInstallUpdate() {
  if (lastUpdateInfo?.available !== true) {
    writeLog("No update available to install", "warn");
    return;
  }
  if (updateInstallRunning) return;
  updateInstallRunning = true;
  if (elements.installUpdateBtn) elements.installUpdateBtn.disabled = true;
  setUpdateStatus("Downloading update");
  resetUpdateProgress();
  showUpdateProgress(0, null, 0);
  writeLog("Downloading update...");
  try {
    const answer = await invoke("install_update");
    const text = typeof answer === "string" ? answer : "";
    writeLog(text || "Update installed");
    // The back end also answers this way when the release vanished since the check; the card
    // then shows that answer rather than claiming an install.
    const installed = text === "" || text.trim().toLowerCase() === "update installed";
    resetUpdateProgress();
    setUpdateStatus(installed ? "Update installed" : text);
  } catch (error) {
    writeLog(`Update install failed: ${errorText(error)}`, "error");
    setStatus("Update failed", "error");
    resetUpdateProgress();
    setUpdateStatus("Update failed");
  } finally {
    updateInstallRunning = false;
    if (elements.installUpdateBtn) elements.installUpdateBtn.disabled = lastUpdateInfo?.available !== true;
  }
}

// ── Announcements ──
// The service's announcements: cache, acknowledgements, cards, badge and critical notifications.
// The timer (scheduleAnnouncementRefresh) lives in Start-up and schedule; the quiet-hour
// arithmetic (isInQuietHours) in State, preferences and storage.

let announcements = [];
// Keys are announcement ids from the service; without a prototype, "__proto__" is a key like any other.
let announcementAcks = Object.create(null);
let lastAnnouncementIds = new Set();
let lastAnnouncementFetch = null;
let announcementStatusOverride = "";
let announcementsRunning = false;
// Set by an address edit that found a refresh running: one more follows it, for the address then.
let announcementsFollow = false;

export function normalizeAnnouncementLevel(level) {
  const text = typeof level === "string" ? level.trim().toLowerCase() : "";
  return text === "critical" || text === "warn" ? text : "info";
}

export function formatAckDuration(hours) {
  if (hours !== 24 && hours > 0 && hours % 24 === 0) return `${hours / 24}d`;
  return `${hours}h`;
}

export function isAckInForce(value, now) {
  return typeof value === "number" && value !== 0 && value > now;
}

// The stored acknowledgement map; anything unreadable is an empty map.
export function readAckMap(text) {
  const map = Object.create(null);
  if (typeof text !== "string" || text === "") return map;
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    return map;
  }
  if (!isPlainObject(parsed)) return map;
  for (const key of Object.keys(parsed)) map[key] = parsed[key];
  return map;
}

// Deletes the entries that are no longer in force; tells whether any was deleted.
export function pruneAckMap(map, now) {
  let changed = false;
  for (const key of Object.keys(map)) {
    if (!isAckInForce(map[key], now)) {
      delete map[key];
      changed = true;
    }
  }
  return changed;
}

export function readAnnouncementCache(text) {
  if (typeof text !== "string" || text === "") return null;
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isPlainObject(parsed) || !Array.isArray(parsed.items)) return null;
  const fetchedAt = typeof parsed.fetchedAt === "string" && parsed.fetchedAt !== "" ? parsed.fetchedAt : null;
  return { fetchedAt, items: parsed.items };
}

function announcementField(item, key) {
  const value = isPlainObject(item) ? item[key] : null;
  return value === null || value === undefined ? "" : String(value);
}

export function announcementId(item) {
  return announcementField(item, "id");
}

export function formatAnnouncementWindow(item) {
  const parts = [];
  const startsAt = announcementField(item, "starts_at");
  const endsAt = announcementField(item, "ends_at");
  if (startsAt !== "") parts.push(`Starts ${formatTimestamp(startsAt)}`);
  if (endsAt !== "") parts.push(`Ends ${formatTimestamp(endsAt)}`);
  return parts.join(" - ");
}

const levelRank = { info: 1, warn: 2, critical: 3 };
const levelLabel = { info: "Info", warn: "Warn", critical: "Critical" };

// The sidebar badge for a list, given which ids are acknowledged.
export function announcementBadge(list, isAcknowledged) {
  if (list.length === 0) return { text: "None", className: "status-pill small" };
  const open = list.filter((item) => {
    const id = announcementId(item);
    return id !== "" && !isAcknowledged(id);
  });
  if (open.length === 0) return { text: `Acked (${list.length})`, className: "status-pill small info" };
  let level = "info";
  for (const item of open) {
    const candidate = normalizeAnnouncementLevel(isPlainObject(item) ? item.level : null);
    if (levelRank[candidate] > levelRank[level]) level = candidate;
  }
  return { text: `${levelLabel[level]} (${open.length})`, className: `status-pill small ${level}` };
}

// The arguments of notify_announcement for a critical announcement.
export function announcementNotification(item) {
  const title = announcementField(item, "title");
  const body = announcementField(item, "message");
  const level = isPlainObject(item) && typeof item.level === "string" ? item.level : null;
  return {
    title: title === "" ? "Service disruption" : title,
    body: body === "" ? "A service incident has been reported." : body,
    level,
  };
}

// Reads the stored map into the page and drops what has expired.
export function loadAnnouncementAcks() {
  announcementAcks = readAckMap(storageGet(announcementAckKey));
  pruneAnnouncementAcks();
  return announcementAcks;
}

export function saveAnnouncementAcks() {
  storageSet(announcementAckKey, JSON.stringify(announcementAcks));
}

export function pruneAnnouncementAcks() {
  if (pruneAckMap(announcementAcks, Date.now())) saveAnnouncementAcks();
}

export function isAnnouncementAcknowledged(id) {
  return isAckInForce(announcementAcks[id], Date.now());
}

export function acknowledgeAnnouncement(id) {
  announcementAcks[id] = Date.now() + announcementAckTtlMs;
  saveAnnouncementAcks();
  renderAnnouncements();
}

export function saveAnnouncementCache(list) {
  const fetchedAt = new Date().toISOString();
  try {
    globalThis.localStorage.setItem(announcementCacheKey, JSON.stringify({ fetchedAt, items: list }));
  } catch {
    return;
  }
  lastAnnouncementFetch = fetchedAt;
}

export function loadAnnouncementCache() {
  const record = readAnnouncementCache(storageGet(announcementCacheKey));
  if (record) lastAnnouncementFetch = record.fetchedAt;
  return record;
}

function isShownAsAcknowledged(item) {
  const id = announcementId(item);
  return id !== "" && isAnnouncementAcknowledged(id);
}

export function updateAnnouncementBadge() {
  const badge = elements.announcementBadge;
  if (!badge) return;
  const { text, className } = announcementBadge(announcements, isAnnouncementAcknowledged);
  badge.textContent = text;
  badge.className = className;
}

function announcementCard(item) {
  const level = normalizeAnnouncementLevel(isPlainObject(item) ? item.level : null);
  const acknowledged = isShownAsAcknowledged(item);
  const card = document.createElement("div");
  card.className = `announcement-item ${level}${acknowledged ? " acknowledged" : ""}`;

  const head = document.createElement("div");
  head.className = "announcement-item-head";
  const title = document.createElement("strong");
  title.textContent = shownText(announcementField(item, "title") || "Announcement");
  const tag = document.createElement("span");
  tag.className = "announcement-tag";
  tag.textContent = acknowledged ? `acknowledged - ${level}` : level;
  head.append(title, tag);
  card.append(head);

  const message = document.createElement("p");
  message.className = "meta";
  message.textContent = shownText(announcementField(item, "message"));
  card.append(message);

  const windowText = formatAnnouncementWindow(item);
  if (windowText !== "") {
    const meta = document.createElement("div");
    meta.className = "announcement-meta";
    meta.textContent = shownText(windowText);
    card.append(meta);
  }

  const id = announcementId(item);
  if (id !== "" && !acknowledged) {
    const actions = document.createElement("div");
    actions.className = "announcement-actions";
    const button = document.createElement("button");
    button.type = "button";
    button.className = "btn ghost compact";
    button.textContent = `Acknowledge ${formatAckDuration(preferences.announcementAckHours)}`;
    button.addEventListener("click", () => acknowledgeAnnouncement(id));
    actions.append(button);
    card.append(actions);
  }
  return card;
}

export function renderAnnouncements() {
  const panel = elements.announcementPanel;
  const list = elements.announcementList;
  if (!panel || !list) return;
  if (announcements.length === 0) {
    panel.hidden = true;
    list.replaceChildren();
    setText(elements.announcementStatus, "No active announcements");
    updateAnnouncementBadge();
    return;
  }
  panel.hidden = false;
  list.replaceChildren(...announcements.map(announcementCard));
  let status = announcementStatusOverride;
  if (status.trim() === "") {
    status = "Latest service updates";
    if (lastAnnouncementFetch) status += ` - Cached ${formatRelativeAge(lastAnnouncementFetch)}`;
  }
  setText(elements.announcementStatus, status);
  updateAnnouncementBadge();
}

// The cached list in place of a fetched one, with the status line that says why.
function showCachedAnnouncements(reason) {
  const cache = loadAnnouncementCache();
  if (cache && cache.items.length > 0) {
    announcements = cache.items;
    announcementStatusOverride = reason;
  } else {
    announcements = [];
  }
  renderAnnouncements();
}

async function notifyCritical(candidates) {
  for (const item of candidates) {
    try {
      await invoke("notify_announcement", announcementNotification(item));
    } catch {
      // A notification that cannot be shown is not worth more than the card.
    }
  }
}

export async function refreshAnnouncements({ silent = false } = {}) {
  if (announcementsRunning) return;
  pruneAnnouncementAcks();
  announcementsRunning = true;
  try {
    if (!silent) writeLog("Refreshing announcements...");
    const baseUrl = cpUrlText();
    if (baseUrl.trim() === "") {
      showCachedAnnouncements("No control plane URL - showing cached updates");
      return;
    }
    // An answer for an address that is no longer in the field touches nothing: not the list, not
    // the cache, not the ids last seen (a later answer would notify their announcements again).
    const stale = () => normalizeUrl(cpUrlText()) !== normalizeUrl(baseUrl);
    try {
      const result = await invoke("fetch_announcements", { base_url: baseUrl });
      if (stale()) return;
      const list = Array.isArray(result) ? result : [];
      announcements = list;
      announcementStatusOverride = "";
      saveAnnouncementCache(list);
      const fresh = list.filter((item) => !lastAnnouncementIds.has(announcementId(item)));
      if (fresh.length > 0) {
        if (!silent) writeLog(`New announcement: ${announcementField(fresh[0], "title") || "Service update"}`, "warn");
        const candidates = fresh.filter((item) =>
          normalizeAnnouncementLevel(isPlainObject(item) ? item.level : null) === "critical" && !isShownAsAcknowledged(item));
        const notify = preferences.announcementNotifications && candidates.length > 0 && !isInQuietHours();
        if (candidates.length > 0 && !notify && !silent) writeLog("Critical announcement received (notifications muted).", "warn");
        if (notify) await notifyCritical(candidates);
      }
      lastAnnouncementIds = new Set(list.map(announcementId));
      renderAnnouncements();
    } catch (error) {
      if (stale()) return;
      if (!silent) writeLog(`Announcements refresh failed: ${errorText(error)}`, "warn");
      showCachedAnnouncements("Offline - showing cached updates");
    }
  } finally {
    announcementsRunning = false;
    if (announcementsFollow) {
      announcementsFollow = false;
      await refreshAnnouncements({ silent: true });
    }
  }
}

// The refresh after an edit of the address: now, or right after the one under way.
export function refreshAnnouncementsAfterEdit() {
  if (announcementsRunning) announcementsFollow = true;
  else void refreshAnnouncements({ silent: true });
}

// ── Edge fleet view ──
// The network view's edge list with its filter, sort, CSV copy and detail drawer, and the region
// suggestions of the Provision view. The timers (scheduleEdgeSummaryRefresh, scheduleEdgeRefresh)
// live in Start-up and schedule. The saved state reads and writes the filter query through
// edgeFilterQueryText and setEdgeFilterQueryText.

let edgeList = [];
let edgeListMeta = null;
let edgeListMessage = null;
let edgeListRunning = false;
let lastEdgeRefreshAt = null;
let selectedEdge = null;
let edgeFilterQuery = "";
let edgeSummary = null;
let edgeSummaryRunning = false;
let refreshEdgesLabel = (hasDocument && elements.refreshEdgesBtn?.textContent) || "Refresh";
// Typing in the address or token field refreshes the list once typing pauses; a refresh asked
// for that way while one runs follows when that one ends.
export const edgeTypingPauseMs = 500;
let edgeTypingTimer = null;
let edgeRefreshFollows = false;

export function edgeFilterQueryText() {
  return edgeFilterQuery;
}

export function setEdgeFilterQueryText(text) {
  edgeFilterQuery = typeof text === "string" ? text : "";
}

function edgeText(edge, key) {
  const value = isPlainObject(edge) ? edge[key] : null;
  return value === null || value === undefined ? "" : String(value);
}

function isStaleEdge(edge) {
  return isPlainObject(edge) && edge.stale === true;
}

// "<time> (<age>)", or the time alone when it has no age; "--" for a missing or unreadable time.
export function formatEdgeSeen(value) {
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
    staleFilter: null, statusFilter: null, regionFilter: null, nameFilter: null,
    idFilter: null, endpointFilter: null, ipFilter: null, textTokens: [],
  };
  const tokens = String(text ?? "").trim().toLowerCase().split(/\s+/).filter((token) => token !== "");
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
      region: region.toLowerCase(), name: name.toLowerCase(), id: id.toLowerCase(),
      endpoint: endpoint.toLowerCase(), public_ip: publicIp.toLowerCase(),
    },
    haystack: [name, region, status, endpoint, publicIp, id].filter((value) => value !== "").join(" ").toLowerCase(),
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

export function edgeMatchesQuery(edge, query) {
  return factsMatchQuery(edgeFacts(edge), query);
}

// The edges that pass the filter text, in list order; an empty filter keeps them all.
export function filterEdges(edges, text) {
  const query = String(text ?? "").trim().toLowerCase();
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
  const text = String(status ?? "").trim().toLowerCase();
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
  const shown = ordered.slice(0, 4).map(({ region, count }) => `${region} (${count})`).join(" | ");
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
      title: "--", subtitle: "--", id: "--", region: "--", status: "--", stale: "--", publicIp: "--",
      endpoint: "--", created: "--", lastSeen: "--", copyId: "", copyPublicIp: "", copyEndpoint: "",
    };
  }
  const shown = (value) => (value === "" ? "--" : value);
  const { label } = formatEdgeStatus(edge.status, edge.stale);
  const region = edgeText(edge, "region");
  const endpoint = edgeText(edge, "endpoint");
  const publicIp = edgeText(edge, "public_ip");
  const subtitle = [];
  if (region !== "") subtitle.push(region);
  if (endpoint !== "" || publicIp !== "") subtitle.push(endpoint !== "" ? endpoint : publicIp);
  subtitle.push(`Status: ${label}`);
  return {
    title: edgeText(edge, "name") || "Edge detail",
    subtitle: subtitle.join(" | "),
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

export function getFilteredEdges() {
  const { query, filteredEdges } = filterEdges(edgeList, edgeFilterQuery);
  return { edges: edgeList, filteredEdges, query };
}

export function updateEdgeFilterState() {
  const empty = edgeFilterQuery.trim() === "";
  if (elements.clearEdgeFilterBtn) elements.clearEdgeFilterBtn.disabled = empty;
  if (elements.edgeFilterHint) elements.edgeFilterHint.hidden = !empty;
}

export function updateEdgeRegionSummary(edges, filteredEdges, query) {
  if (elements.edgeRegionSummary) elements.edgeRegionSummary.textContent = formatEdgeRegionSummary(edges, filteredEdges, query);
}

export function updateEdgeLastRefresh() {
  const line = elements.edgeLastRefresh;
  if (!line) return;
  if (lastEdgeRefreshAt === null) {
    line.textContent = "Last refreshed --";
    return;
  }
  let text = `Last refreshed ${formatEdgeSeen(lastEdgeRefreshAt)}`;
  const staleAfter = edgeListMeta ? edgeText(edgeListMeta, "stale_after") : "";
  if (staleAfter !== "") text += ` (stale after ${staleAfter})`;
  line.textContent = text;
}

export function setEdgesLoading(isLoading, silent) {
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

// The table body holds rows only for the edges in and near the window's view, between two spacer
// rows that stand in for the rest, so a list of 10,000 edges costs a few dozen rows. What the body
// lists as a whole is `edgeTableRows`; the table's aria-rowcount and each row's aria-rowindex say
// where the rendered rows sit in it (the page tests read them). Rows are as high as their wrapped text: each row's height is
// measured once it has been laid out, and rows not laid out yet count at the average so far.
const edgeRowMargin = 240; // px of rows kept beyond each edge of the view
const edgeRowsAtLeast = 24; // rows rendered whatever the geometry says
let edgeTableRows = [];
let edgeRowHeights = new Float64Array(0); // 0: not measured yet
let edgeRowTops = new Float64Array(1); // edgeRowTops[i]: the top of row i; [n]: the whole height
let edgeRowEstimate = 34;
let edgeRowNodes = new Map(); // row index → its element, for the rows rendered now
const edgeRowEdges = new WeakMap(); // row element → its edge
let edgeSpacerTop = null;
let edgeSpacerBottom = null;
let edgeTableWidth = 0;
let edgeTableDeferred = false; // a rendering skipped while the view was hidden
let edgeTableWatched = false;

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
    edgeCell(facts.region),
    edgeCell(facts.name),
    statusCell,
    edgeCell(edgeText(edge, "endpoint"), "mono"),
    edgeCell(edgeText(edge, "public_ip"), "mono"),
    edgeCell(formatEdgeSeen(edge.last_seen)),
    edgeCell(facts.stale ? "yes" : "no"),
  );
  edgeRowEdges.set(row, edge);
  return row;
}

// Rows open the drawer through one pair of listeners on the body, whichever rows exist.
function watchEdgeTable() {
  if (edgeTableWatched) return;
  edgeTableWatched = true;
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
      if (edgeTableDeferred) renderEdgeTable();
      else placeEdgeRows(); // the window may have changed size meanwhile
    }).observe(section, { attributes: true, attributeFilter: ["hidden"] });
  }
}

function edgeViewHidden() {
  const section = elements.edgeTableBody?.closest("section.view");
  return Boolean(section?.hidden);
}

function setEdgeTableRows(list) {
  edgeTableRows = list;
  edgeRowHeights = new Float64Array(list.length);
  edgeRowNodes = new Map();
  layOutEdgeRows();
  elements.edgeTableBody?.closest("table")?.setAttribute("aria-rowcount", String(list.length + 1));
}

function layOutEdgeRows() {
  const count = edgeTableRows.length;
  edgeRowTops = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) edgeRowTops[i + 1] = edgeRowTops[i] + (edgeRowHeights[i] || edgeRowEstimate);
}

// The first row whose bottom lies below the given offset from the top of the body.
function edgeRowAt(offset) {
  let low = 0;
  let high = edgeTableRows.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (edgeRowTops[middle + 1] <= offset) low = middle + 1;
    else high = middle;
  }
  return low;
}

function edgeRowRange(from, to) {
  const count = edgeTableRows.length;
  const start = Math.min(edgeRowAt(from), Math.max(0, count - edgeRowsAtLeast));
  const end = Math.min(count, Math.max(edgeRowAt(to) + 1, start + edgeRowsAtLeast));
  return { start, end };
}

function setEdgeSpacers({ start, end }) {
  const count = edgeTableRows.length;
  if (edgeSpacerTop) edgeSpacerTop.style.height = `${edgeRowTops[start]}px`;
  if (edgeSpacerBottom) edgeSpacerBottom.style.height = `${edgeRowTops[count] - edgeRowTops[end]}px`;
}

// Makes the body hold exactly the rows of the range between the spacers it needs. Elements of
// rows that stay are neither removed nor moved, so a focused row keeps its focus.
function renderEdgeRange({ start, end }) {
  const body = elements.edgeTableBody;
  const count = edgeTableRows.length;
  const wanted = [];
  const nodes = new Map();
  if (start > 0) {
    edgeSpacerTop ??= edgeSpacer();
    wanted.push(edgeSpacerTop);
  }
  for (let i = start; i < end; i++) {
    const node = edgeRowNodes.get(i) ?? edgeRow(edgeTableRows[i], i);
    nodes.set(i, node);
    wanted.push(node);
  }
  if (end < count) {
    edgeSpacerBottom ??= edgeSpacer();
    wanted.push(edgeSpacerBottom);
  }
  edgeRowNodes = nodes;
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
  for (const [i, node] of edgeRowNodes) {
    if (edgeRowHeights[i] !== 0) continue;
    const height = node.getBoundingClientRect().height;
    if (height <= 0) continue;
    edgeRowHeights[i] = height;
    if (Math.abs(height - edgeRowEstimate) > 0.5) changed = true;
  }
  if (!changed) return false;
  let sum = 0;
  let measured = 0;
  for (const height of edgeRowHeights) {
    if (height === 0) continue;
    sum += height;
    measured += 1;
  }
  if (measured > 0) edgeRowEstimate = sum / measured;
  layOutEdgeRows();
  return true;
}

// Puts the rows in and near view into the body and measures the new ones. The body's place on
// the screen does not depend on its rows, so it is read once; the rows are placed again only
// when their measured heights move the range in view.
function placeEdgeRows(bodyTop) {
  const body = elements.edgeTableBody;
  if (!body || edgeTableRows.length === 0 || edgeListMessage !== null || edgeViewHidden()) return;
  const width = body.parentElement?.clientWidth ?? 0;
  if (width !== edgeTableWidth) {
    // Wrapping changes with the width: every height is measured again.
    edgeTableWidth = width;
    edgeRowHeights.fill(0);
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

function showEdgeBodyMessage(text) {
  setEdgeTableRows([]);
  elements.edgeTableBody.replaceChildren(edgeMessageRow(text));
}

export function renderEdgeTable() {
  const body = elements.edgeTableBody;
  const summary = elements.edgeSummary;
  if (!body) return;
  watchEdgeTable();
  if (edgeListMessage !== null) {
    edgeTableDeferred = false;
    showEdgeBodyMessage(edgeListMessage);
    if (summary) summary.textContent = edgeListMessage;
    if (elements.edgeRegionSummary) elements.edgeRegionSummary.textContent = "--";
    return;
  }
  // Nobody sees the table of a hidden view: the work waits until the view is shown.
  if (edgeViewHidden()) {
    edgeTableDeferred = true;
    return;
  }
  edgeTableDeferred = false;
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
  edgeList = [];
  edgeListMeta = null;
  edgeListMessage = message;
  lastEdgeRefreshAt = null;
  updateEdgeLastRefresh();
  renderEdgeTable();
}

export async function refreshEdges({ silent = false } = {}) {
  if (edgeListRunning) return;
  const baseUrl = cpUrlText().trim();
  if (!baseUrl) {
    showEdgeMessage("Set control plane URL");
    return;
  }
  const token = (elements.adminToken?.value ?? "").trim();
  if (!token) {
    showEdgeMessage("Admin token required");
    return;
  }
  edgeListRunning = true;
  setEdgesLoading(true, silent);
  try {
    const result = await invoke("fetch_edges", { base_url: baseUrl, admin_token: token });
    edgeListMeta = isPlainObject(result) ? result : null;
    edgeList = sortEdges(edgeListMeta?.edges);
    edgeListMessage = null;
    lastEdgeRefreshAt = edgeText(edgeListMeta, "generated_at") || new Date().toISOString();
    updateEdgeLastRefresh();
    if (selectedEdge) {
      const id = edgeText(selectedEdge, "id");
      const again = edgeList.find((edge) => edgeText(edge, "id") === id);
      if (again) {
        selectedEdge = again;
        renderEdgeDrawer();
      } else {
        closeEdgeDrawer();
      }
    }
  } catch (error) {
    edgeList = [];
    edgeListMeta = null;
    edgeListMessage = edgeListErrorMessage(error);
    if (!silent) writeLog(`Edge list refresh failed: ${errorText(error)}`, "warn");
  } finally {
    edgeListRunning = false;
    setEdgesLoading(false, silent);
    updateEdgeLastRefresh();
    renderEdgeTable();
  }
  if (edgeRefreshFollows) {
    edgeRefreshFollows = false;
    await refreshEdges({ silent: true });
  }
}

// Called on every keystroke in the control-plane address or admin token field.
export function scheduleEdgeRefreshAfterTyping() {
  if (edgeTypingTimer !== null) clearTimeout(edgeTypingTimer);
  edgeTypingTimer = setTimeout(() => {
    edgeTypingTimer = null;
    if (edgeListRunning) edgeRefreshFollows = true;
    else void refreshEdges({ silent: true });
  }, edgeTypingPauseMs);
}

export function renderRegionDatalist() {
  const list = elements.regionList;
  if (!list) return;
  list.replaceChildren(...regionSuggestions(edgeSummary).map((region) => {
    const option = document.createElement("option");
    option.value = region;
    return option;
  }));
}

export async function refreshEdgeSummary() {
  if (edgeSummaryRunning) return;
  const baseUrl = cpUrlText().trim();
  if (!baseUrl) {
    edgeSummary = null;
    renderRegionDatalist();
    return;
  }
  edgeSummaryRunning = true;
  // An answer for an address no longer in the field leaves the suggestions as they are.
  const stale = () => normalizeUrl(cpUrlText()) !== normalizeUrl(baseUrl);
  try {
    const result = await invoke("fetch_edge_summary", { base_url: baseUrl });
    if (!stale()) edgeSummary = isPlainObject(result) ? result : null;
  } catch {
    // Every trigger of this refresh is silent: the suggestions simply go away.
    if (!stale()) edgeSummary = null;
  } finally {
    edgeSummaryRunning = false;
    renderRegionDatalist();
  }
  if (edgeSummaryFollows) {
    edgeSummaryFollows = false;
    await refreshEdgeSummary();
  }
}

export async function copyEdgesToClipboard() {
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

function setDrawerField(element, text, copyValue) {
  if (!element) return;
  element.textContent = text;
  if (copyValue !== undefined) {
    element.dataset.fullValue = copyValue;
    element.title = copyValue;
  }
}

export function renderEdgeDrawer() {
  const view = edgeDrawerView(selectedEdge);
  setDrawerField(elements.edgeDrawerTitle, view.title);
  setDrawerField(elements.edgeDrawerSubtitle, view.subtitle);
  setDrawerField(elements.edgeDetailId, view.id, view.copyId);
  setDrawerField(elements.edgeDetailRegion, view.region);
  setDrawerField(elements.edgeDetailStatus, view.status);
  setDrawerField(elements.edgeDetailStale, view.stale);
  setDrawerField(elements.edgeDetailPublicIp, view.publicIp, view.copyPublicIp);
  setDrawerField(elements.edgeDetailEndpoint, view.endpoint, view.copyEndpoint);
  setDrawerField(elements.edgeDetailCreated, view.created);
  setDrawerField(elements.edgeDetailLastSeen, view.lastSeen);
}

// Keyboard focus goes into the dialog while it is open, and back to where it was when it closes.
let focusBeforeDrawer = null;

export function openEdgeDrawer(edge) {
  selectedEdge = edge;
  renderEdgeDrawer();
  const drawer = elements.edgeDrawer;
  if (!drawer) return;
  if (!drawer.classList.contains("is-open")) focusBeforeDrawer = document.activeElement;
  drawer.classList.add("is-open");
  drawer.setAttribute("aria-hidden", "false");
  elements.edgeDrawerClose?.focus();
}

export function closeEdgeDrawer() {
  selectedEdge = null;
  renderEdgeDrawer();
  const drawer = elements.edgeDrawer;
  if (!drawer) return;
  const wasOpen = drawer.classList.contains("is-open");
  drawer.classList.remove("is-open");
  drawer.setAttribute("aria-hidden", "true");
  if (wasOpen && focusBeforeDrawer?.isConnected && drawer.contains(document.activeElement)) focusBeforeDrawer.focus();
  focusBeforeDrawer = null;
}

export function onClearEdgeFilter() {
  edgeFilterQuery = "";
  if (elements.edgeFilter) elements.edgeFilter.value = "";
  persist();
  renderEdgeTable();
  elements.edgeFilter?.focus();
}

export function onUseEdgeRegion() {
  const region = edgeText(selectedEdge, "region").trim();
  if (!region) return;
  if (elements.region) elements.region.value = region;
  persist();
  refreshConfigView();
  writeLog(`Preferred region set to ${region}`, "info");
  closeEdgeDrawer();
  setActiveView("provision");
}

// ── Start-up and schedule ──

let autoSyncTimer = null;
let autoReconnectTimer = null;
let heartbeatTimer = null;
let uiRefreshTimer = null;
let updateTimer = null;
let updateIntegrityTimer = null;
let edgeSummaryTimer = null;
let edgeListTimer = null;
let announcementsTimer = null;
let pairingTimer = null;
let addressTypingTimer = null;
// Set by an address edit that found the edge summary refresh running (see refreshEdgeSummary).
let edgeSummaryFollows = false;

function every(previous, period, work) {
  if (previous !== null) clearInterval(previous);
  return setInterval(() => {
    Promise.resolve()
      .then(work)
      .catch((error) => writeLog(`Scheduled task failed: ${errorText(error)}`, "error"));
  }, period);
}

export function scheduleAnnouncementRefresh() {
  announcementsTimer = every(announcementsTimer, announcementRefreshIntervalMs, () => refreshAnnouncements({ silent: true }));
}

export function scheduleEdgeSummaryRefresh() {
  edgeSummaryTimer = every(edgeSummaryTimer, edgeSummaryRefreshIntervalMs, () => refreshEdgeSummary({ silent: true }));
}

export function scheduleEdgeRefresh() {
  edgeListTimer = every(edgeListTimer, edgeListRefreshIntervalMs, () => refreshEdges({ silent: true }));
}

export function scheduleAutoSync() {
  autoSyncTimer = every(autoSyncTimer, autoSyncIntervalMs, () => autoSync());
}

// A firing does not wait for an earlier one still under way.
export function scheduleAutoReconnect() {
  autoReconnectTimer = every(autoReconnectTimer, autoReconnectIntervalMs, async () => {
    await refreshTunnelStatus();
    await maybeReconnect();
  });
}

export function scheduleHeartbeat() {
  heartbeatTimer = every(heartbeatTimer, heartbeatIntervalMs, () => heartbeatDevice());
}

export function scheduleUiRefresh() {
  uiRefreshTimer = every(uiRefreshTimer, uiRefreshIntervalMs, () => {
    updateSession();
    void refreshWireguardSnapshot();
  });
}

export function scheduleUpdateChecks() {
  if (updateTimer !== null) clearInterval(updateTimer);
  updateTimer = null;
  if (!preferences.autoUpdateEnabled) return;
  updateTimer = every(null, autoUpdateIntervalMs, () => {
    if (shouldAutoCheckUpdates()) void onCheckUpdates({ silent: true });
  });
}

export function scheduleUpdateIntegrity(delay = updateIntegrityDelayMs) {
  if (updateIntegrityTimer !== null) clearTimeout(updateIntegrityTimer);
  updateIntegrityTimer = setTimeout(() => {
    updateIntegrityTimer = null;
    void refreshUpdateIntegrity({ silent: true });
  }, delay);
}

// Called on every keystroke in the control-plane address: announcements and the edge summary are
// asked for once typing pauses, and again after a refresh that was under way at that moment.
export function scheduleAddressRefreshAfterTyping() {
  if (addressTypingTimer !== null) clearTimeout(addressTypingTimer);
  addressTypingTimer = setTimeout(() => {
    addressTypingTimer = null;
    refreshAnnouncementsAfterEdit();
    if (edgeSummaryRunning) edgeSummaryFollows = true;
    else void refreshEdgeSummary();
  }, addressTypingPauseMs);
}

export function cancelPairingPoll() {
  if (pairingTimer !== null) clearTimeout(pairingTimer);
  pairingTimer = null;
}

export function schedulePairingPoll(delay) {
  cancelPairingPoll();
  const wait = typeof delay === "number" && delay > 0 ? delay : pairingPollFallbackMs;
  pairingTimer = setTimeout(() => {
    pairingTimer = null;
    void pollPairing();
  }, wait);
}

// Runs one start-up step; a fault that escapes the step is logged and start-up goes on.
async function step(name, work) {
  try {
    return await work();
  } catch (error) {
    writeLog(`Start-up step ${name} failed: ${errorText(error)}`, "error");
    return undefined;
  }
}

// Waits for a step that needs the control plane, at most startupStepTimeoutMs.
function capped(name, work) {
  return step(name, () => withTimeout(Promise.resolve().then(work), startupStepTimeoutMs));
}

export async function start() {
  await step("watchEmptyValues", () => watchEmptyValues());
  await step("hydrate", hydrate);
  await step("renderPortalSession", renderPortalSession);
  await step("renderPairing", renderPairing);
  if (typeof state.pairing?.deviceCode === "string" && state.pairing.deviceCode !== "") schedulePairingPoll(1_200);
  await step("bind", bind);
  await step("updateAppInfo", updateAppInfo);
  await step("attachUpdateListeners", attachUpdateListeners);
  await step("hydrateAdminToken", hydrateAdminToken);
  await step("hydrateEnrollmentToken", hydrateEnrollmentToken);
  await step("autoDetectControlPlane", autoDetectControlPlane);
  await capped("refreshAnnouncements", () => refreshAnnouncements({ silent: true }));
  scheduleAnnouncementRefresh();
  await capped("refreshUpdateIntegrity", () => refreshUpdateIntegrity({ silent: true }));
  await capped("refreshEdgeSummary", () => refreshEdgeSummary({ silent: true }));
  scheduleEdgeSummaryRefresh();
  await capped("refreshEdges", () => refreshEdges({ silent: true }));
  scheduleEdgeRefresh();
  await step("refreshConfigView", refreshConfigView);
  scheduleAutoSync();
  scheduleAutoReconnect();
  scheduleHeartbeat();
  scheduleUiRefresh();
  await step("refreshWireguardStatus", () => refreshWireguardStatus(false));
  await step("updateUpdatePanel", updateUpdatePanel);
  if (preferences.autoUpdateEnabled && shouldAutoCheckUpdates()) await capped("onCheckUpdates", () => onCheckUpdates({ silent: true }));
  scheduleUpdateChecks();
  await step("set_close_to_tray", () => invoke("set_close_to_tray", { enabled: state.closeToTray }).catch(() => {}));
  if (state.device?.device_id || state.profilePath) {
    await step("refreshTunnelStatus", refreshTunnelStatus);
    await capped("autoSync", autoSync);
    await capped("heartbeatDevice", heartbeatDevice);
    await step("maybeReconnect", maybeReconnect);
  }
  // Marks the end of start-up for anyone watching the page (tests, the DevTools port).
  document.body.dataset.ready = "true";
}

if (hasDocument) {
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => void start(), { once: true });
  else void start();
}
