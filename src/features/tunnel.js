// The tunnel: the WireGuard profile built from the configuration and the form's private key, the
// connect chain, the tunnel's status and the automatic reconnect, the status line, and the Tunnel
// card with its two switches. Its connect chain makes the device's keys, registers the device and
// fetches its configuration through features/device.js. It shows the configuration view again
// whenever the form or the device's records change (the store's onConfigurationChange), and its
// own lines of the Tunnel card with the session card (the device's onSessionShown).

import {
  autoReconnectIntervalMs,
  reconnectCooldownMs,
  uiRefreshIntervalMs,
  wireguardSnapshotMaxAgeMs,
  wireguardDownloadUrl,
} from "../page/constants.js";
import { errorText, shownText, parseTime, formatRelativeAge, formatTimestamp, sizeParts } from "../page/format.js";
import { elements } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke } from "../page/bridge.js";
import { state, updateState, persist, profileName, onConfigurationChange } from "../page/store.js";
import { setText, setTimeText, setStatus, copyWithLog, openExternal, setBreakableText, setTextParts, on } from "../page/ui.js";
import { every, oneAtATime } from "../page/schedule.js";
import { address } from "./address.js";
import { clearPaywall, portalIssueEnrollmentToken } from "./portal.js";
import { deviceToken, keysRegistered, onGenerateKeys, onRegister, onFetchConfig, updateSession, onSessionShown } from "./device.js";

