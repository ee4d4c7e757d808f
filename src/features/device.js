// The device: its keys, its registration, its configuration sync, its token refresh and heartbeat,
// and the session card that shows them. Its records live in the page's state (state.device,
// state.config, state.lastHeartbeatAt). The tunnel (features/tunnel.js) builds on it: its connect
// chain makes keys, registers and fetches the configuration here, and it shows its own lines of the
// Tunnel card with each showing of the session card (onSessionShown). A change of the form or of
// the device's records is shown through the store's configuration notice (configurationChanged).

import { autoSyncIntervalMs, heartbeatIntervalMs, heartbeatStaleAfterMs, tokenExpiryWarningMs, formFields } from "../page/constants.js";
import {
  isPlainObject,
  errorText,
  shownText,
  parseApiError,
  parseTime,
  formatRelativeAge,
  formatRelativeTime,
  formatTimestamp,
  shownParts,
} from "../page/format.js";
import { elements, formElement } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke } from "../page/bridge.js";
import { state, updateState, persist, configurationChanged } from "../page/store.js";
import { setText, setTimeText, setStatus, copyWithLog, copyValueFromElement, setBreakableText, setTextParts, on } from "../page/ui.js";
import { every, oneAtATime } from "../page/schedule.js";
import { address } from "./address.js";
import { clearPaywall, showPaywall } from "./portal.js";

const tokenRefreshMarginMs = 1_800_000;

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

// The candidates line as pieces for setTextParts: each endpoint stays on one line.
export function edgeCandidateParts(config) {
  const parts = [];
  const edges = config?.edge_candidates;
  const endpoints = config?.endpoint_candidates;
  if (Array.isArray(edges) && edges.length > 0) {
    edges.forEach((edge, index) => {
      const key = edge?.public_key ? `${edge.public_key.slice(0, 10)}...` : "no-key";
      const endpoint = edge?.endpoint || "--";
      parts.push(`${index > 0 ? ", " : ""}${edge?.region || "unknown"} `, endpoint === "--" ? endpoint : { keep: endpoint }, ` (${key})`);
    });
  } else if (Array.isArray(endpoints) && endpoints.length > 0) {
    endpoints.forEach((endpoint, index) => {
      if (index > 0) parts.push(", ");
      parts.push({ keep: String(endpoint) });
    });
  } else {
    parts.push("--");
  }
  return parts;
}

export function formatEdgeCandidates(config) {
  return edgeCandidateParts(config)
    .map((part) => (typeof part === "string" ? part : part.keep))
    .join("");
}

export function deviceToken() {
  const token = state.device?.access_token;
  return typeof token === "string" && token !== "" ? token : "";
}

// Answers are applied only to the device they were asked for: a registration in between gives a
// new device whose token and configuration an older answer must not overwrite.
function deviceMarker() {
  return state.device?.device_id ?? null;
}

// The question "Generate keys" asks before it replaces the keys the control plane registered.
const replaceRegisteredKeysQuestion =
  "Replace the registered keys? The current private key is discarded and cannot be restored; Connect then needs the device registered again, which a plan's device limit may refuse.";

// Whether new keys would replace the pair the device is registered with: the only copy of its
// private key is the form's. A device saved by an earlier build names no key: then any key counts.
function replacesRegisteredKeys() {
  if (!isPlainObject(state.device)) return false;
  if (typeof state.device.public_key !== "string" && elements.publicKey.value.trim() === "") return false;
  return keysRegistered(state.device, elements.publicKey.value);
}

// Whether the form's public key is the one the control plane registered for the device. A device
// saved by an earlier build carries no key of its own: the form's key counts as registered then.
export function keysRegistered(device, formPublicKey) {
  const registered = isPlainObject(device) ? device.public_key : undefined;
  if (typeof registered !== "string") return true;
  return registered === String(formPublicKey ?? "").trim();
}

