// Where a keystroke's time goes in the key grid (6 units × 32 keys), from
// Chromium's own trace and V8's sampling profiler, against the real
// `inkhaven serve`. For each key press, from the task that handles the keydown
// to the end of the next frame's commit on the renderer main thread:
//   - the self time of each trace event kind (script, style, layout, paint, ...),
//   - how many elements the style pass touched and how many layout objects
//     the layout pass had to visit,
//   - the area painted,
//   - the script functions that ran longest (use a page build without
//     minifying for readable names: `npx vite build --minify false --outDir X`
//     in frontend/, then PAGE_DIST=X).
// Run after `make build`:  node bench/page_trace.mjs [keys]
// BARE=n measures n plain inputs in a table on an otherwise empty page
// instead (rows of 32), to see what the browser itself does for a key;
// SNAPSHOT=1 the job screen's DOM and styles as static HTML without the page's
// script (what the page's markup alone costs); EXTRA_CSS="rules" adds a style
// sheet first (to try a rule without a build); DUMP=i prints the i-th key's
// events as a tree (DUMP_MIN µs, DUMP_DEPTH levels); THREAD=name breaks that
// thread's time down by event.
import { readFileSync } from "node:fs";
import { closeBrowser, launchBrowser, startServer } from "../tests/e2e/support.mjs";
import { openBigJob } from "./page_job.mjs";
import { selfTimes } from "./trace_self.mjs";

const keys = Number(process.argv[2] ?? 40);
const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : NaN);

async function openBare(browser, n) {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
  const box = '<td><input maxlength="2" onfocus="this.select()" style="width:100%;box-sizing:border-box"></td>';
  const rows = [];
  for (let i = 0; i < n; i += 32) rows.push("<tr>" + box.repeat(Math.min(32, n - i)) + "</tr>");
  await page.setContent(`<table style="width:100%;table-layout:fixed">${rows.join("")}</table>`);
  const inputs = page.getByRole("textbox");
  return { page, inputs, boxes: n };
}

