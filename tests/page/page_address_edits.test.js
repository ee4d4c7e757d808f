// Edits of the control-plane address in Chromium, on the fake bridge and the fake clock: the
// announcements, the edge list and summary and the update feed are asked for once typing pauses,
// once more after a refresh that was under way, and an answer for an address no longer in the
// field changes nothing.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, hold, reject } from "./harness.js";
import { saved, type } from "./connect_fixtures.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const address = "http://127.0.0.1:18080";
const halfTyped = "http://127.0.0.1:1808";
const critical = { id: "c1", title: "Outage", message: "Core down", level: "critical", starts_at: null, ends_at: null };
const summary = (region) => ({
  total: 1,
  active: 1,
  stale: 0,
  regions: [{ region, total: 1, active: 1, stale: 0, last_seen: null }],
  generated_at: null,
  stale_after: null,
});

// Every address but the saved one answers as a different control plane would: nothing announced,
// another region.
const scripts = {
  fetch_announcements: ({ base_url }) => (base_url === address ? [critical] : []),
  fetch_edge_summary: ({ base_url }) => summary(base_url === address ? "eu-west-1" : "ap-south-1"),
};

const asked = (app, cmd) => app.calls(cmd).map((args) => args.base_url);
const regions = (app) => app.page.evaluate(() => [...document.querySelectorAll("#region-list option")].map((o) => o.value));
const shown = (app) => app.page.evaluate(() => [...document.querySelectorAll("#announcement-list strong")].map((e) => e.textContent));
const cached = async (app) => JSON.parse((await app.storage())["qvlt-announcements-cache"]).items.map((i) => i.id);

test("typing the address asks for announcements and the edge summary once, 500 ms after the last keystroke", async () => {
  const app = await openPage(browser, { storage: saved(), scripts });
  try {
    const before = { a: asked(app, "fetch_announcements").length, s: asked(app, "fetch_edge_summary").length };
    for (const text of ["http://127.0.0.1:9", "http://127.0.0.1:90", "http://127.0.0.1:900"]) {
      await type(app, "#cp-url", text);
      await app.tick(499, { slice: 499 });
    }
    assert.deepEqual(
      [asked(app, "fetch_announcements").length, asked(app, "fetch_edge_summary").length],
      [before.a, before.s],
      "nothing while typing",
    );
    await app.tick(1, { slice: 1 });
    assert.deepEqual(asked(app, "fetch_announcements").slice(before.a), ["http://127.0.0.1:900"]);
    assert.deepEqual(asked(app, "fetch_edge_summary").slice(before.s), ["http://127.0.0.1:900"]);
  } finally {
    await app.close();
  }
});

// The four refreshes that follow the address go out in one order once typing pauses, whichever
// answers first: the update feed, the edge list, the announcements, the edge summary.
test("once typing the address pauses, the refreshes go out in their order", async () => {
  const storage = { ...saved({ form: { adminToken: "admin-secret" } }), "qvlt-desktop-view": "network" };
  const app = await openPage(browser, { storage, scripts });
  try {
    const followers = new Set(["fetch_update_integrity", "fetch_edges", "fetch_announcements", "fetch_edge_summary"]);
    const from = app.journal.length;
    await type(app, "#cp-url", "http://127.0.0.1:900");
    await app.tick(500, { slice: 500 });
    assert.deepEqual(
      app.journal
        .slice(from)
        .filter((call) => followers.has(call.cmd))
        .map((call) => [call.cmd, call.args.base_url]),
      [
        ["fetch_update_integrity", "http://127.0.0.1:900"],
        ["fetch_edges", "http://127.0.0.1:900"],
        ["fetch_announcements", "http://127.0.0.1:900"],
        ["fetch_edge_summary", "http://127.0.0.1:900"],
      ],
    );
  } finally {
    await app.close();
  }
});

test("an edit during a refresh: the old address's answer changes nothing, the final address follows at once", async () => {
  const app = await openPage(browser, { storage: saved(), scripts });
  try {
    assert.equal(app.calls("notify_announcement").length, 1, "start-up notified the critical announcement");
    assert.deepEqual(await regions(app), ["eu-west-1"]);

    // A refresh for a half-typed address is under way when the typing ends.
    app.script("fetch_announcements", ({ base_url }) => (base_url === halfTyped ? hold() : scripts.fetch_announcements({ base_url })));
    app.script("fetch_edge_summary", ({ base_url }) => (base_url === halfTyped ? hold() : scripts.fetch_edge_summary({ base_url })));
    await type(app, "#cp-url", halfTyped);
    await app.tick(500);
    assert.deepEqual([app.held("fetch_announcements").length, app.held("fetch_edge_summary").length], [1, 1]);
    await type(app, "#cp-url", address);
    await app.tick(500);

    await app.release("fetch_announcements", []);
    await app.release("fetch_edge_summary", summary("ap-south-1"));
    assert.deepEqual(
      asked(app, "fetch_announcements").slice(-2),
      [halfTyped, address],
      "the final address is asked without waiting 5 minutes",
    );
    assert.deepEqual(asked(app, "fetch_edge_summary").slice(-2), [halfTyped, address]);
    assert.deepEqual(await shown(app), ["Outage"]);
    assert.deepEqual(await cached(app), ["c1"]);
    assert.deepEqual(await regions(app), ["eu-west-1"]);

    // The ids last seen were never wiped: the next refresh raises no second notification.
    await app.tick(300_000, { slice: 60_000 });
    assert.equal(app.calls("notify_announcement").length, 1);
  } finally {
    await app.close();
  }
});

