// The page's state and everything it keeps in local storage: the saved-state record and its single
// writer, the preferences, the last view, the announcements' acknowledgements and cache. Every
// write to `state`, to `preferences` or to storage is made here; other modules call these
// functions. Node's test runner imports this module too: at module level it touches neither the
// DOM nor storage nor the bridge.

import {
  storageKey,
  preferencesKey,
  announcementCacheKey,
  announcementAckKey,
  viewKey,
  hourMs,
  ackHourOptions,
  updateIntervalOptions,
  defaultPreferences,
  formFields,
  secretFields,
} from "./constants.js";
import { isPlainObject, errorText } from "./format.js";
import { elements, formElement } from "./elements.js";
import { writeLog } from "./log.js";
import { invoke } from "./bridge.js";

// ── Reading preferences and the saved record ──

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
  result.autoUpdateIntervalHours = normalizeHoursOption(
    stored.autoUpdateIntervalHours,
    updateIntervalOptions,
    defaultPreferences.autoUpdateIntervalHours,
  );
  for (const key of ["announcementNotifications", "autoUpdateEnabled"]) if (typeof stored[key] === "boolean") result[key] = stored[key];
  for (const key of ["announcementQuietStart", "announcementQuietEnd"])
    if (typeof stored[key] === "string" && stored[key].trim() !== "") result[key] = stored[key];
  return result;
}

export function profileNameFor(device) {
  const id = isPlainObject(device) && typeof device.device_id === "string" ? device.device_id : "";
  return id ? `quorvelt-${id.slice(0, 8)}` : "quorvelt";
}

function readSecret(record, [outer, inner]) {
  return isPlainObject(record) && isPlainObject(record[outer]) ? record[outer][inner] : undefined;
}

function secretKey([outer, inner]) {
  return `${outer}.${inner}`;
}

// Reads the stored state text. Result: { status: "none" | "invalid" | "ok", record, remembered,
// dropped, saveDue, bridgeMissing }. `remembered` maps a secret field ("form.adminToken") to
// { clear, protectedText } for the writer. A record that is not a JSON object is treated as
// unreadable. `bridgeMissing`: a secret could not be read because the page has no bridge to the
// program; the state must then not be saved over.
export async function decodeStoredState(text, unprotect) {
  const result = { status: "none", record: null, remembered: new Map(), dropped: 0, saveDue: false, bridgeMissing: false };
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
  for (const key of ["form", "ui"]) if (key in record && !isPlainObject(record[key])) delete record[key];
  for (const key of ["device", "config", "portal", "pairing"]) if (!isPlainObject(record[key])) record[key] = null;
  const forget = ([outer, inner]) => {
    if (outer === "form") record.form[inner] = "";
    else delete record[outer][inner];
  };
  const drop = (path) => {
    forget(path);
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
          (error) => {
            // Without the program's bridge nothing can be read, and nothing is unreadable: the
            // secret stays stored as it is, and this page saves nothing over it.
            if (error === "bridge unavailable") {
              forget(path);
              result.bridgeMissing = true;
            } else {
              drop(path);
            }
          },
        ),
    );
  }
  await Promise.all(jobs);
  result.saveDue = !result.bridgeMissing && (!isProtected || result.dropped > 0);
  return result;
}

