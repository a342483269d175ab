#!/usr/bin/env python3
"""A seeded random request fuzzer against the HTTP server, bounded in count
and time. Requests are built from good pieces, then mutated (bytes flipped,
inserted, dropped, lines duplicated, odd lengths and chunk sizes) and sent in
random splits. Every answer must be a well-formed response with a status
the server can give, or a close; the server must stay up, serve no file
outside its root and end cleanly.

usage: test_http_fuzz.py [SEED] [SECONDS]"""
import os
import random
import re
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpkit import SANITIZED, Checks, Server, request  # noqa: E402

c = Checks()
STATUS = re.compile(rb"HTTP/1\.1 (\d{3}) [^\r\n]*\r\n")
ALLOWED = {100, 200, 204, 206, 301, 304, 400, 404, 405, 408, 413, 414, 416, 417, 431, 500, 501, 505}

METHODS = [b"GET", b"POST", b"HEAD", b"PUT", b"DELETE", b"OPTIONS", b"G\x00T", b"get", b""]
TARGETS = [b"/hello", b"/echo", b"/", b"/sub/", b"/sub/a.txt", b"/../secret.txt", b"/%2e%2e/secret.txt",
           b"/%00", b"*", b"http://x/hello", b"/a%zz", b"/" + b"x" * 300, b"/sub/..%2f..%2fsecret.txt",
           b"/status?204", b"/stream"]
VERSIONS = [b"HTTP/1.1", b"HTTP/1.0", b"HTTP/2.0", b"HTTP/1.1 ", b"http/1.1", b""]
HEADERS = [b"Host: x", b"Content-Length: 5", b"Content-Length: -1", b"Content-Length: 99999999999",
           b"Transfer-Encoding: chunked", b"Transfer-Encoding: gzip", b"Expect: 100-continue", b"Connection: close",
           b"Connection: keep-alive", b"Range: bytes=0-3", b"Range: bytes=9-1", b"If-Modified-Since: garbage",
           b" folded", b"NoColon", b"X: \x01", b"X-Long: " + b"L" * 3000]
BODIES = [b"", b"hello", b"5\r\nhello\r\n0\r\n\r\n", b"zz\r\n", b"0\r\n\r\n", b"5\r\nhel", b"\r\n"]


def build(rng):
    line = rng.choice(METHODS) + b" " + rng.choice(TARGETS) + b" " + rng.choice(VERSIONS)
    headers = [rng.choice(HEADERS) for _ in range(rng.randint(0, 5))]
    if rng.random() < 0.8:
        headers.insert(0, b"Host: x")
    eol = b"\r\n" if rng.random() < 0.9 else rng.choice([b"\n", b"\r", b"\r\r\n"])
    raw = line + eol + b"".join(h + eol for h in headers) + eol + rng.choice(BODIES)
    for _ in range(rng.randint(0, 3)):
        op = rng.random()
        pos = rng.randint(0, len(raw))
        if op < 0.3 and raw:
            raw = raw[:pos] + bytes([rng.randint(0, 255)]) + raw[pos + 1:]
        elif op < 0.6:
            raw = raw[:pos] + bytes(rng.randint(0, 255) for _ in range(rng.randint(1, 4))) + raw[pos:]
        elif op < 0.8:
            raw = raw[:pos] + raw[pos + rng.randint(1, 5):]
        else:
            raw = raw + raw[: rng.randint(0, len(raw))]
    return raw


def check_answer(out, raw):
    """The responses in `out` must each be well-formed, with allowed statuses."""
    if b"SECRET" in out:
        return "a file outside the root leaked"
    at = 0
    while at < len(out):
        if out[at:] == b"<reset>":
            return None
        m = STATUS.match(out, at)
        if not m:
            return "not a response at byte %d: %r" % (at, out[at:at + 60])
        status = int(m.group(1))
        if status not in ALLOWED:
            return "unexpected status %d" % status
        end = out.find(b"\r\n\r\n", at)
        if end < 0:
            return "response head without its end"
        head = out[at:end].decode("latin-1").lower()
        at = end + 4
        lm = re.search(r"\r\ncontent-length: (\d+)", head)
        if "transfer-encoding: chunked" in head:
            while True:
                nl = out.find(b"\r\n", at)
                if nl < 0:
                    return None  # cut short by a close: allowed
                size = int(out[at:nl], 16)
                at = nl + 2 + size + 2
                if size == 0:
                    break
        elif lm and status not in (204, 304):
            # An answer to a HEAD has no body; which request a response
            # answers is not tracked, so a HEAD in the input allows both.
            has_body = not (b"HEAD " in raw and (at == len(out) or out.startswith(b"HTTP/1.1 ", at)))
            if has_body:
                at += int(lm.group(1))
        if at > len(out):
            return "body shorter than its Content-Length"
    return None


def main():
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 20261222
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else (20 if SANITIZED else 10)
    count = 3000
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory(prefix="kiv-http-fuzz-") as tmp:
        www = os.path.join(tmp, "www")
        os.makedirs(os.path.join(www, "sub"))
        with open(os.path.join(www, "sub", "a.txt"), "w") as f:
            f.write("inside\n")
        with open(os.path.join(tmp, "secret.txt"), "w") as f:
            f.write("SECRET\n")
        server = Server(www, {"limits": {"headersTimeout": 1000, "keepAliveTimeout": 1000, "idleTimeout": 1000}})
        t0 = time.time()
        sent = 0
        try:
            while sent < count and time.time() - t0 < seconds:
                raw = build(rng)
                # Sometimes two requests on one connection, sent in random pieces.
                if rng.random() < 0.3:
                    raw += build(rng)
                with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
                    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    at = 0
                    try:
                        while at < len(raw):
                            n = rng.randint(1, max(1, len(raw) - at))
                            s.sendall(raw[at:at + n])
                            at += n
                        s.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    chunks = []
                    s.settimeout(3)
                    try:
                        while True:
                            b = s.recv(65536)
                            if not b:
                                break
                            chunks.append(b)
                    except socket.timeout:
                        chunks.append(b"")
                        c.check("fuzz #%d answered or closed in time" % sent, False, repr(raw[:200]))
                    except ConnectionResetError:
                        chunks.append(b"<reset>")
                problem = check_answer(b"".join(chunks), raw)
                c.check("fuzz #%d (seed %d)" % (sent, seed), problem is None, "%s for %r" % (problem, raw[:200]))
                sent += 1
                if not server.alive():
                    c.check("server alive after fuzz #%d" % sent, False, repr(raw[:300]))
                    break
            c.check("fuzzed %d requests" % sent, sent >= 100, sent)
            c.check("serving after the fuzz", request(server.port, b"GET /hello HTTP/1.1\r\nHost: x\r\n"
                                                                   b"Connection: close\r\n\r\n").endswith(b"Hello, world!"))
        finally:
            status, err = server.stop()
        c.check("server exits 0 after the fuzz", status == 0, err[-1500:])
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
