// Benchmark of one long line through qvlt-invoke --stdin (not run by ./test.sh): a get_app_version
// request whose arguments carry one string of 25, 50 and 100 MB, read from a file, against
// `jq -c '{id}'` reading the same file, interleaved, median of 3. The tool's time must grow with
// the line, not with its square: the 100 MB line within 5 times the 25 MB line.
// Wall and CPU come from `perf stat` of each child alone: duration_time, and user_time and
// system_time, which perf takes from the child's rusage.
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/invoke_long_line_bench.mjs [sizes in MB=25,50,100] [runs=3]
import { spawn } from "node:child_process";
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir } from "../e2e/harness.js";

const sizes = (process.argv[2] ?? "25,50,100").split(",").map(Number);
const runs = Number(process.argv[3] ?? 3);
const tool = join(buildDir, "src/shell/qvlt-invoke");
const dir = mkdtempSync(join(tmpdir(), "qvlt-long-line-"));

function exited(child) {
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code, signal) => resolve({ code, signal }));
  });
}

// One child under perf stat, standard input from `input`: { wall, user, sys } in seconds and what
// it wrote.
async function measure(argv, input) {
  const perfOut = join(dir, "perf.csv");
  const answerFile = join(dir, "answer");
  const inFd = openSync(input, "r");
  const outFd = openSync(answerFile, "w");
  try {
    const child = spawn("perf", ["stat", "-x,", "-e", "duration_time,user_time,system_time", "-o", perfOut, "--", ...argv], {
      stdio: [inFd, outFd, "inherit"],
    });
    const { code } = await exited(child);
    if (code !== 0) throw new Error(`${argv.join(" ")} ended with ${code}`);
  } finally {
    closeSync(inFd);
    closeSync(outFd);
  }
  const figures = {};
  for (const line of readFileSync(perfOut, "utf8").split("\n")) {
    const [value, unit, event] = line.split(",");
    if (["duration_time", "user_time", "system_time"].includes(event))
      figures[event] = Number(value) * { ns: 1e-9, us: 1e-6, ms: 1e-3 }[unit];
  }
  return { wall: figures.duration_time, user: figures.user_time, sys: figures.system_time, out: readFileSync(answerFile, "utf8") };
}

const contenders = [
  ["qvlt-invoke --stdin", [tool, "--stdin"], '{"id":1,"ok":"0.1.12"}\n'],
  ["jq -c '{id}'", ["jq", "-c", "{id}"], '{"id":1}\n'],
];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (seconds) => `${(seconds * 1000).toFixed(0)} ms`;

try {
  const load = loadavg()
    .map((v) => v.toFixed(2))
    .join(" ");
  console.log(`one line of each size, median of ${runs}, interleaved; ${cpus().length} cores, load average ${load}`);
  const ours = new Map();
  for (const megabytes of sizes) {
    const input = join(dir, "line.jsonl");
    const head = '{"id":1,"cmd":"get_app_version","args":{"text":"';
    const tail = '"}}\n';
    writeFileSync(input, head + "x".repeat(megabytes * 1e6 - head.length - tail.length) + tail);
    const results = new Map(contenders.map(([name]) => [name, []]));
    for (let run = 0; run < runs; run++)
      for (const [name, argv, answer] of contenders) {
        const result = await measure(argv, input);
        if (result.out !== answer) throw new Error(`${name} answered otherwise: ${result.out.slice(0, 200)}`);
        results.get(name).push(result);
      }
    const figure = (name) => {
      const list = results.get(name);
      return { wall: median(list.map((r) => r.wall)), cpu: median(list.map((r) => r.user + r.sys)) };
    };
    const tool = figure(contenders[0][0]);
    const jq = figure(contenders[1][0]);
    ours.set(megabytes, tool);
    console.log(`  ${megabytes} MB line:`);
    for (const [name] of contenders) {
      const f = figure(name);
      console.log(`    ${name}: wall ${ms(f.wall)}, CPU ${ms(f.cpu)}`);
    }
    console.log(`    qvlt-invoke / jq: wall ${(tool.wall / jq.wall).toFixed(2)}, CPU ${(tool.cpu / jq.cpu).toFixed(2)}`);
  }
  const smallest = Math.min(...sizes);
  const largest = Math.max(...sizes);
  if (largest > smallest) {
    const growth = ours.get(largest).wall / ours.get(smallest).wall;
    console.log(
      `qvlt-invoke, ${largest} MB line / ${smallest} MB line: wall ${growth.toFixed(2)} ` +
        `(${(largest / smallest).toFixed(0)} times the bytes; target 5, ${growth <= 5 ? "within" : "OVER"}), ` +
        `CPU ${(ours.get(largest).cpu / ours.get(smallest).cpu).toFixed(2)}`,
    );
  }
  console.log(
    `load average after the runs: ${loadavg()
      .map((v) => v.toFixed(2))
      .join(" ")}`,
  );
} finally {
  rmSync(dir, { recursive: true, force: true });
}
