// Checks that each module of the page imports only what its rows of the table in
// docs/architecture.md ("Folders and what each may include") allow, and that no module reaches
// itself again through its imports. The table is read from the guide itself: its page rows are the
// ones whose first cell is a path under `src/`, and the paths under `src/` in a row's last cell are
// what that row's modules may import. A path ending in "/" stands for every module under it. A
// module is held to its folder's row and, where it has one, to its own row as well (a file's row
// names what it may import besides its folder's).
// Usage: node tools/check-page-imports.mjs [ROOT]   (default: .; ROOT holds src/ and docs/)
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, posix, relative, sep } from "node:path";
import { parse } from "acorn";

const guidePath = "docs/architecture.md";
const tableHeading = "## Folders and what each may include";

const backticked = (cell) => [...cell.matchAll(/`([^`]+)`/g)].map((match) => match[1]);

// The page's rows of the guide's table: a map from each row's path (a folder ending in "/", or a
// file) to the paths its modules may import, and what is wrong with the table itself.
export function readRules(guideText) {
  const rows = new Map();
  const findings = [];
  const lines = guideText.split("\n");
  const start = lines.findIndex((line) => line.trim() === tableHeading);
  if (start < 0) return { rows, findings: [`${guidePath}: no section "${tableHeading.slice(3)}", so no table to check the page against`] };
  for (let i = start + 1; i < lines.length && !lines[i].startsWith("#"); i++) {
    const line = lines[i].trim();
    if (!line.startsWith("|")) continue;
    const cells = line.slice(1, line.endsWith("|") ? -1 : undefined).split("|");
    const [first] = backticked(cells[0] ?? "");
    if (!first?.startsWith("src/")) continue;
    if (cells.length !== 3) {
      findings.push(`${guidePath}:${i + 1}: the row of ${first} has ${cells.length} cells, not 3`);
      continue;
    }
    if (rows.has(first)) findings.push(`${guidePath}:${i + 1}: a second row of ${first}`);
    rows.set(first, new Set(backticked(cells[2]).filter((path) => path.startsWith("src/"))));
  }
  if (rows.size === 0) findings.push(`${guidePath}: the table "${tableHeading.slice(3)}" has no row of the page (src/...)`);
  return { rows, findings };
}

const covers = (path, module) => (path.endsWith("/") ? module.startsWith(path) : module === path);

// The rows a module is held to: its folder's and its own, when the table has them.
function rowsOf(rules, module) {
  const folder = `${posix.dirname(module)}/`;
  return [folder, module].filter((path) => rules.rows.has(path));
}

// Why `from` may not import `target` (both paths from the root, "src/..."), or null when it may.
export function refusal(rules, from, target) {
  const rows = rowsOf(rules, from);
  if (rows.length === 0) return `${from} has no row in the table of ${guidePath}`;
  const allowed = [...new Set(rows.flatMap((path) => [...rules.rows.get(path)]))];
  if (allowed.some((path) => covers(path, target))) return null;
  if (allowed.length === 0) return `${from} may import nothing`;
  return `${from} may import only ${allowed.join(", ")}`;
}

// The module specifiers of a module's text with their lines, read by a parser as the engine reads
// the module, so that no comment, blank, name or quote hides one: static imports, re-exports
// ("export ... from") and import(). An import() whose argument is anything but a plain string
// names a module that only a run would know; it comes back with `refused`, and no specifier.
// Throws a SyntaxError (with `loc.line`) for text that is no module.
export function importsOf(text) {
  const found = [];
  const visit = (node) => {
    if (Array.isArray(node)) return node.forEach(visit);
    if (node === null || typeof node !== "object" || typeof node.type !== "string") return;
    if (node.source && ["ImportDeclaration", "ExportNamedDeclaration", "ExportAllDeclaration", "ImportExpression"].includes(node.type)) {
      const { source } = node;
      const line = source.loc.start.line;
      if (source.type === "Literal" && typeof source.value === "string") found.push({ specifier: source.value, line });
      else found.push({ refused: "import() of an expression, not of a plain string", line });
    }
    for (const [key, value] of Object.entries(node)) if (key !== "loc") visit(value);
  };
  visit(parse(text, { ecmaVersion: "latest", sourceType: "module", locations: true }));
  return found.sort((a, b) => a.line - b.line);
}

function* moduleFiles(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* moduleFiles(path);
    else if (entry.name.endsWith(".js")) yield path;
  }
}

// The module a specifier names, as a path from the root, or null when it names none of the page's:
// relative to the importing module, or from the page's root ("/page/store.js", as the page is served).
function resolve(from, specifier) {
  if (specifier.startsWith("./") || specifier.startsWith("../")) return posix.normalize(posix.join(posix.dirname(from), specifier));
  if (specifier.startsWith("/")) return posix.normalize(`src${specifier}`);
  return null;
}

// Every circle of imports, each once, as the modules along it, starting from its first in order.
function circles(graph) {
  const found = [];
  for (const start of [...graph.keys()].sort()) {
    // Only circles whose first module in order is `start`, so that each is found once.
    const walk = (module, path) => {
      for (const next of graph.get(module) ?? []) {
        if (next === start) found.push([...path, start]);
        else if (next > start && !path.includes(next) && graph.has(next)) walk(next, [...path, next]);
      }
    };
    walk(start, [start]);
  }
  return found;
}

export function check(root) {
  const guideFile = join(root, guidePath);
  if (!existsSync(guideFile)) return [`${guidePath}: missing, so the page's imports cannot be checked`];
  const rules = readRules(readFileSync(guideFile, "utf8"));
  const findings = [...rules.findings];
  if (!existsSync(join(root, "src"))) return [...findings, "src: the folder is missing, so its imports cannot be checked"];
  const modules = [...moduleFiles(join(root, "src"))].map((file) => relative(root, file).split(sep).join("/")).sort();
  for (const [row, allowed] of rules.rows)
    for (const path of [row, ...allowed])
      if (path.endsWith("/") ? !modules.some((module) => module.startsWith(path)) : !modules.includes(path))
        findings.push(`${guidePath}: ${path === row ? `the row of ${row}` : `the row of ${row} names ${path}, which`} holds no module`);
  const graph = new Map();
  for (const module of modules) {
    const targets = new Set();
    graph.set(module, targets);
    if (rowsOf(rules, module).length === 0) {
      findings.push(`${module}: the module has no row in the table of ${guidePath}`);
      continue;
    }
    let imports;
    try {
      imports = importsOf(readFileSync(join(root, module), "utf8"));
    } catch (error) {
      if (!(error instanceof SyntaxError)) throw error;
      findings.push(`${module}:${error.loc?.line ?? 1}: no module: ${error.message}, so its imports cannot be read`);
      continue;
    }
    for (const { specifier, refused, line } of imports) {
      if (refused) {
        findings.push(`${module}:${line}: ${refused}`);
        continue;
      }
      const target = resolve(module, specifier);
      if (target === null || !modules.includes(target)) {
        findings.push(`${module}:${line}: imports "${specifier}", which is no module of the page`);
        continue;
      }
      targets.add(target);
      const why = refusal(rules, module, target);
      if (why) findings.push(`${module}:${line}: imports "${specifier}" (${target}): ${why}`);
    }
  }
  for (const circle of circles(graph)) findings.push(`${circle.join(" → ")}: a circle of imports`);
  return findings;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const root = process.argv[2] ?? ".";
  const findings = check(root);
  for (const finding of findings) console.error(finding);
  if (findings.length) {
    console.error(`check-page-imports: ${findings.length} finding(s) against the table of ${guidePath}`);
    process.exit(1);
  }
  console.log(`check-page-imports: every module of the page imports only what the table of ${guidePath} allows, in no circle`);
}
