#!/usr/bin/env python3
"""The interactive prompt end to end: the real launcher on a pseudo-terminal
(results through the inspector, multi-line statements, errors, line editing
and history through libedit, .exit and end-of-file), --repl on a pipe, and the
usage error with no script and no terminal."""
import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

KIV = os.environ["KIV"]


checks = kivtest.Checks(repr)
check = checks.check


class Session:
    def __init__(self, history, colours=False):
        env = dict(os.environ, TERM="xterm", KIV_REPL_HISTORY=history)
        env.pop("FORCE_COLOR", None)
        if colours:
            env.pop("NO_COLOR", None)
        else:
            env["NO_COLOR"] = "1"  # plain results, easier to match
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([KIV], stdin=slave, stdout=slave, stderr=slave, env=env, close_fds=True)
        os.close(slave)
        self.seen = ""

    def read_until(self, pattern, timeout=10):
        """Output up to and including the first match of `pattern` after what was read before."""
        deadline = time.time() + timeout
        while True:
            m = re.search(pattern, self.seen)
            if m:
                got, self.seen = self.seen[: m.end()], self.seen[m.end():]
                return got
            left = deadline - time.time()
            if left <= 0:
                got, self.seen = self.seen, ""
                return "TIMEOUT: " + got
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                try:
                    data = os.read(self.master, 4096)
                except OSError:
                    data = b""
                if not data:
                    got, self.seen = self.seen, ""
                    return "EOF: " + got
                self.seen += data.decode("utf-8", "replace")

    def settle(self, quiet=0.2):
        """Reads until no output has come for `quiet` seconds (the prompt redrawn and still)."""
        while True:
            r, _, _ = select.select([self.master], [], [], quiet)
            if not r:
                return
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            self.seen += data.decode("utf-8", "replace")

    def send(self, text):
        os.write(self.master, text.encode())

    def enter(self, line, until=r"> $|> \x1b"):
        self.send(line + "\r")
        got = self.read_until(r"\n")  # the line is taken
        self.settle()
        return got + self.read_until(until)

    def close(self):
        try:
            return self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return "did not end"
        finally:
            os.close(self.master)


def piped_entries(name, entries):
    """(entry, [lines it prints]) pairs piped to kiv --repl in one session:
    what it prints, stack lines aside, is their lines in order."""
    p = subprocess.run([KIV, "--repl"], capture_output=True, timeout=30, env=dict(os.environ, KIV_REPL_HISTORY=""),
                       input="".join(e + "\n" for e, _ in entries).encode())
    lines = [l for l in p.stdout.decode().splitlines() if not l.startswith("    at ")]
    want = [w for _, ws in entries for w in ws]
    check(name, p.returncode == 0 and lines == want, (lines, want, p.stderr))


def results(output):
    """Lines of output with terminal control sequences removed."""
    clean = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[=>]|\r", "", output)
    return [l for l in clean.split("\n")]


