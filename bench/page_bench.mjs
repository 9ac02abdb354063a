// Speed of the operator page in Debian's chromium against the real `inkhaven serve`:
//   1. load to first screen with the app state (the tab bar drawn), median of 5 loads;
//   2. keystroke to paint in the key grid with a prepared job of 6 units × 32 keys
//      (the preparation's answer is replaced by such a job), 60 keystrokes;
//   3. the size of the embedded script and style sheet, gzip.
// Run after `make build`:  node bench/page_bench.mjs
import { gzipSync } from "node:zlib";
import { closeBrowser, launchBrowser, openPage, startServer } from "../tests/e2e/support.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

function bigJob() {
  const zones = 32;
  const colours = ["Bk", "C", "M", "Y", "Bk", "C"];
  return {
    id: "bench-job",
    ppfName: "Bench.ppf",
    ppfPath: "",
    ppfSize: 123456,
    jobName: "Bench",
    demName: "Bench.dem",
    fileId: 1,
    seed: 0,
    seedTime: "",
    zones,
    previewPng: "",
    previewWidth: 0,
    previewHeight: 0,
    units: colours.map((colour, u) => {
      const base = Array.from({ length: zones }, (_, k) => 20 + ((k * 7 + u * 11) % 60) + 0.4);
      return {
        unit: u + 1,
        colour,
        dem: base.map((b) => Math.round(b * 2.5)),
        base,
        learned: base.map((b) => b + 0.7),
        planned: base.map((b) => Math.round(b + 0.7)),
        learningUsed: true,
      };
    }),
    missing: [],
    warnings: [],
    learningNote: "Bench job.",
  };
}

const server = await startServer();
const browser = await launchBrowser();
try {
  // 1. First screen.
  const loads = [];
  for (let i = 0; i < 5; i++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    const t0 = Date.now();
    await page.goto(server.url);
    await page.getByRole("tab", { name: "Load job" }).waitFor();
    const t1 = Date.now();
    loads.push(t1 - t0);
    await context.close();
  }

  // 2. Keystroke to paint.
  const page = await openPage(browser, server.url, { width: 1280, height: 860 });
  await page.route("**/api/call", async (route) => {
    const body = route.request().postData() ?? "";
    if (body.includes('"PreparePPFData"')) {
      await route.fulfill({ contentType: "application/json", body: JSON.stringify({ result: bigJob() }) });
    } else {
      await route.continue();
    }
  });
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["%!PS"], "Bench.ppf"));
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await page.getByTestId("job-name").filter({ hasText: "Bench" }).waitFor();
  const boxes = await page.getByTestId("key-grid").getByRole("textbox").count();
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
  const inputs = page.getByTestId("key-grid").getByRole("textbox");
  for (let i = 0; i < 60; i++) {
    const box = inputs.nth((i * 37) % boxes);
    await box.focus();
    await page.keyboard.press(String(i % 10));
    await page.waitForTimeout(30);
  }
  await page.waitForTimeout(300);
  const { lat, slow, changed } = await page.evaluate(() => ({
    lat: window.__lat,
    slow: window.__slow,
    changed: document.querySelectorAll('input[data-state="changed"]').length,
  }));

  // 3. Bundle size as served.
  const get = async (path) => Buffer.from(await (await fetch(new URL(path, server.origin))).arrayBuffer());
  const js = await get("/assets/app.js");
  const css = await get("/assets/app.css");
  const gz = gzipSync(js, { level: 9 }).length + gzipSync(css, { level: 9 }).length;

  console.log(`first screen with app state: median ${median(loads)} ms (loads: ${loads.join(", ")} ms)`);
  console.log(
    `keystroke to paint, ${boxes} boxes, ${lat.length} keys: median ${median(lat).toFixed(1)} ms, ` +
      `p90 ${pct(lat, 0.9).toFixed(1)} ms, max ${Math.max(...lat).toFixed(1)} ms; ` +
      `events over 16 ms (Event Timing): ${slow.length}; boxes changed: ${changed}`,
  );
  console.log(
    `bundle: app.js ${js.length} B, app.css ${css.length} B, gzip together ${gz} B (${(gz / 1024).toFixed(1)} KB)`,
  );
} finally {
  await closeBrowser(browser);
  await server.stop();
}
