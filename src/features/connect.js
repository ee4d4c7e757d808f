// The device and its tunnel: keys, registration, configuration sync, token refresh and heartbeat;
// the WireGuard profile, the connect chain, the tunnel's status and the automatic reconnect.

import {
  autoSyncIntervalMs,
  autoReconnectIntervalMs,
  reconnectCooldownMs,
  heartbeatIntervalMs,
  heartbeatStaleAfterMs,
  tokenExpiryWarningMs,
  uiRefreshIntervalMs,
  wireguardSnapshotMaxAgeMs,
  wireguardDownloadUrl,
} from "../page/constants.js";
import {
  isPlainObject,
  errorText,
  shownText,
  parseApiError,
  parseTime,
  formatRelativeAge,
  formatRelativeTime,
  formatTimestamp,
  sizeParts,
  shownParts,
} from "../page/format.js";
import { elements } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke } from "../page/bridge.js";
import { state, updateState, persist, profileName } from "../page/store.js";
import { setText, setStatus, copyWithLog, openExternal, setBreakableText, setTextParts } from "../page/ui.js";
import { every } from "../page/schedule.js";
import { clearPaywall, showPaywall, portalIssueEnrollmentToken } from "./portal.js";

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

function deviceToken() {
  const token = state.device?.access_token;
  return typeof token === "string" && token !== "" ? token : "";
}

// Answers are applied only to the device they were asked for: a registration in between gives a
// new device whose token and configuration an older answer must not overwrite.
function deviceMarker() {
  return state.device?.device_id ?? null;
}

// The question "Generate keys" asks before it replaces the keys the control plane registered.
export const replaceRegisteredKeysQuestion =
  "Replace the registered keys? The current private key is discarded and cannot be restored; Connect then needs the device registered again, which a plan's device limit may refuse.";

// Whether new keys would replace the pair the device is registered with: the only copy of its
// private key is the form's. A device saved by an earlier build names no key: then any key counts.
function replacesRegisteredKeys() {
  if (!isPlainObject(state.device)) return false;
  if (typeof state.device.public_key !== "string" && elements.publicKey.value.trim() === "") return false;
  return keysRegistered(state.device, elements.publicKey.value);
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
    persist();
    // The held profile text must never keep the previous private key.
    refreshConfigView();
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
      base_url: elements.cpUrl.value,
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
    updateState({ config: answer });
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
  updateState({ device: { ...state.device, access_token: answer.access_token, expires_at: answer.expires_at } });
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
    updateState({ config });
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
    updateState({ lastHeartbeatAt: new Date().toISOString() });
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

function setCopyValue(element, button, value, { breakable = false } = {}) {
  const text = typeof value === "string" ? value : "";
  if (breakable) setBreakableText(element, text ? shownText(text) : "--");
  else setText(element, text);
  element.dataset.fullValue = text;
  element.title = shownText(text);
  button.disabled = text.trim() === "";
}

function updateSession() {
  const now = Date.now();
  const device = state.device;
  const config = state.config;
  const expiresAt = device?.expires_at;
  const expiry = parseTime(expiresAt);
  setToned(
    elements.tokenExpiry,
    expiry === null ? "" : `${formatTimestamp(expiresAt)} (${formatRelativeTime(expiresAt)})`,
    tokenExpiryTone(expiresAt, now),
  );
  const beat = state.lastHeartbeatAt;
  setToned(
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
  setText(elements.profilePath, state.profilePath);
  setText(elements.tunnelStatus, state.tunnelStatus);
  updateReconnectStatus();
}

function setCandidates(config) {
  const parts = edgeCandidateParts(config);
  if (parts.length === 1 && parts[0] === "--") setText(elements.endpointCandidates, "");
  else setTextParts(elements.endpointCandidates, shownParts(parts));
}

function updateStatus() {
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
  const [key, address, dns, mtu, peerKey, endpoint, allowed, keepalive] = profileLines(config, privateKey).map(([label, , value]) =>
    value === null ? null : `${label} = ${value}`,
  );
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
function keysRegistered(device, formPublicKey) {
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
const reconnectPausedText = "Paused: elevation declined - press Connect to resume";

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
    updateState({ profilePath: path });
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
    updateState({ tunnelStatus: await invoke("tunnel_status", { profile_name: profileName() }) });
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

async function refreshWireguardSnapshot() {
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

function applyWireguardSnapshot() {
  const at = parseTime(wireguardSnapshotAt);
  const fresh = wireguardSnapshot && at !== null && Date.now() - at <= wireguardSnapshotMaxAgeMs;
  setText(elements.activeHandshake, fresh ? wireguardSnapshot.handshake : "");
  const transfer = fresh ? wireguardSnapshot.transfer : "";
  if (transfer) setTextParts(elements.activeTransfer, sizeParts(shownText(transfer)));
  else setText(elements.activeTransfer, "");
}

function recordReconnectAttempt(reason, tone) {
  const now = Date.now();
  lastReconnectAttempt = now;
  lastReconnectAttemptAt = new Date(now).toISOString();
  lastReconnectReason = reason;
  lastReconnectResult = "Attempting...";
  lastReconnectTone = tone;
  updateReconnectStatus();
}

function recordReconnectResult(result, tone) {
  lastReconnectResult = result;
  lastReconnectTone = tone;
  updateReconnectStatus();
}

export function updateReconnectStatus() {
  setText(
    elements.reconnectAttempt,
    lastReconnectAttemptAt ? `${formatTimestamp(lastReconnectAttemptAt)} (${formatRelativeAge(lastReconnectAttemptAt)})` : "",
  );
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
    writeLog("Connect blocked: the new keys are not registered; register the device again", "warn");
    setStatus("Blocked: keys not registered", "error");
    return blocked("Blocked: keys not registered");
  }
  const path = await onSaveProfile();
  if (path === null) return blocked("Blocked: profile not saved", "warn");
  let message;
  try {
    message = await invoke("connect_tunnel", { profile_name: profileName() });
  } catch (error) {
    updateState({ tunnelStatus: "error" });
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
  if (!state.profilePath) updateState({ profilePath: path });
  writeLog(`Opened profile folder: ${path}`);
  persist();
  refreshConfigView();
}

export function onWireguardDownload() {
  return openExternal(wireguardDownloadUrl, "WireGuard download page");
}

// ── Timers ──

export function scheduleAutoSync() {
  every("autoSync", autoSyncIntervalMs, () => autoSync());
}

// A firing does not wait for an earlier one still under way.
export function scheduleAutoReconnect() {
  every("autoReconnect", autoReconnectIntervalMs, async () => {
    await refreshTunnelStatus();
    await maybeReconnect();
  });
}

export function scheduleHeartbeat() {
  every("heartbeat", heartbeatIntervalMs, () => heartbeatDevice());
}

export function scheduleUiRefresh() {
  every("uiRefresh", uiRefreshIntervalMs, () => {
    updateSession();
    void refreshWireguardSnapshot();
  });
}
