// The edge fleet view in Chromium, on the fake bridge and fake clock: messages, filter and table,
// CSV copy, the drawer, "Use region", the region suggestions and the refreshes while typing.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, reject, hold } from "./harness.js";
import { saved, click, type, logEntries } from "./connect_fixtures.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const edge = (fields) => ({
  id: "",
  name: "",
  region: "",
  public_ip: "",
  endpoint: "",
  status: "active",
  created_at: "2026-01-01T00:00:00Z",
  last_seen: "2026-03-10T11:59:00Z",
  stale: false,
  ...fields,
});
const fleet = [
  edge({ id: "e1", name: "fra-1", region: "eu-central", public_ip: "198.51.100.1", endpoint: "fra.example.test:51820" }),
  edge({ id: "e2", name: "fra-2", region: "eu-central", status: "down", stale: true, last_seen: "2026-03-10T10:00:00Z" }),
  edge({ id: "e3", name: "nyc-1", region: "us-east-1", status: " Active ", public_ip: "203.0.113.1", last_seen: "" }),
  edge({ id: "e4", name: "<b>ams</b>", region: "EU-West", status: "", public_ip: "203.0.113.4" }),
];
const list = (edges, fields = {}) => ({ edges, generated_at: "2026-03-10T11:59:30Z", stale_after: "2026-03-10T12:04:30Z", ...fields });
const withToken = { ...saved({ form: { adminToken: "admin-secret" } }), "qvlt-desktop-view": "network" };

async function view(app) {
  return app.page.evaluate(() => ({
    summary: document.getElementById("edge-summary").textContent,
    regions: document.getElementById("edge-region-summary").textContent,
    refreshed: document.getElementById("edge-last-refresh").textContent,
    rows: [...document.querySelectorAll("#edge-table-body tr")].map((row) =>
      row.classList.contains("edge-row")
        ? {
            className: row.className,
            cells: [...row.cells].map((cell) => cell.textContent),
            badge: row.querySelector(".edge-status").className,
          }
        : { message: row.textContent, className: row.cells[0].className, span: row.cells[0].colSpan },
    ),
    clearDisabled: document.getElementById("clear-edge-filter-btn").disabled,
    hintHidden: document.getElementById("edge-filter-hint").hidden,
    markup: document.querySelectorAll("#edge-table-body b").length,
  }));
}

async function drawer(app) {
  return app.page.evaluate(() => {
    const drawerElement = document.getElementById("edge-drawer");
    const text = (id) => document.getElementById(id).textContent;
    return {
      open: drawerElement.classList.contains("is-open"),
      ariaHidden: drawerElement.getAttribute("aria-hidden"),
      title: text("edge-drawer-title"),
      subtitle: text("edge-drawer-subtitle"),
      fields: ["id", "region", "status", "stale", "public-ip", "endpoint"].map((name) => text(`edge-detail-${name}`)),
      lastSeen: text("edge-detail-last-seen"),
    };
  });
}

const clipboard = (app) => app.page.evaluate(() => navigator.clipboard.readText());

test("the table: sorted rows, marks, badges, counts and regions; markup in names is text", async () => {
  const app = await openPage(browser, { storage: withToken, scripts: { fetch_edges: list(fleet) } });
  try {
    const shown = await view(app);
    assert.equal(shown.summary, "Total 4 | Active 1 | Stale 1", "a padded Active is not counted as active");
    assert.equal(shown.regions, "Regions: eu-central (2) | EU-West (1) | us-east-1 (1)");
    assert.equal(
      shown.refreshed,
      `Last refreshed ${new Date("2026-03-10T11:59:30Z").toLocaleString("en-US")} (30s ago) (stale after 2026-03-10T12:04:30Z)`,
    );
    assert.deepEqual(
      shown.rows.map((r) => r.cells[1]),
      ["fra-1", "<b>ams</b>", "nyc-1", "fra-2"],
      "active, then by last seen, stale last",
    );
    assert.deepEqual(
      shown.rows.map((r) => r.className),
      ["edge-row", "edge-row edge-row-inactive", "edge-row edge-row-inactive", "edge-row edge-row-stale"],
    );
    assert.deepEqual(
      shown.rows.map((r) => r.badge),
      ["edge-status ok", "edge-status warn", "edge-status ok", "edge-status warn"],
    );
    assert.deepEqual(shown.rows[0].cells, [
      "eu-central",
      "fra-1",
      "active",
      "fra.example.test:51820",
      "198.51.100.1",
      `${new Date("2026-03-10T11:59:00Z").toLocaleString("en-US")} (1m ago)`,
      "no",
    ]);
    assert.deepEqual(shown.rows[2].cells, ["us-east-1", "nyc-1", "active", "--", "203.0.113.1", "--", "no"]);
    assert.deepEqual(shown.rows[1].cells.slice(2, 3), ["unknown"], "an empty status");
    assert.equal(shown.markup, 0);
    assert.deepEqual([shown.clearDisabled, shown.hintHidden], [true, false]);
  } finally {
    await app.close();
  }
});

