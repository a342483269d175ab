"""kiv:fs stat, lstat, symlink, readLink, realPath, chmod and rename with
replace, against what Python's os module sees of the same files: every field
of the stat, every error code, and what the calls leave on disk."""
import json
import os
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

# Prints, for each path, what each call gives: a value or the FsError's code.
FACTS = r"""
import * as fs from "kiv:fs";
const attempt = (fn) => { try { return fn(); } catch (e) { return e.code || e.name + ": " + e.message; } };
const out = {};
for (const p of JSON.parse(_native.core.arguments[0])) {
  const pick = (s) => typeof s === "string" ? s : { type: s.type, size: s.size, mode: s.mode, mtimeMs: s.mtimeMs,
    ctimeMs: s.ctimeMs, atimeMs: s.atimeMs, ino: s.ino, dev: s.dev, nlink: s.nlink, uid: s.uid, gid: s.gid,
    flags: [s.isFile, s.isDirectory, s.isSymbolicLink], dates: s.mtime.getTime() === s.mtimeMs && s.atime.getTime() === s.atimeMs };
  out[p] = { stat: pick(attempt(() => fs.stat(p))), lstat: pick(attempt(() => fs.lstat(p))),
             readLink: attempt(() => fs.readLink(p)), realPath: attempt(() => fs.realPath(p)) };
}
print(JSON.stringify(out));
"""


def code(fn):
    try:
        return fn()
    except OSError as e:
        return {"ENOTSUP": "ENOTSUP"}.get(e.strerror, __import__("errno").errorcode[e.errno])


def python_facts(path):
    def pick(s):
        if isinstance(s, str):
            return s
        kind = ("file" if stat.S_ISREG(s.st_mode) else "directory" if stat.S_ISDIR(s.st_mode)
                else "symlink" if stat.S_ISLNK(s.st_mode) else "other")
        return {"type": kind, "size": s.st_size, "mode": s.st_mode, "mtimeMs": s.st_mtime_ns // 1000000,
                "ctimeMs": s.st_ctime_ns // 1000000, "atimeMs": s.st_atime_ns // 1000000, "ino": s.st_ino,
                "dev": s.st_dev, "nlink": s.st_nlink, "uid": s.st_uid, "gid": s.st_gid,
                "flags": [kind == "file", kind == "directory", kind == "symlink"], "dates": True}
    return {"stat": pick(code(lambda: os.stat(path))), "lstat": pick(code(lambda: os.lstat(path))),
            "readLink": code(lambda: os.readlink(path)),
            "realPath": code(lambda: os.path.realpath(path, strict=True))}


