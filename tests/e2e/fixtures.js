// What several real-program tests set up the same way: the local control plane's controls, the
// recording stand-ins for WireGuard's tools and the service control tool, and the one way a test
// answers the program's own question box.
import assert from "node:assert/strict";
import { mkdirSync, symlinkSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { tempDir, waitFor, windowTitle } from "./harness.js";

const here = dirname(fileURLToPath(import.meta.url));
const fakeTool = join(here, "..", "fakes", "fake-tool");

// A caller of the local control plane's /dev controls at `api`: dev("POST", "/dev/accounts", {...})
// resolves with the parsed answer (null for an empty one) and fails the test on any status but 2xx.
export function devControls(api) {
  return async function dev(method, path, body) {
    const response = await fetch(`${api}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    assert.ok(response.ok, `${method} ${path}: ${response.status} ${text.slice(0, 200)}`);
    return text ? JSON.parse(text) : null;
  };
}

// What `sc query` prints for a tunnel service that runs.
export const scRunning =
  "SERVICE_NAME: WireGuardTunnel$x\n        TYPE               : 10  WIN32_OWN_PROCESS\n        STATE              : 4  RUNNING\n";

// A folder of stand-ins (wireguard.exe, wg.exe, sc, powershell, xdg-open), each a link to the
// recording fake tool (tests/fakes/fake-tool), with `script` as its answers when given.
// startProgram(desktop, { path: [tools.bin], env: tools.env }) puts them in the program's way.
export function fakeTools(script) {
  const dir = tempDir("qvlt-tools-");
  const bin = join(dir, "bin");
  const data = join(dir, "data");
  mkdirSync(bin);
  mkdirSync(data);
  for (const name of ["wireguard.exe", "wg.exe", "sc", "powershell", "xdg-open"]) symlinkSync(fakeTool, join(bin, name));
  const lines = (file) =>
    existsSync(join(data, file))
      ? readFileSync(join(data, file), "utf8")
          .split("\n")
          .filter(Boolean)
          .map((line) => JSON.parse(line))
      : [];
  const tools = {
    bin,
    data,
    env: { FAKE_TOOL_DIR: data, WIREGUARD_EXE: join(bin, "wireguard.exe"), WG_EXE: join(bin, "wg.exe") },
    answer(next) {
      writeFileSync(join(data, "script.json"), JSON.stringify(next));
    },
    // Each run's arguments ({tool, args, cwd, stdin_empty}), of one tool or of all.
    calls: (tool) => lines("calls.jsonl").filter((call) => tool === undefined || call.tool === tool),
    // The descriptors each run started with ({tool, fds}).
    descriptors: () => lines("fds.jsonl"),
  };
  if (script !== undefined) tools.answer(script);
  return tools;
}

// The program's own question boxes (the page's confirm()) that are not in `known`: top-level
// windows titled as the program and smaller than its window.
export async function questionBoxes(desktop, known) {
  return (await desktop.windows()).filter((w) => w.name === windowTitle && !known.has(w.id) && w.width < 1120);
}

// The X ids of the windows titled as the program now, for questionBoxes' `known`.
export async function programWindows(desktop) {
  return new Set((await desktop.windows()).filter((w) => w.name === windowTitle).map((w) => w.id));
}

// How a test answers a question box, as a user would: its close button, the Return key, the OK
// button (Tab from Cancel, which has the focus, then Return), or Alt+O then Escape (the OK
// button has no mnemonic: only Escape answers, and declines). OK is acted once: a second Tab
// would move the focus back to Cancel.
const answers = {
  close: (desktop, id) => desktop.closeWindowId(id),
  Return: (desktop, id) => desktop.pressKey(id, "Return"),
  OK: async (desktop, id) => {
    await desktop.pressKey(id, "Tab");
    await desktop.pressKey(id, "Return");
  },
  "Alt+O": async (desktop, id) => {
    await desktop.pressKey(id, "o", "alt");
    await desktop.pressKey(id, "Escape");
  },
};
const actedOnce = new Set(["OK"]);

// Answers the next question box the program shows, one that is not in `known`, with `action`
// ("close", "Return", "OK" or "Alt+O"). A box takes input only once it is mapped and holds the focus (an
// event sent before is lost without a trace), so this waits for both, acts, and acts again until
// the box is gone. Resolves with the box's X id; fails with a clear text when no box comes or the
// box does not go within `timeout` each.
export async function answerQuestionBox(desktop, known, action, { timeout = 20000 } = {}) {
  assert.ok(Object.hasOwn(answers, action), `answerQuestionBox: unknown action ${action}`);
  const box = await waitFor(async () => (await questionBoxes(desktop, known))[0], { timeout, what: `the question box to ${action}` });
  const act = () => answers[action](desktop, box.id);
  let acts = 0;
  await waitFor(
    async () => {
      const state = await desktop.box(box.id);
      if (!state.exists) return true;
      if (state.viewable && state.focused && !(actedOnce.has(action) && acts > 0)) {
        acts += 1;
        await act();
      }
      return false;
    },
    { timeout, interval: 250, what: `the question box ${box.id} to go after ${action}` },
  ).catch(async (error) => {
    // Closed, so that the page, held by confirm() until the box goes, can serve the next test.
    await desktop.closeWindowId(box.id).catch(() => {});
    throw new Error(`${error.message} (acted ${acts} times)`);
  });
  return box.id;
}
