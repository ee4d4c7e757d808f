// Runs Node's test runner over the *.test.js files of one folder and its sub-folders (the unit
// tests follow the page's source folders); a folder without tests is fine. Each test and hook has
// its own limit (tests/bounded_test.js); Node's --test-timeout, which Node 20 applies to a whole
// file, is the last bound of a file that hangs outside any test. A file ends once its tests have,
// even when a stuck test left a timer or a socket behind (--test-force-exit).
import { readdirSync, existsSync, statSync } from "node:fs";
import { join } from "node:path";
import { spawnSync } from "node:child_process";

// Usage: node tests/run-node-tests.mjs FOLDER_OR_FILE [NODE_TEST_FLAGS...]
const [dir, ...flags] = process.argv.slice(2);
const files = !existsSync(dir)
  ? []
  : statSync(dir).isFile()
    ? [dir]
    : readdirSync(dir, { recursive: true })
        .filter((name) => name.endsWith(".test.js"))
        .sort()
        .map((name) => join(dir, name));
if (files.length === 0) {
  console.log(`${dir}: no tests`);
  process.exit(0);
}
const fileTimeout = 30 * 60 * 1000;
const run = spawnSync(process.execPath, ["--test", "--test-force-exit", `--test-timeout=${fileTimeout}`, ...flags, ...files], {
  stdio: "inherit",
});
process.exit(run.status ?? 1);
