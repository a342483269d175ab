#!/usr/bin/env python3
"""examples/http-get.js (fetch) against Python's http.server on loopback:
the body must be the served file byte for byte, across many receives; an
https:// URL and a refused connection fail with a message and status 1."""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

KIV = os.environ["KIV"]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="kiv-http-") as root:
        page = b"".join(("line %05d: héllo wörld 😀\n" % i).encode() for i in range(8000))
        with open(os.path.join(root, "page.txt"), "wb") as f:
            f.write(page)
        port = kivtest.free_port()
        server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                                   "--directory", root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.05)
            cases = [("/page.txt", "200 OK", page), ("/missing", "404 File not found", None)]
            for path, status, want in cases:
                run = subprocess.run([KIV, os.path.join(ROOT, "examples", "http-get.js"),
                                      "http://127.0.0.1:%d%s" % (port, path)], capture_output=True, timeout=60)
                out = run.stdout
                # Status and headers, a blank line, the body.
                head, _, rest = out.partition(b"\n\n")
                lines = head.decode("latin-1").split("\n")
                if run.returncode != 0 or lines[0] != status:
                    failures.append("%s: status %r, exit %d, %s" % (path, lines[0], run.returncode, run.stderr[-300:]))
                    continue
                if want is not None:
                    headers = dict(l.split(": ", 1) for l in lines[1:] if ": " in l)
                    if int(headers.get("content-length", -1)) != len(want):
                        failures.append("%s: Content-Length %s" % (path, headers.get("content-length")))
                    if rest != want:
                        failures.append("%s: body differs (%d bytes, want %d)" % (path, len(rest) - 1, len(want)))
            for url, message in [("https://127.0.0.1:%d/" % port, b"no TLS"),
                                 ("http://127.0.0.1:%d/" % kivtest.free_port(), b"ECONNREFUSED")]:
                run = subprocess.run([KIV, os.path.join(ROOT, "examples", "http-get.js"), url], capture_output=True,
                                     timeout=60)
                if run.returncode != 1 or message not in run.stderr:
                    failures.append("%s: exit %d, %r" % (url, run.returncode, run.stderr[-300:]))
        finally:
            server.kill()
            server.wait()
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
