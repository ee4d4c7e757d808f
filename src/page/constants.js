// The page's fixed names, periods, limits and defaults. Imports nothing, so that every other module
// may import it.

export const storageKey = "qvlt-desktop-state";
export const preferencesKey = "qvlt-desktop-preferences";
export const announcementCacheKey = "qvlt-announcements-cache";
export const announcementAckKey = "qvlt-announcements-ack";
export const viewKey = "qvlt-desktop-view";

export const autoSyncIntervalMs = 900_000;
export const autoReconnectIntervalMs = 30_000;
export const reconnectCooldownMs = 120_000;
export const heartbeatIntervalMs = 60_000;
export const heartbeatStaleAfterMs = 2 * heartbeatIntervalMs;
export const tokenExpiryWarningMs = 1_800_000;
export const uiRefreshIntervalMs = 30_000;
export const announcementRefreshIntervalMs = 300_000;
export const edgeSummaryRefreshIntervalMs = 300_000;
export const edgeListRefreshIntervalMs = 60_000;
export const wireguardSnapshotMaxAgeMs = 120_000;
export const wireguardDownloadUrl = "https://www.wireguard.com/install/";
// The pauses in typing after which a field's edit takes effect. Announcements, the edge list and
// summary, and the update feed follow the address once typing in it has paused this long.
export const addressTypingPauseMs = 500;
// The edge list follows the admin token the same way, once typing in both fields has paused.
export const adminTokenTypingPauseMs = 500;
export const pairingPollFallbackMs = 3_000;
// A pairing saved by an earlier page life is polled again this long after start-up.
export const storedPairingPollDelayMs = 1_200;
export const hourMs = 3_600_000;

// Start-up waits this long for one local-detection probe, and for each step that waits for the
// control plane; an answer that comes later still lands.
export const probeTimeoutMs = 3_000;
export const startupStepTimeoutMs = 5_000;
// The activity log keeps this many entries, newest first.
export const logLimit = 2_000;
// A text from outside (a server's answer, an error) is shown at most this long; laying out
// millions of characters would hold the page for minutes. The whole text stays where the page
// reads it (the status and error object of a failed call, the copied value).
export const shownTextLimit = 2_000;

export const localControlPlaneUrl = "http://localhost:18080";
export const localControlPlaneCandidates = ["http://localhost:8080", "http://localhost:18080", "http://127.0.0.1:18080"];
export const defaultDeviceName = "Quorvelt-Desk-01";
export const defaultPlatform = "windows";
export const defaultRegion = "us-east-1";

export const ackHourOptions = [1, 6, 24, 72, 168];
export const updateIntervalOptions = [1, 6, 12, 24];
export const defaultPreferences = Object.freeze({
  announcementAckHours: 24,
  announcementNotifications: true,
  announcementQuietStart: "22:00",
  announcementQuietEnd: "08:00",
  autoUpdateEnabled: true,
  autoUpdateIntervalHours: 6,
});

export const views = ["overview", "provision", "network", "logs"];
export const viewCopy = {
  overview: { title: "Operations overview", subtitle: "Announcements, notification controls, and update cadence." },
  provision: { title: "Provision and connect", subtitle: "Register a device, sync config, and manage the WireGuard tunnel." },
  network: { title: "Network", subtitle: "Edge fleet inventory and region health." },
  logs: { title: "Logs", subtitle: "Local client activity stream." },
};

// The ten form fields of the saved state: key, element id.
export const formFields = [
  ["cpUrl", "cp-url"],
  ["portalEmail", "portal-email"],
  ["enrollmentToken", "enrollment-token"],
  ["adminToken", "admin-token"],
  ["email", "email"],
  ["deviceName", "device-name"],
  ["platform", "platform"],
  ["region", "region"],
  ["publicKey", "public-key"],
  ["privateKey", "private-key"],
];

// The seven secret fields of the saved state, each a path of two keys. The stored record holds
// them only as protect_secret output.
export const secretFields = [
  ["form", "enrollmentToken"],
  ["form", "adminToken"],
  ["form", "privateKey"],
  ["device", "access_token"],
  ["config", "config_token"],
  ["portal", "accessToken"],
  ["pairing", "deviceCode"],
];
