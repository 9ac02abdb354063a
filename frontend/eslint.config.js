// Lint of the operator page: TypeScript's and React's hook rules, and only the
// bridge (and the demo backend that stands in for the program) reaches the program.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const OWN_WAY_TO_THE_PROGRAM = "Only src/bridge.ts talks to the program: call a function of the bridge.";

// What the page uses to reach the program: the HTTP bridge (fetch, the event
// stream), the GTK window's message handler, the Windows window's web messages,
// and the hooks the windows call back into.
const toTheProgram = {
  "no-restricted-globals": [
    "error",
    ...["fetch", "EventSource", "XMLHttpRequest", "WebSocket", "webkit", "chrome", "__inkhaven"].map((name) => ({
      name,
      message: OWN_WAY_TO_THE_PROGRAM,
    })),
  ],
  "no-restricted-properties": [
    "error",
    ...["fetch", "EventSource", "XMLHttpRequest", "WebSocket"].flatMap((property) =>
      ["window", "globalThis", "self"].map((object) => ({ object, property, message: OWN_WAY_TO_THE_PROGRAM })),
    ),
    ...["webkit", "messageHandlers", "webview", "__inkhaven", "sendBeacon"].map((property) => ({
      property,
      message: OWN_WAY_TO_THE_PROGRAM,
    })),
  ],
};

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      // useRequestEffect takes its request and its dependency list as useEffect does.
      "react-hooks/exhaustive-deps": ["error", { additionalHooks: "^useRequestEffect$" }],
      // An argument a signature needs but the body does not use starts with "_".
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
      ...toTheProgram,
    },
  },
  {
    // The bridge itself, its tests, and the demo backend that answers in its place.
    files: ["src/bridge.ts", "src/bridge.test.ts", "src/demo/demoBackend.ts"],
    rules: { "no-restricted-globals": "off", "no-restricted-properties": "off" },
  },
  {
    files: ["scripts/**/*.{js,mjs}", "*.config.{js,ts}"],
    languageOptions: { globals: globals.node },
  },
);
