// The real program's own descriptors under Xvfb (not run by ./test.sh): how many its main process
// holds when the page first answers (about when its first HTTP call sizes the transfer engine's
// budget), at rest once the page has settled, and at most while it works without HTTP calls of its
// own (page reloads, key generation, tool runs through the recording stand-ins, a profile write,
// the profile folder opened). The growth from the first answer to the busiest moment is what the
// engine must leave free. The anchor is `sleep`'s count: what a process that opens nothing holds.
// Usage: QVLT_BUILD_DIR=build/test node tests/bench/program_descriptors_bench.mjs [rounds=3]
import { readdirSync, readlinkSync, mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { spawn } from "node:child_process";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startDesktop, startProgram, sleep, tempDir } from "../e2e/harness.js";

const rounds = Number(process.argv[2] ?? 3);
const here = dirname(fileURLToPath(import.meta.url));
const fakeTool = join(here, "..", "fakes", "fake-tool");

function descriptors(pid) {
  const kinds = { socket: 0, pipe: 0, anon: 0, file: 0 };
  let total = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let target = "";
    try {
      target = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue; // closed meanwhile
    }
    total++;
    if (target.startsWith("socket:")) kinds.socket++;
    else if (target.startsWith("pipe:")) kinds.pipe++;
    else if (target.startsWith("anon_inode:")) kinds.anon++;
    else kinds.file++;
  }
  return { total, kinds };
}

function sampler(pid) {
  let peak = { total: 0 };
  let running = true;
  const loop = (async () => {
    while (running) {
      try {
        const now = descriptors(pid);
        if (now.total > peak.total) peak = now;
      } catch {
        // the process ended
      }
      await sleep(5);
    }
  })();
  return {
    stop: async () => {
      running = false;
      await loop;
      return peak;
    },
  };
}

function fakeTools() {
  const dir = tempDir("qvlt-fd-tools-");
  const bin = join(dir, "bin");
  const data = join(dir, "data");
  mkdirSync(bin);
  mkdirSync(data);
  for (const name of ["wireguard.exe", "wg.exe", "sc", "powershell", "xdg-open"]) symlinkSync(fakeTool, join(bin, name));
  writeFileSync(join(data, "script.json"), JSON.stringify({}));
  return { bin, data };
}

const anchor = spawn("sleep", ["30"], { stdio: ["ignore", "ignore", "ignore"] });
await sleep(100);
const floor = descriptors(anchor.pid).total;
anchor.kill();

const profile = "[Interface]\nPrivateKey = aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd28=\nAddress = 10.0.0.2/32\n";
const results = [];
for (let round = 0; round < rounds; round++) {
  const desktop = await startDesktop();
  const tools = fakeTools();
  const program = await startProgram(desktop, { path: [tools.bin], env: { FAKE_TOOL_DIR: tools.data } });
  const busy = sampler(program.child.pid);
  try {
    await program.ready();
    const first = descriptors(program.child.pid);
    await sleep(3000); // the page settles: fonts, storage, the first paint
    const rest = descriptors(program.child.pid);
    for (let i = 0; i < 3; i++) {
      await program.evaluate("location.reload()");
      await program.ready();
    }
    await Promise.all(Array.from({ length: 20 }, () => program.invoke("generate_keys")));
    const answers = [];
    for (const command of ["wireguard_status", "tunnel_status", "wireguard_dump"]) answers.push(await program.invoke(command));
    answers.push(await program.invoke("save_profile", { profile, profile_name: "bench" }));
    answers.push(await program.invoke("open_profile_folder"));
    await sleep(500);
    const failed = answers.filter((a) => a.err !== undefined);
    if (failed.length) console.log(`  (answered with errors: ${failed.map((a) => a.err).join("; ")})`);
    const peak = await busy.stop();
    results.push({ first, rest, peak });
  } finally {
    await program.closeWindow().catch(() => {});
    await Promise.race([program.exited, sleep(10000)]);
    if (program.running()) program.child.kill("SIGKILL");
    await desktop.stop();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const firstTotal = median(results.map((r) => r.first.total));
const restTotal = median(results.map((r) => r.rest.total));
const peakTotal = median(results.map((r) => r.peak.total));
console.log(`the program's own descriptors, median of ${rounds} starts (anchor: sleep holds ${floor})`);
console.log(`  when the page first answers: ${firstTotal} (${JSON.stringify(results[0].first.kinds)})`);
console.log(`  at rest: ${restTotal} (${JSON.stringify(results[0].rest.kinds)}), ratio to the anchor ${(restTotal / floor).toFixed(1)}`);
console.log(`  busiest without HTTP calls: ${peakTotal} (${JSON.stringify(results[0].peak.kinds)})`);
console.log(
  `  growth from the first answer: ${peakTotal - firstTotal}; per start: ${results.map((r) => r.peak.total - r.first.total).join(", ")}`,
);