// The edge list and the update feed, like the refreshes above: a refresh for a half-typed address
// is under way when typing ends at the final address. Its answer, or its failure, must not show,
// and the final address is asked once it has ended.
const edgeNamed = (name) => ({
  id: name,
  name,
  region: "eu-west-1",
  public_ip: "",
  endpoint: "",
  status: "active",
  created_at: null,
  last_seen: null,
  stale: false,
});
const edgeList = (name) => ({ edges: [edgeNamed(name)], generated_at: null, stale_after: null });
const feed = (digit) => ({
  download_available: true,
  download_url: null,
  download_version: null,
  download_sha256: digit.repeat(64),
  download_notes: null,
  update_target: null,
  update_version: null,
  update_pub_date: null,
  update_url: null,
  update_signature: null,
});
const edgeRows = (app) =>
  app.page.evaluate(() =>
    [...document.querySelectorAll("#edge-table-body tr")].map((row) => row.cells[row.cells.length > 1 ? 1 : 0].textContent),
  );
const feedSha = (app) => app.text("#update-sha");

for (const { why, cmd, shown, saved: start, late, final } of [
  {
    why: "the edge list: a list",
    cmd: "fetch_edges",
    shown: edgeRows,
    saved: [edgeList("saved-edge"), ["saved-edge"]],
    late: edgeList("half-typed-edge"),
    final: [edgeList("final-edge"), ["final-edge"]],
  },
  {
    why: "the edge list: a refused token",
    cmd: "fetch_edges",
    shown: edgeRows,
    saved: [edgeList("saved-edge"), ["saved-edge"]],
    late: reject("edge list failed: 401 Unauthorized"),
    final: [edgeList("final-edge"), ["final-edge"]],
  },
  {
    why: "the update feed: a report",
    cmd: "fetch_update_integrity",
    shown: feedSha,
    saved: [feed("a"), "a".repeat(64)],
    late: feed("b"),
    final: [feed("c"), "c".repeat(64)],
  },
  {
    why: "the update feed: a failure",
    cmd: "fetch_update_integrity",
    shown: feedSha,
    saved: [feed("a"), "a".repeat(64)],
    late: reject("request failed: connection refused"),
    final: [feed("c"), "c".repeat(64)],
  },
])
  test(`an edit during a refresh of ${why}: the half-typed address's answer never shows, the final address follows`, async () => {
    const storage = { ...saved({ form: { adminToken: "admin-secret" } }), "qvlt-desktop-view": "network" };
    const app = await openPage(browser, { storage, scripts: { [cmd]: start[0] } });
    try {
      assert.deepEqual(await shown(app), start[1], "the saved address's answer");
      app.script(cmd, hold());
      await type(app, "#cp-url", halfTyped);
      await app.tick(500);
      await type(app, "#cp-url", address.replace("18080", "18081"));
      await app.tick(500);
      assert.equal(app.held(cmd).length, 1, "the half-typed address is still being asked");
      await app.release(cmd, late);
      assert.deepEqual(await shown(app), start[1], "the half-typed address's answer changes nothing");
      assert.deepEqual(
        app.held(cmd).map((args) => args.base_url),
        ["http://127.0.0.1:18081"],
        "the final address is asked once that refresh has ended",
      );
      await app.release(cmd, final[0]);
      assert.deepEqual(await shown(app), final[1]);
    } finally {
      await app.close();
    }
  });

// The edge list follows both the address and the admin token: one refresh once typing in either
// field has paused, however the keystrokes in the two fields interleave.
for (const [why, keys] of [
  ["the address, then the token", ["#cp-url", "#admin-token"]],
  ["the token, then the address", ["#admin-token", "#cp-url"]],
  ["the address, the token, the address", ["#cp-url", "#admin-token", "#cp-url"]],
])
  test(`typing ${why}, 300 ms apart: one edge list refresh, 500 ms after the last keystroke`, async () => {
    const storage = { ...saved({ form: { adminToken: "admin-secret" } }), "qvlt-desktop-view": "network" };
    const app = await openPage(browser, { storage, scripts: { fetch_edges: edgeList("an-edge") } });
    try {
      const before = app.calls("fetch_edges").length;
      for (const [index, field] of keys.entries()) {
        await type(app, field, field === "#cp-url" ? `http://127.0.0.1:1809${index}` : `admin-secret-${index}`);
        await app.tick(300, { slice: 300 });
      }
      await app.tick(199, { slice: 199 });
      assert.equal(app.calls("fetch_edges").length, before, "nothing while typing");
      await app.tick(1, { slice: 1 });
      assert.equal(app.calls("fetch_edges").length, before + 1);
      await app.tick(2_000);
      assert.equal(app.calls("fetch_edges").length, before + 1, "and no second one");
    } finally {
      await app.close();
    }
  });
