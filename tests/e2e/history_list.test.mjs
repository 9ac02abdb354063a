// A long History list: the program's answer to the page's job list
// (ListJobRows) is replaced by 400 jobs, so that the list holds far more rows
// than it shows. The list must still say how many jobs there are, reach every job by keyboard and by
// scrolling, keep the selected job in the page, and scroll to the active job.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { closeBrowser, launchBrowser, openPage, startServer, until } from "./support.mjs";

const COUNT = 400;
const ACTIVE = 317; // the job on the press, far down the list

const jobs = Array.from({ length: COUNT }, (_, i) => ({
  id: "job-" + (i + 1),
  name: "Job " + (i + 1),
  created: new Date(Date.UTC(2026, 11, 15, 12) - i * 60_000).toISOString(),
  sentAt: new Date(Date.UTC(2026, 11, 15, 12) - i * 60_000).toISOString(),
  status: "sent",
  message: "",
  simulation: false,
  active: i + 1 === ACTIVE,
  closed: i + 1 !== ACTIVE,
  hasFinal: false,
  keysChanged: i % 7,
  learning: false,
  fileId: 5000 + i,
  demName: "Job " + (i + 1) + ".dem",
}));

let server;
let browser;
let page;
let listings = 0;
let listedBeforeOpen = -1;
let historyDrawnBeforeOpen = -1;
let listedOnOpen = -1;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  // The answer is replaced from the first load on.
  page = await openPage(browser, "about:blank", { width: 1024, height: 700, waitForShell: false });
  await page.route("**/api/call", async (route) => {
    const body = route.request().postData() ?? "";
    if (body.includes('"ListJobRows"')) {
      listings++;
      // The whole list, as the program sends it the first time.
      const rows = jobs.map((j) => [j.id, j.name, j.created, j.sentAt, j.status, j.message, j.closed, j.hasFinal, j.keysChanged, j.learning, j.fileId, j.demName]);
      const result = { listing: 1, everything: true, active: "job-" + ACTIVE, gone: [], rows };
      await route.fulfill({ contentType: "application/json", body: JSON.stringify({ result }) });
    } else {
      await route.continue();
    }
  });
  await page.goto(server.url);
  await page.getByRole("tab", { name: "Load job" }).waitFor();
  // A while on the first screen: History's list is asked for, but the tab is not drawn until it is opened.
  await page.waitForTimeout(1000);
  listedBeforeOpen = listings;
  historyDrawnBeforeOpen = await page.getByTestId("history-tab").count();
  await page.getByRole("tab", { name: "History", exact: true }).click();
  await page.getByTestId("job-list").waitFor();
  listedOnOpen = listings;
});

after(async () => {
  await closeBrowser(browser);
  await server?.stop();
});

const list = () => page.getByTestId("job-list");
const nameButton = (n) => list().getByRole("button", { name: "Job " + n, exact: true });
const focusedName = () => page.evaluate(() => document.activeElement?.textContent ?? "");
// Whether job n's row lies inside the list's scrolled view (below the sticky header).
const inView = (n) =>
  list().evaluate((table, id) => {
    const row = table.querySelector(`tr[data-job-id="${id}"]`);
    if (!row) return false;
    const view = table.parentElement.getBoundingClientRect();
    const head = table.querySelector("thead").getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return r.top >= head.bottom - 1 && r.bottom <= view.bottom + 1;
  }, "job-" + n);

test("the list tells its size and scrolls to the active job, which is selected", async () => {
  assert.equal(await list().getAttribute("aria-rowcount"), String(COUNT + 1));
  const selected = list().locator('tr[aria-selected="true"]');
  await selected.waitFor();
  assert.equal(await selected.getAttribute("data-job-id"), "job-" + ACTIVE);
  assert.equal(await selected.getAttribute("aria-rowindex"), String(ACTIVE + 1));
  assert.ok(await until(() => inView(ACTIVE)), "the active job is scrolled into view");
  const drawn = await list().locator("tr[data-job-id]").count();
  assert.ok(drawn < COUNT, `${drawn} of ${COUNT} rows drawn`);
});

test("arrow keys, Home and End reach every job by its name button", async () => {
  await nameButton(ACTIVE).focus();
  await page.keyboard.press("ArrowDown");
  await page.waitForFunction((n) => document.activeElement?.textContent === n, "Job " + (ACTIVE + 1));
  await page.keyboard.press("End");
  await page.waitForFunction((n) => document.activeElement?.textContent === n, "Job " + COUNT);
  assert.ok(await until(() => inView(COUNT)));
  await page.keyboard.press("ArrowDown"); // stays on the last
  assert.equal(await focusedName(), "Job " + COUNT);
  await page.keyboard.press("Home");
  await page.waitForFunction(() => document.activeElement?.textContent === "Job 1");
  assert.ok(await until(() => inView(1)));
  await page.keyboard.press("ArrowUp"); // stays on the first
  await page.keyboard.press("ArrowDown");
  await page.waitForFunction(() => document.activeElement?.textContent === "Job 2");
});