with tempfile.TemporaryDirectory(prefix="kiv-repl-") as tmp:
    history = os.path.join(tmp, "history")
    s = Session(history)
    banner = s.read_until(r"> ")
    check("banner and prompt", "kiv " in banner and ".exit" in banner, banner)

    cases = [
        ("1 + 2", "3"),
        ("'text'", "'text'"),
        ("({ x: [1, { y: new Map([[1, 2]]) }] })", "{ x: [ 1, { y: [Map] } ] }"),
        ("{ a: 1, b: 'two' }", "{ a: 1, b: 'two' }"),
        ("new Set([new Map([[1, 2]])])", "Set(1) { Map(1) { 1 => 2 } }"),
        ("let big = { l1: { l2: { l3: { l4: 1 } } } }", "undefined"),
        ("big", "{ l1: { l2: { l3: [Object] } } }"),
        ("new _native.core.ByteArray(3)", "ByteArray(3) [ 0, 0, 0 ]"),
        ("_", "ByteArray(3) [ 0, 0, 0 ]"),
        ("null.x", "Uncaught TypeError: null has no properties"),
        ("console.log('printed %d', 5)", "printed 5"),
        ("Promise.resolve(7)", "Promise { 7 }"),
    ]
    for line, want in cases:
        out = s.enter(line)
        check(f"result of {line}", want in results(out), out)

    # The event loop runs while the prompt waits: the timer prints by itself.
    out = s.enter("setTimeout(() => console.log('timer ' + 6 * 7), 50); 'set'")
    out += s.read_until(r"timer 42")
    check("a timer fires while the prompt waits", any(l.endswith("timer 42") for l in results(out)), out)
    out = s.enter("setTimeout(() => { throw new Error('in a timer') }, 10); 'thrown'")
    out += s.read_until(r"uncaught exception.*in a timer")
    out += s.enter("'still here'")
    check("an error in a timer does not end the session", "'still here'" in results(out), out)
    out = s.enter("await new Promise(r => setTimeout(() => r(6 * 7), 50))")
    check("await at the prompt waits on the loop", "42" in results(out), out)
    # Tab completes global names (also let and const), then property names.
    s.send("Mat\t")
    s.read_until(r"h")
    s.send(".ma\t")
    s.read_until(r"x")
    out = s.enter("")
    check("Tab completes a global and a property", "[Function: max]" in results(out), out)
    s.enter("let completeMe = 'done'")
    s.send("complete\t")
    s.read_until(r"Me")
    out = s.enter("")
    check("Tab completes a let", "'done'" in results(out), out)
    # Through a lazy global (loading it runs only kiv's own module loader)...
    s.send("process.pi\t")
    s.read_until(r"d")
    out = s.enter(" === process.pid")
    check("Tab completes through a lazy global", "true" in results(out), out)
    # ...but never through a getter of the script's.
    s.enter("Object.defineProperty(globalThis, 'sneaky', { get() { globalThis.ran = true; return { abcdef: 1 }; } }); 0")
    s.send("sneaky.abc\t")
    s.settle()
    out = s.enter("\x15globalThis.ran")  # Ctrl-U: the half line goes
    check("Tab runs no getter of the script's", "undefined" in results(out), out)

    out = s.enter("'é€😀'.length")
    check("characters beyond ASCII", "4" in results(out), out)

    out = s.enter("function twice(a) {", until=r"\.\.\. ")
    check("an open statement asks for more", "..." in out, out)
    out = s.enter("  return a * 2;", until=r"\.\.\. ")
    out = s.enter("}")
    out = s.enter("twice(21)")
    check("the multi-line function was defined", "42" in results(out), out)

    out = s.enter("[1, 2,", until=r"\.\.\. ")
    out = s.enter(".break")
    out = s.enter("typeof twice")
    check(".break abandons the open statement", "'function'" in results(out), out)

    out = s.enter("throw new RangeError('boom')")
    check("an uncaught error is shown and the prompt goes on",
          "Uncaught RangeError: boom" in results(out) and any(l.startswith("    at repl:") for l in results(out)), out)

    # Line editing: two steps left, insert, so "2*3" becomes "21*3".
    out = s.enter("2*3\x1b[D\x1b[D1")
    check("the cursor keys edit the line", "63" in results(out), out)

    # History: arrow up recalls the edited line, "21*3".
    s.send("\x1b[A")
    s.read_until(r"21\*3")
    out = s.enter("")
    check("arrow up recalls the last entry", "63" in results(out), out)

    s.settle()
    s.send(".exit\r")
    check(".exit leaves with status 0", s.close() == 0)
    saved = open(history).read()
    check("history is saved", "21*3" in saved and "twice(21)" in saved, saved)

    # A new session finds the saved history; end-of-file leaves.
    s = Session(history)
    s.read_until(r"> ")
    # The last entry was ".exit"; the one before it, "21*3".
    s.send("\x1b[A\x1b[A")
    s.read_until(r"21\*3")
    out = s.enter("")
    check("history from the file of the last session", "63" in results(out), out)
    s.settle()
    s.send("\x04")
    check("end-of-file leaves with status 0", s.close() == 0)

    # Results in colour on a terminal, as console.log has them.
    s = Session("", colours=True)
    s.read_until(r"> ")
    s.send("[1, 'two', null]\r")
    out = s.read_until(r"\x1b\[1mnull\x1b\[22m \]")
    check("results in colour", "[ \x1b[33m1\x1b[39m, \x1b[32m'two'\x1b[39m, \x1b[1mnull\x1b[22m ]" in out, out)
    s.settle()
    s.send(".exit\r")
    check("colour session ends", s.close() == 0)

    # exit() from a timer ends the session with its status.
    s = Session("")
    s.read_until(r"> ")
    s.enter("setTimeout(() => process.exit(5), 20); 1")
    check("exit() in a timer ends the prompt with its status", s.close() == 5)

    p = subprocess.run([KIV, "--repl"], input=b"let a = 5\na *\n 2\n({ k: a })\n.exit\nnot run\n",
                       capture_output=True, timeout=30, env=dict(os.environ, KIV_REPL_HISTORY=""))
    out = p.stdout.decode()
    check("--repl reads a pipe", p.returncode == 0 and out == "undefined\n10\n{ k: 5 }\n", out + p.stderr.decode())

    # On a pipe, what is left waiting runs at end-of-file; an unhandled
    # rejection is reported and the statements after it still run.
    p = subprocess.run([KIV, "--repl"], capture_output=True, timeout=30, env=dict(os.environ, KIV_REPL_HISTORY=""),
                       input=b"setTimeout(() => console.log('late'), 20)\nPromise.reject(new Error('nobody'))\n'after'\n")
    out = p.stdout.decode().splitlines()
    check("pipe: a rejection does not end the session, timers run at the end",
          p.returncode == 0 and out[-2:] == ["'after'", "late"] and "nobody" in p.stderr.decode(), (out, p.stderr))

    # await outside a function: an expression, a declaration, statements
    # ending in an expression, a rejection, a promise nothing will settle.
    entries = [
        ("await 5", ["5"]),
        ("let util = await import('kiv:util')", ["undefined"]),
        ("typeof util.inspect", ["'function'"]),
        ("await new Promise(r => setTimeout(() => r('slept'), 30))", ["'slept'"]),
        ("setTimeout(() => print('tick'), 5); await new Promise(r => setTimeout(r, 20)); 'after tick'",
         ["tick", "'after tick'"]),
        ("const three = await 3; three * 2", ["6"]),
        ("await Promise.reject(new RangeError('refused'))", ["Uncaught RangeError: refused"]),
        ("await new Promise(() => {})", ["Promise { <pending> }"]),
        ("'end'", ["'end'"]),
    ]
    piped_entries("await in entries", entries)

    # An import declaration gets the dynamic import that works at the prompt.
    def error(entry):
        return [entry, "^", "Uncaught SyntaxError: import declarations may only appear at top level of a module"]
    entries = [
        ('import fs from "kiv:fs"', [*error('import fs from "kiv:fs"'), '(import declarations are for modules; '
                                     'at the prompt: const fs = (await import("kiv:fs")).default)']),
        ("import * as path from 'kiv:path'", [*error("import * as path from 'kiv:path'"), "(import declarations are "
                                              "for modules; at the prompt: const path = await import('kiv:path'))"]),
        ('import { join, dirname as dir } from "kiv:path"', [*error('import { join, dirname as dir } from "kiv:path"'),
                                                             '(import declarations are for modules; at the '
                                                             'prompt: const m = await import("kiv:path"), then m.NAME)']),
        ('import "kiv:os"', [*error('import "kiv:os"'),
                             '(import declarations are for modules; at the prompt: await import("kiv:os"))']),
        ("const important = 1", ["undefined"]),
        ("important", ["1"]),
        ('const fs = (await import("kiv:fs")).default', ["undefined"]),
        ("typeof fs.readFile", ["'function'"]),
    ]
    piped_entries("import declarations at the prompt", entries)

    # A syntax error shows its line and a caret where the parser stopped, as
    # other prompts do; one in an entry with await points at the real fault,
    # not at the await. A SyntaxError thrown while running is shown as any
    # other exception. Piped entries keep their characters beyond ASCII.
    entries = [
        ("'\u00e9\U0001f600'.length", ["3"]),
        ("let x = ;", ["let x = ;", "        ^", "Uncaught SyntaxError: expected expression, got ';'"]),
        ("\tn = 1 +* 2", ["\tn = 1 +* 2", "\t       ^", "Uncaught SyntaxError: expected expression, got '*'"]),
        ("s = '\u00e9\U0001f600' + ;", ["s = '\u00e9\U0001f600' + ;", "           ^",
                                       "Uncaught SyntaxError: expected expression, got ';'"]),
        ("const v = await Promise.resolve(1) +;", ["const v = await Promise.resolve(1) +;", " " * 36 + "^",
                                                  "Uncaught SyntaxError: expected expression, got ';'"]),
        ("JSON.parse('{')", ["Uncaught SyntaxError: JSON.parse: end of data while reading object contents "
                             "at line 1 column 2 of the JSON data"]),
        ("'still here'", ["'still here'"]),
    ]
    piped_entries("syntax errors at the prompt", entries)

    p = subprocess.run([KIV], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    check("no script and no terminal: usage error", p.returncode == 1 and b"no script given" in p.stderr, p.stderr)

    p = subprocess.run([KIV, "--repl", "-e", "1"], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    check("--repl with -e is refused", p.returncode == 1 and b"do not go together" in p.stderr, p.stderr)

sys.exit(checks.done())
