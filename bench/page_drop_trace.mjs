// Where the time goes between the answer to a dropped job's preparation and
// the key grid drawn, from Chromium's trace: the main thread's self time per
// event kind inside that window (thread time), and its longest top-level tasks.
// Run after `make build`:  [PAGE_DIST=folder] node bench/page_drop_trace.mjs [PROGRAM]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { closeBrowser, inkhavenBin, launchBrowser, startServer } from "../tests/e2e/support.mjs";
import { newContext } from "./page_job.mjs";
import { selfTimes } from "./trace_self.mjs";

const program = process.argv[2] ?? inkhavenBin;
const dir = mkdtempSync(join(tmpdir(), "inkhaven-drop-trace-"));
const ppf = join(dir, "standard.ppf");
execFileSync(program, ["make-ppf", ppf, "--width", "800", "--height", "1040"]);
const bytes = [...readFileSync(ppf)];

const browser = await launchBrowser();
const server = await startServer({ bin: program });
try {
  // PAGE_DIST=folder: the page from that build (`npx vite build --minify false --outDir X` for names).
  const context = await newContext(browser, process.env.PAGE_DIST);
  // The page takes fetch when it starts.
  await context.addInitScript(() => {
    const plain = window.fetch;
    window.fetch = (url, init) => {
      const isPrepare =
        String(url).includes("op=PreparePPFData") || (typeof init?.body === "string" && init.body.includes('"PreparePPFData"'));
      if (!isPrepare) return plain(url, init);
      performance.mark("prepare-sent");
      return plain(url, init).then((res) => (performance.mark("prepare-answered"), res));
    };
  });
  const page = await context.newPage();
  await page.goto(server.url);
  await page.getByRole("tab", { name: "Load job" }).waitFor({ timeout: 60_000 });
  await page.evaluate((b) => (window.__ppf = new Uint8Array(b)), bytes);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  await browser.startTracing(page, {
    categories: ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline", "blink", "blink.user_timing", "v8.execute"],
  });
  await page.evaluate(async () => {
    const dt = new DataTransfer();
    dt.items.add(new File([window.__ppf], "standard.ppf"));
    performance.mark("dropped");
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const grid = document.querySelector('[data-testid="key-grid"]');
      if (grid && grid.querySelector("input")) break;
    }
    performance.mark("grid-drawn");
    await new Promise((r) => setTimeout(r, 300));
  });
  const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
  const { profile } = await cdp.send("Profiler.stop");
  // Self time per script function over the whole drop.
  const dt = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber}:${f.columnNumber}`;
    dt.set(key, (dt.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0));
  });
  console.log("script functions by self time over the drop (ms):");
  for (const [k, t] of [...dt].sort((x, y) => y[1] - x[1]).slice(0, 25)) console.log(`  ${(t / 1000).toFixed(1).padStart(7)}  ${k}`);
  const events = trace.traceEvents ?? trace;
  const mark = (name) => events.find((e) => e.name === name && e.cat?.includes("user_timing"))?.ts;
  const [dropped, sent, answered, drawn] = ["dropped", "prepare-sent", "prepare-answered", "grid-drawn"].map(mark);
  console.log(
    `drop to sent ${((sent - dropped) / 1000).toFixed(0)} ms, sent to answered ${((answered - sent) / 1000).toFixed(0)} ms, ` +
      `answered to grid drawn ${((drawn - answered) / 1000).toFixed(0)} ms`,
  );
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const onMain = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X");
  onMain.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  for (const [label, a, b] of [["drop to sent", dropped, sent], ["answered to grid drawn", answered, drawn]]) {
    const inside = onMain.filter((e) => e.ts >= a && e.ts < b);
    const own = selfTimes(inside);
    const byName = new Map();
    for (const [e, t] of own) byName.set(e.name, (byName.get(e.name) ?? 0) + t);
    console.log(`${label}: main-thread self time by kind (ms)`);
    for (const [n, t] of [...byName].sort((x, y) => y[1] - x[1]).slice(0, 14)) console.log(`  ${(t / 1000).toFixed(1).padStart(7)}  ${n}`);
    const depth = Number(process.env.DEPTH ?? 3);
    const tree = [];
    const st = [];
    for (const e of inside) {
      while (st.length && st[st.length - 1].ts + st[st.length - 1].dur <= e.ts) st.pop();
      if (e.dur >= 3000 && st.length < depth) {
        const extra = e.args?.data?.type ?? e.args?.data?.url?.slice(-30) ?? e.args?.data?.functionName ?? "";
        tree.push(`  ${((e.ts - a) / 1000).toFixed(1).padStart(7)} +${(e.dur / 1000).toFixed(1).padStart(6)} ${"  ".repeat(st.length)}${e.name} ${extra}`);
      }
      st.push(e);
    }
    console.log(`${label}: tasks of 3 ms or more (start, length)`);
    console.log(tree.join("\n"));
  }
  console.log(`machine load average: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
} finally {
  await closeBrowser(browser);
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
}
