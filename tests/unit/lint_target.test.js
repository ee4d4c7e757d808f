// The lint step must refuse JavaScript and CSS that Chromium 102 (the program's web view) lacks,
// and accept what it has; otherwise page tests in a newer Chromium pass while the program breaks.
import { test } from "../bounded_test.js";
import assert from "node:assert/strict";
import { ESLint } from "eslint";
import stylelint from "stylelint";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const eslint = new ESLint({ cwd: root });

async function jsErrors(code, filePath = join(root, "src", "lint-probe.js")) {
  const [result] = await eslint.lintText(code, { filePath });
  return result.messages.filter((m) => m.severity === 2).map((m) => m.message);
}

async function cssErrors(code) {
  const { results } = await stylelint.lint({
    code,
    configFile: join(root, ".stylelintrc.json"),
    codeFilename: join(root, "src", "probe.css"),
  });
  return results[0].warnings.filter((w) => w.severity === "error").map((w) => w.text);
}

for (const [code, why] of [
  ["export const a = [3, 1].toSorted();", "Array.prototype.toSorted (Chrome 110)"],
  ["export const g = Object.groupBy([1], (x) => x);", "Object.groupBy (Chrome 117)"],
  ["export const { promise } = Promise.withResolvers();", "Promise.withResolvers (Chrome 119)"],
  ["export const u = new Set([1]).union(new Set([2]));", "Set methods (Chrome 122)"],
  ["export const r = /a/v;", "the regular-expression v flag (ES2024)"],
  ["export const x = notDefinedAnywhere();", "a call of a function nobody defined"],
])
  test(`lint refuses ${why}`, async () => assert.notDeepEqual(await jsErrors(code), []));

test("lint accepts what Chromium 102 has", async () => {
  const code = [
    "export const a = [1, 2].at(-1);",
    "export const b = structuredClone({ a });",
    "export const c = Object.hasOwn({}, 'x');",
    "export const d = [1].findLast((x) => x);",
    "export class E { static #count = 0; static { E.#count += 1; } }",
    "export const f = navigator.clipboard.writeText('x');",
  ].join("\n");
  assert.deepEqual(await jsErrors(code), []);
});

// The scripts the program injects into the page (the bridge, the link handler) run in the same
// Chromium 102, as classic scripts; they sit under backend/src/shell/, in a sub-folder or not.
const injected = [join(root, "backend", "src", "shell", "lint-probe.js"), join(root, "backend", "src", "shell", "qt", "lint-probe.js")];
for (const filePath of injected) {
  const where = filePath.slice(root.length + 1);
  for (const [code, why] of [
    ["window.a = [3, 1].toSorted();", "Array.prototype.toSorted (Chrome 110)"],
    ["window.u = new Set([1]).union(new Set([2]));", "Set methods (Chrome 122)"],
    ["export const a = 1;", "a module statement, which a classic script cannot parse"],
    ["window.x = notDefinedAnywhere();", "a call of a function nobody defined"],
  ])
    test(`lint refuses in ${where} ${why}`, async () => assert.notDeepEqual(await jsErrors(code, filePath), []));

  test(`lint accepts in ${where} Qt's channel and what Chromium 102 has`, async () => {
    const code = [
      '"use strict";',
      "new QWebChannel(qt.webChannelTransport, (channel) => channel.objects.host);",
      "window.id = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).at(-1);",
    ].join("\n");
    assert.deepEqual(await jsErrors(code, filePath), []);
  });
}

for (const [code, why] of [
  [".a { color: red; & .b { color: blue; } }", "CSS nesting (Chrome 112)"],
  [".c:has(.d) { color: red; }", ":has() (Chrome 105)"],
  ["@container (min-width: 400px) { .f { color: red; } }", "container queries (Chrome 105)"],
])
  test(`style lint refuses ${why}`, async () => assert.notDeepEqual(await cssErrors(code), []));

test("style lint accepts what Chromium 102 has", async () => {
  assert.deepEqual(await cssErrors(".e { inset: 0; backdrop-filter: blur(2px); display: grid; gap: 8px; }"), []);
});
