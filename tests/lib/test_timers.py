"""kiv:timers against Node's timers/promises: timers/cases.mjs runs in both
(the module name swapped) and the lines must be the same; then a timer
that does not keep the process running (ref: false)."""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish, under_both  # noqa: E402


def main():
    k, n = under_both(os.path.join(HERE, "timers", "cases.mjs"), "node:timers/promises", "kiv:timers")
    check("kiv runs the cases", (k.returncode, k.stderr, k.stdout.splitlines()[-1:]), (0, "", ['["done"]']))
    if n:
        check("the same lines as Node's timers/promises", k.stdout.splitlines(), n.stdout.splitlines())
    t = time.monotonic()
    r = subprocess.run([KIV, "-e", "import('kiv:timers').then(({ setTimeout }) => {"
                        " setTimeout(60000, 1, { ref: false }).then(() => print('fired')); print('set'); })"],
                       capture_output=True, text=True, timeout=60)
    check("ref: false does not keep kiv running", (r.returncode, r.stdout, time.monotonic() - t < 10), (0, "set\n", True))
    finish()


if __name__ == "__main__":
    main()
