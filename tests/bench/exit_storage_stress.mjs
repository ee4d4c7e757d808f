// Stress run of the program's exit paths under CPU load (not run by ./test.sh): each round starts
// the real program with a new home, lets the page write local storage, ends the program by one
// path at once, starts it again on the same home and checks that the value is there.
//   close      WM_DELETE_WINDOW on `main` (close-to-tray off)
//   sigterm    SIGTERM, as at the end of a session
//   installer  install_update from a TLS server on loopback; the hand-over starts a recording
//              xdg-open and the program exits 0
// Busy loops (one per core by default) run beside it the whole time; they are ended by their ids.
// Usage: QVLT_BUILD_DIR=build/exit node tests/bench/exit_storage_stress.mjs [rounds=15] \
//          [paths=close,sigterm,installer] [parallel=3] [busy=nproc]
import { spawn } from "node:child_process";
import { createServer } from "node:https";
import { readFileSync, writeFileSync, rmSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { makeCertificates, sign } from "../e2e/update_server_fixture.js";
import { startDesktop, startProgram, exitWithin, fakeOpener, tempDir, waitFor } from "../e2e/harness.js";

const rounds = Number(process.argv[2] ?? 15);
const paths = (process.argv[3] ?? "close,sigterm,installer").split(",");
const parallel = Number(process.argv[4] ?? 3);
const busy = Number(process.argv[5] ?? availableParallelism());

// A signed package behind a TLS server on 127.0.0.1 whose certificate comes from a CA of this run.
async function updateServer(dir) {
  makeCertificates(dir);
  const packageBytes = Buffer.concat([Buffer.from("MZ"), Buffer.alloc(20000, 0x51)]);
  writeFileSync(join(dir, "setup.exe"), packageBytes);
  sign(join(dir, "setup.exe"));
  const signature = readFileSync(join(dir, "setup.exe.minisig")).toString("base64");
  let base;
  const server = createServer(
    { key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) },
    (request, response) => {
      if (request.url === "/update.json") {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify({ version: "0.2.0", notes: "stress", url: `${base}/setup.exe`, signature }));
      } else if (request.url === "/setup.exe") {
        response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": packageBytes.length });
        response.end(packageBytes);
      } else {
        response.writeHead(404);
        response.end();
      }
    },
  );
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `https://127.0.0.1:${server.address().port}`;
  return { server, base, ca: join(dir, "ca.pem") };
}

