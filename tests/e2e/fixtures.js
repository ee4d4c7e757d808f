// What several real-program tests set up the same way: the program started beside a local control
// plane of its own, that control plane's controls and its check of the requests it did not know,
// the recording stand-ins for WireGuard's tools and the service control tool, and the one way a
// test answers the program's own question box.
import assert from "node:assert/strict";
import { mkdirSync, symlinkSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { tempDir, waitFor, windowTitle, startControlPlane, startDesktop, startProgram } from "./harness.js";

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

// "METHOD /path" of a recorded request: the target without its query, HEAD read as GET.
function requestRoute({ method, target }) {
  return `${method === "HEAD" ? "GET" : method} ${target.split("?")[0]}`;
}

// The test's own local control plane on free loopback ports (`args` adds options). `env` is what a
// program started beside it needs: its address as the first-run address, so that the page's first
// call already goes there and never to another control plane on this machine. stop() ends it and
// then fails when it was sent a request it does not know, unless `declared` names it
// ("METHOD /path"; declare() adds more).
export async function ownControlPlane(args = [], { declared = [] } = {}) {
  const { child, api, portal } = await startControlPlane(args);
  const dev = devControls(api);
  const allowed = [...declared];
  return {
    child,
    api,
    portal,
    dev,
    env: { QUORVELT_CONTROL_PLANE_URL: api },
    declare: (...routes) => allowed.push(...routes),
    requests: async () => (await dev("GET", "/dev/requests")).requests,
    async stop() {
      let unknown = [];
      if (child.exitCode === null && child.signalCode === null) {
        try {
          // The control plane's own list: no reset or DELETE /dev/requests empties it, and it
          // holds what no route took (404), not a known path asked with another method (405).
          const declaredRoutes = new Set(allowed);
          unknown = (await dev("GET", "/dev/unknown-requests")).requests.filter((request) => !declaredRoutes.has(requestRoute(request)));
        } finally {
          await new Promise((resolve) => {
            child.once("exit", resolve);
            child.kill("SIGTERM");
          });
        }
      }
      assert.deepEqual(
        unknown.map((request) => `${request.method} ${request.target}`),
        [],
        "requests the local control plane does not know (a test that means them declares them)",
      );
    },
  };
}

// Starts what a real-program test needs, in this order: its own local control plane
// (`controlPlane`: its options; `declared`: the unknown requests the test means to send), then
// `seed(controlPlane)` when given (what the control plane holds before the page first asks), the
// desktop (`desktop`: startDesktop's options) and the program with the control plane's address as
// its first-run address (`program`: startProgram's options, or a function of the control plane
// that gives them; their `env` is added), and waits for the end of the page's start-up. stop()
// ends all three, and then fails when the control plane was sent a request it does not know.
//
//   let app;
//   before(async () => { app = await startBeside({ controlPlane: ["--pairing-interval", "1"] }); });
//   after(() => app?.stop());
//   ... app.api, app.portal, app.dev("POST", "/dev/accounts", {...}), app.program, app.desktop,
//       app.evaluate("..."), app.controlPlane.declare("GET /v1/nothing")
export async function startBeside({
  controlPlane: args = [],
  declared = [],
  seed,
  desktop: desktopOptions = {},
  program: programOptions = {},
} = {}) {
  const controlPlane = await ownControlPlane(args, { declared });
  let desktop;
  let program;
  const stop = async () => {
    try {
      if (program) await program.stop();
      if (desktop) await desktop.stop();
    } finally {
      await controlPlane.stop();
    }
  };
  try {
    if (seed) await seed(controlPlane);
    desktop = await startDesktop(desktopOptions);
    const options = typeof programOptions === "function" ? programOptions(controlPlane) : programOptions;
    program = await startProgram(desktop, { ...options, env: { ...controlPlane.env, ...options.env } });
    await program.ready();
    await waitFor(() => program.evaluate("document.body.dataset.ready === 'true'"), { what: "the end of start-up", timeout: 60_000 });
  } catch (error) {
    await stop().catch(() => {});
    throw error;
  }
  return {
    controlPlane,
    api: controlPlane.api,
    portal: controlPlane.portal,
    dev: controlPlane.dev,
    desktop,
    program,
    evaluate: (expression) => program.evaluate(expression),
    stop,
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
