// tools/install-deps.sh asks dpkg which of its packages are missing. A name that is no package of
// its own (one that another package only provides) always reads as missing, so every ./run.sh and
// ./test.sh would run apt-get again: once the script has run, each listed name is installed.
import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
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
