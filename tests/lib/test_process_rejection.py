"""process.on("unhandledRejection") against Node on the same scripts: a
listener gets (reason, promise) for a rejection nobody handled (at the top
level, in a timer, one its own code makes) and the loop goes on with the
status unchanged; once() hears one, off() and removeAllListeners() bring the
default report (status 1) back; a listener that throws ends the script with
its own exception."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish, like_node  # noqa: E402

LOG = 'const log = (...a) => console.log(a.join(" "));\n'
CASES = [
    ("the top level's and a timer's; the loop goes on",
     'process.on("unhandledRejection", (r) => log("heard", r.message));\n'
     'Promise.reject(new Error("at the top"));\n'
     'setTimeout(() => Promise.reject(new RangeError("in a timer")), 1);\n'
     'setTimeout(() => log("later"), 20);\n'),
    ("the promise is the one rejected, a reason need not be an Error",
     'let p;\n'
     'process.on("unhandledRejection", (r, q) => log("heard", String(r), q === p));\n'
     'p = Promise.reject(42);\n'),
    ("a rejection handled in the same turn is not heard",
     'process.on("unhandledRejection", (r) => log("heard", r.message));\n'
     'const p = Promise.reject(new Error("handled"));\n'
     'queueMicrotask(() => p.catch(() => log("caught")));\n'),
    ("one the listener makes is heard too, then the status the script sets",
     'let n = 0;\n'
     'process.on("unhandledRejection", (r) => { log("heard", r.message);'
     ' if (++n === 1) Promise.reject(new Error("from the listener")); });\n'
     'Promise.reject(new Error("first"));\n'
     'setTimeout(() => { log("later"); process.exitCode = 4; }, 10);\n'),
    ("once: the second gets the default report",
     'process.once("unhandledRejection", (r) => log("heard", r.message, process.listenerCount("unhandledRejection")));\n'
     'Promise.reject(new Error("first"));\n'
     'setTimeout(() => Promise.reject(new Error("second")), 10);\n'
     'setTimeout(() => log("not reached"), 30);\n'),
    ("off and removeAllListeners bring the default back",
     'const a = (r) => log("a", r.message), b = (r) => log("b", r.message);\n'
     'process.on("unhandledRejection", a).on("unhandledRejection", b);\n'
     'Promise.reject(new Error("both"));\n'
     'setTimeout(() => { process.off("unhandledRejection", a); Promise.reject(new Error("b only")); }, 5);\n'
     'setTimeout(() => { process.removeAllListeners("unhandledRejection");'
     ' log("count", process.listenerCount("unhandledRejection")); Promise.reject(new Error("none")); }, 10);\n'
     'setTimeout(() => log("not reached"), 30);\n'),
]


def run(argv):
    p = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    like_node(CASES, LOG, "kiv: unhandled promise rejection:")

    # A listener that throws: its exception is uncaught and ends the script.
    k = run([KIV, "-e", 'process.on("unhandledRejection", () => { throw new Error("in the listener"); });\n'
                         'Promise.reject(new Error("first"));\n'
                         'setTimeout(() => console.log("not reached"), 20);\n'])
    check("a listener that throws", (k[0], k[1], bool(re.search(r"uncaught exception: .*Error: in the listener", k[2]))),
          (1, "", True))
    # In a worker: its own listener hears it, and the owner hears no error.
    with tempfile.TemporaryDirectory(prefix="kiv-rejection-") as tmp:
        worker = os.path.join(tmp, "worker.mjs")
        with open(worker, "w") as f:
            f.write('process.on("unhandledRejection", (r) => self.postMessage("worker heard " + r.message));\n'
                    'Promise.reject(new Error("in the worker"));\n')
        k = run([KIV, "-e", f'const w = new Worker({worker!r}, {{ type: "module" }});\n'
                             'w.onmessage = (e) => { console.log(e.data); w.terminate(); };\n'
                             'w.onerror = (e) => console.log("owner heard", e.message);\n'])
    check("a worker's own listener", k, (0, "worker heard in the worker\n", ""))
    finish()


if __name__ == "__main__":
    main()
