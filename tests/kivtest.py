"""What the Python test drivers share: the launcher under test, running it,
free loopback ports, the log-line pattern, scratch trees and a tally of
named checks.

Drivers in tests/<area>/ import it with
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import kivtest
"""
import contextlib
import os
import re
import shutil
import socket
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def kiv():
    """The launcher under test (KIV, set by kiv_add_py_test)."""
    return os.environ["KIV"]


def run(args, *, code=None, options=(), timeout=120, **kwargs):
    """Runs kiv with `options`, then `-e code` or the script and its
    arguments in `args`; the CompletedProcess with bytes output."""
    argv = [kiv(), *options, *(["-e", code] if code is not None else []), *map(str, args)]
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, **kwargs)


def free_port(kind=socket.SOCK_STREAM):
    """A port on 127.0.0.1 that nothing was bound to a moment ago."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def log_line(module, source=None, level=None, message=None):
    """Pattern of one log line: module, source name, line number, level and
    message. Parts left out are groups, in that order; given ones are
    patterns that must match."""
    def part(given, default):
        return "(%s)" % default if given is None else "(?:%s)" % given
    return re.compile(r"^ *%s:%s\(\d+\) +%s %s$" % (
        module, part(source, r"\w+"), part(level, r"[A-Z]+"), part(message, ".*")))


@contextlib.contextmanager
def scratch(prefix="kiv-test-", directory=None):
    """A fresh directory, removed with everything in it afterwards."""
    path = tempfile.mkdtemp(prefix=prefix, dir=directory)
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


class Checks:
    """Named checks that all run, whatever fails: `check(name, ok, detail)`
    prints a failure with its detail (through `show`), and `done()` prints
    the tally and answers the exit status."""

    def __init__(self, show=str):
        self.passed = 0
        self.failed = 0
        self.show = show

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {name}: {self.show(detail)}", flush=True)

    def done(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0
