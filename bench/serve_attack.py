#!/usr/bin/env python3
"""`inkhaven serve` under a hostile local process: peak memory and answer times.

Starts `inkhaven serve` on a temporary settings file and data folder and, one
after the other (the peak resident memory, VmHWM, is reset between them through
/proc/PID/clear_refs):

  bomb      a gzip body that inflates to 2 GB, POSTed to a page path
  bombs3    three of them at once
  plain     400 MB uncompressed to a page path; VmRSS after it too
  upload    one PreparePPFData call with the token and a body of --upload-mb MB
  uploads   --uploads of those calls at once (how many were let in, how many refused)
  slow      the answer time of GetAppState while --slow sockets send their
            headers one line every 2 s (a dropped one is opened again at once)
  files     PreparePPFFile on /dev/zero, on a FIFO nobody writes and on a
            sparse file of 300 MB: each answer, its time, and the peak after all

  bench/serve_attack.py build/shell/inkhaven [--upload-mb 200] [--uploads 16] [--slow 50]
                                            [--only bomb,bombs3,plain,upload,uploads,slow,files]
"""
import argparse
import base64
import json
import os
import socket
import statistics
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_memory import Server, status_kb  # noqa: E402


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def mb(kb):
    return f"{kb / 1024:.0f} MB"


class Raw:
    """A connection that sends what it is given; answer() reads the status line."""

    def __init__(self, port, timeout=120):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.settimeout(timeout)

    def send(self, data):
        try:
            self.sock.sendall(data)
            return True
        except OSError:
            return False

    def answer(self):
        got = b""
        try:
            while b"\r\n\r\n" not in got:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
        line = got.split(b"\r\n", 1)[0].decode(errors="replace")
        return line.split(" ", 2)[1] if line.startswith("HTTP/") else "none"

    def close(self):
        self.sock.close()


def post(server, path, body, headers, timeout=120):
    """Sends head and body (the body in a thread, so that an early answer is read) and returns the status and seconds."""
    port = int(server.base.rsplit(":", 1)[1])
    head = f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: {len(body)}\r\n"
    head += "".join(f"{k}: {v}\r\n" for k, v in headers.items()) + "\r\n"
    conn = Raw(port, timeout)
    t0 = time.perf_counter()
    conn.send(head.encode())
    sender = threading.Thread(target=conn.send, args=(body,))
    sender.start()
    status = conn.answer()
    seconds = time.perf_counter() - t0
    conn.sock.shutdown(socket.SHUT_RDWR)
    sender.join()
    conn.close()
    return status, seconds


def call(server, op, timeout):
    """GetAppState and the like with a time limit of its own; raises when unanswered or failed."""
    req = urllib.request.Request(server.base + "/api/call", data=json.dumps({"op": op, "args": []}).encode(),
                                 method="POST", headers={"Content-Type": "application/json",
                                                         "X-Inkhaven-Token": server.token})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        answer = json.load(r)
    if "error" in answer:
        raise RuntimeError(answer["error"])
    return answer["result"]


