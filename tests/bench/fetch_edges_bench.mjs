// Benchmark of fetch_edges (not run by ./test.sh): the local control plane's answer for a seeded
// fleet, stored once, spelled in the chosen form and served as those bytes from a loopback server,
// fetched by `qvlt-invoke fetch_edges` (a whole process: the HTTP call, the records read and
// written back over the body, printed) against `curl -s -o /dev/null` of the same URL, interleaved,
// median of the rounds. Beside them, heartbeat_device of the same body: the same process and HTTP
// call with the body read and dropped (its answer is null), the floor under what the records cost;
// and get_app_version, the process without any HTTP call, the floor for memory: the peak resident
// set of each, from GNU time in runs of their own, and fetch_edges' peak above get_app_version's.
// With QVLT_BASE_BUILD_DIR set, that build's fetch_edges and heartbeat_device take their turns in
// the same rounds. With QVLT_SAVE_BODY set to a file, the body in the chosen form is written there
// and nothing is run (for a profile of the records' part alone: record_answers_driver rewrite FILE).
// Wall and CPU come from `perf stat` of each child alone: duration_time, and user_time and
// system_time, which perf takes from the child's rusage.
// Forms of the same records: written (as the local control plane sends them: compact, declared
// order), python (Python's default json.dumps: ", " and ": "), indented (two blanks a level),
// reordered (every object's members reversed), extra (undeclared members, nested ones, in every
// edge and at the top), names (a non-ASCII name in every edge, every other one escaped as \uXXXX),
// shuffled (every object's members in an order of its own, as a server that writes objects from
// hash maps sends them), escaped (the letters a, e and s of every member's name written \u0061,
// \u0065 and \u0073), both (shuffled and escaped, with " ,\n" between edges).
// Usage: [taskset -c 0,1] QVLT_BUILD_DIR=build/test node tests/bench/fetch_edges_bench.mjs
//        [edges=50000] [runs=5] [form=written]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir, postJson, startControlPlane } from "../e2e/harness.js";

const edges = Number(process.argv[2] ?? 50000);
const runs = Number(process.argv[3] ?? 5);
const form = process.argv[4] ?? "written";
const tool = join(buildDir, "src/shell/qvlt-invoke");
const baseTool = process.env.QVLT_BASE_BUILD_DIR ? join(process.env.QVLT_BASE_BUILD_DIR, "src/shell/qvlt-invoke") : null;
const dir = mkdtempSync(join(tmpdir(), "qvlt-fetch-edges-"));

// The cores this process may run on, as taskset gives them.
function affinity() {
  const status = readFileSync("/proc/self/status", "utf8");
  return `cores ${status.match(/Cpus_allowed_list:\s*(\S+)/)[1]}`;
}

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
// The answer expected whatever the form: the records' written text.
const records = JSON.parse(body.toString("utf8"));
if (form === "names")
  records.edges.forEach((edge, i) => {
    edge.name = `Édge ${i} Zürich 東京`;
  });
const expected = JSON.stringify(records);

// A repeatable order of its own for every object: the same run, the same body.
let seed = 20261218;
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
function shuffle(entries) {
  for (let i = entries.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [entries[i], entries[j]] = [entries[j], entries[i]];
  }
}
const escapedLetters = (key) => key.replace(/[aes]/g, (c) => `\\u00${c.charCodeAt(0).toString(16)}`);

