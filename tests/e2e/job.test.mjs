// The job screen end to end: connect to the simulation, drop a PPF, edit
// keys, confirm and send, then follow the result to History.
import assert from "node:assert/strict";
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

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  ppf = await makePpf(join(server.dir, "Spring_flyer.ppf"), ["--job", "Spring_flyer"]);
  page = await openPage(browser, server.url, { width: 1280, height: 860 });
});

after(async () => {
  await closeBrowser(browser);
  await server?.stop();
});

const box = (unit, key) => page.getByRole("textbox", { name: new RegExp(`^Unit ${unit} key ${key} · DEM`) });

test("start screen shows the drop zone and the disconnected header", async () => {
  await page.getByRole("heading", { name: "Drop a PPF print job here" }).waitFor();
  assert.equal(await page.getByRole("tab", { name: "Load job" }).getAttribute("aria-selected"), "true");
  assert.equal(await page.getByTestId("machine-status").innerText().then((t) => t.split("\n")[0]), "Disconnected");
  assert.ok(await page.getByRole("button", { name: "Open PPF" }).isEnabled());
});

test("connects to the simulation from the header", async () => {
  const choice = page.getByRole("combobox", { name: "Connect to" });
  assert.equal(await choice.inputValue().then((v) => v.length > 0), true);
  await choice.selectOption({ label: "Simulation (no press)" });
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  await page.getByText("Simulation started").waitFor();
  await page.getByRole("button", { name: "Disconnect" }).waitFor();
  // The second line comes with the first reading.
  const status = await textWhen(page.getByTestId("machine-status"), /^Simulation\n/);
  assert.match(status, /^Simulation\n/);
  assert.match(await page.getByTestId("machine-status").locator("[data-dot]").getAttribute("data-dot"), /blue|red/);
});

test("a dropped PPF shows its grid with the DEM and planned values", async () => {
  const answer = page.waitForResponse(
    (r) => callOf(r.request())?.op === "PreparePPFData",
  );
  await dropFiles(page, [{ name: "Spring_flyer.ppf", bytes: ppf }]);
  prepared = (await (await answer).json()).result;
  assert.ok(prepared, "the preparation answered a job");
  await page.getByTestId("job-name").filter({ hasText: "Spring_flyer" }).waitFor();

  const units = prepared.units;
  assert.ok(units.length > 0 && prepared.zones > 0);
  const boxes = page.getByTestId("key-grid").getByRole("textbox");
  assert.equal(await boxes.count(), units.length * prepared.zones);
  for (const [i, u] of units.entries()) {
    const row = page.locator(`tr[data-unit="${u.unit}"]`);
    const values = await row.getByRole("textbox").evaluateAll((els) => els.map((e) => e.value));
    assert.deepEqual(values, u.planned.map(String), `planned values of unit ${u.unit}`);
    const dem = await page
      .getByTestId("key-grid")
      .locator("tbody tr")
      .nth(i * 3 + 1)
      .locator("td")
      .allInnerTexts();
    assert.deepEqual(dem, u.dem.map(String), `DEM values of unit ${u.unit}`);
  }
  // The simulated press has been read, so INK FR shows its value.
  assert.match(await page.getByTestId(`fr-${units[0].unit}`).innerText(), /^\d+\nkept as is$/);
  const asSuggested = "Values as suggested by the app. INK FR is not sent as a new value; the press keeps its own.";
  assert.equal(await textWhen(page.getByTestId("edit-summary"), asSuggested), asSuggested);
});

test("editing marks changed and invalid boxes and gives the reason", async () => {
  const u = prepared.units[0];
  const first = box(u.unit, 1);
  const changedValue = u.planned[0] === 50 ? "51" : "50";
  await first.fill(changedValue);
  assert.equal(await first.getAttribute("data-state"), "changed");
  // The footer under the grid follows the boxes in a low-priority render.
  assert.match(await textWhen(page.getByTestId("edit-summary"), /^You changed 1 value\. INK FR/), /^You changed 1 value\. INK FR/);
  assert.match(await first.getAttribute("aria-label"), /You changed it\. The app suggests \d+\./);

  // Letters are dropped as they are typed.
  const second = box(u.unit, 2);
  await second.fill("");
  await second.pressSequentially("7a");
  assert.equal(await second.inputValue(), "7");

  // An empty box is red and blocks the send.
  await second.fill("");
  assert.equal(await second.getAttribute("data-state"), "invalid");
  const fixRed = "Fix the 1 red box: whole numbers 0 to 99.";
  assert.equal(await textWhen(page.getByTestId("send-reason"), fixRed), fixRed);
  assert.equal(await page.getByRole("button", { name: "Send to machine" }).isDisabled(), true);

  // Arrow down in an invalid box gives the plan minus one; Enter moves on.
  await second.press("ArrowDown");
  assert.equal(await second.inputValue(), String(Math.max(0, u.planned[1] - 1)));
  await second.press("Enter");
  assert.equal(await box(u.unit, 3).evaluate((e) => e === document.activeElement), true);

  await page.getByRole("button", { name: "Undo my edits" }).click();
  assert.equal(await first.inputValue(), String(u.planned[0]));
  assert.equal(await first.getAttribute("data-state"), "plan");
  assert.ok(await until(async () => (await page.getByTestId("send-reason").count()) === 0), "no reason left");
  assert.equal(await page.getByRole("button", { name: "Undo my edits" }).isDisabled(), true);
});

