// Dropping files on the window: the overlay, files that are not PPFs, several
// files at once, a drop during a preparation, and the toast column's limit.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { closeBrowser, dropFiles, launchBrowser, makePpf, openPage, startServer } from "./support.mjs";

let server;
let browser;
let page;
let ppfA;
let ppfB;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  ppfA = await makePpf(join(server.dir, "a.ppf"), ["--job", "Alpha"]);
  ppfB = await makePpf(join(server.dir, "b.ppf"), ["--job", "Beta", "--seed", "7"]);
  page = await openPage(browser, server.url);
});

after(async () => {
  await closeBrowser(browser);
  await server?.stop();
});

const prepareCalls = [];
const countPrepares = () => {
  page.on("request", (r) => {
    if (r.url().includes("/api/call") && (r.postData() ?? "").includes('"PreparePPFData"')) prepareCalls.push(r);
  });
};

test("the overlay stays while the drag moves over child elements", async () => {
  const dt = await page.evaluateHandle(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["x"], "x.ppf"));
    return dt;
  });
  const overlay = page.getByTestId("drop-overlay");
  await page.dispatchEvent("body", "dragenter", { dataTransfer: dt });
  await overlay.waitFor();
  assert.equal(await overlay.innerText().then((t) => t.includes("Drop the PPF file to load it")), true);
  await page.dispatchEvent("header", "dragenter", { dataTransfer: dt });
  await page.dispatchEvent("body", "dragleave", { dataTransfer: dt });
  assert.equal(await overlay.isVisible(), true, "still over the header");
  await page.dispatchEvent("header", "dragleave", { dataTransfer: dt });
  await overlay.waitFor({ state: "detached" });

  // A drag without files shows nothing.
  const text = await page.evaluateHandle(() => {
    const dt = new DataTransfer();
    dt.setData("text/plain", "hello");
    return dt;
  });
  await page.dispatchEvent("body", "dragenter", { dataTransfer: text });
  assert.equal(await overlay.count(), 0);
});

test("a .txt file is refused and changes nothing", async () => {
  countPrepares();
  await dropFiles(page, [{ name: "notes.txt", bytes: "hello" }]);
  const toast = page.getByRole("alert").filter({ hasText: "Not a PPF file" });
  await toast.waitFor();
  assert.match(await toast.innerText(), /notes\.txt: drop a \.ppf print job file\./);
  assert.equal(prepareCalls.length, 0);
  await page.getByRole("heading", { name: "Drop a PPF print job here" }).waitFor();
});

test("two files with the PPF second load the PPF and say so", async () => {
  await dropFiles(page, [
    { name: "readme.txt", bytes: "x" },
    { name: "Beta.PPF", bytes: ppfB },
  ]);
  const toast = page.getByRole("status").filter({ hasText: "One PPF at a time" });
  await toast.waitFor();
  assert.match(await toast.innerText(), /Loading Beta\.PPF\./);
  await page.getByTestId("job-name").filter({ hasText: "Beta" }).waitFor({ timeout: 60_000 });
  assert.equal(prepareCalls.length, 1);
  assert.match(prepareCalls[0].postData(), /"Beta\.PPF"/);
});

test("a drop during a preparation is ignored", async () => {
  prepareCalls.length = 0;
  // Both drops land in one task: the second finds the first preparing.
  const dts = await page.evaluateHandle(
    ([a, b]) => {
      const make = (name, base64) => {
        const bin = atob(base64);
        const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
        const dt = new DataTransfer();
        dt.items.add(new File([bytes], name));
        return dt;
      };
      const first = make("Alpha.ppf", a);
      const second = make("Beta.ppf", b);
      for (const dt of [first, second]) {
        document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
      }
      return true;
    },
    [ppfA.toString("base64"), ppfB.toString("base64")],
  );
  await dts.dispose();
  await page.getByTestId("job-name").filter({ hasText: "Alpha" }).waitFor({ timeout: 60_000 });
  await page.waitForFunction(() => !document.querySelector('[role="tab"] .mantine-Loader-root'));
  assert.equal(prepareCalls.length, 1);
  assert.match(prepareCalls[0].postData(), /"Alpha\.ppf"/);
});

test("five toasts in a row leave the last four", async () => {
  await page.evaluate(() => document.querySelectorAll('button[aria-label="Dismiss"]').forEach((b) => b.click()));
  await page.waitForFunction(() => document.querySelectorAll('button[aria-label="Dismiss"]').length === 0);
  for (let i = 1; i <= 5; i++) await dropFiles(page, [{ name: `n${i}.txt`, bytes: "x" }]);
  await page.waitForFunction(() => document.querySelectorAll('[role="alert"]').length >= 4);
  await page.waitForTimeout(600); // the pushed-out toast's exit animation
  const texts = await page.getByRole("alert").filter({ hasText: "Not a PPF file" }).allInnerTexts();
  assert.deepEqual(
    texts.map((t) => /n\d\.txt/.exec(t)?.[0]),
    ["n2.txt", "n3.txt", "n4.txt", "n5.txt"],
  );
  assert.deepEqual(page.errors, []);
});
