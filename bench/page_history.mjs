// Times the operator page against a busy history (run after `make build`):
//   1. History tab with 1,000 stored jobs: from the click on the tab until the
//      list and the first job's detail are on screen.
//   2. Press tab: from a "machine" event carrying a changed reading until the
//      reading table's DOM is updated and until the next frame is drawn (one
//      frame is 16.7 ms): with the simulator's own readings (4 units x 16 keys),
//      then with readings of 6 units x 32 keys handed to the page's event
//      handler as the program would send them.
//
//   node bench/page_history.mjs [JOBS]
import { spawn, execFileSync } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { closeBrowser, inkhavenBin, launchBrowser } from "../tests/e2e/support.mjs";

const jobs = Number(process.argv[2] ?? 1000);
const makeHistory = process.env.MAKE_HISTORY_BIN || join(inkhavenBin, "../../bench/make_history");
const dir = await mkdtemp(join(tmpdir(), "inkhaven-page-bench-"));
const dataDir = join(dir, "data");
await mkdir(dataDir);
let t = Date.now();
execFileSync(makeHistory, [dataDir, String(jobs)], { stdio: "inherit" });
console.log(`wrote ${jobs} jobs in ${Date.now() - t} ms`);

const child = spawn(inkhavenBin, ["serve", "--port", "0", "--data-dir", dataDir, "--settings", join(dir, "settings.json")], {
  stdio: ["ignore", "pipe", "inherit"],
  env: { ...process.env, HOME: dir, XDG_CONFIG_HOME: join(dir, "config"), XDG_STATE_HOME: join(dir, "state") },
});
const url = await new Promise((resolve) => {
  let out = "";
  child.stdout.on("data", (d) => {
    out += d;
    if (out.includes("\n")) resolve(out.split("\n")[0].trim());
  });
});
const origin = new URL(url).origin;
const token = new URL(url).searchParams.get("token");
const call = async (op, ...args) => {
  const res = await fetch(origin + "/api/call", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Inkhaven-Token": token },
    body: JSON.stringify({ op, args }),
  });
  const body = await res.json();
  if (body.error !== undefined) throw new Error(body.error);
  return body.result;
};

