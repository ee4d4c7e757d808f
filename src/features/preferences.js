// The preference controls of the Overview view: filled from the stored preferences, and each
// change saved at once and applied to the announcements and the update checks.

import { hasDocument, elements } from "../page/elements.js";
import { preferences, timeInputValue, changePreferences, resetPreferences } from "../page/store.js";
import { renderAnnouncements } from "./announcements.js";
import { scheduleUpdateChecks, shouldAutoCheckUpdates, onCheckUpdates } from "./updates.js";

export function applyPreferences({ rescheduleUpdates = true } = {}) {
  if (hasDocument) {
    if (elements.announcementAckTtl) elements.announcementAckTtl.value = String(preferences.announcementAckHours);
    if (elements.announcementNotify) elements.announcementNotify.checked = preferences.announcementNotifications;
    if (elements.announcementQuietStart) elements.announcementQuietStart.value = timeInputValue(preferences.announcementQuietStart);
    if (elements.announcementQuietEnd) elements.announcementQuietEnd.value = timeInputValue(preferences.announcementQuietEnd);
    if (elements.autoUpdateEnabled) elements.autoUpdateEnabled.checked = preferences.autoUpdateEnabled;
    if (elements.autoUpdateInterval) elements.autoUpdateInterval.value = String(preferences.autoUpdateIntervalHours);
  }
  if (rescheduleUpdates) scheduleUpdateChecks();
}

export function updatePreferences(changes) {
  const wasEnabled = preferences.autoUpdateEnabled;
  changePreferences(changes);
  applyPreferences();
  renderAnnouncements();
  if (!wasEnabled && preferences.autoUpdateEnabled && shouldAutoCheckUpdates()) void onCheckUpdates({ silent: true });
}

export function onResetPreferences() {
  if (!window.confirm("Reset preferences to defaults?")) return;
  resetPreferences();
  applyPreferences();
  renderAnnouncements();
}
