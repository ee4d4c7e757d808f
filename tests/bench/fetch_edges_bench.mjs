// Benchmark of fetch_edges at 50,000 edges (not run by ./test.sh): the local control plane's answer
// for a seeded fleet, stored once and served as those bytes from a loopback server, fetched by
// `qvlt-invoke fetch_edges` (a whole process: the HTTP call, the record read and checked, written
// back and printed) against `curl -s -o /dev/null` of the same URL, interleaved, median of 5.
// Beside them, heartbeat_device of the same body: the same process and HTTP call with the body
// read and dropped (its answer is null), the floor under what the records cost; and
// get_app_version, the process without any HTTP call, the floor for memory: the peak resident set
// of each, from GNU time in runs of their own, and fetch_edges' peak above get_app_version's.
// Wall and CPU come from `perf stat` of each child alone: duration_time, and user_time and
// system_time, which perf takes from the child's rusage.
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/fetch_edges_bench.mjs [edges=50000] [runs=5]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir, postJson, startControlPlane } from "../e2e/harness.js";

const edges = Number(process.argv[2] ?? 50000);
const runs = Number(process.argv[3] ?? 5);
const tool = join(buildDir, "src/shell/qvlt-invoke");
const dir = mkdtempSync(join(tmpdir(), "qvlt-fetch-edges-"));

function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    request(url, { headers, agent: false }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, body: Buffer.concat(chunks) }));
    })
      .on("error", reject)
      .end();
  });
}

function exited(child) {
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code, signal) => resolve({ code, signal }));
  });
}

// The fleet's answer from the local control plane, as it sends it.
const { child: controlPlane, api } = await startControlPlane();
let body;
try {
  const seeded = await postJson(`${api}/dev/edges/seed`, { count: edges });
  if (seeded.status !== 200) throw new Error(`seeding answered ${seeded.status}: ${seeded.text}`);
  const answer = await get(`${api}/v1/edges`, { "x-admin-token": "dev-admin-token" });
  if (answer.status !== 200) throw new Error(`GET /v1/edges answered ${answer.status}`);
  body = answer.body;
} finally {
  controlPlane.kill();
  await exited(controlPlane);
}
const bodyFile = join(dir, "edges.json");
writeFileSync(bodyFile, body);

// A server of its own process (the timed children must not wait on this script's event loop) that
// answers every request with the stored bytes.
const serverCode = `
  import { createServer } from "node:http";
  import { readFileSync } from "node:fs";
  const body = readFileSync(process.argv[1]);
  const server = createServer((request, response) => {
    request.resume();
    request.on("end", () => {
      response.writeHead(200, { "content-type": "application/json", "content-length": body.length });
      response.end(body);
    });
  });
  server.listen(0, "127.0.0.1", () => console.log(server.address().port));`;
const server = spawn(process.execPath, ["--input-type=module", "-e", serverCode, bodyFile], { stdio: ["ignore", "pipe", "inherit"] });
const port = await new Promise((resolve, reject) => {
  let text = "";
  server.stdout.on("data", (chunk) => {
    text += chunk;
    if (text.includes("\n")) resolve(Number(text.trim()));
  });
  server.once("exit", (code) => reject(new Error(`server ended with ${code}`)));
});
const base = `http://127.0.0.1:${port}`;