test("filtering by typing: count line, regions, Clear and hint, and the saved filter", async () => {
  const app = await openPage(browser, { storage: withToken, scripts: { fetch_edges: list(fleet) } });
  try {
    for (const [filter, names, summary, regions, why] of [
      [
        "   ",
        ["fra-1", "<b>ams</b>", "nyc-1", "fra-2"],
        "Total 4 | Active 1 | Stale 1",
        "Regions: eu-central (2) | EU-West (1) | us-east-1 (1)",
        "blanks only",
      ],
      [
        " STALE Region:EU ",
        ["fra-2"],
        "Showing 1 of 4 | Active 0 | Stale 1",
        "Regions (filtered): eu-central (1)",
        "stale in an eu region",
      ],
      [
        "status:active",
        ["fra-1", "nyc-1"],
        "Showing 2 of 4 | Active 1 | Stale 0",
        "Regions (filtered): eu-central (1) | us-east-1 (1)",
        "padded Active matches",
      ],
      [
        "inactive",
        ["fra-2"],
        "Showing 1 of 4 | Active 0 | Stale 1",
        "Regions (filtered): eu-central (1)",
        "an empty status is not inactive",
      ],
      ["region:", [], "No matches (total 4)", "Regions: --", "a bare prefix matches nothing: no region to list, filtered or not"],
      ["ip:203.0.113 <b>", ["<b>ams</b>"], "Showing 1 of 4 | Active 0 | Stale 0", "Regions (filtered): EU-West (1)", "ip and a text token"],
    ]) {
      await type(app, "#edge-filter", filter);
      const shown = await view(app);
      assert.deepEqual(
        shown.rows.map((r) => r.cells?.[1] ?? r.message),
        names.length ? names : ["No edges match this filter"],
        why,
      );
      assert.equal(shown.summary, summary, why);
      assert.equal(shown.regions, regions, why);
      assert.deepEqual([shown.clearDisabled, shown.hintHidden], filter.trim() ? [false, true] : [true, false], why);
    }
    await app.waitFor(
      async () => JSON.parse((await app.storage())["qvlt-desktop-state"]).ui.edgeFilter === "ip:203.0.113 <b>",
      "the saved filter",
    );
    await click(app, "#clear-edge-filter-btn");
    assert.equal(await app.value("#edge-filter"), "");
    assert.equal((await view(app)).rows.length, 4);
    assert.equal(await app.page.evaluate(() => document.activeElement.id), "edge-filter", "focus back in the field");

    // The filter comes back after a reload, with Clear and the hint to match.
    await type(app, "#edge-filter", "fresh");
    await app.waitFor(async () => JSON.parse((await app.storage())["qvlt-desktop-state"]).ui.edgeFilter === "fresh", "saved");
    await app.reload();
    assert.equal(await app.value("#edge-filter"), "fresh");
    assert.deepEqual([(await view(app)).summary, (await view(app)).clearDisabled], ["Showing 3 of 4 | Active 1 | Stale 0", false]);
  } finally {
    await app.close();
  }
});

test("a filter key is saved after its frame, and a page left before that frame still saves it", async () => {
  const app = await openPage(browser, { storage: withToken, scripts: { fetch_edges: list(fleet) } });
  try {
    // The key and the reload in one task: no frame comes between them.
    await app.page.evaluate(() => {
      const field = document.getElementById("edge-filter");
      field.value = "fra";
      field.dispatchEvent(new Event("input", { bubbles: true }));
      window.leftPage = true;
      location.reload();
    });
    await app.waitFor(
      () => app.page.evaluate(() => !window.leftPage && document.body?.dataset.ready === "true").catch(() => false),
      "the page loaded again",
    );
    assert.equal(await app.value("#edge-filter"), "fra");
    await type(app, "#edge-filter", "fra-2");
    await app.waitFor(
      async () => JSON.parse((await app.storage())["qvlt-desktop-state"]).ui.edgeFilter === "fra-2",
      "saved after the frame",
    );
  } finally {
    await app.close();
  }
});

