// The document as served: every element the script reaches by id, the texts shown before the
// script runs, what starts hidden, and the narrow-window layout.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage } from "./harness.js";
import { readFileSync, readdirSync } from "node:fs";
import { join, dirname, sep } from "node:path";
import { fileURLToPath } from "node:url";

const src = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "src");
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

// The markup alone, without the script: a page that has not run its module yet.
async function staticPage() {
  const context = await browser.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  await page.route("**/*", (route) => route.abort());
  await page.setContent(readFileSync(join(src, "index.html"), "utf8"));
  return { page, close: () => context.close() };
}

const ids = [
  "status-pill",
  "active-endpoint",
  "active-ip",
  "active-handshake",
  "active-transfer",
  "announcement-badge",
  "view-title",
  "view-subtitle",
  "health-btn",
  "generate-btn",
  "check-updates-btn",
  "reset-state-btn",
  "register-btn",
  "announcement-panel",
  "announcement-status",
  "refresh-announcements-btn",
  "announcement-list",
  "profile-path",
  "tunnel-status",
  "wireguard-status",
  "wireguard-path",
  "auto-reconnect",
  "reconnect-attempt",
  "reconnect-result",
  "reconnect-reason",
  "close-to-tray",
  "status-btn",
  "open-folder-btn",
  "wireguard-download-btn",
  "connect-btn",
  "disconnect-btn",
  "update-status",
  "update-details",
  "update-progress",
  "update-progress-bar",
  "update-progress-label",
  "update-sha",
  "copy-update-sha-btn",
  "download-availability",
  "update-signature",
  "copy-update-sig-btn",
  "update-download-url",
  "copy-download-url-btn",
  "open-download-url-btn",
  "update-platform-url",
  "copy-update-url-btn",
  "open-update-url-btn",
  "update-feed-target",
  "update-feed-version",
  "update-feed-date",
  "app-version",
  "update-endpoints",
  "download-feed-version",
  "download-feed-notes",
  "install-update-btn",
  "reset-preferences-btn",
  "announcement-ack-ttl",
  "announcement-notify",
  "announcement-quiet-start",
  "announcement-quiet-end",
  "auto-update-enabled",
  "auto-update-interval",
  "cp-url",
  "pairing-code",
  "pairing-start-btn",
  "pairing-copy-btn",
  "pairing-open-btn",
  "pairing-status",
  "portal-email",
  "portal-session-status",
  "portal-signin-btn",
  "portal-signout-btn",
  "portal-issue-enrollment-btn",
  "enrollment-token",
  "open-enrollment-portal-btn",
  "admin-token",
  "show-tokens",
  "email",
  "device-name",
  "platform",
  "region",
  "region-list",
  "public-key",
  "private-key",
  "refresh-token-btn",
  "fetch-config-btn",
  "paywall-banner",
  "paywall-title",
  "paywall-message",
  "open-billing-btn",
  "dismiss-paywall-btn",
  "device-id",
  "copy-device-id-btn",
  "assigned-ip",
  "copy-assigned-ip-btn",
  "token-expiry",
  "last-heartbeat",
  "endpoint",
  "copy-endpoint-btn",
  "save-profile-btn",
  "copy-config-btn",
  "wg-config",
  "config-token",
  "copy-token-btn",
  "endpoint-candidates",
  "edge-last-refresh",
  "edge-filter",
  "clear-edge-filter-btn",
  "copy-edges-btn",
  "refresh-edges-btn",
  "edge-summary",
  "edge-filter-hint",
  "edge-region-summary",
  "edge-table-body",
  "edge-drawer",
  "edge-drawer-backdrop",
  "edge-drawer-title",
  "edge-drawer-subtitle",
  "edge-drawer-close",
  "edge-detail-id",
  "copy-edge-id-btn",
  "edge-detail-region",
  "use-edge-region-btn",
  "edge-detail-status",
  "edge-detail-stale",
  "edge-detail-public-ip",
  "copy-edge-public-ip-btn",
  "edge-detail-endpoint",
  "copy-edge-endpoint-btn",
  "edge-detail-created",
  "edge-detail-last-seen",
  "clear-log-btn",
  "activity-log",
];

test("markup: every element id exists exactly once", async () => {
  const { page, close } = await staticPage();
  try {
    const counts = await page.evaluate((list) => list.map((id) => [id, document.querySelectorAll(`[id="${id}"]`).length]), ids);
    assert.deepEqual(
      counts.filter(([, n]) => n !== 1),
      [],
    );
    const all = await page.evaluate(() => [...document.querySelectorAll("[id]")].map((e) => e.id));
    assert.equal(new Set(all).size, all.length, "no id twice");
  } finally {
    await close();
  }
});

