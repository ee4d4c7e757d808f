// The page's import check of tools/check-page-imports.mjs: what the guide's table lets through and
// what it refuses, on small trees of its own, an import planted in a copy of the real page, and the
// real page as it stands.
import { test } from "../../bounded_test.js";
import assert from "node:assert/strict";
import { cpSync, mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { check, importsOf, readRules, refusal } from "../../../tools/check-page-imports.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "../../..");
const guide = readFileSync(join(repo, "docs/architecture.md"), "utf8");

test("an import is judged by the rows of the importing module in the guide's table", () => {
  const rules = readRules(guide);
  assert.deepEqual(rules.findings, []);
  const cases = [
    { why: "the shared layer within itself", from: "src/page/ui.js", target: "src/page/store.js", allowed: true },
    { why: "the shared layer never reaches a feature", from: "src/page/store.js", target: "src/features/address.js", allowed: false },
    { why: "nor the entry module", from: "src/page/ui.js", target: "src/main.js", allowed: false },
    { why: "a feature reads the shared layer", from: "src/features/updates.js", target: "src/page/bridge.js", allowed: true },
    {
      why: "every feature may follow the address",
      from: "src/features/announcements.js",
      target: "src/features/address.js",
      allowed: true,
    },
    { why: "the address imports no feature", from: "src/features/address.js", target: "src/features/portal.js", allowed: false },
    { why: "a feature's own row adds to its folder's", from: "src/features/edges.js", target: "src/features/edge_index.js", allowed: true },
    { why: "the edge list reaches the tunnel no more", from: "src/features/edges.js", target: "src/features/tunnel.js", allowed: false },
    { why: "nor the device", from: "src/features/edges.js", target: "src/features/device.js", allowed: false },
    { why: "the connect chain builds on the device", from: "src/features/tunnel.js", target: "src/features/device.js", allowed: true },
    { why: "which runs one way only", from: "src/features/device.js", target: "src/features/tunnel.js", allowed: false },
    { why: "a row names its features one by one", from: "src/features/pairing.js", target: "src/features/device.js", allowed: false },
    {
      why: "the pure index never reaches the table it serves",
      from: "src/features/edge_index.js",
      target: "src/features/edges.js",
      allowed: false,
    },
    { why: "no feature imports the entry module", from: "src/features/preferences.js", target: "src/main.js", allowed: false },
    { why: "the entry module imports every feature", from: "src/main.js", target: "src/features/tunnel.js", allowed: true },
    { why: "a module outside every row", from: "src/extra.js", target: "src/page/log.js", allowed: false },
  ];
  for (const c of cases) assert.equal(refusal(rules, c.from, c.target) === null, c.allowed, c.why);
});

test("every form of import is read, with its line; text that only looks like one is not", () => {
  const text = [
    'import { a } from "./a.js";', // 1
    "import {", // 2
    "  b,", // 3
    '} from "../page/b.js";', // 4
    'import "./side.js";', // 5
    'export { c } from "./c.js";', // 6
    "export function f() {", // 7
    '  // the text comes from "the server"', // 8
    '  return Array.from("xy").concat(import("./lazy.js"));', // 9
    "}", // 10
    "const s = \"import x from './not.js'\";", // 11
  ].join("\n");
  assert.deepEqual(importsOf(text), [
    { specifier: "./a.js", line: 1 },
    { specifier: "../page/b.js", line: 4 },
    { specifier: "./side.js", line: 5 },
    { specifier: "./c.js", line: 6 },
    { specifier: "./lazy.js", line: 9 },
  ]);
});

// Text that no formatter has laid out: each statement is still an import, and is read.
for (const [text, specifiers, why] of [
  ['import{x}from"./a.js";', ["./a.js"], "braces without blanks"],
  ["import{x,y as z}from'./a.js'", ["./a.js"], "several names, single quotes"],
  ['import*as all from"./a.js";', ["./a.js"], "a namespace without blanks"],
  ['import x,{y}from"./a.js";', ["./a.js"], "a default and names"],
  ['export{x}from"./a.js";', ["./a.js"], "a re-export without blanks"],
  ['export*from"./a.js";', ["./a.js"], "a re-export of everything"],
  ['import"./a.js";import"./b.js";', ["./a.js", "./b.js"], "two side-effect imports on one line"],
  ['import{x}from"./a.js";import{y}from"./b.js";export{z}from"./c.js"', ["./a.js", "./b.js", "./c.js"], "three statements on one line"],
  ['import x from "./a.js"; import y from "./b.js";', ["./a.js", "./b.js"], "two laid-out statements on one line"],
])
  test(`a compact import is read: ${why}`, () =>
    assert.deepEqual(
      importsOf(text).map((found) => found.specifier),
      specifiers,
    ));

// A small guide: its folder table with one back-end row (not the page's, so not read) and the
// page's rows given.
const smallGuide = (rows) =>
  [
    "# Guide",
    "## Folders and what each may include",
    "| folder | holds | may include |",
    "|---|---|---|",
    "| `base/` | the base | nothing; `src/page/` is not read from a back-end row |",
    ...rows,
    "## Next",
    "| `src/page/` | a table of another section | `src/features/` |",
  ].join("\n");
const pageRows = [
  "| `src/page/` | shared | `src/page/` only |",
  "| `src/features/` | features | `src/page/` and `src/features/address.js` |",
  "| `src/features/b.js` | b | besides its folder's row, `src/features/c.js` |",
];

// A root holding `files` (path: text) and the guide.
function findingsOf(files, guideText = smallGuide(pageRows)) {
  const root = mkdtempSync(join(tmpdir(), "qvlt-page-imports-"));
  try {
    mkdirSync(join(root, "docs"));
    writeFileSync(join(root, "docs/architecture.md"), guideText);
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    return check(root);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

const fine = {
  "src/page/log.js": "export const x = 1;\n",
  "src/features/address.js": 'import { x } from "../page/log.js";\n',
  "src/features/c.js": 'import "./address.js";\n',
  "src/features/b.js": 'import "./address.js";\nimport "./c.js";\n',
};

test("a tree is reported with file and line for each import its table refuses", () => {
  const cases = [
    { why: "a tree that keeps its table", files: fine, findings: [] },
    {
      why: "the shared layer importing a feature",
      files: { ...fine, "src/page/log.js": 'export const x = 1;\n\nimport { y } from "../features/address.js";\n' },
      findings: [
        'src/page/log.js:3: imports "../features/address.js" (src/features/address.js): src/page/log.js may import only src/page/',
        "src/features/address.js → src/page/log.js → src/features/address.js: a circle of imports",
      ],
    },
    {
      why: "the same import, compact and after another statement on its line",
      files: { ...fine, "src/page/log.js": 'export const x = 1;import{y}from"../features/address.js";\n' },
      findings: [
        'src/page/log.js:1: imports "../features/address.js" (src/features/address.js): src/page/log.js may import only src/page/',
        "src/features/address.js → src/page/log.js → src/features/address.js: a circle of imports",
      ],
    },
    {
      why: "a feature importing a feature its row does not name, over several lines",
      files: { ...fine, "src/features/c.js": 'import {\n  z,\n} from "./b.js";\n' },
      findings: [
        'src/features/c.js:3: imports "./b.js" (src/features/b.js): src/features/c.js may import only src/page/, src/features/address.js',
        "src/features/b.js → src/features/c.js → src/features/b.js: a circle of imports",
      ],
    },
    {
      why: "a circle inside a folder that may import itself",
      files: {
        ...fine,
        "src/page/a.js": 'import "./z.js";\n',
        "src/page/z.js": 'import "./m.js";\n',
        "src/page/m.js": 'import "/page/a.js";\n',
      },
      findings: ["src/page/a.js → src/page/z.js → src/page/m.js → src/page/a.js: a circle of imports"],
    },
    {
      why: "a module in no row",
      files: { ...fine, "src/main.js": 'import "./page/log.js";\n' },
      findings: ["src/main.js: the module has no row in the table of docs/architecture.md"],
    },
    {
      why: "an import of no module of the page",
      files: { ...fine, "src/features/address.js": 'import "./gone.js";\nimport "left-pad";\n' },
      findings: [
        'src/features/address.js:1: imports "./gone.js", which is no module of the page',
        'src/features/address.js:2: imports "left-pad", which is no module of the page',
      ],
    },
    {
      why: "a module that is no module: its imports cannot be read",
      files: { ...fine, "src/features/c.js": 'import "./address.js";\nimport { from "./b.js";\n' },
      findings: ["src/features/c.js:2: no module: Unexpected token (2:14), so its imports cannot be read"],
    },
    {
      why: "a row naming what is not there: the table has drifted from the tree",
      files: { ...fine, "src/features/b.js": 'import "./address.js";\n', "src/features/c.js": "" },
      guide: smallGuide([...pageRows, "| `src/features/old.js` | gone | besides its folder's row, `src/features/older.js` |"]),
      findings: [
        "docs/architecture.md: the row of src/features/old.js holds no module",
        "docs/architecture.md: the row of src/features/old.js names src/features/older.js, which holds no module",
      ],
    },
    {
      why: "a guide without the page's rows checks nothing, and says so",
      files: fine,
      guide: smallGuide([]),
      findings: [
        'docs/architecture.md: the table "Folders and what each may include" has no row of the page (src/...)',
        "src/features/address.js: the module has no row in the table of docs/architecture.md",
        "src/features/b.js: the module has no row in the table of docs/architecture.md",
        "src/features/c.js: the module has no row in the table of docs/architecture.md",
        "src/page/log.js: the module has no row in the table of docs/architecture.md",
      ],
    },
  ];
  for (const c of cases) assert.deepEqual(findingsOf(c.files, c.guide), c.findings, c.why);
});

// The real page and guide, copied, with one import planted in the edge list. The first reaches for
// the tunnel again, as the edge list did for "Use region" before the store's notice; the others
// reach for the updates in forms that prettier leaves as they are, so the format check does not
// lay them out into a plainer one. `at` is the line of the finding, counted from the plant's first.
const refusedByEdges = "src/features/edges.js may import only src/page/, src/features/address.js, src/features/edge_index.js";
for (const { why, plant, at = 0, finding } of [
  {
    why: "a plain import",
    plant: ['import { refreshConfigView } from "./tunnel.js";'],
    finding: `imports "./tunnel.js" (src/features/tunnel.js): ${refusedByEdges}`,
  },
  {
    why: "a comment on a name in a multi-line import",
    plant: ["import {", "  formatUpdateDetails, // the drawer's release notes", "  updateProgressView,", '} from "./updates.js";'],
    at: 3,
    finding: `imports "./updates.js" (src/features/updates.js): ${refusedByEdges}`,
  },
  {
    why: "a comment among the braces",
    plant: ['import { formatUpdateDetails /* the drawer\'s release notes */ } from "./updates.js";'],
    finding: `imports "./updates.js" (src/features/updates.js): ${refusedByEdges}`,
  },
  {
    why: "a comment before the statement on its line",
    plant: ['/* the drawer\'s release notes */ import { formatUpdateDetails } from "./updates.js";'],
    finding: `imports "./updates.js" (src/features/updates.js): ${refusedByEdges}`,
  },
  {
    why: "a name beyond ASCII",
    plant: ['import * as état from "./updates.js";', "void état;"],
    finding: `imports "./updates.js" (src/features/updates.js): ${refusedByEdges}`,
  },
  {
    why: "import() of a template literal",
    plant: ["void import(`./updates.js`);"],
    finding: "import() of an expression, not of a plain string",
  },
  {
    why: "import() of a name",
    plant: ['const updatesModule = "./updates.js";', "void import(updatesModule);"],
    at: 1,
    finding: "import() of an expression, not of a plain string",
  },
  {
    why: "import() of a plain string",
    plant: ['void import("./updates.js");'],
    finding: `imports "./updates.js" (src/features/updates.js): ${refusedByEdges}`,
  },
])
  test(`an import planted in the real page is refused by the real table: ${why}`, () => {
    const root = mkdtempSync(join(tmpdir(), "qvlt-page-imports-"));
    try {
      cpSync(join(repo, "src"), join(root, "src"), { recursive: true });
      mkdirSync(join(root, "docs"));
      writeFileSync(join(root, "docs/architecture.md"), guide);
      assert.deepEqual(check(root), [], "the copy as it is");
      const edges = join(root, "src/features/edges.js");
      const lines = readFileSync(edges, "utf8").split("\n");
      const after = lines.findIndex((line) => line.startsWith("import ")) + 1;
      lines.splice(after, 0, ...plant);
      writeFileSync(edges, lines.join("\n"));
      assert.deepEqual(check(root), [`src/features/edges.js:${after + 1 + at}: ${finding}`]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

test("the page as it stands holds the table", () => {
  assert.deepEqual(check(repo), []);
});
