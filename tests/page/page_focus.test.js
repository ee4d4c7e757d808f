// The keyboard focus around the buttons that a press turns off, in Chromium, on the fake bridge
// and the fake clock: pressed with Return, each hands the focus on (or keeps it), with a ring
// drawn, and the focus never falls to the page's body.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, hold, reject } from "./harness.js";
import { saved, at, type } from "./connect_fixtures.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const session = { accessToken: "portal-token-one", expiresAt: at(3_600_000), email: "ops@quorvelt.test" };
const pairingAnswer = { device_code: "device-code-one", user_code: "ABCD-1234", expires_at: at(600_000), interval: 3 };
const edges = { edges: [], generated_at: at(0), stale_after: at(300_000) };

// Where the focus is: the focused element's id ("BODY" for the body), and whether its ring shows.
const focus = (app) =>
  app.page.evaluate(() => {
    const active = document.activeElement;
    return { on: !active || active === document.body ? "BODY" : active.id, ring: Boolean(active?.matches(":focus-visible")) };
  });

// Each control that a press turns off: the page it is pressed on, the call it waits for (held),
// where the focus is while it waits, and after the answer.
const rows = [
  {
    why: "Start pairing, while the code is asked for",
    view: "provision",
    button: "pairing-start-btn",
    held: "pairing_start",
    busy: "pairing-code",
    answer: pairingAnswer,
    refuses: true,
    done: "pairing-code",
  },
  {
    why: "Sign in, once signed in",
    view: "provision",
    button: "portal-signin-btn",
    before: (app) => type(app, "#portal-email", "ops@quorvelt.test"),
    held: "portal_login_dev",
    busy: "portal-signin-btn",
    answer: { access_token: "portal-token-one", expires_at: at(3_600_000), user: { email: "ops@quorvelt.test" } },
    done: "portal-issue-enrollment-btn",
  },
  {
    why: "Sign out, once signed out",
    view: "provision",
    stored: { portal: session },
    button: "portal-signout-btn",
    done: "portal-signin-btn",
  },
  {
    why: "Issue token, when the session has run out",
    view: "provision",
    stored: { portal: session },
    button: "portal-issue-enrollment-btn",
    held: "portal_issue_enrollment_token",
    busy: "portal-issue-enrollment-btn",
    fail: "portal issue enrollment token failed: 401 Unauthorized ",
    done: "portal-signin-btn",
  },
  {
    why: "Refresh of the edge list, while it loads",
    view: "network",
    form: { adminToken: "admin-secret" },
    button: "refresh-edges-btn",
    held: "fetch_edges",
    busy: "edge-filter",
    answer: edges,
    refuses: true,
    // The second Return was a key in the filter: the focus stays there (the table below).
    done: "edge-filter",
  },
  {
    why: "Check updates, while it checks",
    view: "overview",
    button: "check-updates-btn",
    held: "check_update",
    busy: "check-updates-btn",
    answer: { available: false },
    refuses: true,
    done: "check-updates-btn",
  },
  {
    why: "Install update, while it installs (and after it failed)",
    view: "overview",
    scripts: { check_update: { available: true, version: "1.2.4", date: null, body: null } },
    button: "install-update-btn",
    held: "install_update",
    busy: "install-update-btn",
    fail: "update install failed: The signature verification failed",
    refuses: true,
    done: "install-update-btn",
  },
];

for (const row of rows) {
  test(`focus after Return: ${row.why}`, async () => {
    const storage = { ...saved({ form: row.form ?? {}, ...(row.stored ?? {}) }), "qvlt-desktop-view": row.view };
    const app = await openPage(browser, {
      storage,
      scripts: { portal_issue_enrollment_token: { token: "enroll-issued", expires_at: "" }, ...row.scripts },
    });
    try {
      await row.before?.(app);
      if (row.held) app.script(row.held, hold());
      const calls = row.held ? app.calls(row.held).length : 0;
      await app.page.focus(`#${row.button}`);
      await app.page.keyboard.press("Enter");
      await app.settle();
      if (row.held) {
        await app.waitForCall(row.held, calls + 1);
        assert.deepEqual(await focus(app), { on: row.busy, ring: true }, "while it waits");
        if (row.refuses) {
          // A second Return reaches the control that holds the focus; it starts no second call.
          await app.page.keyboard.press("Enter");
          await app.settle();
          assert.equal(app.calls(row.held).length, calls + 1, "a second press starts nothing");
        }
        await app.release(row.held, row.fail ? reject(row.fail) : row.answer);
        await app.settle();
      }
      assert.deepEqual(await focus(app), { on: row.done, ring: true }, "when it is done");
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });
}

// Refresh of the edge list hands the focus to the filter while the list loads, and takes it back
// once loaded only when the filter was left alone meanwhile. Each row does something in the
// filter with real key and mouse events while the answer is held, then releases it and types.
const edge = (id, region, status) => ({
  id,
  name: id,
  region,
  public_ip: "",
  endpoint: "",
  status,
  created_at: "2026-01-01T00:00:00Z",
  last_seen: at(-60_000),
  stale: false,
});
const edgeFleet = {
  edges: [edge("fra-1", "eu-central", "active"), edge("nyc-1", "us-east-1", "down")],
  generated_at: at(0),
  stale_after: at(300_000),
};
const filterBox = (app) => app.page.locator("#edge-filter").boundingBox();
const refreshRows = [
  { why: "left alone, the focus goes back to Refresh", filter: "status", done: "refresh-edges-btn" },
  {
    why: "typed into, the keys after the answer stay in the filter",
    during: (app) => app.page.keyboard.type("region:"),
    after: (app) => app.page.keyboard.type("eu status"),
    value: "region:eu status",
    done: "edge-filter",
  },
  { why: "an arrow key", filter: "status", during: (app) => app.page.keyboard.press("ArrowLeft"), done: "edge-filter" },
  {
    why: "a selection with the mouse",
    filter: "status",
    during: async (app) => {
      const box = await filterBox(app);
      await app.page.mouse.dblclick(box.x + 12, box.y + box.height / 2);
    },
    done: "edge-filter",
  },
];

for (const row of refreshRows) {
  test(`focus after Refresh of the edge list, the filter ${row.why}`, async () => {
    const storage = {
      ...saved({ form: { adminToken: "admin-secret" }, ui: { edgeFilter: row.filter ?? "", showTokens: false } }),
      "qvlt-desktop-view": "network",
    };
    const app = await openPage(browser, { storage });
    try {
      app.script("fetch_edges", hold());
      const calls = app.calls("fetch_edges").length;
      await app.page.focus("#refresh-edges-btn");
      await app.page.keyboard.press("Enter");
      await app.waitForCall("fetch_edges", calls + 1);
      assert.deepEqual(await focus(app), { on: "edge-filter", ring: true }, "while it loads");
      await row.during?.(app);
      await app.settle();
      app.script("fetch_edges", edgeFleet);
      await app.release("fetch_edges", edgeFleet);
      await row.after?.(app);
      await app.settle();
      assert.equal(await app.value("#edge-filter"), row.value ?? row.filter);
      assert.deepEqual(await focus(app), { on: row.done, ring: true }, "once loaded");
      assert.equal(app.calls("fetch_edges").length, calls + 1, "one fetch of the list");
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });
}