test("a third digit is refused with a note; Escape, Ctrl+Z and Ctrl+Shift+Z go back and forth", async () => {
  const u = prepared.units[0];
  const other = (planned, v) => String(planned === v ? v - 1 : v);
  const first = box(u.unit, 1);
  const second = box(u.unit, 2);
  await first.click();
  await page.keyboard.type("100");
  assert.equal(await first.inputValue(), "10");
  assert.equal(await page.getByTestId("entry-note").innerText(), "A key box takes 0 to 99: the third digit was not taken.");
  await page.keyboard.press("Escape");
  assert.equal(await first.inputValue(), String(u.planned[0]), "Escape: the value from before this edit");

  const a = other(u.planned[0], 42);
  const b = other(u.planned[1], 43);
  await first.fill(a);
  await second.click();
  await page.keyboard.type(b);
  await page.keyboard.press("Control+z");
  assert.equal(await second.inputValue(), String(u.planned[1]));
  await page.keyboard.press("Control+z");
  assert.equal(await first.inputValue(), String(u.planned[0]));
  assert.equal(await first.evaluate((e) => e === document.activeElement), true, "the focus goes to the box undone");
  await page.keyboard.press("Control+Shift+z");
  assert.equal(await first.inputValue(), a);
  await page.keyboard.press("Control+Shift+z");
  assert.equal(await second.inputValue(), b);

  // Two edits go back at once; six ask first.
  await page.getByRole("button", { name: "Undo my edits" }).click();
  assert.equal(await first.inputValue(), String(u.planned[0]));
  for (let k = 1; k <= 6; k++) await box(u.unit, k).fill(other(u.planned[k - 1], 50));
  await textWhen(page.getByTestId("edit-summary"), /^You changed 6 values\./);
  await page.getByRole("button", { name: "Undo my edits" }).click();
  const ask = page.getByRole("dialog", { name: "Undo all your edits?" });
  await ask.waitFor();
  await ask.getByRole("button", { name: "Undo all edits" }).click();
  await ask.waitFor({ state: "hidden" });
  for (let k = 1; k <= 6; k++) assert.equal(await box(u.unit, k).inputValue(), String(u.planned[k - 1]));
  // Ctrl+Z in a box brings all six back as one step.
  await first.click();
  await page.keyboard.press("Control+z");
  for (let k = 1; k <= 6; k++) assert.equal(await box(u.unit, k).inputValue(), other(u.planned[k - 1], 50));
  await page.getByRole("button", { name: "Undo my edits" }).click();
  await ask.getByRole("button", { name: "Undo all edits" }).click();
  await ask.waitFor({ state: "hidden" });
});

test("the confirmation names the target, the keys and INK FR", async () => {
  const u = prepared.units[0];
  await box(u.unit, 1).fill(u.planned[0] === 50 ? "51" : "50");
  await page.getByRole("button", { name: "Send to machine" }).click();
  const dialog = page.getByRole("dialog", { name: "Load this job into the press?" });
  await dialog.waitFor();
  const text = await dialog.innerText();
  assert.match(text, /Spring_flyer/);
  assert.match(text, /Target\s+Simulation \(no press\)/);
  const unitWord = prepared.units.length === 1 ? "unit" : "units";
  assert.ok(text.includes(`${prepared.units.length} ${unitWord} × ${prepared.zones} keys`), text);
  assert.ok(text.includes("Includes 1 value you changed."), text);
  assert.ok(text.includes("INK FR stays as it is"), text);
  assert.match(text, /Now: \d+/);
  assert.ok(!text.includes("Check the press is safe"), "no safety warning for the simulation");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "hidden" });
});

