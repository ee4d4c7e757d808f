// The control-plane address: local detection at start-up, the health check, the admin and
// enrollment tokens from the environment, and the refreshes that follow typing in the address.

import { localControlPlaneCandidates, probeTimeoutMs, addressTypingPauseMs } from "../page/constants.js";
import { isPlainObject, errorText } from "../page/format.js";
import { elements } from "../page/elements.js";
import { writeLog } from "../page/log.js";
import { invoke } from "../page/bridge.js";
import { persist } from "../page/store.js";
import { setStatus, cpUrlText } from "../page/ui.js";
import { withTimeout, after } from "../page/schedule.js";
import { refreshAnnouncementsAfterEdit } from "./announcements.js";
import { refreshEdgeSummaryAfterEdit } from "./edges.js";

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
  const current = cpUrlText().trim();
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

export async function onHealth() {
  try {
    const result = await invoke("check_health", { base_url: cpUrlText() });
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

export async function hydrateAdminToken() {
  await fillFromEnvironment(elements.adminToken, "get_admin_token");
}

export async function hydrateEnrollmentToken() {
  await fillFromEnvironment(elements.enrollmentToken, "get_enrollment_token");
}

// Called on every keystroke in the control-plane address: announcements and the edge summary are
// asked for once typing pauses, and again after a refresh that was under way at that moment.
export function scheduleAddressRefreshAfterTyping() {
  after("addressTyping", addressTypingPauseMs, () => {
    refreshAnnouncementsAfterEdit();
    refreshEdgeSummaryAfterEdit();
  });
}
