// The service's announcements: cache, acknowledgements, cards, badge, critical notifications and
// the refresh timer.

import { announcementRefreshIntervalMs } from "../page/constants.js";
import { isPlainObject, errorText, shownText, normalizeUrl, formatRelativeAge, formatTimestamp } from "../page/format.js";
import { elements } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke } from "../page/bridge.js";
import {
  preferences,
  announcementAckTtlMs,
  isInQuietHours,
  storedAnnouncementAcks,
  saveAnnouncementAckMap,
  storedAnnouncementCache,
  saveAnnouncementCacheRecord,
} from "../page/store.js";
import { setText, cpUrlText } from "../page/ui.js";
import { every } from "../page/schedule.js";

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

function announcementId(item) {
  return announcementField(item, "id");
}

function formatAnnouncementWindow(item) {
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
  announcementAcks = readAckMap(storedAnnouncementAcks());
  pruneAnnouncementAcks();
  return announcementAcks;
}

function saveAnnouncementAcks() {
  saveAnnouncementAckMap(announcementAcks);
}

function pruneAnnouncementAcks() {
  if (pruneAckMap(announcementAcks, Date.now())) saveAnnouncementAcks();
}

function isAnnouncementAcknowledged(id) {
  return isAckInForce(announcementAcks[id], Date.now());
}

export function acknowledgeAnnouncement(id) {
  announcementAcks[id] = Date.now() + announcementAckTtlMs;
  saveAnnouncementAcks();
  renderAnnouncements();
}

function saveAnnouncementCache(list) {
  const fetchedAt = new Date().toISOString();
  if (saveAnnouncementCacheRecord(fetchedAt, list)) lastAnnouncementFetch = fetchedAt;
}

function loadAnnouncementCache() {
  const record = readAnnouncementCache(storedAnnouncementCache());
  if (record) lastAnnouncementFetch = record.fetchedAt;
  return record;
}

function isShownAsAcknowledged(item) {
  const id = announcementId(item);
  return id !== "" && isAnnouncementAcknowledged(id);
}

function updateAnnouncementBadge() {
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
        const candidates = fresh.filter(
          (item) => normalizeAnnouncementLevel(isPlainObject(item) ? item.level : null) === "critical" && !isShownAsAcknowledged(item),
        );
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

export function scheduleAnnouncementRefresh() {
  every("announcements", announcementRefreshIntervalMs, () => refreshAnnouncements({ silent: true }));
}