const tunnelState = {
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

// A file's path breaks only after a separator ("/", "\", ".", "-", ":").
function setPathText(element, path) {
  setBreakableText(element, typeof path === "string" && path !== "" ? shownText(path) : "--");
}

// The Tunnel card's lines of the tunnel, shown with the session card (onSessionShown).
function showTunnelLines() {
  setPathText(elements.profilePath, state.profilePath);
  setText(elements.tunnelStatus, state.tunnelStatus);
  updateReconnectStatus();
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

// The configuration view: the session card, the status line and the profile.
export function refreshConfigView() {
  updateSession();
  updateStatus();
  tunnelState.profileRefusal = wireguardProfileRefusal(state.config, elements.privateKey.value);
  tunnelState.profileText = buildWireguardConfig(state.config, elements.privateKey.value);
  elements.wgConfig.value = maskProfilePrivateKey(tunnelState.profileText);
}

async function onSaveProfile() {
  const text = tunnelState.profileText;
  if (!text) {
    if (tunnelState.profileRefusal !== null) {
      writeLog(`WireGuard profile not built: ${tunnelState.profileRefusal} holds a control character`, "error");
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
  if (!tunnelState.profileText) {
    writeLog("No WireGuard profile to copy", "warn");
    return;
  }
  return copyWithLog(tunnelState.profileText, "WireGuard profile copied");
}

export async function refreshTunnelStatus() {
  try {
    updateState({ tunnelStatus: await invoke("tunnel_status", { profile_name: profileName() }) });
  } catch (error) {
    writeLog(`Tunnel status failed: ${errorText(error)}`, "error");
    // A "running" kept from an earlier read (or an earlier run) would go on showing an active
    // tunnel that no read confirms. "unknown" starts no reconnect either; every other kept value
    // stays.
    if (state.tunnelStatus === "running") {
      updateState({ tunnelStatus: "unknown" });
      clearWireguardSnapshot();
      persist();
      refreshConfigView();
    }
    return;
  }
  persist();
  refreshConfigView();
  refreshWireguardSnapshot();
}

function clearWireguardSnapshot() {
  tunnelState.wireguardSnapshot = null;
  tunnelState.wireguardSnapshotAt = null;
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
  if (installed !== tunnelState.wireguardInstalled) {
    tunnelState.wireguardInstalled = installed;
    if (!installed && !silent) writeLog("WireGuard not detected. Install it to enable tunnels.", "warn");
  }
  return installed;
}

async function refreshWireguardSnapshot() {
  if (state.tunnelStatus !== "running") {
    clearWireguardSnapshot();
    applyWireguardSnapshot();
    return;
  }
  try {
    const dump = await invoke("wireguard_dump", { profile_name: profileName() });
    // A status read that failed meanwhile has made the tunnel unknown; its figures stay away.
    if (state.tunnelStatus !== "running") clearWireguardSnapshot();
    else {
      tunnelState.wireguardSnapshot = parseWireguardDump(dump);
      tunnelState.wireguardSnapshotAt = new Date().toISOString();
    }
  } catch {
    clearWireguardSnapshot();
  }
  applyWireguardSnapshot();
}

function applyWireguardSnapshot() {
  const at = parseTime(tunnelState.wireguardSnapshotAt);
  const fresh = tunnelState.wireguardSnapshot && at !== null && Date.now() - at <= wireguardSnapshotMaxAgeMs;
  setText(elements.activeHandshake, fresh ? tunnelState.wireguardSnapshot.handshake : "");
  const transfer = fresh ? tunnelState.wireguardSnapshot.transfer : "";
  if (transfer) setTextParts(elements.activeTransfer, sizeParts(shownText(transfer)));
  else setText(elements.activeTransfer, "");
}

function recordReconnectAttempt(reason, tone) {
  tunnelState.reconnectAttemptAt = Date.now();
  tunnelState.reconnectReason = reason;
  tunnelState.reconnectResult = "Attempting...";
  tunnelState.reconnectTone = tone;
  updateReconnectStatus();
}

function recordReconnectResult(result, tone) {
  tunnelState.reconnectResult = result;
  tunnelState.reconnectTone = tone;
  updateReconnectStatus();
}

function updateReconnectStatus() {
  const at = tunnelState.reconnectAttemptAt === null ? null : new Date(tunnelState.reconnectAttemptAt).toISOString();
  setTimeText(elements.reconnectAttempt, at ? `${formatTimestamp(at)} (${formatRelativeAge(at)})` : "");
  setText(elements.reconnectResult, tunnelState.reconnectResult);
  if (tunnelState.reconnectTone) elements.reconnectResult.dataset.tone = tunnelState.reconnectTone;
  else delete elements.reconnectResult.dataset.tone;
  setText(elements.reconnectReason, tunnelState.reconnectReason);
  // The switch's own text says why no reconnect comes while a declined prompt holds them.
  const switchText = elements.autoReconnect?.parentElement?.querySelector(".toggle-text");
  if (switchText) {
    const paused = tunnelState.reconnectPaused && state.autoReconnect;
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
    tunnelState.reconnectPaused = false;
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
      if (!tunnelState.reconnectPaused) writeLog("Auto reconnect paused until the next manual Connect", "warn");
      tunnelState.reconnectPaused = true;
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
    lastAttempt: tunnelState.reconnectAttemptAt ?? 0,
    paused: tunnelState.reconnectPaused,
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

// A firing does not wait for an earlier one still under way.
export function scheduleAutoReconnect() {
  every("autoReconnect", autoReconnectIntervalMs, async () => {
    await refreshTunnelStatus();
    await maybeReconnect();
  });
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

// The Provision view's profile buttons and the Tunnel card's buttons and switches. The
// configuration view follows every change of the form and of the device's records, and the Tunnel
// card's lines every showing of the session card.
export function bindTunnel() {
  const clicks = [
    ["saveProfileBtn", () => onSaveProfile()],
    ["copyConfigBtn", () => onCopyConfig()],
    ["statusBtn", () => refreshTunnelStatus()],
    ["openFolderBtn", () => onOpenFolder()],
    ["wireguardDownloadBtn", () => onWireguardDownload()],
    ["connectBtn", () => onConnect({ source: "manual" })],
    ["disconnectBtn", () => onDisconnect()],
  ];
  for (const [id, handler] of clicks) on(elements[id], "click", handler);
  on(elements.autoReconnect, "change", onAutoReconnectChange);
  on(elements.closeToTray, "change", onCloseToTrayChange);
  onConfigurationChange(refreshConfigView);
  onSessionShown(showTunnelLines);
}