test("messages in place of the list, and when a failure is logged", async () => {
  for (const row of [
    {
      why: "no address",
      storage: saved({ form: { adminToken: "t" } }),
      before: (app) => type(app, "#cp-url", " "),
      message: "Set control plane URL",
      fetches: 1,
    },
    { why: "no admin token", storage: saved(), message: "Admin token required", fetches: 0 },
    {
      why: "a refused token",
      answer: reject("edge list failed: 401 Unauthorized {}"),
      message: "Admin token invalid",
      fetches: 2,
      logged: true,
    },
    { why: "forbidden", answer: reject("edge list failed: 403 Forbidden "), message: "Admin token invalid", fetches: 2, logged: true },
    {
      why: "401 by chance in a port",
      answer: reject("request failed: tcp connect error 127.0.0.1:4010"),
      message: "Admin token invalid",
      fetches: 2,
      logged: true,
    },
    {
      why: "any other failure",
      answer: reject("edge list failed: 500 Internal Server Error x"),
      message: "Edge list unavailable",
      fetches: 2,
      logged: true,
    },
  ]) {
    const app = await openPage(browser, { storage: row.storage ?? withToken, scripts: { fetch_edges: row.answer ?? list(fleet) } });
    try {
      if (row.before) await row.before(app);
      await click(app, "#refresh-edges-btn");
      const shown = await view(app);
      assert.deepEqual(shown.rows, [{ message: row.message, className: "edge-empty", span: 7 }], row.why);
      assert.equal(shown.summary, row.message, row.why);
      assert.equal(shown.regions, "--", row.why);
      assert.equal(app.calls("fetch_edges").length, row.fetches, row.why);
      const failures = (await logEntries(app)).filter((e) => e.text.startsWith("Edge list refresh failed"));
      assert.equal(failures.length, row.logged ? 1 : 0, `${row.why}: only the Refresh button logs`);
      if (row.logged) assert.equal(failures[0].tone, "warn");
      await click(app, "#copy-edges-btn");
      assert.deepEqual((await logEntries(app))[0], { text: "No edges to copy", tone: "warn" }, row.why);
      if (row.fetches < 2) assert.equal(shown.refreshed, "Last refreshed --", row.why);
    } finally {
      await app.close();
    }
  }
});

test("Copy CSV: the filtered edges in table order, exact text", async () => {
  const odd = [
    edge({
      id: "e1",
      name: "Frankfurt, DE",
      region: "eu-central",
      status: "Active",
      public_ip: "198.51.100.1",
      endpoint: "fra:51820",
      last_seen: "2026-03-10T11:58:30Z",
    }),
    edge({ id: "e2", name: 'the "big" one', region: "us\neast", status: "down", last_seen: "yesterday", stale: true }),
    edge({ id: "e3", name: "  spaced", status: "active", last_seen: "2026-03-10T11:59:59Z" }),
  ];
  const app = await openPage(browser, { storage: withToken, scripts: { fetch_edges: list(odd) } });
  try {
    await click(app, "#copy-edges-btn");
    assert.equal(
      await clipboard(app),
      [
        "id,name,region,status,public_ip,endpoint,last_seen,last_seen_age,stale",
        "e3,  spaced,,active,,,2026-03-10T11:59:59Z,1s ago,no",
        'e1,"Frankfurt, DE",eu-central,Active,198.51.100.1,fra:51820,2026-03-10T11:58:30Z,1m ago,no',
        'e2,"the ""big"" one","us\neast",down,,,yesterday,,yes',
      ].join("\n"),
    );
    assert.deepEqual((await logEntries(app))[0], { text: "Copied 3 edges as CSV", tone: "info" });
    await type(app, "#edge-filter", "stale");
    await click(app, "#copy-edges-btn");
    assert.equal(
      await clipboard(app),
      'id,name,region,status,public_ip,endpoint,last_seen,last_seen_age,stale\ne2,"the ""big"" one","us\neast",down,,,yesterday,,yes',
      "only what the filter keeps",
    );
    assert.deepEqual((await logEntries(app))[0].text, "Copied 1 edges as CSV");
  } finally {
    await app.close();
  }
});

