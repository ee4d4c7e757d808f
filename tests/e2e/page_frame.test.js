// The page's frame in the program's own engine, beside the local control plane (whose announcements
// push the Tunnel card far down the Overview): the sidebar's status stays on screen beside Connect
// in the two-column layout, each block plays its entrance once, and the keyboard reaches what it
// must (the activity log's scrolling, the focus after an announcement is acknowledged).
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor, buildDir } from "./harness.js";
import { startBeside } from "./fixtures.js";

let app;
let program;

// The local control plane's own two announcements, each with its acknowledgement button.
const seededTitles = ["Local control plane", "Singapore maintenance"];

before(async () => {
  app = await startBeside();
  ({ program } = app);
  await waitFor(
    () =>
      program.evaluate(`(() => {
        const cards = [...document.querySelectorAll("#announcement-list .announcement-item")];
        return JSON.stringify(cards.map((card) => card.querySelector("strong").textContent).sort()) === ${JSON.stringify(JSON.stringify(seededTitles))}
          && cards.every((card) => card.querySelector(".announcement-actions button"));
      })()`),
    { what: "the control plane's two announcements, each to acknowledge" },
  );
  await settled();
});

after(() => app?.stop());

// Every animation of the page has ended, and two frames have been drawn since.
function settled() {
  return program.evaluate(`(async () => {
    await Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => null)));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return true;
  })()`);
}

// Shows a view as its navigation button does, and tells at once which blocks play their entrance
// and which of the view's blocks are not yet whole.
function showView(view) {
  return program.evaluate(`(() => {
    document.querySelector('.nav-btn[data-view="${view}"]').click();
    const entrances = document.getAnimations().filter((animation) => animation.animationName === "rise" && animation.playState !== "finished");
    const section = document.querySelector('section.view[data-view="${view}"]');
    const faint = [...section.querySelectorAll(".card-columns, .card")].filter((block) => getComputedStyle(block).opacity !== "1");
    return {
      playing: entrances.map((animation) => animation.effect.target.classList[animation.effect.target.classList.length - 1]).sort(),
      faint: faint.map((block) => block.className),
    };
  })()`);
}

// Screenshots as test output, beside those of the page's look.
async function shot(name) {
  const shots = join(buildDir, "screenshots");
  mkdirSync(shots, { recursive: true });
  const { data } = await (await program.page()).send("Page.captureScreenshot", { format: "png" });
  writeFileSync(join(shots, `${name}-720.png`), Buffer.from(data, "base64"));
}

async function atWidth(width, work) {
  const session = await program.page();
  if (width !== 1120) await session.send("Emulation.setDeviceMetricsOverride", { width, height: 720, deviceScaleFactor: 1, mobile: false });
  try {
    await waitFor(() => program.evaluate(`window.innerWidth === ${width}`), { what: `a ${width} px wide page` });
    await work();
  } finally {
    if (width !== 1120) await session.send("Emulation.clearDeviceMetricsOverride");
    await program.evaluate(`(window.scrollTo(0, 0), true)`);
  }
}

// Start-up showed Provision (a first start). Each row shows a view and says which blocks play their
// entrance then; a view whose blocks play none is whole at once.
test("each block plays its entrance the first time it is shown, and not at later switches", async () => {
  const rows = [
    ["overview", ["announcement-panel", "overview-cards", "preferences-card"], "first shown since the page loaded"],
    ["provision", [], "shown at start-up, so already entered"],
    ["network", ["edge-card"], "first shown"],
    ["overview", [], "shown before"],
    ["logs", ["log-card"], "first shown"],
    ["network", [], "shown before"],
    ["provision", [], "shown before, twice"],
  ];
  const seen = [];
  for (const [view, , why] of rows) {
    const shown = await showView(view);
    seen.push({ why, view, ...shown });
    await settled();
  }
  assert.deepEqual(
    seen,
    rows.map(([view, playing, why], i) => ({ why, view, playing, faint: playing.length === 0 ? [] : seen[i].faint })),
  );
});

// Connect sits far down the Overview, under the announcements: scrolled so that it is wholly on
// screen, the status pill is too, in two columns; in one column the sidebar, status card included,
// stays above the content.
for (const [width, pillInView, why] of [
  [1120, true, "the window's own size: the status card stays in view"],
  [981, true, "just above the one-column switch: the same"],
  [900, false, "one column: the status card scrolls away with the page, as before"],
])
  test(`the status pill beside Connect at ${width} x 720: ${why}`, async () => {
    await atWidth(width, async () => {
      await showView("overview");
      await settled();
      const boxes = await program.evaluate(`(async () => {
        document.getElementById("connect-btn").scrollIntoView({ block: "center" });
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const box = (id) => { const { top, bottom } = document.getElementById(id).getBoundingClientRect(); return { top, bottom }; };
        return { scrolled: scrollY, height: innerHeight, connect: box("connect-btn"), pill: box("status-pill") };
      })()`);
      await shot(`frame-connect-${width}`);
      const inView = ({ top, bottom }) => top >= 0 && bottom <= boxes.height;
      assert.ok(boxes.scrolled > 0, `Connect is below the first screen: ${JSON.stringify(boxes)}`);
      assert.ok(inView(boxes.connect), `Connect wholly on screen: ${JSON.stringify(boxes)}`);
      assert.equal(inView(boxes.pill), pillInView, `the status pill on screen: ${JSON.stringify(boxes)}`);
    });
  });

// One key as the keyboard sends it, through the DevTools port; Enter with its character, which is
// what activates a button.
async function press(key) {
  const codes = { Tab: 9, Enter: 13, PageDown: 34 };
  const event = { key, code: key, windowsVirtualKeyCode: codes[key], modifiers: 0 };
  const session = await program.page();
  if (key === "Enter") await session.send("Input.dispatchKeyEvent", { type: "keyDown", text: "\r", ...event });
  else await session.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...event });
  await session.send("Input.dispatchKeyEvent", { type: "keyUp", ...event });
}

const focused = () =>
  program.evaluate(`(() => {
    const active = document.activeElement;
    const card = active.closest(".announcement-item");
    if (card) return card.querySelector("strong").textContent + ": " + active.textContent;
    return active.id || active.className || active.tagName;
  })()`);

test("the keyboard scrolls the activity log, and acknowledging goes on to the next card, then to the panel", async () => {
  await showView("logs");
  await program.evaluate(`(async () => {
    const { writeLog } = await import("/page/log.js");
    for (let i = 1; i <= 40; i += 1) writeLog("entry " + i);
    document.getElementById("clear-log-btn").focus();
    return true;
  })()`);
  await press("Tab");
  assert.equal(await focused(), "log", "the log is the Tab stop after Clear");
  await press("PageDown");
  await waitFor(() => program.evaluate(`document.querySelector(".log").scrollTop > 0`), { what: "the log scrolled by PageDown" });

  await showView("overview");
  const titles = await program.evaluate(`[...document.querySelectorAll("#announcement-list .announcement-item")]
    .filter((card) => card.querySelector(".announcement-actions button")).map((card) => card.querySelector("strong").textContent)`);
  assert.equal(titles.length, 2, `two cards to acknowledge: ${titles}`);
  await program.evaluate(`(document.querySelector("#announcement-list .announcement-actions button").focus(), true)`);
  const seen = [];
  for (let i = 0; i < 2; i += 1) {
    await press("Enter");
    seen.push(await focused());
  }
  assert.deepEqual(seen, [`${titles[1]}: Acknowledge 24h`, "announcement-panel"]);
});
