"""kiv:child_process through the real launcher. The rows of child-cases.mjs
run the same programs that Python's subprocess runs here, and their status,
signal and bytes must agree; the rest are checked against fixed answers.
Then what only the process around kiv can see: output order with kiv's own
prints, descriptors kiv inherited, and a child left running at the end."""
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

BIG = bytes(((i * 2654435761) & 0xFFFFFFFF) >> 24 for i in range(5 << 20))


def python_row(file, args, options):
    kw = {"capture_output": True, "timeout": 60}
    if "input" in options:
        kw["input"] = BIG
    if "env" in options:
        kw["env"] = options["env"]
    if "cwd" in options:
        kw["cwd"] = options["cwd"]
    if options.get("stdio") == "pipe":
        kw["stdin"] = subprocess.PIPE
    if "timeout" in options:
        kw["timeout"] = options["timeout"] / 1000
    if options.get("shell"):
        r = subprocess.run(file, shell=True, **kw)
    elif "argv0" in options:
        r = subprocess.run([options["argv0"], *args], executable=file_path(file), **kw)
    else:
        r = subprocess.run([file, *args], **kw)
    rc = r.returncode
    return {"status": rc if rc >= 0 else None, "signal": signal.Signals(-rc).name if rc < 0 else None,
            "stdout": r.stdout.hex(), "stderr": r.stderr.hex(), "error": None}


def file_path(name):
    for d in os.environ["PATH"].split(":"):
        if os.access(os.path.join(d, name), os.X_OK):
            return os.path.join(d, name)
    return name


# The rows of child-cases.mjs, as Python runs them (options without kiv's
# encoding; "input" stands for the 5 MiB pattern).
ROWS = [
    ("status and both streams", "sh", ["-c", "printf 'a\\000b\\377'; echo e >&2; exit 5"], {}),
    ("environment replaced", "env", [], {"env": {"A": "1", "B": "é ü", "EMPTY": ""}}),
    ("working directory", "pwd", [], {"cwd": "/usr/lib"}),
    ("5 MiB in and out at once", "cat", [], {"input": True}),
    ("input the child does not read", "true", [], {"input": True}),
    ("a signal ends it", "sh", ["-c", "kill -TERM $$"], {}),
    ("descriptors the child sees", "ls", ["/proc/self/fd"], {}),
    ("an ignored SIGPIPE is not passed on", "sh", ["-c", "yes | head -c 3"], {}),
    ("argv0", "sh", ["-c", "tr '\\000' ' ' < /proc/$$/cmdline"], {"argv0": "renamed"}),
    ("shell", 'echo $((6 * 7)) "$0"', [], {"shell": True}),
    ("stdin piped, no input", "cat", [], {"stdio": "pipe", "timeout": 10000}),
]

