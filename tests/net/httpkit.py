"""What the HTTP tests share: starting tests/net/http_server.mjs on loopback,
raw requests over sockets, a table of checks that collects failures."""
import json
import os
import resource
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kivtest import Checks  # noqa: E402,F401  (the drivers here take it from this module)

KIV = os.environ["KIV"]
TEST_DIR = os.environ.get("KIV_TEST_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NET_DIR = os.path.join(TEST_DIR, "net")
ROOT = os.path.dirname(TEST_DIR)
SANITIZED = os.environ.get("KIV_SANITIZED") == "1"


def raise_fd_limit(n=8192):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(n, hard) if hard != resource.RLIM_INFINITY else n
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


class Server:
    """A kiv HTTP server process serving `root`; .port once it listens."""

    def __init__(self, root, options=None, script=None):
        raise_fd_limit()
        script = script or os.path.join(NET_DIR, "http_server.mjs")
        self.host = (options or {}).get("host", "127.0.0.1")
        self.proc = subprocess.Popen([KIV, script, root, os.environ.get("KIV_TEST_DATA", ""), root,
                                      json.dumps(options or {})],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("listening "):
            self.proc.kill()
            raise RuntimeError("server did not start: %r %s" % (line, self.proc.stderr.read().decode()[-2000:]))
        self.port = int(line.split()[1])

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        """Asks for a graceful close; returns (exit status, stderr)."""
        if self.proc.poll() is None:
            try:
                request(self.port, b"GET /quit HTTP/1.1\r\nHost: x\r\n\r\n", timeout=5, host=self.host,
                        family=socket.AF_INET6 if ":" in self.host else socket.AF_INET)
            except OSError:
                pass
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        err = self.proc.stderr.read().decode("utf-8", "replace")
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode, err


def request(port, raw, timeout=5, host="127.0.0.1", family=socket.AF_INET):
    """Sends raw bytes, returns all bytes until the server closes (or the
    timeout, then what came so far)."""
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect((host, port))
        s.sendall(raw)
        chunks = []
        try:
            while True:
                b = s.recv(65536)
                if not b:
                    break
                chunks.append(b)
        except socket.timeout:
            pass
        except ConnectionResetError:
            chunks.append(b"<reset>")
        return b"".join(chunks)


def read_response(sock_file):
    """One response from a buffered socket file: (status, headers, body)."""
    line = sock_file.readline()
    if not line:
        return None
    parts = line.decode("latin-1").rstrip("\r\n").split(" ", 2)
    status = int(parts[1])
    headers = {}
    while True:
        h = sock_file.readline().decode("latin-1")
        if h in ("\r\n", ""):
            break
        k, v = h.rstrip("\r\n").split(":", 1)
        headers[k.strip().lower()] = v.strip()
    body = b""
    if "content-length" in headers:
        body = sock_file.read(int(headers["content-length"]))
    elif headers.get("transfer-encoding") == "chunked":
        while True:
            size = int(sock_file.readline().split(b";")[0], 16)
            if size == 0:
                while sock_file.readline() not in (b"\r\n", b""):
                    pass
                break
            body += sock_file.read(size)
            sock_file.readline()
    return status, headers, body


def pattern(n):
    return bytes(((i * 31 + (i >> 8)) & 0xFF) for i in range(n))


def wait_port(port, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def chromium_dom(url, profile_dir, budget_ms=5000):
    """The DOM headless Chromium has after loading url (as root it needs
    --no-sandbox), or None when there is no Chromium."""
    import shutil
    browser = shutil.which("chromium")
    if not browser:
        return None
    args = [browser, "--headless", "--disable-gpu", "--no-first-run", "--disable-extensions",
            "--user-data-dir=" + profile_dir, "--virtual-time-budget=%d" % budget_ms, "--dump-dom", url]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    r = subprocess.run(args, capture_output=True, timeout=120)
    return r.stdout.decode("utf-8", "replace")
