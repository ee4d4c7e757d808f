// Portal sign-in, enrollment-token issue, billing and portal addresses in Chromium, on the fake
// bridge and the fake clock.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, reject } from "./harness.js";
import { saved, at, click, type, logEntries, logTexts } from "./connect_fixtures.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const session = (extra = {}) => ({ accessToken: "portal-token-one", expiresAt: at(3_600_000), email: "ops@quorvelt.test", ...extra });
const line = (app) => app.text("#portal-session-status");
const buttons = async (app) => ({
  signIn: await app.page.locator("#portal-signin-btn").isDisabled(),
  signOut: await app.page.locator("#portal-signout-btn").isDisabled(),
  issue: await app.page.locator("#portal-issue-enrollment-btn").isDisabled(),
});

for (const row of [
  { why: "blank address", cpUrl: "  ", email: "a@b.test", line: "Portal session: missing control plane url" },
  { why: "blank e-mail", cpUrl: "http://127.0.0.1:18080", email: "   ", line: "Portal session: enter an email address" },
]) {
  test(`sign-in sends nothing: ${row.why}`, async () => {
    const app = await openPage(browser, { storage: saved() });
    try {
      await type(app, "#cp-url", row.cpUrl);
      await type(app, "#portal-email", row.email);
      await click(app, "#portal-signin-btn");
      assert.equal(await line(app), row.line);
      assert.equal(app.calls("portal_login_dev").length, 0);
    } finally {
      await app.close();
    }
  });
}

test("sign-in: session with the typed e-mail, e-mail field filled, token issued silently", async () => {
  const app = await openPage(browser, {
    storage: saved({ form: { cpUrl: "http://127.0.0.1:18080///" } }),
    scripts: {
      portal_login_dev: { access_token: " portal-token-one ", expires_at: at(7_200_000), user: null },
      portal_issue_enrollment_token: { token: " enroll-issued ", expires_at: at(1_800_000) },
    },
  });
  try {
    await type(app, "#portal-email", " ops@quorvelt.test ");
    await click(app, "#portal-signin-btn");
    assert.deepEqual(app.calls("portal_login_dev"), [{ base_url: "http://127.0.0.1:18080", email: "ops@quorvelt.test" }]);
    assert.deepEqual(app.calls("portal_issue_enrollment_token"), [{ base_url: "http://127.0.0.1:18080", user_token: "portal-token-one" }]);
    assert.equal(await app.value("#email"), "ops@quorvelt.test");
    assert.equal(await app.value("#enrollment-token"), "enroll-issued");
    assert.equal(await line(app), "Portal session: token issued (expires in 30m)");
    assert.deepEqual(await buttons(app), { signIn: true, signOut: false, issue: false });
    const texts = await logTexts(app);
    assert.ok(texts.includes("Portal signed in as ops@quorvelt.test"));
    assert.ok(texts.includes("Enrollment token issued from portal session"));
    assert.ok(!texts.join("\n").includes("portal-token-one") && !texts.join("\n").includes("enroll-issued"));
    // A reload shows the stored session with its expiry.
    await app.reload();
    assert.equal(await line(app), "Portal session: ops@quorvelt.test (in 2h)");
  } finally {
    await app.close();
  }
});

test("sign-in: a filled enrollment token and registration e-mail stay; a blank access token signs nobody in", async () => {
  const app = await openPage(browser, {
    storage: saved({ form: { enrollmentToken: "kept-token", email: "kept@quorvelt.test" } }),
    scripts: { portal_login_dev: { access_token: "portal-token-one", expires_at: "", user: { email: "server@quorvelt.test" } } },
  });
  try {
    await type(app, "#portal-email", "typed@quorvelt.test");
    await click(app, "#portal-signin-btn");
    assert.equal(await line(app), "Portal session: server@quorvelt.test");
    assert.equal(await app.value("#email"), "kept@quorvelt.test");
    assert.equal(app.calls("portal_issue_enrollment_token").length, 0);
    app.script("portal_login_dev", { access_token: "  ", expires_at: "", user: null });
    await click(app, "#portal-signout-btn");
    assert.ok((await logTexts(app)).includes("Signed out of portal session."));
    await click(app, "#portal-signin-btn");
    assert.equal(await line(app), "Portal session: Error: Missing access token");
    assert.deepEqual(await buttons(app), { signIn: false, signOut: true, issue: true });
    assert.ok((await logEntries(app)).some((e) => e.text === "Portal sign-in failed: Error: Missing access token" && e.tone === "error"));
  } finally {
    await app.close();
  }
});

test("a stored session past its expiry is cleared at start-up; one without expiry stays", async () => {
  let app = await openPage(browser, { storage: saved({ portal: session({ expiresAt: at(-1) }) }) });
  try {
    assert.equal(await line(app), "Portal session: signed out");
    assert.ok((await logTexts(app)).includes("Portal session expired; sign in again."));
    assert.equal(JSON.parse((await app.storage())["qvlt-desktop-state"]).portal, null);
  } finally {
    await app.close();
  }
  app = await openPage(browser, { storage: saved({ portal: session({ expiresAt: "", email: "" }) }) });
  try {
    assert.equal(await line(app), "Portal session: signed in");
  } finally {
    await app.close();
  }
});