test("the drawer: opens from a row by click or key, closes by button, backdrop and Escape, follows refreshes", async () => {
  const source = { answer: list(fleet) };
  const app = await openPage(browser, { storage: withToken, scripts: { fetch_edges: () => source.answer } });
  try {
    assert.deepEqual(await drawer(app), {
      open: false,
      ariaHidden: "true",
      title: "—",
      subtitle: "—",
      fields: ["—", "—", "—", "—", "—", "—"],
      lastSeen: "—",
    });
    const row = (name) => app.page.locator("#edge-table-body tr", { hasText: name });
    for (const [open, close, why] of [
      [() => row("fra-1").click(), () => app.page.locator("#edge-drawer-close").click(), "click, Close"],
      [
        async () => {
          await row("fra-1").focus();
          await app.page.keyboard.press("Enter");
        },
        () => app.page.keyboard.press("Escape"),
        "Enter, Escape",
      ],
      [
        async () => {
          await row("fra-1").focus();
          await app.page.keyboard.press(" ");
        },
        () => app.page.evaluate(() => document.getElementById("edge-drawer-backdrop").click()),
        "Space, backdrop",
      ],
    ]) {
      await open();
      await app.settle();
      assert.equal(await app.page.evaluate(() => document.activeElement.id), "edge-drawer-close", `${why}: focus in the dialog`);
      assert.deepEqual(
        await drawer(app),
        {
          open: true,
          ariaHidden: "false",
          title: "fra-1",
          subtitle: "eu-central | fra.example.test:51820 | Status: active",
          fields: ["e1", "eu-central", "active", "no", "198.51.100.1", "fra.example.test:51820"],
          lastSeen: `${new Date("2026-03-10T11:59:00Z").toLocaleString("en-US")} (1m ago)`,
        },
        why,
      );
      assert.equal(await app.page.evaluate(() => window.scrollY), 0, `${why}: Space did not scroll the page`);
      await close();
      await app.settle();
      const closed = await drawer(app);
      assert.deepEqual([closed.open, closed.ariaHidden, closed.title, closed.fields[0]], [false, "true", "--", "--"], why);
      assert.equal(
        await app.page.evaluate(() => document.activeElement.textContent.includes("fra-1")),
        true,
        `${why}: focus back on the row`,
      );
    }
    await app.page.keyboard.press("Escape");
    assert.equal((await drawer(app)).open, false, "Escape while closed does nothing");

    // An edge without endpoint: the public IP stands in, and its Copy button copies that.
    await row("ams").click();
    await app.settle();
    const ams = await drawer(app);
    assert.deepEqual([ams.subtitle, ams.fields[5]], ["EU-West | 203.0.113.4 | Status: unknown", "--"]);
    await click(app, "#copy-edge-endpoint-btn");
    assert.equal(await clipboard(app), "203.0.113.4");
    assert.deepEqual((await logEntries(app))[0], { text: "Endpoint copied", tone: "info" });
    await click(app, "#copy-edge-id-btn");
    assert.equal(await clipboard(app), "e4");

    source.answer = reject("edge list failed: 500 Internal Server Error");
    await click(app, "#refresh-edges-btn");
    assert.equal((await drawer(app)).title, "<b>ams</b>", "a failed refresh leaves the drawer open");
    source.answer = list(fleet.map((e) => (e.id === "e4" ? { ...e, name: "ams-renamed" } : e)));
    await click(app, "#refresh-edges-btn");
    assert.equal((await drawer(app)).title, "ams-renamed", "a refresh that still lists it fills it anew");
    source.answer = list(fleet.filter((e) => e.id !== "e4"));
    await app.page.clock.fastForward(59_000);
    await app.tick(1_000);
    assert.equal((await drawer(app)).open, false, "a refresh without it closes the drawer");
  } finally {
    await app.close();
  }
});

// What has the keyboard focus: inside the drawer, or which element of the page.
const focused = (app) =>
  app.page.evaluate(() => {
    const active = document.activeElement;
    if (document.getElementById("edge-drawer").contains(active)) return `drawer:${active.id}`;
    if (active.matches("tr.edge-row")) return `row:${active.cells[1].textContent}`;
    return active.id || active.tagName;
  });

