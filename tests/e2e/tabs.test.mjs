// The Press, History, Learning and Settings tabs end to end against the
// simulated press: a roller switch followed to its end, an operator change
// tracked without a click, the job's history before and after the next send,
// and the settings checks and save.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  axeViolations,
  closeBrowser,
  dropFiles,
  launchBrowser,
  makePpf,
  openPage,
  screenshot,
  inkhavenBin,
  startServer,
  textWhen,
  until,
} from "./support.mjs";

let server;
let browser;
let page;
let first;
let second;

before(async () => {
  server = await startServer();
  // Read the press often, so that tracked changes arrive quickly.
  const { settings } = await server.call("GetAppState");
  await server.call("SaveSettings", { ...settings, pollSeconds: 10 });
  browser = await launchBrowser();
  first = await makePpf(join(server.dir, "Autumn_menu.ppf"), ["--job", "Autumn_menu"]);
  second = await makePpf(join(server.dir, "Winter_card.ppf"), ["--job", "Winter_card"]);
  page = await openPage(browser, server.url, { width: 1024, height: 700 });
});

after(async () => {
  await closeBrowser(browser);
  await server?.stop();
});

const tab = (name) => page.getByRole("tab", { name, exact: true });
const openTab = async (name) => {
  await tab(name).click();
  await page.waitForFunction((n) => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.trim() === n, name);
};

async function sendPpf(name, bytes) {
  await openTab("Load job");
  await dropFiles(page, [{ name: name + ".ppf", bytes }]);
  await page.getByTestId("job-name").filter({ hasText: name }).waitFor({ timeout: 60_000 });
  await page.getByRole("button", { name: "Send to machine" }).click();
  const dialog = page.getByRole("dialog", { name: "Load this job into the press?" });
  await dialog.getByRole("button", { name: "Send to machine" }).click();
  await page.getByTestId("send-result").waitFor({ timeout: 60_000 });
  await page.getByTestId("on-the-press").filter({ hasText: name }).waitFor({ timeout: 30_000 });
}

test("the Press tab waits for a connection, then shows the reading", async () => {
  await openTab("Press");
  const empty = page.getByTestId("press-empty");
  assert.match(await empty.innerText(), /^Not connected\n+Choose the COM port or Simulation at the top right and press Connect\.$/);
  assert.equal(await page.getByRole("button", { name: "Read now" }).isDisabled(), true);

  await page.getByRole("combobox", { name: "Connect to" }).selectOption({ label: "Simulation (no press)" });
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  await page.getByTestId("press-table").waitFor({ timeout: 30_000 });
  const rows = page.getByTestId("press-table").locator("tbody tr");
  await rows.first().waitFor({ timeout: 30_000 });  // the table may be drawn before its first reading
  const { machine } = await server.call("GetAppState");
  assert.equal(await rows.count(), machine.last.keys.length);
  const firstRow = await rows.first().locator("td").allInnerTexts();
  // Unit, the keys, INK FR, then the two roller controls.
  assert.equal(firstRow.length, 1 + machine.last.keys[0].length + 3);
  assert.deepEqual(firstRow.slice(1, 1 + machine.last.keys[0].length), machine.last.keys[0].map(String));
  assert.match(await page.getByTestId("roller-note").innerText(), / Status bytes [0-9A-F]{8}\./);
  await page.getByTestId("simulation-tools").waitFor();
});

