"""A reader that goes away (`kiv tool.js | head -1`): the script writing to
the pipe ends quietly with status 141, as a shell tool killed by SIGPIPE,
instead of writing on forever into a pipe nobody reads."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

# Each writes without end; only the closed pipe can stop it.
ENDLESS = {
    "print": "for (let i = 0; ; i++) print(i);",
    "console.log": "for (let i = 0; ; i++) console.log(i);",
    "process.stdout.write": "for (let i = 0; ; i++) process.stdout.write(i + '\\n');",
    "bytes through _native.core.write": "const b = new Uint8Array(4096).fill(65); for (;;) _native.core.write(1, b);",
    "a try/catch around each write": "for (let i = 0; ; i++) { try { console.log(i); } catch (e) { } }",
    "a timer": "setInterval(() => console.log('tick'), 1);",
    "an async loop over standard input": "(async () => { for await (const l of process.stdin.lines()) console.log(l); })();",
}


def first_line_then_close(code, stream="stdout", stdin=subprocess.DEVNULL):
    """Reads one line of the chosen stream, closes it; status and the other stream."""
    out = subprocess.PIPE if stream == "stdout" else subprocess.DEVNULL
    err = subprocess.PIPE
    p = subprocess.Popen([KIV, "-e", code], stdin=stdin, stdout=out, stderr=err)
    pipe = p.stdout if stream == "stdout" else p.stderr
    line = pipe.readline(100)
    pipe.close()
    try:
        status = p.wait(timeout=15)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        status = "still running after 15 s"
    rest = p.stderr.read() if stream == "stdout" else b""
    if stream == "stdout":
        p.stderr.close()
    return line, status, rest


def main():
    for name, code in ENDLESS.items():
        feeder = None
        stdin = subprocess.DEVNULL
        if "stdin" in code:
            feeder = subprocess.Popen(["yes", "a line"], stdout=subprocess.PIPE)
            stdin = feeder.stdout
        line, status, err = first_line_then_close(code, stdin=stdin)
        if feeder:
            feeder.stdout.close()
            feeder.kill()
            feeder.wait()
        check(name, (bool(line), status, err), (True, 141, b""))

    line, status, _ = first_line_then_close("for (;;) console.error('to stderr');", stream="stderr")
    check("standard error", (line, status), (b"to stderr\n", 141))

    line, status, err = first_line_then_close(
        "process.on('exit', (c) => console.error('exit hook, status', c)); for (;;) console.log(1);")
    check("the exit listeners still run", (status, err), (141, b"exit hook, status 141\n"))

    # A write that merely fails some other way is no reason to end.
    r = subprocess.run([KIV, "-e", "print(_native.core.write(1, 'x')); print('after')"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=30)
    check("an open pipe is written as before", (r.returncode, r.stdout), (0, b"xtrue\nafter\n"))
    finish()


if __name__ == "__main__":
    main()
