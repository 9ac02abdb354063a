// The History tab in Chromium at a history of years (run after `make build`):
// 25,000 simulation jobs written once by bench/make_history (as in
// bench/serve_bench.mjs), the real `inkhaven serve` on them.
//   1. After a start: the program just started, the page loaded, then the
//      click on "History" and on "Simulation" until the first rows are drawn.
//   2. Warm: the same after a reload of the page, median of 3.
//   3. The search box: from typing a job's name (the whole text at once) until
//      the list shows that one job, and from "Show all" until the whole list
//      is back.
//   4. With the simulated press connected: what the list's calls answered for
//      one new reading (bytes), and the time from the reading to the list's
//      answer parsed.
// With several programs given (an older build beside this one), they take turns.
//
//   node bench/page_history_scale.mjs [JOBS] [PROGRAM ...]     (JOBS defaults to 25000)
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { closeBrowser, inkhavenBin, launchBrowser } from "../tests/e2e/support.mjs";

const jobs = Number(process.argv[2] ?? 25000);
const programs = process.argv.length > 3 ? process.argv.slice(3) : [inkhavenBin];
const makeHistory = process.env.MAKE_HISTORY_BIN || join(inkhavenBin, "../../bench/make_history");
const history = process.env.INKHAVEN_BENCH_HISTORY || join(tmpdir(), `inkhaven-bench-history-${jobs}`);
if (!existsSync(join(history, "complete"))) {
  rmSync(history, { recursive: true, force: true });
  mkdirSync(join(history, "simulation"), { recursive: true });
  execFileSync(makeHistory, [join(history, "simulation"), String(jobs)], { stdio: "inherit" });
  writeFileSync(join(history, "complete"), "");
}
const work = await mkdtemp(join(tmpdir(), "inkhaven-history-bench-"));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function serve(program) {
  const child = spawn(program, ["serve", "--port", "0", "--data-dir", history, "--settings", join(work, "settings.json")], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, HOME: work, XDG_CONFIG_HOME: join(work, "config"), XDG_STATE_HOME: join(work, "state") },
  });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(out.split("\n")[0].trim());
    });
    child.once("exit", (code) => reject(new Error(`${program} serve ended with ${code}`)));
  });
  return {
    url,
    stop: async () => {
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await exited;
    },
  };
}

// From the click on "History" until the simulation jobs' first rows are drawn.
async function openHistory(page) {
  const t0 = performance.now();
  await page.getByRole("tab", { name: "History" }).click();
  await page.getByTestId("history-tab").getByText("Simulation", { exact: true }).first().click();
  await page.locator('[data-testid="job-list"] tbody tr[data-job-id]').first().waitFor({ timeout: 120_000 });
  return performance.now() - t0;
}

const browser = await launchBrowser();
const results = new Map(programs.map((p) => [p, { started: [], warm: [], search: [], all: [], reading: [] }]));
try {
  for (let round = 0; round < 2; round++) {
    for (const p of programs) {
      const r = results.get(p);
      const s = await serve(p);
      const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
      const page = await context.newPage();
      try {
        await page.goto(s.url);
        await page.getByRole("tab", { name: "Load job" }).waitFor({ timeout: 60_000 });
        r.started.push(await openHistory(page));
        for (let i = 0; i < 2; i++) {
          await page.reload();
          await page.getByRole("tab", { name: "Load job" }).waitFor({ timeout: 60_000 });
          r.warm.push(await openHistory(page));
        }
        // The search over the whole list, and back.
        const rowCount = (n) =>
          page.waitForFunction((want) => document.querySelector('[data-testid="job-list"]')?.getAttribute("aria-rowcount") === want, String(n), {
            timeout: 60_000,
          });
        // (An older build without the search box skips this.)
        const searchable = (await page.getByRole("textbox", { name: "Find a job" }).count()) > 0;
        for (const n of searchable ? [jobs - 1, Math.floor(jobs / 2)] : []) { // names run from "Job 0"
          let t0 = performance.now();
          await page.getByRole("textbox", { name: "Find a job" }).fill(`Job ${n}`);
          await rowCount(2);
          r.search.push(performance.now() - t0);
          t0 = performance.now();
          await page.getByRole("button", { name: "Show all" }).click();
          await rowCount(jobs + 1);
          r.all.push(performance.now() - t0);
        }
        // One reading of the simulated press, and what the list asked and got for it.
        const token = new URL(s.url).searchParams.get("token");
        const call = (op, ...args) =>
          fetch(new URL("/api/call", s.url), {
            method: "POST",
            headers: { "Content-Type": "application/json", "X-Inkhaven-Token": token },
            body: JSON.stringify({ op, args }),
          }).then((res) => res.json());
        await call("Connect", "", true);
        await page.waitForTimeout(3000);
        const answers = [];
        page.on("response", async (res) => {
          const body = res.request().postData() ?? "";
          if (!res.url().includes("/api/call") || !/"ListJob/.test(body)) return;
          const text = await res.text();
          answers.push({ at: performance.now(), bytes: text.length });
        });
        const t0 = performance.now();
        await call("ReadNow");
        for (let i = 0; i < 100 && answers.length === 0; i++) await page.waitForTimeout(100);
        await page.waitForTimeout(1000);
        r.reading.push({ ms: answers.length ? answers[0].at - t0 : NaN, bytes: answers.reduce((n, a) => n + a.bytes, 0) });
        await call("Disconnect");
      } finally {
        await context.close();
        await s.stop();
      }
    }
  }
  for (const p of programs) {
    const r = results.get(p);
    console.log(p);
    console.log(
      `  History, ${jobs} simulation jobs, click to first rows drawn: after a start ` +
        `${r.started.map((x) => x.toFixed(0)).join(", ")} ms; warm median ${median(r.warm).toFixed(0)} ms ` +
        `(${r.warm.map((x) => x.toFixed(0)).join(", ")})`,
    );
    console.log(
      `  search for one job's name until the list shows it: ${r.search.map((x) => x.toFixed(0)).join(", ")} ms; ` +
        `"Show all" until the whole list is back: ${r.all.map((x) => x.toFixed(0)).join(", ")} ms`,
    );
    console.log(
      `  a reading with the list open: the list's calls answered ${r.reading.map((x) => x.bytes).join(", ")} bytes, ` +
        `first answer ${r.reading.map((x) => x.ms.toFixed(0)).join(", ")} ms after the reading was asked for`,
    );
  }
  console.log(`machine load average: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
} finally {
  await closeBrowser(browser);
  await rm(work, { recursive: true, force: true });
}
