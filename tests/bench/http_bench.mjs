// HTTP client figures against their anchors, interleaved in one run (not run by ./test.sh):
//   - 2,000 calls in flight, loopback server answering after 500 ms: the project against a Node
//     client with a fresh connection each (and how many were open at the server at once);
//   - 256 calls in flight, same server: against `curl --parallel --parallel-max 256` (with
//     --parallel-immediate: without it curl waits to multiplex onto one connection, one at a time);
//   - 5,000 sequential small reads: against `curl` in one process with a URL list and
//     `Connection: close`;
//   - 2,000 calls in flight, 500 ms server, under `prlimit --nofile=1024:1024` (a soft limit the
//     program cannot raise): all answered, wall and CPU time against the unlimited run;
//   - 2,000 calls in flight against a server answering after 5 s: all answered, peak threads and
//     peak RSS of the project's process;
//   - one plain read of a 60 MB body, with a Content-Length and without one (chunked), and one of a
//     100 MB body without one, refused past the 64 MiB cap: the project's peak RSS above its idle
//     RSS.
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/http_bench.mjs [rounds=3]
// QVLT_HTTP_BENCH_ONLY, a comma-separated list, runs only the parts named, for quick iteration:
// `2000` (the project and Node, 2,000 in flight), `limited` (under the descriptor limit), `256`,
// `sequential`, `tail` (the 5 s server and the large bodies). Unset: all of them.
import { spawn, execFileSync } from "node:child_process";
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir, loadavg, cpus } from "node:os";
import { join } from "node:path";
import http from "node:http";
import { buildDir } from "../e2e/harness.js";

const rounds = Number(process.argv[2] ?? 3);
const only = process.env.QVLT_HTTP_BENCH_ONLY ? new Set(process.env.QVLT_HTTP_BENCH_ONLY.split(",")) : null;
const runs = (part) => !only || only.has(part);
const driver = join(buildDir, "tests/http/http_bench_driver");
const scratch = mkdtempSync(join(tmpdir(), "qvlt-http-bench-"));

// The server runs in a child process of its own, so that it never competes with the Node client
// for one event loop. It answers {"status":"ok"} after `delay` ms and counts open connections,
// how long the connections of a run took to arrive (first to last accepted), and how long after
// the run's first request the last connection came: a request's 500 ms start when it arrives, so
// all 2,000 are open at once only when the last connection comes within about that of the first
// request. Node's client opens all its connections in one burst before it writes any request;
// the project's I/O thread opens them one after another, and hands a burst of calls to curl only
// once the pool has set them up (transfer_engine.h says for how long at most).
const serverSource = `
  const http = require("node:http");
  let open = 0, peak = 0, first = 0, last = 0, firstRequest = 0;
  const delay = Number(process.argv[1]);
  const big = Buffer.alloc(60e6, "x");
  const huge = Buffer.alloc(100e6, "x");
  const server = http.createServer((req, res) => {
    firstRequest ||= performance.now();
    if (req.url === "/big") { res.writeHead(200, {"Content-Length": big.length, "Connection": "close"}); res.end(big); return; }
    // Without a Content-Length, Node sends the body chunked.
    if (req.url === "/big-unsized") { res.writeHead(200, {"Connection": "close"}); res.end(big); return; }
    if (req.url === "/huge-unsized") { res.writeHead(200, {"Connection": "close"}); res.end(huge); return; }
    const answer = () => { res.writeHead(200, {"Content-Type": "application/json", "Connection": "close"}); res.end('{"status":"ok"}'); };
    if (delay > 0) setTimeout(answer, delay); else answer();
  });
  server.keepAliveTimeout = 0;
  server.on("connection", (socket) => { last = performance.now(); first ||= last; open++; peak = Math.max(peak, open); socket.on("close", () => open--); });
  process.on("message", (m) => { if (m === "peak") { process.send({ peak, span: last - first, lead: last - firstRequest }); peak = open; first = firstRequest = 0; } });
  server.listen({ host: "127.0.0.1", port: 0, backlog: 8192 }, () => process.send({ port: server.address().port }));
`;

async function startServer(delay) {
  const child = spawn(process.execPath, ["-e", serverSource, String(delay)], { stdio: ["ignore", "inherit", "inherit", "ipc"] });
  const port = await new Promise((resolve) => child.once("message", (m) => resolve(m.port)));
  return {
    url: `http://127.0.0.1:${port}/healthz`,
    port,
    span: 0, // how long the last run's connections took to arrive, read by peak()
    lead: 0, // how long after the last run's first request its last connection came, read by peak()
    peak() {
      return new Promise((resolve) => {
        child.once("message", (m) => {
          this.span = m.span;
          this.lead = m.lead;
          resolve(m.peak);
        });
        child.send("peak");
      });
    },
    stop: () => child.kill(),
  };
}

