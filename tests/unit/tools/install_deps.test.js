// tools/install-deps.sh asks dpkg which of its packages are missing. A name that is no package of
// its own (one that another package only provides) always reads as missing, so every ./run.sh and
// ./test.sh would run apt-get again: once the script has run, each listed name is installed.
import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, copyFileSync, writeFileSync, readFileSync, existsSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const script = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "tools", "install-deps.sh");

test("every package that install-deps.sh lists reads as installed once it has run", () => {
  const list = spawnSync("bash", [script, "--list"], { encoding: "utf8", timeout: 10_000 });
  assert.equal(list.status, 0, list.stderr);
  const names = list.stdout.split("\n").filter(Boolean);
  assert.ok(names.length > 20, `the list: ${names.join(" ")}`);
  const query = spawnSync("dpkg-query", ["-W", "-f=${Package} ${Status}\n", ...names], { encoding: "utf8", timeout: 30_000 });
  const installed = new Set(
    query.stdout
      .split("\n")
      .filter((line) => line.endsWith(" install ok installed"))
      .map((line) => line.split(" ")[0]),
  );
  assert.deepEqual(
    names.filter((name) => !installed.has(name)),
    [],
    "not installed after tools/install-deps.sh: a name that is no package of its own, or the script was not run",
  );
});

// ./run.sh installs only what building and running the program needs, tools/try-update.sh that
// and what it signs and serves the release with; neither wants the test packages.
test("install-deps.sh --run and --try-update: a part of the packages", () => {
  const all = listed([]);
  const run = listed(["--run"]);
  assert.ok(run.length > 10 && run.length < all.length, `--run lists ${run.length} of ${all.length}`);
  assert.deepEqual(
    run.filter((name) => !all.includes(name)),
    [],
  );
  assert.deepEqual(listed(["--try-update"]), [...run, "minisign", "openssl"]);
  for (const name of ["chromium", "wine64", "clang-format-14", "clang"]) assert.ok(!run.includes(name), `${name} only serves the tests`);
});

function listed(args) {
  return spawnSync("bash", [script, ...args, "--list"], { encoding: "utf8", timeout: 10_000 })
    .stdout.split("\n")
    .filter(Boolean);
}

// A clone without node_modules on a machine with none of the packages: a dpkg-query that knows of
// none, and an apt-get and an npm that record their calls. PATH holds them, a `node` that prints
// the version given (none when null), and the few tools the script uses beside them.
function fakeMachine(nodeVersion, { npm = true } = {}) {
  const clone = mkdtempSync(join(tmpdir(), "qvlt-install-deps-"));
  const bin = join(clone, "bin");
  const tools = join(clone, "tools-bin");
  for (const folder of ["tools", "bin", "tools-bin"]) mkdirSync(join(clone, folder));
  copyFileSync(script, join(clone, "tools", "install-deps.sh"));
  writeFileSync(join(clone, "package.json"), "{}\n");
  writeFileSync(join(clone, "package-lock.json"), "{}\n");
  const calls = join(clone, "calls");
  const fake = (name, body) => writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  fake("dpkg-query", "exit 1");
  fake("apt-get", `echo "apt-get $*" >>"${calls}"`);
  if (npm) fake("npm", `echo "npm $*" >>"${calls}"\nmkdir -p node_modules`);
  if (nodeVersion) fake("node", `echo ${nodeVersion}`);
  for (const tool of ["dirname", "grep", "touch", "mkdir"]) {
    const path = spawnSync("sh", ["-c", `command -v ${tool}`], { encoding: "utf8" }).stdout.trim();
    symlinkSync(path, join(tools, tool));
  }
  const env = { PATH: `${bin}:${tools}` };
  return {
    run(args) {
      rmSync(calls, { force: true });
      const ran = spawnSync(bash, [join(clone, "tools", "install-deps.sh"), ...args], { env, encoding: "utf8", timeout: 60_000 });
      const recorded = existsSync(calls) ? readFileSync(calls, "utf8").split("\n").filter(Boolean) : [];
      return { status: ran.status, stderr: ran.stderr, calls: recorded };
    },
    remove: () => rmSync(clone, { recursive: true, force: true }),
  };
}

const bash = spawnSync("sh", ["-c", "command -v bash"], { encoding: "utf8" }).stdout.trim();
const installs = (args) => `apt-get install -y -q --no-install-recommends ${listed(args).join(" ")}`;

// What each mode installs on a fresh machine, and that only the full run calls npm: ./run.sh and
// tools/try-update.sh use no npm package.
for (const [args, why] of [
  [["--run"], "./run.sh"],
  [["--try-update"], "tools/try-update.sh"],
  [[], "./test.sh"],
]) {
  test(`install-deps.sh ${args.join(" ") || "without options"}: what ${why} needs, npm only for the tests`, () => {
    const machine = fakeMachine("v20.19.0");
    try {
      const { status, stderr, calls } = machine.run(args);
      assert.equal(status, 0, stderr);
      const npm = args.length === 0 ? ["npm ci --no-audit --no-fund"] : [];
      assert.deepEqual(calls, ["apt-get update -q", installs(args), ...npm]);
    } finally {
      machine.remove();
    }
  });
}

// The page tooling's Node (eslint 10's and stylelint 17's `engines`), which the script does not
// install: without one it stops before apt-get, in one line that names what it found.
const needs = "the page tooling needs Node.js 20.19 or newer in 20, 22.13 or newer in 22, or 24 or newer, with npm";
for (const [version, args, found, why, options] of [
  ["v18.20.4", [], "Node.js v18.20.4", "Debian 12's own nodejs"],
  ["v20.18.3", [], "Node.js v20.18.3", "20 before 20.19"],
  ["v21.7.3", [], "Node.js v21.7.3", "21, which eslint 10 does not take"],
  ["v22.12.0", [], "Node.js v22.12.0", "22 before 22.13"],
  [null, [], "no Node.js", "no node at all"],
  ["v20.19.0", [], null, "20.19"],
  ["v22.13.0", [], null, "22.13"],
  ["v24.0.0", [], null, "24"],
  ["v20.19.0", [], "Node.js v20.19.0 without npm", "20.19 without npm", { npm: false }],
  [null, ["--run"], null, "no node for ./run.sh, which needs none"],
  ["v18.20.4", ["--try-update"], null, "Debian 12's nodejs for tools/try-update.sh's update server"],
  [null, ["--try-update"], "no Node.js", "no node for tools/try-update.sh"],
]) {
  test(`install-deps.sh ${args.join(" ") || "without options"}: ${why}`, () => {
    const machine = fakeMachine(version, options);
    try {
      const { status, stderr, calls } = machine.run(args);
      if (found === null) {
        assert.equal(status, 0, stderr);
        assert.ok(calls.includes(installs(args)), calls.join("\n"));
        return;
      }
      assert.equal(status, 1);
      const want = args.length === 0 ? needs : "tools/try-update.sh needs Node.js for its update server";
      assert.match(stderr, new RegExp(`^install-deps.sh: ${want}.*; found ${found}\n$`));
      assert.deepEqual(calls, [], "it went on after the check");
    } finally {
      machine.remove();
    }
  });
}