test("a roller switch from MAN to AUTO is followed to its end", async () => {
  const control = page.getByTestId("switch-1-iform");
  const man = control.locator('button[data-mode="MANUAL"]');
  const auto = control.locator('button[data-mode="AUTO"]');
  if ((await auto.getAttribute("data-highlighted")) === "true") {
    // Start from MANUAL: switch there first and wait until the press shows it.
    await man.click();
    await control.locator('button[data-mode="MANUAL"][data-highlighted="true"]').waitFor({ timeout: 45_000 });
    await control.getByText(/^Done/).waitFor({ timeout: 45_000 });
  }
  assert.equal(await man.getAttribute("data-highlighted"), "true");
  assert.equal(await man.isDisabled(), true, "the reported mode cannot be pressed");
  assert.match(await auto.getAttribute("aria-label"), /Switch unit 1 INK FORM to AUTO$/);
  await auto.click();
  await control.getByText(/^Switching… \d+ s$/).waitFor({ timeout: 15_000 });
  // The target shows a spinner, drawn without the loading state that would disable it.
  assert.equal(await auto.getAttribute("data-spinning"), "true");
  assert.equal(await auto.getAttribute("data-loading"), null);
  const done = control.getByTestId("switch-line-1-iform");
  await page.waitForFunction(
    () => /^Done in \d+\.\d s$/.test(document.querySelector('[data-testid="switch-line-1-iform"]')?.textContent ?? ""),
    null,
    { timeout: 45_000 },
  );
  assert.match(await done.innerText(), /^Done in \d+\.\d s$/);
  assert.equal(await auto.getAttribute("data-highlighted"), "true");
  // The reported mode cannot be pressed, yet shows its colour; the other is plain.
  assert.equal(await auto.isDisabled(), true);
  assert.equal(await auto.evaluate((b) => getComputedStyle(b).backgroundColor), "rgb(43, 122, 59)");
  assert.equal(await man.isDisabled(), false);
  assert.equal(await man.evaluate((b) => getComputedStyle(b).backgroundColor), "rgb(255, 255, 255)");
  assert.deepEqual(await axeViolations(page), [], "the Press tab with its roller switches");
  const log = page.getByTestId("roller-log");
  const row = await log.locator("tbody tr").first().locator("td").allInnerTexts();
  assert.equal(row[1], "Unit 1 INK FORM");
  assert.equal(row[2], "MANUAL → AUTO");
  assert.match(row[3], /^ACK in \d+ ms$/);
  assert.match(row[4], /^Done in \d+\.\d s$/);
});

test("an operator change on the simulated press appears in Job on the press without a click", async () => {
  await sendPpf("Autumn_menu", first);
  await openTab("Press");
  const card = page.getByTestId("job-on-press");
  await card.getByText("No key changes since the send.").waitFor({ timeout: 30_000 });

  const tools = page.getByTestId("simulation-tools");
  await tools.getByRole("combobox", { name: "Unit" }).selectOption("2");
  await tools.getByRole("combobox", { name: "Key" }).selectOption("5");
  await tools.getByRole("button", { name: "Plus 1" }).click();
  await page.getByText("Unit 2 key 5: +1").waitFor();

  // No click from here: the next reading brings the change.
  const changes = card.getByTestId("operator-changes");
  await changes.waitFor({ timeout: 60_000 });
  const text = await changes.innerText();
  assert.match(text, /^The operator changed 1 key so far:/);
  assert.match(text, /Unit 2 \w+ · key 5 · (\d+) → (\d+) \(\+1\)/);
  const [, sent, now] = text.match(/key 5 · (\d+) → (\d+)/);
  assert.equal(Number(now), Number(sent) + 1);
  const [, n, plural] = (await card.innerText()).match(/ · (\d+) saved reading(s?)\b/);
  assert.equal(plural === "s", Number(n) !== 1, `${n} saved reading${plural}`);
  await page.mouse.move(0, 0);
  // The reading can come while the toast of the click still slides in from
  // the window's edge: the page is measured at rest.
  await page.waitForFunction(() => document.getAnimations().length === 0);
  await screenshot(page, "tabs-press-1024x700.png");
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(overflow <= 0, `the Press tab is ${overflow}px wider than the window`);
});

async function unitRows(name) {
  // The four rows of unit 2 in the detail table: Sent, Final/Now, Change, DEM.
  const table = page.getByTestId("job-keys");
  const rows = table.locator("tbody tr");
  const n = await rows.count();
  const out = [];
  for (let i = 0; i < n; i++) out.push(await rows.nth(i).locator("td").allInnerTexts());
  const start = out.findIndex((r) => r[0].includes("Unit 2 ·"));
  assert.ok(start >= 0, "unit 2 in " + name);
  return out.slice(start, start + 4);
}

