// The control-plane address: local detection at start-up, the health check, the token fills.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, savedRecord, hold, reject, isProtectedForm } from "./harness.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const healthy = { health: "ok", ready: "ok", checks: null };
const answering =
  (...urls) =>
  ({ base_url }) =>
    urls.includes(base_url) ? healthy : reject(`request failed: ${base_url} refused`);
const withUrl = (cpUrl) => ({ "qvlt-desktop-state": savedRecord({ form: { cpUrl } }) });
const detections = async (app) => (await app.log()).filter((e) => e.text.includes("Control plane detected at"));

for (const { why, field, servers, want, probed } of [
  {
    why: "the field answers: nothing changes",
    field: "http://127.0.0.1:18080",
    servers: ["http://127.0.0.1:18080"],
    want: "http://127.0.0.1:18080",
    probed: ["http://127.0.0.1:18080", "http://localhost:8080", "http://localhost:18080"],
  },
  {
    why: "the field is silent: the first answering candidate in list order wins",
    field: "http://127.0.0.1:18080",
    servers: ["http://localhost:8080", "http://localhost:18080"],
    want: "http://localhost:8080",
    probed: ["http://127.0.0.1:18080", "http://localhost:8080", "http://localhost:18080"],
  },
  {
    why: "a trailing slash is its own candidate; the field keeps it when it answers",
    field: "http://localhost:18080/",
    servers: ["http://localhost:18080/", "http://localhost:18080"],
    want: "http://localhost:18080/",
    probed: ["http://localhost:18080/", "http://localhost:8080", "http://localhost:18080", "http://127.0.0.1:18080"],
  },
  {
    why: "nothing answers: nothing changes",
    field: "http://localhost:9999",
    servers: [],
    want: "http://localhost:9999",
    probed: ["http://localhost:9999", "http://localhost:8080", "http://localhost:18080", "http://127.0.0.1:18080"],
  },
  { why: "a remote address is never probed", field: "https://cp.example.com", servers: [], want: "https://cp.example.com", probed: [] },
  { why: "an empty field is never probed", field: "   ", servers: [], want: "   ", probed: [] },
])
  test(`detection: ${why}`, async () => {
    const app = await openPage(browser, { storage: withUrl(field), scripts: { check_health: answering(...servers) } });
    try {
      assert.deepEqual(
        app.calls("check_health").map((a) => a.base_url),
        probed,
      );
      assert.equal(await app.value("#cp-url"), want);
      const lines = await detections(app);
      if (want === field) assert.deepEqual(lines, []);
      else {
        assert.deepEqual(
          lines.map((e) => [e.text.replace(/^\[[^\]]*\] /, ""), e.tone]),
          [[`Control plane detected at ${want}`, "info"]],
        );
        await app.waitFor(
          async () => JSON.parse((await app.storage())["qvlt-desktop-state"] ?? "{}").form?.cpUrl === want,
          "the saved address",
        );
      }
    } finally {
      await app.close();
    }
  });

test("detection: probes run together; list order decides, not the order of the answers", async () => {
  const app = await openPage(browser, { wait: false, storage: withUrl("http://localhost:7000"), scripts: { check_health: hold() } });
  try {
    await app.waitFor(() => app.held("check_health").length === 4, "all four probes in flight at once");
    // Answers arrive last-first: 127.0.0.1 answers, then 18080, then 8080 fails, then the field fails.
    await app.release("check_health", reject("request failed: refused"));
    await app.release("check_health", reject("request failed: refused"));
    await app.release("check_health", healthy);
    await app.release("check_health", healthy);
    await app.started();
    assert.equal(await app.value("#cp-url"), "http://localhost:18080");
  } finally {
    await app.close();
  }
});

test("detection: a probe that never answers gives up after 3 seconds", async () => {
  const app = await openPage(browser, {
    wait: false,
    storage: withUrl("http://localhost:7000"),
    scripts: {
      check_health: ({ base_url }) =>
        base_url === "http://localhost:7000" ? hold() : base_url === "http://127.0.0.1:18080" ? healthy : reject("request failed: refused"),
    },
  });
  try {
    await app.waitForCall("check_health", 4);
    await app.tick(2_999, { slice: 2_999 });
    assert.deepEqual(app.calls("fetch_announcements"), [], "detection still waits");
    await app.tick(1, { slice: 1 });
    await app.started();
    assert.equal(await app.value("#cp-url"), "http://127.0.0.1:18080");
  } finally {
    await app.close();
  }
});

