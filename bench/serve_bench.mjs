// The HTTP bridge of `inkhaven serve` at a history of years, and a dropped
// job through it (run after `make build`):
//   1. ListJobs(true) over 25,000 simulation jobs: the first call after the
//      program's start, then warm (median of 5, less the median of a trivial
//      call), and the answer's size. The program is started twice: once
//      without a summary index in the data folder, once with the index its
//      first run left.
//   2. ListJobRows(true, ...), the page's list: the whole list, then the
//      changes after a new reading (where the program has it).
//   3. PreparePPFData of the standard 3.3 MB job (CMYK, 800 x 1040) over the
//      bridge, median of 5: as a JSON call with the file in Base64 (the
//      window's form) and as the file's bytes (the page's form over HTTP).
// A call's time runs to its whole answer received; the warm ListJobs is also
// given to its JSON parsed by this client (Node's JSON.parse, not the bridge's work).
// With several programs given (an older build beside this one), their runs
// alternate. The history is written once by bench/make_history and kept in
// INKHAVEN_BENCH_HISTORY (default: a folder in the temporary folder).
//
//   node bench/serve_bench.mjs [JOBS] [PROGRAM ...]     (JOBS defaults to 25000)
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inkhavenBin } from "../tests/e2e/support.mjs";

const jobs = Number(process.argv[2] ?? 25000);
const programs = process.argv.length > 3 ? process.argv.slice(3) : [inkhavenBin];
const makeHistory = process.env.MAKE_HISTORY_BIN || join(inkhavenBin, "../../bench/make_history");
const history = process.env.INKHAVEN_BENCH_HISTORY || join(tmpdir(), `inkhaven-bench-history-${jobs}`);
const simulation = join(history, "simulation");
if (!existsSync(join(history, "complete"))) {
  rmSync(history, { recursive: true, force: true });
  mkdirSync(simulation, { recursive: true });
  const t = Date.now();
  execFileSync(makeHistory, [simulation, String(jobs)], { stdio: "inherit" });
  writeFileSync(join(history, "complete"), "");
  console.log(`wrote ${jobs} jobs in ${((Date.now() - t) / 1000).toFixed(0)} s`);
}
const work = await mkdtemp(join(tmpdir(), "inkhaven-serve-bench-"));
const ppf = join(work, "standard.ppf");
execFileSync(programs[0], ["make-ppf", ppf, "--width", "800", "--height", "1040"]);
const ppfBytes = readFileSync(ppf);
const ppfBase64 = ppfBytes.toString("base64");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function serve(program) {
  const child = spawn(
    program,
    ["serve", "--port", "0", "--data-dir", history, "--settings", join(work, "settings.json")],
    {
      stdio: ["ignore", "pipe", "inherit"],
      env: { ...process.env, HOME: work, XDG_CONFIG_HOME: join(work, "config"), XDG_STATE_HOME: join(work, "state") },
    },
  );
  const url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(out.split("\n")[0].trim());
    });
    child.once("exit", (code) => reject(new Error(`${program} serve ended with ${code}`)));
  });
  const origin = new URL(url).origin;
  const token = new URL(url).searchParams.get("token");
  // Milliseconds until the whole answer is received (ms) and parsed (parsedMs),
  // its size and its result. With `file`, the last argument goes as the body's
  // bytes, as the page sends a dropped file.
  const send = async (op, args, file) => {
    const t0 = performance.now();
    const res = file
      ? await fetch(`${origin}/api/call?op=${encodeURIComponent(op)}&args=${encodeURIComponent(JSON.stringify(args))}`, {
          method: "POST",
          headers: { "Content-Type": "application/octet-stream", "X-Inkhaven-Token": token },
          body: file,
        })
      : await fetch(origin + "/api/call", {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Inkhaven-Token": token },
          body: JSON.stringify({ op, args }),
        });
    const text = await res.text();
    const ms = performance.now() - t0;
    const body = JSON.parse(text);
    const parsedMs = performance.now() - t0;
    if (body.error !== undefined) throw new Error(`${op}: ${body.error}`);
    return { ms, parsedMs, bytes: text.length, result: body.result };
  };
  const call = (op, ...args) => send(op, args);
  const callWithFile = (op, file, ...args) => send(op, args, file);
  const stop = async () => {
    const exited = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    await exited;
  };
  return { call, callWithFile, stop };
}

