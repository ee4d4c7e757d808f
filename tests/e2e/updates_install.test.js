// The update hand-over in the real program: install_update downloads a signed package from a TLS
// server on loopback (its certificate from a CA made for this run and trusted through
// SSL_CERT_FILE), the page tears down so that local storage is written, the system's "open"
// action (a recording xdg-open) gets the installer, and the program exits with code 0 without
// answering the call.
import { test, before, after } from "../bounded_test.js";
import assert from "node:assert/strict";
import { createServer } from "node:https";
import { existsSync, readFileSync, writeFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { makeCertificates, sign } from "./update_server_fixture.js";
import { startDesktop, startProgram, exitWithin, fakeOpener, tempDir, waitFor } from "./harness.js";
import { ownControlPlane } from "./fixtures.js";

let dir;
let server;
let base;
const requests = [];
const packageBytes = Buffer.concat([Buffer.from("MZ"), Buffer.alloc(300000, 0x51)]);

before(async () => {
  dir = tempDir("qvlt-e2e-update-");
  makeCertificates(dir);
  writeFileSync(join(dir, "setup.exe"), packageBytes);
  sign(join(dir, "setup.exe"));
  const signature = readFileSync(join(dir, "setup.exe.minisig")).toString("base64");
  server = createServer(
    { key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) },
    (request, response) => {
      requests.push(request.url);
      if (request.url === "/update.json") {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify({ version: "0.2.0", notes: "e2e", url: `${base}/setup.exe`, signature }));
      } else if (request.url === "/setup.exe") {
        // In pieces with pauses, so that progress reaches the page well before the hand-over.
        response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": packageBytes.length });
        const piece = 30000;
        const send = (offset) => {
          if (offset >= packageBytes.length) return response.end();
          response.write(packageBytes.subarray(offset, offset + piece));
          setTimeout(() => send(offset + piece), 40);
        };
        send(0);
      } else {
        response.writeHead(404);
        response.end();
      }
    },
  );
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `https://127.0.0.1:${server.address().port}`;
});

let controlPlane;
before(async () => {
  controlPlane = await ownControlPlane();
});
after(async () => {
  await new Promise((resolve) => server.close(resolve));
  await controlPlane?.stop();
});

test("install_update hands the installer to xdg-open, keeps local storage, exits 0 and never answers", async () => {
  const desktop = await startDesktop();
  const home = tempDir("qvlt-home-");
  const temp = tempDir("qvlt-tmp-");
  const opener = fakeOpener();
  const env = { ...controlPlane.env, QUORVELT_UPDATER_ENDPOINTS: `${base}/update.json`, SSL_CERT_FILE: join(dir, "ca.pem"), TMPDIR: temp };
  try {
    const first = await startProgram(desktop, { home, path: [opener.bin], env });
    await first.ready();
    // Every event and the answer (if one ever came) go to local storage, which must survive the exit.
    await first.evaluate(`(async () => {
      const keep = (entry) => {
        const list = JSON.parse(localStorage.getItem("qvlt-e2e-update") || "[]");
        list.push(entry);
        localStorage.setItem("qvlt-e2e-update", JSON.stringify(list));
      };
      await window.qvltBridge.event.listen("update-state", (e) => keep(["state", e.payload]));
      await window.qvltBridge.event.listen("update-progress", (e) => keep(["progress", e.payload]));
      window.qvltBridge.core.invoke("install_update").then((ok) => keep(["ok", ok]), (err) => keep(["err", err]));
      return true;
    })()`);
    assert.deepEqual(await exitWithin(first, 30000), { code: 0, signal: null }, first.stderr());

    const calls = await waitFor(() => opener.calls().length > 0 && opener.calls(), { what: "the xdg-open call" });
    assert.equal(calls.length, 1);
    assert.equal(calls[0].length, 1, "the installer's path alone");
    const installer = calls[0][0];
    assert.match(
      installer,
      new RegExp(`^${temp}/Quorvelt-0\\.2\\.0-[0-9a-f]{16}-pid${first.child.pid}/Quorvelt-0\\.2\\.0-setup\\.exe$`),
      "named after the process that hands it over",
    );
    assert.ok(readFileSync(installer).equals(packageBytes), "the installer is the verified package");
    assert.ok(existsSync(join(dirname(installer), "handed-over")), "its folder is marked, so the next start leaves it to the installer");
    assert.deepEqual(readdirSync(temp).length, 1);
    assert.ok(requests.includes("/setup.exe"));

    const second = await startProgram(desktop, {
      home,
      env: { ...controlPlane.env, QUORVELT_UPDATER_ENDPOINTS: "https://127.0.0.1:9/none.json" },
    });
    try {
      await second.ready();
      const kept = JSON.parse(await second.evaluate(`localStorage.getItem("qvlt-e2e-update")`));
      assert.ok(Array.isArray(kept), "what the page stored before the hand-over is still there");
      assert.deepEqual(kept[0], ["state", { state: "downloading" }]);
      const rest = kept.slice(1);
      assert.ok(
        rest.length > 0 && rest.every(([kind]) => kind === "progress"),
        `progress only, no other state and no answer: ${JSON.stringify(kept.filter(([kind]) => kind !== "progress"))}`,
      );
      // Events still on their way to the page when it is torn down are not delivered; those that
      // arrived count up in order.
      let previous = 0;
      for (const [, payload] of rest) {
        assert.deepEqual(Object.keys(payload), ["downloaded", "total", "percent"]);
        assert.ok(payload.downloaded > previous && payload.downloaded <= packageBytes.length);
        assert.equal(payload.total, packageBytes.length);
        assert.equal(payload.percent, Math.round((payload.downloaded / packageBytes.length) * 100));
        previous = payload.downloaded;
      }
    } finally {
      await second.stop();
    }
  } finally {
    await desktop.stop();
  }
});
