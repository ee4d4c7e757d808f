// Texts from a server far longer than any screen, in Chromium on the fake bridge: the page shows
// them cut, reads the status and the error object from the whole text, and keeps answering.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { launchBrowser, openPage, reject } from "./harness.js";
import { saved, click, logTexts } from "./connect_fixtures.js";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser.close());

const mebibytes = 50 * 1024 * 1024;
const failed = "pairing start failed: 500 Internal Server Error ";
const ellipsis = "\u2026";

for (const row of [
  { why: "a 50 MiB text body", body: "A".repeat(mebibytes), status: null },
  {
    why: "a 1 MiB JSON error body: its message from the whole text",
    body: `{"error":{"code":"overloaded","message":"Try again later"},"trace":"${"t".repeat(1024 * 1024)}"}`,
    status: "Activation failed: Try again later",
  },
])
  test(`a long answer to Start pairing (${row.why}) is shown cut and the page keeps answering`, async () => {
    const app = await openPage(browser, { storage: saved(), scripts: { pairing_start: reject(`${failed}${row.body}`) } });
    try {
      const limit = await app.page.evaluate(async () => (await import("/page/constants.js")).shownTextLimit);
      await click(app, "#pairing-start-btn");
      await app.waitFor(async () => (await app.text("#pairing-status")).startsWith("Activation failed"), "the failure shown");
      const status = await app.text("#pairing-status");
      if (row.status) assert.equal(status, row.status);
      else {
        assert.equal(status, `Activation failed: ${failed}${row.body}`.slice(0, limit) + ellipsis);
      }
      const entry = (await logTexts(app)).find((text) => text.startsWith("Pairing start failed: "));
      assert.ok(entry, "the failure is logged");
      assert.ok(entry.length <= limit + 1, `the log line is cut (${entry.length} characters)`);
      if (!row.status) assert.ok(entry.endsWith(ellipsis));
      const longest = await app.page.evaluate(() =>
        Math.max(...[...document.querySelectorAll("body *")].map((e) => (e.childElementCount === 0 ? e.textContent.length : 0))),
      );
      assert.ok(longest <= limit + 64, `no element holds the whole text (longest ${longest})`);
      // Still answering: a timer of the page runs and a control works.
      await app.tick(30_000);
      assert.equal(await app.page.evaluate(() => document.body.dataset.ready), "true");
      await click(app, "#health-btn");
      assert.ok((await logTexts(app)).some((text) => text.startsWith("Health check failed")));
    } finally {
      await app.close();
    }
  });
