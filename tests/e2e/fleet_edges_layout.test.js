// The real program with the local control plane serving a fleet: the edge table fits its card
// without a horizontal scroll bar at the program's own window size and just above the one-column
// switch, with the fallback fonts (the tests have no network for the web fonts); and the edge drawer
// keeps the keyboard focus while it is open, in the program's own engine.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildDir, tempDir, waitFor } from "./harness.js";
import { startBeside } from "./fixtures.js";

let app;
let program;
let api;

before(async () => {
  const seed = async ({ api }) => {
    const seeded = await fetch(`${api}/dev/edges/seed`, { method: "POST", body: JSON.stringify({ count: 300 }) });
    assert.equal(seeded.status, 200);
  };
  app = await startBeside({ seed });
  ({ program, api } = app);
});

after(() => app?.stop());

// Changes a field as the user does, so the page's own handlers run.
const setField = (id, value) =>
  program.evaluate(`(() => {
  const field = document.getElementById(${JSON.stringify(id)});
  field.value = ${JSON.stringify(value)};
  field.dispatchEvent(new Event("input", { bubbles: true }));
  return true;
})()`);

test("the edge table needs no horizontal scroll bar at 1120x720 and 981x720", async () => {
  await setField("cp-url", api);
  await setField("admin-token", "dev-admin-token");
  await program.evaluate(`document.querySelector('.nav-btn[data-view="network"]').click()`);
  const names = (await (await fetch(`${api}/v1/edges`, { headers: { "X-Admin-Token": "dev-admin-token" } })).json()).edges.map(
    (e) => e.name,
  );
  // Rows of this fleet alone, and its count.
  await waitFor(
    () =>
      program.evaluate(`(() => {
        const shown = [...document.querySelectorAll("#edge-table-body tr.edge-row")].map((row) => row.cells[1].textContent);
        const names = new Set(${JSON.stringify(names)});
        return shown.length > 0 && shown.every((name) => names.has(name)) &&
          document.getElementById("edge-summary").textContent.startsWith("Total 300 |");
      })()`),
    { what: "this fleet's rows", timeout: 30_000 },
  );

  const session = await program.page();
  const shots = tempDir("qvlt-edge-table-");
  for (const [width, height, emulate] of [
    [1120, 720, false],
    [981, 720, true],
  ]) {
    if (emulate) await session.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });
    const boxes = await waitFor(
      () =>
        program.evaluate(`(() => {
      if (window.innerWidth !== ${width}) return null;
      const table = document.querySelector(".edge-table");
      const scroller = table.closest(".table-scroll");
      return {
        table: [table.scrollWidth, table.clientWidth],
        scroller: [scroller.scrollWidth, scroller.clientWidth],
        rows: table.querySelectorAll("tr.edge-row").length,
      };
    })()`),
      { what: `a ${width} px wide page` },
    );
    const why = `${width}x${height}: ${JSON.stringify(boxes)}`;
    assert.ok(boxes.rows > 0, why);
    assert.ok(boxes.table[0] <= boxes.table[1], `the table is wider than its box at ${why}`);
    assert.ok(boxes.scroller[0] <= boxes.scroller[1], `the table's card scrolls sideways at ${why}`);
    const shot = await session.send("Page.captureScreenshot", { format: "png" });
    writeFileSync(join(shots, `network-${width}x${height}.png`), Buffer.from(shot.data, "base64"));
  }
  await session.send("Emulation.clearDeviceMetricsOverride");
  console.log(`screenshots of the edge table: ${shots}`);
});

// One key as the keyboard sends it, through the DevTools port.
async function press(session, key, { shift = false } = {}) {
  const codes = { Tab: 9, Escape: 27, Enter: 13 };
  const event = { key, code: key, windowsVirtualKeyCode: codes[key], modifiers: shift ? 8 : 0 };
  await session.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...event });
  await session.send("Input.dispatchKeyEvent", { type: "keyUp", ...event });
}

const focused = () =>
  program.evaluate(`(() => {
  const active = document.activeElement;
  if (document.getElementById("edge-drawer").contains(active)) return "drawer:" + active.id;
  if (active.matches("tr.edge-row")) return "row:" + active.cells[1].textContent;
  return active.id || active.tagName;
})()`);

test("the drawer keeps the keyboard focus in the program's engine, and gives it back to its row", async () => {
  await program.evaluate(`document.querySelector('.nav-btn[data-view="network"]').click()`);
  const name = await waitFor(() => program.evaluate(`document.querySelector("#edge-table-body tr.edge-row")?.cells[1].textContent`), {
    what: "an edge row",
  });
  const session = await program.page();
  await program.evaluate(`(document.querySelector("#edge-table-body tr.edge-row").focus(), true)`);
  await press(session, "Enter");
  await waitFor(async () => (await focused()) === "drawer:edge-drawer-close", { what: "the focus in the open drawer" });
  const seen = [];
  for (let i = 0; i < 8; i++) {
    await press(session, "Tab");
    seen.push(await focused());
  }
  for (let i = 0; i < 8; i++) {
    await press(session, "Tab", { shift: true });
    seen.push(await focused());
  }
  assert.deepEqual(
    seen.filter((where) => !where.startsWith("drawer:")),
    [],
    `Tab and Shift+Tab stay in the drawer: ${seen.join(", ")}`,
  );
  assert.equal(await program.evaluate(`document.querySelector(".app").inert`), true, "the page behind is inert");
  await press(session, "Escape");
  await waitFor(async () => !(await program.evaluate(`document.getElementById("edge-drawer").classList.contains("is-open")`)), {
    what: "the drawer closed",
  });
  assert.equal(await focused(), `row:${name}`);
});
