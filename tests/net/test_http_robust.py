#!/usr/bin/env python3
"""The HTTP server under hostile and heavy use on loopback: a table of
malformed requests, 1,000 concurrent keep-alive clients of which a tenth
reset mid-request, slow clients, idle limits and a graceful close."""
import asyncio
import os
import random
import socket
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpkit import SANITIZED, Checks, Server, pattern, request  # noqa: E402

c = Checks()
H = b"Host: x\r\n"

# Each row: raw request, the status it must get (0: a close without an answer
# is accepted too).
MALFORMED = [
    (b"GARBAGE\r\n\r\n", 400),
    (b"GET / HTTP/1.1\nHost: x\n\n", 400),
    (b"GET / HTTP/1.1\r\n" + H + b"X: " + b"a" * 40000 + b"\r\n\r\n", 431),
    (b"POST /echo HTTP/1.1\r\n" + H + b"Content-Length: -5\r\n\r\n", 400),
    (b"POST /echo HTTP/1.1\r\n" + H + b"Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400),
    (b"POST /echo HTTP/1.1\r\n" + H + b"Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400),
    (b"POST /echo HTTP/1.1\r\n" + H + b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /x HTTP/1.1\r\n\r\n", 400),
    (b"POST /echo HTTP/1.1\r\n" + H + b"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n", 400),
    (b"POST /echo HTTP/1.1\r\n" + H + b"Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", 400),
    (b"POST /echo HTTP/1.1\r\n" + H + b"Transfer-Encoding: chunked\r\n\r\n-1\r\n\r\n", 400),
    (b"POST /echo HTTP/1.1\r\n" + H + b"Transfer-Encoding: chunked\r\n\r\nffffffffff\r\n", 400),
    (b"POST /echo HTTP/1.1\r\n" + H + b"Content-Length: 999999999999\r\n\r\n", 413),
    (b"GET /\x00 HTTP/1.1\r\n" + H + b"\r\n", 400),
    (b"GET / HTTP/1.1\r\n" + H + b"X: a\x00b\r\n\r\n", 400),
    (b"GET /../secret.txt HTTP/1.1\r\n" + H + b"Connection: close\r\n\r\n", 400),
    (b"GET /%2e%2e/secret.txt HTTP/1.1\r\n" + H + b"Connection: close\r\n\r\n", 400),
    (b"GET /%2E%2E%2Fsecret.txt HTTP/1.1\r\n" + H + b"Connection: close\r\n\r\n", 400),
    (b"GET /sub/..%2f..%2fsecret.txt HTTP/1.1\r\n" + H + b"Connection: close\r\n\r\n", 400),
    (b"GET http://x/../secret.txt HTTP/1.1\r\n" + H + b"Connection: close\r\n\r\n", 400),
    (b"GET //etc/passwd HTTP/1.1\r\n" + H + b"Connection: close\r\n\r\n", 404),
    (b"GET /etc/passwd HTTP/1.1\r\n" + H + b"Connection: close\r\n\r\n", 404),
    (b"GET secret.txt HTTP/1.1\r\n" + H + b"\r\n", 400),
    (b"GET / HTTP/1.1\r\n\r\n", 400),
    (b"GET / HTTP/3.0\r\n" + H + b"\r\n", 505),
    (b"GET / HTTP/1.1\r\n" + H + b"Expect: teapot\r\n\r\n", 417),
    (b"BREW / HTTP/1.1\r\n" + H + b"Connection: close\r\n\r\n", 405),
    (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + bytes(range(64)), 400),
]


def status_of(out):
    if out.startswith(b"HTTP/1.1 "):
        return int(out[9:12])
    return 0


def malformed_checks(port):
    for i, (raw, want) in enumerate(MALFORMED):
        out = request(port, raw, timeout=5)
        got = status_of(out)
        c.check("malformed [%d] %r" % (i, raw[:40]), got == want or (want == 0 and got == 0), "got %r" % out[:120])
        c.check("malformed [%d] leaks no file outside the root" % i, b"SECRET" not in out and b"root:" not in out)
    # After all of them, a good request on a fresh connection still works.
    c.check("serving after the malformed table", request(port, b"GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            .endswith(b"Hello, world!"))


HELLO = b"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"
BIG = b"GET /big HTTP/1.1\r\nHost: x\r\n\r\n"
BIG_BODY = pattern(1 << 20)


async def read_one(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    return head, await reader.readexactly(length)


async def client(port, index, rounds, rng, results):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    resets = index % 10 == 0
    try:
        for r in range(rounds):
            if resets and r == rounds // 2:
                # Half a request, then a reset (linger 0 sends RST).
                writer.write(b"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly part")
                await writer.drain()
                sock = writer.get_extra_info("socket")
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                writer.transport.abort()
                results["reset"] += 1
                return
            big = rng.random() < 0.05
            writer.write(BIG if big else HELLO)
            await writer.drain()
            head, body = await read_one(reader)
            good = head.startswith(b"HTTP/1.1 200 OK") and body == (BIG_BODY if big else b"Hello, world!")
            results["good" if good else "bad"] += 1
    except (ConnectionError, asyncio.IncompleteReadError) as e:
        results["errors"].append(repr(e))
    finally:
        writer.close()


async def crowd(port, n, rounds, seed):
    rng = random.Random(seed)
    results = {"good": 0, "bad": 0, "reset": 0, "errors": []}
    # Connections open in waves so the listen backlog is never the limit.
    tasks = []
    for i in range(n):
        tasks.append(asyncio.create_task(client(port, i, rounds, rng, results)))
        if i % 100 == 99:
            await asyncio.sleep(0.01)
    await asyncio.gather(*tasks)
    return results


def crowd_checks(server):
    n = 1000
    rounds = 4
    # The engine's heap and malloc's arenas settle after a few crowds; the
    # start is the highest of the settled figures, each after a collection.
    # (Under the sanitizer memory is not judged, so one crowd warms up.)
    settled = []
    seeds = (1,) if SANITIZED else (10, 11, 12, 13, 14, 15, 16, 17, 18, 1)
    for i, seed in enumerate(seeds):
        warm = asyncio.run(crowd(server.port, n, rounds, seed))
        c.check("warm-up crowd %d served" % seed, warm["bad"] == 0 and not warm["errors"], warm)
        if i >= len(seeds) - 3:
            time.sleep(0.3)
            settled.append(collect(server.port))
    start = max(settled)
    t0 = time.time()
    res = asyncio.run(crowd(server.port, n, rounds, 2))
    took = time.time() - t0
    expect_good = sum(rounds if i % 10 else rounds // 2 for i in range(n))
    c.check("1000 keep-alive clients: every good response byte-exact", res["good"] == expect_good and res["bad"] == 0
            and not res["errors"], "%r in %.1f s" % ({k: v if k != "errors" else v[:3] for k, v in res.items()}, took))
    c.check("a tenth of them reset mid-request", res["reset"] == n // 10, res["reset"])
    c.check("serving after the resets", request(server.port, b"GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            .endswith(b"Hello, world!"))
    for seed in (3, 4):
        more = asyncio.run(crowd(server.port, n, rounds, seed))
        c.check("crowd %d served" % seed, more["bad"] == 0 and not more["errors"], more)
    time.sleep(1.0)
    end = collect(server.port)
    print("allocated after warm-up %d KiB, after the storms %d KiB (resident %d KiB)"
          % (start, end, server.rss_kib()))
    # The sanitizer's allocator keeps freed blocks in quarantine on purpose:
    # there the figure says nothing about the server. (The resident set is
    # not judged: it keeps freed pages, more of them the more connections
    # a busy machine let pile up at once.)
    if not SANITIZED:
        c.check("allocated memory back within 10 %% of its start (%d KiB -> %d KiB)" % (start, end),
                end <= start * 1.10, "%d -> %d" % (start, end))


def collect(port):
    """The server's allocated KiB after a full collection."""
    reply = request(port, b"GET /gc HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    return int(reply.rsplit(b"collected ", 1)[1]) // 1024


def slow_checks(port, headers_timeout):
    """Slow clients send a byte every 100 ms: they hit the head deadline and get
    408, and fast clients meanwhile are served at once."""
    slow = []
    raw = b"GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"p" * 100 + b"\r\n\r\n"
    for _ in range(20):
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        slow.append(s)
    t0 = time.time()
    worst = 0.0
    sent = 0
    closed_at = {}
    while len(closed_at) < len(slow) and time.time() - t0 < headers_timeout / 1000 + 5:
        for i, s in enumerate(slow):
            if i in closed_at:
                continue
            try:
                s.send(raw[sent:sent + 1])
            except OSError:
                closed_at[i] = time.time() - t0
        sent += 1
        q0 = time.time()
        out = request(port, b"GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", timeout=5)
        worst = max(worst, time.time() - q0)
        if not out.endswith(b"Hello, world!"):
            c.check("fast request among slow clients", False, out[:100])
        time.sleep(0.1)
        for i, s in enumerate(slow):
            if i in closed_at:
                continue
            s.setblocking(False)
            try:
                data = s.recv(4096)
                if data:
                    closed_at[i] = time.time() - t0
                    if not data.startswith(b"HTTP/1.1 408"):
                        c.check("slow client gets 408", False, data[:80])
            except BlockingIOError:
                pass
            except OSError:
                closed_at[i] = time.time() - t0
            s.setblocking(True)
    c.check("fast clients are not stalled by slow ones (worst %.3f s)" % worst, worst < 1.0)
    c.check("every slow client hit the head deadline", len(closed_at) == len(slow), closed_at)
    c.check("...after about the limit", all(headers_timeout / 1000 - 0.2 <= t <= headers_timeout / 1000 + 2.5
                                           for t in closed_at.values()), sorted(closed_at.values())[:3])
    for s in slow:
        s.close()


def idle_checks(port, keepalive_timeout):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(HELLO)
    f = s.makefile("rb")
    t0 = time.time()
    first = f.read1(4096)
    rest = f.read()
    took = time.time() - t0
    c.check("idle keep-alive connection closed after the limit (%.2f s)" % took, first.startswith(b"HTTP/1.1 200")
            and rest == b"" and keepalive_timeout / 1000 - 0.2 <= took <= keepalive_timeout / 1000 + 2)
    s.close()
    # A body that stops coming: 408 after the idle limit.
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(b"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc")
    out = s.makefile("rb").read()
    c.check("stalled body gets 408", out.startswith(b"HTTP/1.1 408"), out[:80])
    s.close()


def graceful_checks(server):
    s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
    s.sendall(b"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n")
    time.sleep(0.05)
    idle = socket.create_connection(("127.0.0.1", server.port), timeout=10)
    time.sleep(0.05)
    t0 = time.time()
    status, err = server.stop()
    took = time.time() - t0
    # About 2.3 s on a quiet machine: the answered connections linger for up to 2 s for their peers' ends
    # (this test reads its own only afterwards). The close's deadline is 5 s.
    c.check("the server ends once its last answer is out, not at the close's deadline (%.2f s)" % took, took < 4.5)
    out = s.makefile("rb").read()
    c.check("a request under way at close is answered, with Connection: close",
            out.startswith(b"HTTP/1.1 200") and b"Connection: close" in out and out.endswith(b"slow"), out[:200])
    c.check("idle connections are closed at close", idle.recv(10) == b"")
    c.check("the server exits 0 after close", status == 0, err[-800:])
    s.close()
    idle.close()


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-http-robust-") as tmp:
        www = os.path.join(tmp, "www")
        os.makedirs(os.path.join(www, "sub"))
        with open(os.path.join(tmp, "secret.txt"), "w") as f:
            f.write("SECRET outside the root\n")
        with open(os.path.join(www, "index.html"), "w") as f:
            f.write("index\n")
        # Idle limits long enough that a client of the crowd is never closed
        # for being slow to send under load; the idle checks get their own server.
        limits = {"headersTimeout": 1500, "keepAliveTimeout": 10000, "idleTimeout": 10000}
        server = Server(www, {"limits": limits})
        try:
            malformed_checks(server.port)
            crowd_checks(server)
            slow_checks(server.port, limits["headersTimeout"])
            idle = Server(www, {"limits": {"headersTimeout": 1500, "keepAliveTimeout": 1000, "idleTimeout": 1000}})
            try:
                idle_checks(idle.port, 1000)
            finally:
                status, err = idle.stop()
                c.check("idle server exits 0", status == 0, err[-500:])
            c.check("server alive after all", server.alive())
            graceful_checks(server)
        finally:
            if server.alive():
                server.proc.kill()
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
