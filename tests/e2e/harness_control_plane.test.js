// The real-program fixture's own control plane: its list of the requests the local control plane
// knows matches what the control plane answers, and a request it does not know fails the test file
// that sent it at teardown, unless that file declared it.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { tempDir, runTestFile } from "./harness.js";
import { ownControlPlane, controlPlaneRoutes } from "./fixtures.js";

const here = dirname(fileURLToPath(import.meta.url));

let controlPlane;
before(async () => {
  controlPlane = await ownControlPlane();
});
after(() => controlPlane?.stop());

// "No such endpoint." and "Method not allowed." are the answers to what the control plane does not know.
const unknownAnswer = async (method, path) => {
  const response = await fetch(`${controlPlane.api}${path}`, {
    method,
    headers: method === "POST" ? { "content-type": "application/json" } : {},
    body: method === "POST" ? "{}" : undefined,
  });
  const text = await response.text();
  return (response.status === 404 && text.includes('"not_found"')) || response.status === 405;
};

test("every route the fixture counts as known is answered by the control plane, and no other", async () => {
  for (const route of controlPlaneRoutes) {
    const [method, path] = route.split(" ");
    assert.equal(await unknownAnswer(method, path), false, `${route} is known to the control plane`);
  }
  for (const route of ["GET /v1/nothing", "POST /v1/edges", "GET /v1/auth/login", "GET /"]) {
    const [method, path] = route.split(" ");
    assert.equal(await unknownAnswer(method, path), true, `${route} is unknown to the control plane`);
  }
  // These were sent on purpose; the file's own teardown would fail on them otherwise.
  controlPlane.declare("GET /v1/nothing", "POST /v1/edges", "GET /v1/auth/login", "GET /");
});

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

// Runs a test file that starts its own control plane and sends it `path`, declared or not.
function runFile({ path, declared }) {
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
test("asks the control plane", async () => { await (await fetch(controlPlane.api + ${JSON.stringify(path)})).text(); });
`,
  );
  return runTestFile(file, 120_000);
}

for (const row of [
  { why: "a known request passes", path: "/healthz", declared: [], fails: false },
  { why: "an unknown request fails the file at teardown", path: "/v1/nothing?x=1", declared: [], fails: true },
  { why: "a declared unknown request passes", path: "/v1/nothing?x=1", declared: ["GET /v1/nothing"], fails: false },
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
