// The preference controls of the Overview view: filled from the stored preferences, and each
// change saved at once and applied to the announcements and the update checks.

import { ackHourOptions, updateIntervalOptions, defaultPreferences } from "../page/constants.js";
import { hasDocument, elements } from "../page/elements.js";
import { preferences, timeInputValue, changePreferences, resetPreferences, normalizeHoursOption } from "../page/store.js";
import { on } from "../page/ui.js";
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

function updatePreferences(changes) {
  const wasEnabled = preferences.autoUpdateEnabled;
  changePreferences(changes);
  applyPreferences();
  renderAnnouncements();
  if (!wasEnabled && preferences.autoUpdateEnabled && shouldAutoCheckUpdates()) void onCheckUpdates({ silent: true });
}

function onResetPreferences() {
  if (!window.confirm("Reset preferences to defaults?")) return;
  resetPreferences();
  applyPreferences();
  renderAnnouncements();
}

// Each control's value as a preference: an hour count not offered keeps the preference as it was,
// an emptied time field gives the default time.
export function bindPreferences() {
  const changes = [
    [
      "announcementAckTtl",
      () => ({
        announcementAckHours: normalizeHoursOption(elements.announcementAckTtl.value, ackHourOptions, preferences.announcementAckHours),
      }),
    ],
    [
      "autoUpdateInterval",
      () => ({
        autoUpdateIntervalHours: normalizeHoursOption(
          elements.autoUpdateInterval.value,
          updateIntervalOptions,
          preferences.autoUpdateIntervalHours,
        ),
      }),
    ],
    ["announcementNotify", () => ({ announcementNotifications: elements.announcementNotify.checked })],
    ["autoUpdateEnabled", () => ({ autoUpdateEnabled: elements.autoUpdateEnabled.checked })],
    [
      "announcementQuietStart",
      () => ({ announcementQuietStart: elements.announcementQuietStart.value || defaultPreferences.announcementQuietStart }),
    ],
    [
      "announcementQuietEnd",
      () => ({ announcementQuietEnd: elements.announcementQuietEnd.value || defaultPreferences.announcementQuietEnd }),
    ],
  ];
  for (const [id, read] of changes) on(elements[id], "change", () => updatePreferences(read()));
  on(elements.resetPreferencesBtn, "click", () => onResetPreferences());
}
