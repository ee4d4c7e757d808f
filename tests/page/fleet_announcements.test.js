// Announcements in Chromium, on the fake bridge and fake clock: new versus known, notifications,
// quiet hours, acknowledgements and the cache.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, reject, defaultTime } from "./harness.js";
import { saved, click, type, logEntries } from "./connect_fixtures.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const minute = 60_000;
const hour = 60 * minute;
const start = Date.parse(defaultTime);

const item = (id, level, fields = {}) => ({
  id,
  title: `Title ${id}`,
  message: `Message ${id}`,
  level,
  starts_at: null,
  ends_at: null,
  ...fields,
});
const markup = '<img src="x" onerror="window.__injected = 1">Outage';
const critical = item("c1", "critical", { title: markup, message: "<b>down</b>" });

// Answers fetch_announcements from a list the test can change.
function feed(initial) {
  const box = { answer: initial };
  box.script = () => (typeof box.answer === "function" ? box.answer() : box.answer);
  return box;
}

async function cards(app) {
  return app.page.evaluate(() => ({
    hidden: document.getElementById("announcement-panel").hidden,
    status: document.getElementById("announcement-status").textContent,
    badge: [document.getElementById("announcement-badge").textContent, document.getElementById("announcement-badge").className],
    items: [...document.querySelectorAll("#announcement-list .announcement-item")].map((card) => ({
      className: card.className,
      title: card.querySelector(".announcement-item-head strong").textContent,
      tag: card.querySelector(".announcement-tag").textContent,
      message: card.querySelector(".meta").textContent,
      window: card.querySelector(".announcement-meta")?.textContent ?? null,
      button: card.querySelector(".announcement-actions button")?.textContent ?? null,
    })),
    images: document.querySelectorAll("#announcement-list img, #announcement-list b").length,
    injected: window.__injected === 1,
  }));
}

const notified = (app) => app.calls("notify_announcement");
const texts = async (app) => (await logEntries(app)).map((e) => e.text);

test("start-up notifies a new critical one silently; the same list later raises nothing; every start notifies", async () => {
  const list = [critical, item("w1", "Warn"), item("i1", "warning", { starts_at: "2026-03-11T09:00:00Z", ends_at: "bad" })];
  const app = await openPage(browser, { storage: saved(), scripts: { fetch_announcements: list } });
  try {
    assert.deepEqual(notified(app), [{ title: markup, body: "<b>down</b>", level: "critical" }]);
    const shown = await cards(app);
    assert.equal(shown.hidden, false);
    assert.equal(shown.status, "Latest service updates - Cached 0s ago");
    assert.deepEqual(shown.badge, ["Critical (3)", "status-pill small critical"]);
    assert.deepEqual(shown.items[0], {
      className: "announcement-item critical",
      title: markup,
      tag: "critical",
      message: "<b>down</b>",
      window: null,
      button: "Acknowledge 24h",
    });
    assert.equal(shown.images + Number(shown.injected), 0, "markup from the service stays text");
    assert.equal(shown.items[1].className, "announcement-item warn");
    assert.equal(shown.items[2].tag, "info", "warning is info");
    assert.equal(shown.items[2].window, `Starts ${new Date("2026-03-11T09:00:00Z").toLocaleString("en-US")} - Ends --`);
    assert.ok(!(await texts(app)).some((t) => t.startsWith("New announcement")), "the start-up refresh is silent");

    await app.tick(5 * minute);
    assert.equal(app.calls("fetch_announcements").length, 2, "the five-minute timer");
    await click(app, "#refresh-announcements-btn");
    assert.equal(notified(app).length, 1, "known announcements raise nothing");
    assert.deepEqual((await logEntries(app)).slice(0, 1), [{ text: "Refreshing announcements...", tone: "info" }], "and log nothing new");

    await app.reload();
    assert.equal(notified(app).length, 2, "a new page life notifies again");
  } finally {
    await app.close();
  }
});

test("an announcement that leaves one fetch and comes back is new again; a failed refresh between does not count", async () => {
  const source = feed([critical]);
  const app = await openPage(browser, { storage: saved(), scripts: { fetch_announcements: () => source.script() } });
  try {
    const steps = [
      [[], 1, "gone"],
      [[critical], 2, "back: notified again"],
      [() => reject("request failed: connection refused"), 2, "a failure keeps the last successful list as the comparison"],
      [[critical], 2, "so the return after a failure is not new"],
    ];
    for (const [answer, count, why] of steps) {
      source.answer = answer;
      await app.tick(5 * minute);
      assert.equal(notified(app).length, count, why);
    }
  } finally {
    await app.close();
  }
});