const figures = new Map(programs.map((p) => [p, []]));
try {
  for (const withIndex of [false, true]) {
    for (const p of programs) {
      if (!withIndex) rmSync(join(simulation, "jobs-index.bin"), { force: true });
      const s = await serve(p);
      const f = { withIndex };
      try {
        f.trivial = [];
        for (let i = 0; i < 3; i++) f.trivial.push((await s.call("GetDefaultSettings")).ms);
        const first = await s.call("ListJobs", true);
        f.first = first.ms;
        f.bytes = first.bytes;
        f.count = first.result.length;
        f.warm = [];
        f.warmParsed = [];
        for (let i = 0; i < 5; i++) {
          const r = await s.call("ListJobs", true);
          f.warm.push(r.ms);
          f.warmParsed.push(r.parsedMs);
        }
        for (let i = 0; i < 5; i++) f.trivial.push((await s.call("GetDefaultSettings")).ms);
        try {
          const all = await s.call("ListJobRows", true, 0, "");
          f.rows = { ms: all.ms, bytes: all.bytes };
          const again = [];
          for (let i = 0; i < 5; i++) again.push(await s.call("ListJobRows", true, all.result.listing, all.result.active));
          f.rowsAgain = { ms: median(again.map((a) => a.ms)), bytes: median(again.map((a) => a.bytes)) };
        } catch (e) {
          if (!/has no method/.test(String(e))) throw e;
        }
        if (withIndex) {
          f.drop = [];
          for (let i = 0; i < 5; i++) f.drop.push((await s.call("PreparePPFData", "standard.ppf", ppfBase64)).ms);
          f.dropFile = [];
          try {
            for (let i = 0; i < 5; i++) f.dropFile.push((await s.callWithFile("PreparePPFData", ppfBytes, "standard.ppf")).ms);
          } catch (e) {
            f.dropFile = null; // an older program without the file form
          }
        }
      } finally {
        await s.stop();
      }
      figures.get(p).push(f);
    }
  }
  for (const p of programs) {
    console.log(p);
    for (const f of figures.get(p)) {
      const trivial = median(f.trivial);
      console.log(
        `  ${f.withIndex ? "started again" : "started without an index"}: ListJobs(true) of ${f.count} jobs, ` +
          `${(f.bytes / 1e6).toFixed(2)} MB: first call ${f.first.toFixed(0)} ms; warm ${(median(f.warm) - trivial).toFixed(0)} ms ` +
          `above a trivial call of ${trivial.toFixed(1)} ms (${f.warm.map((x) => x.toFixed(0)).join(", ")}; ` +
          `parsed ${(median(f.warmParsed) - trivial).toFixed(0)} ms)`,
      );
      if (f.rows) {
        console.log(
          `    ListJobRows: the whole list ${f.rows.ms.toFixed(0)} ms, ${(f.rows.bytes / 1e6).toFixed(2)} MB; ` +
            `again with nothing changed ${f.rowsAgain.ms.toFixed(1)} ms, ${f.rowsAgain.bytes} bytes`,
        );
      }
      if (f.drop) {
        console.log(
          `    PreparePPFData of ${(ppfBase64.length / 1e6).toFixed(1)} MB of Base64: median ${median(f.drop).toFixed(0)} ms ` +
            `(${f.drop.map((x) => x.toFixed(0)).join(", ")})` +
            (f.dropFile ? `; as the file's ${(ppfBytes.length / 1e6).toFixed(1)} MB: median ${median(f.dropFile).toFixed(0)} ms` : ""),
        );
      }
    }
  }
  console.log(`machine load average: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
} finally {
  await rm(work, { recursive: true, force: true });
}
