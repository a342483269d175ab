"""kiv:fs writes that the system refuses part way: the error is the
system's own (here EFBIG from a file size limit, as a full disk gives
ENOSPC), catchable, and agrees with what Python reports for the same
write; a new file is not left half written."""
import errno
import os
import resource
import signal
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import check, finish, run  # noqa: E402

LIMIT = 100_000


def limited():
    # As `ulimit -f`: writes past the limit fail with EFBIG instead of SIGXFSZ.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


def python_code(path, how, source):
    import subprocess
    script = {
        "new": f"open({path!r}, 'wb').write(bytes(200000))",
        "append": f"open({path!r}, 'ab').write(bytes(200000))",
        "copy": f"import shutil; shutil.copyfile({source!r}, {path!r})",
    }[how]
    r = subprocess.run([sys.executable, "-c", f"import errno\ntry:\n  {script}\nexcept OSError as e:\n"
                        "  print(errno.errorcode[e.errno])"], preexec_fn=limited, capture_output=True, text=True)
    return r.stdout.strip()


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-limits-") as tmp:
        source = os.path.join(tmp, "source")
        with open(source, "wb") as f:
            f.write(os.urandom(2 * LIMIT))
        rows = [
            ("writeFile of a new file", "new", "fs.writeFile(P, new Uint8Array(200000))"),
            ("writeFile appending", "append", "fs.writeFile(P, new Uint8Array(200000), { append: true })"),
            ("File.write", "new", "const f = fs.open(P, 'w'); try { f.write(new Uint8Array(200000)); } finally { f.close(); }"),
            ("copyFile", "copy", f"fs.copyFile({source!r}, P)"),
        ]
        for name, how, call in rows:
            path = os.path.join(tmp, name.replace(" ", "-").replace(".", ""))
            code = ("import('kiv:fs').then((fs) => { const P = %r; try { %s; print('no error'); }"
                    " catch (e) { print(JSON.stringify([e.name, e.code, e.message])); } })" % (path, call))
            r = run(code, preexec_fn=limited)
            out = r.stdout.decode().strip()
            check(f"{name}: Python's error", python_code(path + "-py", how, source), "EFBIG")
            check(f"{name}: a catchable FsError with the system's code", out[:18], '["FsError","EFBIG"')
            check(f"{name}: the message names the reason", "file too large (EFBIG)" in out, True)
            check(f"{name}: kiv went on", r.returncode, 0)
        for name in ("writeFile-of-a-new-file", "copyFile"):
            check(f"{name}: no file left half written", os.path.exists(os.path.join(tmp, name)), False)
    finish()


if __name__ == "__main__":
    main()
