"""kiv:fs among symbolic links, FIFOs and names that are not UTF-8.

The tree is made here (kiv has no symlink call); what kiv's walk yields is
compared with the entries os.lstat/os.stat see, and remove() must take the
links away without touching what they point to.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402


def make(tmp):
    tree, outside = os.path.join(tmp, "tree"), os.path.join(tmp, "outside")
    for d in ["a/sub", "c/deep", "outside"]:
        os.makedirs(os.path.join(tree if d != "outside" else tmp, d))
    for f, text in [("a/f", "f"), ("a/sub/g", "g"), ("c/deep/h", "h")]:
        with open(os.path.join(tree, f), "w") as out:
            out.write(text)
    with open(os.path.join(outside, "keep"), "w") as out:
        out.write("keep")
    os.symlink("..", os.path.join(tree, "a/up"))             # back to the top: a loop
    os.symlink(".", os.path.join(tree, "a/self"))            # itself: a loop
    os.symlink("../c/deep", os.path.join(tree, "a/cousin"))  # elsewhere in the tree
    os.symlink("sub", os.path.join(tree, "a/twin"))          # beside its target, in the same parent
    os.symlink(outside, os.path.join(tree, "a/out"))         # outside the tree
    os.symlink("nowhere", os.path.join(tree, "dangling"))
    os.symlink("a/f", os.path.join(tree, "flink"))
    os.mkfifo(os.path.join(tree, "fifo"))
    odd = os.path.join(tree.encode(), b"caf\xe9")
    os.mkdir(odd)
    with open(os.path.join(odd, b"\xff"), "w") as out:
        out.write("odd")
    return tree, outside


def kind(path):
    if os.path.islink(path):
        if not os.path.exists(path):
            return "unknown"
        return "symlink" if os.path.isdir(path) else "file"
    if os.path.isdir(path):
        return "directory"
    return "file" if os.path.isfile(path) else "other"


def expected(tree, follow):
    """Entries as kiv:fs walk promises them: links to directories entered
    only when following, and then not when they lead back to a directory
    being walked."""
    out = []

    def visit(path, depth, ancestors):
        for name in sorted(os.listdir(path)):
            p = os.path.join(path, name)
            t = kind(p)
            real = os.path.realpath(p)
            loop = t == "symlink" and follow and real in ancestors
            out.append([p[len(tree):], t, depth] + (["loop"] if loop else []))
            if t == "directory" or (t == "symlink" and follow and not loop):
                visit(p, depth + 1, ancestors + [real])

    visit(tree, 1, [os.path.realpath(tree)])
    return sorted(out)


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-links-") as tmp:
        tree, outside = make(tmp)
        want_plain, want_follow = expected(tree, False), expected(tree, True)
        want_dir = sorted([n, kind(os.path.join(tree, "a", n))] for n in os.listdir(os.path.join(tree, "a")))
        proc = subprocess.run([KIV, os.path.join(HERE, "fs-links.mjs"), tree, outside], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60, umask=0o022)
        if proc.returncode != 0 or not proc.stdout.strip():
            print(proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace"))
            check("kiv ran", proc.returncode, 0)
            finish()
        got = json.loads(proc.stdout.decode().strip().splitlines()[-1])
        check("walk", sorted(got["walk"]), want_plain)
        check("walk following links", sorted(got["walkFollow"]), want_follow)
        check("readDir types", sorted(got["readDir"]), want_dir)
        check("errors", got["errors"], {
            "readFile dangling": "ENOENT", "readFile fifo": "ENOTSUP", "open fifo": "ENOTSUP",
            "writeFile fifo": "ENOTSUP", "writeFile dangling": "EEXIST dangling", "mkdir dangling": "EEXIST",
            "stat dangling": "ENOENT", "readFile link to file": "no error"})
        check("read through a link", got["linkText"], "f")
        check("a name that is not UTF-8", got["oddName"], "odd")
        check("remove of 'link/' takes the link", got["linkGone"], True)
        check("remove takes a dangling link", got["danglingGone"], True)
        check("remove takes the tree", got["treeGone"] and not os.path.lexists(tree), True)
        check("what links point to stays", sorted(got["outsideKept"]), ["keep", "moded", "opened"])
        check("modes of new files", [os.stat(os.path.join(outside, n)).st_mode & 0o777 for n in ["moded", "opened"]],
              [0o640, 0o600])
        check("outside file intact", open(os.path.join(outside, "keep")).read(), "keep")
    finish()


if __name__ == "__main__":
    main()