test("markup: texts and states before the script runs", async () => {
  const { page, close } = await staticPage();
  try {
    const got = await page.evaluate(() => {
      const text = (id) => document.getElementById(id).textContent.trim();
      const hidden = (id) => document.getElementById(id).hidden;
      return {
        title: document.title,
        lang: document.documentElement.lang,
        nav: [...document.querySelectorAll(".nav-btn")].map((b) => [b.textContent, b.dataset.view, b.classList.contains("active")]),
        views: [...document.querySelectorAll("section.view")].map((s) => [s.dataset.view, s.hidden]),
        texts: [
          "status-pill",
          "announcement-badge",
          "view-title",
          "view-subtitle",
          "active-endpoint",
          "device-id",
          "edge-detail-id",
          "update-sha",
          "update-progress-label",
          "announcement-status",
          "pairing-status",
          "portal-session-status",
          "edge-last-refresh",
          "edge-summary",
          "edge-region-summary",
          "edge-table-body",
          "paywall-title",
          "paywall-message",
          "check-updates-btn",
          "register-btn",
        ].map((id) => [id, text(id)]),
        hidden: ["announcement-panel", "paywall-banner", "update-progress", "update-progress-label", "install-update-btn"].filter(hidden),
        drawer: document.getElementById("edge-drawer").getAttribute("aria-hidden"),
        placeholders: [
          "cp-url",
          "pairing-code",
          "enrollment-token",
          "admin-token",
          "device-name",
          "region",
          "public-key",
          "private-key",
          "edge-filter",
        ].map((id) => [id, document.getElementById(id).placeholder]),
        types: ["enrollment-token", "admin-token", "private-key", "portal-email"].map((id) => document.getElementById(id).type),
        platform: document.getElementById("platform").value,
        toggles: ["auto-reconnect", "close-to-tray", "announcement-notify", "auto-update-enabled", "show-tokens"].map(
          (id) => document.getElementById(id).checked,
        ),
        ackOptions: [...document.getElementById("announcement-ack-ttl").options].map((o) => [o.value, o.textContent]),
        intervalOptions: [...document.getElementById("auto-update-interval").options].map((o) => [o.value, o.textContent]),
        wgRows: document.getElementById("wg-config").rows,
        wgReadOnly: document.getElementById("wg-config").readOnly,
        script: [...document.querySelectorAll("script")].map((s) => [s.getAttribute("src"), s.type]),
      };
    });
    assert.equal(got.title, "Quorvelt Control Center");
    assert.equal(got.lang, "en");
    assert.deepEqual(got.nav, [
      ["Overview", "overview", true],
      ["Provision", "provision", false],
      ["Network", "network", false],
      ["Logs", "logs", false],
    ]);
    assert.deepEqual(got.views, [
      ["overview", false],
      ["provision", true],
      ["network", true],
      ["logs", true],
    ]);
    assert.deepEqual(Object.fromEntries(got.texts), {
      "status-pill": "Disconnected",
      "announcement-badge": "None",
      "view-title": "Device ops console",
      "view-subtitle": "Provision a device, sync config, export WireGuard profile.",
      "active-endpoint": "—",
      "device-id": "—",
      "edge-detail-id": "—",
      "update-sha": "--",
      "update-progress-label": "--",
      "announcement-status": "--",
      "pairing-status": "--",
      "portal-session-status": "Portal session: signed out",
      "edge-last-refresh": "Last refreshed --",
      "edge-summary": "--",
      "edge-region-summary": "--",
      "edge-table-body": "No edges registered",
      "paywall-title": "Subscription required",
      "paywall-message": "Start a plan to provision device configs and connect.",
      "check-updates-btn": "Check updates",
      "register-btn": "Register device",
    });
    assert.deepEqual(got.hidden, [
      "announcement-panel",
      "paywall-banner",
      "update-progress",
      "update-progress-label",
      "install-update-btn",
    ]);
    assert.equal(got.drawer, "true");
    assert.deepEqual(Object.fromEntries(got.placeholders), {
      "cp-url": "http://localhost:18080",
      "pairing-code": "Click Start pairing to get a code",
      "enrollment-token": "dev token",
      "admin-token": "admin token",
      "device-name": "Quorvelt-Desk-01",
      region: "us-east-1",
      "public-key": "Generate keys or paste a WireGuard public key",
      "private-key": "Stored locally for config export",
      "edge-filter": "Filter by region, name, status, ip",
    });
    assert.deepEqual(got.types, ["password", "password", "password", "email"]);
    assert.equal(got.platform, "windows");
    assert.deepEqual(got.toggles, [true, true, true, true, false]);
    assert.deepEqual(got.ackOptions, [
      ["1", "1 hour"],
      ["6", "6 hours"],
      ["24", "24 hours"],
      ["72", "3 days"],
      ["168", "7 days"],
    ]);
    assert.deepEqual(got.intervalOptions, [
      ["1", "Every 1h"],
      ["6", "Every 6h"],
      ["12", "Every 12h"],
      ["24", "Every 24h"],
    ]);
    assert.deepEqual([got.wgRows, got.wgReadOnly], [10, true]);
    assert.deepEqual(got.script, [["/main.js", "module"]]);
  } finally {
    await close();
  }
});

