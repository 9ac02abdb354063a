import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

/**
 * `import { IconA, IconB } from "@tabler/icons-react"` becomes one import per
 * icon file: the package's index pulls in all 7,000 icons, which makes every
 * build spend a minute transforming modules that are then thrown away.
 */
function tablerDirectImports(): Plugin {
  const pattern = /import\s*\{([^}]*)\}\s*from\s*["']@tabler\/icons-react["'];?/g;
  return {
    name: "tabler-direct-imports",
    enforce: "pre",
    transform(code, id) {
      if (id.includes("node_modules") || !/\.[jt]sx?$/.test(id) || !code.includes("@tabler/icons-react")) return null;
      const out = code.replace(pattern, (_all, names: string) =>
        names
          .split(",")
          .map((n) => n.trim())
          .filter((n) => n !== "" && !n.startsWith("type "))
          .map((n) => {
            const [imported, local] = n.split(/\s+as\s+/);
            return `import ${local ?? imported} from "@tabler/icons-react/dist/esm/icons/${imported}.mjs";`;
          })
          .join("\n"),
      );
      return out === code ? null : { code: out, map: null };
    },
  };
}

/** The window serves the page from its own scheme, where CORS-mode loads of our own files are not wanted. */
function plainScriptTags(): Plugin {
  return {
    name: "plain-script-tags",
    transformIndexHtml: (html) => html.replace(/ crossorigin(="[^"]*")?/g, ""),
  };
}

// One index.html, one script and one style sheet, with relative addresses so
// the same files work from `inkhaven serve` and from the window's own scheme.
export default defineConfig({
  plugins: [tablerDirectImports(), react(), plainScriptTags()],
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    cssCodeSplit: false,
    assetsInlineLimit: 100_000_000,
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/app.js",
        assetFileNames: "assets/app[extname]",
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
