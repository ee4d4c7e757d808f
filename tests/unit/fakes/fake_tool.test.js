// The stand-ins' answers without a script: what was installed decides what sc and wg.exe tell, and a
// scripted answer still wins over the record.
import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const fakeTool = join(dirname(fileURLToPath(import.meta.url)), "../../fakes/fake-tool");

// A folder of links under the tools' names, a data folder, and a profile file.
function tools(t) {
  const root = mkdtempSync(join(tmpdir(), "qvlt-fake-tool-"));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const bin = join(root, "bin");
  const data = join(root, "data");
  mkdirSync(bin);
  mkdirSync(data);
  for (const name of ["wireguard.exe", "wg.exe", "sc"]) symlinkSync(fakeTool, join(bin, name));
  const run = (tool, ...args) => {
    const done = spawnSync(join(bin, tool), args, { env: { FAKE_TOOL_DIR: data }, encoding: "utf8", timeout: 10000 });
    assert.equal(done.error, undefined);
    return { stdout: done.stdout, stderr: done.stderr, exit: done.status };
  };
  return { root, data, run };
}

const missing = {
  stdout:
    "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an installed service.\r\n\r\n",
  stderr: "",
  exit: 1060 % 256, // the exit code keeps its low 8 bits here
};
const service = (name, state) => ({
  stdout: [
    "",
    `SERVICE_NAME: WireGuardTunnel$${name}`,
    "        TYPE               : 10  WIN32_OWN_PROCESS",
    `        STATE              : ${state}`,
    "        WIN32_EXIT_CODE    : 0  (0x0)",
    "        SERVICE_EXIT_CODE  : 0  (0x0)",
    "        CHECKPOINT         : 0x0",
    "        WAIT_HINT          : 0x0",
    "",
  ].join("\r\n"),
  stderr: "",
  exit: 0,
});
const quiet = { stdout: "", stderr: "", exit: 0 };
const failed = (stderr) => ({ stdout: "", stderr, exit: 1 });
const profile =
  "[Interface]\nPrivateKey = a\nAddress = 10.0.0.2/32\n\n[Peer]\nPublicKey = b\nEndpoint = 127.0.0.1:51820\nAllowedIPs = 0.0.0.0/0\n";
const dump = (name) => ({
  stdout: `interface: ${name}\n\npeer: b\n  endpoint: 127.0.0.1:51820\n  allowed ips: 0.0.0.0/0\n`,
  stderr: "",
  exit: 0,
});

test("without a script, the tunnel's state follows its install and removal", (t) => {
  const { root, run } = tools(t);
  const office = join(root, "office.conf");
  const home = join(root, "home.conf");
  writeFileSync(office, profile);
  // Each step runs after the ones above it, in the same folder.
  const steps = [
    ["never installed: no service", ["sc", "query", "WireGuardTunnel$office"], missing],
    ["never installed: no interface", ["wg.exe", "show", "office"], quiet],
    ["install", ["wireguard.exe", "/installtunnelservice", office], quiet],
    ["installed: running", ["sc", "query", "WireGuardTunnel$office"], service("office", "4  RUNNING")],
    ["another name is still absent", ["sc", "query", "WireGuardTunnel$other"], missing],
    ["the bare name is not the service", ["sc", "query", "office"], missing],
    ["the interface shows the profile's peer, no handshake", ["wg.exe", "show", "office"], dump("office")],
    ["every interface", ["wg.exe", "show"], dump("office")],
    [
      "a second install while it runs is refused",
      ["wireguard.exe", "/installtunnelservice", office],
      failed("Tunnel already installed and running"),
    ],
    [
      "a file that is not a profile",
      ["wireguard.exe", "/installtunnelservice", join(root, "office.txt")],
      failed("Path must end in either .conf.dpapi or .conf"),
    ],
    ["a profile that cannot be read installs a stopped service", ["wireguard.exe", "/installtunnelservice", home], quiet],
    ["stopped", ["sc", "query", "WireGuardTunnel$home"], service("home", "1  STOPPED")],
    ["a stopped tunnel shows no interface", ["wg.exe", "show", "home"], quiet],
    ["uninstall", ["wireguard.exe", "/uninstalltunnelservice", "office"], quiet],
    ["removed: no service", ["sc", "query", "WireGuardTunnel$office"], missing],
    ["removed: no interface", ["wg.exe", "show"], quiet],
    ["the other tunnel stays", ["sc", "query", "WireGuardTunnel$home"], service("home", "1  STOPPED")],
  ];
  for (const [why, [tool, ...args], want] of steps) assert.deepEqual(run(tool, ...args), want, why);
});

test("scripted answers win over the record and leave it alone", (t) => {
  const { root, data, run } = tools(t);
  const office = join(root, "office.conf");
  writeFileSync(office, profile);
  const running = "STATE : 4 RUNNING\n";
  writeFileSync(join(data, "script.json"), JSON.stringify({ sc: [{ stdout: running }], "wireguard.exe": [{ exit: 0 }] }));
  assert.deepEqual(
    run("sc", "query", "WireGuardTunnel$office"),
    { stdout: running, stderr: "", exit: 0 },
    "scripted sc, nothing installed",
  );
  assert.deepEqual(run("wireguard.exe", "/installtunnelservice", office), quiet, "scripted install");
  writeFileSync(join(data, "script.json"), JSON.stringify({ sc: [] }));
  assert.deepEqual(
    run("sc", "query", "WireGuardTunnel$office"),
    missing,
    "the scripted install recorded nothing; an empty list is no script",
  );
});
