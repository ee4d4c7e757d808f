// Runs Node's test runner over the *.test.js files of one folder and its sub-folders (the unit
// tests follow the page's source folders); a folder without tests is fine. Each test and hook has
// its own limit (tests/bounded_test.js); Node's --test-timeout, which Node 20 applies to a whole
// file, is the last bound of a file that hangs outside any test. A file ends once its tests have,
// even when a stuck test left a timer or a socket behind (--test-force-exit).
//
// Node counts only the results that reach it: a file whose process ended before its tests did
// passes with them missing. So each file's process says when it starts and when its run is done
// (tests/run-node-tests-child.mjs), and the reporter (tests/run-node-tests-reporter.mjs) fails the
// run, naming the file, when a file's end, or the result of a test it started, never arrived.
//
// Node's runner is used through run() here, not `node --test`: with --test-force-exit on its own
// command line, the runner's process exits too as soon as the last file is done, before the
// reporter has printed the end of the report (and this check).
import { readdirSync, existsSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { spawnSync } from "node:child_process";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Readable } from "node:stream";

// Usage: node tests/run-node-tests.mjs FOLDER_OR_FILE [NODE_TEST_FLAGS...]
// --test-concurrency=N and --test-timeout=MS (the file's bound; the last one given counts) are the
// runner's; every flag also reaches each file's process.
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

const here = dirname(fileURLToPath(import.meta.url));
const fileTimeout = 30 * 60 * 1000;
// Node's runner starts each file's process with the options of its own: this process starts again
// with the ones the files need.
const childFlags = [`--import=${pathToFileURL(join(here, "run-node-tests-child.mjs")).href}`, `--test-timeout=${fileTimeout}`, ...flags];
if (process.execArgv.join("\n") !== childFlags.join("\n")) {
  const again = spawnSync(process.execPath, [...childFlags, fileURLToPath(import.meta.url), dir, ...flags], { stdio: "inherit" });
  process.exit(again.status ?? 1);
}

const last = (name) =>
  flags
    .filter((flag) => flag.startsWith(`${name}=`))
    .map((flag) => Number(flag.slice(name.length + 1)))
    .at(-1);
process.env.QVLT_TEST_RUNNER = String(process.pid); // the files' processes know their runner by it
const { run } = await import("node:test");
const { default: report } = await import("./run-node-tests-reporter.mjs");
const events = run({
  files,
  concurrency: last("--test-concurrency") ?? true,
  timeout: last("--test-timeout") ?? fileTimeout,
  forceExit: true,
});
events.on("test:fail", (data) => {
  if (!data.todo) process.exitCode = 1;
});
Readable.from(report(events)).pipe(process.stdout);
