#!/usr/bin/env python3
"""Ctrl-C at the interactive prompt, typed on the prompt's own controlling
terminal (so that the terminal sends SIGINT, as for a user): it drops the line
being typed, stops a busy statement, a statement waiting on a promise and a
busy timer while the session and its variables stay; on an empty prompt it
says how to leave, and a second one in a row leaves with status 0. A dropped
line does not go into the history."""
import os
import pty
import re
import select
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

KIV = os.environ["KIV"]
checks = kivtest.Checks(repr)
check = checks.check


class Terminal:
    """kiv --repl as the leader of a new session on a pseudo-terminal."""

    def __init__(self, history):
        env = dict(os.environ, TERM="xterm", KIV_REPL_HISTORY=history, NO_COLOR="1")
        env.pop("FORCE_COLOR", None)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(KIV, [KIV, "--repl"], env)
        self.seen = ""

    def read_until(self, pattern, timeout=10):
        deadline = time.time() + timeout
        while not re.search(pattern, self.seen):
            left = deadline - time.time()
            r, _, _ = select.select([self.fd], [], [], max(0, left))
            if not r:
                break
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                break
            if not data:
                break
            self.seen += data.decode("utf-8", "replace")
        m = re.search(pattern, self.seen)
        got = self.seen[: m.end()] if m else "TIMEOUT: " + self.seen
        self.seen = self.seen[m.end():] if m else ""
        return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[=>]|\r", "", got)

    def send(self, text):
        os.write(self.fd, text.encode())

    def wait(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            try:
                os.read(self.fd, 4096)
            except OSError:
                time.sleep(0.05)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        return "did not end"


INTERRUPTED = "Interrupted (Ctrl-C): the statement was stopped"

with tempfile.TemporaryDirectory(prefix="kiv-repl-int-") as tmp:
    history = os.path.join(tmp, "history")
    t = Terminal(history)
    check("prompt", "> " in t.read_until(r"> "), t.seen)
    t.send("let kept = 41\r")
    t.read_until(r"undefined\s*\n> ")

    # A line being typed, then one of a statement left open: both dropped.
    t.send("kept + 100")
    t.read_until(r"kept \+ 100")
    t.send("\x03")
    out = t.read_until(r"> ")
    check("Ctrl-C drops the line typed", "^C" in out and "To exit" not in out, out)
    t.send("function f() {\r")
    t.read_until(r"\.\.\. ")
    t.send("\x03")
    t.read_until(r"> ")
    t.send("kept + 1\r")
    out = t.read_until(r"> ")
    check("the session goes on with its variables, an open statement dropped", "42" in out.split("\n"), out)

    # Statements that would never end by themselves.
    for name, line in [("a busy loop", "let i = 0; while (true) i++;"),
                       ("an await that nothing settles, with a timer left", "setInterval(() => {}, 1000); await new Promise(() => {})"),
                       ("a busy timer", "setTimeout(() => { for (;;); }, 10); await new Promise((r) => setTimeout(r, 100000))"),
                       ("a busy loop inside a called function", "[1].map(() => { for (;;); })")]:
        t.send(line + "\r")
        t.read_until(r"\n")
        time.sleep(0.4)
        t.send("\x03")
        out = t.read_until(r"> ")
        check(f"Ctrl-C stops {name}", INTERRUPTED in out, out)
        t.send("kept * 2\r")
        out = t.read_until(r"> ")
        check(f"after {name} the prompt answers", "82" in out.split("\n"), out)

    # A script's own SIGINT listener hears it instead; removed, the prompt's handling is back.
    t.send("const hear = () => console.log('heard'); process.on('SIGINT', hear); 'on'\r")
    t.read_until(r"'on'\s*\n> ")
    t.send("\x03")
    out = t.read_until(r"heard")
    check("a script's SIGINT listener hears Ctrl-C", out.endswith("heard"), out)
    t.send("process.off('SIGINT', hear); 'off'\r")
    t.read_until(r"'off'\s*\n> ")

    # Empty prompt: a hint, then leaving.
    t.send("\x03")
    out = t.read_until(r"> ")
    check("Ctrl-C on an empty prompt says how to leave", "(To exit, press Ctrl+C again or Ctrl+D or type .exit)" in out, out)
    t.send("\x03")
    status = t.wait()
    check("a second Ctrl-C in a row leaves with status 0", status == 0, status)
    with open(history) as f:
        lines = f.read().replace("\\040", " ")  # libedit's escapes
    check("dropped lines are not in the history", "kept + 100" not in lines and "let kept = 41" in lines, lines)

    # An Enter between two Ctrl-Cs on an empty prompt: the second only hints again.
    t = Terminal("")
    t.read_until(r"> ")
    t.send("\x03")
    t.read_until(r"> ")
    t.send("1 + 1\r")
    t.read_until(r"2\s*\n> ")
    t.send("\x03")
    out = t.read_until(r"> ")
    check("Ctrl-Cs apart do not leave", "To exit" in out, out)
    t.send(".exit\r")
    status = t.wait()
    check(".exit after them", status == 0, status)

sys.exit(checks.done())
