// The page tests' fake bridge must refuse arguments exactly as the shell does, from the same
// table: its copy of the table and its error texts are checked against the real qvlt-invoke.
import { test } from "../bounded_test.js";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { checkArgs } from "../page/harness.js";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const candidates = [process.env.QVLT_BUILD_DIR, join(root, "build", "test"), join(root, "build", "main")]
  .filter(Boolean)
  .map((dir) => join(dir, "src", "shell", "qvlt-invoke"));
const binary = candidates.find((path) => existsSync(path));
const skip = binary ? false : "no qvlt-invoke built (set QVLT_BUILD_DIR)";
const copy = JSON.parse(readFileSync(join(root, "tests", "page", "command-table.json"), "utf8"));

test("the checked-in command table equals the program's", { skip }, () => {
  const run = spawnSync(binary, ["--table"], { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(copy, JSON.parse(run.stdout), "refresh the copy: qvlt-invoke --table > tests/page/command-table.json");
});

// Each case is refused before any command body runs, so the real shell answers without side effects.
const cases = [
  ["unknown command", "no_such_command", {}],
  ["required text absent", "check_health", {}],
  ["null for required text", "check_health", { base_url: null }],
  ["integer", "fetch_config", { base_url: 5 }],
  ["negative integer", "fetch_config", { base_url: -7 }],
  ["fraction", "fetch_config", { base_url: 1.5 }],
  ["large number written with an exponent", "fetch_config", { base_url: 1e21 }],
  ["tiny number", "fetch_config", { base_url: 1e-7 }],
  ["integer beyond 2^63 still unsigned", "fetch_config", { base_url: 12345678901234567000 }],
  ["boolean for text", "open_external", { url: true }],
  ["array for text", "open_external", { url: ["x"] }],
  ["object for text", "open_external", { url: {} }],
  ["string for boolean, escapes and non-ASCII", "set_close_to_tray", { enabled: 'a"b\nc\u0001é\t\\' }],
  ["boolean absent", "set_close_to_tray", {}],
  ["null for boolean", "set_close_to_tray", { enabled: null }],
  ["number for optional text", "fetch_config", { base_url: "u", access_token: "t", region: 3 }],
  ["first failing argument in declared order", "register_device", { base_url: "u", email: 1 }],
  ["later argument checked after earlier ones", "register_device", { base_url: "u", enrollment_token: "e", email: 1 }],
  ["secret command without its text", "protect_secret", { text: 0 }],
];

test("the fake bridge refuses arguments with the shell's exact texts", { skip }, () => {
  const input = cases.map(([, cmd, args], id) => JSON.stringify({ id, cmd, args })).join("\n") + "\n";
  const run = spawnSync(binary, ["--stdin"], { input, encoding: "utf8", timeout: 20_000 });
  assert.equal(run.status, 0, run.stderr);
  const answers = new Map();
  for (const line of run.stdout.split("\n").filter(Boolean)) {
    const answer = JSON.parse(line);
    if ("id" in answer) answers.set(answer.id, answer);
  }
  cases.forEach(([why, cmd, args], id) => {
    const real = answers.get(id);
    assert.ok(real && "err" in real, `${why}: the shell refused it`);
    assert.equal(checkArgs(copy, cmd, JSON.parse(JSON.stringify(args))), real.err, why);
  });
});