test("sending loads the keys and locks the plan", async () => {
  await page.getByRole("button", { name: "Send to machine" }).click();
  const dialog = page.getByRole("dialog", { name: "Load this job into the press?" });
  await dialog.getByRole("button", { name: "Send to machine" }).click();
  const result = page.getByTestId("send-result");
  await result.waitFor({ timeout: 60_000 });
  assert.match(await result.innerText(), /^Loaded and checked \(simulation\)/);
  assert.equal(await result.getAttribute("data-status"), "sent");

  // Locked: boxes disabled, the main button opens the PPF again.
  assert.equal(await box(prepared.units[0].unit, 1).isDisabled(), true);
  await page.getByRole("button", { name: "Open PPF again" }).waitFor();
  assert.equal(
    await page.getByTestId("send-reason").innerText(),
    "This plan was sent. To send the job again, open the PPF again.",
  );
  // A good send is no error: the line is not drawn in red.
  assert.equal(await page.getByTestId("send-reason").getAttribute("data-error"), "false");
  const [r, g, b] = (await page.getByTestId("send-reason").evaluate((e) => getComputedStyle(e).color)).match(/\d+/g).map(Number);
  assert.ok(r - Math.max(g, b) < 40, `the sent line is drawn in rgb(${r}, ${g}, ${b})`);
  // The "jobs" event brings the new active job into the tab bar.
  await page.getByTestId("on-the-press").filter({ hasText: "Spring_flyer" }).waitFor();

  // The press now shows what was sent: no "Press now" value differs from the boxes.
  await page.waitForFunction(() => document.querySelectorAll("[data-differs]").length === 0, null, { timeout: 30_000 });

  await page.mouse.move(0, 0);
  await screenshot(page, "job-sent-1280x860.png");
  await page.setViewportSize({ width: 1024, height: 700 });
  await screenshot(page, "job-sent-1024x700.png");
  // Nothing spills sideways at the smallest window.
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);
  await page.setViewportSize({ width: 1280, height: 860 });
});

test("See in History opens the History tab", async () => {
  await page.getByRole("button", { name: "See in History" }).click();
  await page.waitForFunction(
    () => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.includes("History"),
  );
  assert.deepEqual(page.errors, []);
});

test("the Load tab meets WCAG AA with a job on screen", async () => {
  await page.getByRole("tab", { name: "Load job" }).click();
  await page.getByTestId("key-grid").waitFor();
  assert.deepEqual(await axeViolations(page), []);
});

test("a send whose answer never came says that the outcome is unknown", async () => {
  await dropFiles(page, [{ name: "Spring_flyer.ppf", bytes: ppf }]);
  await page.getByRole("button", { name: "Send to machine" }).waitFor();
  await until(async () => (await page.getByTestId("send-reason").count()) === 0);
  // The program does the send, but its answer is lost on the way.
  await page.route("**/api/call", async (route) => {
    if ((route.request().postData() ?? "").includes('"SendToMachine"')) {
      await route.fetch();
      await route.abort("connectionreset");
    } else {
      await route.continue();
    }
  });
  await page.getByRole("button", { name: "Send to machine" }).click();
  const dialog = page.getByRole("dialog", { name: "Load this job into the press?" });
  await dialog.getByRole("button", { name: "Send to machine" }).click();
  const result = page.getByTestId("send-result");
  await result.waitFor({ timeout: 60_000 });
  const text = await result.innerText();
  assert.match(text, /^No answer: the outcome is unknown/);
  assert.match(text, /Check the press panel/);
  assert.ok(!text.includes("Nothing was sent"), text);
  await page.unroute("**/api/call");
  // Contact came back by itself (any call answers again).
  await page.getByTestId("lost-contact").waitFor({ state: "detached", timeout: 20_000 });
});

test("lost contact covers the page and goes by itself when the program answers again", async () => {
  await page.getByRole("tab", { name: "Press" }).click();
  const readNow = page.getByRole("button", { name: "Read now" });
  await readNow.waitFor();
  await page.route("**/api/call", (route) => route.abort("connectionrefused"));
  const lost = page.getByRole("alertdialog", { name: "Lost contact with Inkhaven" });
  // Read now's call meets no program. The catch-up after the last test's lost
  // contact may still be calling, and may meet it first: then the page is
  // already covered and the button cannot be pressed.
  if (!(await lost.isVisible())) await readNow.click({ timeout: 3_000 }).catch(() => {});
  await lost.waitFor({ timeout: 10_000 });
  await page.mouse.move(0, 0);
  await screenshot(page, "lost-contact-1280x860.png");
  // Nothing behind it can be used.
  assert.equal(await page.evaluate(() => document.querySelector("[inert]") !== null), true);
  await page.unroute("**/api/call");
  await lost.waitFor({ state: "detached", timeout: 20_000 });
  await page.getByRole("button", { name: "Read now" }).waitFor();
});

test("a program that stops is noticed without a click", async () => {
  await server.stop();
  await page.getByRole("alertdialog", { name: "Lost contact with Inkhaven" }).waitFor({ timeout: 20_000 });
  assert.deepEqual(page.errors, []);
});
