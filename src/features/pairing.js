// Pairing by activation code: the code is approved in the portal, and the approval brings a portal
// session and an enrollment token.

import { pairingPollFallbackMs, storedPairingPollDelayMs } from "../page/constants.js";
import { normalizeUrl, parseApiError, parseTime, formatRelativeTime, shownText } from "../page/format.js";
import { elements } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke } from "../page/bridge.js";
import { state, updateState, persist } from "../page/store.js";
import { openExternal, copyWithLog, setTimeText, setBreakableText, setDisabledPassingFocus, on } from "../page/ui.js";
import { after, cancel, oneAtATime } from "../page/schedule.js";
import { address } from "./address.js";
import { failureDetail, loadPortalUrl, renderPortalSession, portalIssueEnrollmentToken } from "./portal.js";

const pairingDelayFloorMs = 1000;
// A server interval of days (or more than a timer can hold, which browsers run at once) must not
// stall or flood the pairing.
const pairingDelayCeilingMs = 3_600_000;

// The poll interval of a pairing start answer, in seconds.
export function pairingIntervalSeconds(value) {
  return typeof value === "number" && Number.isFinite(value) && value !== 0 ? value : 3;
}

// The wait before the next poll, from the pairing's interval in seconds.
export function pairingPollDelayMs(intervalSeconds) {
  return Math.max(pairingDelayFloorMs, pairingIntervalSeconds(intervalSeconds) * 1000);
}

// Every pairing timer goes through this: a delay that is not a positive number waits 3 s, and any
// delay stays between 1 s and 1 h.
export function clampPairingDelayMs(delay) {
  if (typeof delay !== "number" || !(delay > 0)) return 3000;
  return Math.min(pairingDelayCeilingMs, Math.max(pairingDelayFloorMs, delay));
}

export function pairingPortalAddress(base, code) {
  const trimmed = typeof code === "string" ? code.trim() : "";
  const page = `${normalizeUrl(base)}/pair`;
  return trimmed ? `${page}?code=${encodeURIComponent(trimmed)}` : page;
}

// Each pairing gets a new number and polls under a guard of its own: a poll while one of the same
// pairing runs is dropped, while a poll still in flight for a replaced pairing neither holds up the
// new pairing's polls nor counts when it answers.
const pairingState = {
  generation: 0,
  polls: newPairingPolls(),
};

function newPairingPolls() {
  return oneAtATime(pollPairing, { staleWhen: () => pairingState.generation });
}

// The pairing held is replaced or cleared.
function endPairingPolls() {
  pairingState.generation += 1;
  pairingState.polls = newPairingPolls();
}

function pairingExpiryMs() {
  return parseTime(state.pairing?.expiresAt);
}

function setPairingButtons(shown) {
  elements.pairingCopyBtn.disabled = !shown;
  elements.pairingOpenBtn.disabled = !shown;
}

// The pairing page's address with the code, shown while a pairing runs: where the system's
// browser does not start, the user opens it by hand. It is never logged.
async function showPairingAddress(code) {
  const base = await loadPortalUrl();
  if (state.pairing?.userCode !== code) return;
  setBreakableText(elements.pairingAddressUrl, pairingPortalAddress(base, code));
  elements.pairingAddress.hidden = false;
}

function hidePairingAddress() {
  elements.pairingAddress.hidden = true;
  elements.pairingAddressUrl.textContent = "";
}

export function renderPairing() {
  const pairing = state.pairing;
  if (!pairing || !pairing.deviceCode || !pairing.userCode) {
    elements.pairingStatus.textContent = "--";
    setPairingButtons(false);
    hidePairingAddress();
    return;
  }
  elements.pairingCode.value = pairing.userCode;
  const expiry = pairingExpiryMs();
  if (expiry !== null && expiry <= Date.now()) {
    clearPairing("Activation code expired. Start pairing again.");
    return;
  }
  const hint = pairing.status === "pending" ? "Waiting for approval..." : pairing.status || "Ready";
  setTimeText(
    elements.pairingStatus,
    expiry === null ? `Activation: ${hint}` : `Activation: ${hint} (expires ${formatRelativeTime(pairing.expiresAt)})`,
  );
  setPairingButtons(true);
  void showPairingAddress(pairing.userCode);
}

function clearPairing(message) {
  cancelPairingPoll();
  endPairingPolls();
  updateState({ pairing: null });
  elements.pairingCode.value = "";
  elements.pairingStatus.textContent = message ? shownText(message) : "--";
  elements.pairingStartBtn.disabled = false;
  setPairingButtons(false);
  hidePairingAddress();
  persist();
}

async function openPairingPortal(code) {
  const base = await loadPortalUrl();
  await openExternal(pairingPortalAddress(base, code), "Pairing page");
}

