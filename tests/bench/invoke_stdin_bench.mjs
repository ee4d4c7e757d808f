// Benchmark of qvlt-invoke --stdin: dispatch throughput of a synchronous command (not run by
// ./test.sh), against `jq -c '{id,ok}'` reading the same lines, the two run interleaved.
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/invoke_stdin_bench.mjs [calls=200000]
import { spawn } from "node:child_process";
import { loadavg } from "node:os";
import { join } from "node:path";
import { buildDir } from "../e2e/harness.js";

const calls = Number(process.argv[2] ?? 200000);
const tool = join(buildDir, "src/shell/qvlt-invoke");
const input = Array.from({ length: calls }, (_, id) => `{"id":${id},"cmd":"get_app_version","args":{}}\n`).join("");

// Lines a second from the first byte written to the last answer read.
async function run(program, args) {
  const child = spawn(program, args, { stdio: ["pipe", "pipe", "inherit"] });
  let answered = 0;
  const start = process.hrtime.bigint();
  child.stdout.on("data", (chunk) => {
    for (let at = chunk.indexOf(10); at >= 0; at = chunk.indexOf(10, at + 1)) answered++;
  });
  const done = new Promise((resolve) => child.on("close", resolve));
  child.stdin.end(input);
  const code = await done;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (code !== 0) throw new Error(`${program} ended with ${code}`);
  if (answered !== calls) throw new Error(`${program}: ${answered} answers for ${calls} lines`);
  return calls / seconds;
}

const ours = [];
const jq = [];
for (let i = 0; i < 5; i++) {
  ours.push(await run(tool, ["--stdin"]));
  jq.push(await run("jq", ["-c", "{id,ok}"]));
}
const median = (rates) => [...rates].sort((a, b) => a - b)[2];
const show = (rates) => `median ${Math.round(median(rates)).toLocaleString("en")} lines/s (${rates.map((r) => Math.round(r)).join(", ")})`;
console.log(`qvlt-invoke --stdin, get_app_version: ${show(ours)}`);
console.log(`jq -c '{id,ok}', the same lines:       ${show(jq)}`);
console.log(
  `time ratio qvlt-invoke / jq: ${(median(jq) / median(ours)).toFixed(2)} ` +
    `(${calls.toLocaleString("en")} lines, 5 interleaved runs each; load average ${loadavg()[0].toFixed(1)})`,
);
