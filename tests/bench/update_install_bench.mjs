// Benchmark of install_update (not run by ./test.sh), from one loopback HTTPS server (certificate
// from a CA made for this run) serving a package of pseudo-random bytes:
//   wall and CPU time  `qvlt-invoke install_update` (check, download to its file while hashing,
//               signature check, hand-over to a recording xdg-open) against `curl` to disk then
//               `minisign -V`, for a prehashed and a legacy signature, runs interleaved; CPU is user
//               plus system time of the process (wait4's resource use, as `time -v` reads it)
//   peak memory maximum RSS (the same resource use) of install_update with a prehashed signature,
//               against that of `qvlt-invoke get_app_version` in the same run
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/update_install_bench.mjs [runs=5] [MiB=256]
import { spawn } from "node:child_process";
import { createServer } from "node:https";
import { createReadStream, readFileSync, rmSync, statSync, mkdirSync, openSync, writeSync, closeSync } from "node:fs";
import { randomFillSync } from "node:crypto";
import { join } from "node:path";
import { cpus, loadavg } from "node:os";
import { buildDir, tempDir, fakeOpener } from "../e2e/harness.js";
import { makeCertificates, secretKey, tool } from "../e2e/update_server_fixture.js";

const runs = Number(process.argv[2] ?? 5);
const mib = Number(process.argv[3] ?? 256);
const invoke = join(buildDir, "src/shell/qvlt-invoke");
const publicKey = join(secretKey, "../updater-test.pub");

const dir = tempDir("qvlt-bench-update-");
makeCertificates(dir);
const packagePath = join(dir, "setup.exe");
{
  // Written in pieces: the package is never held whole here either.
  const fd = openSync(packagePath, "w");
  const piece = Buffer.alloc(1 << 20);
  for (let i = 0; i < mib; i++) {
    randomFillSync(piece);
    if (i === 0) piece.write("MZ", 0, "latin1");
    writeSync(fd, piece);
  }
  closeSync(fd);
}
const size = statSync(packagePath).size;
tool(["minisign", "-S", "-s", secretKey, "-m", packagePath, "-x", join(dir, "prehashed.minisig"), "-t", "bench"]);
tool(["minisign", "-S", "-l", "-s", secretKey, "-m", packagePath, "-x", join(dir, "legacy.minisig"), "-t", "bench"]);
const signatures = {
  prehashed: readFileSync(join(dir, "prehashed.minisig")).toString("base64"),
  legacy: readFileSync(join(dir, "legacy.minisig")).toString("base64"),
};

let base;
const server = createServer(
  { key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) },
  (request, response) => {
    const manifest = /^\/(prehashed|legacy)\.json$/.exec(request.url);
    if (manifest) {
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ version: "9.0.0", url: `${base}/setup.exe`, signature: signatures[manifest[1]] }));
    } else if (request.url === "/setup.exe") {
      response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": size });
      createReadStream(packagePath, { highWaterMark: 1 << 20 }).pipe(response);
    } else {
      response.writeHead(404);
      response.end();
    }
  },
);
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
base = `https://127.0.0.1:${server.address().port}`;

// Runs argv and answers its wall seconds, CPU seconds (user + system), maximum RSS in KiB and
// stdout. A small Python parent times the child from its start to its reaping and reads the
// child's resource use from wait4 in microseconds: `/usr/bin/time` cuts CPU to 10 ms, which
// counts twice against the anchor's two programs and decides a 16 MiB ratio on its own.
const reaper = `
import os, sys, time
start = time.monotonic()
pid = os.posix_spawnp(sys.argv[1], sys.argv[1:], os.environ)
_, status, usage = os.wait4(pid, 0)
wall = time.monotonic() - start
sys.stderr.write("\\nreaped %.6f %.6f %d\\n" % (wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status))
`;
function timed(argv, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn("/usr/bin/python3", ["-c", reaper, ...argv], {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    child.stdout.on("data", (chunk) => {
      if (out.length < 1 << 20) out += chunk;
      else out = out.slice(-4096) + chunk;
    });
    child.stderr.on("data", (chunk) => {
      err += chunk;
    });
    child.on("close", (code) => {
      const reaped = /\nreaped ([\d.]+) ([\d.]+) (\d+)\n/.exec(err);
      if (code !== 0 || !reaped) return reject(new Error(`${argv.join(" ")} exited ${code}: ${err.slice(-2000)}`));
      resolve({ seconds: Number(reaped[1]), cpu: Number(reaped[2]), rss: Number(reaped[3]), out });
    });
  });
}

