"""examples/du.js against du(1) on the same generated tree."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from iodriver import KIV, check, finish  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "du.js")


def lines(argv):
    out = subprocess.run(argv, check=True, stdout=subprocess.PIPE).stdout
    return sorted(out.split(b"\n"))


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-du-") as tmp:
        root = os.path.join(tmp, "tree").encode()
        for k, d in enumerate([b"", b"a", b"a/b", b"a/b/c", b"caf\xe9", b"\xff dir", b"empty", "ü".encode()]):
            path = os.path.join(root, d)
            os.makedirs(path, exist_ok=True)
            for i in range(k):
                with open(os.path.join(path, b"f%d\x80" % i if i % 2 else b"f%d" % i), "wb") as f:
                    f.write(os.urandom(1000 * i + k * 7))
        os.truncate(os.path.join(root, b"a/b/f1\x80"), 6 << 30)  # sparse: sizes past 2^32
        # Followed links: one back up the tree (a loop, skipped) and one out of it.
        outside = os.path.join(tmp.encode(), b"outside")
        os.makedirs(outside)
        with open(os.path.join(outside, b"o"), "wb") as f:
            f.write(b"x" * 777)
        os.symlink(b"../..", os.path.join(root, b"a/b/up"))
        os.symlink(outside, os.path.join(root, b"empty/out"))
        for opts in [[], ["-d", "1"], ["-s"], ["-d", "0"]]:
            check(f"du.js {opts}", lines([KIV, SCRIPT, *opts, root]),
                  lines(["du", "--apparent-size", "-b", "-L", *opts, root]))
        f = os.path.join(root, b"a/f0")
        check("du.js on a file", lines([KIV, SCRIPT, f]), lines(["du", "--apparent-size", "-b", f]))
    finish()


if __name__ == "__main__":
    main()