test("History shows the job on the press with Now values and the change", async () => {
  await page.getByTestId("job-on-press").getByRole("button", { name: "Open in History" }).click();
  const detail = page.getByTestId("job-detail");
  await detail.getByRole("heading", { name: "Autumn_menu" }).waitFor({ timeout: 30_000 });
  assert.ok(
    (await detail.getByTestId("final-source").innerText()).startsWith(
      "This job is on the press. “Now” is the latest reading; it becomes final when the next job is sent.",
    ),
  );
  const [sent, now, change] = await unitRows("the live job");
  assert.equal(sent[1], "Sent");
  assert.equal(now[0], "Now");
  assert.equal(change[0], "Change");
  // Key 5 sits after the unit and label cells in the first row, after the label in the others.
  assert.equal(Number(now[5]), Number(sent[6]) + 1);
  assert.equal(change[5], "+1");
  const list = page.getByTestId("job-list");
  const row = list.locator("tbody tr", { hasText: "Autumn_menu" });
  assert.equal(await row.getAttribute("aria-selected"), "true");
  assert.match(await row.innerText(), /\bActive\b/i);
  assert.match(await row.innerText(), /Not yet \(on press\)/);
  await page.mouse.move(0, 0);
  await screenshot(page, "tabs-history-1024x700.png");
  assert.deepEqual(await axeViolations(page), [], "the History tab");
});

test("the next send closes the job with its final values", async () => {
  await sendPpf("Winter_card", second);
  await openTab("History");
  const list = page.getByTestId("job-list");
  await list.locator("tbody tr", { hasText: "Winter_card" }).waitFor({ timeout: 30_000 });
  await list.locator("tbody tr", { hasText: "Autumn_menu" }).click();
  const detail = page.getByTestId("job-detail");
  await detail.getByRole("heading", { name: "Autumn_menu" }).waitFor();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="final-source"]')?.textContent?.startsWith("Final = the last reading"),
    null,
    { timeout: 30_000 },
  );
  assert.match(await detail.getByTestId("final-source").innerText(), /^Final = the last reading before the next job was sent\./);
  const [, final, change] = await unitRows("the closed job");
  assert.equal(final[0], "Final");
  assert.equal(change[5], "+1");
  assert.match(await list.locator("tbody tr", { hasText: "Autumn_menu" }).innerText(), /\bYes\b/);
});

test("after Disconnect the simulation's last job stays on show, and a new simulation is not compared with it", async () => {
  // History shows the operator's choice on the simulation side.
  const detail = page.getByTestId("job-detail");
  await detail.getByRole("heading", { name: "Autumn_menu" }).waitFor();
  await page.getByRole("button", { name: "Disconnect" }).click();
  await page.getByRole("button", { name: "Connect", exact: true }).waitFor();
  const onPress = page.getByTestId("on-the-press");
  assert.match(await textWhen(onPress, /^Last sent \(simulation ended\):/), /^Last sent \(simulation ended\):\s*Winter_card/);
  // A disconnect is no change of mode: History keeps its side and its job.
  assert.equal(await page.getByRole("radio", { name: "Simulation" }).isChecked(), true);
  await detail.getByRole("heading", { name: "Autumn_menu" }).waitFor();

  await openTab("Press");
  const card = page.getByTestId("job-on-press");
  await card.getByTestId("simulation-ended").waitFor({ timeout: 30_000 });
  assert.match(await card.innerText(), /Winter_card/);
  assert.match(await page.getByTestId("roller-log").innerText(), /simulation\\rollers\.jsonl in the data folder/);
  await page.mouse.move(0, 0);
  await screenshot(page, "tabs-press-ended-1024x700.png");
  assert.deepEqual(await axeViolations(page), [], "the Press tab, disconnected");

  // A fresh simulated press: no job on it, and no changes claimed for the old one.
  await page.getByRole("combobox", { name: "Connect to" }).selectOption({ label: "Simulation (no press)" });
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  await card.getByText("No job is loaded in the simulation yet. Send a job from the Load job tab.").waitFor({ timeout: 30_000 });
  await page.getByTestId("press-table").locator("tbody tr").first().waitFor({ timeout: 30_000 });
  const { machine } = await server.call("GetAppState");
  assert.ok(machine.connected && machine.simulation);
  const jobs = await server.call("ListJobs", true);
  const winter = jobs.find((j) => j.name === "Winter_card");
  assert.equal(winter.active, false);
  assert.equal(winter.hasFinal, true);
  assert.equal(winter.keysChanged, 0, "the finished job keeps its own final values");
});

