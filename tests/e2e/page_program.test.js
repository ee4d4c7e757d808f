// The Control Center page in the real program: a first start, its saved state across a restart
// with secrets only in protected form, and its 30-second view refresh while hidden in the tray.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { startDesktop, startProgram, waitFor, exitWithin, tempDir } from "./harness.js";
import { ownControlPlane } from "./fixtures.js";

let controlPlane;
let desktop;
before(async () => {
  controlPlane = await ownControlPlane();
  desktop = await startDesktop();
});
after(async () => {
  try {
    await desktop?.stop();
  } finally {
    await controlPlane?.stop();
  }
});

const startedPage = async (program) => {
  await program.ready();
  await waitFor(() => program.evaluate("document.body.dataset.ready === 'true'"), { timeout: 30_000, what: "the page's start-up" });
  return program;
};

// Types into a form field as the user would: the value, then its input event.
const type = (program, id, text) =>
  program.evaluate(`(() => {
    const field = document.getElementById(${JSON.stringify(id)});
    field.value = ${JSON.stringify(text)};
    field.dispatchEvent(new Event("input", { bubbles: true }));
    return true;
  })()`);

const storedRecord = async (program) => {
  const text = await program.evaluate(`localStorage.getItem("qvlt-desktop-state")`);
  return text === null ? null : JSON.parse(text);
};

test("first start: the page comes from quorvelt://localhost with the first-run address of its environment, the state survives a restart, secrets stored protected", async () => {
  const home = tempDir("qvlt-page-home-");
  const secrets = {
    "admin-token": `admin-secret-${process.pid}`,
    "enrollment-token": `enroll-secret-${process.pid}`,
    "private-key": "cHJpdmF0ZS1rZXktc2VjcmV0LXZhbHVlLTEyMzQ1Njc4OTA=",
  };
  const first = await startedPage(await startProgram(desktop, { home, env: controlPlane.env }));
  try {
    assert.deepEqual(
      await first.evaluate(`({
        url: location.href,
        title: document.title,
        cpUrl: document.getElementById("cp-url").value,
        view: document.getElementById("view-title").textContent,
        stored: localStorage.getItem("qvlt-desktop-state"),
      })`),
      {
        url: "quorvelt://localhost/index.html",
        title: "Quorvelt Control Center",
        cpUrl: controlPlane.api,
        view: "Provision and connect",
        stored: null,
      },
    );

    for (const [id, text] of Object.entries(secrets)) await type(first, id, text);
    await type(first, "device-name", "Restart Desk");
    // Closing must end the program, so close-to-tray goes off first (and is saved with the rest).
    await first.evaluate(
      `(() => { const box = document.getElementById("close-to-tray"); box.checked = false; box.dispatchEvent(new Event("change")); return true; })()`,
    );
    const record = await waitFor(
      async () => {
        const saved = await storedRecord(first);
        return saved?.form.deviceName === "Restart Desk" && saved.closeToTray === false && saved.form.privateKey !== "" ? saved : null;
      },
      { what: "the saved record" },
    );

    assert.equal(record.secretsProtected, true);
    const storage = await first.evaluate(`JSON.stringify(Object.entries(localStorage))`);
    for (const secret of Object.values(secrets)) assert.ok(!storage.includes(secret), "no clear secret under any key");
    assert.deepEqual(
      await first.invoke("unprotect_secret", { text: record.form.adminToken }),
      { ok: secrets["admin-token"] },
      "the stored text is the program's protected form",
    );
    const log = await first.evaluate(`document.getElementById("activity-log").textContent`);
    for (const secret of Object.values(secrets)) assert.ok(!log.includes(secret), "no secret in the log");

    await first.closeWindow();
    assert.deepEqual(await exitWithin(first, 15_000), { code: 0, signal: null });
  } finally {
    await first.stop();
  }

  const second = await startedPage(await startProgram(desktop, { home, env: controlPlane.env }));
  try {
    const shown = await second.evaluate(`({
      admin: document.getElementById("admin-token").value,
      enrollment: document.getElementById("enrollment-token").value,
      privateKey: document.getElementById("private-key").value,
      deviceName: document.getElementById("device-name").value,
      closeToTray: document.getElementById("close-to-tray").checked,
    })`);
    assert.deepEqual(shown, {
      admin: secrets["admin-token"],
      enrollment: secrets["enrollment-token"],
      privateKey: secrets["private-key"],
      deviceName: "Restart Desk",
      closeToTray: false,
    });
  } finally {
    await second.stop();
  }
});

test("hidden in the tray, the page keeps its 30-second view refresh", async () => {
  const program = await startedPage(await startProgram(desktop, { env: controlPlane.env }));
  try {
    // A saved last heartbeat: the session card shows its age, which each view refresh writes anew.
    await program.evaluate(`(() => {
      localStorage.setItem("qvlt-desktop-state", JSON.stringify({
        form: { cpUrl: ${JSON.stringify(controlPlane.api)} }, lastHeartbeatAt: new Date().toISOString(), secretsProtected: true }));
      location.reload();
      return true;
    })()`);
    await waitFor(
      async () => {
        try {
          return await program.evaluate(
            `document.body.dataset.ready === "true" && document.getElementById("last-heartbeat").textContent.endsWith("ago)")`,
          );
        } catch {
          return false;
        }
      },
      { timeout: 30_000, what: "the reloaded page with its heartbeat age" },
    );
    await program.evaluate(`(() => {
      window.__renders = [];
      new MutationObserver(() => window.__renders.push([document.visibilityState, document.getElementById("last-heartbeat").textContent]))
        .observe(document.getElementById("last-heartbeat"), { childList: true, characterData: true, subtree: true });
      return true;
    })()`);
    await program.closeWindow();
    await waitFor(async () => (await desktop.window())?.mapped === false, { what: "the window hidden to the tray" });
    assert.ok(program.running(), "closing with close-to-tray on keeps the program");
    assert.equal(await program.evaluate("document.visibilityState"), "hidden");
    const renders = await waitFor(
      async () => {
        const seen = await program.evaluate("window.__renders");
        return seen.some(([visibility]) => visibility === "hidden") ? seen : null;
      },
      { timeout: 45_000, interval: 500, what: "a view refresh while hidden" },
    );
    assert.ok(renders.find(([visibility]) => visibility === "hidden")[1].endsWith("ago)"));
  } finally {
    await program.stop();
  }
});
