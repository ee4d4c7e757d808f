// The page as the real program shows it, at the window's own 1120 x 720 and at 981 x 720 (just
// above the one-column layout), with the fallback fonts (the web fonts are out of reach here):
// checked by boxes, not pixels, with a screenshot of each view saved as test output under
// <build>/screenshots/. Then the program's own confirmation box, found by its title in the X tree
// and answered through the X client as a user would.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildDir } from "./harness.js";
import { startBeside, programWindows, answerQuestionBox } from "./fixtures.js";

const screenshots = join(buildDir, "screenshots");
const views = ["overview", "provision", "network", "logs"];

let app;
let desktop;
let program;

before(async () => {
  app = await startBeside();
  ({ desktop, program } = app);
  mkdirSync(screenshots, { recursive: true });
});

after(() => app?.stop());

// Shows a view and waits until its entrance animations are over, so boxes are where they rest.
async function show(view) {
  await program.evaluate(`(async () => {
    document.querySelector('.nav-btn[data-view="${view}"]').click();
    await Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => null)));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return true;
  })()`);
}

// What the boxes say about the view on screen.
const measure = `(() => {
  const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
  const rect = (element) => element.getBoundingClientRect();
  const buttons = [...document.querySelectorAll(".topbar-actions button")].filter(shown);
  const title = document.getElementById("view-title");
  const inputs = [...document.querySelectorAll("input, select, textarea")]
    .filter((input) => shown(input) && input.type !== "checkbox" && input.closest(".card"));
  const outside = inputs.filter((input) => {
    const box = rect(input);
    const card = rect(input.closest(".card"));
    return box.left < card.left - 0.5 || box.right > card.right + 0.5 || box.top < card.top - 0.5 || box.bottom > card.bottom + 0.5;
  }).map((input) => input.id || input.name || input.type);
  const looseDashes = [...document.querySelectorAll("body *")]
    .filter((element) => shown(element) && element.childElementCount === 0 && ["--", "\\u2014"].includes(element.textContent.trim())
      && /mono/i.test(getComputedStyle(element).fontFamily))
    .map((element) => element.id || element.className);
  return {
    width: innerWidth,
    buttonRows: new Set(buttons.map((button) => Math.round(rect(button).top))).size,
    buttons: buttons.length,
    titleLines: Math.round(rect(title).height / parseFloat(getComputedStyle(title).lineHeight)),
    titleCut: title.scrollWidth > title.clientWidth,
    inputs: inputs.length,
    outside,
    looseDashes,
  };
})()`;

async function screenshot(name) {
  const session = await program.page();
  const { data } = await session.send("Page.captureScreenshot", { format: "png" });
  writeFileSync(join(screenshots, name), Buffer.from(data, "base64"));
}

for (const width of [1120, 981]) {
  test(`every view looks finished at ${width} x 720 with the fallback fonts`, async () => {
    const session = await program.page();
    if (width !== 1120)
      await session.send("Emulation.setDeviceMetricsOverride", { width, height: 720, deviceScaleFactor: 1, mobile: false });
    try {
      for (const view of views) {
        await show(view);
        const got = await program.evaluate(measure);
        assert.equal(got.width, width, "the page's width");
        assert.equal(got.buttons, 5);
        assert.ok(got.buttonRows <= 2, `${view}: the top-bar buttons in at most two rows (${got.buttonRows})`);
        assert.equal(got.titleLines, 1, `${view}: #view-title on one line`);
        assert.equal(got.titleCut, false, `${view}: #view-title shown whole`);
        assert.deepEqual(got.outside, [], `${view}: every input inside its card`);
        assert.deepEqual(got.looseDashes, [], `${view}: empty values in the text font`);
        if (view === "overview" || view === "provision") assert.ok(got.inputs > 0, `${view}: inputs were measured`);
        await screenshot(`${view}-${width}x720.png`);
      }
    } finally {
      if (width !== 1120) await session.send("Emulation.clearDeviceMetricsOverride");
    }
  });
}

const interval = () =>
  program.evaluate(`JSON.parse(localStorage.getItem("qvlt-desktop-preferences") || "{}").autoUpdateIntervalHours ?? null`);

// Every question the page asks comes before something is discarded: only the OK button accepts.
test("Reset asks in the program's own box: closing it, Return and Alt+O decline, its OK button accepts", async () => {
  await show("overview");
  await program.evaluate(`(() => { const s = document.getElementById("auto-update-interval"); s.value = "12";
    s.dispatchEvent(new Event("change", { bubbles: true })); return true; })()`);
  assert.equal(await interval(), 12);
  const known = await programWindows(desktop);
  const engineBoxes = async () => (await desktop.windows()).filter((w) => w.name.startsWith("Javascript Confirm"));

  // confirm() holds the page until the box is answered: the click's evaluation ends then.
  // Alt+O, the mnemonic the OK button once had, accepts nothing: the Escape after it declines.
  for (const action of ["close", "Return", "Alt+O"]) {
    const declined = program.evaluate(`(document.getElementById("reset-preferences-btn").click(), true)`);
    known.add(await answerQuestionBox(desktop, known, action));
    await declined;
    assert.equal(await interval(), 12, `${action} declines: nothing reset`);
  }

  const accepted = program.evaluate(`(document.getElementById("reset-preferences-btn").click(), true)`);
  await answerQuestionBox(desktop, known, "OK");
  await accepted;
  assert.deepEqual(await engineBoxes(), [], "never the engine's own box");
  assert.equal(await interval(), 6, "accepted: the defaults are back");
});