test("the Learning tab shows one card per colour with its curve", async () => {
  await openTab("Learning");
  const facts = page.getByTestId("learning-facts");
  await facts.waitFor({ timeout: 30_000 });
  assert.match(await facts.innerText(), /Real jobs\s+0/);
  const cards = page.locator('[data-testid^="model-"]');
  assert.ok((await cards.count()) >= 1);
  const svg = cards.first().getByRole("img").first();
  assert.equal(await svg.getAttribute("viewBox"), "0 0 340 168");
  assert.equal(await cards.first().locator('polyline[data-curve="base"]').count(), 1);
  await page.mouse.move(0, 0);
  await screenshot(page, "tabs-learning-1024x700.png");
  assert.deepEqual(await axeViolations(page), [], "the Learning tab");
});

test("Settings: a bad curve blocks saving; a good save survives a reload", async () => {
  await openTab("Settings");
  const save = page.getByRole("button", { name: "Save settings" });
  assert.equal(await save.isDisabled(), true, "nothing changed yet");
  const point = page.getByRole("textbox", { name: "Magenta curve at DEM 40" });
  const was = await point.inputValue();
  await point.fill("3");
  await page.getByTestId("curve-error-M").waitFor();
  assert.match(await page.getByTestId("curve-error-M").innerText(), /^Magenta: The point at DEM 40 \(3\) is lower than the point before it \([\d.]+\)\.$/);
  assert.equal(await save.isDisabled(), true, "a bad curve blocks the save");
  assert.equal(await page.getByTestId("settings-state").innerText(), "You have changes that are not saved.");
  // The bar says why, and leads to the field.
  const why = page.getByTestId("settings-errors");
  assert.equal(await why.innerText(), "1 field needs fixing before saving. Go to Base curve Magenta");
  await page.getByRole("textbox", { name: "Read the press every (seconds)" }).focus();
  await why.getByRole("button", { name: "Go to Base curve Magenta" }).click();
  assert.equal(
    await page.getByRole("textbox", { name: "Magenta curve at DEM 5" }).evaluate((e) => e === document.activeElement),
    true,
  );
  await page.mouse.move(0, 0);
  await screenshot(page, "tabs-settings-error-1024x700.png");
  assert.deepEqual(await axeViolations(page), [], "the Settings tab with an error");

  // In a browser the folders are typed in: no folder dialog to choose from.
  assert.equal(await page.getByRole("textbox", { name: "Data folder (jobs and readings)" }).isEditable(), true);
  assert.equal(await page.getByRole("button", { name: "Choose the data folder" }).count(), 0);

  // Scrolled down, nothing shows above the bar, and a field reached from the
  // keyboard lands below it.
  const bar = page.getByTestId("settings-bar");
  const panel = page.locator('[role="tabpanel"]:visible');
  await panel.evaluate((p) => (p.scrollTop = 400));
  const above = await panel.evaluate((p) => {
    const top = p.getBoundingClientRect().top;
    const el = document.elementFromPoint(p.getBoundingClientRect().left + 40, top + 2);
    return el?.closest('[data-testid="settings-bar"]') ? "bar" : el?.outerHTML.slice(0, 80);
  });
  assert.equal(above, "bar");
  await page.getByRole("textbox", { name: "Copy each sent DEM to a folder" }).focus();
  const [barBottom, fieldTop] = await Promise.all([
    bar.evaluate((b) => b.getBoundingClientRect().bottom),
    page.getByRole("textbox", { name: "Copy each sent DEM to a folder" }).evaluate((f) => f.getBoundingClientRect().top),
  ]);
  assert.ok(fieldTop >= barBottom, `the DEM export field is ${barBottom - fieldTop}px under the bar`);
  await screenshot(page, "tabs-settings-scrolled-1024x700.png");

  await point.fill(was);
  await point.press("ArrowUp");
  const raised = await point.inputValue();
  assert.equal(Number(raised), Math.round((Number(was) + 0.5) * 2) / 2);
  await page.getByRole("textbox", { name: "Read the press every (seconds)" }).fill("45");
  await save.click();
  await page.getByText("Settings saved").waitFor();
  assert.equal(await page.getByTestId("settings-state").innerText(), "All changes are saved.");
  const stored = (await server.call("GetAppState")).settings;
  assert.equal(stored.pollSeconds, 45);
  assert.equal(stored.curves.M[2], Number(raised));

  await page.reload();
  await tab("Settings").waitFor({ timeout: 30_000 });
  await openTab("Settings");
  assert.equal(await page.getByRole("textbox", { name: "Magenta curve at DEM 40" }).inputValue(), raised);
  assert.equal(await page.getByRole("textbox", { name: "Read the press every (seconds)" }).inputValue(), "45");
  assert.deepEqual(page.errors, []);
});

