// The real program once its web engine can start no renderer at all: its zygotes, the processes
// that fork every renderer, are killed, and then the page's renderer. From then on every load ends
// at once, often more than once. The window shows its message after 3 ends and then stays still:
// no end is counted, nothing loads the page, and the main process sits idle. Try again (its
// mnemonic, Alt+T) loads the page once more, and its failing loads bring the message back after
// at most 3 ends.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startDesktop, startProgram, waitFor, sleep, windowTitle, engineProcesses, processStat } from "./harness.js";
import { ownControlPlane } from "./fixtures.js";

const loopEnd = "; it ended 3 times within 60 s, so the page is not loaded again until Try again is pressed";
// How long the program is watched once the message shows, and what it may do meanwhile.
const stillFor = 5_000;
const mostLines = 3;
const mostCpuSeconds = 0.5;
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

let desktop;
let program;
let controlPlane;

before(async () => {
  controlPlane = await ownControlPlane();
  desktop = await startDesktop();
  program = await startProgram(desktop, { env: controlPlane.env });
  await waitFor(() => program.evaluate("typeof window.qvltBridge === 'object' && document.body.dataset.ready === 'true'"), {
    timeout: 60_000,
    interval: 200,
    what: "the page's start-up",
  });
});

after(async () => {
  if (program) await program.stop();
  if (desktop) await desktop.stop();
  if (controlPlane) await controlPlane.stop();
});

const stderrLines = () => program.stderr().split("\n").slice(0, -1);
const endLines = () => stderrLines().filter((line) => line.startsWith("quorvelt: the page's renderer"));
const cpuSeconds = () => processStat(program.child.pid).cpuTicks / ticksPerSecond;

// Watches the program for `stillFor` once its message shows: what it wrote and the CPU its main
// process used meanwhile.
async function watchStill() {
  const lines = stderrLines().length;
  const cpu = cpuSeconds();
  await sleep(stillFor);
  return { lines: stderrLines().slice(lines), cpu: cpuSeconds() - cpu };
}

async function awaitMessage(fromEnd, what) {
  await waitFor(
    () =>
      endLines()
        .slice(fromEnd)
        .some((line) => line.endsWith(loopEnd)),
    { timeout: 60_000, what },
  );
  assert.ok(program.running(), "the program runs");
}

test("with no renderer to be had the window shows its message and goes still; Try again fails the same way, and goes still again", async () => {
  const { zygotes, renderers, all } = engineProcesses(program.child.pid);
  assert.equal(zygotes.length, 2, `the engine's processes: ${JSON.stringify(all)}`);
  assert.ok(renderers.length >= 1, `the engine's processes: ${JSON.stringify(all)}`);
  for (const zygote of zygotes) process.kill(zygote.pid, "SIGKILL");
  process.kill(renderers[0].pid, "SIGKILL");

  await awaitMessage(0, "the message after the renderer's end");
  const still = await watchStill();
  assert.ok(still.lines.length <= mostLines, `lines while the message shows: ${JSON.stringify(still.lines)}`);
  assert.ok(still.cpu <= mostCpuSeconds, `${still.cpu} s of CPU in ${stillFor} ms while the message shows`);
  assert.deepEqual(
    (await program.targets()).filter((t) => t.url.startsWith("quorvelt://localhost/")),
    [],
    "no page is loaded while the message shows",
  );
  const ended = endLines().length;
  assert.ok(ended <= 3, `ends written: ${JSON.stringify(endLines())}`);

  // Try again, through its mnemonic, as soon as the window takes keys; a key the window did not
  // take leaves no line, and is sent again.
  const main = (await desktop.windows()).find((w) => w.name === windowTitle && w.width >= 1000);
  assert.ok(main, "the program's window");
  await waitFor(
    async () => {
      if (endLines().length > ended) return true;
      const state = await desktop.box(main.id);
      if (state.viewable && state.focused) await desktop.pressKey(main.id, "t", "alt");
      return waitFor(() => endLines().length > ended, { timeout: 5_000, what: "an end after Try again" }).catch(() => false);
    },
    { timeout: 60_000, interval: 200, what: "an end after Try again" },
  );
  await awaitMessage(ended, "the message again after Try again");
  const again = await watchStill();
  const afterTry = endLines().slice(ended);
  assert.ok(afterTry.length <= 3, `ends after Try again: ${JSON.stringify(afterTry)}`);
  assert.ok(afterTry.at(-1).endsWith(loopEnd), `ends after Try again: ${JSON.stringify(afterTry)}`);
  assert.ok(again.lines.length <= mostLines, `lines while the message shows again: ${JSON.stringify(again.lines)}`);
  assert.ok(again.cpu <= mostCpuSeconds, `${again.cpu} s of CPU in ${stillFor} ms while the message shows again`);
});