// `confirmReplace`: the button asks before it replaces registered keys; the connect chain makes
// keys only where the fields are blank, which loses nothing.
export async function onGenerateKeys({ confirmReplace = false } = {}) {
  if (confirmReplace && replacesRegisteredKeys() && !window.confirm(replaceRegisteredKeysQuestion)) return;
  try {
    const pair = await invoke("generate_keys");
    elements.publicKey.value = pair.public_key;
    elements.privateKey.value = pair.private_key;
    writeLog("WireGuard keypair generated");
    // The held profile text must never keep the previous private key.
    configurationChanged();
  } catch (error) {
    writeLog(`Key generation failed: ${errorText(error)}`, "error");
    setStatus("Keygen failed", "error");
  }
}

function isPaywallError(parsed, withDeviceLimit) {
  return parsed.status === 402 || parsed.code === "payment_required" || (withDeviceLimit && parsed.code === "device_limit_reached");
}

export async function onRegister() {
  clearPaywall();
  const publicKey = elements.publicKey.value;
  try {
    const answer = await invoke("register_device", {
      base_url: address.asTyped(),
      enrollment_token: elements.enrollmentToken.value,
      email: elements.email.value,
      name: elements.deviceName.value,
      platform: elements.platform.value,
      public_key: publicKey,
    });
    // The key the control plane now knows for this device, as it trims it: Connect compares the
    // form's key with it, so that a key pair made after this registration never reaches a profile.
    updateState({ device: { ...answer, public_key: publicKey.trim() }, config: null });
    writeLog("Device registered");
    configurationChanged();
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
      base_url: address.asTyped(),
      access_token: token,
      region: elements.region.value,
    });
    if (deviceMarker() !== marker) return;
    updateState({ config: answer });
    writeLog("Config synced from control plane");
    configurationChanged();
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
  updateState({ device: { ...state.device, access_token: answer.access_token, expires_at: answer.expires_at } });
}

async function onRefreshToken() {
  const token = deviceToken();
  if (!token) {
    writeLog("Register device before refreshing token", "warn");
    return;
  }
  const marker = deviceMarker();
  try {
    const answer = await invoke("refresh_token", { base_url: address.asTyped(), access_token: token });
    if (deviceMarker() !== marker) return;
    mergeRefreshedToken(answer);
    writeLog("Access token refreshed");
    configurationChanged();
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
      const refreshed = await invoke("refresh_token", { base_url: address.asTyped(), access_token: token });
      if (deviceMarker() !== marker) return false;
      mergeRefreshedToken(refreshed);
      token = deviceToken();
    }
    const config = await invoke("fetch_config", {
      base_url: address.asTyped(),
      access_token: token,
      region: elements.region.value,
    });
    if (deviceMarker() !== marker) return false;
    updateState({ config });
    writeLog("Auto-sync complete");
  } catch (error) {
    if (deviceMarker() !== marker) return false;
    writeLog(`Auto-sync failed: ${errorText(error)}`, "warn");
  }
  return true;
}

// A sync while one runs is dropped (the timer, a registration's own sync, start-up).
const syncRun = oneAtATime(syncDevice);

async function syncDevice() {
  if (!deviceToken()) return;
  try {
    // A registration during the pass gets its own pass, since its own sync call found this one
    // running and was dropped.
    if (!(await syncDeviceOnce()) && deviceToken()) await syncDeviceOnce();
  } finally {
    configurationChanged();
  }
}

export function autoSync() {
  return syncRun.run();
}

// A heartbeat while one runs is dropped.
const heartbeatRun = oneAtATime(sendHeartbeat);

async function sendHeartbeat() {
  const token = deviceToken();
  if (!token) return;
  const marker = deviceMarker();
  try {
    await invoke("heartbeat_device", { base_url: address.asTyped(), access_token: token });
    if (deviceMarker() !== marker) return;
    updateState({ lastHeartbeatAt: new Date().toISOString() });
  } catch (error) {
    if (deviceMarker() !== marker) return;
    writeLog(`Heartbeat failed: ${errorText(error)}`, "warn");
  } finally {
    persist();
    updateSession();
  }
}

