// Dropping files on the window: the overlay, files that are not PPFs, several
// files at once, a drop during a preparation, and the toast column's limit.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  axeViolations,
  callOf,
  closeBrowser,
  dropFiles,
  launchBrowser,
  makePpf,
  openPage,
  screenshot,
  startServer,
  textWhen,
} from "./support.mjs";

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
    const call = callOf(r);
    if (call?.op === "PreparePPFData") prepareCalls.push(call);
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
  // Title and text in one look: an info toast closes by itself after a few seconds.
  await page.getByRole("status").filter({ hasText: /One PPF at a time[\s\S]*Loading Beta\.PPF\./ }).waitFor();
  await page.getByTestId("job-name").filter({ hasText: "Beta" }).waitFor({ timeout: 60_000 });
  assert.equal(prepareCalls.length, 1);
  assert.deepEqual(prepareCalls[0].args, ["Beta.PPF"]);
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
  assert.deepEqual(prepareCalls[0].args, ["Alpha.ppf"]);
});

const dismissAll = async () => {
  await page.evaluate(() => document.querySelectorAll('button[aria-label="Dismiss"]').forEach((b) => b.click()));
  await page.waitForFunction(() => document.querySelectorAll('button[aria-label="Dismiss"]').length === 0);
};

test("while a PPF is read the job on screen cannot be sent; a damaged one says which file failed, until the next job", async () => {
  await dismissAll();
  await page.getByTestId("job-name").waitFor();
  // Hold the preparation until the test lets it go.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/api/call*", async (route) => {
    if (callOf(route.request())?.op === "PreparePPFData") await held;
    await route.continue();
  });
  await dropFiles(page, [{ name: "Beta.ppf", bytes: ppfB }]);
  assert.equal(await textWhen(page.getByTestId("send-reason"), "Reading Beta.ppf\u2026"), "Reading Beta.ppf\u2026");
  assert.equal(await page.getByRole("button", { name: "Send to machine" }).isDisabled(), true);
  assert.match(await page.getByTestId("preparing-note").innerText(), /^Reading Beta\.ppf…/);
  release();
  await page.getByTestId("job-name").filter({ hasText: "Beta" }).waitFor({ timeout: 60_000 });
  await page.unroute("**/api/call*");

  await dropFiles(page, [{ name: "Broken.ppf", bytes: "this is no print job" }]);
  const failed = page.getByRole("alert").filter({ hasText: "This PPF cannot be used" });
  await failed.waitFor({ timeout: 60_000 });
  assert.match(await failed.innerText(), /Broken\.ppf: /);
  // It stays: errors wait to be dismissed.
  await page.waitForTimeout(10_000);
  assert.equal(await failed.count(), 1);
  assert.equal(await page.getByTestId("job-name").innerText(), "Beta", "the job on screen is still the last good one");
  // The next job takes the message away.
  await dropFiles(page, [{ name: "Alpha.ppf", bytes: ppfA }]);
  await page.getByTestId("job-name").filter({ hasText: "Alpha" }).waitFor({ timeout: 60_000 });
  await failed.waitFor({ state: "detached" });
});

test("a long job name keeps its buttons whole at 1024 × 700 and its first line in the confirmation", async () => {
  await dismissAll();
  await server.call("Connect", "", true);
  const long = "Autumn_catalogue_2026_cover_and_inside_pages_with_spot_varnish_and_a_very_long_customer_reference_QX4411";
  const bytes = await makePpf(join(server.dir, long + ".ppf"), ["--job", long]);
  await page.setViewportSize({ width: 1024, height: 700 });
  await dropFiles(page, [{ name: long + ".ppf", bytes }]);
  await page.getByTestId("job-name").filter({ hasText: long }).waitFor({ timeout: 60_000 });
  const open = page.getByRole("button", { name: "Open another PPF" });
  const clipped = await open.evaluate((b) => {
    const label = b.querySelector(".mantine-Button-label") ?? b;
    return label.scrollWidth - label.clientWidth;
  });
  assert.ok(clipped <= 0, `"Open another PPF" is cut by ${clipped}px`);
  await page.mouse.move(0, 0);
  await screenshot(page, "job-long-name-1024x700.png");

  await page.getByRole("button", { name: "Send to machine" }).click({ timeout: 30_000 });
  const dialog = page.getByRole("dialog", { name: "Load this job into the press?" });
  await dialog.waitFor();
  const name = dialog.getByTestId("confirm-job-name");
  const [titleBottom, nameTop] = await Promise.all([
    dialog.locator(".mantine-Modal-header").evaluate((h) => h.getBoundingClientRect().bottom),
    name.evaluate((n) => n.getBoundingClientRect().top),
  ]);
  assert.ok(nameTop >= titleBottom, `the name starts ${titleBottom - nameTop}px under the title bar`);
  await screenshot(page, "confirm-long-name-1024x700.png");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await page.setViewportSize({ width: 1280, height: 860 });
});

