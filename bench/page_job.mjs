// The job screen with a prepared job of 6 units × 32 keys, for the page's
// speed measurements: the real `inkhaven serve`, whose answer to the
// preparation is replaced by such a job.
import { readFileSync } from "node:fs";
import { callOf } from "../tests/e2e/support.mjs";

export function bigJob() {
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

/**
 * A browser context at 1280 × 860; with pageDist (a page build's folder) the
 * script and style sheet come from that build instead of the program.
 */
export async function newContext(browser, pageDist) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  if (pageDist) {
    for (const [name, type] of [
      ["app.js", "text/javascript"],
      ["app.css", "text/css"],
    ]) {
      const body = readFileSync(`${pageDist}/assets/${name}`);
      await context.route(`**/assets/${name}`, (route) => route.fulfill({ contentType: type, body }));
    }
  }
  return context;
}

/** A page showing the big job's key grid: { page, inputs (the grid's boxes), boxes (their number) }. */
export async function openBigJob(browser, server, pageDist) {
  const page = await (await newContext(browser, pageDist)).newPage();
  await page.goto(server.url);
  await page.getByRole("tab", { name: "Load job" }).waitFor({ timeout: 30_000 });
  await page.route("**/api/call*", async (route) => {
    if (callOf(route.request())?.op === "PreparePPFData") {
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
  const inputs = page.getByTestId("key-grid").getByRole("textbox");
  return { page, inputs, boxes: await inputs.count() };
}
