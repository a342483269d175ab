"""kiv:events EventEmitter against Node's: emitter/cases.mjs runs in both
(the module name swapped) and the lines must be the same."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402


def main():
    cases = os.path.join(HERE, "emitter", "cases.mjs")
    with open(cases) as f:
        source = f.read().replace('"node:events"', '"kiv:events"')
    with tempfile.TemporaryDirectory(prefix="kiv-emitter-") as d:
        mine = os.path.join(d, "cases.mjs")
        with open(mine, "w") as f:
            f.write(source)
        k = subprocess.run([KIV, mine], capture_output=True, text=True, timeout=60)
        check("kiv runs the cases", (k.returncode, k.stderr, k.stdout.splitlines()[-1:]), (0, "", ['["done"]']))
        if shutil.which("node"):
            n = subprocess.run(["node", cases], capture_output=True, text=True, timeout=60)
            for i, (got, want) in enumerate(zip(k.stdout.splitlines(), n.stdout.splitlines())):
                check(f"line {i + 1} as Node's", got, want)
            check("as many lines as Node's", len(k.stdout.splitlines()), len(n.stdout.splitlines()))
    finish()


if __name__ == "__main__":
    main()
