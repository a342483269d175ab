#!/usr/bin/env python3
"""--log-file: the plug-ins' log goes to a file (appended) or /dev/stderr
instead of standard output, with every plug-in's lines there."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

KIV = os.environ["KIV"]
SCRIPT = 'new _native.io.FileDesc("/dev/null").close(); print("script output");'
MODULES = ["io", "net", "jpeg", "exif"]


def run(*args):
    p = subprocess.run([KIV, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


checks = kivtest.Checks()
check = checks.check


def log_lines(text):
    return [l for l in text.splitlines() if l != "script output"]


def every_plugin(lines):
    # Header: module name right-aligned in 8 columns, then ":".
    seen = {l[:9].strip().rstrip(":") for l in lines}
    return all(m in seen for m in MODULES) and any("kiv_FileDesc_close" in l or "FileDesc" in l for l in lines)


with tempfile.TemporaryDirectory(prefix="kiv-log-") as tmp:
    rc, out, err = run("--log-level", "TRACE", "-e", SCRIPT)
    check("default: the log is on standard output", rc == 0 and every_plugin(log_lines(out)) and err == "", out + err)

    path = os.path.join(tmp, "kiv.log")
    rc, out, err = run("--log-level", "TRACE", "--log-file", path, "-e", SCRIPT)
    check("file: standard output has only the script's", rc == 0 and out == "script output\n" and err == "", out + err)
    first = open(path).read().splitlines()
    check("file: every plug-in's lines are in the file", every_plugin(first), first[:5])
    check("file: lines are whole", all(len(l) > 34 and l[8] == ":" for l in first), first[:5])

    rc, out, err = run("--log-level", "TRACE", "--log-file", path, "-e", SCRIPT)
    second = open(path).read().splitlines()
    check("file: a second run appends", rc == 0 and second[: len(first)] == first and len(second) == 2 * len(first),
          f"{len(first)} then {len(second)}")

    rc, out, err = run("--log-level", "TRACE", "--log-file", "/dev/stderr", "-e", SCRIPT)
    check("/dev/stderr: the log is on standard error",
          rc == 0 and out == "script output\n" and every_plugin(err.splitlines()), out + err)

    rc, out, err = run("--log-file", path, "-e", SCRIPT)
    check("file: the default level writes nothing more", rc == 0 and len(open(path).read().splitlines()) == len(second))

    for args, message in [
        (["--log-file", os.path.join(tmp, "missing", "x.log"), "-e", "1"], "cannot open log file"),
        (["--log-file", tmp, "-e", "1"], "cannot open log file"),
        (["--log-file"], "needs a value"),
    ]:
        rc, out, err = run(*args)
        check(f"refused: {args}", rc == 1 and message in err and out == "", f"{rc} {err!r}")

sys.exit(checks.done())
