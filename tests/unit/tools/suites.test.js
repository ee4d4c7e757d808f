// tools/suites.sh, which test.sh runs its suites with: a failed suite does not stop the ones after
// it, a suite that needs one that failed is reported as not run, and the run ends non-zero.
import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const suites = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "tools", "suites.sh");

function runSuites(body) {
  const script = `set -euo pipefail\nsource ${JSON.stringify(suites)}\n${body}\nsuites_summary`;
  return spawnSync("bash", ["-c", script], { encoding: "utf8", timeout: 30_000 });
}

const summary = (out) => out.slice(out.indexOf("== summary\n") + "== summary\n".length).replace(/ \([^)]*\)/g, "");

for (const { why, body, lines, status } of [
  {
    why: "all pass",
    body: "suite one true\nsuite_after one two true",
    lines: ["one: passed", "two: passed", "suites: 2 passed, 0 failed"],
    status: 0,
  },
  {
    why: "a failure in the first suite still runs the next",
    body: "suite build false\nsuite lint true\nsuite_after build ctest true",
    lines: ["build: FAILED", "lint: passed", "ctest: not run", "suites: 1 passed, 2 failed"],
    status: 1,
  },
  {
    why: "a failing step inside a suite's function ends that suite alone",
    body: "steps() { false; echo should-not-print; }\nsuite steps steps\nsuite after true",
    lines: ["steps: FAILED", "after: passed", "suites: 1 passed, 1 failed"],
    status: 1,
  },
  {
    why: "the last suite failing still fails the run",
    body: "suite one true\nsuite two sh -c 'exit 3'",
    lines: ["one: passed", "two: FAILED", "suites: 1 passed, 1 failed"],
    status: 1,
  },
]) {
  test(`suites: ${why}`, () => {
    const run = runSuites(body);
    assert.equal(run.status, status, run.stderr);
    assert.deepEqual(summary(run.stdout).trim().split("\n"), lines);
    assert.doesNotMatch(run.stdout, /should-not-print/);
  });
}