// The single coalescing writer of the saved state. `snapshot()` returns the record to save (clear
// secrets); the writer changes none of its objects. `protect(text)` resolves with the protected
// form, `store(text)` writes it, `warn(text)` logs. At most one write runs; calls meanwhile mark one
// more write due. After stop() nothing is written again, not even by a write under way.
//
// The text written is JSON.stringify of the record with each secret replaced by its protected
// form, built from the texts of the record's members. A member that is an object keeps its text
// for as long as it is the same object with the same protected secrets: the page replaces its
// records (updateState) and never changes them in place, so a save made at each key of the edge
// filter does not write out again a device configuration that lists every edge of the fleet.
export function createStateWriter({ snapshot, protect, store, warn }) {
  const remembered = new Map();
  const memberTexts = new WeakMap();
  let running = false;
  let due = false;
  let stopped = false;

  // The value stored for each secret that the record holds, by member and in the order of
  // secretFields: its protected text, "" when it could not be protected, null when it is not text.
  // Empty and absent secrets are left out.
  async function protectSecrets(record) {
    const values = await Promise.all(
      secretFields.map(async (path) => {
        const [outer, inner] = path;
        if (!isPlainObject(record[outer])) return undefined;
        const value = record[outer][inner];
        if (value === undefined || value === null || value === "") return undefined;
        if (typeof value !== "string") return null;
        const key = secretKey(path);
        const known = remembered.get(key);
        if (known && known.clear === value) return known.protectedText;
        try {
          const protectedText = await protect(value);
          if (typeof protectedText !== "string" || protectedText === "") throw "protect_secret gave no text";
          remembered.set(key, { clear: value, protectedText });
          return protectedText;
        } catch (error) {
          warn(`A secret (${key}) was not protected and not saved: ${errorText(error)}`);
          return "";
        }
      }),
    );
    const stored = new Map();
    secretFields.forEach(([outer, inner], i) => {
      if (values[i] === undefined) return;
      if (!stored.has(outer)) stored.set(outer, new Map());
      stored.get(outer).set(inner, values[i]);
    });
    return stored;
  }

  function memberText(value, secrets) {
    if (!isPlainObject(value)) return JSON.stringify(value);
    const stamp = secrets ? [...secrets.values()] : [];
    const known = memberTexts.get(value);
    if (known && known.stamp.length === stamp.length && known.stamp.every((text, i) => text === stamp[i])) return known.text;
    let shown = value;
    if (secrets) {
      // A shallow copy will do: a secret is a member of one of the record's members, never deeper.
      shown = { ...value };
      for (const [inner, text] of secrets) shown[inner] = text;
    }
    const text = JSON.stringify(shown);
    memberTexts.set(value, { stamp, text });
    return text;
  }

  function recordText(record, stored) {
    const members = [];
    for (const key of Object.keys(record)) {
      const text = memberText(record[key], stored.get(key));
      if (text !== undefined) members.push(`${JSON.stringify(key)}:${text}`);
    }
    return `{${members.join(",")}}`;
  }

  // A configuration that lists a very large fleet as its edge candidates (every usable edge of
  // 50,000 is 6.7 MB of text) is more than local storage takes, and then no save would be kept at
  // all: not the tokens refreshed since, not the filter. Such a configuration is stored without its
  // candidates, which only the configuration card shows and the sync at the next start fetches
  // again. The configuration in memory keeps them. Once refused, the same configuration goes
  // straight to the short form.
  const shortConfigs = new WeakMap();

  function withShortConfig(record) {
    const config = record.config;
    if (!isPlainObject(config) || !Array.isArray(config.edge_candidates) || config.edge_candidates.length === 0) return null;
    let short = shortConfigs.get(config);
    if (!short) {
      short = { ...config, edge_candidates: null };
      shortConfigs.set(config, short);
      memberTexts.delete(config); // its text is never written now
    }
    return { ...record, config: short };
  }

  // Whether the text was stored; a full or refused storage keeps the previous text.
  function tryStore(text) {
    try {
      store(text);
      return true;
    } catch {
      return false;
    }
  }

  function write(record, stored) {
    const refusedBefore = shortConfigs.has(record.config);
    if (!refusedBefore && tryStore(recordText(record, stored))) return;
    const short = withShortConfig(record);
    if (short) tryStore(recordText(short, stored));
  }

  async function run() {
    try {
      do {
        due = false;
        const record = snapshot();
        const stored = await protectSecrets(record);
        if (stopped) return;
        write(record, stored);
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

// ── The page's state ──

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

// Every change of `state` goes through here; the page's modules (and its tests) read `state` itself.
// A record (device, config, portal, pairing) is replaced whole, never changed in place: the state
// writer keeps each record's saved text for as long as it is the same object.
export function updateState(changes) {
  Object.assign(state, changes);
}

// The edge list's filter text, saved with the state.
let edgeFilterQuery = "";

export function edgeFilterText() {
  return edgeFilterQuery;
}

export function setEdgeFilterText(text) {
  edgeFilterQuery = typeof text === "string" ? text : "";
}

// ── Storage ──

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

function readForm() {
  const form = {};
  for (const [key] of formFields) form[key] = formElement(key)?.value ?? "";
  return form;
}

function recordOrNull(value) {
  return isPlainObject(value) ? value : null;
}

// The record to save, from the form fields, the ui controls and `state`, with clear secrets. The
// records of `state` are the objects themselves: the writer copies none of them and changes none.
function snapshotState() {
  const filterText = elements.edgeFilter?.value;
  return {
    form: readForm(),
    ui: {
      edgeFilter: filterText || edgeFilterQuery || "",
      showTokens: Boolean(elements.showTokens?.checked),
    },
    device: recordOrNull(state.device),
    config: recordOrNull(state.config),
    portal: recordOrNull(state.portal),
    pairing: recordOrNull(state.pairing),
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

// A save that waits for the next frame: each key of the edge filter asks for one, and the saved
// text is megabytes when the device's configuration lists a large fleet, so writing it before the
// frame delayed the key's result. An intersection observer's first notice of an element is
// delivered in a task of its own once the next frame's layout is done; no timer or animation frame
// is involved, so a page on a paused clock still saves. A hidden page saves at once, and a save
// still waiting is made when the page is hidden or left.
let frameSave = null;
let leavingHeard = false;

function saveWaitingForFrame() {
  if (!frameSave) return;
  frameSave.disconnect();
  frameSave = null;
  persist();
}

export function persistAfterFrame() {
  if (frameSave) return;
  const page = globalThis.document;
  if (typeof globalThis.IntersectionObserver !== "function" || page?.visibilityState !== "visible") {
    persist();
    return;
  }
  if (!leavingHeard) {
    leavingHeard = true;
    globalThis.addEventListener("pagehide", saveWaitingForFrame);
    page.addEventListener("visibilitychange", saveWaitingForFrame);
  }
  frameSave = new IntersectionObserver(saveWaitingForFrame);
  frameSave.observe(page.documentElement);
}

// The form and the device's records are shown together by the Provision view's session and
// configuration cards, the status line and the profile, which the device and the tunnel fill.
// Whoever changed them (a form field, a device command, "Use region" in the edge drawer) saves the
// state and has them shown again with this one call; the tunnel listens (onConfigurationChange).
const configurationListeners = [];

export function onConfigurationChange(listener) {
  configurationListeners.push(listener);
}

export function configurationChanged() {
  persist();
  for (const listener of configurationListeners) listener();
}

export function profileName() {
  return profileNameFor(state.device);
}

function textOrNull(value) {
  return typeof value === "string" && value !== "" ? value : null;
}

// Reads the saved state into `state` and hands its protected secrets to the writer. Once, at
// start-up; the caller fills the form and the controls from the record returned.
export async function loadSavedState() {
  const decoded = await decodeStoredState(storageGet(storageKey), (text) => invoke("unprotect_secret", { text }));
  if (decoded.status !== "ok") return decoded;
  const record = decoded.record;
  if (decoded.bridgeMissing) stateWriter.stop();
  stateWriter.remember(decoded.remembered);
  updateState({
    device: record.device,
    config: record.config,
    portal: record.portal,
    pairing: record.pairing,
    profilePath: textOrNull(record.profilePath),
    tunnelStatus: textOrNull(record.tunnelStatus),
    lastHeartbeatAt: textOrNull(record.lastHeartbeatAt),
    autoReconnect: record.autoReconnect !== false,
    closeToTray: record.closeToTray !== false,
  });
  return decoded;
}

// Stops every later save, even one under way, and removes the saved state; the page reloads next.
export function resetSavedState() {
  stateWriter.stop();
  try {
    globalThis.localStorage.removeItem(storageKey);
  } catch {
    // Nothing stored to remove.
  }
}

// ── Preferences ──

function usePreferences(next) {
  preferences = next;
  announcementAckTtlMs = preferences.announcementAckHours * hourMs;
  autoUpdateIntervalMs = preferences.autoUpdateIntervalHours * hourMs;
}

function savePreferences() {
  storageSet(preferencesKey, JSON.stringify(preferences));
}

export function loadPreferences() {
  usePreferences(readPreferences(storageGet(preferencesKey)));
}

export function changePreferences(changes) {
  usePreferences({ ...preferences, ...changes });
  savePreferences();
}

export function resetPreferences() {
  usePreferences({ ...defaultPreferences });
  savePreferences();
}

export function isInQuietHours(now = new Date()) {
  return isQuietAt(preferences.announcementQuietStart, preferences.announcementQuietEnd, now.getHours() * 60 + now.getMinutes());
}

// ── The last view, announcement acknowledgements and cache ──

export function storedView() {
  return storageGet(viewKey);
}

export function saveView(view) {
  storageSet(viewKey, view);
}

export function storedAnnouncementAcks() {
  return storageGet(announcementAckKey);
}

export function saveAnnouncementAckMap(map) {
  storageSet(announcementAckKey, JSON.stringify(map));
}

export function storedAnnouncementCache() {
  return storageGet(announcementCacheKey);
}

// Whether the list was written; a full or refused storage keeps the previous cache.
export function saveAnnouncementCacheRecord(fetchedAt, items) {
  try {
    globalThis.localStorage.setItem(announcementCacheKey, JSON.stringify({ fetchedAt, items }));
  } catch {
    return false;
  }
  return true;
}