test("quiet hours decide whether a new critical announcement is notified, across midnight too", async () => {
  for (const [time, prefs, notifiedNow, why] of [
    ["21:59", {}, true, "just before the default window"],
    ["22:00", {}, false, "the start minute is quiet"],
    ["23:15", {}, false, "before midnight"],
    ["00:30", {}, false, "after midnight"],
    ["07:59", {}, false, "the last quiet minute"],
    ["08:00", {}, true, "the end minute is not"],
    ["08:00", { announcementQuietStart: "08:00", announcementQuietEnd: "22:00" }, false, "a daytime window starts inside"],
    ["22:00", { announcementQuietStart: "08:00", announcementQuietEnd: "22:00" }, true, "and ends outside"],
    ["12:00", { announcementQuietStart: "12:00", announcementQuietEnd: "12:00" }, true, "equal times are no window"],
    ["03:00", { announcementQuietStart: "7:30 " }, true, "a start of 7:30 with a blank is read: 03:00 is outside 07:30-08:00"],
    ["07:45", { announcementQuietStart: "7:30 " }, false, "and 07:45 inside"],
    ["23:00", { announcementQuietStart: "24:00" }, true, "an invalid start means no quiet hours"],
    ["12:00", { announcementNotifications: false }, false, "notifications switched off"],
  ]) {
    const source = feed([]);
    const app = await openPage(browser, {
      time: `2026-03-10T${time}:30Z`,
      storage: { ...saved(), "qvlt-desktop-preferences": JSON.stringify(prefs) },
      scripts: { fetch_announcements: () => source.script() },
    });
    try {
      source.answer = [item("c9", " CRITICAL ", { title: "" })];
      await click(app, "#refresh-announcements-btn");
      assert.deepEqual(
        notified(app),
        notifiedNow ? [{ title: "Service disruption", body: "Message c9", level: " CRITICAL " }] : [],
        `${time}: ${why}`,
      );
      const log = await texts(app);
      assert.equal(log.includes("Critical announcement received (notifications muted)."), !notifiedNow, `${time}: ${why}`);
      assert.ok(log.includes("New announcement: Service update"), "an empty title is logged as Service update");
      if (!notifiedNow && time === "07:59") {
        await app.tick(5 * minute);
        assert.equal(notified(app).length, 0, "not notified when the quiet hours end");
      }
    } finally {
      await app.close();
    }
  }
});

