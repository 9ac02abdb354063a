// The operator's tools beyond the plain grid: the ink profile, the key zones
// on the large preview, changes of many keys at once, a job repeated from its
// final values, and finding and exporting old jobs in History.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  callOf,
  axeViolations,
  closeBrowser,
  dropFiles,
  launchBrowser,
  makePpf,
  openPage,
  screenshot,
  startServer,
  textWhen,
  until,
} from "./support.mjs";

let server;
let browser;
let page;
let prepared;
let ppf;
let sentJobId;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  ppf = await makePpf(join(server.dir, "Tools_flyer.ppf"), ["--job", "Tools_flyer"]);
  page = await openPage(browser, server.url, { width: 1280, height: 860 });
  const choice = page.getByRole("combobox", { name: "Connect to" });
  await choice.selectOption({ label: "Simulation (no press)" });
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  await page.getByRole("button", { name: "Disconnect" }).waitFor();
  const answer = page.waitForResponse(
    (r) => callOf(r.request())?.op === "PreparePPFData",
  );
  await dropFiles(page, [{ name: "Tools_flyer.ppf", bytes: ppf }]);
  prepared = (await (await answer).json()).result;
  await page.getByTestId("job-name").filter({ hasText: "Tools_flyer" }).waitFor();
  // The first reading, so that "Press now" has values.
  await until(async () => (await page.getByTestId("fr-1").innerText()) !== "\u2013\nread the press");
});

after(async () => {
  await closeBrowser(browser);
  await server?.stop();
});

const box = (unit, key) => page.getByRole("textbox", { name: new RegExp(`^Unit ${unit} key ${key} · DEM`) });
const values = (unit) =>
  page.locator(`tr[data-unit="${unit}"]`).getByRole("textbox").evaluateAll((els) => els.map((e) => e.value));

test("the ink profile follows the boxes, tells a bar's values and goes to its box", async () => {
  const profiles = page.getByTestId("ink-profiles");
  await profiles.waitFor();
  assert.equal(await page.getByTestId("profile-toggle").getAttribute("aria-expanded"), "true", "open at 860 pixels");
  const u = prepared.units[0];
  const bar = page.getByTestId("profile-" + u.unit).locator("button[data-key='3']");
  const height = () => bar.locator("span").first().evaluate((e) => e.getBoundingClientRect().height);
  const full = await bar.evaluate((e) => e.getBoundingClientRect().height);

  await box(u.unit, 3).fill("99");
  assert.ok(Math.abs((await height()) - full) < 1, "99 fills the bar");
  await box(u.unit, 3).fill("0");
  assert.equal(await height(), 0);
  await box(u.unit, 3).fill(String(u.planned[2]));

  await bar.hover();
  const tip = await textWhen(page.getByTestId("profile-" + u.unit).locator("[aria-live]"), /^Key 3: /);
  assert.match(tip, new RegExp(`^Key 3: send ${u.planned[2]}, now \\d+, DEM ${u.dem[2]}$`));
  await bar.click();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-entry")), "2");
  await screenshot(page, "tools-profile-1280.png");
  assert.deepEqual(await axeViolations(page), []);
});

test("keys chosen with Shift+click and Shift+arrows change at once, as one step for undo", async () => {
  const u = prepared.units[0];
  const before = await values(u.unit);
  await box(u.unit, 2).click();
  await box(u.unit, 4).click({ modifiers: ["Shift"] });
  await page.keyboard.press("Shift+ArrowRight");
  assert.equal(await page.locator("input[data-selected='true']").count(), 4);
  const bar = page.getByTestId("bulk-bar");
  // The bar takes up the new selection in the render after it.
  const scope = bar.getByRole("combobox", { name: "Keys to change" });
  assert.ok(await until(async () => (await scope.inputValue()) === "sel"), `keys to change: ${await scope.inputValue()}`);
  await bar.getByText("Add", { exact: true }).click();
  await bar.getByRole("textbox", { name: /^Amount/ }).fill("5");
  const preview = await textWhen(page.getByTestId("bulk-preview"), /keys? change/);
  const want = before.map((v, k) => (k >= 1 && k <= 4 ? String(Math.min(99, Number(v) + 5)) : v));
  const changing = want.filter((v, k) => v !== before[k]).length;
  assert.match(preview, new RegExp(`^${changing} keys change: key 2 ${before[1]} → ${want[1]}`));
  await screenshot(page, "tools-bulk-1280.png");
  await bar.getByRole("button", { name: "Apply" }).click();
  assert.deepEqual(await values(u.unit), want);
  await textWhen(page.getByTestId("edit-summary"), new RegExp(`^You changed ${changing} values\\.`));

  // One Ctrl+Z in a key box takes the whole change back.
  await box(u.unit, 9).click();
  await page.keyboard.press("Control+z");
  assert.deepEqual(await values(u.unit), before);
  await textWhen(page.getByTestId("edit-summary"), /^Values as suggested by the app\./);
});

