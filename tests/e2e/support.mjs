// Support for the page's browser tests: the real `inkhaven serve` on
// temporary folders, Debian's chromium through playwright-core, PPF fixtures
// from `inkhaven make-ppf`, and dropping files on the page.
//
// Environment: INKHAVEN_BIN (the inkhaven program; default build/shell/inkhaven)
// and INKHAVEN_E2E_OUT (where screenshots go; default build/e2e).
import { spawn, execFile } from "node:child_process";
import { mkdtemp, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../..");
// playwright-core is one of the page's npm packages.
const require = createRequire(join(root, "frontend/package.json"));
const { chromium } = require("playwright-core");

export const inkhavenBin = process.env.INKHAVEN_BIN || join(root, "build/shell/inkhaven");
export const outDir = process.env.INKHAVEN_E2E_OUT || join(root, "build/e2e");

const run = promisify(execFile);

/** A fresh temporary folder; removed by the returned cleanup. */
export async function tempDir(prefix = "inkhaven-e2e-") {
  return mkdtemp(join(tmpdir(), prefix));
}

/**
 * Starts `inkhaven serve` with its own data folder and settings file under a
 * new temporary folder. `settings` (optional) is written as settings.json first;
 * `bin` is the program (default: the one of INKHAVEN_BIN or this build).
 * Returns { url, origin, token, dir, dataDir, settingsPath, call(op, ...args), stop() }.
 */
export async function startServer({ settings, bin = inkhavenBin } = {}) {
  const dir = await tempDir();
  const dataDir = join(dir, "data");
  const settingsPath = join(dir, "settings.json");
  await mkdir(dataDir, { recursive: true });
  if (settings) await writeFile(settingsPath, JSON.stringify(settings, null, 2));
  const child = spawn(bin, ["serve", "--port", "0", "--data-dir", dataDir, "--settings", settingsPath], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, XDG_STATE_HOME: join(dir, "state"), XDG_CONFIG_HOME: join(dir, "config"), HOME: dir },
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const url = await new Promise((resolveUrl, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("inkhaven serve printed no address in 30 s\n" + stderr)), 30_000);
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolveUrl(out.slice(0, nl).trim());
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error("inkhaven serve ended with " + code + "\n" + stderr));
    });
  });
  const parsed = new URL(url);
  const token = parsed.searchParams.get("token");
  const call = async (op, ...args) => {
    const res = await fetch(new URL("/api/call", parsed.origin), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Inkhaven-Token": token },
      body: JSON.stringify({ op, args }),
    });
    const body = await res.json();
    if (body.error !== undefined) throw new Error(body.error);
    return body.result;
  };
  const stop = async () => {
    if (child.exitCode === null) {
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await Promise.race([exited, new Promise((r) => setTimeout(r, 10_000))]);
      if (child.exitCode === null) child.kill("SIGKILL");
    }
    await rm(dir, { recursive: true, force: true });
  };
  return { url, origin: parsed.origin, token, dir, dataDir, settingsPath, call, stop, stderr: () => stderr };
}

/**
 * Debian's chromium, headless. Playwright gives each launch a fresh profile
 * folder of its own (it refuses --user-data-dir here) and removes it on close.
 */
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return browser;
}

export async function closeBrowser(browser) {
  if (browser) await browser.close();
}

/**
 * A page at `url` in a window of the given size, collecting page errors;
 * waits for the shell (the tab bar) unless waitForShell is false.
 */
export async function openPage(browser, url, { width = 1280, height = 860, waitForShell = true, motion = false } = {}) {
  // Without motion unless asked, so that a check never meets a toast still
  // sliding in or a dialog still fading (the page honours the system's
  // reduced-motion wish).
  const context = await browser.newContext({
    viewport: { width, height },
    reducedMotion: motion ? "no-preference" : "reduce",
  });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  await page.goto(url);
  if (waitForShell) await page.getByRole("tab", { name: "Load job" }).waitFor({ timeout: 30_000 });
  return page;
}

