#!/usr/bin/env python3
"""Load and faults: examples/echo-server.js on one Selector serves 1,000
concurrent loopback connections from this client while other clients reset
their connections mid-transfer; every byte of every good connection must
come back unchanged."""
import os
import re
import resource
import selectors
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

KIV = os.environ["KIV"]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GOOD = 1000
RESETTERS = 100
PAYLOAD = 48 * 1024


class Conn:
    def __init__(self, index, reset_after):
        self.index = index
        self.reset_after = reset_after  # None: a good client
        self.data = os.urandom(PAYLOAD)
        self.sent = 0
        self.back = bytearray()
        self.done = False
        self.sock = socket.socket()
        self.sock.setblocking(False)
        self.sock.connect_ex(("127.0.0.1", PORT))


def main():
    global PORT
    # Two descriptors per connection on the server side plus the client's.
    need = 4 * (GOOD + RESETTERS) + 256
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))
    PORT = kivtest.free_port()
    total = GOOD + RESETTERS
    scratch = tempfile.TemporaryDirectory(prefix="kiv-load-")
    server = subprocess.Popen([KIV, os.path.join(ROOT, "examples", "echo-server.js"), str(PORT), str(total), "4096"],
                              cwd=scratch.name, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = server.stdout.readline()
    if "echo server" not in first:
        print("server did not start:", first, server.stderr.read())
        return 1

    sel = selectors.DefaultSelector()
    conns = []
    t0 = time.monotonic()
    for i in range(total):
        # Every eleventh client resets after part of its data went out.
        reset_after = (PAYLOAD // 3 + 97 * i) if i % 11 == 5 and sum(c.reset_after is not None for c in conns) < RESETTERS else None
        c = Conn(i, reset_after)
        conns.append(c)
        sel.register(c.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, c)
    good = [c for c in conns if c.reset_after is None]
    resetters = [c for c in conns if c.reset_after is not None]
    remaining = len(conns)
    deadline = time.monotonic() + 120
    peak_open = 0
    while remaining and time.monotonic() < deadline:
        peak_open = max(peak_open, remaining)
        for key, events in sel.select(timeout=5):
            c = key.data
            if c.done:
                continue
            try:
                if events & selectors.EVENT_WRITE and c.sent < len(c.data):
                    limit = c.reset_after if c.reset_after is not None else len(c.data)
                    n = c.sock.send(c.data[c.sent:min(limit, c.sent + 16384)])
                    c.sent += n
                    if c.reset_after is not None and c.sent >= c.reset_after:
                        # SO_LINGER 0: close sends a reset instead of a FIN.
                        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        sel.unregister(c.sock)
                        c.sock.close()
                        c.done = True
                        remaining -= 1
                        continue
                    if c.sent == len(c.data):
                        sel.modify(c.sock, selectors.EVENT_READ, c)
                if events & selectors.EVENT_READ:
                    chunk = c.sock.recv(65536)
                    if not chunk:
                        raise ConnectionError("server closed early after %d bytes" % len(c.back))
                    c.back += chunk
                    if len(c.back) >= len(c.data):
                        sel.unregister(c.sock)
                        c.sock.close()
                        c.done = True
                        remaining -= 1
            except BlockingIOError:
                pass
    elapsed = time.monotonic() - t0
    try:
        out, err = server.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        server.kill()
        out, err = server.communicate()
    sys.stdout.write(first + out)
    sys.stderr.write(err)
    scratch.cleanup()

    failures = []
    if remaining:
        failures.append("%d connections unfinished after 120 s" % remaining)
    bad = [c.index for c in good if bytes(c.back) != c.data]
    if bad:
        failures.append("%d good connections got other bytes back (first: %s)" % (len(bad), bad[:5]))
    if server.returncode != 0:
        failures.append("server exited with %s" % server.returncode)
    m = re.search(r"^served (\{.*\})$", out, re.M)
    if not m:
        failures.append("no server summary")
    else:
        import json
        stats = json.loads(m.group(1))
        if stats["accepted"] != total or stats["ended"] != total:
            failures.append("server accepted %d, ended %d of %d" % (stats["accepted"], stats["ended"], total))
        if stats["peak"] < GOOD // 2:
            failures.append("only %d connections were open at once" % stats["peak"])
        print("figures: %d good + %d resetting connections, %d concurrently open at the server, "
              "%.2f s, %.1f MiB echoed (%.1f MiB/s), %d dropped by resets"
              % (len(good), len(resetters), stats["peak"], elapsed, stats["bytes"] / 2**20,
                 stats["bytes"] / 2**20 / elapsed, stats["dropped"]))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
