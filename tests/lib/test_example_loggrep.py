"""examples/loggrep.mjs on a generated log of a few MiB (so that lines cross
the 64 KiB reads), from files and from a pipe, judged by Python's re; its
exit statuses and one-line errors; and piped into a reader that stops."""
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

SCRIPT = os.path.join(HERE, "..", "..", "examples", "loggrep.mjs")


def make_log(path, n):
    r = random.Random(5)
    words = "served photo upload timeout retry cache miss café ✓ €".split()
    with open(path, "w", encoding="utf-8", newline="") as f:
        for i in range(n):
            level = r.choice(["INFO"] * 8 + ["WARN", "ERROR"])
            end = "\r\n" if i % 97 == 0 else "\n"
            f.write(f"2026-12-01T00:00:{i % 60:02d} {level} [{r.choice(['db', 'http'])}] "
                    f"{' '.join(r.choice(words) for _ in range(r.randint(2, 30)))} id={i}{end}")
        f.write("last line without newline ERROR")


def grep(args, **kwargs):
    r = subprocess.run([KIV, SCRIPT, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, **kwargs)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "app.log")
        make_log(log, 40_000)
        with open(log, encoding="utf-8", newline="") as f:
            lines = [l[:-2] if l.endswith("\r\n") else l.rstrip("\n") for l in f]

        def want(pattern, flags=0, invert=False):
            rx = re.compile(pattern, flags)
            return [l for l in lines if bool(rx.search(l)) != invert]

        rows = [
            (["ERROR", log], want("ERROR")),
            (["-i", "CAFÉ.*€", log], want("CAFÉ.*€", re.I)),
            (["-v", "INFO", log], want("INFO", invert=True)),
        ]
        for args, expected in rows:
            check("lines of " + " ".join(args[:-1]), grep(args), (0, "".join(l + "\n" for l in expected), ""))

        with open(log, "rb") as f:
            check("standard input through a pipe", grep(["-c", "timeout"], stdin=f), (0, "%d\n" % len(want("timeout")), ""))
        counts = {}
        for l in want("."):
            counts[l.split(" ")[1]] = counts.get(l.split(" ")[1], 0) + 1
        by = "".join(f"{n}\t{v}\n" for v, n in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])))
        check("--by 2", grep(["--by", "2", ".", log]), (0, by, ""))

        missing = os.path.join(tmp, "missing.log")
        check("several files, one missing: the others are read, status 2", grep(["-c", "ERROR", log, missing]), (
            2, f"{log}:{len(want('ERROR'))}\n", f"loggrep: readLines '{missing}': no such file or directory (ENOENT)\n"))
        check("nothing selected: status 1", grep(["no such text", log]), (1, "", ""))
        check("a bad pattern", grep(["(", log]), (2, "", 'loggrep: invalid pattern "(": unterminated parenthetical\n'))
        check("an unknown option", grep(["--nope", "x"])[0::2], (2, "loggrep: Unknown option '--nope'. To specify a "
              "positional argument starting with a '-', place it at the end of the command after '--', as in '-- \"--nope\"\n"))

        # A reader that stops after one line: loggrep ends at once and quietly.
        with open(log, "rb") as f:
            p = subprocess.Popen([KIV, SCRIPT, "."], stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            first = p.stdout.readline()
            p.stdout.close()
            status = p.wait(timeout=30)
            check("into head -1", (first.decode(), status, p.stderr.read()), (lines[0] + "\n", 141, b""))
            p.stderr.close()
    finish()


if __name__ == "__main__":
    main()
