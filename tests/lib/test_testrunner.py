"""kiv:test against node:test: testrunner/cases.mjs runs under both (with
the module names swapped) and the reports must have the same structure:
every "# Subtest", "ok"/"not ok" line with its number, name and directive,
the plans, the totals, the failure types, the hooks' order and the exit
status. Then what Node cannot be compared on: timeouts (Node's timer lets
its loop end first) and a run where everything passes."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

STRUCTURE = re.compile(r"^\s*(not )?ok \d+ - |^\s*1\.\.|^# (tests|suites|pass|fail|cancelled|skipped|todo) |"
                       r"^\s*# Subtest|^\s*failureType")


def structure(text):
    return [line for line in text.splitlines() if STRUCTURE.match(line)]


def thrown_errors(text):
    """The error and code lines of the tests named "thrown: ..."."""
    lines, name = [], None
    for line in text.splitlines():
        m = re.match(r"^\s*(?:not )?ok \d+ - (.*)$", line)
        if m:
            name = m.group(1)
        elif name and name.startswith("thrown:") and re.match(r"^\s*(failureType|error|code): ", line):
            lines.append(f"{name} {line.strip()}")
    return lines


def run(argv):
    p = subprocess.run(argv, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout, p.stderr


def under_both(d, name, source):
    """`source`, written for node:test, run by kiv with kiv:test and by node:
    the two (status, stdout, stderr); node's is None when there is no node."""
    path = os.path.join(d, name + ".mjs")
    with open(path, "w") as f:
        f.write(source.replace('"node:test"', '"kiv:test"'))
    k = run([KIV, path])
    if not shutil.which("node"):
        return k, None
    node_path = os.path.join(d, name + "-node.mjs")
    with open(node_path, "w") as f:
        f.write(source)
    return k, run(["node", node_path])


