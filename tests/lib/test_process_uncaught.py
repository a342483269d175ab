"""process.on("uncaughtException") against Node on the same scripts: a
listener takes the exception (from a timer, an immediate, the main script's
top level) and the loop goes on with the status unchanged; once() hears one,
off() and removeAllListeners() bring the default report (status 1) back; a
listener that throws ends the script with its own exception."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish, like_node  # noqa: E402

LOG = 'const log = (...a) => console.log(a.join(" "));\n'
CASES = [
    ("a timer's exception; the loop goes on",
     'process.on("uncaughtException", (e, origin) => log("caught", e.message, origin));\n'
     'setTimeout(() => { throw new Error("from a timer"); }, 1);\n'
     'setTimeout(() => log("later"), 20);\n'),
    ("an immediate's, then the status set by the script",
     'process.on("uncaughtException", (e) => log("caught", e.message));\n'
     'setImmediate(() => { throw new TypeError("from an immediate"); });\n'
     'setTimeout(() => { log("later"); process.exitCode = 3; }, 10);\n'),
    ("the main script's top level: the rest of it does not run, the loop does",
     'process.on("uncaughtException", (e) => log("caught", e.message));\n'
     'setTimeout(() => log("timer"), 5);\n'
     'throw new Error("at the top");\n'),
    ("once: the second exception gets the default report",
     'process.once("uncaughtException", (e) => log("caught", e.message, process.listenerCount("uncaughtException")));\n'
     'setTimeout(() => { throw new Error("first"); }, 1);\n'
     'setTimeout(() => { throw new Error("second"); }, 10);\n'
     'setTimeout(() => log("not reached"), 30);\n'),
    ("off and removeAllListeners bring the default back",
     'const a = (e) => log("a", e.message), b = (e) => log("b", e.message);\n'
     'process.on("uncaughtException", a).on("uncaughtException", b);\n'
     'setTimeout(() => { throw new Error("both"); }, 1);\n'
     'setTimeout(() => { process.off("uncaughtException", a); throw new Error("b only"); }, 5);\n'
     'setTimeout(() => { process.removeAllListeners("uncaughtException");'
     ' log("count", process.listenerCount("uncaughtException")); throw new Error("none"); }, 10);\n'),
]


def run(argv):
    p = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    like_node(CASES, LOG, "kiv: uncaught exception:")

    # A listener that throws: its exception ends the script (Node's status is 7).
    k = run([KIV, "-e", 'process.on("uncaughtException", () => { throw new Error("in the listener"); });\n'
                         'setTimeout(() => { throw new Error("first"); }, 1);\n'
                         'setTimeout(() => console.log("not reached"), 20);\n'])
    check("a listener that throws", (k[0], k[1], "Error: in the listener" in k[2]), (1, "", True))
    # A handler installed over the listeners' (as kiv:test's is) keeps theirs
    # as its fallback: with the listeners gone, that must still report.
    k = run([KIV, "-e", 'const l = () => console.log("listener");\n'
                         'process.on("uncaughtException", l);\n'
                         'const under = _native.core.exceptionHandler;\n'
                         '_native.core.exceptionHandler = (e) => under(e);\n'
                         'process.off("uncaughtException", l);\n'
                         'setTimeout(() => { throw new Error("nobody listens"); }, 1);\n'])
    check("no listeners left under another handler: the default report",
          (k[0], k[1], "Error: nobody listens" in k[2]), (1, "", True))
    finish()


if __name__ == "__main__":
    main()