def gzip_bomb(inflated):
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = b"\0" * (16 << 20)
    out = [z.compress(block) for _ in range(inflated // len(block))]
    out.append(z.flush())
    return b"".join(out)


def bomb(server, pid, args):
    body = gzip_bomb(2 << 30)
    reset_peak(pid)
    status, secs = post(server, "/whatever", body, {"Content-Encoding": "gzip"})
    print(f"bomb    {len(body) / 1e6:.1f} MB gzip -> 2 GB to /whatever: {status} in {secs:.2f} s; "
          f"VmHWM {mb(status_kb(pid, 'VmHWM'))}")


def bombs3(server, pid, args):
    body = gzip_bomb(2 << 30)
    reset_peak(pid)
    results = at_once(3, lambda: post(server, "/whatever", body, {"Content-Encoding": "gzip"}))
    print(f"bombs3  three at once: {sorted(r[0] for r in results)} within {max(r[1] for r in results):.2f} s; "
          f"VmHWM {mb(status_kb(pid, 'VmHWM'))}")


def plain(server, pid, args):
    body = b"a" * (400 << 20)
    reset_peak(pid)
    status, secs = post(server, "/whatever", body, {})
    time.sleep(0.5)
    print(f"plain   400 MB to /whatever: {status} in {secs:.2f} s; VmHWM {mb(status_kb(pid, 'VmHWM'))}, "
          f"VmRSS after {mb(status_kb(pid, 'VmRSS'))}")


def upload_body(args):
    raw = os.urandom(args.upload_mb * 3 // 4 << 20)
    return json.dumps({"op": "PreparePPFData", "args": ["big.ppf", base64.b64encode(raw).decode()]}).encode()


def upload(server, pid, args):
    body = upload_body(args)
    call(server, "GetAppState", 30)
    rss0 = status_kb(pid, "VmRSS")
    reset_peak(pid)
    status, secs = post(server, "/api/call", body, token_headers(server))
    peak = status_kb(pid, "VmHWM")
    print(f"upload  one PreparePPFData of {len(body) / 1e6:.0f} MB: {status} in {secs:.2f} s; "
          f"VmHWM {mb(peak)}, {(peak - rss0) / (len(body) / 1024):.1f}x the body above the {mb(rss0)} before")


def uploads(server, pid, args):
    body = upload_body(args)
    reset_peak(pid)
    results = at_once(args.uploads, lambda: post(server, "/api/call", body, token_headers(server)))
    counts = {s: sum(1 for r in results if r[0] == s) for s in sorted({r[0] for r in results})}
    print(f"uploads {args.uploads} at once: statuses {counts} within {max(r[1] for r in results):.2f} s; "
          f"VmHWM {mb(status_kb(pid, 'VmHWM'))}")


def slow(server, pid, args):
    port = int(server.base.rsplit(":", 1)[1])
    stop = threading.Event()
    opened = [0]

    def slow_socket():
        while not stop.is_set():
            try:
                conn = Raw(port, 5)
                opened[0] += 1
                if conn.send(f"POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode()):
                    n = 0
                    while not stop.wait(2.0):
                        n += 1
                        if not conn.send(f"X-Slow-{n}: 1\r\n".encode()):
                            break
                conn.close()
            except OSError:
                time.sleep(0.05)

    threads = [threading.Thread(target=slow_socket, daemon=True) for _ in range(args.slow)]
    for t in threads:
        t.start()
    time.sleep(3)
    times, failed = [], 0
    for _ in range(args.calls):
        t0 = time.perf_counter()
        try:
            call(server, "GetAppState", 30)
            times.append(time.perf_counter() - t0)
        except Exception:  # noqa: BLE001 - a refused or unanswered call is what is counted
            failed += 1
        time.sleep(0.5)
    stop.set()
    if times:
        print(f"slow    {args.slow} slow sockets ({opened[0]} opened in all): GetAppState median "
              f"{statistics.median(times) * 1000:.1f} ms, max {max(times) * 1000:.1f} ms, "
              f"{failed} of {args.calls} unanswered")
    else:
        print(f"slow    {args.slow} slow sockets: all {args.calls} calls unanswered")


def files(server, pid, args):
    work = tempfile.mkdtemp(prefix="inkhaven-files-")
    fifo = os.path.join(work, "pipe.ppf")
    os.mkfifo(fifo)
    sparse = os.path.join(work, "huge.ppf")
    with open(sparse, "wb") as f:
        f.truncate(300 << 20)
    rss0 = status_kb(pid, "VmRSS")
    reset_peak(pid)
    for path in ("/dev/zero", fifo, sparse):
        req = urllib.request.Request(server.base + "/api/call", method="POST", headers=token_headers(server),
                                     data=json.dumps({"op": "PreparePPFFile", "args": [path]}).encode())
        t0 = time.perf_counter()
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                answer = json.load(r)
            said = answer.get("error", "ok")
        except Exception as e:  # noqa: BLE001 - an unanswered call is what is shown
            said = f"no answer: {e}"
        print(f"files   PreparePPFFile {os.path.basename(path)}: {said!r} in {time.perf_counter() - t0:.2f} s")
    print(f"files   VmHWM {mb(status_kb(pid, 'VmHWM'))} after all three, VmRSS {mb(rss0)} before them")
    os.unlink(fifo)
    os.unlink(sparse)
    os.rmdir(work)


def at_once(n, fn):
    results = []
    threads = [threading.Thread(target=lambda: results.append(fn())) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def token_headers(server):
    return {"X-Inkhaven-Token": server.token, "Content-Type": "application/json"}


SECTIONS = {"bomb": bomb, "bombs3": bombs3, "plain": plain, "upload": upload, "uploads": uploads, "slow": slow,
            "files": files}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("inkhaven")
    ap.add_argument("--upload-mb", type=int, default=200)
    ap.add_argument("--uploads", type=int, default=16)
    ap.add_argument("--slow", type=int, default=50)
    ap.add_argument("--calls", type=int, default=20)
    ap.add_argument("--only", default=",".join(SECTIONS), help="the sections to run, separated by commas")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="inkhaven-attack-") as work:
        server = Server(args.inkhaven, work)
        pid = server.proc.pid
        try:
            call(server, "GetAppState", 30)
            print(f"start: VmRSS {mb(status_kb(pid, 'VmRSS'))}, VmHWM {mb(status_kb(pid, 'VmHWM'))}")
            for name in args.only.split(","):
                SECTIONS[name](server, pid, args)
        finally:
            server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
