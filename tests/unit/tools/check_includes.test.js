// The include check of tools/check-includes.mjs: what it lets through and what it refuses, on a
// small tree of its own, and the real tree as it stands.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { check, refusal } from "../../../tools/check-includes.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "../../..");

test("an include is judged by where both folders stand", () => {
  const cases = [
    { why: "down one rung", from: "http", target: "base/result.h", allowed: true },
    { why: "within the folder", from: "http", target: "http/url.h", allowed: true },
    { why: "the Qt program reads the headless shell", from: "shell/qt", target: "shell/window_events.h", allowed: true },
    { why: "the generated settings belong to app_config", from: "commands", target: "app_config/build_settings.h", allowed: true },
    { why: "the one listed peer edge", from: "updates", target: "control_plane/records.h", allowed: true },
    { why: "up one rung", from: "base", target: "platform/system.h", allowed: false },
    { why: "a subsystem reaching for the table", from: "wireguard", target: "command_table/command_table.h", allowed: false },
    { why: "the headless shell reaching into the Qt program", from: "shell", target: "shell/qt/bridge.h", allowed: false },
    { why: "the peer edge runs one way only", from: "control_plane", target: "updates/updater.h", allowed: false },
    { why: "two subsystems are peers", from: "wireguard", target: "secrets/commands.h", allowed: false },
    { why: "an unlisted folder", from: "base", target: "elsewhere/x.h", allowed: false },
  ];
  for (const c of cases) assert.equal(refusal(c.from, c.target) === null, c.allowed, c.why);
});

test("a tree with an upward include is reported with file and line", () => {
  const root = mkdtempSync(join(tmpdir(), "qvlt-includes-"));
  try {
    mkdirSync(join(root, "base"));
    mkdirSync(join(root, "http"));
    writeFileSync(join(root, "http/url.h"), '#pragma once\n#include "base/result.h"\n#include <string>\n');
    writeFileSync(join(root, "base/text.cpp"), '#include "base/text.h"\n\n#include "http/url.h"\n');
    assert.deepEqual(check(root), ['base/text.cpp:3: includes "http/url.h": http stands above base']);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test("the back end as it stands includes only downward", () => {
  assert.deepEqual(check(join(repo, "backend/src")), []);
});
