// Checks that each folder of the back end includes only the folders its row of the table in
// docs/architecture.md ("Folders and what each may include") allows. Both include forms are read,
// "FOLDER/..." and <FOLDER/...>, and the local control plane is read beside the product's folders.
// Includes within one folder are not checked: its files include each other freely.
// This file holds the table; the guide says the same in words.
// Usage: node tools/check-includes.mjs [BACK_END_FOLDER]   (default: backend)
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, posix, relative } from "node:path";

// Each folder and the folders it may include besides its own, built row by row as the guide words
// them. "X and everything below it" is X with what X may include.
const mayInclude = new Map();
// Single files that may include one folder beyond their folder's row: the path under the include
// root, and that folder.
const fileExceptions = new Map();
const row = (folders, allowed) => folders.forEach((folder) => mayInclude.set(folder, new Set(allowed)));
const andBelow = (...folders) => folders.flatMap((folder) => [folder, ...mayInclude.get(folder)]);
const subsystems = ["control_plane", "wireguard", "updates", "secrets", "local_commands"];

row(["base"], []);
row(["platform"], ["base"]);
row(["async"], ["platform", "base"]);
row(["http"], ["async", "platform", "base"]);
row(["page_assets"], ["base"]);
row(["app_config"], ["page_assets", "base"]);
row(["commands"], [...mayInclude.keys()]); // the folders above it in the table
row(subsystems, andBelow("commands")); // peers, never including each other, but for one file:
// the integrity report reads the control plane's feeds with its get_json and records
fileExceptions.set("updates/fetch_update_integrity.cpp", "control_plane");
row(["command_table"], andBelow(...subsystems));
row(["shell"], andBelow("command_table"));
row(["shell/qt"], [...mayInclude.keys()]); // everything; nothing includes it
row(["dev_control_plane"], ["base"]); // outside the product

// Where the scanned folders lie under the back end folder, and the include root each is named
// from (the build's include directories): the product's folders under src/, and the local control
// plane, which includes its own headers as "dev_control_plane/...". backend/tests is not held to
// the table.
const sources = [
  { dir: "src", includeRoot: "src" },
  { dir: "dev_control_plane", includeRoot: "." },
];

// Generated headers that a folder owns although they live in the build folder.
const generated = new Map([["app_config/build_settings.h", "app_config"]]);

// The folder of a path under its include root: the longest listed folder that holds it.
export function folderOf(path) {
  const parts = path.split("/");
  for (let n = parts.length - 1; n > 0; n--) {
    const folder = parts.slice(0, n).join("/");
    if (mayInclude.has(folder)) return folder;
  }
  return null;
}

// Why the folder `from` may not include `target`, or null when it may. `file` is the including
// file's path under its include root, for the files allowed one folder more than their row. The
// target is judged by the folder it reaches: "shell/../http/url.h" is http's.
export function refusal(from, target, file = null) {
  const reached = posix.normalize(target);
  const to = generated.get(reached) ?? folderOf(reached);
  if (to === null) return `"${target}" is in no listed folder`;
  const allowed = mayInclude.get(from);
  if (to === from || allowed.has(to)) return null;
  if (file !== null && fileExceptions.get(file) === to) return null;
  const list = [...allowed];
  const excepted = [...fileExceptions].filter(([path, folder]) => folder === to && folderOf(path) === from);
  const besides = excepted.map(([path]) => `; of its files only ${path} may include ${to}`).join("");
  if (list.length === 0) return `${from} may include no other folder${besides}`;
  return `${from} may include only ${list.join(", ")}${besides}`;
}

// The target of an angle-bracket include when it lies in one of our folders, else null: anything
// else in angle brackets (<string>, <curl/curl.h>, <QtCore/QObject>) is the system's or a library's.
function projectTarget(target) {
  const first = target.split("/")[0];
  return target.includes("/") && mayInclude.has(first) ? target : null;
}

// The names of the files read: every ending of a C or C++ header or source (a header's template
// for the build, such as build_settings.h.in, too). The other kinds that the folders hold are
// named, and are not read; a file of any other kind is a finding, since an include in it would
// pass unseen.
const readNames = /\.(h|hh|hpp|hxx|h\+\+|inl|ipp|tpp|tcc|inc|ixx|cppm|c|cc|cpp|cxx|c\+\+|in)$/;
const otherNames = /^CMakeLists\.txt$|\.(cmake|qrc|js|md)$/;

function* folderFiles(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* folderFiles(path);
    else yield path;
  }
}

export function check(backend) {
  const findings = [];
  for (const { dir, includeRoot } of sources) {
    if (!existsSync(join(backend, dir))) {
      findings.push(`${dir}: the folder is missing, so its includes cannot be checked`);
      continue;
    }
    for (const file of folderFiles(join(backend, dir))) {
      const shown = relative(backend, file);
      const name = posix.basename(shown);
      if (!readNames.test(name)) {
        if (!otherNames.test(name))
          findings.push(`${shown}: a kind of file the check does not read (tools/check-includes.mjs names what it reads)`);
        continue;
      }
      const path = relative(join(backend, includeRoot), file);
      const from = folderOf(path);
      if (from === null) {
        findings.push(`${shown}: the folder is not in the table (tools/check-includes.mjs)`);
        continue;
      }
      readFileSync(file, "utf8")
        .split("\n")
        .forEach((line, index) => {
          const include = /^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)/.exec(line);
          if (!include) return;
          const target = include[1] ?? projectTarget(include[2]);
          if (!target || !target.includes("/")) return;
          const why = refusal(from, target, path);
          if (why) findings.push(`${shown}:${index + 1}: includes "${target}": ${why}`);
        });
    }
  }
  return findings;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const findings = check(process.argv[2] ?? "backend");
  for (const finding of findings) console.error(finding);
  if (findings.length) {
    console.error(`check-includes: ${findings.length} include(s) break the table of docs/architecture.md`);
    process.exit(1);
  }
  console.log("check-includes: every folder includes only what the table of docs/architecture.md allows");
}
