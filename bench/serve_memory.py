#!/usr/bin/env python3
"""Resident memory of `inkhaven serve` over a day of preparations.

Starts `inkhaven serve` on a temporary settings file and data folder, connects
the simulated press, and drops the standard job (CMYK, 800 x 1040, as the page
sends it: Base64) again and again, sending every fifth one. Reports VmRSS of
the server after start and after given numbers of preparations, its peak
(VmHWM), and the median wall and CPU time of one preparation as the client
saw it. Exits non-zero when a call fails.

  bench/serve_memory.py build/shell/inkhaven [--preparations 140] [--send-every 5]
"""
import argparse
import base64
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


class Server:
    def __init__(self, binary, workdir):
        settings = os.path.join(workdir, "settings.json")
        with open(settings, "w") as f:
            json.dump({"dataDir": os.path.join(workdir, "data"), "pollSeconds": 600, "keepPpf": True}, f)
        self.proc = subprocess.Popen([binary, "serve", "--settings", settings, "--port", "0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        url = urllib.parse.urlparse(self.proc.stdout.readline().strip())
        self.base = f"{url.scheme}://{url.netloc}"
        self.token = urllib.parse.parse_qs(url.query)["token"][0]

    def call(self, op, *args):
        body = json.dumps({"op": op, "args": list(args)}).encode()
        req = urllib.request.Request(self.base + "/api/call", data=body, method="POST",
                                     headers={"Content-Type": "application/json", "X-Inkhaven-Token": self.token})
        with urllib.request.urlopen(req, timeout=120) as r:
            answer = json.load(r)
        if "error" in answer:
            raise RuntimeError(f"{op}: {answer['error']}")
        return answer["result"]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("inkhaven")
    ap.add_argument("--preparations", type=int, default=140)
    ap.add_argument("--send-every", type=int, default=5)
    ap.add_argument("--report-at", default="5,10,20,40,60,100,140")
    args = ap.parse_args()
    report_at = {int(n) for n in args.report_at.split(",")}

    with tempfile.TemporaryDirectory(prefix="inkhaven-mem-") as work:
        ppf = os.path.join(work, "standard.ppf")
        subprocess.run([args.inkhaven, "make-ppf", ppf, "--width", "800", "--height", "1040"], check=True,
                       stdout=subprocess.DEVNULL)
        data = base64.b64encode(open(ppf, "rb").read()).decode()
        server = Server(args.inkhaven, work)
        pid = server.proc.pid
        try:
            print(f"PPF {os.path.getsize(ppf) / 1e6:.1f} MB; start: VmRSS {status_kb(pid, 'VmRSS') / 1024:.0f} MB")
            server.call("Connect", "", True)
            wall, cpu = [], []
            rss = {}
            for n in range(1, args.preparations + 1):
                c0, t0 = cpu_seconds(pid), time.perf_counter()
                prepared = server.call("PreparePPFData", "standard.ppf", data)
                wall.append(time.perf_counter() - t0)
                cpu.append(cpu_seconds(pid) - c0)
                if args.send_every and n % args.send_every == 0:
                    keys = [u["planned"] for u in prepared["units"]]
                    sent = server.call("SendToMachine", {"preparedId": prepared["id"], "keys": keys})
                    if sent.get("status") != "sent":
                        raise RuntimeError(f"send {n}: {sent}")
                if n in report_at:
                    rss[n] = status_kb(pid, "VmRSS") / 1024
                    print(f"after {n:4d} preparations: VmRSS {rss[n]:6.0f} MB")
            print(f"peak VmHWM {status_kb(pid, 'VmHWM') / 1024:.0f} MB")
            print(f"one preparation through HTTP: median wall {statistics.median(wall) * 1000:.1f} ms, "
                  f"median server CPU {statistics.median(cpu) * 1000:.0f} ms (clock ticks of 10 ms)")
            marks = sorted(rss)
            if len(marks) >= 2:
                first = 40 if 40 in rss else marks[0]
                print(f"growth from {first} to {marks[-1]} preparations: {rss[marks[-1]] - rss[first]:+.0f} MB")
        finally:
            server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