export function heartbeatDevice() {
  return heartbeatRun.run();
}

// The tunnel's lines of the Tunnel card (its profile path, its status and its last connect attempt)
// are shown with the session card, each time it is shown.
const sessionListeners = [];

export function onSessionShown(listener) {
  sessionListeners.push(listener);
}

// A time with its age, and the tone that says whether it is due.
function setTonedTime(element, text, tone) {
  setTimeText(element, text);
  if (tone) element.dataset.tone = tone;
  else delete element.dataset.tone;
}

function setCopyValue(element, button, value, { breakable = false } = {}) {
  const text = typeof value === "string" ? value : "";
  if (breakable) setBreakableText(element, text ? shownText(text) : "--");
  else setText(element, text);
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
  setTonedTime(
    elements.tokenExpiry,
    expiry === null ? "" : `${formatTimestamp(expiresAt)} (${formatRelativeTime(expiresAt)})`,
    tokenExpiryTone(expiresAt, now),
  );
  const beat = state.lastHeartbeatAt;
  setTonedTime(
    elements.lastHeartbeat,
    parseTime(beat) === null ? "" : `${formatTimestamp(beat)} (${formatRelativeAge(beat)})`,
    heartbeatTone(beat, now),
  );
  setCopyValue(elements.deviceId, elements.copyDeviceIdBtn, device?.device_id, { breakable: true });
  setCopyValue(elements.assignedIp, elements.copyAssignedIpBtn, config?.assigned_ip || device?.assigned_ip);
  setCopyValue(elements.endpoint, elements.copyEndpointBtn, config?.endpoint);
  const hasConfigToken = typeof config?.config_token === "string" && config.config_token.trim() !== "";
  setText(elements.configToken, hasConfigToken ? "\u2022".repeat(8) : "");
  elements.copyTokenBtn.disabled = !hasConfigToken;
  setCandidates(config);
  for (const listener of sessionListeners) listener();
}

function setCandidates(config) {
  const parts = edgeCandidateParts(config);
  if (parts.length === 1 && parts[0] === "--") setText(elements.endpointCandidates, "");
  else setTextParts(elements.endpointCandidates, shownParts(parts));
}

function onCopyToken() {
  const token = typeof state.config?.config_token === "string" ? state.config.config_token.trim() : "";
  if (!token) {
    writeLog("No config token to copy", "warn");
    return;
  }
  return copyWithLog(token, "Config token copied");
}

// ── Timers ──

export function scheduleAutoSync() {
  every("autoSync", autoSyncIntervalMs, () => autoSync());
}

export function scheduleHeartbeat() {
  every("heartbeat", heartbeatIntervalMs, () => heartbeatDevice());
}

// ── Controls ──

// The Provision view's device buttons, the session card's copy buttons, and the ten form fields
// of the saved state: each edit saves the state and has the configuration shown again (the profile
// is built from the form's private key).
export function bindDevice() {
  const clicks = [
    ["generateBtn", () => onGenerateKeys({ confirmReplace: true })],
    ["registerBtn", () => onRegister()],
    ["refreshTokenBtn", () => onRefreshToken()],
    ["fetchConfigBtn", () => onFetchConfig()],
    ["copyTokenBtn", () => onCopyToken()],
  ];
  for (const [id, handler] of clicks) on(elements[id], "click", handler);
  const copies = [
    ["copyDeviceIdBtn", "deviceId", "Device ID"],
    ["copyAssignedIpBtn", "assignedIp", "Assigned IP"],
    ["copyEndpointBtn", "endpoint", "Endpoint"],
  ];
  for (const [button, target, label] of copies) on(elements[button], "click", () => copyValueFromElement(elements[target], label));
  for (const [key] of formFields) on(formElement(key), "input", () => configurationChanged());
}