const lines = async (app) => (await app.log()).map((e) => [e.text.replace(/^\[[^\]]*\] /, ""), e.tone]).reverse();

for (const { why, answer, want } of [
  {
    why: "ok and ok with two checks: two info lines, in the answer's order",
    answer: { health: "ok", ready: "ok", checks: { postgres: "ok", redis: "ok" } },
    want: [
      ["Health: ok, Ready: ok", "info"],
      ["Checks: postgres:ok, redis:ok", "info"],
    ],
  },
  {
    why: "any other readiness warns",
    answer: { health: "ok", ready: "degraded", checks: null },
    want: [["Health: ok, Ready: degraded", "warn"]],
  },
  {
    why: "readiness is compared case-sensitively",
    answer: { health: "ok", ready: "OK", checks: {} },
    want: [["Health: ok, Ready: OK", "warn"]],
  },
  {
    why: "an unhealthy server with readiness text",
    answer: { health: "error", ready: "starting", checks: { db: "down" } },
    want: [
      ["Health: error, Ready: starting", "warn"],
      ["Checks: db:down", "warn"],
    ],
  },
  {
    why: "a failure logs the raw error and sets the pill",
    answer: reject("control plane url is required"),
    want: [["Health check failed: control plane url is required", "error"]],
  },
])
  test(`health check: ${why}`, async () => {
    const app = await openPage(browser, { storage: withUrl("https://cp.example.com/") });
    try {
      await app.click("#clear-log-btn");
      app.script("check_health", answer);
      await app.click("#health-btn");
      assert.deepEqual(await lines(app), want);
      assert.deepEqual(app.calls("check_health").at(-1), { base_url: "https://cp.example.com/" }, "the text as typed");
      const failed = want[0][1] === "error";
      assert.equal(await app.text("#status-pill"), failed ? "Health failed" : "Disconnected");
    } finally {
      await app.close();
    }
  });

for (const { why, stored, env, want, saved } of [
  {
    why: "an empty field is filled trimmed and saved protected",
    stored: "",
    env: "  admin-env-secret  ",
    want: "admin-env-secret",
    saved: true,
  },
  { why: "a field of blanks counts as empty", stored: "   ", env: "admin-env-secret", want: "admin-env-secret", saved: true },
  { why: "a filled field is not overwritten", stored: "admin-stored", env: "admin-env-secret", want: "admin-stored", saved: false },
  { why: "a blank environment value changes nothing", stored: "", env: "   ", want: "", saved: false },
  { why: "a failure changes nothing", stored: "", env: reject("env failed"), want: "", saved: false },
])
  test(`token fill: ${why}`, async () => {
    const app = await openPage(browser, {
      storage: {
        "qvlt-desktop-state": savedRecord({
          form: { cpUrl: "https://cp.example.com", adminToken: stored, enrollmentToken: stored.replace("admin", "enroll") },
        }),
      },
      scripts: { get_admin_token: env, get_enrollment_token: typeof env === "string" ? env.replace("admin", "enroll") : env },
    });
    try {
      assert.equal(await app.value("#admin-token"), want);
      assert.equal(await app.value("#enrollment-token"), want.replace("admin", "enroll"));
      const asked = ["get_admin_token", "get_enrollment_token"].map((cmd) => app.journal.findIndex((e) => e.cmd === cmd));
      if (stored.trim() === "") assert.ok(asked[0] >= 0 && asked[0] < asked[1], "admin token first, then the enrollment token");
      else assert.deepEqual(asked, [-1, -1], "a filled field asks nothing");
      if (saved) {
        await app.waitFor(async () => {
          const record = JSON.parse((await app.storage())["qvlt-desktop-state"]);
          return isProtectedForm(record.form.adminToken) && isProtectedForm(record.form.enrollmentToken);
        }, "the protected save");
        assert.ok(!JSON.stringify(await app.storage()).includes("env-secret"));
      }
      assert.equal(
        (await app.log()).some((e) => e.text.includes("env")),
        false,
        "nothing logged",
      );
    } finally {
      await app.close();
    }
  });