def main():
    with open(os.path.join(HERE, "testrunner", "cases.mjs")) as f:
        source = f.read()
    with tempfile.TemporaryDirectory(prefix="kiv-testrunner-") as d:
        kiv_cases = os.path.join(d, "cases.mjs")
        with open(kiv_cases, "w") as f:
            f.write(source.replace('"node:test"', '"kiv:test"').replace('"node:assert"', '"kiv:assert"'))
        k = run([KIV, kiv_cases])
        check("kiv: failures make the status 1", (k[0], k[2]), (1, ""))
        check("kiv: the report is TAP", k[1].splitlines()[0], "TAP version 13")
        if shutil.which("node"):
            n = run(["node", os.path.join(HERE, "testrunner", "cases.mjs")])
            check("the same report structure as node:test", structure(k[1]), structure(n[1]))
            check("the same status as node:test", k[0], n[0])
            check("non-Error failures and done misuses reported as node:test", thrown_errors(k[1]), thrown_errors(n[1]))
            # (Node's reporter writes later, so where the line falls differs.)
            logs = [[l for l in out.splitlines() if l.startswith("log ")] for out in (k[1], n[1])]
            check("the hooks ran in node:test's order", logs[0], logs[1])

        # A test waiting on a promise nothing settles: once the loop has
        # nothing left, it and what comes after it are cancelled and the
        # status is 1, as in node:test (the report stopped there, status 0).
        pending = ('import { test, describe } from "node:test";\n'
                   'describe("outer", () => {\n'
                   '  test("a", () => {});\n'
                   '  test("never", async (t) => { await t.test("inner", () => new Promise(() => {})); });\n'
                   '  test("b", () => {});\n'
                   '});\n'
                   'test("c", () => {});\n')
        k, n = under_both(d, "pending", pending)
        check("pending at the loop's end: cancelled", (k[0], [l for l in structure(k[1]) if l.startswith("# c")]),
              (1, ["# cancelled 4"]))
        if n:
            check("pending at the loop's end: as node:test", (k[0], structure(k[1])), (n[0], structure(n[1])))

        timed = os.path.join(d, "timeout.mjs")
        with open(timed, "w") as f:
            f.write('import { test } from "kiv:test";\n'
                    'test("hangs", { timeout: 50 }, () => new Promise(() => {}));\n'
                    'test("after it", () => {});\n')
        code, out, err = run([KIV, timed])
        check("timeout: the test fails and the next one runs",
              (code, [l for l in structure(out) if "ok" in l or "failureType" in l],
               "error: 'test timed out after 50ms'" in out),
              (1, ["not ok 1 - hangs", "  failureType: 'testTimeoutFailure'", "ok 2 - after it"], True))

        # A timeout whose test would have ended later: Node's loop waits for
        # it, so here the reports compare, totals included (a test stopped
        # by its timeout counts as cancelled, not failed).
        slow = ('import { test, describe, it } from "node:test";\n'
                'describe("s", () => {\n'
                '  it("slow", { timeout: 30 }, () => new Promise((r) => setTimeout(r, 300)));\n'
                '  it("fails", () => { throw new Error("no"); });\n'
                '});\n'
                'test("fast", () => {});\n')
        k, n = under_both(d, "slow", slow)
        check("timeout: counted as cancelled", (k[0], [l for l in structure(k[1]) if re.match(r"# (pass|fail|cancelled) ", l)]),
              (1, ["# pass 1", "# fail 1", "# cancelled 1"]))
        if n:
            check("timeout: as node:test", (k[0], structure(k[1])), (n[0], structure(n[1])))

        # Hooks take { timeout } too: one that runs past it fails, and with it
        # the test or suite it ran for; one within it changes nothing.
        hooks = ('import { describe, it, before, beforeEach, afterEach } from "node:test";\n'
                 'describe("each", () => {\n'
                 '  beforeEach(() => new Promise((r) => setTimeout(r, 300)), { timeout: 30 });\n'
                 '  it("a", () => {});\n'
                 '});\n'
                 'describe("once", () => {\n'
                 '  before(() => new Promise(() => {}), { timeout: 30 });\n'
                 '  it("b", () => {});\n'
                 '});\n'
                 'describe("within", () => {\n'
                 '  afterEach(() => new Promise((r) => setTimeout(r, 5)), { timeout: 5000 });\n'
                 '  it("c", () => {});\n'
                 '});\n')
        k, n = under_both(d, "hooks", hooks)
        lines = [l.strip() for l in k[1].splitlines()]
        check("hook timeouts: the tests they ran for and the totals",
              (k[0], [l for l in lines if re.match(r"(not )?ok \d+ - [abc]$|# (pass|fail|cancelled) ", l)],
               "error: 'beforeEach hook timed out after 30ms'" in lines, "error: 'before hook timed out after 30ms'" in lines),
              (1, ["not ok 1 - a", "not ok 1 - b", "ok 1 - c", "# pass 1", "# fail 1", "# cancelled 1"], True, True))
        if n:
            totals = [[l for l in structure(out) if l.startswith("# ")] for out in (k[1], n[1])]
            check("hook timeouts: the totals of node:test", (k[0], totals[0]), (n[0], totals[1]))

        # An exception nobody catches while a test runs (its own timer's)
        # fails that test, a subtest rather than its parent, and the run
        # goes on, as in node:test (it ended the run: the rest cancelled).
        stray = ('import { test, describe, it } from "node:test";\n'
                 'const wait = (ms) => new Promise((r) => setTimeout(r, ms));\n'
                 'describe("s", () => {\n'
                 '  it("throws later", async () => { setTimeout(() => { throw new Error("stray"); }, 1); await wait(50); });\n'
                 '  it("runs after it", () => {});\n'
                 '});\n'
                 'test("a subtest\'s", async (t) => {\n'
                 '  await t.test("inner", async () => { setImmediate(() => { throw new TypeError("inner"); }); await wait(50); });\n'
                 '  await t.test("next", () => {});\n'
                 '});\n'
                 'test("last", () => {});\n')
        k, n = under_both(d, "stray", stray)
        lines = [l.strip() for l in structure(k[1])]
        check("a stray exception fails its test, and the run goes on",
              (k[0], k[2], [l for l in lines if "uncaughtException" in l or l.startswith(("ok", "not ok", "# pass", "# fail"))]),
              (1, "", ["not ok 1 - throws later", "failureType: 'uncaughtException'", "ok 2 - runs after it", "not ok 1 - s",
                       "not ok 1 - inner", "failureType: 'uncaughtException'", "ok 2 - next", "not ok 2 - a subtest's",
                       "ok 3 - last", "# pass 3", "# fail 3"]))
        if n:
            check("a stray exception: as node:test", (k[0], structure(k[1])), (n[0], structure(n[1])))

        good = os.path.join(d, "good.mjs")
        with open(good, "w") as f:
            f.write('import test, { describe, it } from "kiv:test";\nimport assert from "kiv:assert";\n'
                    'test("sync", () => assert.equal(1, 1));\n'
                    'describe("s", () => { it("async", async () => { await null; }); });\n'
                    'test("unawaited subtests are waited for", (t) => { t.test("late", async () => {'
                    ' await new Promise((r) => setTimeout(r, 20)); }); });\n')
        code, out, err = run([KIV, good])
        check("all passing: status 0 and the totals",
              (code, err, [l for l in structure(out) if l.startswith("# ")]),
              (0, "", ["# Subtest: sync", "# Subtest: s", "# Subtest: unawaited subtests are waited for",
                       "# tests 4", "# suites 1", "# pass 4", "# fail 0", "# cancelled 0", "# skipped 0", "# todo 0"]))
    finish()


if __name__ == "__main__":
    main()