function runDriver(mode, url, calls, { nofile } = {}) {
  return new Promise((resolve, reject) => {
    const argv = [driver, mode, url, String(calls)];
    if (nofile) argv.unshift("prlimit", `--nofile=${nofile}:${nofile}`);
    const child = spawn(argv[0], argv.slice(1), { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("close", (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`driver exited ${code}`))));
  });
}

async function nodeClient(port, calls) {
  const agent = false; // a fresh connection for every request
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  let failures = 0;
  await Promise.all(
    Array.from(
      { length: calls },
      () =>
        new Promise((resolve) => {
          const req = http.get({ host: "127.0.0.1", port, path: "/healthz", agent }, (res) => {
            res.resume();
            res.on("end", () => {
              if (res.statusCode !== 200) failures++;
              resolve();
            });
          });
          req.on("error", () => {
            failures++;
            resolve();
          });
        }),
    ),
  );
  const cpu = process.cpuUsage(cpuStart);
  return { ms: Number(process.hrtime.bigint() - start) / 1e6, cpu_ms: (cpu.user + cpu.system) / 1000, failures };
}

function curlRun(args, urls, name) {
  const config = join(scratch, name);
  writeFileSync(config, urls.map((u) => `url = "${u}"\noutput = "/dev/null"\n`).join(""));
  const start = process.hrtime.bigint();
  execFileSync("curl", ["-s", "--no-progress-meter", "-H", "Connection: close", ...args, "-K", config], {
    stdio: ["ignore", "ignore", "ignore"],
  });
  return { ms: Number(process.hrtime.bigint() - start) / 1e6 };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const figures = new Map();
const note = (key, value) => figures.set(key, [...(figures.get(key) ?? []), value]);

const slow = await startServer(500);
const fast = await startServer(0);
try {
  // A batch of Node's calls to each server first, counted nowhere: a fresh server's own code is not
  // compiled yet, so its first accepts and reads are its slowest, and the project, first in every
  // round, always met that cold server.
  await nodeClient(slow.port, 2000);
  await nodeClient(fast.port, 2000);
  for (let round = 0; round < rounds; round++) {
    await slow.peak(); // starts the counts afresh: the 256 calls of the round before went to this server too
    if (runs("2000")) {
      const ours = await runDriver("inflight", slow.url, 2000);
      note("2000 ours", ours.ms);
      note("2000 ours cpu", ours.cpu_ms);
      note("2000 ours open", await slow.peak());
      note("2000 ours span", slow.span);
      note("2000 ours lead", slow.lead);
      note("2000 ours threads", ours.peak_threads);
      if (ours.failures) console.log(`  project: ${ours.failures} failures, first: ${ours.first_error}`);
    }
    if (runs("limited")) {
      const limited = await runDriver("inflight", slow.url, 2000, { nofile: 1024 });
      note("2000 limited", limited.ms);
      note("2000 limited cpu", limited.cpu_ms);
      note("2000 limited ok", 2000 - limited.failures);
      note("2000 limited open", await slow.peak());
      if (limited.failures) console.log(`  project under 1,024 descriptors: ${limited.failures} failures, first: ${limited.first_error}`);
    }
    if (runs("2000")) {
      const node = await nodeClient(slow.port, 2000);
      note("2000 node", node.ms);
      note("2000 node cpu", node.cpu_ms);
      note("2000 node open", await slow.peak());
      note("2000 node span", slow.span);
      note("2000 node lead", slow.lead);
    }

    if (runs("256")) {
      const ours256 = await runDriver("inflight", slow.url, 256);
      note("256 ours", ours256.ms);
      note(
        "256 curl",
        curlRun(["--parallel", "--parallel-max", "256", "--parallel-immediate"], Array(256).fill(slow.url), "parallel.cfg").ms,
      );
    }

    if (runs("sequential")) {
      const seq = await runDriver("sequential", fast.url, 5000);
      note("seq ours", seq.ms / 5000);
      note("seq curl", curlRun([], Array(5000).fill(fast.url), "list.cfg").ms / 5000);
    }
  }
} finally {
  slow.stop();
}

const verySlow = runs("tail") ? await startServer(5000) : null;
let held;
let large;
let unsized;
let refused;
try {
  if (verySlow) {
    held = await runDriver("inflight", verySlow.url, 2000);
    held.open = await verySlow.peak();
    large = await runDriver("body", fast.url.replace("/healthz", "/big"), 1);
    unsized = await runDriver("body", fast.url.replace("/healthz", "/big-unsized"), 1);
    refused = await runDriver("body", fast.url.replace("/healthz", "/huge-unsized"), 1);
  }
} finally {
  verySlow?.stop();
  fast.stop();
  rmSync(scratch, { recursive: true, force: true });
}

const fmt = (v, digits = 0) => v.toFixed(digits);
const line = (what, ours, anchor, unit, digits = 0) =>
  console.log(`${what}: project ${fmt(ours, digits)} ${unit}, anchor ${fmt(anchor, digits)} ${unit}, ratio ${(ours / anchor).toFixed(2)}`);
console.log(
  `HTTP client, median of ${rounds} interleaved rounds; load average ${loadavg()
    .map((l) => l.toFixed(1))
    .join(" ")} on ${cpus().length} processors`,
);
if (runs("2000")) {
  line(
    "2,000 calls in flight, server answers after 500 ms (anchor: Node, fresh connection each)",
    median(figures.get("2000 ours")),
    median(figures.get("2000 node")),
    "ms",
  );
  console.log(
    `  open at the server at once: project ${median(figures.get("2000 ours open"))}, Node ${median(figures.get("2000 node open"))};` +
      ` project's peak threads ${median(figures.get("2000 ours threads"))}; CPU: project ${fmt(median(figures.get("2000 ours cpu")))} ms,` +
      ` Node client ${fmt(median(figures.get("2000 node cpu")))} ms`,
  );
  console.log(
    `  every round, open at once: project ${figures.get("2000 ours open").join(", ")}; Node ${figures.get("2000 node open").join(", ")}\n` +
      `  every round, last answer (ms): project ${figures
        .get("2000 ours")
        .map((v) => fmt(v))
        .join(", ")}; Node ${figures
        .get("2000 node")
        .map((v) => fmt(v))
        .join(", ")}\n` +
      `  every round, CPU (ms): project ${figures
        .get("2000 ours cpu")
        .map((v) => fmt(v))
        .join(", ")}; Node ${figures
        .get("2000 node cpu")
        .map((v) => fmt(v))
        .join(", ")}\n` +
      `  connections' arrival, first to last accepted (ms): project ${figures
        .get("2000 ours span")
        .map((v) => fmt(v))
        .join(", ")}; ` +
      `Node ${figures
        .get("2000 node span")
        .map((v) => fmt(v))
        .join(", ")}\n` +
      `  last connection accepted after the first request (ms; above about 500, the first answers end before it): project ${figures
        .get("2000 ours lead")
        .map((v) => fmt(v))
        .join(", ")}; Node ${figures
        .get("2000 node lead")
        .map((v) => fmt(v))
        .join(", ")}`,
  );
}
if (runs("limited")) {
  line(
    "2,000 calls in flight, same server, under prlimit --nofile=1024:1024 (anchor: the project without the limit)",
    median(figures.get("2000 limited")),
    median(figures.get("2000 ours") ?? [NaN]),
    "ms",
  );
  console.log(
    `  answered ok: ${figures.get("2000 limited ok").join(", ")} of 2,000 per round; open at the server at once: ` +
      `${median(figures.get("2000 limited open"))}; CPU ${fmt(median(figures.get("2000 limited cpu")))} ms against ` +
      `${fmt(median(figures.get("2000 ours cpu") ?? [NaN]))} ms, ratio ${(median(figures.get("2000 limited cpu")) / median(figures.get("2000 ours cpu") ?? [NaN])).toFixed(2)}`,
  );
}
if (runs("256"))
  line(
    "256 calls in flight, same server (anchor: curl --parallel --parallel-max 256 --parallel-immediate)",
    median(figures.get("256 ours")),
    median(figures.get("256 curl")),
    "ms",
  );
if (runs("sequential"))
  line(
    "5,000 sequential small reads, per call (anchor: curl, one process, URL list, Connection: close)",
    median(figures.get("seq ours")),
    median(figures.get("seq curl")),
    "ms",
    3,
  );
if (held)
  console.log(
    `2,000 calls in flight, server answers after 5 s: ${2000 - held.failures} answered in ${fmt(held.ms)} ms, ` +
      `${held.open} open at the server at once, peak threads ${held.peak_threads}, ` +
      `RSS ${fmt(held.idle_rss_kib / 1024, 1)} MiB idle, ${fmt(held.peak_rss_kib / 1024, 1)} MiB peak` +
      (held.failures ? ` (first failure: ${held.first_error})` : ""),
  );
const above = (run) => (run.peak_rss_kib - run.idle_rss_kib) / 1024;
const bodyLine = (what, run, size) =>
  console.log(
    `${what}: peak RSS ${fmt(above(run), 1)} MiB above idle (${fmt(above(run) / (size / 1048576), 2)} times the body), ` +
      `wall ${fmt(run.ms)} ms, CPU ${fmt(run.cpu_ms)} ms` +
      (run.failures ? ` (failed: ${run.first_error})` : ""),
  );
if (large) {
  bodyLine("one plain read of a 60 MB body with a Content-Length", large, 60e6);
  bodyLine("the same body without a Content-Length (chunked)", unsized, 60e6);
  bodyLine("a 100 MB body without a Content-Length, refused past the 64 MiB cap", refused, 100e6);
}