// JSON text with the given separators and indent; objects' members in order, reversed or shuffled,
// their names plain or with letters escaped.
function spell(value, options, depth = 0) {
  const { comma = ",", colon = ":", indent = "", reverse = false, escape = () => false } = options;
  const { shuffled = false, keyText = JSON.stringify, listComma = comma } = options;
  const line = indent ? `\n${indent.repeat(depth + 1)}` : "";
  const close = indent ? `\n${indent.repeat(depth)}` : "";
  const separator = indent ? `,${line}` : comma;
  if (Array.isArray(value)) {
    if (value.length === 0) return "[]";
    return `[${line}${value.map((v) => spell(v, options, depth + 1)).join(indent ? separator : listComma)}${close}]`;
  }
  if (value !== null && typeof value === "object") {
    const entries = Object.entries(value);
    if (reverse) entries.reverse();
    if (shuffled) shuffle(entries);
    if (entries.length === 0) return "{}";
    const members = entries.map(([k, v]) => `${keyText(k)}${colon}${spell(v, options, depth + 1)}`);
    return `{${line}${members.join(separator)}${close}}`;
  }
  const text = JSON.stringify(value);
  return typeof value === "string" && escape(value)
    ? text.replace(/[^\x00-\x7f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`)
    : text;
}
const spelled = {
  written: () => body,
  python: () => spell(records, { comma: ", ", colon: ": " }),
  indented: () => spell(records, { comma: ",", colon: ": ", indent: "  " }),
  reordered: () => spell(records, { reverse: true }),
  extra: () => {
    const withExtra = {
      ...records,
      edges: records.edges.map((edge, i) => ({ ...edge, meta: { tags: ["wg", `t${i % 7}`], owner: { team: "ops", since: 2024 } } })),
      paging: { next: null, sizes: [1, 2, 3] },
    };
    return spell(withExtra, {});
  },
  names: () => {
    let count = 0;
    return spell(records, { escape: (text) => text.startsWith("Édge") && count++ % 2 === 0 });
  },
  shuffled: () => spell(records, { shuffled: true }),
  escaped: () => spell(records, { keyText: (key) => escapedLetters(JSON.stringify(key)) }),
  both: () => spell(records, { shuffled: true, keyText: (key) => escapedLetters(JSON.stringify(key)), listComma: " ,\n" }),
}[form];
if (!spelled) throw new Error(`unknown form ${form}`);
const served = Buffer.from(spelled());
if (process.env.QVLT_SAVE_BODY) {
  writeFileSync(process.env.QVLT_SAVE_BODY, served);
  rmSync(dir, { recursive: true, force: true });
  process.exit(0);
}
const bodyFile = join(dir, "edges.json");
writeFileSync(bodyFile, served);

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
  ...(baseTool ? [["the build before: fetch_edges", [baseTool, "fetch_edges", JSON.stringify({ base_url: base })]]] : []),
  ["curl -s -o /dev/null", ["curl", "-s", "-o", "/dev/null", `${base}/v1/edges`]],
  ["qvlt-invoke heartbeat_device (HTTP only)", [tool, "heartbeat_device", JSON.stringify({ base_url: base, access_token: "t" })]],
  ...(baseTool
    ? [["the build before: heartbeat_device", [baseTool, "heartbeat_device", JSON.stringify({ base_url: base, access_token: "t" })]]]
    : []),
  ["qvlt-invoke get_app_version (no HTTP)", [tool, "get_app_version", "{}"]],
];

try {
  // Whatever the form, the answer is the records' written text: compact, keys in declared order.
  for (const [name, argv] of contenders.filter(([name]) => name.includes("fetch_edges"))) {
    const check = spawn(argv[0], argv.slice(1), { stdio: ["ignore", "pipe", "inherit"] });
    const chunks = [];
    check.stdout.on("data", (chunk) => chunks.push(chunk));
    await exited(check);
    const answer = Buffer.concat(chunks).toString("utf8");
    if (answer !== `{"ok":${expected}}\n`) throw new Error(`${name} answered otherwise: ${answer.slice(0, 200)}`);
  }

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
    `${edges.toLocaleString("en")} edges, form ${form}, a body of ${(served.length / 1e6).toFixed(2)} MB; ` +
      `${cpus().length} cores (${affinity()}), load average ${load}`,
  );
  console.log(`median of ${runs}, interleaved:`);
  const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
  for (const [name] of contenders) {
    const f = figure(name);
    console.log(
      `  ${name}: wall ${ms(f.wall)}, CPU ${ms(f.cpu)} (user ${ms(f.user)}, sys ${ms(f.sys)}), peak RSS ${mib(median(peaks.get(name)))}`,
    );
  }
  const named = (prefix) => contenders.find(([name]) => name.startsWith(prefix))[0];
  const ours = figure(contenders[0][0]);
  const curl = figure(named("curl"));
  const heartbeat = figure(named("qvlt-invoke heartbeat_device"));
  const ratio = ours.wall / curl.wall;
  const records = ours.wall - heartbeat.wall;
  console.log(
    `fetch_edges / curl: wall ${ratio.toFixed(2)} (target 3, ${ratio <= 3 ? "within" : "OVER"}), CPU ${(ours.cpu / curl.cpu).toFixed(2)}; ` +
      `the floor (heartbeat_device) / curl: wall ${(heartbeat.wall / curl.wall).toFixed(2)}`,
  );
  console.log(
    `the records' part, fetch_edges' wall above the floor: ${ms(records)}, ${(records / curl.wall).toFixed(2)} times curl's wall ` +
      `(target 1 where the floor is above 2); ${((records * 1e6) / edges).toFixed(3)} ms per 1,000 edges; ` +
      `CPU above the floor ${ms(ours.cpu - heartbeat.cpu)}`,
  );
  if (baseTool) {
    const before = figure(named("the build before"));
    const beforeFloor = figure(named("the build before: heartbeat_device"));
    console.log(
      `the build before / curl: wall ${(before.wall / curl.wall).toFixed(2)}, CPU ${(before.cpu / curl.cpu).toFixed(2)}; ` +
        `its floor / curl: wall ${(beforeFloor.wall / curl.wall).toFixed(2)}`,
    );
  }
  const floor = median(peaks.get(named("qvlt-invoke get_app_version")));
  const above = median(peaks.get(contenders[0][0])) - floor;
  const bodyMiB = served.length / 1024 / 1024;
  console.log(
    `fetch_edges peak RSS above get_app_version's: ${mib(above)}, ${(above / 1024 / bodyMiB).toFixed(2)} times the body ` +
      `(target 1.5, ${above / 1024 <= 1.5 * bodyMiB ? "within" : "OVER"}); heartbeat_device's ` +
      `${mib(median(peaks.get(named("qvlt-invoke heartbeat_device"))) - floor)}`,
  );
  for (const [name] of contenders) {
    const list = results.get(name).map((r) => r.wall * 1000);
    console.log(`  ${name}: wall min ${Math.min(...list).toFixed(1)} ms, max ${Math.max(...list).toFixed(1)} ms`);
  }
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
