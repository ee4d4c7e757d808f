// tools/check-windows.sh runs the Windows tests under Wine in a prefix of its own, and removes it.
// Debian's Wine also makes a folder for the server's socket under $TMPDIR (wine-XXXXXX/server-*),
// which outlived every run: with a TMPDIR of the test's own, a run leaves nothing there. A Windows
// program that only exits stands in for the test programs (--wine-only takes the build that is there).
import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

test("check-windows.sh: the Wine step leaves nothing in TMPDIR", () => {
  const dir = mkdtempSync(join(tmpdir(), "qvlt-check-windows-test-"));
  try {
    const build = join(dir, "build");
    const temp = join(dir, "tmp");
    mkdirSync(build);
    mkdirSync(temp);
    writeFileSync(join(dir, "exits.c"), "int main(void) { return 0; }\n");
    // The step runs each of its Windows test programs; the stand-in takes every one's place.
    for (const program of ["windows_tests.exe", "windows_leak_probe.exe"]) {
      const compiled = spawnSync("x86_64-w64-mingw32-gcc", ["-o", join(build, program), join(dir, "exits.c")], {
        encoding: "utf8",
        timeout: 60_000,
      });
      assert.equal(compiled.status, 0, compiled.stderr);
    }
    const env = { ...process.env, TMPDIR: temp, QVLT_WINDOWS_BUILD_DIR: build };
    // The script's own bounds (300 s for the prefix, 600 s for the tests) are above this one.
    const run = spawnSync("bash", [join(root, "tools", "check-windows.sh"), "--wine-only"], { env, encoding: "utf8", timeout: 240_000 });
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
    assert.match(run.stdout, /Windows tests under Wine ended with 0/);
    assert.deepEqual(readdirSync(temp), [], "left in TMPDIR");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