test("the selected job stays in the page while the list scrolls away from it", async () => {
  await nameButton(3).click();
  await page.waitForFunction(() => document.querySelector('tr[aria-selected="true"]')?.getAttribute("data-job-id") === "job-3");
  // Scroll to the end: the last rows are drawn, and the selected row is still there.
  await list().evaluate((table) => {
    const scroller = table.parentElement;
    scroller.scrollTop = scroller.scrollHeight;
  });
  await nameButton(COUNT).waitFor();
  assert.ok(await until(() => inView(COUNT)));
  assert.ok(!(await inView(3)));
  assert.equal(await nameButton(3).count(), 1);
  assert.equal(await list().locator('tr[aria-selected="true"]').getAttribute("data-job-id"), "job-3");
  // Rows in the middle appear when scrolled to.
  await list().evaluate((table) => {
    const scroller = table.parentElement;
    scroller.scrollTop = scroller.scrollHeight / 2;
  });
  await nameButton(COUNT / 2).waitFor();
  await page.waitForTimeout(100);
  const shown = await list().evaluate((table) => {
    const view = table.parentElement.getBoundingClientRect();
    const head = table.querySelector("thead").getBoundingClientRect();
    return [...table.querySelectorAll("tr[data-job-id]")]
      .filter((r) => r.getBoundingClientRect().top >= head.bottom - 1 && r.getBoundingClientRect().bottom <= view.bottom + 1)
      .map((r) => Number(r.dataset.jobId.slice(4)));
  });
  assert.ok(shown.length >= 5, `rows in view: ${shown}`);
  assert.ok(shown.every((n) => Math.abs(n - COUNT / 2) < 15), `rows in view: ${shown}`);
});

test("the search finds jobs by file id and DEM file anywhere in the list, and Show all brings the list back", async () => {
  const find = page.getByRole("textbox", { name: "Find a job" });
  const rowIds = () => list().evaluate((t) => [...t.querySelectorAll("tr[data-job-id]")].map((r) => r.dataset.jobId));
  await find.fill(String(5000 + COUNT - 1)); // the last job's file id
  await page.waitForFunction(() => document.querySelector('[data-testid="job-list"]')?.getAttribute("aria-rowcount") === "2");
  assert.deepEqual(await rowIds(), ["job-" + COUNT]);
  assert.equal(await page.getByTestId("find-count").textContent(), "1 of 400 jobs");
  // Words are found anywhere and in any case: "12.dem" is also the end of "112.dem".
  await find.fill("JOB 12.dem");
  await page.waitForFunction(() => document.querySelector('[data-testid="job-list"]')?.getAttribute("aria-rowcount") === "5");
  assert.deepEqual(await rowIds(), ["job-12", "job-112", "job-212", "job-312"]);
  await page.getByRole("button", { name: "Show all" }).click();
  await page.waitForFunction((n) => document.querySelector('[data-testid="job-list"]')?.getAttribute("aria-rowcount") === n, String(COUNT + 1));
  assert.equal(await find.inputValue(), "");
});

test("History is drawn when first opened, with the list asked for before, and keeps its search and selection over another tab", async () => {
  assert.equal(historyDrawnBeforeOpen, 0);
  assert.equal(listedBeforeOpen, 1);
  assert.equal(await list().getAttribute("aria-rowcount"), String(COUNT + 1));
  // Opening the tab used that answer instead of asking again.
  assert.equal(listedOnOpen, 1);
  const find = page.getByRole("textbox", { name: "Find a job" });
  await find.fill("Job 399.dem");
  await page.waitForFunction(() => document.querySelector('[data-testid="job-list"]')?.getAttribute("aria-rowcount") === "2");
  await nameButton(399).click();
  await page.getByRole("tab", { name: "Load job" }).click();
  await page.getByRole("tab", { name: "History", exact: true }).click();
  assert.equal(await find.inputValue(), "Job 399.dem");
  assert.equal(await list().getAttribute("aria-rowcount"), "2");
  assert.equal(await list().locator('tr[aria-selected="true"]').getAttribute("data-job-id"), "job-399");
  await page.getByRole("button", { name: "Show all" }).click();
  await page.waitForFunction((n) => document.querySelector('[data-testid="job-list"]')?.getAttribute("aria-rowcount") === n, String(COUNT + 1));
});
