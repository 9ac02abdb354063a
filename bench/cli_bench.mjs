// The command line as a script feels it, each program run as a whole process
// (run after `make build`):
//   1. `inkhaven --version`: wall time, peak resident memory, and the shared
//      libraries the program loads at start (any subcommand starts the same way).
//   2. `inkhaven convert --jobs 2` over 40 standard jobs (CMYK, 800 x 1040).
// With several programs given (an older build beside this one), their runs
// alternate, so that both see the same load on the machine.
//
//   node bench/cli_bench.mjs [RUNS] [PROGRAM ...]     (RUNS defaults to 15)
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inkhavenBin } from "../tests/e2e/support.mjs";

const runs = Number(process.argv[2] ?? 15);
const programs = process.argv.length > 3 ? process.argv.slice(3) : [inkhavenBin];
const dir = mkdtempSync(join(tmpdir(), "inkhaven-cli-bench-"));
const jobs = [];
for (let i = 0; i < 40; i++) {
  const file = join(dir, `job${i}.ppf`);
  execFileSync(programs[0], ["make-ppf", file, "--width", "800", "--height", "1040", "--seed", String(i + 1)]);
  jobs.push(file);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// Wall milliseconds and peak resident kilobytes of one run.
function timed(program, args) {
  const t0 = performance.now();
  const r = spawnSync("/usr/bin/time", ["-f", "%M", program, ...args], { encoding: "utf8" });
  const ms = performance.now() - t0;
  if (r.status !== 0) throw new Error(`${program} ${args.join(" ")}: ${r.stderr}`);
  return { ms, kb: Number(r.stderr.trim().split("\n").at(-1)) };
}
function libraries(program) {
  return execFileSync("ldd", [program], { encoding: "utf8" }).split("\n").filter((l) => l.includes("=>")).length;
}

const version = new Map(programs.map((p) => [p, []]));
const convert = new Map(programs.map((p) => [p, []]));
try {
  for (let i = 0; i < runs; i++) {
    for (const p of programs) version.get(p).push(timed(p, ["--version"]));
  }
  for (let i = 0; i < Math.max(3, Math.ceil(runs / 3)); i++) {
    for (const p of programs) {
      const out = join(dir, "dems");
      rmSync(out, { recursive: true, force: true });
      convert.get(p).push(timed(p, ["convert", ...jobs, "--out", out, "--jobs", "2", "--seed", "7"]));
    }
  }
  for (const p of programs) {
    const v = version.get(p);
    const c = convert.get(p);
    console.log(p);
    console.log(
      `  --version: median ${median(v.map((r) => r.ms)).toFixed(1)} ms, ` +
        `peak RSS ${(median(v.map((r) => r.kb)) / 1024).toFixed(1)} MB, ${libraries(p)} shared libraries (goal 15 ms, 12 MB)`,
    );
    console.log(
      `  convert --jobs 2, 40 standard jobs: median ${median(c.map((r) => r.ms)).toFixed(0)} ms ` +
        `(${c.map((r) => r.ms.toFixed(0)).join(", ")}), peak RSS ${(median(c.map((r) => r.kb)) / 1024).toFixed(0)} MB`,
    );
  }
  const load = (await import("node:fs")).readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`machine load average: ${load}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
