// The real program with the local development control plane: an announcement published there
// appears in the page, and a critical one reaches the desktop's notification server.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { join } from "node:path";
import { buildDir, startDesktop, startProgram, waitFor, startControlPlane } from "./harness.js";

let desktop;
let program;
let controlPlane;
let api;

async function control(method, path, body) {
  const response = await fetch(`${api}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(response.ok, `${method} ${path}: ${response.status}`);
  return response.json().catch(() => null);
}

before(async () => {
  ({ child: controlPlane, api } = await startControlPlane());
  desktop = await startDesktop();
  program = await startProgram(desktop);
  await program.ready();
  await waitFor(() => program.evaluate("document.body.dataset.ready === 'true'"), { what: "the end of start-up", timeout: 60_000 });
});

after(async () => {
  if (program) await program.stop();
  if (desktop) await desktop.stop();
  if (controlPlane && controlPlane.exitCode === null) controlPlane.kill("SIGTERM");
});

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
  await control("PUT", "/dev/announcements", {
    announcements: [
      { id: "incident-1", title, message: "Edge fra-1 is down", level: "critical" },
      { id: "note-1", title: "New region", message: "Stockholm is open", level: "info" },
    ],
  });
  // Quiet hours follow the machine's clock; an empty window keeps them out of this test.
  await setField("announcement-quiet-start", "12:00", "change");
  await setField("announcement-quiet-end", "12:00", "change");
  const before = desktop.notifications().length;
  await setField("cp-url", api, "input");

  const cards = await waitFor(
    () =>
      program.evaluate(`(() => {
    const items = [...document.querySelectorAll("#announcement-list .announcement-item")];
    return items.length === 2 && items.map((card) => [card.className, card.querySelector("strong").textContent]);
  })()`),
    { what: "the announcement cards" },
  );
  assert.deepEqual(cards, [
    ["announcement-item critical", title],
    ["announcement-item info", "New region"],
  ]);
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

  const requests = await control("GET", "/dev/requests");
  const list = Array.isArray(requests) ? requests : requests.requests;
  assert.ok(
    list.some((r) => r.method === "GET" && r.target === "/v1/announcements?limit=3"),
    "the page asked the control plane",
  );
});
