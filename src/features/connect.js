// The device and its tunnel: keys, registration, configuration sync, token refresh and heartbeat;
// the WireGuard profile, the connect chain, the tunnel's status and the automatic reconnect; the
// Tunnel card's switches, and the form fields' saving.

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
  formFields,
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
import { elements, formElement } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke } from "../page/bridge.js";
import { state, updateState, persist, profileName } from "../page/store.js";
import {
  setText,
  setTimeText,
  setStatus,
  copyWithLog,
  copyValueFromElement,
  openExternal,
  setBreakableText,
  setTextParts,
  on,
} from "../page/ui.js";
import { every, oneAtATime } from "../page/schedule.js";
import { address } from "./address.js";
import { clearPaywall, showPaywall, portalIssueEnrollmentToken } from "./portal.js";

const connectState = {
  // The profile built from the configuration and the form's private key, and why none was.
  profileText: "",
  profileRefusal: null,
  // The last connect attempt, manual or automatic, as the Tunnel card shows it.
  reconnectAttemptAt: null, // milliseconds since the epoch
  reconnectResult: null,
  reconnectReason: null,
  reconnectTone: "",
  // Set when the user declined the elevation prompt; cleared by the next manual Connect.
  reconnectPaused: false,
  wireguardInstalled: null, // the last answer, so that a missing WireGuard is logged once
  wireguardSnapshot: null,
  wireguardSnapshotAt: null,
};

