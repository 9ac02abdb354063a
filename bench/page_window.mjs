// Start-up of the desktop window on a virtual X display (run after `make build`):
// from spawning `inkhaven` until the page has drawn the app state (the program
// prints that moment when INKHAVEN_TRACE_START is set), then the resident
// memory of the window process and of its web processes (resident, and
// proportional: a library shared by the processes counted once). Median of
// RUNS starts. INKHAVEN_BIN names the program (default build/shell/inkhaven).
// The same is measured for bench/webkit_floor.cpp (built beside the program)
// to set the program's memory beside a bare WebKitGTK window's.
// With INKHAVEN_BENCH_SPLIT=N, each start also lists, for each process, the N
// mappings (a library, the heap, anonymous memory) holding most of its
// resident memory, to see where the megabytes are.
//
//   node bench/page_window.mjs [RUNS]
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { mkdtemp, mkdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { inkhavenBin } from "../tests/e2e/support.mjs";

const runs = Number(process.argv[2] ?? 5);
// How long after the painted page the memory is taken (INKHAVEN_BENCH_SETTLE, ms).
const settleMs = Number(process.env.INKHAVEN_BENCH_SETTLE ?? 1500);
const display = ":" + (90 + (process.pid % 500));
const xvfb = spawn("Xvfb", [display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], { stdio: "ignore" });
await new Promise((r) => setTimeout(r, 1000));

// Resident memory (MB) and CPU time (ms) of a process and its descendants, by name.
function tree(rootPid) {
  const procs = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const rss = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${name}/status`, "utf8"));
      let pss = null;
      try {
        pss = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${name}/smaps_rollup`, "utf8"));
      } catch {
        // an older kernel
      }
      procs.push({
        pid: Number(name),
        ppid: Number(fields[1]),
        comm,
        cpu: (Number(fields[11]) + Number(fields[12])) * 10,
        rssMb: rss ? Number(rss[1]) / 1024 : 0,
        pssMb: pss ? Number(pss[1]) / 1024 : NaN,
      });
    } catch {
      // gone meanwhile
    }
  }
  const inTree = new Set([rootPid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of procs) if (!inTree.has(p.pid) && inTree.has(p.ppid)) (inTree.add(p.pid), (grew = true));
  }
  return procs.filter((p) => inTree.has(p.pid));
}

// The `count` mappings of process `pid` with the most resident memory: name, RSS and PSS in MB.
function split(pid, count) {
  const byName = new Map();
  let name = null;
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) {
        name = head[1] || "[anonymous]";
        if (!byName.has(name)) byName.set(name, { rss: 0, pss: 0 });
        continue;
      }
      const m = /^(Rss|Pss):\s+(\d+) kB/.exec(line);
      if (m && name) byName.get(name)[m[1].toLowerCase()] += Number(m[2]) / 1024;
    }
  } catch {
    return [];  // gone meanwhile
  }
  return [...byName].sort((a, b) => b[1].rss - a[1].rss).slice(0, count);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// RUNS starts of `bin`, each measured as described above.