test("a whole unit scaled by a percentage, with the keys that change shown first; the confirmation counts them", async () => {
  const u = prepared.units[1];
  const before = await values(u.unit);
  const bar = page.getByTestId("bulk-bar");
  const names = { Bk: "Black", C: "Cyan", M: "Magenta", Y: "Yellow" };
  await bar
    .getByRole("combobox", { name: "Keys to change" })
    .selectOption({ label: `All keys of unit ${u.unit} · ${names[u.colour]}` });
  await bar.getByText("Scale %", { exact: true }).click();
  await bar.getByRole("textbox", { name: /^Amount/ }).fill("150");
  const want = before.map((v) => String(Math.min(99, Math.floor((Number(v) * 150) / 100 + 0.5))));
  const changing = want.filter((v, k) => v !== before[k]).length;
  assert.ok(changing > 0);
  assert.match(await textWhen(page.getByTestId("bulk-preview"), /change/), new RegExp(`^${changing} keys? changes?:`));
  assert.deepEqual(await values(u.unit), before, "nothing changes before Apply");
  await bar.getByRole("button", { name: "Apply" }).click();
  assert.deepEqual(await values(u.unit), want);
  await page.getByRole("button", { name: "Send to machine" }).click();
  const dialog = page.getByRole("dialog", { name: "Load this job into the press?" });
  await dialog.getByText(`Includes ${changing} value${changing === 1 ? "" : "s"} you changed.`).waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await bar.getByRole("textbox", { name: /^Amount/ }).fill("");
  await box(u.unit, 1).click();
  await page.keyboard.press("Control+z");
  assert.deepEqual(await values(u.unit), before);
});

test("the preview opens large with the keys' zones numbered from the left", async () => {
  await page.getByRole("button", { name: "Preview of Tools_flyer" }).click();
  const frame = page.getByTestId("zone-frame");
  await frame.waitFor();
  const stripes = await frame.locator("[data-key]").evaluateAll((els) =>
    els.map((e) => ({ key: Number(e.getAttribute("data-key")), left: e.getBoundingClientRect().left, text: e.innerText })),
  );
  assert.equal(stripes.length, prepared.zones);
  assert.deepEqual(
    stripes.map((s) => s.key),
    Array.from({ length: prepared.zones }, (_, k) => k + 1),
  );
  for (let i = 1; i < stripes.length; i++) assert.ok(stripes[i].left > stripes[i - 1].left, "key 1 on the left");
  assert.equal(stripes[0].text, "1");
  // The dialog fades in: its colours are checked once it stands.
  await page.waitForFunction(() => document.getAnimations().length === 0);
  await screenshot(page, "tools-zones-1280.png");
  assert.deepEqual(await axeViolations(page), []);
  await page.keyboard.press("Escape");
});

test("a sent job is used again from History: the plan starts from its final values", async () => {
  await page.getByRole("button", { name: "Send to machine" }).click();
  const answer = page.waitForResponse(
    (r) => r.url().includes("/api/call") && (r.request().postData() ?? "").includes('"SendToMachine"'),
  );
  await page.getByRole("dialog").getByRole("button", { name: "Send to machine" }).click();
  sentJobId = (await (await answer).json()).result.jobId;
  assert.ok(sentJobId);
  await page.getByText("Loaded and checked").first().waitFor();
  // The operator opens key 4 of the first unit by 3 on the press.
  const u = prepared.units[0];
  await server.call("SimulateOperator", u.unit, 4, 3);

  await page.getByRole("tab", { name: "History" }).click();
  await page.getByTestId("job-detail").getByText("Tools_flyer").first().waitFor();
  await page.getByRole("button", { name: "Use these values again" }).click();
  await page.getByTestId("repeat-note").waitFor();
  assert.match(await page.getByTestId("repeat-note").innerText(), /^Values from the job of \d{4}-\d\d-\d\d \d\d:\d\d$/);
  const now = await values(u.unit);
  assert.equal(now[3], String(Math.min(99, u.planned[3] + 3)));
  await textWhen(page.getByTestId("edit-summary"), /^Values as suggested by the app\./);
  await box(u.unit, 4).fill("12");
  await textWhen(page.getByTestId("edit-summary"), /^You changed 1 value\./);
  await screenshot(page, "tools-repeat-1280.png");
});

