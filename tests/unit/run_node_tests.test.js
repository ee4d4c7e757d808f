// tests/run-node-tests.mjs fails a run in which a file's process ended before the file did, and
// passes on every result of a file that ran to its end.
import { test } from "../bounded_test.js";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const tests = join(dirname(fileURLToPath(import.meta.url)), "..");
const wrapper = JSON.stringify(pathToFileURL(join(tests, "bounded_test.js")).href);

// Runs the runner over one file of `body` and resolves with its status and what it printed.
function runFile(name, body) {
  const dir = mkdtempSync(join(tmpdir(), "qvlt-runner-"));
  writeFileSync(join(dir, "package.json"), '{ "type": "module" }\n');
  writeFileSync(join(dir, name), `import { test } from ${wrapper};\n${body}`);
  // Without NODE_TEST_CONTEXT: it would make the inner run report to this one instead of printing.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  return spawnSync(process.execPath, [join(tests, "run-node-tests.mjs"), dir], {
    env,
    encoding: "utf8",
    timeout: 120_000,
    maxBuffer: 64 * 1024 * 1024,
  });
}

for (const [why, name, body, missing] of [
  [
    "the process exits in the middle of the file's tests",
    "exits.test.js",
    `test("first", () => {});
test("exits", () => process.exit(0));
test("never runs", () => {});
`,
    /^# \S+\/exits\.test\.js: the file's process ended before the file's run did /m,
  ],
  [
    // Node ends the process once the tests it knows of are done; those declared after the await
    // would never be heard of.
    "the file's tests are done while its code still waits at a top-level await",
    "waits.test.js",
    `test("before the await", () => {});
await new Promise(() => {});
test("after the await", () => {});
`,
    /^# \S+\/waits\.test\.js: the file's process ended before the file's run did /m,
  ],
]) {
  test(`the run fails when ${why}`, () => {
    const run = runFile(name, body);
    assert.notEqual(run.status, 0, run.stdout);
    assert.match(run.stdout, missing);
    assert.match(run.stdout, /^# incomplete files 1$/m);
  });
}

test("a file that runs to its end passes with every result, its own output and the end of the report", () => {
  const run = runFile(
    "whole.test.js",
    `console.log("said by the file");
test("nested", async (t) => {
  await t.test("inner one", () => {});
  await t.test("inner two", () => {});
});
test("skipped", { skip: true }, () => {});
test("to do", { todo: true }, () => {});
`,
  );
  assert.equal(run.status, 0, run.stdout);
  assert.match(run.stdout, /^# said by the file$/m);
  assert.match(run.stdout, /^# tests 5$/m);
  for (const count of ["pass 3", "skipped 1", "todo 1", "fail 0"]) assert.match(run.stdout, new RegExp(`^# ${count}$`, "m"));
  assert.match(run.stdout, /^# duration_ms /m, "the report's last line");
  assert.doesNotMatch(run.stdout, /incomplete/);
});

// Far more results than a socket holds: they must all get through before the file's process exits.
test("a file with a large report passes with every result", () => {
  const count = 3000;
  const run = runFile(
    "many.test.js",
    `for (let i = 0; i < ${count}; i++) test(\`test \${i} \${"with a long name ".repeat(8)}\`, () => {});\n`,
  );
  assert.equal(run.status, 0, run.stdout.slice(-2000));
  assert.match(run.stdout, new RegExp(`^# tests ${count}$`, "m"));
  assert.match(run.stdout, new RegExp(`^# pass ${count}$`, "m"));
});
