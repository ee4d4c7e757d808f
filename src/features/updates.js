// The Updates card, the "Check updates" button, the listeners of the install's two events, the
// timer of the update check, and the update feed's refresh that follows the address.

import { isPlainObject, errorText, shownText, formatBytes, formatTimestamp, sizeParts } from "../page/format.js";
import { elements } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke, listen, canListen } from "../page/bridge.js";
import { preferences, autoUpdateIntervalMs } from "../page/store.js";
import {
  setText,
  setTimeText,
  setStatus,
  setFullValue,
  setSignatureDisplay,
  setUrlDisplay,
  setBreakableText,
  setTextParts,
  copyValueFromElement,
  openUrlFromElement,
  setBusyKeepingFocus,
  isBusy,
  on,
} from "../page/ui.js";
import { every, cancel, oneAtATime } from "../page/schedule.js";
import { address, onAddressChange } from "./address.js";

const updatesState = {
  lastInfo: null, // the last check's answer
  lastCheckAt: null,
  integrity: null, // the last feed report
  checkLabel: "Check updates", // the button's own text, shown again when a check ends
};

// What the progress bar and its label show for one "update-progress" payload.
export function updateProgressView(downloaded, total, percent) {
  const p = typeof percent === "number" && !Number.isNaN(percent) ? percent : 0;
  const width = Math.min(100, Math.max(0, p));
  const label =
    typeof total === "number" && total > 0
      ? `Downloaded ${formatBytes(downloaded)} of ${formatBytes(total)} (${Math.round(p)}%)`
      : `Downloaded ${formatBytes(downloaded)}`;
  return { width, label };
}

// The details line under the updater's verdict.
export function formatUpdateDetails(result, lastCheckAt = updatesState.lastCheckAt) {
  const parts = [];
  if (result && typeof result.date === "string" && result.date !== "") {
    const published = new Date(result.date);
    if (!Number.isNaN(published.getTime())) parts.push(`Published ${published.toLocaleString()}`);
  }
  if (result && typeof result.body === "string" && result.body.trim() !== "") {
    const firstLine = result.body.split("\n", 1)[0].trim();
    if (firstLine !== "") parts.push(firstLine);
  }
  if (parts.length === 0 && lastCheckAt) parts.push(`Last checked ${formatTimestamp(lastCheckAt)}`);
  return parts.length === 0 ? "--" : parts.join(" - ");
}

// The timer ticks exactly one period apart, so a timed check that took a moment to answer would
// leave less than a whole period before the next tick, and checks would come every second tick.
// Nine tenths of a period is enough.
export function isUpdateCheckDue(enabled, lastCheckAt, now, intervalMs) {
  if (!enabled) return false;
  if (!lastCheckAt) return true;
  const last = Date.parse(lastCheckAt);
  if (Number.isNaN(last)) return true;
  return now - last >= intervalMs * 0.9;
}

// null without a report; otherwise whether the control plane offers a download.
export function downloadAvailability(report) {
  if (!isPlainObject(report)) return null;
  if (typeof report.download_available === "boolean") return report.download_available;
  return typeof report.download_url === "string" && report.download_url !== "";
}

function formatUpdateEndpoints(value) {
  if (Array.isArray(value) && value.length > 0) return value.map((item) => String(item)).join(", ");
  return "Default endpoints of the built-in configuration";
}

function reportText(key) {
  const value = isPlainObject(updatesState.integrity) ? updatesState.integrity[key] : null;
  return typeof value === "string" ? value : "";
}

function showUpdateProgress(downloaded, total, percent) {
  const { width, label } = updateProgressView(downloaded, total, percent);
  if (elements.updateProgress) elements.updateProgress.hidden = false;
  if (elements.updateProgressBar) elements.updateProgressBar.style.width = `${width}%`;
  if (elements.updateProgressLabel) {
    elements.updateProgressLabel.hidden = false;
    setTextParts(elements.updateProgressLabel, sizeParts(label));
  }
}

function resetUpdateProgress() {
  if (elements.updateProgress) elements.updateProgress.hidden = true;
  if (elements.updateProgressBar) elements.updateProgressBar.style.width = "0%";
  if (elements.updateProgressLabel) {
    elements.updateProgressLabel.hidden = true;
    elements.updateProgressLabel.textContent = "--";
  }
}

function setUpdateStatus(text) {
  setText(elements.updateStatus, text);
}

function setButtonsEnabled(ids, enabled) {
  for (const id of ids) if (elements[id]) elements[id].disabled = !enabled;
}