// ── Device registration, configuration sync and heartbeat ──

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
async function onGenerateKeys({ confirmReplace = false } = {}) {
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

async function onRegister() {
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

async function onFetchConfig() {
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
    persist();
    refreshConfigView();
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

// A file's path breaks only after a separator ("/", "\", ".", "-", ":").
function setPathText(element, path) {
  setBreakableText(element, typeof path === "string" && path !== "" ? shownText(path) : "--");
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

function updateSession() {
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
  setPathText(elements.profilePath, state.profilePath);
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

function onCopyToken() {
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

const reconnectPausedText = "Paused: elevation declined - press Connect to resume";

function randomIdentifier() {
  if (globalThis.crypto && typeof crypto.randomUUID === "function") return crypto.randomUUID().replace(/-/g, "");
  return `${Date.now()}${Math.random().toString(16).slice(2)}`;
}

export function refreshConfigView() {
  updateSession();
  updateStatus();
  connectState.profileRefusal = wireguardProfileRefusal(state.config, elements.privateKey.value);
  connectState.profileText = buildWireguardConfig(state.config, elements.privateKey.value);
  elements.wgConfig.value = maskProfilePrivateKey(connectState.profileText);
}

async function onSaveProfile() {
  const text = connectState.profileText;
  if (!text) {
    if (connectState.profileRefusal !== null) {
      writeLog(`WireGuard profile not built: ${connectState.profileRefusal} holds a control character`, "error");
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

function onCopyConfig() {
  if (!connectState.profileText) {
    writeLog("No WireGuard profile to copy", "warn");
    return;
  }
  return copyWithLog(connectState.profileText, "WireGuard profile copied");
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
  setPathText(elements.wireguardPath, answer?.path);
  elements.wireguardDownloadBtn.hidden = installed;
  if (installed !== connectState.wireguardInstalled) {
    connectState.wireguardInstalled = installed;
    if (!installed && !silent) writeLog("WireGuard not detected. Install it to enable tunnels.", "warn");
  }
  return installed;
}

async function refreshWireguardSnapshot() {
  if (state.tunnelStatus !== "running") {
    connectState.wireguardSnapshot = null;
    connectState.wireguardSnapshotAt = null;
    applyWireguardSnapshot();
    return;
  }
  try {
    const dump = await invoke("wireguard_dump", { profile_name: profileName() });
    connectState.wireguardSnapshot = parseWireguardDump(dump);
    connectState.wireguardSnapshotAt = new Date().toISOString();
  } catch {
    connectState.wireguardSnapshot = null;
    connectState.wireguardSnapshotAt = null;
  }
  applyWireguardSnapshot();
}

function applyWireguardSnapshot() {
  const at = parseTime(connectState.wireguardSnapshotAt);
  const fresh = connectState.wireguardSnapshot && at !== null && Date.now() - at <= wireguardSnapshotMaxAgeMs;
  setText(elements.activeHandshake, fresh ? connectState.wireguardSnapshot.handshake : "");
  const transfer = fresh ? connectState.wireguardSnapshot.transfer : "";
  if (transfer) setTextParts(elements.activeTransfer, sizeParts(shownText(transfer)));
  else setText(elements.activeTransfer, "");
}

function recordReconnectAttempt(reason, tone) {
  connectState.reconnectAttemptAt = Date.now();
  connectState.reconnectReason = reason;
  connectState.reconnectResult = "Attempting...";
  connectState.reconnectTone = tone;
  updateReconnectStatus();
}

function recordReconnectResult(result, tone) {
  connectState.reconnectResult = result;
  connectState.reconnectTone = tone;
  updateReconnectStatus();
}

function updateReconnectStatus() {
  const at = connectState.reconnectAttemptAt === null ? null : new Date(connectState.reconnectAttemptAt).toISOString();
  setTimeText(elements.reconnectAttempt, at ? `${formatTimestamp(at)} (${formatRelativeAge(at)})` : "");
  setText(elements.reconnectResult, connectState.reconnectResult);
  if (connectState.reconnectTone) elements.reconnectResult.dataset.tone = connectState.reconnectTone;
  else delete elements.reconnectResult.dataset.tone;
  setText(elements.reconnectReason, connectState.reconnectReason);
  // The switch's own text says why no reconnect comes while a declined prompt holds them.
  const switchText = elements.autoReconnect?.parentElement?.querySelector(".toggle-text");
  if (switchText) {
    const paused = connectState.reconnectPaused && state.autoReconnect;
    switchText.textContent = paused ? reconnectPausedText : "Enabled";
    if (paused) switchText.dataset.tone = "warn";
    else delete switchText.dataset.tone;
  }
}

function blocked(result, tone = "error") {
  recordReconnectResult(result, tone);
  return false;
}

// One connect chain at a time: a second press, or a reconnect, while one runs is dropped; a press
// says so in the log.
const connectRun = oneAtATime(connectChain, {
  whenBusy: (source) => {
    if (source === "manual") writeLog("Connect already in progress");
    return false;
  },
});

function onConnect({ source = "manual" } = {}) {
  return connectRun.run(source);
}

async function connectChain(run, source) {
  clearPaywall();
  if (source === "manual") {
    connectState.reconnectPaused = false;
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
    if (!address.trimmed()) {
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
      if (!connectState.reconnectPaused) writeLog("Auto reconnect paused until the next manual Connect", "warn");
      connectState.reconnectPaused = true;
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

async function onDisconnect() {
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
  if (connectRun.running) return;
  const blocker = reconnectBlocker({
    autoReconnect: state.autoReconnect,
    deviceToken: deviceToken(),
    endpoint: state.config?.endpoint,
    tunnelStatus: state.tunnelStatus,
    now: Date.now(),
    lastAttempt: connectState.reconnectAttemptAt ?? 0,
    paused: connectState.reconnectPaused,
  });
  if (blocker !== null) return;
  recordReconnectAttempt(`Auto reconnect (${state.tunnelStatus})`, "warn");
  writeLog("Auto reconnect triggered", "warn");
  await onConnect({ source: "auto" });
}

async function onOpenFolder() {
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

function onWireguardDownload() {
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

// ── Controls ──

// The back end's close-to-tray flag starts off; the page sends the saved choice at start-up
// (silent: a failure there is ignored) and every change of the switch.
export async function sendCloseToTray({ silent = false } = {}) {
  try {
    await invoke("set_close_to_tray", { enabled: state.closeToTray });
  } catch (error) {
    if (!silent) writeLog(`Close to tray update failed: ${errorText(error)}`, "warn");
  }
}

// The Tunnel card's two switches as the saved state has them.
export function showTunnelSwitches() {
  if (elements.autoReconnect) elements.autoReconnect.checked = state.autoReconnect;
  if (elements.closeToTray) elements.closeToTray.checked = state.closeToTray;
}

async function onAutoReconnectChange() {
  updateState({ autoReconnect: elements.autoReconnect.checked });
  updateReconnectStatus();
  writeLog(`Auto reconnect ${state.autoReconnect ? "enabled" : "disabled"}`);
  persist();
  if (state.autoReconnect) await maybeReconnect();
}

async function onCloseToTrayChange() {
  updateState({ closeToTray: elements.closeToTray.checked });
  persist();
  await sendCloseToTray();
}

// The Provision view's device and profile buttons, the Tunnel card, the session card's copy
// buttons, and the ten form fields of the saved state: each edit saves the state and refreshes the
// configuration view (the profile is built from the form's private key).
export function bindConnect(elements) {
  const clicks = [
    ["generateBtn", () => onGenerateKeys({ confirmReplace: true })],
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
  ];
  for (const [id, handler] of clicks) on(elements[id], "click", handler);
  const copies = [
    ["copyDeviceIdBtn", "deviceId", "Device ID"],
    ["copyAssignedIpBtn", "assignedIp", "Assigned IP"],
    ["copyEndpointBtn", "endpoint", "Endpoint"],
  ];
  for (const [button, target, label] of copies) on(elements[button], "click", () => copyValueFromElement(elements[target], label));
  on(elements.autoReconnect, "change", onAutoReconnectChange);
  on(elements.closeToTray, "change", onCloseToTrayChange);
  for (const [key] of formFields)
    on(formElement(key), "input", () => {
      persist();
      refreshConfigView();
    });
}