test("toasts stand where they cover no control", async () => {
  await dismissAll();
  for (let i = 1; i <= 3; i++) await dropFiles(page, [{ name: `cover${i}.txt`, bytes: "x" }]);
  await page.waitForFunction(() => document.querySelectorAll('[role="alert"]').length >= 3);
  await page.waitForTimeout(400);
  const covered = await page.evaluate(() => {
    const toasts = [...document.querySelectorAll(".mantine-Notification-root")].map((t) => t.getBoundingClientRect());
    const controls = [...document.querySelectorAll("button, input, select, textarea, a[href], [role=tab]")].filter(
      (c) => !c.closest(".mantine-Notification-root") && c.getClientRects().length > 0,
    );
    const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    // A control scrolled out of its tab's panel is out of sight, not covered.
    const inSight = (c) => {
      const r = c.getBoundingClientRect();
      const y = r.top + r.height / 2;
      for (let p = c.parentElement; p; p = p.parentElement) {
        const o = getComputedStyle(p).overflowY;
        if (o !== "auto" && o !== "scroll") continue;
        const v = p.getBoundingClientRect();
        if (y < v.top || y > v.bottom) return false;
      }
      return true;
    };
    return controls
      .filter((c) => {
        if (!inSight(c)) return false;
        const r = c.getBoundingClientRect();
        return toasts.some((t) => hit(t, r)) && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) !== c && !c.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      })
      .map((c) => c.getAttribute("aria-label") || c.textContent?.trim() || c.tagName);
  });
  assert.deepEqual(covered, []);
  await page.mouse.move(0, 0);
  await screenshot(page, "toasts-1280x860.png");
  await page.setViewportSize({ width: 1024, height: 700 });
  await screenshot(page, "toasts-1024x700.png");
  await page.setViewportSize({ width: 1280, height: 860 });
  // No contrast or naming faults on the start screen and the toasts.
  assert.deepEqual(await axeViolations(page), []);
  await dismissAll();
});

test("a toast sliding in and out never makes the page wider than the window", async () => {
  // With motion, as an operator's computer has it: the toast slides in from the
  // window's right edge and out again when dismissed.
  const moving = await openPage(browser, server.url, { width: 1024, height: 700, motion: true });
  try {
    const watch = () =>
      moving.evaluate(() => {
        window.widest = 0;
        const frame = () => {
          const over = document.documentElement.scrollWidth - document.documentElement.clientWidth;
          window.widest = Math.max(window.widest, over);
          if (!window.stopWatching) requestAnimationFrame(frame);
        };
        window.stopWatching = false;
        requestAnimationFrame(frame);
      });
    const widest = async () => moving.evaluate(() => ((window.stopWatching = true), window.widest));
    await watch();
    await dropFiles(moving, [{ name: "slide.txt", bytes: "x" }]);
    const alert = moving.getByRole("alert").filter({ hasText: "slide.txt" });
    await alert.waitFor();
    await moving.waitForFunction(() => document.getAnimations().length === 0);
    assert.equal(await widest(), 0, "sliding in");
    await watch();
    await alert.getByRole("button", { name: "Dismiss" }).click();
    await alert.waitFor({ state: "detached" });
    assert.equal(await widest(), 0, "sliding out");
    assert.deepEqual(moving.errors, []);
  } finally {
    await moving.context().close();
  }
});

test("in a browser, Open PPF opens the browser's file picker and loads the file chosen", async () => {
  await dismissAll();
  const [chooser] = await Promise.all([
    page.waitForEvent("filechooser"),
    page.getByRole("button", { name: "Open another PPF" }).click(),
  ]);
  await chooser.setFiles({ name: "Beta.ppf", mimeType: "application/octet-stream", buffer: ppfB });
  await page.getByTestId("job-name").filter({ hasText: /^Beta$/ }).waitFor({ timeout: 60_000 });
  assert.equal(await page.getByRole("alert").count(), 0);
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
