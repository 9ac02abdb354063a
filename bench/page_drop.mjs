// A dropped job in Chromium against the real `inkhaven serve` (run after
// `make build`): the standard 3.3 MB job (CMYK, 800 x 1040) dropped on the
// page, from the drop event until the key grid is drawn; median of 5 drops,
// with the split: from the drop until the preparation's request leaves the
// page, until its answer's head is back, and from there to the grid drawn.
// With several programs given (an older build beside this one), they take turns.
// A folder given instead of a program is a page build (`npx vite build
// --outDir X` in frontend/): its script and style sheet are served in place
// of the first program's, so that page builds take turns without building
// the program.
//
//   node bench/page_drop.mjs [PROGRAM | PAGE_FOLDER ...]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { closeBrowser, inkhavenBin, launchBrowser, startServer } from "../tests/e2e/support.mjs";
import { newContext } from "./page_job.mjs";

const programs = process.argv.length > 2 ? process.argv.slice(2) : [inkhavenBin];
const isPage = (p) => statSync(p).isDirectory();
const binOf = (p) => (isPage(p) ? (programs.find((q) => !isPage(q)) ?? inkhavenBin) : p);
const dir = mkdtempSync(join(tmpdir(), "inkhaven-drop-bench-"));
const ppf = join(dir, "standard.ppf");
execFileSync(binOf(programs[0]), ["make-ppf", ppf, "--width", "800", "--height", "1040"]);
const bytes = [...readFileSync(ppf)];
// The drop and the wait for the grid, shared with bench/window_drop.cpp.
const dropToGrid = readFileSync(new URL("./drop_to_grid.js", import.meta.url), "utf8");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const browser = await launchBrowser();
const times = new Map(programs.map((p) => [p, []]));
const splits = new Map(programs.map((p) => [p, { sent: [], answered: [], drawn: [] }]));
try {
  for (let round = 0; round < 5; round++) {
    for (const p of programs) {
      const server = await startServer({ bin: binOf(p) });
      const context = await newContext(browser, isPage(p) ? p : undefined);
      try {
        // The page's calls go through fetch (taken when the page starts): note
        // when the preparation's leaves and when its answer comes, in
        // whichever form it is sent.
        await context.addInitScript(() => {
          const plain = window.fetch;
          window.__marks = {};
          window.fetch = (url, init) => {
            const isPrepare =
              String(url).includes("op=PreparePPFData") ||
              (typeof init?.body === "string" && init.body.includes('"PreparePPFData"'));
            if (!isPrepare) return plain(url, init);
            window.__marks.sent = performance.now();
            return plain(url, init).then((res) => ((window.__marks.answered = performance.now()), res));
          };
        });
        const page = await context.newPage();
        await page.goto(server.url);
        await page.getByRole("tab", { name: "Load job" }).waitFor({ timeout: 60_000 });
        await page.evaluate((b) => (window.__ppf = new Uint8Array(b)), bytes);
        const { ms, sent, answered } = await page.evaluate(`(async () => {\n${dropToGrid}\n})()`);
        times.get(p).push(ms);
        const split = splits.get(p);
        split.sent.push(sent);
        split.answered.push(answered - sent);
        split.drawn.push(ms - answered);
      } finally {
        await context.close();
        await server.stop();
      }
    }
  }
  for (const p of programs) {
    const t = times.get(p);
    const s = splits.get(p);
    console.log(`${p}\n  drop of a 3.3 MB job to the key grid drawn: median ${median(t).toFixed(0)} ms (${t.map((x) => x.toFixed(0)).join(", ")})`);
    console.log(
      `  medians: drop to request sent ${median(s.sent).toFixed(0)} ms, request to answer ${median(s.answered).toFixed(0)} ms, ` +
        `answer to grid drawn ${median(s.drawn).toFixed(0)} ms`,
    );
  }
  console.log(`machine load average: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
} finally {
  await closeBrowser(browser);
  rmSync(dir, { recursive: true, force: true });
}
