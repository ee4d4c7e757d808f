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
export const pairingPollFallbackMs = 3_000;
export const hourMs = 3_600_000;

// Start-up waits this long for one local-detection probe, and for each step that waits for the
// control plane; an answer that comes later still lands.
export const probeTimeoutMs = 3_000;
export const startupStepTimeoutMs = 5_000;
// The activity log keeps this many entries, newest first.
export const logLimit = 2_000;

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
  entry.textContent = `[${new Date().toLocaleTimeString()}] ${errorText(message)}`;
  list.insertBefore(entry, list.firstChild);
  while (list.childElementCount > logLimit) list.lastElementChild.remove();
}

export function setText(element, value) {
  if (!element) return;
  element.textContent = value ? String(value) : "--";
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
  element.title = text;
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
  element.textContent = text;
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
    ["pairingCopyBtn", () => copyValueFromElement(elements.pairingCode, "Activation code")],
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
        void refreshEdges({ silent: true });
        void refreshAnnouncements({ silent: true });
        void refreshEdgeSummary({ silent: true });
      }
      if (key === "adminToken") void refreshEdges({ silent: true });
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
// The portal feature lands here. Placeholders below keep start-up and bind() running until then.

export function renderPortalSession() {}
export async function portalSignIn() {}
export async function portalSignOut() {}
export async function portalIssueEnrollmentToken() {
  return null;
}
export async function openEnrollmentPortal() {}
export async function openBilling() {}
export function clearPaywall() {}

// ── Pairing ──
// The pairing feature lands here. Its poll timer is scheduled by schedulePairingPoll (Start-up and schedule).

export function renderPairing() {}
export async function startPairing() {}
export async function pollPairing() {}
export async function openPairingPortal() {}

// ── Device registration, configuration sync and heartbeat ──
// The provisioning feature lands here. Its timers (scheduleAutoSync, scheduleHeartbeat,
// scheduleUiRefresh) live in Start-up and schedule and call the functions below.

export async function onGenerateKeys() {}
export async function onRegister() {}
export async function onFetchConfig() {}
export async function onRefreshToken() {}
export async function autoSync() {}
export async function heartbeatDevice() {}
export function updateSession() {}
export async function onCopyToken() {}

// ── Profile, connect chain, tunnel status and reconnect ──
// The connect feature lands here. Its timer (scheduleAutoReconnect) lives in Start-up and schedule.

export function refreshConfigView() {}
export async function onSaveProfile() {
  return null;
}
export async function onCopyConfig() {}
export async function refreshTunnelStatus() {}
export async function refreshWireguardStatus() {
  return null;
}
export async function refreshWireguardSnapshot() {}
export async function onConnect() {
  return false;
}
export async function onDisconnect() {}
export async function maybeReconnect() {}
export async function onOpenFolder() {}
export async function onWireguardDownload() {}

// ── Update panel and schedule ──
// The update feature lands here. Its timers (scheduleUpdateChecks, scheduleUpdateIntegrity) live in
// Start-up and schedule.

export async function updateAppInfo() {}
export async function attachUpdateListeners() {}
export async function refreshUpdateIntegrity() {}
export function updateUpdatePanel() {}
export function shouldAutoCheckUpdates() {
  return false;
}
export async function onCheckUpdates() {}
export async function onInstallUpdate() {}

// ── Announcements ──
// The announcements feature lands here. Its timer (scheduleAnnouncementRefresh) lives in Start-up
// and schedule; the quiet-hour arithmetic (isInQuietHours) in State, preferences and storage.

export function loadAnnouncementAcks() {}
export function renderAnnouncements() {}
export async function refreshAnnouncements() {}

// ── Edge fleet view ──
// The edge feature lands here. Its timers (scheduleEdgeSummaryRefresh, scheduleEdgeRefresh) live in
// Start-up and schedule. The saved state reads and writes the filter query through the two
// functions below.

let edgeFilterQuery = "";
export function edgeFilterQueryText() {
  return edgeFilterQuery;
}
export function setEdgeFilterQueryText(text) {
  edgeFilterQuery = text;
}
export function updateEdgeFilterState() {}
export function renderEdgeTable() {}
export async function refreshEdges() {}
export async function refreshEdgeSummary() {}
export async function copyEdgesToClipboard() {}
export function closeEdgeDrawer() {}
export function onClearEdgeFilter() {}
export function onUseEdgeRegion() {}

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
}

if (hasDocument) {
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => void start(), { once: true });
  else void start();
}
