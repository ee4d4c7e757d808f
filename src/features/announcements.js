// The service's announcements: cache, acknowledgements, cards, badge, critical notifications, the
// refresh timer and the refresh that follows the address.

import { announcementRefreshIntervalMs } from "../page/constants.js";
import { isPlainObject, errorText, shownText, formatRelativeAge, formatTimestamp } from "../page/format.js";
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
import { setText, setTimeText, on } from "../page/ui.js";
import { every, oneAtATime } from "../page/schedule.js";
import { address, onAddressChange } from "./address.js";

const announcementsState = {
  list: [], // the list shown
  // Keys are announcement ids from the service; without a prototype, "__proto__" is a key like any other.
  acks: Object.create(null),
  lastIds: new Set(), // the ids of the last list fetched, whose new ones are notified
  lastFetch: null, // when the cache shown was written
  statusOverride: "",
};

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
  announcementsState.acks = readAckMap(storedAnnouncementAcks());
  pruneAnnouncementAcks();
  return announcementsState.acks;
}

function saveAnnouncementAcks() {
  saveAnnouncementAckMap(announcementsState.acks);
}

function pruneAnnouncementAcks() {
  if (pruneAckMap(announcementsState.acks, Date.now())) saveAnnouncementAcks();
}

function isAnnouncementAcknowledged(id) {
  return isAckInForce(announcementsState.acks[id], Date.now());
}

export function acknowledgeAnnouncement(id) {
  announcementsState.acks[id] = Date.now() + announcementAckTtlMs;
  saveAnnouncementAcks();
  renderAnnouncements();
}

function saveAnnouncementCache(list) {
  const fetchedAt = new Date().toISOString();
  if (saveAnnouncementCacheRecord(fetchedAt, list)) announcementsState.lastFetch = fetchedAt;
}

function loadAnnouncementCache() {
  const record = readAnnouncementCache(storedAnnouncementCache());
  if (record) announcementsState.lastFetch = record.fetchedAt;
  return record;
}

function isShownAsAcknowledged(item) {
  const id = announcementId(item);
  return id !== "" && isAnnouncementAcknowledged(id);
}

function updateAnnouncementBadge() {
  const badge = elements.announcementBadge;
  if (!badge) return;
  const { text, className } = announcementBadge(announcementsState.list, isAnnouncementAcknowledged);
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
    setTimeText(meta, windowText);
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

// The place, in the list shown, of the card whose button has the focus (-1 for none).
function focusedCard(list) {
  const active = document.activeElement;
  if (!(active instanceof Element) || !list.contains(active)) return -1;
  return [...list.children].findIndex((card) => card.contains(active));
}

// The cards are built anew at each render, which would leave the focus of a card's button on the
// page's body. It goes to the Acknowledge button of the card now at that place (none once that card
// is acknowledged), else of the next card that has one, else of the nearest card before it; with
// no button left, to the panel.
function refocusCards(panel, list, place) {
  const buttons = [...list.children].map((card) => card.querySelector(".announcement-actions button"));
  const at = Math.min(place, buttons.length - 1);
  const next = buttons.slice(at).find(Boolean) ?? buttons.slice(0, at).reverse().find(Boolean);
  (next ?? panel).focus();
}

export function renderAnnouncements() {
  const panel = elements.announcementPanel;
  const list = elements.announcementList;
  if (!panel || !list) return;
  const focused = focusedCard(list);
  if (announcementsState.list.length === 0) {
    panel.hidden = true;
    list.replaceChildren();
    setText(elements.announcementStatus, "No active announcements");
    updateAnnouncementBadge();
    return;
  }
  panel.hidden = false;
  list.replaceChildren(...announcementsState.list.map(announcementCard));
  if (focused >= 0) refocusCards(panel, list, focused);
  let status = announcementsState.statusOverride;
  if (status.trim() === "") {
    status = "Latest service updates";
    if (announcementsState.lastFetch) status += ` - Cached ${formatRelativeAge(announcementsState.lastFetch)}`;
  }
  setTimeText(elements.announcementStatus, status);
  updateAnnouncementBadge();
}

// The cached list in place of a fetched one, with the status line that says why.
function showCachedAnnouncements(reason) {
  const cache = loadAnnouncementCache();
  if (cache && cache.items.length > 0) {
    announcementsState.list = cache.items;
    announcementsState.statusOverride = reason;
  } else {
    announcementsState.list = [];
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

// A refresh while one runs is dropped. An edit of the address asks with runOrFollow: the list then
// follows the final address without waiting for the timer. An answer for an address that is no
// longer in the field touches nothing: not the list, not the cache, not the ids last seen (a later
// answer would notify their announcements again).
const refreshRun = oneAtATime(fetchAnnouncements, { staleWhen: address.normalized });

async function fetchAnnouncements(run, { silent = false } = {}) {
  pruneAnnouncementAcks();
  if (!silent) writeLog("Refreshing announcements...");
  const baseUrl = address.asTyped();
  if (baseUrl.trim() === "") {
    showCachedAnnouncements("No control plane URL - showing cached updates");
    return;
  }
  try {
    const result = await invoke("fetch_announcements", { base_url: baseUrl });
    if (run.isStale()) return;
    const list = Array.isArray(result) ? result : [];
    announcementsState.list = list;
    announcementsState.statusOverride = "";
    saveAnnouncementCache(list);
    const fresh = list.filter((item) => !announcementsState.lastIds.has(announcementId(item)));
    if (fresh.length > 0) {
      if (!silent) writeLog(`New announcement: ${announcementField(fresh[0], "title") || "Service update"}`, "warn");
      const candidates = fresh.filter(
        (item) => normalizeAnnouncementLevel(isPlainObject(item) ? item.level : null) === "critical" && !isShownAsAcknowledged(item),
      );
      const notify = preferences.announcementNotifications && candidates.length > 0 && !isInQuietHours();
      if (candidates.length > 0 && !notify && !silent) writeLog("Critical announcement received (notifications muted).", "warn");
      if (notify) await notifyCritical(candidates);
    }
    announcementsState.lastIds = new Set(list.map(announcementId));
    renderAnnouncements();
  } catch (error) {
    if (run.isStale()) return;
    if (!silent) writeLog(`Announcements refresh failed: ${errorText(error)}`, "warn");
    showCachedAnnouncements("Offline - showing cached updates");
  }
}

export function refreshAnnouncements({ silent = false } = {}) {
  return refreshRun.run({ silent });
}

export function scheduleAnnouncementRefresh() {
  every("announcements", announcementRefreshIntervalMs, () => refreshAnnouncements({ silent: true }));
}

export function bindAnnouncements() {
  on(elements.refreshAnnouncementsBtn, "click", () => refreshAnnouncements({ silent: false }));
  onAddressChange(() => refreshRun.runOrFollow({ silent: true }));
}
