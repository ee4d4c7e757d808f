// Every test file takes its test functions from tests/bounded_test.js, so that no test can wait
// without a limit, and a test that goes past its limit fails alone while the rest of its file runs.
import { test } from "../bounded_test.js";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const tests = join(dirname(fileURLToPath(import.meta.url)), "..");

test("no test file imports node:test itself", () => {
  const direct = readdirSync(tests, { recursive: true })
    .filter((name) => name.endsWith(".test.js"))
    .filter((name) => /from\s+["']node:test["']/.test(readFileSync(join(tests, name), "utf8")));
  assert.deepEqual(direct, [], "import test, before and after from tests/bounded_test.js");
});

test("a test past its limit fails alone and the tests after it run", () => {
  const dir = mkdtempSync(join(tmpdir(), "qvlt-bounded-"));
  const file = join(dir, "stuck.test.js");
  const wrapper = pathToFileURL(join(tests, "bounded_test.js")).href;
  writeFileSync(
    file,
    `import { test, before } from ${JSON.stringify(wrapper)};
before(() => {});
test("stuck", () => new Promise(() => setInterval(() => {}, 1000)));
test("after it", () => {});
`,
  );
  // Without NODE_TEST_CONTEXT: it would make the inner run report to this one instead of printing.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const run = spawnSync(process.execPath, [join(tests, "run-node-tests.mjs"), dir], {
    env: { ...env, QVLT_TEST_TIMEOUT_MS: "500" },
    encoding: "utf8",
    timeout: 60_000,
  });
  assert.notEqual(run.status, 0, "the run fails");
  assert.match(run.stdout, /not ok \d+ - stuck/);
  assert.match(run.stdout, /timed out after 500ms/);
  assert.match(run.stdout, /^ok \d+ - after it/m);
});