test("a press that stops answering shows red in the header and its values as not current", async () => {
  // A "real" press: the simulator behind a serial line, on a pseudo-terminal pair.
  const a = join(server.dir, "ttyA");
  const b = join(server.dir, "ttyB");
  const socat = spawn("socat", ["pty,rawer,link=" + a, "pty,rawer,link=" + b], { stdio: "ignore" });
  let press;
  try {
    assert.ok(await until(() => existsSync(a) && existsSync(b), 10_000), "socat made no pseudo-terminals");
    press = spawn(inkhavenBin, ["fake-press", b], { stdio: "ignore" });
    await server.call("Connect", a, false);
    const status = page.getByTestId("machine-status");
    await textWhen(status, /^Connected .*ttyA\nLast reading \d\d:\d\d:\d\d/, 30_000);
    assert.equal(await status.locator("[data-dot]").getAttribute("data-dot"), "green");

    press.kill("SIGTERM");
    await new Promise((r) => press.once("exit", r));
    await openTab("Press");
    await page.getByRole("button", { name: "Read now" }).click();
    await page.getByTestId("reading-alert").waitFor({ timeout: 30_000 });
    assert.equal(await status.locator("[data-dot]").getAttribute("data-dot"), "red");
    assert.match(await status.innerText(), /Reading failed: \S/);
    assert.match(
      await page.getByTestId("reading-alert").getByTestId("press-stale").innerText(),
      /^Not current: the press values shown were read at \d\d:\d\d:\d\d; the readings since then failed\.$/,
    );
    assert.equal(await page.getByTestId("press-table").getAttribute("data-stale"), "true");
    await page.mouse.move(0, 0);
    await screenshot(page, "tabs-press-stale-1024x700.png");

    // The job screen says so above its "Press now" row, and INK FR is no longer "kept as is".
    await openTab("Load job");
    await dropFiles(page, [{ name: "Winter_card.ppf", bytes: second }]);
    await page.getByTestId("key-grid").waitFor({ timeout: 60_000 });
    assert.match(await page.getByTestId("grid-stale").innerText(), /^Not current: /);
    const fr = page.locator('[data-testid^="fr-"]').first();
    assert.match(await fr.innerText(), /\nnot current$/);
    await page.mouse.move(0, 0);
    await screenshot(page, "job-stale-1024x700.png");
    await page.setViewportSize({ width: 1280, height: 860 });
    await screenshot(page, "job-stale-1280x860.png");
    await page.setViewportSize({ width: 1024, height: 700 });
    await server.call("Disconnect");
  } finally {
    press?.kill("SIGKILL");
    socat.kill("SIGTERM");
  }
  assert.deepEqual(page.errors, []);
});
