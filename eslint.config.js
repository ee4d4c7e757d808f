// Lints the page module for the engine that runs it: the program's web view is Chromium 102
// (Qt WebEngine 6.4). Syntax newer than ES2022 fails to parse; browser APIs are checked by
// eslint-plugin-compat against the "browserslist" target of package.json; built-in methods that
// the plugin cannot see on an object of unknown type are listed by name below.
import js from "@eslint/js";
import compat from "eslint-plugin-compat";
import globals from "globals";

const newerThanChrome102 = [
  "toSorted", "toReversed", "toSpliced", "with", "groupBy", "withResolvers", "fromAsync",
  "isWellFormed", "toWellFormed", "union", "intersection", "difference", "symmetricDifference",
  "isSubsetOf", "isSupersetOf", "isDisjointFrom", "transferToFixedLength", "waitAsync",
];

export default [
  {
    files: ["src/**/*.js"],
    ...js.configs.recommended,
    plugins: { compat },
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.browser },
    },
    settings: { polyfills: [] },
    rules: {
      // Style findings warn; what breaks in the web view, or at run time, fails.
      ...Object.fromEntries(Object.keys(js.configs.recommended.rules).map((rule) => [rule, "warn"])),
      "no-undef": "error",
      "no-dupe-keys": "error",
      "no-func-assign": "error",
      "no-import-assign": "error",
      "compat/compat": "error",
      "no-restricted-syntax": [
        "error",
        ...newerThanChrome102.map((name) => ({
          selector: `MemberExpression[property.name='${name}']`,
          message: `${name} is newer than Chromium 102, the program's web view`,
        })),
      ],
    },
  },
];