export function updateUpdatePanel() {
  // The install's own state stays on the card while it runs: a check or a feed refresh that ends
  // meanwhile leaves the status and the progress alone.
  if (!installRun.running) resetUpdateProgress();
  const install = elements.installUpdateBtn;
  if (!updatesState.lastInfo) {
    if (!installRun.running) setUpdateStatus("--");
    setTimeText(elements.updateDetails, updatesState.lastCheckAt ? `Last checked ${formatTimestamp(updatesState.lastCheckAt)}` : "--");
    if (install) install.hidden = true;
  } else {
    const available = updatesState.lastInfo.available === true;
    if (!installRun.running) setUpdateStatus(available ? `Update available (${updatesState.lastInfo.version || "unknown"})` : "Up to date");
    setTimeText(elements.updateDetails, formatUpdateDetails(updatesState.lastInfo));
    if (install) {
      install.hidden = !available;
      setBusyKeepingFocus(install, installRun.running);
    }
  }

  const sha = reportText("download_sha256");
  if (elements.updateSha) {
    elements.updateSha.textContent = sha ? shownText(sha) : "--";
    setFullValue(elements.updateSha, sha);
  }
  const availability = downloadAvailability(updatesState.integrity);
  if (elements.downloadAvailability) {
    elements.downloadAvailability.textContent = availability === null ? "--" : availability ? "Available" : "Unavailable";
    if (availability === null) delete elements.downloadAvailability.dataset.tone;
    else elements.downloadAvailability.dataset.tone = availability ? "ok" : "warn";
  }
  setSignatureDisplay(elements.updateSignature, reportText("update_signature"));
  const hasDownloadUrl = setUrlDisplay(elements.updateDownloadUrl, reportText("download_url"));
  setButtonsEnabled(["copyDownloadUrlBtn", "openDownloadUrlBtn"], hasDownloadUrl);
  const hasUpdateUrl = setUrlDisplay(elements.updatePlatformUrl, reportText("update_url"));
  setButtonsEnabled(["copyUpdateUrlBtn", "openUpdateUrlBtn"], hasUpdateUrl);

  const labelled = (label, value) => (value ? `${label} ${value}` : "--");
  setText(elements.updateFeedVersion, labelled("Version", reportText("update_version")));
  setText(elements.updateFeedTarget, labelled("Target", reportText("update_target")));
  const published = reportText("update_pub_date");
  setTimeText(elements.updateFeedDate, published ? `Published ${formatTimestamp(published)}` : "--");
  setText(elements.downloadFeedVersion, labelled("Version", reportText("download_version")));
  const notes = reportText("download_notes");
  if (elements.downloadFeedNotes) {
    setText(elements.downloadFeedNotes, notes);
    elements.downloadFeedNotes.title = shownText(notes);
  }
}

function onUpdateProgressEvent(event) {
  const payload = isPlainObject(event?.payload) ? event.payload : {};
  const number = (value, fallback) => (typeof value === "number" ? value : fallback);
  showUpdateProgress(number(payload.downloaded, 0), number(payload.total, null), number(payload.percent, 0));
}

function onUpdateStateEvent(event) {
  const value = isPlainObject(event?.payload) ? event.payload.state : null;
  if (value === "downloading") {
    installRun.setRunning(true);
    setUpdateStatus("Downloading update");
  } else if (value === "installed" || value === "failed") {
    installRun.setRunning(false);
    resetUpdateProgress();
    setUpdateStatus(value === "installed" ? "Update installed" : "Update failed");
  }
}

export async function attachUpdateListeners() {
  if (!canListen()) return;
  await listen("update-progress", onUpdateProgressEvent);
  await listen("update-state", onUpdateStateEvent);
}

export async function updateAppInfo() {
  try {
    setText(elements.appVersion, await invoke("get_app_version"));
  } catch {
    setText(elements.appVersion, "");
  }
  try {
    setBreakableText(elements.updateEndpoints, shownText(formatUpdateEndpoints(await invoke("get_update_endpoints"))));
  } catch {
    setText(elements.updateEndpoints, "");
  }
}

// A refresh while one runs is dropped; an edit of the address asks with runOrFollow, so that the
// card follows the final address. An answer for an address no longer in the field leaves the
// report as it is.
const integrityRun = oneAtATime(fetchUpdateIntegrity, { staleWhen: address.normalized });

async function fetchUpdateIntegrity(run, { silent = false } = {}) {
  const base = address.trimmed();
  if (!base) {
    updatesState.integrity = null;
    updateUpdatePanel();
    return;
  }
  try {
    const report = await invoke("fetch_update_integrity", { base_url: base });
    if (!run.isStale()) updatesState.integrity = report;
  } catch (error) {
    if (run.isStale()) return;
    updatesState.integrity = null;
    if (!silent) writeLog(`Update feed check failed: ${errorText(error)}`, "warn");
  } finally {
    updateUpdatePanel();
  }
}

export function refreshUpdateIntegrity({ silent = false } = {}) {
  return integrityRun.run({ silent });
}

export function shouldAutoCheckUpdates() {
  return isUpdateCheckDue(preferences.autoUpdateEnabled, updatesState.lastCheckAt, Date.now(), autoUpdateIntervalMs);
}

// A check while one runs is dropped: a press, a timer tick, the check after automatic checks are
// turned on.
const checkRun = oneAtATime(checkForUpdates);