test("History finds jobs by name, file id and date, and exports the shown job as CSV", async () => {
  // A second job, so that the search has something to leave out.
  await page.getByRole("button", { name: "Send to machine" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Send to machine" }).click();
  await page.getByText("Loaded and checked").first().waitFor();
  await page.getByRole("tab", { name: "History" }).click();
  const rows = page.getByTestId("job-list").locator("tr[data-job-id]");
  await until(async () => (await rows.count()) === 2);

  const find = page.getByRole("textbox", { name: "Find a job" });
  await find.fill(String(prepared.fileId));
  await until(async () => (await rows.count()) === 1);
  assert.equal(await rows.first().getAttribute("data-job-id"), sentJobId);
  assert.equal(await page.getByTestId("find-count").innerText(), "1 of 2 jobs");
  await find.fill("no such job");
  await page.getByTestId("no-match").waitFor();
  await find.fill("");
  const today = await page.evaluate(() => {
    const d = new Date();
    return d.getFullYear() + "-" + String(d.getMonth() + 1).padStart(2, "0") + "-" + String(d.getDate()).padStart(2, "0");
  });
  await page.getByLabel("to", { exact: true }).fill("2001-01-01");
  await page.getByTestId("no-match").waitFor();
  await page.getByLabel("to", { exact: true }).fill(today);
  await until(async () => (await rows.count()) === 2);
  await screenshot(page, "tools-history-1280.png");
  assert.deepEqual(await axeViolations(page), []);

  await page.locator(`tr[data-job-id="${sentJobId}"]`).click();
  await page.getByTestId("job-detail").getByRole("button", { name: "Export CSV" }).waitFor();
  const download = page.waitForEvent("download");
  await page.getByTestId("job-detail").getByRole("button", { name: "Export CSV" }).click();
  const file = await download;
  assert.equal(file.suggestedFilename(), "Tools_flyer.csv");
  const csv = await readFile(await file.path(), "utf8");
  const lines = csv.trimEnd().split("\r\n");
  assert.equal(lines[0], "Unit,Colour,Key,Sent,Final,Change,DEM");
  assert.equal(lines.length, 1 + prepared.units.length * prepared.zones);
  const u = prepared.units[0];
  const [unit, colour, key, sent, final, change, dem] = lines[4].split(",");
  assert.deepEqual([unit, colour, key, dem], [String(u.unit), u.colour, "4", String(u.dem[3])]);
  assert.equal(Number(final) - Number(sent), Number(change));
  assert.equal(Number(change), 3, "the operator's change on the press");
});

test("each new screen at 1024 x 700: the grid fits with the profile collapsed", async () => {
  const small = await openPage(browser, server.url, { width: 1024, height: 700 });
  try {
    await small.getByRole("tab", { name: "History" }).click();
    await small.getByTestId("find-bar").waitFor();
    await small.getByTestId("job-detail").waitFor();
    await screenshot(small, "tools-history-1024.png");
    await small.getByRole("tab", { name: "Press" }).click();
    await small.getByTestId("reading-profiles").waitFor();
    await screenshot(small, "tools-press-1024.png");
    assert.deepEqual(await axeViolations(small), []);
    await small.getByRole("tab", { name: "Load job" }).click();
    await dropFiles(small, [{ name: "Tools_flyer.ppf", bytes: ppf }]);
    await small.getByTestId("job-name").filter({ hasText: "Tools_flyer" }).waitFor();
    assert.equal(await small.getByTestId("profile-toggle").getAttribute("aria-expanded"), "false");
    const wrap = small.getByTestId("key-grid").locator("xpath=..");
    const fits = await wrap.evaluate((e) => e.scrollWidth <= e.clientWidth);
    assert.ok(fits, "no sideways scrolling of the grid");
    await screenshot(small, "tools-load-1024.png");
    await small.getByTestId("profile-toggle").click();
    await small.getByTestId("ink-profiles").waitFor();
    await screenshot(small, "tools-profile-1024.png");
    await small.getByRole("button", { name: "Preview of Tools_flyer" }).click();
    await small.getByTestId("zone-frame").waitFor();
    await screenshot(small, "tools-zones-1024.png");
    assert.deepEqual(small.errors, []);
  } finally {
    await small.context().close();
  }
  assert.deepEqual(page.errors, []);
});
