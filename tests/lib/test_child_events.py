"""kiv:child_process events against Node's: childevents/cases.mjs runs in
both (the module name swapped) and the lines must be the same: "spawn"
first, "exit" and "close" with the status, "data" as text with a character
split between two writes, "end", and a kill."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import check, finish, under_both  # noqa: E402


def main():
    k, n = under_both(os.path.join(HERE, "childevents", "cases.mjs"), "node:child_process", "kiv:child_process")
    check("kiv runs the cases", (k.returncode, k.stderr, len(k.stdout.splitlines())), (0, "", 3))
    if n:
        check("the same lines as Node's child_process", k.stdout.splitlines(), n.stdout.splitlines())
    finish()


if __name__ == "__main__":
    main()