const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1024, height: 700 } });
  const page = await context.newPage();
  // Note the time of every "machine" event and of every change of the reading table.
  await page.addInitScript(() => {
    const Real = window.EventSource;
    window.__renders = [];
    window.__frames = [];
    window.__machineHandlers = [];
    window.EventSource = class extends Real {
      addEventListener(name, fn, opts) {
        if (name !== "machine") return super.addEventListener(name, fn, opts);
        const wrapped = (e) => {
          const start = (window.__lastMachine = performance.now());
          fn(e);
          requestAnimationFrame(() => setTimeout(() => window.__frames.push(performance.now() - start), 0));
        };
        window.__machineHandlers.push(wrapped);
        return super.addEventListener(name, wrapped, opts);
      }
    };
    new MutationObserver(() => {
      const table = document.querySelector('[data-testid="press-table"] tbody');
      if (table && !table.__watched) {
        table.__watched = true;
        new MutationObserver(() => window.__renders.push(performance.now() - window.__lastMachine)).observe(table, {
          subtree: true,
          characterData: true,
          childList: true,
        });
      }
    }).observe(document, { subtree: true, childList: true });
  });
  await page.goto(url);
  await page.getByRole("tab", { name: "Load job" }).waitFor({ timeout: 60_000 });

  const runs = [];
  for (let i = 0; i < 3; i++) {
    await page.getByRole("tab", { name: "Load job" }).click();
    await page.reload();
    await page.getByRole("tab", { name: "Load job" }).waitFor({ timeout: 60_000 });
    t = performance.now();
    await page.getByRole("tab", { name: "History" }).click();
    await page.getByTestId("job-detail").getByRole("heading", { level: 3 }).waitFor({ timeout: 60_000 });
    const shown = performance.now() - t;
    const list = page.getByTestId("job-list");
    const rows = await list.locator("tbody tr[data-job-id]").count();
    const listed = (await list.getAttribute("aria-rowcount")) ?? String(rows + 1);
    runs.push(shown);
    console.log(
      `History: ${Number(listed) - 1} jobs listed (${rows} rows drawn) and the first job shown ${shown.toFixed(0)} ms after the click`,
    );
  }
  console.log(`History median ${runs.sort((a, b) => a - b)[1].toFixed(0)} ms (goal: under 1000 ms)`);

  await call("Connect", "", true);
  await page.getByRole("tab", { name: "Press" }).click();
  await page.getByTestId("press-table").waitFor({ timeout: 60_000 });
  const machine = (await call("GetAppState")).machine;
  const size = `${machine.last.keys.length} units x ${machine.last.keys[0].length} keys`;
  const stats = (xs) => {
    const v = xs.filter((x) => Number.isFinite(x) && x >= 0).sort((a, b) => a - b);
    return v.length ? `median ${v[Math.floor(v.length / 2)].toFixed(1)} ms, max ${v.at(-1).toFixed(1)} ms (${v.length})` : "none seen";
  };
  await page.evaluate(() => ((window.__renders = []), (window.__frames = [])));
  for (let i = 0; i < 10; i++) {
    await call("SimulateOperator", 1 + (i % machine.units), 1 + (i % machine.zones), i % 2 ? -1 : 1);
    await call("ReadNow");
    await page.waitForTimeout(300);
  }
  let seen = await page.evaluate(() => ({ renders: window.__renders, frames: window.__frames }));
  console.log(
    `Press table (${size}, simulator): event to DOM ${stats(seen.renders)}; event to next frame ${stats(seen.frames)} ` +
      `(one frame = 16.7 ms)`,
  );

  // 6 units x 32 keys: the simulator has 4 x 16, so the readings are made here,
  // with the press disconnected so that no reading of its own comes between.
  const units = 6;
  const zones = 32;
  const big = { ...(await call("GetAppState")).machine };
  await call("Disconnect");
  await page.getByRole("button", { name: "Connect" }).waitFor({ timeout: 60_000 });
  const keys = Array.from({ length: units }, (_, u) => Array.from({ length: zones }, (_, z) => ((3 * z) % 30) + 9 * u + 12));
  const reading = (n) => ({
    ...big,
    connected: true,
    simulation: true,
    units,
    zones,
    last: { ...big.last, time: new Date().toISOString(), keys: keys.map((row, u) => row.map((v, z) => (u * zones + z === n % (units * zones) ? v + 1 : v))), fr: [20, 30, 20, 20, 20, 20] },
  });
  await page.evaluate((m) => window.__machineHandlers.forEach((h) => h(new MessageEvent("machine", { data: JSON.stringify(m) }))), reading(-1));
  await page.waitForTimeout(500);
  const cells = await page.getByTestId("press-table").locator("tbody td").count();
  await page.evaluate(() => ((window.__renders = []), (window.__frames = [])));
  for (let i = 0; i < 30; i++) {
    const data = JSON.stringify(reading(i * 7));
    await page.evaluate((d) => window.__machineHandlers.forEach((h) => h(new MessageEvent("machine", { data: d }))), data);
    await page.waitForTimeout(200);
  }
  seen = await page.evaluate(() => ({ renders: window.__renders, frames: window.__frames }));
  console.log(
    `Press table (${units} units x ${zones} keys, ${cells} cells, connected simulation): event to DOM ${stats(seen.renders)}; ` +
      `event to next frame ${stats(seen.frames)} (one frame = 16.7 ms)`,
  );
} finally {
  await closeBrowser(browser);
  child.kill("SIGTERM");
  await new Promise((r) => child.once("exit", r));
  await rm(dir, { recursive: true, force: true });
}
