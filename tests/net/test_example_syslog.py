"""examples/syslog-recv.mjs against real Python senders on loopback: four
senders at once, each line in its sender's file in the order sent (text that
is not ASCII, a line that ends in its own newline), the counts reported on
SIGINT, and SIGTERM ending it the same way; a port in use fails with status
1 and the reason."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

SCRIPT = os.path.join(HERE, "..", "..", "examples", "syslog-recv.mjs")


def start(directory, *extra):
    p = subprocess.Popen([KIV, SCRIPT, "--port", "0", "--dir", directory, *extra],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = p.stdout.readline()
    if not first.startswith("listening 127.0.0.1:"):
        p.kill()
        raise SystemExit(f"no listening line: {first!r} {p.stderr.read()}")
    return p, int(first.rsplit(":", 1)[1])


def lines_of(i, n):
    return [f"<13>Dec 23 01:00:{k % 60:02d} host{i} app[{i}]: message {k} from sender {i} ünï ✓" for k in range(n)]


def send(port, lines, sock):
    # Paced, so that a slow build keeps up: the test is about what arrives.
    for k, line in enumerate(lines):
        sock.sendto((line + ("\n" if k % 7 == 0 else "")).encode(), ("127.0.0.1", port))
        if k % 5 == 4:
            time.sleep(0.001)


def stop(p, sig):
    p.send_signal(sig)
    out, err = p.communicate(timeout=30)
    return p.returncode, out, err


def main():
    with tempfile.TemporaryDirectory() as tmp:
        d = os.path.join(tmp, "logs")
        p, port = start(d)
        socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(4)]
        for s in socks:
            s.bind(("127.0.0.1", 0))
        sent = {f"127.0.0.1_{s.getsockname()[1]}": lines_of(i, 150 + 50 * i) for i, s in enumerate(socks)}
        threads = [threading.Thread(target=send, args=(port, sent[f"127.0.0.1_{s.getsockname()[1]}"], s))
                   for s in socks]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        time.sleep(0.3)
        code, out, err = stop(p, signal.SIGINT)
        ranked = sorted(sent.items(), key=lambda kv: (-len(kv[1]), kv[0]))
        report = "".join(f"{len(v)}\t{k}\n" for k, v in ranked) + f"{sum(len(v) for v in sent.values())}\ttotal\n"
        check("SIGINT: status, counts per sender and total", (code, out, err), (0, report, ""))
        files = {}
        for name in sorted(os.listdir(d)):
            with open(os.path.join(d, name), encoding="utf-8") as f:
                files[name[:-4]] = f.read()
        check("one file per sender, each line in order", files, {k: "".join(l + "\n" for l in v) for k, v in sent.items()})
        for s in socks:
            s.close()

        # SIGTERM ends it as well; the lines go to the same files, appended.
        p, port = start(d)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            s.sendto(b"one more", ("127.0.0.1", port))
            time.sleep(0.3)
            code, out, err = stop(p, signal.SIGTERM)
            check("SIGTERM: the same report", (code, out, err), (0, f"1\t127.0.0.1_{s.getsockname()[1]}\n1\ttotal\n", ""))

        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as busy:
            busy.bind(("127.0.0.1", 0))
            r = subprocess.run([KIV, SCRIPT, "--port", str(busy.getsockname()[1]), "--dir", d],
                               capture_output=True, text=True, timeout=30)
            check("a port in use: status 1 and the reason", (r.returncode, "address already in use (EADDRINUSE)" in r.stderr),
                  (1, True))
    finish()


if __name__ == "__main__":
    main()