FIXED = {
    "spawn: stdin in pieces": {"text": hashlib.sha256(BIG).hexdigest() + "  -\n",
                               "exit": {"status": 0, "signal": None}},
    "spawn: the reader leaves": {"status": None, "signal": "SIGPIPE"},
    "spawn: writing to a child that has ended": "ERR_CLOSED",
    "spawn: the child stops reading mid-write": {"code": "EPIPE", "bytes": BIG[:10].hex()},
    "spawn: kill": {"exit": {"status": None, "signal": "SIGKILL"}, "again": False, "killed": True,
                    "exitCode": None, "signalCode": "SIGKILL"},
    "missing program": {"type": "Error", "code": "ENOENT", "message": "spawnSync kiv-no-such-program ENOENT"},
    "missing program (spawn)": {"type": "Error", "code": "ENOENT", "message": "spawn kiv-no-such-program ENOENT"},
    "a directory": {"type": "Error", "code": "EACCES", "message": "spawnSync /usr EACCES"},
    "NUL in an argument": {"type": "TypeError", "code": None, "message": "spawnSync: args[0] must not contain NUL"},
    "an object as an argument": {"type": "TypeError", "code": None,
                                 "message": "spawnSync: args[0] must be a string, not object"},
    "bad stdio": {"type": "TypeError", "code": None,
                  "message": 'spawnSync: stdio[1] must be "pipe", "inherit", "ignore" or a descriptor, not tty'},
    "bad signal": {"type": "TypeError", "code": None, "message": "spawnSync: unknown signal SIGNOPE"},
    "bad timeout": {"type": "TypeError", "code": None, "message": "spawnSync: timeout must be a number of ms >= 0"},
    "empty file": {"type": "TypeError", "code": None, "message": "spawnSync: the file must not be empty"},
    "NUL reaching the core": {"type": "Error", "code": None, "message": "spawn: a string must not contain NUL"},
    "execFile failure": {"message": "Command failed: sh -c echo half; echo why >&2; exit 4 (exit status 4)\nwhy\n",
                         "code": 4, "status": 4, "stdout": "half\n", "stderr": "why\n"},
    "execFile": {"stdout": "ok\n", "stderr": ""},
    "execFileSync": "ok\n",
    "the loop runs meanwhile": True,
    "40 at once": "".join(f"{i}\n" for i in range(40)),
    "in a worker": ["sync\n", "async\n"],
    "no child left": "",
    "descriptors closed": 0,
}
for how in ("spawnSync", "run"):
    FIXED[f"timeout ({how})"] = {"signal": "SIGTERM", "error": "ETIMEDOUT", "kept": True, "fast": True}
    # The child itself ends at once: the timeout still bounds the wait for its output.
    FIXED[f"timeout, a process left behind holds the pipes ({how})"] = {"signal": None, "error": "ETIMEDOUT",
                                                                         "kept": True, "fast": True}
    FIXED[f"timeout, signal ignored ({how})"] = {"signal": "SIGKILL", "error": "ETIMEDOUT", "kept": True, "fast": True}
    FIXED[f"maxBuffer ({how})"] = {"signal": "SIGTERM", "error": "ENOBUFS", "kept": True, "fast": True}
    for name in ("timeout past 2^31 ms", "timeout Infinity"):
        FIXED[f"{name} ({how})"] = {"signal": None, "kept": True, "fast": True}  # no error


def cases():
    with tempfile.TemporaryDirectory(prefix="kiv-child-") as scratch:
        # A descriptor kiv inherits without close-on-exec must not reach its children.
        leak_r, leak_w = os.pipe()
        os.set_inheritable(leak_w, True)
        p = subprocess.run([KIV, os.path.join(HERE, "child-cases.mjs"), scratch], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300, pass_fds=(leak_w,))
        os.close(leak_r)
        os.close(leak_w)
        got = {}
        lines = p.stdout.decode().splitlines()
        for line in lines:
            if line.startswith("{"):
                row = json.loads(line)
                got[row["name"]] = row["value"]
        check("the case script ends", (p.returncode, lines[-1] if lines else ""), (0, "done"))
        for name, file, args, options in ROWS:
            expected = python_row(file, args, options)
            for how in ("spawnSync", "run"):
                check(f"{name} ({how}) as Python's subprocess.run", got.get(f"{name} ({how})"), expected)
        for name, expected in FIXED.items():
            check(name, got.get(name), expected)
        for name, code in (("not executable", "EACCES"), ("missing working directory", "ENOENT"),
                           ("working directory is a file", "ENOTDIR")):
            check(name, (got.get(name) or {}).get("code"), code)
        check("names that are not UTF-8 reach the child as their bytes", got.get("names that are not UTF-8"),
              {"arg": "listed", "cwd": (scratch.encode() + b"/caf\xe9\n").hex(), "env": b"n\xff.txt\n".hex()})
        check("execFileSync: standard error is kiv's", b"to-stderr\n" in p.stderr, True)
        check("stdio: inherit and a descriptor of kiv's", "inherited\ne2\n" in p.stdout.decode(), True)
        check("stdio: nothing piped", got.get("stdio to this process", {}).get("stdout", "missing"), None)


