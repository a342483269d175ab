"""examples/mirror.mjs against `rsync -a` on a generated tree (nested
directories, an empty one, links to a file and to a directory, a name that is
not UTF-8, several modes, times with nanoseconds): the same contents, types,
modes and link targets as rsync's copy, the source's modification times to the
nanosecond, on the first run and after changes, which alone are copied again.
(rsync compares the times of links and directories to the second, so that one
it made in the same second as the source keeps its own time: those times are
judged against the source only.)"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

SCRIPT = os.path.join(HERE, "..", "..", "examples", "mirror.mjs")


def make_tree(root):
    os.makedirs(root)
    for i in range(300):
        d = os.path.join(root, b"d%d" % (i % 12), b"s%d" % (i % 5))
        os.makedirs(d, exist_ok=True)
        p = os.path.join(d, b"f%03d.txt" % i)
        with open(p, "wb") as f:
            f.write(bytes([i % 251]) * (i * 37 % 5000))
        os.chmod(p, [0o644, 0o755, 0o600, 0o640][i % 4])
        os.utime(p, ns=(1_700_000_000_123_456_789, 1_600_000_000_987_654_321 + i * 999_999_937))
    os.makedirs(os.path.join(root, b"empty"))
    with open(os.path.join(root, b"caf\xe9.txt"), "wb") as f:
        f.write(b"latin-1 name\n")
    os.symlink(b"d0/s0/f000.txt", os.path.join(root, b"to-file"))
    os.symlink(b"d2", os.path.join(root, b"to-dir"))
    os.utime(os.path.join(root, b"to-file"), ns=(1, 1_400_000_000_000_000_007), follow_symlinks=False)
    os.chmod(os.path.join(root, b"d3"), 0o750)
    for dirpath, _, _ in os.walk(root):
        os.utime(dirpath, ns=(1, 1_500_000_000_111_111_111 + len(dirpath)))


def facts(root):
    """Every entry: type, mode, size, mtime in ns, link target, contents."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in [b"."] if dirpath == root else []:
            s = os.lstat(root)
            out[b"."] = ("d", s.st_mode, s.st_mtime_ns)
        for name in dirnames + filenames:
            p = os.path.join(dirpath, name)
            s = os.lstat(p)
            key = os.path.relpath(p, root)
            if os.path.islink(p):
                out[key] = ("l", os.readlink(p), s.st_mtime_ns)
            elif os.path.isdir(p):
                out[key] = ("d", s.st_mode, s.st_mtime_ns)
            else:
                with open(p, "rb") as f:
                    out[key] = ("f", s.st_mode, s.st_mtime_ns, f.read())
    return out


def differences(a, b):
    return sorted(k for k in set(a) | set(b) if a.get(k) != b.get(k))


def untimed(tree):
    """The facts without the times of directories and links."""
    return {k: v if v[0] == "f" else v[:2] for k, v in tree.items()}


def mirror(src, dst):
    p = subprocess.run([KIV, SCRIPT, src, dst], capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-mirror-") as t:
        t = os.fsencode(t)
        src, mine, theirs = (os.path.join(t, n) for n in (b"src", b"mine", b"theirs"))
        make_tree(src)
        check("first run copies every file", mirror(src, mine), (0, "copied 301 files\n", ""))
        subprocess.run(["rsync", "-a", src + b"/", theirs + b"/"], check=True)
        check("first run: the tree rsync -a makes", differences(untimed(facts(mine)), untimed(facts(theirs))), [])
        check("first run: the source's own facts", differences(facts(mine), facts(src)), [])

        # Changed contents (same size too), a new time, a new mode, a new
        # file, a link retargeted, a file where a directory was.
        with open(os.path.join(src, b"d1/s1/f001.txt"), "r+b") as f:
            f.write(b"Z")
        with open(os.path.join(src, b"d4/s4/f004.txt"), "ab") as f:
            f.write(b"more")
        os.utime(os.path.join(src, b"d5/s0/f005.txt"), ns=(1, 1_650_000_000_000_000_001))
        os.chmod(os.path.join(src, b"d6/s1/f006.txt"), 0o700)
        with open(os.path.join(src, b"d7/new.txt"), "wb") as f:
            f.write(b"new")
        os.remove(os.path.join(src, b"to-dir"))
        os.symlink(b"d9", os.path.join(src, b"to-dir"))
        shutil.rmtree(os.path.join(src, b"empty"))
        with open(os.path.join(src, b"empty"), "wb") as f:
            f.write(b"now a file")
        for d in (b"d1/s1", b"d4/s4", b"d7", b"."):
            os.utime(os.path.join(src, d), ns=(1, 1_550_000_000_000_000_000 + len(d)))
        # f001 kept its size: its new time tells it changed
        os.utime(os.path.join(src, b"d1/s1/f001.txt"), ns=(1, 1_660_000_000_000_000_003))
        check("second run copies what changed", mirror(src, mine), (0, "copied 5 files\n", ""))
        subprocess.run(["rsync", "-a", src + b"/", theirs + b"/"], check=True)
        check("second run: the source's facts", differences(facts(mine), facts(src)), [])
        check("second run: the tree rsync -a makes", differences(untimed(facts(mine)), untimed(facts(theirs))), [])
        check("third run copies nothing", mirror(src, mine), (0, "copied 0 files\n", ""))

        rc, out, err = mirror(os.path.join(t, b"missing"), mine)
        check("a missing source is an error", (rc, "ENOENT" in err), (1, True))
    finish()


main()