// One round: what the second start found, and how the first one ended.
async function round(desktop, update, path, index) {
  const home = tempDir("qvlt-stress-home-");
  const temp = tempDir("qvlt-stress-tmp-");
  const opener = fakeOpener();
  const token = `${path}-${index}-${Math.random()}`;
  const env = { QUORVELT_UPDATER_ENDPOINTS: `${update.base}/update.json`, SSL_CERT_FILE: update.ca, TMPDIR: temp };
  // lost: true, false, or null when the round did not get as far as reading the value back.
  const result = { path, lost: null, ended: null, note: "" };
  let first;
  try {
    first = await startProgram(desktop, { home, path: [opener.bin], env });
    try {
      await first.ready();
      await first.holdPageCommands(["set_close_to_tray"]);
      if (path === "installer") {
        // The value is written again on every event, the last time just before the hand-over.
        await first
          .evaluate(
            `(async () => {
          localStorage.setItem("qvlt-stress", ${JSON.stringify(token)});
          const keep = (e) => localStorage.setItem("qvlt-stress-events", JSON.stringify(e.payload));
          await window.qvltBridge.event.listen("update-state", keep);
          await window.qvltBridge.event.listen("update-progress", keep);
          window.qvltBridge.core.invoke("install_update").then(
            (ok) => localStorage.setItem("qvlt-stress-answer", JSON.stringify(ok)),
            (err) => localStorage.setItem("qvlt-stress-answer", JSON.stringify(err)));
          return true;
        })()`,
          )
          .catch((error) => {
            // The hand-over may close the DevTools connection before the answer arrives.
            if (!/connection closed/.test(error.message)) throw error;
          });
      } else {
        await first.evaluate(`localStorage.setItem("qvlt-stress", ${JSON.stringify(token)})`);
        if (path === "close") await first.closeWindow();
        else first.child.kill("SIGTERM");
      }
      const ended = await exitWithin(first, 60000);
      result.ended = typeof ended === "object" ? ended : { code: ended, signal: null };
      if (typeof ended !== "object") result.note += ` window after the exit began: ${JSON.stringify(await first.window())};`;
      if (path === "installer") {
        // The recording xdg-open is a script of its own: it may write its line after the exit.
        await waitFor(() => opener.calls().length > 0, { timeout: 10000, what: "the xdg-open call" }).catch(() => {
          result.note += " installer not started;";
        });
      }
    } finally {
      await first.stop();
    }
    const second = await startProgram(desktop, { home, env: { QUORVELT_UPDATER_ENDPOINTS: "https://127.0.0.1:9/none.json" } });
    try {
      await second.ready();
      const [value, answer] = await second.evaluate(`[localStorage.getItem("qvlt-stress"), localStorage.getItem("qvlt-stress-answer")]`);
      result.lost = value !== token;
      if (answer !== null) result.note += ` answered ${answer};`;
    } finally {
      await second.stop();
    }
  } catch (error) {
    const status =
      first && !first.running()
        ? ` (first run ended ${first.child.exitCode ?? first.child.signalCode}:` +
          ` ${first.stderr().trim().split("\n").slice(-2).join(" | ")})`
        : "";
    result.note += ` ${error.message.split("\n")[0].slice(0, 160)}${status};`;
  } finally {
    for (const dir of [home, temp]) rmSync(dir, { recursive: true, force: true });
  }
  return result;
}

const loops = [];
// One desktop for each parallel worker: a close request goes to the window with the program's
// title, which must be the one of that worker's program.
const desktops = await Promise.all(Array.from({ length: parallel }, () => startDesktop()));
const dir = tempDir("qvlt-stress-");
const update = await updateServer(dir);
try {
  for (let i = 0; i < busy; i++) loops.push(spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }));
  const jobs = [];
  for (let i = 0; i < rounds; i++) for (const path of paths) jobs.push([path, i]);
  const results = [];
  let next = 0;
  await Promise.all(
    desktops.map(async (desktop) => {
      while (next < jobs.length) {
        const [path, index] = jobs[next++];
        const result = await round(desktop, update, path, index);
        results.push(result);
        const ended = result.ended ? `code ${result.ended.code} signal ${result.ended.signal}` : "-";
        const verdict = result.lost === null ? "no answer" : result.lost ? "LOST" : "kept";
        console.log(`${path} #${index}: ${verdict} (${ended})${result.note}`);
      }
    }),
  );
  // checked: rounds whose value was read back; bad exits: exit triggered but not code 0;
  // failed: rounds that broke off before the exit or the read-back (see the lines above).
  console.log("\npath       checked  lost  bad exits  failed");
  const column = (value, width) => String(value).padStart(width);
  for (const path of paths) {
    const mine = results.filter((r) => r.path === path);
    const checked = mine.filter((r) => r.lost !== null);
    const bad = mine.filter((r) => r.ended && (r.ended.code !== 0 || r.ended.signal !== null)).length;
    console.log(
      `${path.padEnd(10)} ${column(checked.length, 7)} ${column(checked.filter((r) => r.lost).length, 5)}` +
        ` ${column(bad, 10)} ${column(mine.length - checked.length, 7)}`,
    );
  }
} finally {
  for (const loop of loops) loop.kill("SIGKILL");
  await new Promise((resolve) => update.server.close(resolve));
  for (const desktop of desktops) await desktop.stop();
  rmSync(dir, { recursive: true, force: true });
}
