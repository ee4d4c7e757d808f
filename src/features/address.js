// The control-plane address: the one reader of its field, the notice that it changed, local
// detection at start-up, the health check, and the first run's address and the admin and enrollment
// tokens from the environment.

import { localControlPlaneCandidates, probeTimeoutMs, addressTypingPauseMs } from "../page/constants.js";
import { isPlainObject, errorText, normalizeUrl } from "../page/format.js";
import { elements } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke } from "../page/bridge.js";
import { persist } from "../page/store.js";
import { setStatus, on } from "../page/ui.js";
import { withTimeout, after, isPending } from "../page/schedule.js";

// The field's text at the moment of the call, in the form the caller sends or tests: as typed
// (the back end trims it), trimmed, or normalised (trimmed, without any "/" at the end).
export const address = {
  asTyped: () => elements.cpUrl?.value ?? "",
  trimmed: () => address.asTyped().trim(),
  normalized: () => normalizeUrl(address.asTyped()),
};

// Who follows the address (announcements, the edge list and summary, the update feed) is told
// once typing in the field pauses, not at every keystroke. A change made by detection tells nobody:
// the start-up steps after it read the new text anyway.
const addressListeners = [];

export function onAddressChange(listener) {
  addressListeners.push(listener);
}

// Whether the field has been typed in and its pause has not ended yet.
export function isAddressBeingTyped() {
  return isPending("addressTyping");
}

function onAddressInput() {
  after("addressTyping", addressTypingPauseMs, () => {
    for (const listener of addressListeners) listener();
  });
}

async function probeControlPlane(url) {
  const answered = invoke("check_health", { base_url: url }).then(
    () => true,
    () => false,
  );
  return withTimeout(answered, probeTimeoutMs, false);
}

export function detectionCandidates(current) {
  const list = [current];
  for (const candidate of localControlPlaneCandidates) if (!list.includes(candidate)) list.push(candidate);
  return list;
}

export function isLocalAddress(text) {
  return text.includes("localhost") || text.includes("127.0.0.1");
}

export async function autoDetectControlPlane() {
  const current = address.trimmed();
  if (!current || !isLocalAddress(current)) return;
  const candidates = detectionCandidates(current);
  const answers = await Promise.all(candidates.map((url) => probeControlPlane(url)));
  if (answers[0]) return;
  const index = answers.indexOf(true);
  if (index < 0) return;
  elements.cpUrl.value = candidates[index];
  persist();
  writeLog(`Control plane detected at ${candidates[index]}`, "info");
}

async function onHealth() {
  try {
    const result = await invoke("check_health", { base_url: address.asTyped() });
    const health = result?.health;
    const ready = result?.ready;
    const tone = health === "ok" && ready === "ok" ? "info" : "warn";
    writeLog(`Health: ${health}, Ready: ${ready}`, tone);
    if (isPlainObject(result?.checks)) {
      const entries = Object.entries(result.checks)
        .map(([name, value]) => `${name}:${value}`)
        .join(", ");
      if (entries) writeLog(`Checks: ${entries}`, tone);
    }
  } catch (error) {
    writeLog(`Health check failed: ${errorText(error)}`, "error");
    setStatus("Health failed", "error");
  }
}

async function fillFromEnvironment(element, command) {
  if (!element || element.value.trim() !== "") return;
  try {
    const value = await invoke(command, {});
    if (typeof value === "string" && value.trim() !== "") {
      element.value = value.trim();
      persist();
    }
  } catch {
    // The environment setting is optional.
  }
}

// A first run's address: the environment's (QUORVELT_CONTROL_PLANE_URL) in place of the local
// development address that the first-run defaults put in the field. Asked after the initial view
// is shown, so that the question does not hold the view back, and before the first call that
// needs the control plane. Like the first-run defaults, it is not saved by itself.
export async function applyFirstRunAddress() {
  let value;
  try {
    value = await invoke("get_control_plane_url", {});
  } catch {
    return; // The environment setting is optional.
  }
  if (typeof value === "string" && value.trim() !== "" && elements.cpUrl) elements.cpUrl.value = value.trim();
}

export async function hydrateAdminToken() {
  await fillFromEnvironment(elements.adminToken, "get_admin_token");
}

export async function hydrateEnrollmentToken() {
  await fillFromEnvironment(elements.enrollmentToken, "get_enrollment_token");
}

// The "Health check" button and the address field. Saving the field and the configuration view
// that follows every form field are the device's (bindDevice).
export function bindAddress() {
  on(elements.healthBtn, "click", () => onHealth());
  on(elements.cpUrl, "input", onAddressInput);
}
