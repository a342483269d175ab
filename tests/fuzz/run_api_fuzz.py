#!/usr/bin/python3
"""Runs the seeded JS API fuzzer (api_fuzz.js) through kiv, episode after
episode, for a bounded time.

usage: run_api_fuzz.py [--kiv KIV] [--seconds S] [--seed N] [--calls N] [--episodes N] [--stall S]

Each episode is one kiv process with its own seed (N, N+1, ...) and scratch
directory. It passes when it prints DONE. A script ended by a call that
docs/api.md says ends the script, or a process stopped while inside a call
documented to wait without limit (no output for --stall seconds), starts
the next episode. Anything else
fails: a MISMATCH line, a sanitizer report, a signal, an end or a hang in
any other call. A failing episode is printed with its seed; rerun it with
--seed SEED --episodes 1.

A longer run is one command, e.g. `run_api_fuzz.py --kiv build-asan/bin/kiv --seconds 3600`.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "api_fuzz.js")

# docs/api.md: these end the script without a catchable error.
MAY_END = {"io.FileDesc.new", "io.StaticFileDesc.new", "io.FileDesc.close", "io.StaticFileDesc.close",
           "io.list", "io.createPipe", "jpeg.JpegCompression.close", "jpeg.JpegDecompressor.close",
           "jpeg.JpegCompression.start", "jpeg.componentSwap", "jpeg.merge", "jpeg.componentMatrix",
           "jpeg.subsampleBilinear", "jpeg.convolve", "jpeg.transform", "jpeg.resample"}
# docs/api.md: these may wait without limit.
MAY_WAIT = {"net.Selector.select", "net.PollableEvent.wait", "net.Socket.accept", "net.Socket.recv",
            "net.Socket.recvByte", "net.Socket.send", "net.Socket.sendByte", "io.FileDesc.read",
            "io.FileDesc.readByte", "io.StaticFileDesc.read", "io.StaticFileDesc.readByte"}
SANITIZER = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: UndefinedBehavior")


def open_calls(lines):
    """The natives still running when the output stopped, outermost first."""
    stack = []
    for line in lines:
        if line.startswith("CALL "):
            _, ident, name = line.split(" ", 2)
            stack.append((ident, name))
        elif line.startswith("END "):
            ident = line[4:]
            while stack and stack[-1][0] != ident:
                stack.pop()
            if stack:
                stack.pop()
    return [name for _, name in stack]


def last_call(lines):
    calls = open_calls(lines)
    return " > ".join(calls) if calls else None


# A StaticFileDesc is freed only by close(), and an ended episode leaves some
# open by design: the leak check stands aside (the other sanitizers stay).
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0",
           UBSAN_OPTIONS=os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1") + ":halt_on_error=1")


def episode(kiv, seed, calls, stall, deadline):
    """None when the episode is fine, else a description of the failure.
    A call that prints nothing for `stall` seconds is a hang; an episode still
    running at `deadline` is stopped and counts as fine."""
    with tempfile.TemporaryDirectory(prefix="kiv-fuzz-") as tmp:
        out_path, err_path = os.path.join(tmp, ".out"), os.path.join(tmp, ".err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err_file:
            proc = subprocess.Popen([kiv, SCRIPT, str(seed), str(calls)], cwd=tmp, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err_file, env=ENV)
            size, last_change, status = -1, time.monotonic(), None
            while True:
                try:
                    status = proc.wait(timeout=0.2)
                    break
                except subprocess.TimeoutExpired:
                    pass
                now = time.monotonic()
                grown = os.path.getsize(out_path)
                if grown != size:
                    size, last_change = grown, now
                if now - last_change > stall or now > deadline:
                    proc.kill()
                    proc.wait()
                    status = "stalled" if now - last_change > stall else "stopped"
                    break
        lines = open(out_path, "rb").read().decode("utf-8", "replace").splitlines()
        err = open(err_path, "rb").read().decode("utf-8", "replace")
    mismatches = [l for l in lines if l.startswith("MISMATCH")]
    if mismatches:
        return "\n".join(mismatches[:20])
    if any(s in err for s in SANITIZER):
        return "sanitizer report after %s:\n%s" % (last_call(lines), err[-6000:])
    if status == "stopped":
        return None
    if status == "stalled":
        status = None
    call = last_call(lines)
    running = open_calls(lines)
    if status is None:
        return None if any(c in MAY_WAIT for c in running) else "no progress inside %s" % call
    if status < 0:
        return "killed by signal %d inside %s\n%s" % (-status, call, err[-3000:])
    if any(l.startswith("DONE ") for l in lines):
        return None
    if "uncaught exception" in err and not running:
        return "the fuzzer itself failed\n%s" % err[-2000:]
    return None if any(c in MAY_END for c in running) else "the script ended inside %s\n%s" % (call, err[-2000:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kiv", default=os.environ.get("KIV"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--seed", type=int, default=int(os.environ.get("KIV_FUZZ_SEED", "1")))
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--episodes", type=int, default=0, help="stop after N episodes (0: the time decides)")
    parser.add_argument("--stall", type=float, default=30, help="seconds a call may print nothing")
    a = parser.parse_args()
    if not a.kiv:
        sys.exit("run_api_fuzz.py: --kiv or KIV is needed")
    a.kiv = os.path.abspath(a.kiv)
    start = time.monotonic()
    seed, done, failed = a.seed, 0, 0
    while (a.episodes and done < a.episodes) or (not a.episodes and time.monotonic() - start < a.seconds):
        # The time decides: the last episode is stopped when it runs out.
        deadline = float("inf") if a.episodes else start + a.seconds + a.stall
        problem = episode(a.kiv, seed, a.calls, a.stall, deadline)
        done += 1
        if problem:
            failed += 1
            print("FAIL seed %d: %s" % (seed, problem))
            print("  rerun: %s --kiv %s --seed %d --episodes 1" % (sys.argv[0], a.kiv, seed))
        seed += 1
    print("%d passed, %d failed" % (done - failed, failed))
    return 1 if failed or done == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