const box = (app, selector) =>
  app.page.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { top: r.top, left: r.left, right: r.right, bottom: r.bottom, width: r.width };
  }, selector);

for (const [width, stacked, why] of [
  [1280, false, "a wide window has the sidebar beside the content"],
  [980, true, "at 980 px everything stacks"],
  [700, true, "a small window stacks"],
])
  test(`layout: ${why}`, async () => {
    const app = await openPage(browser, { width, height: 800 });
    try {
      const sidebar = await box(app, ".sidebar");
      const content = await box(app, ".content");
      if (stacked) assert.ok(sidebar.bottom <= content.top, "the sidebar sits above the content");
      else {
        assert.ok(sidebar.right <= content.left, "side by side");
        assert.equal(Math.round(sidebar.width), 280);
      }
      await app.page.evaluate(() => {
        document.getElementById("edge-drawer").classList.add("is-open");
        document.querySelector(".drawer-panel").style.transition = "none";
      });
      const panel = await box(app, ".drawer-panel");
      if (stacked) assert.equal(Math.round(panel.bottom), 800, "the drawer is a sheet at the bottom");
      else assert.deepEqual([Math.round(panel.top), Math.round(width - panel.right)], [24, 24], "the drawer at the top right");
      const display = await app.page.evaluate(() => {
        const banner = document.getElementById("paywall-banner");
        banner.style.display = "flex";
        return getComputedStyle(banner).display;
      });
      assert.equal(display, "none", "the hidden attribute wins over any display");
    } finally {
      await app.close();
    }
  });

// The window opens at 800x600 on a small screen. The stacked title card is as tall as its text and
// its actions, so that each view's actions are on the first screen, whole, without scrolling.
for (const view of ["overview", "provision", "network", "logs"])
  test(`layout: at 800x600 the ${view} view's title-card actions are on the first screen`, async () => {
    const app = await openPage(browser, { width: 800, height: 600, storage: { "qvlt-desktop-view": view } });
    try {
      const shown = await app.page.evaluate(() => ({
        view: document.querySelector("section.view:not([hidden])")?.dataset.view,
        scrolled: window.scrollY,
        off: [...document.querySelectorAll(".topbar-actions button")]
          .filter((button) => !button.hidden && button.getClientRects().length > 0)
          .map((button) => [button.id, button.getBoundingClientRect()])
          .filter(([, r]) => r.top < 0 || r.left < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth)
          .map(([id, r]) => `${id} at ${Math.round(r.left)},${Math.round(r.top)}-${Math.round(r.right)},${Math.round(r.bottom)}`),
        count: document.querySelectorAll(".topbar-actions button").length,
      }));
      assert.deepEqual(shown, { view, scrolled: 0, off: [], count: 5 });
    } finally {
      await app.close();
    }
  });

// The entry module imports the others from src/page/ and src/features/. A script left under src/
// that nothing imports (embedded in the program, never run), one the page asks for that is not
// there, or one served as anything but JavaScript, fails here.
test("modules: the page loads every script under src/, each once as JavaScript, and no other", async () => {
  const app = await openPage(browser);
  try {
    const served = [];
    app.page.on("response", (response) => {
      const { pathname } = new URL(response.url());
      if (pathname.endsWith(".js")) served.push([pathname, response.status(), response.headers()["content-type"]]);
    });
    await app.reload();
    const files = readdirSync(src, { recursive: true })
      .filter((name) => name.endsWith(".js"))
      .map((name) => [`/${name.split(sep).join("/")}`, 200, "text/javascript; charset=utf-8"]);
    assert.deepEqual(served.sort(), files.sort());
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});