async function openStatic(browser, html) {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
  await page.setContent(html);
  await page.evaluate(() => document.querySelectorAll("input").forEach((i) => i.addEventListener("focus", () => i.select())));
  const inputs = page.getByTestId("key-grid").getByRole("textbox");
  return { page, inputs, boxes: await inputs.count() };
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const bare = Number(process.env.BARE ?? 0);
  // SNAPSHOT=1: the job screen's DOM and styles as static HTML, without the page's script.
  if (process.env.SNAPSHOT) {
    const real = await openBigJob(browser, server, process.env.PAGE_DIST);
    const html = await real.page.evaluate(() => {
      const css = [...document.styleSheets].map((s) => [...s.cssRules].map((r) => r.cssText).join("\n")).join("\n");
      const clone = document.documentElement.cloneNode(true);
      clone.querySelectorAll("script,link").forEach((n) => n.remove());
      const style = document.createElement("style");
      style.textContent = css;
      clone.querySelector("head").append(style);
      return "<!doctype html>" + clone.outerHTML;
    });
    await real.page.context().close();
    var snapshot = html;
  }
  const { page, inputs, boxes } = snapshot
    ? await openStatic(browser, snapshot)
    : bare > 0
      ? await openBare(browser, bare)
      : await openBigJob(browser, server, process.env.PAGE_DIST);
  const cdp = await page.context().newCDPSession(page);
  if (process.env.EXTRA_CSS) await page.addStyleTag({ content: process.env.EXTRA_CSS });
  // The compositor's layers as the page stands.
  const layers = new Promise((resolve) => cdp.once("LayerTree.layerTreeDidChange", (e) => resolve(e.layers ?? [])));
  await cdp.send("LayerTree.enable");
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
  const layerList = await Promise.race([layers, new Promise((r) => setTimeout(() => r([]), 2000))]);
  await cdp.send("LayerTree.disable");
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 50 });
  await browser.startTracing(page, {
    categories: [
      "toplevel",
      "devtools.timeline",
      "disabled-by-default-devtools.timeline",
      "blink",
      "cc",
      "blink.user_timing",
      ...(process.env.THREAD ? ["v8", "disabled-by-default-v8.gc", "disabled-by-default-cc.debug"] : []),
    ],
  });
  await cdp.send("Profiler.start");
  for (let i = 0; i < keys; i++) {
    await inputs.nth((i * 37) % boxes).focus();
    await page.waitForTimeout(30);
    await page.keyboard.press(String(i % 10));
    await page.waitForTimeout(60);
  }
  await page.waitForTimeout(300);
  const { profile } = await cdp.send("Profiler.stop");
  const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
  const events = trace.traceEvents ?? trace;

  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const onMain = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X");
  onMain.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const tasks = onMain.filter((e) => e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask");
  const keydowns = onMain.filter((e) => e.name === "EventDispatch" && e.args?.data?.type === "keydown");
  const commits = onMain.filter((e) => e.name === "Commit");

  // Windows: from the keydown's task to the end of the first commit after it.
  const windows = [];
  for (const k of keydowns) {
    const task = tasks.find((t) => t.ts <= k.ts && k.ts <= t.ts + t.dur);
    const start = task ? task.ts : k.ts;
    const commit = commits.find((c) => c.ts > k.ts);
    if (commit) windows.push([start, commit.ts + commit.dur]);
  }

  // Self time per event name inside the windows (children subtracted).
  const self = new Map();
  const counts = { style: [], layoutDirty: [], layoutTotal: [], paintArea: [], span: [], cpu: [] };
  for (const [a, b] of windows) {
    counts.span.push((b - a) / 1000);
    const inside = onMain.filter((e) => e.ts >= a && e.ts + e.dur <= b);
    const own = selfTimes(inside);
    for (const [e, t] of own) self.set(e.name, (self.get(e.name) ?? 0) + t);
    counts.cpu.push([...own.values()].reduce((x, y) => x + y, 0) / 1000);
    let style = 0;
    let dirty = 0;
    let total = 0;
    let area = 0;
    for (const e of inside) {
      if (e.name === "UpdateLayoutTree") style += e.args?.elementCount ?? e.args?.beginData?.elementCount ?? 0;
      if (e.name === "Layout") {
        dirty += e.args?.beginData?.dirtyObjects ?? 0;
        total += e.args?.beginData?.totalObjects ?? 0;
      }
      if (e.name === "Paint" && e.args?.data?.clip) {
        const c = e.args.data.clip;
        area += Math.abs((c[2] - c[0]) * (c[5] - c[1]));
      }
    }
    counts.style.push(style);
    counts.layoutDirty.push(dirty);
    counts.layoutTotal.push(total);
    counts.paintArea.push(area);
  }
  const n = windows.length;
  // DUMP=i prints the trace events of the i-th key press as a tree.
  if (process.env.DUMP) {
    const [a, b] = windows[Number(process.env.DUMP)];
    const stack = [];
    for (const e of onMain.filter((x) => x.ts >= a && x.ts + x.dur <= b)) {
      while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
      if (e.dur >= Number(process.env.DUMP_MIN ?? 100) && stack.length <= Number(process.env.DUMP_DEPTH ?? 99)) {
        const extra = e.args?.data?.type ?? e.args?.beginData?.dirtyObjects ?? e.args?.elementCount ?? "";
        console.log(`${((e.ts - a) / 1000).toFixed(2).padStart(6)} ${(e.dur / 1000).toFixed(2).padStart(6)} ${"  ".repeat(stack.length)}${e.name} ${extra}`);
      }
      stack.push(e);
    }
  }
  console.log(`load average: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
  console.log(`compositor layers: ${layerList.length}, of them drawing content: ${layerList.filter((l) => l.drawsContent).length}`);
  console.log(`${n} keys; keydown task to the next commit: median ${median(counts.span).toFixed(1)} ms, ` +
      `main-thread CPU in it median ${median(counts.cpu).toFixed(2)} ms`);
  console.log(
    `per key (median): style elements ${median(counts.style)}, layout dirty/total objects ` +
      `${median(counts.layoutDirty)}/${median(counts.layoutTotal)}, painted area ${median(counts.paintArea)} px²`,
  );
  // Every thread's CPU inside the windows (top-level events only), by thread name.
  const threadNames = new Map(
    events.filter((e) => e.name === "thread_name").map((e) => [`${e.pid}:${e.tid}`, e.args?.name ?? "?"]),
  );
  const perThread = new Map();
  const complete = events.filter((e) => e.ph === "X").sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const openUntil = new Map();
  for (const e of complete) {
    const id = `${e.pid}:${e.tid}`;
    if (process.env.THREAD && threadNames.get(id) === process.env.THREAD && windows.some(([a, b]) => e.ts >= a && e.ts < b)) {
      perThread.set("  " + e.name, (perThread.get("  " + e.name) ?? 0) + (e.tdur ?? e.dur));
    }
    if ((openUntil.get(id) ?? -1) > e.ts) continue; // nested in an earlier top-level event
    openUntil.set(id, e.ts + e.dur);
    if (!windows.some(([a, b]) => e.ts >= a && e.ts < b)) continue;
    const name = threadNames.get(id) ?? id;
    perThread.set(name, (perThread.get(name) ?? 0) + (e.tdur ?? e.dur));
  }
  console.log(
    "CPU per key by thread (mean ms): " +
      [...perThread]
        .sort((x, y) => y[1] - x[1])
        .slice(0, process.env.THREAD ? 20 : 8)
        .map(([name, t]) => `${name} ${(t / n / 1000).toFixed(2)}`)
        .join(", "),
  );
  console.log("main-thread self time (thread CPU) per key, by trace event (mean ms):");
  for (const [name, t] of [...self].sort((x, y) => y[1] - x[1]).slice(0, 25)) {
    console.log(`  ${(t / n / 1000).toFixed(2).padStart(7)}  ${name}`);
  }

  // Script: profiler samples that fall inside the windows, by function.
  const byId = new Map(profile.nodes.map((nd) => [nd.id, nd]));
  const fnSelf = new Map();
  let ts = profile.startTime;
  let sampled = 0;
  for (let i = 0; i < profile.samples.length; i++) {
    ts += profile.timeDeltas[i];
    const dt = profile.timeDeltas[i + 1] ?? 0;
    if (!windows.some(([a, b]) => ts >= a && ts <= b)) continue;
    const nd = byId.get(profile.samples[i]);
    const f = nd.callFrame;
    if (f.functionName === "(idle)" || f.functionName === "(program)") continue;
    const name = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
    fnSelf.set(name, (fnSelf.get(name) ?? 0) + dt);
    sampled += dt;
  }
  console.log(`script samples inside the windows: ${(sampled / n / 1000).toFixed(2)} ms per key; top functions (mean ms):`);
  for (const [name, t] of [...fnSelf].sort((x, y) => y[1] - x[1]).slice(0, 30)) {
    console.log(`  ${(t / n / 1000).toFixed(3).padStart(7)}  ${name}`);
  }
} finally {
  await closeBrowser(browser);
  await server.stop();
}