test("the drawer is modal: Tab and Shift+Tab stay in it, the page behind is inert", async () => {
  const app = await openPage(browser, { storage: withToken, scripts: { fetch_edges: list(fleet) } });
  try {
    const row = app.page.locator("#edge-table-body tr", { hasText: "fra-1" });
    await row.focus();
    await app.page.keyboard.press("Enter");
    await app.settle();
    const round = ["close", "copy-edge-id-btn", "use-edge-region-btn", "copy-edge-public-ip-btn", "copy-edge-endpoint-btn"].map(
      (id) => `drawer:${id === "close" ? "edge-drawer-close" : id}`,
    );
    const forward = [];
    for (let i = 0; i < 2 * round.length; i++) {
      await app.page.keyboard.press("Tab");
      forward.push(await focused(app));
    }
    assert.deepEqual(forward, [...round.slice(1), ...round, round[0]], "Tab goes round the drawer's controls");
    const backward = [];
    for (let i = 0; i < 2 * round.length; i++) {
      await app.page.keyboard.press("Shift+Tab");
      backward.push(await focused(app));
    }
    assert.deepEqual(backward, [...[...round].reverse(), ...[...round].reverse()], "Shift+Tab goes round backwards");
    const inert = await app.page.evaluate(() =>
      [...document.body.children].filter((child) => child.id !== "edge-drawer").map((child) => [child.className, child.inert]),
    );
    assert.deepEqual(inert, [
      ["backdrop", true],
      ["app", true],
    ]);
    // A pointer no more reaches the page than the keyboard does: a click on the navigation lands on the backdrop.
    const nav = await app.page.locator('.nav-btn[data-view="logs"]').boundingBox();
    await app.page.mouse.click(nav.x + nav.width / 2, nav.y + nav.height / 2);
    await app.settle();
    assert.equal((await drawer(app)).open, false, "the backdrop closed the drawer");
    assert.equal(await app.page.evaluate(() => document.querySelector('section.view[data-view="network"]').hidden), false);
    assert.equal(await focused(app), "row:fra-1");
    assert.deepEqual(
      await app.page.evaluate(() => [...document.body.children].map((child) => child.inert)),
      [false, false, false],
      "closed: nothing inert",
    );
  } finally {
    await app.close();
  }
});

// Where the focus goes when the drawer closes: the edge's row while it is rendered in the shown
// view, else the Network view's filter field, and after "Use region" the Provision view's region field.
for (const row of [
  { why: "Escape after Tab", close: (app) => app.page.keyboard.press("Escape"), tabs: 6, to: "row:fra-1" },
  { why: "Close", close: (app) => app.page.locator("#edge-drawer-close").click(), to: "row:fra-1" },
  {
    why: "Escape after a refresh rendered the rows anew",
    between: async (app, source) => {
      source.answer = list(fleet.map((e) => ({ ...e })));
      await click(app, "#refresh-edges-btn");
    },
    close: (app) => app.page.keyboard.press("Escape"),
    to: "row:fra-1",
  },
  {
    why: "a refresh that no longer lists the edge",
    close: async (app, source) => {
      source.answer = list(fleet.filter((e) => e.id !== "e1"));
      await click(app, "#refresh-edges-btn");
    },
    to: "edge-filter",
  },
  { why: "Use region", close: (app) => click(app, "#use-edge-region-btn"), to: "region" },
]) {
  test(`the drawer closed by ${row.why}: the focus goes to ${row.to}`, async () => {
    const source = { answer: list(fleet) };
    const app = await openPage(browser, { storage: withToken, scripts: { fetch_edges: () => source.answer } });
    try {
      await app.page.locator("#edge-table-body tr", { hasText: "fra-1" }).click();
      await app.settle();
      for (let i = 0; i < (row.tabs ?? 0); i++) await app.page.keyboard.press("Tab");
      if (row.between) await row.between(app, source);
      assert.equal((await drawer(app)).open, true);
      assert.match(await focused(app), /^drawer:/);
      await row.close(app, source);
      await app.settle();
      assert.equal((await drawer(app)).open, false);
      assert.equal(await focused(app), row.to);
    } finally {
      await app.close();
    }
  });
}

