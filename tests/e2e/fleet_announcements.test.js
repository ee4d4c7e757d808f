// The real program with the local development control plane: an announcement published there
// appears in the page, and a critical one reaches the desktop's notification server.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { waitFor } from "./harness.js";
import { startBeside } from "./fixtures.js";

let app;
let desktop;
let program;

before(async () => {
  app = await startBeside();
  ({ desktop, program } = app);
});

after(() => app?.stop());

// Changes a field as the user does, so the page's own handlers run.
const setField = (id, value, event) =>
  program.evaluate(`(() => {
  const field = document.getElementById(${JSON.stringify(id)});
  field.value = ${JSON.stringify(value)};
  field.dispatchEvent(new Event(${JSON.stringify(event)}, { bubbles: true }));
  return true;
})()`);

test("an announcement from the control plane appears, and a critical one is notified", async () => {
  const title = "Maintenance <b>tonight</b>";
  await app.dev("PUT", "/dev/announcements", {
    announcements: [
      { id: "incident-1", title, message: "Edge fra-1 is down", level: "critical" },
      { id: "note-1", title: "New region", message: "Stockholm is open", level: "info" },
    ],
  });
  // Quiet hours follow the machine's clock; an empty window keeps them out of this test.
  await setField("announcement-quiet-start", "12:00", "change");
  await setField("announcement-quiet-end", "12:00", "change");
  const before = desktop.notifications().length;
  // The page's own refresh after the first-run address's pause, as after typing it.
  await setField("cp-url", app.api, "input");

  // The cards of these two announcements, whatever was shown before.
  const want = [
    ["announcement-item critical", title],
    ["announcement-item info", "New region"],
  ];
  const cards = await waitFor(
    async () => {
      const shown = await program.evaluate(`[...document.querySelectorAll("#announcement-list .announcement-item")]
        .map((card) => [card.className, card.querySelector("strong").textContent])`);
      return JSON.stringify(shown) === JSON.stringify(want) && shown;
    },
    { what: "the two announcement cards" },
  );
  assert.deepEqual(cards, want);
  assert.equal(await program.evaluate("document.getElementById('announcement-badge').textContent"), "Critical (2)");
  assert.equal(await program.evaluate("document.querySelectorAll('#announcement-list b').length"), 0, "the title stays text");

  const shown = await waitFor(
    () =>
      desktop
        .notifications()
        .slice(before)
        .find((n) => n.summary.includes("tonight")),
    { what: "the notification" },
  );
  assert.equal(shown.summary, `[CRITICAL] ${title}`);
  assert.equal(shown.body, "Edge fra-1 is down");
  assert.equal(desktop.notifications().slice(before).length, 1, "only the critical one");

  const list = await app.controlPlane.requests();
  assert.ok(
    list.some((r) => r.method === "GET" && r.target === "/v1/announcements?limit=3"),
    "the page asked the control plane",
  );
});