def kiv(code_text, *args):
    p = subprocess.run([KIV, "-e", code_text, *args], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-stat-") as t:
        t = os.path.realpath(t)
        os.mkdir(os.path.join(t, "dir"))
        with open(os.path.join(t, "dir", "photo.jpg"), "wb") as f:
            f.write(b"x" * 1234)
        os.link(os.path.join(t, "dir", "photo.jpg"), os.path.join(t, "hard.jpg"))
        os.utime(os.path.join(t, "dir", "photo.jpg"), ns=(1_600_000_000_123_456_789, 1_500_000_000_987_654_321))
        os.symlink("dir/photo.jpg", os.path.join(t, "to-file"))
        os.symlink("dir", os.path.join(t, "to-dir"))
        os.symlink("nowhere", os.path.join(t, "dangling"))
        os.symlink("loop-b", os.path.join(t, "loop-a"))
        os.symlink("loop-a", os.path.join(t, "loop-b"))
        os.symlink("to-dir/../hard.jpg", os.path.join(t, "chain"))
        os.mkfifo(os.path.join(t, "fifo"))
        paths = [os.path.join(t, p) for p in
                 ["dir", "dir/photo.jpg", "hard.jpg", "to-file", "to-dir", "dangling", "loop-a", "chain", "fifo",
                  "missing", "dir/photo.jpg/inside", "to-dir/./photo.jpg"]]
        rc, out, err = kiv(FACTS, json.dumps(paths))
        check("facts: kiv ran", (rc, err), (0, ""))
        got = json.loads(out) if rc == 0 else {}
        for p in paths:
            check(f"stat, lstat, readLink and realPath of {os.path.relpath(p, t)} as Python's os sees them",
                  got.get(p), python_facts(p))

        # What the calls make and change, and their errors.
        changes = r"""
        import * as fs from "kiv:fs";
        const t = _native.core.arguments[0];
        const attempt = (fn) => { try { const v = fn(); return v === undefined ? "ok" : v; } catch (e) { return e.code ? e.code + " " + e.message : e.name + ": " + e.message; } };
        const r = [];
        r.push(attempt(() => fs.symlink("dir/photo.jpg", t + "/made")));
        r.push(attempt(() => fs.readLink(t + "/made")));
        r.push(attempt(() => fs.symlink("x", t + "/made")));
        r.push(attempt(() => fs.symlink("x", t + "/no/such/link")));
        r.push(attempt(() => fs.chmod(t + "/dir/photo.jpg", 0o600)));
        r.push((fs.stat(t + "/dir/photo.jpg").mode & 0o7777).toString(8));
        r.push(attempt(() => fs.chmod(t + "/made", "751")));
        r.push((fs.stat(t + "/dir/photo.jpg").mode & 0o7777).toString(8));
        r.push(attempt(() => fs.chmod(t + "/dir/photo.jpg", 0o10000)));
        r.push(attempt(() => fs.chmod(t + "/dir/photo.jpg", "9")));
        r.push(attempt(() => fs.chmod(t + "/missing", 0o644)));
        fs.writeFile(t + "/new.txt", "new");
        fs.writeFile(t + "/old.txt", "old");
        r.push(attempt(() => fs.rename(t + "/new.txt", t + "/old.txt")).split(" ")[0]);
        r.push(attempt(() => fs.rename(t + "/new.txt", t + "/old.txt", { replace: true })));
        r.push(fs.readTextFile(t + "/old.txt"), fs.exists(t + "/new.txt"));
        fs.mkdir(t + "/full/inner", { recursive: true });
        fs.mkdir(t + "/empty");
        r.push(attempt(() => fs.rename(t + "/old.txt", t + "/full", { replace: true })));
        r.push(attempt(() => fs.rename(t + "/empty", t + "/full", { replace: true })));
        r.push(attempt(() => fs.rename(t + "/full", t + "/empty", { replace: true })));
        r.push(fs.readDir(t + "/empty", { types: false }).join());
        r.push(attempt(() => fs.rename(t + "/missing", t + "/x", { replace: true })));
        r.push(attempt(() => fs.symlink("", t + "/x")));
        r.push(attempt(() => fs.readLink(42)));
        print(JSON.stringify(r));
        """
        rc, out, err = kiv(changes, t)
        want = ["ok", "dir/photo.jpg", f"EEXIST symlink 'x' -> '{t}/made': file already exists (EEXIST)",
                "ENOENT symlink 'x' -> '" + t + "/no/such/link': no such file or directory (ENOENT)",
                "ok", "600", "ok", "751",
                "TypeError: kiv:fs chmod: mode must be a number from 0 to 0o7777 or octal digits, not 4096",
                'TypeError: kiv:fs chmod: mode must be a number from 0 to 0o7777 or octal digits, not "9"',
                f"ENOENT chmod '{t}/missing': no such file or directory (ENOENT)",
                "EEXIST", "ok", "new", False,
                f"EISDIR rename '{t}/old.txt' -> '{t}/full': is a directory (EISDIR)",
                f"ENOTEMPTY rename '{t}/empty' -> '{t}/full': directory not empty (ENOTEMPTY)",
                "ok", "inner",
                f"ENOENT rename '{t}/missing' -> '{t}/x': no such file or directory (ENOENT)",
                "TypeError: kiv:fs symlink: the target must be a non-empty string without NUL, not \"\"",
                "TypeError: kiv:fs readLink: the path must be a non-empty string without NUL, not number"]
        check("symlink, readLink, chmod and rename with replace: results and errors",
              (rc, json.loads(out) if rc == 0 else out, err), (0, want, ""))
        check("chmod through a link changed the file", oct(os.stat(os.path.join(t, "dir", "photo.jpg")).st_mode & 0o7777),
              "0o751")
        check("the link made points where asked", os.readlink(os.path.join(t, "made")), "dir/photo.jpg")

        # Across file systems the system's rename refuses; nothing is lost.
        shm = "/dev/shm"
        if os.path.isdir(shm) and os.stat(shm).st_dev != os.stat(t).st_dev:
            with tempfile.TemporaryDirectory(dir=shm) as other:
                src = os.path.join(other, "a")
                with open(src, "w") as f:
                    f.write("keep")
                rc, out, err = kiv("import('kiv:fs').then((fs) => { try { fs.rename(_native.core.arguments[0],"
                                   " _native.core.arguments[1], { replace: true }); } catch (e) { print(e.code); } })",
                                   src, os.path.join(t, "b"))
                check("rename with replace across file systems", (rc, out, err, open(src).read()),
                      (0, "EXDEV\n", "", "keep"))
    finish()


if __name__ == "__main__":
    main()
