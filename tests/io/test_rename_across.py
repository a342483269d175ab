#!/usr/bin/python3
"""io.rename across file systems, next to mv(1): a file from the scratch tree
onto a tmpfs (/dev/shm) and back keeps its bytes, mode and modification
time as mv keeps them; an existing target is never replaced; a directory is
refused; a failed move leaves the source and no copy behind."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from iodriver import answer, check, finish  # noqa: E402

SHM = "/dev/shm"

RENAME = 'print(JSON.stringify(_native.io.rename(_native.core.arguments[0], _native.core.arguments[1])))'


def rename(src, dst):
    return answer(RENAME, src, dst)


def make(path, data, mode, mtime):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, ns=(mtime, mtime))


def describe(path):
    st = os.lstat(path)
    with open(path, "rb") as f:
        data = f.read()
    return data, oct(st.st_mode), st.st_mtime_ns


def leftovers(directory):
    return sorted(n for n in os.listdir(directory) if n.startswith(".kiv-move"))


def main():
    if not os.path.isdir(SHM):
        print("no /dev/shm: nothing to compare")
        sys.exit(1)
    base = tempfile.mkdtemp(prefix="kiv-rename-", dir=os.environ.get("TMPDIR", "/var/tmp"))
    shm = tempfile.mkdtemp(prefix="kiv-rename-", dir=SHM)
    try:
        if os.stat(base).st_dev == os.stat(shm).st_dev:
            print(f"{base} and {shm} are one file system: nothing crosses")
            sys.exit(1)
        data = os.urandom(3 << 20) + b"end"
        mtime = 1_500_000_000_123_456_789
        for kind, mode in [("plain", 0o640), ("executable", 0o751), ("empty", 0o600)]:
            payload = b"" if kind == "empty" else data
            for there, back in [(base, shm), (shm, base)]:
                ours, theirs = os.path.join(there, "kiv-" + kind), os.path.join(there, "mv-" + kind)
                make(ours, payload, mode, mtime)
                make(theirs, payload, mode, mtime)
                ours_to, theirs_to = os.path.join(back, "kiv-" + kind), os.path.join(back, "mv-" + kind)
                check(f"{kind} {there} -> {back}: rename answers true", rename(ours, ours_to), True)
                os.spawnvp(os.P_WAIT, "mv", ["mv", theirs, theirs_to])
                check(f"{kind} {there} -> {back}: source gone as with mv",
                      os.path.lexists(ours), os.path.lexists(theirs))
                check(f"{kind} {there} -> {back}: bytes, mode and time as mv keeps them",
                      describe(ours_to), describe(theirs_to))
                check(f"{kind} {there} -> {back}: no temporary left", leftovers(back), [])
                os.unlink(ours_to)
                os.unlink(theirs_to)

        # A symbolic link moves as a link, as mv moves it.
        os.symlink("some/where", os.path.join(base, "link"))
        check("link moves", rename(os.path.join(base, "link"), os.path.join(shm, "link")), True)
        check("link stays a link", os.readlink(os.path.join(shm, "link")), "some/where")

        # An existing target is never replaced, by a file or by a link.
        src, dst = os.path.join(base, "keep"), os.path.join(shm, "keep")
        make(src, b"source", 0o644, mtime)
        make(dst, b"target", 0o644, mtime)
        check("existing target: false", rename(src, dst), False)
        check("existing target: source intact", describe(src)[0], b"source")
        check("existing target: target intact", describe(dst)[0], b"target")
        os.symlink("dangling", os.path.join(shm, "dangling"))
        check("dangling link as target: false", rename(src, os.path.join(shm, "dangling")), False)
        check("dangling link as target: still a link", os.readlink(os.path.join(shm, "dangling")), "dangling")
        check("no temporary after refusals", leftovers(shm), [])

        # A directory across file systems answers false and stays.
        os.mkdir(os.path.join(base, "dir"))
        check("directory: false", rename(os.path.join(base, "dir"), os.path.join(shm, "dir")), False)
        check("directory: stays", os.path.isdir(os.path.join(base, "dir")), True)
        check("directory: nothing made", os.path.exists(os.path.join(shm, "dir")), False)

        # A target directory that does not exist: the source stays.
        check("missing target directory: false", rename(src, os.path.join(shm, "none", "x")), False)
        check("missing target directory: source intact", describe(src)[0], b"source")

        # A source that cannot be read (a FIFO is refused, not copied).
        os.mkfifo(os.path.join(base, "fifo"))
        check("fifo: false", rename(os.path.join(base, "fifo"), os.path.join(shm, "fifo")), False)
        check("fifo: stays", os.path.exists(os.path.join(base, "fifo")), True)
        check("no temporary at the end", leftovers(shm) + leftovers(base), [])
    finally:
        shutil.rmtree(base, ignore_errors=True)
        shutil.rmtree(shm, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