def order_and_lifetime():
    # kiv's own buffered prints come before the child's output on a pipe.
    code = ('import("kiv:child_process").then((cp) => { print("before");'
            ' cp.spawnSync("echo", ["child"], { stdio: "inherit" }); print("after"); })')
    r = subprocess.run([KIV, "-e", code], capture_output=True, timeout=60)
    check("prints and a child's output in order", r.stdout, b"before\nchild\nafter\n")

    with tempfile.TemporaryDirectory(prefix="kiv-child-") as scratch:
        flag = os.path.join(scratch, "flag")
        # A child nobody waits for keeps kiv running until it ends, as in Node...
        code = ('import("kiv:child_process").then((cp) => cp.spawn("sh", ["-c", "sleep 0.3; echo done > %s"],'
                ' { stdio: "ignore" }))' % flag)
        r = subprocess.run([KIV, "-e", code], capture_output=True, timeout=60)
        check("kiv waits for a running child", (r.returncode, os.path.exists(flag)), (0, True))
        os.unlink(flag)
        # ...unless unref'd: kiv ends at once and the child goes on.
        code = code.replace("sleep 0.3", "sleep 1.5").replace('{ stdio: "ignore" }))', '{ stdio: "ignore" }).unref())')
        r = subprocess.run([KIV, "-e", code], capture_output=True, timeout=60)
        quick = not os.path.exists(flag)
        deadline = time.monotonic() + 10
        while not os.path.exists(flag) and time.monotonic() < deadline:
            time.sleep(0.02)
        check("unref: kiv ends, the child goes on", (r.returncode, quick, os.path.exists(flag)), (0, True, True))


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie nobody has reaped yet counts as gone.
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] != "Z"


def detached():
    # Each child prints its pid, then waits; kiv prints its own pid after them.
    code = ('import { spawn } from "kiv:child_process";\n'
            'const kids = [false, true].map((detached) => spawn("sleep", ["30"], { detached, stdio: "ignore" }));\n'
            'print(JSON.stringify({ kiv: process.pid, kids: kids.map((c) => c.pid) }));\n'
            'kids[1].unref();\n')
    p = subprocess.Popen([KIV, "-e", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        got = json.loads(p.stdout.readline())
        mine, free = got["kids"]
        check("without detached: kiv's session and group; detached: its own",
              [(os.getsid(k), os.getpgid(k)) for k in (mine, free)],
              [(got["kiv"], got["kiv"]), (free, free)])
        # The terminal's Ctrl-C goes to kiv's group: the detached child is not in it.
        os.killpg(got["kiv"], signal.SIGINT)
        p.wait(timeout=30)
        deadline = time.monotonic() + 10
        while alive(mine) and time.monotonic() < deadline:
            time.sleep(0.02)
        check("SIGINT to kiv's group ends kiv and its child, not the detached one",
              (p.returncode, alive(mine), alive(free)), (-signal.SIGINT, False, True))
    finally:
        p.kill()
        p.wait()
        for k in locals().get("got", {}).get("kids", []):
            try:
                os.kill(k, signal.SIGKILL)
            except ProcessLookupError:
                pass

    # A detached child is a group's leader: process.kill(-pid) reaches what it started too.
    code = ('import { spawn } from "kiv:child_process";\n'
            'const c = spawn("sh", ["-c", "sleep 30 & echo $!; wait"], { detached: true, stdio: ["ignore", "pipe", "inherit"] });\n'
            'const lines = c.stdout.lines();\n'
            'const grandchild = Number((await lines.next()).value);\n'
            'process.kill(-c.pid, "SIGTERM");\n'
            'const { signal } = await c.exited;\n'
            'let gone = false;\n'
            'for (let i = 0; i < 500 && !gone; i++) { try { process.kill(grandchild, 0); await new Promise((r) => setTimeout(r, 10)); } catch { gone = true; } }\n'
            'print(signal, gone);\n')
    r = subprocess.run([KIV, "-e", code], capture_output=True, timeout=60)
    check("process.kill(-pid) ends a detached child's whole group", (r.returncode, r.stdout, r.stderr),
          (0, b"SIGTERM true\n", b""))


def main():
    cases()
    order_and_lifetime()
    detached()
    finish()


if __name__ == "__main__":
    main()
