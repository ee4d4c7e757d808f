// The Control Center page's entry module, loaded by index.html: start-up, and the wiring of every
// control to its feature. The page's state and storage live in page/store.js, the features under
// features/. Node's test runner imports the page's modules, so nothing at module level may touch
// the DOM, storage or the bridge unless `document` exists.
//
// Every text that comes from the server, the environment or an error is put on the page as text
// (textContent, value, title, dataset), never as markup.

import {
  localControlPlaneUrl,
  defaultDeviceName,
  defaultPlatform,
  defaultRegion,
  ackHourOptions,
  updateIntervalOptions,
  defaultPreferences,
  formFields,
  updateIntegrityDelayMs,
  startupStepTimeoutMs,
} from "./page/constants.js";
import { isPlainObject, errorText } from "./page/format.js";
import { hasDocument, elements, formElement } from "./page/elements.js";
import { writeLog } from "./page/log.js";
import { invoke } from "./page/bridge.js";
import {
  state,
  preferences,
  updateState,
  persist,
  loadSavedState,
  resetSavedState,
  loadPreferences,
  normalizeHoursOption,
  edgeFilterText,
  setEdgeFilterText,
  storedView,
} from "./page/store.js";
import { setActiveView, watchEmptyValues, applyTokenVisibility, copyValueFromElement, openUrlFromElement } from "./page/ui.js";
import { withTimeout } from "./page/schedule.js";
import {
  autoDetectControlPlane,
  onHealth,
  hydrateAdminToken,
  hydrateEnrollmentToken,
  scheduleAddressRefreshAfterTyping,
} from "./features/address.js";
import {
  renderPortalSession,
  openEnrollmentPortal,
  portalSignIn,
  portalSignOut,
  portalIssueEnrollmentToken,
  openBilling,
  clearPaywall,
} from "./features/portal.js";
import { renderPairing, startPairing, onPairingCopy, openPairingPortal, schedulePairingPoll } from "./features/pairing.js";
import {
  onGenerateKeys,
  onRegister,
  onRefreshToken,
  onFetchConfig,
  onSaveProfile,
  onCopyConfig,
  onCopyToken,
  refreshTunnelStatus,
  onOpenFolder,
  onWireguardDownload,
  onConnect,
  onDisconnect,
  updateReconnectStatus,
  maybeReconnect,
  refreshConfigView,
  refreshWireguardStatus,
  autoSync,
  heartbeatDevice,
  scheduleAutoSync,
  scheduleAutoReconnect,
  scheduleHeartbeat,
  scheduleUiRefresh,
} from "./features/connect.js";
import {
  rememberUpdateCheckLabel,
  onCheckUpdates,
  onInstallUpdate,
  updateAppInfo,
  attachUpdateListeners,
  refreshUpdateIntegrity,
  updateUpdatePanel,
  shouldAutoCheckUpdates,
  scheduleUpdateChecks,
  scheduleUpdateIntegrity,
} from "./features/updates.js";
import { loadAnnouncementAcks, refreshAnnouncements, scheduleAnnouncementRefresh } from "./features/announcements.js";
import {
  refreshEdges,
  refreshEdgeSummary,
  copyEdgesToClipboard,
  onClearEdgeFilter,
  closeEdgeDrawer,
  onEdgeDrawerKeydown,
  onUseEdgeRegion,
  renderEdgeTable,
  updateEdgeFilterState,
  scheduleEdgeRefreshAfterTyping,
  scheduleEdgeSummaryRefresh,
  scheduleEdgeRefresh,
} from "./features/edges.js";
import { applyPreferences, updatePreferences, onResetPreferences } from "./features/preferences.js";

// ── The saved state into the page ──

function onResetState() {
  if (!window.confirm("Reset local state? This clears stored tokens and form data.")) return;
  resetSavedState();
  window.location.reload();
}

