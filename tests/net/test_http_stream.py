#!/usr/bin/env python3
"""Bodies streamed through kiv:http with real peers on loopback: a Node
server sends large bodies that kiv writes to a file, or passes on as a
proxy to curl, and takes large uploads from curl through a kiv proxy, with the peak memory of the kiv process measured (a larger
body must not raise it by anything like the body's size); and a body
nobody reads lets kiv end, closing its connection."""
import os
import queue
import subprocess
import threading
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

NET_DIR = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(NET_DIR, "stream_tool.mjs")
c = kivtest.Checks(show=lambda d: repr(d)[:600])
MB = 1 << 20
SMALL, LARGE = 64 * MB, 320 * MB
BLOCK = bytes((i * 7 + 3) & 255 for i in range(65536))
# The sanitizer's quarantine would hold freed chunks for a while and hide
# what the runtime itself keeps.
ENV = dict(os.environ)
if ENV.get("KIV_SANITIZED"):
    ENV["ASAN_OPTIONS"] = ENV.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"


def pattern_ok(path, size):
    if os.path.getsize(path) != size:
        return False
    with open(path, "rb") as f:
        while True:
            b = f.read(len(BLOCK))
            if not b:
                return True
            if b != BLOCK[:len(b)]:
                return False


def peak_kb(argv, after_start=None, timeout=60):
    """Runs kiv with argv; its stdout, exit status and peak resident KiB."""
    p = subprocess.Popen([kivtest.kiv(), *argv], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
    extra = after_start(p) if after_start else None
    deadline = time.time() + timeout
    while True:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid:
            break
        if time.time() > deadline:
            p.kill()
            pid, status, usage = os.wait4(p.pid, 0)
            break
        time.sleep(0.02)
    p.returncode = os.waitstatus_to_exitcode(status)
    out, err = p.stdout.read().decode(), p.stderr.read().decode()
    return out, err, p.returncode, usage.ru_maxrss, extra


def download(port, size, path):
    out, err, code, kb, _ = peak_kb([TOOL, "download", "http://127.0.0.1:%d/size/%d" % (port, size), path])
    ok = code == 0 and out.split() == ["200", str(size)] and pattern_ok(path, size)
    return ok, kb, (code, out, err[-300:])


def proxied(port, size, path):
    def fetch_through(p):
        proxy_port = int(p.stdout.readline())
        r = subprocess.run(["curl", "-sS", "-o", path, "-w", "%{http_code}", "http://127.0.0.1:%d/" % proxy_port],
                           capture_output=True, timeout=60)
        return r.stdout.decode()
    out, err, code, kb, status = peak_kb([TOOL, "proxy", "http://127.0.0.1:%d/size/%d" % (port, size)], fetch_through)
    ok = code == 0 and status == "200" and pattern_ok(path, size)
    return ok, kb, (code, status, err[-300:])


def uploaded(port, size, path):
    with open(path, "wb") as f:
        for _ in range(size // len(BLOCK)):
            f.write(BLOCK)

    def post_through(p):
        proxy_port = int(p.stdout.readline())
        r = subprocess.run(["curl", "-sS", "-X", "POST", "-T", path, "http://127.0.0.1:%d/" % proxy_port],
                           capture_output=True, timeout=60)
        return r.stdout.decode()
    out, err, code, kb, answer = peak_kb([TOOL, "upload", "http://127.0.0.1:%d/count" % port], post_through)
    return code == 0 and answer == str(size), kb, (code, answer, err[-300:])


def main():
    node = subprocess.Popen(["node", os.path.join(NET_DIR, "stream_peer.js")], stdout=subprocess.PIPE, text=True)
    try:
        port = int(node.stdout.readline())
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line.strip()) for line in node.stdout], daemon=True).start()
        with kivtest.scratch() as tmp:
            path = os.path.join(tmp, "body.bin")
            for name, run in [("written to a file", download), ("passed on by a proxy", proxied),
                              ("uploaded through a proxy", uploaded)]:
                ok_small, small, detail_small = run(port, SMALL, path)
                ok_large, large, detail_large = run(port, LARGE, path)
                c.check("a body %s arrives whole (%d MiB)" % (name, SMALL // MB), ok_small, detail_small)
                c.check("a body %s arrives whole (%d MiB)" % (name, LARGE // MB), ok_large, detail_large)
                grew = (large - small) / 1024
                print("# %s: peak %.0f MiB for %d MiB, %.0f MiB for %d MiB" % (name, small / 1024, SMALL // MB, large / 1024, LARGE // MB))
                # Holding the body would add the 256 MiB between the two.
                c.check("a body %s is not held: the peak grows by %.0f MiB for 256 MiB more" % (name, grew), grew < 128, (small, large))

        # A body nobody reads: kiv ends once the script is done, and the
        # server sees the connection close.
        start = time.time()
        r = kivtest.run([TOOL, "unread", "http://127.0.0.1:%d/trickle" % port], timeout=30, env=ENV)
        c.check("an unread body lets kiv end", r.returncode == 0 and r.stdout.decode().split() == ["200"],
                (r.returncode, r.stdout, r.stderr[-300:]))
        c.check("an unread body lets kiv end soon", time.time() - start < 20, time.time() - start)
        seen = []
        try:
            while "closed /trickle" not in seen:
                seen.append(lines.get(timeout=10))
        except queue.Empty:
            pass
        c.check("the server sees the unread body's connection close", "closed /trickle" in seen, seen)
    finally:
        node.kill()
        node.wait()
    return c.done()


sys.exit(main())
