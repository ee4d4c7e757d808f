// The real-program fixture's own control plane: a request that the control plane does not know
// fails the test file that sent it at teardown, unless that file declared it, whatever emptied the
// control plane's list of requests in between; and it listens with a backlog that a burst fits.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { tempDir, runTestFile } from "./harness.js";
import { ownControlPlane } from "./fixtures.js";

const here = dirname(fileURLToPath(import.meta.url));

let controlPlane;
before(async () => {
  controlPlane = await ownControlPlane();
});
after(() => controlPlane?.stop());

// The backlog a listening socket on 127.0.0.1:`port` was given, as the kernel keeps it (the Send-Q
// column that `ss -ltn` shows for a listening socket).
function listenBacklog(port) {
  const out = execFileSync("ss", ["-ltnH", `sport = :${port}`], { encoding: "utf8" });
  const row = out.split("\n").find((line) => line.includes(`127.0.0.1:${port} `));
  assert.ok(row, `no socket listens on 127.0.0.1:${port}: ${out}`);
  return Number(row.trim().split(/\s+/)[2]);
}

test("the control plane and its portal listen with a backlog of SOMAXCONN, so a burst of connects never waits on SYN retries", () => {
  // glibc's SOMAXCONN, which the kernel lowers to net.core.somaxconn where that is smaller.
  const somaxconn = 4096;
  const wanted = Math.min(somaxconn, Number(readFileSync("/proc/sys/net/core/somaxconn", "utf8")));
  for (const address of [controlPlane.api, controlPlane.portal])
    assert.equal(listenBacklog(Number(new URL(address).port)), wanted, address);
});

// Runs a test file that starts its own control plane, sends it `method` `path`, then the controls
// of `then` ("METHOD /dev/..."), with `declared` given to the fixture.
function runFile({ method = "GET", path, then = [], declared }) {
  const dir = tempDir("qvlt-fixture-");
  const file = join(dir, "unknown.test.js");
  const url = (name) => pathToFileURL(join(here, name)).href;
  writeFileSync(
    file,
    `import { test, before, after } from ${JSON.stringify(pathToFileURL(join(here, "..", "bounded_test.js")).href)};
import { ownControlPlane } from ${JSON.stringify(url("fixtures.js"))};
let controlPlane;
before(async () => { controlPlane = await ownControlPlane([], { declared: ${JSON.stringify(declared)} }); });
after(() => controlPlane.stop());
test("asks the control plane", async () => {
  await (await fetch(controlPlane.api + ${JSON.stringify(path)}, { method: ${JSON.stringify(method)} })).text();
  for (const control of ${JSON.stringify(then)}) {
    const [controlMethod, controlPath] = control.split(" ");
    await controlPlane.dev(controlMethod, controlPath);
  }
});
`,
  );
  return runTestFile(file, 120_000);
}

for (const row of [
  { why: "a known request passes", path: "/healthz", declared: [], fails: false },
  { why: "a known path asked with another method (405) passes", method: "PUT", path: "/v1/edges", declared: [], fails: false },
  { why: "an unknown request fails the file at teardown", path: "/v1/nothing?x=1", declared: [], fails: true },
  { why: "a declared unknown request passes", path: "/v1/nothing?x=1", declared: ["GET /v1/nothing"], fails: false },
  {
    why: "an unknown request made before DELETE /dev/requests still fails the file",
    path: "/v1/nothing?x=1",
    then: ["DELETE /dev/requests"],
    declared: [],
    fails: true,
  },
  {
    why: "an unknown request made before POST /dev/reset still fails the file",
    path: "/v1/nothing?x=1",
    then: ["POST /dev/reset"],
    declared: [],
    fails: true,
  },
]) {
  test(`the fixture's teardown: ${row.why}`, async () => {
    const { status, out } = await runFile(row);
    if (row.fails) {
      assert.notEqual(status, 0, out);
      assert.match(out, /requests the local control plane does not know/);
      assert.match(out, /GET \/v1\/nothing\?x=1/);
    } else {
      assert.equal(status, 0, out);
    }
  });
}
