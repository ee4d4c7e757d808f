// Checks that the back end's folders include only downward: a file under backend/src/FOLDER may
// include "OTHER/..." only when OTHER stands below FOLDER in the list of layers. Folders on one
// rung are peers and never include each other, but for the edges listed in `peerEdges`.
// Usage: node tools/check-includes.mjs [SOURCE_ROOT]   (default: backend/src)
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

// Bottom first. A rung of several folders is a row of peers.
export const layers = [
  ["base"],
  ["platform"],
  ["async"],
  ["http"],
  ["page_assets"],
  ["app_config"],
  ["commands"],
  ["control_plane", "wireguard", "updates", "secrets", "local_commands"],
  ["command_table"],
  ["shell"],
  ["shell/qt"],
];

// The one include between peers: the integrity report of the updater reads the control plane's
// download and update-feed records.
export const peerEdges = [["updates", "control_plane"]];

// Generated headers that a folder owns although they live in the build folder.
const generated = new Map([["app_config/build_settings.h", "app_config"]]);

const rungOf = new Map(layers.flatMap((rung, index) => rung.map((folder) => [folder, index])));

// The folder of a path under the source root: the longest listed folder that holds it.
export function folderOf(path) {
  const parts = path.split("/");
  for (let n = parts.length - 1; n > 0; n--) {
    const folder = parts.slice(0, n).join("/");
    if (rungOf.has(folder)) return folder;
  }
  return null;
}

// Why `from` may not include `target`, or null when it may.
export function refusal(from, target) {
  const to = generated.get(target) ?? folderOf(target);
  if (to === null) return `"${target}" is in no listed folder`;
  if (to === from) return null;
  const [a, b] = [rungOf.get(from), rungOf.get(to)];
  if (b < a) return null;
  if (b === a && peerEdges.some(([x, y]) => x === from && y === to)) return null;
  return b === a ? `${from} and ${to} are peers` : `${to} stands above ${from}`;
}

function* sourceFiles(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sourceFiles(path);
    else if (/\.(h|cpp|in)$/.test(entry.name)) yield path;
  }
}

export function check(root) {
  const findings = [];
  for (const file of sourceFiles(root)) {
    const path = relative(root, file);
    const from = folderOf(path);
    if (from === null) {
      findings.push(`${path}: the folder is not in the list of layers (tools/check-includes.mjs)`);
      continue;
    }
    readFileSync(file, "utf8")
      .split("\n")
      .forEach((line, index) => {
        const include = /^\s*#\s*include\s+"([^"]+)"/.exec(line);
        if (!include || !include[1].includes("/")) return;
        const why = refusal(from, include[1]);
        if (why) findings.push(`${path}:${index + 1}: includes "${include[1]}": ${why}`);
      });
  }
  return findings;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const root = process.argv[2] ?? "backend/src";
  const findings = check(root);
  for (const finding of findings) console.error(finding);
  if (findings.length) {
    console.error(`check-includes: ${findings.length} include(s) point up the list of layers`);
    process.exit(1);
  }
  console.log("check-includes: every include points down the list of layers");
}
