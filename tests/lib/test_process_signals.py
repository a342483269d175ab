"""process.on for signals, with real signals sent to a running kiv: a
listener runs on the loop and decides what happens; without one (or once
removed) the signal's default action ends kiv; a listener alone does not
keep kiv running; signals that cannot be caught are refused; workers accept
listeners that are never called."""
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402


def started(code, *args):
    p = subprocess.Popen([KIV, "-e", code, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    if line != "ready\n":
        raise SystemExit(f"kiv did not start: {line!r} {p.stderr.read()}")
    return p


def main():
    keep = "setTimeout(() => print('not stopped'), 20000);"
    p = started("process.on('SIGINT', (name, n) => { print('cleaning up after', name, n); process.exit(130); });"
                + keep + "print('ready');")
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=30)
    check("SIGINT: the listener runs and sets the status", (p.returncode, out, err),
          (130, "cleaning up after SIGINT 2\n", ""))

    p = started("let n = 0; process.on('SIGTERM', () => { if (++n === 2) { print('two'); process.exit(0); } });"
                + keep + "print('ready');")
    p.send_signal(signal.SIGTERM)
    time.sleep(0.3)
    p.send_signal(signal.SIGTERM)
    out, err = p.communicate(timeout=30)
    check("SIGTERM twice: kiv lives through the first", (p.returncode, out), (0, "two\n"))

    for name, code in [
        ("no listener: the default action", keep + "print('ready');"),
        ("a listener removed: the default comes back",
         "const f = () => print('heard'); process.on('SIGINT', f); process.off('SIGINT', f);" + keep + "print('ready');"),
        ("once: the second signal ends kiv", "process.once('SIGINT', () => print('once'));" + keep + "print('ready');"),
        ("removeAllListeners of the signal: the default comes back",
         "process.on('SIGINT', () => print('a')); process.on('SIGINT', () => print('b'));"
         " process.removeAllListeners('SIGINT'); if (process.listenerCount('SIGINT') !== 0) print('left');"
         + keep + "print('ready');"),
        ("removeAllListeners(): every signal's default comes back",
         "process.on('SIGINT', () => print('a')); process.on('SIGTERM', () => print('b'));"
         " process.removeAllListeners(); if (process.listenerCount('SIGTERM') !== 0) print('left');"
         + keep + "print('ready');"),
    ]:
        p = started(code)
        p.send_signal(signal.SIGINT)
        if "once" in code:
            time.sleep(0.3)
            p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=30)
        check(name, (p.returncode, out), (-signal.SIGINT, "once\n" if "once" in code else ""))

    # The last listener gone, a signal does again what it did before: kiv
    # ignores SIGPIPE, so that a write to a pipe nobody reads fails instead
    # of ending kiv; and one kiv was started with ignored stays ignored.
    code = ("const f = () => {}; process.on('SIGPIPE', f); process.off('SIGPIPE', f);"
            " import('kiv:child_process').then(async (cp) => { const c = cp.spawn('head', ['-c', '1']);"
            " await c.stdin.write(new Uint8Array(1 << 20)).catch((e) => print(e.code)); print('alive'); });")
    r = subprocess.run([KIV, "-e", code], capture_output=True, text=True, timeout=30)
    check("SIGPIPE listened for and left: a write to a closed pipe fails", (r.returncode, r.stdout),
          (0, "EPIPE\nalive\n"))
    p = subprocess.Popen([KIV, "-e", "const f = () => {}; process.on('SIGINT', f); process.off('SIGINT', f);"
                          " setTimeout(() => print('lived'), 500); print('ready');"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    ready = p.stdout.readline()
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=30)
    check("a signal ignored from the start stays ignored after its listener", (ready, p.returncode, out),
          ("ready\n", 0, "lived\n"))

    # A script busy in synchronous work cannot hear its listener: a second
    # Ctrl-C before the first reached it ends kiv; an idle one hears each.
    busy = ("process.on('SIGINT', () => print('heard')); print('ready');"
            "const end = Date.now() + 8000; while (Date.now() < end); print('finished the work');")
    p = started(busy)
    t = time.monotonic()
    p.send_signal(signal.SIGINT)
    time.sleep(0.3)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=30)
    check("SIGINT twice while busy: the second ends kiv", (p.returncode, out, time.monotonic() - t < 5),
          (-signal.SIGINT, "", True))
    # Started with SIGINT ignored (a background job): busy or not, it is not ended by one.
    p = subprocess.Popen([KIV, "-e", busy.replace("8000", "1500")], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    ready = p.stdout.readline()
    p.send_signal(signal.SIGINT)
    time.sleep(0.3)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=30)
    check("SIGINT twice while busy, started ignored: kiv goes on", (ready, p.returncode, out),
          ("ready\n", 0, "finished the work\n"))
    p = started("let n = 0; process.on('SIGINT', () => { print('heard', ++n); if (n === 3) process.exit(0); });"
                + keep + "print('ready');")
    for _ in range(3):
        p.send_signal(signal.SIGINT)
        time.sleep(0.3)
    out, err = p.communicate(timeout=30)
    check("SIGINT three times while idle: each reaches the listener", (p.returncode, out),
          (0, "heard 1\nheard 2\nheard 3\n"))

    t = time.monotonic()
    r = subprocess.run([KIV, "-e", "process.on('SIGINT', () => {}); print('done');"], capture_output=True, text=True,
                       timeout=30)
    check("a listener alone does not keep kiv running", (r.returncode, r.stdout, time.monotonic() - t < 10),
          (0, "done\n", True))
    r = subprocess.run([KIV, "-e", "process.on('SIGUSR1', (name) => print('self', name)); process.kill(process.pid,"
                        " 'SIGUSR1'); setTimeout(() => print('later'), 100);"], capture_output=True, text=True, timeout=30)
    check("a signal kiv sends itself", (r.returncode, r.stdout), (0, "self SIGUSR1\nlater\n"))
    for sig, want in [("SIGKILL", "Error process.on: SIGKILL cannot be listened for"),
                      ("SIGNOPE", "TypeError process.on: unknown signal SIGNOPE")]:
        r = subprocess.run([KIV, "-e", f"try {{ process.on('{sig}', () => {{}}); }} catch (e) {{ print(e.name, e.message); }}"],
                           capture_output=True, text=True, timeout=30)
        check(f"{sig} is refused", r.stdout.strip(), want)
    worker = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"kiv-signal-worker-{os.getpid()}.js")
    with open(worker, "w") as f:
        f.write("process.on('SIGINT', () => postMessage('heard in the worker')); postMessage('listening');\n")
    try:
        p = subprocess.Popen([KIV, "-e", "const w = new Worker(_native.core.arguments[0]); w.onmessage = (e) => {"
                              " print(e.data); if (e.data === 'listening') print('ready'); };"
                              " setTimeout(() => w.terminate(), 20000);", worker],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = p.stdout.readline()
        ready = p.stdout.readline()
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=30)
        check("a worker's listener is accepted and not called; the signal ends kiv",
              (first, ready, p.returncode, out), ("listening\n", "ready\n", -signal.SIGINT, ""))
    finally:
        os.unlink(worker)
    finish()


if __name__ == "__main__":
    main()