for (const row of [
  {
    why: "403 clears the session, no banner",
    error: 'enrollment token failed: 403 Forbidden {"error":{"code":"forbidden","message":"Session revoked"}}',
    line: "Portal session: Session revoked",
    banner: null,
    signedOut: true,
  },
  {
    why: "402 with a code and a message shows the banner",
    error: 'enrollment token failed: 402 Payment Required {"error":{"code":"payment_required","message":"Upgrade needed"}}',
    line: "Portal session: Upgrade needed",
    banner: "Upgrade needed (payment_required)",
    signedOut: false,
  },
  {
    why: "402 with an empty body",
    error: "enrollment token failed: 402 Payment Required ",
    line: "Portal session: enrollment token failed: 402 Payment Required ",
    banner: "Subscription required",
    signedOut: false,
  },
]) {
  test(`token issue refused: ${row.why}`, async () => {
    const app = await openPage(browser, {
      storage: saved({ portal: session() }),
      scripts: { portal_issue_enrollment_token: reject(row.error) },
    });
    try {
      await click(app, "#portal-issue-enrollment-btn");
      assert.equal(await line(app), row.line);
      assert.equal(await app.attr("#paywall-banner", "hidden"), row.banner === null ? "" : null);
      if (row.banner) assert.equal(await app.text("#paywall-title"), row.banner);
      assert.equal((await buttons(app)).signIn, !row.signedOut);
      assert.ok((await logEntries(app)).some((e) => e.text.startsWith("Enrollment token failed: ") && e.tone === "error"));
    } finally {
      await app.close();
    }
  });
}

test("a token answer whose expiry does not parse: no suffix", async () => {
  const app = await openPage(browser, {
    storage: saved({ portal: session() }),
    scripts: { portal_issue_enrollment_token: { token: "enroll-2", expires_at: "tomorrow" } },
  });
  try {
    await click(app, "#portal-issue-enrollment-btn");
    assert.equal(await line(app), "Portal session: token issued");
  } finally {
    await app.close();
  }
});

const opened = (app) => app.calls("open_external").map((args) => args.url);

for (const row of [
  {
    why: "a valid session opens the billing portal",
    storage: saved({ portal: session() }),
    billing: "https://billing.stripe.test/session/1 ",
    opened: ["https://billing.stripe.test/session/1"],
    log: ["Opened Stripe billing portal", "info"],
  },
  {
    why: "401 clears the session and opens the website billing page",
    storage: saved({ portal: session() }),
    billing: reject("billing portal failed: 401 Unauthorized "),
    opened: ["http://localhost:3000/billing"],
    log: ["Stripe portal unavailable, falling back to website billing: billing portal failed: 401 Unauthorized ", "warn"],
    signedOut: true,
  },
  {
    why: "an answer that is not a web address is never opened",
    storage: saved({ portal: session() }),
    billing: "file:///C:/Windows/System32/calc.exe",
    opened: ["http://localhost:3000/billing"],
    log: ["Stripe portal unavailable, falling back to website billing: billing portal url is not an http or https address", "warn"],
  },
  {
    why: "without a session the billing page opens and nothing is logged",
    storage: saved(),
    billing: "https://unused.test",
    opened: ["http://localhost:3000/billing"],
    calls: 0,
  },
]) {
  test(`open billing: ${row.why}`, async () => {
    const app = await openPage(browser, { storage: row.storage, scripts: { portal_billing_portal: row.billing } });
    try {
      await click(app, "#open-billing-btn");
      assert.deepEqual(opened(app), row.opened);
      if (row.calls !== undefined) assert.equal(app.calls("portal_billing_portal").length, row.calls);
      const entries = await logEntries(app);
      if (row.log)
        assert.ok(
          entries.some((e) => e.text === row.log[0] && e.tone === row.log[1]),
          row.log[0],
        );
      else assert.deepEqual(entries, []);
      if (row.signedOut) assert.equal(await line(app), "Portal session: signed out");
    } finally {
      await app.close();
    }
  });
}

for (const row of [
  { why: "api. host", cpUrl: "https://api.quorvelt.test:8443/x", portal: null, want: "https://quorvelt.test/app#enrollment" },
  {
    why: "the environment's address wins, trailing slashes removed",
    cpUrl: "https://api.quorvelt.test",
    portal: "https://portal.quorvelt.test//",
    want: "https://portal.quorvelt.test/app#enrollment",
  },
  {
    why: "an environment address that is no web address is ignored",
    cpUrl: "https://cp.quorvelt.test",
    portal: "javascript:alert(1)",
    want: "https://quorvelt.test/app#enrollment",
  },
  { why: "an unparsable address falls back to the website", cpUrl: "not a url", portal: null, want: "https://quorvelt.com/app#enrollment" },
]) {
  test(`portal address: ${row.why}`, async () => {
    const app = await openPage(browser, { storage: saved({ form: { cpUrl: row.cpUrl } }), scripts: { get_portal_url: row.portal } });
    try {
      await click(app, "#open-enrollment-portal-btn");
      assert.deepEqual(opened(app), [row.want]);
      // The first answer stays for the page's life.
      await type(app, "#cp-url", "https://api.other.test");
      await click(app, "#open-enrollment-portal-btn");
      assert.equal(opened(app)[1], row.want);
    } finally {
      await app.close();
    }
  });
}
