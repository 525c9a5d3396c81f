// Lint of the viewer, its tests and the benchmarks: ESLint's recommended rules, no import
// cycle among the viewer's modules, so that every import arrow points one way, and tests that
// take node:test through tests/node-test.mjs, which gives each a timeout.
import js from "@eslint/js";
import importPlugin from "eslint-plugin-import";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    files: ["viewer/**/*.js"],
    languageOptions: {
      sourceType: "module",
      // The Live2D stack comes in as classic scripts before the modules (index.html).
      globals: {
        ...globals.browser,
        PIXI: "readonly",
        Live2D: "readonly",
        Live2DCubismCore: "readonly",
        UtSystem: "readonly",
      },
    },
    plugins: { import: importPlugin },
    rules: { "import/no-cycle": "error" },
  },
  {
    // What the interface and the exports show of a scene comes from its description
    // (scenes/scene.js): they never tell one kind from another by its name. A new kind adds
    // its id and name here.
    files: ["viewer/ui/**/*.js", "viewer/export/**/*.js"],
    rules: {
      "no-restricted-syntax": [
        "error",
        ...["Literal[value=/\\b(spine|live2d)\\b/i]", "TemplateElement[value.raw=/\\b(spine|live2d)\\b/i]"].map(
          (selector) => ({ selector, message: "Ask the scene's description, not the kind's name." }),
        ),
      ],
    },
  },
  {
    // Node scripts whose functions also run in the page.
    files: ["tests/**/*.mjs", "bench/**/*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser, PIXI: "readonly" } },
  },
  {
    // Every test and hook gets a timeout from there.
    files: ["tests/**/*.mjs"],
    ignores: ["tests/node-test.mjs"],
    rules: {
      "no-restricted-imports": [
        "error",
        { name: "node:test", message: "Import test() and its hooks from tests/node-test.mjs, which times them." },
      ],
    },
  },
];