test("Use region: sets the preferred region, saves, logs, closes and shows Provision; a blank region does nothing", async () => {
  const app = await openPage(browser, {
    storage: withToken,
    scripts: { fetch_edges: list([...fleet, edge({ id: "e9", name: "blank-region", region: "   " })]) },
  });
  try {
    await app.page.evaluate(() => document.querySelector('.nav-btn[data-view="network"]').click());
    await app.page.locator("#edge-table-body tr", { hasText: "blank-region" }).click();
    await click(app, "#use-edge-region-btn");
    assert.equal((await drawer(app)).open, true, "nothing happens for a blank region");
    assert.equal(await app.value("#region"), "us-east-1");
    await click(app, "#edge-drawer-close");

    await app.page.locator("#edge-table-body tr", { hasText: "fra-2" }).click();
    await click(app, "#use-edge-region-btn");
    assert.equal(await app.value("#region"), "eu-central");
    assert.equal((await drawer(app)).open, false);
    assert.equal(await app.page.evaluate(() => document.querySelector('section.view[data-view="provision"]').hidden), false);
    assert.equal((await app.storage())["qvlt-desktop-view"], "provision");
    assert.deepEqual((await logEntries(app))[0], { text: "Preferred region set to eu-central", tone: "info" });
    await app.waitFor(async () => JSON.parse((await app.storage())["qvlt-desktop-state"]).form.region === "eu-central", "the saved region");
  } finally {
    await app.close();
  }
});

test("region suggestions: trimmed, unique, code-unit order; emptied on failure or without an address", async () => {
  const summary = {
    total: 3,
    active: 3,
    stale: 0,
    generated_at: null,
    stale_after: null,
    regions: [{ region: "alpha" }, { region: " Beta " }, { region: "Beta" }, { region: "" }, { region: "beta" }],
  };
  const source = { answer: summary };
  const app = await openPage(browser, { storage: saved(), scripts: { fetch_edge_summary: () => source.answer } });
  try {
    const options = () => app.page.evaluate(() => [...document.querySelectorAll("#region-list option")].map((o) => o.value));
    assert.deepEqual(await options(), ["Beta", "alpha", "beta"]);
    assert.deepEqual(app.calls("fetch_edge_summary"), [{ base_url: "http://127.0.0.1:18080" }]);
    source.answer = reject("request failed: refused");
    await app.page.clock.fastForward(299_000);
    await app.tick(1_000);
    assert.deepEqual(await options(), [], "a failed fetch empties the list");
    source.answer = summary;
    await type(app, "#cp-url", "http://127.0.0.1:18081/ ");
    await app.tick(500);
    assert.deepEqual(await options(), ["Beta", "alpha", "beta"], "an address edit refreshes once typing pauses");
    assert.deepEqual(app.calls("fetch_edge_summary").at(-1), { base_url: "http://127.0.0.1:18081/" });
    await type(app, "#cp-url", "");
    await app.tick(500);
    assert.deepEqual(await options(), []);
    assert.equal(app.calls("fetch_edge_summary").length, 3, "no request without an address");
    assert.deepEqual(
      (await logEntries(app)).filter((e) => /summary/i.test(e.text)),
      [],
      "nothing logged",
    );
  } finally {
    await app.close();
  }
});

test("typing in the address or token field refreshes the list once typing pauses, and again after a running one", async () => {
  const app = await openPage(browser, { storage: saved(), scripts: { fetch_edges: list(fleet) } });
  try {
    for (const text of ["a", "ad", "adm", "admi", "admin"]) {
      await type(app, "#admin-token", text);
      await app.tick(300);
    }
    assert.deepEqual(app.calls("fetch_edges"), [], "no half-typed token is sent");
    await app.tick(200);
    assert.deepEqual(app.calls("fetch_edges"), [{ base_url: "http://127.0.0.1:18080", admin_token: "admin" }]);

    app.script("fetch_edges", hold());
    await click(app, "#refresh-edges-btn");
    assert.equal(await app.text("#refresh-edges-btn"), "Refreshing...");
    await type(app, "#cp-url", "http://127.0.0.1:18090");
    await app.tick(500);
    assert.equal(app.calls("fetch_edges").length, 2, "the running fetch is not doubled");
    app.script("fetch_edges", list(fleet));
    await app.release("fetch_edges", list(fleet));
    assert.equal(app.calls("fetch_edges").length, 3, "the typed address is fetched when the running one ends");
    assert.deepEqual(app.calls("fetch_edges").at(-1), { base_url: "http://127.0.0.1:18090", admin_token: "admin" });
    assert.equal(await app.text("#refresh-edges-btn"), "Refresh");
  } finally {
    await app.close();
  }
});