export async function startPairing() {
  const base = address.normalized();
  if (!base) {
    elements.pairingStatus.textContent = "Activation: missing control plane url";
    return;
  }
  // The code field, where the code arrives, holds the focus meanwhile (its Copy is still off).
  setDisabledPassingFocus(elements.pairingStartBtn, true, [elements.pairingCode, elements.pairingCopyBtn]);
  elements.pairingStatus.textContent = "Activation: generating code...";
  try {
    const answer = await invoke("pairing_start", {
      base_url: base,
      device_name: elements.deviceName.value,
      device_platform: elements.platform.value || "windows",
    });
    const text = (value) => (typeof value === "string" ? value : "");
    const deviceCode = text(answer?.device_code).trim();
    const userCode = text(answer?.user_code).trim();
    if (!deviceCode || !userCode) throw new Error("Missing pairing codes");
    // A poll still in flight belongs to the pairing this one replaces.
    endPairingPolls();
    updateState({
      pairing: {
        deviceCode,
        userCode,
        expiresAt: text(answer.expires_at),
        interval: pairingIntervalSeconds(answer.interval),
        status: "pending",
      },
    });
    persist();
    renderPairing();
    writeLog(`Activation code generated: ${userCode}`, "ok");
    await openPairingPortal(userCode);
    schedulePairingPoll(1000);
  } catch (error) {
    const detail = failureDetail(parseApiError(error));
    clearPairing(`Activation failed: ${detail}`);
    writeLog(`Pairing start failed: ${detail}`, "error");
  } finally {
    elements.pairingStartBtn.disabled = false;
  }
}

async function pollPairing(run) {
  const pairing = state.pairing;
  if (!pairing || !pairing.deviceCode) return;
  const base = address.normalized();
  if (!base) return;
  const expiry = pairingExpiryMs();
  if (expiry !== null && expiry <= Date.now()) {
    clearPairing("Activation code expired. Start pairing again.");
    return;
  }
  const current = () => !run.isStale();
  try {
    const answer = await invoke("pairing_poll", { base_url: base, device_code: pairing.deviceCode });
    if (!current()) return;
    const status = typeof answer?.status === "string" ? answer.status.toLowerCase() : "";
    if (status === "expired") {
      clearPairing("Activation code expired. Start pairing again.");
    } else if (status === "consumed") {
      clearPairing("Activation already used. Start pairing again if needed.");
    } else if (status === "approved") {
      const token = typeof answer.access_token === "string" ? answer.access_token.trim() : "";
      if (!token) throw new Error("Missing portal access token");
      const email = answer.user?.email;
      updateState({
        portal: {
          accessToken: token,
          expiresAt: typeof answer.expires_at === "string" ? answer.expires_at : "",
          email: typeof email === "string" ? email : "",
        },
      });
      persist();
      renderPortalSession();
      clearPairing("Activation approved. Portal session ready.");
      writeLog("Device activation approved; portal session established.", "ok");
      await portalIssueEnrollmentToken({ silent: true });
    } else {
      updateState({ pairing: { ...pairing, status: status || "pending" } });
      persist();
      renderPairing();
      schedulePairingPoll(clampPairingDelayMs(pairingPollDelayMs(pairing.interval)));
    }
  } catch (error) {
    if (!current()) return;
    const detail = failureDetail(parseApiError(error), "poll failed");
    elements.pairingStatus.textContent = shownText(`Activation: ${detail}`);
    writeLog(`Activation poll failed: ${failureDetail(parseApiError(error))}`, "warn");
    schedulePairingPoll(clampPairingDelayMs(pairingPollFallbackMs));
  }
}

function onPairingCopy() {
  const code = (elements.pairingCode.value || state.pairing?.userCode || "").trim();
  if (!code) {
    writeLog("No activation code to copy", "warn");
    return;
  }
  return copyWithLog(code, "Activation code copied");
}

function cancelPairingPoll() {
  cancel("pairingPoll");
}

function schedulePairingPoll(delay) {
  const wait = typeof delay === "number" && delay > 0 ? delay : pairingPollFallbackMs;
  after("pairingPoll", wait, () => void pairingState.polls.run());
}

// A pairing saved by an earlier page life goes on being polled.
export function resumeStoredPairing() {
  if (typeof state.pairing?.deviceCode === "string" && state.pairing.deviceCode !== "") schedulePairingPoll(storedPairingPollDelayMs);
}

export function bindPairing() {
  on(elements.pairingStartBtn, "click", () => startPairing());
  on(elements.pairingCopyBtn, "click", () => onPairingCopy());
  on(elements.pairingOpenBtn, "click", () => openPairingPortal(state.pairing?.userCode || (elements.pairingCode?.value ?? "").trim()));
}
