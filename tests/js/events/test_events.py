"""kiv:events against Node (the oracle) on one scenario, and fetch aborted by
a signal against a real server that never answers."""
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

NODE = shutil.which("node") or shutil.which("nodejs")


def run(argv, timeout=60):
    start = time.monotonic()
    p = subprocess.run(argv, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout.decode(), p.stderr.decode(), time.monotonic() - start


def scenario():
    script = os.path.join(HERE, "scenario.js")
    rc_n, out_n, _, _ = run([NODE, script])
    rc_k, out_k, err_k, took = run([KIV, script])
    check("node ran the scenario", rc_n, 0)
    check("kiv ran the scenario", (rc_k, err_k), (0, ""))
    check("kiv logs what node logs", out_k, out_n)
    check("a pending AbortSignal.timeout keeps nobody waiting", took < 10, True)


def any_collected():
    script = os.path.join(HERE, "any_gc.mjs")
    rc_n, out_n, _, _ = run([NODE, "--expose-gc", script])
    rc_k, out_k, err_k, _ = run([KIV, script])
    check("AbortSignal.any and the collector: node ran", rc_n, 0)
    check("AbortSignal.any and the collector: kiv ran", (rc_k, err_k), (0, ""))
    check("AbortSignal.any and the collector: as in Node", out_k, out_n)


def listener_exceptions():
    code = ("const t = new EventTarget(); t.addEventListener('x', () => { throw new Error('in listener'); });"
            "t.addEventListener('x', () => print('the next listener ran'));"
            "print('dispatch returned', t.dispatchEvent(new Event('x')));")
    rc, out, err, _ = run([KIV, "-e", code])
    check("a listener's exception: status", rc, 1)
    check("a listener's exception: the others run, dispatch returns", out,
          "the next listener ran\ndispatch returned true\n")
    check("a listener's exception is reported as uncaught", "uncaught exception: -e:1: Error: in listener" in err, True)


class SilentServer:
    """Accepts connections, reads what comes, never answers; notes when each closes."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        self.closed = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.hold, args=(conn,), daemon=True).start()

    def hold(self, conn):
        data = b""
        counted = False
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                self.closed += 1
                conn.close()
                return
            data += chunk
            if b"\r\n\r\n" in data and not counted:
                self.requests.append(data)
                counted = True


def fetch_aborts():
    server = SilentServer()
    code = (f"const url = 'http://127.0.0.1:{server.port}/never';"
            "const t0 = performance.now();"
            "try { await fetch(url, { signal: AbortSignal.timeout(100) }); print('answered?'); }"
            "catch (e) { print(e.name, e.message, performance.now() - t0 < 5000); }"
            "const c = new AbortController(); const p = fetch(url, { signal: c.signal });"
            "setTimeout(() => c.abort(new Error('stop')), 100);"
            "try { await p; } catch (e) { print('rejected with', e.message); }"
            "try { await fetch(url, { signal: AbortSignal.abort() }); } catch (e) { print('before', e.name); }"
            # Alive a while longer, so that the server's view of the
            # connections is read before the process end would close them.
            "print('done'); await new Promise((r) => setTimeout(r, 3000));")
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"kiv-fetch-abort-{os.getpid()}.mjs")
    with open(path, "w") as f:
        f.write(code)
    try:
        p = subprocess.Popen([KIV, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        lines = [p.stdout.readline().decode() for _ in range(4)]
        deadline = time.monotonic() + 2
        while server.closed < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        closed_while_running = server.closed
        check("fetch aborts: still running when checked", p.poll(), None)
        out, err = p.communicate(timeout=30)
    finally:
        os.unlink(path)
    check("fetch aborts: output", ("".join(lines), p.returncode, err.decode()),
          ("TimeoutError The operation was aborted due to timeout true\nrejected with stop\nbefore AbortError\ndone\n",
           0, ""))
    check("fetch aborts: both requests were sent and no third", len(server.requests), 2)
    check("fetch aborts: the aborted connections were closed at once", closed_while_running, 2)
    server.sock.close()


scenario()
any_collected()
listener_exceptions()
fetch_aborts()
finish()
