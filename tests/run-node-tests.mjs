// Runs Node's test runner over the *.test.js files of one folder and its sub-folders (the unit
// tests follow the page's source folders); a folder without tests is fine.
import { readdirSync, existsSync } from "node:fs";
import { join } from "node:path";
import { spawnSync } from "node:child_process";

const [dir, ...flags] = process.argv.slice(2);
const files = existsSync(dir)
  ? readdirSync(dir, { recursive: true })
      .filter((name) => name.endsWith(".test.js"))
      .sort()
      .map((name) => join(dir, name))
  : [];
if (files.length === 0) {
  console.log(`${dir}: no tests`);
  process.exit(0);
}
const run = spawnSync(process.execPath, ["--test", ...flags, ...files], { stdio: "inherit" });
process.exit(run.status ?? 1);