function applyFirstRunDefaults() {
  setFormValue("cpUrl", localControlPlaneUrl);
  setFormValue("portalEmail", "");
  setFormValue("deviceName", defaultDeviceName);
  setFormValue("platform", defaultPlatform);
  setFormValue("region", defaultRegion);
  if (elements.pairingCode) elements.pairingCode.value = "";
  setEdgeFilterText("");
  if (elements.edgeFilter) elements.edgeFilter.value = "";
  updateEdgeFilterState();
  applyTokenVisibility(false);
  updateState({ autoReconnect: true, closeToTray: true });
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

// Loads acknowledgements, preferences and the saved state into the page. Once, first at start-up.
async function hydrate() {
  loadAnnouncementAcks();
  loadPreferences();
  applyPreferences({ rescheduleUpdates: false });

  const decoded = await loadSavedState();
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
  if (decoded.dropped > 0) writeLog("Stored secrets were unreadable and have been cleared", "warn");

  if (isPlainObject(record.form))
    for (const [key] of formFields) {
      const value = record.form[key];
      setFormValue(key, typeof value === "string" && value !== "" ? value : (formDefaults[key] ?? ""));
    }

  if (isPlainObject(record.ui)) {
    setEdgeFilterText(typeof record.ui.edgeFilter === "string" ? record.ui.edgeFilter : "");
    if (typeof record.ui.showTokens === "boolean") applyTokenVisibility(record.ui.showTokens);
  } else {
    setEdgeFilterText("");
  }
  if (elements.edgeFilter) elements.edgeFilter.value = edgeFilterText();
  updateEdgeFilterState();

  if (elements.pairingCode) elements.pairingCode.value = typeof state.pairing?.userCode === "string" ? state.pairing.userCode : "";
  if (typeof state.portal?.email === "string" && state.portal.email !== "") setFormValue("portalEmail", state.portal.email);

  showToggles();

  if (decoded.saveDue) persist();
}

// ── Controls ──

function on(element, event, handler) {
  if (element) element.addEventListener(event, handler);
}

function initialView() {
  const stored = (storedView() ?? "").trim();
  if (stored) return stored;
  return state.device?.device_id || state.profilePath ? "overview" : "provision";
}

// Wires every control of the page once, after the saved state has been loaded.
function bind() {
  rememberUpdateCheckLabel();
  setActiveView(initialView(), { persist: false });

  for (const button of elements.navButtons ?? []) on(button, "click", () => setActiveView(button.dataset.view || "overview"));

  const clicks = [
    ["healthBtn", () => onHealth()],
    ["generateBtn", () => onGenerateKeys({ confirmReplace: true })],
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
    updatePreferences({
      announcementAckHours: normalizeHoursOption(elements.announcementAckTtl.value, ackHourOptions, preferences.announcementAckHours),
    }),
  );
  on(elements.autoUpdateInterval, "change", () =>
    updatePreferences({
      autoUpdateIntervalHours: normalizeHoursOption(
        elements.autoUpdateInterval.value,
        updateIntervalOptions,
        preferences.autoUpdateIntervalHours,
      ),
    }),
  );
  on(elements.announcementNotify, "change", () => updatePreferences({ announcementNotifications: elements.announcementNotify.checked }));
  on(elements.autoUpdateEnabled, "change", () => updatePreferences({ autoUpdateEnabled: elements.autoUpdateEnabled.checked }));
  on(elements.announcementQuietStart, "change", () =>
    updatePreferences({ announcementQuietStart: elements.announcementQuietStart.value || defaultPreferences.announcementQuietStart }),
  );
  on(elements.announcementQuietEnd, "change", () =>
    updatePreferences({ announcementQuietEnd: elements.announcementQuietEnd.value || defaultPreferences.announcementQuietEnd }),
  );

  on(elements.showTokens, "change", () => {
    applyTokenVisibility(elements.showTokens.checked);
    persist();
  });
  on(elements.autoReconnect, "change", async () => {
    updateState({ autoReconnect: elements.autoReconnect.checked });
    updateReconnectStatus();
    writeLog(`Auto reconnect ${state.autoReconnect ? "enabled" : "disabled"}`);
    persist();
    if (state.autoReconnect) await maybeReconnect();
  });
  on(elements.closeToTray, "change", async () => {
    updateState({ closeToTray: elements.closeToTray.checked });
    persist();
    try {
      await invoke("set_close_to_tray", { enabled: state.closeToTray });
    } catch (error) {
      writeLog(`Close to tray update failed: ${errorText(error)}`, "warn");
    }
  });
  on(elements.edgeFilter, "input", () => {
    setEdgeFilterText(elements.edgeFilter.value);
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

  on(document, "keydown", (event) => onEdgeDrawerKeydown(event));
}

// ── Start-up ──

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

async function start() {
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
