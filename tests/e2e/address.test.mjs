// The page in a browser: the token leaves the address bar once the page has
// read it, and the page goes on working under its content security policy,
// calls and event stream alike, also after a reload.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { closeBrowser, launchBrowser, openPage, startServer, textWhen } from "./support.mjs";

let server;
let browser;
let page;
const violations = [];

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await openPage(browser, server.url, { width: 1280, height: 860 });
  page.on("console", (m) => {
    if (/Content[- ]Security[- ]Policy/i.test(m.text())) violations.push(m.text());
  });
});

after(async () => {
  await closeBrowser(browser);
  await server?.stop();
});

const status = () => page.getByTestId("machine-status");

test("the address has no token once the page has read it", async () => {
  assert.equal(page.url(), server.origin + "/");
  assert.equal(await page.evaluate(() => location.href), server.origin + "/");
});

test("calls and the event stream work without the token in the address", async () => {
  await page.getByRole("combobox", { name: "Connect to" }).selectOption({ label: "Simulation (no press)" });
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  assert.match(await textWhen(status(), /^Simulation\n/), /^Simulation\n/);
  // A change the page did not make reaches it only through the event stream.
  await server.call("Disconnect");
  assert.match(await textWhen(status(), /^Disconnected/), /^Disconnected/);
});

test("a reload finds the token again and keeps it out of the address", async () => {
  await page.reload();
  await page.getByRole("tab", { name: "Load job" }).waitFor({ timeout: 30_000 });
  assert.equal(page.url(), server.origin + "/");
  await server.call("Connect", "", true);
  assert.match(await textWhen(status(), /^Simulation\n/), /^Simulation\n/);
  assert.deepEqual(page.errors, []);
  assert.deepEqual(violations, []);
});