async function measure(bin, label) {
  const results = [];
    for (let i = 0; i < runs; i++) {
      const dir = await mkdtemp(join(tmpdir(), "inkhaven-window-bench-"));
      await mkdir(join(dir, "data"));
      const t0 = performance.now();
      const child = spawn(bin, ["--data-dir", join(dir, "data"), "--settings", join(dir, "settings.json")], {
        stdio: ["ignore", "ignore", "pipe"],
        env: {
          ...process.env,
          DISPLAY: display,
          WAYLAND_DISPLAY: "",
          INKHAVEN_TRACE_START: "1",
          HOME: dir,
          XDG_CONFIG_HOME: join(dir, "config"),
          XDG_STATE_HOME: join(dir, "state"),
          XDG_CACHE_HOME: join(dir, "cache"),
          XDG_DATA_HOME: join(dir, "share"),
        },
      });
      const inside = await new Promise((resolve, reject) => {
        let err = "";
        const timer = setTimeout(() => reject(new Error("no painted page in 30 s\n" + err)), 30_000);
        child.stderr.on("data", (d) => {
          err += d;
          const m = /painted (\d+) ms after/.exec(err);
          if (m) {
            clearTimeout(timer);
            resolve(Number(m[1]));
          }
        });
        child.once("exit", (code) => reject(new Error("inkhaven ended with " + code + "\n" + err)));
      });
      const wall = performance.now() - t0;
      // Let the page settle, then take the memory.
      await new Promise((r) => setTimeout(r, settleMs));
      const procs = tree(child.pid);
      const own = procs.find((p) => p.pid === child.pid);
      const web = procs.filter((p) => p.comm.startsWith("WebKitWebProces"));
      const net = procs.filter((p) => p.comm.startsWith("WebKitNetworkPr"));
      const sum = (ps, f) => ps.reduce((s, p) => s + p[f], 0);
      results.push({
        wall,
        inside,
        cpu: sum(procs, "cpu"),
        rss: own?.rssMb ?? NaN,
        webRss: sum(web, "rssMb"),
        netRss: sum(net, "rssMb"),
        allRss: sum(procs, "rssMb"),
        allPss: sum(procs, "pssMb"),
      });
      const r = results.at(-1);
      console.log(
        `${label} start ${i + 1}: process start to painted page ${wall.toFixed(0)} ms (the program's own figure ${inside} ms); ` +
          `CPU of all its processes by then + ${settleMs / 1000} s ${r.cpu} ms; RSS window ${r.rss.toFixed(0)} MB, ` +
          `web process ${r.webRss.toFixed(0)} MB, network process ${r.netRss.toFixed(0)} MB; ` +
          `all processes RSS ${r.allRss.toFixed(0)} MB, PSS ${r.allPss.toFixed(0)} MB`,
      );
      const splitCount = Number(process.env.INKHAVEN_BENCH_SPLIT ?? 0);
      for (const p of splitCount > 0 ? procs : []) {
        console.log(`  ${p.comm} (${p.pid}): RSS ${p.rssMb.toFixed(0)} MB, PSS ${p.pssMb.toFixed(0)} MB`);
        for (const [what, m] of split(p.pid, splitCount)) {
          console.log(`    ${m.rss.toFixed(1).padStart(6)} MB RSS ${m.pss.toFixed(1).padStart(6)} MB PSS  ${what}`);
        }
      }
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await Promise.race([exited, new Promise((r) => setTimeout(r, 10_000))]);
      await rm(dir, { recursive: true, force: true });
    }
  return results;
}

// The same figures for a WebKitGTK window showing one line (bench/webkit_floor.cpp),
// when it is built: what no page can go below on this computer.
const floorBin = process.env.INKHAVEN_FLOOR_BIN ?? join(dirname(inkhavenBin), "webkit_floor");

function report(label, results, goals) {
  const m = (f) => median(results.map(f)).toFixed(0);
  console.log(
    `${label}, median of ${results.length}: process start to painted page ${m((r) => r.wall)} ms` +
      `${goals ? " (goal 1000 ms or less)" : ""}; CPU ${m((r) => r.cpu)} ms; RSS window ${m((r) => r.rss)} MB, ` +
      `web process ${m((r) => r.webRss)} MB, network process ${m((r) => r.netRss)} MB, ` +
      `all ${m((r) => r.allRss)} MB${goals ? " (goal 300 MB or less)" : ""}; ` +
      `PSS of all (shared pages counted once) ${m((r) => r.allPss)} MB`,
  );
}

try {
  const program = await measure(inkhavenBin, "inkhaven");
  const floor = existsSync(floorBin) ? await measure(floorBin, "one-line page") : null;
  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`machine load average: ${load}`);
  if (floor) report("WebKitGTK window with a one-line page (bench/webkit_floor.cpp)", floor, false);
  report("inkhaven", program, true);
  if (floor) {
    const above = (f) => (median(program.map(f)) - median(floor.map(f))).toFixed(0);
    console.log(
      `inkhaven above the one-line page: RSS window ${above((r) => r.rss)} MB, ` +
        `web process ${above((r) => r.webRss)} MB, network process ${above((r) => r.netRss)} MB, ` +
        `all ${above((r) => r.allRss)} MB; PSS ${above((r) => r.allPss)} MB`,
    );
  }
} finally {
  xvfb.kill("SIGTERM");
}
