// The Updates card in the real program: the start-up check finds a release on a TLS update server
// on loopback (its certificate from a CA made for this run, trusted through SSL_CERT_FILE), and
// "Install update" downloads it with the progress bar moving, then starts the installer (a
// recording xdg-open) and the program exits. The server holds the second half of the package
// until the test has seen the bar at half way.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { createServer } from "node:https";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeCertificates, sign } from "./update_server_fixture.js";
import { exitWithin, fakeOpener, tempDir, waitFor } from "./harness.js";
import { startBeside } from "./fixtures.js";

let dir;
let server;
let base;
let releaseRest = () => {};
const packageBytes = Buffer.concat([Buffer.from("MZ"), Buffer.alloc(199998, 0x51)]);
const half = packageBytes.length / 2;

before(async () => {
  dir = tempDir("qvlt-e2e-fleet-update-");
  makeCertificates(dir);
  writeFileSync(join(dir, "setup.exe"), packageBytes);
  sign(join(dir, "setup.exe"));
  const signature = readFileSync(join(dir, "setup.exe.minisig")).toString("base64");
  server = createServer(
    { key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) },
    (request, response) => {
      if (request.url === "/update.json") {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(
          JSON.stringify({
            version: "0.2.0",
            notes: "Faster connects\nDetails",
            pub_date: "2026-03-01T12:00:00Z",
            url: `${base}/setup.exe`,
            signature,
          }),
        );
      } else if (request.url === "/setup.exe") {
        response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": packageBytes.length });
        response.write(packageBytes.subarray(0, half));
        releaseRest = () => response.end(packageBytes.subarray(half));
      } else {
        response.writeHead(404);
        response.end();
      }
    },
  );
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `https://127.0.0.1:${server.address().port}`;
});

after(() => {
  releaseRest();
  server.closeAllConnections?.();
  return new Promise((resolve) => server.close(resolve));
});

test("Install update downloads with the progress bar and starts the installer", async () => {
  const opener = fakeOpener();
  const temp = tempDir("qvlt-tmp-");
  const env = { QUORVELT_UPDATER_ENDPOINTS: `${base}/update.json`, SSL_CERT_FILE: join(dir, "ca.pem"), TMPDIR: temp };
  const app = await startBeside({ program: { path: [opener.bin], env } });
  const { program } = app;
  try {
    const card = () =>
      program.evaluate(`(() => {
      const text = (id) => document.getElementById(id).textContent;
      // Busy installing, the button keeps the focus: aria-disabled, not disabled.
      const install = document.getElementById("install-update-btn");
      return {
        status: text("update-status"),
        install: !install.hidden && !install.disabled && install.getAttribute("aria-disabled") !== "true",
        bar: document.getElementById("update-progress").hidden ? "hidden" : document.getElementById("update-progress-bar").style.width,
        label: document.getElementById("update-progress-label").hidden ? "hidden" : text("update-progress-label"),
      };
    })()`);
    // The start-up check finds the release.
    await waitFor(async () => (await card()).install, { what: "the install button", timeout: 60_000 });
    assert.deepEqual(await card(), { status: "Update available (0.2.0)", install: true, bar: "hidden", label: "hidden" });
    assert.equal(await program.evaluate("document.getElementById('app-version').textContent"), "0.1.12");
    assert.equal(await program.evaluate("document.getElementById('update-endpoints').textContent"), `${base}/update.json`);

    await program.evaluate("document.getElementById('install-update-btn').click(), true");
    const halfway = await waitFor(
      async () => {
        const shown = await card();
        return shown.bar === "50%" && shown;
      },
      { what: "the bar at half way", timeout: 30_000 },
    );
    assert.deepEqual(halfway, {
      status: "Downloading update",
      install: false,
      bar: "50%",
      label: "Downloaded 97.7 KB of 195.3 KB (50%)",
    });
    releaseRest();

    assert.deepEqual(await exitWithin(program, 30_000), { code: 0, signal: null }, program.stderr());
    const calls = await waitFor(() => opener.calls().length > 0 && opener.calls(), { what: "the installer start" });
    assert.equal(calls.length, 1);
    assert.match(calls[0][0], /Quorvelt-0\.2\.0-setup\.exe$/);
    assert.ok(readFileSync(calls[0][0]).equals(packageBytes), "the installer is the downloaded package");
  } finally {
    await app.stop();
  }
});
