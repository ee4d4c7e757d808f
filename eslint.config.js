// Lints the page's modules, and the scripts the program injects into the page, for the engine that
// runs them: the program's web view is Chromium 102 (Qt WebEngine 6.4). Syntax newer than ES2022
// fails to parse; browser APIs are checked by eslint-plugin-compat against the "browserslist"
// target of package.json; built-in methods that the plugin cannot see on an object of unknown type
// are listed by name below.
import js from "@eslint/js";
import compat from "eslint-plugin-compat";
import globals from "globals";

const newerThanChrome102 = [
  "toSorted",
  "toReversed",
  "toSpliced",
  "with",
  "groupBy",
  "withResolvers",
  "fromAsync",
  "isWellFormed",
  "toWellFormed",
  "union",
  "intersection",
  "difference",
  "symmetricDifference",
  "isSubsetOf",
  "isSupersetOf",
  "isDisjointFrom",
  "transferToFixedLength",
  "waitAsync",
];

const forChromium102 = {
  ...js.configs.recommended,
  plugins: { compat },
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
};

export default [
  {
    files: ["src/**/*.js"],
    ...forChromium102,
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.browser },
    },
  },
  {
    // The bridge and the link handler: classic scripts that the program runs in the page before the
    // page's own, the bridge inside one function with Qt's channel client (QWebChannel and its
    // message types), over the transport Qt WebEngine puts in `qt`.
    files: ["backend/src/shell/**/*.js"],
    ...forChromium102,
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "script",
      globals: { ...globals.browser, qt: "readonly", QWebChannel: "readonly", QWebChannelMessageTypes: "readonly" },
    },
  },
];
