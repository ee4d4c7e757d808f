// The include check of tools/check-includes.mjs: what it lets through and what it refuses, on small
// trees of its own, and the real tree as it stands.
import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { check, refusal } from "../../../tools/check-includes.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "../../..");

test("an include is judged by the row of the including folder", () => {
  const cases = [
    { why: "down one rung", from: "http", target: "base/result.h", allowed: true },
    { why: "within the folder", from: "http", target: "http/url.h", allowed: true },
    { why: "the Qt program reads the headless shell", from: "shell/qt", target: "shell/window_events.h", allowed: true },
    { why: "the generated settings belong to app_config", from: "commands", target: "app_config/build_settings.h", allowed: true },
    {
      why: "the one listed peer edge, from its one file",
      from: "updates",
      file: "updates/fetch_update_integrity.cpp",
      target: "control_plane/records.h",
      allowed: true,
    },
    {
      why: "the peer edge is that file's alone",
      from: "updates",
      file: "updates/package_download.cpp",
      target: "control_plane/call.h",
      allowed: false,
    },
    { why: "nor does the file's folder get it", from: "updates", target: "control_plane/records.h", allowed: false },
    { why: "up one rung", from: "base", target: "platform/system.h", allowed: false },
    { why: "a subsystem reaching for the table", from: "wireguard", target: "command_table/command_table.h", allowed: false },
    { why: "the headless shell reaching into the Qt program", from: "shell", target: "shell/qt/bridge.h", allowed: false },
    { why: "the peer edge runs one way only", from: "control_plane", target: "updates/updater.h", allowed: false },
    { why: "two subsystems are peers", from: "wireguard", target: "secrets/commands.h", allowed: false },
    { why: "an unlisted folder", from: "base", target: "elsewhere/x.h", allowed: false },
    { why: "the page's files may include only base, not the network", from: "page_assets", target: "http/url.h", allowed: false },
    { why: "nor the system seam", from: "page_assets", target: "platform/system.h", allowed: false },
    { why: "nor the worker pool", from: "page_assets", target: "async/task.h", allowed: false },
    {
      why: "the built-in configuration may include only page_assets and base",
      from: "app_config",
      target: "platform/system.h",
      allowed: false,
    },
    { why: "nor the network", from: "app_config", target: "http/client.h", allowed: false },
    { why: "the local control plane may include base", from: "dev_control_plane", target: "base/json.h", allowed: true },
  ];
  for (const c of cases) assert.equal(refusal(c.from, c.target, c.file) === null, c.allowed, c.why);
});

// A back end folder holding `files` (path: text); src/ and dev_control_plane/ are there unless
// `without` names one.
function findingsOf(files, without = null) {
  const root = mkdtempSync(join(tmpdir(), "qvlt-includes-"));
  try {
    for (const dir of ["src", "dev_control_plane"]) if (dir !== without) mkdirSync(join(root, dir));
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    return check(root);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

test("a tree is reported with file and line for each include its table refuses", () => {
  const cases = [
    {
      why: "an upward include",
      files: {
        "src/http/url.h": '#pragma once\n#include "base/result.h"\n#include <string>\n',
        "src/base/text.cpp": '#include "base/text.h"\n\n#include "http/url.h"\n',
      },
      findings: ['src/base/text.cpp:3: includes "http/url.h": base may include no other folder'],
    },
    {
      why: "an angle-bracket include of one of our folders is read; the system's and libraries' are not",
      files: { "src/page_assets/assets.cpp": "#include <string>\n#include <curl/curl.h>\n#include <http/url.h>\n" },
      findings: ['src/page_assets/assets.cpp:3: includes "http/url.h": page_assets may include only base'],
    },
    {
      why: "the local control plane is read and may include only base",
      files: {
        "dev_control_plane/service.cpp":
          '#include "dev_control_plane/service.h"\n#include "base/json.h"\n#include <httplib.h>\n#include "platform/system.h"\n',
      },
      findings: ['dev_control_plane/service.cpp:4: includes "platform/system.h": dev_control_plane may include only base'],
    },
    {
      why: "another updates/ file including control_plane/ is refused, with the one file that may",
      files: {
        "src/updates/fetch_update_integrity.cpp": '#include "control_plane/call.h"\n#include "updates/commands.h"\n',
        "src/updates/package_download.cpp": '#include "updates/package_download.h"\n#include "control_plane/call.h"\n',
      },
      findings: [
        'src/updates/package_download.cpp:2: includes "control_plane/call.h": updates may include only commands, base, ' +
          "platform, async, http, page_assets, app_config; of its files only updates/fetch_update_integrity.cpp may include control_plane",
      ],
    },
    {
      why: "a path that leaves its first folder is judged by the folder it reaches",
      files: {
        "src/base/text.cpp": '#include "base/../http/url.h"\n#include <base/./../platform/system.h>\n#include "base/sub/../text.h"\n',
        "src/shell/window_events.cpp":
          '#include "shell/../command_table/command_table.h"\n#include "shell/qt/../../base/../shell/qt/bridge.h"\n',
      },
      findings: [
        'src/base/text.cpp:1: includes "base/../http/url.h": base may include no other folder',
        'src/base/text.cpp:2: includes "base/./../platform/system.h": base may include no other folder',
        'src/shell/window_events.cpp:2: includes "shell/qt/../../base/../shell/qt/bridge.h": shell may include only command_table, ' +
          "control_plane, commands, base, platform, async, http, page_assets, app_config, wireguard, updates, secrets, local_commands",
      ],
    },
    ...[".hpp", ".hh", ".ipp", ".inl", ".cc", ".h.in"].map((ending) => ({
      why: `a file ending in ${ending} is read`,
      files: { [`src/base/detail${ending}`]: '#pragma once\n#include "http/url.h"\n' },
      findings: [`src/base/detail${ending}:2: includes "http/url.h": base may include no other folder`],
    })),
    {
      why: "a file of a kind the check does not read is a finding; the kinds it knows are not read",
      files: {
        "src/base/kernel.cu": '#include "http/url.h"\n',
        "src/base/CMakeLists.txt": '# #include "http/url.h"\n',
        "src/shell/qt/bridge.js": '// #include "http/url.h"\n',
        "src/shell/qt/bridge.qrc": "<RCC/>\n",
      },
      findings: ["src/base/kernel.cu: a kind of file the check does not read (tools/check-includes.mjs names what it reads)"],
    },
    {
      why: "a missing local control plane is reported, not skipped",
      files: {},
      without: "dev_control_plane",
      findings: ["dev_control_plane: the folder is missing, so its includes cannot be checked"],
    },
  ];
  for (const c of cases) assert.deepEqual(findingsOf(c.files, c.without), c.findings, c.why);
});

test("the back end as it stands holds the table", () => {
  assert.deepEqual(check(join(repo, "backend")), []);
});