const opener = fakeOpener();
const scratch = join(dir, "scratch");

async function installUpdate(kind) {
  rmSync(scratch, { recursive: true, force: true });
  mkdirSync(scratch);
  const env = {
    SSL_CERT_FILE: join(dir, "ca.pem"),
    TMPDIR: scratch,
    PATH: `${opener.bin}:/usr/bin:/bin`,
    QUORVELT_UPDATER_ENDPOINTS: `${base}/${kind}.json`,
    QUORVELT_UPDATER_ENDPOINT: "",
  };
  const result = await timed([invoke, "install_update", "{}"], env);
  const last = result.out.trimEnd().split("\n").pop();
  if (!last.includes('"update-progress"') || !last.includes(`"downloaded":${size}`))
    throw new Error(`install_update did not finish: ${last}`);
  return result;
}

async function curlThenMinisign(kind) {
  rmSync(scratch, { recursive: true, force: true });
  mkdirSync(scratch);
  const file = join(scratch, "setup.exe");
  const fetched = await timed(["curl", "-sS", "--fail", "--cacert", join(dir, "ca.pem"), "-o", file, `${base}/setup.exe`]);
  const checked = await timed(["minisign", "-V", "-q", "-p", publicKey, "-m", file, "-x", join(dir, `${kind}.minisig`)]);
  return { seconds: fetched.seconds + checked.seconds, cpu: fetched.cpu + checked.cpu, rss: Math.max(fetched.rss, checked.rss) };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const figures = {};
for (const kind of ["prehashed", "legacy"]) figures[kind] = { ours: [], anchor: [], oursCpu: [], anchorCpu: [], rss: [] };
const idle = [];
const loadBefore = loadavg()[0];
for (let i = 0; i < runs; i++) {
  for (const kind of ["prehashed", "legacy"]) {
    const ours = await installUpdate(kind);
    figures[kind].ours.push(ours.seconds);
    figures[kind].oursCpu.push(ours.cpu);
    figures[kind].rss.push(ours.rss);
    const anchor = await curlThenMinisign(kind);
    figures[kind].anchor.push(anchor.seconds);
    figures[kind].anchorCpu.push(anchor.cpu);
  }
  idle.push((await timed([invoke, "get_app_version", "{}"])).rss);
}
server.close();
rmSync(dir, { recursive: true, force: true });

console.log(
  `install_update of ${mib} MiB over loopback HTTPS, ${runs} interleaved runs; ${cpus().length} cores, ` +
    `load average ${loadBefore.toFixed(1)} before and ${loadavg()[0].toFixed(1)} after`,
);
const list = (values) => values.map((s) => s.toFixed(3)).join(", ");
for (const kind of ["prehashed", "legacy"]) {
  const f = figures[kind];
  for (const [what, ours, anchor, target] of [
    ["wall", f.ours, f.anchor, "1.20"],
    ["CPU", f.oursCpu, f.anchorCpu, "1.30"],
  ])
    console.log(
      `  ${kind} ${what}: install_update median ${median(ours).toFixed(3)} s (${list(ours)}); ` +
        `curl to disk + minisign -V median ${median(anchor).toFixed(3)} s (${list(anchor)}); ` +
        `ratio ${(median(ours) / median(anchor)).toFixed(2)} (target ${target} or less)`,
    );
}
const peak = median(figures.prehashed.rss) / 1024;
const base_rss = median(idle) / 1024;
console.log(
  `  peak RSS, prehashed: install_update median ${peak.toFixed(1)} MiB; get_app_version median ${base_rss.toFixed(1)} MiB; ` +
    `difference ${(peak - base_rss).toFixed(1)} MiB (target below 64); legacy (file mapped back) ${(median(figures.legacy.rss) / 1024).toFixed(1)} MiB`,
);