test("the last-refreshed line: an unreadable or missing generated_at", async () => {
  for (const [fields, want, why] of [
    [{ generated_at: "12" }, "Last refreshed -- (stale after 2026-03-10T12:04:30Z)", "the browser would read 12 as a date"],
    [
      { generated_at: "", stale_after: "" },
      `Last refreshed ${new Date("2026-03-10T12:00:00Z").toLocaleString("en-US")} (0s ago)`,
      "the time of the answer",
    ],
  ]) {
    const app = await openPage(browser, { storage: withToken, scripts: { fetch_edges: list(fleet, fields) } });
    try {
      assert.equal((await view(app)).refreshed, want, why);
    } finally {
      await app.close();
    }
  }
});

// A fleet too large to lay out at once: edge i was last seen i seconds before the newest, so the
// sorted order is the order of the numbers.
const largeFleet = (count) =>
  Array.from({ length: count }, (_, i) =>
    edge({
      id: `big-${i}`,
      name: `edge-${String(i).padStart(4, "0")}`,
      region: `region-${i % 6}`,
      public_ip: `198.18.${i >> 8}.${i & 255}`,
      endpoint: `198.18.${i >> 8}.${i & 255}:51820`,
      last_seen: new Date(Date.parse("2026-03-10T11:59:00Z") - i * 1000).toISOString(),
    }),
  );

// The rendered rows: their aria-rowindex (2 for the first edge, after the header row) and names.
const renderedRows = (app) =>
  app.page.evaluate(() => ({
    count: Number(document.querySelector(".edge-table").getAttribute("aria-rowcount")),
    rows: [...document.querySelectorAll("#edge-table-body tr.edge-row")].map((row) => [
      Number(row.getAttribute("aria-rowindex")),
      row.cells[1].textContent,
    ]),
  }));

test("a large fleet: the body renders the rows in view; counts, scrolling, the drawer and CSV cover every edge", async () => {
  const fleetOf2000 = largeFleet(2000);
  const app = await openPage(browser, { storage: withToken, scripts: { fetch_edges: list(fleetOf2000) } });
  try {
    const first = await renderedRows(app);
    assert.equal(first.count, 2001, "the whole list counts, header row included");
    assert.ok(first.rows.length >= 20 && first.rows.length < 200, `${first.rows.length} rows rendered`);
    assert.deepEqual(first.rows.slice(0, 3), [
      [2, "edge-0000"],
      [3, "edge-0001"],
      [4, "edge-0002"],
    ]);
    assert.ok(
      first.rows.every(([index, name], i) => index === i + 2 && name === `edge-${String(i).padStart(4, "0")}`),
      "rows in list order",
    );
    assert.equal((await view(app)).summary, "Total 2000 | Active 2000 | Stale 0");

    // Scrolled to the end, the last edges are rendered in place of the first.
    await app.page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    let last;
    await app.waitFor(async () => {
      last = await renderedRows(app);
      return last.rows.at(-1)?.[1] === "edge-1999";
    }, "the last rows after scrolling");
    assert.ok(last.rows.length < 200);
    assert.ok(
      last.rows.every(([index], i) => i === 0 || index === last.rows[i - 1][0] + 1),
      "a window without gaps",
    );
    await app.page.locator("#edge-table-body tr", { hasText: "edge-1999" }).click();
    await app.settle();
    assert.deepEqual([(await drawer(app)).title, (await drawer(app)).fields[0]], ["edge-1999", "big-1999"]);
    await app.page.keyboard.press("Escape");

    await click(app, "#copy-edges-btn");
    const csv = (await clipboard(app)).split("\n");
    assert.equal(csv.length, 2001, "every edge is copied, not just the rendered rows");
    assert.ok(csv[2000].startsWith("big-1999,edge-1999,"));

    // A filter renders its own rows from the top of its list.
    await type(app, "#edge-filter", "region-5");
    const filtered = await renderedRows(app);
    assert.equal(filtered.count, 334);
    assert.equal((await view(app)).summary, "Showing 333 of 2000 | Active 333 | Stale 0");
    assert.ok(filtered.rows.every(([, name]) => Number(name.slice(5)) % 6 === 5));
  } finally {
    await app.close();
  }
});

