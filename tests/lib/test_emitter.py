"""kiv:events EventEmitter against Node's: emitter/cases.mjs runs in both
(the module name swapped) and the lines must be the same."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import check, finish, under_both  # noqa: E402


def main():
    k, n = under_both(os.path.join(HERE, "emitter", "cases.mjs"), "node:events", "kiv:events")
    check("kiv runs the cases", (k.returncode, k.stderr, k.stdout.splitlines()[-1:]), (0, "", ['["done"]']))
    if n:
        for i, (got, want) in enumerate(zip(k.stdout.splitlines(), n.stdout.splitlines())):
            check(f"line {i + 1} as Node's", got, want)
        check("as many lines as Node's", len(k.stdout.splitlines()), len(n.stdout.splitlines()))
    finish()


if __name__ == "__main__":
    main()
