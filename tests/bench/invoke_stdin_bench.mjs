// Benchmark of qvlt-invoke --stdin: dispatch throughput of a synchronous command (not run by
// ./test.sh). Usage: QVLT_BUILD_DIR=build/test node tests/bench/invoke_stdin_bench.mjs [calls=200000]
import { spawn } from "node:child_process";
import { join } from "node:path";
import { buildDir } from "../e2e/harness.js";

const calls = Number(process.argv[2] ?? 200000);
const tool = join(buildDir, "src/shell/qvlt-invoke");

async function run() {
  const input = Array.from({ length: calls }, (_, id) => `{"id":${id},"cmd":"get_app_version","args":{}}\n`).join("");
  const child = spawn(tool, ["--stdin"], { stdio: ["pipe", "pipe", "inherit"] });
  let answered = 0;
  let tail = "";
  const start = process.hrtime.bigint();
  child.stdout.on("data", (chunk) => {
    const text = tail + chunk;
    const lines = text.split("\n");
    tail = lines.pop();
    answered += lines.length;
  });
  const done = new Promise((resolve) => child.on("close", resolve));
  child.stdin.end(input);
  await done;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (answered !== calls) throw new Error(`${answered} answers for ${calls} calls`);
  return calls / seconds;
}

const rates = [];
for (let i = 0; i < 5; i++) rates.push(await run());
rates.sort((a, b) => a - b);
console.log(`qvlt-invoke --stdin, get_app_version: median ${Math.round(rates[2]).toLocaleString("en")} commands/s ` +
  `over 5 runs of ${calls.toLocaleString("en")} (${rates.map((r) => Math.round(r)).join(", ")})`);