test("a keystroke keeps the rows of edges still shown, at their new place and with their age now", async () => {
  const app = await openPage(browser, { storage: withToken, scripts: { fetch_edges: list(largeFleet(2000)) } });
  try {
    await app.page.evaluate(() => {
      window.__shownRows = new Map(
        [...document.querySelectorAll("#edge-table-body tr.edge-row")].map((row) => [row.cells[1].textContent, row]),
      );
    });
    await app.page.clock.runFor(59_000);
    await app.settle();
    // Edge 1 was second; edges 10 to 19, rendered too, follow it now.
    await type(app, "#edge-filter", "id:big-1");
    const shown = await renderedRows(app);
    assert.equal((await view(app)).summary, "Showing 1111 of 2000 | Active 1111 | Stale 0");
    assert.deepEqual(shown.rows.slice(0, 4), [
      [2, "edge-0001"],
      [3, "edge-0010"],
      [4, "edge-0011"],
      [5, "edge-0012"],
    ]);
    assert.ok(
      shown.rows.every(([index], i) => index === i + 2),
      "places follow the new list",
    );
    const kept = await app.page.evaluate(() =>
      ["edge-0001", "edge-0010"].map((name) => {
        const row = [...document.querySelectorAll("#edge-table-body tr.edge-row")].find((r) => r.cells[1].textContent === name);
        return { same: row === window.__shownRows.get(name), seen: row.cells[5].textContent };
      }),
    );
    const seen = (seconds) => `${new Date(Date.parse("2026-03-10T11:59:00Z") - seconds * 1000).toLocaleString("en-US")} (2m ago)`;
    assert.deepEqual(kept, [
      { same: true, seen: seen(1) },
      { same: true, seen: seen(10) },
    ]);
  } finally {
    await app.close();
  }
});

// A row kept unchanged by a keystroke keeps its measured height: measuring the rows again would
// lay the page out within the key's handler before the frame lays it out again.
test("a keystroke that keeps the rows in view measures none of them again", async () => {
  const app = await openPage(browser, { storage: withToken, scripts: { fetch_edges: list(largeFleet(2000)) } });
  try {
    await app.page.evaluate(() => {
      window.__rowsMeasured = 0;
      const measure = Element.prototype.getBoundingClientRect;
      Element.prototype.getBoundingClientRect = function () {
        if (this.matches("tr.edge-row")) window.__rowsMeasured += 1;
        return measure.call(this);
      };
    });
    // Each text keeps the edges on top, fewer of them below: the same rows, another height.
    for (const [text, count] of [
      ["edge-0", 1001],
      ["edge-00", 101],
    ]) {
      const before = await renderedRows(app);
      await type(app, "#edge-filter", text);
      const after = await renderedRows(app);
      assert.equal(after.count, count);
      assert.deepEqual(after.rows.slice(0, 10), before.rows.slice(0, 10), `${text}: the rows on top stay`);
      assert.equal(await app.page.evaluate(() => window.__rowsMeasured), 0, `${text}: no row measured again`);
    }
    // A new row is measured.
    await type(app, "#edge-filter", "edge-01");
    assert.ok((await app.page.evaluate(() => window.__rowsMeasured)) > 0, "the new rows are measured");
  } finally {
    await app.close();
  }
});

test("a list that arrives while the view is hidden is rendered when the view is shown", async () => {
  const app = await openPage(browser, {
    storage: { ...withToken, "qvlt-desktop-view": "provision" },
    scripts: { fetch_edges: list(fleet) },
  });
  try {
    assert.equal(app.calls("fetch_edges").length, 1, "the list is fetched whichever view is shown");
    assert.equal(
      await app.page.evaluate(() => document.querySelectorAll("#edge-table-body tr.edge-row").length),
      0,
      "no rows built while hidden",
    );
    await click(app, '.nav-btn[data-view="network"]');
    const shown = await view(app);
    assert.deepEqual(
      shown.rows.map((r) => r.cells[1]),
      ["fra-1", "<b>ams</b>", "nyc-1", "fra-2"],
    );
    assert.equal(shown.summary, "Total 4 | Active 1 | Stale 1");
    assert.equal(shown.regions, "Regions: eu-central (2) | EU-West (1) | us-east-1 (1)");
  } finally {
    await app.close();
  }
});