async function checkForUpdates(run, { silent = false } = {}) {
  setUpdateCheckLoading(true, silent);
  if (!silent) writeLog("Checking for updates...");
  try {
    try {
      const result = await invoke("check_update");
      updatesState.lastInfo = isPlainObject(result) ? result : null;
      updatesState.lastCheckAt = new Date().toISOString();
      updateUpdatePanel();
      if (updatesState.lastInfo?.available === true) {
        const { version, date, body } = updatesState.lastInfo;
        const published = typeof date === "string" && date !== "" ? ` | published ${date}` : "";
        writeLog(`Update available: ${version || "unknown"}${published}`, "warn");
        if (!silent && typeof body === "string" && body !== "") writeLog(body);
      } else if (!silent) {
        writeLog("No updates available");
      }
    } catch (error) {
      updatesState.lastInfo = null;
      updatesState.lastCheckAt = new Date().toISOString();
      updateUpdatePanel();
      if (!silent) writeLog(`Update check failed: ${errorText(error)}`, "warn");
    }
    await refreshUpdateIntegrity({ silent: true });
  } finally {
    setUpdateCheckLoading(false, silent);
  }
}

export function onCheckUpdates({ silent = false } = {}) {
  return checkRun.run({ silent });
}

// An install while one runs is dropped. The back end's events mark the install as under way and
// as ended too, and the card shows the install's own state while it is (updateUpdatePanel): an
// install this page did not start, after a reload, counts as well.
const installRun = oneAtATime(installUpdate);

async function installUpdate() {
  // The button keeps the focus while the install runs; it ends the program when it succeeds.
  setBusyKeepingFocus(elements.installUpdateBtn, true);
  setUpdateStatus("Downloading update");
  resetUpdateProgress();
  showUpdateProgress(0, null, 0);
  writeLog("Downloading update...");
  try {
    const answer = await invoke("install_update");
    const text = typeof answer === "string" ? answer : "";
    writeLog(text || "Update installed");
    // The back end also answers this way when the release vanished since the check; the card
    // then shows that answer rather than claiming an install.
    const installed = text === "" || text.trim().toLowerCase() === "update installed";
    resetUpdateProgress();
    setUpdateStatus(installed ? "Update installed" : text);
  } catch (error) {
    writeLog(`Update install failed: ${errorText(error)}`, "error");
    setStatus("Update failed", "error");
    resetUpdateProgress();
    setUpdateStatus("Update failed");
  } finally {
    setBusyKeepingFocus(elements.installUpdateBtn, false);
    if (elements.installUpdateBtn) elements.installUpdateBtn.disabled = updatesState.lastInfo?.available !== true;
  }
}

function onInstallUpdate() {
  if (updatesState.lastInfo?.available !== true) {
    writeLog("No update available to install", "warn");
    return;
  }
  return installRun.run();
}

// The button's own text, shown again when a check ends.
function rememberUpdateCheckLabel() {
  updatesState.checkLabel = elements.checkUpdatesBtn?.textContent || "Check updates";
}

function setUpdateCheckLoading(loading, silent) {
  if (silent || !elements.checkUpdatesBtn) return;
  setBusyKeepingFocus(elements.checkUpdatesBtn, Boolean(loading));
  elements.checkUpdatesBtn.textContent = loading ? "Checking..." : updatesState.checkLabel;
}

// ── Timers ──

export function scheduleUpdateChecks() {
  cancel("updateChecks");
  if (!preferences.autoUpdateEnabled) return;
  every("updateChecks", autoUpdateIntervalMs, () => {
    if (shouldAutoCheckUpdates()) void onCheckUpdates({ silent: true });
  });
}

// ── Controls ──

export function bindUpdates() {
  rememberUpdateCheckLabel();
  on(elements.checkUpdatesBtn, "click", () => {
    if (!isBusy(elements.checkUpdatesBtn)) return onCheckUpdates({ silent: false });
  });
  on(elements.installUpdateBtn, "click", () => {
    if (!isBusy(elements.installUpdateBtn)) return onInstallUpdate();
  });
  const copies = [
    ["copyUpdateShaBtn", "updateSha", "Download SHA"],
    ["copyUpdateSigBtn", "updateSignature", "Update signature"],
    ["copyDownloadUrlBtn", "updateDownloadUrl", "Download URL"],
    ["copyUpdateUrlBtn", "updatePlatformUrl", "Update URL"],
  ];
  for (const [button, target, label] of copies) on(elements[button], "click", () => copyValueFromElement(elements[target], label));
  on(elements.openDownloadUrlBtn, "click", () => openUrlFromElement(elements.updateDownloadUrl, "Download URL"));
  on(elements.openUpdateUrlBtn, "click", () => openUrlFromElement(elements.updatePlatformUrl, "Update URL"));
  onAddressChange(() => integrityRun.runOrFollow({ silent: true }));
}
