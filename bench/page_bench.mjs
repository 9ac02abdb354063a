// Speed of the operator page in Debian's chromium against the real `inkhaven serve`:
//   1. load to first screen with the app state (the tab bar drawn), median of 5 loads;
//   2. keystroke to paint in the key grid with a prepared job of 6 units × 32 keys
//      (the preparation's answer is replaced by such a job), 60 keystrokes:
//      Chromium's Event Timing of each key (from the event's hardware time stamp
//      to the presentation of the next frame, unrounded, taken from the trace),
//      the same for as many bare inputs on an empty page (what the browser
//      itself takes for a key there) and the ratio of the two, the time from
//      the key event to the end of the next frame's main-thread work, and CPU time;
//   3. the size of the embedded script and style sheet, gzip.
// Run after `make build`:  node bench/page_bench.mjs
// PAGE_DIST=folder serves assets/app.js and assets/app.css from a page build in
// that folder instead (`npx vite build --outDir folder` in frontend/), so that two
// builds of the page can be compared in one sitting without building the program.
import { readdirSync, readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { closeBrowser, launchBrowser, startServer } from "../tests/e2e/support.mjs";
import { newContext, openBigJob } from "./page_job.mjs";

// CPU time (ms) used so far by a process and all its descendants, from /proc:
// on a busy machine wall-clock latencies grow with the load, CPU time does not.
function treeCpuMs(rootPid) {
  const procs = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      procs.push({ pid: Number(name), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  const inTree = new Set([rootPid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of procs) if (!inTree.has(p.pid) && inTree.has(p.ppid)) (inTree.add(p.pid), (grew = true));
  }
  return procs.filter((p) => inTree.has(p.pid)).reduce((sum, p) => sum + p.ticks, 0) * 10;
}

/**
 * From a trace: the renderer main thread's CPU time (ms) in top-level tasks,
 * and per keystroke the CPU time of the task that handled the key press plus
 * the next frame's style, layout and paint.
 */
function mainThreadTime(events) {
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  if (!main) return { total: NaN, keyTasks: [] };
  const onMain = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X");
  const tasks = onMain.filter((e) => e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask");
  const total = tasks.reduce((s, e) => s + (e.tdur ?? e.dur ?? 0), 0) / 1000;
  const keyTasks = [];
  const keypresses = onMain.filter((e) => e.name === "EventDispatch" && e.args?.data?.type === "keydown");
  const frames = onMain.filter((e) => ["UpdateLayoutTree", "Layout", "PrePaint", "Paint", "Layerize", "Commit"].includes(e.name));
  for (const k of keypresses) {
    const task = tasks.find((t) => t.ts <= k.ts && k.ts <= t.ts + t.dur);
    const start = task ? task.ts : k.ts;
    const own = task ? (task.tdur ?? task.dur) : k.tdur ?? k.dur;
    // The first frame work after the key: style, layout, paint within 50 ms of it.
    const after = frames.filter((f) => f.ts > start + (task?.dur ?? 0) && f.ts < start + 50_000);
    const frameWork = after.reduce((s, f) => s + (f.tdur ?? f.dur ?? 0), 0);
    keyTasks.push((own + frameWork) / 1000);
  }
  return { total, keyTasks };
}

/**
 * From a trace: Chromium's Event Timing entries of the key presses (as the
 * Performance panel shows them), unrounded and without the 16 ms threshold of
 * PerformanceObserver. Per keydown: its duration (hardware time stamp to the
 * next frame's presentation), the input delay (until the handlers start) and
 * the time until the frame's commit; per input event its duration.
 */
function eventTiming(events) {
  const of = (type) =>
    events.filter((e) => e.name === "EventTiming" && e.ph === "b" && e.args?.data?.type === type).map((e) => e.args.data);
  const keydown = of("keydown");
  return {
    keydown: keydown.map((d) => d.duration),
    inputDelay: keydown.map((d) => d.processingStart - d.timeStamp),
    toCommit: keydown.filter((d) => d.commitFinishTime > 0).map((d) => d.commitFinishTime - d.timeStamp),
    input: of("input").map((d) => d.duration),
  };
}

/** The chromium that this process started. */
function chromiumPid() {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === process.pid && comm.startsWith("chrom")) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return undefined;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

const pageDist = process.env.PAGE_DIST;
const server = await startServer();
const browser = await launchBrowser();
try {
  // 1. First screen.
  const loads = [];
  const browserPid = chromiumPid();
  const cpuLoadStart = browserPid ? treeCpuMs(browserPid) : 0;
  for (let i = 0; i < 5; i++) {
    const context = await newContext(browser, pageDist);
    const page = await context.newPage();
    const t0 = Date.now();
    await page.goto(server.url);
    await page.getByRole("tab", { name: "Load job" }).waitFor();
    const t1 = Date.now();
    loads.push(t1 - t0);
    await context.close();
  }
  const cpuPerLoad = browserPid ? (treeCpuMs(browserPid) - cpuLoadStart) / loads.length : NaN;

  // 2. Keystroke to paint.
  const { page, inputs, boxes } = await openBigJob(browser, server, pageDist);
  await page.evaluate(() => {
    window.__slow = [];
    window.__lat = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__slow.push({ name: e.name, duration: e.duration });
    }).observe({ type: "event", durationThreshold: 16, buffered: false });
    // From the key event to the first frame drawn after it (a task queued from
    // the next animation frame runs once that frame has been produced).
    document.addEventListener(
      "keydown",
      (e) => {
        const start = e.timeStamp;
        requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - start), 0));
      },
      true,
    );
  });
  // Focus moves and waits cost CPU too: measure them alone, then with the keystrokes.
  // Chromium's trace gives the renderer main thread's own CPU time ("tdur") per
  // task, which the machine's load does not inflate the way it does wall time.
  const loop = async (type, onPage = page, boxesOn = inputs, count = boxes) => {
    await browser.startTracing(onPage, { categories: ["toplevel", "devtools.timeline"] });
    const before = browserPid ? treeCpuMs(browserPid) : 0;
    for (let i = 0; i < 60; i++) {
      await boxesOn.nth((i * 37) % count).focus();
      if (type) await onPage.keyboard.press(String(i % 10));
      await onPage.waitForTimeout(30);
    }
    await onPage.waitForTimeout(300);
    const cpu = browserPid ? treeCpuMs(browserPid) - before : NaN;
    const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
    const events = trace.traceEvents ?? trace;
    return { cpu, timing: eventTiming(events), ...mainThreadTime(events) };
  };
  const focusOnly = await loop(false);
  await page.evaluate(() => (window.__lat = []));
  const withKeys = await loop(true);
  const cpuPerKey = (withKeys.cpu - focusOnly.cpu) / 60;
  const mainPerKey = (withKeys.total - focusOnly.total) / 60;
  const keyTasks = withKeys.keyTasks;
  const { lat, slow, changed } = await page.evaluate(() => ({
    lat: window.__lat,
    slow: window.__slow,
    changed: document.querySelectorAll('input[data-state="changed"]').length,
  }));

  // What the browser takes for a key without the page: as many bare inputs as
  // the grid has boxes, in rows of 32 on an otherwise empty page (Chromium's
  // software rendering of that many boxes costs about a frame by itself), each
  // key going to a box just focused and selected, as in the grid.
  const bare = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const barePage = await bare.newPage();
  const box = '<input maxlength="2" size="2" onfocus="this.select()">';
  await barePage.setContent(
    Array.from({ length: Math.ceil(boxes / 32) }, (_, r) => "<div>" + box.repeat(Math.min(32, boxes - r * 32)) + "</div>").join(""),
  );
  const bareKeys = await loop(true, barePage, barePage.getByRole("textbox"), boxes);
  await bare.close();

  // 3. Bundle size as served.
  const get = async (path) =>
    pageDist ? readFileSync(`${pageDist}/${path}`) : Buffer.from(await (await fetch(new URL(path, server.origin))).arrayBuffer());
  const js = await get("/assets/app.js");
  const css = await get("/assets/app.css");
  const gz = gzipSync(js, { level: 9 }).length + gzipSync(css, { level: 9 }).length;

  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`machine load average while measuring: ${load}`);
  console.log(
    `first screen with app state: median ${median(loads)} ms (loads: ${loads.join(", ")} ms); ` +
      `chromium CPU per load ${cpuPerLoad.toFixed(0)} ms`,
  );
  console.log(
    `keystroke to paint, ${boxes} boxes, ${lat.length} keys: median ${median(lat).toFixed(1)} ms, ` +
      `p90 ${pct(lat, 0.9).toFixed(1)} ms, max ${Math.max(...lat).toFixed(1)} ms; ` +
      `events over 16 ms (Event Timing): ${slow.length}; boxes changed: ${changed}; ` +
      `chromium CPU per keystroke ${cpuPerKey.toFixed(1)} ms (all processes, less the focus moves)`,
  );
  const t = withKeys.timing;
  const b = bareKeys.timing;
  const fig = (xs) => `median ${median(xs).toFixed(1)} ms, p90 ${pct(xs, 0.9).toFixed(1)} ms`;
  console.log(
    `Event Timing (trace), key grid: keydown ${fig(t.keydown)} (${t.keydown.length} keys), input ${fig(t.input)}; ` +
      `input delay median ${median(t.inputDelay).toFixed(1)} ms, to the frame's commit median ${median(t.toCommit).toFixed(1)} ms`,
  );
  console.log(
    `Event Timing (trace), ${boxes} bare inputs on an empty page: keydown ${fig(b.keydown)}, input ${fig(b.input)}; ` +
      `to the frame's commit median ${median(b.toCommit).toFixed(1)} ms`,
  );
  console.log(
    `key task to the next frame's commit, key grid over ${boxes} bare inputs: ` +
      `${(median(t.toCommit) / median(b.toCommit)).toFixed(2)} (goal 1.1 or less)`,
  );
  console.log(
    `renderer main thread CPU per keystroke: ${mainPerKey.toFixed(1)} ms (less the focus moves); ` +
      `key task + next frame's style/layout/paint: median ${median(keyTasks).toFixed(1)} ms, ` +
      `max ${Math.max(...keyTasks).toFixed(1)} ms over ${keyTasks.length} keys`,
  );
  console.log(
    `bundle: app.js ${js.length} B, app.css ${css.length} B, gzip together ${gz} B (${(gz / 1024).toFixed(1)} KB)`,
  );
} finally {
  await closeBrowser(browser);
  await server.stop();
}