/** Writes a synthetic PPF with `inkhaven make-ppf` and returns its bytes. */
export async function makePpf(path, args = []) {
  await run(inkhavenBin, ["make-ppf", path, ...args]);
  return readFile(path);
}

/**
 * Drops files on the page as the operator would: dragenter, dragover and drop
 * on `selector`, with a DataTransfer made in the page holding the files.
 * files: [{ name, bytes (Buffer or text), type }].
 */
export async function dropFiles(page, files, selector = "body") {
  const payload = files.map((f) => ({
    name: f.name,
    type: f.type ?? "application/octet-stream",
    base64: Buffer.from(f.bytes).toString("base64"),
  }));
  const dt = await page.evaluateHandle((list) => {
    const dt = new DataTransfer();
    for (const f of list) {
      const bin = atob(f.base64);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      dt.items.add(new File([bytes], f.name, { type: f.type }));
    }
    return dt;
  }, payload);
  for (const type of ["dragenter", "dragover", "drop"]) {
    await page.dispatchEvent(selector, type, { dataTransfer: dt });
  }
  await dt.dispose();
}

/**
 * The bridge call a request of the page makes: { op, args } from its JSON
 * body, or for a file sent as it is (a Blob body, which the browser does not
 * show), op and the arguments before the file from its address, with `file`
 * set; null for any other request.
 */
export function callOf(request) {
  const url = new URL(request.url());
  if (url.pathname !== "/api/call") return null;
  if (url.searchParams.has("op")) {
    return { op: url.searchParams.get("op"), args: JSON.parse(url.searchParams.get("args") ?? "[]"), file: true };
  }
  try {
    const call = JSON.parse(request.postData() ?? "");
    return { op: call.op, args: call.args ?? [], file: false };
  } catch {
    return null;
  }
}

/** Saves a screenshot under the output folder and returns its path. */
export async function screenshot(page, name) {
  await mkdir(outDir, { recursive: true });
  const path = join(outDir, name);
  await page.screenshot({ path, fullPage: false });
  return path;
}

/**
 * Polls `check` (async, true when done) until it holds or `timeout` ms pass;
 * returns whether it held. For what the page shows a frame or a low-priority
 * render after the action that causes it.
 */
export async function until(check, timeout = 10_000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return true;
    if (Date.now() > end) return false;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/** The text of `locator` once it matches `pattern` (a RegExp or the exact text), else the last text seen. */
export async function textWhen(locator, pattern, timeout = 10_000) {
  let text = "";
  await until(async () => {
    text = await locator.innerText();
    return typeof pattern === "string" ? text === pattern : pattern.test(text);
  }, timeout);
  return text;
}

const axeSource = readFile(require.resolve("axe-core/axe.min.js"), "utf8");

/**
 * Runs axe-core's WCAG 2.1 A and AA rules on what the page shows now and
 * returns the violations as lines (rule, impact, and the elements with their
 * summary), empty when there are none. Hidden tabs are left out by axe itself.
 */
export async function axeViolations(page) {
  if (!(await page.evaluate(() => "axe" in window))) {
    // The page's content security policy refuses inline scripts, so axe goes
    // in through the browser's debugging protocol, which the policy does not govern.
    const cdp = await page.context().newCDPSession(page);
    const loaded = await cdp.send("Runtime.evaluate", { expression: await axeSource });
    await cdp.detach();
    if (loaded.exceptionDetails) throw new Error("axe-core did not load: " + loaded.exceptionDetails.text);
  }
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
      resultTypes: ["violations"],
    });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => n.target.join(" ") + " :: " + (n.failureSummary ?? "").replace(/\s+/g, " ")),
    }));
  });
  return violations.flatMap((v) => [`${v.id} (${v.impact}), ${v.nodes.length} element(s):`, ...v.nodes.slice(0, 8).map((n) => "  " + n)]);
}
