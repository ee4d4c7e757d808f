// tools/install-deps.sh asks dpkg which of its packages are missing. A name that is no package of
// its own (one that another package only provides) always reads as missing, so every ./run.sh and
// ./test.sh would run apt-get again: once the script has run, each listed name is installed.
import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, copyFileSync, writeFileSync, readFileSync, existsSync, rmSync } from "node:fs";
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

// ./run.sh installs only what building and running the program needs: with --run the script lists
// a part of its packages and leaves the page tooling (npm) alone, which the tests alone use.
test("install-deps.sh --run: a part of the packages, and no page tooling", () => {
  const listed = (args) =>
    spawnSync("bash", [script, ...args, "--list"], { encoding: "utf8", timeout: 10_000 })
      .stdout.split("\n")
      .filter(Boolean);
  const all = listed([]);
  const run = listed(["--run"]);
  assert.ok(run.length > 10 && run.length < all.length, `--run lists ${run.length} of ${all.length}`);
  assert.deepEqual(
    run.filter((name) => !all.includes(name)),
    [],
  );
  for (const name of ["chromium", "wine64", "clang-format-14"]) assert.ok(!run.includes(name), `${name} only serves the tests`);

  // A clone without node_modules, and an npm that records its calls: only the full run calls it.
  const clone = mkdtempSync(join(tmpdir(), "qvlt-install-deps-"));
  try {
    mkdirSync(join(clone, "tools"));
    mkdirSync(join(clone, "bin"));
    copyFileSync(script, join(clone, "tools", "install-deps.sh"));
    writeFileSync(join(clone, "package.json"), "{}\n");
    writeFileSync(join(clone, "package-lock.json"), "{}\n");
    const calls = join(clone, "npm-calls");
    writeFileSync(join(clone, "bin", "npm"), `#!/bin/sh\necho "$*" >>"${calls}"\nmkdir -p node_modules\n`, { mode: 0o755 });
    const env = { ...process.env, PATH: `${join(clone, "bin")}:${process.env.PATH}` };
    const runOnly = spawnSync("bash", [join(clone, "tools", "install-deps.sh"), "--run"], { env, encoding: "utf8", timeout: 60_000 });
    assert.equal(runOnly.status, 0, runOnly.stderr);
    assert.equal(existsSync(calls), false, "--run called npm");
    const full = spawnSync("bash", [join(clone, "tools", "install-deps.sh")], { env, encoding: "utf8", timeout: 60_000 });
    assert.equal(full.status, 0, full.stderr);
    assert.equal(readFileSync(calls, "utf8"), "ci --no-audit --no-fund\n");
  } finally {
    rmSync(clone, { recursive: true, force: true });
  }
});