test("acknowledgement: dims the card, stops notifications, lasts its time, then the announcement counts again", async () => {
  const expired = start - 1;
  const storage = {
    ...saved(),
    "qvlt-announcements-ack": JSON.stringify({ c2: start + hour, zero: 0, text: "9999999999999", old: expired }),
  };
  const list = [critical, item("c2", "critical"), item("__proto__", "warn"), item("w1", "warn")];
  const app = await openPage(browser, { storage, scripts: { fetch_announcements: list } });
  try {
    assert.deepEqual(
      notified(app).map((n) => n.body),
      ["<b>down</b>"],
      "an acknowledged critical one is not notified",
    );
    assert.deepEqual(
      JSON.parse((await app.storage())["qvlt-announcements-ack"]),
      { c2: start + hour },
      "zero, text and past values are pruned",
    );
    let shown = await cards(app);
    assert.deepEqual(
      [shown.items[1].className, shown.items[1].tag, shown.items[1].button],
      ["announcement-item critical acknowledged", "acknowledged - critical", null],
    );
    assert.deepEqual(shown.badge, ["Critical (3)", "status-pill small critical"]);

    await app.tick(3 * minute);
    await app.page.evaluate(() => document.querySelectorAll("#announcement-list .announcement-actions button")[1].click());
    await app.settle();
    shown = await cards(app);
    assert.equal(shown.items[2].tag, "acknowledged - warn", "__proto__ is an id like any other");
    assert.equal(shown.status, "Latest service updates - Cached 3m ago", "the acknowledgement re-renders the age");
    assert.deepEqual(Object.entries(JSON.parse((await app.storage())["qvlt-announcements-ack"])), [
      ["c2", start + hour],
      ["__proto__", start + 3 * minute + 24 * hour],
    ]);

    await app.page.evaluate(() => {
      const select = document.getElementById("announcement-ack-ttl");
      select.value = "72";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await app.settle();
    shown = await cards(app);
    assert.deepEqual(
      shown.items.map((c) => c.button),
      ["Acknowledge 3d", null, null, "Acknowledge 3d"],
    );
    await app.page.evaluate(() => document.querySelector("#announcement-list .announcement-actions button").click());
    await app.settle();
    const acks = JSON.parse((await app.storage())["qvlt-announcements-ack"]);
    assert.equal(acks.c1, start + 3 * minute + 72 * hour, "a new acknowledgement uses the new lifetime");
    assert.equal(Object.getOwnPropertyDescriptor(acks, "__proto__").value, start + 3 * minute + 24 * hour, "an old one keeps its expiry");
    assert.deepEqual((await cards(app)).badge, ["Warn (1)", "status-pill small warn"]);

    // c2's hour runs out: from the next render on it counts again, and the next refresh prunes it.
    await app.page.clock.fastForward(hour - 3 * minute - 10_000);
    await app.tick(10_000);
    await click(app, "#refresh-announcements-btn");
    shown = await cards(app);
    assert.deepEqual([shown.items[1].tag, shown.items[1].button], ["critical", "Acknowledge 3d"]);
    assert.equal("c2" in JSON.parse((await app.storage())["qvlt-announcements-ack"]), false);
    assert.equal(notified(app).length, 1, "an expiry is no new announcement");
  } finally {
    await app.close();
  }
});

test("an acknowledgement made while the fetch runs suppresses its notification", async () => {
  const source = feed([item("w1", "warn")]);
  const app = await openPage(browser, { storage: saved(), scripts: { fetch_announcements: () => source.script() } });
  try {
    let release;
    source.answer = () =>
      new Promise((resolve) => {
        release = resolve;
      });
    await click(app, "#refresh-announcements-btn");
    await app.page.evaluate(() => localStorage.getItem("qvlt-announcements-ack"));
    // The card of c1 is not shown yet; acknowledge it through the page's own function.
    await app.page.evaluate(async () => (await import("/features/announcements.js")).acknowledgeAnnouncement("c1"));
    release([critical, item("w1", "warn")]);
    await app.settle();
    await app.waitFor(async () => (await cards(app)).items.length === 2, "the new list");
    assert.equal(notified(app).length, 0);
    assert.equal((await cards(app)).items[0].tag, "acknowledged - critical");
  } finally {
    await app.close();
  }
});

test("cache fall-backs: no address, offline, nothing cached, an empty answer", async () => {
  const cached = JSON.stringify({ fetchedAt: "2026-03-10T11:00:00.000Z", items: [critical, item("i1", null)] });
  for (const row of [
    {
      why: "address blank with a cache: the cached cards, no request, no notification",
      storage: { "qvlt-announcements-cache": cached },
      scripts: { fetch_announcements: reject("request failed: connection refused") },
      act: async (app) => {
        await type(app, "#cp-url", "   ");
        await app.tick(500);
      },
      want: { hidden: false, status: "No control plane URL - showing cached updates", count: 2, badge: "Critical (2)" },
      fetches: 1,
      notifies: 0,
    },
    {
      why: "the fetch fails with a cache: offline cards, the failure logged for a manual refresh",
      storage: { "qvlt-announcements-cache": cached },
      scripts: { fetch_announcements: reject("request failed: connection refused") },
      act: (app) => click(app, "#refresh-announcements-btn"),
      want: { hidden: false, status: "Offline - showing cached updates", count: 2, badge: "Critical (2)" },
      log: { text: "Announcements refresh failed: request failed: connection refused", tone: "warn" },
      fetches: 2,
      notifies: 0,
      cache: cached,
    },
    {
      why: "address blank without a cache",
      act: async (app) => {
        await type(app, "#cp-url", "");
        await app.tick(500);
      },
      want: { hidden: true, status: "No active announcements", count: 0, badge: "None" },
      fetches: 1,
      notifies: 0,
    },
    {
      why: "an unusable cache counts as none",
      storage: { "qvlt-announcements-cache": '{"items":"no"}' },
      scripts: { fetch_announcements: reject("request failed: x") },
      act: () => {},
      want: { hidden: true, status: "No active announcements", count: 0, badge: "None" },
      fetches: 1,
      notifies: 0,
    },
  ]) {
    const app = await openPage(browser, {
      storage: { ...saved(), ...(row.storage ?? {}) },
      scripts: { fetch_announcements: [], ...(row.scripts ?? {}) },
    });
    try {
      await row.act(app);
      const shown = await cards(app);
      assert.deepEqual({ hidden: shown.hidden, status: shown.status, count: shown.items.length, badge: shown.badge[0] }, row.want, row.why);
      assert.equal(app.calls("fetch_announcements").length, row.fetches, row.why);
      assert.equal(notified(app).length, row.notifies, row.why);
      if (row.log)
        assert.ok(
          (await logEntries(app)).some((e) => e.text === row.log.text && e.tone === row.log.tone),
          row.why,
        );
      if (row.cache) assert.equal((await app.storage())["qvlt-announcements-cache"], row.cache, `${row.why}: the cache is kept`);
    } finally {
      await app.close();
    }
  }

  // The service answers no announcements: the cache now holds the empty list, so a later failure shows nothing.
  const source = feed([]);
  const app = await openPage(browser, {
    storage: { ...saved(), "qvlt-announcements-cache": cached },
    scripts: { fetch_announcements: () => source.script() },
  });
  try {
    assert.deepEqual(JSON.parse((await app.storage())["qvlt-announcements-cache"]), { fetchedAt: "2026-03-10T12:00:00.000Z", items: [] });
    source.answer = reject("request failed: x");
    await click(app, "#refresh-announcements-btn");
    assert.deepEqual((await cards(app)).badge, ["None", "status-pill small"]);
    assert.equal((await cards(app)).hidden, true);
  } finally {
    await app.close();
  }
});

test("notifications go out one after another; a failing one does not stop the rest; an empty id is notified", async () => {
  const list = [item("a", "critical"), item("", "critical", { message: "" }), item("b", "critical")];
  const app = await openPage(browser, {
    storage: saved(),
    scripts: {
      fetch_announcements: list,
      notify_announcement: ({ title }) => (title === "Title a" ? reject("no notification service") : null),
    },
  });
  try {
    assert.deepEqual(
      notified(app).map((n) => [n.title, n.body]),
      [
        ["Title a", "Message a"],
        ["Title ", "A service incident has been reported."],
        ["Title b", "Message b"],
      ],
    );
    const shown = await cards(app);
    assert.equal(shown.items[1].button, null, "an empty id has no acknowledge button");
    assert.deepEqual(shown.badge, ["Critical (2)", "status-pill small critical"], "and is not counted");
  } finally {
    await app.close();
  }
});

// Acknowledging from the keyboard: the cards are built anew, and the focus goes on from the card
// that was acknowledged instead of falling back to the page's body.
const focusShown = (app) =>
  app.page.evaluate(() => {
    const active = document.activeElement;
    const card = active.closest(".announcement-item");
    return card ? `${card.querySelector("strong").textContent}: ${active.textContent}` : active.id || active.tagName;
  });

for (const [why, list, first, want] of [
  [
    "the next card's button",
    [item("a", "warn"), item("b", "info"), item("c", "critical")],
    0,
    ["Title b: Acknowledge 24h", "Title c: Acknowledge 24h", "announcement-panel"],
  ],
  [
    "the nearest card before it, when no card after it has a button",
    [item("a", "warn"), item("b", "info")],
    1,
    ["Title a: Acknowledge 24h"],
  ],
  [
    "the next card with a button, past one without (an empty id)",
    [item("a", "warn"), item("", "info"), item("c", "info")],
    0,
    ["Title c: Acknowledge 24h"],
  ],
  ["the panel, once no button is left", [item("a", "warn")], 0, ["announcement-panel"]],
])
  test(`acknowledging with the keyboard moves the focus to ${why}`, async () => {
    const app = await openPage(browser, { storage: saved(), scripts: { fetch_announcements: list } });
    try {
      await app.page.evaluate(
        (place) => document.querySelectorAll("#announcement-list .announcement-item")[place].querySelector("button").focus(),
        first,
      );
      const seen = [];
      for (let i = 0; i < want.length; i += 1) {
        await app.page.keyboard.press("Enter");
        await app.settle();
        seen.push(await focusShown(app));
      }
      assert.deepEqual(seen, want);
    } finally {
      await app.close();
    }
  });
