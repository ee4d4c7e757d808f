// The Control Center page's entry module, loaded by index.html: start-up in its order, with each
// feature's bind wiring that feature's own controls. The page's state and storage live in
// page/store.js, the features under features/. Node's test runner imports the page's modules, so
// nothing at module level may touch the DOM, storage or the bridge unless `document` exists.
//
// Every text that comes from the server, the environment or an error is put on the page as text
// (textContent, value, title, dataset), never as markup.

import {
  localControlPlaneUrl,
  defaultDeviceName,
  defaultPlatform,
  defaultRegion,
  formFields,
  startupStepTimeoutMs,
} from "./page/constants.js";
import { isPlainObject, errorText } from "./page/format.js";
import { hasDocument, elements, formElement } from "./page/elements.js";
import { writeLog } from "./page/log.js";
import { state, preferences, updateState, persist, loadSavedState, loadPreferences } from "./page/store.js";
import { watchEntrances, watchEmptyValues, applyTokenVisibility, bindFrame } from "./page/ui.js";
import { withTimeout } from "./page/schedule.js";
import {
  autoDetectControlPlane,
  applyFirstRunAddress,
  hydrateAdminToken,
  hydrateEnrollmentToken,
  bindAddress,
} from "./features/address.js";
import { renderPortalSession, bindPortal } from "./features/portal.js";
import { renderPairing, resumeStoredPairing, bindPairing } from "./features/pairing.js";
import { autoSync, heartbeatDevice, scheduleAutoSync, scheduleHeartbeat, bindDevice } from "./features/device.js";
import {
  refreshTunnelStatus,
  maybeReconnect,
  refreshConfigView,
  refreshWireguardStatus,
  scheduleAutoReconnect,
  scheduleUiRefresh,
  sendCloseToTray,
  showTunnelSwitches,
  bindTunnel,
} from "./features/tunnel.js";
import {
  onCheckUpdates,
  updateAppInfo,
  attachUpdateListeners,
  refreshUpdateIntegrity,
  updateUpdatePanel,
  shouldAutoCheckUpdates,
  scheduleUpdateChecks,
  bindUpdates,
} from "./features/updates.js";
import { loadAnnouncementAcks, refreshAnnouncements, scheduleAnnouncementRefresh, bindAnnouncements } from "./features/announcements.js";
import {
  refreshEdges,
  refreshEdgeSummary,
  restoreEdgeFilter,
  scheduleEdgeSummaryRefresh,
  scheduleEdgeRefresh,
  bindEdges,
  bindEdgeSummary,
} from "./features/edges.js";
import { applyPreferences, bindPreferences } from "./features/preferences.js";

// ── The saved state into the page ──

// Whether start-up found no saved state it could read.
let firstRun = false;

function applyFirstRunDefaults() {
  firstRun = true;
  setFormValue("cpUrl", localControlPlaneUrl);
  setFormValue("portalEmail", "");
  setFormValue("deviceName", defaultDeviceName);
  setFormValue("platform", defaultPlatform);
  setFormValue("region", defaultRegion);
  if (elements.pairingCode) elements.pairingCode.value = "";
  restoreEdgeFilter("");
  applyTokenVisibility(false);
  updateState({ autoReconnect: true, closeToTray: true });
  showTunnelSwitches();
}

function setFormValue(key, value) {
  const element = formElement(key);
  if (element) element.value = value;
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

  const ui = isPlainObject(record.ui) ? record.ui : {};
  restoreEdgeFilter(typeof ui.edgeFilter === "string" ? ui.edgeFilter : "");
  if (typeof ui.showTokens === "boolean") applyTokenVisibility(ui.showTokens);

  if (elements.pairingCode) elements.pairingCode.value = typeof state.pairing?.userCode === "string" ? state.pairing.userCode : "";
  if (typeof state.portal?.email === "string" && state.portal.email !== "") setFormValue("portalEmail", state.portal.email);

  showTunnelSwitches();

  if (decoded.saveDue) persist();
}

// ── Controls ──

// Wires every control of the page once, after the saved state has been loaded: each feature its
// own. The frame shows the initial view first. The features that follow the address are told of a
// change in the order they subscribe here: the update feed, the edge list, the announcements, the
// edge summary.
function bind() {
  bindFrame();
  bindAddress();
  bindPortal();
  bindPairing();
  bindDevice();
  bindTunnel();
  bindUpdates();
  bindEdges();
  bindAnnouncements();
  bindEdgeSummary();
  bindPreferences();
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
  await step("watchEntrances", () => watchEntrances());
  await step("watchEmptyValues", () => watchEmptyValues());
  await step("hydrate", hydrate);
  await step("renderPortalSession", renderPortalSession);
  await step("renderPairing", renderPairing);
  resumeStoredPairing();
  await step("bind", bind);
  await step("updateAppInfo", updateAppInfo);
  await step("attachUpdateListeners", attachUpdateListeners);
  if (firstRun) await step("applyFirstRunAddress", applyFirstRunAddress);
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
  await step("set_close_to_tray", () => sendCloseToTray({ silent: true }));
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