// One child under perf stat: { wall, user, sys } in seconds.
async function measure(argv) {
  const out = join(dir, "perf.csv");
  const child = spawn("perf", ["stat", "-x,", "-e", "duration_time,user_time,system_time", "-o", out, "--", ...argv], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const { code } = await exited(child);
  if (code !== 0) throw new Error(`${argv.join(" ")} ended with ${code}`);
  const figures = {};
  for (const line of readFileSync(out, "utf8").split("\n")) {
    const [value, unit, event] = line.split(",");
    if (["duration_time", "user_time", "system_time"].includes(event))
      // perf writes "<not counted>" (and no unit) for a time too short to be seen: that is 0
      figures[event] = (Number(value) || 0) * ({ ns: 1e-9, us: 1e-6, ms: 1e-3 }[unit] ?? 1e-9);
  }
  return { wall: figures.duration_time, user: figures.user_time, sys: figures.system_time };
}

// One child under GNU time: its peak resident set in KiB.
async function peakRss(argv) {
  const out = join(dir, "time.txt");
  const child = spawn("/usr/bin/time", ["-f", "%M", "-o", out, "--", ...argv], { stdio: ["ignore", "ignore", "inherit"] });
  const { code } = await exited(child);
  if (code !== 0) throw new Error(`${argv.join(" ")} ended with ${code}`);
  return Number(readFileSync(out, "utf8").trim().split("\n").at(-1));
}

const contenders = [
  ["qvlt-invoke fetch_edges", [tool, "fetch_edges", JSON.stringify({ base_url: base })]],
  ["curl -s -o /dev/null", ["curl", "-s", "-o", "/dev/null", `${base}/v1/edges`]],
  ["qvlt-invoke heartbeat_device (HTTP only)", [tool, "heartbeat_device", JSON.stringify({ base_url: base, access_token: "t" })]],
  ["qvlt-invoke get_app_version (no HTTP)", [tool, "get_app_version", "{}"]],
];

try {
  // The answer is the body itself: the local control plane writes the records compact, keys in
  // declared order, as the writer does.
  const check = spawn(contenders[0][1][0], contenders[0][1].slice(1), { stdio: ["ignore", "pipe", "inherit"] });
  const chunks = [];
  check.stdout.on("data", (chunk) => chunks.push(chunk));
  await exited(check);
  const answer = Buffer.concat(chunks).toString("utf8");
  if (answer !== `{"ok":${body.toString("utf8")}}\n`) throw new Error(`fetch_edges answered otherwise: ${answer.slice(0, 200)}`);

  const load = loadavg()
    .map((v) => v.toFixed(2))
    .join(" ");
  const results = new Map(contenders.map(([name]) => [name, []]));
  for (let run = 0; run < runs; run++) for (const [name, argv] of contenders) results.get(name).push(await measure(argv));
  // Peak memory, in runs of their own (GNU time's own process would count in the times above).
  const peaks = new Map(contenders.map(([name]) => [name, []]));
  for (let run = 0; run < runs; run++) for (const [name, argv] of contenders) peaks.get(name).push(await peakRss(argv));

  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const figure = (name) => {
    const list = results.get(name);
    return {
      wall: median(list.map((r) => r.wall)),
      cpu: median(list.map((r) => r.user + r.sys)),
      user: median(list.map((r) => r.user)),
      sys: median(list.map((r) => r.sys)),
    };
  };
  const ms = (seconds) => `${(seconds * 1000).toFixed(1)} ms`;
  console.log(
    `${edges.toLocaleString("en")} edges, a body of ${(body.length / 1e6).toFixed(2)} MB; ${cpus().length} cores, load average ${load}`,
  );
  console.log(`median of ${runs}, interleaved:`);
  const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
  for (const [name] of contenders) {
    const f = figure(name);
    console.log(
      `  ${name}: wall ${ms(f.wall)}, CPU ${ms(f.cpu)} (user ${ms(f.user)}, sys ${ms(f.sys)}), peak RSS ${mib(median(peaks.get(name)))}`,
    );
  }
  const ours = figure(contenders[0][0]);
  const curl = figure(contenders[1][0]);
  const ratio = ours.wall / curl.wall;
  console.log(
    `fetch_edges / curl: wall ${ratio.toFixed(2)} (target 3, ${ratio <= 3 ? "within" : "OVER"}), CPU ${(ours.cpu / curl.cpu).toFixed(2)}`,
  );
  const floor = median(peaks.get(contenders[3][0]));
  const above = median(peaks.get(contenders[0][0])) - floor;
  const bodyMiB = body.length / 1024 / 1024;
  console.log(
    `fetch_edges peak RSS above get_app_version's: ${mib(above)}, ${(above / 1024 / bodyMiB).toFixed(2)} times the body ` +
      `(target 3.5, ${above / 1024 <= 3.5 * bodyMiB ? "within" : "OVER"}); heartbeat_device's ${mib(median(peaks.get(contenders[2][0])) - floor)}`,
  );
  console.log(
    `load average after the runs: ${loadavg()
      .map((v) => v.toFixed(2))
      .join(" ")}`,
  );
} finally {
  server.kill();
  await exited(server);
  rmSync(dir, { recursive: true, force: true });
}
